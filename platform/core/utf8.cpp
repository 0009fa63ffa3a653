// UTF-8 <-> wchar_t (UCS-4). Done here rather than through the C library so
// that the result never depends on the locale a thread happens to run under.
#include "platform/core/plt_files.h"
#include "platform/core/utf8_internal.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

namespace plt_utf8 {

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace plt_utf8

using plt_utf8::AppendUtf8;

bool PLT_PathToUtf8(const wchar_t* path, std::string& out) {
    out.clear();
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (const wchar_t* p = path; *p; ++p) {
        const uint32_t c = static_cast<uint32_t>(*p);
        if (!IsScalar(c)) {
            // A lone surrogate or an out-of-range value names no file.
            out.clear();
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        AppendUtf8(out, c);
    }
    return true;
}

std::string PLT_WideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        const uint32_t c = static_cast<uint32_t>(*p);
        AppendUtf8(out, IsScalar(c) ? c : kReplacement);
    }
    return out;
}

std::wstring PLT_Utf8ToWide(const char* text) {
    std::wstring out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char b = *s;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++s;
            continue;
        }
        int extra;
        uint32_t c, min;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++s;
            continue;
        }
        int taken = 0;
        while (taken < extra && (s[1 + taken] & 0xC0) == 0x80) {
            c = (c << 6) | (s[1 + taken] & 0x3F);
            ++taken;
        }
        if (taken < extra || c < min || !IsScalar(c)) {
            // Overlong forms, surrogates and cut sequences: one replacement
            // for the lead byte, then carry on with what follows it.
            out += static_cast<wchar_t>(kReplacement);
            ++s;
            continue;
        }
        out += static_cast<wchar_t>(c);
        s += 1 + extra;
    }
    return out;
}
