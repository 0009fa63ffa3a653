// Numbers and paths arrive as text from method, sequence and settings files
// written by any version of the program: the readers must stop at the
// terminator whatever the bytes, and path results must fit their buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "foundation/numbers.h"
#include "foundation/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::wstring wide(text.begin(), text.end());

    (void)UTL_ParseDoubleA(text.c_str(), '.');
    (void)UTL_ParseDoubleW(wide.c_str(), L',');
    (void)UTL_ParseIntLenA(text.c_str(), static_cast<int>(size) + 4);
    (void)UTL_ParseHexLenW(wide.c_str(), static_cast<int>(size) + 4);
    (void)UTL_ParseHex64A(text.c_str());
    (void)UTL_ParseOctW(wide.c_str());
    (void)UTL_ParseBinA(text.c_str());

    // First half the base, second half the path.
    const std::wstring base = wide.substr(0, wide.size() / 2);
    const std::wstring path = wide.substr(wide.size() / 2);
    wchar_t out[260];
    if (UTL_MakeAbsolutePath(base.c_str(), path.c_str(), out) == 0 && std::wcslen(out) >= 260) __builtin_trap();
    if (UTL_MakeRelativePath(base.c_str(), path.c_str(), out) == 0 && std::wcslen(out) >= 260) __builtin_trap();
    (void)UTL_MatchWildcard(base.c_str(), path.c_str());
    (void)UTL_MatchWildcardList(base.c_str(), path.c_str(), L';');
    return 0;
}
