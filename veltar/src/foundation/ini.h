// INI files held in memory under integer handles: sections of keys with
// text values. Numbers are plain text, strings UTF-8 between double quotes
// with C-style backslash escapes, flags "True" and "False". Section and key
// names are compared byte for byte, case-sensitive. User-interface thread
// only: the handle chain has no lock.
//
// Results: 0 success, -1 out of memory, -2 file cannot be opened or created
// (or written), -3 the loaded document holds no section, -5 bad argument or
// handle, -9 value cannot be converted, -10 no document has the handle,
// -11 section or key not found.
#pragma once

#include <cstddef>

struct IniKey {
    char* name;   // owned
    char* value;  // owned; as in the file, enclosing quotes included
    char* extra;  // unused, owned
    IniKey* next;
};

struct IniSection {
    char* name;   // owned
    char* extra;  // unused, owned
    IniSection* next;
    int count;
    IniKey* first;
    IniKey* last;
};

struct IniDocument {
    int handle;
    IniDocument* next;
    int count;
    IniSection* first;
    IniSection* last;
};

int INI_Create();
int INI_Free(int* handle);
int INI_Load(int handle, const wchar_t* path);
int INI_ParseFile(IniDocument* doc, const wchar_t* path);
int INI_Save(int handle, const wchar_t* path);
int INI_GetDoc(int handle, IniDocument** out);
int INI_FindSection(int handle, const char* section, IniSection** out);
int INI_FindKey(int handle, const char* section, const char* key, IniKey** out);

int INI_GetInt(int handle, const char* section, const char* key, int* out);
int INI_GetUInt(int handle, const char* section, const char* key, unsigned* out);
int INI_GetDouble(int handle, const char* section, const char* key, double* out);
int INI_GetBool(int handle, const char* section, const char* key, int* out);
// CP1250 results; the Dup forms hand out a malloc'd string.
int INI_DupString(int handle, const char* section, const char* key, char** out);
int INI_GetString(int handle, const char* section, const char* key, char* buffer, size_t size);
// Wide results; size in wide characters.
int INI_DupStringW(int handle, const char* section, const char* key, wchar_t** out);
int INI_GetStringW(int handle, const char* section, const char* key, wchar_t* buffer, size_t size);

// An existing key is replaced only when overwrite is non-zero.
int INI_SetValue(int handle, const char* section, const char* key, const char* value, int overwrite);
int INI_SetInt(int handle, const char* section, const char* key, int value, int overwrite);
int INI_SetLong(int handle, const char* section, const char* key, long value, int overwrite);
int INI_SetDouble(int handle, const char* section, const char* key, double value, int overwrite);
int INI_SetBool(int handle, const char* section, const char* key, int value, int overwrite);
int INI_SetString(int handle, const char* section, const char* key, const char* value, int overwrite);
int INI_SetStringW(int handle, const char* section, const char* key, const wchar_t* value, int overwrite);

// Escaping of string values (UTF-8 bytes). INI_Escape writes at most size
// bytes, terminator included, and returns the escaped length written;
// INI_EscapedLength + 1 bytes always suffice.
size_t INI_EscapedLength(const char* text);
size_t INI_Escape(const char* text, char* out, size_t size);
// Decodes the escapes in place; returns text.
char* INI_Unescape(char* text);
