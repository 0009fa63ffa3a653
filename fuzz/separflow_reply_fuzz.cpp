// Arbitrary bytes as the SEPARFLOW FC 5-10's reply, from an exact-size copy
// with its NUL so that a read past the reply is caught: each register's
// reading (the status byte's two digits, the vial count's and program time's
// four), a valve table entry's reply for every entry, and the same bytes as
// the answer to every read, write and action of the driver through the
// line's stand-in. Results stay within the line's codes, the state within its
// digit, the stored numbers finite.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/separflow.h"
#include "line_answer.h"

using fuzz::LineResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply = fuzz::ExactText(data, size);
    for (const char* reg : {"F02", "F30", "F31"}) {
        for (int digits : {2, 4}) {
            double number = -1;
            const int r = SEPARFLOW5_10_ParseRegister(reply.get(), reg, digits, &number);
            if (r != 0 && r != 2) __builtin_trap();
            if (r == 0 && (number < 0 || number > 65535)) __builtin_trap();
        }
    }
    for (unsigned entry = 1; entry <= SEPARFLOW_ENTRIES; ++entry) {
        char command[8];
        std::snprintf(command, sizeof command, "F20%02X", entry);
        uint16_t count = 0;
        const int r = SEPARFLOW5_10_ParseEntry(reply.get(), command, &count);
        if (r != 0 && r != 2) __builtin_trap();
    }

    fuzz::LineReply().assign(reinterpret_cast<const char*>(data), size);
    DOL_SetAnswer(fuzz::AnswerWithReply);
    static DeviceContext* dev = DEV_Create(SEPARFLOW5_10_Create);
    if (dev) {
        for (int i = 0; i < dev->paramCount; ++i)
            if (!LineResult(dev->ops.OpRead(dev, i))) __builtin_trap();
        if (dev->params[1].val.u > 15) __builtin_trap();
        for (int i : {4, 5})
            if (dev->params[i].val.d != dev->params[i].val.d) __builtin_trap();
        ParamValue on{};
        on.u = 1;
        if (!LineResult(dev->ops.OpWrite(dev, 1, &on))) __builtin_trap();
        if (!LineResult(dev->ops.OpWrite(dev, 3, &dev->params[3].val))) __builtin_trap();
        for (int a = 0; a < 3; ++a)
            if (!LineResult(dev->ops.OpAction(dev, a))) __builtin_trap();
        double value = 0, time = 0;
        if (!LineResult(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr)) || value != value) __builtin_trap();
        wchar_t model[64];
        const int known = dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr);
        if (known != 0 && known != 1) __builtin_trap();
    }
    DOL_SetAnswer(nullptr);
    return 0;
}
