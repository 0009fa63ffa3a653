// Arbitrary bytes as the replies of the refractive-index detectors: each
// SHODEX-RI10X query's reply taken into a context's records (the results
// stay the driver's, the signal finite), the RI2012's event markers and
// value replies, and the RI-700II's replies by their leading bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/meters/ri2012.h"
#include "drivers/meters/ri700.h"
#include "drivers/meters/shodex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    static DeviceContext* shodex = DEV_Create(SHODEX_RI10X_Create);
    if (shodex) {
        for (const char* letters : {"DC", "CT", "CB", "CP", "ER", "DM", "CV"}) {
            const int r = SHODEX_RI10X_TakeReply(shodex, letters, reply.get());
            if (r != 0 && r != 1 && r != 2 && r != 13) __builtin_trap();
            if (!std::isfinite(shodex->params[SHODEX_REF_INDEX].val.d)) __builtin_trap();
            if (shodex->params[SHODEX_CONTROL].val.u > 1) __builtin_trap();
        }
        SHODEX_RI10X_ErrorText(shodex->params[SHODEX_ERROR].val.u);
        // The validation puts the constants back into their windows.
        SHODEX_RI10X_Validate(shodex, -1);
    }

    const int kind = RI2012_EventKind(reply.get());
    if (kind < RI2012_NO_EVENT || kind > RI2012_EVENT_EDGE) __builtin_trap();
    double value = 0;
    const int s = RI2012_SignalReply(reply.get(), &value);
    if (s != 0 && s != 2 && s != RI2012_REPLY_OUT_OF_STEP) __builtin_trap();
    if (s == 0 && !std::isfinite(value)) __builtin_trap();
    const int t = RI2012_ReadingReply(reply.get(), &value);
    if (t != 0 && t != 2) __builtin_trap();

    uint32_t flag = 9;
    for (const char* prefix : {"t?t", "a?t", "p?t", "OK_t", "OK_a", "OK_p"})
        if (RI700_FlagReply(reply.get(), prefix, &flag) == 0 && flag > 1) __builtin_trap();
    long number = 0;
    for (const char* prefix : {"is?t", "es?t"})
        if (RI700_ValueReply(reply.get(), prefix, &number) > 2) __builtin_trap();
    wchar_t text[16];
    RI700_ErrorText(uint32_t(number), text, 16);
    return 0;
}
