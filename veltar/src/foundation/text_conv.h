// Text conversion between the encodings of the program's files and windows:
// UTF-8, the wide form of the user interface ("WCHAR_T", 4 bytes a character
// here), and the single-byte code pages CP1250 and CP1252.
//
// Sizes are in bytes. Every fixed pair takes a NUL-terminated source and
// passes its terminator along (strlen + 1 bytes for narrow text,
// (wcslen + 1) * sizeof(wchar_t) for wide text), so every result is
// terminated in the target encoding. Characters that the target cannot hold
// and bytes that are not valid in the source are dropped.
//
// Results: the number of bytes written (terminator included); 0 on failure;
// for a caller's buffer that was too small, minus the number of bytes written
// (the text is cut and still terminated). New buffers come from malloc and
// are freed by the caller with free.
#pragma once

#include <cstddef>

// Encoding names as iconv knows them.
extern const char* const ICV_ENC_UTF8;    // "UTF-8"
extern const char* const ICV_ENC_WIDE;    // "WCHAR_T"
extern const char* const ICV_ENC_CP1250;  // "CP1250"
extern const char* const ICV_ENC_CP1252;  // "CP1252"

int ICV_ConvertToBuffer(const char* fromEnc, const char* toEnc, const void* src, size_t srcSize,
                        void* dst, size_t dstSize);
int ICV_ConvertAlloc(const char* fromEnc, const char* toEnc, const void* src, size_t srcSize,
                     void** out);

// n counts wide characters for a wide target, bytes otherwise.
int ICV_Utf8ToWide(const char* src, wchar_t* dst, size_t n);
int ICV_Utf8ToWideAlloc(const char* src, wchar_t** out);
int ICV_WideToUtf8(const wchar_t* src, char* dst, size_t n);
int ICV_WideToUtf8Alloc(const wchar_t* src, char** out);
int ICV_Utf8ToCp1250(const char* src, char* dst, size_t n);
int ICV_Utf8ToCp1250Alloc(const char* src, char** out);
int ICV_Cp1250ToUtf8(const char* src, char* dst, size_t n);
int ICV_Cp1250ToUtf8Alloc(const char* src, char** out);
int ICV_WideToCp1250(const wchar_t* src, char* dst, size_t n);
int ICV_WideToCp1250Alloc(const wchar_t* src, char** out);
int ICV_Cp1250ToWide(const char* src, wchar_t* dst, size_t n);
int ICV_Cp1250ToWideAlloc(const char* src, wchar_t** out);

// Manual check of the byte skipping: a UTF-8 sample with one invalid byte to
// wide text and back. 1 when the round trip gives the sample without the
// invalid byte, 0 otherwise.
int ICV_SelfTest();
