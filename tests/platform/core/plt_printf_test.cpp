/*
 * Checks the PLT_ printf family by pushing tables of format calls through the formatters of each
 * character width and comparing the text. Each table row holds a small function that takes a
 * formatter, so the wrappers below give buffer, va_list and stream functions one common variadic
 * shape. Separate tests cover what the tables cannot show: truncation and termination, length
 * queries with no buffer, output longer than any fixed buffer, return counts on streams, and the
 * decimal sign of the calling thread's locale.
 */
#include "platform/core/plt_printf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <langinfo.h>
#include <locale.h>

using namespace std::string_literals;

namespace {

// Every case of the tables runs through each entry point of its width, so
// the sinks cannot drift apart. A case is a call with its arguments, written
// once against whichever variadic formatter it is handed.
using WideFormatter = std::wstring (*)(const wchar_t*, ...);
using NarrowFormatter = std::string (*)(const char*, ...);

// The line number leads a failure back to its table row. The expected text is a std::wstring
// rather than a pointer so that it can hold an embedded NUL, as in the %c row with L'\0'.
struct WideCase {
    int line;
    std::wstring expected;
    std::wstring (*run)(WideFormatter);
};

struct NarrowCase {
    int line;
    std::string expected;
    std::string (*run)(NarrowFormatter);
};

// The lambda postpones the call until a test hands it a formatter. It captures nothing, which is
// what lets it convert to the plain function pointer in run, so arguments must be constants or
// namespace-scope objects such as kNullWide.
#define WCASE(expected, ...) \
    WideCase { __LINE__, expected, [](WideFormatter f) { return f(__VA_ARGS__); } }
#define NCASE(expected, ...) \
    NarrowCase { __LINE__, expected, [](NarrowFormatter f) { return f(__VA_ARGS__); } }

// Table results must fit in this many characters, terminator included, or the terminated wrappers
// report a failure.
constexpr size_t kRoom = 512;

std::wstring WideUnterminated(const wchar_t* format, ...)
{
    wchar_t buffer[kRoom];
    va_list args;
    va_start(args, format);
    int n = PLT_vsnwprintf(buffer, kRoom, format, args);
    va_end(args);
    // Built from the returned count, since this form may leave no terminator and the text itself
    // may contain a NUL.
    return n < 0 ? L"<failed>" : std::wstring(buffer, static_cast<size_t>(n));
}

std::wstring WideTerminated(const wchar_t* format, ...)
{
    wchar_t buffer[kRoom];
    va_list args;
    va_start(args, format);
    int n = PLT_vswprintf(buffer, kRoom, format, args);
    va_end(args);
    return n < 0 ? L"<failed>" : std::wstring(buffer, static_cast<size_t>(n));
}

// The same va_list formatted twice and measured once: the functions must
// leave the caller's list usable, since callers retry with a larger buffer.
std::wstring WideReused(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = PLT_vscwprintf(format, args);
    std::wstring first = PLT_VFormatW(format, args);
    std::wstring second = PLT_VFormatW(format, args);
    va_end(args);
    // The marker text matches no expected value in the table, so a list that was used up or a
    // wrong measured length shows up as an ordinary mismatch.
    if (first != second || length != static_cast<int>(first.size()))
        return L"<va_list not reusable>";
    return first;
}

std::string NarrowUnterminated(const char* format, ...)
{
    char buffer[kRoom];
    va_list args;
    va_start(args, format);
    int n = PLT_vsnprintf(buffer, kRoom, format, args);
    va_end(args);
    return n < 0 ? "<failed>" : std::string(buffer, static_cast<size_t>(n));
}

std::string NarrowTerminated(const char* format, ...)
{
    char buffer[kRoom];
    va_list args;
    va_start(args, format);
    int n = PLT_vsprintf(buffer, kRoom, format, args);
    va_end(args);
    return n < 0 ? "<failed>" : std::string(buffer, static_cast<size_t>(n));
}

std::string NarrowReused(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = PLT_vscprintf(format, args);
    std::string first = PLT_VFormatA(format, args);
    std::string second = PLT_VFormatA(format, args);
    va_end(args);
    if (first != second || length != static_cast<int>(first.size()))
        return "<va_list not reusable>";
    return first;
}

std::string NarrowStream(const char* format, ...)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    va_list args;
    va_start(args, format);
    int n = PLT_vfprintf(stream, format, args);
    va_end(args);
    // The memory stream's data and size are only sure to be current after a flush or close, so the
    // close comes before the copy. The buffer then belongs to the caller and is released with
    // free.
    std::fclose(stream);
    std::string bytes(data, size);
    std::free(data);
    return n == static_cast<int>(bytes.size()) ? bytes : "<count differs>";
}

const WideFormatter kWideForms[] = {PLT_FormatW, WideUnterminated, WideTerminated, WideReused};
const NarrowFormatter kNarrowForms[] = {PLT_FormatA, NarrowUnterminated, NarrowTerminated,
                                        NarrowReused, NarrowStream};

// Typed null pointers, so that the variadic call passes the pointer type that the conversion
// reads.
const wchar_t* const kNullWide = nullptr;
const char* const kNullNarrow = nullptr;

// Some rows rest on arithmetic. With %hd, 70000 keeps its low 16 bits, 70000 - 65536 = 4464, and
// with %hhd 200 becomes 200 - 256 = -56. A width of -4 passed through * means left-justified in 4
// columns, and a precision of -1 counts as none given. Precision on a narrow argument counts
// bytes: %.1S keeps only C3 of the pair C3 A9, which is then no valid UTF-8 and comes out as
// U+00C3. The %n row passes a null pointer, so the conversion must use up its argument without
// writing through it.
const WideCase kWideCases[] = {
    // Which text each string and character conversion takes in wide output.
    WCASE(L"abc", L"%s", L"abc"),
    WCASE(L"abc", L"%S", "abc"),
    WCASE(L"abc", L"%hs", "abc"),
    WCASE(L"abc|abc", L"%ls|%ws", L"abc", L"abc"),
    WCASE(L"xyz\u00e9", L"%c%C%hc%lc", L'x', 'y', 'z', L'\u00e9'),
    WCASE(L"Gr\u00f6\u00dfe", L"%s", L"Gr\u00f6\u00dfe"),
    WCASE(L"\u00b5l: 5", L"\u00b5l: %d", 5),
    WCASE(L"a\0b"s, L"a%cb", L'\0'),
    // Narrow arguments: UTF-8 where valid, any other byte as itself.
    WCASE(L"caf\u00e9", L"%S", "caf\xC3\xA9"),
    WCASE(L"caf\u00e9", L"%S", "caf\xE9"),
    WCASE(L"\u00e9\u00ff\u00c3", L"%S", "\xC3\xA9\xFF\xC3"),
    WCASE(L"\u20ac \U0001F600", L"%S", "\xE2\x82\xAC \xF0\x9F\x98\x80"),
    WCASE(L"\u00c0\u00af|\u00ed\u00a0\u0080", L"%S|%S", "\xC0\xAF", "\xED\xA0\x80"),
    WCASE(L"\u00e9", L"%C", 0xE9),
    WCASE(L"(null)|(null)|(null)", L"%s|%S|%hs", kNullWide, kNullNarrow, kNullNarrow),
    // Windows integer widths.
    WCASE(L"-1", L"%ld", 0xFFFFFFFFu),
    WCASE(L"-5|6", L"%ld|%ld", int32_t{-5}, int32_t{6}),
    WCASE(L"4294967295|deadbeef", L"%lu|%lx", 0xFFFFFFFFu, 0xDEADBEEFu),
    WCASE(L"0000BEEF", L"%08lX", 0xBEEFu),
    WCASE(L"-1099511627776|4886718345", L"%I64d|%I64u", int64_t{-(1LL << 40)}, uint64_t{0x123456789}),
    WCASE(L"123456789AB|-7", L"%I64X|%lld", uint64_t{0x123456789AB}, -7LL),
    WCASE(L"-3", L"%I32d", -3),
    WCASE(L"-5|18446744073709551615|123456789a", L"%Id|%Iu|%Ix", intptr_t{-5}, SIZE_MAX,
          size_t{0x123456789A}),
    WCASE(L"4464|65535|-56|255", L"%hd|%hu|%hhd|%hhu", 70000, -1, 200, 0x1FF),
    WCASE(L"1099511627776|-2|-3", L"%zu|%td|%jd", size_t{1} << 40, ptrdiff_t{-2}, intmax_t{-3}),
    // Flags, width and precision.
    WCASE(L"+5| 5|-0042|3    |0xff|010|0", L"%+d|% d|%05d|%-5d|%#x|%#o|%x", 5, 5, -42, 3, 255, 8, 0),
    WCASE(L"   42|7   |", L"%*d|%-*d|", 5, 42, 4, 7),
    WCASE(L"7   |", L"%*d|", -4, 7),
    WCASE(L"abc       |       abc|", L"%-10s|%10S|", L"abc", "abc"),
    WCASE(L"abc|ab", L"%.*s|%.2S", 3, L"abcdef", "abcdef"),
    WCASE(L"\u00c3|\u00e9", L"%.1S|%.2S", "\xC3\xA9", "\xC3\xA9x"),
    WCASE(L"000ab", L"%05s", L"ab"),
    WCASE(L"  x|y  |", L"%3c|%-3C|", L'x', 'y'),
    // Floating point as glibc spells it.
    WCASE(L"  3.1", L"%5.1f", 3.14159),
    WCASE(L"1.000000e-05|1e-05|1E+20|100000", L"%e|%g|%G|%g", 1e-5, 1e-5, 1e20, 100000.0),
    WCASE(L"inf|INF|nan|-inf", L"%f|%F|%f|%g", HUGE_VAL, HUGE_VAL, std::nan(""), -HUGE_VAL),
    WCASE(L"0x1p+0|2.500000|+1.50|1.500000", L"%a|%Lf|%+.2f|%.*f", 1.0, 2.5L, 1.5, -1, 1.5),
    WCASE(L"1.235e+03|2", L"%.3e|%.0f", 1234.56, 2.5),
    // Pointers as the 64-bit Windows runtime prints them.
    WCASE(L"0000000000001234|0000000000000000", L"%p|%p", reinterpret_cast<void*>(0x1234), nullptr),
    WCASE(L"    00000000ABCDEF01|", L"%20p|", reinterpret_cast<void*>(0xABCDEF01)),
    // Everything that is not a value.
    WCASE(L"100%|%", L"100%%|%%"),
    WCASE(L"100%", L"100%"),
    WCASE(L"%y|%5y|%\u00e9", L"%y|%5y|%\u00e9"),
    WCASE(L"ab7", L"a%nb%d", static_cast<int*>(nullptr), 7),
};

// Wide arguments come out as UTF-8, with an unpaired surrogate replaced by '?', while narrow ones
// pass through byte for byte. Width and precision on a wide argument count its characters, not the
// bytes written: %-6ls pads the three characters of "été" with three spaces although they take
// five bytes, and %.2ls keeps two characters, which are three bytes.
const NarrowCase kNarrowCases[] = {
    NCASE("abc|abc", "%s|%hs", "abc", "abc"),
    NCASE("caf\xC3\xA9|caf\xC3\xA9|caf\xC3\xA9", "%S|%ls|%ws", L"caf\u00e9", L"caf\u00e9", L"caf\u00e9"),
    NCASE("Gr\xC3\xB6\xC3\x9F" "e", "%ls", L"Gr\u00f6\u00dfe"),
    NCASE("\xE2\x82\xAC|\xC3\xA9|z|\xE9", "%C|%lc|%c|%c", L'\u20ac', L'\u00e9', 'z', 0xE9),
    NCASE("\xF0\x9F\x98\x80", "%ls", L"\U0001F600"),
    NCASE("a?b", "%ls", L"a\xD800" L"b"),
    NCASE("caf\xE9", "%s", "caf\xE9"),
    NCASE("(null)|(null)|(null)", "%s|%S|%ls", kNullNarrow, kNullWide, kNullWide),
    NCASE("\xC3\xA9t\xC3\xA9   |\xC3\xA9t", "%-6ls|%.2ls", L"\u00e9t\u00e9", L"\u00e9t\u00e9"),
    NCASE("-1|4294967295|0000BEEF", "%ld|%lu|%08lX", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xBEEFu),
    NCASE("5000000000|-5000000000|-5|-1", "%I64u|%I64d|%Id|%hd", uint64_t{5000000000},
          int64_t{-5000000000}, intptr_t{-5}, 0xFFFF),
    NCASE("  3.1|1e-05|00000000DEADBEEF", "%5.1f|%g|%p", 3.14159, 1e-5,
          reinterpret_cast<void*>(0xDEADBEEF)),
    NCASE("x  |  abc|a\0b"s, "%-3c|%5s|a%cb", 'x', "abc", 0),
    NCASE("50%|%q", "50%%|%q"),
};

TEST(PltPrintf, WideOutputFollowsWindowsRules)
{
    for (const WideCase& c : kWideCases)
        for (WideFormatter form : kWideForms)
            EXPECT_EQ(c.run(form), c.expected) << "case at line " << c.line;
}

TEST(PltPrintf, NarrowOutputFollowsWindowsRules)
{
    for (const NarrowCase& c : kNarrowCases)
        for (NarrowFormatter form : kNarrowForms)
            EXPECT_EQ(c.run(form), c.expected) << "case at line " << c.line;
}

// ------------------------------------------------------------ buffer rules

// Formats "abcde" into a buffer of `count` characters with one of the two
// buffer forms of either width.
template <typename Ch>
struct Forms;

// Each width needs its own literals, hence the specializations. The "c" comes in through %s, so
// the cut at a count of 3 falls right after converted text rather than inside a literal part.
template <>
struct Forms<wchar_t> {
    static int Unterminated(wchar_t* b, size_t n) { return PLT_snwprintf(b, n, L"ab%sde", L"c"); }
    static int Terminated(wchar_t* b, size_t n) { return PLT_swprintf(b, n, L"ab%sde", L"c"); }
};

template <>
struct Forms<char> {
    static int Unterminated(char* b, size_t n) { return PLT_snprintf(b, n, "ab%sde", "c"); }
    static int Terminated(char* b, size_t n) { return PLT_sprintf(b, n, "ab%sde", "c"); }
};

struct BufferCase {
    bool terminatedForm;
    size_t count;
    int result;
    const char* kept;  // the characters the buffer must start with
    bool terminator;   // a NUL right after them
};

const BufferCase kBufferCases[] = {
    {false, 10, 5, "abcde", true},   // fits with room to spare
    {false, 6, 5, "abcde", true},    // fits with its terminator
    {false, 5, 5, "abcde", false},   // fills exactly: no terminator, still a success
    {false, 3, -1, "abc", false},    // too long: cut and unterminated
    {false, 0, -1, "", false},
    {true, 10, 5, "abcde", true},
    {true, 6, 5, "abcde", true},
    {true, 5, -1, "abcd", true},     // no room for the terminator: cut to make room
    {true, 1, -1, "", true},
    {true, 0, -1, "", false},
};

template <typename Ch>
void CheckBufferRules()
{
    // Larger than the biggest count in the table, 10, so the filler beyond the claimed size can
    // reveal a write past it.
    constexpr size_t kSize = 16;
    const Ch untouched = static_cast<Ch>('#');
    for (const BufferCase& c : kBufferCases) {
        Ch buffer[kSize];
        std::fill(buffer, buffer + kSize, untouched);
        int result = c.terminatedForm ? Forms<Ch>::Terminated(buffer, c.count)
                                      : Forms<Ch>::Unterminated(buffer, c.count);
        SCOPED_TRACE(::testing::Message() << (c.terminatedForm ? "terminated" : "unterminated")
                                          << " form, count " << c.count << ", char size " << sizeof(Ch));
        EXPECT_EQ(result, c.result);
        std::string kept = c.kept;
        // One index runs through all three checks: kept text, optional terminator, then filler.
        // For a count of 10 that is 0 to 4 for the letters, 5 for the NUL and 6 to 15 still '#',
        // so the formatter may not even clear the unused part of its own range.
        size_t i = 0;
        for (; i < kept.size(); ++i)
            EXPECT_EQ(buffer[i], static_cast<Ch>(kept[i])) << "at " << i;
        if (c.terminator) {
            EXPECT_EQ(buffer[i], Ch{0}) << "terminator";
            ++i;
        }
        for (; i < kSize; ++i)
            EXPECT_EQ(buffer[i], untouched) << "written past the text at " << i;
    }
}

TEST(PltPrintf, BufferRulesWide) { CheckBufferRules<wchar_t>(); }
TEST(PltPrintf, BufferRulesNarrow) { CheckBufferRules<char>(); }

TEST(PltPrintf, NoBufferAndNoRoomGivesTheLength)
{
    // A null buffer with a count of 0 is a length query in the unterminated form: "12345|ab" gives
    // 8, and the narrow call counts the two UTF-8 bytes of one character. A null buffer with a
    // nonzero count fails, and the terminated form fails even with 0.
    EXPECT_EQ(PLT_snwprintf(nullptr, 0, L"%d|%S", 12345, "ab"), 8);
    EXPECT_EQ(PLT_snprintf(nullptr, 0, "%ls", L"\u00e9"), 2);
    EXPECT_EQ(PLT_snwprintf(nullptr, 4, L"x"), -1);
    EXPECT_EQ(PLT_swprintf(nullptr, 0, L"x"), -1);
}

TEST(PltPrintf, LongOutputIsWhole)
{
    const std::wstring wide(5000, L'w');
    const std::string narrow(3000, 'n');
    std::wstring text = PLT_FormatW(L"%s|%6000d|%S", wide.c_str(), 7, narrow.c_str());
    ASSERT_EQ(text.size(), 5000u + 1 + 6000 + 1 + 3000);
    EXPECT_EQ(text.substr(0, 5001), wide + L"|");
    EXPECT_EQ(text.substr(5001, 6000), std::wstring(5999, L' ') + L"7");
    // The last part starts after 5000 + 1 + 6000 + 1 = 11002 characters.
    EXPECT_EQ(text.substr(11002), std::wstring(3000, L'n'));

    std::string bytes = PLT_FormatA("%ls%5000.1f", wide.c_str(), 0.25);
    // 5000 one-byte letters plus a number padded to 5000 columns.
    EXPECT_EQ(bytes.size(), 10000u);
}

// ------------------------------------------------------------ streams

TEST(PltPrintf, WideTextGoesToStreamsAsUtf8)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PLT_fwprintf(stream, L"\u00e9=%d %S;", 5, "x"), 6);  // characters, not bytes
    EXPECT_GE(PLT_fputws(L"\u20ac", stream), 0);
    // Narrow formatting counts bytes, so the bar and the two-byte character give 3, unlike the
    // wide call above.
    EXPECT_EQ(PLT_fprintf(stream, "|%ls", L"\u00e9"), 3);
    std::fclose(stream);
    EXPECT_EQ(std::string(data, size), "\xC3\xA9=5 x;\xE2\x82\xAC|\xC3\xA9");
    std::free(data);

    EXPECT_EQ(PLT_fwprintf(nullptr, L"x"), -1);
    EXPECT_EQ(PLT_fputws(nullptr, stdout), -1);
}

// ------------------------------------------------------------ numeric locale

// The UI thread may show the user's decimal comma while workers format
// device commands with '.': the numbers must follow the calling thread.
TEST(PltPrintf, NumbersFollowTheThreadsNumericLocale)
{
    // Installed locales differ between machines, so several names are tried. A locale that loads
    // is kept only if its radix character really is a comma, and otherwise freed before the next
    // attempt.
    locale_t comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8",
                             "es_ES.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
        comma = newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (comma != nullptr) {
            if (*nl_langinfo_l(RADIXCHAR, comma) == ',')
                break;
            freelocale(comma);
            comma = nullptr;
        }
    }
    if (comma == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    // Switches the calling thread only and returns the earlier setting, which must be put back
    // before comma is freed, because a locale still in use may not be released.
    locale_t previous = uselocale(comma);
    std::wstring wide = PLT_FormatW(L"%5.1f|%g|%d", 3.14159, 0.5, 1234);
    std::string narrow = PLT_FormatA("%.2e", 1.5);
    std::wstring other;
    // A new thread starts with the global locale, not its creator's, so it should print a point
    // while this thread prints a comma. The join makes the result ready to read.
    std::thread worker([&] { other = PLT_FormatW(L"%5.1f", 3.14159); });
    worker.join();
    uselocale(previous);
    freelocale(comma);

    EXPECT_EQ(wide, L"  3,1|0,5|1234");
    EXPECT_EQ(narrow, "1,50e+00");
    EXPECT_EQ(other, L"  3.1");
    // The same call as before the switch back, now expected to print a point, so no formatter may
    // hold on to an earlier decimal sign.
    EXPECT_EQ(PLT_FormatW(L"%5.1f", 3.14159), L"  3.1");
}

}  // namespace
