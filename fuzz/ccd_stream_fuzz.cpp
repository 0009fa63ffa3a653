// Arbitrary bytes as what a CCD detector sends on its link: the first byte
// picks the detector model (its channel count), the rest is split at LF as
// the reader thread splits it and each line goes through the router, and the
// whole rest is read once more by each decoder. Nothing reads past the held
// bytes, and a decoded spectrum keeps at most its arrays' points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"

namespace {

struct Device {
    DeviceContext ctx{};
    std::vector<ParamRecord> params = std::vector<ParamRecord>(142);
    Device() {
        DEV_InitContext(&ctx);
        ctx.params = params.data();
        ctx.paramCount = uint16_t(params.size());
    }
    ~Device() { ctx.params = nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > CCDD_LINE_BUFFER) return 0;
    static Device* dev = new Device;
    dev->params[0].val.u = data[0] & 0x1F;
    const std::vector<char> rest(data + 1, data + size);
    const uint32_t n = uint32_t(rest.size());

    uint32_t start = 0;
    while (start < n) {
        const void* lf = std::memchr(rest.data() + start, '\n', n - start);
        if (!lf) break;
        const uint32_t end = uint32_t(static_cast<const char*>(lf) - rest.data()) + 1;
        std::vector<char> line(rest.begin() + start, rest.begin() + end);
        CCDD_RouteStreamLine(&dev->ctx, line.data(), uint32_t(line.size()));
        start = end;
    }

    CcdAbsorbance abs{};
    if (CCDD_DecodeAbsorbanceLine(rest.data(), n, CCDD_ModelChannels(data[0] & 0x1F), &abs) == 0 &&
        (abs.channels < 1 || abs.channels > 4))
        __builtin_trap();
    auto spectrum = std::make_unique<CcdSpectrum>();
    bool bad = false;
    if (CCDD_DecodeSpectrumLine(rest.data(), n, spectrum.get(), &bad) == 0 &&
        (spectrum->stored > CCDD_SPECTRUM_POINTS || spectrum->consumed > n || bad))
        __builtin_trap();
    uint8_t record[CCDD_STATUS_RECORD];
    CCDD_DecodeStatusLine(rest.data(), n, record);
    return 0;
}
