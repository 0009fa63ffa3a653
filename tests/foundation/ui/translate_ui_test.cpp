// Dialogs and menus translated by a test catalogue, popups from lists and
// resources answered through the platform's pop-up hook, menu paths and
// the error box through the scripted message-box handler.
#include "foundation/ui/translate_ui.h"
#include "foundation_ui_res.h"
#include "fixtures/foundation/ui_res.h"
#include "ui_test_support.h"

namespace {

// Holds what the hook saw of the latest popup and the command it should answer with. Texts and
// states are replaced at each popup, while the count of popups adds up.
struct PopupSeen {
    std::vector<std::wstring> texts;
    std::vector<UINT> states;
    UINT answer = 0;
    int shown = 0;
};
// The hook is a plain function without a user pointer, so it reaches the current test's record
// through this global.
PopupSeen* g_popup = nullptr;

// Takes the place of the real popup: it copies the menu's items while the menu still exists and
// returns the prepared answer as the chosen command.
UINT RecordPopup(HMENU menu, UINT, int, int, HWND) {
    ++g_popup->shown;
    g_popup->texts.clear();
    g_popup->states.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t buf[128] = L"";
        GetMenuStringW(menu, static_cast<UINT>(i), buf, 128, MF_BYPOSITION);
        // The bit test binds tighter than the conditional, so a separator is recorded as "-" and
        // any other item by its text.
        g_popup->texts.push_back(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR ? L"-" : buf);
        // Other state bits are masked out, so the tests can compare with the checked and greyed
        // flags directly.
        g_popup->states.push_back(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED));
    }
    return g_popup->answer;
}

// The result lives in a static string and holds only until the next call, so a caller has to copy
// it before translating another text.
const wchar_t* Upper(const wchar_t* text) {
    static std::wstring out;
    out = text;
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out.c_str();
}

// Leaves two traces: a check mark that the hook can see later and a count in the caller's int,
// whose address comes in as the user value.
void CheckFirst(HMENU sub, LPARAM user) {
    CheckMenuItem(sub, 0, MF_BYPOSITION | MF_CHECKED);
    *reinterpret_cast<int*>(user) += 1;
}

// Answering WM_INITDIALOG with TRUE lets the dialog set the default focus; all other messages stay
// unhandled.
INT_PTR CALLBACK Plain(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

class TranslateUiTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        uitest::UseCatalogues("de");
        // The record must be in place before the hook is set, because the hook uses the pointer
        // without a check.
        g_popup = &popup_;
        old_ = PLT_SetPopupMenuHook(RecordPopup);
    }
    void TearDown() override {
        // The hook is taken off first and the pointer cleared after it, the reverse of the set-up
        // order.
        PLT_SetPopupMenuHook(old_);
        g_popup = nullptr;
        UiTest::TearDown();
    }
    std::vector<int> CommandIds() {
        std::vector<int> ids;
        for (const ctest::Note& n : ctest::Notes())
            if (n.msg == WM_COMMAND && n.lParam == 0) ids.push_back(LOWORD(n.wParam));
        return ids;
    }
    PopupSeen popup_;
    PLT_PopupMenuHook old_ = nullptr;
};

TEST_F(TranslateUiTest, DialogLabelsGetTheirColonByTheirId) {
    HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_T_SETTINGS), parent, Plain, 0);
    ASSERT_NE(dlg, nullptr);
    // "Flow" has a translation, as the label shows with "Fluss:", so an unchanged edit proves that
    // it was skipped and not merely unknown.
    SetDlgItemTextW(dlg, IDC_T_FLOW, L"Flow");
    TR_TranslateDialog(dlg);
    wchar_t text[128] = L"";
    GetWindowTextW(dlg, text, 128);
    EXPECT_STREQ(text, L"Probeneinstellungen");  // the title gets no colon
    GetDlgItemTextW(dlg, IDC_T_FLOWLABEL, text, 128);
    EXPECT_STREQ(text, L"Fluss:");
    GetDlgItemTextW(dlg, IDC_T_PLAIN, text, 128);
    EXPECT_STREQ(text, L"Datei");
    GetDlgItemTextW(dlg, IDC_T_FLOW, text, 128);
    EXPECT_STREQ(text, L"Flow");  // edits are left alone
    GetDlgItemTextW(dlg, IDCANCEL, text, 128);
    EXPECT_STREQ(text, L"Abbrechen");
    ShowWindow(dlg, SW_SHOW);
    Pump();
    uitest::Shot(dlg, "translated_dialog");
    DestroyWindow(dlg);
    TR_TranslateDialog(nullptr);
}

TEST_F(TranslateUiTest, ListPopupsBuildTheirMenuFromTheList) {
    // The list alternates texts and ids, each ended by a zero. The literal's own terminator adds
    // the final empty text that ends the list, and "-" with id -1 makes a separator.
    const wchar_t items[] = L"first\0" L"11\0" L"-\0" L"-1\0" L"third\0" L"13\0";
    popup_.answer = 13;
    EXPECT_NE(TR_ShowListPopup(parent, 10, 10, items, Upper), 0);
    ASSERT_EQ(popup_.shown, 1);
    EXPECT_EQ(popup_.texts, (std::vector<std::wstring>{L"FIRST", L"-", L"THIRD"}));
    // The queue is pumped before the commands are read, so a posted WM_COMMAND has arrived by
    // then.
    Pump();
    EXPECT_EQ(CommandIds(), (std::vector<int>{13}));

    // States by item, separators counted.
    const wchar_t more[] = L"a\0" L"1\0" L"b\0" L"2\0" L"-\0" L"-1\0" L"c\0" L"3\0" L"d\0" L"4\0" L"e\0" L"5\0";
    popup_.answer = 0;
    // Each character belongs to the item at the same index: 1 checks a, 2 greys b, x falls on the
    // separator and 3 does both to c. The text ends there, so d and e stay plain.
    TR_ShowListPopupEx(parent, 0, 0, more, L"12x3", nullptr);
    ASSERT_EQ(popup_.states.size(), 6u);
    EXPECT_EQ(popup_.states[0], static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(popup_.states[1], static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(popup_.states[3], static_cast<UINT>(MF_CHECKED | MF_GRAYED));
    EXPECT_EQ(popup_.states[4], 0u);  // past the state text
    EXPECT_EQ(popup_.texts[1], L"b");

    // The count is reset so that the final check shows that neither call reached the hook.
    popup_.shown = 0;
    EXPECT_EQ(TR_ShowListPopup(parent, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(TR_ShowListPopup(parent, 0, 0, L"\0", nullptr), 0);
    EXPECT_EQ(popup_.shown, 0);
}

TEST_F(TranslateUiTest, MenuPopupsAreTranslatedAndOfferedToTheInitCallback) {
    int inits = 0;
    popup_.answer = IDM_T_OPEN;
    EXPECT_NE(TR_ShowMenuPopup(parent, nullptr, MAKEINTRESOURCEW(IDR_POPUPS), 0, 5, 5, CheckFirst,
                               reinterpret_cast<LPARAM>(&inits)),
              0);
    // The callback ran once, and its check mark is already in the states recorded by the hook, so
    // it runs before the menu is shown.
    EXPECT_EQ(inits, 1);
    ASSERT_EQ(popup_.texts.size(), 4u);
    EXPECT_EQ(popup_.texts[0], L"Öffnen");
    EXPECT_EQ(popup_.texts[1], L"Zuletzt");
    EXPECT_EQ(popup_.states[0], static_cast<UINT>(MF_CHECKED));
    Pump();
    EXPECT_EQ(CommandIds(), (std::vector<int>{IDM_T_OPEN}));
    EXPECT_EQ(TR_ShowMenuPopup(nullptr, nullptr, MAKEINTRESOURCEW(IDR_POPUPS), 0, 5, 5, nullptr, 0), 0);
    EXPECT_EQ(TR_ShowMenuPopup(parent, nullptr, MAKEINTRESOURCEW(999), 0, 5, 5, nullptr, 0), 0);
    // The menu resource exists but has no popup at position 7. Like the missing resource and the
    // missing window above, this gives 0 and shows nothing.
    EXPECT_EQ(TR_ShowMenuPopup(parent, nullptr, MAKEINTRESOURCEW(IDR_POPUPS), 7, 5, 5, nullptr, 0), 0);
    EXPECT_EQ(popup_.shown, 1);
}

TEST_F(TranslateUiTest, MenuPathsAndTranslatedMenus) {
    HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_POPUPS));
    ASSERT_NE(menu, nullptr);
    wchar_t path[64];
    // The path has translated texts although the menu itself is still untranslated. A null
    // separator stands for " | ".
    ASSERT_EQ(TR_GetMenuPath(menu, IDM_T_OPEN, path, 64, nullptr), 1);
    EXPECT_STREQ(path, L"Datei | Öffnen");
    ASSERT_EQ(TR_GetMenuPath(menu, IDM_T_COPY, path, 64, L" > "), 1);
    EXPECT_STREQ(path, L"Datei > Zuletzt > Kopieren");
    ASSERT_EQ(TR_GetMenuPath(menu, IDM_T_FLOW, path, 64, nullptr), 1);
    // "Second" comes back unchanged while its item is translated, so one path can mix both.
    EXPECT_STREQ(path, L"Second | Fluss");
    EXPECT_EQ(TR_GetMenuPath(menu, 4242, path, 64, nullptr), 0);
    // A short buffer cuts the last text; a separator that does not fit fails.
    ASSERT_EQ(TR_GetMenuPath(menu, IDM_T_OPEN, path, 11, nullptr), 1);
    EXPECT_STREQ(path, L"Datei | Öf");
    EXPECT_EQ(TR_GetMenuPath(menu, IDM_T_OPEN, path, 7, nullptr), 0);
    EXPECT_EQ(TR_GetMenuPath(menu, IDM_T_OPEN, nullptr, 7, nullptr), 0);
    EXPECT_EQ(TR_GetMenuPath(nullptr, IDM_T_OPEN, path, 64, nullptr), 0);

    TR_TranslateMenu(menu);
    wchar_t text[64] = L"";
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Datei");
    // Checks a text two levels down, so the translation has to follow nested submenus.
    GetMenuStringW(GetSubMenu(GetSubMenu(menu, 0), 1), 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Kopieren");
    DestroyMenu(menu);
}

TEST_F(TranslateUiTest, ErrorBoxShowsTheCodeWithTheTranslatedTitle) {
    uitest::BoxAnswer() = IDOK;
    EXPECT_EQ(TR_ShowErrorCode(parent, L"Cannot read the file", 5), IDOK);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    // The text has no placeholder for the code, so the translated word and the number are added
    // behind it.
    EXPECT_EQ(uitest::Boxes()[0].text, L"Cannot read the file Fehler 5.");
    EXPECT_EQ(uitest::Boxes()[0].caption, L"Fehler");
    EXPECT_EQ(uitest::Boxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    // Here the text has its own %lu; the code goes in there and nothing is appended.
    EXPECT_EQ(TR_ShowErrorCode(parent, L"Cannot open port (error %lu).", 13), IDOK);
    EXPECT_EQ(uitest::Boxes()[1].text, L"Cannot open port (error 13).");
    EXPECT_EQ(TR_ShowErrorCode(parent, nullptr, 2), IDOK);
    EXPECT_EQ(uitest::Boxes()[2].text, L"Fehler 2.");
    // Code 0 means no error: the call returns 0 and the number of boxes stays at 3.
    EXPECT_EQ(TR_ShowErrorCode(parent, L"Nothing", 0), 0);
    EXPECT_EQ(uitest::Boxes().size(), 3u);
}

}  // namespace
