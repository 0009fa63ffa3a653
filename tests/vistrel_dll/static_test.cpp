// The static text control: a control from a dialog template, alignment with
// and without multi-line, the text through its property, the window text and
// the info record, the disabled look and bad input.
#include <cmath>
#include <string>

#include "platform/gui/winuser_dlg.h"
#include "tests/vistrel_dll/small_test_support.h"

namespace {

// The box that holds the dark pixels inside the frame.
QRect Ink(const QImage& image) {
    // The loops leave out the outermost pixel on each side, so a one-pixel frame never counts as
    // ink. A default QRect is null and |= with it gives the other rectangle, so the first dark
    // pixel sets the box. Without a dark pixel the result stays empty, which the callers test with
    // isEmpty.
    QRect box;
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            if (qGray(image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    return box;
}

// The id 101 is what GetDlgItem looks up below, and the title is the text the test reads back from
// the control.
const PLT_ResDialogItem kItems[] = {
    {WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 120, 30, 101, L"VSLSTATICCLASS", L"Test 1234", 0},
};
// The last two values are the item array and its length, so the 1 has to grow with kItems.
const PLT_ResDialog kDialog = {WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 200, 80, nullptr, 0, nullptr, L"Static",
                               nullptr, 0, 0, 0, 0, kItems, 1};
// 700 is the number that CreateDialogParamW asks for through MAKEINTRESOURCEW.
const PLT_ResEntry kResources[] = {{RT_DIALOG, 700, nullptr, &kDialog}};

// FALSE tells the dialog manager that the message was not handled, so each one gets its default
// treatment.
INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class StaticTest : public vtest_small::SmallTest {
protected:
    // The default size matters: the alignment test computes with 160 by 80, that is a centre of
    // (80, 40) and a bottom edge at 80. Pass style 0 for a control that must not report focus
    // changes.
    HWND Text(const wchar_t* text, int cx = 160, int cy = 80, DWORD style = VSLS_NOTIFY) {
        return Control(L"VslStaticClass", 10, 10, cx, cy, style, text);
    }
};

TEST_F(StaticTest, TemplateControlShowsItsTextCentredInBoldOnWhiteWithAFrame) {
    // The resources have to be registered before the dialog is created, since the template is
    // looked up by its number.
    ASSERT_TRUE(PLT_RegisterResources(vtest_vsl::TestInstance(), kResources, 1));
    HWND dlg = CreateDialogParamW(vtest_vsl::TestInstance(), MAKEINTRESOURCEW(700), host, PlainDialog, 0);
    ASSERT_NE(dlg, nullptr);
    HWND h = GetDlgItem(dlg, 101);
    ASSERT_NE(h, nullptr);
    wchar_t text[32];
    // The terminator is not counted: four letters, a space and four digits make 9.
    EXPECT_EQ(9, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    // The message carries no buffer size, so the buffer must be large enough for the whole text
    // and its terminator.
    ASSERT_EQ(0, SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(std::wstring(text), L"Test 1234");
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(image, "static_template");
    const int w = image.width(), hgt = image.height();
    // Opposite corners are checked for the black frame, and the pixel at (2, 2) for the white
    // background just inside it.
    EXPECT_EQ(Px(image, 0, 0), 0u);
    EXPECT_EQ(Px(image, w - 1, hgt - 1), 0u);
    EXPECT_EQ(Px(image, 2, 2), 0xFFFFFFu);
    const QRect ink = Ink(image);
    ASSERT_FALSE(ink.isEmpty());
    // The tolerance of a few pixels allows for the uneven shape of the glyphs, whose ink is seldom
    // exactly in the middle of the line.
    EXPECT_NEAR(ink.center().x(), w / 2, 2);
    EXPECT_NEAR(ink.center().y(), hgt / 2, 3);
    EXPECT_GE(ink.height(), 9);
    // Bold: more ink than the same text in the normal weight.
    const int bold = vtest_vsl::CountColor(image, 0);
    FontSpec normal = VSL_Font(14, FW_NORMAL, 0);
    SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_FONT, reinterpret_cast<LPARAM>(&normal));
    // The second picture has to be taken after the font was set. The frame is black in both
    // pictures, so the difference in the counts comes from the letters.
    const int thin = vtest_vsl::CountColor(Picture(h, VSLM_REDRAW, 0), 0);
    EXPECT_GT(bold, thin + 10);
    DestroyWindow(dlg);
}

TEST_F(StaticTest, AlignmentCodesWithAndWithoutMultiLine) {
    HWND h = Text(L"Ab\nCd\nEf");
    // With the frame off, what Ink finds is the text alone.
    SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_FRAME, 0);
    struct Case {
        int code;
        int multi;
        const char* name;
    };
    // Even indexes are the single-line cases and odd ones the multi-line cases of the same code.
    // The checks after the loop use these positions, so a new case belongs at the end.
    const Case cases[] = {{6, 0, "6"}, {6, 1, "6_multi"}, {4, 0, "4"}, {4, 1, "4_multi"},
                          {10, 0, "10"}, {10, 1, "10_multi"}, {12, 0, "12"}, {12, 1, "12_multi"}};
    QRect ink[8];
    QImage pictures[8];
    for (int i = 0; i < 8; ++i) {
        SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_ALIGN, cases[i].code);
        SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_MULTILINE, cases[i].multi);
        pictures[i] = Picture(h, VSLM_REDRAW, 0);
        vtest_vsl::SavePicture(pictures[i], std::string("static_align_") + cases[i].name);
        ink[i] = Ink(pictures[i]);
        // An empty box would make the position checks below meaningless, so the test stops here
        // and names the case.
        ASSERT_FALSE(ink[i].isEmpty()) << cases[i].name;
    }
    // 6: top left; one line, or three lines from the top.
    EXPECT_LE(ink[0].left(), 5);
    EXPECT_LE(ink[0].top(), 8);
    // The heights tell one line from three: a single line stays below 18 pixels, while three lines
    // exceed 35.
    EXPECT_LT(ink[0].height(), 18);
    EXPECT_LE(ink[1].top(), 8);
    EXPECT_GT(ink[1].height(), 35);
    // 4: centred at the bottom; multi-line puts the last line at the bottom margin.
    EXPECT_GE(ink[2].bottom(), 80 - 2 - 8);
    // 80 is half the default width of 160.
    EXPECT_NEAR(ink[2].center().x(), 80, 3);
    EXPECT_GE(ink[3].bottom(), 80 - 2 - 8);
    EXPECT_GT(ink[3].height(), 35);
    // 10: centred both ways, the block of three lines too.
    EXPECT_NEAR(ink[4].center().y(), 40, 3);
    // The middle of the 80 pixel height is 40. The block of three lines gets one pixel more
    // tolerance than the single line.
    EXPECT_NEAR(ink[5].center().y(), 40, 4);
    EXPECT_GT(ink[5].height(), 35);
    // 12 is drawn as 10.
    EXPECT_EQ(pictures[6], pictures[4]);
    EXPECT_EQ(pictures[7], pictures[5]);
}

TEST_F(StaticTest, TextPropertyWindowTextAndInfoRecord) {
    HWND h = Text(L"Window");
    ASSERT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(L"Pressure")));
    EXPECT_EQ(8, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    wchar_t window[32];
    GetWindowTextW(h, window, 32);
    // The text property and the window text are separate here: setting the property to "Pressure"
    // leaves "Window" in place, while WM_GETTEXTLENGTH answers 8 for the property.
    EXPECT_EQ(std::wstring(window), L"Window");
    uint32_t length = 0;
    SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_TEXTLENGTH, reinterpret_cast<LPARAM>(&length));
    EXPECT_EQ(length, 8u);
    // 87 is ERROR_INVALID_PARAMETER: the length can be read but not set.
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_TEXTLENGTH, 3));
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_TEXT, 0));  // NULL leaves the text
    EXPECT_EQ(8, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));

    SetWindowTextW(h, L"Column 7");
    EXPECT_EQ(8, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(L"Flow 1"));

    // Info with a 5-character buffer and a 7-character text.
    SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(L"1234567"));
    // The z characters make it visible how far the control writes.
    wchar_t buffer[8] = L"zzzzzzz";
    StaticInfo info{};
    info.text = buffer;
    // On the way in textLength is the room in the buffer, terminator included, so 5 leaves space
    // for "1234". On the way out it holds the full length, 7, which tells the caller that the text
    // was cut.
    info.textLength = 5;
    ASSERT_EQ(0, SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(std::wstring(buffer), L"1234");
    EXPECT_EQ(info.textLength, 7u);
    EXPECT_EQ(info.mask, 0xFFFFu);
    EXPECT_EQ(info.align, 10);
    EXPECT_DOUBLE_EQ(info.frameWidth, 0.6);
    EXPECT_EQ(info.margins[3], 2);
    EXPECT_EQ(std::wstring(info.font.face), L"Arial");
    EXPECT_EQ(info.font.weight, 700u);
    // A record without a buffer still gets the length, so a caller can ask first and allocate
    // afterwards.
    StaticInfo ask{};
    SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&ask));
    EXPECT_EQ(ask.textLength, 7u);

    StaticInfo set{};
    // Only the fields named in the mask are to be applied. A null text under VSLSI_TEXT empties
    // the control, unlike a null VSLP_STATIC_TEXT, which leaves the text alone.
    set.mask = VSLSI_TEXT | VSLSI_TEXTCOLOR;
    set.text = nullptr;
    set.textColor = 0x0000FF;
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&set)));
    EXPECT_EQ(0, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    // The buffer starts non-empty, so a zero in front proves that the control wrote a terminator
    // for the empty text.
    wchar_t empty[4] = L"abc";
    SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(empty));
    EXPECT_EQ(empty[0], 0);
}

TEST_F(StaticTest, DisabledGreysFrameAndBackgroundAndText) {
    HWND h = Text(L"Off");
    SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_BKCOLOR, 0x00FFFF00);
    EnableWindow(h, FALSE);
    const QImage image = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(image, "static_disabled");
    // The enabled frame is black, so its disabled colour is the one derived from 0.
    EXPECT_EQ(Px(image, 0, 0), VSL_DisabledColor(0, TRUE));
    EXPECT_EQ(Px(image, 3, 3), VSL_DisabledColor(0x00FFFF00, TRUE));
    EXPECT_GT(vtest_vsl::CountColor(image, 0x92A1A1), 5);
    // No pure black may remain, which covers the frame and the letters at once.
    EXPECT_EQ(vtest_vsl::CountColor(image, 0), 0);
}

TEST_F(StaticTest, FocusNotificationsNeedTheStyle) {
    HWND loud = Text(L"a");
    HWND quiet = Text(L"b", 50, 20, 0);
    // The focus goes from loud to quiet to host, so both controls gain and lose it. Only the two
    // codes from loud may arrive, because quiet was made with style 0.
    SetFocus(loud);
    SetFocus(quiet);
    SetFocus(host);
    std::vector<int> expected{VSLN_SETFOCUS, VSLN_KILLFOCUS};
    EXPECT_EQ(vtest_small::Codes(), expected);
    EXPECT_EQ(vtest_small::Heards().front().from, loud);
}

TEST_F(StaticTest, BadInputLeavesTheControlAsItWas) {
    HWND h = Text(L"keep");
    uint32_t v = 0;
    // These three properties are passed by pointer, and a null pointer is answered with 13,
    // ERROR_INVALID_DATA.
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_FRAMEWIDTH, 0));
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_MARGINS, 0));
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_FONT, 0));
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, 99, 0));
    EXPECT_EQ(87, SendMessageW(h, VSLM_GETPROP, 99, reinterpret_cast<LPARAM>(&v)));
    // Reading into a null pointer gives 6, ERROR_INVALID_HANDLE, as does an info message without a
    // record.
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_ALIGN, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETINFO, 0, 0));
    double width = 0;
    SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_FRAMEWIDTH, reinterpret_cast<LPARAM>(&width));
    EXPECT_DOUBLE_EQ(width, 0.6);
    // The results are not checked: the point is that drawing returns with a huge, a negative and a
    // not-a-number width.
    for (double odd : {1e300, -5.0, std::nan("")}) {
        SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_FRAMEWIDTH, reinterpret_cast<LPARAM>(&odd));
        Picture(h, VSLM_REDRAW, 0);
    }
    // The high word of wParam is not part of the id.
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, MAKEWPARAM(VSLP_STATIC_ALIGN, 7), 3));
    // The 7 in the high word was ignored, so the value 3 reached the alignment property.
    SendMessageW(h, VSLM_GETPROP, VSLP_STATIC_ALIGN, reinterpret_cast<LPARAM>(&v));
    EXPECT_EQ(v, 3u);
    // Negative margins and a zero size.
    const int32_t margins[4] = {-50, -0x7FFFFFFF, 500, -0x7FFFFFFF};
    // -0x7FFFFFFF is one above the smallest 32-bit value, so adding to or subtracting from such
    // margins can easily overflow. They are accepted, and the next picture has to cope with them.
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_MARGINS, reinterpret_cast<LPARAM>(margins)));
    Picture(h, VSLM_REDRAW, 0);
    MoveWindow(h, 0, 0, 0, 0, TRUE);
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(4, SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));

    // Once its state is gone the control answers 6 to its own messages, and a repaint must still
    // return.
    DropState(h);
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETPROP, VSLP_STATIC_ALIGN, 1));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&v)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_REDRAW, 0, 0));
    UpdateWindow(h);
}

}  // namespace
