#include "datawin/emc_report.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "datawin/service_tools.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/numerics.h"
#include "foundation/str_buf.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr double kStepEpsilon = 2.220446e-16;  // 2^-52: a smaller change is the same frequency
constexpr double kBandFactor = 1.35;
constexpr int kPasses = 4;

void Texts(const DevSnapshot& d, wchar_t* maker, wchar_t* model, wchar_t* firmware, wchar_t* serial) {
    maker[0] = L'\0';
    DeviceInfo info{};
    if (d.name != nullptr && DEV_FindDriver(d.name, &info) != nullptr && info.maker != nullptr) {
        PLT_snwprintf(maker, 100, L"%.*s", 99, info.maker);
    }
    PLT_snwprintf(model, 100, L"%.*s", 99, d.name != nullptr ? d.name : L"");
    CalibIdItem(d.id, CH_DEVID_LEN, 2, firmware, 32);
    CalibIdItem(d.id, CH_DEVID_LEN, 3, serial, 32);
}

void Level(const DevSnapshot& g, wchar_t* out) {
    for (uint16_t k = 0; g.properties != nullptr && k < g.propertyCount; k++) {
        const ParamRecord& p = g.properties[k];
        if (wcscasecmp(p.quant, L"power") == 0 && wcscasecmp(p.unit, L"dBm") == 0) {
            PLT_snwprintf(out, 128, L"%.1f", p.val.d);
            return;
        }
    }
    PLT_snwprintf(out, 128, L"?");
}

bool Excluded(const CalibRow& r) { return CalibRowFlag(&r) != 0; }

}  // namespace

int SVT_FindHm8135Checked(const MeasData* md, int* generator, int16_t* generatorPlot, int n, int* other,
                          int16_t* otherPlot) {
    if (md == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FindHm8135(md, generator, generatorPlot, n, other, otherPlot);
}

int SVT_FitEmcLine(const CalibSignal* s, double* slope, double* intercept, double* above, double* below) {
    if (s == nullptr || s->rows == nullptr || s->rowCount < 2) return 0;
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (uint32_t i = 0; i < s->rowCount; i++) {
        const CalibRow& r = s->rows[i];
        if (Excluded(r)) continue;
        double x = r.value[3], y = r.value[2];
        n++, sx += x, sy += y, sxy += x * y, sxx += x * x;
    }
    double den = n * sxx - sx * sx;
    if (den == 0) return 0;
    double a = (n * sxy - sx * sy) / den;
    double b = (sy - a * sx) / n;
    double hi = 0, lo = 0;
    for (uint32_t i = 0; i < s->rowCount; i++) {
        const CalibRow& r = s->rows[i];
        if (Excluded(r)) continue;
        double res = r.value[2] - (b + a * r.value[3]);
        hi = std::fmax(hi, res);
        lo = std::fmin(lo, res);
    }
    if (slope != nullptr) *slope = a;
    if (intercept != nullptr) *intercept = b;
    if (above != nullptr) *above = hi;
    if (below != nullptr) *below = lo;
    return 1;
}

int SVT_ExcludeOutsideBand(CalibSignal* s, double slope, double intercept, double upper, double lower) {
    if (s == nullptr || s->rows == nullptr || s->rowCount == 0) return 0;
    for (uint32_t i = 0; i < s->rowCount; i++) {
        CalibRow& r = s->rows[i];
        double line = intercept + slope * r.value[3];
        bool inside = line + lower <= r.value[2] && r.value[2] <= line + upper;  // NaN lies outside
        CalibSetRowFlag(&r, inside ? 0 : 1);
    }
    return 1;
}

int SVT_BuildEmcReport(MeasData* md, int n, CalibProtocol* p) {
    if (md == nullptr || p == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    int gen = -1, dev = -1;
    int16_t fp = -1, sp = -1;
    int rc = SVT_FindHm8135(md, &gen, &fp, n, &dev, &sp);
    if (rc != 0) return rc;
    if (dev >= 0 && static_cast<uint32_t>(dev) < md->deviceCount) {
        Texts(md->devices[dev], p->devMaker, p->devModel, p->devFirmware, p->devSerial);
    }
    Texts(md->devices[gen], p->meterMaker, p->meterModel, p->meterFirmware, p->meterSerial);
    Level(md->devices[gen], p->levelText);

    const PlotRecord& f = md->plotSet.plots[fp];
    const PlotRecord& s = md->plotSet.plots[sp];
    uint32_t start = 0;
    for (uint32_t i = 0; md->plotSet.marks != nullptr && i < md->plotSet.markCount; i++) {
        const MarkRecord& m = md->plotSet.marks[i];
        if (m.type == MARK_EXTERNAL || m.type == MARK_NUMBERED) {
            int first = NUM_FindFirstAtLeast(f.count, f.x, 0, m.time);
            if (first < 0) return ERROR_NOT_FOUND;
            start = static_cast<uint32_t>(first);
            break;
        }
    }
    // One sample a step: its first, replaced by its second once that follows.
    std::vector<uint32_t> steps;
    std::vector<bool> second;
    for (uint32_t i = start; i < f.count; i++) {
        double v = f.y[i];
        if (!(v > 0)) continue;
        if (steps.empty() || std::fabs(v - f.y[steps.back()]) >= kStepEpsilon) {
            steps.push_back(i);
            second.push_back(false);
        } else if (!second.back()) {
            steps.back() = i;
            second.back() = true;
        }
    }
    if (steps.empty()) return ERROR_NOT_FOUND;
    if (s.x[0] > f.x[steps.back()] || f.x[steps.front()] > s.x[s.count - 1]) return ERROR_NOT_FOUND;

    if (CalibAllocSignals(p, 1) != 0) return ERROR_OUTOFMEMORY;
    CalibSignal& sig = p->signals[0];
    PLT_snwprintf(sig.title, 128, L"%.*s  (%d/%ld)", 100, s.legend, 1, 1L);
    sig.plot = &md->plotSet.plots[sp];
    sig.rows = static_cast<CalibRow*>(std::calloc(steps.size(), sizeof(CalibRow)));
    if (sig.rows == nullptr) {
        CalibFreeProtocol(p);
        return ERROR_OUTOFMEMORY;
    }
    sig.rowCount = static_cast<uint32_t>(steps.size());
    for (size_t k = 0; k < steps.size(); k++) {
        CalibRow& r = sig.rows[k];
        r.value[0] = f.x[steps[k]];
        r.value[3] = f.y[steps[k]];
        r.value[2] = NUM_InterpolateInside(s.count, s.x, s.y, r.value[0], nullptr);
        if (std::isnan(r.value[2])) CalibSetRowFlag(&r, 1);
    }
    std::qsort(sig.rows, sig.rowCount, sizeof(CalibRow), SVT_CompareByKey);
    double a = 0, b = 0, h = 0;
    for (int pass = 0; pass < kPasses; pass++) {
        double above = 0, below = 0;
        if (!SVT_FitEmcLine(&sig, &a, &b, &above, &below)) {
            p->failed = EMC_UNSPEC;
            return 0;
        }
        h = kBandFactor * std::fmin(above, -below);
        SVT_ExcludeOutsideBand(&sig, a, b, h, -h);
    }
    const double f0 = sig.rows[0].value[3], f1 = sig.rows[sig.rowCount - 1].value[3];
    sig.band[0] = b + a * f0 + h;
    sig.band[1] = b + a * f1 + h;
    sig.band[2] = b + a * f0 - h;
    sig.band[3] = b + a * f1 - h;
    p->failed = EMC_PASSED;
    for (uint32_t i = 0; i < sig.rowCount; i++) {
        if (Excluded(sig.rows[i])) p->failed = EMC_FAILED;
    }
    return 0;
}

const wchar_t* SVT_EmcResultText(uint32_t result) {
    return result == EMC_PASSED ? L"PASSED" : (result == EMC_UNSPEC ? L"UNSPEC" : L"FAILED");
}

int SVT_EmcClipboardText(const CalibProtocol* p, StrBufW* buf) {
    if (p->signalCount == 0 || p->signals == nullptr) return ERROR_INVALID_HANDLE;
    const SYSTEMTIME t = p->data != nullptr ? p->data->plotSet.inject.time : SYSTEMTIME{};
    UTL_PrintfStrBufW(buf, L"Manufacturer:\t%s\nModel:\t%s\nFirmware:\t%s\nSerial Number:\t%s\n", p->devMaker,
                      p->devModel, p->devFirmware, p->devSerial);
    UTL_PrintfStrBufW(buf, L"Date of test:\t%d.%d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                      t.wSecond);
    UTL_PrintfStrBufW(buf, L"Name:\t%s\n", p->name);
    UTL_PrintfStrBufW(buf, L"Equipment Used:\t%s %s, S/N: %s\n", p->meterMaker, p->meterModel, p->meterSerial);
    UTL_PrintfStrBufW(buf, L"Level:\t%s dBm\n", p->levelText);
    UTL_PrintfStrBufW(buf, L"Total Result:\t%s\n", SVT_EmcResultText(p->failed));
    for (uint32_t k = 0; k < p->signalCount; k++) {
        const CalibSignal& s = p->signals[k];
        UTL_PrintfStrBufW(buf, L"\nSignal:\t%s\nNo.\tTime [min]\tFrequency [MHz]\tSignal\tResult\n", s.title);
        for (uint32_t i = 0; i < s.rowCount; i++) {
            const CalibRow& r = s.rows[i];
            UTL_PrintfStrBufW(buf, L"%ld\t%.4f\t%+.8f\t%+.8f\t%s\n", static_cast<long>(i + 1), r.value[0], r.value[3],
                              r.value[2], Excluded(r) ? L"FAILED" : L"passed");
        }
    }
    return 0;
}
