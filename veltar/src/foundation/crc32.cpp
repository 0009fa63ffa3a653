#include "foundation/crc32.h"

#include <memory>

#include <zlib.h>

#include "platform/core/plt_files.h"

#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
// The C library's header is written in C; its inline tests return _Bool,
// which clang does not take in C++ where gcc does.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

namespace {

// zlib's crc32_z is the reference CRC-32. zlib keeps the register
// complemented, we keep it raw, hence the complements on the way in and out.
uint32_t ZlibFold(uint32_t reg, const unsigned char* p, size_t len) {
    return ~static_cast<uint32_t>(crc32_z(~reg & 0xFFFFFFFFul, p, len));
}

#if defined(__x86_64__)

// The measured-data files checksum tens of megabytes on every save and load,
// and the zlib shipped with the system folds a byte table at ~4 GB/s. With
// the carry-less multiply, four 16-byte lanes are folded forward 64 bytes at
// a time, then into one lane; that lane is a 16-byte message with the same
// remainder as everything folded into it, so the table finishes it and the
// tail. The constants are x^n mod P (bit-reflected) for the fold distances.
#define VELTAR_CLMUL __attribute__((target("pclmul,sse4.1")))

VELTAR_CLMUL inline __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VELTAR_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

VELTAR_CLMUL uint32_t ClmulFold(uint32_t reg, const unsigned char* p, size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);  // 512-bit fold
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // 128-bit fold
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; p += 64, len -= 64) {
        x0 = fold(x0, k1k2, load(p));
        x1 = fold(x1, k1k2, load(p + 16));
        x2 = fold(x2, k1k2, load(p + 32));
        x3 = fold(x3, k1k2, load(p + 48));
    }
    x1 = fold(x0, k3k4, x1);
    x2 = fold(x1, k3k4, x2);
    x0 = fold(x2, k3k4, x3);
    for (; len >= 16; p += 16, len -= 16) x0 = fold(x0, k3k4, load(p));
    alignas(16) unsigned char lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
    return ZlibFold(ZlibFold(0, lane, sizeof lane), p, len);
}

// Where the cores have the 512-bit carry-less multiply, sixteen lanes (four
// registers of four) are folded forward 256 bytes at a time, which keeps
// pace with the copy out of the page cache that the file reader does beside
// it; the registers are then folded into one, its four lanes into one, and
// that lane goes on as in ClmulFold.
#define VELTAR_CLMUL512 __attribute__((target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse4.1")))

VELTAR_CLMUL512 inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
    // 0x96: the three inputs XORed.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     next, 0x96);
}

VELTAR_CLMUL512 uint32_t Clmul512Fold(uint32_t reg, const unsigned char* p, size_t len) {
    // The same pair of constants in each of the four lanes (set whole: g++
    // 12 warns of the broadcast's undefined start value).
    const __m512i k2048 = _mm512_set_epi64(0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL, 0x11542778aLL,
                                           0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL, 0x11542778aLL);  // 2048-bit fold
    const __m512i k512 = _mm512_set_epi64(0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL,
                                          0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL);  // 512-bit fold
    const __m512i start = _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg)));
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
    __m512i z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128), z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    len -= 256;
    for (; len >= 256; p += 256, len -= 256) {
        z0 = fold512(z0, k2048, _mm512_loadu_si512(p));
        z1 = fold512(z1, k2048, _mm512_loadu_si512(p + 64));
        z2 = fold512(z2, k2048, _mm512_loadu_si512(p + 128));
        z3 = fold512(z3, k2048, _mm512_loadu_si512(p + 192));
    }
    z0 = fold512(z0, k512, z1);
    z0 = fold512(z0, k512, z2);
    z0 = fold512(z0, k512, z3);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // 128-bit fold
    alignas(64) unsigned char lanes[64];
    _mm512_store_si512(lanes, z0);
    __m128i x0 = load(lanes);
    x0 = fold(x0, k3k4, load(lanes + 16));
    x0 = fold(x0, k3k4, load(lanes + 32));
    x0 = fold(x0, k3k4, load(lanes + 48));
    for (; len >= 16; p += 16, len -= 16) x0 = fold(x0, k3k4, load(p));
    alignas(16) unsigned char lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
    return ZlibFold(ZlibFold(0, lane, sizeof lane), p, len);
}

// The C library has read the processor's features (and what the system
// lets a program use) before the program starts; asking it costs nothing.
// The compiler's own feature test links a constructor that asks the
// processor again on every start, where each question is dear under a
// hypervisor: a third of a millisecond of the station's start.
#if __has_include(<sys/platform/x86.h>)
bool HaveClmul512() {
    static const bool have = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL) &&
                             CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(VPCLMULQDQ) &&
                             CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
    return have;
}

bool HaveClmul() {
    static const bool have = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
    return have;
}
#else
bool HaveClmul512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

uint32_t Fold(uint32_t reg, const unsigned char* p, size_t len) {
    // Below a few lanes the table is as quick as setting up the folds.
    if (len >= 1024 && HaveClmul512()) return Clmul512Fold(reg, p, len);
    if (len >= 256 && HaveClmul()) return ClmulFold(reg, p, len);
    return ZlibFold(reg, p, len);
}

#else

uint32_t Fold(uint32_t reg, const unsigned char* p, size_t len) { return ZlibFold(reg, p, len); }

#endif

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

uint32_t CRC_Shift(uint32_t accumulator, uint64_t n) {
    // zlib's combination of two checksums is the first one multiplied by
    // x^(8n) modulo the polynomial, XORed with the second: with the second
    // 0 it is the plain shift, whatever the first one's complement.
    return static_cast<uint32_t>(crc32_combine64(accumulator, 0, static_cast<z_off64_t>(n)));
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
