// Arbitrary bytes as the fluidics pumps' answer to every line: each read,
// write, action, pause and the identification of the LINAR1000, the
// SEPAR3, the SEPAR-T pair, the PCPP2C (whose shares stay whole) and the
// PP03C-G (whose composition and gradient segments stay within 100 %),
// through the line's stand-in, and their reply readings (register
// replies, "$" hex replies, head states) parsed directly from an exact-size
// copy with its NUL. Results stay within the line's codes (3 for the SEPAR3's
// two-head flow), stored values finite, states truth values and the
// identification lists closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/linar1000.h"
#include "drivers/fluidics/pcpp2c.h"
#include "drivers/fluidics/pp03c_g.h"
#include "drivers/fluidics/register_line.h"
#include "drivers/fluidics/separ3.h"
#include "drivers/fluidics/separ_t.h"
#include "line_answer.h"

using fuzz::LineResult;

// The pure parsers run on the text copy, while the devices get the same bytes through the
// installed answer function. Each device context is static, created once per process, so its
// stored values carry over from one input to the next and the checks must hold from any earlier
// state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply = fuzz::ExactText(data, size);
    for (RegisterKind kind : {REGK_ORDER, REGK_READBACK, REGK_READING}) {
        double number = 0;
        // A number differs from itself only when it is NaN. It starts at 0, so the test also holds
        // for a refused reply that leaves it untouched.
        const int r = REG_ParseReply(reply.get(), "P51", kind, 0.1, &number);
        if (!LineResult(r) || number != number) __builtin_trap();
    }
    int digit = 0;
    if (LINAR1000_ParseStatus(reply.get(), &digit) == 0 && (digit < -256 || digit > 255)) __builtin_trap();

    for (bool overRange : {false, true}) {
        double number = 0;
        const int r = SEP_ParseHex(reply.get(), 0.1, overRange, &number);
        if (!LineResult(r) || number != number) __builtin_trap();
    }
    if (SEP_HeadState(reply.get()) < -1 || SEP_HeadState(reply.get()) > 1) __builtin_trap();
    // Assigning with an explicit size keeps embedded NULs, so the line can deliver bytes that a C
    // string would cut off.
    fuzz::LineReply().assign(reinterpret_cast<const char*>(data), size);
    // Has to come before the first device operation below, and has to be taken out again on both
    // ways out of this function.
    DOL_SetAnswer(fuzz::AnswerWithReply);
    static DeviceContext* separ = DEV_Create(SEPAR3_Create);
    if (separ) {
        // Calls go through the ops table, so what is tested is the function the driver itself
        // installed for each operation.
        for (int i = 0; i < separ->paramCount; ++i)
            if (separ->ops.OpRead(separ, i) > 2) __builtin_trap();
        // The values are unsigned, so one upper bound also catches a negative number stored by
        // mistake: -1 would read as 4294967295.
        for (int i : {1, 3})
            if (separ->params[i].val.u > 1) __builtin_trap();
        if (separ->params[6].val.u > 7) __builtin_trap();
        ParamValue v{};
        v.d = 12.5;
        // The limit is 3 here, not 2, because a write may also answer with the two-head flow code.
        for (int i = 1; i <= 5; ++i)
            if (separ->ops.OpWrite(separ, i, &v) > 3) __builtin_trap();
        for (uint32_t code : {0u, 1u})
            if (!LineResult(separ->ops.OpPause(separ, code))) __builtin_trap();
        // With all four text pointers null, the identification has to cope with a caller that
        // wants none of the texts.
        if (separ->ops.OpIdentify(separ, nullptr, nullptr, nullptr, nullptr) > 1) __builtin_trap();
        // Runs after the writes and the identification, so values stored by them are checked too.
        // The type test comes first because val.d means something only in a DVT_DOUBLE record.
        for (int i = 0; i < separ->paramCount; ++i)
            if (separ->params[i].type == DVT_DOUBLE && separ->params[i].val.d != separ->params[i].val.d)
                __builtin_trap();
    }

    // Both contexts are created on the first input that gets here; if one fails, the loop skips it
    // and still tests the other.
    static DeviceContext* const separT[] = {DEV_Create(SEPAR_T_Create), DEV_Create(SEPAR_T2_Create)};
    for (DeviceContext* unit : separT) {
        if (!unit) continue;
        for (int i = 0; i < unit->paramCount; ++i)
            if (unit->ops.OpRead(unit, i) > 2) __builtin_trap();
        for (int i : {1, 3, 5})
            if (unit->params[i].val.u > 1) __builtin_trap();
        ParamValue v{};
        v.d = 20.0;
        for (int i = 1; i <= 8; ++i)
            if (!LineResult(unit->ops.OpWrite(unit, i, &v))) __builtin_trap();
        for (uint32_t k = 0; k < 3; ++k) {
            double value = 0, time = 0;
            if (unit->ops.OpGetSignal(unit, 1, k, &value, &time, nullptr) > 2 || value != value) __builtin_trap();
        }
        if (unit->ops.OpIdentify(unit, nullptr, nullptr, nullptr, nullptr) > 1) __builtin_trap();
    }

    // The exact comparison needs no tolerance because whole numbers this small are exact in a
    // double: 33 + 33 + 34 + 0 is 100. The sum is judged only when the parser accepted the reply.
    double shares[4] = {};
    if (PCPP2C_ParseInlet(reply.get(), shares) == 0 && shares[0] + shares[1] + shares[2] + shares[3] != 100)
        __builtin_trap();
    static DeviceContext* gradient = DEV_Create(PCPP2C_Create);
    if (gradient) {
        for (int i = 0; i < gradient->paramCount; ++i)
            if (gradient->ops.OpRead(gradient, i) > 2) __builtin_trap();
        ParamValue v{};
        v.d = 30.0;
        for (int i = 1; i <= 7; ++i)
            if (!LineResult(gradient->ops.OpWrite(gradient, i, &v))) __builtin_trap();
        if (gradient->params[1].val.u > 1 || gradient->params[8].val.u > 1) __builtin_trap();
        if (gradient->ops.OpIdentify(gradient, nullptr, nullptr, nullptr, nullptr) > 1) __builtin_trap();
        for (int i = 0; i < gradient->paramCount; ++i)
            if (gradient->params[i].type == DVT_DOUBLE && gradient->params[i].val.d != gradient->params[i].val.d)
                __builtin_trap();
    }

    uint32_t segment = 0;
    // Starting at -1 exposes a parser that reports success but leaves a share unset, since the
    // test below rejects negatives.
    double a = -1, b = -1, c = -1;
    if (PP03C_G_ParseComposition(reply.get(), &segment, &a, &b, &c) == 0 &&
        (a < 0 || b < 0 || c < 0 || a + b + c != 100 || segment > 255))
        __builtin_trap();
    for (int n : {0, 3, 10}) {
        // Zeroed first, because the field limits are tested whatever valid code the parser
        // returns, including a refusal that fills nothing.
        Pp03Segment s{};
        if (!LineResult(PP03C_G_ParseSegment(reply.get(), n, &s)) || s.a > 255 || s.b > 255 || s.time > 0xFFFF)
            __builtin_trap();
    }
    int32_t count = 0;
    if (!LineResult(PP03C_G_ParseRegister(reply.get(), "P31", 4, &count)) || count < 0 || count > 0xFFFF)
        __builtin_trap();
    static DeviceContext* pp03 = DEV_Create(PP03C_G_Create);
    if (pp03) {
        for (int i = 0; i < pp03->paramCount; ++i)
            if (!LineResult(pp03->ops.OpRead(pp03, i))) __builtin_trap();
        const ParamRecord* p = pp03->params;
        // The sum is required only while the third share has status 0 and a nonzero time;
        // otherwise a total other than 100 is accepted.
        if (p[PP03_CONC_A].val.d + p[PP03_CONC_B].val.d + p[PP03_CONC_C].val.d != 100 &&
            p[PP03_CONC_C].status == 0 && p[PP03_CONC_C].time != 0)
            __builtin_trap();
        ParamValue v{};
        // 150 is more than any share of 100 % can be, yet the writes must still answer with one of
        // the line's codes.
        v.d = 150.0;
        for (int i = 1; i <= 5; ++i)
            if (!LineResult(pp03->ops.OpWrite(pp03, i, &v))) __builtin_trap();
        // Writes the device's own stored table back. Only the value is copied, so a pointer inside
        // it still leads to the device's buffer.
        const ParamValue table = p[PP03_TABLE].val;
        if (!LineResult(pp03->ops.OpWrite(pp03, PP03_TABLE, &table))) __builtin_trap();
        for (int i = 0; i < 3; ++i)
            if (!LineResult(pp03->ops.OpAction(pp03, i))) __builtin_trap();
        for (uint32_t code : {0u, 1u})
            if (!LineResult(pp03->ops.OpPause(pp03, code))) __builtin_trap();
        for (uint32_t k = 0; k < 5; ++k) {
            double value = 0, time = 0;
            if (!LineResult(pp03->ops.OpGetSignal(pp03, 1, k, &value, &time, nullptr)) || value != value)
                __builtin_trap();
        }
        if (pp03->ops.OpIdentify(pp03, nullptr, nullptr, nullptr, nullptr) > 1) __builtin_trap();
        // p points into the live table, so this sees what the reads, writes and identification
        // left behind.
        if (p[PP03_MODEL].val.u > 6) __builtin_trap();
    }

    static DeviceContext* pump = DEV_Create(LINAR1000_Create);
    if (!pump) {
        // This early return must remove the answer function just as the normal end does, or it
        // would stay installed after the call.
        DOL_SetAnswer(nullptr);
        return 0;
    }
    for (int i = 0; i < pump->paramCount; ++i)
        if (pump->ops.OpRead(pump, i) > 2) __builtin_trap();
    // A separate pass after all reads, so a read that stores into another parameter's record is
    // caught as well.
    for (int i = 0; i < pump->paramCount; ++i) {
        const ParamRecord& rec = pump->params[i];
        if (rec.type == DVT_DOUBLE && rec.val.d != rec.val.d) __builtin_trap();
    }
    if (pump->params[1].val.u > 1) __builtin_trap();
    ParamValue v{};
    v.d = 2.345;
    for (int i = 1; i <= 4; ++i)
        if (!LineResult(pump->ops.OpWrite(pump, i, &v))) __builtin_trap();
    for (int a = 0; a < 5; ++a)
        if (!LineResult(pump->ops.OpAction(pump, a))) __builtin_trap();
    if (pump->params[11].val.u > 1) __builtin_trap();
    for (uint32_t code : {0u, 1u})
        if (!LineResult(pump->ops.OpPause(pump, code))) __builtin_trap();
    // Zeroed so that the length test below finds an empty string if the identification fails
    // without writing a model.
    wchar_t model[DEV_ID_LEN] = {};
    if (pump->ops.OpIdentify(pump, model, nullptr, nullptr, nullptr) > 1) __builtin_trap();
    bool closed = false;
    // The list is closed by two NULs in a row: for A, NUL, B, NUL, NUL the loop stops at i = 3,
    // and an empty list closes at 0. The bound i + 1 keeps the second look inside the array.
    for (int i = 0; i + 1 < DEV_ID_LEN && !closed; ++i) closed = pump->id[i] == 0 && pump->id[i + 1] == 0;
    if (!closed || std::wcslen(model) >= DEV_ID_LEN) __builtin_trap();
    DOL_SetAnswer(nullptr);
    return 0;
}
