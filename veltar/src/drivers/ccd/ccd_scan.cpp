// The scan windows' pieces that need no window, so that they are tested and
// fuzzed without a screen: the flagged points, the label placement, the
// repair of a typed range and the text export.
#include "drivers/ccd/ccd_scan.h"

#include <cmath>
#include <cstdio>

#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

void MOLA_ScanSplitFlags(ScanView* view) {
    if (!view) return;
    for (ScanFlagPoints& f : view->flagPoints) f.count = 0;
    if (!view->x || !view->y || !view->flags) return;
    const int n = view->count < CCDD_SPECTRUM_POINTS ? view->count : CCDD_SPECTRUM_POINTS;
    for (int i = 0; i < n; ++i) {
        const int f = view->flags[i] & 3;
        if (f == 0) continue;
        ScanFlagPoints& to = view->flagPoints[f - 1];
        to.x[to.count] = view->x[i];
        to.y[to.count] = view->y[i];
        ++to.count;
    }
}

void MOLA_ScanLabelFor(const ScanView* view, double wavelength, double current, uint32_t showBy, int upperNm,
                       int intensity, ScanLabel* out) {
    if (!out) return;
    double v = current;
    if (view && view->count > 0 && view->x && view->y) {
        const long w = long(std::trunc(wavelength));
        const long first = long(std::trunc(view->x[0]));
        const long last = long(std::trunc(view->x[view->count - 1]));
        // One point a nanometre: the index is the distance from the first.
        if (w >= first && w <= last && w - first < view->count) v = view->y[w - first];
    }
    out->x = wavelength;
    out->y = v;
    out->text[0] = 0;
    switch (showBy & 3) {
        case 1: PLT_snwprintf(out->text, 64, L"%.f", wavelength); break;
        case 2: PLT_snwprintf(out->text, 64, L"%.02f", v); break;
        case 3: PLT_snwprintf(out->text, 64, L"%.f; %.02f", wavelength, v); break;
        default: break;
    }
    // Above and right of the point, turned left near the right end and
    // below near the top so that the text stays inside the plot.
    const bool right = wavelength > 0.95 * upperNm;
    out->xOffset = right ? -15 : 15;
    out->align = right ? 2 : 0;
    const bool high = v > (intensity ? 96.0 : 960.0);
    if (high) out->align += 6;
    out->yOffset = high ? -15 : 15;
}

namespace {

uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void MOLA_ScanRangeFix(int editedMax, uint32_t* min, uint32_t* max, uint32_t upperNm, uint32_t lo, uint32_t hi) {
    if (!min || !max || *min < *max) return;
    if (!editedMax) {
        if (*max < upperNm) {
            *max = Clamp(*min + 1, lo, hi);
            if (*min < *max) return;
        }
        *min = Clamp(*max > 0 ? *max - 1 : 0, lo, hi);
    } else {
        if (*min < upperNm) {
            *min = Clamp(*max > 0 ? *max - 1 : 0, lo, hi);
            if (*min < *max) return;
        }
        *max = Clamp(*min + 1, lo, hi);
    }
}

// whole-file test: drivers/ccd/ccd_saves_test.cpp CcdSaves.ScanExportsAreWrittenWhole
int MOLA_ExportScan(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                    int intensity) {
    if (!path) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(path, true, [&](FILE* f) {
        CNumericLocaleScope c;
        PLT_fprintf(f, "Wavelength [nm]\t%s\terror\n", (intensity & 1) ? "Intensity [%]" : "Absorbance [mV]");
        if (x && y && flags)
            for (int i = 0; i < count; ++i) PLT_fprintf(f, "%.0f\t%.12lf\t%u\n", x[i], y[i], unsigned(flags[i]));
        return true;
    });
}
