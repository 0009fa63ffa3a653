/*
 * Provides stateless helpers for narrow, wide and multi-string text and for raw bytes and bits.
 * The bounded copies all pass through one template that cuts and terminates, and the escape and
 * hex routines share one rule for the input length and one table for digits. The multi-string
 * routines work on a single block of items closed by two NULs, and an edit builds a complete new
 * block before the old one is released. Routines that allocate use the C allocator and hand over
 * the result only once it is complete, so a failed call leaves the caller's pointer as it was.
 */
#include "foundation/str_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/core/winerror.h"

namespace {

// The -1 serves two kinds of caller: the escape decoders end a run of digits on it, while the hex
// decoder counts it as digit 0.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

// With an explicit count, zero bytes are ordinary data. Only a negative count looks for a
// terminator, so the input must then have one.
size_t ByteCount(const void* bytes, int n) {
    return n < 0 ? std::strlen(static_cast<const char*>(bytes)) : size_t(n);
}

// The escape letter of the control bytes 7..13.
char EscapeLetter(unsigned char c) {
    switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    default: return 0;
    }
}

// Reverses EscapeLetter and adds the quotes and the backslash. The -1 sends the caller on to the
// \x and octal forms, which need more than one byte.
int UnescapeByte(unsigned char c) {
    switch (c) {
    case '"': case '\'': case '\\': return c;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return -1;
    }
}

// atoi without its undefined overflow: out-of-range values saturate.
int DecimalValue(const char* p) {
    errno = 0;
    // Where long is wider than int the two comparisons do the clamping; where both have the same
    // size, strtol itself already stops at the limits.
    const long v = std::strtol(p, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Index of the first NUL of the terminating pair, which is also the length.
size_t MultiLen(const wchar_t* list) {
    // Both NULs must be present even in an empty list, because the test reads one character ahead.
    // For "a\0b\0\0" the scan passes the NUL at index 1, since 'b' follows, and stops at 3.
    size_t i = 0;
    while (list[i] != 0 || list[i + 1] != 0) ++i;
    return i;
}

// First real item: one leading empty item is skipped when further items
// follow it.
const wchar_t* FirstItem(const wchar_t* list) {
    // Such a list arises when an item is added to an empty one: "\0a\0\0" yields the position of
    // "a". Without the skip, a walk would take the leading NUL for the end of the list.
    return (list[0] == 0 && list[1] != 0) ? list + 1 : list;
}

// Index and position of the item, walking from the first real item.
const wchar_t* FindItem(const wchar_t* list, const wchar_t* item, bool noCase, int* index) {
    int i = 0;
    // Each step passes the item and its NUL, and the walk ends at the first empty item. The index
    // is written only on a hit, so the caller's variable keeps its value otherwise.
    for (const wchar_t* p = FirstItem(list); *p; p += std::wcslen(p) + 1, ++i) {
        if ((noCase ? wcscasecmp(p, item) : std::wcscmp(p, item)) == 0) {
            if (index) *index = i;
            return p;
        }
    }
    return nullptr;
}

wchar_t* NewBlock(const std::vector<wchar_t>& chars) {
    // The vector's own storage cannot be given to a caller who will use free(), hence the copy
    // into a malloc block.
    auto* block = static_cast<wchar_t*>(std::malloc(chars.size() * sizeof(wchar_t)));
    if (block) std::memcpy(block, chars.data(), chars.size() * sizeof(wchar_t));
    return block;
}

// strchr also finds the terminator of the set, so a zero byte has to be ruled out first or it
// would count as a member.
bool InSet(unsigned char c, const char* set) { return c && std::strchr(set, c) != nullptr; }

template <typename Ch>
size_t CopyBounded(Ch* buffer, size_t size, const Ch* text, size_t length) {
    if (!buffer || size == 0) return 0;
    // One place is kept for the terminator: with size 4, a length of 3 is copied whole, while a
    // length of 5 is cut to 3, and both end at index 3.
    const size_t n = length < size ? length : size - 1;
    // memmove: a caller may copy a field onto part of itself.
    if (n) std::memmove(buffer, text, n * sizeof(Ch));
    // Written after the move, because the text may overlap the buffer and an earlier terminator
    // could overwrite characters not yet copied.
    buffer[n] = Ch(0);
    return n;
}

}  // namespace

// ---- Bounded copies ------------------------------------------------------------

size_t UTL_CopyTextW(wchar_t* buffer, size_t size, const wchar_t* text) {
    // Never reads further into the text than the buffer can take.
    const size_t length = text && size ? wcsnlen(text, size) : 0;
    // A text that does not fit is measured as exactly size, which CopyBounded then cuts to size -
    // 1. A NULL text arrives with length 0, so its pointer is never read.
    return CopyBounded(buffer, size, text, length);
}

size_t UTL_CopyTextW(wchar_t* buffer, size_t size, std::wstring_view text) {
    // The view needs no terminator of its own, and an empty view may have a null data pointer
    // because nothing is moved for length 0.
    return CopyBounded(buffer, size, text.data(), text.size());
}

size_t UTL_CopyTextA(char* buffer, size_t size, const char* text) {
    const size_t length = text && size ? strnlen(text, size) : 0;
    return CopyBounded(buffer, size, text, length);
}

size_t UTL_CopyFieldW(wchar_t* field, size_t size, const wchar_t* text) {
    const size_t n = UTL_CopyTextW(field, size, text);
    // With size 8 and "abc", the copy ends with its NUL at index 3 and the fill clears the 4
    // characters from index 4. The comparison also keeps the subtraction from wrapping when size
    // is 0.
    if (field && n + 1 < size) std::wmemset(field + n + 1, 0, size - n - 1);
    return n;
}

std::wstring_view UTL_FieldViewW(const wchar_t* field, size_t size) {
    // The view points into the field itself, so it holds only while the field exists and is
    // unchanged; UTL_FieldTextW returns an independent copy.
    return field ? std::wstring_view(field, wcsnlen(field, size)) : std::wstring_view();
}

std::wstring UTL_FieldTextW(const wchar_t* field, size_t size) { return std::wstring(UTL_FieldViewW(field, size)); }

// ---- Narrow and wide copies -----------------------------------------------

wchar_t* UTL_CopyAToW(wchar_t* target, const char* text) {
    if (!target || !text) return target;
    wchar_t* w = target;
    // The cast to unsigned char prevents sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not a negative or huge value. The terminator is copied before the test ends the
    // loop.
    while ((*w++ = static_cast<unsigned char>(*text++)) != 0) {
    }
    return target;
}

void UTL_AppendAToW(wchar_t* target, const char* text) {
    if (!target || !text) return;
    // The target must already be terminated and have room for the added text, since no size is
    // passed that could be checked.
    UTL_CopyAToW(target + std::wcslen(target), text);
}

wchar_t* UTL_CopyAToWLen(wchar_t* target, const char* text, size_t n) {
    if (!target || !text) return target;
    for (size_t i = 0; i < n; ++i) {
        // The NUL is stored before the loop ends. Unlike strncpy, the rest of the target is not
        // filled with zeros.
        target[i] = static_cast<unsigned char>(text[i]);
        if (text[i] == 0) break;
    }
    return target;
}

void UTL_AppendAToWLen(wchar_t* target, const char* text, size_t n) {
    if (!target || !text) return;
    // The first copied character replaces the old terminator. With n of 0 nothing is written, so
    // the target keeps its end.
    UTL_CopyAToWLen(target + std::wcslen(target), text, n);
}

char* UTL_CopyWToA(char* target, const wchar_t* text) {
    if (!target || !text) return target;
    size_t i = 0;
    // The loop tests the wide character, not the resulting byte, so only a real wide terminator
    // ends it.
    for (; text[i]; ++i) target[i] = static_cast<char>(text[i] & 0xFF);
    target[i] = 0;
    return target;
}

char* UTL_CopyWToALen(char* target, const wchar_t* text, size_t n) {
    if (!target || !text) return target;
    for (size_t i = 0; i < n; ++i) {
        target[i] = static_cast<char>(text[i] & 0xFF);
        if (text[i] == 0) break;
    }
    return target;
}

int UTL_DupAToWLen(const char* text, size_t n, wchar_t** out) {
    if (!text || !out) return ERROR_INVALID_HANDLE;
    // Keeps n + 1 from wrapping to 0, which would give a block too small for the loop below.
    if (n >= SIZE_MAX / sizeof(wchar_t)) return ERROR_OUTOFMEMORY;
    auto* block = static_cast<wchar_t*>(std::calloc(n + 1, sizeof(wchar_t)));
    if (!block) return ERROR_OUTOFMEMORY;
    // calloc has zeroed the block, so the end is in place whether the text stops early or fills
    // all n characters.
    for (size_t i = 0; i < n && text[i]; ++i) block[i] = static_cast<unsigned char>(text[i]);
    *out = block;
    return ERROR_SUCCESS;
}

wchar_t* UTL_DupWLen(const wchar_t* text, int n, size_t extra) {
    if (!text) return nullptr;
    // Never read past the text's terminator, however large n is; the block
    // still has the size the caller asked for.
    const size_t want = n < 0 ? std::wcslen(text) : size_t(n);
    // For "abc" with n 5 and extra 2, three characters are copied into a block of 8, and the rest
    // stays zero from calloc.
    const size_t copy = n < 0 ? want : wcsnlen(text, want);
    constexpr size_t kMaxChars = SIZE_MAX / sizeof(wchar_t) - 1;
    // Comparing against the limit minus extra avoids forming want + 1 + extra before it is known
    // not to wrap.
    if (extra > kMaxChars || want > kMaxChars - extra) return nullptr;
    auto* block = static_cast<wchar_t*>(std::calloc(want + 1 + extra, sizeof(wchar_t)));
    if (!block) return nullptr;
    std::memcpy(block, text, copy * sizeof(wchar_t));
    return block;
}

size_t UTL_DupStringW(const wchar_t* text, wchar_t** field, int freeOld) {
    if (!text || !field) return 0;
    // The terminator is included, so a successful call never returns 0.
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* block = static_cast<wchar_t*>(std::malloc(bytes));
    if (!block) return 0;
    std::memcpy(block, text, bytes);
    // Freed only after the copy, so the text may be the field's own old block, and a failed
    // allocation leaves the field untouched.
    if (freeOld) std::free(*field);
    *field = block;
    return bytes;
}

size_t UTL_DupMemory(const void* source, void** field, size_t size, int freeOld) {
    if (!field || (!source && size)) return 0;
    // malloc(0) may return NULL, which would look like a shortage of memory; one byte gives an
    // empty value a real block.
    void* block = std::malloc(size ? size : 1);
    if (!block) return 0;
    if (size) std::memcpy(block, source, size);
    if (freeOld) std::free(*field);
    *field = block;
    return size;
}

// ---- Escapes and hexadecimal text -----------------------------------------

int UTL_UnescapeC(const char* text, int n, char** out) {
    if (!text || !out) return ERROR_INVALID_HANDLE;
    const size_t len = ByteCount(text, n);
    // Decoding never lengthens the text.
    char* r = static_cast<char*>(std::malloc(len + 1));
    if (!r) return ERROR_OUTOFMEMORY;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0, o = 0;
    // i reads and o writes; each branch consumes at least as many bytes as it emits, which is what
    // makes the len + 1 allocation sufficient.
    while (i < len) {
        const unsigned char c = s[i];
        // A backslash in last place has nothing to escape and is kept as it is. The test also
        // guarantees that s[i + 1] below lies within the input.
        if (c != '\\' || i + 1 >= len) {
            r[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        const unsigned char e = s[i + 1];
        const int simple = UnescapeByte(e);
        if (simple >= 0) {
            r[o++] = static_cast<char>(simple);
            i += 2;
        } else if (e == 'x' || e == 'X') {
            size_t j = i + 2;
            unsigned v = 0;
            int digits = 0;
            // Two digits at most: "\x414" gives the byte 0x41 followed by the character '4', and
            // "\x4" gives the byte 4.
            for (; digits < 2 && j < len && HexValue(s[j]) >= 0; ++digits, ++j) v = v * 16 + unsigned(HexValue(s[j]));
            if (digits == 0) {
                // With no digit after it, \x is not an escape, and both characters are kept.
                r[o++] = '\\';
                r[o++] = static_cast<char>(e);
                i += 2;
            } else {
                r[o++] = static_cast<char>(v);
                i = j;
            }
        } else if (e >= '0' && e <= '7') {
            size_t j = i + 1;
            unsigned v = 0;
            for (int digits = 0; digits < 3 && j < len && s[j] >= '0' && s[j] <= '7'; ++digits, ++j)
                v = v * 8 + unsigned(s[j] - '0');
            // Three octal digits can reach 511, so only the low byte is kept: \101 gives 65 and
            // \777 gives 255.
            r[o++] = static_cast<char>(v & 0xFF);
            i = j;
        } else {
            // An unknown escape keeps its backslash, so \q remains two characters.
            r[o++] = '\\';
            r[o++] = static_cast<char>(e);
            i += 2;
        }
    }
    r[o] = 0;
    *out = r;
    return ERROR_SUCCESS;
}

int UTL_EscapeC(const void* bytes, int n, char** out) {
    if (!bytes || !out) return ERROR_INVALID_HANDLE;
    const size_t len = ByteCount(bytes, n);
    // The longest form, \x with two digits, takes four bytes per input byte. Dividing the limit
    // avoids a multiplication that could wrap.
    if (len > (SIZE_MAX - 1) / 4) return ERROR_OUTOFMEMORY;
    char* r = static_cast<char*>(std::malloc(len * 4 + 1));
    if (!r) return ERROR_OUTOFMEMORY;
    const auto* s = static_cast<const unsigned char*>(bytes);
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = s[i];
        // Tested first, so bytes 7 to 13 get their letter form and only the remaining control
        // bytes reach the \x branch.
        if (const char letter = EscapeLetter(c)) {
            r[o++] = '\\';
            r[o++] = letter;
        } else if (c == '"' || c == '\'' || c == '\\') {
            r[o++] = '\\';
            r[o++] = static_cast<char>(c);
        } else if (c < 32) {
            r[o++] = '\\';
            r[o++] = 'x';
            // Both digits are written even for small values, because the decoder takes up to two:
            // byte 1 followed by the character '2' becomes \x012 and reads back correctly.
            r[o++] = kHexDigits[c >> 4];
            r[o++] = kHexDigits[c & 15];
        } else {
            // Bytes from 127 upward pass through unchanged as well.
            r[o++] = static_cast<char>(c);
        }
    }
    r[o] = 0;
    *out = r;
    return ERROR_SUCCESS;
}

int UTL_UnescapeCharC(const char* text, int n, char* out) {
    if (!text || !out) return ERROR_INVALID_HANDLE;
    char* decoded = nullptr;
    // The whole text is decoded but only its first byte is used; an empty text yields the
    // terminator, thus 0.
    const int rc = UTL_UnescapeC(text, n, &decoded);
    if (rc) return rc;
    *out = decoded[0];
    std::free(decoded);
    return ERROR_SUCCESS;
}

int UTL_UnescapeIntC(const char* text, int n) {
    if (!text || n == 0) return 0;
    char* decoded = nullptr;
    // Escapes are decoded before the number is read, so "\x31\x32" becomes "12" and yields 12. A
    // failure gives 0, the same as a text without a number.
    if (UTL_UnescapeC(text, n, &decoded)) return 0;
    const char* p = decoded;
    while (*p == '\n' || *p == '\r' || *p == ' ') ++p;
    int value;
    // Only a lower-case x marks a hexadecimal number, though its digits may have either case.
    if (p[0] == '0' && p[1] == 'x') {
        uint32_t v = 0;
        p += 2;
        // Eight digits fill the 32 bits exactly, so nothing is shifted out; 0xFFFFFFFF comes back
        // as -1.
        for (int digits = 0; digits < 8 && HexValue(static_cast<unsigned char>(*p)) >= 0; ++digits, ++p)
            v = v * 16 + uint32_t(HexValue(static_cast<unsigned char>(*p)));
        value = static_cast<int>(v);
    } else {
        // Always base 10, so a leading zero does not mean octal: "010" gives 10.
        value = DecimalValue(p);
    }
    std::free(decoded);
    return value;
}

// The cast keeps the bit pattern, so the -1 obtained from 0xFFFFFFFF becomes 4294967295.
unsigned int UTL_UnescapeUIntC(const char* text, int n) { return static_cast<unsigned int>(UTL_UnescapeIntC(text, n)); }

int UTL_EncodeHex(const void* bytes, int n, char** out) {
    if (!bytes || !out) return ERROR_INVALID_HANDLE;
    const size_t len = ByteCount(bytes, n);
    if (len > (SIZE_MAX - 1) / 2) return ERROR_OUTOFMEMORY;
    char* r = static_cast<char*>(std::malloc(len * 2 + 1));
    if (!r) return ERROR_OUTOFMEMORY;
    const auto* s = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < len; ++i) {
        // High half first: byte 0x4F becomes "4F".
        r[2 * i] = kHexDigits[s[i] >> 4];
        r[2 * i + 1] = kHexDigits[s[i] & 15];
    }
    r[2 * len] = 0;
    *out = r;
    return ERROR_SUCCESS;
}

int UTL_DecodeHex(const char* text, int n, char** out) {
    if (!text || !out) return ERROR_INVALID_HANDLE;
    const size_t len = ByteCount(text, n);
    // Rounds up to make room for a lone last digit: "41424" has 5 digits and gives the 3 bytes
    // 0x41, 0x42 and 0x04.
    const size_t bytes = (len + 1) / 2;
    char* r = static_cast<char*>(std::malloc(bytes + 1));
    if (!r) return ERROR_OUTOFMEMORY;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    auto digit = [](unsigned char c) {
        const int v = HexValue(c);
        // A character that is no hex digit counts as 0 instead of failing the call, so "4G"
        // decodes to 0x40.
        return unsigned(v < 0 ? 0 : v);
    };
    for (size_t i = 0; i < len / 2; ++i) r[i] = static_cast<char>(digit(s[2 * i]) << 4 | digit(s[2 * i + 1]));
    // Only the given count is read; a lone last digit is a byte of its own.
    if (len % 2) r[bytes - 1] = static_cast<char>(digit(s[len - 1]));
    r[bytes] = 0;
    *out = r;
    return ERROR_SUCCESS;
}

// ---- Wide multi-strings ---------------------------------------------------

size_t UTL_MultiStrLenW(const wchar_t* list) { return list ? MultiLen(list) : 0; }

wchar_t* UTL_MultiStrItemW(const wchar_t* list, int i) {
    if (!list) return nullptr;
    const wchar_t* p = list;
    // The walk halts at an empty item, so an index beyond the end yields a pointer to an empty
    // text and not NULL; a negative index yields the start of the list.
    for (int k = 0; k < i && *p; ++k) p += std::wcslen(p) + 1;
    return const_cast<wchar_t*>(p);
}

int UTL_MultiStrCountW(const wchar_t* list) {
    if (!list) return 0;
    const size_t len = MultiLen(list);
    if (len == 0) return 0;
    // Only the NULs between items lie within the length, hence the start at 1: "a\0b\0\0" has
    // length 3 and one inner NUL, which makes 2.
    int count = 1;
    for (size_t i = 0; i < len; ++i)
        if (list[i] == 0) ++count;
    return count;
}

int UTL_MultiStrFindW(const wchar_t* list, const wchar_t* item, int noCase, int* index) {
    if (!list || !item) return 0;
    return FindItem(list, item, noCase != 0, index) ? 1 : 0;
}

int UTL_MultiStrAddRemoveW(const wchar_t* item, int mode, wchar_t** list) {
    if (!item || !list) return ERROR_INVALID_HANDLE;
    // An empty item would end the list early and hide the items after it.
    if (*item == 0 || (mode != 0 && mode != 1)) return ERROR_SUCCESS;
    const wchar_t* old = *list;
    const size_t len = old ? MultiLen(old) : 0;
    // Matching ignores case in both modes: "COM1" is not added beside "com1", and removing it
    // removes "com1". A NULL list counts as empty.
    const wchar_t* found = old ? FindItem(old, item, true, nullptr) : nullptr;
    std::vector<wchar_t> chars;
    if (mode == 0) {
        if (found) return ERROR_SUCCESS;
        // The characters before the pair, then the new item after a NUL: an
        // empty list thereby starts with one empty item.
        const size_t itemLen = std::wcslen(item);
        // The three extra places are the NUL before the item and the closing pair. Adding "b" to
        // "a\0\0" gives "a\0b\0\0", which is 1 + 1 + 3 characters.
        chars.reserve(len + itemLen + 3);
        if (old) chars.insert(chars.end(), old, old + len);
        chars.push_back(0);
        chars.insert(chars.end(), item, item + itemLen);
        chars.push_back(0);
        chars.push_back(0);
    } else {
        if (!found) return ERROR_SUCCESS;
        // The cut covers the item and its NUL. Removing "a" from "a\0b\0\0" gives start 0 and end
        // 2, and the remaining characters up to the closing pair form "b\0\0".
        const size_t start = size_t(found - old);
        const size_t end = start + std::wcslen(found) + 1;
        chars.insert(chars.end(), old, old + start);
        chars.insert(chars.end(), old + end, old + len + 2);
        // Removing the only item of a list without a leading empty item
        // leaves a single NUL: the block must still end with the pair.
        while (chars.size() < 2 || chars[chars.size() - 1] != 0 || chars[chars.size() - 2] != 0) chars.push_back(0);
    }
    // The old block is freed only once the new one exists, so a shortage of memory leaves the list
    // intact; the item has been copied by then and may even point into the old block.
    wchar_t* block = NewBlock(chars);
    if (!block) return ERROR_OUTOFMEMORY;
    std::free(*list);
    *list = block;
    return ERROR_SUCCESS;
}

wchar_t* UTL_CopyMultiStrW(wchar_t* target, const wchar_t* list) {
    if (!target || !list) return target;
    std::memcpy(target, list, MultiLen(list) * sizeof(wchar_t));
    return target;
}

// ---- Wide text edits and searches -----------------------------------------

wchar_t* UTL_ToLowerW(wchar_t* text) {
    if (!text) return text;
    // Works one character at a time under the current C locale, so the length never changes and
    // the edit fits in place.
    for (wchar_t* p = text; *p; ++p) *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

wchar_t* UTL_ToUpperW(wchar_t* text) {
    if (!text) return text;
    for (wchar_t* p = text; *p; ++p) *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t* UTL_ReplaceCharW(wchar_t* text, wchar_t from, wchar_t to) {
    if (!text) return text;
    for (wchar_t* p = text; *p; ++p)
        if (*p == from) *p = to;
    return text;
}

int UTL_StripSpacesW(wchar_t* text) {
    if (!text) return ERROR_INVALID_HANDLE;
    // The write position never passes the read position, so the text can be compacted within its
    // own storage.
    wchar_t* o = text;
    for (const wchar_t* p = text; *p; ++p)
        if (*p != L'\t' && *p != L'\n' && *p != L'\r' && *p != L' ') *o++ = *p;
    *o = 0;
    return ERROR_SUCCESS;
}

wchar_t* UTL_RemoveSubstrW(wchar_t* text, const wchar_t* part) {
    // wcsstr finds an empty part at the start of any text, so without this return the loop below
    // would never end.
    if (!text || !part || !*part) return text;
    const size_t partLen = std::wcslen(part);
    // Searching again from the start: a removal may join a new occurrence.
    for (wchar_t* p = std::wcsstr(text, part); p; p = std::wcsstr(text, part))
        std::memmove(p, p + partLen, (std::wcslen(p + partLen) + 1) * sizeof(wchar_t));
    return text;
}

char* UTL_FindTextNoCaseA(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    const size_t m = std::strlen(pattern);
    for (const char* p = text;; ++p) {
        size_t k = 0;
        // The check of p[k] stops the comparison at the end of the text, so a pattern longer than
        // the remainder is never read against memory behind it.
        while (k < m && p[k] &&
               std::tolower(static_cast<unsigned char>(p[k])) == std::tolower(static_cast<unsigned char>(pattern[k])))
            ++k;
        // Tested before the end check, so an empty pattern matches at the first position, even in
        // an empty text.
        if (k == m) return const_cast<char*>(p);
        if (!*p) return nullptr;
    }
}

char* UTL_FindLastTextA(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    const size_t n = std::strlen(text), m = std::strlen(pattern);
    // Must come before the loop, where n - m + 1 would wrap for a longer pattern.
    if (m > n) return nullptr;
    // Counts down without going below zero in an unsigned type: with n 5 and m 2 the positions
    // tried are 3, 2, 1, 0. An empty pattern matches at the terminator.
    for (size_t i = n - m + 1; i-- > 0;)
        if (std::memcmp(text + i, pattern, m) == 0) return const_cast<char*>(text + i);
    return nullptr;
}

wchar_t* UTL_FindLastTextW(const wchar_t* text, const wchar_t* pattern) {
    if (!text || !pattern) return nullptr;
    const size_t n = std::wcslen(text), m = std::wcslen(pattern);
    if (m > n) return nullptr;
    // Same backward scan as the narrow version, with positions and lengths in characters instead
    // of bytes.
    for (size_t i = n - m + 1; i-- > 0;)
        if (std::wmemcmp(text + i, pattern, m) == 0) return const_cast<wchar_t*>(text + i);
    return nullptr;
}

char* UTL_FindAnyCharA(const char* text, size_t n, const char* set) {
    if (!text || !set) return nullptr;
    // Ends at n or at the terminator, whichever comes first, so the text needs no terminator
    // within n.
    for (size_t i = 0; i < n && text[i]; ++i)
        if (InSet(static_cast<unsigned char>(text[i]), set)) return const_cast<char*>(text + i);
    return nullptr;
}

int UTL_MatchTextTemplate(const char* text, int n, const char* templ) {
    if (!text || !templ) return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto* t = reinterpret_cast<const unsigned char*>(templ);
    // Stops when either side runs out, so a partial answer still passes: "12" against three digit
    // codes returns 0, and so does text left over after the template.
    for (size_t i = 0; (n < 0 || i < size_t(n)) && s[i] && *t; ++i) {
        const unsigned char c = s[i];
        switch (*t) {
        case 1: ++t; break;
        case 2:
            if (!(c >= '0' && c <= '9')) return -1;
            ++t;
            break;
        case 3:
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -1;
            ++t;
            break;
        // Fails only when a character actually meets this code; a text that ends before it still
        // matches.
        case 4: return -1;
        case 5:
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return -1;
            ++t;
            break;
        case 6:
            // The run ends with the first other character, which it consumes.
            if (c < 32 || c > 127) ++t;
            break;
        default:
            if (c != *t) return -1;
            ++t;
            break;
        }
    }
    return 0;
}

std::vector<int> UTL_WidestFields(std::wstring_view text, std::wstring_view lineEnd, std::wstring_view fieldEnd,
                                  int (*width)(std::wstring_view field, void* context), void* context) {
    std::vector<int> widest;
    if (fieldEnd.empty() || !width) return widest;
    for (size_t start = 0; start < text.size();) {
        // With an empty line end the whole text is one line, since searching for an empty string
        // would match at once and never advance.
        size_t end = lineEnd.empty() ? std::wstring_view::npos : text.find(lineEnd, start);
        if (end == std::wstring_view::npos) end = text.size();
        size_t field = start;
        for (size_t k = 0;; ++k) {
            const size_t stop = text.find(fieldEnd, field);
            // A field end found at or past the line end belongs to a later line, so the rest of
            // this line is left out of the measurement.
            if (stop == std::wstring_view::npos || stop >= end) break;
            if (widest.size() <= k) widest.resize(k + 1, 0);
            // With length as the width, tab as field end and LF as line end, "ab\tc\tx\nabc\t"
            // gives 3 and 1: "abc" beats "ab", and "x" has no field end after it.
            widest[k] = std::max(widest[k], width(text.substr(field, stop - field), context));
            field = stop + fieldEnd.size();
        }
        // After the last line this lands at or beyond the text's size, which ends the outer loop.
        start = end + lineEnd.size();
    }
    return widest;
}

// ---- Bytes and bits -------------------------------------------------------

void* UTL_FindMaskedByte(const void* block, unsigned char value, unsigned char mask, size_t n) {
    if (!block) return nullptr;
    const auto* b = static_cast<const unsigned char*>(block);
    // The value is compared after masking, so it must not have bits outside the mask: mask 0xF0
    // with value 0x40 finds 0x4F.
    for (size_t i = 0; i < n; ++i)
        if ((b[i] & mask) == value) return const_cast<unsigned char*>(b + i);
    return nullptr;
}

void* UTL_FindBytes(const void* block, size_t n, const void* pattern, size_t m) {
    // An empty pattern counts as not found here, whereas memmem alone would report a match at the
    // start.
    if (!block || !pattern || n == 0 || m == 0 || m > n) return nullptr;
    return const_cast<void*>(memmem(block, n, pattern, m));
}

void* UTL_FindLastByte(const void* block, unsigned char byte, size_t n) {
    if (!block || n == 0) return nullptr;
    return const_cast<void*>(memrchr(block, byte, n));
}

int UTL_LogicalXor(int a, int b) { return (a != 0) != (b != 0) ? 1 : 0; }

int UTL_CountBits(uint32_t value) { return __builtin_popcount(value); }

int UTL_CountLowBits(int n, uint32_t value) {
    if (n <= 0) return 0;
    // A shift by 32 would be undefined, hence the cap; bit 31 is never part of the count. For n 4
    // and 0x35 the mask leaves 0x5, which gives 2.
    if (n > 31) n = 31;
    return __builtin_popcount(value & ((1u << n) - 1u));
}

int UTL_FindNthSetBit(int n, uint32_t value) {
    // Needed for the last line too, as __builtin_clz is undefined for 0. The result 0 therefore
    // means either no bit at all or a hit at bit 0.
    if (value == 0) return 0;
    if (n < 0) n = 0;
    if (n > 31) n = 31;
    int seen = 0;
    for (int pos = 0; pos < 32; ++pos) {
        if (value & (1u << pos)) {
            // n counts from 0 at the lowest set bit: 0x2C has bits 2, 3 and 5, so n 1 returns 3.
            if (seen == n) return pos;
            ++seen;
        }
    }
    // Reached when fewer than n + 1 bits are set; the answer is the position just above the
    // highest one, which is 6 for 0x2C.
    return 32 - __builtin_clz(value);
}
