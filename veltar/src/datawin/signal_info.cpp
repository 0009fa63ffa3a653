/*
 * Builds the text of the signal information page and holds the calculations behind it. The text
 * describes the record's current plot; when a graph is set, the statistics cover the part between
 * the graph's x axis limits. Values are computed on raw data, with interpolated points at the
 * borders of the view, then converted to the display unit, the chosen time unit and the plot's own
 * scale, in that order. The page keeps the record pointer in its window data and rebuilds the
 * whole text at each DWM_REFRESH.
 */
#include "datawin/signal_info.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "datawin/data_window_messages.h"
#include "datawin/view_services.h"
#include "foundation/numerics.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/subclass.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "runtime/settings.h"
#include "runtime/units.h"

namespace {

// Marks a result that could not be computed. It passes through the later arithmetic unchanged and
// is printed as "n/a".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr wchar_t kSeparator[] = L"============================";
constexpr wchar_t kHelpFile[] = L"veltar_en.chm";
constexpr int kHelpPages = 22700;

// Shared by the page procedure for its next refresh; null means the whole plot is described.
HWND g_infoGraph;

// The tab after the colon lines the values up at the tab stops set in DW_CreatePageEdit.
void Line(std::wstring& text, const wchar_t* label, const std::wstring& value) {
    text += L" ";
    text += TR_GetTextW(label);
    text += L":\t";
    text += value;
    text += L"\r\n";
}

// Copies the text out of DW_FormatNumber's shared buffer, so several numbers can be used in one
// expression without overwriting each other.
std::wstring Num(double value, int decimals) { return DW_FormatNumber(value, decimals); }

}  // namespace

void DW_SetInfoGraph(HWND graph) { g_infoGraph = graph; }
HWND DW_GetInfoGraph() { return g_infoGraph; }

// Returns a static buffer that the next call overwrites, so the caller must copy the text if it is
// to be kept.
const wchar_t* DW_FormatNumber(double value, int decimals) {
    static wchar_t buffer[64];
    if (std::isnan(value)) return L"n/a";
    if (decimals < 0) decimals = 0;
    if (decimals > 15) decimals = 15;
    int exponent2 = 0;
    std::frexp(value, &exponent2);
    // The factor is log10(2), which turns the binary exponent into a rough decimal one, truncated
    // toward zero. For 1000 the exponent 10 gives 3; for 0.0001 the exponent -13 gives -3.
    int e = static_cast<int>(exponent2 * 0.3010299956639812);
    if (e > 15) {
        // Values too large or too small for a fixed layout use significant digits. With 3 decimals
        // 0.0001 is printed as 0.0001, where the fixed form would show 0.000.
        PLT_swprintf(buffer, 64, L"%.*lg", decimals + 4, value);
    } else if (e < 0 && -e >= decimals) {
        PLT_swprintf(buffer, 64, L"%.*lg", decimals, value);
    } else {
        PLT_swprintf(buffer, 64, L"%.*f", decimals, value);
    }
    return buffer;
}

// Fits a line and takes its slope as drift and the width of the band around it as noise, so a
// steady slope does not count as noise. On failure the outputs keep what the caller put there.
int DW_CalcNoiseDrift(uint32_t n, const double* x, const double* y, double factor, double* drift, double* noise) {
    if (n < 2 || x == nullptr || y == nullptr) return 0;
    double slope = 0, intercept = 0, largest = 0, smallest = 0;
    if (!NUM_FitLineBand(n, x, y, &slope, &intercept, &largest, &smallest)) return 0;
    if (drift != nullptr) *drift = factor * slope;
    if (noise != nullptr) *noise = largest - smallest;
    return 1;
}

// Averages the noise of successive windows, each with its own fitted line, weighted by window
// length. Windows of 1, 1 and 0.4 lengths with noise 2, 4 and 5 give (2 + 4 + 2) / 2.4 = 3.33.
int DW_CalcAstmNoise(uint32_t n, const double* x, const double* y, double window, double* noise) {
    if (n < 2 || x == nullptr || y == nullptr || !(window > 0)) return 0;
    double sum = 0, total = 0;
    uint32_t s = 0;
    for (uint32_t k = 1;; k++) {
        // The limits are counted from x[0], not from the last window's end, so uneven spacing does
        // not add up to a shift. When no point reaches the limit, the last point closes the
        // window.
        int found = NUM_FindFirstAtLeast(n, x, s, x[0] + k * window);
        uint32_t e = found < 0 ? n - 1 : static_cast<uint32_t>(found);
        double slope, intercept, largest = 0, smallest = 0;
        if (e <= s || !NUM_FitLineBand(e - s + 1, x + s, y + s, &slope, &intercept, &largest, &smallest)) break;
        double w = (x[e] - x[s]) / window;
        sum += w;
        total += w * (largest - smallest);
        // Neighbouring windows share their border point.
        s = e;
        if (e >= n - 1) break;
    }
    if (sum == 0) return 0;
    if (noise != nullptr) *noise = total / sum;
    return 1;
}

int DW_CalcIntegral(uint32_t n, const double* x, const double* y, int mode, double* area) {
    if (n < 2 || x == nullptr || y == nullptr) return 0;
    if (area != nullptr) *area = NUM_TrapezoidArea(n, x, y, mode);
    return 1;
}

std::wstring DW_BuildSignalInfoText(const MeasData* md, HWND graph, const ProgramSettings* settings) {
    std::wstring text;
    if (md == nullptr || md->plotSet.plots == nullptr || md->currentPlot >= md->plotSet.plotCount) return text;
    const PlotRecord& p = md->plotSet.plots[md->currentPlot];
    // Exact comparison is meant: 1 and 0 are the neutral values, and a plot with other ones gets
    // an asterisk after its legend.
    const bool scaled = p.sc_xm != 1.0 || p.sc_xo != 0.0 || p.sc_ym != 1.0 || p.sc_yo != 0.0;
    const uint32_t n = p.count;
    const int timeUnit = settings != nullptr ? settings->Units.index[0] : -1;
    const double astmWindow = settings != nullptr && settings->ASTMNoiseInterval > 0 ? settings->ASTMNoiseInterval : 0.5;

    Line(text, L"Legend", PLT_FormatW(L"%.*s%s", 40, p.legend, scaled ? L"*" : L""));
    Line(text, L"Origin label",
         PLT_FormatW(L"%.*s%.*s", 40, TR_DGetTextW("veltar_devs", p.label), 10, p.suffix));
    Line(text, L"Property", PLT_FormatW(L"%.*s", 40, p.quantity));
    const wchar_t* displayUnit = ACQ_GetDisplayUnit(&p);
    std::wstring unitText = PLT_FormatW(L"%.*s", 40, displayUnit);
    if (wcsncasecmp(displayUnit, p.unit, CH_UNIT_LEN) != 0) unitText += PLT_FormatW(L" (%.*s)", 40, p.unit);
    Line(text, L"Unit", unitText);
    double rate = 0.0;
    // Times are in minutes, so 600 points over 1 minute give 600 / 60 = 10 Hz. Equal first and
    // last times leave the rate at 0 and avoid a division by zero.
    if (n >= 2 && p.x[n - 1] != p.x[0]) rate = n / ((p.x[n - 1] - p.x[0]) * 60.0);
    Line(text, L"Points", PLT_FormatW(L"%d (%.1f Hz)", static_cast<int>(n), rate));
    Line(text, L"Scale & offset", PLT_FormatW(L"%.8lgy%+.8lg; %.8lgx%+.8lg", p.sc_ym, p.sc_yo, p.sc_xm, p.sc_xo));
    text += PLT_FormatW(L" %s\r\n", kSeparator);
    if (n == 0 || p.x == nullptr || p.y == nullptr) return text;

    const double* x = p.x;
    const double* y = p.y;
    double x0 = x[0], x1 = x[n - 1];
    double yS = kNaN, yE = kNaN;
    bool haveS = false, haveE = false;
    int i0 = 0, i1 = static_cast<int>(n) - 1;
    bool none = false;
    GraphAxes axes{};
    if (graph != nullptr && APP_GetGraphAxes(graph, &axes) == 0 && p.sc_xm != 0.0) {
        // The axis limits are in scaled units and are turned back into raw x. With factor 2 and
        // offset 1, an axis minimum of 5 becomes (5 - 1) / 2 = 2.
        x0 = (axes.xMin - p.sc_xo) / p.sc_xm;
        x1 = (axes.xMax - p.sc_xo) / p.sc_xm;
        i0 = NUM_FindFirstAtLeast(n, x, 0, x0);
        if (i0 < 0) {
            none = true;
        } else {
            if (i0 > 0) {
                haveS = true;
                double dx = x[i0] - x[i0 - 1];
                // Interpolates the value at the left border. Between (1, 10) and (2, 20) a border
                // at 1.25 gives 12.5; two points at the same x would divide by zero, so the right
                // one is used.
                yS = dx != 0 ? y[i0 - 1] + (y[i0] - y[i0 - 1]) * (x0 - x[i0 - 1]) / dx : y[i0];
            } else {
                // The view starts at or before the data, so the range shown begins at the first
                // point.
                x0 = x[0];
            }
            i1 = NUM_FindLastAtMost(n, x, static_cast<uint32_t>(i0), x1);
            if (i1 < 0) {
                none = true;
            } else if (i1 < static_cast<int>(n) - 1) {
                haveE = true;
                double dx = x[i1 + 1] - x[i1];
                yE = dx != 0 ? y[i1] + (y[i1 + 1] - y[i1]) * (x1 - x[i1]) / dx : y[i1];
            } else {
                x1 = x[i1];
            }
        }
    }
    uint32_t m = 0;
    double minimum = kNaN, maximum = kNaN, average = kNaN, noise = kNaN, astm = kNaN, drift = kNaN,
           integral = kNaN;
    int timeDecimals = 3;
    int yDecimals = 3;
    if (!none) {
        m = i1 >= i0 ? static_cast<uint32_t>(i1 - i0 + 1) : 0;
        const double* xi = x + i0;
        const double* yi = y + i0;
        if (m > 0) {
            int a, b;
            NUM_GetSpan(m, yi, &a, &b, &minimum, &maximum);
        }
        // The border values can be the extremes of the view, for instance when a steep slope is
        // cut by its edge.
        for (double v : {haveS ? yS : kNaN, haveE ? yE : kNaN}) {
            if (std::isnan(v)) continue;
            if (std::isnan(minimum) || v < minimum) minimum = v;
            if (std::isnan(maximum) || v > maximum) maximum = v;
        }
        double mean = m > 0 ? NUM_Mean(m, yi) : kNaN;
        if (!std::isnan(mean)) {
            // Turns the mean back into a sum so that each border value counts as one more point: a
            // mean of 10 over 4 points and a border value of 15 give 55 / 5 = 11.
            double sumv = m * mean;
            uint32_t count = m;
            if (haveS) sumv += yS, count++;
            if (haveE) sumv += yE, count++;
            average = sumv / count;
        } else if (haveS && haveE) {
            average = (yS + yE) / 2;
        } else if (haveS) {
            average = yS;
        } else if (haveE) {
            average = yE;
        }
        DW_CalcNoiseDrift(m, xi, yi, 60.0, &drift, &noise);
        // The window length applies to scaled time while x is raw, hence the division: 0.5 with a
        // factor of 2 is 0.25 in raw x.
        DW_CalcAstmNoise(m, xi, yi, astmWindow / p.sc_xm, &astm);
        if (m > 0) DW_CalcIntegral(m, xi, yi, 0, &integral);
        if (!std::isnan(integral)) {
            // Adds the strip between the border and the first point inside as a trapezoid. From
            // (1.25, 12.5) to (2, 20) that is 0.75 * 32.5 / 2, about 12.19.
            if (haveS) integral += (x[i0] - x0) * (yS + y[i0]) / 2;
            if (haveE) integral += (x1 - x[i1]) * (yE + y[i1]) / 2;
        } else if (haveS && haveE) {
            integral = (x1 - x0) * (yS + yE) / 2;
        }
        if (p.display.valid) {
            const double f = p.display.factor, o = p.display.offset;
            // An offset on y adds a rectangle of its height and the range's width to the area.
            // Noise and drift are differences, so below they take the factor alone.
            integral = integral * f + (x1 - x0) * o;
            minimum = minimum * f + o;
            maximum = maximum * f + o;
            average = average * f + o;
            noise *= f;
            astm *= f;
            drift *= f;
        }
        ACQ_AdjustDecimals(&p, &yDecimals);
        // Conversion comes after the display step, which needs the range in minutes.
        integral = UNIT_MinutesToUnit(timeUnit, integral);
        x0 = UNIT_MinutesToUnit(timeUnit, x0);
        x1 = UNIT_MinutesToUnit(timeUnit, x1);
        timeDecimals = UNIT_TimeDecimals(timeUnit);
        if (scaled) {
            x0 = x0 * p.sc_xm + p.sc_xo;
            x1 = x1 * p.sc_xm + p.sc_xo;
            minimum = minimum * p.sc_ym + p.sc_yo;
            maximum = maximum * p.sc_ym + p.sc_yo;
            average = average * p.sc_ym + p.sc_yo;
            // A slope grows with the y factor and shrinks with the x factor: 6 with y factor 2 and
            // x factor 3 becomes 4.
            drift = drift / p.sc_xm * p.sc_ym;
            noise *= p.sc_ym;
            astm *= p.sc_ym;
            // Must follow the scaling of x0 and x1, because the offset term uses the width of the
            // already scaled range.
            integral = p.sc_ym * integral * p.sc_xm + p.sc_yo * (x1 - x0);
        }
    } else {
        // No point lies in the view; with the range cleared as well, the lines below show "n/a".
        x0 = x1 = kNaN;
    }
    const wchar_t* timeName = UNIT_TimeUnitName(timeUnit, 1);
    const wchar_t* unit = displayUnit;
    std::wstring range = Num(x0, timeDecimals);
    range += L" - " + Num(x1, timeDecimals);
    range += L" (" + Num(x1 - x0, timeDecimals) + L") " + timeName;
    Line(text, L"Time range", range);
    Line(text, L"Point range", PLT_FormatW(L"%d", static_cast<int>(m)));
    Line(text, L"Minimum", Num(minimum, yDecimals) + L" " + unit);
    Line(text, L"Maximum", Num(maximum, yDecimals) + L" " + unit);
    Line(text, L"Difference", Num(maximum - minimum, yDecimals) + L" " + unit);
    Line(text, L"Average", Num(average, yDecimals) + L" " + unit);
    Line(text, L"Noise", Num(noise, yDecimals + 1) + L" " + unit);
    Line(text, L"ASTM noise", Num(astm, yDecimals + 1) + L" " + unit);
    // Drift is given per hour whatever the time unit, since the slope per minute was multiplied by
    // 60.
    Line(text, L"Drift", Num(drift, yDecimals + 1) + L" " + unit + L"/h");
    text += L" ";
    text += TR_GetTextW(L"Integral");
    text += L":\t" + Num(integral, yDecimals + 2) + L" " + unit + L"." + timeName;
    return text;
}

HWND DW_CreatePageEdit(HWND page) {
    RECT r{};
    GetClientRect(page, &r);
    HWND edit = CreateWindowExW(0, L"Edit", L"", 0x50210004, 0, 0, r.right, r.bottom, page,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_DW_PAGETEXT)), nullptr, nullptr);
    if (edit == nullptr) return nullptr;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    UTL_SetReadOnlyEdit(edit);
    int stops[3] = {70, 80, 80};
    SendMessageW(edit, EM_SETTABSTOPS, 3, reinterpret_cast<LPARAM>(stops));
    return edit;
}

INT_PTR CALLBACK DW_SignalInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
        DW_CreatePageEdit(page);
        // Sent last, because the refresh needs both the stored record pointer and the edit
        // control.
        SendMessageW(page, DWM_REFRESH, 0, 0);
        return TRUE;
    case DWM_REFRESH: {
        // The page holds a pointer, not a copy, so the record must stay valid as long as refreshes
        // can arrive.
        auto* md = reinterpret_cast<const MeasData*>(GetWindowLongPtrW(page, GWLP_USERDATA));
        std::wstring text = DW_BuildSignalInfoText(md, g_infoGraph, SET_GetCurrent());
        SetDlgItemTextW(page, IDC_DW_PAGETEXT, text.c_str());
        return TRUE;
    }
    case WM_SIZE:
        MoveWindow(GetDlgItem(page, IDC_DW_PAGETEXT), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return TRUE;
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, kHelpFile, kHelpPages);
        return TRUE;
    case WM_DESTROY:
        // A parent gets WM_DESTROY before its children are destroyed, so the edit still exists
        // here.
        UTL_ClearReadOnlyEdit(GetDlgItem(page, IDC_DW_PAGETEXT));
        return FALSE;
    default:
        return FALSE;
    }
}
