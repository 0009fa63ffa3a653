// GDI lines on a memory DC beside bare QPainter drawing the same points with
// the same pen on the same picture size, with the same clip rectangle:
// Polyline and MoveToEx/LineTo per point, 1-px and 2-px pens, a smooth and
// a noisy trace, 10k to 1M points.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/gui/wingdi.h"

namespace {

constexpr int kW = 1200, kH = 600;

std::vector<POINT> Trace(int n, bool noisy) {
    std::vector<POINT> pts(static_cast<size_t>(n));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-200, 200);
    for (int i = 0; i < n; ++i) {
        const double x = 10.0 + (kW - 20.0) * i / n;
        const double y = kH / 2.0 + 200.0 * std::sin(i * 12.0 / n);
        pts[static_cast<size_t>(i)] = POINT{static_cast<LONG>(x), static_cast<LONG>(y) + (noisy ? jitter(rng) : 0)};
    }
    return pts;
}

// args: points, pen width, noisy, 0 Polyline / 1 MoveTo+LineTo
void BM_GdiLines(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no screen needed, unless one is asked for
    PLT_EnsureGuiApp();
    const auto pts = Trace(static_cast<int>(state.range(0)), state.range(2) != 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, kW, kH);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    HPEN pen = CreatePen(PS_SOLID, static_cast<int>(state.range(1)), RGB(0, 0, 200));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HRGN clip = CreateRectRgn(5, 5, kW - 5, kH - 5);
    SelectClipRgn(dc, clip);
    for (auto _ : state) {
        if (state.range(3) == 0) {
            Polyline(dc, pts.data(), static_cast<int>(pts.size()));
        } else {
            MoveToEx(dc, pts[0].x, pts[0].y, nullptr);
            for (size_t i = 1; i < pts.size(); ++i) LineTo(dc, pts[i].x, pts[i].y);
        }
        benchmark::DoNotOptimize(GetPixel(dc, 0, 0));
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBmp);
    DeleteObject(clip);
    DeleteObject(pen);
    DeleteObject(bmp);
    DeleteDC(dc);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The baselines: bare QPainter with the same pen (round ends and joins for
// the wide one, as a Windows geometric pen), as one polyline and as the
// separate segments; the faster of the two is the yardstick.
void QPainterLines(benchmark::State& state, bool segments) {
    const auto pts = Trace(static_cast<int>(state.range(0)), state.range(2) != 0);
    QPolygon poly(static_cast<int>(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) poly[static_cast<int>(i)] = QPoint(pts[i].x, pts[i].y);
    std::vector<QLine> lines;
    for (int i = 0; i + 1 < poly.size(); ++i) lines.emplace_back(poly[i], poly[i + 1]);
    QImage image(kW, kH, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int width = static_cast<int>(state.range(1));
    const QPen pen(QColor(0, 0, 200), width, Qt::SolidLine, width > 1 ? Qt::RoundCap : Qt::FlatCap,
                   width > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    for (auto _ : state) {
        QPainter p(&image);
        p.setClipRect(5, 5, kW - 10, kH - 10);
        p.setPen(pen);
        if (segments)
            p.drawLines(lines.data(), static_cast<int>(lines.size()));
        else
            p.drawPolyline(poly);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_QPainterPolyline(benchmark::State& state) { QPainterLines(state, false); }
void BM_QPainterSegments(benchmark::State& state) { QPainterLines(state, true); }

// `outlineLimit`: the largest noisy wide-pen trace to draw as one outline
// (Qt takes seconds at 10k points and minutes beyond).
void Cases(benchmark::internal::Benchmark* b, bool withCall, int outlineLimit = 1000000) {
    for (int n : {10000, 100000, 1000000})
        for (int width : {1, 2})
            for (int noisy : {0, 1})
                for (int call : withCall ? std::vector<int>{0, 1} : std::vector<int>{0})
                    if (!(width > 1 && noisy && n > outlineLimit)) b->Args({n, width, noisy, call});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_QPainterPolyline)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 10000); });
BENCHMARK(BM_QPainterSegments)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false); });
BENCHMARK(BM_GdiLines)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true); });

}  // namespace
