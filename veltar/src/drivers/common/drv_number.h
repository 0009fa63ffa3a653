// Number fields of instruments' text replies. The instruments were built
// against the C library's atoi (blanks, an optional sign, digits up to the
// first other character), and so are their fields read here; but a field
// that holds no number is told apart from 0, and a number the record cannot
// hold from a good one, instead of both passing as a reading.
#pragma once

#include <cstddef>
#include <cstdint>

// The decimal integer at text, read as atoi reads it. end: one past the last
// byte of the reply the field belongs to (null: the field ends at its NUL).
// 0 with *value when the field has a digit and its number lies within lo..hi;
// DRV_UNEXPECTED (2), *value untouched, when it has no digit, lies outside
// lo..hi (however many digits it has) or is cut by a NUL byte between its
// digits (a byte the line dropped: the digits after it belong to the number).
int DRV_ReadDecimal(const char* text, const char* end, long long lo, long long hi, long long* value);

// The same for the usual field of a 32-bit record: within INT32_MIN..INT32_MAX.
int DRV_ReadInt32(const char* text, const char* end, int32_t* value);

// DRV_ReadDecimal's number, but it must fill its field [text, end) (null
// end: up to its NUL): blanks, a sign, digits and nothing behind them, as a
// fixed-width field padded in front holds it. A field cut short or garbled
// behind its first digits is no number, not the number of those digits.
int DRV_ReadWholeDecimal(const char* text, const char* end, long long lo, long long hi, long long* value);

// DRV_ReadHex's number, but it must fill its field [text, end) (null end: up
// to its NUL): blanks, then hexadecimal digits to its end.
int DRV_ReadWholeHex(const char* text, const char* end, uint32_t* value);

// The same two readers for a field the instrument never pads: the number
// begins at text (a sign or a digit; for hexadecimal a digit), so a digit
// turned blank is no number rather than a shorter one.
int DRV_ReadBareDecimal(const char* text, const char* end, long long lo, long long hi, long long* value);
int DRV_ReadBareHex(const char* text, const char* end, uint32_t* value);

// A hexadecimal field of exactly n digits (1 to 8, either case) at text, as
// an instrument writes one with "%0nX": DRV_ReadBareHex over those n bytes
// (a blank, a sign or a NUL that ends the text early among them is no
// number, *value untouched).
int DRV_ReadHexDigits(const char* text, size_t n, uint32_t* value);

// The end of a number field that blanks close in front of a word (a unit, a
// label) or the line's end, for the field at text (blanks in front of it
// skipped) up to end (null: its NUL): its first blank, CR or LF. Null when
// what follows the blanks begins as a number does (a digit, sign or point):
// a blank put into a number ("12 345 g") must not end it early.
const char* DRV_NumberFieldEnd(const char* text, const char* end);

// The shape of a real-number field as an instrument always sends it. The
// defaults take any decimal number: a sign, digits with at most one point, an
// exponent. The more an instrument fixes, the more damage the reader tells:
// a field that lost its sign, its exponent's digit or its point is no longer
// its form.
struct DRV_RealForm {
    bool sign = false;     // a sign ('+' or '-') always leads the number
    int minIntegers = 0;   // digits in front of the point at least
    int maxIntegers = -1;  // at most (-1: any count)
    int minDecimals = 0;   // digits behind the point at least (more than 0: the point too)
    int maxDecimals = -1;  // at most (0: no point; -1: any count)
    int exponent = -1;     // -1: an exponent or none ('E' or 'e', a sign or none, digits); 0: none;
                           // n > 0: always 'E' or 'e', a sign and exactly n digits
};

// The real number that fills the field [text, end) (null end: up to its
// NUL): blanks, the number in its form, nothing behind it; '.' the point.
// 0 with *value; DRV_UNEXPECTED (2), *value untouched, when anything else
// stands in the field (a byte the number does not take, a NUL), the number
// breaks the form or has no digit in front of its exponent, or its value is
// no finite double.
int DRV_ReadReal(const char* text, const char* end, const DRV_RealForm& form, double* value);

// A hexadecimal field read the same way (blanks, then digits of either case
// up to the first other character): 0 with *value, or DRV_UNEXPECTED when it
// has no digit or its number needs more than 32 bits.
int DRV_ReadHex(const char* text, const char* end, uint32_t* value);

// The number fields of one reply read together: a field without its number
// (or with one past 32 bits) reads 0 and spoils the reply, whose caller then
// stores none of them. width: the field's most characters (the reply's NUL
// ends it sooner).
struct DRV_NumberFields {
    bool ok = true;
    int32_t Dec(const char* p, size_t width = static_cast<size_t>(-1));
    uint32_t Hex(const char* p, size_t width = static_cast<size_t>(-1));
    // atoi's reading from p, not cut at the field's end as the instrument's
    // own reading is not, but the field must hold a digit within its first
    // `within` characters: a blank value must not borrow the digit of the
    // flag behind it.
    int32_t Atoi(const char* p, size_t within);
};
