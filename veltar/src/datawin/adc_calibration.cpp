/*
 * Checks an analogue converter against a reference meter and turns the result into a calibration
 * protocol and clipboard text. A build function finds the devices and plots, copies the device
 * texts, allocates the signals and lets FillRows compute one row per mark; the text functions
 * later only format those rows. In a row, value holds 0 the mark time, 2 the converter mean, 3 the
 * meter mean, 4 the range index, 5 the rate index, 6 the relative error and 7 its limit. The
 * Gantro path yields one signal, the Wezo path one or two.
 */
#include "datawin/adc_calibration.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "datawin/service_tools.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "foundation/arrays.h"
#include "foundation/str_buf.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr double kLookBack = 0.01;  // min: the converter's reading settles this long before the mark

// lower and full bound the absolute reading, in mV as in the reading columns. The limits are
// fractions of the reading: 0.0003 is 0.03 %.
struct SpecRow {
    double lower, full;
    double spec[4];  // rate 0 low, rate 0 high, other rates low, other rates high
};

const SpecRow kGantro[3] = {{12.5, 125, {0.0003, 0.0001, 0.0003, 0.0003}},
                            {125, 1250, {0.0002, 0.0001, 0.0003, 0.0002}},
                            {1250, 12500, {0.0002, 0.0001, 0.0003, 0.0003}}};
const SpecRow kWezo[3] = {{125, 250, {0.0004, 0.0002, 0.0004, 0.0002}},
                          {1000, 2000, {0.0002, 0.0001, 0.0002, 0.0001}},
                          {10000, 20000, {0.0002, 0.0001, 0.0002, 0.0001}}};

// A range index outside 0 to 2 is clamped to the nearest row. With the Gantro table, range 1, rate
// 3 and reading -600 give a = 600, above lower = 125, so column 2 + 1 = 3 and the limit 0.0002.
// Above full scale it returns 0 and leaves *spec as it was.
int Spec(const SpecRow* table, int range, int rate, double reading, double* spec) {
    const SpecRow& r = table[range < 0 ? 0 : (range > 2 ? 2 : range)];
    double a = std::fabs(reading);
    if (a > r.full) return 0;
    int column = (rate == 0 ? 0 : 2) + (a <= r.lower ? 0 : 1);
    if (spec != nullptr) *spec = r.spec[column];
    return 1;
}

// out must hold 100 characters. It stays empty when the device has no name, no driver is found or
// the driver names no maker.
void Maker(const DevSnapshot& d, wchar_t* out) {
    out[0] = L'\0';
    DeviceInfo info{};
    if (d.name != nullptr && DEV_FindDriver(d.name, &info) != nullptr && info.maker != nullptr) {
        PLT_snwprintf(out, 100, L"%.*s", 99, info.maker);
    }
}

void Texts(const MeasData* md, int converter, int meter, CalibProtocol* p) {
    const DevSnapshot& c = md->devices[converter];
    const DevSnapshot& m = md->devices[meter];
    wchar_t variant[CH_DEVID_LEN];
    CalibIdItem(c.id, CH_DEVID_LEN, 1, variant, CH_DEVID_LEN);
    Maker(c, p->devMaker);
    // Joins name and variant with a hyphen; a device without a variant gets a question mark in its
    // place.
    PLT_snwprintf(p->devModel, 100, L"%s-%s", c.name != nullptr ? c.name : L"", variant[0] ? variant : L"?");
    CalibIdItem(c.id, CH_DEVID_LEN, 2, p->devFirmware, 32);
    CalibIdItem(c.id, CH_DEVID_LEN, 3, p->devSerial, 32);
    Maker(m, p->meterMaker);
    PLT_snwprintf(p->meterModel, 100, L"%s", m.name != nullptr ? m.name : L"");
    CalibIdItem(m.id, CH_DEVID_LEN, 2, p->meterFirmware, 32);
    CalibIdItem(m.id, CH_DEVID_LEN, 3, p->meterSerial, 32);
}

// Fills one table's rows from the converter plot, the meter plot and the
// range and rate plots. 0 or 14.
int FillRows(const MeasData* md, CalibSignal* sig, const PlotRecord& conv, const PlotRecord& meter,
             const PlotRecord& range, const PlotRecord& rate, double window,
             int (*spec)(int, int, double, double*), uint32_t* failed) {
    // One row per mark. The zeroed memory matters: a limit that is never set stays 0. The rows
    // belong to the signal, and the build functions release them through CalibFreeProtocol on
    // failure.
    const uint32_t marks = md->plotSet.markCount;
    sig->rows = static_cast<CalibRow*>(std::calloc(marks, sizeof(CalibRow)));
    if (sig->rows == nullptr) return ERROR_OUTOFMEMORY;
    sig->rowCount = marks;
    // Both positions only move on from mark to mark, so marks and plot times must be in ascending
    // order.
    uint32_t k = 0, j = 0;
    for (uint32_t i = 0; i < marks; i++) {
        CalibRow& row = sig->rows[i];
        const double t = md->plotSet.marks[i].time;
        // Readings are taken up to 0.01 min before the mark, not at the mark itself.
        const double a = t - kLookBack;
        row.value[0] = t;
        while (k < conv.count && conv.x[k] <= a) k++;
        // Steps back from the first point after a to the last one at or before it. With points at
        // 1.00, 1.10 and 1.20 and a mark at 1.12, a is 1.11, k stops at 2 and returns to 1. If no
        // point is early enough, the first is used.
        if (k > 0) k--;
        UTL_TrailingMean(conv.count, conv.y, conv.x, k, window, &row.value[2]);
        // Range and rate are read one window before the mark, not at the mark.
        UTL_InterpolateLinear(range.count, range.x, range.y, t - window, &row.value[4]);
        UTL_InterpolateLinear(rate.count, rate.x, rate.y, t - window, &row.value[5]);
        while (j < meter.count && meter.x[j] < a) j++;
        // As for the converter, except that a meter point exactly at a is not used: the loop above
        // stops at it.
        if (j > 0) j--;
        UTL_TrailingMean(meter.count, meter.y, meter.x, j, window, &row.value[3]);
        // Dividing by the absolute value keeps the sign meaningful for negative voltages: -99.98
        // against -100 gives +0.0002, the converter reading higher.
        row.value[6] = (row.value[2] - row.value[3]) / std::fabs(row.value[3]);
        // Needs the meter mean and both indices from above; the casts drop any fraction that
        // interpolation leaves. A reading beyond full scale keeps the limit 0, so any deviation
        // there fails.
        spec(static_cast<int>(row.value[4]), static_cast<int>(row.value[5]), row.value[3], &row.value[7]);
        // The flag is only ever raised here, so one bad row in any table marks the whole protocol.
        if (std::fabs(row.value[6]) > row.value[7]) *failed = 1;
    }
    return 0;
}

bool Basic(const MeasData* md, const CalibProtocol* p) {
    return md != nullptr && p != nullptr && md->deviceCount >= 2 && md->devices != nullptr &&
           md->plotSet.markCount >= 2 && md->plotSet.marks != nullptr;
}

// Label and suffix must both match, ignoring case, and the record must have a guid. The result
// points into the device's own property list.
const ParamRecord* ChannelParam(const DevSnapshot& d, const wchar_t* name, const wchar_t* suffix) {
    for (uint16_t k = 0; k < d.propertyCount; k++) {
        const ParamRecord& p = d.properties[k];
        if (wcscasecmp(p.label, name) == 0 && wcscasecmp(p.suf, suffix) == 0 && p.guid != nullptr) return &p;
    }
    return nullptr;
}

// Never leaves buf empty: a missing parameter or an index without text gives a question mark. The
// index goes through int first because converting a negative double straight to unsigned is
// undefined.
const wchar_t* IndexText(const ParamRecord* p, double index, wchar_t* buf, size_t size) {
    buf[0] = L'\0';
    if (p != nullptr) {
        ParamValue v{};
        v.u = static_cast<uint32_t>(static_cast<int>(index));
        const wchar_t* text = DEV_FormatValue(p, &v);
        if (text != nullptr && text[0] != L'\0') PLT_snwprintf(buf, size, L"%s", text);
    }
    if (buf[0] == L'\0') PLT_snwprintf(buf, size, L"?");
    return buf;
}

// An error equal to the limit still passes, as in FillRows.
const wchar_t* Verdict(const CalibRow& r) { return r.value[7] >= std::fabs(r.value[6]) ? L"passed" : L"FAILED"; }

// The column order must match the row formats below: the meter comes before the converter.
void ColumnLine(StrBufW* buf, const wchar_t* device) {
    UTL_PrintfStrBufW(buf, L"No.\tTime [min]\tRange/freq.\tV(Meter) [mV]\tV(%s) [mV]\tError [%%]\tErr. spec. [%%]\tResult\n",
                      device);
}

}  // namespace

int SVT_GantroErrorSpec(int range, int rate, double reading, double* spec) {
    return Spec(kGantro, range, rate, reading, spec);
}

int SVT_WezoErrorSpec(int range, int rate, double reading, double* spec) {
    return Spec(kWezo, range, rate, reading, spec);
}

int SVT_FindGantro1000Checked(const MeasData* md, int n, int* converter, int* meter, int* converterPlot,
                              int* meterPlot, int* rangePlot, int* ratePlot) {
    if (md == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FindGantro1000(md, n, converter, meter, converterPlot, meterPlot, rangePlot, ratePlot);
}

// window is in minutes, like the plot times. The finder runs first, so an unsuitable record leaves
// the protocol untouched.
int SVT_BuildGantroProtocol(MeasData* md, int n, double window, CalibProtocol* protocol) {
    if (!Basic(md, protocol)) return ERROR_INVALID_HANDLE;
    int c, m, cp, mp, rp, fp;
    int rc = SVT_FindGantro1000(md, n, &c, &m, &cp, &mp, &rp, &fp);
    if (rc != 0) return rc;
    Texts(md, c, m, protocol);
    if (CalibAllocSignals(protocol, 1) != 0) return ERROR_OUTOFMEMORY;
    const PlotRecord* plots = md->plotSet.plots;
    PLT_snwprintf(protocol->signals[0].title, 128, L"%.*s  (1/1)", 100, plots[cp].label);
    rc = FillRows(md, &protocol->signals[0], plots[cp], plots[mp], plots[rp], plots[fp], window, SVT_GantroErrorSpec,
                  &protocol->failed);
    if (rc != 0) CalibFreeProtocol(protocol);
    return rc;
}

int SVT_BuildWezoProtocol(MeasData* md, int n, double window, CalibProtocol* protocol) {
    if (!Basic(md, protocol)) return ERROR_INVALID_HANDLE;
    int c, m, mp, ap, ar, af, bp, br, bf;
    int rc = SVT_FindWezo2800(md, n, &c, &m, &mp, &ap, &ar, &af, &bp, &br, &bf);
    if (rc != 0) return rc;
    Texts(md, c, m, protocol);
    // A negative bp means that the second channel has no plot; its row of indices below is then
    // never used.
    const uint32_t tables = bp >= 0 ? 2 : 1;
    if (CalibAllocSignals(protocol, tables) != 0) return ERROR_OUTOFMEMORY;
    const PlotRecord* plots = md->plotSet.plots;
    const int channel[2][3] = {{ap, ar, af}, {bp, br, bf}};
    for (uint32_t t = 0; t < tables; t++) {
        CalibSignal& sig = protocol->signals[t];
        const PlotRecord& v = plots[channel[t][0]];
        PLT_snwprintf(sig.title, 128, L"%.*s%.*s  (%d/%ld)", 100, v.label, 6, v.suffix, static_cast<int>(t + 1),
                      static_cast<long>(tables));
        // Gives " A" for the first table and " B" for the second, the suffixes that tell the
        // channels' parameters apart.
        const wchar_t suffix[3] = {L' ', static_cast<wchar_t>(L'A' + t), L'\0'};
        // These pointers borrow from the record, and the text functions read them later, so the
        // record must outlive the protocol's use.
        sig.rangeParam = const_cast<ParamRecord*>(ChannelParam(md->devices[c], L"Range", suffix));
        sig.rateParam = const_cast<ParamRecord*>(ChannelParam(md->devices[c], L"Frequency", suffix));
        rc = FillRows(md, &sig, v, plots[mp], plots[channel[t][1]], plots[channel[t][2]], window, SVT_WezoErrorSpec,
                      &protocol->failed);
        // Releases the tables already filled as well, so a caller never gets half a protocol.
        if (rc != 0) {
            CalibFreeProtocol(protocol);
            return rc;
        }
    }
    return 0;
}

// Indices 1 and 4 give "1.25V, 100sps"; an index outside its list shows as a question mark.
void SVT_GantroRangeRate(const CalibRow* row, wchar_t* out, size_t size) {
    static const wchar_t* const ranges[] = {L"125mV", L"1.25V", L"12.5V"};
    static const wchar_t* const rates[] = {L"5", L"10", L"20", L"50", L"100", L"200", L"500", L"1000"};
    int r = static_cast<int>(row->value[4]), f = static_cast<int>(row->value[5]);
    PLT_snwprintf(out, size, L"%s, %ssps", r >= 0 && r < 3 ? ranges[r] : L"?", f >= 0 && f < 8 ? rates[f] : L"?");
}

// Takes the wording from the device's own parameters instead of fixed lists, so the indices mean
// what that device defines.
void SVT_WezoRangeRate(const CalibSignal* signal, const CalibRow* row, wchar_t* out, size_t size) {
    wchar_t range[64], rate[64];
    IndexText(signal->rangeParam, row->value[4], range, 64);
    IndexText(signal->rateParam, row->value[5], rate, 64);
    PLT_snwprintf(out, size, L"%sV, %ssps", range, rate);
}

int SVT_GantroClipboardText(const CalibProtocol* p, StrBufW* buf) {
    if (p->signalCount == 0 || p->signals == nullptr) return ERROR_INVALID_HANDLE;
    CalibClipboardHeader(p, buf);
    ColumnLine(buf, L"Gantro");
    const CalibSignal& s = p->signals[0];
    for (uint32_t i = 0; i < s.rowCount; i++) {
        const CalibRow& r = s.rows[i];
        wchar_t rr[64];
        SVT_GantroRangeRate(&r, rr, 64);
        // Errors and limits are stored as fractions and multiplied by 100 here; two decimals are
        // enough for the Gantro limits, such as 0.0003 shown as +0.03.
        UTL_PrintfStrBufW(buf, L"%ld\t%.4f\t%s\t%+.8f\t%+.8f\t%+.4f\t%+.2f\t%s\n", static_cast<long>(i + 1), r.value[0],
                          rr, r.value[3], r.value[2], 100 * r.value[6], 100 * r.value[7], Verdict(r));
    }
    return 0;
}

int SVT_WezoClipboardText(const CalibProtocol* p, StrBufW* buf) {
    if (p->signalCount == 0 || p->signals == nullptr) return ERROR_INVALID_HANDLE;
    CalibClipboardHeader(p, buf, true);
    // Each signal gets its own title and column line, and the row numbers start again from 1.
    for (uint32_t t = 0; t < p->signalCount; t++) {
        const CalibSignal& s = p->signals[t];
        UTL_PrintfStrBufW(buf, L"\nSignal:\t%s\n", s.title);
        ColumnLine(buf, L"Wezo");
        for (uint32_t i = 0; i < s.rowCount; i++) {
            const CalibRow& r = s.rows[i];
            // Two texts of up to 63 characters plus the units need at most 132 places, so 160 hold
            // them uncut.
            wchar_t rr[160];
            SVT_WezoRangeRate(&s, &r, rr, 160);
            UTL_PrintfStrBufW(buf, L"%ld\t%.4f\t%s\t%+.8f\t%+.8f\t%+.4f\t%+.4f\t%s\n", static_cast<long>(i + 1),
                              r.value[0], rr, r.value[3], r.value[2], 100 * r.value[6], 100 * r.value[7], Verdict(r));
        }
    }
    return 0;
}
