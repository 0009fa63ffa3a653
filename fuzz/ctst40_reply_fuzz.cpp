// Arbitrary bytes as a framed reply of the temperature test chamber: the
// reply is taken or refused with 11, its text is never longer than the frame
// holds, and a text taken frames back into the bytes it came in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/meters/ctst40.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    char text[1024];
    const int r = CTST40_UnframeReply(bytes.data(), bytes.size(), text, sizeof text);
    if (r != 0) {
        if (r != 11 || text[0] != 0) __builtin_trap();
        return 0;
    }
    const size_t len = std::strlen(text);
    if (len + 4 > size) __builtin_trap();
    // A text with a NUL byte inside frames shorter, and text bytes sent
    // without bit 7 frame back with it; otherwise the frame is the one given.
    bool high = true;
    for (size_t i = 2; i + 2 < size; ++i) high = high && (bytes[i] & 0x80);
    if (len + 4 == size && high) {
        std::vector<uint8_t> again(size);
        if (CTST40_FrameCommand(text, again.data(), again.size()) != size) __builtin_trap();
        if (again != bytes) __builtin_trap();
    }
    return 0;
}
