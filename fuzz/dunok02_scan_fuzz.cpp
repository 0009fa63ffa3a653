// Arbitrary bytes as DUNOK02's replies: first as a scan reply parsed from an
// exact-size copy (a read past it is caught), whose points must lie within
// the record and follow from its first index; then answering every read,
// write, action and the identification of a DUNOK02 context through the
// line's stand-in: results within the line's codes, the scan record's count
// within its 256 points, values finite, the identification list closed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/dunok.h"
#include "line_answer.h"

using fuzz::LineResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::unique_ptr<char[]> reply(new char[size]);
    std::memcpy(reply.get(), data, size);
    Dunok02Scan scan;
    const int r = DUNOK02_ParseScan(reply.get(), size, &scan);
    if (!LineResult(r)) __builtin_trap();
    if (r == 0) {
        if (scan.count == 0 || scan.count > DUNOK02_SCAN_POINTS) __builtin_trap();
        for (uint32_t k = 0; k < scan.count; ++k)
            if (scan.indexes[k] != scan.indexes[0] + k || scan.indexes[k] > 255 || !std::isfinite(scan.values[k]))
                __builtin_trap();
    }

    static DeviceContext* dev = DEV_Create(DUNOK02_Create);
    if (!dev) return 0;
    fuzz::LineReply().assign(reinterpret_cast<const char*>(data), size);
    DOL_SetAnswer(fuzz::AnswerWithReply);
    for (int i = 0; i < DUNOK02_PARAM_COUNT; ++i)
        if (!LineResult(DUNOK02_Read(dev, i))) __builtin_trap();
    if (dev->params[DUNOK02_T_SCANSIZE].val.u > DUNOK02_SCAN_POINTS) __builtin_trap();
    if (!std::isfinite(dev->params[DUNOK02_LIFE].val.d)) __builtin_trap();
    ParamValue v{};
    v.u = 1;
    if (!LineResult(DUNOK02_Write(dev, DUNOK02_LAMP, &v))) __builtin_trap();
    for (int a = 0; a < 11; ++a)
        if (!LineResult(DUNOK02_Action(dev, a))) __builtin_trap();
    wchar_t model[DEV_ID_LEN], second[DEV_ID_LEN], firmware[DEV_ID_LEN], serial[DEV_ID_LEN];
    if (DUNOK02_Identify(dev, model, second, firmware, serial) > 1) __builtin_trap();
    bool closed = false;
    for (int i = 0; i + 1 < DEV_ID_LEN && !closed; ++i) closed = dev->id[i] == 0 && dev->id[i + 1] == 0;
    if (!closed) __builtin_trap();
    DOL_SetAnswer(nullptr);
    return 0;
}
