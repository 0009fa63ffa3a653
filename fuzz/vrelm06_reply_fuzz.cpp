// Arbitrary bytes as the replies of the VRELM06 detectors and lamp tester
// to each of their reads and writes, cut at the first NUL as the link's
// reply text is: no parser reads past the reply, none stores a value from a
// reply it did not accept, and a two-channel value stays within its field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/hash/vrelm06_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* text = reply.c_str();

    struct Form {
        const char* code;
        int count, width;
        bool withFlag;
    };
    static const Form kForms[] = {{"ABr", 2, 8, true}, {"ABr", 1, 8, true}, {"ITr", 2, 6, true},
                                  {"ITr", 1, 6, true}, {"LUr", 1, 6, true}, {"WFr", 2, 3, false},
                                  {"WFr", 1, 3, false}};
    for (const Form& f : kForms) {
        double values[2] = {-1e300, -1e300};
        uint32_t flags = 0xDEAD;
        const int r = VRL_ParseValues(text, f.code, f.count, f.count == 2, f.width, f.withFlag, 0.01, values, &flags);
        if (r != 0 && (values[0] != -1e300 || flags != 0xDEAD)) __builtin_trap();
        if (r == 0 && (values[0] > 1e8 || values[0] < -1e8 || flags > 3)) __builtin_trap();
        if (r < 0 || r > 2) __builtin_trap();
    }
    double a = -1, b = -1;
    if (VRL_ParseLamps(text, &a, &b) != 0 && (a != -1 || b != -1)) __builtin_trap();
    double w = -1;
    if (VRL_ParseStatus(text, &w) == 0) VRL_StateName(static_cast<uint32_t>(w));
    double on = -1;
    if (VRL_ParseLamp(text, &on) == 0 && on != 0 && on != 1) __builtin_trap();
    for (const char* code : {"SOr", "SOw", "DLr", "DLw", "TCr", "TCw", "ALr", "ALw"}) {
        double v = -1;
        VRL_ParseSetting(text, code, &v);
    }
    for (const char* code : {"LPw", "MDw", "ZRw", "SGw"}) VRL_ParsePlain(text, code);
    return 0;
}
