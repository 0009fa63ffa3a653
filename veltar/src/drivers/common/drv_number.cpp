/*
 * Reads numbers out of instrument replies, from text up to end, or up to the NUL when end is null.
 * DRV_ReadDecimal and DRV_ReadHex do the converting and stop at the first character that is no
 * digit. The "Whole" readers first check that the digits reach the end, the "Bare" ones also
 * refuse leading blanks, and both then pass the text down. DRV_ReadReal checks a text against a
 * given form before it converts. The readers give 0 or DRV_UNEXPECTED and write the value only on
 * success, while DRV_NumberFields collects failures in its ok flag.
 */
#include "drivers/common/drv_number.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "drivers/common/drv_describe.h"
#include "foundation/numbers.h"

namespace {

// Takes a plain char of either sign, so bytes above 127 are just no digits; isdigit would need a
// cast first.
bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The range from tab to CR also covers line feed, vertical tab and form feed.
bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int DRV_ReadDecimal(const char* text, const char* end, long long lo, long long hi, long long* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && Blank(*p)) ++p;
    bool negative = false;
    // A digit must follow the sign directly, so "- 5" is refused.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !Digit(*p)) return DRV_UNEXPECTED;
    // The magnitude stops growing once past every range a caller gives, so
    // that thirty digits stay out of range rather than wrapping into it.
    constexpr unsigned long long kCap = 1ULL << 63;
    // n can reach kCap + 1 at most: 922337203685477580 is still extended, and a 9 after it gives
    // exactly that. From there each further digit keeps it at kCap + 1, which is refused below.
    unsigned long long n = 0;
    for (; p < end && Digit(*p); ++p)
        n = n > kCap / 10 ? kCap + 1 : n * 10 + static_cast<unsigned>(*p - '0');
    // A NUL with a digit behind it is damage inside the number, not its end: 1 2 NUL 3 would
    // otherwise read as 12.
    if (p + 1 < end && *p == '\0' && Digit(p[1])) return DRV_UNEXPECTED;
    if (n > kCap) return DRV_UNEXPECTED;
    long long v;
    // The magnitude 2^63 exists only as a negative long long, and negating it after a cast would
    // overflow, so it is given directly.
    if (negative)
        v = n == kCap ? std::numeric_limits<long long>::min() : -static_cast<long long>(n);
    else if (n == kCap)
        return DRV_UNEXPECTED;
    else
        v = static_cast<long long>(n);
    if (v < lo || v > hi) return DRV_UNEXPECTED;
    *value = v;
    return 0;
}

int DRV_ReadInt32(const char* text, const char* end, int32_t* value) {
    long long v = 0;
    const int r = DRV_ReadDecimal(text, end, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), &v);
    if (r == 0) *value = static_cast<int32_t>(v);
    return r;
}

// Checks the shape, then lets DRV_ReadDecimal convert and test the range. "12V" and "12 " are
// refused here, though DRV_ReadDecimal would take 12 from both.
int DRV_ReadWholeDecimal(const char* text, const char* end, long long lo, long long hi, long long* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && Blank(*p)) ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && Digit(*p)) ++p;
    if (p == digits || p != end) return DRV_UNEXPECTED;
    return DRV_ReadDecimal(text, end, lo, hi, value);
}

// No sign and no prefix: in "0x1F" the digits stop at x, short of the end, so it is refused.
int DRV_ReadWholeHex(const char* text, const char* end, uint32_t* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && Blank(*p)) ++p;
    const char* digits = p;
    while (p < end && HexDigit(*p) >= 0) ++p;
    if (p == digits || p != end) return DRV_UNEXPECTED;
    return DRV_ReadHex(text, end, value);
}

// A sign is still allowed as the first character; only blanks are turned away.
int DRV_ReadBareDecimal(const char* text, const char* end, long long lo, long long hi, long long* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    if (text == end || Blank(*text)) return DRV_UNEXPECTED;
    return DRV_ReadWholeDecimal(text, end, lo, hi, value);
}

int DRV_ReadBareHex(const char* text, const char* end, uint32_t* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    if (text == end || HexDigit(*text) < 0) return DRV_UNEXPECTED;
    return DRV_ReadWholeHex(text, end, value);
}

// Fixed-width fields: all n characters must be hex digits. Eight of them fill 32 bits, so a longer
// field is refused at once.
int DRV_ReadHexDigits(const char* text, size_t n, uint32_t* value) {
    if (!text || n < 1 || n > 8) return DRV_UNEXPECTED;
    return DRV_ReadBareHex(text, text + n, value);
}

// Ends the first field, or gives null when another number follows it on the same line. "12.5 mAU"
// ends after the 5, but "12 5" gives null, since it may be one number with a gap. A number after a
// line break does not count.
const char* DRV_NumberFieldEnd(const char* text, const char* end) {
    if (!text) return nullptr;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    const char* const fieldEnd = p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && (Digit(*p) || *p == '+' || *p == '-' || *p == '.')) return nullptr;
    return fieldEnd;
}

int DRV_ReadReal(const char* text, const char* end, const DRV_RealForm& form, double* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && Blank(*p)) ++p;
    const char* const number = p;
    const bool sign = p < end && (*p == '+' || *p == '-');
    if (sign) ++p;
    if (form.sign && !sign) return DRV_UNEXPECTED;
    // Moves p over a run of digits and gives its length, so the order of the calls follows the
    // text.
    auto digits = [&] {
        const char* from = p;
        while (p < end && Digit(*p)) ++p;
        return static_cast<int>(p - from);
    };
    const int integers = digits();
    const bool point = p < end && *p == '.';
    int decimals = 0;
    if (point) {
        ++p;
        decimals = digits();
    }
    if (integers + decimals == 0) return DRV_UNEXPECTED;
    if (integers < form.minIntegers || (form.maxIntegers >= 0 && integers > form.maxIntegers)) return DRV_UNEXPECTED;
    if (decimals < form.minDecimals || (form.minDecimals > 0 && !point)) return DRV_UNEXPECTED;
    // A negative maximum means no limit. A maximum of 0 forbids the point as well, so "5." fails
    // there but passes with a maximum of 2 and no minimum.
    if (form.maxDecimals >= 0 && (decimals > form.maxDecimals || (form.maxDecimals == 0 && point)))
        return DRV_UNEXPECTED;
    const bool exponent = p < end && (*p == 'E' || *p == 'e');
    // form.exponent of 0 forbids an exponent, a negative one leaves it optional, and a positive
    // one demands a sign and exactly that many digits: with 2, "1.5E+03" passes and "1.5E3" does
    // not.
    if (exponent != (form.exponent > 0) && form.exponent >= 0) return DRV_UNEXPECTED;
    if (exponent) {
        ++p;
        const bool expSign = p < end && (*p == '+' || *p == '-');
        if (expSign) ++p;
        const int expDigits = digits();
        if (expDigits == 0 || (form.exponent > 0 && (!expSign || expDigits != form.exponent)))
            return DRV_UNEXPECTED;
    }
    if (p != end) return DRV_UNEXPECTED;
    // The parser takes a NUL-terminated string, while end may lie in the middle of a reply.
    const std::string copy(number, end);
    const double v = static_cast<double>(UTL_ParseDoubleA(copy.c_str(), '.'));
    // The form does not limit the size: 1E999 can have a valid shape and still lie beyond a
    // double.
    if (!std::isfinite(v)) return DRV_UNEXPECTED;
    *value = v;
    return 0;
}

int DRV_ReadHex(const char* text, const char* end, uint32_t* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && Blank(*p)) ++p;
    if (p == end || HexDigit(*p) < 0) return DRV_UNEXPECTED;
    uint64_t n = 0;
    for (; p < end && HexDigit(*p) >= 0; ++p) {
        n = (n << 4) | static_cast<unsigned>(HexDigit(*p));
        // Tested after each digit, so n never has more than 36 bits and leading zeros do no harm;
        // 100000000 is the first value refused.
        if (n > UINT32_MAX) return DRV_UNEXPECTED;
    }
    if (p + 1 < end && *p == '\0' && HexDigit(p[1]) >= 0) return DRV_UNEXPECTED;
    *value = static_cast<uint32_t>(n);
    return 0;
}

// A failed field reads as 0 and clears ok, which later good fields do not set again, so one check
// after a group of fields is enough.
int32_t DRV_NumberFields::Dec(const char* p, size_t width) {
    int32_t v = 0;
    if (!p || DRV_ReadInt32(p, p + strnlen(p, width), &v)) ok = false;
    return v;
}

uint32_t DRV_NumberFields::Hex(const char* p, size_t width) {
    uint32_t v = 0;
    if (!p || DRV_ReadHex(p, p + strnlen(p, width), &v)) ok = false;
    return v;
}

// The first call is only a test that a number begins within the given characters; its value is
// dropped but a failure stays in ok. With within 3, four blanks before a 7 clear ok, whatever the
// second call returns.
int32_t DRV_NumberFields::Atoi(const char* p, size_t within) {
    Dec(p, within);
    return Dec(p);
}
