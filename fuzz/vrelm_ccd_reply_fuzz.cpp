// Arbitrary bytes as what the VRELM-CCD test driver's CCD answers: the raw
// spectrum reply and the state reply's error word read from an exact-size
// copy (a read past the reply is caught), then the same bytes as the
// answer to every command of a VRELM-CCD context through the query's
// stand-in: switches, lamp life, state, spectrum, register dump, plain
// commands and the measurement of the four pixels and the first peak.
// Results stay within the driver's codes, a decoded spectrum within its 256
// pixels, switches 0 or 1, and every value a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_clock.h"
#include "foundation/item_list.h"
#include "line_answer.h"
#include "platform/core/winerror.h"

namespace {

using fuzz::LineResult;

void NoSleep(uint32_t) {}

bool Finite(double v) { return std::isfinite(v); }

DeviceContext* Ccd() {
    static DeviceContext* dev = [] {
        DeviceContext* d = DEV_Create(VRELMCCD_Create);
        if (d) DEV_SetHandleParam(&d->params[VRELMCCD_P_REPORT], LST_Create(VRELMCCD_RegisterItemProc));
        return d;
    }();
    return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // The decoders get exactly the bytes, no terminator behind them.
    const std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    std::memcpy(exact.get(), data, size);
    double x[VRELMCCD_PIXELS], y[VRELMCCD_PIXELS];
    uint8_t flags[VRELMCCD_PIXELS];
    uint32_t count = 0xFFFF;
    const int d = VRELMCCD_DecodeSpectrum(exact.get(), size, x, y, flags, &count);
    if (!LineResult(d)) __builtin_trap();
    if (d == 0) {
        if (count == 0 || count > VRELMCCD_PIXELS) __builtin_trap();
        for (uint32_t i = 0; i < count; ++i)
            if (x[i] < 0 || x[i] > 255 || !(y[i] >= 0) || !Finite(y[i]) || flags[i] != 0) __builtin_trap();
    } else if (count != 0xFFFF) {
        __builtin_trap();  // a refused reply writes nothing
    }
    VRELMCCD_ParseErrorWord(exact.get(), size);

    DeviceContext* dev = Ccd();
    if (!dev) return 0;
    DRV_SetClock(nullptr, NoSleep);
    fuzz::LineReply().assign(reinterpret_cast<const char*>(data), size);
    vrelmdad::SetAnswer(fuzz::AnswerWithReply);
    uint32_t word = 0;
    double value = 0, time = 0;
    for (int fetch : {1, 0}) {
        if (!LineResult(VRELMCCD_CmdLPr(dev, fetch, &word, &time)) || word > 1) __builtin_trap();
        if (!LineResult(VRELMCCD_CmdDLr(dev, fetch, &word, &time)) || word > 1) __builtin_trap();
        if (!LineResult(VRELMCCD_CmdLLr(dev, fetch, &value, &time)) || !Finite(value)) __builtin_trap();
        if (!LineResult(VRELMCCD_CmdSTr(dev, fetch, &word, &time))) __builtin_trap();
        uint32_t n = 0;
        const double *xs = nullptr, *ys = nullptr;
        const uint8_t* fs = nullptr;
        if (!LineResult(VRELMCCD_CmdSPr(dev, fetch, &n, &xs, &ys, &fs)) || n > VRELMCCD_PIXELS) __builtin_trap();
    }
    for (uint32_t on : {0u, 1u}) {
        if (!LineResult(VRELMCCD_CmdLPw(dev, on)) || !LineResult(VRELMCCD_CmdDLw(dev, on)) ||
            !LineResult(VRELMCCD_CmdMFw(dev, on)))
            __builtin_trap();
    }
    if (!LineResult(VRELMCCD_CmdZIv(dev)) || !LineResult(VRELMCCD_CmdZRw(dev)) ||
        !LineResult(VRELMCCD_CmdSGw(dev, 2)) || !LineResult(VRELMCCD_MinExpGain(dev)) ||
        !LineResult(VRELMCCD_AutoExpGain(dev)))
        __builtin_trap();
    for (uint32_t mode = 0; mode < 6; ++mode) {
        VRELMCCD_SetPeakMode(dev, mode);
        for (uint16_t signal = 0; signal <= 4; ++signal) {
            const int r = VRELMCCD_Measure(dev, signal == 0 ? 1 : 0, signal, &value, &time);
            if ((!LineResult(r) && r != ERROR_INVALID_DATA) || !Finite(value)) __builtin_trap();
        }
        if (const VrelmCcdPeak* peak = VRELMCCD_Peak(dev)) {
            if (peak->index < -1 || peak->index >= VRELMCCD_PIXELS || peak->count < 0 || peak->count > 1)
                __builtin_trap();
        }
    }
    vrelmdad::SetAnswer(nullptr);
    return 0;
}
