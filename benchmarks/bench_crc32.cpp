// The container checksum against zlib's crc32 over the same buffers in the
// same run. Every container save and load folds its whole CPART through this
// checksum, so its throughput bounds how fast a large data file can be
// written or opened.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/crc32.h"

namespace {

// 1 MiB of random bytes; the smaller case uses its start.
const std::vector<unsigned char>& Buffer() {
    static std::vector<unsigned char> buf = [] {
        std::vector<unsigned char> b(size_t{1} << 20);
        std::mt19937 gen(2024);
        for (auto& c : b) c = static_cast<unsigned char>(gen());
        return b;
    }();
    return buf;
}

void BM_Crc32_Veltar(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = Buffer().data();
    for (auto _ : state) {
        uint32_t acc = 0;
        CRC_Init(&acc);
        CRC_Update(&acc, p, static_cast<uint32_t>(n));
        CRC_Final(&acc);
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_Crc32_Veltar)->Arg(4 << 10)->Arg(1 << 20);

void BM_Crc32_Zlib(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = Buffer().data();
    for (auto _ : state) {
        uLong c = crc32(0L, Z_NULL, 0);
        c = crc32(c, p, static_cast<uInt>(n));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_Crc32_Zlib)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
