// Arbitrary bytes as the temperature test chamber's bare reply on its
// network link (the text the serial frame would carry), cut at the first
// NUL as the link's reply text is and copied to an exact-size buffer, so
// that a read past the reply is caught: the temperature reply is taken (0)
// or refused (2), and a refused one leaves both readings as they were.
#include <cstddef>
#include <cstdint>

#include "drivers/meters/ctst40.h"
#include "line_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const auto reply = fuzz::ExactText(data, size);
    double actual = -1234.5, setPoint = -1234.5;
    const int r = CTST40_ParseTemperatures(reply.get(), &actual, &setPoint);
    if (r != 0 && r != 2) __builtin_trap();
    if (r != 0 && (actual != -1234.5 || setPoint != -1234.5)) __builtin_trap();
    return 0;
}
