// Table layout and painting: the notice of a control too small, scroll
// ranges and pages, colours of cells (emphasis, selection, focus, disabled)
// and the pictures written for a look by eye.
#include <gtest/gtest.h>

#include "tests/vistrel_dll/table_test_support.h"

using namespace vtest_vsl;

namespace {

// These tests render a table into an image and compare single pixels with the colours the cells
// should have. The pixel positions come from the layout kept in TableState, so an image has to be
// taken first and the table left unchanged while CellFill looks into it. The scrolling test reads
// the scroll bars and row heights from the same state instead. Pictures are also saved under a
// name, but the checks do not depend on them.
class TablePaintTest : public TableTest {
protected:
    // A pixel near the left edge of a cell, clear of its text.
    static COLORREF CellFill(const QImage& image, HWND h, uint32_t column, uint32_t row) {
        QPoint p = CellCentre(h, column, row);
        TableState* s = TState(h);
        // Going back half the column width from the centre gives the left edge, and 3 more pixels
        // step over the grid line. For a 50 pixel column that is 25 back and 3 forward.
        return plt_gdi::FromQRgb(image.pixel(p.x() - TBL_ColumnPixels(s->memDC, s, column) / 2 + 3, p.y()));
    }
};

TEST_F(TablePaintTest, ATooSmallControlAsksToBeEnlarged) {
    HWND h = Filled(3, 40, 200, 10);
    TableState* s = TState(h);
    EXPECT_EQ(s->layoutResult, VSL_ERROR_WINDOW_TOO_SMALL);
    EXPECT_FALSE(IsWindowVisible(s->hscroll.hwnd));
    EXPECT_FALSE(IsWindowVisible(s->vscroll.hwnd));
    QImage image = TableShown(h);
    SavePicture(image, "table_too_small");
    int reddish = 0;
    for (int x = 0; x < image.width(); ++x) {
        // Height 5 is the middle of the 10 pixel high window. The loose limits accept any clearly
        // red pixel, since smoothed text has few pixels in its exact colour.
        QColor c = image.pixelColor(x, 5);
        if (c.red() > 200 && c.green() < 150 && c.blue() < 150) ++reddish;
    }
    EXPECT_GT(reddish, 0);
    // Grown, it lays out again.
    MoveWindow(h, 0, 0, 400, 300, TRUE);
    // Painting lays the table out again for the new size, and the state pointer taken before the
    // resize is still the one to read.
    Paint(h);
    EXPECT_EQ(s->layoutResult, 0);
    EXPECT_TRUE(IsWindowVisible(s->vscroll.hwnd));
}

TEST_F(TablePaintTest, ScrollRangesAndPagesFollowTheLargestFirstRow) {
    struct Case {
        uint32_t rows;
    };
    for (uint32_t rows : {100u, 20u, 400u}) {
        HWND h = Filled(3, rows, 300, 200);
        TableState* s = TState(h);
        ASSERT_TRUE(s->vscroll.shown) << rows;
        const uint32_t maxFirst = s->vscroll.maxFirst;
        // From the largest first row to the end everything fits; one row earlier it does not.
        int fromMax = 0, fromBefore = 0;
        for (uint32_t r = maxFirst; r < rows; ++r) fromMax += TBL_RowPixels(s->memDC, s, r);
        // This needs a largest first row of at least 1, because the index is unsigned and 0 - 1
        // would wrap. Even the smallest case meets it: 20 rows of 17 pixels are 340 pixels in a
        // window 200 high.
        fromBefore = fromMax + TBL_RowPixels(s->memDC, s, maxFirst - 1);
        const int space = s->hscroll.rect.top - s->colHdr.rect.bottom;
        // The slack of 17 pixels is the height of one row.
        EXPECT_LE(fromMax, space + 17) << rows;
        EXPECT_GT(fromBefore + s->colHdr.rect.bottom + 1, s->vscroll.rect.bottom) << rows;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        ASSERT_TRUE(GetScrollInfo(s->vscroll.hwnd, SB_CTL, &si));
        EXPECT_EQ(si.nMin, 0);
        EXPECT_EQ(static_cast<uint32_t>(si.nMax), maxFirst);
        // p becomes the largest power of ten not above maxFirst, and a fifth of it is the page.
        // For 390 that is 100 and a page of 20; below 10 the division gives 0 and is raised to 1.
        uint32_t p = 1;
        while (p * 10 <= maxFirst) p *= 10;
        EXPECT_EQ(si.nPage, std::max(1u, p / 5)) << "largest first row " << maxFirst;
        DestroyWindow(h);
    }
    // The page rule on its own: 7 gives 1, 25 gives 2, 83 gives 2, 150 gives 20.
    HWND h = Filled(2, 1, 300, 200);
    TableState* s = TState(h);
    for (auto [maxFirst, page] : {std::pair{7u, 1u}, {25u, 2u}, {83u, 2u}, {150u, 20u}, {5u, 1u}}) {
        uint32_t rows = 0;
        // The pairs do not rise steadily: 5 comes after 150. Without emptying and repainting, the
        // old range would still be above 5 and the loop would add no rows. Clearing drops the
        // columns too, so they are inserted again.
        Send(h, VSLM_TABLE_CLEAR);
        Send(h, VSLM_TABLE_INSERTCOLS, 0, 2);
        Paint(h);
        // Rows of 17 pixels: keep adding until the largest first row is reached.
        while (s->vscroll.maxFirst < maxFirst && rows < 1000) {
            Send(h, VSLM_TABLE_INSERTROWS, rows, 1);
            ++rows;
            // Each row is laid out before the next is added, so the largest first row is seen at
            // every step and does not jump past the wanted value.
            Paint(h);
        }
        // This also catches the loop giving up at 1000 rows without reaching the value.
        ASSERT_EQ(s->vscroll.maxFirst, maxFirst);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(s->vscroll.hwnd, SB_CTL, &si);
        EXPECT_EQ(si.nPage, page) << maxFirst;
        EXPECT_EQ(si.nMax, static_cast<int>(maxFirst));
    }
}

TEST_F(TablePaintTest, RowEmphasisBlendsOddOrEvenRows) {
    HWND h = Filled(2, 4);
    // The second colour is the default emphasis colour, which this test leaves unchanged.
    const COLORREF blend = VSL_AverageColor(0xFFFFFF, 0xD9D9D9);
    // Setting 1 tints indexes 1 and 3, the second and fourth rows. Setting 2 moves the tint to
    // index 0 and leaves index 1 white.
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, 1);
    QImage one = TableShown(h);
    SavePicture(one, "table_emphasis");
    EXPECT_EQ(CellFill(one, h, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(CellFill(one, h, 0, 1), blend);
    EXPECT_EQ(CellFill(one, h, 1, 3), blend);
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, 2);
    QImage two = TableShown(h);
    EXPECT_EQ(CellFill(two, h, 0, 0), blend);
    EXPECT_EQ(CellFill(two, h, 0, 1), 0xFFFFFFu);
}

TEST_F(TablePaintTest, CurrentCellFramedOtherSelectedCellsInverted) {
    HWND h = Filled(3, 3);
    TableCellPos anchor{0, 0}, end{1, 1};
    // The two corners span a block of two by two cells, so column 1, row 0 is selected although it
    // is neither corner. The anchor is the current cell and keeps its white fill.
    SendP(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&anchor), &end);
    SetFocus(h);
    wtest::Settle(10);
    QImage focused = TableShown(h);
    SavePicture(focused, "table_selection");
    EXPECT_EQ(CellFill(focused, h, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(CellFill(focused, h, 1, 1), VSL_InvertColor(0xFFFFFF));
    EXPECT_EQ(CellFill(focused, h, 1, 0), VSL_InvertColor(0xFFFFFF));
    EXPECT_EQ(CellFill(focused, h, 2, 2), 0xFFFFFFu);
    TableState* s = TState(h);
    // This point lies one pixel inside the left edge of the first cell, halfway down row 0. It is
    // black while the table has the focus and white once the focus moves to the parent.
    const QPoint frame(s->cellArea.left + 1, s->cellArea.top + 1 + TBL_RowPixels(s->memDC, s, 0) / 2);
    EXPECT_EQ(plt_gdi::FromQRgb(focused.pixel(frame)), 0u);
    SetFocus(parent);
    wtest::Settle(10);
    QImage unfocused = TableShown(h);
    EXPECT_EQ(plt_gdi::FromQRgb(unfocused.pixel(frame)), 0xFFFFFFu);
}

TEST_F(TablePaintTest, DisabledControlsAndCheckCells) {
    HWND h = Filled(2, 3);
    TableValueSpec check = Spec(TCT_INT);
    check.display = TDK_CHECK;
    SetSpec(h, 1, check);
    SetInt(h, 1, 0, 5);
    SetInt(h, 1, 1, 1);
    SetInt(h, 1, 2, 0);
    QImage image = TableShown(h);
    SavePicture(image, "table_checks");
    // The lambda reads the picture taken above, so its patches show the enabled table even though
    // the window is disabled further down.
    auto region = [&](uint32_t row) {
        QPoint p = CellCentre(h, 1, row);
        return image.copy(p.x() - 22, p.y() - 6, 16, 13);  // the icon, clear of the dotted grid
    };
    EXPECT_NE(nullptr, TBL_LoadIcon(32, 16, false));
    EXPECT_EQ(region(0), region(1));  // any non-zero value is set
    EXPECT_NE(region(0), region(2));
    // Two empty patches would also be equal to each other, so this makes sure that something black
    // was drawn.
    EXPECT_GT(CountColor(region(0), 0), 10);

    EnableWindow(h, FALSE);
    QImage disabled = TableShown(h);
    SavePicture(disabled, "table_disabled");
    EXPECT_EQ(CellFill(disabled, h, 0, 0), VSL_DisabledColor(0xFFFFFF, TRUE));
    // Black text turns into this grey when disabled, and the next line looks for exactly that
    // colour in the picture.
    EXPECT_EQ(VSL_DisabledTextColor(0, TRUE), 0x92A1A1u);
    EXPECT_GT(CountColor(disabled, 0x92A1A1), 0);
}

TEST_F(TablePaintTest, RowHeaderWidthFollowsTheRowCountDigits) {
    HWND h = Filled(2, 5);
    const uint32_t narrow = TState(h)->rowHdr.size;
    // Together with the five rows already there this makes 1000, the smallest count with four
    // digits.
    Send(h, VSLM_TABLE_INSERTROWS, 0, 995);
    Paint(h);
    const uint32_t wide = TState(h)->rowHdr.size;
    EXPECT_GT(wide, narrow + 10);  // "8888" against "8"
    // Own texts keep the stored width.
    TableRowHeaderInfo rh{};
    rh.mask = THI_FLAGS | THI_SIZE;
    // With this flag the width is no longer worked out from the row count, so the 40 set here
    // survives although the table has 1000 rows.
    rh.flags = THF_OWNTEXT;
    rh.width = 40;
    SendP(h, VSLM_TABLE_SETROWHDR, 0, &rh);
    Paint(h);
    EXPECT_EQ(TState(h)->rowHdr.size, 40u);
    EXPECT_EQ(TState(h)->rowHdr.rect.right - TState(h)->rowHdr.rect.left, 40);
    SavePicture(TableShown(h), "table_rows");
}

}  // namespace
