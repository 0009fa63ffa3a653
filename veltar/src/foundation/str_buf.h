// Growable string and byte buffers of the utility module.
//
// Each buffer is a small heap record owned by its creator and freed by its own
// free function. Operations answer in the C library's manner: 0 (or a count)
// on success, -1 with errno set on failure (EINVAL for a missing buffer or
// argument, ENOMEM when memory is short; the buffer is then left as it was).
// Only the free functions check the magic; the rest trust the pointer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define STRBUFW_MAGIC 0x184BE74Fu
#define STRBUFA_MAGIC 0x184BE752u
#define BYTEBUF_MAGIC 0x195A395Du

// Wide text buffer; capacity is in bytes, length in characters.
struct StrBufW {
    uint32_t magic;
    uint32_t capacity;
    uint32_t length;
    wchar_t* text;
};

// Narrow text buffer; capacity and length in bytes.
struct StrBufA {
    uint32_t magic;
    uint32_t capacity;
    uint32_t length;
    char* text;
};

// Byte block without terminator; capacity and length in bytes.
struct ByteBuf {
    uint32_t magic;
    uint32_t capacity;
    uint32_t length;
    void* data;
};

// ---- Wide text ------------------------------------------------------------
StrBufW* UTL_CreateStrBufW(const wchar_t* text);
int UTL_FreeStrBufW(StrBufW* buf);
int UTL_ReserveStrBufW(StrBufW* buf, uint32_t n);
int UTL_AppendStrBufW(StrBufW* buf, const wchar_t* text, int n);
int UTL_PrependStrBufW(StrBufW* buf, const wchar_t* text, int n);
// Formats follow the Windows C runtime (%s wide, %S narrow, %ld 32-bit).
int UTL_VPrintfStrBufW(StrBufW* buf, const wchar_t* format, va_list args);
int UTL_PrintfStrBufW(StrBufW* buf, const wchar_t* format, ...);
int UTL_ClearStrBufW(StrBufW* buf);
int UTL_SetStrBufW(StrBufW* buf, const wchar_t* text, int n);
int UTL_TruncateStrBufW(StrBufW* buf, uint32_t n);
int UTL_GetStrBufLenW(const StrBufW* buf);
int UTL_GetStrBufRoomW(const StrBufW* buf);
wchar_t* UTL_GetStrBufTextW(StrBufW* buf);
int UTL_CopyStrBufTextW(const StrBufW* buf, wchar_t* target, int size);
// Text mode: every LF reaches the file as CR LF; each character is written
// as its low byte, without any code-page conversion.
int UTL_SaveStrBufW(const wchar_t* path, const StrBufW* buf);

// ---- Narrow text ----------------------------------------------------------
StrBufA* UTL_CreateStrBufA(const char* text);
int UTL_FreeStrBufA(StrBufA* buf);
int UTL_ReserveStrBufA(StrBufA* buf, uint32_t n);
int UTL_AppendStrBufA(StrBufA* buf, const char* text, int n);
int UTL_PrependStrBufA(StrBufA* buf, const char* text, int n);
// Formats follow the Windows C runtime (%s narrow, %S wide as UTF-8).
int UTL_PrintfStrBufA(StrBufA* buf, const char* format, ...);
int UTL_ClearStrBufA(StrBufA* buf);
int UTL_SetStrBufA(StrBufA* buf, const char* text, int n);
int UTL_TruncateStrBufA(StrBufA* buf, uint32_t n);
int UTL_GetStrBufLenA(const StrBufA* buf);
int UTL_GetStrBufRoomA(const StrBufA* buf);
char* UTL_GetStrBufTextA(StrBufA* buf);
int UTL_CopyStrBufTextA(const StrBufA* buf, char* target, int size);
// Text mode: every LF reaches the file as CR LF.
int UTL_SaveStrBufA(const char* path, const StrBufA* buf);

// ---- Bytes ----------------------------------------------------------------
ByteBuf* UTL_CreateByteBuf(const void* data, uint32_t n);
int UTL_FreeByteBuf(ByteBuf* buf);
int UTL_ReserveByteBuf(ByteBuf* buf, uint32_t n);
int UTL_AppendByteBuf(ByteBuf* buf, const void* data, uint32_t n);
int UTL_PrependByteBuf(ByteBuf* buf, const void* data, uint32_t n);
int UTL_ClearByteBuf(ByteBuf* buf);
int UTL_SetByteBuf(ByteBuf* buf, const void* data, uint32_t n);
int UTL_TruncateByteBuf(ByteBuf* buf, uint32_t n);
int UTL_GetByteBufLen(const ByteBuf* buf);
int UTL_GetByteBufRoom(const ByteBuf* buf);
void* UTL_GetByteBufData(ByteBuf* buf);
int UTL_CopyByteBufData(const ByteBuf* buf, void* target, int size);
// Binary mode: the bytes as they are.
int UTL_SaveByteBuf(const char* path, const ByteBuf* buf);
int UTL_CompareByteBufs(const ByteBuf* a, const ByteBuf* b);

// ---- Debug writers --------------------------------------------------------
// Append to the file (text mode), optionally after a local time stamp; no
// line feed is added. Result of closing the file, 0 when it cannot be opened.
int UTL_LogToFileA(const char* path, int stamp, const char* format, ...);
int UTL_AppendToFileA(const char* path, const char* format, ...);
