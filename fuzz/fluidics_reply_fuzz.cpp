// Arbitrary bytes as a fraction collector's reply, from an exact-size copy
// with its NUL so that a read past the reply is caught: the FC20's status
// reading (a result of 0..2, the moving flag 0 or 1, a position set only by
// a tube number or an error) and its identification list, whose bounds are
// checked with guard characters behind it. The same bytes as the CHF122SC's
// state word: a state 0..6 or none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/fluidics/fluidics_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    static DeviceContext* fc20 = DEV_Create(FC20_Create);
    if (fc20) {
        fc20->params[2].val.u = 7;
        double position = -5;
        const int r = FC20_ParseStatus(fc20, reply.get(), &position);
        if (r < 0 || r > 2 || fc20->params[3].val.u > 1) __builtin_trap();
        if (r == 0 && (position < 0 || position > 4294967295.0)) __builtin_trap();
        if (r != 0 && position != -5) __builtin_trap();
        if (fc20->params[2].val.u != 7 && fc20->params[2].val.i != -1) __builtin_trap();
    }

    const int state = CHF122SC_StateOf(reply.get());
    if (state < -1 || state > 6) __builtin_trap();

    wchar_t list[40];
    for (wchar_t& c : list) c = L'#';
    const int known = FC20_ParseIdent(reply.get(), list, 32);
    if (known != 0 && known != 1) __builtin_trap();
    for (int i = 32; i < 40; ++i)
        if (list[i] != L'#') __builtin_trap();
    return 0;
}
