// Window texts, message boxes, brushes, styles, classes, combo items, the
// clipboard, toolbars by icon size with their tips, and the colour
// arithmetic.
#include <QApplication>
#include <QClipboard>

#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "ui_test_support.h"

namespace {

// Puts the window helpers to work on real off-screen controls and checks what they return and what
// the controls then report. The fixture adds nothing to UiTest, whose set-up supplies the parent
// window, empties the list of recorded message boxes and sends new boxes to a scripted handler.
// The tests therefore share no results and may run in any order. The colour arithmetic needs no
// window and stands outside the fixture.
class WindowHelpersTest : public uitest::UiTest {};

TEST_F(WindowHelpersTest, TextsDifferOnlyWhenTheyDo) {
    HWND e = Edit(501, 10, 10, 0, L"abc");
    EXPECT_EQ(UTL_WindowTextDiffers(e, L"abc"), 0);
    // The comparison is case-sensitive. A null text or a null window counts as no difference, so 0
    // does not prove that the texts are equal.
    EXPECT_EQ(UTL_WindowTextDiffers(e, L"ABC"), 1);
    EXPECT_EQ(UTL_WindowTextDiffers(e, nullptr), 0);
    EXPECT_EQ(UTL_WindowTextDiffers(nullptr, L"abc"), 0);
    EXPECT_EQ(UTL_WindowTextDiffersA(e, "abc"), 0);
    EXPECT_EQ(UTL_WindowTextDiffersA(e, "ab"), 1);
    // The 10 is a minimum capacity in characters, not a limit on the text. The caller owns the
    // buffer and releases it with free.
    wchar_t* t = UTL_GetWindowTextAlloc(e, 10);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, L"abc");
    // Three characters plus these seven make exactly the ten asked for, with the terminator in the
    // eleventh place. A buffer sized to the text alone would be overrun here.
    wcscat(t, L"0123456");  // room for the minimum plus the terminator
    std::free(t);
    EXPECT_EQ(UTL_GetWindowTextAlloc(nullptr, 0), nullptr);
}

TEST_F(WindowHelpersTest, MessageBoxFormatsItsText) {
    // Set-up resets the answer to IDOK, so getting IDYES back shows that the handler's answer is
    // passed through.
    uitest::BoxAnswer() = IDYES;
    EXPECT_EQ(UTL_MessageBoxF(parent, L"Title", MB_YESNO, L"%s has %d items", L"List", 3), IDYES);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"List has 3 items");
    EXPECT_EQ(uitest::Boxes()[0].caption, L"Title");
    // A null format still shows a box, with empty text. It is the second one recorded, hence index
    // 1.
    UTL_MessageBoxF(parent, L"T", MB_OK, nullptr);
    EXPECT_EQ(uitest::Boxes()[1].text, L"");
    std::wstring longText(1500, L'x');
    UTL_MessageBoxF(parent, L"T", MB_OK, L"%s", longText.c_str());
    // Of the 1500 characters formatted, 1000 are kept: long text is cut, and the box is still
    // shown.
    EXPECT_EQ(uitest::Boxes()[2].text.size(), 1000u);
}

TEST_F(WindowHelpersTest, BrushesStylesClassesAndCombos) {
    HDC dc = GetDC(parent);
    HBRUSH field = nullptr;
    SetBkColor(dc, RGB(1, 2, 3));
    // The return value is the colour that was set before, while the new brush comes back through
    // the pointer.
    EXPECT_EQ(UTL_SetBkBrush(dc, RGB(10, 20, 30), &field), RGB(1, 2, 3));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(GetBkColor(dc), RGB(10, 20, 30));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    // Without a place for the brush the result is 0, not the previous colour RGB(10, 20, 30).
    EXPECT_EQ(UTL_SetBkBrush(dc, 0, nullptr), 0u);
    EXPECT_EQ(UTL_SetTransparentBk(dc), GetStockObject(HOLLOW_BRUSH));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    ReleaseDC(parent, dc);
    // The old brush is handed over in exchange for the new one, so only the returned handle is
    // left to delete.
    field = UTL_ReplaceBrush(RGB(0, 0, 0), field);
    DeleteObject(field);

    HWND e = Edit(510);
    // The second argument holds the bits to set, the third those to clear. Edit gives the control
    // WS_TABSTOP by default, so its absence afterwards is the helper's work.
    ASSERT_EQ(UTL_ChangeWindowStyle(e, ES_READONLY | WS_DISABLED, WS_TABSTOP), 1);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(e, GWL_STYLE));
    EXPECT_TRUE(style & WS_DISABLED);
    EXPECT_FALSE(style & WS_TABSTOP);
    EXPECT_EQ(UTL_ChangeWindowStyle(nullptr, 0, 0), 0);
    // The control was created as "Edit", so the class name is matched without regard to case.
    EXPECT_EQ(UTL_IsWindowClass(e, L"EDIT"), 1);
    EXPECT_EQ(UTL_IsWindowClass(e, L"Static"), 0);
    EXPECT_EQ(UTL_IsWindowClass(nullptr, L"Edit"), 0);

    HWND combo = Ctl(L"ComboBox", L"", CBS_DROPDOWNLIST, 10, 50, 120, 100, 511);
    EXPECT_EQ(UTL_ComboFindItemData(combo, 7), -1);
    // All items carry the same text, so only their data (5, 6, 7) can tell them apart. Searching
    // for 7 must give index 2, and 8 lies just past the last value.
    for (int i = 0; i < 3; ++i) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"item"));
        SendMessageW(combo, CB_SETITEMDATA, i, 5 + i);
    }
    EXPECT_EQ(UTL_ComboFindItemData(combo, 7), 2);
    EXPECT_EQ(UTL_ComboFindItemData(combo, 8), -1);
    EXPECT_EQ(UTL_ComboFindItemData(nullptr, 5), -1);
}

TEST_F(WindowHelpersTest, ClipboardTakesACopy) {
    // The caller opens, empties and closes the clipboard; the helper is called in between.
    ASSERT_TRUE(OpenClipboard(parent));
    EmptyClipboard();
    EXPECT_EQ(UTL_SetClipboardText(L"copied ä"), 1);
    CloseClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("copied ä"));
    EXPECT_EQ(UTL_SetClipboardText(nullptr), 0);
}

// Icon sizes outside the three known ones fall back to the small bar; the
// image list follows the size and goes with UTL_FreeToolbarImages.
TEST_F(WindowHelpersTest, ToolbarsTakeTheirSizeFromTheIconSetting) {
    // The toolbar class must be registered before CreateWindowExW can make a bar.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    // In each row the height is the icon size plus 6. The settings 3 and -1 lie on either side of
    // the known range and expect the same values as 0.
    const struct { int setting, pixels, height; } sizes[] = {{0, 16, 22}, {1, 24, 30}, {2, 32, 38}, {3, 16, 22}, {-1, 16, 22}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(UTL_ToolbarIconPixels(c.setting), c.pixels);
        // The icon pixels are compared unscaled, but the height is scaled and cut to a whole
        // number: at a factor of 1.25, 22 becomes 27.
        EXPECT_EQ(UTL_ToolbarHeight(c.setting), static_cast<int>(c.height * sy));
        HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 0, 0, 300, 40,
                                   parent, reinterpret_cast<HMENU>(600), nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
        const int icons[2] = {91, 92};
        // The separator counts as a button but needs no image, so three buttons go with two icons.
        // Command 102 has no enabled state and must be reported as disabled.
        const TBBUTTON buttons[3] = {UTL_ToolbarButton(0, 101, BTNS_BUTTON, TBSTATE_ENABLED),
                                     UTL_ToolbarButton(0, 0, BTNS_SEP, 0),
                                     UTL_ToolbarButton(1, 102, BTNS_BUTTON, 0)};
        UTL_FillToolbar(bar, nullptr, c.setting, icons, 2, buttons, 3);
        EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 3);
        EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONENABLED, 101, 0));
        EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONENABLED, 102, 0));
        auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETIMAGELIST, 0, 0));
        ASSERT_NE(images, nullptr);
        EXPECT_EQ(ImageList_GetImageCount(images), 2);
        int w = 0, h = 0;
        ImageList_GetIconSize(images, &w, &h);
        EXPECT_EQ(w, static_cast<int>(c.pixels * sx));
        // A toolbar does not destroy its image list with itself, so the list is freed while the
        // bar can still be asked for it.
        UTL_FreeToolbarImages(bar);
        EXPECT_EQ(SendMessageW(bar, TB_GETIMAGELIST, 0, 0), 0);
        DestroyWindow(bar);
    }
    UTL_FillToolbar(nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    UTL_FreeToolbarImages(nullptr);
}

TEST_F(WindowHelpersTest, ToolTipsComeFromTheCommandTable) {
    const UTL_ToolTip tips[2] = {{101, L"Add row"}, {102, L"Insert row"}};
    NMTTDISPINFOW info{};
    // The command id arrives in idFrom. 102 is the second entry, so the search has to go past the
    // first.
    info.hdr.idFrom = 102;
    info.hdr.code = TTN_GETDISPINFOW;
    EXPECT_EQ(UTL_AnswerToolTip(&info.hdr, tips, 2), 1);
    EXPECT_STREQ(info.lpszText, L"Insert row");
    // Another command, another notification, no table: not answered.
    info.lpszText = nullptr;
    info.hdr.idFrom = 103;
    EXPECT_EQ(UTL_AnswerToolTip(&info.hdr, tips, 2), 0);
    // 101 is in the table, so here only the notification code can be the reason for the refusal.
    info.hdr.idFrom = 101;
    info.hdr.code = NM_CLICK;
    EXPECT_EQ(UTL_AnswerToolTip(&info.hdr, tips, 2), 0);
    EXPECT_EQ(info.lpszText, nullptr);
    EXPECT_EQ(UTL_AnswerToolTip(nullptr, tips, 2), 0);
    EXPECT_EQ(UTL_AnswerToolTip(&info.hdr, nullptr, 2), 0);
}

TEST(Colors, ExchangeAndBlend) {
    // The lowest and third bytes change places and the top byte is cleared: 11 22 33 44 becomes 00
    // 44 33 22. Applied twice, this gives back the colour without its top byte.
    EXPECT_EQ(UTL_ColorrefToRgb(0x11223344u), 0x00443322u);
    EXPECT_EQ(UTL_ColorrefToRgb(UTL_ColorrefToRgb(0xAA123456u)), 0x00123456u);
    EXPECT_EQ(UTL_RgbToColorref(0x00FF8000u), 0x000080FFu);
    // The factor is the share of the first colour. Half of 255 is 127.5, cut to 7F in both
    // channels. Factors beyond 0 and 1 act as those limits.
    EXPECT_EQ(UTL_BlendColors(0x000000FFu, 0x0000FF00u, 0.5), 0x00007F7Fu);
    EXPECT_EQ(UTL_BlendColors(0x000000FFu, 0x0000FF00u, 2.0), 0x000000FFu);
    EXPECT_EQ(UTL_BlendColors(0x000000FFu, 0x0000FF00u, -1.0), 0x0000FF00u);
}

}  // namespace
