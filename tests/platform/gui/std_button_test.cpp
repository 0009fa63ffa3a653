// "Button" and "Static": clicks, check states, radio groups, dialog codes,
// colours, icons and the notifications of both.
#include <QAbstractButton>

#include "control_test_support.h"
#include "platform/core/message_box.h"
#include "platform/gui/gdi_internal.h"

using namespace ctest;

namespace {

// Drives push buttons, check boxes, radio buttons, group boxes and static controls with window
// messages and Qt input, then checks their answers, their pixels and the notifications recorded
// for them. Counts from CountCode add up within a test, so a later expectation includes earlier
// clicks. Qt mouse clicks are followed by Pump or RunUntil before their effects are checked, while
// sent messages are checked at once. ColorBrush() is shared state: a test that sets it deletes the
// brush and nulls it before ending.
class ButtonTest : public ControlTest {};

TEST_F(ButtonTest, PushButtonClickAndDialogCodes) {
    HWND ok = Ctl(L"Button", L"&OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 10, 80, 24, IDOK);
    HWND cancel = Ctl(L"Button", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 100, 10, 80, 24, IDCANCEL);
    EXPECT_EQ(SendMessageW(ok, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessageW(cancel, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    // The dialog code must follow the current style, not the one given at creation: the same
    // handle now stops answering as the default button.
    SendMessageW(ok, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageW(ok, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);

    QTest::mouseClick(Inner(cancel), Qt::LeftButton);
    Pump();
    EXPECT_EQ(CountCode(cancel, BN_CLICKED), 1);
    // No Pump follows, so BM_CLICK has to deliver BN_CLICKED before SendMessageW returns.
    SendMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_EQ(CountCode(ok, BN_CLICKED), 1);

    // The space bar clicks the focused button, through the queue.
    SetFocus(cancel);
    Key(cancel, Qt::Key_Space);
    EXPECT_EQ(CountCode(cancel, BN_CLICKED), 2);

    // A disabled button ignores even a programmed click, so the total stays at 2.
    EnableWindow(cancel, FALSE);
    SendMessageW(cancel, BM_CLICK, 0, 0);
    EXPECT_EQ(CountCode(cancel, BN_CLICKED), 2);
    // The ampersand marking the mnemonic belongs to the window text and must come back unchanged.
    EXPECT_EQ(Text(ok), L"&OK");
}

TEST_F(ButtonTest, CheckBoxesFollowTheirKind) {
    HWND autoBox = Ctl(L"Button", L"Auto", BS_AUTOCHECKBOX, 10, 10, 100, 20, 201);
    HWND manual = Ctl(L"Button", L"Manual", BS_CHECKBOX, 10, 40, 100, 20, 202);
    HWND three = Ctl(L"Button", L"Three", BS_AUTO3STATE, 10, 70, 100, 20, 203);
    EXPECT_EQ(SendMessageW(autoBox, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
    // Both boxes get the same click, but only the automatic one changes its own state. BS_CHECKBOX
    // just notifies and leaves the check to its parent.
    QTest::mouseClick(Inner(autoBox), Qt::LeftButton);
    QTest::mouseClick(Inner(manual), Qt::LeftButton);
    Pump();
    EXPECT_EQ(SendMessageW(autoBox, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(manual, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(CountCode(manual, BN_CLICKED), 1);
    // Setting the check by message changes the state silently: the count remains 1 from the mouse
    // click.
    SendMessageW(manual, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(manual, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(CountCode(manual, BN_CLICKED), 1);

    // Each click moves one step through unchecked, checked, indeterminate and back to unchecked,
    // so three clicks close the cycle.
    SendMessageW(three, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageW(three, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    SendMessageW(three, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The pushed look is separate from the check state. BM_GETSTATE combines several flags, hence
    // the mask instead of an equality test.
    SendMessageW(three, BM_SETSTATE, TRUE, 0);
    EXPECT_TRUE(SendMessageW(three, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

TEST_F(ButtonTest, AutoRadioClearsItsGroupOnly) {
    // WS_GROUP starts a new group, so a and b form one and c stands alone in the next.
    HWND a = Ctl(L"Button", L"A", BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 80, 20, 301);
    HWND b = Ctl(L"Button", L"B", BS_AUTORADIOBUTTON, 10, 35, 80, 20, 302);
    HWND c = Ctl(L"Button", L"C", BS_AUTORADIOBUTTON | WS_GROUP, 10, 60, 80, 20, 303);
    EXPECT_EQ(SendMessageW(a, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
    // Checks one button in each group first. The click on b must then clear a, its neighbour, and
    // leave c checked across the group border.
    SendMessageW(a, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
    QTest::mouseClick(Inner(b), Qt::LeftButton);
    Pump();
    EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(CountCode(b, BN_CLICKED), 1);
}

TEST_F(ButtonTest, GroupBoxAndOwnerDraw) {
    HWND g = Ctl(L"Button", L"Group", BS_GROUPBOX, 5, 5, 200, 100, 401);
    // A group box is of class Button but answers as a static, since it takes no keyboard input.
    EXPECT_EQ(SendMessageW(g, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    HWND od = Ctl(L"Button", L"", BS_OWNERDRAW, 10, 120, 80, 24, 402);
    // Grabbing makes the widget paint, which asks the parent to draw it. More than one paint is
    // allowed, so the count has only a lower bound.
    const QImage shot = Inner(od)->grab().toImage();
    EXPECT_GE(DrawCount(), 1);
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(255, 0, 0));
}

// A disabled control writes its text in the grey of disabled text whatever
// text colour its parent's WM_CTLCOLOR* answer gives, so that it looks as
// unavailable as it is; the parent's brush still fills its background.
TEST_F(ButtonTest, DisabledControlsGreyTheirTextUnderTheParentsColours) {
    // This brush must live until the last control in the loop has been painted, as it serves for
    // every background.
    ColorBrush() = CreateSolidBrush(RGB(255, 255, 200));
    // Wide letters give enough coloured pixels for the count below to be meaningful.
    const struct {
        const wchar_t* cls;
        const wchar_t* text;
        DWORD style;
    } kinds[] = {
        {L"Button", L"MMMMMMMM", BS_AUTOCHECKBOX},
        {L"Button", L"MMMMMMMM", BS_AUTORADIOBUTTON},
        {L"Static", L"MMMMMMMM", SS_LEFT},
        {L"Edit", L"MMMMMMMM", ES_AUTOHSCROLL},
    };
    int id = 600;
    for (const auto& k : kinds) {
        for (const bool enabled : {true, false}) {
            // The increment comes first, so the four kinds in two states use ids 601 to 608. They
            // share one position, which is why each is destroyed before the next is made.
            HWND h = Ctl(k.cls, k.text, k.style | (enabled ? 0 : WS_DISABLED), 10, 10, 160, 22, ++id);
            InvalidateRect(h, nullptr, TRUE);
            UpdateWindow(h);
            Pump();
            const QImage shot = W(h)->grab().toImage();
            int parentsText = 0;  // pixels in the navy the parent asked for
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // The limits accept navy (0,0,128) and slightly blended edges but reject grey,
                    // whose red and green are too high. A half blend with the background, about
                    // (128,128,164), is rejected too.
                    if (c.blue() > 90 && c.red() < 50 && c.green() < 50) ++parentsText;
                }
            // The enabled pass proves that the count can find the parent's colour. Without it,
            // zero for the disabled control could simply mean that no text was drawn.
            if (enabled)
                EXPECT_GT(parentsText, 10) << QString::fromWCharArray(k.cls).toStdString() << " " << k.style;
            else
                EXPECT_EQ(parentsText, 0) << QString::fromWCharArray(k.cls).toStdString() << " " << k.style;
            DestroyWindow(h);
        }
    }
    DeleteObject(ColorBrush());
    ColorBrush() = nullptr;
}

TEST_F(ButtonTest, StaticTextIconNotifyAndColours) {
    HWND s = Ctl(L"Static", L"Label", SS_LEFT, 10, 10, 100, 20, 501);
    EXPECT_EQ(SendMessageW(s, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    EXPECT_EQ(Text(s), L"Label");
    SetWindowTextW(s, L"Other");
    EXPECT_EQ(Text(s), L"Other");
    // A static without SS_NOTIFY lets the mouse through to the window beneath it.
    EXPECT_EQ(SendMessageW(s, WM_NCHITTEST, 0, 0), HTTRANSPARENT);

    ColorBrush() = CreateSolidBrush(RGB(0, 255, 0));
    InvalidateRect(s, nullptr, TRUE);
    UpdateWindow(s);
    bool asked = false;
    // The message's lParam carries the control's handle. Comparing it keeps a question about
    // another control from satisfying the test.
    for (const Note& n : Notes())
        if (n.msg == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(n.lParam) == s) asked = true;
    EXPECT_TRUE(asked);
    // The sample lies near the bottom right corner, clear of the short left-aligned text, so it
    // shows the brush alone.
    const QImage shot = Inner(s)->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2), QColor(0, 255, 0));
    DeleteObject(ColorBrush());
    ColorBrush() = nullptr;

    // SS_NOTIFY is what makes this static report clicks. The click goes to the outer widget here,
    // not to the inner one.
    HWND n = Ctl(L"Static", L"Click", SS_NOTIFY | SS_CENTER, 10, 40, 100, 20, 502);
    QTest::mouseClick(W(n), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(wtest::RunUntil([&] { return CountCode(n, STN_CLICKED) == 1; }));

    HWND icon = Ctl(L"Static", L"", SS_ICON, 10, 70, 32, 32, 503);
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    HICON h = PLT_CreateIconFromImage(img);
    // Setting an icon returns the previous one, which is null for a new control.
    EXPECT_EQ(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(h), 0), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)), h);
    const QImage iconShot = Inner(icon)->grab().toImage();
    EXPECT_EQ(iconShot.pixelColor(8, 8), QColor(Qt::blue));
    // The test still owns the icon, so it destroys the control that shows it first and the handle
    // afterwards.
    DestroyWindow(icon);
    DestroyIcon(h);

    // A bitmap picture: drawn at its own size, centred with SS_CENTERIMAGE.
    HWND pic = Ctl(L"Static", L"", SS_BITMAP | SS_CENTERIMAGE, 10, 110, 40, 30, 504);
    HDC screen = GetDC(nullptr);
    // The bitmap is made from the screen's DC because a new memory DC holds a monochrome bitmap,
    // and one made compatible with that would lose the red.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 10, 10);
    ReleaseDC(nullptr, screen);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bmp);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 10, 10};
    FillRect(mem, &all, red);
    // The bitmap must leave the memory DC before the control uses it, because a bitmap can be
    // selected into only one DC at a time.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(red);
    EXPECT_EQ(SendMessageW(pic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp)), 0);
    EXPECT_EQ(reinterpret_cast<HBITMAP>(SendMessageW(pic, STM_GETIMAGE, IMAGE_BITMAP, 0)), bmp);
    const QImage picShot = Inner(pic)->grab().toImage();
    // Centring 10x10 in 40x30 puts the picture at x 15 to 24 and y 10 to 19. Point (20,15) is
    // therefore inside it and (2,2) outside. A picture stretched or placed at the corner would
    // turn (2,2) red.
    EXPECT_EQ(picShot.pixelColor(20, 15), QColor(255, 0, 0));
    EXPECT_NE(picShot.pixelColor(2, 2), QColor(255, 0, 0));
    DestroyWindow(pic);
    DeleteObject(bmp);
}

}  // namespace
