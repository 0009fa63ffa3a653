// Arbitrary bytes as what the two CCD test fixtures' receive threads hold:
// both frame checks keep their verdicts as bytes are added, and every frame
// the scanner cuts out is decoded as the threads do. A DUNOK-CCD scan never
// claims more samples than its frame carries and its sanitised samples and
// channels stay finite; an ORVAN-KESTREL scan is taken only with its 512
// samples, and its channels come from inside them or are marked.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/ccd/ccd_tester.h"
#include "drivers/common/drv_frame_scan.h"
#include "foundation/bytes.h"
#include "frame_check.h"

namespace {

long DunokCheck(const uint8_t* bytes, size_t n, void*) { return DUNOKCCD_CheckFrame(bytes, n); }
long OrvkCheck(const uint8_t* bytes, size_t n, void*) { return ORVK_CheckFrame(bytes, n); }

struct DunokSink {
    std::vector<double> x, raw, received, filtered;
    uint32_t index[DUNOKCCD_CHANNELS];
    uint32_t radius;
    DunokTiming timing;
};

void OnDunok(const uint8_t* frame, size_t n, void* context) {
    auto& s = *static_cast<DunokSink*>(context);
    DunokFrame f{};
    const uint32_t count = DUNOKCCD_DecodeScan(frame, n, &f, s.x.data(), s.raw.data(), s.received.data());
    if (24 + 4 * size_t{count} + 4 > n || count >= DUNOKCCD_MAX_SAMPLES) __builtin_trap();
    for (uint32_t i = 0; i < count; ++i)
        if (!std::isfinite(s.raw[i])) __builtin_trap();
    DUNOKCCD_ScanTime(s.timing, f.counter, f.period, 0);
    std::memcpy(s.filtered.data(), s.raw.data(), sizeof(double) * count);
    double channel[DUNOKCCD_CHANNELS];
    uint32_t out[DUNOKCCD_CHANNELS];
    DUNOKCCD_Channels(s.filtered.data(), count, s.index, s.radius, channel, out);
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
        if (!std::isfinite(channel[i])) __builtin_trap();
        if (out[i] != (count == 0 || s.index[i] >= count ? 1u : 0u)) __builtin_trap();
    }
}

struct OrvkSink {
    OrvkState state{};
    uint32_t index[ORVK_CHANNELS];
};

void OnOrvk(const uint8_t* frame, size_t n, void* context) {
    auto& s = *static_cast<OrvkSink*>(context);
    if (n < 12) __builtin_trap();
    const size_t dataLen = LoadLE16(frame + 4);
    if (12 + dataLen != n) __builtin_trap();
    const bool taken = ORVK_DecodeScan(&s.state, frame + 8, dataLen, s.index);
    if (taken != (dataLen >= 2056)) __builtin_trap();
    if (taken) ORVK_ScanTime(&s.state, LoadLE32(frame + 8), 1000, nullptr);
    for (int i = 0; taken && i < ORVK_CHANNELS; ++i)
        if (s.state.channelFlag[i] != (s.index[i] > 511 ? 1u : 0u)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckFrameCheck(DunokCheck, nullptr, data, size);
    fuzz::CheckFrameCheck(OrvkCheck, nullptr, data, size);
    if (size < 2 * DUNOKCCD_CHANNELS) return 0;

    DunokSink dunok;
    dunok.x.resize(DUNOKCCD_MAX_SAMPLES);
    dunok.raw.resize(DUNOKCCD_MAX_SAMPLES);
    dunok.received.resize(DUNOKCCD_MAX_SAMPLES);
    dunok.filtered.resize(DUNOKCCD_MAX_SAMPLES);
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) dunok.index[i] = LoadLE16(data + 2 * i) & 0x3FFF;
    dunok.radius = data[0] * 4u;
    OrvkSink orvk;
    for (int i = 0; i < ORVK_CHANNELS; ++i) orvk.index[i] = LoadLE16(data + 2 * i) & 0x3FF;

    const uint8_t dunokStart = 0xE1, orvkStart = 0x10;
    const DRV_FrameRule dunokRule = {&dunokStart, 1, DunokCheck, nullptr, 0};
    const DRV_FrameRule orvkRule = {&orvkStart, 1, OrvkCheck, nullptr, 0};
    std::vector<uint8_t> held(data, data + size);
    const size_t kept = DRV_ScanHeld(dunokRule, held.data(), held.size(), OnDunok, &dunok);
    if (kept > size) __builtin_trap();
    held.assign(data, data + size);
    const size_t keptOrvk = DRV_ScanHeld(orvkRule, held.data(), held.size(), OnOrvk, &orvk);
    if (keptOrvk > size) __builtin_trap();
    return 0;
}
