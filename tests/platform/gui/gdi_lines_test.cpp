// Lines drawn fast keep the GDI pixel rules: LineDDA's points, LineTo calls
// batched until the DC is used otherwise, wide pens drawn in runs.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "gdi_test_support.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/wingdi.h"

namespace {

const COLORREF kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

using Canvas = gditest::MemoryCanvas;

int Differing(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

std::vector<POINT> Noisy(int n, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> y(-5, h + 5);
    std::vector<POINT> pts;
    for (int i = 0; i < n; ++i) pts.push_back(POINT{-3 + i * (w + 6) / n, y(rng)});
    return pts;
}

class GdiLines : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

TEST_F(GdiLines, LineDdaRoundsEachPointHalfAwayFromZero) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> c(-60, 60);
    for (int k = 0; k < 300; ++k) {
        const int x1 = c(rng), y1 = c(rng), x2 = c(rng), y2 = c(rng);
        std::vector<POINT> pts;
        LineDDA(x1, y1, x2, y2,
                [](int x, int y, LPARAM d) { reinterpret_cast<std::vector<POINT>*>(d)->push_back(POINT{x, y}); },
                (LPARAM)&pts);
        const long dx = x2 - x1, dy = y2 - y1, n = std::max(std::labs(dx), std::labs(dy));
        ASSERT_EQ(static_cast<long>(pts.size()), n);
        auto round = [n](long v) { return v >= 0 ? (2 * v + n) / (2 * n) : -((-2 * v + n) / (2 * n)); };
        for (long i = 0; i < n; ++i) {
            EXPECT_EQ(pts[i].x, x1 + round(i * dx)) << x1 << "," << y1 << " " << x2 << "," << y2 << " #" << i;
            EXPECT_EQ(pts[i].y, y1 + round(i * dy)) << x1 << "," << y1 << " " << x2 << "," << y2 << " #" << i;
        }
    }
}

// One-pixel lines touch exactly LineDDA's points that lie in the picture
// and the clip region, whether the clip is one rectangle or several.
TEST_F(GdiLines, OnePixelLinesTouchTheVisiblePointsOfLineDda) {
    const std::vector<POINT> pts = Noisy(60, 80, 50, 9);
    for (int clipKind = 0; clipKind < 3; ++clipKind) {
        SCOPED_TRACE(clipKind);
        Canvas c(80, 50);
        HRGN clip = CreateRectRgn(5, 5, 40, 30);
        HRGN second = CreateRectRgn(45, 10, 75, 45);
        if (clipKind == 2) CombineRgn(clip, clip, second, RGN_OR);
        if (clipKind > 0) SelectClipRgn(c.dc, clip);
        Polyline(c.dc, pts.data(), static_cast<int>(pts.size()));
        std::vector<COLORREF> want(80 * 50, kWhite);
        for (size_t i = 1; i < pts.size(); ++i) {
            struct Ctx {
                std::vector<COLORREF>* want;
                HRGN clip;
                bool clipped;
            } ctx{&want, clip, clipKind > 0};
            LineDDA(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y,
                    [](int x, int y, LPARAM d) {
                        auto* k = reinterpret_cast<Ctx*>(d);
                        if (x < 0 || y < 0 || x >= 80 || y >= 50) return;
                        if (k->clipped && !PtInRegion(k->clip, x, y)) return;
                        (*k->want)[static_cast<size_t>(y * 80 + x)] = RGB(0, 0, 0);
                    },
                    (LPARAM)&ctx);
        }
        SelectClipRgn(c.dc, nullptr);  // GetPixel reads only inside the clip
        EXPECT_EQ(Differing(c.Pixels(), want), 0);
        DeleteObject(clip);
        DeleteObject(second);
    }
}

// A one-pixel line lying wholly in the picture, in any direction (upright,
// level, steep, shallow, diagonal, up or down, left or right, of a pixel or
// two or of none), sets exactly LineDDA's points.
TEST_F(GdiLines, OnePixelLinesInEveryDirectionSetLineDdasPoints) {
    constexpr int side = 41, mid = 20;
    std::vector<POINT> ends;
    for (int k = -15; k <= 15; ++k)
        for (POINT p : {POINT{mid + k, mid - 15}, POINT{mid + k, mid + 15}, POINT{mid - 15, mid + k}, POINT{mid + 15, mid + k}})
            ends.push_back(p);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) ends.push_back(POINT{mid + dx, mid + dy});
    for (const POINT& end : ends) {
        SCOPED_TRACE(testing::Message() << "to " << end.x << "," << end.y);
        Canvas c(side, side);
        HPEN pen = CreatePen(PS_SOLID, 1, kRed);
        HGDIOBJ old = SelectObject(c.dc, pen);
        MoveToEx(c.dc, mid, mid, nullptr);
        LineTo(c.dc, end.x, end.y);
        SelectObject(c.dc, old);
        DeleteObject(pen);
        std::vector<COLORREF> want(static_cast<size_t>(side) * side, kWhite);
        LineDDA(mid, mid, end.x, end.y,
                [](int x, int y, LPARAM d) { (*reinterpret_cast<std::vector<COLORREF>*>(d))[y * side + x] = kRed; },
                (LPARAM)&want);
        EXPECT_EQ(Differing(c.Pixels(), want), 0);
    }
}

// A batch of LineTo calls gives the pixels of the same calls each drawn at
// once (GetPixel between them draws every call on its own).
TEST_F(GdiLines, BatchedLineToDrawsWhatSeparateCallsDraw) {
    struct Row {
        const char* name;
        int style, width, rop;
        bool clip;
    };
    const Row rows[] = {
        {"1 px solid", PS_SOLID, 1, R2_COPYPEN, false},
        {"1 px solid, clipped", PS_SOLID, 1, R2_COPYPEN, true},
        {"1 px dashed", PS_DASH, 1, R2_COPYPEN, false},
        {"1 px xor", PS_SOLID, 1, R2_XORPEN, true},
        {"2 px round", PS_SOLID, 2, R2_COPYPEN, true},
        {"3 px flat ends", PS_SOLID | PS_GEOMETRIC | PS_ENDCAP_FLAT, 3, R2_COPYPEN, false},
        {"4 px xor", PS_SOLID, 4, R2_XORPEN, false},
    };
    const std::vector<POINT> pts = Noisy(40, 90, 60, 11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas batched(90, 60), single(90, 60);
        for (Canvas* c : {&batched, &single}) {
            HPEN pen = CreatePen(row.style, row.width, kRed);
            HGDIOBJ old = SelectObject(c->dc, pen);
            SetROP2(c->dc, row.rop);
            HRGN clip = CreateRectRgn(10, 8, 70, 50);
            if (row.clip) SelectClipRgn(c->dc, clip);
            MoveToEx(c->dc, pts[0].x, pts[0].y, nullptr);
            for (size_t i = 1; i < pts.size(); ++i) {
                LineTo(c->dc, pts[i].x, pts[i].y);
                if (c == &single) GetPixel(c->dc, 0, 0);
            }
            SelectObject(c->dc, old);
            SelectClipRgn(c->dc, nullptr);  // GetPixel reads only inside the clip
            DeleteObject(pen);
            DeleteObject(clip);
        }
        // Wide round pens join where runs meet; their curves may round a
        // pixel differently.
        EXPECT_LE(Differing(batched.Pixels(), single.Pixels()), row.width > 1 && row.rop == R2_COPYPEN ? 12 : 0);
    }
}

// Short lines each after a move (a dotted line drawn dot by dot, a grid)
// stay one batch, and PolyPolyline draws its polylines together: both give
// the pixels of the same lines each drawn at once, with each line's style
// starting afresh.
TEST_F(GdiLines, MovesInABatchAndPolyPolylineDrawWhatSeparateCallsDraw) {
    struct Row {
        const char* name;
        int style, width, rop;
        bool clip;
    };
    const Row rows[] = {
        {"1 px solid", PS_SOLID, 1, R2_COPYPEN, true},
        {"1 px dotted", PS_DOT, 1, R2_COPYPEN, false},
        {"1 px dashed, clipped", PS_DASH, 1, R2_COPYPEN, true},
        {"1 px xor", PS_SOLID, 1, R2_XORPEN, false},
        {"2 px round", PS_SOLID, 2, R2_COPYPEN, true},
        {"3 px flat ends", PS_SOLID | PS_GEOMETRIC | PS_ENDCAP_FLAT, 3, R2_COPYPEN, false},
        {"4 px xor", PS_SOLID, 4, R2_XORPEN, false},
    };
    // Polylines of two and three points, some touching, some crossing.
    const std::vector<POINT> pts = Noisy(60, 90, 60, 17);
    std::vector<DWORD> counts;
    for (size_t used = 0; used < pts.size();) {
        const DWORD n = std::min<DWORD>(counts.size() % 3 == 2 ? 3 : 2, static_cast<DWORD>(pts.size() - used));
        if (n < 2) break;
        counts.push_back(n);
        used += n;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas moved(90, 60), single(90, 60), poly(90, 60), polylines(90, 60);
        for (Canvas* c : {&moved, &single, &poly, &polylines}) {
            HPEN pen = CreatePen(row.style, row.width, kRed);
            HGDIOBJ old = SelectObject(c->dc, pen);
            SetROP2(c->dc, row.rop);
            HRGN clip = CreateRectRgn(10, 8, 70, 50);
            if (row.clip) SelectClipRgn(c->dc, clip);
            size_t at = 0;
            if (c == &poly) {
                EXPECT_TRUE(PolyPolyline(c->dc, pts.data(), counts.data(), static_cast<DWORD>(counts.size())));
            } else {
                for (DWORD n : counts) {
                    if (c == &polylines) {
                        Polyline(c->dc, pts.data() + at, static_cast<int>(n));
                    } else {
                        MoveToEx(c->dc, pts[at].x, pts[at].y, nullptr);
                        for (DWORD k = 1; k < n; ++k) {
                            LineTo(c->dc, pts[at + k].x, pts[at + k].y);
                            POINT pos{};
                            GetCurrentPositionEx(c->dc, &pos);  // a query: the batch goes on
                            if (c == &single) GetPixel(c->dc, 0, 0);
                        }
                    }
                    at += n;
                }
            }
            SelectObject(c->dc, old);
            SelectClipRgn(c->dc, nullptr);  // GetPixel reads only inside the clip
            DeleteObject(pen);
            DeleteObject(clip);
        }
        // Wide round pens join where lines meet; their curves may round a
        // pixel differently.
        EXPECT_LE(Differing(moved.Pixels(), single.Pixels()), row.width > 1 && row.rop == R2_COPYPEN ? 12 : 0);
        EXPECT_EQ(Differing(poly.Pixels(), polylines.Pixels()), 0);
    }
    // Bad counts are refused; none is nothing to draw.
    Canvas c(10, 10);
    const DWORD one[] = {1};
    EXPECT_FALSE(PolyPolyline(c.dc, pts.data(), one, 1));
    EXPECT_TRUE(PolyPolyline(c.dc, pts.data(), one, 0));
}

// The dots of dotted lines (one-pixel lines of two points, in every
// direction, with lines of no length and longer ones among them) in one
// PolyPolyline give the pixels of each drawn on its own, whatever the pen's
// style, the mix, the background mode, the clip and the viewport origin.
TEST_F(GdiLines, DotsInAPolyPolylineDrawWhatEachDotDraws) {
    struct Row {
        const char* name;
        int style, rop, bkMode, clip;  // clip: 0 none, 1 one rectangle, 2 three
        POINT origin;
    };
    const Row rows[] = {
        {"dotted", PS_DOT, R2_COPYPEN, TRANSPARENT, 0, {0, 0}},
        {"dotted, clipped to three rectangles", PS_DOT, R2_COPYPEN, TRANSPARENT, 2, {0, 0}},
        {"solid, clipped to one", PS_SOLID, R2_COPYPEN, TRANSPARENT, 1, {0, 0}},
        {"dashed, opaque", PS_DASH, R2_COPYPEN, OPAQUE, 2, {0, 0}},
        {"dotted, xor", PS_DOT, R2_XORPEN, TRANSPARENT, 2, {0, 0}},
        {"dotted, moved origin", PS_DOT, R2_COPYPEN, TRANSPARENT, 2, {-7, 5}},
    };
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> at(-4, 83), step(-1, 1), longer(0, 9);
    std::vector<POINT> pts;
    for (int i = 0; i < 700; ++i) {
        const POINT a{at(rng), at(rng) * 6 / 10};
        const POINT b = longer(rng) == 0 ? POINT{at(rng), at(rng) * 6 / 10} : POINT{a.x + step(rng), a.y + step(rng)};
        pts.push_back(a);
        pts.push_back(b);
    }
    const std::vector<DWORD> twos(pts.size() / 2, 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas together(80, 50), apart(80, 50);
        for (Canvas* c : {&together, &apart}) {
            HPEN pen = CreatePen(row.style, 0, kRed);
            HGDIOBJ old = SelectObject(c->dc, pen);
            SetROP2(c->dc, row.rop);
            SetBkMode(c->dc, row.bkMode);
            SetBkColor(c->dc, kBlue);
            SetViewportOrgEx(c->dc, row.origin.x, row.origin.y, nullptr);
            HRGN clip = CreateRectRgn(5, 5, 40, 30);
            if (row.clip == 2) {
                HRGN more = CreateRectRgn(45, 10, 75, 45);
                CombineRgn(clip, clip, more, RGN_OR);
                DeleteObject(more);
                more = CreateRectRgn(0, 38, 30, 50);
                CombineRgn(clip, clip, more, RGN_OR);
                DeleteObject(more);
            }
            if (row.clip) SelectClipRgn(c->dc, clip);
            if (c == &together) {
                EXPECT_TRUE(PolyPolyline(c->dc, pts.data(), twos.data(), static_cast<DWORD>(twos.size())));
            } else {
                for (size_t i = 0; i < pts.size(); i += 2) {
                    Polyline(c->dc, pts.data() + i, 2);
                    GetPixel(c->dc, 0, 0);
                }
            }
            SetViewportOrgEx(c->dc, 0, 0, nullptr);
            SelectObject(c->dc, old);
            SelectClipRgn(c->dc, nullptr);  // GetPixel reads only inside the clip
            DeleteObject(pen);
            DeleteObject(clip);
        }
        const auto a = together.Pixels();
        EXPECT_EQ(Differing(a, apart.Pixels()), 0);
        EXPECT_GT(80 * 50 - static_cast<int>(std::count(a.begin(), a.end(), kWhite)), 100);
    }
}

// A styled one-pixel polyline sets LineDDA's points where its style is on,
// the style counted along the whole polyline from its first point; in
// TRANSPARENT mode the gaps stay as they were, clipped or not.
TEST_F(GdiLines, StyledPolylinesCountTheirStyleAlongTheLine) {
    struct Row {
        const char* name;
        int style;
        std::vector<int> pattern;  // on, off, ...
    };
    const Row rows[] = {
        {"dashed", PS_DASH, {18, 6}},
        {"dotted", PS_DOT, {3, 3}},
        {"dash dot", PS_DASHDOT, {9, 6, 3, 6}},
        {"dash dot dot", PS_DASHDOTDOT, {9, 3, 3, 3, 3, 3}},
    };
    const std::vector<POINT> pts = Noisy(30, 80, 50, 29);
    for (const Row& row : rows)
        for (int clipped = 0; clipped < 2; ++clipped) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(clipped);
            Canvas c(80, 50);
            HPEN pen = CreatePen(row.style, 1, kRed);
            HGDIOBJ old = SelectObject(c.dc, pen);
            SetBkMode(c.dc, TRANSPARENT);
            HRGN clip = CreateRectRgn(5, 5, 40, 30);
            HRGN second = CreateRectRgn(45, 10, 75, 45);
            CombineRgn(clip, clip, second, RGN_OR);
            if (clipped) SelectClipRgn(c.dc, clip);
            EXPECT_TRUE(Polyline(c.dc, pts.data(), static_cast<int>(pts.size())));
            SelectObject(c.dc, old);
            SelectClipRgn(c.dc, nullptr);

            struct Ctx {
                std::vector<COLORREF>* want;
                const std::vector<int>* pattern;
                long step;
                HRGN clip;
                bool clipped;
            };
            std::vector<COLORREF> want(80 * 50, kWhite);
            Ctx ctx{&want, &row.pattern, 0, clip, clipped != 0};
            for (size_t i = 1; i < pts.size(); ++i)
                LineDDA(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y,
                        [](int x, int y, LPARAM d) {
                            auto* k = reinterpret_cast<Ctx*>(d);
                            long period = 0;
                            for (int p : *k->pattern) period += p;
                            long at = k->step++ % period;
                            size_t dash = 0;
                            while (at >= (*k->pattern)[dash]) at -= (*k->pattern)[dash++];
                            if (dash % 2) return;  // a gap
                            if (x < 0 || y < 0 || x >= 80 || y >= 50) return;
                            if (k->clipped && !PtInRegion(k->clip, x, y)) return;
                            (*k->want)[static_cast<size_t>(y * 80 + x)] = kRed;
                        },
                        (LPARAM)&ctx);
            const auto got = c.Pixels();
            EXPECT_EQ(Differing(got, want), 0);
            EXPECT_GT(std::count(got.begin(), got.end(), kRed), 50);
            DeleteObject(pen);
            DeleteObject(clip);
            DeleteObject(second);
        }
}

TEST_F(GdiLines, ABatchEndsWhenTheDcChangesOrIsLookedAt) {
    Canvas c(40, 20);
    HPEN red = CreatePen(PS_SOLID, 1, kRed), blue = CreatePen(PS_SOLID, 1, kBlue);
    HGDIOBJ old = SelectObject(c.dc, red);
    MoveToEx(c.dc, 0, 5, nullptr);
    LineTo(c.dc, 20, 5);
    SelectObject(c.dc, blue);  // the red part is drawn before the pen changes
    LineTo(c.dc, 20, 15);
    LineTo(c.dc, 20, 5);
    LineTo(c.dc, 5, 5);  // back over the red line: blue drawn after red
    POINT pos{};
    GetCurrentPositionEx(c.dc, &pos);
    EXPECT_EQ(pos.x, 5);
    EXPECT_EQ(pos.y, 5);
    EXPECT_EQ(GetPixel(c.dc, 10, 5), kBlue);
    EXPECT_EQ(GetPixel(c.dc, 3, 5), kRed);
    EXPECT_EQ(GetPixel(c.dc, 5, 5), kRed);  // the end point is left out
    EXPECT_EQ(GetPixel(c.dc, 20, 10), kBlue);
    EXPECT_EQ(GetPixel(c.dc, 20, 15), kBlue);  // where the next line started
    EXPECT_EQ(GetPixel(c.dc, 21, 5), kWhite);
    SelectObject(c.dc, old);
    DeleteObject(red);
    DeleteObject(blue);

    // A picture read behind GDI's back needs GdiFlush, as a DIB section's
    // bits do on Windows; deleting the DC draws the batch too.
    QImage image(30, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = PLT_CreateDCForImage(&image, QPoint(), nullptr, nullptr);
    MoveToEx(dc, 0, 2, nullptr);
    LineTo(dc, 10, 2);
    EXPECT_TRUE(GdiFlush());
    EXPECT_EQ(image.pixel(5, 2), qRgb(0, 0, 0));
    LineTo(dc, 10, 8);
    DeleteDC(dc);
    EXPECT_EQ(image.pixel(10, 5), qRgb(0, 0, 0));

    // Two DCs on one picture keep the order of their lines.
    image.fill(Qt::white);
    HDC a = PLT_CreateDCForImage(&image, QPoint(), nullptr, nullptr);
    HDC b = PLT_CreateDCForImage(&image, QPoint(), nullptr, nullptr);
    HPEN pa = CreatePen(PS_SOLID, 1, kRed), pb = CreatePen(PS_SOLID, 1, kBlue);
    SelectObject(a, pa);
    SelectObject(b, pb);
    MoveToEx(a, 0, 4, nullptr);
    MoveToEx(b, 0, 4, nullptr);
    LineTo(a, 20, 4);
    LineTo(b, 20, 4);  // over the red line
    LineTo(a, 25, 4);
    GdiFlush();
    EXPECT_EQ(image.pixel(10, 4), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(22, 4), qRgb(255, 0, 0));
    DeleteDC(a);
    DeleteDC(b);
    DeleteObject(pa);
    DeleteObject(pb);
}

// A wide pen on a long, noisy trace gives the pixels of the same segments
// drawn one by one: exactly, for pens that Polyline draws as separate
// segments (the trace is longer than one batch of them), and up to a few
// pixels where wider pens' runs join.
TEST_F(GdiLines, WidePolylineCoversItsSegments) {
    struct Row {
        int width, points, tolerance;
    };
    const Row rows[] = {{2, 2500, 0}, {3, 400, 0}, {5, 1100, 0}, {8, 400, 200 * 80 / 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        const std::vector<POINT> pts = Noisy(row.points, 200, 80, 5);
        Canvas whole(200, 80), parts(200, 80);
        for (Canvas* c : {&whole, &parts}) {
            HPEN pen = CreatePen(PS_SOLID, row.width, kRed);
            HGDIOBJ old = SelectObject(c->dc, pen);
            if (c == &whole) {
                EXPECT_TRUE(Polyline(c->dc, pts.data(), static_cast<int>(pts.size())));
            } else {
                for (size_t i = 1; i < pts.size(); ++i) {
                    MoveToEx(c->dc, pts[i - 1].x, pts[i - 1].y, nullptr);
                    LineTo(c->dc, pts[i].x, pts[i].y);
                    GdiFlush();  // each segment alone
                }
            }
            SelectObject(c->dc, old);
            DeleteObject(pen);
        }
        const auto a = whole.Pixels(), b = parts.Pixels();
        int red = 0;
        for (COLORREF p : a) red += p == kRed;
        EXPECT_GT(red, 200 * 80 / 4);
        EXPECT_LE(Differing(a, b), row.tolerance);
    }
}

// A round pen's short segments (a plotted trace is mostly segments of a
// pixel or two) set exactly the pixels Qt sets drawing the same segments
// with the same pen, clip and origin, however they mix with longer ones,
// at the picture's edges, in a clip of several rectangles, and for a line
// of one point all through.
TEST_F(GdiLines, ShortWideSegmentsSetThePixelsQtSets) {
    constexpr int kW = 90, kH = 60;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> step(-5, 5), far(-40, 40), pick(0, 9);
    std::vector<POINT> walk{{-4, 30}};
    for (int i = 0; i < 3000; ++i) {
        const POINT& last = walk.back();
        const bool jump = pick(rng) == 0;
        POINT next{last.x + (jump ? far(rng) : step(rng)), last.y + (jump ? far(rng) : step(rng))};
        next.x = std::clamp<LONG>(next.x, -6, kW + 6);
        next.y = std::clamp<LONG>(next.y, -6, kH + 6);
        walk.push_back(next);
    }
    const std::vector<POINT> trace = walk, dot{{20, 20}, {20, 20}, {20, 20}};
    const QRegion clip = QRegion(2, 3, 50, 40) + QRegion(40, 30, 45, 28);
    for (int width : {2, 3, 4, 5})
        for (const std::vector<POINT>* pts : {&trace, &dot})
            for (bool clipped : {false, true}) {
                SCOPED_TRACE(testing::Message() << width << (pts == &dot ? " dot" : " trace") << clipped);
                Canvas gdi(kW, kH);
                SetViewportOrgEx(gdi.dc, 3, -2, nullptr);
                HRGN region = CreateRectRgn(0, 0, 0, 0);
                for (const QRect& r : clip) {
                    HRGN one = CreateRectRgn(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
                    CombineRgn(region, region, one, RGN_OR);
                    DeleteObject(one);
                }
                if (clipped) SelectClipRgn(gdi.dc, region);
                DeleteObject(region);
                HPEN pen = CreatePen(PS_SOLID, width, kRed);
                HGDIOBJ old = SelectObject(gdi.dc, pen);
                EXPECT_TRUE(Polyline(gdi.dc, pts->data(), static_cast<int>(pts->size())));
                SelectObject(gdi.dc, old);
                DeleteObject(pen);
                // Read back every pixel of the picture.
                SetViewportOrgEx(gdi.dc, 0, 0, nullptr);
                SelectClipRgn(gdi.dc, nullptr);

                QImage qt(kW, kH, QImage::Format_RGB32);
                qt.fill(Qt::white);
                {
                    QPainter p(&qt);
                    if (clipped) p.setClipRegion(clip);
                    p.translate(3, -2);
                    p.setPen(QPen(QColor(255, 0, 0), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    std::vector<QLine> lines;
                    for (size_t i = 1; i < pts->size(); ++i)
                        if ((*pts)[i].x != (*pts)[i - 1].x || (*pts)[i].y != (*pts)[i - 1].y)
                            lines.emplace_back((*pts)[i - 1].x, (*pts)[i - 1].y, (*pts)[i].x, (*pts)[i].y);
                    const QPoint first[2] = {QPoint((*pts)[0].x, (*pts)[0].y), QPoint((*pts)[0].x, (*pts)[0].y)};
                    if (lines.empty())
                        p.drawPolyline(first, 2);
                    else
                        p.drawLines(lines.data(), static_cast<int>(lines.size()));
                }
                std::vector<COLORREF> want;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const QRgb c = qt.pixel(x, y);
                        want.push_back(RGB(qRed(c), qGreen(c), qBlue(c)));
                    }
                const auto got = gdi.Pixels();
                int red = 0;
                for (COLORREF c : got) red += c == kRed;
                if (pts == &trace) EXPECT_GT(red, kW * kH / 10);
                EXPECT_EQ(Differing(got, want), 0);
            }
}

}  // namespace
