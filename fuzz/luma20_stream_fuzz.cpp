// Arbitrary bytes as a LUMA20's link, cut into reads where the first byte
// says, as the reader thread takes them: every line goes to the detector's
// dispatcher (absorbance lines, status lines, anything else) and, when it
// is long enough, to the status block parser in its query-reply form. The
// second byte picks one or two channels and the arrival times. No parser
// reads past the line, the stamps stay numbers and the sample period stays
// one the rate rule gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_link.h"

namespace {

DeviceContext* Unit() {
    static DeviceContext* dev = DEV_Create(LUMA20_Create);
    return dev;
}

struct Feed {
    DeviceContext* dev;
    double now;
    double step;
};

void Line(void* context, const char* line, uint32_t length) {
    if (length < 4 || line[length - 1] != '\n') __builtin_trap();
    auto* feed = static_cast<Feed*>(context);
    // An exact copy, so that ASan sees a read past the line.
    std::vector<char> exact(line, line + length);
    LUMA20_DispatchLine(feed->dev, exact.data(), length);
    feed->now += feed->step;
    LUMA20_ParseAbsLineAt(feed->dev, exact.data(), length, feed->now);
    // The status reply comes without its LF, NUL-terminated.
    std::vector<char> reply(line, line + length - 1);
    reply.push_back(0);
    LUMA20_ParseStatusBlockAt(feed->dev, reply.data(), length - 1, feed->now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    DeviceContext* dev = Unit();
    if (!dev) return 0;
    const size_t piece = 1 + data[0] % 113;
    dev->params[LUMA20_MODEL].val.u = data[1] & 1;
    Feed feed{dev, 1000.0, static_cast<double>(data[1] >> 1) * 7.0};
    data += 2;
    size -= 2;

    std::vector<char> held;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        held.insert(held.end(), data + at, data + at + n);
        if (held.size() > SLNK_LINE_BYTES) held.erase(held.begin(), held.begin() + (held.size() - SLNK_LINE_BYTES));
        std::vector<char> exact(held);  // the splitter's view, no byte more
        const SlnkScan scan = SLNK_SplitLines(exact.data(), static_cast<uint32_t>(exact.size()), Line, &feed);
        if (scan.consumed > exact.size()) __builtin_trap();
        held.erase(held.begin(), held.begin() + scan.consumed);
    }
    const LumaState* s = LUMA20_State(dev);
    if (!s || std::isnan(s->lastStamp) || std::isnan(dev->params[LUMA20_ABS_A].val.d)) __builtin_trap();
    const double p = s->samplePeriod;
    if (p != 1000 && p != 500 && p != 200 && p != 100 && p != 50) __builtin_trap();
    if (dev->params[LUMA20_SAMPLE_RATE].val.u > 4 || dev->params[LUMA20_UIO_STATE].val.u > 0xFFF) __builtin_trap();
    return 0;
}
