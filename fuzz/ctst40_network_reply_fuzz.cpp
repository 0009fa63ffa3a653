// Arbitrary bytes as the temperature test chamber's bare temperature reply on
// its network link (the text the serial frame would carry), as they came,
// NUL bytes and all: the reply goes on as text only when it holds no NUL,
// and then exactly as it came; its temperatures are taken (0) or refused
// (2), a refused one leaving both readings as they were, and a taken one is
// whole: "A0" and one or two numbers (the temperature alone stands for the
// set point too), nothing more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/meters/ctst40.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    // Exactly the reply and its NUL, so that a read past the text shows.
    std::vector<char> text(size + 1);
    const int t = CTST40_ReplyText(0, data, size, text.data(), text.size());
    const bool nul = std::memchr(data, 0, size) != nullptr;
    if (t != (nul ? 13 : 0)) __builtin_trap();
    if (t != 0) {
        if (text[0] != 0) __builtin_trap();
        return 0;
    }
    if (std::memcmp(text.data(), data, size) != 0 || text[size] != 0) __builtin_trap();
    uint32_t running = 9, error = 9;
    const int s = CTST40_ParseStatus(text.data(), &running, &error);
    if (s == 0 ? running > 1 : (s != 2 || running != 9 || error != 9)) __builtin_trap();
    double actual = -1234.5, setPoint = -1234.5;
    const int r = CTST40_ParseTemperatures(text.data(), &actual, &setPoint);
    if (r != 0 && r != 2) __builtin_trap();
    if (r != 0) {
        if (actual != -1234.5 || setPoint != -1234.5) __builtin_trap();
        return 0;
    }
    int tokens = 0;
    for (size_t i = 0; i < size; ++i)
        if (data[i] != ' ' && (i == 0 || data[i - 1] == ' ')) ++tokens;
    if (tokens != 2 && tokens != 3) __builtin_trap();
    if (tokens == 2 && actual != setPoint) __builtin_trap();
    return 0;
}
