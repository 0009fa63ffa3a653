// Arbitrary bytes as a "#"-line reply: the classification (by echo and as a
// fixed whole line), each kind of reading, the hex digits at their places
// and the "IDr" form's fields, from an exact-size copy with its NUL so that
// a read past the reply is caught. Then the same bytes answer every read,
// write and identification of a DUNRA context of each model through the
// line's stand-in: results stay within the line's codes, values finite and
// the identification list inside its bounds and closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/hash_drivers.h"

namespace {

std::string g_reply;

int Answer(CommLink* link) {
    const size_t n = g_reply.size() < 1024 ? g_reply.size() : 1024;
    std::memcpy(link->rxText, g_reply.data(), n);
    link->rxText[n] = 0;
    return 0;
}

bool LineResult(int r) { return r >= 0 && r <= 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    for (const char* command : {"#FLr\n", "#STw5\n", "#MRr\n", "#CEw", "#x", ""}) {
        const char* rest = nullptr;
        const int c = HSH_Classify(reply.get(), command, &rest);
        if (!LineResult(c)) __builtin_trap();
        if (c == 0 && (rest < reply.get() || rest > reply.get() + size)) __builtin_trap();
        for (HashKind kind : {HASHK_DECIMAL, HASHK_HEX, HASHK_STATE}) {
            double number = 0;
            const int r = HSH_Parse(reply.get(), command, kind, 0.1, &number);
            if (!LineResult(r) || (r == 0 && number != number)) __builtin_trap();
        }
    }
    const char* const states[2] = {"MRrT", "MRrF"};
    int which = -1;
    const int f = HSH_ClassifyFixed(reply.get(), "#MRr\n", states, 2, &which);
    if (!LineResult(f) || (f == 0 && which != 0 && which != 1)) __builtin_trap();
    for (int position = 0; position < 8; ++position) {
        const int digit = HSH_HexDigit(reply.get(), position);
        if (digit < -1 || digit > 15) __builtin_trap();
    }
    std::string fields[4];
    HSH_SplitIdForm(reply.get(), "FIXED", fields);
    for (const std::string& field : fields)
        if (field.size() > size + 5) __builtin_trap();

    static DeviceContext* dunra = DEV_Create(DUNRA_Create);
    if (!dunra) return 0;
    g_reply.assign(reply.get(), size);
    DOL_SetAnswer(Answer);
    wchar_t model[DEV_ID_LEN], second[DEV_ID_LEN], firmware[DEV_ID_LEN], serial[DEV_ID_LEN];
    for (uint32_t m = 0; m < 5; ++m) {
        dunra->params[DUNRA_MODEL].val.u = m;
        dunra->params[DUNRA_T_FLOWPREC].val.u = m & 1;
        for (int i = 0; i <= DUNRA_STATUS; ++i)
            if (!LineResult(DUNRA_Read(dunra, i))) __builtin_trap();
        for (int i = 0; i < DUNRA_PARAM_COUNT; ++i) {
            const ParamRecord& rec = dunra->params[i];
            if (rec.type == DVT_DOUBLE && rec.val.d != rec.val.d) __builtin_trap();
        }
        ParamValue v{};
        v.d = 2.5;
        for (int i : {DUNRA_FLOW, DUNRA_LOW, DUNRA_HIGH})
            if (!LineResult(DUNRA_Write(dunra, i, &v))) __builtin_trap();
        v.u = 1;
        for (int i : {int{DUNRA_PUMP}, int{DUNRA_STATUS}})
            if (!LineResult(DUNRA_Write(dunra, i, &v))) __builtin_trap();
        for (int a = 0; a < 4; ++a)
            if (!LineResult(DUNRA_Action(dunra, a))) __builtin_trap();
        if (DUNRA_Identify(dunra, model, second, firmware, serial) > 1) __builtin_trap();
        bool closed = false;
        for (int i = 0; i + 1 < DEV_ID_LEN && !closed; ++i) closed = dunra->id[i] == 0 && dunra->id[i + 1] == 0;
        if (!closed) __builtin_trap();
        for (const wchar_t* out : {model, second, firmware, serial})
            if (std::wcslen(out) >= DEV_ID_LEN) __builtin_trap();
    }
    DOL_SetAnswer(nullptr);
    return 0;
}
