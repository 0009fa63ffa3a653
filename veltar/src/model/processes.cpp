#include "model/processes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/item_list.h"
#include "foundation/numerics.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"

namespace {

int StepItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
    case LSTOP_CREATE: {
        if (!arg) {
            *slot = nullptr;
            return 1;
        }
        auto* copy = static_cast<ProcStep*>(std::malloc(sizeof(ProcStep)));
        if (copy) std::memcpy(copy, arg, sizeof(ProcStep));
        *slot = copy;
        return copy ? 1 : 0;
    }
    case LSTOP_FREE:
        std::free(*slot);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT: {
        auto* stream = static_cast<FILE*>(arg);
        if (!stream) return 1;
        const auto* step = static_cast<const ProcStep*>(*slot);
        if (step)
            std::fprintf(stream, "\"%d\"", step->id);
        else
            std::fputs("(null)", stream);
        return 1;
    }
    case LSTOP_COMPARE:
        // Steps have no order of their own.
        return 0;
    default:
        return 1;
    }
}

// Half-width of the centred window: w x-units expressed in points. Flat x,
// negative or non-finite widths would otherwise give a count that cannot be
// held (or no window at all); they are clamped to 1..n.
uint32_t WindowHalfWidth(uint32_t n, const double* x, double w) {
    const double k = w * n / (x[n - 1] - x[0]);
    if (!(k >= 1.0)) return 1;
    if (k >= static_cast<double>(n)) return n;
    return static_cast<uint32_t>(k);
}

// The window of point i: [i - m, i + m], m = min(i, k), kept inside the data.
void WindowOf(uint32_t n, uint32_t i, uint32_t k, uint32_t* lo, uint32_t* count) {
    uint32_t m = i < k ? i : k;
    if (static_cast<uint64_t>(i) + m >= n) m = n - 1 - i;
    *lo = i - m;
    *count = 2 * m + 1;
}

// A read-only view of v that runs forwards or backwards, so that the
// backward valley search is the forward one read from the other end.
struct View {
    const double* v;
    uint32_t n;
    bool reversed;
    double operator[](uint32_t i) const { return reversed ? v[n - 1 - i] : v[i]; }
};

// sign +1: peaks (M the lowest value so far, P the highest after it);
// sign -1: valleys (M the highest value so far, P the lowest after it).
int Scan(const View& v, double sign, uint32_t* out, double h) {
    if (!v.v || v.n == 0) return 0;
    auto s = [&](uint32_t i) { return sign * v[i]; };
    uint32_t M = 0, P = 0, i = 0;
    for (;;) {
        if (s(i) < s(M)) {
            M = i;
            if (P < i) P = i;
        }
        if (++i >= v.n) return 0;
        if (M < P && P < i && s(P) - s(M) >= h && s(P) - s(i) >= h) {
            if (out) *out = v.reversed ? v.n - 1 - P : P;
            return 1;
        }
        if (s(i) > s(P)) P = i;
    }
}

ProcPoint PointAt(uint32_t i, const double* x, const double* y) { return ProcPoint{i, x[i], y[i]}; }

}  // namespace

// ---- Processes section ---------------------------------------------------------------

int PRC_InitSection(OthersSettings* record) { return record ? 1 : 0; }

int PRC_CopySection(const OthersSettings* src, OthersSettings* dst) { return src && dst ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

int PRC_SectionDiffers(const OthersSettings* a, const OthersSettings* b) { return a && b ? 0 : 1; }

int PRC_ReadXml(const char* /*encoding*/, XmlElement* root, OthersSettings* record) {
    if (!root || !record) return ERROR_INVALID_HANDLE;
    // The section carries nothing yet; it is looked for so that files that
    // have it and files that lack it read alike.
    (void)XML_FindChild(root, "Processes");
    return ERROR_SUCCESS;
}

int PRC_WriteXml(const char* encoding, XmlElement* root, const OthersSettings* record) {
    if (!root || !record) return ERROR_INVALID_HANDLE;
    return XML_AddElement(encoding, &root->children, nullptr, "Processes", nullptr);
}

// ---- Step list -------------------------------------------------------------------------

int PRC_InitStepList(ProcStepList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    list->items = LST_Create(StepItemProc);
    list->nextId = 1;
    list->count = 0;
    return list->items ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

int PRC_FreeStepList(ProcStepList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    if (list->items) LST_Destroy(list->items);
    list->items = nullptr;
    list->nextId = 0;
    list->count = 0;
    return ERROR_SUCCESS;
}

int PRC_AddStep(ProcStepList* list, ProcStep* step) {
    if (!list || !step || !list->items) return 0;
    step->id = static_cast<int32_t>(list->nextId++);
    return LST_Append(list->items, step);
}

int PRC_ClearSteps(ProcStepList* list) {
    if (!list || !list->items) return 0;
    return LST_Clear(list->items);
}

int PRC_FindPeakSteps(uint32_t n, const double* x, const double* y, const ProcPeakSettings* settings,
                      ProcStepList* list) {
    if (!list || !list->items) return ERROR_INVALID_HANDLE;
    // x is read for every step, so it is as necessary as y.
    if (n > 0 && (!y || !x)) return ERROR_INVALID_HANDLE;
    if (n < 2) return ERROR_INVALID_DATA;
    PRC_ClearSteps(list);

    const double ratio = settings ? settings->ratio : 1.0;
    const double minHeight = settings ? settings->minHeight : 0.0;
    const double span = NUM_GetSpan(n, y, nullptr, nullptr, nullptr, nullptr) * ratio;
    const double h = span > minHeight ? span : minHeight;

    // The searches only read y, so they work on it directly.
    const double* v = y;

    uint32_t offset = 0;
    for (;;) {
        uint32_t found = 0;
        if (!PRC_ScanPeak(n - offset, v + offset, &found, h)) break;
        const uint32_t p = offset + found;
        ProcStep step{};
        step.first = PointAt(p, x, v);
        step.second = PointAt(n - 1, x, v);
        step.third = PointAt(0, x, v);
        uint32_t q = 0;
        if (n - p >= 2 && PRC_ScanValley(n - p, v + p, &q, h)) step.second = PointAt(p + q, x, v);
        if (p > 1 && PRC_ScanValleyBack(p, v, &q, h)) step.third = PointAt(q, x, v);
        PRC_AddStep(list, &step);
        offset = p;
        if (p >= n - 1) break;
    }
    return ERROR_SUCCESS;
}

// ---- Signal routines -----------------------------------------------------------------

int PRC_FindMax(uint32_t n, const double* v, double* out) {
    if (n == 0 || !v) return -1;
    uint32_t best = 0;
    for (uint32_t i = 1; i < n; ++i)
        if (v[i] > v[best]) best = i;
    if (out) *out = v[best];
    return static_cast<int>(best);
}

double PRC_Mean(uint32_t n, const double* v) {
    if (n == 0 || !v) return 0.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += v[i];
    return sum / n;
}

double PRC_RegressSlope(uint32_t n, const double* x, const double* y) {
    if (n == 0 || !x || !y) return 1.0;
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
    }
    const double den = n * sxx - sx * sx;
    if (den == 0.0) return 1.0;
    return (n * sxy - sx * sy) / den;
}

int PRC_MovingAverage(uint32_t n, const double* x, const double* y, double w, double* out) {
    if (n == 0 || !x || !y || !out) return 0;
    const uint32_t k = WindowHalfWidth(n, x, w);
    // Through a scratch array: out may be the same array as y.
    std::vector<double> res(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t lo, count;
        WindowOf(n, i, k, &lo, &count);
        res[i] = PRC_Mean(count, y + lo);
    }
    std::copy(res.begin(), res.end(), out);
    return 1;
}

int PRC_LocalLineSmooth(uint32_t n, const double* x, const double* y, double w, double* out) {
    if (n == 0 || !x || !y || !out) return 0;
    const uint32_t k = WindowHalfWidth(n, x, w);
    std::vector<double> res(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t lo, count;
        WindowOf(n, i, k, &lo, &count);
        double slope = 0, intercept = 0;
        res[i] = NUM_FitLine(count, x + lo, y + lo, &slope, &intercept) ? slope * x[i] + intercept : y[i];
    }
    std::copy(res.begin(), res.end(), out);
    return 1;
}

int PRC_LocalSlope(uint32_t n, const double* x, const double* y, double w, double* out) {
    if (n == 0 || !x || !y || !out) return 0;
    const uint32_t k = WindowHalfWidth(n, x, w);
    std::vector<double> res(n);
    res[0] = 0.0;
    for (uint32_t i = 1; i < n; ++i) {
        uint32_t lo, count;
        WindowOf(n, i, k, &lo, &count);
        res[i] = PRC_RegressSlope(count, x + lo, y + lo);
    }
    std::copy(res.begin(), res.end(), out);
    return 1;
}

int PRC_Derivative(uint32_t n, const double* x, const double* y, double* out) {
    if (n < 2 || !x || !y || !out) return 0;
    // Backwards, so that out may be the same array as y.
    for (uint32_t i = n - 1; i >= 1; --i) {
        double dx = x[i] - x[i - 1];
        if (dx == 0.0) dx = 1e-10;
        out[i] = (y[i] - y[i - 1]) / dx;
    }
    out[0] = 0.0;
    return 1;
}

int PRC_ScanPeak(uint32_t n, const double* v, uint32_t* out, double h) {
    return Scan(View{v, n, false}, 1.0, out, h);
}

int PRC_ScanValley(uint32_t n, const double* v, uint32_t* out, double h) {
    return Scan(View{v, n, false}, -1.0, out, h);
}

int PRC_ScanValleyBack(uint32_t n, const double* v, uint32_t* out, double h) {
    return Scan(View{v, n, true}, -1.0, out, h);
}

int PRC_FindPeak(uint32_t n, const double* v, double h, uint32_t* out) {
    return n > 1 && v ? PRC_ScanPeak(n, v, out, h) : 0;
}

int PRC_FindValley(uint32_t n, const double* v, double h, uint32_t* out) {
    return n > 1 && v ? PRC_ScanValley(n, v, out, h) : 0;
}

int PRC_FindValleyBack(uint32_t n, const double* v, double h, uint32_t* out) {
    return n > 1 && v ? PRC_ScanValleyBack(n, v, out, h) : 0;
}

int PRC_LocatePeakByDerivative(uint32_t n, const double* x, const double* y, const double* d,
                               const void* /*reserved*/, ProcStep* out) {
    if (n <= 2 || !out || !x || !y || !d) return 0;
    uint32_t s = 0;
    while (s < n && !(d[s] > 1.0)) ++s;
    if (s == n) return 0;
    out->second = PointAt(s, x, y);
    uint32_t a = s + 1;
    while (a < n && !(d[a] < 0.0)) ++a;
    if (a >= n) return 0;
    out->first = PointAt(a, x, y);
    uint32_t f = a + 1;
    while (f < n && !(d[f] < -1.0)) ++f;
    if (f >= n) return 0;
    uint32_t e = f + 1;
    while (e < n && !(d[e] > -1.0)) ++e;
    if (e < n) out->third = PointAt(e, x, y);
    return 0;
}
