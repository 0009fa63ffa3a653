// The labelled boxes: insertion and deletion, box records, the value-only
// repaint, row wrapping and its notification, tooltips, the legend taken
// from a graph, mouse input and bad input.
#include <string>

#include "tests/vistrel_dll/small_test_support.h"

namespace {

using vtest_small::Heards;
using vtest_small::Last;

// Drives the labelled-box control purely through window messages and checks it by return codes,
// records read back, notifications and single pixels. A test creates a control in the shared host
// window, sends changes, then forces a paint through Picture before it looks at the screen image.
// Besides the window there is the picture the control keeps in memory; several tests write marks
// into it to find out which parts a repaint touches. Notifications collect in the list returned by
// Heards, which is shared by all controls of a test, so tests clear it just before the step they
// examine. Expected positions follow from the default box: 75 pixels wide, the next one 76 further
// on, the value area starting 22 pixels in.
class RectsTest : public vtest_small::SmallTest {
protected:
    HWND Boxes(int cx, int cy, DWORD style = VSLS_NOTIFY) { return Control(L"VslRectsClass", 10, 10, cx, cy, style); }
    // The default position is the largest WPARAM, past any count, so the box is appended; a null
    // record gives a box with default settings. The result is the index the new box got, or -1 on
    // failure.
    static LRESULT Insert(HWND h, WPARAM at = static_cast<WPARAM>(-1), const RectsBox* r = nullptr) {
        return SendMessageW(h, VSLM_RECTS_INSERTBOX, at, reinterpret_cast<LPARAM>(r));
    }
    // The record goes in with an empty mask and still comes back with its value, so reading does
    // not depend on the mask.
    static std::wstring ValueOf(HWND h, WPARAM i) {
        RectsBox b{};
        EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_GETBOX, i, reinterpret_cast<LPARAM>(&b)));
        return b.value;
    }
    // The caption fields work in both directions: buffer and capacity go in, and captionLength
    // comes back as the full length of the caption, even when the buffer was too small or absent.
    static RectsBox Got(HWND h, WPARAM i, wchar_t* caption = nullptr, uint32_t length = 0) {
        RectsBox b{};
        b.caption = caption;
        b.captionLength = length;
        EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_GETBOX, i, reinterpret_cast<LPARAM>(&b)));
        return b;
    }
};

TEST_F(RectsTest, InsertionNamesBoxesByTheCountAndDeletionStopsAtTheCount) {
    HWND h = Boxes(300, 40);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(0, Insert(h));
    // The name comes from the count at the time of insertion, not from the position: with one box
    // present the new one is "Box2" although it lands at index 0, ahead of "Box1".
    EXPECT_EQ(0, Insert(h, 0));
    EXPECT_EQ(2, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));
    EXPECT_EQ(ValueOf(h, 0), L"Box2");
    EXPECT_EQ(ValueOf(h, 1), L"Box1");
    EXPECT_EQ(2, Insert(h, 99));  // past the end appends
    EXPECT_EQ(ValueOf(h, 2), L"Box3");

    // The first box was inserted without a record, so these are the defaults, which other tests
    // rely on for their pixel positions, above all the value width of 50.
    const RectsBox d = Got(h, 0);
    EXPECT_EQ(d.mask, 0xFFFFu);
    EXPECT_EQ(d.visible, 1);
    EXPECT_EQ(d.valueWidth, 50);
    EXPECT_EQ(d.legendColor, 0xFF0000u);
    EXPECT_DOUBLE_EQ(d.legendWidth, 0.6);
    EXPECT_EQ(d.markerType, VSLMK_CIRCLE);
    EXPECT_DOUBLE_EQ(d.markerSize, 4.0);
    EXPECT_EQ(d.bkColor, 0xFFFFFFu);
    EXPECT_EQ(std::wstring(d.valueFont.face), L"Arial");
    EXPECT_EQ(d.captionLength, 0u);

    // first = count is out of range; a count past the rest removes the rest.
    EXPECT_EQ(13, SendMessageW(h, VSLM_RECTS_DELETEBOXES, 3, 1));
    // Deleting nothing succeeds even where first equals the count, the position that was refused
    // with a count of 1.
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_DELETEBOXES, 3, 0));
    // Three boxes are left, so a request for 50 from index 1 removes indices 1 and 2 and keeps
    // "Box2" at index 0.
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_DELETEBOXES, 1, 50));
    EXPECT_EQ(1, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));
    EXPECT_EQ(ValueOf(h, 0), L"Box2");
}

TEST_F(RectsTest, ValueTextsKeepThirtyOneCharactersAndCaptionsCopyOutCut) {
    HWND h = Boxes(300, 40);
    const std::wstring forty(40, L'x');
    RectsBox r{};
    r.mask = VSLRB_VALUE | VSLRB_CAPTION | VSLRB_USERVALUE;
    // copy writes no terminator; the text ends properly because the record was zeroed and just 31
    // characters are written.
    forty.copy(r.value, 31);
    wchar_t caption[] = L"Pressure";
    r.caption = caption;
    r.captionVisible = 1;
    r.userValue = 77;
    ASSERT_EQ(0, Insert(h, 0, &r));
    // The call succeeds with 40 characters: a text that is too long is cut to 31, not refused.
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_SETVALUE, 0, reinterpret_cast<LPARAM>(forty.c_str())));
    EXPECT_EQ(ValueOf(h, 0), std::wstring(31, L'x'));
    // Room for five characters means four of the caption and the terminator, hence "Pres", while
    // the reported length stays 8 for "Pressure".
    wchar_t buffer[5];
    const RectsBox got = Got(h, 0, buffer, 5);
    EXPECT_EQ(std::wstring(buffer), L"Pres");
    EXPECT_EQ(got.captionLength, 8u);
    EXPECT_EQ(got.userValue, 77u);
    EXPECT_EQ(Got(h, 0).captionLength, 8u);  // the length alone without a buffer
}

TEST_F(RectsTest, ValueUpdateRepaintsOnlyTheValueAreas) {
    HWND h = Boxes(400, 40);
    for (int i = 0; i < 3; ++i) Insert(h);
    // The kept picture must be complete before the marks are set, since a full repaint afterwards
    // would paint over them.
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    HDC mem = RECTS_MemoryDC(h);
    ASSERT_NE(mem, nullptr);
    // Marks in the kept picture outside the value areas: the background
    // between boxes and the legend sample of the first box.
    SetPixel(mem, 77, 5, 0x00FF00FF);
    SetPixel(mem, 4, 30, 0x00FF00FF);
    // Taken before the value changes. The marks were written to the kept picture alone, so the
    // window does not show them yet.
    const QImage shown = OnScreen(h);
    // A deep copy, because the repaint below draws into the same memory picture and would
    // otherwise change the reference as well.
    const QImage kept = PLT_GetDCImage(mem)->copy(0, 0, 400, 40);
    ASSERT_EQ(0, SendMessageW(h, VSLM_RECTS_SETVALUE, 1, reinterpret_cast<LPARAM>(L"8.88")));
    // Time for a repaint to happen if setting the value had asked for one; without the wait the
    // comparison could pass too early.
    wtest::Settle();
    EXPECT_EQ(OnScreen(h), shown) << "a value alone does not repaint";
    const QImage window = Picture(h, VSLM_REDRAW, 0);
    // The window shows the part repainted; the kept picture holds the rest.
    const QImage after = PLT_GetDCImage(mem)->copy(0, 0, 400, 40);
    vtest_vsl::SavePicture(after, "rects_values");
    // The second box starts at 76 and its value area 22 pixels further in, so the area covers x =
    // 98 to 147.
    const QRect value(76 + 22, 0, 50, 40);
    // Image equality also compares the pixel format, and the window and the memory picture may use
    // different ones, so both are converted first.
    EXPECT_EQ(window.copy(value).convertToFormat(QImage::Format_RGB32),
              after.copy(value).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Px(after, 77, 5), 0x00FF00FFu);
    EXPECT_EQ(Px(after, 4, 30), 0x00FF00FFu);
    // Only the second box's value area changed, from "Box2" to "8.88".
    const int left = 76 + 22, right = left + 50;
    // Counting the differing pixels guards against a test that passes because nothing was
    // repainted: being inside the area proves nothing if no pixel changed.
    int changed = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != kept.pixel(x, y)) {
                ++changed;
                EXPECT_TRUE(x >= left && x < right) << x << "," << y;
            }
    EXPECT_GT(changed, 10);
}

// Values set again each tick: a box whose text is the one it shows is not
// repainted, and only the value areas that changed are shown again; the
// window ends up as a whole repaint of the same boxes shows it.
TEST_F(RectsTest, ValueRepaintTouchesOnlyTheValuesThatChanged) {
    // A failed ASSERT inside the lambda leaves the lambda alone, not the test, which then carries
    // on.
    const auto setValues = [](HWND h, const wchar_t* const* values) {
        for (WPARAM i = 0; i < 3; ++i)
            ASSERT_EQ(0, SendMessageW(h, VSLM_RECTS_SETVALUE, i, reinterpret_cast<LPARAM>(values[i])));
    };
    // The two sets differ at index 1 only, so the other two boxes are given the text they already
    // show.
    const wchar_t* const before[3] = {L"1.00", L"2.00", L"3.00"};
    const wchar_t* const after[3] = {L"1.00", L"2.50", L"3.00"};
    HWND h = Boxes(400, 40);
    for (int i = 0; i < 3; ++i) Insert(h);
    setValues(h, before);
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    HDC mem = RECTS_MemoryDC(h);
    ASSERT_NE(mem, nullptr);
    // A mark in the first box's value area of the kept picture: repainting
    // that value would cover it.
    const int firstValue = 22 + 3;
    // The colour under the mark is kept so that it can be put back before the whole pictures are
    // compared.
    const COLORREF was = GetPixel(mem, firstValue, 20);
    SetPixel(mem, firstValue, 20, 0x00FF00FF);
    setValues(h, after);
    ASSERT_EQ(TRUE, SendMessageW(h, VSLM_REDRAW, VSLRU_VALUES, 0));
    RECT asked{};
    // The update region has to be read before UpdateWindow, because painting validates it and
    // leaves it empty.
    ASSERT_TRUE(GetUpdateRect(h, &asked, FALSE));
    const int secondValue = 76 + 22;
    EXPECT_EQ(asked.left, secondValue) << "only the changed value is shown again";
    // The right edge of a RECT is exclusive: 98 + 50 = 148, with column 147 the last one
    // repainted.
    EXPECT_EQ(asked.right, secondValue + 50);
    UpdateWindow(h);
    EXPECT_EQ(Px(*PLT_GetDCImage(mem), firstValue, 20), 0x00FF00FFu) << "an unchanged value is not repainted";
    // Without the mark, the picture is the whole repaint's.
    SetPixel(mem, firstValue, 20, was);
    // Restoring the pixel changed the memory picture alone. Invalidating the whole window makes
    // the next paint show all of it, and the 0 passed to Picture sends no redraw message that
    // could repaint the boxes.
    InvalidateRect(h, nullptr, FALSE);
    const QImage partial = Picture(h, 0);
    // The fresh control takes the same place in the host as the first one, so the first one's
    // picture is captured before this one is created.
    HWND fresh = Boxes(400, 40);
    for (int i = 0; i < 3; ++i) Insert(fresh);
    setValues(fresh, after);
    EXPECT_EQ(partial, Picture(fresh, VSLM_REDRAW, VSLU_ALL));
}

TEST_F(RectsTest, OneRowClipsBoxesAndAsksForMoreRows) {
    HWND h = Boxes(200, 30);
    Heards().clear();
    for (int i = 0; i < 5; ++i) Insert(h);
    // Each box is 25 + 50 pixels: two fit, the third from the second insertion on wants a row more.
    const vtest_small::Heard* rows = Last(VSLN_RECTS_ROWSCHANGED);
    // Last returns a pointer into the list of heard notifications, so it is read before later
    // messages can add to that list or clear it.
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->extra[0], 1);
    // With wParam 0 the control's own width counts. At 200 pixels the third box would run from 152
    // to 227, so a row takes two boxes and five boxes need 2 + 2 + 1, three rows.
    EXPECT_EQ(3, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 0, 0));
    // With wParam 1 the width comes from lParam. At 80 pixels a second box starting at 76 does not
    // fit, so each box takes a row of its own.
    EXPECT_EQ(5, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 1, 80));
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_small::SmallTest::Px(image, 0, 0);
    vtest_vsl::SavePicture(image, "rects_clipped");
    // All boxes in row 0 over the whole height: the third box's frame runs
    // from the top to the bottom at x = 152, cut at the right edge.
    EXPECT_EQ(Px(image, 152, 15), 0u);
    EXPECT_EQ(Px(image, 160, 0), 0u);
    EXPECT_EQ(Px(image, 160, 29), 0u);
    EXPECT_EQ(Px(image, 199, 29), 0u);

    // The parent's answer: as many rows as asked, no more notifications.
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 3);
    // Cleared after the row count was set, so a notification found below can only come from the
    // margin change.
    Heards().clear();
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_MARGIN, 0);
    EXPECT_EQ(Last(VSLN_RECTS_ROWSCHANGED), nullptr);
    const QImage three = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(three, "rects_three_rows");
    // Row height (30 - 2) / 3 = 9: the second row starts at y = 10.
    EXPECT_EQ(Px(three, 2, 10), 0u);
    // The rows are 9 pixels high with one pixel between them, so they start at 0, 10 and 20; this
    // is the upper frame line of the third.
    EXPECT_EQ(Px(three, 2, 20), 0u);
}

TEST_F(RectsTest, ALoneBoxWiderThanTheControlStaysInRowZero) {
    HWND h = Boxes(60, 41);
    Insert(h);
    // The box needs 75 pixels and has 60, so it counts as wrapped into a second row, although
    // painting keeps it in row 0.
    EXPECT_EQ(2, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 0, 0));
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 2);
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    // Row height (41 - 1) / 2 = 20: the box covers rows 0..19 only.
    EXPECT_EQ(Px(image, 0, 0), 0u);
    EXPECT_EQ(Px(image, 0, 19), 0u);
    EXPECT_NE(Px(image, 10, 30), 0xFFFFFFu);  // below it: the control's background
    // Inside the frame the box has its own white background, which tells it apart from the area
    // below it.
    EXPECT_EQ(Px(image, 2, 2), 0xFFFFFFu);
}

TEST_F(RectsTest, ACaptionTallerThanTheRowLeavesNoBox) {
    HWND h = Boxes(200, 20);
    RectsBox r{};
    // Only the groups named in the mask are taken over; the caption group covers its text, font,
    // colour and visibility.
    r.mask = VSLRB_CAPTION | VSLRB_FRAMECOLOR;
    r.captionVisible = 1;
    wchar_t caption[] = L"Tall";
    r.caption = caption;
    // The font is 40 high in a control of 20, so the caption uses up the whole row. Frame and
    // caption get colours found nowhere else in the box, so counting pixels shows which of them
    // was drawn.
    r.captionFont = VSL_Font(40, FW_NORMAL, 0);
    r.captionColor = 0x000000FF;
    r.frameColor = 0x00FF00FF;
    Insert(h, 0, &r);
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(image, "rects_tall_caption");
    // The box's frame has no room; the caption has it all.
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x00FF00FF), 0);
    EXPECT_GT(vtest_vsl::CountColor(image, 0x000000FF), 5);

    // A minimised control keeps its rectangle and picture.
    SendMessageW(h, WM_SIZE, SIZE_MINIMIZED, 0);
    RectsInfo info{};
    SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The message carried a size of 0 by 0; taking that over would lose the layout and the
    // picture, so the old 200 by 20 must remain.
    EXPECT_EQ(info.right, 200);
    EXPECT_EQ(info.bottom, 20);
    // Compared with the picture taken before the message, which shows that the content survived as
    // well as the rectangle.
    EXPECT_EQ(Picture(h, VSLM_REDRAW, 0), image);
}

TEST_F(RectsTest, HidingABoxTakesItsTooltipAway) {
    HWND h = Boxes(300, 30);
    RectsBox r{};
    r.mask = VSLRB_TOOLTIP;
    r.tooltipOn = 1;
    // With the copy flag the control stores the text itself, so the caller's string may change or
    // go away after the call.
    r.tooltipCopy = 1;
    std::wstring tip = L"Detector A";
    r.tooltipText = tip.c_str();
    Insert(h, 0, &r);
    Insert(h);
    tip = L"changed";  // the box holds its own copy
    HWND tooltip = RECTS_Tooltip(h);
    ASSERT_NE(tooltip, nullptr);
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    // Two boxes exist but only the first was given a tooltip, so the tooltip window holds one
    // tool.
    EXPECT_EQ(1, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
    RectsBox got = Got(h, 0);
    EXPECT_EQ(got.tooltipOn, 1);
    EXPECT_EQ(got.tooltipCopy, 1);
    EXPECT_EQ(std::wstring(got.tooltipText), L"Detector A");

    // The record still says tooltipOn = 1, but the mask now names visibility alone, so the tooltip
    // fields are not applied again here or when the box is shown later.
    r.mask = VSLRB_VISIBLE;
    r.visible = 0;
    SendMessageW(h, VSLM_RECTS_SETBOX, 0, reinterpret_cast<LPARAM>(&r));
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(0, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
    // Hiding clears the box's own tooltip flag, not just the tool in the tooltip window. That is
    // why showing the box again does not bring the tooltip back; it has to be set anew.
    EXPECT_EQ(Got(h, 0).tooltipOn, 0);
    r.visible = 1;
    SendMessageW(h, VSLM_RECTS_SETBOX, 0, reinterpret_cast<LPARAM>(&r));
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(0, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));

    // Deleting a box removes its tool.
    r.mask = VSLRB_TOOLTIP;
    r.tooltipCopy = 0;
    // Without the copy flag the control keeps the caller's pointer, and the check below compares
    // the pointer itself. Lent text must outlive its use by the box; a literal does.
    const wchar_t* lent = L"lent";
    r.tooltipText = lent;
    SendMessageW(h, VSLM_RECTS_SETBOX, 1, reinterpret_cast<LPARAM>(&r));
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    EXPECT_EQ(1, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
    EXPECT_EQ(Got(h, 1).tooltipText, lent);
    SendMessageW(h, VSLM_RECTS_DELETEBOXES, 1, 1);
    // The tool is gone straight after the deletion, without a redraw in between.
    EXPECT_EQ(0, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
}

TEST_F(RectsTest, LegendFromAGraphsPlots) {
    HWND g = Graph(300, 200);
    // The two legend colours are chosen to be distinct: the first must turn up as frame and value
    // colour of the boxes, the second as their background.
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDCOLOR, 0x00112233);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDBKCOLOR, 0x00EEDDCC);
    const wchar_t* names[] = {L"UV 254 nm", L"A very long plot name that passes thirty-one"};
    for (int i = 0; i < 2; ++i) {
        GraphPlotInfo pi{};
        pi.mask = VSLGP_NAME | VSLGP_LINE | VSLGP_MARKER | VSLGP_VISIBLE;
        // Only the first plot is visible, so the second box must exist but be hidden.
        pi.visible = i == 0;
        wcscpy(pi.name, names[i]);
        pi.lineStyle = PS_DASH;
        pi.lineColor = 0x0000AA00u + static_cast<COLORREF>(i);
        pi.lineWidth = 1.5;
        pi.markerCode = VSLMK_FSQUARE;
        pi.markerLine = 0x000000FF;
        pi.markerFill = 0x0000FFFF;
        pi.markerSize = 6;
        ASSERT_EQ(i, SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&pi)));
    }
    HWND h = Boxes(400, 44);
    // A box that is there beforehand shows that taking the legend replaces the list: the count
    // afterwards is 2, not 3.
    Insert(h);
    // The wParam is the value width given to each box taken over, here 70 in place of the default
    // 50.
    ASSERT_EQ(0, SendMessageW(h, VSLM_RECTS_FROMGRAPH, 70, reinterpret_cast<LPARAM>(g)));
    ASSERT_EQ(2, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));
    wchar_t caption[64];
    const RectsBox a = Got(h, 0, caption, 64);
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(a.valueWidth, 70);
    EXPECT_EQ(std::wstring(a.value), names[0]);
    EXPECT_EQ(std::wstring(caption), names[0]);
    EXPECT_EQ(a.captionVisible, 1);
    EXPECT_EQ(a.tooltipOn, 1);
    EXPECT_EQ(a.tooltipCopy, 1);
    EXPECT_EQ(std::wstring(a.tooltipText), names[0]);
    EXPECT_EQ(a.legendStyle, PS_DASH);
    EXPECT_EQ(a.legendColor, 0x0000AA00u);
    EXPECT_DOUBLE_EQ(a.legendWidth, 1.5);
    EXPECT_EQ(a.markerType, VSLMK_FSQUARE);
    EXPECT_EQ(a.markerBrush, 0x0000FFFFu);
    EXPECT_EQ(a.bkColor, 0x00EEDDCCu);
    EXPECT_EQ(a.frameColor, 0x00112233u);
    EXPECT_EQ(a.valueColor, 0x00112233u);
    EXPECT_EQ(a.captionFont.height, 12);
    const RectsBox b = Got(h, 1);
    EXPECT_EQ(b.visible, 0);
    // The second name has 44 characters, so the value holds its first 31, ending in "that pass".
    EXPECT_EQ(std::wstring(b.value), std::wstring(names[1]).substr(0, 31));
    vtest_vsl::SavePicture(Picture(h, VSLM_REDRAW, VSLU_ALL), "rects_legend");

    // A missing graph is reported as an error, yet the boxes are removed all the same, so a caller
    // cannot count on the old legend after this failure.
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_FROMGRAPH, 70, 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));
}

TEST_F(RectsTest, SignalPanelPicture) {
    HWND h = Boxes(420, 44);
    const COLORREF colours[] = {0x000000C0, 0x0000A000, 0x00C00000, 0x00008080};
    const wchar_t* names[] = {L"Pressure", L"UV 254", L"Flow", L"Oven"};
    const wchar_t* values[] = {L"123.4 bar", L"0.0123 AU", L"1.000 ml/min", L"40.0 \u00B0C"};
    for (int i = 0; i < 4; ++i) {
        RectsBox r{};
        // Frame and background colours are left out of the mask and stay at their defaults, so the
        // coloured pixels counted below come from the legend samples.
        r.mask = VSLRB_WIDTH | VSLRB_LEGEND | VSLRB_MARKER | VSLRB_CAPTION | VSLRB_VALUE;
        r.valueWidth = 78;
        r.legendStyle = PS_SOLID;
        r.legendColor = colours[i];
        r.legendWidth = 1.0;
        r.markerType = i % 2 ? VSLMK_FSQUARE : VSLMK_CIRCLE;
        // Line, marker outline and marker filling share one colour, which gives enough pixels of
        // exactly that colour in spite of smoothed edges.
        r.markerPen = r.markerBrush = colours[i];
        r.markerSize = 5;
        r.captionVisible = 1;
        r.caption = const_cast<wchar_t*>(names[i]);
        r.captionFont = VSL_Font(12, FW_NORMAL, 0);
        wcscpy(r.value, values[i]);
        Insert(h, static_cast<WPARAM>(-1), &r);
    }
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(image, "rects_panel");
    // Every legend sample shows its colour in the box's left part.
    for (int i = 0; i < 4; ++i) EXPECT_GT(vtest_vsl::CountColor(image, colours[i]), 10) << i;

    // Disabling must replace the colours, not just add to the picture: the original one vanishes
    // completely and its disabled form appears in its place.
    EnableWindow(h, FALSE);
    const QImage off = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(off, "rects_disabled");
    EXPECT_EQ(vtest_vsl::CountColor(off, colours[0]), 0);
    EXPECT_GT(vtest_vsl::CountColor(off, VSL_DisabledColor(colours[0], TRUE)), 10);
}

TEST_F(RectsTest, MouseTakesTheFocusAndNotifiesWithTheRows) {
    HWND h = Boxes(300, 30);
    Insert(h);
    wtest::Settle();
    Heards().clear();
    QTest::mouseClick(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    // The click is waited for, since its notification need not have arrived when mouseClick
    // returns.
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_RECTS_LBUTTONDOWN) != nullptr; }));
    EXPECT_EQ(GetFocus(), h);
    ASSERT_NE(Last(VSLN_RECTS_SETFOCUS), nullptr);
    const vtest_small::Heard* down = Last(VSLN_RECTS_LBUTTONDOWN);
    EXPECT_EQ(down->value1, 20);
    EXPECT_EQ(down->value2, 12);
    // The notification carries the current number of rows, here the default of one; the id is the
    // one Control gives unless told otherwise.
    EXPECT_EQ(down->extra[0], 1);
    EXPECT_EQ(down->id, 9u);
    QTest::mouseClick(W(h), Qt::RightButton, Qt::NoModifier, QPoint(30, 5));
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_RECTS_RBUTTONDOWN) != nullptr; }));

    // Mouse moves with VSLS_NOTIFYMOVE alone; nothing else without VSLS_NOTIFY.
    HWND quiet = Control(L"VslRectsClass", 10, 60, 200, 30, VSLS_NOTIFYMOVE, nullptr, 11);
    wtest::Settle();
    Heards().clear();
    QTest::mouseClick(W(quiet), Qt::LeftButton, Qt::NoModifier, QPoint(15, 10));
    QTest::mouseMove(W(quiet), QPoint(40, 20));
    // The move was sent after the click, so once it has been heard the click has been handled too,
    // and the missing button notification below means something.
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_RECTS_MOUSEMOVE) != nullptr; }));
    EXPECT_EQ(Last(VSLN_RECTS_MOUSEMOVE)->value1, 40);
    // The focus proves that the click reached the control: it acts on the button and merely keeps
    // silent about it.
    EXPECT_EQ(GetFocus(), quiet);
    EXPECT_EQ(Last(VSLN_RECTS_LBUTTONDOWN), nullptr);
    EXPECT_EQ(Last(VSLN_RECTS_SETFOCUS), nullptr);
}

TEST_F(RectsTest, BadInputLeavesTheControlAsItWas) {
    HWND h = Boxes(300, 30);
    Insert(h);
    uint32_t v = 0;
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_COUNT, 5));
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, 99, 5));
    EXPECT_EQ(87, SendMessageW(h, VSLM_GETPROP, 99, reinterpret_cast<LPARAM>(&v)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETPROP, VSLP_RECTS_ROWS, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETINFO, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_SETBOX, 5, 0));
    // A null record for an existing box succeeds and changes nothing, unlike the index out of
    // range before it.
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_SETBOX, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_GETBOX, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_GETBOX, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_SETVALUE, 0, 0));
    // One box exists, so index 1 equals the count and is already out of range.
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_SETVALUE, 1, reinterpret_cast<LPARAM>(L"x")));
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_HITTEST, 0, 0));
    POINT in{5, 5}, out{500, 5};
    EXPECT_EQ(1, SendMessageW(h, VSLM_RECTS_HITTEST, reinterpret_cast<WPARAM>(&in), 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_HITTEST, reinterpret_cast<WPARAM>(&out), 0));
    // The same inner point in screen coordinates must give the same answer as in client
    // coordinates.
    POINT screen = in;
    ClientToScreen(h, &screen);
    EXPECT_EQ(1, SendMessageW(h, VSLM_RECTS_HITTESTSCREEN, reinterpret_cast<WPARAM>(&screen), 0));
    EXPECT_EQ(ValueOf(h, 0), L"Box1");
    EXPECT_EQ(1, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));

    // Extreme widths and margins are laid out without overflow.
    RectsBox wide{};
    wide.mask = VSLRB_WIDTH;
    wide.valueWidth = 0x7FFFFFFF;
    Insert(h, static_cast<WPARAM>(-1), &wide);
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_MARGIN, 0x7FFFFFFF);
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 0x7FFFFFFF);
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    EXPECT_EQ(3, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 1, 0x7FFFFFFF));
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_MARGIN, -100000);
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    // Back to one ordinary box, no margin and one row, so that the checks on sizes do not depend
    // on the extreme values.
    SendMessageW(h, VSLM_RECTS_DELETEBOXES, 1, 1);
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_MARGIN, 0);
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 1);
    // Zero and negative sizes paint nothing and break nothing.
    MoveWindow(h, 0, 0, 0, 0, TRUE);
    Picture(h, VSLM_REDRAW, VSLU_ALL);
    // No box fits a negative width, so the single box counts as wrapped: 2, as for the lone box
    // that is too wide.
    EXPECT_EQ(2, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 1, -5));
    HWND empty = Control(L"VslRectsClass", 0, 0, 0, 0);
    ASSERT_NE(empty, nullptr);
    // Without boxes the answer is 1 and not 0, even for a control of no size.
    EXPECT_EQ(1, SendMessageW(empty, VSLM_RECTS_GETROWSNEEDED, 0, 0));

    // After WM_DESTROY the state is gone: the Part's answers, no crash.
    DropState(h);
    EXPECT_EQ(0, SendMessageW(h, VSLM_RECTS_GETCOUNT, 0, 0));
    EXPECT_EQ(-1, SendMessageW(h, VSLM_RECTS_INSERTBOX, 0, 0));
    // Read directly after the insertion, because another call could replace the thread's last
    // error.
    EXPECT_EQ(6u, GetLastError());
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 2));
    EXPECT_EQ(6, SendMessageW(h, VSLM_REDRAW, VSLU_ALL, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_RECTS_SETVALUE, 0, reinterpret_cast<LPARAM>(L"x")));
    EXPECT_EQ(1, SendMessageW(h, VSLM_RECTS_GETROWSNEEDED, 0, 0));
    // Painting and mouse messages can still reach the window while it exists, so their handlers
    // must cope without the state.
    UpdateWindow(h);
    SendMessageW(h, WM_MOUSEMOVE, 0, 0);
}

}  // namespace
