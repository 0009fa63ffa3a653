#include "foundation/crc32.h"

#include <array>

#include "platform/core/plt_files.h"

namespace {

// Eight tables let the loop fold eight bytes per step (slicing by 8): the
// measured-data files checksum tens of megabytes on every save and load, and
// the byte-wise loop made the CRC most of that time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kTables = MakeTables();

constexpr size_t kBlock = 1024;

uint32_t Fold(uint32_t reg, const unsigned char* p, size_t len) {
    const auto& t = kTables;
    while (len >= 8) {
        // Little-endian words, assembled byte by byte so alignment never matters.
        const uint32_t lo = reg ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    for (size_t i = 0; i < len; ++i) reg = (reg >> 8) ^ t[0][(reg ^ p[i]) & 0xFF];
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
