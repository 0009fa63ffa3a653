// Arbitrary bytes as the starter units' and the digital converter's input:
// the digital converter's frame stream in a buffer of the thread's size and
// its "$" replies and identity text, and the serial starter's sample bytes.
// Decoding never reads past the held bytes and keeps at most what it was
// given; the frame checks of both keep the scanner's rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/virtual/serial_starter.h"
#include "frame_check.h"
#include "drivers/virtual/usb_digital.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > B88_BUFFER_SIZE) return 0;
    fuzz::CheckFrameCheck(B88_FrameCheck, nullptr, data, size);
    fuzz::CheckFrameCheck(B30_SampleCheck, nullptr, data, size);
    std::vector<uint8_t> buf(data, data + size);
    uint32_t held = static_cast<uint32_t>(size);
    std::vector<B88Frame> frames;
    B88_DecodeBuffer(buf.data(), &held, &frames);
    if (held > size || frames.size() * B88_FRAME_LEN > size) __builtin_trap();
    for (const B88Frame& f : frames)
        if (f.raw > 0xFFFF) __builtin_trap();

    std::vector<uint8_t> reply(data, data + size);
    if (B88_CheckFrame(reply.data(), static_cast<uint32_t>(reply.size()), 1)) {
        std::string text(reinterpret_cast<const char*>(reply.data()));
        if (text.size() >= size) __builtin_trap();
        std::string m, s, f, n;
        B88_ParseIdentity(text.c_str() + 1, &m, &s, &f, &n);
    }

    std::vector<double> values(size);
    if (B30_DecodeStream(data, static_cast<uint32_t>(size), values.data()) > size) __builtin_trap();
    for (size_t i = 0; i < size && i < values.size(); ++i)
        if (values[i] < 0 || values[i] > 7) __builtin_trap();
    return 0;
}
