// The bytes of an RTF document the program builds as wide text. The
// documents declare code page 1250, so a character below 0x80 stays as it is
// (device data and the English texts give the same bytes as a low-byte copy
// would), any other becomes "\'hh" of its code-page byte, and one the code
// page lacks becomes "\uN?" (UTF-16 units as signed decimals). A bare low
// byte would turn letters such as U+010D into control bytes.
#pragma once

#include <cstdint>

struct StrBufA;
struct StrBufW;

// Appends the bytes of n characters of text to out. 0, or -1 with errno
// (EINVAL for a missing argument, ENOMEM; out then holds what fitted before).
int UTL_AppendRtfBytesW(StrBufA* out, const wchar_t* text, uint32_t n);
// Writes the document in text mode (every LF as CR LF), replacing the file.
// 0, or -1 with errno (a failed write or close is no saved file).
int UTL_SaveRtfStrBufW(const wchar_t* path, const StrBufW* buf);
