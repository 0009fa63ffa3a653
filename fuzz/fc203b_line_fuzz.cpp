// Arbitrary bytes as what the FC203B answers on its byte-by-byte line, one
// byte for each byte the driver writes (a missing one is a time-out): an
// immediate command's reply, a buffered command's echoes and busy answers,
// and then the same bytes read as a tube number and an identification. The
// reply stays within its buffer and is closed, results are 0, 1 or the
// time-out, and the identification list stays within its bounds (guard
// characters behind it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "drivers/common/drv_clock.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "platform/core/winerror.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size, at;
};

int Answer(void* source, uint8_t, uint8_t* in) {
    auto* b = static_cast<Bytes*>(source);
    if (b->at >= b->size) return ERROR_TIMEOUT;
    *in = b->data[b->at++];
    return 0;
}

bool LineResult(int r) { return r == 0 || r == 1 || r == ERROR_TIMEOUT; }

// The busy wait's 20 ms steps and 5 s limit must not hold the fuzzer.
double Now() {
    static double now = 0;
    return now += 1000;
}
void NoSleep(uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    DRV_SetClock(Now, NoSleep);

    char reply[64];
    std::memset(reply, '#', sizeof reply);
    Bytes b{data, size, 0};
    int r = FC203B_ImmediateOn(Answer, &b, 6, 'T', reply, 32);
    if (!LineResult(r) || std::memchr(reply, 0, 32) == nullptr || reply[32] != '#') __builtin_trap();
    if (r != 0 && reply[0] != 0) __builtin_trap();

    b.at = 0;
    r = FC203B_BufferedOn(Answer, &b, 6, "T012\r");
    if (!LineResult(r)) __builtin_trap();

    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    uint32_t tube = 7;
    const int parsed = FC203B_ParseTube(text.get(), true, &tube);
    if (parsed != 0 && parsed != 2) __builtin_trap();
    if (parsed == 0 ? tube > 0xFFFFFFFFu / 4 + 1 : tube != 7) __builtin_trap();

    wchar_t list[40];
    for (wchar_t& c : list) c = L'#';
    uint32_t model = 7;
    const int known = FC203B_ParseIdent(text.get(), list, 32, &model);
    if (known != 0 && known != 1) __builtin_trap();
    for (int i = 32; i < 40; ++i)
        if (list[i] != L'#') __builtin_trap();
    if (known && model > 1) __builtin_trap();
    if (!known && model != 7) __builtin_trap();
    DRV_SetClock(nullptr, nullptr);
    return 0;
}
