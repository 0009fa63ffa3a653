// The Modbus sensors' reply check of a full 24-register read (53 bytes: the
// header, the registers and the CRC-16 through the parametrised CRC engine)
// beside a plain bit-wise CRC-16 loop over the same bytes, in the same run.
// Each iteration is one reply; items_per_second is replies a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/virtual/modbus_sensors.h"

namespace {

std::vector<unsigned char> Reply() {
    std::vector<unsigned char> r = {0x01, 0x04, 48};
    for (int i = 0; i < 48; ++i) r.push_back(static_cast<unsigned char>(i * 7));
    const uint16_t crc = MODB_Crc16(r.data(), static_cast<uint32_t>(r.size()));
    r.push_back(static_cast<unsigned char>(crc & 0xFF));
    r.push_back(static_cast<unsigned char>(crc >> 8));
    return r;
}

uint16_t PlainCrc16(const unsigned char* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

void BM_DriverReplyCheck(benchmark::State& state) {
    const std::vector<unsigned char> r = Reply();
    uint16_t regs[24];
    for (auto _ : state) {
        benchmark::DoNotOptimize(MODB_CheckReply(r.data(), static_cast<uint32_t>(r.size()), 1, 4, 24, regs));
        benchmark::DoNotOptimize(regs);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BaselinePlainCrc(benchmark::State& state) {
    const std::vector<unsigned char> r = Reply();
    for (auto _ : state) benchmark::DoNotOptimize(PlainCrc16(r.data(), r.size() - 2));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DriverReplyCheck);
BENCHMARK(BM_BaselinePlainCrc);

}  // namespace
