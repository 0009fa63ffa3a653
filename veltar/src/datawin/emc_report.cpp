/*
 * Turns a measured record into a report that judges how well a signal follows a straight line over
 * frequency, and shows, copies and prints that report. SVT_EmcReport owns a CalibProtocol on its
 * stack, SVT_BuildEmcReport fills it, and a modal dialog then works on it through a pointer kept
 * in DWLP_USER. The builder takes one row per frequency step, fits a line, excludes rows outside a
 * band around it and repeats. In a row, value[0] is the time, value[3] the frequency and value[2]
 * the signal, while a set row flag means excluded. The protocol points into the record, so the
 * record and its plots must stay in place until the dialog has closed.
 */
#include "datawin/emc_report.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "datawin/calib_dialog.h"
#include "datawin/service_tools.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datatools_res.h"
#include "vistrel_dll/src/vistrel.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/numerics.h"
#include "foundation/str_buf.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// From 1 upwards two different doubles lie at least 2^-52 apart, so there any change at all starts
// a new step. Only below 1 can two slightly different values count as one frequency.
constexpr double kStepEpsilon = 2.220446e-16;  // 2^-52: a smaller change is the same frequency
// Half the band's width as a multiple of the smaller of the two extreme residuals.
constexpr double kBandFactor = 1.35;
// Number of fit-and-exclude rounds. All are run unless a fit fails, even when the flags have
// stopped changing.
constexpr int kPasses = 4;

// Fills the four texts for one device: the maker comes from the driver registry, the model is the
// device's name, and the last two are items 2 and 3 of its id string. maker and model need room
// for 100 characters, firmware and serial for 32. The maker stays empty when the device has no
// name, no driver is found or the driver names no maker.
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

// Writes the first property whose quantity is "power" and whose unit is "dBm", compared without
// regard to case, with one decimal. Without such a property the text is "?". out needs room for
// 128 characters.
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

// Refuses a record with fewer than two devices before the search, since a generator and a second
// device are looked for.
int SVT_FindHm8135Checked(const MeasData* md, int* generator, int16_t* generatorPlot, int n, int* other,
                          int16_t* otherPlot) {
    if (md == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    return SVT_FindHm8135(md, generator, generatorPlot, n, other, otherPlot);
}

// Least-squares line of value[2] over value[3], using only rows that are not excluded. The points
// (1,1), (2,3), (3,2) give den = 3*14 - 6*6 = 6, slope (3*13 - 6*6)/6 = 0.5 and intercept (6 -
// 0.5*6)/3 = 1. Their residuals are -0.5, 1 and -0.5, so above is 1 and below is -0.5. Returns 0
// and leaves the outputs untouched when no line can be fitted; each output pointer may be null.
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
    // Catches what the rowCount test cannot see: with every row excluded all sums are 0, and the
    // division below would yield no number.
    if (den == 0) return 0;
    double a = (n * sxy - sx * sy) / den;
    double b = (sy - a * sx) / n;
    // Starting from 0 keeps above from going negative and below from going positive, so the caller
    // can use -below as a distance.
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

// Judges every row afresh, including those excluded before, so a row can come back once the line
// has moved towards it. upper and lower are signed offsets from the line, lower normally negative,
// and a row exactly on an edge is inside.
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

// Fills an initialised protocol from the record. A nonzero return means that no report could be
// built. A line that cannot be fitted is still a report: it returns 0 with the result EMC_UNSPEC.
int SVT_BuildEmcReport(MeasData* md, int n, CalibProtocol* p) {
    if (md == nullptr || p == nullptr || md->deviceCount < 2 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    int gen = -1, dev = -1;
    int16_t fp = -1, sp = -1;
    int rc = SVT_FindHm8135(md, &gen, &fp, n, &dev, &sp);
    if (rc != 0) return rc;
    // dev starts at -1, and without a valid index the device texts in p are left as they were.
    if (dev >= 0 && static_cast<uint32_t>(dev) < md->deviceCount) {
        Texts(md->devices[dev], p->devMaker, p->devModel, p->devFirmware, p->devSerial);
    }
    Texts(md->devices[gen], p->meterMaker, p->meterModel, p->meterFirmware, p->meterSerial);
    Level(md->devices[gen], p->levelText);

    const PlotRecord& f = md->plotSet.plots[fp];
    const PlotRecord& s = md->plotSet.plots[sp];
    uint32_t start = 0;
    // Only the first external or numbered mark counts: samples before its time are ignored.
    // Without such a mark the evaluation starts at the first sample, and when no sample is found
    // for the mark's time there is no report.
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
    // Runs parallel to steps and tells whether the entry has already moved on to its second
    // sample. Frequencies 30, 30, 30, 31 give the indices 1 and 3: index 0 is replaced by 1, index
    // 2 is ignored, and 3 opens a new step.
    std::vector<bool> second;
    for (uint32_t i = start; i < f.count; i++) {
        double v = f.y[i];
        // Written as a negation so that NaN is skipped along with zero and negative values. A
        // skipped sample does not end a step: 30, 0, 30 remains one step.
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
    // Gives up only when the steps and the signal do not overlap in time at all. With a partial
    // overlap, steps without a signal value are excluded one by one below.
    if (s.x[0] > f.x[steps.back()] || f.x[steps.front()] > s.x[s.count - 1]) return ERROR_NOT_FOUND;

    if (CalibAllocSignals(p, 1) != 0) return ERROR_OUTOFMEMORY;
    CalibSignal& sig = p->signals[0];
    // The legend is cut at 100 characters, so the counter behind it still fits into the 128 of the
    // title.
    PLT_snwprintf(sig.title, 128, L"%.*s  (%d/%ld)", 100, s.legend, 1, 1L);
    sig.plot = &md->plotSet.plots[sp];
    sig.rows = static_cast<CalibRow*>(std::calloc(steps.size(), sizeof(CalibRow)));
    if (sig.rows == nullptr) {
        // SVT_EmcReport frees the protocol again after this error, so CalibFreeProtocol must
        // accept one that it has already freed.
        CalibFreeProtocol(p);
        return ERROR_OUTOFMEMORY;
    }
    sig.rowCount = static_cast<uint32_t>(steps.size());
    for (size_t k = 0; k < steps.size(); k++) {
        CalibRow& r = sig.rows[k];
        r.value[0] = f.x[steps[k]];
        r.value[3] = f.y[steps[k]];
        r.value[2] = NUM_InterpolateInside(s.count, s.x, s.y, r.value[0], nullptr);
        // Must happen before the first fit, because a single NaN would spoil all its sums. The
        // band test keeps such a row excluded in later passes.
        if (std::isnan(r.value[2])) CalibSetRowFlag(&r, 1);
    }
    // Takes the rows out of time order. The band ends and the limit lines rest on the first and
    // last row, so the sort has to come before them.
    std::qsort(sig.rows, sig.rowCount, sizeof(CalibRow), SVT_CompareByKey);
    double a = 0, b = 0, h = 0;
    for (int pass = 0; pass < kPasses; pass++) {
        double above = 0, below = 0;
        // Too few usable rows, at the start or after a pass has excluded some, end the evaluation
        // without a verdict. The rows stay in the protocol and can still be shown.
        if (!SVT_FitEmcLine(&sig, &a, &b, &above, &below)) {
            p->failed = EMC_UNSPEC;
            return 0;
        }
        // The smaller side sets the width, so one outlier cannot widen the band for itself. With
        // above = 1 and below = -0.5, h is 1.35 * 0.5 = 0.675. In the example at SVT_FitEmcLine
        // the point (2,3) lies 1 above the line and is excluded, while the other two lie 0.5 below
        // it and stay.
        h = kBandFactor * std::fmin(above, -below);
        SVT_ExcludeOutsideBand(&sig, a, b, h, -h);
    }
    const double f0 = sig.rows[0].value[3], f1 = sig.rows[sig.rowCount - 1].value[3];
    // Upper edge at the first and last row, then lower edge at the same two. These use the line
    // and h of the last pass, the same that set the final flags, so the drawn limits and the row
    // results agree.
    sig.band[0] = b + a * f0 + h;
    sig.band[1] = b + a * f1 + h;
    sig.band[2] = b + a * f0 - h;
    sig.band[3] = b + a * f1 - h;
    p->failed = EMC_PASSED;
    // A single excluded row fails the whole test, including one that had no signal value.
    for (uint32_t i = 0; i < sig.rowCount; i++) {
        if (Excluded(sig.rows[i])) p->failed = EMC_FAILED;
    }
    return 0;
}

// Any value other than EMC_PASSED and EMC_UNSPEC reads as failed.
const wchar_t* SVT_EmcResultText(uint32_t result) {
    return result == EMC_PASSED ? L"PASSED" : (result == EMC_UNSPEC ? L"UNSPEC" : L"FAILED");
}

// Appends the report as tab-separated lines to buf: the header first, then one table per signal.
// Fails before writing anything when the protocol has no signals.
int SVT_EmcClipboardText(const CalibProtocol* p, StrBufW* buf) {
    if (p->signalCount == 0 || p->signals == nullptr) return ERROR_INVALID_HANDLE;
    // Without a record the date is all zeros and prints as 0.0.0000 00:00:00.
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
            // The number is the row's place after sorting, so the times next to it need not
            // ascend.
            UTL_PrintfStrBufW(buf, L"%ld\t%.4f\t%+.8f\t%+.8f\t%s\n", static_cast<long>(i + 1), r.value[0], r.value[3],
                              r.value[2], Excluded(r) ? L"FAILED" : L"passed");
        }
    }
    return 0;
}

namespace {

// Private messages handled by SVT_EmcReportDlgProc. WM_EMC_FILL takes the signal's index in
// wParam; the other three use neither parameter.
constexpr UINT WM_EMC_FILL = WM_USER + 100;
constexpr UINT WM_EMC_READBACK = WM_USER + 101;
constexpr UINT WM_EMC_COPY = WM_USER + 102;
constexpr UINT WM_EMC_PRINT = WM_USER + 103;

// Null until WM_INITDIALOG has stored the pointer. Windows sends some messages before that, which
// is why the handlers test it.
CalibProtocol* EmcProtocol(HWND dialog) {
    return reinterpret_cast<CalibProtocol*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void GraphProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// Appends one curve to the graph. x and y belong to the caller, and those of EmcFill end with its
// scope, so the graph must be done with them when SendMessageW returns.
void AddLine(HWND graph, uint32_t n, double* x, double* y, int style, COLORREF color, bool markers) {
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
    info.visible = 1;
    info.data = GraphPlotData{1, n, x, y};
    info.lineStyle = style;
    info.lineColor = color;
    info.lineWidth = 0.6;
    info.markerCode = markers ? 1 : 0;
    info.markerLine = info.markerFill = color;
    info.markerSize = markers ? 4.0 : 0.0;
    SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
}

// Shows the protocol's texts and the curve of one signal. An index out of range changes nothing,
// which also covers a protocol without signals.
void EmcFill(HWND dialog, CalibProtocol* p, uint32_t index) {
    if (index >= p->signalCount) return;
    // Setting the selection by message does not raise CBN_SELCHANGE, so this cannot lead back into
    // another fill.
    SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_SETCURSEL, index, 0);
    SetDlgItemTextW(dialog, IDC_CP_DEVMAKER, p->devMaker);
    SetDlgItemTextW(dialog, IDC_CP_DEVMODEL, p->devModel);
    SetDlgItemTextW(dialog, IDC_CP_DEVFIRMWARE, p->devFirmware);
    SetDlgItemTextW(dialog, IDC_CP_DEVSERIAL, p->devSerial);
    SetDlgItemTextW(dialog, IDC_CP_METERMAKER, p->meterMaker);
    SetDlgItemTextW(dialog, IDC_CP_METERMODEL, p->meterModel);
    SetDlgItemTextW(dialog, IDC_CP_METERFIRMWARE, p->meterFirmware);
    SetDlgItemTextW(dialog, IDC_CP_METERSERIAL, p->meterSerial);
    ShowWindow(GetDlgItem(dialog, IDC_CP_METEREXTRALABEL), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_CP_METEREXTRA), SW_SHOW);
    SetDlgItemTextW(dialog, IDC_CP_METEREXTRA, p->levelText);
    const SYSTEMTIME t = p->data != nullptr ? p->data->plotSet.inject.time : SYSTEMTIME{};
    wchar_t text[160];
    PLT_snwprintf(text, 160, L"%d.%d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
    SetDlgItemTextW(dialog, IDC_CP_DATE, text);
    SetDlgItemTextW(dialog, IDC_CP_NAME, p->name);
    SetDlgItemTextW(dialog, IDC_CP_RESULT, SVT_EmcResultText(p->failed));
    ShowWindow(GetDlgItem(dialog, IDC_CP_ROWS), SW_HIDE);
    HWND graph = GetDlgItem(dialog, IDC_EMC_GRAPH);
    // Without this, each new selection would draw its curves on top of the previous ones.
    SendMessageW(graph, VSLM_GRAPH_DELETEPLOTS, 0, static_cast<LPARAM>(-1));
    ShowWindow(graph, SW_SHOW);
    const CalibSignal& s = p->signals[index];
    if (s.plot != nullptr) {
        PLT_snwprintf(text, 160, L"%.*s [%.*s]", 100, s.plot->quantity[0] ? s.plot->quantity : L"signal", 6,
                      s.plot->unit);
        GraphProp(graph, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(text));
    }
    if (s.rowCount != 0) {
        std::vector<double> x(s.rowCount), y(s.rowCount);
        // Excluded rows are drawn too, so the points that failed can be seen outside the limits.
        for (uint32_t i = 0; i < s.rowCount; i++) x[i] = s.rows[i].value[3], y[i] = s.rows[i].value[2];
        AddLine(graph, s.rowCount, x.data(), y.data(), PS_SOLID, RGB(0, 0, 255), true);
        // The limits are drawn only when all four values are nonzero. Each is a straight line
        // between the first and last row, the two places for which the builder computed them.
        if (s.band[0] != 0 && s.band[1] != 0 && s.band[2] != 0 && s.band[3] != 0) {
            double fx[2] = {x.front(), x.back()};
            double up[2] = {s.band[0], s.band[1]}, low[2] = {s.band[2], s.band[3]};
            AddLine(graph, 2, fx, up, PS_DASH, RGB(255, 0, 0), false);
            AddLine(graph, 2, fx, low, PS_DASH, RGB(255, 0, 0), false);
        }
    }
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, MAKELPARAM(0, 50));
    InvalidateRect(graph, nullptr, TRUE);
}

// Takes the serial number and name from the dialog into the protocol, the only two fields read
// back. They are cut to 31 and 99 characters to fit with their terminators. Copying and printing
// call this first so that they use what the user has typed.
void EmcReadBack(HWND dialog, CalibProtocol* p) {
    wchar_t text[256];
    GetDlgItemTextW(dialog, IDC_CP_DEVSERIAL, text, 256);
    PLT_snwprintf(p->devSerial, 32, L"%.31s", text);
    GetDlgItemTextW(dialog, IDC_CP_NAME, text, 256);
    PLT_snwprintf(p->name, 100, L"%.99s", text);
}

void EmcCopy(HWND dialog, CalibProtocol* p) {
    EmcReadBack(dialog, p);
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return;
    if (SVT_EmcClipboardText(p, buf) == 0) CalibCopyText(dialog, UTL_GetStrBufTextW(buf));
    UTL_FreeStrBufW(buf);
}

}  // namespace

// CalibPrintFrame handles the pages and calls the function below for the content of each. page
// also serves as the signal's index, so it must stay below signalCount. y is where drawing starts,
// and the return value is where it ended. md must not be null here.
int SVT_PrintEmcReport(HWND dialog, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                       MeasData* md, CalibProtocol* p) {
    const uint32_t margins[4] = {left, top, right, bottom};
    HWND graph = dialog != nullptr ? GetDlgItem(dialog, IDC_EMC_GRAPH) : nullptr;
    return CalibPrintFrame(dc, margins, md, p, L"VELTAR- EMC report", [&](uint32_t page, const CalibPage& pg, int y) {
        if (page == 0) {
            HFONT f32 = CalibPrintFont(pg.dc, 32, 700);
            HGDIOBJ old = SelectObject(pg.dc, f32);
            SetTextAlign(pg.dc, TA_CENTER | TA_TOP);
            TextOutW(pg.dc, (pg.left + pg.right) / 2, y, L"EMC Test Report", 15);
            // The old font goes back first, because a font should not be deleted while it is still
            // selected into a device context.
            SelectObject(pg.dc, old);
            DeleteObject(f32);
            // The heading was centred on its x position; the lines below start at the left margin.
            SetTextAlign(pg.dc, TA_LEFT | TA_TOP);
            y += pg.sy(32) + pg.sy(30);
            const SYSTEMTIME t = md->plotSet.inject.time;
            wchar_t date[64], equipment[256], level[160];
            PLT_snwprintf(date, 64, L"%d.%d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
            PLT_snwprintf(equipment, 256, L"%s %s, S/N: %s", p->meterMaker, p->meterModel, p->meterSerial);
            PLT_snwprintf(level, 160, L"%s dBm", p->levelText);
            const struct {
                const wchar_t* label;
                const wchar_t* value;
            } lines[] = {{L"Manufacturer", p->devMaker}, {L"Model", p->devModel},     {L"Firmware", p->devFirmware},
                         {L"Serial Number", p->devSerial}, {L"Date of Test", date},     {L"Name", p->name},
                         {L"Equipment Used", equipment},   {L"Level", level}};
            for (const auto& line : lines) {
                SVT_PrintLabelValue(pg.dc, pg.left, y, line.label, line.value, pg.dpiX, nullptr);
                y += pg.sy(14);
            }
            y += pg.sy(20);
        } else {
            y += pg.sy(20);
        }
        FontSpec bold{14, 700, 0, L"Arial"};
        SVT_PrintLabelValue(pg.dc, pg.left, y, L"Signal Test Data", p->signals[page].title, pg.dpiX, &bold);
        y += pg.sy(14) + pg.sy(10);
        const int width = pg.right - pg.left, height = width * 3 / 4;
        // The picture comes from the dialog's graph control and shows what EmcFill last put there.
        // Without a dialog it is left out, but its 4:3 space still counts in the returned
        // position.
        if (graph != nullptr) {
            GraphInfo info{};
            info.mask = 3;
            info.left = pg.left;
            info.top = y;
            info.width = width;
            info.height = height;
            SendMessageW(graph, VSLM_GRAPH_PAINTDC, reinterpret_cast<WPARAM>(pg.dc), reinterpret_cast<LPARAM>(&info));
        }
        return y + height;
    });
}

INT_PTR CALLBACK SVT_EmcReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CalibProtocol* p = EmcProtocol(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            if (lParam == 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            TR_TranslateDialog(dialog);
            // Has to come before WM_EMC_FILL is sent below, since that handler fetches the
            // protocol from here.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            p = reinterpret_cast<CalibProtocol*>(lParam);
            SendDlgItemMessageW(dialog, IDC_CP_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), 0);
            HWND graph = GetDlgItem(dialog, IDC_EMC_GRAPH);
            GraphProp(graph, VSLP_GRAPH_TITLEVISIBLE, 0);
            GraphProp(graph, 50, 0);
            GraphProp(graph, 51, 0);
            GraphProp(graph, 3, 0);
            GraphProp(graph, VSLP_GRAPH_BORDER, 0);
            GraphProp(graph, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
            GraphProp(graph, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(RGB(255, 255, 255)));
            GraphProp(graph, VSLP_GRAPH_LEGEND, 0);
            GraphProp(graph, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(L"frequency [MHz]"));
            GraphProp(graph, VSLP_GRAPH_XLABELVISIBLE, 1);
            GraphProp(graph, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(L"signal"));
            GraphProp(graph, VSLP_GRAPH_YLABELVISIBLE, 1);
            GraphProp(graph, VSLP_GRAPH_XGRID, 0);
            GraphProp(graph, VSLP_GRAPH_YGRID, 0);
            GraphProp(graph, VSLP_GRAPH_ZOOMFRAME, 1);
            GraphProp(graph, VSLP_GRAPH_ZOOMMARGINS, MAKELPARAM(0, 50));
            GraphProp(graph, VSLP_GRAPH_CURSORTEXT, 1);
            // The list's selection index is used directly as the signal index, so the entries must
            // keep the order of p->signals.
            for (uint32_t t = 0; t < p->signalCount; t++) {
                SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p->signals[t].title));
            }
            EnableWindow(GetDlgItem(dialog, IDC_CP_SIGNALS), p->signalCount > 0);
            SendMessageW(dialog, WM_EMC_FILL, 0, 0);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_EMC_FILL:
            if (p != nullptr) EmcFill(dialog, p, static_cast<uint32_t>(wParam));
            return TRUE;
        case WM_EMC_READBACK:
            if (p != nullptr) EmcReadBack(dialog, p);
            return TRUE;
        case WM_EMC_COPY:
            if (p != nullptr) EmcCopy(dialog, p);
            return TRUE;
        case WM_EMC_PRINT:
            if (p != nullptr) {
                EmcReadBack(dialog, p);
                HDC dc = CalibPrintSetup(dialog, p);
                // Without a device context nothing is printed and the dialog stays open.
                if (dc != nullptr) {
                    SVT_PrintEmcReport(dialog, dc, p->margins[0], p->margins[1], p->margins[2], p->margins[3], p->data, p);
                }
            }
            return TRUE;
        case WM_CTLCOLORSTATIC:
            // For this message a dialog procedure returns the brush itself rather than a handled
            // flag. FALSE leaves other static controls in their default colours.
            if (p != nullptr && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_CP_RESULT))
                return CalibResultColors(reinterpret_cast<HDC>(wParam), p);
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_CP_COPY:
                    SendMessageW(dialog, WM_EMC_COPY, 0, 0);
                    return TRUE;
                case IDC_CP_PRINT:
                    SendMessageW(dialog, WM_EMC_PRINT, 0, 0);
                    return TRUE;
                case IDC_CP_SIGNALS:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        LRESULT sel = SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_GETCURSEL, 0, 0);
                        // CB_GETCURSEL answers -1 when nothing is selected.
                        if (sel >= 0) SendMessageW(dialog, WM_EMC_FILL, static_cast<WPARAM>(sel), 0);
                    }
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
        case WM_DESTROY:
            // The print setup is released once, as the window goes, while the protocol in
            // SVT_EmcReport still exists.
            if (p != nullptr) CalibReleasePrintSetup(p);
            return FALSE;
        default:
            return FALSE;
    }
}

// Builds the report and runs its dialog. Every build failure shows the same invalid-input message
// and still returns 0; only a missing record returns an error.
int SVT_EmcReport(HINSTANCE instance, HWND dataWindow, int n, MeasData* md) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    CalibProtocol p;
    CalibInitProtocol(&p, md);
    if (SVT_BuildEmcReport(md, n, &p) != 0) {
        SVT_ShowInvalidInput(dataWindow, L"o_HM8135");
    } else {
        // The dialog is modal, so p on this stack outlives it and is freed only after it has
        // closed.
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_EMC_REPORT), dataWindow, SVT_EmcReportDlgProc,
                        reinterpret_cast<LPARAM>(&p));
    }
    CalibFreeProtocol(&p);
    return 0;
}
