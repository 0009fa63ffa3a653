#include "foundation/crc32.h"

#include <memory>

#include <zlib.h>

#include "platform/core/plt_files.h"

namespace {

// zlib's crc32_z is the reference CRC-32 and folds with the CPU's carry-less
// multiply where there is one; the measured-data files checksum tens of
// megabytes on every save and load. zlib keeps the register complemented, we
// keep it raw, hence the complements on the way in and out.
uint32_t Fold(uint32_t reg, const unsigned char* p, size_t len) {
    return ~static_cast<uint32_t>(crc32_z(~reg & 0xFFFFFFFFul, p, len));
}

constexpr size_t kBlock = 64 * 1024;

}  // namespace

int CRC_Init(uint32_t* accumulator) {
    if (!accumulator) return 0;
    *accumulator = 0xFFFFFFFFu;
    return 1;
}

int CRC_Set(uint32_t* accumulator, uint32_t value) {
    if (!accumulator) return 0;
    *accumulator = value;
    return 1;
}

int CRC_Update(uint32_t* accumulator, const void* data, uint32_t len) {
    if (!accumulator || !data) return 0;
    *accumulator = Fold(*accumulator, static_cast<const unsigned char*>(data), len);
    return 1;
}

int CRC_Final(uint32_t* accumulator) {
    if (!accumulator) return 0;
    *accumulator = ~*accumulator;
    return 1;
}

uint32_t CRC_FileRange(FILE* stream, uint32_t n) {
    if (!stream || n == 0) return 0;
    const long start = ftell(stream);
    if (start < 0) return 0;
    if (fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = ftell(stream);
    if (end < 0 || fseek(stream, start, SEEK_SET) != 0) return 0;
    uint64_t left = end > start ? static_cast<uint64_t>(end - start) : 0;
    if (left > n) left = n;

    uint32_t reg = 0xFFFFFFFFu;
    const auto block = std::make_unique<unsigned char[]>(kBlock);
    while (left > 0) {
        const size_t want = left < kBlock ? static_cast<size_t>(left) : kBlock;
        const size_t got = fread(block.get(), 1, want, stream);
        reg = Fold(reg, block.get(), got);
        if (got < want) break;  // a read error; what was read still counts
        left -= got;
    }
    clearerr(stream);
    fseek(stream, start, SEEK_SET);
    return ~reg;
}

uint32_t CRC_File(const char* path) {
    if (!path) return 0;
    FILE* fp = PLT_fopen(path, "rb");
    if (!fp) return 0;
    uint32_t reg = 0xFFFFFFFFu;
    const auto block = std::make_unique<unsigned char[]>(kBlock);
    size_t got;
    while ((got = fread(block.get(), 1, kBlock, fp)) > 0) reg = Fold(reg, block.get(), got);
    fclose(fp);
    return ~reg;
}
