// The VIVO7000's two calibration windows, conductivity and pH: the user's
// setpoints, live readings, the calibration and default sequences run on
// the unit, and the registers before and after in a table (the pH window
// also draws the electrode's line before and after beside the tolerance
// band). The sequences run on this thread while the device is initiated, so
// they hold the link's lock throughout: the request worker's polls wait
// instead of landing between calibration mode on and off.
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>
#include <cwchar>
#include <initializer_list>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/stream_link.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// The parameter controls use their record index as id, so these ids must stay clear of the NVDM7
// indexes.
constexpr int kGrid = 5015, kStatusLine = 5016, kGraph = 5017;
// Point or channel 0 and 1; the pH window's "Defaults" takes kDefault0.
constexpr int kCalibrate0 = 5020, kDefault0 = 5021, kCalibrate1 = 5022, kDefault1 = 5023;
constexpr UINT_PTR kTimer = 1;
// Tick counts the hold time down by a literal 250, so the two have to change together.
constexpr UINT kTimerMs = 250;
constexpr UINT kWriteDone = WM_USER + 6;
constexpr int kHoldMs = 2000;
// Follows the flags 0 and 1 of conductivity channels A and B in the state's installed array.
constexpr int kPhProbe = 2;  // the pH probe's "installed" flag

// The electrode lines are drawn over the whole pH scale.
constexpr double kPhLow = 0, kPhHigh = 14;

// One per window, reached through GWLP_USERDATA: allocated in WM_INITDIALOG and deleted in
// WM_DESTROY. Hiding the window keeps it.
struct CalibWindow {
    DeviceContext* dev = nullptr;
    int errors = 0;
    NVDM7CalibRecord read{};  // the "New value" source
    int failed = 0;
    int calibrated[2] = {};  // channel A/B or point P1/P2, since the window opened
    wchar_t text[260] = {};
    int holdMs = 0;  // the status line keeps a write's result this long
    // pH only: the lines at kPhLow and kPhHigh, and the band of +/-20 mV
    // around the ideal electrode (-59.16 mV/pH, 0 mV at pH 7).
    double lineX[2] = {kPhLow, kPhHigh};
    double originY[2] = {};
    double newY[2] = {};
    double bandX[4] = {kPhLow, kPhLow, kPhHigh, kPhHigh};
    // The ideal electrode gives 59.16 * 7 = 414.12 mV at pH 0, hence 394.12 and 434.12 there and
    // the negatives at pH 14. The corners run lower left, upper left, upper right, lower right, so
    // the polygon's edges do not cross.
    double bandY[4] = {394.12, 434.12, -394.12, -434.12};
    // These stay -1 when the graph control cannot be created; FillPh then returns before using the
    // plots.
    int originPlot = -1, newPlot = -1, band = -1;
};

// What tells the two windows apart.
struct CalibKind {
    // In unscaled pixels, 350 more than the height given to Info: 128 + 350 = 478 for conductivity
    // and 194 + 350 = 544 for pH. A taller table needs both raised.
    int clientHeight;
    void (*build)(HWND, CalibWindow&);
    void (*fill)(HWND, CalibWindow&);
    // Tick skips a zero entry, so record 0 cannot be listed here.
    int live[4];  // the read-only readings the timer refreshes (0 ends)
    int setpoint[2];
    int (*calibrate)(DeviceContext*, int);
    int (*defaults)(DeviceContext*, int);
    bool defaultsAll;  // a default calibration covers both points
    const wchar_t* calibrateFailed;
    const wchar_t* defaultFailed;
};

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Null before WM_INITDIALOG has stored the window's data and after WM_DESTROY has cleared it.
CalibWindow* Of(HWND w) { return reinterpret_cast<CalibWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

HWND Child(HWND w, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
    return UTL_CreateChildControl(w, 0, cls, text, style, x, y, cx, cy, id);
}

// The register at its position in the unit's record (0 value A .. 18 offset).
double Field(const NVDM7CalibRecord& r, int position) {
    // Position 13, for instance, is phValue[1], the second point's setpoint. Positions 4 to 11 are
    // not shown in either table and give 0.
    switch (position) {
        case 0:
        case 1: return r.condValue[position];
        case 2:
        case 3: return r.cellConst[position - 2];
        case 12:
        case 13: return r.phValue[position - 12];
        case 14:
        case 15: return r.phVoltage[position - 14];
        case 16: return r.slope;
        case 17: return r.slopePercent;
        case 18: return r.offset;
        default: return 0;
    }
}

// Also false when the device has no driver state, which leaves the dependent controls disabled.
bool Installed(DeviceContext* dev, int flag) {
    const NVDM7State* s = NVDM7_State(dev);
    return s && s->installed[flag] != 0;
}

// The callers pass stack buffers that they refill for the next row, so this relies on the table
// having taken the text when SendMessageW returns.
void SetCell(HWND grid, uint32_t column, uint32_t row, const wchar_t* text) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text);
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// The "Instructions" group (the text is a format without arguments) and
// the two groups of the window's middle.
void Groups(HWND w, const wchar_t* instructions, const wchar_t* left, const wchar_t* right) {
    Child(w, L"Button", T(L"Instructions"), BS_GROUPBOX, 10, 10, 504, 106, -1);
    wchar_t help[1024];
    // Because the text passes through the formatter, a percent sign must be doubled: "105 %%" in
    // the pH text shows as "105 %". This holds for translations too.
    PLT_swprintf(help, 1024, T(instructions));
    Child(w, L"Static", help, SS_LEFT, 18, 36, 488, 66, -1);
    // Both groups are 250 wide, from 10 to 260 and from 264 to 514; the latter is the client width
    // set in CalibDlgProc.
    Child(w, L"Button", T(left), BS_GROUPBOX, 10, 120, 250, 194, -1);
    Child(w, L"Button", T(right), BS_GROUPBOX, 264, 120, 250, 194, -1);
}

// The "Info" group with the register table, the status line and "Close"
// below it.
void Info(HWND w, int groupHeight, int gridHeight, uint32_t rows) {
    Child(w, L"Button", T(L"Info"), BS_GROUPBOX, 10, 318, 504, groupHeight, -1);
    if (HWND t = Child(w, L"VslTableClass", L"", WS_TABSTOP, 18, 344, 488, gridHeight, kGrid)) {
        SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
        SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
        SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_READONLY, 1);
        SendMessageW(t, VSLM_TABLE_CLEAR, 0, 0);
        // The columns and rows have to exist before VSLM_TABLE_SETCOL and SetCell address them by
        // index.
        SendMessageW(t, VSLM_TABLE_INSERTCOLS, 0, 3);
        SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, rows);
        TableColHeaderInfo ch{};
        ch.mask = THI_VISIBLE | THI_FLAGS;
        ch.visible = 1;
        ch.flags = THF_OWNTEXT;
        SendMessageW(t, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
        TableRowHeaderInfo rh{};
        rh.mask = THI_VISIBLE | THI_SIZE;
        rh.visible = 1;
        rh.width = 20;
        SendMessageW(t, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
        const wchar_t* headers[3] = {L"Parameter", L"Previous value", L"New value"};
        // Together with the row header of 20 these make 481, which fits the table's width of 488.
        const uint32_t widths[3] = {185, 138, 138};
        for (uint32_t c = 0; c < 3; ++c) {
            TableColumnInfo ci{};
            ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
            ci.visible = 1;
            ci.width = widths[c];
            ci.spec.type = TCT_STRING;
            PLT_swprintf(ci.header, 128, L"%s", T(headers[c]));
            SendMessageW(t, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
        }
    }
    // With a group 128 high this gives 454, and the controls, 22 high, end at 476 of the 478
    // available.
    const int y = 318 + groupHeight + 8;
    // The question mark stands until the first timer tick writes the status.
    Child(w, L"Static", L"?", SS_LEFT, 10, y, 250, 22, kStatusLine);
    Child(w, L"Button", T(L"Close"), WS_TABSTOP, 439, y, 75, 22, IDCANCEL);
}

// A button captioned with the translated verb and its untranslated suffix.
void Button(HWND w, const wchar_t* verb, const wchar_t* suffix, int x, int id, BOOL enabled) {
    wchar_t caption[64];
    // The suffix brings its own leading space, as in " A", and is empty for the pH window's single
    // "Defaults".
    PLT_swprintf(caption, 64, L"%s%s", T(verb), suffix);
    EnableWindow(Child(w, L"Button", caption, WS_TABSTOP, x, 278, 75, 22, id), enabled);
}

// The table: a label, the register read at initiation and the one read by
// this window once its row's channel or point has been calibrated here.
void FillTable(HWND w, CalibWindow& c, std::initializer_list<const wchar_t*> labels, int firstField,
               bool (*calibrated)(const CalibWindow&, uint32_t row)) {
    HWND t = GetDlgItem(w, kGrid);
    // The previous values come from the state's calibration record, the new ones from this
    // window's own c.read, so a readback does not overwrite the left column.
    const NVDM7State* s = NVDM7_State(c.dev);
    if (!t || !s) return;
    uint32_t row = 0;
    for (const wchar_t* label : labels) {
        // The labels must follow the order of Field's positions. In the pH table, which starts at
        // 12, row 4 is position 16, the slope.
        const int field = firstField + static_cast<int>(row);
        wchar_t prev[64], now[64];
        PLT_swprintf(prev, 64, L"%g", Field(s->calibration, field));
        // The registers are read back in any case, but the value appears only once a calibration
        // made here has succeeded.
        if (calibrated(c, row))
            PLT_swprintf(now, 64, L"%g", Field(c.read, field));
        else
            PLT_swprintf(now, 64, L"---");
        SetCell(t, 0, row, T(label));
        SetCell(t, 1, row, prev);
        SetCell(t, 2, row, now);
        ++row;
    }
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
}

// ---- Conductivity ------------------------------------------------------------------------------

void BuildCond(HWND w, CalibWindow& c) {
    DeviceContext* dev = c.dev;
    Groups(w, L"1) Preset demanded conductivity Setpoint for used channel and calibration solution. Temperature "
              L"coefficient can be taken into account (non-zero coefficient).\n2) Fill cell by calibration "
              L"solution and wait for stability of both signal and temperature.\n3) Press button Calibrate for "
              L"calibration of demanded conductivity channel.\nIt is possible to load default constant for "
              L"selected channel by its Default button.",
              L"Condutivity A", L"Condutivity B");
    // A bit mask of the channels in use: bit 0 for A, bit 1 for B, and bit 2 for pH, tested in
    // BuildPh.
    const uint32_t ch = dev->params[NVDM7_CHANNELS].val.u;
    const struct {
        int setpoint, conductivity, coef, reference, temperature;
    } columns[2] = {{NVDM7_SETPOINT_A, NVDM7_COND_A, NVDM7_TCOEF_A, NVDM7_TREF_A, NVDM7_TEMP_A},
                    {NVDM7_SETPOINT_B, NVDM7_COND_B, NVDM7_TCOEF_B, NVDM7_TREF_B, NVDM7_TEMP_B}};
    for (uint32_t i = 0; i < 2; ++i) {
        const auto& col = columns[i];
        DUI_CreateParamControl(w, col.setpoint, dev, DUC_EDIT, nullptr, i, 5);
        DUI_CreateParamControl(w, col.conductivity, dev, DUC_EDIT, nullptr, i, 6);
        DUI_CreateParamControl(w, col.coef, dev, DUC_EDIT, nullptr, i, 7);
        DUI_CreateParamControl(w, col.reference, dev, DUC_EDIT, nullptr, i, 8);
        DUI_CreateParamControl(w, col.temperature, dev, DUC_EDIT, nullptr, i, 9);
        const BOOL installed = Installed(dev, static_cast<int>(i)) ? TRUE : FALSE;
        for (int id : {col.setpoint, col.coef, col.reference}) EnableWindow(GetDlgItem(w, id), installed);
        // These are measured values: the user cannot edit them, and Tick refreshes them.
        for (int id : {col.conductivity, col.temperature}) SendDlgItemMessageW(w, id, EM_SETREADONLY, TRUE, 0);
        // The buttons need the channel both installed and in use, the entry fields only installed.
        // With a mask of 1 and both installed, B's fields can be edited while its buttons stay
        // grey.
        const BOOL buttons = (ch & (1u << i)) && installed ? TRUE : FALSE;
        const int x = i == 0 ? 18 : 272;
        const wchar_t* letter = i == 0 ? L" A" : L" B";
        Button(w, L"Calibrate", letter, x, i == 0 ? kCalibrate0 : kCalibrate1, buttons);
        Button(w, L"Default", letter, x + 79, i == 0 ? kDefault0 : kDefault1, buttons);
    }
    // Four rows, one for each label in FillCond.
    Info(w, 128, 100, 4);
}

// The rows equal Field's positions 0 to 3. After calibrating only channel B, rows 1 and 3 show new
// values and the other two keep the dashes.
void FillCond(HWND w, CalibWindow& c) {
    // Rows 0 and 2 are channel A's, 1 and 3 channel B's.
    FillTable(w, c, {L"Setpoint A [mS/cm]", L"Setpoint B [mS/cm]", L"Constant A [cm-1]", L"Constant B [cm-1]"}, 0,
              [](const CalibWindow& c, uint32_t row) { return c.calibrated[row % 2] != 0; });
}

// A compensation value typed in: kept as the method's value and written.
void TakeCompensation(HWND w, CalibWindow& c, int index) {
    wchar_t text[64] = {};
    GetDlgItemTextW(w, index, text, 64);
    wchar_t* end = nullptr;
    const double v = std::wcstod(text, &end);
    ParamRecord& rec = c.dev->params[index];
    // Text that does not start with a number is ignored, as is an unchanged value, so merely
    // tabbing through the field neither marks the method modified nor writes to the unit. "2.5x"
    // counts as 2.5.
    if (end == text || std::fabs(v - rec.val.d) < 2.220446e-16) return;
    ParamValue value{};
    value.d = v;
    DEV_CopyValueToPreset(&rec, &value);
    DEV_NotifyMethodModified(c.dev);
    // The outcome comes back to this window as kWriteDone, which puts it on the status line.
    DEV_PostWrite(c.dev, c.dev->ops.OpWrite, index, &value, w, kWriteDone);
}

// ---- pH ----------------------------------------------------------------------------------------

void SetGraphProp(HWND g, int id, LPARAM value) { SendMessageW(g, VSLM_SETPROP, id, value); }

// Returns the index by which FillPh later addresses the plot. Each line needs only two points, and
// both plots share the x values.
int InsertPlot(HWND g, const wchar_t* name, COLORREF color, const double* x, double* y, bool visible) {
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_NAME | VSLGP_LINE | VSLGP_DATA;
    plot.visible = visible ? 1 : 0;
    PLT_swprintf(plot.name, 256, L"%s", T(name));
    plot.lineStyle = PS_SOLID;
    plot.lineColor = color;
    plot.lineWidth = 0.6;
    plot.data = GraphPlotData{1, 2, const_cast<double*>(x), y};
    return static_cast<int>(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(&plot)));
}

void BuildGraph(HWND w, CalibWindow& c) {
    HWND g = Child(w, L"VslGraphClass", L"", 0, 272, 146, 234, 160, kGraph);
    // Without the graph the rest of the window still works; FillPh checks for the control again.
    if (!g) return;
    SetGraphProp(g, VSLP_GRAPH_BORDER, 0);
    SetGraphProp(g, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SetGraphProp(g, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(RGB(255, 255, 255)));
    SetGraphProp(g, VSLP_GRAPH_TITLEVISIBLE, 0);
    SetGraphProp(g, VSLP_GRAPH_LEGEND, 1);
    SetGraphProp(g, VSLP_GRAPH_LEGENDPOS, -2);
    wchar_t ylabel[64];
    PLT_swprintf(ylabel, 64, L"%s [%s]", T(L"Voltage"), T(L"mV"));
    SetGraphProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(L"pH"));
    SetGraphProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(ylabel));
    for (int id : {VSLP_GRAPH_XLABELVISIBLE, VSLP_GRAPH_YLABELVISIBLE, VSLP_GRAPH_XGRID, VSLP_GRAPH_YGRID,
                   VSLP_GRAPH_ZOOMFRAME})
        SetGraphProp(g, id, 1);
    SetGraphProp(g, VSLP_GRAPH_ZOOMMARGINS, 0);
    // The first Y range of +/-500 mV holds the whole band, which reaches 434.12. FillPh then
    // autoscales Y, while X stays at 0 to 14.
    const struct {
        WPARAM axis;
        double min, max;
    } axes[] = {{VSLG_AXIS_X, kPhLow, kPhHigh}, {VSLG_AXIS_Y, -500, 500}};
    for (const auto& axis : axes) {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        a.min = axis.min;
        a.max = axis.max;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, axis.axis, reinterpret_cast<LPARAM>(&a));
    }
    c.originPlot = InsertPlot(g, L"origin", RGB(0, 0, 255), c.lineX, c.originY, true);
    // Inserted hidden: the new line has no meaning until a point has been calibrated in this
    // window.
    c.newPlot = InsertPlot(g, L"new", RGB(255, 0, 0), c.lineX, c.newY, false);
    GraphAreaInfo area{};
    area.mask = VSLGR_VISIBLE | VSLGR_KIND | VSLGR_DATA | VSLGR_PEN | VSLGR_BRUSH;
    area.visible = 1;
    area.kind = VSLGK_POLYGON;
    area.penStyle = PS_SOLID;
    area.penColor = RGB(160, 255, 160);
    area.penWidth = 0.6;
    area.brushStyle = BS_SOLID;
    area.brushColor = RGB(160, 255, 160);
    // The band is handed over once here; later fills update only the two lines.
    area.data.copy = 1;
    area.data.count = 4;
    area.data.x = c.bandX;
    area.data.y = c.bandY;
    c.band = static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTAREA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&area)));
}

void BuildPh(HWND w, CalibWindow& c) {
    DeviceContext* dev = c.dev;
    Groups(w, L"1) Preset demanded pH setpoints P1 and P2 for used calibration buffer solutions.\n2) Put pH "
              L"electrode into the 1st buffer solution, wait for stable signal and press button Calibrate P1.\n3) "
              L"Put pH electrode into the 2nd buffer solution, wait for stable signal and press button Calibrate "
              L"P2.\n4) Check calibration curve. Acceptable electrode: slope perc. in 85 - 105 %% and offset "
              L"+/-30 mV. If problem occurs, reset calibration by button Defaults and repeat points 2 & 3.",
              L"pH calibration", L"pH calibration curve");
    BuildGraph(w, c);
    const BOOL installed = Installed(dev, kPhProbe) ? TRUE : FALSE;
    // The five controls take rows 5 to 9 in the order of the list, the setpoints above the
    // readings.
    uint32_t row = 5;
    for (int id : {NVDM7_SETPOINT_P1, NVDM7_SETPOINT_P2, NVDM7_PH, NVDM7_PH_VOLTAGE, NVDM7_TEMP_P})
        DUI_CreateParamControl(w, id, dev, DUC_EDIT, nullptr, 0, row++);
    for (int id : {NVDM7_SETPOINT_P1, NVDM7_SETPOINT_P2}) EnableWindow(GetDlgItem(w, id), installed);
    for (int id : {NVDM7_PH, NVDM7_PH_VOLTAGE, NVDM7_TEMP_P}) SendDlgItemMessageW(w, id, EM_SETREADONLY, TRUE, 0);
    // 0x4 is bit 2 of the channel mask, next to the bits for A and B that BuildCond tests.
    const BOOL buttons = (dev->params[NVDM7_CHANNELS].val.u & 0x4) && installed ? TRUE : FALSE;
    Button(w, L"Calibrate", L" P1", 18, kCalibrate0, buttons);
    Button(w, L"Calibrate", L" P2", 97, kCalibrate1, buttons);
    Button(w, L"Defaults", L"", 176, kDefault0, buttons);
    // Seven rows, one for each label in FillPh.
    Info(w, 194, 160, 7);
}

// The electrode's line over the pH scale: the offset is its voltage at pH 7.
void Line(const NVDM7CalibRecord& r, const double* x, double* y) {
    // With an offset of 5 mV and a slope of -58 mV/pH, pH 0 gives 5 + 58 * 7 = 411 mV and pH 14
    // gives 5 - 406 = -401 mV.
    for (int i = 0; i < 2; ++i) y[i] = r.offset + r.slope * (x[i] - 7);
}

void FillPh(HWND w, CalibWindow& c) {
    const NVDM7State* s = NVDM7_State(c.dev);
    if (!s) return;
    // Slope and offset describe the line through both points, so one calibrated point is enough to
    // show the whole column. The row is not used.
    auto anyPoint = [](const CalibWindow& c, uint32_t) { return c.calibrated[0] || c.calibrated[1]; };
    FillTable(w, c,
              {L"Setpoint P1", L"Setpoint P2", L"P1 voltage [mV]", L"P2 voltage [mV]", L"pH slope [mV/pH]",
               L"pH slope perc. [%]", L"pH offset [mV]"},
              12, anyPoint);
    HWND g = GetDlgItem(w, kGraph);
    if (!g) return;
    Line(s->calibration, c.lineX, c.originY);
    Line(c.read, c.lineX, c.newY);
    const struct {
        int plot;
        double* y;
        bool visible;
    } plots[] = {{c.originPlot, c.originY, true}, {c.newPlot, c.newY, anyPoint(c, 0)}};
    for (const auto& p : plots) {
        GraphPlotInfo plot{};
        // Only visibility and data are sent; the name, colour and width stay as InsertPlot set
        // them.
        plot.mask = VSLGP_VISIBLE | VSLGP_DATA;
        plot.visible = p.visible ? 1 : 0;
        plot.data = GraphPlotData{1, 2, c.lineX, p.y};
        SendMessageW(g, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(p.plot), reinterpret_cast<LPARAM>(&plot));
    }
    // Scaling comes after both lines have their data and before the redraw, so the picture shows
    // the new range.
    SendMessageW(g, VSLM_GRAPH_AUTOSCALE, VSLG_AXIS_Y, 0);
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Gives the call the signature that CalibKind expects. The index is dropped, since one call resets
// both points, as defaultsAll says.
int PhDefaults(DeviceContext* dev, int) { return NVDM7_CalibratePhDefault(dev); }

const CalibKind kCond{478,
                      BuildCond,
                      FillCond,
                      {NVDM7_COND_A, NVDM7_COND_B, NVDM7_TEMP_A, NVDM7_TEMP_B},
                      {NVDM7_SETPOINT_A, NVDM7_SETPOINT_B},
                      NVDM7_CalibrateCond,
                      NVDM7_CalibrateCondDefault,
                      false,
                      L"Calibration conductivity failed!",
                      L"Default calibration conductivity failed!"};

const CalibKind kPh{544,
                    BuildPh,
                    FillPh,
                    {NVDM7_PH, NVDM7_TEMP_P, NVDM7_PH_VOLTAGE, 0},
                    {NVDM7_SETPOINT_P1, NVDM7_SETPOINT_P2},
                    NVDM7_CalibratePh,
                    PhDefaults,
                    true,
                    L"Calibration pH failed!\r\nBe aware that new setpoint should be distanced min. 1.0 pH from "
                    L"previously used other setpoint.",
                    L"Default calibration pH failed!"};

// ---- Both --------------------------------------------------------------------------------------

void Hold(HWND w, CalibWindow& c, const wchar_t* text) {
    // Tick leaves the text alone until this time has run down.
    c.holdMs = kHoldMs;
    SetDlgItemTextW(w, kStatusLine, T(text));
}

void Tick(HWND w, CalibWindow& c, const CalibKind& kind) {
    DeviceContext* dev = c.dev;
    const wchar_t* text = L"Ready";
    // While communication fails the readings keep their last values and only the status line
    // changes.
    if (dev->params[NVDM7_STATUS].status != 0) {
        ++c.errors;
        text = L"Communication error!";
    } else {
        for (int i : kind.live)
            if (i) DUI_UpdatePanelControl(w, i, dev, dev->params[i].status);
    }
    // From 2000 the hold drops by 250 a tick and reaches 250 after seven; the eighth tick finds
    // less than 251 and writes the status again. The result thus stays for about two seconds.
    if (c.holdMs < 251) {
        c.holdMs = 0;
        SetDlgItemTextW(w, kStatusLine, T(text));
    } else {
        c.holdMs -= 250;
    }
}

// A sequence of several exchanges in calibration mode; the link's lock keeps
// the worker's own exchanges out of it.
template <typename Sequence>
int Locked(DeviceContext* dev, Sequence run) {
    // Released when run has returned. Finish is called after that, so its message box does not
    // keep the worker's polls waiting.
    SLNK_Hold hold(dev);
    return run();
}

// After a sequence: the points it calibrated marked and a beep, or the
// failure told; the registers are read back either way.
void Finish(HWND w, CalibWindow& c, int which, bool both, int result, const wchar_t* failure) {
    if (result == 0) {
        for (int i = 0; i < 2; ++i)
            if (both || i == which) c.calibrated[i] = 1;
        c.failed = 0;
        // The sequence's lock is already released, so the beep takes it again for its own
        // exchange.
        Locked(c.dev, [&] { return NVDM7_Beep(c.dev, 2); });
    } else {
        c.failed = 1;
        DEV_MessageBox(w, T(failure), TR_GetTextW(L"Error"), L"VIVO7000_calib", MB_OK | MB_ICONERROR);
    }
    // Sent, so the registers are read and the table is filled before Finish returns. After a
    // failure this shows what the unit holds now.
    SendMessageW(w, CALM_READBACK, 0, 0);
}

INT_PTR CalibDlgProc(const CalibKind& kind, HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    CalibWindow* c = Of(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            // The driver state has to exist before the window is built, since its calibration
            // record supplies the previous values.
            if (!dev || !NVDM7_State(dev)) {
                EndDialog(w, -1);
                return TRUE;
            }
            c = new (std::nothrow) CalibWindow;
            if (!c) {
                EndDialog(w, -2);
                return TRUE;
            }
            c->dev = dev;
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
            RECT client{0, 0, 514, kind.clientHeight};
            // Adds the caption and frame, so that the client area, not the window, gets the size
            // the controls are laid out for.
            AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE, 0);
            SetWindowPos(w, nullptr, 0, 0, client.right - client.left, client.bottom - client.top, SWP_NOZORDER);
            kind.build(w, *c);
            // Scaling follows building because the controls are placed in unscaled pixels, and
            // centring comes last because it needs the final size.
            UTL_ScaleDialogToDpi(w);
            UTL_CenterOnMonitor(w);
            SetFocus(GetDlgItem(w, IDCANCEL));
            // The first readback runs before the timer starts, so the table is filled by the time
            // ticks arrive.
            SendMessageW(w, CALM_READBACK, 0, 0);
            SetTimer(w, kTimer, kTimerMs, nullptr);
            // FALSE keeps the focus on "Close", where it was just set; TRUE would let the dialog
            // manager move it.
            return FALSE;
        }
        case WM_DESTROY:
            KillTimer(w, kTimer);
            // Needs c->dev, so it comes before the delete. The pointer is cleared first as well,
            // so that a later message finds null instead of freed memory.
            if (c) DUI_ReleaseControls(w, c->dev);
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            delete c;
            return FALSE;
        default: break;
    }
    // Covers messages sent before WM_INITDIALOG has made the window's data.
    if (!c) return FALSE;
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimer) Tick(w, *c, kind);
            return TRUE;
        case CALM_READBACK:
            Locked(c->dev, [&] { return NVDM7_ReadCalibration(c->dev, &c->read); });
            SendMessageW(w, CALM_FILL, 0, 0);
            return TRUE;
        case CALM_FILL: kind.fill(w, *c); return TRUE;
        case CALM_CALIBRATE: {
            const int which = wParam ? 1 : 0;
            // Takes the setpoint from the edit into its record first, because the calibration gets
            // only the device and the index and would otherwise use the earlier value.
            DUI_ReadParamValue(w, kind.setpoint[which], c->dev);
            const int r = Locked(c->dev, [&] { return kind.calibrate(c->dev, which); });
            Finish(w, *c, which, false, r, kind.calibrateFailed);
            return TRUE;
        }
        case CALM_DEFAULT: {
            const int which = wParam ? 1 : 0;
            const int r = Locked(c->dev, [&] { return kind.defaults(c->dev, which); });
            Finish(w, *c, which, kind.defaultsAll, r, kind.defaultFailed);
            return TRUE;
        }
        case kWriteDone:
            // 0 is a finished write and 1 one that was not carried out; other results are shown as
            // a communication error.
            Hold(w, *c, lParam == 0 ? L"Done" : lParam == 1 ? L"Undone" : L"Communication error!");
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // A compensation value is taken when its field loses the focus, not at each keystroke.
            // The range test relies on the four reference and coefficient indexes lying together,
            // from NVDM7_TREF_A to NVDM7_TCOEF_B.
            if (&kind == &kCond && HIWORD(wParam) == EN_KILLFOCUS && id >= NVDM7_TREF_A && id <= NVDM7_TCOEF_B) {
                TakeCompensation(w, *c, id);
                return TRUE;
            }
            switch (id) {
                case kCalibrate0: SendMessageW(w, CALM_CALIBRATE, 0, 0); return TRUE;
                case kCalibrate1: SendMessageW(w, CALM_CALIBRATE, 1, 0); return TRUE;
                case kDefault0: SendMessageW(w, CALM_DEFAULT, 0, 0); return TRUE;
                case kDefault1: SendMessageW(w, CALM_DEFAULT, 1, 0); return TRUE;
                // Only hidden: the calibrated marks and new values are kept for the next showing,
                // and the timer goes on running.
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        }
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

}  // namespace

// Both procedures share CalibDlgProc and differ only in the kind passed; its address also tells
// the conductivity window apart in WM_COMMAND.
INT_PTR NVDM7_CondCalibDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CalibDlgProc(kCond, w, message, wParam, lParam);
}

INT_PTR NVDM7_PhCalibDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CalibDlgProc(kPh, w, message, wParam, lParam);
}

#endif
