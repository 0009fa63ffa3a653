/*
 * Converts between numbers and text so that files hold '.' whatever locale the user has. Most
 * public functions are thin A and W wrappers over one template for both character types, so a
 * change to a template reaches both forms. Parsing takes its separator as an argument and does not
 * consult the locale, except in UTL_ParseDoubleLocW. Formatting goes through the platform printf,
 * and the UTL_SprintfDot functions then swap the locale's point for '.'. The locale switch and the
 * saved name belong to the calling thread, so other threads keep their own decimal point.
 */
#include "foundation/numbers.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cwctype>
#include <limits>

#include "foundation/str_util.h"
#include "platform/core/plt_locale.h"
#include "platform/core/plt_printf.h"

namespace {

// The numeric locale is switched per thread, so the saved name is per thread
// too: a shared buffer would let one thread restore another thread's locale
// and write ',' into a file.
thread_local char g_savedNumericLocale[128];

wchar_t WideDecimalPoint()
{
    const wchar_t dp = PLT_ThreadDecimalPoint();
    return dp ? dp : L'.';
}

// Each occurrence is replaced, with no test that it sits inside a number, so the caller's text
// should hold no other use of that character.
template <class C>
C* ReplaceChar(C* text, C from, C to)
{
    if (!text) return nullptr;
    if (from == to) return text;
    for (C* p = text; *p; ++p)
        if (*p == from) *p = to;
    return text;
}

// ---- Floating-point parser ------------------------------------------------

bool IsSpaceChar(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsSpaceChar(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

// The -1 for anything else, the terminator included, is what ends the digit loops below.
template <class C>
int DigitValue(C c)
{
    return (c >= C('0') && c <= C('9')) ? int(c - C('0')) : -1;
}

template <class C>
C LowerAscii(C c)
{
    return (c >= C('A') && c <= C('Z')) ? C(c - C('A') + C('a')) : c;
}

// Case-insensitive ASCII prefix test that stops at the text's terminator.
template <class C>
bool StartsWithWord(const C* text, const char* word)
{
    // Only the text is lowered, so the word must be given in lower case. Whatever follows the word
    // is accepted, which is how "infinity" passes as "inf".
    for (; *word; ++word, ++text) {
        if (*text == C(0) || LowerAscii(*text) != C(*word)) return false;
    }
    return true;
}

constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
// Digits beyond this mantissa no longer change an 80-bit value; stopping
// here keeps a very long digit run from overflowing the accumulator.
constexpr long double kMantissaCap = 1e30L;
// The test comes before the multiplication, so a parsed exponent can reach 999999 at most, which
// fits a 32-bit long and is far beyond the cut-offs used later.
constexpr long kExponentCap = 100000;

// Collects the digits as a whole number plus a power of ten, then scales once at the end:
// "12.34e3" gives mantissa 1234 and exponent -2 + 3 = 1, hence 12340. Success does not clear
// errno, so a caller that tests it must set it to 0 first.
template <class C>
long double ParseDouble(const C* s, C separator)
{
    if (!s) {
        errno = ERANGE;
        return 0;
    }
    while (*s && IsSpaceChar(*s)) ++s;
    bool negative = false;
    if (*s == C('+') || *s == C('-')) {
        negative = (*s == C('-'));
        ++s;
    }

    // The C library's own spellings, which our writer produces.
    if (StartsWithWord(s, "inf")) return negative ? -kInf : kInf;
    if (StartsWithWord(s, "nan")) return negative ? -kNaN : kNaN;

    long double mantissa = 0;
    long exponent10 = 0;
    int digits = 0;
    const C* intStart = s;
    for (int d; (d = DigitValue(*s)) >= 0; ++s, ++digits) {
        // An integer digit past the cap is dropped but still counts as a factor of ten. A dropped
        // fraction digit further down needs no such correction.
        if (mantissa < kMantissaCap)
            mantissa = mantissa * 10 + d;
        else
            ++exponent10;
    }
    const bool intIsOne = (digits == 1 && *intStart == C('1'));

    // A zero separator means no fraction part. Without the second test it would match the
    // terminator and the scan would run past the end of the text.
    if (*s == separator && separator != C(0)) {
        ++s;
        // Files written by the older Windows C runtime hold "1.#INF",
        // "-1.#IND", "1.#QNAN" and "1.#SNAN" for infinities and NaNs.
        if (intIsOne && *s == C('#')) {
            const C* w = s + 1;
            if (StartsWithWord(w, "inf")) return negative ? -kInf : kInf;
            if (StartsWithWord(w, "qnan") || StartsWithWord(w, "snan") || StartsWithWord(w, "ind"))
                return negative ? -kNaN : kNaN;
        }
        for (int d; (d = DigitValue(*s)) >= 0; ++s, ++digits) {
            if (mantissa < kMantissaCap) {
                mantissa = mantissa * 10 + d;
                --exponent10;
            }
        }
    }
    // Digits on either side of the separator suffice, so ".5" and "5." are numbers, while "."
    // alone is not.
    if (digits == 0) {
        errno = ERANGE;
        return 0;
    }

    if (*s == C('e') || *s == C('E')) {
        // A separate pointer looks ahead, so an 'e' with neither sign nor digit after it, as in
        // "5em", is treated as trailing text and the result is 5.
        const C* p = s + 1;
        bool expNegative = false;
        bool hasSign = false;
        if (*p == C('+') || *p == C('-')) {
            expNegative = (*p == C('-'));
            hasSign = true;
            ++p;
        }
        if (hasSign || DigitValue(*p) >= 0) {
            long e = 0;
            for (int d; (d = DigitValue(*p)) >= 0; ++p)
                if (e < kExponentCap) e = e * 10 + d;
            exponent10 += expNegative ? -e : e;
        }
    }

    // Zero leaves before the scaling, because "0e9999" would otherwise take the infinity branch.
    // The sign is kept and errno is not touched.
    if (mantissa == 0) return negative ? -0.0L : 0.0L;

    long double value = negative ? -mantissa : mantissa;
    // Exponents this large are settled without the loop, and the range tests at the end then set
    // errno for them. Within the limit the highest power used is 10^4096, which an 80-bit value
    // can hold.
    if (exponent10 > 6000) {
        value = negative ? -kInf : kInf;
    } else if (exponent10 < -6000) {
        value = negative ? -0.0L : 0.0L;
    } else {
        // Ten to the exponent by binary powers, in extended precision.
        unsigned long magnitude = exponent10 < 0 ? -exponent10 : exponent10;
        long double factor = 10;
        while (magnitude) {
            // Each set bit applies one power: for exponent -5, binary 101, the value is divided by
            // 10 and then by 10000. Dividing avoids multiplying by an inexact negative power.
            if (magnitude & 1) {
                if (exponent10 < 0)
                    value /= factor;
                else
                    value *= factor;
            }
            magnitude >>= 1;
            // No squaring after the last bit, since 10^4096 squared would overflow for nothing.
            if (magnitude) factor *= factor;
        }
    }

    const long double absValue = std::fabs(value);
    if (absValue > static_cast<long double>(DBL_MAX)) {
        errno = ERANGE;
        return negative ? -kInf : kInf;
    }
    // The small value is still returned, so ERANGE here does not mean that the result is unusable.
    if (absValue < static_cast<long double>(DBL_MIN)) errno = ERANGE;
    return value;
}

// ---- Integer parsers ------------------------------------------------------

template <class C>
int HexDigit(C c)
{
    if (c >= C('0') && c <= C('9')) return int(c - C('0'));
    if (c >= C('a') && c <= C('f')) return int(c - C('a')) + 10;
    if (c >= C('A') && c <= C('F')) return int(c - C('A')) + 10;
    return -1;
}

// Accumulates unsigned because signed overflow is undefined in C++. A terminator before n ends the
// scan too, as it is no digit.
template <class C>
int32_t ParseIntLen(const C* text, int n)
{
    if (!text || n <= 0) return 0;
    int i = 0;
    while (i < n && text[i] == C(' ')) ++i;
    bool negative = false;
    if (i < n && (text[i] == C('+') || text[i] == C('-'))) {
        negative = (text[i] == C('-'));
        ++i;
    }
    uint32_t value = 0;
    for (int d; i < n && (d = DigitValue(text[i])) >= 0; ++i) value = value * 10u + uint32_t(d);
    // Negating while unsigned lets "-2147483648" come out as the smallest int.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// `limit` < 0: no limit on the characters looked at (spaces count against it);
// `maxDigits` < 0: no limit on the digits.
template <class T, class C>
T ParseRadix(const C* text, int limit, unsigned radix, int maxDigits)
{
    if (!text || limit == 0) return 0;
    int used = 0;
    auto room = [&] { return limit < 0 || used < limit; };
    while (room() && *text == C(' ')) {
        ++text;
        ++used;
    }
    T value = 0;
    int digits = 0;
    while (room() && *text && (maxDigits < 0 || digits < maxDigits)) {
        const int d = HexDigit(*text);
        // One digit table serves all radixes, so this test ends an octal number at '8': "19" read
        // as octal gives 1.
        if (d < 0 || unsigned(d) >= radix) break;
        // High digits fall off on overflow: "123456789" read as 32-bit hex gives 0x23456789.
        value = T(value * radix + T(d));
        ++text;
        ++used;
        ++digits;
    }
    return value;
}

template <class C>
int FormatBin(C* buffer, uint32_t value, int minDigits)
{
    if (!buffer) return -1;
    int n = 0;
    bool started = false;
    for (int bit = 31; bit >= 0; --bit) {
        const bool set = (value >> bit) & 1u;
        if (set) started = true;
        // A leading zero is written only inside the minimum width, and bit 0 is always written so
        // that 0 gives "0". Value 5 with minDigits 4 gives "0101".
        if (started || bit < minDigits || bit == 0) buffer[n++] = set ? C('1') : C('0');
    }
    buffer[n] = C(0);
    return n;
}

}  // namespace

// ---- The numeric locale ------------------------------------------------------

char* UTL_SetNumericLocale(const char* locale)
{
    // nl_langinfo follows the calling thread's locale (uselocale).
    const char* current = nl_langinfo(_NL_LOCALE_NAME(LC_NUMERIC));
    char* previous = nullptr;
    if (current && *current) {
        UTL_CopyTextA(g_savedNumericLocale, sizeof g_savedNumericLocale, current);
        previous = g_savedNumericLocale;
    }
    // As with setlocale, a missing name only asks.
    if (locale) PLT_SetThreadNumericLocale(locale);
    return previous;
}

CNumericLocaleScope::CNumericLocaleScope(bool active)
{
    if (!active) return;
    // A thread on the process's locale goes back to it rather than to a copy
    // named like it, so a later change of the process's locale still reaches it.
    processWide_ = uselocale(static_cast<locale_t>(nullptr)) == LC_GLOBAL_LOCALE;
    // The name is copied into a string because the locale that owns it is about to be replaced.
    if (!processWide_) {
        const char* current = nl_langinfo(_NL_LOCALE_NAME(LC_NUMERIC));
        if (current) previous_ = current;
    }
    // Stays false when the switch fails, so the destructor then leaves the thread alone.
    active_ = PLT_SetThreadNumericLocale("C") == 0;
}

CNumericLocaleScope::~CNumericLocaleScope()
{
    if (!active_) return;
    // The last operand does the restoring itself. If the named locale cannot be set again, the
    // thread falls back to the process-wide one instead of staying in "C".
    if (processWide_ || previous_.empty() || PLT_SetThreadNumericLocale(previous_.c_str()) != 0)
        PLT_SetThreadNumericLocale(nullptr);
}

char UTL_GetDecimalPoint()
{
    const char* dp = nl_langinfo(RADIXCHAR);
    return (dp && *dp) ? *dp : '.';
}

char* UTL_DotFromLocaleA(char* text) { return ReplaceChar(text, UTL_GetDecimalPoint(), '.'); }
wchar_t* UTL_DotFromLocaleW(wchar_t* text) { return ReplaceChar(text, WideDecimalPoint(), L'.'); }
char* UTL_DotToLocaleA(char* text) { return ReplaceChar(text, '.', UTL_GetDecimalPoint()); }
wchar_t* UTL_DotToLocaleW(wchar_t* text) { return ReplaceChar(text, L'.', WideDecimalPoint()); }

int UTL_SprintfDotA(char* buffer, size_t size, const char* format, ...)
{
    if (!buffer || size == 0) return -1;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int length = PLT_vsprintf(buffer, size, format, args);
    va_end(args);
    // Also runs when the text was cut, since the shortened text is still terminated and may hold a
    // decimal point.
    UTL_DotFromLocaleA(buffer);
    return length;
}

int UTL_SprintfDotW(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
    if (!buffer || size == 0) return -1;
    if (!format) {
        buffer[0] = L'\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int length = PLT_vswprintf(buffer, size, format, args);
    va_end(args);
    UTL_DotFromLocaleW(buffer);
    return length;
}

// ---- Floating-point text -------------------------------------------------------

int UTL_NeedsExpFormat(double value)
{
    // Zero, infinities and NaN keep e at 0 and so use the fixed format. The estimate works from
    // the binary exponent: 2^53, about 9.007e15, has e = 54, giving 16 and exponent notation,
    // while anything just below gives 15. At the small end the switch comes below 2^-37, about
    // 7.3e-12.
    int e = 0;
    if (value != 0 && std::isfinite(value)) std::frexp(value, &e);
    const int decimalExponent = static_cast<int>(e * 0.30102999566398);
    return (decimalExponent < -10 || decimalExponent > 15) ? 1 : 0;
}

int UTL_FormatDoubleW(wchar_t* buffer, size_t size, int decimals, double value)
{
    if (!buffer || size == 0) return -1;
    const wchar_t* format = UTL_NeedsExpFormat(value) ? L"%.*le" : L"%.*f";
    return PLT_swprintf(buffer, size, format, decimals, value);
}

long double UTL_ParseDoubleA(const char* text, char separator) { return ParseDouble(text, separator); }
long double UTL_ParseDoubleW(const wchar_t* text, wchar_t separator) { return ParseDouble(text, separator); }
long double UTL_ParseDoubleLocW(const wchar_t* text) { return ParseDouble(text, WideDecimalPoint()); }

// ---- Integer text ------------------------------------------------------------------

int32_t UTL_ParseIntLenA(const char* text, int n) { return ParseIntLen(text, n); }
int32_t UTL_ParseIntLenW(const wchar_t* text, int n) { return ParseIntLen(text, n); }

int UTL_IsIntegerTextA(const char* text)
{
    if (!text) return 0;
    if (*text == '+' || *text == '-') ++text;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return 0;
    return 1;
}

uint32_t UTL_ParseHexA(const char* text) { return ParseRadix<uint32_t>(text, -1, 16, -1); }
uint32_t UTL_ParseHexW(const wchar_t* text) { return ParseRadix<uint32_t>(text, -1, 16, -1); }
// The guard is needed because ParseRadix takes a negative limit as no limit at all.
uint32_t UTL_ParseHexLenA(const char* text, int n) { return n <= 0 ? 0 : ParseRadix<uint32_t>(text, n, 16, -1); }
uint32_t UTL_ParseHexLenW(const wchar_t* text, int n) { return n <= 0 ? 0 : ParseRadix<uint32_t>(text, n, 16, -1); }
uint64_t UTL_ParseHex64A(const char* text) { return ParseRadix<uint64_t>(text, -1, 16, -1); }
uint64_t UTL_ParseHex64W(const wchar_t* text) { return ParseRadix<uint64_t>(text, -1, 16, -1); }

// Eleven octal digits span 33 bits: "37777777777" is the largest 32-bit value, and "40000000000"
// wraps to 0.
uint32_t UTL_ParseOctA(const char* text) { return ParseRadix<uint32_t>(text, -1, 8, 11); }
uint32_t UTL_ParseOctW(const wchar_t* text) { return ParseRadix<uint32_t>(text, -1, 8, 11); }
uint64_t UTL_ParseOct64A(const char* text) { return ParseRadix<uint64_t>(text, -1, 8, 11); }
uint64_t UTL_ParseOct64W(const wchar_t* text) { return ParseRadix<uint64_t>(text, -1, 8, 11); }

uint32_t UTL_ParseBinA(const char* text) { return ParseRadix<uint32_t>(text, -1, 2, -1); }
uint32_t UTL_ParseBinW(const wchar_t* text) { return ParseRadix<uint32_t>(text, -1, 2, -1); }

uint32_t UTL_BcdToInt(const uint8_t* bytes, int n)
{
    if (!bytes || n <= 0) return 0;
    uint32_t value = 0;
    // Each byte adds two decimal digits, so 0x12 0x34 gives 1234. Nibbles above 9 are not
    // rejected: 0x1F counts as 25. Four bytes always fit, while five can wrap.
    for (int i = 0; i < n; ++i) value = value * 100u + uint32_t(bytes[i] >> 4) * 10u + uint32_t(bytes[i] & 0x0F);
    return value;
}

// ---- Integer formatting and rounding -------------------------------------------------

int UTL_FormatBinA(char* buffer, uint32_t value, int minDigits) { return FormatBin(buffer, value, minDigits); }
int UTL_FormatBinW(wchar_t* buffer, uint32_t value, int minDigits) { return FormatBin(buffer, value, minDigits); }

int UTL_CountDigits(uint32_t value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

int UTL_RoundToInt(double value)
{
    // NaN fails both range comparisons below and would reach the cast, so it is handled first.
    if (std::isnan(value)) return 0;
    const double rounded = value >= 0 ? value + 0.5 : value - 0.5;
    // A cast of an out-of-range double is undefined; saturate instead.
    if (rounded >= 2147483647.0) return INT_MAX;
    if (rounded <= -2147483648.0) return INT_MIN;
    return static_cast<int>(rounded);
}

double UTL_RoundDecimals(double value, int decimals)
{
    double power = 1;
    // The mask bounds the loop and also maps odd arguments: 16 acts as 0 and -1 as 15.
    for (int i = 0; i < (decimals & 15); ++i) power *= 10;
    const double product = value * power;
    return std::round(product) / power;
}

float UTL_RoundDecimalsF(float value, int decimals)
{
    return static_cast<float>(UTL_RoundDecimals(static_cast<double>(value), decimals));
}

double UTL_DivideByUnit(double value, double unit, int binary)
{
    // Written as a negation so that a NaN unit also becomes 1.
    if (!(unit >= 1)) unit = 1;
    if (!binary) return value / unit;
    // Nearest is judged on the logarithm: 1000 has log2 of about 9.97 and gives 1024, but 1500, at
    // about 10.55, gives 2048 although 1024 is closer by difference.
    return value / std::exp2(std::floor(std::log2(unit) + 0.5));
}

uint32_t UTL_FloorPower(uint32_t value, uint32_t base)
{
    if (base < 2 || value < base) return 1;
    // Comparing with value / base keeps the product from overflowing: for 4294967295 and base 10
    // the loop stops at 1000000000.
    uint32_t power = 1;
    while (power <= value / base) power *= base;
    return power;
}
