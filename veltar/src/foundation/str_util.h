// General string routines of the utility module: byte-for-byte narrow/wide
// copies for the ASCII texts of device protocols, C escapes and hexadecimal
// text, wide multi-strings, in-place edits, searches in texts and byte blocks,
// the character-class template check for device answers, the widest field of
// each column of a tabbed text, and bit helpers.
//
// Routines that allocate hand out blocks of the C allocator; the caller frees
// them with free(). Their results: 0, 6 for a missing argument, 14 when memory
// is short (the inputs are then unchanged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Bounded copies ------------------------------------------------------
// As much of the text as fits into a buffer of size characters, ended right
// after the copy, so a buffer never holds a stale tail or lacks its end.
// A NULL text copies nothing (the buffer becomes empty); a NULL buffer or a
// size of 0 writes nothing. Returns the characters copied (fewer than the
// text has when it was cut).
size_t UTL_CopyTextW(wchar_t* buffer, size_t size, const wchar_t* text);
size_t UTL_CopyTextW(wchar_t* buffer, size_t size, std::wstring_view text);
size_t UTL_CopyTextA(char* buffer, size_t size, const char* text);
// The same for a record field that is stored or compared whole: every
// character after the copy is zero.
size_t UTL_CopyFieldW(wchar_t* field, size_t size, const wchar_t* text);
// The text a fixed field of size characters holds: up to its terminator, or
// all size characters when a full field has none (never read past its end).
// A NULL field holds an empty text.
std::wstring_view UTL_FieldViewW(const wchar_t* field, size_t size);
std::wstring UTL_FieldTextW(const wchar_t* field, size_t size);

// ---- Narrow and wide copies -----------------------------------------------
// A narrow character widens to its byte value (0..255); a wide character
// narrows to its low byte.
wchar_t* UTL_CopyAToW(wchar_t* target, const char* text);
void UTL_AppendAToW(wchar_t* target, const char* text);
// strncpy manner: at most n characters, no terminator when n were copied.
wchar_t* UTL_CopyAToWLen(wchar_t* target, const char* text, size_t n);
// At most n characters; terminated only when the text ends within n.
void UTL_AppendAToWLen(wchar_t* target, const char* text, size_t n);
char* UTL_CopyWToA(char* target, const wchar_t* text);
char* UTL_CopyWToALen(char* target, const wchar_t* text, size_t n);
// A new block of n + 1 wide characters, terminated at index n.
int UTL_DupAToWLen(const char* text, size_t n, wchar_t** out);
// The first n characters (-1: all), terminated, with room for extra more.
wchar_t* UTL_DupWLen(const wchar_t* text, int n, size_t extra);
// The field receives a new copy (the old block freed when freeOld is set);
// returns the bytes copied, terminator included, or 0.
size_t UTL_DupStringW(const wchar_t* text, wchar_t** field, int freeOld);
size_t UTL_DupMemory(const void* source, void** field, size_t size, int freeOld);

// ---- Escapes and hexadecimal text -----------------------------------------
// n is a byte count, -1 meaning up to the terminator. The result is a new
// NUL-terminated block.
int UTL_UnescapeC(const char* text, int n, char** out);
int UTL_EscapeC(const void* bytes, int n, char** out);
int UTL_UnescapeCharC(const char* text, int n, char* out);
int UTL_UnescapeIntC(const char* text, int n);
unsigned int UTL_UnescapeUIntC(const char* text, int n);
int UTL_EncodeHex(const void* bytes, int n, char** out);
// A trailing single digit of an odd-length text makes a byte of its own with
// that digit's value (as "\x4" does), so no input is dropped.
int UTL_DecodeHex(const char* text, int n, char** out);

// ---- Wide multi-strings ---------------------------------------------------
// Items each ended by NUL, the list ended by an empty item ("a\0b\0\0").
size_t UTL_MultiStrLenW(const wchar_t* list);
wchar_t* UTL_MultiStrItemW(const wchar_t* list, int i);
int UTL_MultiStrCountW(const wchar_t* list);
int UTL_MultiStrFindW(const wchar_t* list, const wchar_t* item, int noCase, int* index);
// Mode 0 adds the item unless present, mode 1 removes it; the field gets a
// new block and its old block is freed.
int UTL_MultiStrAddRemoveW(const wchar_t* item, int mode, wchar_t** list);
wchar_t* UTL_CopyMultiStrW(wchar_t* target, const wchar_t* list);

// ---- Wide text edits and searches -----------------------------------------
wchar_t* UTL_ToLowerW(wchar_t* text);
wchar_t* UTL_ToUpperW(wchar_t* text);
wchar_t* UTL_ReplaceCharW(wchar_t* text, wchar_t from, wchar_t to);
int UTL_StripSpacesW(wchar_t* text);
wchar_t* UTL_RemoveSubstrW(wchar_t* text, const wchar_t* part);
char* UTL_FindTextNoCaseA(const char* text, const char* pattern);
char* UTL_FindLastTextA(const char* text, const char* pattern);
wchar_t* UTL_FindLastTextW(const wchar_t* text, const wchar_t* pattern);
char* UTL_FindAnyCharA(const char* text, size_t n, const char* set);
// Template codes: 1 any, 2 digit, 3 digit or A-F, 4 never, 5 digit or A-Z,
// 6 a run of characters 32..127 ended by (and consuming) any other; other
// bytes match themselves. 0 when the overlap matches, -1 otherwise.
int UTL_MatchTextTemplate(const char* text, int n, const char* templ);
// The widest field of each column of a text whose lines end with lineEnd
// and whose fields end with fieldEnd, as width measures a field (context
// handed on): a field counts only where a field end follows it on its line,
// so that the last field of a line may run on. Empty for a text without
// field ends, an empty fieldEnd or a NULL width.
std::vector<int> UTL_WidestFields(std::wstring_view text, std::wstring_view lineEnd, std::wstring_view fieldEnd,
                                  int (*width)(std::wstring_view field, void* context), void* context);

// ---- Bytes and bits -------------------------------------------------------
void* UTL_FindMaskedByte(const void* block, unsigned char value, unsigned char mask, size_t n);
void* UTL_FindBytes(const void* block, size_t n, const void* pattern, size_t m);
void* UTL_FindLastByte(const void* block, unsigned char byte, size_t n);
int UTL_LogicalXor(int a, int b);
int UTL_CountBits(uint32_t value);
int UTL_CountLowBits(int n, uint32_t value);
int UTL_FindNthSetBit(int n, uint32_t value);
