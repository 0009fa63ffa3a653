// Arbitrary bytes as a streaming "#" unit's link, cut into reads where the
// first byte says, as the reader thread takes them: the splitter never
// reads past what it holds, every line it hands on ends with its LF and is
// at least 4 bytes long, and the VIVO7000 dispatcher (sample lines, status
// lines, anything else) takes every such line without reading past it and
// keeps its records within their ranges. The second byte picks the
// configured debug sources.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"

namespace {

DeviceContext* Unit() {
    static DeviceContext* dev = DEV_Create(NVDM7_Create);
    return dev;
}

void Line(void* context, const char* line, uint32_t length) {
    if (length < 4 || line[length - 1] != '\n') __builtin_trap();
    // An exact copy, so that ASan sees a read past the line.
    std::vector<char> exact(line, line + length);
    auto* dev = static_cast<DeviceContext*>(context);
    NVDM7_DispatchLine(dev, exact.data(), length);
    // The status reply form is parsed from the reply buffer without its LF.
    if (length > 3 && std::memcmp(line, "STs", 3) == 0) {
        std::vector<char> reply(line, line + length - 1);
        reply.push_back(0);
        reply[2] = 'r';
        NVDM7_ParseStatus(dev, reply.data(), length, "STr");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    DeviceContext* dev = Unit();
    if (!dev) return 0;
    const size_t piece = 1 + data[0] % 97;
    for (int k = 0; k < 4; ++k) dev->params[NVDM7_CONFIG_SIGNAL + k].val.u = (data[1] >> (2 * k)) % 17;
    data += 2;
    size -= 2;

    std::vector<char> held;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        held.insert(held.end(), data + at, data + at + n);
        if (held.size() > SLNK_LINE_BYTES) held.erase(held.begin(), held.begin() + (held.size() - SLNK_LINE_BYTES));
        std::vector<char> exact(held);  // the splitter's view, no byte more
        const SlnkScan scan = SLNK_SplitLines(exact.data(), static_cast<uint32_t>(exact.size()), Line, dev);
        if (scan.consumed > exact.size()) __builtin_trap();
        held.erase(held.begin(), held.begin() + scan.consumed);
    }
    const NVDM7State* s = NVDM7_State(dev);
    for (int i = 0; i < 3; ++i)
        if (std::isnan(s->lineTime[i])) __builtin_trap();
    const int top = dev->params[NVDM7_TOP_ERROR].val.i;
    if (top < -1 || top > 31 || top == 29) __builtin_trap();
    return 0;
}
