// Keyboard shortcuts: the table of 42 accelerator entries kept in the
// program settings, the text form of a key ("Shift+Ctrl+L", "Alt+F5") and
// the eleven entries that the per-user settings file may override (section
// "Accelerators").
//
// The default table is filled by the main window at start-up, before the
// per-user file is read; menus and accelerator tables are built from the
// table by the window layer.
#pragma once

#include <cstdint>

#define SET_SHORTCUT_COUNT 42
// Entries that the per-user file stores (see SET_StoredShortcuts).
#define SET_STORED_SHORTCUT_COUNT 11

// Accelerator flags, as the window system's accelerator tables take them.
#define SCUT_VIRTKEY 0x01
#define SCUT_SHIFT 0x04
#define SCUT_CONTROL 0x08
#define SCUT_ALT 0x10

struct ShortcutKey {
    uint8_t flags;               // SCUT_ bits
    uint16_t key;                // virtual-key code, 0 = none
    uint16_t command;            // command id sent as WM_COMMAND
    int32_t scope;               // 0 main window only, 1 main and data window
    const wchar_t* description;  // fixed text for a command without menu item, or null
};

// One entry that the per-user file stores: its key in section
// "Accelerators" and its place in the table.
struct StoredShortcut {
    const char* iniKey;
    int entry;
};

// The eleven stored entries in the order the file lists them ("AddMark",
// "Autozero", "ManFracCW", "ManFracNext", "TempPlotsZero",
// "TempPlotsReset", "Spectrum", "Snapshot", "LampsOn", "LampsOff",
// "OneSigPerDev").
const StoredShortcut* SET_StoredShortcuts();

// The text of an entry (modifiers in the order Alt, Shift, Ctrl, then the
// key's name or its character) in a buffer owned by the function and
// overwritten by the next call on the same thread. Null for a null entry.
const wchar_t* SET_FormatShortcut(const ShortcutKey* entry);
// Sets flags and key of an entry from a key text (modifier and key names
// without regard to case; an unknown key name gives the code of its first
// character). 1 when set; 0 for a null or empty text or one that ends with
// "+", the entry then unchanged. Command, scope and description are kept.
int SET_ParseShortcut(const wchar_t* text, ShortcutKey* entry);

// Reads the eleven stored keys of section "Accelerators" of an INI document
// into the table; a missing or empty key leaves its entry as it is. Returns
// the number of entries set, -5 for a bad argument.
int SET_ReadShortcutKeys(int ini, ShortcutKey* table);
// Writes the eleven stored keys into section "Accelerators" of an INI
// document, an entry without a key as the empty text; an existing key is
// replaced only when overwrite is non-zero. 0, or the INI store's result.
int SET_WriteShortcutKeys(int ini, const ShortcutKey* table, int overwrite);

