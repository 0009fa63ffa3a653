/*
 * Checks the helpers that turn text into numbers and back, round values, and switch a thread's
 * decimal point. Many tests walk a table and put each row through both the narrow and the wide
 * variant, so that the two cannot drift apart. The parser tables copy their input into exactly
 * sized heap blocks first, which lets a sanitizer see a read beyond the terminator. The later
 * tests share a fixture that prepares a locale with a decimal comma, and after each test it puts
 * the thread back on the process's locale, because the earlier kind of test counts on a dot.
 */
#include "foundation/numbers.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/plt_locale.h"

// AddressSanitizer under g++ says so with __SANITIZE_ADDRESS__, under clang
// with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define NUMBERS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUMBERS_TEST_ASAN 1
#endif
#endif
#if defined(NUMBERS_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// glibc's newlocale leaks the search list it builds from LOCPATH; that is
// not ours to report. Allocations of this thread are not tracked meanwhile.
struct IgnoreLibcLocaleLeaks {
#if defined(NUMBERS_TEST_ASAN)
    // The disable and enable calls nest and count per thread, so a guard inside a function may
    // overlap the fixture's own guard. A thread started by a test needs a guard of its own.
    IgnoreLibcLocaleLeaks() { __lsan_disable(); }
    ~IgnoreLibcLocaleLeaks() { __lsan_enable(); }
#else
    IgnoreLibcLocaleLeaks() {}  // user-provided: a guard, never an unused variable
#endif
    // A copy would run the destructor twice for one constructor, and the leak checker aborts on an
    // enable without a matching disable.
    IgnoreLibcLocaleLeaks(const IgnoreLibcLocaleLeaks&) = delete;
    IgnoreLibcLocaleLeaks& operator=(const IgnoreLibcLocaleLeaks&) = delete;
};

// Copies into a block of exactly the text's size, so that the sanitizer
// catches a reader that looks past the terminator.
std::unique_ptr<char[]> ExactA(const std::string& s)
{
    auto p = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// Widens byte by byte without decoding, which is enough for the ASCII texts used here. The loop
// runs to i == size() so that the terminator is copied too, and the unsigned char cast keeps a
// byte above 0x7F from becoming a negative wchar_t.
std::unique_ptr<wchar_t[]> ExactW(const std::string& s)
{
    auto p = std::make_unique<wchar_t[]>(s.size() + 1);
    for (size_t i = 0; i <= s.size(); ++i) p[i] = static_cast<unsigned char>(s.c_str()[i]);
    return p;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DoubleCase {
    const char* text;
    double expected;
    // Set for overflow and underflow, and also when no number was found at all: "abc" and ""
    // expect 0 with ERANGE, while "0e999" is a genuine zero and expects errno to stay 0.
    bool range;  // errno ERANGE expected
};

// Parsing stops at the first character that does not fit, and an exponent without digits is
// dropped whole, so "1e+" and "1ex" both give 1. The separator passed is '.', so "1,5" ends at the
// comma and gives 1. For "-1e-400" the 0 matches a negative zero as well; the sign has its own
// test.
const DoubleCase kDoubleCases[] = {
    {"  -12.5e2xyz", -1250, false},
    {"1,5", 1, false},
    {".5", 0.5, false},
    {"5.", 5, false},
    {"+7", 7, false},
    {"\t\n 42", 42, false},
    {"0.1", 0.1, false},
    {"-0.25", -0.25, false},
    {"1e+", 1, false},
    {"1e", 1, false},
    {"1e-", 1, false},
    {"1ex", 1, false},
    {"1e-05", 1e-5, false},
    {"1e-005", 1e-5, false},      // older Windows runtime: three exponent digits
    {"2.5E+003", 2500, false},
    {"1.5e300", 1.5e300, false},
    {"6.02214076e23", 6.02214076e23, false},
    {"123456789012345678901234567890e-20", 1234567890.1234567, false},
    {"2.2250738585072014e-308", DBL_MIN, false},
    {"1.7976931348623157e308", DBL_MAX, false},
    {"0e999", 0, false},
    {"0.000", 0, false},
    {".", 0, true},
    {"", 0, true},
    {"-", 0, true},
    {"abc", 0, true},
    {"e5", 0, true},
    {"1e309", kInf, true},
    {"-1e309", -kInf, true},
    {"9e308", kInf, true},
    {"-9e308", -kInf, true},
    {"1e-400", 0, true},
    {"-1e-400", 0, true},
    {"1e99999999999999999999", kInf, true},
    {"1e-99999999999999999999", 0, true},
    {"inf", kInf, false},
    {"-inf", -kInf, false},
    {"Infinity", kInf, false},
    {"INF", kInf, false},
    {"1.#INF", kInf, false},
    {"-1.#INF", -kInf, false},
    {"1.#INF00", kInf, false},
    {"1.#IN", 1, false},  // not a complete mark: the number 1
    {"1.#", 1, false},
    {"1.#X", 1, false},
    {"2.#INF", 2, false},
    {"nan", kNaN, false},
    {"-nan", kNaN, false},
    {"NAN", kNaN, false},
    {"1.#QNAN", kNaN, false},
    {"1.#SNAN", kNaN, false},
    {"-1.#IND", kNaN, false},
    {"i", 0, true},
    {"na", 0, true},
};

void ExpectDouble(double expected, long double got, const std::string& what)
{
    // The parsers return long double, which may hold values that double cannot. Narrowing first
    // makes the comparison happen in double's range.
    const double value = static_cast<double>(got);
    if (std::isnan(expected)) {
        // NaN compares unequal to itself, so an equality check could not pass here.
        EXPECT_TRUE(std::isnan(value)) << what;
    } else if (std::isinf(expected) || expected == 0) {
        // Infinity and zero are compared exactly. EXPECT_DOUBLE_EQ allows a distance of 4
        // representable values, which would accept DBL_MAX as infinity and the smallest denormals
        // as zero.
        EXPECT_EQ(expected, value) << what;
    } else {
        EXPECT_DOUBLE_EQ(expected, value) << what;
    }
}

TEST(NumberText, ParseDoubleTable)
{
    for (const auto& c : kDoubleCases) {
        auto a = ExactA(c.text);
        // Cleared before each call, otherwise an ERANGE left by the previous row or by the narrow
        // variant would be taken for this call's result.
        errno = 0;
        const long double va = UTL_ParseDoubleA(a.get(), '.');
        ExpectDouble(c.expected, va, std::string("A '") + c.text + "'");
        EXPECT_EQ(c.range ? ERANGE : 0, errno) << "A '" << c.text << "'";

        auto w = ExactW(c.text);
        errno = 0;
        const long double vw = UTL_ParseDoubleW(w.get(), L'.');
        ExpectDouble(c.expected, vw, std::string("W '") + c.text + "'");
        EXPECT_EQ(c.range ? ERANGE : 0, errno) << "W '" << c.text << "'";
    }
}

TEST(NumberText, ParseDoubleKeepsSignOfTinyValues)
{
    // Negative zero equals zero under ==, so signbit is needed to see that an underflowed negative
    // number keeps its sign.
    EXPECT_TRUE(std::signbit(static_cast<double>(UTL_ParseDoubleA("-1e-400", '.'))));
    EXPECT_FALSE(std::signbit(static_cast<double>(UTL_ParseDoubleA("1e-400", '.'))));
}

TEST(NumberText, ParseDoubleOtherSeparatorAndNull)
{
    // The separator comes from the argument, not from the locale. With ',' the text "1.5" ends at
    // the dot and gives 1, and the infinity mark is spelled with the comma too.
    EXPECT_DOUBLE_EQ(1.5, static_cast<double>(UTL_ParseDoubleA("1,5", ',')));
    EXPECT_DOUBLE_EQ(1.0, static_cast<double>(UTL_ParseDoubleA("1.5", ',')));
    EXPECT_TRUE(std::isinf(static_cast<double>(UTL_ParseDoubleW(L"1,#INF", L','))));
    errno = 0;
    EXPECT_EQ(0.0, static_cast<double>(UTL_ParseDoubleA(nullptr, '.')));
    EXPECT_EQ(ERANGE, errno);
    errno = 0;
    EXPECT_EQ(0.0, static_cast<double>(UTL_ParseDoubleW(nullptr, L'.')));
    EXPECT_EQ(ERANGE, errno);
}

TEST(NumberText, ParseDoubleLongDigitRunsStayBounded)
{
    // 5000 ones are about 1.1e4999, too large even for an 80-bit long double, so the overflow
    // shows whatever width the parser calculates in.
    const std::string big(5000, '1');
    errno = 0;
    EXPECT_EQ(kInf, static_cast<double>(UTL_ParseDoubleA(ExactA(big).get(), '.')));
    EXPECT_EQ(ERANGE, errno);

    // The value is 1e-5001, which lies below the smallest denormal of an 80-bit long double as
    // well.
    const std::string tiny = "0." + std::string(5000, '0') + "1";
    errno = 0;
    EXPECT_EQ(0.0, static_cast<double>(UTL_ParseDoubleA(ExactA(tiny).get(), '.')));
    EXPECT_EQ(ERANGE, errno);

    // Many significant digits that still make an ordinary number.
    const std::string third = "0." + std::string(400, '3');
    errno = 0;
    EXPECT_DOUBLE_EQ(1.0 / 3.0, static_cast<double>(UTL_ParseDoubleA(ExactA(third).get(), '.')));
    EXPECT_EQ(0, errno);
}

TEST(NumberText, ParseDoubleRoundTripsPrintedValues)
{
    const double values[] = {0.1, 1.0 / 3.0, 123.456, 1e-5, 9.87654321e-200, 4.5e300, -2.5e-10, 1e22};
    for (double v : values) {
        char text[64];
        // Seventeen significant digits identify a double uniquely, so the value read back must be
        // equal bit for bit in magnitude. That is why the check below is exact and not
        // EXPECT_DOUBLE_EQ.
        std::snprintf(text, sizeof text, "%.17g", v);
        EXPECT_EQ(v, static_cast<double>(UTL_ParseDoubleA(text, '.'))) << text;
    }
}

struct ExpCase {
    double value;
    int expected;
};

// The rows enclose the two points where the answer changes: between 2e15 and 9.99e15 at the top,
// and between 5e-12 and 1.5e-11 at the bottom. The sign plays no part, and zero, infinity and NaN
// answer 0.
TEST(NumberText, NeedsExpFormatTable)
{
    const ExpCase cases[] = {
        {0, 0},       {1, 0},      {1e15, 0},   {2e15, 0},  {9.99e15, 1}, {1e16, 1},     {-1e16, 1},
        {1.5e-11, 0}, {5e-12, 1},  {-5e-12, 1}, {1e-10, 0}, {1e300, 1},   {1e-300, 1},
        {kInf, 0},    {kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, UTL_NeedsExpFormat(c.value)) << c.value;
}

struct FormatCase {
    double value;
    // Digits after the point in either notation. In exponent form they count for the mantissa:
    // 1e20 with 3 gives 1.000e+20.
    int decimals;
    const wchar_t* expected;
};

TEST(NumberText, FormatDoubleTable)
{
    const FormatCase cases[] = {
        {1.5, 2, L"1.50"},          {-0.125, 3, L"-0.125"},    {1e20, 3, L"1.000e+20"},
        {5e-12, 1, L"5.0e-12"},     {1e-5, 6, L"0.000010"},    {2e15, 0, L"2000000000000000"},
        {kInf, 2, L"inf"},          {-kInf, 2, L"-inf"},       {1e-300, 2, L"1.00e-300"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[64];
        const int n = UTL_FormatDoubleW(buffer, 64, c.decimals, c.value);
        EXPECT_STREQ(c.expected, buffer) << c.value;
        // The result is the length without the terminator.
        EXPECT_EQ(static_cast<int>(std::wcslen(c.expected)), n);
    }
}

TEST(NumberText, FormatDoubleStaysInsideItsBuffer)
{
    // A heap block of exactly the size passed, so a write beyond it is caught by the sanitizer.
    // "123.456" needs 8 elements; with 5 the text is cut to "123." plus the terminator, and -1
    // reports the cut.
    auto small = std::make_unique<wchar_t[]>(5);
    EXPECT_EQ(-1, UTL_FormatDoubleW(small.get(), 5, 3, 123.456));
    EXPECT_STREQ(L"123.", small.get());
    auto large = std::make_unique<wchar_t[]>(40);
    // A thousand decimals would overrun a fixed internal buffer as well as this one. The text must
    // still end inside the 40 elements, as 39 characters and a terminator.
    EXPECT_EQ(-1, UTL_FormatDoubleW(large.get(), 40, 1000, 1.0));
    EXPECT_EQ(39u, std::wcslen(large.get()));
    EXPECT_EQ(-1, UTL_FormatDoubleW(nullptr, 10, 2, 1.0));
}

TEST(NumberText, SprintfDotIsBoundedAndUsesDot)
{
    char a[32];
    EXPECT_EQ(10, UTL_SprintfDotA(a, sizeof a, "%.2f;%d", 3.14159, 12345));
    EXPECT_STREQ("3.14;12345", a);
}

TEST(NumberText, SprintfDotCutsLongOutput)
{
    auto a = std::make_unique<char[]>(6);
    // The full text "abcdef-ghi" has 10 characters. Six bytes keep the first five and the
    // terminator, and the result is -1 instead of the length that would have been needed.
    EXPECT_EQ(-1, UTL_SprintfDotA(a.get(), 6, "%s-%s", "abcdef", "ghi"));
    EXPECT_STREQ("abcde", a.get());
    auto w = std::make_unique<wchar_t[]>(6);
    EXPECT_EQ(-1, UTL_SprintfDotW(w.get(), 6, L"%s %.3f", L"value", 2.5));
    EXPECT_STREQ(L"value", w.get());
    wchar_t ok[32];
    EXPECT_EQ(11, UTL_SprintfDotW(ok, 32, L"%s %.3f", L"value", 2.5));
    EXPECT_STREQ(L"value 2.500", ok);
    // A size of 0 leaves no room even for a terminator, so the call must fail although the array
    // behind it is larger.
    EXPECT_EQ(-1, UTL_SprintfDotW(ok, 0, L"x"));
    EXPECT_EQ(-1, UTL_SprintfDotA(nullptr, 5, "x"));
}

TEST(NumberText, DotConvertersInTheCLocale)
{
    char a[] = "1.5;2.5";
    // Compares pointers: the converters work in place and return their argument, which lets a call
    // be nested in an expression. With a dot as the locale's decimal point the text stays
    // unchanged.
    EXPECT_EQ(a, UTL_DotFromLocaleA(a));
    EXPECT_STREQ("1.5;2.5", a);
    EXPECT_EQ(a, UTL_DotToLocaleA(a));
    EXPECT_STREQ("1.5;2.5", a);
    EXPECT_EQ(nullptr, UTL_DotFromLocaleA(nullptr));
    EXPECT_EQ(nullptr, UTL_DotFromLocaleW(nullptr));
    EXPECT_EQ(nullptr, UTL_DotToLocaleA(nullptr));
    EXPECT_EQ(nullptr, UTL_DotToLocaleW(nullptr));
    EXPECT_EQ('.', UTL_GetDecimalPoint());
}

// ---- Integer text -------------------------------------------------------------

struct IntLenCase {
    const char* text;
    // Counts characters from the start of the text, leading blanks and sign included. With "
    // -42", 3 covers just "  -" and gives 0, 4 gives -4, and 99 stops at the terminator. A
    // negative count reads nothing.
    int n;
    int32_t expected;
};

TEST(NumberText, ParseIntLenTable)
{
    const IntLenCase cases[] = {
        {"  -42", 3, 0},  {"  -42", 5, -42},   {"  -42", 4, -4},    {"  -42", 99, -42}, {"123", 0, 0},
        {"123", 2, 12},   {"+17x", 9, 17},     {"x17", 9, 0},       {"", 5, 0},         {" \t5", 5, 0},
        {"-", 1, 0},      {"4294967297", 10, 1}, {"-2147483648", 11, INT32_MIN}, {"12", -1, 0},
    };
    for (const auto& c : cases) {
        // The row "4294967297" is 2^32 + 1 and expects 1: values too large for 32 bits wrap around
        // and do not saturate.
        EXPECT_EQ(c.expected, UTL_ParseIntLenA(ExactA(c.text).get(), c.n)) << c.text << " n=" << c.n;
        EXPECT_EQ(c.expected, UTL_ParseIntLenW(ExactW(c.text).get(), c.n)) << c.text << " n=" << c.n;
    }
    EXPECT_EQ(0, UTL_ParseIntLenA(nullptr, 5));
    EXPECT_EQ(0, UTL_ParseIntLenW(nullptr, 5));
}

TEST(NumberText, IsIntegerTextTable)
{
    // Empty text and a lone sign pass as integers, so a caller that needs at least one digit must
    // check for that itself. A blank, or a sign anywhere but in front, is refused.
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"123", 1}, {"-5", 1}, {"+5", 1}, {"", 1}, {"-", 1}, {"1.5", 0}, {" 1", 0}, {"1-", 0}, {"--1", 0}};
    for (const auto& c : cases) EXPECT_EQ(c.expected, UTL_IsIntegerTextA(c.text)) << c.text;
    EXPECT_EQ(0, UTL_IsIntegerTextA(nullptr));
}

struct RadixCase {
    const char* text;
    // Full 64-bit results; the 32-bit parsers are compared with the low half. Eleven octal sevens
    // are 0x1FFFFFFFF, so the 32-bit octal parser must give 0xFFFFFFFF for that row.
    uint64_t hex, oct, bin;
};

TEST(NumberText, RadixParsersTable)
{
    const RadixCase cases[] = {
        {" 1fz", 0x1f, 1, 1},
        {"0x1F", 0, 0, 0},
        {"FFFFFFFF", 0xFFFFFFFF, 0, 0},
        {"777777777777", 0x777777777777, 077777777777, 0},  // octal stops after 11 digits
        {"   101", 0x101, 0101, 5},
        {"", 0, 0, 0},
        {"   ", 0, 0, 0},
        {"8", 8, 0, 0},
        {"123456789abcdef0", 0x123456789abcdef0, 01234567, 1},
    };
    for (const auto& c : cases) {
        auto a = ExactA(c.text);
        auto w = ExactW(c.text);
        EXPECT_EQ(static_cast<uint32_t>(c.hex), UTL_ParseHexA(a.get())) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(c.hex), UTL_ParseHexW(w.get())) << c.text;
        EXPECT_EQ(c.hex, UTL_ParseHex64A(a.get())) << c.text;
        EXPECT_EQ(c.hex, UTL_ParseHex64W(w.get())) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(c.oct), UTL_ParseOctA(a.get())) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(c.oct), UTL_ParseOctW(w.get())) << c.text;
        EXPECT_EQ(c.oct, UTL_ParseOct64A(a.get())) << c.text;
        EXPECT_EQ(c.oct, UTL_ParseOct64W(w.get())) << c.text;
    }
    // Binary: no limit on digits, 32-bit wrap-around.
    EXPECT_EQ(0x33333333u, UTL_ParseBinA("1100110011001100110011001100110011"));
    EXPECT_EQ(5u, UTL_ParseBinW(L"   101"));
    // The digit 2 ends the number, leaving "10", which is 2.
    EXPECT_EQ(2u, UTL_ParseBinA("102"));
    EXPECT_EQ(0u, UTL_ParseBinA(nullptr));
    EXPECT_EQ(0u, UTL_ParseHexA(nullptr));
    EXPECT_EQ(0u, UTL_ParseOctW(nullptr));
    EXPECT_EQ(0u, UTL_ParseHex64W(nullptr));
}

TEST(NumberText, ParseHexLenCountsSpaces)
{
    const struct {
        const char* text;
        // Blanks use up the count: in "  ff" a count of 3 leaves room for one digit and gives 0xf,
        // and a count of 2 leaves none and gives 0.
        int n;
        uint32_t expected;
    } cases[] = {{"  ff", 3, 0xf}, {"  ff", 4, 0xff}, {"  ff", 2, 0}, {"abcd", 0, 0}, {"abcd", 2, 0xab}, {"ab", 10, 0xab}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, UTL_ParseHexLenA(ExactA(c.text).get(), c.n)) << c.text << " " << c.n;
        EXPECT_EQ(c.expected, UTL_ParseHexLenW(ExactW(c.text).get(), c.n)) << c.text << " " << c.n;
    }
}

TEST(NumberText, BcdToInt)
{
    const uint8_t bytes[] = {0x12, 0x34, 0x56};
    // Each byte holds two decimal digits, high nibble first, so 0x12 0x34 0x56 reads as 12, 34, 56
    // and makes 123456.
    EXPECT_EQ(123456u, UTL_BcdToInt(bytes, 3));
    EXPECT_EQ(12u, UTL_BcdToInt(bytes, 1));
    const uint8_t odd[] = {0x1A};
    // The high nibble counts ten and the low one is added: 1 * 10 + 10 = 20.
    EXPECT_EQ(20u, UTL_BcdToInt(odd, 1));  // nibbles above 9 are taken as they are
    EXPECT_EQ(0u, UTL_BcdToInt(nullptr, 3));
    EXPECT_EQ(0u, UTL_BcdToInt(bytes, 0));
}

// ---- Integer formatting and rounding ----------------------------------------------

TEST(NumberText, FormatBinTable)
{
    const struct {
        uint32_t value;
        // Pads with zeros but never shortens: 5 with 2 still gives "101". The padding is capped at
        // 32 digits, as the rows asking for 40 show.
        int minDigits;
        const char* expected;
    } cases[] = {
        {5, 8, "00000101"}, {0, 0, "0"},     {0, 4, "0000"},   {1, 0, "1"}, {0x80000000u, 0, "10000000000000000000000000000000"},
        {5, 2, "101"},      {0xFFFFFFFFu, 40, "11111111111111111111111111111111"}, {0, 40, "00000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // The formatter is given no buffer size, so the caller must provide 33 elements: 32 digits
        // and the terminator.
        char a[33];
        wchar_t w[33];
        const int n = static_cast<int>(std::strlen(c.expected));
        EXPECT_EQ(n, UTL_FormatBinA(a, c.value, c.minDigits));
        EXPECT_STREQ(c.expected, a);
        EXPECT_EQ(n, UTL_FormatBinW(w, c.value, c.minDigits));
        EXPECT_EQ(std::wstring(c.expected, c.expected + n), std::wstring(w));
    }
    EXPECT_EQ(-1, UTL_FormatBinA(nullptr, 5, 0));
    EXPECT_EQ(-1, UTL_FormatBinW(nullptr, 5, 0));
}

TEST(NumberText, CountDigits)
{
    // The pairs sit on both sides of a power of ten, where a digit count is most easily off by
    // one. Zero counts as one digit.
    const std::pair<uint32_t, int> cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {999999999, 9}, {1000000000, 10}, {UINT32_MAX, 10}};
    for (const auto& [v, d] : cases) EXPECT_EQ(d, UTL_CountDigits(v)) << v;
}

TEST(NumberText, RoundingTable)
{
    // Halves go away from zero, so 2.5 gives 3 and -1.5 gives -2. Values outside int's range stop
    // at its limits, and NaN gives 0.
    const std::pair<double, int> ints[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.5, -2}, {2.5, 3}, {0, 0},
                                           {1e12, INT_MAX}, {-1e12, INT_MIN}, {kNaN, 0}};
    for (const auto& [v, r] : ints) EXPECT_EQ(r, UTL_RoundToInt(v)) << v;

    const struct {
        double value;
        // Counts from 16 on start over: 16 acts like 0, so 1.5 gives 2, and 17 acts like 1, so
        // 1.23456 gives 1.2.
        int decimals;
        double expected;
    } cases[] = {
        {1.25, 1, 1.3}, {-0.5, 0, -1}, {1.5, 16, 2}, {1.23456, 17, 1.2}, {-1.25, 1, -1.3}, {123.0, 3, 123.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.expected, UTL_RoundDecimals(c.value, c.decimals)) << c.value << " " << c.decimals;
    EXPECT_FLOAT_EQ(1.3f, UTL_RoundDecimalsF(1.25f, 1));
}

TEST(NumberText, DivideByUnitAndFloorPower)
{
    EXPECT_DOUBLE_EQ(2.0, UTL_DivideByUnit(2000, 1000, 0));
    // With the last argument set, a decimal unit is taken as its binary counterpart: 1000 stands
    // for 1024 and 1000000 for 1024 * 1024, so both results are exactly 1. A unit of 0.5 leaves
    // the value undivided in either mode.
    EXPECT_DOUBLE_EQ(1.0, UTL_DivideByUnit(1024, 1000, 1));
    EXPECT_DOUBLE_EQ(1.0, UTL_DivideByUnit(1 << 20, 1000000, 1));
    EXPECT_DOUBLE_EQ(7.0, UTL_DivideByUnit(7, 0.5, 0));
    EXPECT_DOUBLE_EQ(7.0, UTL_DivideByUnit(7, 0.5, 1));

    // Expects the largest power of the base that does not exceed the value, and 1 for value 0 or
    // for bases 0 and 1, which never grow. For UINT32_MAX the next power, 10^10 or 2^32, does not
    // fit in 32 bits, so a loop that multiplies before it checks would wrap.
    const struct {
        uint32_t value, base, expected;
    } cases[] = {{150, 10, 100}, {100, 10, 100}, {99, 10, 10}, {5, 10, 1}, {0, 10, 1}, {150, 1, 1}, {150, 0, 1},
                 {1024, 2, 1024}, {UINT32_MAX, 10, 1000000000}, {UINT32_MAX, 2, 0x80000000u}};
    for (const auto& c : cases) EXPECT_EQ(c.expected, UTL_FloorPower(c.value, c.base)) << c.value << " " << c.base;
}

// ---- The numeric locale ----------------------------------------------------------------

// A locale with ',' as decimal point, compiled once into the test folder
// because build machines rarely have one installed.
class NumericLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string root = vtest::TestTmpRoot() + "/locales";
        const std::string target = root + "/de_DE.UTF-8";
        // The filesystem calls that take it report errors here instead of throwing. They need no
        // check of their own, because the trial switch at the end decides whether the locale is
        // usable.
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        if (!std::filesystem::exists(target + "/LC_NUMERIC")) {
            // Compiled under a name unique to this process and then renamed, so that another test
            // process running at the same time never finds a half-written locale. If the other one
            // was first, the rename fails and the leftover is removed.
            const std::string temp = target + ".tmp" + std::to_string(getpid());
            const std::string cmd = "localedef -i de_DE -f UTF-8 " + temp + " >/dev/null 2>&1";
            // localedef can exit with a nonzero status for mere warnings and still have written
            // its output, so the file itself counts as success too.
            if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(temp + "/LC_NUMERIC"))
                std::filesystem::rename(temp, target, ec);
            std::filesystem::remove_all(temp, ec);
        }
        // glibc looks up locale files through LOCPATH, so it has to be set before the first switch
        // to de_DE.UTF-8 below.
        setenv("LOCPATH", root.c_str(), 1);
        IgnoreLibcLocaleLeaks quiet;
        available_ = PLT_SetThreadNumericLocale("de_DE.UTF-8") == 0;
        PLT_SetThreadNumericLocale(nullptr);
    }
    void SetUp() override
    {
        if (!available_) GTEST_SKIP() << "no locale with ',' as decimal point";
    }
    // Runs after a failed ASSERT as well, so a test that stops halfway does not hand its decimal
    // comma to the next one.
    void TearDown() override { PLT_SetThreadNumericLocale(nullptr); }
    static inline bool available_ = false;
    // As a member it covers SetUp, the test body and TearDown, but just on the thread that runs
    // the test.
    IgnoreLibcLocaleLeaks quiet_;
};

TEST_F(NumericLocale, SwitchAndRestore)
{
    // The call returns the name of the locale that was in force before, ready to be passed back
    // for the restore. It is compared before the next call, which reuses the storage behind the
    // pointer.
    char* before = UTL_SetNumericLocale("de_DE.UTF-8");
    ASSERT_NE(nullptr, before);
    EXPECT_STREQ("C", before);
    EXPECT_EQ(',', UTL_GetDecimalPoint());
    char* german = UTL_SetNumericLocale("C");
    ASSERT_NE(nullptr, german);
    EXPECT_STREQ("de_DE.UTF-8", german);
    EXPECT_EQ('.', UTL_GetDecimalPoint());
    ASSERT_EQ(0, PLT_SetThreadNumericLocale(german));
    EXPECT_EQ(',', UTL_GetDecimalPoint());
}

TEST_F(NumericLocale, NestedCallOverwritesTheSavedName)
{
    ASSERT_EQ(0, PLT_SetThreadNumericLocale("de_DE.UTF-8"));
    char* saved = UTL_SetNumericLocale("C");
    ASSERT_NE(nullptr, saved);
    UTL_SetNumericLocale("C");  // a second call before the restore
    EXPECT_STREQ("C", saved);
    // The saved name now reads "C", so this restore leaves the thread on the dot instead of
    // returning it to the German locale. A name that must survive another call has to be copied
    // first.
    PLT_SetThreadNumericLocale(saved);
    EXPECT_EQ('.', UTL_GetDecimalPoint());
}

TEST_F(NumericLocale, UnknownLocaleLeavesTheThreadAsItWas)
{
    // A non-null result does not mean that the switch worked: the previous name comes back for an
    // unknown locale too.
    char* saved = UTL_SetNumericLocale("xx_NOWHERE.UTF-8");
    ASSERT_NE(nullptr, saved);
    EXPECT_STREQ("C", saved);
    EXPECT_EQ('.', UTL_GetDecimalPoint());
}

TEST_F(NumericLocale, SwitchIsPerThread)
{
    ASSERT_NE(nullptr, UTL_SetNumericLocale("de_DE.UTF-8"));
    char other = 0;
    std::string otherSaved;
    std::thread t([&] {
        IgnoreLibcLocaleLeaks quiet;
        // A new thread starts on the process's locale and does not inherit its creator's, hence
        // the dot.
        other = UTL_GetDecimalPoint();
        char* s = UTL_SetNumericLocale("C");
        otherSaved = s ? s : "";
    });
    t.join();
    EXPECT_EQ('.', other);
    EXPECT_EQ("C", otherSaved);
    EXPECT_EQ(',', UTL_GetDecimalPoint());
}

TEST_F(NumericLocale, CScopeRestoresTheThreadsOwnLocaleOnEveryWayOut)
{
    ASSERT_EQ(0, PLT_SetThreadNumericLocale("de_DE.UTF-8"));
    {
        CNumericLocaleScope c;
        EXPECT_EQ('.', UTL_GetDecimalPoint());
        {
            CNumericLocaleScope nested;  // a loader inside a saver
            EXPECT_EQ('.', UTL_GetDecimalPoint());
        }
        // The end of the inner scope must return to the outer scope's C locale, not to the
        // thread's German one.
        EXPECT_EQ('.', UTL_GetDecimalPoint());
    }
    EXPECT_EQ(',', UTL_GetDecimalPoint());

    // An early return and an exception leave through the destructor too.
    auto early = [](bool leave) {
        CNumericLocaleScope c;
        // The return value is computed before the scope's destructor runs, so the caller gets the
        // dot although the comma is back by then.
        if (leave) return UTL_GetDecimalPoint();
        throw std::runtime_error("read failed");
    };
    EXPECT_EQ('.', early(true));
    EXPECT_EQ(',', UTL_GetDecimalPoint());
    EXPECT_THROW(early(false), std::runtime_error);
    EXPECT_EQ(',', UTL_GetDecimalPoint());

    // An inactive scope leaves the user's decimal point.
    {
        CNumericLocaleScope keep(false);
        EXPECT_EQ(',', UTL_GetDecimalPoint());
    }
    EXPECT_EQ(',', UTL_GetDecimalPoint());
}

TEST_F(NumericLocale, CScopeReturnsAThreadOnTheProcessLocaleToIt)
{
    PLT_SetThreadNumericLocale(nullptr);
    {
        CNumericLocaleScope c;
        EXPECT_EQ('.', UTL_GetDecimalPoint());
    }
    // Back on the process's locale itself, not on a copy of it.
    EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale(static_cast<locale_t>(nullptr)));
}

TEST_F(NumericLocale, CScopeIsPerThread)
{
    // Two threads in and out of scopes at once: each ends with its own locale.
    auto run = [](const char* own, char* seen) {
        IgnoreLibcLocaleLeaks quiet;
        PLT_SetThreadNumericLocale(own);
        for (int i = 0; i < 200; ++i) {
            CNumericLocaleScope c;
            // The mark stays: the final reading below is skipped once it is set, so a wrong
            // decimal point in any round cannot be covered up.
            if (UTL_GetDecimalPoint() != '.') *seen = '?';
        }
        if (*seen != '?') *seen = UTL_GetDecimalPoint();
        PLT_SetThreadNumericLocale(nullptr);
    };
    // Each thread writes to its own variable, and both are read after the joins, so no lock is
    // needed.
    char german = 0, plain = 0;
    std::thread a(run, "de_DE.UTF-8", &german);
    std::thread b(run, "C", &plain);
    a.join();
    b.join();
    EXPECT_EQ(',', german);
    EXPECT_EQ('.', plain);
    // This thread never entered a scope and is untouched.
    EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale(static_cast<locale_t>(nullptr)));
}

TEST_F(NumericLocale, DotConvertersAndParsers)
{
    UTL_SetNumericLocale("de_DE.UTF-8");
    // Two numbers in one text show that each separator is converted, not just the first.
    char a[] = "1,5 2,25";
    UTL_DotFromLocaleA(a);
    EXPECT_STREQ("1.5 2.25", a);
    UTL_DotToLocaleA(a);
    EXPECT_STREQ("1,5 2,25", a);
    wchar_t w[] = L"3,75";
    UTL_DotFromLocaleW(w);
    EXPECT_STREQ(L"3.75", w);
    UTL_DotToLocaleW(w);
    EXPECT_STREQ(L"3,75", w);
    // This parser takes its separator from the thread's locale. The one on the next line uses its
    // argument and still wants a dot here.
    EXPECT_DOUBLE_EQ(3.75, static_cast<double>(UTL_ParseDoubleLocW(L"3,75")));
    EXPECT_DOUBLE_EQ(3.75, static_cast<double>(UTL_ParseDoubleW(L"3.75", L'.')));
}

TEST_F(NumericLocale, SprintfDotWritesDotsInAnyLocale)
{
    UTL_SetNumericLocale("de_DE.UTF-8");
    char a[32];
    // The formatting itself would produce commas in this locale; the result must have dots in both
    // numbers and the same length, 8, as in the C locale.
    EXPECT_EQ(8, UTL_SprintfDotA(a, sizeof a, "%.2f;%.1f", 3.14159, 2.0));
    EXPECT_STREQ("3.14;2.0", a);
    wchar_t w[32];
    EXPECT_EQ(5, UTL_SprintfDotW(w, 32, L"%.3f", 1.5));
    EXPECT_STREQ(L"1.500", w);
}

}  // namespace
