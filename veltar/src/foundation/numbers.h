// Number text that does not depend on the user's locale: files of the
// program's own formats always hold '.' as the decimal separator.
//
// Part of the utility module `useful`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- The numeric locale and the decimal point ------------------------------

// Saves the calling thread's current LC_NUMERIC name into a buffer of 128
// characters, switches the calling thread's numeric locale to `locale` and
// returns the buffer (nullptr when the previous name was empty or could not
// be read). The caller restores with PLT_SetThreadNumericLocale(saved) or
// UTL_SetNumericLocale(saved). The buffer is reused by the next call on the
// same thread, so calls must not be nested: copy the name first if needed.
char* UTL_SetNumericLocale(const char* locale);

// The "C" numeric locale for the calling thread while the scope lives: files
// of the program's own formats are read and written inside one. On every way
// out it puts back exactly what the thread had before, its own numeric locale
// or the process-wide one, and only on the thread that made it. A scope made
// with active false changes nothing (an export whose option keeps the user's
// decimal point).
class CNumericLocaleScope {
public:
    explicit CNumericLocaleScope(bool active = true);
    ~CNumericLocaleScope();
    CNumericLocaleScope(const CNumericLocaleScope&) = delete;
    CNumericLocaleScope& operator=(const CNumericLocaleScope&) = delete;

private:
    bool active_ = false;
    bool processWide_ = true;  // the thread followed the process's locale
    std::string previous_;     // else the name of its own locale
};

// First character of the current decimal-point string; '.' when there is none.
char UTL_GetDecimalPoint();

// In place: the locale's decimal point -> '.'. nullptr gives nullptr.
char* UTL_DotFromLocaleA(char* text);
wchar_t* UTL_DotFromLocaleW(wchar_t* text);
// In place: '.' -> the locale's decimal point. nullptr gives nullptr.
char* UTL_DotToLocaleA(char* text);
wchar_t* UTL_DotToLocaleW(wchar_t* text);

// Formats with the Windows printf rules (platform/core/plt_printf.h) into a
// buffer of `size` characters, always terminated, and turns every decimal
// point of the locale in the result into '.'. Returns the length, or -1 when
// the text was cut to fit (or size is 0 / the buffer or format is missing).
int UTL_SprintfDotA(char* buffer, size_t size, const char* format, ...);
int UTL_SprintfDotW(wchar_t* buffer, size_t size, const wchar_t* format, ...);

// ---- Floating-point text ----------------------------------------------------

// 1 when a value is shown in exponent notation: its estimated decimal
// exponent lies below -10 or above 15.
int UTL_NeedsExpFormat(double value);

// "%.*le" when UTL_NeedsExpFormat says so, else "%.*f", into a buffer of
// `size` characters (always terminated). Returns the length, -1 when cut or
// when the buffer is missing.
int UTL_FormatDoubleW(wchar_t* buffer, size_t size, int decimals, double value);

// Reads a number in extended precision with the given decimal separator.
// Leading white space, an optional sign, digits, separator, fraction digits
// and an exponent; what follows is ignored. Also reads "inf", "infinity",
// "nan" and the older forms "1.#INF", "1.#QNAN", "1.#SNAN", "1.#IND".
// No digits: 0 with errno = ERANGE. Beyond the range of a double: +-infinity
// with errno = ERANGE; below it: the tiny value (0 when it vanishes) with
// errno = ERANGE. nullptr gives 0 with errno = ERANGE.
long double UTL_ParseDoubleA(const char* text, char separator);
long double UTL_ParseDoubleW(const wchar_t* text, wchar_t separator);
// The same with the calling thread's decimal point as separator.
long double UTL_ParseDoubleLocW(const wchar_t* text);

// ---- Integer text (wrap-around, no overflow check; nullptr gives 0) --------

// Within the first n characters: spaces, an optional sign, decimal digits.
int32_t UTL_ParseIntLenA(const char* text, int n);
int32_t UTL_ParseIntLenW(const wchar_t* text, int n);
// 1 when the text is only decimal digits with an optional leading sign (the
// empty text and a lone sign count as valid); nullptr gives 0.
int UTL_IsIntegerTextA(const char* text);

// Spaces, then hexadecimal digits of either case ("0x" is not recognised).
uint32_t UTL_ParseHexA(const char* text);
uint32_t UTL_ParseHexW(const wchar_t* text);
uint32_t UTL_ParseHexLenA(const char* text, int n);
uint32_t UTL_ParseHexLenW(const wchar_t* text, int n);
uint64_t UTL_ParseHex64A(const char* text);
uint64_t UTL_ParseHex64W(const wchar_t* text);

// Spaces, then at most 11 octal digits.
uint32_t UTL_ParseOctA(const char* text);
uint32_t UTL_ParseOctW(const wchar_t* text);
uint64_t UTL_ParseOct64A(const char* text);
uint64_t UTL_ParseOct64W(const wchar_t* text);

// Spaces, then '0' and '1' digits.
uint32_t UTL_ParseBinA(const char* text);
uint32_t UTL_ParseBinW(const wchar_t* text);

// n bytes of packed BCD, most significant first.
uint32_t UTL_BcdToInt(const uint8_t* bytes, int n);

// ---- Integer formatting and rounding ----------------------------------------

// The value in binary, left-padded with '0' to at least minDigits (at most
// 32 digits, at least one). The buffer holds 33 characters. Returns the
// number of digits, -1 for a missing buffer.
int UTL_FormatBinA(char* buffer, uint32_t value, int minDigits);
int UTL_FormatBinW(wchar_t* buffer, uint32_t value, int minDigits);

// Decimal digits of the value, 1..10.
int UTL_CountDigits(uint32_t value);
// Halves away from zero; saturates at the int range, NaN gives 0.
int UTL_RoundToInt(double value);
// Rounds to (decimals AND 15) decimals, halves away from zero.
double UTL_RoundDecimals(double value, int decimals);
float UTL_RoundDecimalsF(float value, int decimals);
// value / unit (a unit below 1 counts as 1); with `binary` the unit is taken
// as the nearest power of two (1000 -> 1024).
double UTL_DivideByUnit(double value, double unit, int binary);
// The largest power of base not above value (1 when value < base or base < 2).
uint32_t UTL_FloorPower(uint32_t value, uint32_t base);
