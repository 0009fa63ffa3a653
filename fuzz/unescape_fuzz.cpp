// Device command texts and hexadecimal fields arrive from method files and
// instrument replies: the decoders must cope with any bytes, and escaping
// must always decode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/str_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);
    const std::string text(bytes, size);  // terminated copy for the -1 forms

    char* out = nullptr;
    if (UTL_UnescapeC(bytes, n, &out) == 0) {
        // Decoding never lengthens: the terminator lies within n + 1 bytes.
        if (std::memchr(out, 0, size + 1) == nullptr) __builtin_trap();
        std::free(out);
    }
    if (UTL_UnescapeC(text.c_str(), -1, &out) == 0) std::free(out);
    (void)UTL_UnescapeIntC(bytes, n);
    char ch;
    (void)UTL_UnescapeCharC(bytes, n, &ch);

    if (UTL_DecodeHex(bytes, n, &out) == 0) {
        if (out[(size + 1) / 2] != 0) __builtin_trap();
        std::free(out);
    }

    // The first byte splits the rest into a reply and a template.
    if (size > 0) {
        const size_t split = 1 + data[0] % size;
        const std::string reply(bytes + 1, split - 1);
        const std::string templ(bytes + split, size - split);
        (void)UTL_MatchTextTemplate(reply.c_str(), -1, templ.c_str());
        (void)UTL_MatchTextTemplate(reply.data(), static_cast<int>(reply.size()), templ.c_str());
    }

    char* escaped = nullptr;
    if (UTL_EscapeC(data, n, &escaped) != 0) return 0;
    char* back = nullptr;
    if (UTL_UnescapeC(escaped, -1, &back) == 0) {
        if (std::memcmp(back, data, size) != 0 || back[size] != 0) __builtin_trap();
        std::free(back);
    }
    std::free(escaped);
    return 0;
}
