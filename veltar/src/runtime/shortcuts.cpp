/*
 * Turns accelerator entries into key texts such as "Shift+Ctrl+L" and back, and moves eleven of
 * them between the shortcut table and an INI document. One list of key names serves both
 * directions, so a name written by the formatter is read back as the same key code. Reading goes
 * from the INI text through the parser into the table; writing goes from the table through the
 * formatter, whose per-thread buffer holds one text at a time. The caller's table is indexed by
 * positions from the stored list and must therefore reach at least index 31.
 */
#include "runtime/shortcuts.h"

#include <cwchar>
#include <cwctype>
#include <string>

#include "foundation/ini.h"

namespace {

constexpr char kSection[] = "Accelerators";

// The number is the entry's index in the caller's table, not a key code: "AddMark" is table[23]. A
// larger SET_STORED_SHORTCUT_COUNT without a new row here would leave a null iniKey that points at
// entry 0.
const StoredShortcut kStored[SET_STORED_SHORTCUT_COUNT] = {
    {"AddMark", 23},        {"Autozero", 24},       {"ManFracCW", 25}, {"ManFracNext", 26},
    {"TempPlotsZero", 27},  {"TempPlotsReset", 28}, {"Spectrum", 19},  {"Snapshot", 29},
    {"LampsOn", 30},        {"LampsOff", 31},       {"OneSigPerDev", 20},
};

struct KeyName {
    uint16_t key;
    const wchar_t* name;
};

// Searched in this order when a text is read, so "*" and "." find the
// keypad keys before any character code.
const KeyName kKeyNames[] = {
    {3, L"Cancel"},    {8, L"Back"},      {9, L"Tab"},    {12, L"Cls"},      {13, L"Enter"},  {18, L"Menu"},
    {19, L"Pause"},    {20, L"Caps"},     {27, L"Esc"},   {32, L"Space"},    {33, L"PageUp"}, {34, L"PageDown"},
    {35, L"End"},      {36, L"Home"},     {37, L"Left"},  {38, L"Up"},       {39, L"Right"},  {40, L"Down"},
    {41, L"Sel"},      {43, L"Exec"},     {44, L"Snap"},  {45, L"Ins"},      {46, L"Del"},    {47, L"Help"},
    {96, L"Num0"},     {97, L"Num1"},     {98, L"Num2"},  {99, L"Num3"},     {100, L"Num4"},  {101, L"Num5"},
    {102, L"Num6"},    {103, L"Num7"},    {104, L"Num8"}, {105, L"Num9"},    {106, L"*"},     {107, L"Plus"},
    {108, L"_"},       {109, L"Minus"},   {110, L"."},    {111, L"/"},       {112, L"F1"},    {113, L"F2"},
    {114, L"F3"},      {115, L"F4"},      {116, L"F5"},   {117, L"F6"},      {118, L"F7"},    {119, L"F8"},
    {120, L"F9"},      {121, L"F10"},     {122, L"F11"},  {123, L"F12"},     {124, L"F13"},   {125, L"F14"},
    {126, L"F15"},     {127, L"F16"},     {128, L"F17"},  {129, L"F18"},     {130, L"F19"},   {131, L"F20"},
    {132, L"F21"},     {133, L"F22"},     {134, L"F23"},  {135, L"F24"},     {144, L"NumLock"},
    {145, L"Scroll"},
};

const wchar_t* NameOfKey(uint16_t key) {
    for (const KeyName& k : kKeyNames)
        if (k.key == key) return k.name;
    return nullptr;
}

// The loop stops at the shorter text, so the final test is what rejects a mere prefix such as
// "Num" against "Num1".
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    return i == a.size() && b[i] == L'\0';
}

// "F5" gives 116 through the name list, while "L" matches no name and gives its character code 76.
// An empty piece gives 0, the value for no key.
uint16_t KeyOfPiece(const std::wstring& piece) {
    for (const KeyName& k : kKeyNames)
        if (EqualsNoCase(piece, k.name)) return k.key;
    // Letters and digits stand for themselves: only upper-case letters give
    // the letter keys, as the older program read them.
    return piece.empty() ? 0 : static_cast<uint16_t>(piece[0]);
}

}  // namespace

const StoredShortcut* SET_StoredShortcuts() { return kStored; }

const wchar_t* SET_FormatShortcut(const ShortcutKey* entry) {
    thread_local std::wstring text;
    if (!entry) return nullptr;
    text.clear();
    auto add = [](const wchar_t* piece) {
        if (!text.empty()) text += L'+';
        text += piece;
    };
    if (entry->flags & SCUT_ALT) add(L"Alt");
    if (entry->flags & SCUT_SHIFT) add(L"Shift");
    if (entry->flags & SCUT_CONTROL) add(L"Ctrl");
    if (entry->flags & SCUT_VIRTKEY) {
        if (const wchar_t* name = NameOfKey(entry->key)) {
            add(name);
        } else {
            // A code without a name is written as the character of that value, 76 as "L", which
            // KeyOfPiece turns back into 76.
            const wchar_t c[2] = {static_cast<wchar_t>(entry->key), L'\0'};
            add(c);
        }
    }
    return text.c_str();
}

int SET_ParseShortcut(const wchar_t* text, ShortcutKey* entry) {
    if (!text || !*text || !entry) return 0;
    // Modifiers and key gather in locals and reach the entry only after the loop, so a refused
    // text cannot leave it half changed. "Shift+Ctrl+L" ends with flags 0x0D (1 + 4 + 8) and key
    // 76.
    uint8_t mods = 0;
    uint16_t key = 0;
    const std::wstring all(text);
    size_t at = 0;
    for (;;) {
        const size_t plus = all.find(L'+', at);
        const std::wstring piece = all.substr(at, plus == std::wstring::npos ? std::wstring::npos : plus - at);
        if (plus == std::wstring::npos) {
            // The last piece.
            if (EqualsNoCase(piece, L"Ctrl")) {
                mods |= SCUT_CONTROL;
            } else if (EqualsNoCase(piece, L"Alt")) {
                mods |= SCUT_ALT;
            } else if (EqualsNoCase(piece, L"Shift")) {
                mods |= SCUT_SHIFT;
            } else {
                key = KeyOfPiece(piece);
            }
            break;
        }
        if (EqualsNoCase(piece, L"Ctrl"))
            mods |= SCUT_CONTROL;
        else if (EqualsNoCase(piece, L"Alt"))
            mods |= SCUT_ALT;
        else if (EqualsNoCase(piece, L"Shift"))
            mods |= SCUT_SHIFT;
        else
            key = KeyOfPiece(piece);
        at = plus + 1;
        if (at == all.size()) return 0;  // "Ctrl+": the key is missing
    }
    entry->flags = static_cast<uint8_t>(SCUT_VIRTKEY | mods);
    entry->key = key;
    return 1;
}

int SET_ReadShortcutKeys(int ini, ShortcutKey* table) {
    if (!table || ini <= 0) return -5;
    int set = 0;
    for (const StoredShortcut& s : kStored) {
        wchar_t text[64];
        if (INI_GetStringW(ini, kSection, s.iniKey, text, 64) != 0) continue;
        // The parser's result is 1 or 0, so the sum counts the entries really set; an empty stored
        // text adds 0.
        set += SET_ParseShortcut(text, &table[s.entry]);
    }
    return set;
}

int SET_WriteShortcutKeys(int ini, const ShortcutKey* table, int overwrite) {
    if (!table || ini <= 0) return -5;
    for (const StoredShortcut& s : kStored) {
        const ShortcutKey& e = table[s.entry];
        // A removed key is stored as the empty text, which leaves the
        // default in place at the next start.
        const wchar_t* text = e.key ? SET_FormatShortcut(&e) : L"";
        // The first failing write ends the loop, with the keys before it already handed to the INI
        // store. The text pointer is good only until the next turn formats another entry.
        if (int rc = INI_SetStringW(ini, kSection, s.iniKey, text, overwrite)) return rc;
    }
    return 0;
}
