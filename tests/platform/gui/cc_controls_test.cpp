// Tab control, up-down, progress bar and image lists: their messages and
// notifications, driven directly and through Qt input.
#include <vector>

#include "cc_test_support.h"
#include "platform/gui/cc_internal.h"
#include "platform/gui/gdi_internal.h"

using namespace cctest;
using wtest::RunUntil;
using wtest::Settle;

namespace {

class TabTest : public CcTest {};

// Appends n tabs with the texts "Page 0", "Page 1" and so on and lParam 10 + i, checking that each
// insertion returns its own index. It gives the handle back so that it can be wrapped around the
// call that creates the control.
HWND AddTabs(HWND tab, int n) {
    for (int i = 0; i < n; ++i) {
        // pszText needs a writable pointer, so the text is a named string that lives until the
        // insertion is done.
        std::wstring text = L"Page " + std::to_wstring(i);
        TCITEMW it{};
        it.mask = TCIF_TEXT | TCIF_PARAM;
        it.pszText = text.data();
        it.lParam = 10 + i;
        EXPECT_EQ(TabCtrl_InsertItem(tab, i, &it), i);
    }
    return tab;
}

TEST_F(TabTest, ItemsSelectionAndGeometry) {
    HWND tab = AddTabs(Control(WC_TABCONTROLW, 0, 10, 10, 400, 200), 3);
    EXPECT_EQ(TabCtrl_GetItemCount(tab), 3);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 0);
    // TabCtrl_SetCurSel returns the previous selection, which is 0 because the first tab inserted
    // became the current one.
    EXPECT_EQ(TabCtrl_SetCurSel(tab, 2), 0);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 2);
    EXPECT_TRUE(Notes().empty());  // the program's own changes are not notified
    RECT a{}, b{};
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 0, &a));
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 1, &b));
    EXPECT_EQ(a.right, b.left);
    EXPECT_EQ(TabCtrl_GetRowCount(tab), 1);
    RECT page{0, 0, 400, 200};
    // FALSE turns a window rectangle into the page area below the tabs and TRUE does the reverse.
    // Going there and back must give the starting values, top 0 and right 400.
    TabCtrl_AdjustRect(tab, FALSE, &page);
    EXPECT_GE(page.top, a.bottom);
    RECT back = page;
    TabCtrl_AdjustRect(tab, TRUE, &back);
    EXPECT_EQ(back.top, 0);
    EXPECT_EQ(back.right, 400);
    TabCtrl_SetPadding(tab, 20, 3);
    RECT wide{};
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 0, &wide));
    // Padding counts on both sides of the text: 2 * (20 - 6) = 28, so the expected growth rests on
    // a default horizontal padding of 6.
    EXPECT_EQ(wide.right - wide.left, a.right - a.left + 28);
    EXPECT_TRUE(TabCtrl_DeleteItem(tab, 0));
    // The tab removed was in front of the selected one, so the same page stays selected and its
    // index drops from 2 to 1.
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
}

TEST_F(TabTest, MultilineRowsAndButtons) {
    // Six tabs don't fit into a width of 120, and TCS_MULTILINE wraps them instead of scrolling.
    HWND tab = AddTabs(Control(WC_TABCONTROLW, TCS_MULTILINE | TCS_BUTTONS | TCS_FLATBUTTONS, 10, 10, 120, 200), 6);
    EXPECT_GT(TabCtrl_GetRowCount(tab), 1);
}

TEST_F(TabTest, ClicksAskThenChangeThenTell) {
    HWND tab = AddTabs(Control(WC_TABCONTROLW, 0, 10, 10, 400, 200), 3);
    Settle();
    RECT r{};
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 1, &r));
    QTest::mouseClick(W(tab), Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    // NM_CLICK comes last, after the selection has changed, so once it is here the full list can
    // be compared.
    ASSERT_TRUE(WaitFor(NM_CLICK));
    EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);

    // A refusal leaves the page where it is.
    Notes().clear();
    // TRUE in reply to TCN_SELCHANGING forbids the change. NM_CLICK is still sent, and so it can
    // mark the end of the refused click too.
    Answer() = [](NMHDR* h) -> LRESULT { return h->code == TCN_SELCHANGING ? TRUE : 0; };
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 2, &r));
    QTest::mouseClick(W(tab), Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_TRUE(WaitFor(NM_CLICK));
    EXPECT_EQ(CountCode(TCN_SELCHANGE), 0);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);

    // The refusal has to be taken away first, or the arrow key could not change the page either.
    Answer() = nullptr;
    Notes().clear();
    SetFocus(tab);
    QTest::keyClick(W(tab), Qt::Key_Right);
    ASSERT_TRUE(WaitFor(TCN_SELCHANGE));
    // The key goes from tab 1 to tab 2 and asks just as a click does, with TCN_KEYDOWN in front
    // and no NM_CLICK. The list is compared exactly, so a stray note from setting the focus would
    // fail here.
    EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE}));
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 2);
}

class UpDownTest : public CcTest {};

TEST_F(UpDownTest, RangePositionAndBuddy) {
    HWND edit = Control(L"Edit", WS_BORDER, 10, 10, 80, 22, 5);
    // With UDS_SETBUDDYINT the position is written into the buddy's text, and UDS_NOTHOUSANDS
    // keeps it "1234" with no separator.
    HWND ud = Control(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0, 16, 22, 6);
    int lo = 0, hi = 0;
    SendMessageW(ud, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(lo, 100);  // the default range runs backwards
    EXPECT_EQ(hi, 0);
    SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(ud, UDM_GETBUDDY, 0, 0)), edit);
    RECT er, ur;
    GetWindowRect(edit, &er);
    GetWindowRect(ud, &ur);
    // Both rectangles are read after UDM_SETBUDDY, because UDS_ALIGNRIGHT moves the up-down to the
    // buddy's right edge and makes the buddy narrower to fit it.
    EXPECT_EQ(er.right, ur.left);  // aligned against the buddy
    SendMessageW(ud, UDM_SETRANGE32, 1, 5000);
    // The return value is the previous position, still 0 although the new range begins at 1:
    // setting a range doesn't move the position.
    EXPECT_EQ(SendMessageW(ud, UDM_SETPOS32, 0, 1234), 0);
    wchar_t buf[32];
    GetWindowTextW(edit, buf, 32);
    EXPECT_STREQ(buf, L"1234");
    SetWindowTextW(edit, L"77");
    // Starts as TRUE so that the FALSE checked below must have been written by the control. The
    // position itself is read from the buddy's text, which is why 77 comes back and not 1234.
    BOOL err = TRUE;
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&err)), 77);
    EXPECT_FALSE(err);
    SendMessageW(ud, UDM_SETPOS32, 0, 99999);
    // A position beyond the range is clamped to its end: 99999 becomes 5000.
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 5000);
}

TEST_F(UpDownTest, ClicksAskThenScroll) {
    // The control is 40 high, so y = 5 hits the up arrow and y = 35 the down arrow.
    HWND ud = Control(UPDOWN_CLASSW, UDS_WRAP, 10, 10, 16, 40, 6);
    SendMessageW(ud, UDM_SETRANGE32, 0, 3);
    SendMessageW(ud, UDM_SETPOS32, 0, 3);
    Settle();
    QTest::mouseClick(W(ud), Qt::LeftButton, Qt::NoModifier, QPoint(8, 5));  // the up arrow
    // SB_ENDSCROLL closes the sequence: first UDN_DELTAPOS asks, then WM_VSCROLL tells the new
    // position in its high word, then the scroll ends.
    ASSERT_TRUE(RunUntil([&] { return CountCode(SB_ENDSCROLL) > 0; }));
    ASSERT_GE(Notes().size(), 3u);
    EXPECT_EQ(Notes()[0].code, UDN_DELTAPOS);
    EXPECT_EQ(Notes()[1].msg, static_cast<UINT>(WM_VSCROLL));
    EXPECT_EQ(Notes()[1].code, static_cast<UINT>(SB_THUMBPOSITION));
    // With UDS_WRAP and the range 0 to 3, one step up from 3 gives 0.
    EXPECT_EQ(HIWORD(Notes()[1].wParam), 0);  // wrapped from the top
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 0);

    Notes().clear();
    // TRUE in reply to UDN_DELTAPOS cancels the step. The down arrow would have wrapped from 0 to
    // 3, so a position of 0 shows that it was refused. SB_ENDSCROLL is sent all the same, and the
    // wait relies on that.
    Answer() = [](NMHDR* h) -> LRESULT { return h->code == UDN_DELTAPOS ? TRUE : 0; };
    QTest::mouseClick(W(ud), Qt::LeftButton, Qt::NoModifier, QPoint(8, 35));
    ASSERT_TRUE(RunUntil([&] { return CountCode(SB_ENDSCROLL) > 0; }));
    EXPECT_EQ(CountCode(SB_THUMBPOSITION), 0);  // refused
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 0);
}

TEST_F(UpDownTest, ArrowKeysOfTheBuddy) {
    HWND edit = Control(L"Edit", WS_BORDER, 10, 10, 80, 22, 5);
    HWND ud = Control(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ARROWKEYS, 90, 10, 16, 22, 6);
    SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    SendMessageW(ud, UDM_SETRANGE32, 0, 10);
    SendMessageW(ud, UDM_SETPOS32, 0, 4);
    SetFocus(edit);
    Settle();
    // The key is sent to the edit, not to the up-down: with UDS_ARROWKEYS the up-down takes the
    // arrow keys from its buddy. One step up goes from 4 to 5 and asks once.
    SendMessageW(edit, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 5);
    EXPECT_EQ(CountCode(UDN_DELTAPOS), 1);
}

class ProgressTest : public CcTest {};

TEST_F(ProgressTest, RangeStepPositionAndColours) {
    HWND pb = Control(PROGRESS_CLASSW, 0, 10, 10, 200, 20);
    // The setters return the value they replace, so these lines also check the defaults: range 0
    // to 100, step 10, position 0.
    EXPECT_EQ(SendMessageW(pb, PBM_SETRANGE, 0, MAKELPARAM(0, 100)), MAKELONG(0, 100));
    EXPECT_EQ(SendMessageW(pb, PBM_SETSTEP, 1, 0), 10);
    EXPECT_EQ(SendMessageW(pb, PBM_SETPOS, 50, 0), 0);
    // Returns the position before the step, 50; the step of 1 set above then makes it 51.
    EXPECT_EQ(SendMessageW(pb, PBM_STEPIT, 0, 0), 50);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 51);
    // 51 + 100 is past the end of the range, so the position stops at 100.
    EXPECT_EQ(SendMessageW(pb, PBM_DELTAPOS, 100, 0), 51);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 100);
    SendMessageW(pb, PBM_SETRANGE32, 10, 20);
    // Narrowing the range pulls the position along: 100 is above the new upper limit and becomes
    // 20.
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 20);
    PBRANGE range{};
    // TRUE asks for the lower limit as the result, while the structure receives both.
    EXPECT_EQ(SendMessageW(pb, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 10);
    EXPECT_EQ(range.iHigh, 20);
    SendMessageW(pb, PBM_SETPOS, 15, 0);
    EXPECT_EQ(SendMessageW(pb, PBM_SETBARCOLOR, 0, RGB(0, 204, 0)), static_cast<LRESULT>(CLR_DEFAULT));
    // Forces the pending paint now, so that GetPixel reads the new position and colour.
    UpdateWindow(pb);
    HDC dc = GetDC(pb);
    // 15 in the range 10 to 20 is half of the 200 pixels, so the bar ends near x = 100: 50 is
    // inside it and 150 outside.
    EXPECT_EQ(GetPixel(dc, 50, 10), RGB(0, 204, 0));    // half full
    EXPECT_NE(GetPixel(dc, 150, 10), RGB(0, 204, 0));
    ReleaseDC(pb, dc);
}

class ImageListTest : public CcTest {};

TEST_F(ImageListTest, AddMaskedDrawAndIcons) {
    for (int size : {16, 24, 32}) {
        HIMAGELIST il = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 4, 4);
        ASSERT_NE(il, nullptr);
        // A strip of two images: red with a magenta key colour in the corner.
        HDC screen = GetDC(nullptr);
        HBITMAP strip = CreateCompatibleBitmap(screen, size * 2, size);
        ReleaseDC(nullptr, screen);
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, strip);
        RECT all{0, 0, size * 2, size};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(mem, &all, red);
        SetPixel(mem, 0, 0, RGB(255, 0, 255));
        // The strip is taken out of the device context before it goes to the image list, because a
        // bitmap should not be selected while another call uses it.
        SelectObject(mem, old);
        DeleteObject(red);
        // The result is the index of the first image added. The strip is twice as wide as one
        // image, so a single call adds two.
        EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
        EXPECT_EQ(ImageList_GetImageCount(il), 2);
        int cx = 0, cy = 0;
        EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
        EXPECT_EQ(cx, size);

        // Drawn onto white: the key colour stays clear, the rest is red.
        HBITMAP target = CreateCompatibleBitmap(mem, size, size);
        old = SelectObject(mem, target);
        RECT t{0, 0, size, size};
        FillRect(mem, &t, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EXPECT_TRUE(ImageList_Draw(il, 0, mem, 0, 0, ILD_TRANSPARENT));
        EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(mem, 3, 3), RGB(255, 0, 0));
        // With a background colour, ILD_NORMAL fills what the mask leaves.
        ImageList_SetBkColor(il, RGB(0, 0, 255));
        EXPECT_TRUE(ImageList_Draw(il, 0, mem, 0, 0, ILD_NORMAL));
        EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 0, 255));
        // Selected: blended with the highlight colour.
        EXPECT_TRUE(ImageList_Draw(il, 1, mem, 0, 0, ILD_SELECTED));
        EXPECT_NE(GetPixel(mem, 3, 3), RGB(255, 0, 0));

        HICON icon = ImageList_GetIcon(il, 0, ILD_NORMAL);
        ASSERT_NE(icon, nullptr);
        // ImageList_AddIcon appends, giving index 2, while ImageList_ReplaceIcon with a valid
        // index overwrites that image. That is why the count ends at 3 and not 4.
        EXPECT_EQ(ImageList_AddIcon(il, icon), 2);
        EXPECT_EQ(ImageList_ReplaceIcon(il, 1, icon), 1);
        EXPECT_EQ(ImageList_GetImageCount(il), 3);
        DestroyIcon(icon);
        SelectObject(mem, old);
        DeleteObject(target);
        DeleteObject(strip);
        DeleteDC(mem);
        EXPECT_TRUE(ImageList_Destroy(il));
        // The handle is no longer valid after the first call, and a second destroy must report
        // failure.
        EXPECT_FALSE(ImageList_Destroy(il));
    }
}

TEST_F(ImageListTest, IconsFollowTheDrawFlagsAndTheListGrowsInItsSteps) {
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 5);
    ASSERT_NE(il, nullptr);
    EXPECT_EQ(plt_cc::ImageCapacity(il), 2);
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP strip = CreateCompatibleBitmap(mem, 48, 16);
    HGDIOBJ old = SelectObject(mem, strip);
    RECT all{0, 0, 48, 16};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(mem, &all, red);
    DeleteObject(red);
    SetPixel(mem, 0, 0, RGB(255, 0, 255));
    SelectObject(mem, old);
    DeleteDC(mem);
    // 48 pixels in images of 16 make three, and the first of them gets index 0.
    EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
    DeleteObject(strip);
    // Three images in a list made for two, growing by five: room for seven.
    EXPECT_EQ(ImageList_GetImageCount(il), 3);
    EXPECT_EQ(plt_cc::ImageCapacity(il), 7);

    ImageList_SetBkColor(il, RGB(0, 0, 255));
    // One set of draw flags with the two pixels expected in the icon: the corner, which the mask
    // leaves clear, and the middle, which the picture covers.
    struct Row {
        UINT flags;
        QRgb corner;  // the key-coloured pixel
        QRgb middle;
    };
    // The list has a blue background by now. ILD_TRANSPARENT ignores it and leaves the corner with
    // alpha 0, ILD_NORMAL fills the corner with it, and ILD_MASK gives the mask itself, white
    // where clear and black where covered.
    const Row rows[] = {
        {ILD_TRANSPARENT, 0u, qRgb(255, 0, 0)},
        {ILD_NORMAL, qRgb(0, 0, 255), qRgb(255, 0, 0)},
        {ILD_MASK, qRgb(255, 255, 255), qRgb(0, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        HICON icon = ImageList_GetIcon(il, 0, row.flags);
        ASSERT_NE(icon, nullptr);
        const QImage img = PLT_GetIconImage(icon).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.pixel(0, 0), row.corner);
        EXPECT_EQ(img.pixel(8, 8), row.middle);
        DestroyIcon(icon);
    }
    HICON selected = ImageList_GetIcon(il, 0, ILD_TRANSPARENT | ILD_SELECTED);
    const QImage sel = PLT_GetIconImage(selected).convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(sel.pixel(8, 8), qRgb(255, 0, 0));  // blended with the highlight
    // The highlight is blended only into the covered pixels; the clear corner stays fully
    // transparent.
    EXPECT_EQ(qAlpha(sel.pixel(0, 0)), 0);
    DestroyIcon(selected);
    EXPECT_TRUE(ImageList_Destroy(il));
}

// A mask hides only what it covers: a separate mask narrower than the strip,
// and an icon whose mask is smaller than its picture.
TEST_F(ImageListTest, AMaskHidesOnlyThePixelsItCovers) {
    const DWORD blue = 0x000000FFu;  // 0x00RRGGBB, as CreateBitmap's 32-bit rows
    std::vector<DWORD> pixels(8 * 4, blue);
    HBITMAP strip = CreateBitmap(8, 4, 1, 32, pixels.data());
    // One-bit rows of whole 16-bit words: white (clear) in the first column only.
    const unsigned char maskBits[] = {0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0};
    HBITMAP mask = CreateBitmap(6, 4, 1, 1, maskBits);
    HIMAGELIST il = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
    ASSERT_NE(il, nullptr);
    // The list copies the pixels, so the strip remains the test's own and is used again for the
    // icon below, after the list is gone.
    EXPECT_EQ(ImageList_Add(il, strip, mask), 0);
    ASSERT_EQ(ImageList_GetImageCount(il), 2);
    // One pixel to look at: the image, the column within that image, and whether the mask leaves
    // it clear.
    struct Case {
        int index, x;
        bool clear;
    };
    // The second image starts at column 4: its columns 2 and 3 lie past the mask.
    const Case cases[] = {{0, 0, true}, {0, 1, false}, {0, 3, false}, {1, 0, false}, {1, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image " << c.index << " column " << c.x);
        HICON icon = ImageList_GetIcon(il, c.index, ILD_TRANSPARENT);
        ASSERT_NE(icon, nullptr);
        const QImage img = PLT_GetIconImage(icon).convertToFormat(QImage::Format_ARGB32);
        // Row 2 stands for the others, since the mask has the same bits in each row. The pixels
        // were given with a zero top byte and must still come out opaque, as qRgb has alpha 255.
        EXPECT_EQ(img.pixel(c.x, 2), c.clear ? 0u : qRgb(0, 0, 255));
        DestroyIcon(icon);
    }
    EXPECT_TRUE(ImageList_Destroy(il));

    // A 2 x 2 mask, all white, on the 8 x 4 picture.
    const unsigned char white[] = {0xC0, 0, 0xC0, 0};
    HBITMAP small = CreateBitmap(2, 2, 1, 1, white);
    // An icon, with no hotspot, taking the small bitmap as its mask and the strip as its picture.
    ICONINFO info{TRUE, 0, 0, small, strip};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    const QImage img = PLT_GetIconImage(icon).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(8, 4));
    // Only (1, 1) lies under the 2 x 2 mask and turns clear. (2, 1) is just to the right of it and
    // (1, 2) just below it, so both keep the blue of the picture.
    EXPECT_EQ(img.pixel(1, 1), 0u);
    EXPECT_EQ(img.pixel(2, 1), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(1, 2), qRgb(0, 0, 255));
    DestroyIcon(icon);
    // CreateIconIndirect copies its bitmaps, so destroying the icon doesn't free them and the test
    // deletes them itself.
    DeleteObject(small);
    DeleteObject(mask);
    DeleteObject(strip);
}

}  // namespace
