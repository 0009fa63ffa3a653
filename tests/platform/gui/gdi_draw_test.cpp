// GDI primitives drawn into a memory DC land on the pixels Windows would
// touch: the edge pixels decide whether layouts line up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "gdi_test_support.h"
#include "platform/gui/wingdi.h"

namespace {

// A COLORREF keeps red in its low byte, so kRed is 0x0000FF and kBlue is 0xFF0000. The rows of a
// DIB hold blue first, which is why the DIB test below writes byte 2 of a pixel to get red.
const COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0),
               kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

// A 40 × 40 white memory bitmap in a memory DC.
struct Canvas : gditest::MemoryCanvas {
    // The pixel loops below run to 40 in both directions and count on these default sizes; a
    // change here has to be carried into them.
    explicit Canvas(int w = 40, int h = 40) : MemoryCanvas(w, h) {}
};

class GdiDraw : public ::testing::Test {
protected:
    // Runs once, ahead of the suite's first test, so the test bodies can make DCs and bitmaps
    // without a set-up of their own.
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

// One row of the table in PixelsAtTheEdges. The draw function gets a fresh white canvas, and
// expect lists x, y and colour in device pixels, because the loop puts origin and clip back before
// it reads. A draw function may therefore leave both changed, but must delete the objects it
// creates.
struct PixelCase {
    const char* name;
    std::function<void(HDC)> draw;
    std::vector<std::tuple<int, int, COLORREF>> expect;
};

// Sets the current position first, so a line never depends on what was drawn before it. Pen,
// background mode and ROP are whatever the DC holds at the call, and LineTo leaves (x2, y2) unset.
void Line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

// Each row draws on its own canvas and then names the few pixels that tell a right edge from one
// that is off by one: the last pixel set and its first neighbour outside.
TEST_F(GdiDraw, PixelsAtTheEdges) {
    const std::vector<PixelCase> cases = {
        {"LineTo leaves out the end point",
         [](HDC dc) { Line(dc, 5, 5, 15, 5); },
         {{4, 5, kWhite}, {5, 5, kBlack}, {14, 5, kBlack}, {15, 5, kWhite}}},
        {"vertical LineTo",
         [](HDC dc) { Line(dc, 7, 20, 7, 10); },
         {{7, 20, kBlack}, {7, 11, kBlack}, {7, 10, kWhite}, {7, 21, kWhite}}},
        {"LineTo onto the current point draws nothing",
         [](HDC dc) { Line(dc, 9, 9, 9, 9); },
         {{9, 9, kWhite}}},
        {"Rectangle excludes right and bottom, fills with the brush",
         [](HDC dc) {
             HBRUSH b = CreateSolidBrush(kRed);
             HGDIOBJ o = SelectObject(dc, b);
             // Right and bottom are exclusive, so the black outline runs through columns 5 to 14
             // and rows 5 to 11. The red inside is what remains: columns 6 to 13, rows 6 to 10.
             Rectangle(dc, 5, 5, 15, 12);
             // The inner call puts the old brush back and returns the one made here, so the brush
             // is out of the DC by the time it is deleted. The other cases that make a pen or
             // brush use the same one-line form.
             DeleteObject(SelectObject(dc, o));
         },
         {{5, 5, kBlack}, {14, 11, kBlack}, {14, 5, kBlack}, {5, 11, kBlack}, {15, 5, kWhite}, {5, 12, kWhite},
          {10, 8, kRed}, {6, 6, kRed}, {13, 10, kRed}}},
        {"Rectangle with a null pen fills one pixel less",
         [](HDC dc) {
             HBRUSH b = CreateSolidBrush(kRed);
             HGDIOBJ o = SelectObject(dc, b);
             SelectObject(dc, GetStockObject(NULL_PEN));
             // With no outline to cover them, the last column and row inside the box stay
             // unpainted: the fill ends at column 13 and row 10, so (14, 8) and (8, 11) are still
             // white.
             Rectangle(dc, 5, 5, 15, 12);
             DeleteObject(SelectObject(dc, o));
         },
         {{5, 5, kRed}, {13, 10, kRed}, {14, 8, kWhite}, {8, 11, kWhite}}},
        {"FillRect excludes right and bottom",
         [](HDC dc) {
             RECT r{5, 5, 15, 12};
             FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
         },
         {{5, 5, kBlack}, {14, 11, kBlack}, {15, 5, kWhite}, {5, 12, kWhite}, {4, 5, kWhite}}},
        {"FillRect takes a system colour index + 1",
         [](HDC dc) {
             RECT r{0, 0, 3, 3};
             // FillRect accepts a small integer in place of a brush handle. The 1 is added so that
             // colour index 0 does not turn into a null handle.
             FillRect(dc, &r, (HBRUSH)(COLOR_BTNFACE + 1));
         },
         {{1, 1, RGB(240, 240, 240)}, {3, 3, kWhite}}},
        {"a pen three pixels wide is centred on the line",
         [](HDC dc) {
             HPEN p = CreatePen(PS_SOLID, 3, kBlack);
             HGDIOBJ o = SelectObject(dc, p);
             // Width 3 around y = 10 gives one row on each side: rows 9 to 11 are black, 8 and 12
             // stay white.
             Line(dc, 5, 10, 30, 10);
             DeleteObject(SelectObject(dc, o));
         },
         {{15, 9, kBlack}, {15, 10, kBlack}, {15, 11, kBlack}, {15, 8, kWhite}, {15, 12, kWhite}}},
        {"a null pen draws no line",
         [](HDC dc) {
             SelectObject(dc, GetStockObject(NULL_PEN));
             Line(dc, 5, 5, 30, 5);
         },
         {{5, 5, kWhite}, {20, 5, kWhite}}},
        {"a dotted line has gaps in the background colour when opaque",
         [](HDC dc) {
             HPEN p = CreatePen(PS_DOT, 1, kBlack);
             HGDIOBJ o = SelectObject(dc, p);
             // No SetBkMode comes before the first line, because a DC starts out OPAQUE; its gaps
             // take this green, as pixel (4, 5) shows.
             SetBkColor(dc, kGreen);
             Line(dc, 0, 5, 30, 5);
             // From here the gaps leave the picture alone, so (4, 7) on the second line is still
             // white while (4, 5) on the first is green.
             SetBkMode(dc, TRANSPARENT);
             Line(dc, 0, 7, 30, 7);
             DeleteObject(SelectObject(dc, o));
         },
         {{0, 5, kBlack}, {4, 5, kGreen}, {0, 7, kBlack}, {4, 7, kWhite}}},
        {"hatch brush: lines in the brush colour, gaps by background mode",
         [](HDC dc) {
             HBRUSH h = CreateHatchBrush(HS_CROSS, kBlue);
             // The hatch repeats every 8 pixels, with its lines on multiples of 8: (8, 3) and (3,
             // 8) lie on a line, (3, 3) in a gap. The second square starts at x = 16, again a
             // multiple of 8, so (16, 0) is on a line too.
             RECT a{0, 0, 16, 16}, b{16, 0, 32, 16};
             SetBkMode(dc, TRANSPARENT);
             FillRect(dc, &a, h);
             SetBkMode(dc, OPAQUE);
             SetBkColor(dc, kGreen);
             FillRect(dc, &b, h);
             DeleteObject(h);
         },
         {{0, 0, kBlue}, {8, 3, kBlue}, {3, 8, kBlue}, {3, 3, kWhite}, {19, 19, kWhite}, {16, 0, kBlue},
          {19, 3, kGreen}}},
        {"Ellipse stays inside its box",
         [](HDC dc) { Ellipse(dc, 5, 5, 26, 16); },
         {{5, 10, kBlack}, {4, 10, kWhite}, {25, 10, kBlack}, {26, 10, kWhite}, {15, 5, kBlack}, {15, 4, kWhite},
          {15, 15, kBlack}, {15, 16, kWhite}, {15, 10, kWhite}, {5, 5, kWhite}}},
        {"SetPixelV",
         [](HDC dc) { SetPixelV(dc, 3, 4, kRed); },
         {{3, 4, kRed}, {4, 4, kWhite}, {3, 3, kWhite}}},
        {"InvertRect inverts inside the rectangle only",
         [](HDC dc) {
             RECT r{2, 2, 6, 6};
             InvertRect(dc, &r);
         },
         {{2, 2, kBlack}, {5, 5, kBlack}, {6, 5, kWhite}, {5, 6, kWhite}}},
        {"PolyBezier along a straight line leaves out the end point",
         [](HDC dc) {
             POINT pts[4] = {{5, 20}, {10, 20}, {20, 20}, {25, 20}};
             PolyBezier(dc, pts, 4);
         },
         {{5, 20, kBlack}, {15, 20, kBlack}, {24, 20, kBlack}, {4, 20, kWhite}, {15, 19, kWhite}, {26, 20, kWhite}}},
        {"Polyline leaves out its last point",
         [](HDC dc) {
             // Only the very last point is dropped. The corner (10, 30) ends one segment and
             // starts the next, so it is set, while (10, 38) stays white.
             POINT pts[3] = {{2, 30}, {10, 30}, {10, 38}};
             Polyline(dc, pts, 3);
         },
         {{2, 30, kBlack}, {10, 30, kBlack}, {10, 37, kBlack}, {10, 38, kWhite}}},
        {"Polygon fills and outlines",
         [](HDC dc) {
             POINT pts[4] = {{5, 5}, {20, 5}, {20, 20}, {5, 20}};
             SelectObject(dc, GetStockObject(BLACK_BRUSH));
             SelectObject(dc, GetStockObject(NULL_PEN));
             Polygon(dc, pts, 4);
         },
         {{5, 5, kBlack}, {19, 19, kBlack}, {12, 12, kBlack}, {4, 12, kWhite}, {21, 12, kWhite}}},
        {"clip region: drawing stays inside it",
         [](HDC dc) {
             HRGN r = CreateRectRgn(10, 10, 20, 20);
             SelectClipRgn(dc, r);
             // SelectClipRgn takes a copy of the region, so the handle can go at once and the clip
             // stays in force for the fill below.
             DeleteObject(r);
             RECT all{0, 0, 40, 40};
             FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
             // Removes the clip before the red pixel is set; with the clip of 10 to 19 still in
             // place, (0, 0) could not be written.
             SelectClipRgn(dc, nullptr);
             SetPixelV(dc, 0, 0, kRed);
         },
         {{10, 10, kBlack}, {19, 19, kBlack}, {9, 10, kWhite}, {20, 19, kWhite}, {19, 20, kWhite}, {0, 0, kRed}}},
        {"RGN_DIFF clip leaves a hole",
         [](HDC dc) {
             // CombineRgn needs an existing region as its target, so c is made empty first. The
             // result is a 30 by 30 square with a hole at 10 to 19, which one rectangle cannot
             // describe, hence COMPLEXREGION.
             HRGN a = CreateRectRgn(0, 0, 30, 30), b = CreateRectRgn(10, 10, 20, 20), c = CreateRectRgn(0, 0, 0, 0);
             EXPECT_EQ(COMPLEXREGION, CombineRgn(c, a, b, RGN_DIFF));
             SelectClipRgn(dc, c);
             RECT all{0, 0, 40, 40};
             FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
             DeleteObject(a);
             DeleteObject(b);
             DeleteObject(c);
         },
         {{5, 5, kBlack}, {10, 10, kWhite}, {19, 19, kWhite}, {20, 20, kBlack}, {30, 30, kWhite}}},
        {"ExcludeClipRect and IntersectClipRect",
         [](HDC dc) {
             // The two calls build on each other: the first narrows the clip from the whole bitmap
             // to 0 to 29, the second cuts 5 to 9 out of that. (30, 5) falls to the first, (5, 5)
             // to the second.
             IntersectClipRect(dc, 0, 0, 30, 30);
             ExcludeClipRect(dc, 5, 5, 10, 10);
             RECT all{0, 0, 40, 40};
             FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
         },
         {{4, 4, kBlack}, {5, 5, kWhite}, {9, 9, kWhite}, {10, 10, kBlack}, {30, 5, kWhite}}},
        {"R2_XORPEN twice restores the picture",
         [](HDC dc) {
             // White xor white is black, so the row y = 3, drawn once, turns black. The row y = 4
             // is drawn twice, and black xor white makes it white again.
             SetROP2(dc, R2_XORPEN);
             SelectObject(dc, GetStockObject(WHITE_PEN));
             Line(dc, 0, 3, 20, 3);
             Line(dc, 0, 4, 20, 4);
             Line(dc, 0, 4, 20, 4);
         },
         {{5, 3, kBlack}, {5, 4, kWhite}}},
        {"R2_NOTXORPEN and R2_NOT",
         [](HDC dc) {
             SetROP2(dc, R2_NOTXORPEN);
             Line(dc, 0, 3, 20, 3);  // black pen: not(black xor white) = black
             // R2_NOT inverts what is there and takes no account of the pen, so the white row
             // turns black.
             SetROP2(dc, R2_NOT);
             Line(dc, 0, 5, 20, 5);
         },
         {{5, 3, kBlack}, {5, 5, kBlack}, {5, 6, kWhite}}},
        {"PATINVERT and DSTINVERT",
         [](HDC dc) {
             SelectObject(dc, GetStockObject(WHITE_BRUSH));
             // PATINVERT xors the brush into the picture, white with white giving black. DSTINVERT
             // uses no brush: the square at x = 10 is inverted once, then its 2 by 2 corner a
             // second time, so (12, 2) ends black and (10, 0) white.
             PatBlt(dc, 0, 0, 5, 5, PATINVERT);
             PatBlt(dc, 10, 0, 5, 5, DSTINVERT);
             PatBlt(dc, 10, 0, 2, 2, DSTINVERT);
         },
         {{0, 0, kBlack}, {4, 4, kBlack}, {5, 5, kWhite}, {12, 2, kBlack}, {10, 0, kWhite}}},
        {"DrawFocusRect dots the frame; twice removes it",
         [](HDC dc) {
             RECT r{2, 2, 12, 8};
             // The frame is xored in as alternate pixels, so (2, 2) and (4, 2) turn black and (3,
             // 2) stays white. Drawing the second rectangle twice therefore cancels out.
             DrawFocusRect(dc, &r);
             RECT s{20, 20, 30, 30};
             DrawFocusRect(dc, &s);
             DrawFocusRect(dc, &s);
         },
         {{2, 2, kBlack}, {3, 2, kWhite}, {4, 2, kBlack}, {5, 5, kWhite}, {20, 20, kWhite}}},
        {"FrameRect draws a one-pixel frame inside the rectangle",
         [](HDC dc) {
             RECT r{2, 2, 12, 8};
             // The frame is painted with a brush, not the DC's pen, and lies within the exclusive
             // right and bottom: its last corner is (11, 7), not (12, 8).
             FrameRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
         },
         {{2, 2, kBlack}, {11, 7, kBlack}, {12, 7, kWhite}, {5, 5, kWhite}}},
        {"RoundRect fills inside rounded corners",
         [](HDC dc) {
             SelectObject(dc, GetStockObject(BLACK_BRUSH));
             RoundRect(dc, 0, 0, 30, 20, 10, 10);
         },
         {{0, 0, kWhite}, {15, 10, kBlack}, {0, 10, kBlack}, {29, 10, kBlack}, {30, 10, kWhite}}},
        {"viewport origin moves drawing",
         [](HDC dc) {
             // Device point = logical point + viewport origin, so the pixel set at logical (0, 0)
             // lands on device (10, 10).
             SetViewportOrgEx(dc, 10, 10, nullptr);
             SetPixelV(dc, 0, 0, kRed);
         },
         {{10, 10, kRed}, {0, 0, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        c.draw(canvas.dc);
        // GetPixel takes logical points and answers CLR_INVALID outside the clip, so both settings
        // go back before the reading. Otherwise the viewport case would read device (20, 20) when
        // asked for (10, 10), and the hole in the RGN_DIFF case would read as invalid rather than
        // white.
        SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
        SelectClipRgn(canvas.dc, nullptr);
        for (const auto& [x, y, color] : c.expect) EXPECT_EQ(color, GetPixel(canvas.dc, x, y)) << "at " << x << "," << y;
    }
}

TEST_F(GdiDraw, BitBltCopiesAndXors) {
    // The source is 10 by 10 and white but for one red pixel at (2, 3), which shows where each
    // copy lands: 20 + 2 and 20 + 3 give (22, 23).
    Canvas src(10, 10), dst;
    SetPixelV(src.dc, 2, 3, kRed);
    EXPECT_TRUE(BitBlt(dst.dc, 20, 20, 10, 10, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(kRed, GetPixel(dst.dc, 22, 23));
    EXPECT_EQ(kWhite, GetPixel(dst.dc, 21, 23));
    EXPECT_EQ(kWhite, GetPixel(dst.dc, 19, 19));
    // SRCINVERT: white xor white = black, white xor red = cyan.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 10, 10, src.dc, 0, 0, SRCINVERT));
    EXPECT_EQ(kBlack, GetPixel(dst.dc, 0, 0));
    EXPECT_EQ(RGB(0, 255, 255), GetPixel(dst.dc, 2, 3));
    // A clip region bounds the copy.
    HRGN clip = CreateRectRgn(0, 20, 21, 40);
    SelectClipRgn(dst.dc, clip);
    DeleteObject(clip);
    SetPixelV(src.dc, 5, 5, kBlue);
    // The clip lets columns 0 to 20 through, so only the left five columns of this copy arrive.
    // The red source pixel lands at (18, 23). Without the clip, the white source pixel (6, 3)
    // would overwrite the red that the first copy left at (22, 23).
    BitBlt(dst.dc, 16, 20, 10, 10, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(CLR_INVALID, GetPixel(dst.dc, 22, 23));  // outside the clip, as on Windows
    SelectClipRgn(dst.dc, nullptr);
    EXPECT_EQ(kRed, GetPixel(dst.dc, 18, 23));
    EXPECT_EQ(kRed, GetPixel(dst.dc, 22, 23));  // outside the clip: unchanged
}

// A top-down DIB section of the given depth (its pixels held by the bitmap).
HBITMAP TopDownDib(int width, int height, int bits) {
    // Zeroed, so biCompression is BI_RGB, which is 0, and no colour table is announced.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void* pixels = nullptr;
    // Answers null on failure, which the callers assert on. With no file mapping given, the pixels
    // belong to the bitmap and go with it, so the caller has just the one handle to delete. The
    // pixel pointer is dropped because the tests reach the pixels through a DC.
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
}

// A copy under a clip of a few rectangles, with the viewport moved and the
// block running past the picture's edge: inside the block and the clip each
// pixel is the source's, elsewhere the picture keeps its own. A source of
// the destination's format and one of another take different ways there.
TEST_F(GdiDraw, BitBltUnderAClipWithAMovedViewportCopiesPixelByPixel) {
    for (int bits : {32, 24}) {
        SCOPED_TRACE(bits);
        HBITMAP picture = TopDownDib(30, 30, bits);
        ASSERT_NE(picture, nullptr);
        HDC src = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(src, picture);
        // A different colour for each source pixel, so a copy that is off by a row or column
        // shows. The largest component is 29 * 8 = 232 or 58 * 4 = 232, so no source pixel is
        // white and the count below can tell copied pixels from untouched ones.
        auto colour = [](int x, int y) { return RGB(x * 8, y * 8, (x + y) * 4); };
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) SetPixelV(src, x, y, colour(x, y));

        Canvas dst;
        // Logical (10, 12) becomes device (13, 10), so the 30 by 30 block covers columns 13 to 42
        // and is cut off at the picture's right edge, column 40.
        SetViewportOrgEx(dst.dc, 3, -2, nullptr);
        HRGN clip = CreateRectRgn(0, 0, 25, 18), more = CreateRectRgn(18, 24, 40, 40);
        CombineRgn(clip, clip, more, RGN_OR);
        // Rows holding two runs of the clip, and three.
        for (const RECT& beside : {RECT{29, 4, 33, 20}, RECT{35, 6, 38, 12}}) {
            // The first clip rectangle spans columns 0 to 24, so rows 6 to 11 hold three runs (0
            // to 24, 29 to 32, 35 to 37), while rows 4, 5 and 12 to 17 hold two. The block begins
            // at row 10 and meets both kinds.
            HRGN part = CreateRectRgnIndirect(&beside);
            CombineRgn(clip, clip, part, RGN_OR);
            DeleteObject(part);
        }
        // The DC keeps a copy, so clip itself stays usable as the yardstick for PtInRegion in the
        // loop below and is deleted only after it.
        SelectClipRgn(dst.dc, clip);  // device units
        ASSERT_TRUE(BitBlt(dst.dc, 10, 12, 30, 30, src, 0, 0, SRCCOPY));
        SetViewportOrgEx(dst.dc, 0, 0, nullptr);
        SelectClipRgn(dst.dc, nullptr);
        int copied = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const int lx = x - 3, ly = y + 2;  // the logical point of this pixel
                const bool inBlock = lx >= 10 && lx < 40 && ly >= 12 && ly < 42;
                const bool inClip = PtInRegion(clip, x, y) != FALSE;
                // Traced for device (20, 30): the logical point is (17, 32), inside block and
                // clip, so the source pixel is (7, 20) and the colour RGB(56, 160, 108).
                const COLORREF want = inBlock && inClip ? colour(lx - 10, ly - 12) : kWhite;
                copied += want != kWhite;
                ASSERT_EQ(want, GetPixel(dst.dc, x, y)) << "at " << x << "," << y;
            }
        // Keeps the test from passing on a picture that stayed white because block and clip never
        // met. By the rectangles above, 96 + 352 + 40 + 6 = 494 pixels are copied.
        EXPECT_GT(copied, 300);
        DeleteObject(more);
        DeleteObject(clip);
        // The bitmap has to leave the DC before it is deleted, so the old one goes back in first.
        SelectObject(src, old);
        DeleteObject(picture);
        DeleteDC(src);
    }
}

// FillRect under a clip of two rectangles, with a moved viewport and a
// rectangle past the picture's edge, sets the pixels inside both and no
// other: on a 32-bit picture (filled row by row) and a 24-bit one (by the
// painter), with a solid brush and with the DC's own brush colour.
TEST_F(GdiDraw, FillRectUnderAClipWithAMovedViewportFillsPixelByPixel) {
    for (int bits : {32, 24})
        for (bool dcBrush : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, DC brush " << dcBrush);
            HBITMAP picture = TopDownDib(40, 40, bits);
            ASSERT_NE(picture, nullptr);
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, picture);
            const RECT all{0, 0, 40, 40};
            // The expectation is white wherever the fill must not reach, so the section needs a
            // white ground first. This runs before origin and clip are set, so it covers the whole
            // picture.
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

            SetViewportOrgEx(dc, 3, -2, nullptr);
            HRGN clip = CreateRectRgn(0, 0, 25, 18), more = CreateRectRgn(18, 24, 40, 40);
            CombineRgn(clip, clip, more, RGN_OR);
            SelectClipRgn(dc, clip);  // device units
            HBRUSH solid = CreateSolidBrush(kRed);
            // Set in the solid-brush rounds as well: a fill that took the DC's colour instead of
            // the brush's would come out blue where red is expected.
            SetDCBrushColor(dc, kBlue);
            const COLORREF fill = dcBrush ? kBlue : kRed;
            // In device units the block starts at (13, 10) and ends well past column and row 40,
            // so the fill has to be cut to the bitmap as well as to the clip.
            const RECT block{10, 12, 60, 60};
            ASSERT_TRUE(FillRect(dc, &block, dcBrush ? static_cast<HBRUSH>(GetStockObject(DC_BRUSH)) : solid));
            SetViewportOrgEx(dc, 0, 0, nullptr);
            SelectClipRgn(dc, nullptr);
            int filled = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const int lx = x - 3, ly = y + 2;  // the logical point of this pixel
                    const bool inBlock = lx >= 10 && lx < 60 && ly >= 12 && ly < 60;
                    const COLORREF want = inBlock && PtInRegion(clip, x, y) ? fill : kWhite;
                    filled += want != kWhite;
                    ASSERT_EQ(want, GetPixel(dc, x, y)) << "at " << x << "," << y;
                }
            // The two clip rectangles leave 12 * 8 + 22 * 16 = 448 pixels of the block, so a fill
            // that mostly misses fails here.
            EXPECT_GT(filled, 300);
            DeleteObject(solid);
            DeleteObject(more);
            DeleteObject(clip);
            SelectObject(dc, old);
            DeleteObject(picture);
            DeleteDC(dc);
        }
}

// Fills that cover whole rows of a 32-bit picture (filled as one run of
// pixels) set exactly those rows: the rows above and below and, under a
// clip, the columns left out keep their pixels.
TEST_F(GdiDraw, FillRectOverWholeRowsSetsThoseRowsOnly) {
    // The block is moved by viewportY while the clip is not: in "moved down", logical rows 2 to 5
    // fill device rows 5 to 8.
    struct BandCase {
        const char* name;
        RECT block;  // logical
        RECT clip;   // device units; empty: none
        int viewportY;
    };
    const BandCase cases[] = {
        {"whole picture", {0, 0, 37, 23}, {}, 0},
        {"band", {0, 5, 37, 11}, {}, 0},
        {"past every edge", {-4, 20, 50, 40}, {}, 0},
        {"moved down", {0, 2, 37, 6}, {}, 3},
        {"clipped to a band", {0, 0, 37, 23}, {0, 7, 37, 9}, 0},
        {"clipped to columns", {0, 4, 37, 15}, {3, 0, 30, 23}, 0},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd width: the rows of a 32-bit picture still follow each other
        // without room between them.
        HBITMAP picture = TopDownDib(37, 23, 32);
        ASSERT_NE(picture, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, picture);
        // Each pixel gets its own colour, so a row overwritten or moved by the fill shows. The
        // blue part is 7 throughout and 0 in kGreen, so no untouched pixel can pass for a filled
        // one.
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) SetPixelV(dc, x, y, RGB(x * 6, y * 10, 7));
        // A clip left as {} has right equal to left and gives no region at all. A null clip then
        // means "everything is inside" in the check below, and there is nothing to delete.
        HRGN clip = c.clip.right > c.clip.left ? CreateRectRgnIndirect(&c.clip) : nullptr;
        if (clip) SelectClipRgn(dc, clip);
        SetViewportOrgEx(dc, 0, c.viewportY, nullptr);
        HBRUSH solid = CreateSolidBrush(kGreen);
        ASSERT_TRUE(FillRect(dc, &c.block, solid));
        SetViewportOrgEx(dc, 0, 0, nullptr);
        SelectClipRgn(dc, nullptr);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                // Undoes the viewport, since block is compared in logical units, whereas
                // PtInRegion below takes the device point.
                const int ly = y - c.viewportY;
                const bool inBlock = x >= c.block.left && x < c.block.right && ly >= c.block.top && ly < c.block.bottom;
                const bool inClip = !clip || PtInRegion(clip, x, y);
                const COLORREF want = inBlock && inClip ? kGreen : RGB(x * 6, y * 10, 7);
                ASSERT_EQ(want, GetPixel(dc, x, y)) << "at " << x << "," << y;
            }
        DeleteObject(solid);
        if (clip) DeleteObject(clip);
        SelectObject(dc, old);
        DeleteObject(picture);
        DeleteDC(dc);
    }
}

// A shape under a clip of a few rectangles (a frame, a picture less a
// corner) sets inside the clip the pixels it sets unclipped, and nothing
// outside it: fills and outlines, thin and wide, styled, hatched, xor.
TEST_F(GdiDraw, ShapesUnderAClipOfAFewRectangles) {
    struct Row {
        const char* name;
        std::function<void(HDC)> draw;
    };
    auto with = [](int penStyle, int width, std::function<HBRUSH()> makeBrush, int rop,
                   std::function<void(HDC)> shape) {
        // Captures by value, because the returned function runs long after with() has ended and
        // its parameters are gone. Pen and brush are made anew in each call, which is why a brush
        // factory is passed and not a brush: every row is drawn on two canvases in each of two
        // rounds.
        return [=](HDC dc) {
            HPEN pen = CreatePen(penStyle, width, kBlue);
            HBRUSH brush = makeBrush();
            HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
            SetROP2(dc, rop);
            shape(dc);
            // Both old objects go back in before the deletes, so neither the pen nor the brush is
            // still selected when it goes.
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            DeleteObject(pen);
            DeleteObject(brush);
        };
    };
    const Row rows[] = {
        {"rectangle, thin pen", with(PS_SOLID, 1, [] { return CreateSolidBrush(kRed); }, R2_COPYPEN,
                                     [](HDC dc) { Rectangle(dc, 2, 3, 37, 36); })},
        {"rectangle, wide pen, xor", with(PS_SOLID, 3, [] { return CreateSolidBrush(kGreen); }, R2_XORPEN,
                                          [](HDC dc) { Rectangle(dc, 4, 2, 38, 30); })},
        {"ellipse, dashed, hatched", with(PS_DASH, 1, [] { return CreateHatchBrush(HS_DIAGCROSS, kRed); }, R2_COPYPEN,
                                          [](HDC dc) { Ellipse(dc, 1, 1, 39, 33); })},
        {"round rectangle, no pen", with(PS_NULL, 1, [] { return CreateSolidBrush(kRed); }, R2_COPYPEN,
                                         [](HDC dc) { RoundRect(dc, 3, 5, 35, 39, 12, 9); })},
        {"small ellipses, wide pen", with(PS_SOLID, 3, [] { return CreateSolidBrush(kRed); }, R2_COPYPEN,
                                          [](HDC dc) {
                                              Ellipse(dc, 2, 2, 12, 10);
                                              Ellipse(dc, 26, 1, 38, 11);
                                              Ellipse(dc, 5, 20, 15, 30);
                                              Ellipse(dc, 20, 27, 36, 38);
                                          })},
    };
    for (int frame = 0; frame < 2; ++frame)
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(frame ? "frame, moved origin" : "less a corner");
            // Both canvases get the same shape and the same origin, and only one gets the clip.
            // The unclipped picture then serves as the expected result inside the clip.
            Canvas whole, clipped;
            // The clip is in device pixels; the shape moves with the origin.
            for (Canvas* c : {&whole, &clipped}) SetViewportOrgEx(c->dc, frame * 3, -frame * 2, nullptr);
            HRGN clip = CreateRectRgn(0, 0, 40, 40);
            SelectClipRgn(clipped.dc, clip);
            if (frame)
                ExcludeClipRect(clipped.dc, 8, 9, 30, 27);
            else
                ExcludeClipRect(clipped.dc, 25, 0, 40, 12);
            // Reads the finished clip back in device units, so the check uses the very region the
            // DC drew under. ExcludeClipRect takes logical units: in the frame round, with the
            // origin at (3, -2), the hole 8, 9, 30, 27 lies at device 11, 7, 33, 25.
            GetClipRgn(clipped.dc, clip);
            row.draw(whole.dc);
            row.draw(clipped.dc);
            SelectClipRgn(clipped.dc, nullptr);
            for (Canvas* c : {&whole, &clipped}) SetViewportOrgEx(c->dc, 0, 0, nullptr);
            int set = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    // Inside the clip the unclipped drawing decides, outside it the white ground
                    // does. Both clips were lifted and both origins reset above, so x and y are
                    // device pixels here.
                    const COLORREF want = PtInRegion(clip, x, y) ? GetPixel(whole.dc, x, y) : kWhite;
                    ASSERT_EQ(want, GetPixel(clipped.dc, x, y)) << x << "," << y;
                    set += want != kWhite;
                }
            EXPECT_GT(set, 100);
            DeleteObject(clip);
        }
}

// Ellipses drawn together set the pixels of the same ellipses drawn one by
// one: overlapping, corners given either way round, too small to draw,
// filled and outlined, XOR, under a clip of a few rectangles with a moved
// origin and under a clip of many.
TEST_F(GdiDraw, EllipsesTogetherSetThePixelsOfEllipsesDrawnOneByOne) {
    // The first two boxes overlap, the third has its corners swapped, {5, 25, 6, 30} is one pixel
    // wide and {10, 10, 11, 11} is a single pixel.
    const std::vector<RECT> boxes{{2, 2, 14, 12},  {8, 6, 20, 18}, {30, 30, 22, 21}, {5, 25, 6, 30},
                                  {1, 28, 39, 39}, {18, 3, 38, 16}, {10, 10, 11, 11}, {24, 20, 33, 27}};
    struct Setting {
        const char* name;
        int penStyle, penWidth;
        bool filled;
        int rop;
        int clip;  // 0 none, 1 less a rectangle with a moved origin, 2 a grid of squares
    };
    const Setting settings[] = {
        {"thin outline", PS_SOLID, 1, false, R2_COPYPEN, 0},
        {"filled, wide inside frame", PS_INSIDEFRAME, 3, true, R2_COPYPEN, 0},
        {"filled, xor", PS_SOLID, 1, true, R2_XORPEN, 0},
        {"dashed, a few rectangles", PS_DASH, 1, true, R2_COPYPEN, 1},
        {"no pen, many rectangles", PS_NULL, 1, true, R2_COPYPEN, 2},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        Canvas one, together;
        // Collects the pens and brushes of both canvases, to be deleted once they are out of the
        // DCs. The stock null brush is not added, as it was not created here.
        std::vector<HGDIOBJ> made;
        for (Canvas* c : {&one, &together}) {
            HPEN pen = CreatePen(setting.penStyle, setting.penWidth, kBlue);
            HBRUSH brush = setting.filled ? CreateSolidBrush(kRed) : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
            SelectObject(c->dc, pen);
            SelectObject(c->dc, brush);
            made.push_back(pen);
            if (setting.filled) made.push_back(brush);
            // XOR makes overlaps count: where two red fills cross, white xor red xor red is white
            // again, so filling the joined outline in one go would give another picture.
            SetROP2(c->dc, setting.rop);
            if (setting.clip == 1) {
                SetViewportOrgEx(c->dc, 3, -2, nullptr);
                HRGN clip = CreateRectRgn(0, 0, 40, 40);
                SelectClipRgn(c->dc, clip);
                DeleteObject(clip);
                ExcludeClipRect(c->dc, 8, 9, 30, 27);
            } else if (setting.clip == 2) {
                // Squares of 5 by 5 at a step of 8, every second row of them moved by 4: the row
                // at y = 0 starts at x = 0, the one at y = 8 at x = 4. The gaps of 3 keep
                // neighbours from merging, so the region holds 25 separate rectangles.
                HRGN grid = CreateRectRgn(0, 0, 0, 0);
                for (int y = 0; y < 40; y += 8)
                    for (int x = (y / 8) % 2 * 4; x < 40; x += 8) {
                        HRGN square = CreateRectRgn(x, y, x + 5, y + 5);
                        CombineRgn(grid, grid, square, RGN_OR);
                        DeleteObject(square);
                    }
                SelectClipRgn(c->dc, grid);
                DeleteObject(grid);
            }
        }
        for (const RECT& b : boxes) EXPECT_TRUE(Ellipse(one.dc, b.left, b.top, b.right, b.bottom));
        EXPECT_TRUE(PLT_Ellipses(together.dc, boxes.data(), static_cast<int>(boxes.size())));
        const std::vector<COLORREF> want = one.Pixels();
        EXPECT_EQ(want, together.Pixels());
        // Equal pictures alone would also pass if both had stayed white.
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](COLORREF c) { return c != kWhite; }), 60);
        // Stock objects take the place of the created ones, so the loop below deletes pens and
        // brushes that no DC holds.
        for (Canvas* c : {&one, &together}) {
            SelectObject(c->dc, GetStockObject(BLACK_PEN));
            SelectObject(c->dc, GetStockObject(WHITE_BRUSH));
        }
        for (HGDIOBJ o : made) DeleteObject(o);
    }
    // No ellipses is a success even with a null array, but a null array with a count is refused.
    // Each temporary Canvas lives until its statement ends, so its DC is valid throughout the
    // call.
    EXPECT_TRUE(PLT_Ellipses(Canvas().dc, nullptr, 0));
    EXPECT_FALSE(PLT_Ellipses(Canvas().dc, nullptr, 2));
}

TEST_F(GdiDraw, LineDdaGivesThePointsOfTheLine) {
    std::vector<POINT> pts;
    // Captures nothing, so it converts to the plain callback pointer LineDDA wants; the vector
    // travels through the LPARAM instead.
    auto collect = [](int x, int y, LPARAM data) { reinterpret_cast<std::vector<POINT>*>(data)->push_back(POINT{x, y}); };
    // From x = 2 to 8 with the end left out gives the six points 2 to 7.
    ASSERT_TRUE(LineDDA(2, 5, 8, 5, collect, (LPARAM)&pts));
    ASSERT_EQ(6u, pts.size());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(2 + i, pts[i].x);
        EXPECT_EQ(5, pts[i].y);
    }
    pts.clear();
    // The line is steeper than it is wide, so y is the stepping axis: nine points, y from 0 down
    // to -8, one for each row.
    LineDDA(0, 0, 3, -9, collect, (LPARAM)&pts);
    ASSERT_EQ(9u, pts.size());
    EXPECT_EQ(0, pts[0].x);
    EXPECT_EQ(0, pts[0].y);
    EXPECT_EQ(-8, pts[8].y);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i - 1].y - 1, pts[i].y);
    pts.clear();
    LineDDA(4, 4, 4, 4, collect, (LPARAM)&pts);
    EXPECT_TRUE(pts.empty());
    // The points are the ones LineTo sets.
    Canvas c;
    Line(c.dc, 1, 1, 30, 12);
    pts.clear();
    LineDDA(1, 1, 30, 12, collect, (LPARAM)&pts);
    // Counts the LineDDA points that LineTo painted black; equality with the list's size means
    // none of them was missed.
    int same = 0;
    for (const POINT& p : pts) same += GetPixel(c.dc, p.x, p.y) == kBlack;
    EXPECT_EQ(same, (int)pts.size());
    EXPECT_EQ(kWhite, GetPixel(c.dc, 30, 12));
}

TEST_F(GdiDraw, ObjectsSelectSaveAndRestore) {
    Canvas c;
    HPEN red = CreatePen(PS_DASH, 1, kRed);
    HGDIOBJ old = SelectObject(c.dc, red);
    // SelectObject returns the object it replaces, and for a new DC that is the stock black pen.
    EXPECT_EQ(GetStockObject(BLACK_PEN), old);
    EXPECT_EQ((HGDIOBJ)red, GetCurrentObject(c.dc, OBJ_PEN));
    LOGPEN lp{};
    EXPECT_EQ((int)sizeof(LOGPEN), GetObjectW(red, sizeof(lp), &lp));
    EXPECT_EQ((UINT)PS_DASH, lp.lopnStyle);
    EXPECT_EQ(kRed, lp.lopnColor);
    EXPECT_EQ((DWORD)OBJ_PEN, GetObjectType(red));
    EXPECT_EQ((DWORD)OBJ_MEMDC, GetObjectType(c.dc));

    int level = SaveDC(c.dc);
    EXPECT_EQ(1, level);
    SelectObject(c.dc, GetStockObject(WHITE_PEN));
    SetTextColor(c.dc, kBlue);
    // -1 means the state saved last. It brings back both the red pen and the black text colour and
    // takes that state off the stack, so the second RestoreDC below finds nothing and fails.
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ((HGDIOBJ)red, GetCurrentObject(c.dc, OBJ_PEN));
    EXPECT_EQ(kBlack, GetTextColor(c.dc));
    EXPECT_FALSE(RestoreDC(c.dc, -1));

    // Deleting a selected pen is allowed; the DC draws on with it.
    EXPECT_TRUE(DeleteObject(red));
    // The handle is dead for queries, which answer 0 bytes, although the DC still draws red with
    // the pen.
    EXPECT_EQ(0, GetObjectW(red, sizeof(lp), &lp));
    Line(c.dc, 0, 0, 10, 0);
    EXPECT_EQ(kRed, GetPixel(c.dc, 0, 0));
    SelectObject(c.dc, old);

    LOGBRUSH lb{BS_HATCHED, kGreen, HS_DIAGCROSS};
    HBRUSH hb = CreateBrushIndirect(&lb);
    LOGBRUSH back{};
    GetObjectW(hb, sizeof(back), &back);
    EXPECT_EQ((UINT)BS_HATCHED, back.lbStyle);
    EXPECT_EQ((ULONG_PTR)HS_DIAGCROSS, back.lbHatch);
    DeleteObject(hb);
    LOGBRUSH hollow{BS_HOLLOW, 0, 0};
    // A hollow brush is answered with the stock null brush itself, so there is nothing to delete.
    EXPECT_EQ(GetStockObject(NULL_BRUSH), (HGDIOBJ)CreateBrushIndirect(&hollow));

    EXPECT_EQ(RGB(240, 240, 240), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(RGB(255, 255, 255), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(RGB(0, 0, 0), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_NE(nullptr, GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));  // stock: stays
    EXPECT_EQ((DWORD)OBJ_BRUSH, GetObjectType(GetSysColorBrush(COLOR_BTNFACE)));
}

TEST_F(GdiDraw, DeviceCapsOfTheScreen) {
    Canvas c;
    EXPECT_EQ(96, GetDeviceCaps(c.dc, LOGPIXELSX));
    EXPECT_EQ(96, GetDeviceCaps(c.dc, LOGPIXELSY));
    EXPECT_GT(GetDeviceCaps(c.dc, HORZRES), 0);
    EXPECT_GT(GetDeviceCaps(c.dc, VERTRES), 0);
    // The size in millimetres follows from pixels at 96 to the inch: 1920 pixels would be 508 mm.
    // The tolerance of 1 leaves room for rounding to whole millimetres.
    EXPECT_NEAR(GetDeviceCaps(c.dc, HORZRES) * 25.4 / 96, GetDeviceCaps(c.dc, HORZSIZE), 1);
    EXPECT_EQ(DT_RASDISPLAY, GetDeviceCaps(c.dc, TECHNOLOGY));
    // SetMapMode returns the mode it replaces, so this checks the default without changing it.
    EXPECT_EQ(MM_TEXT, SetMapMode(c.dc, MM_TEXT));
    RECT box{};
    // With no clip selected the box is the whole bitmap. Cutting off the upper 20 rows afterwards
    // moves its top to 20.
    EXPECT_EQ(SIMPLEREGION, GetClipBox(c.dc, &box));
    EXPECT_EQ(40, box.right);
    EXPECT_EQ(40, box.bottom);
    ExcludeClipRect(c.dc, 0, 0, 40, 20);
    GetClipBox(c.dc, &box);
    EXPECT_EQ(20, box.top);
}

TEST_F(GdiDraw, DibSectionTopDown24Bit) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 3;
    bi.bmiHeader.biHeight = -2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, dib);
    ASSERT_NE(nullptr, bits);
    auto* b = static_cast<unsigned char*>(bits);
    const int stride = 12;  // 9 bytes padded to 4
    b[2] = 255;             // pixel (0, 0): blue, green, red
    // Byte 19: one row of 12, two pixels of 3 bytes, then 1 for green.
    b[stride + 3 * 2 + 1] = 255;  // pixel (2, 1) green
    BITMAP bm{};
    ASSERT_EQ((int)sizeof(BITMAP), GetObjectW(dib, sizeof(bm), &bm));
    EXPECT_EQ(3, bm.bmWidth);
    EXPECT_EQ(2, bm.bmHeight);
    EXPECT_EQ(24, bm.bmBitsPixel);
    EXPECT_EQ(stride, bm.bmWidthBytes);
    EXPECT_EQ(bits, bm.bmBits);

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(kRed, GetPixel(dc, 0, 0));
    EXPECT_EQ(kGreen, GetPixel(dc, 2, 1));
    SetPixelV(dc, 1, 0, kBlue);  // drawing lands in the bits
    // Pixel (1, 0) fills bytes 3 to 5, with blue first and red last.
    EXPECT_EQ(255, b[3]);
    EXPECT_EQ(0, b[5]);

    // SetDIBits with bottom-up rows: scan line 0 is the bottom row.
    unsigned char rows[2][12] = {};
    rows[0][2] = 200;  // bottom row, pixel 0: red 200
    rows[1][0] = 100;  // top row, pixel 0: blue 100
    BITMAPINFO up = bi;
    up.bmiHeader.biHeight = 2;
    EXPECT_EQ(2, SetDIBits(dc, dib, 0, 2, rows, &up, DIB_RGB_COLORS));
    EXPECT_EQ(RGB(0, 0, 100), GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(200, 0, 0), GetPixel(dc, 0, 1));

    unsigned char back[2][12] = {};
    // bi still has the negative height, so the rows come back top first: back[0] is the row that
    // went in as rows[1].
    EXPECT_EQ(2, GetDIBits(dc, dib, 0, 2, back, &bi, DIB_RGB_COLORS));
    EXPECT_EQ(100, back[0][0]);
    EXPECT_EQ(200, back[1][2]);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);

    bi.bmiHeader.biHeight = 2;  // bottom-up sections are refused
    EXPECT_EQ(nullptr, CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
}

TEST_F(GdiDraw, IconsDrawScaledThroughTheirMask) {
    // 2 × 2: left column transparent, right column red.
    HBITMAP color = CreateCompatibleBitmap(nullptr, 2, 2), mask = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC m = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(m, color);
    // Colour and mask are painted in opposite columns. A white mask pixel lets the background
    // through, a black one shows the colour bitmap, so the left column is the transparent one.
    RECT right{1, 0, 2, 2}, left{0, 0, 1, 2};
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(m, &right, red);
    SelectObject(m, mask);
    FillRect(m, &left, (HBRUSH)GetStockObject(WHITE_BRUSH));
    // Takes the mask out of the DC, as selecting the mask took out the colour bitmap, so neither
    // is selected when the icon is built from them.
    SelectObject(m, o);
    DeleteDC(m);
    DeleteObject(red);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(nullptr, icon);
    Canvas c;
    RECT all{0, 0, 40, 40};
    FillRect(c.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    // Scaling 2 by 2 up to 8 by 8 makes each icon pixel a 4 by 4 block: columns 10 to 13 keep the
    // black ground, 14 to 17 are red, and 18 lies outside.
    ASSERT_TRUE(DrawIconEx(c.dc, 10, 10, icon, 8, 8, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(kBlack, GetPixel(c.dc, 10, 10));
    EXPECT_EQ(kBlack, GetPixel(c.dc, 13, 17));
    EXPECT_EQ(kRed, GetPixel(c.dc, 14, 10));
    EXPECT_EQ(kRed, GetPixel(c.dc, 17, 17));
    EXPECT_EQ(kBlack, GetPixel(c.dc, 18, 17));
    ICONINFO back{};
    // GetIconInfo hands out new bitmaps that belong to the caller, so both are deleted below,
    // apart from the icon and from the two bitmaps it was made from.
    ASSERT_TRUE(GetIconInfo(icon, &back));
    BITMAP bm{};
    GetObjectW(back.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(2, bm.bmWidth);
    DeleteObject(back.hbmColor);
    DeleteObject(back.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon));
    DeleteObject(color);
    DeleteObject(mask);
}

}  // namespace
