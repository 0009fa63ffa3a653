// Translation helpers over GNU gettext.
//
// Every user-visible text is written as wide English text; its UTF-8 form is
// the catalogue key. Two domains exist: "veltar" (the default, the program's
// own texts) and "veltar_devs" (the device drivers). Start-up binds both to
// "<program folder>/locale" with the code set "WCHAR_T", so a translation
// comes back from gettext as a NUL-terminated wchar_t string; without one the
// caller's own wide English text is used.
//
// The texts returned by the gettext wrappers belong to the catalogue or are
// the caller's own, and are never freed. The wrappers may be called from any
// thread.
#pragma once

#include <string>

#include "platform/core/win32.h"

#define TR_DOMAIN_PROGRAM "veltar"
#define TR_DOMAIN_DEVICES "veltar_devs"

// A translator as popups and dialogs take it (TR_TranslateDevText is one).
typedef const wchar_t* (*TR_TranslateProc)(const wchar_t* text);

// ---- gettext wrappers -----------------------------------------------------
// The translation from the default domain, or text itself when there is none;
// "" is returned as it is (the empty key is the catalogue header). NULL for a
// NULL text, or when the text does not convert to UTF-8 (last error 1113) or
// memory runs out (14).
const wchar_t* TR_GetTextW(const wchar_t* text);
// The same in the named domain (NULL: the default domain).
const wchar_t* TR_DGetTextW(const char* domain, const wchar_t* text);
// TR_DGetTextW in "veltar_devs".
const wchar_t* TR_TranslateDevText(const wchar_t* text);
// Fixed texts kept twice, as a narrow English key and its wide English copy:
// the translation of key in the domain (NULL: the default domain), or the
// built-in wide copy when the catalogue has none.
const wchar_t* TR_FixedTextW(const char* domain, const char* key, const wchar_t* english);

// The window half (dialogs and menus translated in place, popups, menu
// paths, the error box) is declared in foundation/ui/translate_ui.h.

// The message of TR_ShowErrorCode, title the translation of "Error": for a
// NULL text "<title> <code>."; for a text holding '%' the text used as a
// format with the code as its only argument; otherwise the text (at most 244
// characters), a blank, the title, a blank, the code and a full stop. A text
// with '%' that is not a format of one integer is taken as plain text.
// Writes at most size - 1 characters and a NUL; the length of the whole
// message (which may exceed the room), -1 for a NULL buffer or size < 1.
int TR_FormatErrorText(const wchar_t* text, DWORD code, wchar_t* buffer, int size);

// The system's text of a Windows error number (its FormatMessageW text,
// without the line end): the reason a box that tells a failure gives on its
// second line. Empty for 0 and for a number the system has no text for.
std::wstring TR_SystemReason(DWORD code);
// text, and below it TR_SystemReason of code when that is not empty.
std::wstring TR_WithSystemReason(const wchar_t* text, DWORD code);

// ---- Languages, countries and installed catalogues --------------------------
// 1 when name ("xx", "xx_YY", "xx_YY.codeset", ...) starts with a known
// language code; code = (country index << 16) | language index, the country
// part 0xFFFF when missing or unknown. 0 otherwise. code may be NULL.
int TR_ParseLocaleName(const wchar_t* name, DWORD* code);
// The sub-folders of folder whose names are locale names, as packed codes,
// each once, in the order found: their number, and *codes a new array from
// the C allocator (NULL when there are none). 0 and NULL when memory runs out.
int TR_ListLocaleFolders(const wchar_t* folder, DWORD** codes);
// Non-zero flag: the English name; zero: the two-letter code. NULL past the
// table (185 languages, 239 countries).
const wchar_t* TR_GetLanguageName(int index, int flag);
const wchar_t* TR_GetCountryName(int index, int flag);

// ---- UTF-8 ----------------------------------------------------------------
// A new UTF-8 copy from the C allocator and its size in bytes with the NUL;
// 0 (and *out NULL) on failure.
int UTL_WideToUtf8(const wchar_t* text, char** out);
// A new wide copy from the C allocator and its length in characters with the
// NUL; 0 (and *out NULL) on failure.
int UTL_Utf8ToWide(const char* text, wchar_t** out);
