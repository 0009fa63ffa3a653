// Arbitrary bytes as a "$"-line reply: the classification, every kind of
// number reply, and the identification list, and as a "#"-line reply: its
// classification and readings, from an exact-size copy with
// its NUL so that a read past the reply is caught. The list's bounds are
// checked with guard characters behind it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/device_context.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    const int c = DOL_Classify(reply.get());
    if (c < 0 || c > 2) __builtin_trap();
    for (DollarKind kind : {DOLK_MEASURED, DOLK_NUMBER, DOLK_HEX, DOLK_SWITCH, DOLK_CONTROL}) {
        double number = 0;
        const int r = DOL_ParseReply(reply.get(), kind, 0.001, &number);
        if (r < 0 || r > 2) __builtin_trap();
        if (r == 0 && number != number) __builtin_trap();
    }

    // The same bytes as a "#"-line reply to reads and writes of each shape.
    for (const char* command : {"#FLr\n", "#MRwT\n", "#STr\n", "#DNr\n", "#", "#F"}) {
        const char* data = nullptr;
        const int h = DOL_HashClassify(reply.get(), command, &data);
        if (h < 0 || h > 2) __builtin_trap();
        if (h == 0 && (data < reply.get() || data > reply.get() + size)) __builtin_trap();
        for (HashKind kind : {HASHK_DECIMAL, HASHK_HEX, HASHK_STATE}) {
            double number = 0;
            const int r = DOL_HashParse(reply.get(), command, kind, 0.01, &number);
            if (r < 0 || r > 2 || (r == 0 && h != 0)) __builtin_trap();
            if (r == 0 && number != number) __builtin_trap();
        }
    }

    constexpr size_t kGuard = 8;
    wchar_t list[DEV_ID_LEN + kGuard];
    for (wchar_t& w : list) w = L'#';
    if (DOL_BuildIdList(reply.get(), "$ZELM", L"ZELM", list, DEV_ID_LEN)) {
        if (list[DEV_ID_LEN - 1] != 0 || list[DEV_ID_LEN - 2] != 0) __builtin_trap();
        // Four fields at most, each terminated inside the list.
        size_t at = 0;
        for (int field = 0; field < 4 && at < DEV_ID_LEN && list[at]; ++field) at += std::wcslen(list + at) + 1;
        if (at > DEV_ID_LEN) __builtin_trap();
    } else if (list[0] != 0 || list[1] != 0) {
        __builtin_trap();
    }
    for (size_t i = 0; i < kGuard; ++i)
        if (list[DEV_ID_LEN + i] != L'#') __builtin_trap();
    return 0;
}
