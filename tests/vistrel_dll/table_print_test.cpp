// The table on other device contexts: painting into a DC with its own
// settings, monochrome output, page-by-page printing into a PDF, scaled
// column widths and auto-sizing.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tests/vistrel_dll/table_test_support.h"

using namespace vtest_vsl;

namespace {

// These tests send the table to device contexts other than its window: a 300 dpi page, a PDF and
// plain memory pictures. PrintPage prints one rectangle and returns whether lines remain and where
// to go on, and the callers feed that line into the next page until nothing is left. The title and
// the column header are counted as lines too when they are shown, so line numbers run ahead of row
// numbers. AllBlack finds column edges by looking for an unbroken vertical line in the picture.
class TablePrintTest : public TableTest {
protected:
    // Rows of the first page of a printout into rect, and the next line.
    static std::pair<LRESULT, int32_t> PrintPage(HWND h, HDC dc, RECT rect, int32_t start, uint32_t mask = TPI_RECT) {
        TablePrintInfo info{};
        // The start line is marked as valid only when it is not 0, so a first page is requested
        // without it.
        info.mask = mask | (start ? TPI_STARTROW : 0);
        info.rect = TableRect{rect.left, rect.top, rect.right, rect.bottom};
        info.startLine = start;
        const LRESULT more = SendP(h, VSLM_TABLE_PRINT, reinterpret_cast<WPARAM>(dc), &info);
        // The control writes the next line back into the structure it was given, which is why it
        // is read after the message.
        return {more, info.startLine};
    }
    static bool AllBlack(const QImage& image, int x, int y0, int y1) {
        // Both ends of the range are included.
        for (int y = y0; y <= y1; ++y)
            if (plt_gdi::FromQRgb(image.pixel(x, y)) != 0) return false;
        return true;
    }
};

TEST_F(TablePrintTest, AHundredRowsPrintFortyThenTheRest) {
    HWND h = Filled(3, 100);
    PrinterDc printer(300);
    MemoryPicture page(2400, 3000, printer.dc);
    int all = 0;
    ASSERT_EQ(0, SendP(h, VSLM_TABLE_GETPRINTHEIGHT, reinterpret_cast<WPARAM>(page.dc), &all));
    // A row of 17 pixels at 96 dpi becomes 53 at 300 dpi. Taking 100 such rows from the full
    // height leaves the title and the column header.
    const int row = MulDiv(17, 300, 96);
    const int titleAndHeader = all - 100 * row;
    EXPECT_GT(titleAndHeader, MulDiv(18, 300, 96));
    // There is room for the title, the header and 40 and a half rows. The half row must not be
    // printed.
    const RECT rect{100, 100, 2300, 100 + titleAndHeader + 40 * row + row / 2};
    auto [more, next] = PrintPage(h, page.dc, rect, 0);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(next, 42);
    SavePicture(page.Image(), "table_printed_page1");
    // The following pages carry rows only: more of them fit.
    int pages = 1;
    int32_t start = next;
    LRESULT again = 1;
    // The limit of ten pages keeps the test from running forever if the line number stops
    // advancing.
    while (again == 1 && pages < 10) {
        MemoryPicture following(2400, 3000, printer.dc);
        const auto [m, n] = PrintPage(h, following.dc, rect, start);
        EXPECT_GT(n, start);
        if (pages == 1) {
            EXPECT_GT(n - start, 40);
        }
        again = m;
        start = n;
        ++pages;
    }
    EXPECT_EQ(again, 0);
    EXPECT_EQ(start, 102);
    // The first page takes 40 rows and leaves 60. The second holds more than 40 but not all 60, so
    // a third is needed.
    EXPECT_EQ(pages, 3);
    // The window keeps its own layout for the screen after a redraw.
    Paint(h);
    EXPECT_EQ(TState(h)->layoutResult, 0);

    // A rectangle smaller than one line prints nothing and does not advance.
    const auto [stuck, same] = PrintPage(h, page.dc, RECT{0, 0, 2000, 20}, 50);
    EXPECT_EQ(stuck, 1);
    EXPECT_EQ(same, 50);
}

TEST_F(TablePrintTest, PagesLandInAPdf) {
    HWND h = Filled(4, 120);
    vtest::TempDir dir;
    const std::wstring pdf = dir.wfile(L"table.pdf");
    PLT_SetPrintToPdf(pdf.c_str());
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    // The path is withdrawn as soon as the DC exists, so that it does not carry over to printer
    // DCs made later.
    PLT_SetPrintToPdf(nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOW di{sizeof(DOCINFOW), L"Table", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    // Only the upper half of the page is used, which makes 120 rows run over several pages.
    const RECT rect{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES) / 2};
    int32_t start = 0;
    int pages = 0;
    LRESULT more = 1;
    while (more == 1 && pages < 20) {
        StartPage(dc);
        int32_t before = start;
        // The old start is passed by value before std::tie stores the new one, so using the same
        // variable on both sides is fine.
        std::tie(more, start) = PrintPage(h, dc, rect, start, TPI_RECT | TPI_MONO);
        EndPage(dc);
        ++pages;
        // A page that printed nothing ends the loop with more still at 1, and the check after the
        // loop then fails instead of the test hanging.
        if (start == before) break;
    }
    EXPECT_EQ(more, 0);
    EXPECT_GT(pages, 1);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    // The file is read only after the document has been ended and its DC deleted.
    const std::string bytes = vtest::ReadFileBytes(dir.file("table.pdf"));
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 4), "%PDF");
}

TEST_F(TablePrintTest, ColumnsAreScaledToTheRectangleUnlessKept) {
    HWND h = Filled(3, 5);
    TableColumnInfo wide{};
    wide.mask = TCI_WIDTH;
    // The columns are now 50, 100 and 50 wide, 200 together. Filling a rectangle 800 wide
    // multiplies them by four, which puts the inner edges at 200 and 600.
    wide.width = 100;
    SendP(h, VSLM_TABLE_SETCOL, 1, &wide);
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE;
    // Without the row header the columns start at the left edge, and without the title the column
    // header starts at the top. The pixel positions below rely on both.
    rh.visible = 0;
    SendP(h, VSLM_TABLE_SETROWHDR, 0, &rh);
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    MemoryPicture page(900, 400);
    const RECT rect{0, 0, 800, 300};
    PrintPage(h, page.dc, rect, 0, TPI_RECT | TPI_MONO);
    QImage image = page.Image();
    SavePicture(image, "table_printed_scaled");
    EXPECT_TRUE(AllBlack(image, 200, 2, 14));  // header edges at 200 and 600
    EXPECT_TRUE(AllBlack(image, 600, 2, 14));
    EXPECT_FALSE(AllBlack(image, 50, 2, 14));

    // With this flag the columns keep 50, 100 and 50, so the edges are at 50, 150 and 200. At 50
    // the scaled picture had no edge.
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_PRINTFLAGS, 1);
    MemoryPicture kept(900, 400);
    PrintPage(h, kept.dc, rect, 0, TPI_RECT | TPI_MONO);
    image = kept.Image();
    EXPECT_TRUE(AllBlack(image, 50, 2, 14));
    EXPECT_TRUE(AllBlack(image, 150, 2, 14));
    EXPECT_TRUE(AllBlack(image, 200, 2, 14));
    EXPECT_EQ(plt_gdi::FromQRgb(image.pixel(400, 40)), 0xFFFFFFu);  // the table ends at 200

    // Without a rectangle: 0, 0, 400, 400, written back.
    TablePrintInfo info{};
    MemoryPicture small(500, 500);
    SendP(h, VSLM_TABLE_PRINT, reinterpret_cast<WPARAM>(small.dc), &info);
    EXPECT_EQ(info.rect.right, 400);
    EXPECT_EQ(info.rect.bottom, 400);
    // The title is still hidden, so the header and five rows make six lines.
    EXPECT_EQ(info.startLine, 6);
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(h, VSLM_TABLE_PRINT, reinterpret_cast<WPARAM>(small.dc), static_cast<TablePrintInfo*>(nullptr)));
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(h, VSLM_TABLE_PRINT, 0, &info));
}

TEST_F(TablePrintTest, PaintingIntoADcWithItsOwnSettings) {
    HWND h = Filled(3, 4);
    TableRowInfo green{};
    green.mask = TRI_BKCOLOR | TRI_COLORFLAGS;
    green.bkColor = 0x00C000;
    green.colorFlags = TRC_BK;
    SendP(h, VSLM_TABLE_SETROW, 1, &green);
    TableCellPos a{0, 2}, e{2, 3};
    SendP(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&a), &e);
    // The window and the memory pictures are both 400 by 300, so parts of them can be compared
    // pixel by pixel.
    const QImage screen = TableShown(h);
    EXPECT_GT(CountColor(screen, 0x00C000), 100);

    MemoryPicture colour(400, 300);
    TablePrintInfo title{};
    title.mask = TPI_TITLE;
    // This title and font apply to this one painting: the table's own title property is read back
    // afterwards and is still "Grid".
    title.titleVisible = 1;
    title.title = L"Printed markers";
    title.titleFont = VSL_Font(15, 700, 0);
    EXPECT_EQ(0, SendP(h, VSLM_TABLE_PAINTDC, reinterpret_cast<WPARAM>(colour.dc), &title));
    SavePicture(colour.Image(), "table_paintdc");
    wchar_t own[64];
    SendP(h, VSLM_TABLE_GETPROP, VSLP_TABLE_TITLE, own);
    EXPECT_STREQ(own, L"Grid");
    // The top 20 pixel lines hold the changed title and must differ. From 40 down the pictures
    // must agree, and the lines between are not compared.
    EXPECT_NE(colour.Image().copy(0, 0, 400, 20), screen.copy(0, 0, 400, 20));
    EXPECT_EQ(colour.Image().copy(0, 40, 400, 260), screen.copy(0, 40, 400, 260));  // the rest as on the screen

    MemoryPicture mono(400, 300);
    TablePrintInfo m{};
    m.mask = TPI_MONO;
    // The mask marks the field as valid and the field itself turns the colours off.
    m.monochrome = 1;
    EXPECT_EQ(0, SendP(h, VSLM_TABLE_PAINTDC, reinterpret_cast<WPARAM>(mono.dc), &m));
    const QImage monoImage = mono.Image();
    SavePicture(monoImage, "table_paintdc_mono");
    EXPECT_EQ(CountColor(monoImage, 0x00C000), 0);
    EXPECT_EQ(CountColor(monoImage, VSL_InvertColor(0xFFFFFF)) > 0, true);  // black text and lines only
    for (int y = 0; y < monoImage.height(); ++y)
        for (int x = 0; x < monoImage.width(); ++x) {
            const QColor c = monoImage.pixelColor(x, y);
            // Equal red, green and blue allow the grey edges of smoothed text but no tint, so
            // neither the green row nor a coloured selection can slip through.
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << x << "," << y;  // greys only
        }
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(h, VSLM_TABLE_PAINTDC, 0, 0));

    // A rectangle too small shows the notice.
    TablePrintInfo tiny{};
    tiny.mask = TPI_RECT;
    tiny.rect = TableRect{0, 0, 200, 12};
    MemoryPicture notice(200, 12);
    // The notice is still drawn when the call returns this error, which the count of red pixels
    // confirms.
    EXPECT_EQ(VSL_ERROR_WINDOW_TOO_SMALL, SendP(h, VSLM_TABLE_PAINTDC, reinterpret_cast<WPARAM>(notice.dc), &tiny));
    int reddish = 0;
    const QImage n = notice.Image();
    for (int x = 0; x < n.width(); ++x)
        for (int y = 0; y < n.height(); ++y) reddish += n.pixelColor(x, y).red() > 200 && n.pixelColor(x, y).green() < 150;
    EXPECT_GT(reddish, 0);
}

TEST_F(TablePrintTest, AutoSizeGrowsExactAutoSizeAlsoNarrows) {
    HWND h = Filled(2, 3);
    TableColHeaderInfo ch{};
    ch.mask = THI_FLAGS;
    ch.flags = THF_OWNTEXT;
    SendP(h, VSLM_TABLE_SETCOLHDR, 0, &ch);
    TableColumnInfo info{};
    info.mask = TCI_HEADER | TCI_WIDTH;
    wcscpy(info.header, L"A rather long column header");
    // The width is far more than the header needs, so it tells the two messages apart: the first
    // leaves 400 alone and the exact one cuts it down.
    info.width = 400;
    SendP(h, VSLM_TABLE_SETCOL, 0, &info);
    SetDouble(h, 1, 0, 123456789.0);  // wider than 50 as text
    int total = 0;
    EXPECT_EQ(0, SendP(h, VSLM_TABLE_AUTOSIZE, 0, &total));
    TableColumnInfo got{};
    SendP(h, VSLM_TABLE_GETCOL, 0, &got);
    EXPECT_EQ(got.width, 400u);  // never narrowed
    SendP(h, VSLM_TABLE_GETCOL, 1, &got);
    const uint32_t grown = got.width;
    EXPECT_GT(grown, 50u);
    // The total includes the row header as well as both columns.
    EXPECT_EQ(total, static_cast<int>(TState(h)->rowHdr.size) + 400 + static_cast<int>(grown));
    EXPECT_EQ(0, SendP(h, VSLM_TABLE_AUTOSIZEEXACT, 0, &total));
    SendP(h, VSLM_TABLE_GETCOL, 0, &got);
    EXPECT_LT(got.width, 400u);
    EXPECT_GT(got.width, 100u);  // down to the header's text
    SendP(h, VSLM_TABLE_GETCOL, 1, &got);
    // The first message already fitted this column to its number, so the exact one finds nothing
    // to cut.
    EXPECT_EQ(got.width, grown);
    SavePicture(TableShown(h), "table_autosized");
}

}  // namespace
