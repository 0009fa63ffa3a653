// VANTU-RI's evaluation: up to eight peaks in the smoothed scan, each
// measured by its width at half height and a parabola fitted to its top; the
// three highest become the six signals (vertex and half-height centre). A
// scan too flat to search reports the peaks of the last scan that was
// searched, so a signal does not drop to zero on one dull read-out.
#include <algorithm>
#include <cmath>
#include <utility>

#include "devices/device_context.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/numerics.h"

namespace {

// The valley search inside the half-height routine takes this as its
// minimum height: only the scan's ends count as valleys.
constexpr double kValleyHeight = 1e8;
constexpr double kMinRise = 100;

// The ends of the points fitted around a peak at level L: each side's first
// point below L, or its inner neighbour when that lies nearer to L.
void FitEnds(const double* y, uint32_t n, uint32_t index, double level, int32_t* lo, int32_t* hi) {
    if (y[index] < level) {
        *lo = *hi = static_cast<int32_t>(index);
        return;
    }
    uint32_t left = 0;
    if (index > 0) {
        uint32_t k = index;
        while (k > 1 && y[k - 1] >= level) --k;
        left = k - 1;
        if (level - y[left] > y[left + 1] - level) ++left;
    }
    uint32_t right = n - 1;
    if (index < n - 1) {
        uint32_t k = index;
        while (k < n - 2 && y[k + 1] >= level) ++k;
        right = k + 1;
        if (level - y[right] > y[right - 1] - level) --right;
    }
    *lo = static_cast<int32_t>(left);
    *hi = static_cast<int32_t>(right);
}

void Measure(ScanState* s, uint32_t n, double base, PeakRecord& p) {
    const auto index = static_cast<uint32_t>(p.index);
    double y = 0, x = 0;
    if (NUM_AverageEqualX(n, s->x, s->smoothed, index, &y, &x)) {
        p.x = x;
        p.y = y;
    } else {
        p.x = s->x[index];
        p.y = s->smoothed[index];
    }
    p.height = p.y - base;
    p.centre = p.x;
    p.level = p.y;
    double width = 0, half = 0, centre = 0;
    int vl = 0, vr = 0;
    if (!NUM_GetPeakHalfWidth(n, s->x, s->smoothed, index, kValleyHeight, &width, &half, &centre, &vl, &vr)) return;
    p.state = 1;
    p.centre = centre;
    p.valleyLeft = vl;
    p.valleyRight = vr;
    p.level = p.y - half;
    p.height = 2 * half;
    p.width = width;
    const double level = p.y - half;
    int32_t lo = 0, hi = 0;
    FitEnds(s->smoothed, n, index, level, &lo, &hi);
    if (hi - lo + 1 < 2) return;
    double a = 0, b = 0, c = 0;
    if (NUM_FitParabola(static_cast<uint32_t>(hi - lo + 1), s->x + lo, s->smoothed + lo, &a, &b, &c) != 1 || a == 0)
        return;
    p.state = 2;
    p.lo = lo;
    p.hi = hi;
    p.a = a;
    p.b = b;
    p.c = c;
    p.vertexX = -b / (2 * a);
    p.vertexY = a * p.vertexX * p.vertexX + b * p.vertexX + c;
    p.fitLevel = level;
}

bool Inside(int32_t i, uint32_t n) { return i >= 0 && static_cast<uint32_t>(i) < n; }

void FillSlot(ScanState* s, uint32_t n, int k, double* raw) {
    const bool fitted = static_cast<uint32_t>(k) < std::min<uint32_t>(s->peakCount, RI_PEAK_SLOTS) &&
                        s->peaks[k].state == 2;
    s->curvePoints[k] = 0;
    if (!fitted) {
        raw[2 * k] = raw[2 * k + 1] = 0;
        s->slotFlags[k][0] = s->slotFlags[k][1] = 1;
        s->slotVertexY[k] = s->slotLevel[k] = 0;
        std::fill(std::begin(s->valley[k]), std::end(s->valley[k]), 0.0);
        return;
    }
    const PeakRecord& p = s->peaks[k];
    raw[2 * k] = p.vertexX;
    raw[2 * k + 1] = p.centre;
    s->slotFlags[k][0] = s->slotFlags[k][1] = 0;
    s->slotVertexY[k] = p.vertexY;
    s->slotLevel[k] = p.level;
    // Kept peaks come from an earlier scan, whose indices may lie past a
    // shorter one.
    const bool valleys = Inside(p.valleyLeft, n) && Inside(p.valleyRight, n);
    s->valley[k][0] = valleys ? s->x[p.valleyLeft] : 0;
    s->valley[k][1] = valleys ? s->x[p.valleyRight] : 0;
    s->valley[k][2] = valleys ? s->smoothed[p.valleyLeft] : 0;
    s->valley[k][3] = valleys ? s->smoothed[p.valleyRight] : 0;
    if (!Inside(p.lo, n) || !Inside(p.hi, n)) return;
    uint32_t m = 0;
    s->curveX[k][m] = s->x[p.lo];
    s->curveY[k][m++] = s->smoothed[p.lo];
    for (int32_t i = p.lo; i <= p.hi && m < 1 + RI_PARABOLA_POINTS; ++i) {
        const double x = s->x[i];
        s->curveX[k][m] = x;
        s->curveY[k][m++] = p.a * x * x + p.b * x + p.c;
    }
    s->curveX[k][m] = s->x[p.hi];
    s->curveY[k][m++] = s->smoothed[p.hi];
    s->curveX[k][m] = s->x[p.hi] + 1;
    s->curveY[k][m++] = p.fitLevel;
    s->curvePoints[k] = m;
    ++s->curveCount;
}

}  // namespace

void VANTURI_EvaluateScan(DeviceContext* dev, ScanState* s, double scanTime, uint32_t n, uint32_t counter,
                          const float* samples) {
    if (!RI_HasTable(dev) || !s) return;
    n = RI_TakeSamples(s, n, samples);
    RI_Preprocess(dev, s, n);
    int maxIndex = -1;
    double highest = 0;
    if (n && NUM_FindMinMax(n, s->smoothed, 0, nullptr, nullptr, &maxIndex, &highest)) {
        int w = static_cast<int>(n * 0.025 + 0.5);
        if (w < 0) w = 1;
        const auto uw = static_cast<uint32_t>(w);
        const double base = (NUM_Mean(uw, s->smoothed) + NUM_Mean(uw, s->smoothed + n - uw)) / 2;
        if (highest - base >= kMinRise) {
            const int found = NUM_FindPeaks(n, s->smoothed, (highest - base) * 0.1, 0.5, RI_MAX_PEAKS, s->peakIndex);
            s->peakCount = found > 0 ? static_cast<uint32_t>(found) : 0;
            for (uint32_t j = 0; j < s->peakCount; ++j) {
                s->peaks[j] = PeakRecord{};
                s->peaks[j].index = s->peakIndex[j];
                Measure(s, n, base, s->peaks[j]);
            }
            for (bool swapped = s->peakCount > 1; swapped;) {
                swapped = false;
                for (uint32_t j = 0; j + 1 < s->peakCount; ++j)
                    if (s->peaks[j].height < s->peaks[j + 1].height) {
                        std::swap(s->peaks[j], s->peaks[j + 1]);
                        swapped = true;
                    }
            }
            s->peakCount = std::min<uint32_t>(s->peakCount, RI_PEAK_SLOTS);
        }
    }
    double raw[RI_MAX_SIGNALS] = {};
    s->curveCount = 0;
    for (int k = 0; k < RI_PEAK_SLOTS; ++k) FillSlot(s, n, k, raw);
    if (s->previousCount != 0 && s->previousCount == n) {
        for (uint32_t i = 0; i < n; ++i) s->difference[i] = s->smoothed[i] - s->previous[i];
        s->differenceCount = n;
    } else {
        s->differenceCount = 0;
    }
    std::copy(s->smoothed, s->smoothed + n, s->previous);
    s->previousCount = n;
    RI_OutputSignals(dev, s, raw, RI_MAX_SIGNALS, scanTime, n, counter, samples);
}
