/*
 * Compares an oven's temperature with a reference thermometer at each mark of a record and derives
 * corrected calibration constants from the differences. SVT_FindOven picks the device and its
 * plots, SVT_BuildOvenProtocol turns each mark into a row, and the fit and the text functions work
 * from those rows alone. They share one row layout: value[0] time, [1] set point, [2] oven, [3]
 * meter, [6] error and [7] permitted error. The build has to come first, as it also stores the old
 * constants that the new ones are based on.
 */
#include "datawin/oven_calibration.h"

#include <cmath>
#include <cwchar>
#include <vector>

#include "datawin/service_tools.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/arrays.h"
#include "foundation/numbers.h"
#include "foundation/numerics.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr double kErrorSpec = 1.0;   // °C either side
constexpr double kSetTolerance = 0.01;  // min: a set point this early still counts for the mark

bool OvenDriver(const wchar_t* name) {
    return name != nullptr && (wcscasecmp(name, L"SKO202") == 0 || wcscasecmp(name, L"RQ10+") == 0 ||
                               wcscasecmp(name, L"NVO7000") == 0);
}

double Round1(double v) { return UTL_RoundDecimals(v, 1); }

// The last point at or before t (inclusive) or before t, walking on from *index.
uint32_t WalkTo(const PlotRecord& p, double t, bool inclusive, uint32_t* index) {
    // The search only moves forward from the last position, so calls sharing an index need rising
    // times. With points at 1, 2 and 3 and t = 2, the inclusive search returns index 1 and the
    // other returns index 0.
    uint32_t i = *index;
    while (i < p.count && (inclusive ? p.x[i] <= t : p.x[i] < t)) i++;
    // The loop stops one past the wanted point. When t lies before the first point there is
    // nothing to step back to, and index 0 is returned all the same.
    if (i > 0) i--;
    *index = i;
    return i;
}

void Maker(const DevSnapshot& d, wchar_t* out, size_t size) {
    out[0] = L'\0';
    DeviceInfo info{};
    if (d.name != nullptr && DEV_FindDriver(d.name, &info) != nullptr && info.maker != nullptr) {
        PLT_snwprintf(out, size, L"%.*s", static_cast<int>(size - 1), info.maker);
    }
}

// The lengths are fixed here: maker and model need room for 100 characters, firmware and serial
// for 32.
void DeviceTexts(const DevSnapshot& d, wchar_t* maker, wchar_t* model, wchar_t* firmware, wchar_t* serial) {
    Maker(d, maker, 100);
    CalibIdItem(d.id, CH_DEVID_LEN, 0, model, 100);
    CalibIdItem(d.id, CH_DEVID_LEN, 2, firmware, 32);
    CalibIdItem(d.id, CH_DEVID_LEN, 3, serial, 32);
}

// The constants word holds two unsigned numbers in 1/256 steps, gain in the upper and offset in
// the lower half: 0x01000080 is a gain of 1.0 and an offset of 0.5.
double Gain(uint32_t word) { return (word >> 16) / 256.0; }
double Offset(uint32_t word) { return (word & 0xFFFFu) / 256.0; }

}  // namespace

// The first matching oven wins, and its temperature plot is required. The set point plot and the
// constants property are optional and come back as -1. The outputs, each of which may be null, are
// written only on success. The device array is not tested here; SVT_FindOvenChecked does that.
int SVT_FindOven(const MeasData* md, int* oven, int* plot, int* setPlot, int16_t* constIndex) {
    int dev = -1;
    for (uint32_t i = 0; i < md->deviceCount && dev < 0; i++) {
        if ((md->devices[i].model & DEVT_OVEN) && OvenDriver(md->devices[i].name)) dev = static_cast<int>(i);
    }
    if (dev < 0) return ERROR_NOT_FOUND;
    const DevSnapshot& d = md->devices[dev];
    if (d.propertyCount == 0 || d.properties == nullptr) return ERROR_NOT_FOUND;
    int16_t prop = -1;
    for (uint16_t k = 0; k < d.propertyCount && prop < 0; k++) {
        if (d.properties[k].type == DVT_UINT && wcscasecmp(d.properties[k].label, L"Calib. const") == 0) {
            prop = static_cast<int16_t>(k);
        }
    }
    int tp = -1;
    for (uint32_t i = 0; md->plotSet.plots != nullptr && i < md->plotSet.plotCount && tp < 0; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        if (p.deviceIndex == dev && p.type == 1) tp = static_cast<int>(i);
    }
    // Only the first type 1 plot is considered; if it is unusable the search ends. Passing this
    // line also proves that the plot array exists, so the next loop does not test it.
    if (tp < 0 || !SVT_PlotUsable(&md->plotSet.plots[tp])) return ERROR_NOT_FOUND;
    int sp = -1;
    for (uint32_t i = 0; i < md->plotSet.plotCount && sp < 0; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        // The quantity must match too, so that a set point of something else on the same oven is
        // not taken for the temperature.
        if (p.deviceIndex == dev && p.type == 2 && std::wcscmp(p.quantity, md->plotSet.plots[tp].quantity) == 0) {
            sp = static_cast<int>(i);
        }
    }
    if (sp >= 0 && !SVT_PlotUsable(&md->plotSet.plots[sp])) sp = -1;
    if (oven != nullptr) *oven = dev;
    if (plot != nullptr) *plot = tp;
    if (setPlot != nullptr) *setPlot = sp;
    if (constIndex != nullptr) *constIndex = prop;
    return 0;
}

int SVT_FindOvenChecked(const MeasData* md, int* oven, int* plot, int* setPlot, int16_t* constIndex) {
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FindOven(md, oven, plot, setPlot, constIndex);
}

// Needs at least two devices, oven and thermometer. The failed flag is only ever raised here, not
// cleared, so the result relies on the state in which the protocol is handed over.
int SVT_BuildOvenProtocol(MeasData* md, double window, CalibProtocol* protocol) {
    if (md == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    int oven = -1, tp = -1, sp = -1, thermo = -1, mp = -1;
    int16_t prop = -1;
    int rc = SVT_FindOven(md, &oven, &tp, &sp, &prop);
    if (rc == 0) rc = SVT_FindThermometer(md, &thermo, &mp);
    if (rc != 0) return rc;
    const DevSnapshot& od = md->devices[oven];
    DeviceTexts(od, protocol->devMaker, protocol->devModel, protocol->devFirmware, protocol->devSerial);
    DeviceTexts(md->devices[thermo], protocol->meterMaker, protocol->meterModel, protocol->meterFirmware,
                protocol->meterSerial);
    // 0 stands for "no constants known"; SVT_OvenConstantsText then declines to propose new ones.
    protocol->oldConstants = prop >= 0 && prop < od.propertyCount ? od.properties[prop].val.u : 0;
    if (CalibAllocSignals(protocol, 1) != 0) return ERROR_OUTOFMEMORY;
    CalibSignal& sig = protocol->signals[0];
    const PlotRecord& temp = md->plotSet.plots[tp];
    const PlotRecord& meter = md->plotSet.plots[mp];
    PLT_snwprintf(sig.title, 128, L"%.*s  (1/1)", 100, temp.label);
    const uint32_t marks = md->plotSet.markCount;
    // At least one row is requested, because calloc may return null for a size of zero and that
    // would look like a lack of memory.
    sig.rows = static_cast<CalibRow*>(std::calloc(marks != 0 ? marks : 1, sizeof(CalibRow)));
    if (sig.rows == nullptr) {
        CalibFreeProtocol(protocol);
        return ERROR_OUTOFMEMORY;
    }
    sig.rowCount = marks;
    protocol->setColumn = sp >= 0 ? 1 : 0;
    // One position per plot, kept from mark to mark so that each plot is walked through once. This
    // relies on marks in rising time order.
    uint32_t si = 0, ti = 0, mi = 0;
    for (uint32_t k = 0; k < marks; k++) {
        CalibRow& row = sig.rows[k];
        const double t = md->plotSet.marks[k].time;
        row.value[0] = t;
        if (sp >= 0) {
            const PlotRecord& set = md->plotSet.plots[sp];
            while (si < set.count && set.x[si] + kSetTolerance < t) si++;
            // Takes the first set point not more than 0.01 min before the mark. With points at 0,
            // 5 and 10, a mark at 5.005 uses the one at 5 and a mark at 5.5 the one at 10; beyond
            // the last point the last value holds.
            row.value[1] = Round1(si < set.count ? set.y[si] : set.y[set.count - 1]);
        }
        double mean = 0;
        uint32_t at = WalkTo(temp, t, true, &ti);
        UTL_TrailingMean(temp.count, temp.y, temp.x, at, window, &mean);
        row.value[2] = Round1(mean);
        // Here a point exactly at the mark's time is left out, whereas the oven's plot above
        // includes it.
        at = WalkTo(meter, t, false, &mi);
        UTL_TrailingMean(meter.count, meter.y, meter.x, at, window, &mean);
        row.value[3] = Round1(mean);
        // The error comes from the rounded temperatures, so it agrees with the columns shown:
        // 80.24 and 79.16 become 80.2 and 79.2, an error of 1.0. Rounding again removes the binary
        // remainder, and since the limit itself still passes, this row does not fail.
        row.value[6] = Round1(row.value[2] - row.value[3]);
        row.value[7] = kErrorSpec;
        if (std::fabs(row.value[6]) > row.value[7]) {
            CalibSetRowFlag(&row, 1);
            protocol->failed = 1;
        }
    }
    return 0;
}

// Fits meter = a * oven + b over the rows. As the oven's reading is gain * D.C. - offset, putting
// it into the line gives the new gain a * gain and the new offset a * offset - b. At least two
// rows are needed, and newWord is left alone on failure.
int SVT_FitOvenConstants(const CalibProtocol* protocol, uint32_t oldWord, uint32_t* newWord) {
    const CalibSignal& sig = protocol->signals[0];
    if (sig.rows == nullptr || sig.rowCount < 2) return ERROR_INVALID_HANDLE;
    std::vector<double> x, y;
    // The exception from a failed allocation is turned into an error code here, so it does not
    // reach the callers.
    try {
        x.resize(sig.rowCount);
        y.resize(sig.rowCount);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < sig.rowCount; i++) {
        x[i] = sig.rows[i].value[2];
        y[i] = sig.rows[i].value[3];
    }
    double a = 0, b = 0;
    if (!NUM_FitLineRelWeighted(sig.rowCount, x.data(), y.data(), &a, &b) || !std::isfinite(a) || !std::isfinite(b)) {
        return ERROR_NOT_FOUND;
    }
    double g = a * (oldWord >> 16) / 256.0;
    double o = a * (oldWord & 0xFFFFu) / 256.0 - b;
    // Each half of the word can hold values below 256 only.
    if (!(g < 256) || !(o < 256)) return ERROR_NOT_FOUND;
    // Adding 0.5 before cutting rounds to the nearest step. With a = 1.01, b = -0.5 and an old
    // word of 0x01000080, the gain 1.01 becomes 259 and the offset 1.005 becomes 257, giving
    // 0x01030101.
    uint32_t high = static_cast<uint32_t>(std::trunc(g * 256 + 0.5));
    uint32_t low = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(o * 256 + 0.5))) & 0xFFFFu;
    if (newWord != nullptr) *newWord = (high << 16) | low;
    return 0;
}

int SVT_FitOvenConstantsChecked(const CalibProtocol* protocol, uint32_t oldWord, uint32_t* newWord) {
    if (protocol == nullptr || protocol->signalCount == 0 || protocol->signals == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FitOvenConstants(protocol, oldWord, newWord);
}

// The set point column depends on setColumn in the heading and in the rows alike; both tests must
// agree or the cells shift under the wrong titles. The verdict is read from the row's flag and not
// worked out again.
int SVT_OvenClipboardText(const CalibProtocol* protocol, StrBufW* buf) {
    if (protocol->signalCount == 0 || protocol->signals == nullptr) return ERROR_INVALID_HANDLE;
    CalibClipboardHeader(protocol, buf);
    UTL_PrintfStrBufW(buf, L"No.\tTime [min]");
    if (protocol->setColumn) UTL_PrintfStrBufW(buf, L"\tT(%s) [°C]", L"Dev. set");
    UTL_PrintfStrBufW(buf, L"\tT(%s) [°C]\tT(%s) [°C]\tError [°C]\tErr. spec. [°C]\tResult\n", L"Device", L"Meter");
    const CalibSignal& sig = protocol->signals[0];
    for (uint32_t i = 0; i < sig.rowCount; i++) {
        const CalibRow& r = sig.rows[i];
        UTL_PrintfStrBufW(buf, L"%ld\t%.3f", static_cast<long>(i + 1), r.value[0]);
        if (protocol->setColumn) UTL_PrintfStrBufW(buf, L"\t%+.1f", r.value[1]);
        UTL_PrintfStrBufW(buf, L"\t%+.1f\t%+.1f\t%+.1f\t%+.1f\t%s\n", r.value[2], r.value[3], r.value[6], r.value[7],
                          CalibRowFlag(&r) ? L"FAILED" : L"passed");
    }
    return 0;
}

// The fit runs before anything is written, so on an error the buffer is unchanged. The hexadecimal
// word shows the exact setting, while gain and offset are rounded to three decimals.
int SVT_OvenConstantsText(const CalibProtocol* protocol, StrBufW* buf) {
    uint32_t word = 0;
    int rc = protocol->oldConstants == 0 ? ERROR_NOT_FOUND
                                         : SVT_FitOvenConstantsChecked(protocol, protocol->oldConstants, &word);
    if (rc != 0) return rc;
    const uint32_t old = protocol->oldConstants;
    UTL_PrintfStrBufW(buf, L"%s: \tT = %.3f * D.C. - %.3f   (%08lX)\r\n", TR_GetTextW(L"Old constants"), Gain(old),
                      Offset(old), static_cast<unsigned long>(old));
    UTL_PrintfStrBufW(buf, L"%s: \tT = %.3f * D.C. - %.3f   (%08lX)", TR_GetTextW(L"New constants"), Gain(word),
                      Offset(word), static_cast<unsigned long>(word));
    return 0;
}
