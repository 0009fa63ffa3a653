#include "foundation/crc32.h"

#include <array>

#include "platform/core/plt_files.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

constexpr size_t kBlock = 1024;

uint32_t Fold(uint32_t reg, const unsigned char* p, size_t len) {
    for (size_t i = 0; i < len; ++i) reg = (reg >> 8) ^ kTable[(reg ^ p[i]) & 0xFF];
    return reg;
}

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
    unsigned char block[kBlock];
    while (left > 0) {
        const size_t want = left < kBlock ? static_cast<size_t>(left) : kBlock;
        const size_t got = fread(block, 1, want, stream);
        reg = Fold(reg, block, got);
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
    unsigned char block[kBlock];
    size_t got;
    while ((got = fread(block, 1, kBlock, fp)) > 0) reg = Fold(reg, block, got);
    fclose(fp);
    return ~reg;
}
