/*
 * Checks the conversion between shortcut entries and texts such as "Shift+Ctrl+L", and the storing
 * of those texts in an INI store. Formatting and parsing are tested against fixed rows, then
 * chained so that formatted text is parsed back. The last test takes the whole path: a table is
 * written as texts under named INI keys, some texts are inspected, and a second table is filled
 * from them.
 */
#include "runtime/shortcuts.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ini.h"

namespace {

// The std::wstring owns a copy of the text, so the comparison does not depend on how long the
// formatter's pointer stays good. It cannot be built from null, so the null entry is tested by a
// direct call.
std::wstring Text(uint8_t flags, uint16_t key) {
    const ShortcutKey e = {flags, key, 0, 0, nullptr};
    return SET_FormatShortcut(&e);
}

// The order of the modifier words is fixed, whatever flags are set. Function keys count from 112
// as F1, so 116 is F5 and 135 is F24.
TEST(Shortcuts, FormatWritesModifiersAltShiftCtrlThenTheKey) {
    struct Case {
        uint8_t flags;
        uint16_t key;
        const wchar_t* text;
    };
    const Case cases[] = {
        {SCUT_VIRTKEY | SCUT_CONTROL | SCUT_SHIFT, 'L', L"Shift+Ctrl+L"},
        {SCUT_VIRTKEY | SCUT_ALT, 116, L"Alt+F5"},
        {SCUT_VIRTKEY, 112, L"F1"},
        {SCUT_VIRTKEY | SCUT_CONTROL, 32, L"Ctrl+Space"},
        {SCUT_VIRTKEY | SCUT_ALT, 32, L"Alt+Space"},
        {SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT | SCUT_SHIFT, 135, L"Alt+Shift+Ctrl+F24"},
        {SCUT_VIRTKEY, 42, L"*"},
        {SCUT_VIRTKEY, 107, L"Plus"},
        {SCUT_VIRTKEY, 96, L"Num0"},
        {SCUT_VIRTKEY, 145, L"Scroll"},
        {SCUT_CONTROL, 'X', L"Ctrl"},  // no virtual key: modifiers only
        {0, 0, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.flags, c.key), c.text);
    EXPECT_EQ(SET_FormatShortcut(nullptr), nullptr);
}

TEST(Shortcuts, ParseReadsModifiersAndKeysWithoutRegardToCase) {
    struct Case {
        const wchar_t* text;
        uint8_t flags;
        uint16_t key;
    };
    // A modifier may also follow the key. A word that names no key gives the code of its first
    // character as typed: "Zebra" gives 'Z', which is 90, while "q" gives 113 and not 81.
    const Case cases[] = {
        {L"Shift+Ctrl+L", SCUT_VIRTKEY | SCUT_SHIFT | SCUT_CONTROL, 'L'},
        {L"ctrl+alt+f12", SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT, 123},
        {L"Ctrl+q", SCUT_VIRTKEY | SCUT_CONTROL, 113},  // the code of 'q', which is F2's
        {L"Plus", SCUT_VIRTKEY, 107},
        {L"*", SCUT_VIRTKEY, 106},
        {L"Alt+Space", SCUT_VIRTKEY | SCUT_ALT, 32},
        {L"F1", SCUT_VIRTKEY, 112},
        {L"Ctrl", SCUT_VIRTKEY | SCUT_CONTROL, 0},
        {L"F3+Ctrl", SCUT_VIRTKEY | SCUT_CONTROL, 114},  // the key found so far stays
        {L"Shift+Alt", SCUT_VIRTKEY | SCUT_SHIFT | SCUT_ALT, 0},
        {L"Ctrl+Zebra", SCUT_VIRTKEY | SCUT_CONTROL, 'Z'},
    };
    for (const Case& c : cases) {
        // Command and scope start with values of their own, so a parser that cleared the whole
        // entry would fail the checks below.
        ShortcutKey e = {0, 0, 10305, 1, L"desc"};
        ASSERT_EQ(SET_ParseShortcut(c.text, &e), 1) << std::wstring(c.text).size();
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.key, c.key);
        EXPECT_EQ(e.command, 10305);  // untouched
        EXPECT_EQ(e.scope, 1);
    }
}

TEST(Shortcuts, ParseLeavesTheEntryForEmptyOrCutTexts) {
    ShortcutKey e = {SCUT_VIRTKEY | SCUT_CONTROL, 'M', 10305, 0, nullptr};
    // The same entry goes through the four texts. A trailing plus fails the whole text:
    // "Alt+Shift+" must not leave the Alt or Shift flag behind.
    for (const wchar_t* t : {L"", L"Ctrl+", L"+", L"Alt+Shift+"}) {
        EXPECT_EQ(SET_ParseShortcut(t, &e), 0);
        EXPECT_EQ(e.flags, SCUT_VIRTKEY | SCUT_CONTROL);
        EXPECT_EQ(e.key, 'M');
    }
    EXPECT_EQ(SET_ParseShortcut(nullptr, &e), 0);
    EXPECT_EQ(SET_ParseShortcut(L"F1", nullptr), 0);
}

TEST(Shortcuts, KeyOf42IsWrittenAsStarAndReadBackAsTheKeypadKey) {
    // Codes 42 and 106 share the text "*", so 42 does not survive the way back and is left out of
    // the round-trip list below.
    ShortcutKey e = {SCUT_VIRTKEY, 42, 0, 0, nullptr};
    const std::wstring text = SET_FormatShortcut(&e);
    ASSERT_EQ(SET_ParseShortcut(text.c_str(), &e), 1);
    EXPECT_EQ(e.key, 106);
}

TEST(Shortcuts, EveryNamedKeyRoundTrips) {
    const uint16_t named[] = {3,  8,  9,  12, 13, 18, 19, 20, 27, 32, 33,  34,  35,  36,  37,  38,  39,  40,
                              41, 43, 44, 45, 46, 47, 96, 105, 106, 107, 108, 109, 110, 111, 112, 135, 144, 145};
    for (uint16_t key : named) {
        ShortcutKey e = {SCUT_VIRTKEY | SCUT_SHIFT, key, 0, 0, nullptr};
        const std::wstring text = SET_FormatShortcut(&e);
        ShortcutKey r = {};
        ASSERT_EQ(SET_ParseShortcut(text.c_str(), &r), 1);
        EXPECT_EQ(r.key, key);
        EXPECT_EQ(r.flags, SCUT_VIRTKEY | SCUT_SHIFT);
    }
}

TEST(Shortcuts, StoredKeysTable) {
    // A row ties an INI key name to an index in the shortcut table, which differs from the row's
    // own position: row 6 stores entry 19 as "Spectrum".
    const StoredShortcut* s = SET_StoredShortcuts();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s[0].iniKey, "AddMark");
    EXPECT_EQ(s[0].entry, 23);
    EXPECT_STREQ(s[6].iniKey, "Spectrum");
    EXPECT_EQ(s[6].entry, 19);
    EXPECT_STREQ(s[10].iniKey, "OneSigPerDev");
    EXPECT_EQ(s[10].entry, 20);
}

TEST(Shortcuts, KeyTableIsWrittenAndReadThroughTheIniStore) {
    ShortcutKey table[SET_SHORTCUT_COUNT] = {};
    table[19] = {SCUT_VIRTKEY | SCUT_CONTROL, 'S', 10247, 0, nullptr};
    table[25] = {SCUT_VIRTKEY | SCUT_CONTROL, 32, 10309, 0, nullptr};
    table[31] = {SCUT_VIRTKEY | SCUT_CONTROL | SCUT_SHIFT, 'L', 10314, 0, nullptr};
    table[0] = {SCUT_VIRTKEY, 112, 1, 1, nullptr};  // not stored
    int h = INI_Create();
    ASSERT_GT(h, 0);
    // The last argument 1 lets new texts replace stored ones. With 0 a stored text stays, and the
    // call still returns 0.
    ASSERT_EQ(SET_WriteShortcutKeys(h, table, 1), 0);
    wchar_t text[64];
    ASSERT_EQ(INI_GetStringW(h, "Accelerators", "Spectrum", text, 64), 0);
    EXPECT_STREQ(text, L"Ctrl+S");
    ASSERT_EQ(INI_GetStringW(h, "Accelerators", "ManFracCW", text, 64), 0);
    EXPECT_STREQ(text, L"Ctrl+Space");
    ASSERT_EQ(INI_GetStringW(h, "Accelerators", "LampsOff", text, 64), 0);
    EXPECT_STREQ(text, L"Shift+Ctrl+L");
    ASSERT_EQ(INI_GetStringW(h, "Accelerators", "AddMark", text, 64), 0);
    EXPECT_STREQ(text, L"");  // no key: the empty text

    ShortcutKey back[SET_SHORTCUT_COUNT] = {};
    back[23] = {SCUT_VIRTKEY | SCUT_CONTROL, 'M', 10305, 0, nullptr};
    // The count covers entries 19, 25 and 31, whose texts could be parsed. Empty texts are not
    // counted.
    EXPECT_EQ(SET_ReadShortcutKeys(h, back), 3);
    EXPECT_EQ(back[19].key, 'S');
    EXPECT_EQ(back[25].key, 32);
    EXPECT_EQ(back[31].flags, SCUT_VIRTKEY | SCUT_CONTROL | SCUT_SHIFT);
    EXPECT_EQ(back[23].key, 'M');  // the empty text left the default
    EXPECT_EQ(back[0].key, 0);

    // Without overwrite a stored key stays.
    table[19].key = 'T';
    ASSERT_EQ(SET_WriteShortcutKeys(h, table, 0), 0);
    ASSERT_EQ(INI_GetStringW(h, "Accelerators", "Spectrum", text, 64), 0);
    EXPECT_STREQ(text, L"Ctrl+S");
    EXPECT_EQ(SET_ReadShortcutKeys(h, nullptr), -5);
    INI_Free(&h);
}

}  // namespace
