/*
 * Keeps settings files in memory as documents made of sections and keys, linked lists in file
 * order, and reads, changes and writes them. A caller gets a handle from INI_Create, fills the
 * document with INI_Load or the setters, and gives it back to INI_Free; the handle is looked up in
 * one chain shared by the whole program. Values stay in the text form of the file, with quotes and
 * escapes. The typed getters decode that text on each call, and the typed setters encode theirs
 * and pass it to INI_SetValue.
 */
#include "foundation/ini.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/numbers.h"
#include "foundation/text_conv.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"

namespace {

constexpr int kOk = 0;
constexpr int kNoMemory = -1;
constexpr int kNoFile = -2;
constexpr int kNoSection = -3;
constexpr int kBadArg = -5;
constexpr int kNoConversion = -9;
constexpr int kNoHandle = -10;
constexpr int kNotFound = -11;

// Lines longer than this are read in pieces, each piece a line of its own.
constexpr int kLineSize = 1024;

// The documents in use, in order of creation. lastHandle outlives its document, since INI_Create
// starts its search there.
struct Chain {
    int count = 0;
    IniDocument* first = nullptr;
    IniDocument* last = nullptr;
    int lastHandle = 0;
};

Chain g_chain;

IniDocument* FindDoc(int handle) {
    if (handle == 0) return nullptr;
    for (IniDocument* d = g_chain.first; d; d = d->next)
        if (d->handle == handle) return d;
    return nullptr;
}

char* CopyRange(const char* begin, size_t n) {
    char* s = static_cast<char*>(malloc(n + 1));
    if (!s) return nullptr;
    memcpy(s, begin, n);
    s[n] = '\0';
    return s;
}

void FreeKey(IniKey* k) {
    // Fields not yet filled are null from calloc, and free accepts null, so AppendKey can hand
    // over a half-built key.
    free(k->name);
    free(k->value);
    free(k->extra);
    free(k);
}

void FreeSection(IniSection* s) {
    for (IniKey* k = s->first; k;) {
        IniKey* next = k->next;
        FreeKey(k);
        k = next;
    }
    free(s->name);
    free(s->extra);
    free(s);
}

IniSection* AppendSection(IniDocument* doc, const char* name, size_t n) {
    IniSection* s = static_cast<IniSection*>(calloc(1, sizeof(IniSection)));
    if (!s) return nullptr;
    s->name = CopyRange(name, n);
    if (!s->name) {
        free(s);
        return nullptr;
    }
    // Linked only once the name is copied, so a failure leaves the document as it was. Names are
    // not checked for duplicates: two [A] headers in a file make two sections, and a lookup
    // returns the first.
    if (doc->last)
        doc->last->next = s;
    else
        doc->first = s;
    doc->last = s;
    ++doc->count;
    return s;
}

bool AppendKey(IniSection* sec, const char* name, size_t nameLen, const char* value, size_t valueLen) {
    IniKey* k = static_cast<IniKey*>(calloc(1, sizeof(IniKey)));
    if (!k) return false;
    k->name = CopyRange(name, nameLen);
    k->value = CopyRange(value, valueLen);
    if (!k->name || !k->value) {
        FreeKey(k);
        return false;
    }
    if (sec->last)
        sec->last->next = k;
    else
        sec->first = k;
    sec->last = k;
    ++sec->count;
    return true;
}

IniSection* FindSectionIn(IniDocument* doc, const char* name) {
    for (IniSection* s = doc->first; s; s = s->next)
        if (strcmp(s->name, name) == 0) return s;
    return nullptr;
}

IniKey* FindKeyIn(IniSection* sec, const char* name) {
    for (IniKey* k = sec->first; k; k = k->next)
        if (strcmp(k->name, name) == 0) return k;
    return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

enum class LineResult { Skipped, NewSection, NoHeader, Key, NoMemory };

// A header line: '[' after blanks, a ']' later with at least one character
// between; the name is what stands between.
LineResult ReadHeader(IniDocument* doc, const char* line, IniSection*& current) {
    const char* p = line;
    while (IsBlank(*p)) ++p;
    if (*p != '[') return LineResult::Skipped;
    // The first ']' ends the name: "[a]b]" gives "a". An empty "[]" opens no section.
    const char* close = strchr(p + 1, ']');
    if (!close || close == p + 1) return LineResult::NoHeader;
    IniSection* s = AppendSection(doc, p + 1, static_cast<size_t>(close - (p + 1)));
    if (!s) return LineResult::NoMemory;
    current = s;
    return LineResult::NewSection;
}

// One line of the current section. NoHeader: the line opens with '[' and
// must be read as a header instead.
LineResult ReadKey(IniSection* sec, const char* line) {
    const char* p = line;
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || *p == '=') return LineResult::Skipped;
    if (*p == '[') return LineResult::NoHeader;

    // The name ends at the first blank, and what stands between it and '=' is dropped: "max speed
    // = 5" is stored under "max".
    const char* name = p;
    while (*p && !IsBlank(*p) && *p != '=') ++p;
    const size_t nameLen = static_cast<size_t>(p - name);
    while (*p && *p != '=') ++p;
    if (*p != '=') return LineResult::Skipped;
    ++p;
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return LineResult::Skipped;

    const char* value = p;
    // A quoted value keeps its quotes and escapes as written; decoding waits until a string is
    // asked for. It may hold blanks, and only the kind of quote that opened it can close it. A
    // line without the closing quote is dropped.
    if (*p == '"' || *p == '\'') {
        const char quote = *p++;
        while (*p && *p != quote) {
            // Steps over the character after a backslash, so an escaped quote does not end the
            // value. Testing p[1] keeps a trailing backslash from carrying the scan past the
            // terminator.
            if (*p == '\\' && p[1]) ++p;
            ++p;
        }
        if (*p != quote) return LineResult::Skipped;
        ++p;
    } else {
        while (*p && !IsBlank(*p)) ++p;
    }
    if (!AppendKey(sec, name, nameLen, value, static_cast<size_t>(p - value))) return LineResult::NoMemory;
    return LineResult::Key;
}

// ---- String values ---------------------------------------------------------

// Stored value -> a new, unescaped UTF-8 copy without its enclosing quotes.
char* DecodedValue(const char* stored) {
    size_t n = strlen(stored);
    const char* begin = stored;
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    // n >= 2 keeps a lone quote character from counting as both ends. The quotes go before
    // unescaping, so a quote that was escaped inside the text is not taken for one of them.
    if (n >= 2 && isQuote(stored[0]) && isQuote(stored[n - 1])) {
        ++begin;
        n -= 2;
    }
    char* s = CopyRange(begin, n);
    if (s) INI_Unescape(s);
    return s;
}

int LookupValue(int handle, const char* section, const char* key, const void* out, IniKey** k) {
    // out is only tested for null here, never written, hence the untyped pointer. When this lookup
    // fails the getters return before touching their output, so a default the caller placed there
    // survives.
    if (!section || !key || !out || handle == 0) return kBadArg;
    return INI_FindKey(handle, section, key, k);
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

int SetQuoted(int handle, const char* section, const char* key, const char* fromEnc, const void* value,
              size_t size, int overwrite) {
    if (!section || !key || !value || handle == 0) return kBadArg;
    void* utf8 = nullptr;
    if (ICV_ConvertAlloc(fromEnc, "UTF-8", value, size, &utf8) == 0) return kNoMemory;
    CString text(static_cast<char*>(utf8));
    const size_t len = INI_EscapedLength(text.get());
    // Two quotes and a terminator on top of the escaped length: a"b escapes to 4 characters and
    // takes 7 bytes. INI_Escape ends its text at index len + 1, where the closing quote then
    // replaces the terminator.
    CString quoted(static_cast<char*>(malloc(len + 3)));
    if (!quoted) return kNoMemory;
    quoted.get()[0] = '"';
    INI_Escape(text.get(), quoted.get() + 1, len + 1);
    quoted.get()[len + 1] = '"';
    quoted.get()[len + 2] = '\0';
    return INI_SetValue(handle, section, key, quoted.get(), overwrite);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Signed decimal with leading white space; digits wrap around silently as
// the older readers did, without undefined overflow.
uint32_t ParseDecimal(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t v = 0;
    // Stops at the first character that is not a digit: "12.7" gives 12, and a value stored with
    // quotes gives 0.
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + static_cast<uint32_t>(*s - '0');
    // "-1" becomes 4294967295 here, which INI_GetInt turns back into -1.
    return negative ? 0u - v : v;
}

}  // namespace

// ---- Chain --------------------------------------------------------------------

int INI_Create() {
    IniDocument* doc = static_cast<IniDocument*>(calloc(1, sizeof(IniDocument)));
    if (!doc) return kNoMemory;
    // Reuse the last handle when its document is gone, else the next free one.
    int h = g_chain.lastHandle > 0 ? g_chain.lastHandle : 1;
    while (FindDoc(h)) h = h == INT_MAX ? 1 : h + 1;
    // With 1, 2 and 3 in use the next handle is 4. If 4 is then freed, the next call returns 4
    // again, while a freed 1 is not tried until the numbers have wrapped at INT_MAX.
    g_chain.lastHandle = h;
    doc->handle = h;
    if (g_chain.last)
        g_chain.last->next = doc;
    else
        g_chain.first = doc;
    g_chain.last = doc;
    ++g_chain.count;
    return h;
}

int INI_Free(int* handle) {
    // Sections and keys go with the document, so pointers obtained from INI_GetDoc,
    // INI_FindSection or INI_FindKey end here too. The caller's handle is set to 0, which makes a
    // second call return kBadArg.
    if (!handle || *handle == 0) return kBadArg;
    IniDocument* prev = nullptr;
    IniDocument* doc = g_chain.first;
    while (doc && doc->handle != *handle) {
        prev = doc;
        doc = doc->next;
    }
    if (!doc) return kBadArg;
    if (prev)
        prev->next = doc->next;
    else
        g_chain.first = doc->next;
    if (g_chain.last == doc) g_chain.last = prev;
    --g_chain.count;
    for (IniSection* s = doc->first; s;) {
        IniSection* next = s->next;
        FreeSection(s);
        s = next;
    }
    free(doc);
    *handle = 0;
    return kOk;
}

int INI_GetDoc(int handle, IniDocument** out) {
    if (!out) return kBadArg;
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    *out = doc;
    return kOk;
}

int INI_FindSection(int handle, const char* section, IniSection** out) {
    if (!section || !out) return kBadArg;
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    IniSection* s = FindSectionIn(doc, section);
    if (!s) return kNotFound;
    *out = s;
    return kOk;
}

int INI_FindKey(int handle, const char* section, const char* key, IniKey** out) {
    if (!section || !key || !out) return kBadArg;
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    IniSection* s = FindSectionIn(doc, section);
    IniKey* k = s ? FindKeyIn(s, key) : nullptr;
    if (!k) return kNotFound;
    *out = k;
    return kOk;
}

// ---- Files --------------------------------------------------------------------

int INI_Load(int handle, const wchar_t* path) {
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    return INI_ParseFile(doc, path);
}

int INI_ParseFile(IniDocument* doc, const wchar_t* path) {
    // Adds to what the document already holds and clears nothing, so after a second load a section
    // name found in both files still leads to the older one. After kNoMemory the sections read so
    // far remain.
    if (!doc || !path) return kBadArg;
    std::unique_ptr<FILE, int (*)(FILE*)> f(PLT_wfopen(path, L"r"), fclose);
    if (!f) return kNoFile;

    char line[kLineSize];
    IniSection* current = nullptr;
    while (fgets(line, sizeof line, f.get())) {
        // fgets keeps a NUL read from the file; the line then ends there.
        const size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';

        LineResult r = LineResult::NoHeader;
        if (current) {
            if (line[0] == '\0') continue;
            r = ReadKey(current, line);
        }
        if (r == LineResult::NoHeader) {
            // A line opening with '[' ends the section even when it is no valid header. After "[]"
            // the lines are skipped until a good header comes, and not added to the section
            // before.
            current = nullptr;
            r = ReadHeader(doc, line, current);
        }
        if (r == LineResult::NoMemory) return kNoMemory;
    }
    return doc->count == 0 ? kNoSection : kOk;
}

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
int INI_Save(int handle, const wchar_t* path) {
    if (!path) return kBadArg;
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    // A settings file cut short by a full disk must not pass as saved.
    const int rc = UTL_SaveWholeFile(path, true, [doc](FILE* f) {
        // Values go out exactly as stored, quotes and escapes included, which is the form ReadKey
        // takes. Lines that were skipped while loading were never stored and so are not written.
        for (IniSection* s = doc->first; s; s = s->next) {
            fputc('[', f);
            fputs(s->name, f);
            fputs("]\n", f);
            for (IniKey* k = s->first; k; k = k->next) {
                fputs(k->name, f);
                fputs(" = ", f);
                fputs(k->value, f);
                fputc('\n', f);
            }
            fputc('\n', f);
        }
        // The stream remembers a write error, so one test after the loops covers every fputs and
        // fputc.
        return ferror(f) == 0;
    });
    return rc == 0 ? kOk : kNoFile;
}

// ---- Getters -------------------------------------------------------------------

int INI_GetInt(int handle, const char* section, const char* key, int* out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    *out = static_cast<int>(ParseDecimal(k->value));
    return kOk;
}

int INI_GetUInt(int handle, const char* section, const char* key, unsigned* out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    *out = ParseDecimal(k->value);
    return kOk;
}

int INI_GetDouble(int handle, const char* section, const char* key, double* out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    *out = static_cast<double>(UTL_ParseDoubleA(k->value, '.'));
    return kOk;
}

int INI_GetBool(int handle, const char* section, const char* key, int* out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    // The raw stored text is compared, so these four spellings alone are false: "no", "00" and a
    // False stored with its quotes all read as 1.
    const char* v = k->value;
    *out = (strcmp(v, "False") == 0 || strcmp(v, "FALSE") == 0 || strcmp(v, "false") == 0 ||
            strcmp(v, "0") == 0)
               ? 0
               : 1;
    return kOk;
}

int INI_DupString(int handle, const char* section, const char* key, char** out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    // Quotes and escapes are resolved while the text is UTF-8, and only then is it converted to
    // CP1250. The output is set only when both steps succeed.
    CString text(DecodedValue(k->value));
    if (!text) return kNoMemory;
    char* s = nullptr;
    if (ICV_Utf8ToCp1250Alloc(text.get(), &s) == 0) return kNoConversion;
    *out = s;
    return kOk;
}

int INI_GetString(int handle, const char* section, const char* key, char* buffer, size_t size) {
    if (size == 0) return kBadArg;
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, buffer, &k)) return rc;
    CString text(DecodedValue(k->value));
    if (!text) return kNoMemory;
    return ICV_Utf8ToCp1250(text.get(), buffer, size) == 0 ? kNoConversion : kOk;
}

int INI_DupStringW(int handle, const char* section, const char* key, wchar_t** out) {
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, out, &k)) return rc;
    CString text(DecodedValue(k->value));
    if (!text) return kNoMemory;
    wchar_t* s = nullptr;
    if (ICV_Utf8ToWideAlloc(text.get(), &s) == 0) return kNoConversion;
    *out = s;
    return kOk;
}

int INI_GetStringW(int handle, const char* section, const char* key, wchar_t* buffer, size_t size) {
    if (size == 0) return kBadArg;
    IniKey* k = nullptr;
    if (int rc = LookupValue(handle, section, key, buffer, &k)) return rc;
    CString text(DecodedValue(k->value));
    if (!text) return kNoMemory;
    return ICV_Utf8ToWide(text.get(), buffer, size) == 0 ? kNoConversion : kOk;
}

// ---- Setters -------------------------------------------------------------------

int INI_SetValue(int handle, const char* section, const char* key, const char* value, int overwrite) {
    // The value is stored as given. One that contains blanks must arrive quoted and escaped, as
    // SetQuoted delivers it, or it is cut at the first blank when the file is read again.
    if (!section || !key || !value || handle == 0) return kBadArg;
    IniDocument* doc = FindDoc(handle);
    if (!doc) return kNoHandle;
    IniSection* s = FindSectionIn(doc, section);
    IniKey* k = s ? FindKeyIn(s, key) : nullptr;
    if (k) {
        // Leaving an existing key alone counts as success, so defaults can be set without checking
        // first what is there.
        if (!overwrite) return kOk;
        // Copied before the old text is freed: a failure keeps the old value, and value may point
        // at that very text.
        char* copy = strdup(value);
        if (!copy) return kNoMemory;
        free(k->value);
        k->value = copy;
        return kOk;
    }
    if (!s) s = AppendSection(doc, section, strlen(section));
    if (!s) return kNoMemory;
    return AppendKey(s, key, strlen(key), value, strlen(value)) ? kOk : kNoMemory;
}

int INI_SetInt(int handle, const char* section, const char* key, int value, int overwrite) {
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    return INI_SetValue(handle, section, key, text, overwrite);
}

int INI_SetLong(int handle, const char* section, const char* key, long value, int overwrite) {
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    return INI_SetValue(handle, section, key, text, overwrite);
}

int INI_SetDouble(int handle, const char* section, const char* key, double value, int overwrite) {
    char text[64];
    // %G keeps six significant digits: 1234567 is stored as 1.23457E+06.
    snprintf(text, sizeof text, "%G", value);
    return INI_SetValue(handle, section, key, text, overwrite);
}

int INI_SetBool(int handle, const char* section, const char* key, int value, int overwrite) {
    return INI_SetValue(handle, section, key, value ? "True" : "False", overwrite);
}

int INI_SetString(int handle, const char* section, const char* key, const char* value, int overwrite) {
    // The + 1 brings the terminator into the conversion. The null test only keeps strlen away from
    // a null pointer; SetQuoted then rejects it.
    return SetQuoted(handle, section, key, "CP1250", value, value ? strlen(value) + 1 : 0, overwrite);
}

int INI_SetStringW(int handle, const char* section, const char* key, const wchar_t* value, int overwrite) {
    // The size is in bytes: L"ab" with a wchar_t of 4 bytes gives (2 + 1) * 4 = 12.
    return SetQuoted(handle, section, key, "WCHAR_T", value,
                     value ? (wcslen(value) + 1) * sizeof(wchar_t) : 0, overwrite);
}

// ---- Escapes -------------------------------------------------------------------

namespace {

// The letter of a two-character escape, or 0.
char EscapeLetter(unsigned char c) {
    switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 12: return 'f';
    case 13: return 'r';
    default: return 0;
    }
}

}  // namespace

size_t INI_EscapedLength(const char* text) {
    if (!text) return 0;
    size_t n = 0;
    // Must count exactly as INI_Escape writes, since SetQuoted sizes its buffer by it. The bytes
    // are read unsigned because with a signed char the UTF-8 bytes above 127 would be negative and
    // count as control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        n += EscapeLetter(*p) ? 2 : (*p < 32 ? 4 : 1);
    return n;
}

size_t INI_Escape(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return 0;
    static const char hex[] = "0123456789ABCDEF";
    size_t w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[4];
        size_t n = 0;
        if (char letter = EscapeLetter(*p)) {
            piece[n++] = '\\';
            piece[n++] = letter;
        } else if (*p < 32) {
            piece[n++] = '\\';
            // Two digits in every case, which is also the most INI_Unescape reads, so a hex digit
            // next in the text is not drawn in: byte 1 followed by A becomes \x01A.
            piece[n++] = 'x';
            piece[n++] = hex[*p >> 4];
            piece[n++] = hex[*p & 15];
        } else {
            piece[n++] = static_cast<char>(*p);
        }
        // Never split an escape: a cut value must still decode cleanly.
        if (w + n + 1 > size) break;
        memcpy(out + w, piece, n);
        w += n;
    }
    out[w] = '\0';
    return w;
}

char* INI_Unescape(char* text) {
    if (!text) return text;
    // Works in place: an escape has at least two characters and yields one, so the write position
    // never passes the read position.
    char* w = text;
    const char* r = text;
    while (*r) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        const char c = r[1];
        int value = -1;
        size_t used = 0;
        switch (c) {
        case '"': case '\'': case '\\': value = c; used = 2; break;
        case 'a': value = 7; used = 2; break;
        case 'b': value = 8; used = 2; break;
        case 'f': value = 12; used = 2; break;
        case 'n': value = 10; used = 2; break;
        case 'r': value = 13; used = 2; break;
        case 't': value = 9; used = 2; break;
        case 'x':
        case 'X': {
            int v = 0, k = 0;
            for (; k < 2; ++k) {
                // The second digit is read only if the first was valid, so the scan stays inside
                // the text. \x4 gives 4 and uses 3 characters; \x without a digit is no escape.
                const int d = HexDigitValue(r[2 + k]);
                if (d < 0) break;
                v = v * 16 + d;
            }
            if (k > 0) {
                value = v;
                used = 2 + static_cast<size_t>(k);
            }
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = 0, k = 0;
                // Takes up to three octal digits: \101 is 64 + 0 + 1 = 65. Larger values keep
                // their low 8 bits, so \477 (319) gives 63.
                for (; k < 3 && r[1 + k] >= '0' && r[1 + k] <= '7'; ++k) v = v * 8 + (r[1 + k] - '0');
                value = v & 0xFF;
                used = 1 + static_cast<size_t>(k);
            }
            break;
        }
        if (value < 0) {
            // Not an escape: the backslash stays, the next character is read as usual.
            *w++ = *r++;
            continue;
        }
        if (value == 0) break;  // a decoded NUL ends the text
        *w++ = static_cast<char>(value);
        r += used;
    }
    *w = '\0';
    return text;
}
