/*
 * Works on the time axis of recorded plots in two ways: new plots of the interval before each
 * point, and text files that compare a measured curve with its reference. For the first, the
 * dialog stores the choice in a flag bit of the plots, and the plot maker reads that bit back from
 * the record. For the second, pairs are counted, then fetched one by one by index, checked and
 * written. No list of pairs is kept between these calls, so the plots must not be added to or
 * reordered while pairs are processed. Times stay in minutes and become milliseconds on output.
 */
#include "datawin/timing_tools.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "datawin/service_tools.h"
#include "foundation/numerics.h"
#include "foundation/str_buf.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "services/export_file.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datatools_res.h"

namespace {

constexpr double kMsPerMinute = 60000.0;
constexpr double kWindow = 1.0 / 60.0;  // search the lag within one second either side

bool Special(const PlotRecord& p) { return p.type == 11 || p.type == 12; }

// The text arrays have a fixed size and may be full without a terminating zero, so the length is
// bounded before a string is made.
std::wstring Field(const wchar_t* text, size_t size) { return std::wstring(text, wcsnlen(text, size)); }

// The label part of the file name, kept inside the current folder.
std::string FileLabel(const wchar_t* label) {
    std::string s = EXP_Utf8(Field(label, CH_LABEL_LEN).c_str());
    for (char& c : s) {
        if (c == '/' || c == '\\') c = '_';
    }
    return s;
}

struct Range {
    double min = 0, max = 0, sum = 0;
    uint32_t count = 0;
    bool started = false;
    // The first value starts the extremes; the values after it are summed and counted.
    void Add(double v) {
        if (!started) {
            min = max = v;
            started = true;
            return;
        }
        min = std::fmin(min, v);
        max = std::fmax(max, v);
        sum += v;
        count++;
    }
    double Mean() const { return count != 0 ? sum / count : 0.0; }
};

}  // namespace

uint32_t SVT_AddTimeDifferencePlots(MeasData* md, int* rc) {
    if (rc != nullptr) *rc = 0;
    if (md == nullptr || md->plotSet.plotCount == 0 || md->plotSet.plots == nullptr) {
        if (rc != nullptr) *rc = ERROR_INVALID_HANDLE;
        return 0;
    }
    uint32_t added = 0;
    // The count is taken before the loop because each success adds a plot at the end; a moving
    // limit would visit the new plots too.
    const uint32_t existing = md->plotSet.plotCount;
    for (uint32_t i = 0; i < existing; i++) {
        // CH_AddPlot may move the array: copy what the new plot needs first.
        PlotRecord src = md->plotSet.plots[i];
        if ((src.flags & SVT_PLOT_SELECTED) == 0) continue;
        wchar_t label[CH_LABEL_LEN], legend[CH_LEGEND_LEN + 16], suffix[CH_SUFFIX_LEN];
        PLT_snwprintf(label, CH_LABEL_LEN, L"Td_%.*s", 59, src.label);
        PLT_snwprintf(legend, CH_LEGEND_LEN + 16, L"Td_%.*s", 77, src.legend);
        PLT_snwprintf(suffix, CH_SUFFIX_LEN, L"%.*s", 7, src.suffix);
        GraphPlotStyle style = src.style;
        style.lineWidth = 0.5;
        style.pointSize = 1.0;
        bool points = src.count != 0 && src.x != nullptr && src.y != nullptr;
        std::vector<double> x, y;
        if (points) {
            x.assign(src.x, src.x + src.count);
            y.assign(src.count, 0.0);
            // Each y is the gap to the point before, so x of 1.000 and 1.005 min gives 300 ms at
            // the second point. The first has no predecessor and keeps 0.
            for (uint32_t k = 1; k < src.count; k++) y[k] = (x[k] - x[k - 1]) * kMsPerMinute;
        }
        if (CH_AddPlot(md, label, suffix, legend, L"time", L"ms", &style, 1, points ? src.count : 0,
                       points ? x.data() : nullptr, points ? y.data() : nullptr) != 0) {
            continue;
        }
        md->plotSet.plots[md->plotSet.plotCount - 1].deviceIndex = 0;
        added++;
    }
    return added;
}

// Walks the special plots in array order and gives each the first free plot whose label plus
// suffix equals its label and whose unit matches: label "UV" with suffix "1" fits a special plot
// "UV1". The walk restarts on every call, so index n names the same pair as long as the plots are
// unchanged. The outputs stay untouched when 0 comes back, and either may be null.
int SVT_FindPlotPair(uint32_t count, PlotRecord* plots, PlotRecord** reference, PlotRecord** measured, int n) {
    // 0 is free, 1 an ordinary plot already paired, 2 a special plot; the marks keep one ordinary
    // plot from serving two special ones.
    std::vector<unsigned char> used;
    try {
        used.assign(count, 0);
    } catch (...) {
        return 0;
    }
    for (uint32_t i = 0; i < count; i++) {
        PlotRecord& p = plots[i];
        if (!Special(p)) continue;
        used[i] = 2;
        const std::wstring label = Field(p.label, CH_LABEL_LEN);
        const std::wstring unit = Field(p.unit, CH_UNIT_LEN);
        for (uint32_t j = 0; j < count; j++) {
            PlotRecord& d = plots[j];
            if (used[j] != 0 || Special(d)) continue;
            if (Field(d.label, CH_LABEL_LEN) + Field(d.suffix, CH_SUFFIX_LEN) != label) continue;
            if (Field(d.unit, CH_UNIT_LEN) != unit) continue;
            used[j] = 1;
            // The pair is claimed before it is counted off, so skipped pairs still hold their
            // plots and later special plots match the next candidate.
            if (n != 0) {
                n--;
                break;
            }
            bool pIsReference = p.type == 11;
            if (reference != nullptr) *reference = pIsReference ? &p : &d;
            if (measured != nullptr) *measured = pIsReference ? &d : &p;
            return 1;
        }
    }
    return 0;
}

int SVT_FindPlotPairChecked(uint32_t count, PlotRecord* plots, PlotRecord** reference, PlotRecord** measured,
                            int n) {
    if (count == 0 || plots == nullptr) return 0;
    return SVT_FindPlotPair(count, plots, reference, measured, n);
}

int SVT_CountPlotPairs(const MeasData* md, uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr || md->plotSet.plotCount < 2 ||
        md->plotSet.plots == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    uint32_t pairs = 0;
    while (SVT_FindPlotPair(md->plotSet.plotCount, md->plotSet.plots, nullptr, nullptr, static_cast<int>(pairs))) {
        pairs++;
    }
    if (count != nullptr) *count = pairs;
    return pairs != 0 ? 0 : ERROR_INVALID_DATA;
}

int SVT_ProcessPlotPair(const PlotRecord* reference, const PlotRecord* measured, double tolerance) {
    if (reference == nullptr || measured == nullptr) return ERROR_INVALID_HANDLE;
    // Must come before the writer, which dereferences both plots and their arrays without a check.
    if (!SVT_PlotUsable(reference) || !SVT_PlotUsable(measured)) return ERROR_INVALID_DATA;
    return SVT_WriteFulcroFile(reference, measured, tolerance);
}

// whole-file test: datawin/timing_tools_test.cpp FulcroTest.TheFileReplacesALinkAtItsName
int SVT_WriteFulcroFile(const PlotRecord* reference, const PlotRecord* measured, double tolerance) {
    const PlotRecord& r = *reference;
    const PlotRecord& m = *measured;
    const PlotRecord& special = Special(r) ? r : m;
    std::string name = "fulcro1_" + FileLabel(special.label) + "_test.txt";
    StrBufA* text = UTL_CreateStrBufA("");
    if (text == nullptr) return ERROR_OUTOFMEMORY;
    const std::wstring mLegend = Field(m.legend, CH_LEGEND_LEN), mUnit = Field(m.unit, CH_UNIT_LEN);
    const std::wstring rLegend = Field(r.legend, CH_LEGEND_LEN), rUnit = Field(r.unit, CH_UNIT_LEN);
    UTL_PrintfStrBufA(text, "Index\tTime [min]\t%S [%S]\t%S [%S]\tydiff\ttdiff [ms]\ttdelay\tnote\n", mLegend.c_str(),
                      mUnit.c_str(), rLegend.c_str(), rUnit.c_str());
    Range ydiffs, delays, tdiffs;
    double tdiffSum = 0;
    for (uint32_t i = 0; i < m.count; i++) {
        double x = m.x[i], y = m.y[i];
        double yref = 0;
        NUM_InterpolateClamped(r.count, r.x, r.y, x, &yref);
        double ydiff = y - yref;
        double delay = 0;
        bool ignored = false;
        // A point off the reference may only be late. The reference is searched within kWindow of
        // x for the moment it had the level y; if that is found, the whole difference counts as
        // lag and ydiff becomes 0. A measured 5.0 at 2.010 min that the reference crossed at 2.005
        // gives a delay of 300 ms; a negative delay means that the measured curve leads.
        if (std::fabs(ydiff) > tolerance) {
            double xc = 0;
            if (NUM_FindLevelCrossing(r.count, r.x, r.y, x, y, kWindow, tolerance, &xc)) {
                delay = x - xc;
                ydiff = 0;
            } else if (i == 0) {
                // A first point without a crossing is written with a note but kept out of the
                // ydiff and delay statistics. Later ones count, with their ydiff and a delay of 0.
                ignored = true;
            }
        }
        char tdiffText[32] = "NAN";
        if (i > 0) {
            double tdiff = x - m.x[i - 1];
            PLT_snprintf(tdiffText, sizeof tdiffText, "%.0f", tdiff * kMsPerMinute);
            tdiffs.Add(tdiff);
            tdiffSum += tdiff;
        }
        UTL_PrintfStrBufA(text, "%lu\t%.4f\t%.6f\t%.6f\t%.6f\t%s\t%.0f\t%s\n", static_cast<unsigned long>(i), x, y,
                          yref, ydiff, tdiffText, delay * kMsPerMinute, ignored ? "First line ignored!" : "");
        if (!ignored) {
            ydiffs.Add(ydiff);
            delays.Add(delay);
        }
    }
    char label[160];
    UTL_PrintfStrBufA(text, "\n------ Statisctics results ------\n");
    UTL_PrintfStrBufA(text, "%-30s:\tminimum\tmaximum\taverage\n", "Property [unit]");
    // The average comes from tdiffSum, which holds every interval; tdiffs supplies just the
    // extremes. Four points have three intervals, hence the divisor count - 1, and a single point
    // gives 0.
    double tdiffMean = m.count > 1 ? tdiffSum / (m.count - 1) : 0.0;
    UTL_PrintfStrBufA(text, "%-30s:\t%.0f\t%.0f\t%.0f\n", "Time diff. [ms]", tdiffs.min * kMsPerMinute,
                      tdiffs.max * kMsPerMinute, tdiffMean * kMsPerMinute);
    PLT_snprintf(label, sizeof label, "%S diff. [%S]", Field(m.label, CH_LABEL_LEN).c_str(), mUnit.c_str());
    UTL_PrintfStrBufA(text, "%-30s:\t%g\t%g\t%g\n", label, ydiffs.min, ydiffs.max, ydiffs.Mean());
    UTL_PrintfStrBufA(text, "%-30s:\t%.0f\t%.0f\t%.0f\n", "Delay [ms]", delays.min * kMsPerMinute,
                      delays.max * kMsPerMinute, delays.Mean() * kMsPerMinute);

    const std::wstring path = PLT_Utf8ToWide(name.c_str());
    ExportFile file;
    int rc = file.Open(path.c_str(), true);
    if (rc == 0) {
        size_t len = static_cast<size_t>(UTL_GetStrBufLenA(text));
        // Element size 1 makes the result a byte count, so a short write shows as a mismatch. Then
        // the file is abandoned; otherwise the outcome is that of Commit, which may still fail.
        if (std::fwrite(UTL_GetStrBufTextA(text), 1, len, file.fp()) != len) {
            file.Abandon();
            rc = ERROR_WRITE_FAULT;
        } else {
            rc = file.Commit();
        }
    } else {
        rc = ERROR_FILE_NOT_FOUND;
    }
    UTL_FreeStrBufA(text);
    return rc;
}

int SVT_FulcroValidation(HINSTANCE, HWND dataWindow, MeasData* md) {
    uint32_t pairs = 0;
    int rc = SVT_CountPlotPairs(md, &pairs);
    if (rc != 0) {
        SVT_ShowInvalidInput(dataWindow, L"o_FULCRO");
        return rc;
    }
    unsigned long saved = 0;
    for (uint32_t n = 0; n < pairs; n++) {
        PlotRecord* ref = nullptr;
        PlotRecord* meas = nullptr;
        if (!SVT_FindPlotPair(md->plotSet.plotCount, md->plotSet.plots, &ref, &meas, static_cast<int>(n))) continue;
        // With a tolerance this tight nearly any difference starts the lag search, so the files
        // show it as delay where a crossing is found.
        if (SVT_ProcessPlotPair(ref, meas, 1e-10) == 0) saved++;
    }
    wchar_t text[96];
    PLT_snwprintf(text, 96, L"Processed %lu plots, %lu saved sucessfully.", static_cast<unsigned long>(pairs), saved);
    MessageBoxW(dataWindow, text, L"FULCRO-1 Results", MB_OK);
    return 0;
}

INT_PTR CALLBACK SVT_SelectPlotsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the record, which is why that case takes it from lParam
    // itself.
    auto* md = reinterpret_cast<MeasData*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            TR_TranslateDialog(dialog);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            md = reinterpret_cast<MeasData*>(lParam);
            HWND list = GetDlgItem(dialog, IDC_SP_LIST);
            for (uint32_t i = 0; md != nullptr && i < md->plotSet.plotCount; i++) {
                // Items are added in plot order; OK reads item i as plot i, so the list must keep
                // the order of insertion.
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(md->plotSet.plots[i].legend));
            }
            SendMessageW(list, LB_SETSEL, TRUE, 0);
            EnableWindow(GetDlgItem(dialog, IDC_SP_ALL), TRUE);
            SetFocus(GetDlgItem(dialog, IDOK));
            UTL_CenterOnMonitor(dialog);
            return FALSE;
        }
        case WM_COMMAND:
            if (lParam == 0) return FALSE;
            switch (LOWORD(wParam)) {
                case IDC_SP_ALL:
                    SendDlgItemMessageW(dialog, IDC_SP_LIST, LB_SETSEL, TRUE, -1);
                    return TRUE;
                case IDOK:
                    for (uint32_t i = 0; md != nullptr && i < md->plotSet.plotCount; i++) {
                        // LB_GETSEL gives -1 on an error, so only a positive result counts as
                        // selected. Unselected plots lose the bit, or an earlier choice would act
                        // again.
                        bool selected = SendDlgItemMessageW(dialog, IDC_SP_LIST, LB_GETSEL, i, 0) > 0;
                        uint32_t& flags = md->plotSet.plots[i].flags;
                        flags = selected ? (flags | SVT_PLOT_SELECTED) : (flags & ~SVT_PLOT_SELECTED);
                    }
                    EndDialog(dialog, 1);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

int SVT_AddTimeDifference(HINSTANCE instance, HWND dataWindow, MeasData* md) {
    if (md == nullptr || md->plotSet.plotCount == 0 || md->plotSet.plots == nullptr) return ERROR_INVALID_HANDLE;
    // Cancel gives 0 and a dialog that cannot be created gives -1; in both cases no plot is added
    // and the flags stay as they were.
    if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SELECT_PLOTS), dataWindow, SVT_SelectPlotsDlgProc,
                        reinterpret_cast<LPARAM>(md)) != 1) {
        return 0;
    }
    SVT_AddTimeDifferencePlots(md, nullptr);
    return 0;
}
