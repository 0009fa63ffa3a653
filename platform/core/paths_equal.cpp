// Path comparison for files the program names in its own records.
#include <cwchar>

#include "platform/core/plt_files.h"

namespace {

// Runs of '/' name the same folder as one '/', so "a//b.mxl" and "a/b.mxl"
// are one file; everything else must match character for character.
const wchar_t* SkipExtraSlashes(const wchar_t* p) {
    if (*p == L'/')
        while (p[1] == L'/') ++p;
    return p;
}

}  // namespace

bool PLT_PathsEqual(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return a == b;
    for (;;) {
        a = SkipExtraSlashes(a);
        b = SkipExtraSlashes(b);
        if (*a != *b) return false;
        if (*a == L'\0') return true;
        ++a;
        ++b;
    }
}
