// Fonts, text output and measurement: layouts are computed from the
// measurements, so what is drawn must agree with them.
#include <gtest/gtest.h>

#include <cwchar>

#include <QImage>

#include "gdi_test_support.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/wingdi.h"

namespace {

const COLORREF kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

struct Canvas : gditest::MemoryCanvas {
    Canvas(int width = 200, int height = 100) : MemoryCanvas(width, height) {}
    // The box of every pixel that is not white ({0,0,0,0} when none).
    RECT Ink() const {
        RECT r{w, h, 0, 0};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (GetPixel(dc, x, y) != kWhite) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        if (r.right == 0) r = RECT{0, 0, 0, 0};
        return r;
    }
};

HFONT MakeFont(LONG height, const wchar_t* face, LONG weight = FW_NORMAL, BYTE italic = 0, BYTE underline = 0,
               LONG escapement = 0) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfEscapement = lf.lfOrientation = escapement;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

class GdiText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

TEST_F(GdiText, HeightSignRule) {
    Canvas c;
    HFONT em = MakeFont(-20, L"Arial"), cell = MakeFont(20, L"Arial");
    TEXTMETRICW tm{};
    HGDIOBJ old = SelectObject(c.dc, em);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(20, tm.tmHeight - tm.tmInternalLeading);  // negative: the character height
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_NE(0, tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // set = variable pitch
    SelectObject(c.dc, cell);
    GetTextMetricsW(c.dc, &tm);
    EXPECT_NEAR(20, tm.tmHeight, 1);  // positive: the cell height
    SIZE sz{};
    GetTextExtentPoint32W(c.dc, L"Hg", 2, &sz);
    EXPECT_EQ(tm.tmHeight, sz.cy);
    SelectObject(c.dc, old);
    // The face name is kept as given.
    LOGFONTW back{};
    ASSERT_EQ((int)sizeof(LOGFONTW), GetObjectW(em, sizeof(back), &back));
    EXPECT_STREQ(L"Arial", back.lfFaceName);
    EXPECT_EQ(-20, back.lfHeight);
    DeleteObject(em);
    DeleteObject(cell);
}

TEST_F(GdiText, ArialAndCourierNewAreMetricCompatible) {
    Canvas c;
    HFONT mono = MakeFont(-13, L"Courier New"), sans = MakeFont(-13, L"Arial");
    SelectObject(c.dc, mono);
    SIZE a{}, b{};
    GetTextExtentPoint32W(c.dc, L"iiii", 4, &a);
    GetTextExtentPoint32W(c.dc, L"MMMM", 4, &b);
    EXPECT_EQ(a.cx, b.cx);
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(0, tm.tmPitchAndFamily & TMPF_FIXED_PITCH);
    // Courier New's advance is 0.6 em; Arial's digits 0.556 em.
    EXPECT_NEAR(4 * 13 * 0.6, a.cx, 4);
    SelectObject(c.dc, sans);
    GetTextExtentPoint32W(c.dc, L"0000000000", 10, &a);
    EXPECT_NEAR(10 * 13 * 0.556, a.cx, 6);
    GetTextExtentPoint32W(c.dc, L"iiii", 4, &b);
    EXPECT_LT(b.cx, a.cx / 2);
    ABC abc{};
    ASSERT_TRUE(GetCharABCWidthsW(c.dc, 'M', 'M', &abc));
    SIZE m{};
    GetTextExtentPoint32W(c.dc, L"M", 1, &m);
    EXPECT_EQ(m.cx, abc.abcA + (int)abc.abcB + abc.abcC);
    EXPECT_GT(abc.abcB, 0u);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(mono);
    DeleteObject(sans);
}

TEST_F(GdiText, ExtentAgreesWithWhatIsDrawn) {
    Canvas c;
    HFONT f = MakeFont(-16, L"Arial");
    SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextColor(c.dc, RGB(0, 0, 0));
    const wchar_t* text = L"Hello, World";
    ASSERT_TRUE(TextOutW(c.dc, 10, 20, text, (int)wcslen(text)));
    SIZE sz{};
    GetTextExtentPoint32W(c.dc, text, (int)wcslen(text), &sz);
    RECT ink = c.Ink();
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 12);
    EXPECT_NEAR(10 + sz.cx, ink.right, 3);
    EXPECT_GE(ink.top, 20);
    EXPECT_LE(ink.bottom, 20 + sz.cy);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST_F(GdiText, ColoursAlignmentAndBackground) {
    Canvas c;
    HFONT f = MakeFont(-16, L"Arial");
    SelectObject(c.dc, f);
    SIZE sz{};
    GetTextExtentPoint32W(c.dc, L"M", 1, &sz);
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);

    // OPAQUE fills the whole cell with the background colour.
    SetBkColor(c.dc, kBlue);
    SetTextColor(c.dc, kRed);
    TextOutW(c.dc, 10, 10, L"M", 1);
    EXPECT_EQ(kBlue, GetPixel(c.dc, 10, 10));
    EXPECT_EQ(kBlue, GetPixel(c.dc, 10 + sz.cx - 1, 10 + sz.cy - 1));
    EXPECT_EQ(kWhite, GetPixel(c.dc, 10 + sz.cx, 10));
    int red = 0;
    for (int y = 10; y < 10 + sz.cy; ++y)
        for (int x = 10; x < 10 + sz.cx; ++x) red += GetPixel(c.dc, x, y) == kRed;
    EXPECT_GT(red, 5);

    // TA_RIGHT | TA_BASELINE: the text ends at x and sits on y.
    Canvas d;
    SelectObject(d.dc, f);
    SetBkMode(d.dc, TRANSPARENT);
    SetTextAlign(d.dc, TA_RIGHT | TA_BASELINE);
    EXPECT_EQ((UINT)(TA_RIGHT | TA_BASELINE), GetTextAlign(d.dc));
    TextOutW(d.dc, 100, 50, L"MMM", 3);
    RECT ink = d.Ink();
    EXPECT_LE(ink.right, 101);
    EXPECT_GE(ink.right, 96);
    EXPECT_LE(ink.bottom, 51);
    EXPECT_GE(ink.bottom, 48);
    EXPECT_NEAR(50 - tm.tmAscent, ink.top, 4);

    // TA_CENTER | TA_BOTTOM.
    Canvas e;
    SelectObject(e.dc, f);
    SetBkMode(e.dc, TRANSPARENT);
    SetTextAlign(e.dc, TA_CENTER | TA_BOTTOM);
    TextOutW(e.dc, 100, 60, L"MMM", 3);
    ink = e.Ink();
    EXPECT_NEAR(100, (ink.left + ink.right) / 2, 2);
    EXPECT_NEAR(60 - tm.tmDescent, ink.bottom, 2);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(e.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST_F(GdiText, WeightItalicUnderlineAndRotation) {
    auto inkOf = [](HFONT font, long* dark) {
        Canvas c;
        SelectObject(c.dc, font);
        SetBkMode(c.dc, TRANSPARENT);
        TextOutW(c.dc, 60, 50, L"IIII", 4);
        *dark = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) *dark += 255 - GetRValue(GetPixel(c.dc, x, y));
        RECT r = c.Ink();
        SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
        return r;
    };
    HFONT normal = MakeFont(-20, L"Arial"), bold = MakeFont(-20, L"Arial", FW_BOLD),
          under = MakeFont(-20, L"Arial", FW_NORMAL, 0, 1), turned = MakeFont(-20, L"Arial", FW_NORMAL, 0, 0, 900);
    long dn, db, du, dt;
    RECT rn = inkOf(normal, &dn);
    inkOf(bold, &db);
    RECT ru = inkOf(under, &du), rt = inkOf(turned, &dt);
    EXPECT_GT(db, dn * 5 / 4);                       // bold is darker
    EXPECT_GT(ru.bottom, rn.bottom);                 // the underline is below the letters
    EXPECT_GT(rt.bottom - rt.top, rt.right - rt.left);  // 90°: the run goes upwards
    EXPECT_LE(rt.bottom, 51 + 1);
    EXPECT_GT(rn.right - rn.left, rn.bottom - rn.top);
    Canvas c;
    SelectObject(c.dc, bold);
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(FW_BOLD, tm.tmWeight);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    for (HFONT f : {normal, bold, under, turned}) DeleteObject(f);
}

TEST_F(GdiText, ExtTextOutOpaqueAndClipped) {
    Canvas c;
    HFONT f = MakeFont(-30, L"Arial");
    SelectObject(c.dc, f);
    SetBkColor(c.dc, kBlue);
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{10, 10, 30, 25};
    ASSERT_TRUE(ExtTextOutW(c.dc, 10, 10, ETO_OPAQUE | ETO_CLIPPED, &r, L"WWWW", 4, nullptr));
    EXPECT_EQ(kBlue, GetPixel(c.dc, 10, 10) == kBlue ? kBlue : GetPixel(c.dc, 29, 24));
    RECT ink = c.Ink();
    EXPECT_EQ(10, ink.left);
    EXPECT_EQ(10, ink.top);
    EXPECT_EQ(30, ink.right);
    EXPECT_EQ(25, ink.bottom);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST_F(GdiText, DrawTextLaysOutLikeWindows) {
    Canvas c(300, 200);
    HFONT f = MakeFont(-14, L"Arial");
    SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    SIZE sz{};
    GetTextExtentPoint32W(c.dc, L"Sample text", 11, &sz);

    RECT calc{0, 0, 1000, 0};
    int h = DrawTextW(c.dc, L"Sample text", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(sz.cy, h);
    EXPECT_EQ(sz.cx, calc.right);
    EXPECT_EQ(sz.cy, calc.bottom);
    EXPECT_EQ(kWhite, GetPixel(c.dc, 5, 5));  // CALCRECT draws nothing
    EXPECT_EQ(c.Ink().right, 0);

    // Centred both ways in a single line.
    RECT box{0, 0, 300, 100};
    int ret = DrawTextW(c.dc, L"Sample text", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT ink = c.Ink();
    EXPECT_NEAR(150, (ink.left + ink.right) / 2, 3);
    EXPECT_NEAR(50, (ink.top + ink.bottom) / 2, 4);
    EXPECT_EQ((100 - sz.cy) / 2 + sz.cy, ret);

    // Word breaks: three lines of one word each in a narrow box.
    RECT narrow{0, 0, sz.cx / 2, 0};
    int lines = DrawTextW(c.dc, L"Sample Sample Sample", -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(3 * sz.cy, lines);
    // Explicit line ends.
    RECT two{0, 0, 300, 0};
    EXPECT_EQ(2 * sz.cy, DrawTextW(c.dc, L"one\r\ntwo", -1, &two, DT_CALCRECT));

    // Prefixes: '&' disappears unless DT_NOPREFIX.
    RECT p1{0, 0, 300, 0}, p2{0, 0, 300, 0};
    DrawTextW(c.dc, L"&Open", -1, &p1, DT_CALCRECT | DT_SINGLELINE);
    DrawTextW(c.dc, L"&Open", -1, &p2, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_LT(p1.right, p2.right);

    // Right and bottom alignment, clipped to the rectangle.
    Canvas d(300, 200);
    SelectObject(d.dc, f);
    SetBkMode(d.dc, TRANSPARENT);
    RECT br{50, 50, 250, 150};
    DrawTextW(d.dc, L"Sample text", -1, &br, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    ink = d.Ink();
    EXPECT_LE(ink.right, 250);
    EXPECT_GE(ink.right, 246);
    EXPECT_LE(ink.bottom, 150);
    EXPECT_GE(ink.bottom, 150 - sz.cy);

    // End ellipsis keeps the text inside the box.
    Canvas e(300, 100);
    SelectObject(e.dc, f);
    SetBkMode(e.dc, TRANSPARENT);
    RECT el{10, 10, 10 + sz.cx / 2, 40};
    DrawTextW(e.dc, L"Sample text", -1, &el, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
    ink = e.Ink();
    EXPECT_LE(ink.right, el.right + 1);
    EXPECT_GT(ink.right, 10 + sz.cx / 4);

    for (HDC dc : {c.dc, d.dc, e.dc}) SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

// A text drawn again and again over the same plain ground, wherever it
// goes, comes out as it does the first time; over a ground that is not
// plain, or cut by the clip, it comes out as it would drawn anew; upright
// and turned by quarters. The reference is the same text through
// ExtTextOutW clipped to a rectangle larger than the picture, which is
// always drawn anew.
TEST_F(GdiText, TextAgainOverThePlainGroundComesOutTheSame) {
    struct Ground {
        COLORREF paper, ink;
    };
    const Ground grounds[] = {{kWhite, RGB(0, 0, 0)}, {RGB(250, 240, 200), kRed}};
    const wchar_t* texts[] = {L"-100", L"7.5", L"Benchmark", L"yjg"};
    constexpr int kReach = 100;  // every text here stays this near its reference point
    const RECT all{-1000, -1000, 1000, 1000};
    auto paper = [](Canvas& c, COLORREF colour) {
        HBRUSH b = CreateSolidBrush(colour);
        RECT r{0, 0, c.w, c.h};
        FillRect(c.dc, &r, b);
        DeleteObject(b);
    };
    // The pixels around two reference points alike: how many are not paper,
    // or -1 when they differ.
    auto same = [](const Canvas& a, POINT pa, const Canvas& b, POINT pb) {
        GdiFlush();
        const QImage ia = PLT_GetDCImage(a.dc)->copy(pa.x - kReach, pa.y - kReach, 2 * kReach + 1, 2 * kReach + 1);
        const QImage ib = PLT_GetDCImage(b.dc)->copy(pb.x - kReach, pb.y - kReach, 2 * kReach + 1, 2 * kReach + 1);
        if (ia != ib) return -1;
        int inked = 0;
        for (int y = 0; y < ia.height(); ++y)
            for (int x = 0; x < ia.width(); ++x) inked += ia.pixel(x, y) != ia.pixel(0, 0);
        return inked;
    };
    const POINT mid{kReach + 5, kReach + 5};
    for (LONG turn : {0, 900, 2700}) {
        SCOPED_TRACE(turn);
        HFONT f = MakeFont(-17, L"Arial", FW_NORMAL, 0, 0, turn);
        auto draw = [&](Canvas& c, const Ground& g, const wchar_t* text, POINT at, bool anew) {
            SelectObject(c.dc, f);
            SetBkMode(c.dc, TRANSPARENT);
            SetTextColor(c.dc, g.ink);
            if (anew)
                ExtTextOutW(c.dc, at.x, at.y, ETO_CLIPPED, &all, text, static_cast<UINT>(wcslen(text)), nullptr);
            else
                TextOutW(c.dc, at.x, at.y, text, static_cast<int>(wcslen(text)));
            SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
        };
        for (const Ground& g : grounds)
            for (const wchar_t* text : texts) {
                SCOPED_TRACE(testing::Message() << g.ink);
                const int side = 2 * kReach + 11;
                Canvas reference(side, side), again(2 * side + 4, 2 * side + 4);
                paper(reference, g.paper);
                paper(again, g.paper);
                draw(reference, g, text, mid, true);
                for (int i = 0; i < 4; ++i) {
                    const POINT at{mid.x + (side + 1) * (i % 2) + i, mid.y + (side + 1) * (i / 2) + i};
                    draw(again, g, text, at, false);
                    EXPECT_GT(same(reference, mid, again, at), 10) << i;
                }

                // A line through the text: the ground is not plain there.
                Canvas lined(side, side), linedAnew(side, side);
                for (Canvas* c : {&lined, &linedAnew}) {
                    paper(*c, g.paper);
                    HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
                    HGDIOBJ old = SelectObject(c->dc, pen);
                    MoveToEx(c->dc, 0, mid.y - 4, nullptr);
                    LineTo(c->dc, side, mid.y + 6);
                    SelectObject(c->dc, old);
                    DeleteObject(pen);
                    draw(*c, g, text, mid, c == &linedAnew);
                }
                EXPECT_GT(same(lined, mid, linedAnew, mid), 10);

                // A clip through the text.
                Canvas cut(side, side), cutAnew(side, side);
                for (Canvas* c : {&cut, &cutAnew}) {
                    paper(*c, g.paper);
                    HRGN clip = CreateRectRgn(0, 0, side, side);
                    SelectClipRgn(c->dc, clip);
                    ExcludeClipRect(c->dc, mid.x - 20, mid.y - 3, mid.x + 25, mid.y + 2);
                    DeleteObject(clip);
                    draw(*c, g, text, mid, c == &cutAnew);
                    SelectClipRgn(c->dc, nullptr);
                }
                EXPECT_GT(same(cut, mid, cutAnew, mid), 10);
            }
        DeleteObject(f);
    }
}

// DrawTextW's box around a text that fits in it cuts nothing: drawn again
// and again there (laid out the second time, stamped from the third) the
// text comes out as the same text drawn anew; a box that cuts it still cuts
// it each time, as a fresh draw clipped to the same box does.
TEST_F(GdiText, TextAgainInAWholeBoxComesOutAsDrawnAnew) {
    HFONT f = MakeFont(-15, L"Arial");
    struct Case {
        const wchar_t* text;
        RECT box;  // at the text's start, (20, 30)
    };
    const Case cases[] = {{L"0.0042 mAU", {20, 30, 190, 60}},   // room all round
                          {L"Lamp", {20, 30, 200, 48}},         // the box as high as the text
                          {L"0.0042 mAU", {20, 30, 60, 60}},    // cut at the right
                          {L"yjg", {20, 30, 200, 40}}};         // descenders cut
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.right << "," << c.box.bottom);
        const int n = static_cast<int>(wcslen(c.text));
        auto prepare = [&](Canvas& canvas) {
            SelectObject(canvas.dc, f);
            SetBkMode(canvas.dc, TRANSPARENT);
            SetTextColor(canvas.dc, kRed);
        };
        Canvas anew;
        prepare(anew);
        ExtTextOutW(anew.dc, c.box.left, c.box.top, ETO_CLIPPED, &c.box, c.text, static_cast<UINT>(n), nullptr);
        SelectObject(anew.dc, GetStockObject(SYSTEM_FONT));
        for (int time = 0; time < 4; ++time) {
            Canvas again;
            prepare(again);
            RECT box = c.box;
            DrawTextW(again.dc, c.text, n, &box, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(again.dc, GetStockObject(SYSTEM_FONT));
            EXPECT_EQ(anew.Pixels(), again.Pixels()) << "drawn " << time + 1 << " times";
        }
    }
    DeleteObject(f);
}

// A text is measured only when its width places it. One first drawn from
// the left, then set from the right or the centre (laid out the second
// time, stamped the third), lands where the same text drawn from the left
// at its measured start does, every time.
TEST_F(GdiText, TextSeenFromTheLeftFirstIsPlacedByItsWidthLater) {
    HFONT f = MakeFont(-15, L"Arial");
    struct Case {
        UINT align;
        const wchar_t* text;
    };
    for (const Case& c : {Case{TA_RIGHT, L"Time [min]: 0.417"}, Case{TA_CENTER, L"Time [min]: 0.418"}}) {
        SCOPED_TRACE(c.align);
        const int n = static_cast<int>(wcslen(c.text));
        Canvas first;
        SelectObject(first.dc, f);
        SetBkMode(first.dc, TRANSPARENT);
        TextOutW(first.dc, 5, 20, c.text, n);
        SIZE size{};
        GetTextExtentPoint32W(first.dc, c.text, n, &size);
        SelectObject(first.dc, GetStockObject(SYSTEM_FONT));
        ASSERT_GT(size.cx, 40);

        Canvas reference;
        SelectObject(reference.dc, f);
        SetBkMode(reference.dc, TRANSPARENT);
        TextOutW(reference.dc, 150 - (c.align == TA_RIGHT ? size.cx : size.cx / 2), 20, c.text, n);
        SelectObject(reference.dc, GetStockObject(SYSTEM_FONT));
        for (int time = 0; time < 3; ++time) {
            Canvas placed;
            SelectObject(placed.dc, f);
            SetBkMode(placed.dc, TRANSPARENT);
            SetTextAlign(placed.dc, c.align);
            TextOutW(placed.dc, 150, 20, c.text, n);
            SelectObject(placed.dc, GetStockObject(SYSTEM_FONT));
            EXPECT_EQ(reference.Pixels(), placed.Pixels()) << "drawn " << time + 2 << " times";
        }
    }
    DeleteObject(f);
}

TEST_F(GdiText, StockFonts) {
    HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
    ASSERT_NE(nullptr, gui);
    LOGFONTW lf{};
    ASSERT_EQ((int)sizeof(lf), GetObjectW(gui, sizeof(lf), &lf));
    EXPECT_EQ(-11, lf.lfHeight);
    Canvas c;
    SelectObject(c.dc, gui);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(11, tm.tmHeight - tm.tmInternalLeading);
    EXPECT_EQ(gui, GetCurrentObject(c.dc, OBJ_FONT));
    EXPECT_NE(nullptr, GetStockObject(SYSTEM_FONT));
    EXPECT_NE(nullptr, GetStockObject(DEVICE_DEFAULT_FONT));
}

}  // namespace
