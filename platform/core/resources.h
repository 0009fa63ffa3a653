// Resources of the program's modules: string tables, dialog templates,
// menus, accelerators, icons, cursors and the version block.
//
// The .rc sources are compiled at build time (tools/rc_compile) into C++
// tables that register themselves under their module's instance when the
// module loads, so no resource section and no file lookups are involved.
// The GUI layer builds windows, menus and images from the same tables;
// strings and the version block need no GUI.
#pragma once

#include "platform/core/winuser.h"

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define RT_CURSOR 1
#define RT_ICON 3
#define RT_MENU 4
#define RT_DIALOG 5
#define RT_STRING 6
#define RT_ACCELERATOR 9
#define RT_RCDATA 10
#define RT_VERSION 16

// ---- Modules --------------------------------------------------------------
// A module's instance is the address it is loaded at. NULL names the
// program itself; other names are matched against the file names of the
// loaded shared libraries ("libvistrel.so" or a full path).
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The module that holds an address of its code or data.
HMODULE PLT_ModuleFromAddress(const void* address);

// ---- Strings ------------------------------------------------------------------
// Copies the string (cut to bufferMax - 1) and answers its length; with
// bufferMax 0 stores a read-only pointer to the resource's text in *buffer
// and answers the full length. 0 when there is no such string. A NULL
// instance is the program.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// ---- Version block ---------------------------------------------------------------
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
// The fixed part of a module's version block.
BOOL PLT_GetModuleVersion(HINSTANCE instance, VS_FIXEDFILEINFO* info);
// A value of the version block's string table ("ProductName",
// "FileVersion", ...), or NULL. Keys are compared without case.
LPCWSTR PLT_GetModuleVersionString(HINSTANCE instance, LPCWSTR key);

// ---- Compiled tables (written by the resource compiler) ------------------------------
struct PLT_ResDialogItem {
    DWORD style;
    DWORD exStyle;
    DWORD helpId;
    short x, y, cx, cy;  // dialog units
    DWORD id;
    LPCWSTR className;   // "Button", "Edit", ... or any registered class
    LPCWSTR text;        // NULL when the text is an ordinal (an ICON control's icon)
    WORD textId;
};

struct PLT_ResDialog {
    DWORD style;
    DWORD exStyle;
    DWORD helpId;
    short x, y, cx, cy;  // dialog units; cx/cy is the client area
    LPCWSTR menu;        // a named menu, or NULL with menuId (0: none)
    WORD menuId;
    LPCWSTR className;   // NULL: the dialog class "#32770"
    LPCWSTR caption;
    LPCWSTR face;        // NULL: no FONT statement (the system font)
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    const PLT_ResDialogItem* items;
    WORD itemCount;
};

// Menu items in pre-order; an item with popup set owns the items that
// follow it at depth + 1.
struct PLT_ResMenuItem {
    WORD depth;
    WORD popup;
    UINT type;   // MFT_ flags
    UINT state;  // MFS_ flags
    UINT id;
    DWORD helpId;
    LPCWSTR text;
};

struct PLT_ResMenu {
    const PLT_ResMenuItem* items;
    WORD count;
};

struct PLT_ResAccel {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

struct PLT_ResAccelTable {
    const PLT_ResAccel* entries;
    WORD count;
};

// 0xAARRGGBB pixels, rows from the top.
struct PLT_ResImage {
    int width;
    int height;
    int hotX;
    int hotY;
    const DWORD* argb;
};

struct PLT_ResVersion {
    VS_FIXEDFILEINFO fixed;
    const LPCWSTR* strings;  // key, value, key, value, ...
    WORD stringCount;        // pairs
};

struct PLT_ResData {
    const BYTE* bytes;
    DWORD size;
};

// data: LPCWSTR for RT_STRING (id = the string's id), else the record of
// the type above (PLT_ResData for RT_RCDATA and user types).
struct PLT_ResEntry {
    WORD type;
    WORD id;        // used when name is NULL
    LPCWSTR name;
    const void* data;
};

// Adds a module's table (kept by pointer; it must live as long as the
// module). A second table for the same module adds to the first, a later
// entry of the same type and name winning.
BOOL PLT_RegisterResources(HINSTANCE instance, const PLT_ResEntry* entries, size_t count);
// Forgets everything a module registered (a library being unloaded).
void PLT_UnregisterResources(HINSTANCE instance);
// The record of a resource, or NULL (ERROR_RESOURCE_NAME_NOT_FOUND). A name
// may be MAKEINTRESOURCEW(id), a string compared without case, or "#id".
const void* PLT_FindResource(HINSTANCE instance, WORD type, LPCWSTR name);
