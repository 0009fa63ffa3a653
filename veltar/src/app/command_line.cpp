// The command line: split into arguments, made from argv, and the options
// looked up in it. No window system here: the fuzz target links this alone.
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "app/station_choice.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"

namespace {

// Turns a raw command line or an argv array into a list of wide texts and looks options up in that
// list. Both ways in build the same shape: a single-dash option and its value share one item, as
// in "-m a.met", while a word with two dashes or none stands alone. Items are cut to APP_ARG_CHARS
// characters and counted as they are appended. The lookup can blank an item it has used, so the
// order of lookups matters.
void Append(ItemList* out, std::wstring item, int& count) {
    if (item.size() > APP_ARG_CHARS) item.resize(APP_ARG_CHARS);
    LST_Append(out, const_cast<wchar_t*>(item.c_str()));
    ++count;
}

bool EndsWithNoCase(const wchar_t* text, size_t length, const wchar_t* suffix) {
    const size_t n = std::wcslen(suffix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(text[length - n + i]) != std::towlower(suffix[i])) return false;
    return true;
}

// The value of a quoted or plain text from p on; p ends after it.
std::wstring ScanValue(const wchar_t*& p) {
    std::wstring value;
    // There is no escape for a quote inside the value, and an unclosed quote takes the rest of the
    // line.
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') value += *p++;
        if (*p == L'"') ++p;
    } else {
        while (*p && *p != L' ') value += *p++;
    }
    return value;
}

}  // namespace

int APP_SplitCommandLine(const wchar_t* line, ItemList* out) {
    if (!line || !out) return 0;
    int count = 0;
    const wchar_t* p = line;
    for (;;) {
        while (*p == L' ') ++p;
        if (!*p) break;
        if (*p == L'"') {
            Append(out, ScanValue(p), count);
            continue;
        }
        std::wstring word;
        while (*p && *p != L' ') word += *p++;
        // A lone dash counts as an option and takes a value. The word cannot be empty here,
        // because p stood on a character that is neither a space nor the end.
        if (word[0] != L'-' || (word.size() > 1 && word[1] == L'-')) {
            Append(out, word, count);
            continue;
        }
        while (*p == L' ') ++p;
        if (!*p) {
            Append(out, word, count);
            break;
        }
        Append(out, word + L" " + ScanValue(p), count);
    }
    return count;
}

int APP_ArgumentsFromArgv(int argc, char** argv, ItemList* out) {
    if (!argv || !out) return 0;
    int count = 0;
    auto widen = [](const char* text, std::wstring& wide) {
        // Without a buffer, mbstowcs only counts the characters, leaving out the terminator.
        const size_t n = std::mbstowcs(nullptr, text, 0);
        if (n == static_cast<size_t>(-1)) return false;
        wide.assign(n, L'\0');
        std::mbstowcs(wide.data(), text, n);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::wstring word;
        if (!argv[i] || !widen(argv[i], word) || word.empty()) continue;
        if (word[0] == L'-' && !(word.size() > 1 && word[1] == L'-') && i + 1 < argc) {
            std::wstring value;
            // The index has already moved on, so a value that cannot be converted drops its option
            // as well.
            if (!widen(argv[++i], value)) continue;
            word += L" " + value;
        }
        Append(out, word, count);
    }
    return count;
}

int APP_FindArgument(ItemList* args, int mode, const wchar_t* pattern, int skip, wchar_t* out, int outLen) {
    if (!out || outLen <= 0) return 0;
    out[0] = L'\0';
    if (!args) return 0;
    const int kind = mode & 0x7F;
    for (ItemNode* node = LST_Walk(args, LSTW_FIRST, 0); node; node = LST_Walk(node, LSTW_NEXT, 0)) {
        auto* item = static_cast<wchar_t*>(node->data);
        if (!item || !*item) continue;
        const size_t length = std::wcslen(item);
        bool match = !pattern || !*pattern;
        if (!match) {
            const size_t n = std::wcslen(pattern);
            if (kind == ARGM_EXACT) match = std::wcscmp(item, pattern) == 0;
            else if (kind == ARGM_PREFIX) match = std::wcsncmp(item, pattern, n) == 0;
            else if (kind == ARGM_SUFFIX) match = EndsWithNoCase(item, length, pattern);
        }
        if (!match) continue;
        // A skip past the text copies an empty string, yet the result is still the item's full
        // length: "-m a.met" with skip 3 gives "a.met" and returns 8.
        const size_t from = skip > 0 && static_cast<size_t>(skip) < length ? static_cast<size_t>(skip) : (skip > 0 ? length : 0);
        UTL_CopyTextW(out, static_cast<size_t>(outLen), item + from);
        // The node stays in the list; its empty text makes later lookups pass over it.
        if (mode & ARGM_CONSUME) item[0] = L'\0';
        return static_cast<int>(length);
    }
    return 0;
}

