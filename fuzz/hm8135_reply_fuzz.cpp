// Arbitrary bytes as the RF generator's replies: every record's query, the
// signal's three-field reply and the identification. A reply the reader
// refuses leaves the value as it was; a shape is never outside its list, a
// switch never other than 0 or 1, and the modulation does not depend on
// whether the XOFF came in front.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "drivers/meters/hm8135.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const char* reply = text.data();
    for (int index : {1, 2, 3, 4, 6, 7, 8, 10, 11, 12}) {
        ParamValue v{};
        v.u = 0xA5A5A5A5u;
        const int r = HM8135_ParseReply(index, reply, &v);
        if (r < 0 || r > 2) __builtin_trap();
        if (r != 0 && v.u != 0xA5A5A5A5u) __builtin_trap();
        if (r == 0 && (index == 1 || index == 4 || index == 6 || index == 10)) {
            const uint32_t limit = index == 1 ? 1 : index == 4 ? 2 : 5;
            if (v.u > limit && !(index == 10 && v.u == 0xA5A5A5A5u)) __builtin_trap();
        }
    }
    // The modulation stands at its places behind the XOFF's: whatever byte
    // 0 holds (not a NUL, which ends the reply), it reads the same.
    if (size && text[0]) {
        ParamValue asIs{}, withXoff{};
        HM8135_ParseReply(4, reply, &asIs);
        std::vector<char> xoff = text;
        xoff[0] = 0x13;
        HM8135_ParseReply(4, xoff.data(), &withXoff);
        if (asIs.u != withXoff.u) __builtin_trap();
    }
    double mhz = -1, dbm = -1;
    uint32_t on = 7;
    const int r = HM8135_ParseSignal(reply, &mhz, &on, &dbm);
    if (r == 0 && on > 1) __builtin_trap();
    if (r != 0 && (mhz != -1 || on != 7 || dbm != -1)) __builtin_trap();
    std::string firmware, serial;
    if (HM8135_ParseIdentity(reply, &firmware, &serial) && firmware.size() + serial.size() > size + 6)
        __builtin_trap();
    return 0;
}
