/*
 * Compares the recorded signal of a ZELM detector, model X, with a test pattern compiled into this
 * code and writes the result as a tab-separated text file. The tool entry checks the record, asks
 * for a path and calls the writer, which finds the detector's plot, expands the pattern into a
 * staircase and sends the statistics and tables through one formatting helper. The pattern plot
 * joins the record only after the file is committed, so a failed export leaves the record
 * unchanged. Times are in minutes; only the statistics lines are converted to milliseconds.
 */
#include "datawin/absorbance_validation.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "datawin/service_tools.h"
#include "devices/driver_registry.h"
#include "foundation/dates.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/commdlg.h"
#include "services/export_file.h"

namespace {

// The simulated absorbance (mV) the detector plays back, one value a second.
constexpr double kPattern[SVT_PATTERN_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001, -0.002, 0.002, -0.001, 0.001, -0.002, 0.002, -0.001, 0.001, -0.002, 0.002,
    -0.001, 0.001, -0.002, 0.002, -0.001, 0, 0, 0, 0, 0, 0, 0, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008,
    0.009, 0.015, 0.021, 0.036, 0.048, 0.051, 0.069, 0.078, 0.081, 0.095, 0.106, 0.256, 0.348, 0.459, 0.532, 0.612,
    0.789, 0.712, 0.852, 0.931,
    1.023, 2.369, 3.546, 4.125, 5.142, 6.589, 7.456, 8.357, 9.254, 10.259, 11.125, 12.369, 13.458, 14.652, 15.357,
    16.753, 17.251, 18.369, 19.996, 20.488,
    31.569, 45.556, 50.155, 60.359, 74.244, 81.259, 92.356, 101.235, 206.352, 335.551, 432.698, 523.869, 634.874,
    789.225, 802.235, 907.358, 1025.69, 1098.24, 1100, 1100,
    1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, -1.021, -2.135, -3.095, -4.568, -5.672, -6.308,
    -7.375, -8.086, -9.864,
    -10.53, -25.075, -36.198, -48.319, -51.075, -64.093, -71.756, -82.904, -93.093, -100, -100, -100, -100, -100, -100,
    -100, -100, -100, -100, -100,
    -92.449, -88.374, -74.903, -66.246, -58.219, -45.444, -30.124, -21.193, -15.093, -9.307, -8.197, -7.737, -6.379,
    -5.635, -4.984, -3.573, -2.452, -1.071, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.016, 0, -0.012, 0, 0.057, 0, -0.054, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 47.017, 94.054, 139.32, 182.453, 222.056, 259.032, 293.176, 323.323, 348.166, 369.211,
    385.087, 396, 403.031,
    405.123, 403.199, 397.345, 388.401, 376.021, 361.939, 346.023, 330.011, 313.333, 296.421, 280.003, 264.867,
    253.317, 244.13, 237.04, 234.067, 234.001, 239.028, 247.036, 260.123,
    276.258, 296.045, 319.021, 345.032, 373.034, 403.354, 435.43, 467, 500.001, 531.039, 562.022, 590.095, 616.116,
    638.098, 657.324, 672.109, 682.301, 687.687, 687.235, 683.299,
    673.004, 658.658, 639.014, 615.64, 587.721, 556.102, 521.432, 485.122, 446.456, 407.11, 367.453, 327.756, 289.045,
    252.2, 217.758, 185.542, 156.11, 131.522, 109.042, 92.045,
    79.045, 70.078, 64.045, 63.096, 65.045, 71.011, 79.201, 89.865, 101.244, 114.758, 127.476, 140.442, 152.896,
    163.456, 171.145, 177.021, 179.452, 178.789, 173.532, 163.563,
    149.401, 131.528, 108.69, 81.053, 51.051, 16.001, -22.033, -15.786, -3.073, -1.043, -0.052, 0, 0, 0, 0, 0, 0, 0, 0,
    0,
    0};

// Each of the first 300 pattern points gives two corners, its start and its end: 2 * 300 = 600.
constexpr int kStairCount = 2 * (SVT_PATTERN_COUNT - 1);
constexpr double kMsPerMinute = 60000.0;

// Formats through the platform's printf family and writes the text.
void Out(FILE* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring the length uses up an argument list, so it runs on a copy and args stays fresh for
    // the real formatting.
    va_list copy;
    va_copy(copy, args);
    int n = PLT_vscprintf(format, copy);
    va_end(copy);
    // The count excludes the terminator: the buffer is one character longer, and fwrite leaves
    // that character out. A zero or negative count writes nothing.
    if (n > 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        PLT_vsnprintf(text.data(), text.size(), format, args);
        std::fwrite(text.data(), 1, static_cast<size_t>(n), f);
    }
    va_end(args);
}

// Takes minutes. The last figure is the standard deviation and is rounded up, so 0.2 ms shows as
// 1, while the other three round to the nearest millisecond.
void StatsLines(FILE* f, double min, double max, double mean, double sd) {
    Out(f, "Min.     [ms]: \t%.0f\n", min * kMsPerMinute);
    Out(f, "Max.     [ms]: \t%.0f\n", max * kMsPerMinute);
    Out(f, "Average  [ms]: \t%.0f\n", mean * kMsPerMinute);
    Out(f, "Variance [ms]: \t%.0f\n", std::ceil(sd * kMsPerMinute));
}

// Two passes over get(0) to get(m - 1): the first finds the extremes and the sum, the second the
// squared distances from the mean. m must be at least 1, because get(0) is read before the loop
// and the sum is divided by m. A null output pointer skips that figure.
template <typename Get>
void Stats(uint32_t m, Get get, double* min, double* max, double* mean, double* sd, uint32_t spreadDivisor) {
    double lo = get(0), hi = lo, sum = 0;
    for (uint32_t i = 0; i < m; i++) {
        double d = get(i);
        lo = std::fmin(lo, d);
        hi = std::fmax(hi, d);
        sum += d;
    }
    double mu = sum / m;
    double sq = 0;
    for (uint32_t i = 0; i < m; i++) sq += (get(i) - mu) * (get(i) - mu);
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
    if (mean != nullptr) *mean = mu;
    // Undefined with a single value: shown as 0 rather than a division by zero.
    if (sd != nullptr) *sd = spreadDivisor != 0 ? std::sqrt(sq / spreadDivisor) : 0.0;
}

// The model is item 1 of the device's id text; case does not matter.
bool ModelIsX(const DevSnapshot& d) {
    wchar_t model[CH_DEVID_LEN];
    CalibIdItem(d.id, CH_DEVID_LEN, 1, model, CH_DEVID_LEN);
    return wcscasecmp(model, L"X") == 0;
}

}  // namespace

// Index i is also the second, so point 90 lies at 1.5 minutes.
double SVT_PatternTime(int i) { return i / 60.0; }
double SVT_PatternValue(int i) { return kPattern[i]; }

// Both arrays need room for 600 values. Point i fills corners 2i and 2i + 1 with the same value,
// and corner 2i + 1 has the same time as corner 2i + 2, which makes the step vertical. The last
// corner lies at point 300's time, 5 minutes, but carries the value of point 299.
void SVT_PatternStaircase(double* times, double* values) {
    for (int i = 0; i < SVT_PATTERN_COUNT - 1; i++) {
        times[2 * i] = SVT_PatternTime(i);
        times[2 * i + 1] = SVT_PatternTime(i + 1);
        values[2 * i] = values[2 * i + 1] = kPattern[i];
    }
}

// Takes the first matching device and then the first plot that belongs to it. If that plot is not
// usable the search ends there, without trying a later plot or detector. The outputs are optional
// and are written only on success.
int SVT_FindZelmX(const MeasData* md, int* device, int* plot) {
    int dev = -1;
    for (uint32_t i = 0; md->devices != nullptr && i < md->deviceCount; i++) {
        const DevSnapshot& d = md->devices[i];
        if ((d.model & DEVT_DETECTOR) && d.name != nullptr && wcscasecmp(d.name, L"ZELM") == 0 &&
            ModelIsX(d)) {
            dev = static_cast<int>(i);
            break;
        }
    }
    // Tested before the plots, so a record with neither detector nor plots reports the missing
    // detector.
    if (dev < 0) return ERROR_NOT_FOUND;
    if (md->plotSet.plotCount == 0 || md->plotSet.plots == nullptr) return ERROR_INVALID_HANDLE;
    int p = -1;
    for (uint32_t i = 0; i < md->plotSet.plotCount && p < 0; i++) {
        if (md->plotSet.plots[i].deviceIndex == dev) p = static_cast<int>(i);
    }
    if (p < 0 || !SVT_PlotUsable(&md->plotSet.plots[p])) return ERROR_NOT_FOUND;
    if (device != nullptr) *device = dev;
    if (plot != nullptr) *plot = p;
    return 0;
}

int SVT_FindZelmXChecked(const MeasData* md, int* device, int* plot) {
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FindZelmX(md, device, plot);
}

// n values have n - 1 intervals, and the spread divides by one less, n - 2. For 0, 1, 3 the
// intervals are 1 and 2, the mean is 1.5, the squares add up to 0.5 and the deviation is about
// 0.707. n must be at least 2: the subtraction is unsigned and would wrap at 0.
int SVT_IntervalStats(uint32_t n, const double* v, double* min, double* max, double* mean, double* sd) {
    Stats(n - 1, [v](uint32_t i) { return v[i + 1] - v[i]; }, min, max, mean, sd, n > 2 ? n - 2 : 0);
    return 1;
}

int SVT_IntervalStatsChecked(uint32_t n, const double* v, double* min, double* max, double* mean, double* sd) {
    if (n <= 1 || v == nullptr) return 0;
    return SVT_IntervalStats(n, v, min, max, mean, sd);
}

// Marks and references are paired by position, not by nearest time, so one missing mark shifts
// every later pair. A positive offset means that the mark came after its reference.
int SVT_OffsetStats(uint32_t markCount, const MarkRecord* marks, uint32_t refCount, const double* refTimes,
                    double* min, double* max, double* mean, double* sd) {
    uint32_t m = markCount < refCount ? markCount : refCount;
    Stats(m, [&](uint32_t i) { return marks[i].time - refTimes[i]; }, min, max, mean, sd, m > 1 ? m - 1 : 0);
    return 1;
}

int SVT_OffsetStatsChecked(uint32_t markCount, const MarkRecord* marks, uint32_t refCount, const double* refTimes,
                           double* min, double* max, double* mean, double* sd) {
    if (markCount == 0 || marks == nullptr || refCount == 0 || refTimes == nullptr) return 0;
    return SVT_OffsetStats(markCount, marks, refCount, refTimes, min, max, mean, sd);
}

// Works for any line through corners with ascending times, since it interpolates between
// neighbours; on the pattern's staircase both corners of a step are equal and the result is flat.
int SVT_WriteAbsorbanceTable(FILE* file, uint32_t n, const double* x, const double* y, uint32_t stairCount,
                             const double* stairTimes, const double* stairValues) {
    if (file == nullptr || x == nullptr || y == nullptr || stairCount < 2 || stairTimes == nullptr ||
        stairValues == nullptr) {
        return 0;
    }
    Out(file, "# t.... time\n# A.... measured absorbance\n# As... simulated absorbance\n# dA... difference (A - As)\n");
    Out(file, "No.\tt [min]\tA [mV]\tAs [mV]\tdA [mV]\n");
    double largest = 0;
    for (uint32_t i = 0; i < n; i++) {
        double t = x[i];
        // Finds the first corner at or after t, starting anew for each point, so x need not be
        // sorted. For t = 0.175 min (10.5 s) c stops at 21, between the corners at 10 s and 11 s,
        // and the simulated value is that of point 10, -0.002. A time exactly on a step still gets
        // the value before the step.
        uint32_t c = 1;
        while (c < stairCount && stairTimes[c] < t) c++;
        if (c >= stairCount) continue;
        double t0 = stairTimes[c - 1], t1 = stairTimes[c];
        // Only possible at c = 1, when the first two corners share a time; it keeps the division
        // below from dividing by zero.
        if (t0 == t1) continue;
        // Times before the first corner are held at its value instead of being extrapolated.
        double u = t <= t0 ? 0.0 : (t - t0) / (t1 - t0);
        double as = stairValues[c - 1] + u * (stairValues[c] - stairValues[c - 1]);
        double da = y[i] - as;
        largest = std::fmax(largest, std::fabs(da));
        // The number is the point's place in the recording, so skipped points leave gaps in the
        // numbering.
        Out(file, "%ld\t%7.5f\t%8.3f\t%8.3f\t%6.3f\n", static_cast<long>(i + 1), t, y[i], as, da);
    }
    Out(file, "Maximal abs. differance [mV]:\t%.3f\n", largest);
    return 1;
}

// whole-file test: datawin/absorbance_validation_test.cpp ZelmTest.TheFileReplacesALinkAndAFullDiskIsAnError
int SVT_WriteZelmFile(const wchar_t* path, MeasData* md) {
    if (path == nullptr || md == nullptr || md->deviceCount == 0 || md->devices == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    int plotIndex = -1;
    // Runs before the file is opened, so an unsuitable record never touches the target path.
    int rc = SVT_FindZelmX(md, nullptr, &plotIndex);
    if (rc != 0) return rc;
    std::vector<double> times, values;
    try {
        times.resize(kStairCount);
        values.resize(kStairCount);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    SVT_PatternStaircase(times.data(), values.data());
    ExportFile file;
    if (file.Open(path, true) != 0) return ERROR_FILE_NOT_FOUND;
    FILE* f = file.fp();
    std::time_t now = std::time(nullptr);
    // The text from ctime ends with its own line feed, so a blank line follows the heading.
    Out(f, "# ZELM-X procession text file exported from VELTAR v3.5.15.0, %s\n", std::ctime(&now));
    const PlotRecord& p = md->plotSet.plots[plotIndex];
    Out(f, "# Interval time statistics:\n");
    double mn, mx, mean, sd;
    // The four figures are set only when the check returns 1; otherwise the heading stands without
    // lines. The same holds for the mark offsets below.
    if (SVT_IntervalStatsChecked(p.count, p.x, &mn, &mx, &mean, &sd)) StatsLines(f, mn, mx, mean, sd);
    Out(f, "\n");
    Out(f, "# Mark offset statistics:\n");
    double refTimes[SVT_PATTERN_COUNT];
    for (int i = 0; i < SVT_PATTERN_COUNT; i++) refTimes[i] = SVT_PatternTime(i);
    if (SVT_OffsetStatsChecked(md->plotSet.markCount, md->plotSet.marks, SVT_PATTERN_COUNT, refTimes, &mn, &mx, &mean,
                               &sd)) {
        StatsLines(f, mn, mx, mean, sd);
    }
    Out(f, "\n");
    Out(f, "# Absorbance comparison:\n");
    SVT_WriteAbsorbanceTable(f, p.count, p.x, p.y, kStairCount, times.data(), values.data());
    Out(f, "\n");
    Out(f, "# Simulated table (pattern):\n# I.... index\n# t.... time\n# As... simulated absorbance\n");
    Out(f, "I [1]\tt [min]\tAs [mV]\n");
    for (int i = 0; i < SVT_PATTERN_COUNT; i++) {
        Out(f, "%ld\t%7.5f\t%8.3f\n", static_cast<long>(i), SVT_PatternTime(i), kPattern[i]);
    }
    // Nothing returns between Open and here, so every section has been sent to the file before it
    // is committed.
    rc = file.Commit();
    if (rc != 0) return rc;

    // Exporting the same record again must not add a second pattern plot. The label is compared
    // with case.
    for (uint32_t i = 0; i < md->plotSet.plotCount; i++) {
        if (std::wcscmp(md->plotSet.plots[i].label, L"Simul_absorbance") == 0) return 0;
    }
    if (CH_AddPlot(md, L"Simul_absorbance", L"Simul_a", nullptr, L"sim_voltage", L"mV", nullptr, 1, kStairCount,
                   times.data(), values.data()) == 0) {
        // Looked up through md after the call, since the new plot is taken to be the last in the
        // list.
        PlotRecord& added = md->plotSet.plots[md->plotSet.plotCount - 1];
        added.style.lineColor = added.style.pointBorder = added.style.pointFace = 0xFF0000;
        added.deviceIndex = 0;
    }
    return 0;
}

// Closing the save dialog without a choice counts as success and writes nothing.
int SVT_ZelmValidation(HINSTANCE, HWND dataWindow, MeasData* md) {
    int rc = SVT_FindZelmXChecked(md, nullptr, nullptr);
    if (rc != 0) {
        SVT_ShowInvalidInput(dataWindow, L"o_ZELM");
        return rc;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t path[MAX_PATH] = {};
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    PLT_snwprintf(path, MAX_PATH, L"zelmx_%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dataWindow;
    // Label and pattern each end with a null, and the literal's own terminator closes the list.
    ofn.lpstrFilter = L"Text file (*.txt)\0*.txt\0";
    // The buffer serves both ways: it carries the proposed name in and the chosen path out.
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_OVERWRITEPROMPT;
    if (GetSaveFileNameW(&ofn)) SVT_WriteZelmFile(path, md);
    return 0;
}
