// The printed table: column layout by text extents on 96- and 600-dpi
// devices (limits, shrinking a too-wide table, spreading spare room),
// drawing as many rows as a page holds, the page's printable area and the
// setters' refusals.
#include "app/print_table.h"

#include <gtest/gtest.h>

#include <QPageSize>

#include <numeric>
#include <string>

#include "../vistrel_dll/vistrel_test_support.h"
#include "foundation/str_buf.h"

namespace {

// Lays out and draws small tables on in-memory devices of known resolution and compares exact
// pixel figures. PTB_GetHeight does the column layout for a device and a width and leaves the
// result in the table's columns, where the tests read it; PTB_Draw reports how much height it
// used. Table measures are in 1/96 inch and are scaled to the device. Each test frees the tables
// it creates.
class PrintTableTest : public wtest::GuiTest {
protected:
    // The facts block of a report: labels with ':' in columns 0 and 2.
    static PrintTable* Facts() {
        // The caller owns the table and must free it.
        PrintTable* t = PTB_Create(4, 4);
        // The second number caps a column and 0 leaves it free: at a width of 900 the labels stay
        // at 100 and the value columns get about 350 each, well beyond their 150.
        const int32_t limits[4][2] = {{100, 100}, {150, 0}, {100, 100}, {150, 0}};
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(0, PTB_SetColumnWidth(t, c, limits[c][0], limits[c][1]));
        const wchar_t* labels[4][2] = {
            {L"Method name", L"Station"}, {L"Sample ID", L"Analyst"}, {L"Description", L"Injection time"},
            {L"Status", L"Note"}};
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t side = 0; side < 2; ++side) {
                EXPECT_EQ(0, PTB_SetCellText(t, r, side * 2, L"%s", labels[r][side]));
                EXPECT_EQ(0, PTB_SetCellSuffix(t, r, side * 2, L':'));
                EXPECT_EQ(0, PTB_SetCellText(t, r, side * 2 + 1, L"value %d", static_cast<int>(r)));
            }
        return t;
    }
    // Meaningful only after PTB_GetHeight has laid the table out for some device.
    static std::vector<int> Widths(const PrintTable* t) {
        std::vector<int> w;
        for (uint32_t c = 0; c < t->columnCount; ++c) w.push_back(t->columns[c].width);
        return w;
    }
    static int Sum(const std::vector<int>& w) { return std::accumulate(w.begin(), w.end(), 0); }
    static std::wstring Text(const StrBufW* b) { return std::wstring(b->text, b->length); }
};

TEST_F(PrintTableTest, LabelColumnsAreCappedAndTheRestFillsTheWidth) {
    struct Case {
        int dpi;
        int width;
        int capped;  // the labels' maximum of 100/96 inch on the device
        int row;     // the default row height of 15/96 inch
    };
    // At 600 dpi the cap is 100 * 600 / 96 = 625 and a row is 93.75, rounded to 94. The height is
    // four rounded rows, 376, not the 375 that rounding the total would give.
    for (const Case& c : {Case{96, 900, 100, 15}, Case{600, 4500, 625, 94}}) {
        SCOPED_TRACE(c.dpi);
        vtest_vsl::PrinterDc printer(c.dpi);
        vtest_vsl::MemoryPicture screen(10, 10);
        HDC dc = c.dpi == 96 ? screen.dc : printer.dc;
        // Confirms the device really has the resolution the expected figures assume.
        ASSERT_EQ(c.dpi, PTB_GetDpi(dc, nullptr, nullptr));
        PrintTable* t = Facts();
        int height = 0;
        ASSERT_EQ(0, PTB_GetHeight(t, dc, c.width, &height));
        EXPECT_EQ(4 * c.row, height);
        const std::vector<int> w = Widths(t);
        // The sum must match to the pixel, so whatever rounding leaves over has to end up in some
        // column.
        EXPECT_EQ(c.width, Sum(w));
        EXPECT_EQ(c.capped, w[0]);
        EXPECT_EQ(c.capped, w[2]);
        EXPECT_TRUE(t->columns[0].capped && t->columns[2].capped);
        EXPECT_FALSE(t->columns[1].capped || t->columns[3].capped);
        // The value columns share the rest in proportion to their texts.
        EXPECT_NEAR(w[1], w[3], 2);
        EXPECT_EQ(0, PTB_Free(t));
    }
}

TEST_F(PrintTableTest, ATooWideTableShrinksItsWidestColumnFirst) {
    vtest_vsl::MemoryPicture screen(10, 10);
    PrintTable* t = PTB_Create(1, 3);
    PTB_SetCellText(t, 0, 0, L"short");
    PTB_SetCellText(t, 0, 1, L"%ls", std::wstring(60, L'w').c_str());
    PTB_SetCellText(t, 0, 2, L"tiny");
    PrintTableStyle keep{};
    // The mask names the settings to take over; the value itself comes from the zeroed structure,
    // which turns fitting off.
    keep.mask = PTS_FITWIDTH;
    PTB_SetStyle(t, &keep);  // fit off: the natural widths
    ASSERT_EQ(0, PTB_GetHeight(t, screen.dc, 100000, nullptr));
    const std::vector<int> natural = Widths(t);
    // Guards the premise of both cases below: the middle column alone lies above the average and
    // is wide enough to give up 40 pixels by itself.
    ASSERT_GT(natural[1], 3 * (natural[0] + natural[2]));

    // A little too wide: only the widest column gives up the excess.
    const int slightly = Sum(natural) - 40;
    // Each layout starts again from the texts, so the widths from the previous call do not carry
    // over.
    ASSERT_EQ(0, PTB_GetHeight(t, screen.dc, slightly, nullptr));
    EXPECT_EQ((std::vector<int>{natural[0], natural[1] - 40, natural[2]}), Widths(t));

    // Far too wide: the widest column drops to the average, then every
    // column is scaled to the page.
    const int narrow = Sum(natural) / 4;
    ASSERT_EQ(0, PTB_GetHeight(t, screen.dc, narrow, nullptr));
    const std::vector<int> w = Widths(t);
    const int average = Sum(natural) / 3;
    // The total after the cut to the average. With natural widths 30, 400 and 20 the average is
    // 150, F is 200 and the page 112: the columns become 17, 84 and 11.
    const int F = natural[0] + average + natural[2];
    EXPECT_EQ(MulDiv(natural[0], narrow, F), w[0]);
    EXPECT_EQ(MulDiv(average, narrow, F), w[1]);
    // The last column is checked only through the sum, since it may hold the rounding remainder.
    EXPECT_EQ(narrow, Sum(w));
    PTB_Free(t);
}

TEST_F(PrintTableTest, APageWithRoomForThreeRowsDrawsThemAndSaysSo) {
    vtest_vsl::PrinterDc printer(600);
    vtest_vsl::MemoryPicture page(3000, 1200, printer.dc);
    PrintTable* t = PTB_Create(10, 3);
    // The header row is off by default; setting a header text brings it in, so its height counts
    // below.
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(0, PTB_SetHeaderText(t, c, L"Column %u", c + 1));
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t c = 0; c < 3; ++c) PTB_SetCellText(t, r, c, L"%u.%u", r, c);
    // At 600 dpi these are 100 and 94 pixels.
    const int header = MulDiv(16, 600, 96), row = MulDiv(15, 600, 96);
    // Leaves half a row to spare, which must stay blank: rows are drawn whole or not at all. The
    // bottom is 529, while drawing ends at 482.
    const RECT rect{100, 100, 2900, 100 + header + 3 * row + row / 2};
    int drawn = -1;
    // The code means that rows are left over, not that nothing was printed; drawn gives the 382
    // pixels used.
    EXPECT_EQ(ERROR_OUT_OF_PAPER, PTB_Draw(t, page.dc, &rect, &drawn));
    EXPECT_EQ(header + 3 * row, drawn);
    // The third row's lower frame line is drawn, nothing below it.
    const int lastLine = rect.top + header + 3 * row;
    EXPECT_EQ(RGB(0, 0, 0), page.At(rect.left, lastLine - 1));
    EXPECT_EQ(0, vtest_vsl::CountColor(page.Image(), RGB(0, 0, 0), QRect(0, lastLine + 5, 3000, 1195 - lastLine)));

    // Not even the header fits: nothing is drawn.
    const RECT flat{100, 100, 2900, 100 + header - 1};
    EXPECT_EQ(ERROR_OUT_OF_PAPER, PTB_Draw(t, page.dc, &flat, &drawn));
    // The height is reset to 0 rather than left at the earlier value.
    EXPECT_EQ(0, drawn);
    // Room for all: 0.
    const RECT tall{100, 100, 2900, 100 + header + 10 * row};
    EXPECT_EQ(0, PTB_Draw(t, page.dc, &tall, &drawn));
    // An exact fit of 1040 pixels counts as enough room.
    EXPECT_EQ(header + 10 * row, drawn);
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_Draw(t, page.dc, nullptr, &drawn));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_Draw(nullptr, page.dc, &tall, &drawn));
    PTB_Free(t);
}

TEST_F(PrintTableTest, PrintAreaOfAnA4PageLeavesTenMillimetres) {
    vtest_vsl::PrinterDc printer(600);
    printer.printer->setPageSize(QPageSize(QPageSize::A4));
    HDC dc = printer.dc;
    ASSERT_NEAR(4961, GetDeviceCaps(dc, PHYSICALWIDTH), 5);
    const int offX = GetDeviceCaps(dc, PHYSICALOFFSETX), offY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    RECT area{};
    ASSERT_EQ(0, PTB_GetPrintArea(dc, nullptr, &area));
    // Ten millimetres at 600 dpi are 236 pixels from the paper's edge. Device coordinates start at
    // the printable area, so the offset is taken off, and the result never goes below 0.
    EXPECT_EQ(std::max(0, 236 - offX), area.left);
    EXPECT_EQ(std::max(0, 236 - offY), area.top);
    // The right edge is held to the printable width as well, in case the unprintable border is
    // wider than the margin.
    EXPECT_EQ(std::min(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, PHYSICALWIDTH) - 236 - offX), area.right);
    EXPECT_EQ(std::min(GetDeviceCaps(dc, VERTRES), GetDeviceCaps(dc, PHYSICALHEIGHT) - 236 - offY), area.bottom);
    // Margins wider than the page leave a rectangle one pixel wide.
    const int32_t huge[4] = {15000, 1000, 15000, 1000};
    ASSERT_EQ(0, PTB_GetPrintArea(dc, huge, &area));
    // The rectangle keeps a positive width instead of turning inside out.
    EXPECT_EQ(area.left + 1, area.right);
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_GetPrintArea(dc, nullptr, nullptr));
    int x = 0, y = 0;
    // Without a device the resolution falls back to 96, in the return value and in the outputs.
    EXPECT_EQ(96, PTB_GetDpi(nullptr, &x, &y));
    EXPECT_EQ(96, y);
}

TEST_F(PrintTableTest, CellsOutsideTheTableAreRefused) {
    PrintTable* t = PTB_Create(2, 2);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, PTB_SetCellText(t, 1, 1, L"%d kept", 7));
    struct Cell {
        uint32_t row, column;
    };
    // Row and column need separate checks: in a 2 by 2 table, row 0 column 2 would give flat index
    // 2, which is a valid cell of the next row.
    for (const Cell& c : {Cell{2, 0}, Cell{0, 2}, Cell{1, 5}}) {
        EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetCellText(t, c.row, c.column, L"lost"));
        EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetCellSuffix(t, c.row, c.column, L':'));
    }
    // Cells are stored row by row, so row 1, column 1 is index 1 * 2 + 1 = 3.
    EXPECT_EQ(L"7 kept", Text(t->cells[3].text));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetHeaderText(t, 2, L"x"));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetColumnWidth(t, 2, 1, 1));
    // A refused header text must not switch the header on.
    EXPECT_FALSE(t->headerShown);
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetCellText(nullptr, 0, 0, L"x"));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_SetStyle(t, nullptr));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_GetHeight(nullptr, nullptr, 100, nullptr));
    EXPECT_EQ(ERROR_BAD_COMMAND, PTB_Free(nullptr));
    PTB_Free(t);

    PrintTable* empty = PTB_Create(3, 0);
    ASSERT_NE(nullptr, empty);
    // A table without columns can be created and freed, but its layout reports an error.
    EXPECT_EQ(ERROR_OUTOFMEMORY, PTB_GetHeight(empty, nullptr, 100, nullptr));
    PTB_Free(empty);
    // The defaults.
    PrintTable* d = PTB_Create(1, 1);
    EXPECT_EQ(11, d->cellFont.height);
    EXPECT_EQ(700u, d->headerFont.weight);
    EXPECT_EQ((std::vector<int>{18, 16, 15}), (std::vector<int>{d->titleHeight, d->headerHeight, d->rowHeight}));
    EXPECT_TRUE(d->frame && d->fitWidth && !d->headerShown && !d->titleRow);
    EXPECT_DOUBLE_EQ(0.6, d->lineWidth);
    PTB_Free(d);
}

}  // namespace
