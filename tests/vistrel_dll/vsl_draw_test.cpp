// Drawing helpers: fonts from descriptions, styled lines at screen and
// printer resolution, markers, text boxes of rotated text, colours, value
// comparison and transforms.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vistrel_test_support.h"

namespace {

using vtest_vsl::MemoryPicture;
using vtest_vsl::PrinterDc;

// A COLORREF keeps blue, green and red from its high byte to its low byte, so 0x0000FF below is
// red and 0x00FFFF is yellow.
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kWhite = 0xFFFFFF;

// Tests that need a DC or a window use this fixture, which starts the GUI before each of them. The
// colour, value and transform tests are plain TESTs because they only compute.
class VslDraw : public ::testing::Test {
protected:
    void SetUp() override { wtest::StartGui(); }
};

// Pixels of one row that are not white, as a string of '#' and '.'.
std::string Row(const MemoryPicture& pic, int y, int from, int to) {
    // The column `to` is left out, and any colour but exact white counts as '#', so a pixel in a
    // wrong colour shows here just like a black one.
    std::string s;
    for (int x = from; x < to; ++x) s += pic.At(x, y) == kWhite ? '.' : '#';
    return s;
}

TEST_F(VslDraw, FontsScaleWithTheDeviceAndCarryTheStyleBits) {
    // Weight and style share one argument, so FW_BOLD has to come back as plain 700 with the
    // italic bit split off. The angle is in tenths of a degree: 450 is 45 degrees.
    FontSpec spec = VSL_Font(14, FW_BOLD | VSLF_ITALIC | 0x80000, 450);
    LOGFONTW lf{};
    // Without a DC there is no resolution to scale by, so the height stays 14. The third argument
    // receives the LOGFONT that was used, which the checks below read.
    HFONT f = VSL_MakeScaledFont(nullptr, &spec, &lf);
    ASSERT_NE(nullptr, f);
    DeleteObject(f);
    EXPECT_EQ(14, lf.lfHeight);
    EXPECT_EQ(FW_BOLD, lf.lfWeight);
    EXPECT_EQ(1, lf.lfItalic);
    EXPECT_EQ(0, lf.lfUnderline);  // bits above 18 mean nothing
    EXPECT_EQ(0, lf.lfStrikeOut);
    EXPECT_EQ(450, lf.lfEscapement);
    EXPECT_EQ(450, lf.lfOrientation);
    EXPECT_EQ(DEFAULT_CHARSET, lf.lfCharSet);
    EXPECT_STREQ(L"Arial", lf.lfFaceName);

    PrinterDc printer(192);
    ASSERT_NE(nullptr, printer.dc);
    // At 192 dpi the height doubles against the 96-dpi base, -14 * 192 / 96 = -28, and keeps its
    // sign. A negative height asks for a character height, a positive one for a cell height.
    spec = VSL_Font(-14, FW_NORMAL | VSLF_UNDERLINE | VSLF_STRIKEOUT, 0);
    f = VSL_MakeScaledFont(printer.dc, &spec, &lf);
    DeleteObject(f);
    EXPECT_EQ(-28, lf.lfHeight);
    EXPECT_EQ(1, lf.lfUnderline);
    EXPECT_EQ(1, lf.lfStrikeOut);
    // The unscaled maker ignores the device.
    f = VSL_MakeFont(printer.dc, &spec, &lf);
    DeleteObject(f);
    EXPECT_EQ(-14, lf.lfHeight);

    // A face name without room for its NUL is cut to 31 characters.
    for (wchar_t& c : spec.face) c = L'x';
    VSL_FontSpecToLogFont(nullptr, &spec, &lf);
    EXPECT_EQ(31u, wcslen(lf.lfFaceName));
    // Without a description there is no font, and the missing LOGFONT pointer does no harm.
    EXPECT_EQ(nullptr, VSL_MakeScaledFont(nullptr, nullptr, nullptr));
}

TEST_F(VslDraw, TextAlignCodesMapToAlignmentFlags) {
    MemoryPicture pic(4, 4);
    // The codes run left, centre, right in groups of three: baseline, bottom, top, and top again
    // for 9 to 11. Code 4, for example, is TA_BOTTOM (8) with TA_CENTER (6), which is 0x0E. Codes
    // outside 0 to 11 fall back to baseline left, 0x18.
    const struct {
        int code;
        UINT flags;
    } table[] = {{0, 0x18}, {1, 0x1E}, {2, 0x1A}, {3, 0x08},  {4, 0x0E},  {5, 0x0A}, {6, 0x00},
                 {7, 0x06}, {8, 0x02}, {9, 0x00}, {10, 0x06}, {11, 0x02}, {12, 0x18}, {-5, 0x18}};
    SetTextAlign(pic.dc, TA_RIGHT);
    // Each call must return the flags that were in force before it, so every row also checks what
    // the row before it left in the DC.
    UINT previous = TA_RIGHT;
    for (const auto& row : table) {
        EXPECT_EQ(previous, VSL_SetTextAlign(pic.dc, row.code)) << row.code;
        EXPECT_EQ(row.flags, GetTextAlign(pic.dc)) << row.code;
        previous = row.flags;
    }
}

TEST_F(VslDraw, StyledLinesSpaceTheirDotsAndDashesByResolution) {
    // Screen: a dot every second pixel.
    MemoryPicture screen(40, 10);
    HPEN dot = CreatePen(PS_DOT, 1, kBlack);
    HGDIOBJ old = SelectObject(screen.dc, dot);
    MoveToEx(screen.dc, 0, 5, nullptr);
    EXPECT_EQ(1, VSL_LineTo(screen.dc, 20, 5));
    // The dots sit at the even columns 0 to 18. Reading on to column 23 shows that nothing is
    // painted at the end point 20 or after it.
    EXPECT_EQ("#.#.#.#.#.#.#.#.#.#.....", Row(screen, 5, 0, 24));
    // The current position must move to the end point although that pixel stays white, so that a
    // following segment starts there, as after LineTo.
    POINT at{};
    GetCurrentPositionEx(screen.dc, &at);
    EXPECT_EQ(20, at.x);
    EXPECT_EQ(5, at.y);

    // A line of length 0 draws nothing and ends where it is.
    MoveToEx(screen.dc, 30, 8, nullptr);
    EXPECT_EQ(1, VSL_LineTo(screen.dc, 30, 8));
    EXPECT_EQ(kWhite, screen.At(30, 8));

    // Dashes of three pixels; the piece after the last boundary is drawn.
    HPEN dash = CreatePen(PS_DASH, 1, kBlack);
    SelectObject(screen.dc, dash);
    MoveToEx(screen.dc, 0, 2, nullptr);
    EXPECT_EQ(1, VSL_LineTo(screen.dc, 12, 2));
    // The boundaries fall at 0, 3, 6 and 9. Columns 0 to 2 and 6 to 8 are dashes; 9 to 11 would be
    // a gap, but the last piece is always drawn, which makes six marks in a row.
    EXPECT_EQ("###...######....", Row(screen, 2, 0, 16));

    // Solid pens are plain lines.
    HPEN solid = CreatePen(PS_SOLID, 1, kBlack);
    SelectObject(screen.dc, solid);
    MoveToEx(screen.dc, 0, 0, nullptr);
    // Only a nonzero result is asked for here, while the dotted and dashed lines above return
    // exactly 1.
    EXPECT_NE(0, VSL_LineTo(screen.dc, 10, 0));
    EXPECT_EQ("##########..", Row(screen, 0, 0, 12));
    // The pens must leave the DC before they are deleted, since GDI does not delete a pen properly
    // while it is selected.
    SelectObject(screen.dc, old);
    DeleteObject(dot);
    DeleteObject(dash);
    DeleteObject(solid);
    EXPECT_EQ(0, VSL_LineTo(nullptr, 5, 5));

    // A 600-dpi printer: every seventh pixel (1 + 600 / 96).
    PrinterDc printer(600);
    MemoryPicture fine(60, 10, printer.dc);
    // The memory DC has to take its resolution from the printer DC; at any other value the spacing
    // expected below would be wrong.
    ASSERT_EQ(600, GetDeviceCaps(fine.dc, LOGPIXELSX));
    dot = CreatePen(PS_DOT, 1, kBlack);
    old = SelectObject(fine.dc, dot);
    MoveToEx(fine.dc, 0, 5, nullptr);
    VSL_LineTo(fine.dc, 30, 5);
    // The dots fall at 0, 7, 14, 21 and 28; the next one, at 35, would lie past the end at 30.
    EXPECT_EQ("#......#......#......#......#.....", Row(fine, 5, 0, 34));
    // A vertical line dots downwards.
    MoveToEx(fine.dc, 40, 0, nullptr);
    VSL_LineTo(fine.dc, 40, 9);
    EXPECT_EQ(kBlack, fine.At(40, 0));
    EXPECT_EQ(kBlack, fine.At(40, 7));
    EXPECT_EQ(kWhite, fine.At(40, 3));
    SelectObject(fine.dc, old);
    DeleteObject(dot);
    vtest_vsl::SavePicture(fine.Image(), "dots_600dpi");
}

TEST_F(VslDraw, MarkersHaveAtLeastTwoPixelsEachWay) {
    MemoryPicture pic(80, 40);
    HGDIOBJ oldPen = SelectObject(pic.dc, GetStockObject(BLACK_PEN));
    // Size 1 still gives a figure four pixels across.
    EXPECT_EQ(1, VSL_DrawMarker(pic.dc, 10, 10, 1.0, VSLMK_PLUS));
    // The row is read from column 4, so the marks are columns 8 to 11: two pixels to each side of
    // the centre 10, with the far end 12 left out as LineTo does. The vertical stroke follows the
    // same rule, hence black at y = 8 and white at y = 12.
    EXPECT_EQ("....####....", Row(pic, 10, 4, 16));
    EXPECT_EQ(kBlack, pic.At(10, 8));
    EXPECT_EQ(kWhite, pic.At(10, 12));
    // Type 0 draws nothing and says so with 1.
    const QImage before = pic.Image();
    EXPECT_EQ(1, VSL_DrawMarker(pic.dc, 30, 10, 8.0, VSLMK_NONE));
    EXPECT_EQ(before, pic.Image());
    EXPECT_EQ(0, VSL_DrawMarker(nullptr, 30, 10, 8.0, VSLMK_PLUS));
    // Unknown types are circles: the same pixels as type 1.
    MemoryPicture a(20, 20), b(20, 20);
    SelectObject(a.dc, GetStockObject(BLACK_PEN));
    SelectObject(b.dc, GetStockObject(BLACK_PEN));
    // With the null brush only the outlines are drawn and compared.
    SelectObject(a.dc, GetStockObject(NULL_BRUSH));
    SelectObject(b.dc, GetStockObject(NULL_BRUSH));
    VSL_DrawMarker(a.dc, 10, 10, 10.0, VSLMK_CIRCLE);
    VSL_DrawMarker(b.dc, 10, 10, 10.0, 42);
    EXPECT_EQ(a.Image(), b.Image());
    // Two empty pictures would be equal too, so this makes sure that a circle was really drawn.
    EXPECT_GT(vtest_vsl::CountColor(a.Image(), kBlack), 10);
    // A square fills with the selected brush inside its outline.
    HBRUSH red = CreateSolidBrush(0x0000FF);
    HGDIOBJ oldBrush = SelectObject(pic.dc, red);
    EXPECT_NE(0, VSL_DrawMarker(pic.dc, 40, 20, 8.0, VSLMK_FSQUARE));
    EXPECT_EQ(0x0000FFu, pic.At(40, 20));
    // Size 8 reaches four pixels from the centre, so x = 36 lies on the left edge, which the black
    // pen draws.
    EXPECT_EQ(kBlack, pic.At(36, 20));
    // A pixel takes the pen's colour.
    HPEN green = CreatePen(PS_SOLID, 1, 0x00FF00);
    SelectObject(pic.dc, green);
    EXPECT_NE(0, VSL_DrawMarker(pic.dc, 60, 30, 8.0, VSLMK_PIXEL));
    EXPECT_EQ(0x00FF00u, pic.At(60, 30));
    // The size of 8 has no effect on this type: the neighbouring pixel stays white.
    EXPECT_EQ(kWhite, pic.At(61, 30));
    SelectObject(pic.dc, oldPen);
    SelectObject(pic.dc, oldBrush);
    DeleteObject(red);
    DeleteObject(green);
}
// State that LineDDA hands through its LPARAM to the callback, which draws the reference dashes:
// the target DC, the dash length in pixels and the number of points visited so far.
struct DashWalk {
    HDC dc;
    int step;
    long count;
};
// Acts only on every step-th point: even boundaries move the pen, odd ones draw up to the point.
// With step 3 it moves at 0, draws to 3, moves at 6 and draws to 9, which paints points 0 to 2 and
// 6 to 8.
void CALLBACK DashWalkPoint(int x, int y, LPARAM data) {
    auto* w = reinterpret_cast<DashWalk*>(data);
    if (w->count % w->step == 0) {
        if ((w->count / w->step) % 2 == 0)
            MoveToEx(w->dc, x, y, nullptr);
        else
            LineTo(w->dc, x, y);
    }
    // Every point counts, not just the boundaries, because the count is the distance walked.
    ++w->count;
}

// A dashed line along an axis has the dashes of the line's walk point by
// point, every way, of every length, with thin and wide pens, on the screen
// and at a printer's resolution.
TEST_F(VslDraw, DashedLinesAlongAnAxisHaveTheDashesOfTheirWalk) {
    PrinterDc printer(600);
    // From the start (40, 30) these ends give length 0, then 30 left, 30 up, 29 down, 1 right, 1
    // down, 7 right and 2 up. They cover each direction as well as lines shorter than one dash.
    const POINT ends[] = {{40, 30}, {10, 30}, {40, 0}, {40, 59}, {41, 30}, {40, 31}, {47, 30}, {40, 28}};
    for (HDC compatible : {HDC{nullptr}, printer.dc})
        for (int width : {1, 3})
            for (const POINT& end : ends) {
                SCOPED_TRACE(compatible ? "600 dpi" : "screen");
                SCOPED_TRACE(width);
                // Packs the end point into one number for the failure message: 4730 is (47, 30).
                SCOPED_TRACE(end.x * 100 + end.y);
                MemoryPicture drawn(80, 60, compatible), walked(80, 60, compatible);
                HPEN pen = CreatePen(PS_DASH, width, 0);
                HGDIOBJ old1 = SelectObject(drawn.dc, pen), old2 = SelectObject(walked.dc, pen);
                MoveToEx(drawn.dc, 40, 30, nullptr);
                EXPECT_EQ(1, VSL_LineTo(drawn.dc, end.x, end.y));
                // The dash length is the pen width plus dpi / 96, but at least 3. At 600 dpi the
                // division gives 6, so pens of width 1 and 3 have dashes of 7 and 9 pixels; at 96
                // dpi they have 3 and 4.
                DashWalk w{walked.dc, std::max(3, width + GetDeviceCaps(walked.dc, LOGPIXELSX) / 96), 0};
                MoveToEx(walked.dc, 40, 30, nullptr);
                LineDDA(40, 30, end.x, end.y, DashWalkPoint, reinterpret_cast<LPARAM>(&w));
                // LineDDA does not report the end point, so the remainder is drawn here from
                // wherever the pen stands. After an odd boundary this fills what would have been a
                // gap, the rule VSL_LineTo is held to.
                LineTo(walked.dc, end.x, end.y);
                EXPECT_EQ(walked.Image(), drawn.Image());
                SelectObject(drawn.dc, old1);
                SelectObject(walked.dc, old2);
                DeleteObject(pen);
            }
}


// Markers drawn together set the pixels of the same markers drawn one by
// one, for every figure, filled, clipped to a few rectangles and at a
// printer's resolution.
TEST_F(VslDraw, MarkersTogetherSetThePixelsOfMarkersDrawnOneByOne) {
    // The first two markers overlap at size 6, as do those at (50, 40) and (52, 41), and the last
    // two run over the picture's edges. Drawing order and cropping therefore show in the result.
    const std::vector<POINT> at{{10, 10}, {14, 12}, {30, 8}, {50, 40}, {52, 41}, {70, 20}, {2, 58}, {78, 2}};
    PrinterDc printer(600);
    struct Where {
        const char* name;
        HDC compatible;
        bool clipped;
    };
    const Where places[] = {{"screen", nullptr, false}, {"clipped", nullptr, true}, {"600 dpi", printer.dc, false}};
    // The types run from VSLMK_NONE to one past VSLMK_VBAR, and each is drawn in all three places.
    for (const Where& where : places)
        for (int type = VSLMK_NONE; type <= VSLMK_VBAR + 1; ++type) {
            SCOPED_TRACE(where.name);
            SCOPED_TRACE(type);
            MemoryPicture one(80, 60, where.compatible), together(80, 60, where.compatible);
            for (MemoryPicture* m : {&one, &together}) {
                SelectObject(m->dc, GetStockObject(BLACK_PEN));
                SelectObject(m->dc, GetStockObject(GRAY_BRUSH));
                if (where.clipped) {
                    HRGN clip = CreateRectRgn(0, 0, 80, 60);
                    SelectClipRgn(m->dc, clip);
                    // SelectClipRgn works with a copy of the region, so the handle can go at once.
                    DeleteObject(clip);
                    // Cutting this hole leaves a clip of several rectangles. The marker at (10,
                    // 10) reaches from 7 to 13 and is cut at x = 12, while the one at (30, 8)
                    // vanishes entirely.
                    ExcludeClipRect(m->dc, 12, 0, 40, 30);
                }
            }
            for (const POINT& p : at) VSL_DrawMarker(one.dc, p.x, p.y, 6, type);
            EXPECT_EQ(1, VSL_DrawMarkers(together.dc, at.data(), at.size(), 6, type));
            EXPECT_EQ(one.Image(), together.Image());
            // Every type except VSLMK_NONE must leave some black, or two blank pictures would pass
            // as equal.
            EXPECT_EQ(type != VSLMK_NONE, vtest_vsl::CountColor(together.Image(), 0) > 0);
        }
}

TEST_F(VslDraw, MarkerSetsDrawTheirShapesAndNothingForNoBits) {
    MemoryPicture pic(40, 40);
    SelectObject(pic.dc, GetStockObject(BLACK_PEN));
    const QImage blank = pic.Image();
    EXPECT_EQ(1, VSL_DrawMarkerSet(pic.dc, 20, 20, 10.0, 0));
    EXPECT_EQ(blank, pic.Image());
    EXPECT_EQ(1, VSL_DrawMarkerSet(pic.dc, 20, 20, 10.0, VSLMS_HBAR | VSLMS_VBAR));
    // A cross of bars five pixels each way, ends left out.
    EXPECT_EQ("...##########...", Row(pic, 20, 12, 28));
    EXPECT_EQ(kBlack, pic.At(20, 15));
    // The corner tells upright bars from a diagonal cross, which would pass near it.
    EXPECT_EQ(kWhite, pic.At(15, 15));
    EXPECT_EQ(1, VSL_DrawMarkerSet(pic.dc, 20, 20, 10.0, VSLMS_CROSS));
    // The picture still holds the bars, but (17, 17) lies on neither of them, so this pixel must
    // come from the cross.
    EXPECT_EQ(kBlack, pic.At(17, 17));
}

TEST_F(VslDraw, TextBoxesFollowTheFontsAngle) {
    MemoryPicture pic(10, 10);
    SIZE flat{};
    const struct {
        int angle;
    } angles[] = {{0}, {450}, {900}, {1800}, {2700}, {3600}, {-3600}};
    // Angle 0 has to stay first: it measures the unrotated text into `flat`, and every row takes
    // its expected sizes from that.
    for (const auto& row : angles) {
        FontSpec spec = VSL_Font(16, FW_NORMAL, row.angle);
        VslSelect font(pic.dc, VSL_MakeScaledFont(pic.dc, &spec, nullptr));
        if (row.angle == 0) GetTextExtentPoint32W(pic.dc, L"Retention", 9, &flat);
        TextBox box{};
        ASSERT_EQ(0, VSL_GetTextBox(pic.dc, L"Retention", &box)) << row.angle;
        const int W = flat.cx, H = flat.cy;
        // The remainder of a negative number is negative in C++, so 3600 is added before the
        // second remainder. Both 3600 and -3600 thus land on case 0 and must match unrotated text
        // exactly.
        switch (((row.angle % 3600) + 3600) % 3600) {
            case 0:
                EXPECT_EQ(W, box.cx);
                EXPECT_EQ(H, box.cy);
                EXPECT_EQ(0, box.dx);
                EXPECT_EQ(0, box.dy);
                break;
            // A quarter turn swaps width and height. dx and dy give where the text's own top left
            // corner lies within the box: text running upwards starts at the bottom, W below the
            // top. The slack of one pixel allows for rounding.
            case 900:
                EXPECT_NEAR(H, box.cx, 1);
                EXPECT_NEAR(W, box.cy, 1);
                EXPECT_EQ(0, box.dx);
                EXPECT_NEAR(W, box.dy, 1);
                break;
            case 1800:
                EXPECT_NEAR(W, box.cx, 1);
                EXPECT_NEAR(H, box.cy, 1);
                EXPECT_NEAR(W, box.dx, 1);
                EXPECT_NEAR(H, box.dy, 1);
                break;
            case 2700:
                EXPECT_NEAR(H, box.cx, 1);
                EXPECT_NEAR(W, box.cy, 1);
                EXPECT_NEAR(H, box.dx, 1);
                EXPECT_NEAR(0, box.dy, 1);
                break;
            // Each side is W * cos 45 + H * sin 45, which is (W + H) * 0.7071.
            default:  // 45 degrees: both sides grow
                EXPECT_NEAR((W + H) * 0.7071, box.cx, 1);
                EXPECT_NEAR((W + H) * 0.7071, box.cy, 1);
                break;
        }
    }
    TextBox box{};
    // Success is 0 here, unlike the drawing helpers, and each missing argument gives the same
    // error code.
    EXPECT_EQ(ERROR_INVALID_HANDLE, VSL_GetTextBox(pic.dc, nullptr, &box));
    EXPECT_EQ(ERROR_INVALID_HANDLE, VSL_GetTextBox(pic.dc, L"x", nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, VSL_GetTextBox(nullptr, L"x", &box));
}

TEST_F(VslDraw, CharacterCellIsTheFullWidthOfM) {
    MemoryPicture pic(10, 10);
    FontSpec spec = VSL_Font(-13, FW_NORMAL, 0);
    wcscpy(spec.face, L"Courier New");
    VslSelect font(pic.dc, VSL_MakeScaledFont(pic.dc, &spec, nullptr));
    ABCFLOAT abc{};
    ASSERT_TRUE(GetCharABCWidthsFloatW(pic.dc, L'M', L'M', &abc));
    // The space before the glyph, the glyph itself and the space after it add up to the full
    // advance of the character.
    const float cell = abc.abcfA + abc.abcfB + abc.abcfC;
    EXPECT_GT(cell, 5.0f);
    // The multiplication comes before the cut to an integer: a cell of 7.8 gives 78 for ten
    // characters, not 70.
    EXPECT_EQ(static_cast<int>(cell * 10), VSL_GetCharCellWidth(pic.dc, 10));
    EXPECT_EQ(0, VSL_GetCharCellWidth(nullptr, 10));
}

TEST_F(VslDraw, ClipToRectSetsAndRemovesTheClip) {
    MemoryPicture pic(50, 50);
    RECT r{10, 10, 20, 30};
    EXPECT_EQ(1, VSL_ClipToRect(pic.dc, &r, RGN_COPY));
    RECT box{};
    GetClipBox(pic.dc, &box);
    EXPECT_EQ(10, box.left);
    EXPECT_EQ(30, box.bottom);
    const RECT all{0, 0, 50, 50};
    // The fill covers the whole bitmap, so only the clip can keep pixels white. The checks after
    // the clip is removed show that it did.
    FillRect(pic.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(1, VSL_ClipToRect(pic.dc, nullptr, RGN_COPY));
    EXPECT_EQ(kWhite, pic.At(5, 5));
    EXPECT_EQ(kBlack, pic.At(15, 15));
    HRGN rgn = CreateRectRgn(0, 0, 1, 1);
    // GetClipRgn returns 0 when the DC has no clip region at all, which is stricter than a clip
    // that happens to cover everything. It needs an existing region to write into, hence the
    // dummy.
    EXPECT_EQ(0, GetClipRgn(pic.dc, rgn));
    DeleteObject(rgn);
}

TEST(VslColours, RulesOfTheDisabledLookAndTheMixes) {
    const struct {
        COLORREF in;
        COLORREF disabled, inverted, luminance;
    } table[] = {
        {0x000000, 0x767676, 0xFFFFFF, 0},
        {0xFFFFFF, 0xF5F5F5, 0x000000, 255},
        {0x00FFFF, 0x76F5F5, 0xFF0000, 226},  // yellow
        {0x80FF7014, 0xF5AE80, 0x008FEB, 100},  // the top byte never survives
    };
    for (const auto& row : table) {
        // The expected values fit each colour byte halved plus 0x76: 0xFF gives 127 + 118 = 245,
        // which is 0xF5, and 0x70 gives 56 + 118 = 174, which is 0xAE.
        EXPECT_EQ(row.disabled, VSL_DisabledColor(row.in, TRUE)) << std::hex << row.in;
        // With FALSE the input comes back whole, including the 0x80 in the top byte of the last
        // row.
        EXPECT_EQ(row.in, VSL_DisabledColor(row.in, FALSE));
        EXPECT_EQ(row.inverted, VSL_InvertColor(row.in)) << std::hex << row.in;
        EXPECT_EQ(static_cast<int>(row.luminance), VSL_Luminance(row.in)) << std::hex << row.in;
        // Disabled text has one fixed colour, whatever colour goes in.
        EXPECT_EQ(0x92A1A1u, VSL_DisabledTextColor(row.in, TRUE));
        EXPECT_EQ(row.in, VSL_DisabledTextColor(row.in, FALSE));
    }
    // The average keeps all four bytes, each the mean rounded down.
    EXPECT_EQ(0x40800000u, VSL_AverageColor(0x80FF0000, 0x00010101));
}

TEST(VslValues, CompareByValueType) {
    auto u = [](uint32_t v) { return TableValue{{.u = v}, nullptr}; };
    auto d = [](double v) {
        TableValue t{};
        t.v.d = v;
        return t;
    };
    // Text is found through the pointer and leaves the number at 0, whereas a blob below uses the
    // number as its length in bytes.
    auto text = [](const wchar_t* s) { return TableValue{{.u = 0}, const_cast<wchar_t*>(s)}; };
    const unsigned char b1[] = {1, 2, 3}, b2[] = {1, 2, 4};
    auto blob = [](const unsigned char* p, uint32_t n) { return TableValue{{.u = n}, const_cast<unsigned char*>(p)}; };
    // Types 2 and 4 compare as unsigned, 1 as signed, 5 as double, 10 and 12 as text without
    // regard to case, and 11 as bytes. In "abc" against "ABD" a case-sensitive comparison would
    // give 1, since 'a' sorts after 'A'.
    const struct {
        int type;
        TableValue a, b;
        int expect;
    } table[] = {
        {2, u(0xFFFFFFFF), u(1), 1},
        {4, u(1), u(0xFFFFFFFF), -1},
        {1, u(0xFFFFFFFF), u(1), -1},  // signed: -1 < 1
        {0, u(7), u(7), 0},
        {5, d(1.0), d(std::nan("")), 0},
        {5, d(-2.5), d(1.0), -1},
        {10, text(L"abc"), text(L"ABD"), -1},
        {12, text(L"Vial"), text(L"vial"), 0},
        {10, text(L"abc"), text(nullptr), 0},
        {11, blob(b1, 3), blob(b2, 3), -1},
        {11, blob(b2, 2), blob(b1, 3), -1},  // shorter first
        {11, blob(b1, 3), blob(nullptr, 3), 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.expect, VSL_CompareValues(row.type, &row.a, &row.b)) << "type " << row.type;
    const TableValue one = u(1);
    // A result of 0 means equal or not comparable, as with NaN and null data above, so callers
    // cannot take it as proof of equality.
    EXPECT_EQ(0, VSL_CompareValues(2, nullptr, &one));
    EXPECT_EQ(0, VSL_CompareValues(2, &one, nullptr));
}

TEST(VslTransforms, ComposeAppliesInnerFirst) {
    const ScaleOffset inner{2.0, 1.0, -1.0, 3.0}, outer{60.0, 5.0, 10.0, -1.0};
    ScaleOffset out{};
    EXPECT_EQ(&out, VSL_ComposeScaleOffset(&out, &inner, &outer));
    // x = 60 (2 v + 1) + 5; y = 10 (-v + 3) - 1
    EXPECT_DOUBLE_EQ(120.0, out.xScale);
    // The inner offset is scaled by the outer transform before the outer offset is added: 60 * 1 +
    // 5 = 65 for x, and 10 * 3 - 1 = 29 for y.
    EXPECT_DOUBLE_EQ(65.0, out.xOffset);
    EXPECT_DOUBLE_EQ(-10.0, out.yScale);
    EXPECT_DOUBLE_EQ(29.0, out.yOffset);
    // A missing transform on either side counts as the identity, so the other one comes through
    // unchanged.
    VSL_ComposeScaleOffset(&out, nullptr, &outer);
    EXPECT_DOUBLE_EQ(60.0, out.xScale);
    EXPECT_DOUBLE_EQ(5.0, out.xOffset);
    VSL_ComposeScaleOffset(&out, &inner, nullptr);
    EXPECT_DOUBLE_EQ(2.0, out.xScale);
    EXPECT_DOUBLE_EQ(3.0, out.yOffset);
}

TEST_F(VslDraw, ScreenPointsBecomeClientPoints) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"VslPointTest";
    RegisterClassExW(&wc);
    // A plain popup has no border or caption, so its client area starts at (100, 50) and the
    // expected results are simple differences: 130 - 100 and 70 - 50.
    HWND w = CreateWindowExW(0, L"VslPointTest", L"", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    int x = 0, y = 0;
    EXPECT_EQ(1, VSL_ScreenPointToClient(w, MAKELPARAM(130, 70), &x, &y));
    EXPECT_EQ(30, x);
    EXPECT_EQ(20, y);
    // Coordinates left of and above the screen arrive as negative words.
    EXPECT_EQ(1, VSL_ScreenPointToClient(w, MAKELPARAM(-10, -20), &x, nullptr));
    // The word must be read as signed: -10 - 100 = -110, whereas unsigned it would be 65526 - 100.
    // The y result is optional and is left out in this call.
    EXPECT_EQ(-110, x);
    EXPECT_EQ(0, VSL_ScreenPointToClient(nullptr, 0, &x, &y));
    DestroyWindow(w);
}

}  // namespace
