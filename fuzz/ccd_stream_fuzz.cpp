// Arbitrary bytes as what a CCD detector sends on its link: the first byte
// picks the detector model (its channel count), the rest is split at LF as
// the reader thread splits it and each line goes through the router into a
// MOLA18's parameters, and the whole rest is read once more by each decoder
// and the status parser, its start once as a detector name, and the whole as
// a scan reply and a shutter-test table. Nothing reads past the held bytes,
// and a decoded spectrum keeps at most its arrays' points.
#include <algorithm>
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
#include "drivers/ccd/mola.h"
#include "devices/device_signals.h"

namespace {

// A MOLA18 as created, its signals built: the parsers store what they take.
DeviceContext* Device() {
    static DeviceContext* dev = [] {
        DeviceContext* d = DEV_Create(MOLA_Create);
        if (d) DEV_BuildSignals(d);
        return d;
    }();
    return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > CCDD_LINE_BUFFER) return 0;
    DeviceContext* dev = Device();
    if (!dev) return 0;
    dev->params[MOLA_P_MODEL].val.u = data[0] & 0x1F;
    const std::vector<char> rest(data + 1, data + size);
    const uint32_t n = uint32_t(rest.size());

    uint32_t start = 0;
    while (start < n) {
        const void* lf = std::memchr(rest.data() + start, '\n', n - start);
        if (!lf) break;
        const uint32_t end = uint32_t(static_cast<const char*>(lf) - rest.data()) + 1;
        std::vector<char> line(rest.begin() + start, rest.begin() + end);
        CCDD_RouteStreamLine(dev, line.data(), uint32_t(line.size()));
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
    if (n >= 104) CCDD_ParseStatusLine(dev, rest.data());

    // A scan reply of each kind, over the widest limits a kind allows.
    {
        static double x[CCDD_SPECTRUM_POINTS], y[CCDD_SPECTRUM_POINTS];
        static uint8_t flags[CCDD_SPECTRUM_POINTS];
        const int kind = data[0] % 3;
        int count = -1;
        if (MOLA_DecodeScanReply(rest.data(), n, kind, kind == 2 ? 0 : 190, kind == 2 ? 1023 : 800, x, y, flags,
                                 &count) == 0 &&
            (count < 1 || count > CCDD_SPECTRUM_POINTS))
            __builtin_trap();
    }

    // A shutter-test table.
    MolaShutterTable table{};
    if (MOLA_DecodeShutterTable(rest.data(), n, &table) == 0 &&
        (table.rows * table.cols > 40 || table.leading > table.rows))
        __builtin_trap();

    // The detector's name, as identification widens it, read as a model.
    std::vector<wchar_t> name(std::min<size_t>(n, 64) + 1, 0);
    for (size_t i = 0; i + 1 < name.size(); ++i) name[i] = wchar_t(static_cast<unsigned char>(rest[i]));
    uint32_t base = 0;
    const int model = MOLA_ParseModelName(name.data(), &base);
    if (model < 0 || model > 15 || base > 5) __builtin_trap();
    return 0;
}
