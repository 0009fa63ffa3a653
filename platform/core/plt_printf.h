// The printf family with the Windows C runtime's rules, which the program's
// formats and its translated catalogue texts are written in:
//  - in wide output %s and %c take wide arguments, %S and %C narrow ones
//    (%hs/%hc always narrow, %ls/%lc/%ws always wide);
//  - in narrow output %s and %c are narrow, %S and %C wide (written as UTF-8);
//  - 'l' on an integer conversion means 32 bits; %I64 means 64 bits,
//    %I32 32 bits, %I pointer-sized; 'll' stays 64 bits; 'h' 16 bits;
//  - %p prints the pointer as upper-case hexadecimal, zero-padded to its width;
//  - doubles follow glibc's spelling ("1e-05", "inf", "nan") and the numeric
//    locale of the calling thread; 'L' takes a long double;
//  - narrow string arguments are read as UTF-8, and a byte that is not valid
//    UTF-8 stands for the character of the same value (Latin-1), so no text
//    is lost; wide text in narrow output is written as UTF-8;
//  - precision on %s counts the argument's own units; width counts the
//    characters shown; the '0' flag pads strings with zeros as Windows does;
//  - a null string prints "(null)"; %n takes its pointer and writes nothing;
//    an unknown conversion is printed as it stands.
// glibc's own printf is used only with standard formats.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// _vsnwprintf semantics: writes at most count characters; returns the number
// written when the output and its terminator fit, count (without a
// terminator) when the output exactly fills the buffer, and -1 when it does
// not fit (the buffer then holds the first count characters, unterminated).
// With no buffer and a count of 0 it returns the length the text needs.
int PLT_vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int PLT_snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
// The same for narrow text (_vsnprintf).
int PLT_vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int PLT_snprintf(char* buffer, size_t count, const char* format, ...);

// The bounded and always terminated form (count > 0): the text, cut to
// count - 1 characters when longer; returns its length, or -1 when cut.
int PLT_vswprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int PLT_swprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int PLT_vsprintf(char* buffer, size_t count, const char* format, va_list args);
int PLT_sprintf(char* buffer, size_t count, const char* format, ...);

// The whole formatted text, however long.
std::wstring PLT_VFormatW(const wchar_t* format, va_list args);
std::wstring PLT_FormatW(const wchar_t* format, ...);
std::string PLT_VFormatA(const char* format, va_list args);
std::string PLT_FormatA(const char* format, ...);

// Length of the formatted text without writing it (_vscwprintf).
int PLT_vscwprintf(const wchar_t* format, va_list args);
int PLT_vscprintf(const char* format, va_list args);

// To a C stream. Wide text is written as UTF-8 bytes (the stream stays
// byte-oriented); returns the number of characters written or -1.
int PLT_vfwprintf(FILE* stream, const wchar_t* format, va_list args);
int PLT_fwprintf(FILE* stream, const wchar_t* format, ...);
int PLT_vfprintf(FILE* stream, const char* format, va_list args);
int PLT_fprintf(FILE* stream, const char* format, ...);
// Writes a wide string as UTF-8 to a byte stream.
int PLT_fputws(const wchar_t* text, FILE* stream);
