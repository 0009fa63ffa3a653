// Arbitrary bytes as the PELO pump's answer to every line: each model's
// reads (the status word with its input trigger and error report, set
// values, readings, counters), writes, actions and the identification with
// its model codes, through the line's stand-in. Results stay within the
// line's codes, stored values finite, the words within their digits, the
// model within the table and the identification list closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/pelo.h"
#include "line_answer.h"

using fuzz::LineResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    static DeviceContext* pelo = DEV_Create(PELO_Create);
    if (!pelo) return 0;
    fuzz::LineReply().assign(reinterpret_cast<const char*>(data), size);
    DOL_SetAnswer(fuzz::AnswerWithReply);
    for (uint32_t m = 0; m <= PELO_MODEL_COUNT; ++m) {
        wchar_t model[DEV_ID_LEN] = {}, second[DEV_ID_LEN] = {}, firmware[DEV_ID_LEN] = {}, serial[DEV_ID_LEN] = {};
        ParamRecord* p = pelo->params;
        p[PELO_MODEL].val.u = m;
        p[PELO_FINE_FLOW].val.u = m & 1;
        p[PELO_FINE_PRESSURE].val.u = (m >> 1) & 1;
        PELO_Validate(pelo, -1);
        for (int i = 0; i < PELO_PARAM_COUNT; ++i) {
            const int r = PELO_Read(pelo, i);
            if (!LineResult(r)) __builtin_trap();
        }
        // One hex digit each in the status reply; the mode also comes from its
        // own decimal query, so any number the pump sends there is kept.
        for (int i : {PELO_STATUS, PELO_ERROR, PELO_FLAGS})
            if (p[i].val.u > 15) __builtin_trap();
        if (p[PELO_PUMP].val.u > 1) __builtin_trap();
        ParamValue v{};
        v.d = 42.5;
        for (int i : {PELO_FLOW, PELO_PRESSURE, PELO_VOLUME})
            if (!LineResult(PELO_Write(pelo, i, &v))) __builtin_trap();
        v.u = 1;
        for (int i : {PELO_MODE, PELO_PUMP, PELO_STATUS})
            if (!LineResult(PELO_Write(pelo, i, &v))) __builtin_trap();
        for (int a = 0; a < 3; ++a)
            if (!LineResult(PELO_Action(pelo, a))) __builtin_trap();
        for (int i = 0; i < PELO_PARAM_COUNT; ++i) {
            const ParamRecord& rec = p[i];
            if (rec.type == DVT_DOUBLE && rec.val.d != rec.val.d) __builtin_trap();
        }
        if (PELO_Identify(pelo, model, second, firmware, serial) > 1) __builtin_trap();
        if (p[PELO_MODEL].val.u >= PELO_MODEL_COUNT && p[PELO_MODEL].val.u != m) __builtin_trap();
        bool closed = false;
        for (int i = 0; i + 1 < DEV_ID_LEN && !closed; ++i) closed = pelo->id[i] == 0 && pelo->id[i + 1] == 0;
        if (!closed) __builtin_trap();
        for (const wchar_t* out : {model, second, firmware, serial})
            if (std::wcslen(out) >= DEV_ID_LEN) __builtin_trap();
    }
    DOL_SetAnswer(nullptr);
    return 0;
}
