/*
 * Finds the devices and plots that service tools need in a measured-data record, and filters
 * spikes from thermometer data. Each finder picks devices by kind or driver name, then plots by
 * device index and label, and tests that the chosen plots are usable. Results are kept in locals
 * and written to the caller's pointers only after the last test, so a failed search leaves the
 * outputs untouched. The spike filter builds on the thermometer finder and changes the record's
 * values in place.
 */
#include "datawin/service_tools.h"

#include <cmath>
#include <cwchar>

#include "devices/driver_registry.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Lets a caller pass null for results it does not need.
void Put(int* out, int v) {
    if (out != nullptr) *out = v;
}

bool NameIs(const DevSnapshot& d, const wchar_t* name) { return d.name != nullptr && wcscasecmp(d.name, name) == 0; }

// The n-th device of the mask with that driver name and recorded parameters, or -1.
int NthDevice(const MeasData* md, uint32_t mask, const wchar_t* name, int n) {
    for (uint32_t i = 0; i < md->deviceCount; i++) {
        const DevSnapshot& d = md->devices[i];
        // Unsuitable devices are skipped before n is counted down, so n numbers the suitable ones
        // only.
        if ((d.model & mask) == 0 || !NameIs(d, name) || d.propertyCount == 0 || d.properties == nullptr) continue;
        // With n = 1 the first match lowers n to 0 and the second is returned. A negative n never
        // meets 0 and ends in -1.
        if (n-- == 0) return static_cast<int>(i);
    }
    return -1;
}

// Looks at the model bits alone; unlike NthDevice it asks for neither a name nor recorded
// parameters.
int FirstOfMask(const MeasData* md, uint32_t mask) {
    for (uint32_t i = 0; i < md->deviceCount; i++) {
        if (md->devices[i].model & mask) return static_cast<int>(i);
    }
    return -1;
}

bool PlotsPresent(const MeasData* md) { return md->plotSet.plotCount >= 2 && md->plotSet.plots != nullptr; }
bool MarksPresent(const MeasData* md, uint32_t least) {
    return md->plotSet.markCount >= least && md->plotSet.marks != nullptr;
}

const PlotRecord& PlotAt(const MeasData* md, int i) { return md->plotSet.plots[i]; }

// The first plot of the device that passes the test, or -1.
template <typename Pred>
int FirstPlot(const MeasData* md, int device, Pred pred, int skip = -1) {
    for (uint32_t i = 0; i < md->plotSet.plotCount; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        // The skip index lets a caller exclude a plot it has already taken; the default of -1
        // excludes none.
        if (p.deviceIndex == device && static_cast<int>(i) != skip && pred(p)) return static_cast<int>(i);
    }
    return -1;
}

// The index is tested first because PlotAt does no range check. A first match that is unusable
// fails the search; no later plot is tried in its place.
bool Found(const MeasData* md, int plot) { return plot >= 0 && SVT_PlotUsable(&PlotAt(md, plot)); }

bool VoltageLabel(const PlotRecord& p) {
    return wcscasecmp(p.label, L"Voltage") == 0 || wcscasecmp(p.label, L"Signal") == 0;
}

}  // namespace

bool SVT_PlotUsable(const PlotRecord* plot) {
    return plot != nullptr && plot->count != 0 && plot->x != nullptr && plot->y != nullptr;
}

int SVT_FindThermometer(const MeasData* md, int* device, int* plot) {
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    // The device is looked for before marks and plots are checked, so a record lacking both a
    // thermometer and marks gives ERROR_NOT_FOUND.
    int dev = FirstOfMask(md, DEVT_THERMOMETER);
    if (dev < 0) return ERROR_NOT_FOUND;
    if (!MarksPresent(md, 2) || !PlotsPresent(md)) return ERROR_INVALID_HANDLE;
    int p = FirstPlot(md, dev, [](const PlotRecord&) { return true; });
    if (!Found(md, p)) return ERROR_NOT_FOUND;
    Put(device, dev);
    Put(plot, p);
    return 0;
}

int SVT_FindGantro1000(const MeasData* md, int n, int* converter, int* meter, int* converterPlot, int* meterPlot,
                       int* rangePlot, int* ratePlot) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    int conv = NthDevice(md, DEVT_CONVERTER, L"GANTRO1000", n);
    if (conv < 0) return ERROR_NOT_FOUND;
    int met = FirstOfMask(md, DEVT_MULTIMETER);
    if (met < 0) return ERROR_NOT_FOUND;
    if (!MarksPresent(md, 1) || !PlotsPresent(md)) return ERROR_INVALID_HANDLE;
    auto any = [](const PlotRecord&) { return true; };
    // This takes the converter's first plot whatever its label, so it can be the same plot as the
    // "Range" or "Frequency" one.
    int cp = FirstPlot(md, conv, any);
    int mp = FirstPlot(md, met, any);
    int rp = FirstPlot(md, conv, [](const PlotRecord& p) { return std::wcscmp(p.label, L"Range") == 0; });
    int fp = FirstPlot(md, conv, [](const PlotRecord& p) { return std::wcscmp(p.label, L"Frequency") == 0; });
    for (int p : {cp, mp, rp, fp}) {
        if (!Found(md, p)) return ERROR_NOT_FOUND;
    }
    Put(converter, conv);
    Put(meter, met);
    Put(converterPlot, cp);
    Put(meterPlot, mp);
    Put(rangePlot, rp);
    Put(ratePlot, fp);
    return 0;
}

int SVT_FindWezo2800(const MeasData* md, int n, int* converter, int* meter, int* meterPlot, int* aPlot, int* aRange,
                     int* aRate, int* bPlot, int* bRange, int* bRate) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    int conv = NthDevice(md, DEVT_CONVERTER, L"WEZO2800", n);
    int met = FirstOfMask(md, DEVT_MULTIMETER);
    if (conv < 0 || met < 0) return ERROR_NOT_FOUND;
    if (!MarksPresent(md, 1) || !PlotsPresent(md)) return ERROR_INVALID_HANDLE;
    // Builds a test for one channel: the suffix must match, and a null label stands for either
    // voltage label. The pointers are captured as they are, which holds here because the arguments
    // are string literals.
    auto labelled = [](const wchar_t* label, const wchar_t* suffix) {
        return [label, suffix](const PlotRecord& p) {
            return wcscasecmp(p.suffix, suffix) == 0 &&
                   (label == nullptr ? VoltageLabel(p) : wcscasecmp(p.label, label) == 0);
        };
    };
    int mp = FirstPlot(md, met, VoltageLabel);
    int ap = FirstPlot(md, conv, labelled(nullptr, L" A"));
    int ar = FirstPlot(md, conv, labelled(L"Range", L" A"));
    int af = FirstPlot(md, conv, labelled(L"Frequency", L" A"));
    for (int p : {mp, ap, ar, af}) {
        if (!Found(md, p)) return ERROR_NOT_FOUND;
    }
    int bp = FirstPlot(md, conv, labelled(nullptr, L" B"), ap);
    int br = -1, bf = -1;
    // Channel B is optional as a whole. Without a usable voltage plot its three results are -1,
    // but with one its range and frequency plots become required.
    if (Found(md, bp)) {
        br = FirstPlot(md, conv, labelled(L"Range", L" B"));
        bf = FirstPlot(md, conv, labelled(L"Frequency", L" B"));
        if (!Found(md, br) || !Found(md, bf)) return ERROR_NOT_FOUND;
    } else {
        bp = -1;
    }
    Put(converter, conv);
    Put(meter, met);
    Put(meterPlot, mp);
    Put(aPlot, ap);
    Put(aRange, ar);
    Put(aRate, af);
    Put(bPlot, bp);
    Put(bRange, br);
    Put(bRate, bf);
    return 0;
}

int SVT_FindHm8135(const MeasData* md, int* generator, int16_t* generatorPlot, int n, int* other,
                   int16_t* otherPlot) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    int gen = NthDevice(md, DEVT_OTHER, L"HM8135", 0);
    if (gen < 0) return ERROR_NOT_FOUND;
    if (md->plotSet.plots == nullptr) return ERROR_INVALID_HANDLE;
    // Usability is part of this test, so an unusable frequency plot is passed over and a later
    // usable one can still be found.
    int gp = FirstPlot(md, gen, [](const PlotRecord& p) {
        return p.type == 1 && wcscasecmp(p.quantity, L"frequency") == 0 && SVT_PlotUsable(&p);
    });
    if (gp < 0) return ERROR_NOT_FOUND;
    if (n < 0 || static_cast<uint32_t>(n) >= md->plotSet.plotCount) n = 0;
    int found = -1;
    for (uint32_t i = 0; i < md->plotSet.plotCount; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        if (p.type != 1 || p.deviceIndex == gen) continue;
        // Overwritten at each candidate, so the last one remains when n is too large. With two
        // candidates among five plots, n = 3 ends at the second, while n = 9 is outside the plots
        // and gives the first.
        found = static_cast<int>(i);
        if (n-- == 0) break;
    }
    if (!Found(md, found)) return ERROR_NOT_FOUND;
    if (generator != nullptr) *generator = gen;
    if (generatorPlot != nullptr) *generatorPlot = static_cast<int16_t>(gp);
    if (other != nullptr) *other = PlotAt(md, found).deviceIndex;
    if (otherPlot != nullptr) *otherPlot = static_cast<int16_t>(found);
    return 0;
}

int SVT_CompareByKey(const void* a, const void* b) {
    double ka = static_cast<const CalibRow*>(a)->value[3];
    double kb = static_cast<const CalibRow*>(b)->value[3];
    // Compares instead of subtracting, since a difference such as 0.4 would turn into 0 as an int
    // and make unequal keys look equal.
    return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

void SVT_ShowInvalidInput(HWND window, const wchar_t* source) {
    AUD_MessageBoxF(window, L"Invalid input data.", nullptr, source, MB_ICONERROR);
}

// Compares each value with the last accepted one, not with its direct neighbour, so a spike
// several points wide is removed whole. With a threshold of 111, the values 20, 21, 500, 510, 22
// become 20, 21, 21, 21, 22 and the result is 2. The first value is accepted untested, and a
// difference of exactly the threshold is kept.
unsigned long SVT_RemoveSpikes(double* y, uint32_t n, double threshold) {
    if (y == nullptr || n == 0) return 0;
    unsigned long removed = 0;
    double kept = y[0];
    for (uint32_t i = 1; i < n; i++) {
        if (std::fabs(y[i] - kept) > threshold) {
            y[i] = kept;
            removed++;
        } else {
            kept = y[i];
        }
    }
    return removed;
}

int SVT_FilterThermometerSpikes(HINSTANCE, HWND dataWindow, MeasData* md) {
    int plot = -1;
    int rc = SVT_FindThermometer(md, nullptr, &plot);
    // On failure the user sees the message box and the finder's code is passed on, with no data
    // changed.
    if (rc != 0) {
        SVT_ShowInvalidInput(dataWindow, L"o_THERMOF");
        return rc;
    }
    // A reference into the record: the filter overwrites the recorded y values themselves, while x
    // and the number of points stay as they are.
    PlotRecord& p = md->plotSet.plots[plot];
    unsigned long removed = SVT_RemoveSpikes(p.y, p.count, 111.0);
    wchar_t text[64];
    PLT_snwprintf(text, 64, L"Removed %lu data spikes.", removed);
    MessageBoxW(dataWindow, text, L"Result", MB_OK);
    return 0;
}
