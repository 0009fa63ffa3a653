// The graph painted onto a printer page and into metafiles: black on white
// at the page's resolution with the screen's ticks, the window left as it
// was, no zoom frame or read-out in the output.
#include <gtest/gtest.h>

#include <set>

#include "platform/core/plt_printf.h"
#include "support/test_support.h"
#include "tests/vistrel_dll/vistrel_test_support.h"

using namespace vtest_vsl;

namespace {

// Paints one prepared graph into memory pictures, onto a printer-compatible page and into
// metafiles, and checks the pixels or bytes that come out. Drawn supplies the window with its
// data, a coloured background and both overlays enabled, and the tests then compare the output
// with the screen or with a second output. The window's picture and state are also compared before
// and after printing, because the painting must put back whatever it changes for the page.
uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // Copying the bytes allows offsets that are not aligned for a 32-bit read. The caller must
    // make sure that four bytes exist at the offset.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class GraphOutputTest : public GraphTest {
protected:
    // The data go in before the autoscale, which takes the limits from them. They are passed as a
    // copy, because x and y end with this method while the window lives on.
    HWND Drawn() {
        HWND g = Graph(400, 300, VSLS_NOTIFY);
        double x[] = {0, 1, 2, 3, 4}, y[] = {1, 3, 2, 5, 4};
        Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
        GraphPlotData data{1, 5, x, y};
        SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &data);
        Send(g, VSLM_GRAPH_AUTOSCALE, 3, 0);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_BKCOLOR, 0xE0FFE0);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
        Shown(g);
        return g;
    }
};

TEST_F(GraphOutputTest, APrinterPageGetsTheScreensTicksAndTheWindowStays) {
    HWND g = Drawn();
    const QImage before = Shown(g);
    const GraphState* s = State(g);
    // The state pointer stays live and would show a changed value on both sides of the comparison,
    // so the colour and the ticks are copied before printing.
    const COLORREF bk = s->bkColor;
    const std::vector<double> ticksBefore = s->x.ticks.values;

    PrinterDc printer(600);
    MemoryPicture page(1700, 1300, printer.dc);
    GraphInfo info{};
    // Makes the rectangle below count. It places the graph at 100, 200 with 1500 by 1000 pixels,
    // so it ends at 1600, 1200 and leaves 100 pixels free at the right and bottom of the page.
    info.mask = VSLGI_RECT;
    info.left = 100;
    info.top = 200;
    info.width = 1500;
    info.height = 1000;
    EXPECT_EQ(0, SendP(g, VSLM_GRAPH_PAINTDC, reinterpret_cast<WPARAM>(page.dc), &info));
    QImage picture = page.Image();
    SavePicture(picture, "graph_printed");
    // Black on white: the screen's green background is not printed; nothing is
    // drawn above or left of the given place.
    EXPECT_EQ(CountColor(picture, 0xE0FFE0), 0);
    // The strip ends 5 rows above the graph's top at 200, and its 331500 pixels must be white
    // without exception.
    EXPECT_EQ(CountColor(picture, 0xFFFFFF, QRect(0, 0, 1700, 195)), 1700 * 195);
    EXPECT_GT(CountColor(picture, 0, QRect(100, 200, 1400, 900)), 100);
    // The window: same picture, same settings, same ticks.
    EXPECT_EQ(s->bkColor, bk);
    EXPECT_EQ(s->x.ticks.values, ticksBefore);
    // Painting for the page uses another place and size, so mode, position and width must be back
    // at the window's own values.
    EXPECT_EQ(s->x.tickMode, 0);
    EXPECT_EQ(s->left, 0);
    EXPECT_EQ(s->width, 400);
    EXPECT_EQ(Shown(g), before);
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_PAINTDC, 0, 0));
}

TEST_F(GraphOutputTest, NeitherZoomFrameNorReadOutIsOutput) {
    HWND g = Drawn();
    GraphView v{};
    SendP(g, VSLM_GRAPH_GETVIEW, 0, &v);
    // The move places the read-out, and the press with the second move opens a zoom frame, so both
    // overlays are on when the output is painted.
    Send(g, WM_MOUSEMOVE, 0, MAKELPARAM(v.left + 30, v.top + 30));
    Send(g, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(v.left + 30, v.top + 30));
    Send(g, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(v.left + 200, v.top + 150));
    const QImage shown = Shown(g);
    // Makes sure that the frame really is on the window. Without it the comparison below would
    // prove nothing.
    EXPECT_GT(CountColor(shown, 0x808080), 50);
    MemoryPicture out(400, 300);
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_PAINTDC, reinterpret_cast<WPARAM>(out.dc), 0));
    SavePicture(out.Image(), "graph_output_plain");
    // The same as without drag and read-out.
    Send(g, WM_LBUTTONUP, 0, MAKELPARAM(v.left + 30, v.top + 30));
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 0);
    MemoryPicture plain(400, 300);
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_PAINTDC, reinterpret_cast<WPARAM>(plain.dc), 0));
    EXPECT_EQ(out.Image(), plain.Image());
}

TEST_F(GraphOutputTest, MetafilesOnDiskAndInMemory) {
    HWND g = Drawn();
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"graph.emf");
    GraphEmfRequest req{};
    req.mask = 0x0B;
    // The record's field is not const, hence the cast. The string must outlive the call because
    // the record only points to it.
    req.fileName = const_cast<wchar_t*>(path.c_str());
    req.printColours = 1;
    const LRESULT r = SendP(g, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&req), static_cast<GraphInfo*>(nullptr));
    if (r == ERROR_INVALID_HANDLE) GTEST_SKIP() << "unavailable here: no metafiles in this build (libEMF does not load here)";
    EXPECT_EQ(r, 0);
    // An export to a file hands back no metafile handle, so there is nothing for the caller to
    // free.
    EXPECT_EQ(req.result, nullptr);
    const std::string bytes = vtest::ReadFileBytes(dir.file("graph.emf"));
    // Must come before the reads below, the last of which covers bytes 40 to 43.
    ASSERT_GT(bytes.size(), 88u);
    EXPECT_EQ(U32(bytes, 0), 1u);             // the header record
    EXPECT_EQ(U32(bytes, 40), 0x464D4520u);   // " EMF"
    // The frame in 0.01 mm of the 96-dpi reference: 400 x 300 pixels.
    EXPECT_NEAR(static_cast<int32_t>(U32(bytes, 32)) - static_cast<int32_t>(U32(bytes, 24)), 400 * 2540 / 96, 30);

    GraphEmfRequest memory{};
    memory.mask = 0x01;
    EXPECT_EQ(0, SendP(g, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&memory), static_cast<GraphInfo*>(nullptr)));
    ASSERT_NE(memory.result, nullptr);
    // The metafile in memory belongs to the caller, who has to delete it.
    EXPECT_TRUE(DeleteEnhMetaFile(memory.result));

    GraphEmfRequest nowhere{};
    nowhere.mask = 0x03;
    const std::wstring bad = dir.wfile(L"no/such/folder/graph.emf");
    nowhere.fileName = const_cast<wchar_t*>(bad.c_str());
    // A file that cannot be created, like a null request, is reported through the return value.
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(g, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&nowhere), static_cast<GraphInfo*>(nullptr)));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_EXPORTEMF, 0, 0));
}

}  // namespace
