/*
 * Converts text between encodings with iconv, dropping input that is invalid or has no form in the
 * target instead of giving up on it. The fixed-pair functions measure their source with its
 * terminator and pass through small helpers to one of two general functions, which write to the
 * caller's buffer or to a growing malloc buffer. Both hand their read and write positions to one
 * conversion loop, which moves them forward, so a conversion stopped by a full target can go on in
 * a larger one.
 */
#include "foundation/text_conv.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "foundation/iconv_thread.h"

const char* const ICV_ENC_UTF8 = "UTF-8";
const char* const ICV_ENC_WIDE = "WCHAR_T";
const char* const ICV_ENC_CP1250 = "CP1250";
// No fixed pair uses this name; callers pass it to the general functions themselves.
const char* const ICV_ENC_CP1252 = "CP1252";

namespace {

// The three encodings of the fixed pairs, in one place.
enum EncIndex { kUtf8 = 0, kWide = 1, kCp1250 = 2 };
// Indexed by EncIndex, so the order here must match the enumerators.
const char* const kEncNames[] = {"UTF-8", "WCHAR_T", "CP1250"};

constexpr size_t kAllocStart = 100;

// glibc's iconv has no switch to discard bad input, so the caller steps over
// it. A wide source must be stepped a whole code unit at a time, or the rest
// of the text would be read out of alignment.
size_t SourceUnit(const char* enc) {
    // Prefix matches also take the byte-order forms, such as "UTF-32LE".
    if (strcasecmp(enc, "WCHAR_T") == 0 || strncasecmp(enc, "UCS-4", 5) == 0 ||
        strncasecmp(enc, "UTF-32", 6) == 0 || strncasecmp(enc, "UCS4", 4) == 0)
        return 4;
    if (strncasecmp(enc, "UTF-16", 6) == 0 || strncasecmp(enc, "UCS-2", 5) == 0) return 2;
    return 1;
}

enum class Step { Done, Full, Failed };

// Converts the rest of the source, dropping invalid and unrepresentable
// input one source unit at a time. Full: the target has no room for the next
// character (the pointers then stand where conversion can resume).
Step Run(iconv_t cd, size_t unit, char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
    while (inLeft > 0) {
        // iconv moves the pointers even when it fails and stops at the offending input, so what
        // was converted before it is kept.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) return Step::Full;
        if (errno == EILSEQ || errno == EINVAL) {
            // A cut-off sequence at the end may be shorter than a unit, and inLeft must not wrap
            // below zero. A three-byte UTF-8 character missing from CP1250 takes three turns: its
            // lead byte goes first, then each continuation byte is invalid by itself.
            const size_t skip = std::min(unit, inLeft);
            in += skip;
            inLeft -= skip;
            continue;
        }
        return Step::Failed;
    }
    // A null source makes iconv write out whatever it still holds. If that does not fit, inLeft is
    // already 0, so a resumed call comes straight back here.
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
        return errno == E2BIG ? Step::Full : Step::Failed;
    return Step::Done;
}

size_t NarrowSize(const char* s) { return strlen(s) + 1; }
size_t WideSize(const wchar_t* s) { return (wcslen(s) + 1) * sizeof(wchar_t); }

int ToNarrow(EncIndex from, EncIndex to, const void* src, size_t srcSize, char* dst, size_t n) {
    return ICV_ConvertToBuffer(kEncNames[from], kEncNames[to], src, srcSize, dst, n);
}

int ToWide(EncIndex from, const char* src, wchar_t* dst, size_t n) {
    if (!src) return 0;
    // Keeps the byte count below from overflowing; a huge n would otherwise wrap to a small size.
    if (n > SIZE_MAX / sizeof(wchar_t)) n = SIZE_MAX / sizeof(wchar_t);
    const int r = ICV_ConvertToBuffer(kEncNames[from], kEncNames[kWide], src, NarrowSize(src), dst,
                                      n * sizeof(wchar_t));
    return r;
}

template <typename Out>
int Alloc(EncIndex from, EncIndex to, const void* src, size_t srcSize, Out** out) {
    if (!out) return 0;
    void* p = nullptr;
    const int r = ICV_ConvertAlloc(kEncNames[from], kEncNames[to], src, srcSize, &p);
    // On failure *out keeps the value the caller gave it.
    if (r > 0) *out = static_cast<Out*>(p);
    return r;
}

}  // namespace

// Returns the bytes written, 0 on failure, or a negative count for a cut text. For example, "ab"
// and a euro sign as UTF-8 into 5 bytes fill the buffer; the end is capped at 4, moves back over
// the continuation bytes to 2, and the result is -3 with the terminator.
int ICV_ConvertToBuffer(const char* fromEnc, const char* toEnc, const void* src, size_t srcSize,
                        void* dst, size_t dstSize) {
    if (!fromEnc || !toEnc || !src || srcSize == 0 || !dst || dstSize == 0) return 0;
    const ThreadIconv conv(fromEnc, toEnc);
    if (!conv.ok()) return 0;

    char* in = const_cast<char*>(static_cast<const char*>(src));
    size_t inLeft = srcSize;
    char* out = static_cast<char*>(dst);
    size_t outLeft = dstSize;
    const Step step = Run(conv.get(), SourceUnit(fromEnc), in, inLeft, out, outLeft);
    const size_t written = dstSize - outLeft;
    if (written > INT_MAX) return 0;
    switch (step) {
    case Step::Done:
        return static_cast<int>(written);
    case Step::Full: {
        // The terminator goes right behind the last whole character that
        // leaves room for it, so no stale bytes stand between text and end.
        const size_t unit = SourceUnit(toEnc);
        if (dstSize < unit) return 0;
        char* bytes = static_cast<char*>(dst);
        // Rounded down to whole target units: 10 bytes of WCHAR_T give (10 - 4) / 4 * 4 = 4, one
        // character and its terminator. The loop below looks only at bytes before written, as
        // those after it hold no output.
        size_t end = std::min(written, (dstSize - unit) / unit * unit);
        if (unit == 1 && strcasecmp(toEnc, "UTF-8") == 0)
            while (end > 0 && end < written && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        std::memset(bytes + end, 0, unit);
        // Not even one character fits: a failure, with an empty text.
        return end == 0 ? 0 : -static_cast<int>(end + unit);
    }
    case Step::Failed:
        break;
    }
    return 0;
}

// Doubles the buffer until the text fits, so 250 bytes of output pass through 100, 200 and 400.
// The buffer is handed over at its full capacity, and *result is set only on success.
int ICV_ConvertAlloc(const char* fromEnc, const char* toEnc, const void* src, size_t srcSize,
                     void** result) {
    if (!fromEnc || !toEnc || !src || srcSize == 0 || !result) return 0;
    const ThreadIconv conv(fromEnc, toEnc);
    if (!conv.ok()) return 0;

    size_t cap = kAllocStart;
    char* buf = static_cast<char*>(malloc(cap));
    if (!buf) return 0;
    char* in = const_cast<char*>(static_cast<const char*>(src));
    size_t inLeft = srcSize;
    char* out = buf;
    size_t outLeft = cap;
    const size_t unit = SourceUnit(fromEnc);
    for (;;) {
        const Step step = Run(conv.get(), unit, in, inLeft, out, outLeft);
        const size_t written = cap - outLeft;
        if (step == Step::Done) {
            if (written == 0 || written > INT_MAX) break;
            *result = buf;
            return static_cast<int>(written);
        }
        // Bounds the growth, because the result must fit an int.
        if (step == Step::Failed || cap > INT_MAX) break;
        const size_t bigger = cap * 2;
        char* grown = static_cast<char*>(malloc(bigger));
        if (!grown) break;
        memcpy(grown, buf, written);
        free(buf);
        buf = grown;
        cap = bigger;
        // Only the target positions are rebased; in, inLeft and the converter carry on where Run
        // stopped.
        out = buf + written;
        outLeft = cap - written;
    }
    free(buf);
    return 0;
}

int ICV_Utf8ToWide(const char* src, wchar_t* dst, size_t n) { return ToWide(kUtf8, src, dst, n); }

int ICV_Utf8ToWideAlloc(const char* src, wchar_t** out) {
    // Has to come before NarrowSize, which would run strlen on the null pointer.
    if (!src) return 0;
    return Alloc(kUtf8, kWide, src, NarrowSize(src), out);
}

int ICV_WideToUtf8(const wchar_t* src, char* dst, size_t n) {
    if (!src) return 0;
    // WideSize counts the terminator, so iconv converts it like any other character and the result
    // ends in one.
    return ToNarrow(kWide, kUtf8, src, WideSize(src), dst, n);
}

int ICV_WideToUtf8Alloc(const wchar_t* src, char** out) {
    if (!src) return 0;
    return Alloc(kWide, kUtf8, src, WideSize(src), out);
}

int ICV_Utf8ToCp1250(const char* src, char* dst, size_t n) {
    if (!src) return 0;
    return ToNarrow(kUtf8, kCp1250, src, NarrowSize(src), dst, n);
}

int ICV_Utf8ToCp1250Alloc(const char* src, char** out) {
    if (!src) return 0;
    return Alloc(kUtf8, kCp1250, src, NarrowSize(src), out);
}

int ICV_Cp1250ToUtf8(const char* src, char* dst, size_t n) {
    if (!src) return 0;
    return ToNarrow(kCp1250, kUtf8, src, NarrowSize(src), dst, n);
}

int ICV_Cp1250ToUtf8Alloc(const char* src, char** out) {
    if (!src) return 0;
    return Alloc(kCp1250, kUtf8, src, NarrowSize(src), out);
}

int ICV_WideToCp1250(const wchar_t* src, char* dst, size_t n) {
    if (!src) return 0;
    return ToNarrow(kWide, kCp1250, src, WideSize(src), dst, n);
}

int ICV_WideToCp1250Alloc(const wchar_t* src, char** out) {
    if (!src) return 0;
    return Alloc(kWide, kCp1250, src, WideSize(src), out);
}

int ICV_Cp1250ToWide(const char* src, wchar_t* dst, size_t n) {
    // No null check is needed here, since ToWide makes it before measuring.
    return ToWide(kCp1250, src, dst, n);
}

int ICV_Cp1250ToWideAlloc(const char* src, wchar_t** out) {
    if (!src) return 0;
    return Alloc(kCp1250, kWide, src, NarrowSize(src), out);
}

int ICV_SelfTest() {
    // Degree signs, one of them a stray Latin-1 byte, a degree-Celsius sign
    // and a euro sign.
    static const char sample[] =
        "T1 = 21.5 \xC2\xB0" "C, T2 = 22.0 \xB0" "C, T3 = 23.5 \xE2\x84\x83, cost 10 \xE2\x82\xAC";
    // The literals are split after \xB0 because a following C would be read as another hex digit.
    static const char expected[] =
        "T1 = 21.5 \xC2\xB0" "C, T2 = 22.0 " "C, T3 = 23.5 \xE2\x84\x83, cost 10 \xE2\x82\xAC";
    // Room for 75 characters where wchar_t has 4 bytes; the converted sample takes 50 with its
    // terminator.
    wchar_t wide[300 / sizeof(wchar_t)];
    if (ICV_Utf8ToWide(sample, wide, sizeof wide / sizeof wide[0]) <= 0) return 0;
    char back[300];
    if (ICV_WideToUtf8(wide, back, sizeof back) <= 0) return 0;
    return strcmp(back, expected) == 0 ? 1 : 0;
}
