// The main window's children and their places. Geometry is in 96-dpi
// pixels times the screen scale, truncated.
#include "app/main_layout.h"

#include <string>
#include <tuple>

#include "app/app_globals.h"
#include "app/graph_commands.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin/view_services.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"

namespace {

// Names the window property that holds the control bar's previous window procedure. Subclassing,
// APP_ControlBarProc and APP_ReleaseControlBar must all use this one name.
constexpr const wchar_t* kBarProp = L"CTLSTCTB2";
// Five entries, matching the count of 5 passed along with it on creation and again in each layout.
constexpr const char* kStatusParts = "160:230:*:40:100";

// Sizes that depend on the icon size, in pixels before scaling: icon edge, button width, height of
// the rebar bands, height of the axis fields, least width of the axis bar, and the left edges of
// its eight fields.
struct IconMetrics {
    int icon, button, band, text, barMin;
    int x[8];
};
// Indexed by the IconSize setting. Each step makes a button 8 pixels wider, and with five buttons
// ahead of the fields each left edge moves by 5 * 8 = 40: 128, 168, 208.
constexpr IconMetrics kMetrics[3] = {
    {16, 23, 22, 18, 580, {128, 195, 250, 265, 320, 435, 500, 515}},
    {24, 31, 30, 26, 620, {168, 235, 290, 305, 360, 475, 540, 555}},
    {32, 39, 38, 34, 660, {208, 275, 330, 345, 400, 515, 580, 595}},
};
// Widths of the eight fields, in the same order as IconMetrics::x and the items of
// BuildControlBar; they do not change with the icon size.
constexpr int kBarWidths[8] = {60, 50, 10, 50, 110, 60, 10, 60};

// A stored icon size outside 0 to 2 falls back to the small icons, so the table is not read out of
// bounds.
const IconMetrics& Metrics() {
    const int size = g_settings.IconSize;
    return kMetrics[size >= 0 && size <= 2 ? size : 0];
}

// The fraction is cut off: at a scale of 1.25, SX(10) is 12, not 12.5 or 13. Sums of scaled parts
// can thus differ by a pixel from one scaled sum.
int SX(double n) { return static_cast<int>(g_scaleX * n); }
int SY(double n) { return static_cast<int>(g_scaleY * n); }

// Creates a visible child at a dummy 10 by 10 size; the real place comes later, from the caller,
// the rebar or APP_LayoutChildren. For a child window the menu argument carries the control id, by
// which GetDlgItem finds it again.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInstance, nullptr);
    // Without this message the standard controls would draw in the old system font.
    if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return h;
}

// The order of ids fixes the image numbers that Btn refers to. The list belongs to whoever calls
// this; for the toolbars it is destroyed in APP_ReleaseControlBar.
HIMAGELIST Images(const int* ids, int count) {
    const int size = Metrics().icon;
    HIMAGELIST list = ImageList_Create(SX(size), SY(size), ILC_COLOR32 | ILC_MASK, count, 0);
    for (int i = 0; i < count; ++i) {
        HICON icon = static_cast<HICON>(LoadImageW(g_hInstance, MAKEINTRESOURCEW(ids[i]), IMAGE_ICON, size, size, 0));
        ImageList_AddIcon(list, icon);
        // ImageList_AddIcon copies the picture, so the icon itself can go at once.
        if (icon) DestroyIcon(icon);
    }
    return list;
}

TBBUTTON Btn(int image, int command, BYTE style = BTNS_BUTTON, BYTE state = TBSTATE_ENABLED) {
    return UTL_ToolbarButton(image, command, style, state);
}
TBBUTTON Sep() { return Btn(0, 0, BTNS_SEP, 0); }

// Makes a toolbar with its own image list. The CCS styles stop it from sizing and aligning itself
// to its parent, because the rebar band decides its place.
HWND Toolbar(HWND parent, int id, const int* icons, int iconCount, const TBBUTTON* buttons, int count) {
    HWND bar = Child(parent, L"ToolbarWindow32", L"",
                     TBSTYLE_FLAT | TBSTYLE_TRANSPARENT | TBSTYLE_TOOLTIPS | CCS_NORESIZE | CCS_NODIVIDER |
                         CCS_NOPARENTALIGN | WS_CLIPCHILDREN,
                     id);
    // The record size of this build (20 bytes where pointers are 32 bits).
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The bitmap size has to be set before buttons are added, and it must match the cells of the
    // image list made in Images.
    SendMessageW(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(SX(Metrics().icon), SY(Metrics().icon)));
    SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images(icons, iconCount)));
    SendMessageW(bar, TB_ADDBUTTONSW, count, reinterpret_cast<LPARAM>(buttons));
    return bar;
}

// Appends a band, -1 meaning behind the last one, so the order of calls is the order of the bands.
// minWidth is already scaled; the height comes from the icon size.
void AddBand(HWND rebar, HWND child, int minWidth) {
    REBARBANDINFOW band{};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
    band.fStyle = RBBS_CHILDEDGE;
    band.hwndChild = child;
    band.cxMinChild = static_cast<UINT>(minWidth);
    band.cyMinChild = static_cast<UINT>(SY(Metrics().band));
    band.cx = 0;
    SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

void BuildControlBar(HWND bar) {
    // Fills the axis bar with label, minimum, separator and maximum, first for the time axis and
    // then for the voltage axis, and sets what each edit accepts.
    const IconMetrics& m = Metrics();
    const int unit = g_settings.Units.index[UNITQ_TIME];
    // The two labels are named variables because the table below keeps pointers into them; they
    // must live until the loop has created the windows.
    const std::wstring timeLabel = PLT_FormatW(L"%s [%s]:", TR_GetTextW(L"Time"), UNIT_TimeUnitName(unit, 1));
    const std::wstring yLabel = PLT_FormatW(L"%s [mV]:", TR_GetTextW(L"Voltage"));
    const struct {
        int id;
        const wchar_t* cls;
        const wchar_t* text;
        DWORD style, ex;
    } items[8] = {
        {IDC_BAR_XLABEL, L"Static", timeLabel.c_str(), SS_RIGHT, 0},
        {IDC_BAR_XMIN, L"Edit", L"", ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
        {IDC_BAR_XSEP, L"Static", L"---", SS_CENTER, 0},
        {IDC_BAR_XMAX, L"Edit", L"", ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
        {IDC_BAR_YLABEL, L"Static", yLabel.c_str(), SS_RIGHT, 0},
        {IDC_BAR_YMIN, L"Edit", L"", ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
        {IDC_BAR_YSEP, L"Static", L"---", SS_CENTER, 0},
        {IDC_BAR_YMAX, L"Edit", L"", ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    };
    for (int i = 0; i < 8; ++i) {
        HWND h = Child(bar, items[i].cls, items[i].text, items[i].style, items[i].id, items[i].ex);
        // In this table an extended style marks the edits, so the column also decides the vertical
        // place: edits at 2, plain texts at 4, which brings their lines of text level.
        const bool edit = items[i].ex != 0;
        MoveWindow(h, SX(m.x[i]), edit ? SY(2) : SY(4), SX(kBarWidths[i]), SY(m.text), FALSE);
    }
    // Type in the upper 16 bits, decimals in the low bits as the time unit asks. Just the lower
    // limit is switched on, so the 0.0 passed as maximum below has no effect.
    const uint32_t timeFlags = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | static_cast<uint32_t>(UNIT_TimeDecimals(unit)) |
                               VSF_MINSET;
    // The lower limit is one minute before zero, converted to the unit that the edits show.
    const double minimum = UNIT_MinutesToUnit(unit, -1.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_BAR_XMIN), timeFlags, minimum, 0.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_BAR_XMAX), timeFlags, minimum, 0.0);
    // Three decimals and no limit flag, so negative values are allowed and both 0.0 arguments go
    // unused.
    const uint32_t yFlags = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | 3u;
    UTL_SetValidation(GetDlgItem(bar, IDC_BAR_YMIN), yFlags, 0.0, 0.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_BAR_YMAX), yFlags, 0.0, 0.0);
    // The fields are children of the bar, so their focus and colour messages arrive there;
    // subclassing the bar lets APP_ControlBarProc see them.
    UTL_SubclassWindow(bar, kBarProp, APP_ControlBarProc);
}

void Place(HWND parent, int id, int x, int y, int w, int h) {
    // A child that does not exist is passed over, so the layout can name controls that were not
    // created.
    if (HWND c = GetDlgItem(parent, id)) MoveWindow(c, x, y, w, h, TRUE);
}

}  // namespace

int APP_CreateChildren(HINSTANCE, HWND mainWindow, int width, int) {
    // Returns a Windows error code, 0 for success.
    if (!mainWindow) return ERROR_INVALID_HANDLE;
    const IconMetrics& m = Metrics();
    HWND rebar = Child(mainWindow, L"ReBarWindow32", L"",
                       RBS_VARHEIGHT | RBS_BANDBORDERS | CCS_NODIVIDER | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, IDC_REBAR,
                       WS_EX_TOOLWINDOW);
    SendMessageW(rebar, RB_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));

    // Btn's first argument is an index into this array, not the icon id: Btn(8, IDM_INIT) shows
    // icon 25. Inserting an id in the middle would shift the pictures of the buttons after it.
    static const int mainIcons[24] = {10, 11, 14, 15, 16, 18, 19, 20, 25, 26, 27, 28,
                                      29, 30, 40, 47, 48, 49, 52, 50, 51, 55, 56, 17};
    // Run, pause and stop are given state 0 and so start disabled. The band's least width below
    // counts on the 14 buttons and five separators here: with small icons at scale 1 it is 14 * 23
    // + 5 * 8 = 362.
    const TBBUTTON mainButtons[] = {
        Btn(0, IDM_METHOD_LOAD), Btn(1, IDM_METHOD_SAVE), Sep(), Btn(2, 10220), Btn(3, 10221), Btn(4, 10222),
        Btn(5, 10223), Sep(), Btn(8, IDM_INIT), Btn(10, IDM_RUN, BTNS_BUTTON, 0), Btn(16, IDM_PAUSE, BTNS_BUTTON, 0),
        Btn(11, IDM_STOP, BTNS_BUTTON, 0), Sep(), Btn(13, IDM_ONLINECFG, BTNS_CHECK), Btn(15, IDM_SPECTRUM), Sep(),
        Btn(18, IDM_SNAPSHOT), Sep(), Btn(21, IDM_CRITSTOP)};
    HWND toolbar = Toolbar(rebar, IDC_TOOLBAR, mainIcons, 24, mainButtons,
                           static_cast<int>(sizeof(mainButtons) / sizeof(mainButtons[0])));
    static const int barIcons[5] = {31, 32, 33, 34, 35};
    const TBBUTTON barButtons[] = {Btn(0, IDM_ZOOMPREV), Btn(1, IDM_ZOOMDEFAULT), Btn(2, IDM_ZOOMNEXT), Sep(),
                                   Btn(3, IDM_XAXISMODE, BTNS_CHECK), Btn(4, IDM_YAXISMODE, BTNS_CHECK)};
    // The last argument counts the separator too: five buttons and one gap, with the axis fields
    // following to their right.
    HWND controlBar = Toolbar(rebar, IDC_CONTROLBAR, barIcons, 5, barButtons, 6);
    BuildControlBar(controlBar);
    // The bars live in the rebar, which passes their commands and
    // notifications on to the main window.
    AddBand(rebar, toolbar, 14 * SX(m.button) + 5 * SX(8));
    AddBand(rebar, controlBar, SX(m.barMin));

    HWND status = Child(mainWindow, L"msctls_statusbar32", L"", SBARS_SIZEGRIP, IDC_STATUSBAR);
    GUI_SetStatusParts(mainWindow, IDC_STATUSBAR, 5, kStatusParts);
    RECT sr{};
    GetWindowRect(status, &sr);
    // A status bar that reports no height is taken as 20 pixels, so that the icons get a sensible
    // place.
    const int statusHeight = sr.bottom - sr.top > 0 ? sr.bottom - sr.top : 20;
    for (int i = 0; i < 3; ++i) {
        // The three icons are children of the status bar and have consecutive ids from
        // IDC_ICON_RUNSTATE; APP_LayoutChildren finds them by the same sum.
        HWND icon = Child(status, L"Static", L"", SS_ICON | SS_REALSIZEIMAGE, IDC_ICON_RUNSTATE + i);
        // Counted from the right edge in unscaled pixels: at a width of 1000 they stand at 911,
        // 928 and 945.
        MoveWindow(icon, width - 89 + 17 * i, (statusHeight - 16) / 2 + 1, 16, 16, FALSE);
    }

    const DWORD group = BS_GROUPBOX;
    Child(mainWindow, L"Button", TR_GetTextW(L"Overview"), group, IDC_OVERVIEW, WS_EX_TRANSPARENT);
    Child(mainWindow, L"Edit", L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, IDC_INFOTEXT, WS_EX_CLIENTEDGE);
    Child(mainWindow, L"Button", TR_GetTextW(L"Operations"), group, IDC_GRP_OPERATIONS, WS_EX_TRANSPARENT);
    Child(mainWindow, L"Button", TR_GetTextW(L"Critical stop"), BS_PUSHBUTTON, IDC_BTN_CRITSTOP);
    Child(mainWindow, L"Button", TR_GetTextW(L"Marks"), group, IDC_GRP_MARKS, WS_EX_TRANSPARENT);
    Child(mainWindow, L"Button", TR_GetTextW(L"Add"), BS_PUSHBUTTON, IDC_BTN_ADDMARK);
    Child(mainWindow, L"Button", TR_GetTextW(L"Devices"), group, IDC_GRP_DEVICES, WS_EX_TRANSPARENT);
    Child(mainWindow, L"Button", TR_GetTextW(L"Autozero"), BS_PUSHBUTTON, IDC_BTN_AUTOZERO);
    Child(mainWindow, L"Button", TR_GetTextW(L"Spectrum"), BS_PUSHBUTTON, IDC_BTN_SPECTRUM);
    // These three controls exist only if the setting is on at creation. Switching it on later
    // makes the layout leave room for them but does not create them.
    if (g_settings.MainRightPanel) {
        Child(mainWindow, L"Button", TR_GetTextW(L"FC control"), group, IDC_GRP_FC, WS_EX_TRANSPARENT);
        Child(mainWindow, L"Button", TR_GetTextW(L"C/W"), BS_PUSHBUTTON, IDC_BTN_MAKECW);
        Child(mainWindow, L"Button", TR_GetTextW(L"NEXT"), BS_PUSHBUTTON, IDC_BTN_MAKENEXT);
    }

    // The main window keeps the zoom history and the cursor read-out from
    // the graph's notifications.
    HWND graph = Child(mainWindow, L"VslGraphClass", L"", VSLS_NOTIFY | VSLS_NOTIFYMOVE, IDC_GRAPH);
    RECT rr{};
    GetWindowRect(rebar, &rr);
    // A first place just below the bars, until APP_LayoutChildren works out the final one.
    MoveWindow(graph, SX(10), (rr.bottom - rr.top) + 85, width - SX(20), 250, FALSE);
    APP_SetUpTimeGraph(graph, g_settings.Units.index[UNITQ_TIME]);
    // The graph starts on the ranges the axis bar shows; automatic axes
    // follow the data once there are some.
    for (const auto& [axis, lo, hi] : {std::tuple{VSLG_AXIS_X, g_settings.XAxisMin, g_settings.XAxisMax},
                                       std::tuple{VSLG_AXIS_Y, g_settings.YAxisMin, g_settings.YAxisMax}}) {
        GraphAxisInfo range{};
        range.mask = VSLGA_MIN | VSLGA_MAX;
        range.min = lo;
        // An empty or reversed range is widened to one unit: stored limits of 0 and 0 give an axis
        // from 0 to 1.
        range.max = hi > lo ? hi : lo + 1;
        SendMessageW(graph, VSLM_GRAPH_SETAXIS, static_cast<WPARAM>(axis), reinterpret_cast<LPARAM>(&range));
    }
    PSEL_ApplyGraphVisibility(graph, &g_settings);
    PSEL_ApplyGraphColors(graph, &g_settings, GetSysColor(COLOR_BTNFACE), g_stateRatio);

    HWND panel = Child(mainWindow, L"VslRectsClass", L"", 0, IDC_SIGNALPANEL);
    RectsInfo info{};
    SendMessageW(panel, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The record was read first and the mask is then set to the frame, so that is the part this
    // call asks the panel to change.
    info.mask = VSLRI_FRAME;
    info.frameVisible = 0;
    info.margin = 0;
    SendMessageW(panel, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&info));
    return 0;
}

// Places all children for a client area of the given size. The bars come first, since everything
// else is measured from their heights; the graph gets what is left between the groups and the
// signal panel.
int APP_LayoutChildren(HWND mainWindow, int width, int height, int sizeClass) {
    if (!mainWindow) return ERROR_INVALID_HANDLE;
    int W = width, H = height;
    // Two zeros ask for the current client size, for callers that do not know it.
    if (W == 0 && H == 0) {
        RECT c{};
        GetClientRect(mainWindow, &c);
        W = c.right;
        H = c.bottom;
    }
    HWND rebar = GetDlgItem(mainWindow, IDC_REBAR);
    HWND status = GetDlgItem(mainWindow, IDC_STATUSBAR);
    // The bars size themselves on WM_SIZE, and the rebar may wrap its bands into more rows, so
    // their heights are read after these messages.
    SendMessageW(rebar, WM_SIZE, 0, MAKELPARAM(W, H));
    SendMessageW(status, WM_SIZE, 0, MAKELPARAM(W, H));
    RECT rr{}, sr{};
    GetWindowRect(rebar, &rr);
    GetWindowRect(status, &sr);
    const int R = rr.bottom - rr.top, S = sr.bottom - sr.top;

    GUI_SetStatusParts(mainWindow, IDC_STATUSBAR, 5, kStatusParts);
    // Placed relative to the status bar, their parent, and moved along with its right edge.
    for (int i = 0; i < 3; ++i) Place(status, IDC_ICON_RUNSTATE + i, W - 89 + 17 * i, (S - 16) / 2 + static_cast<int>(g_scaleY), 16, 16);

    // Takes the width left of the three groups. With W = 1000 at scale 1 it runs from 10 to 570,
    // and operations starts at 571.
    Place(mainWindow, IDC_OVERVIEW, SX(10), R + SY(4), W - SX(440), SY(67));
    Place(mainWindow, IDC_INFOTEXT, SX(19), R + SY(21), W - SX(458), SY(47));
    // One pixel less than 140 leaves a gap between neighbours: at W = 1000 the groups cover 571 to
    // 710, 711 to 850 and 851 to 990.
    const int groupW = SX(140) - 1, groupH = SY(67), top = R + SY(4);
    Place(mainWindow, IDC_GRP_OPERATIONS, W + 1 - SX(430), top, groupW, groupH);
    Place(mainWindow, IDC_GRP_MARKS, W + 1 - SX(290), top, groupW, groupH);
    Place(mainWindow, IDC_GRP_DEVICES, W + 1 - SX(150), top, groupW, groupH);
    const int bw = SX(120), bh = SY(22);
    Place(mainWindow, IDC_BTN_CRITSTOP, W - SX(420), R + SY(21), bw, bh);
    Place(mainWindow, IDC_BTN_ADDMARK, W - SX(280), R + SY(21), bw, bh);
    Place(mainWindow, IDC_BTN_AUTOZERO, W - SX(140), R + SY(21), bw, bh);
    Place(mainWindow, IDC_BTN_SPECTRUM, W - SX(140), R + SY(43), bw, bh);
    const bool right = g_settings.MainRightPanel != 0;
    if (right) {
        // Directly under the devices group, in the same column; the graph is made narrower below
        // to leave this strip free.
        Place(mainWindow, IDC_GRP_FC, W + 1 - SX(150), R + SY(71), groupW, groupH);
        Place(mainWindow, IDC_BTN_MAKECW, W - SX(140), R + SY(88), bw, bh);
        Place(mainWindow, IDC_BTN_MAKENEXT, W - SX(140), R + SY(110), bw, bh);
    }

    HWND panel = GetDlgItem(mainWindow, IDC_SIGNALPANEL);
    // The panel says how many rows its boxes need at this width; the answer is held between 1 and
    // 4, so the graph does not lose all its height to the boxes.
    int rows = static_cast<int>(SendMessageW(panel, VSLM_RECTS_GETROWSNEEDED, 1, W - SX(20)));
    rows = rows < 1 ? 1 : (rows > 4 ? 4 : rows);
    SendMessageW(panel, VSLM_SETPROP, VSLP_RECTS_ROWS, rows);
    int h = PSEL_GetBoxHeight(panel, sizeClass);
    // A title adds one line of text to each row of boxes.
    if (g_settings.BoxTitleMode) h += PSEL_GetFontHeight(0, 5);
    // Counted up from the status bar. With H = 700, S = 20, two rows and h = 50 at scale 1, the
    // panel starts at 700 - 102 - 20 + 1 = 579 and is 99 high, ending at 678, just above the
    // status bar at 680.
    const int panelTop = H - SY(rows * h + 2) - S + 1;
    Place(mainWindow, IDC_SIGNALPANEL, SX(10), panelTop, W - SX(20), SY(rows * h - 1));
    // Starts below the groups and ends just above the panel: with R = 60 in the same example it
    // covers 136 to 577. With the right-hand column its right edge is at W - 150, where the FC
    // group begins.
    Place(mainWindow, IDC_GRAPH, SX(10), R + SY(76), right ? W - SX(160) : W - SX(20),
          H - R - S - SY(rows * h + 79));
    return 0;
}

// Sees the messages of the axis fields before the toolbar does and passes on all but the colour
// requests it answers itself.
LRESULT CALLBACK APP_ControlBarProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The four texts are drawn with a transparent background so that the bar shows through.
    if (msg == WM_CTLCOLORSTATIC) {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id == IDC_BAR_XLABEL || id == IDC_BAR_XSEP || id == IDC_BAR_YLABEL || id == IDC_BAR_YSEP)
            return reinterpret_cast<LRESULT>(UTL_SetTransparentBk(reinterpret_cast<HDC>(wParam)));
    }
    // An axis edit that loses the focus gives its value to the graph.
    if (msg == WM_COMMAND && HIWORD(wParam) == EN_KILLFOCUS && g_hwndMain)
        APP_AxisEditDone(g_hwndMain, LOWORD(wParam));
    // The previous procedure is read from the window each time; once the property is gone, the
    // default procedure takes over.
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(window, kBarProp));
    return previous ? CallWindowProcW(previous, window, msg, wParam, lParam) : DefWindowProcW(window, msg, wParam, lParam);
}

int APP_ReleaseControlBar(HWND mainWindow) {
    // The bars do not own their image lists; they go with the window.
    for (int id : {IDC_TOOLBAR, IDC_CONTROLBAR})
        if (HWND b = APP_GetBarItem(mainWindow, id))
            ImageList_Destroy(reinterpret_cast<HIMAGELIST>(SendMessageW(b, TB_SETIMAGELIST, 0, 0)));
    // Fetched separately because the steps below concern the axis bar alone. The result is 1 if it
    // was there to release, otherwise 0.
    HWND bar = APP_GetBarItem(mainWindow, IDC_CONTROLBAR);
    if (!bar) return 0;
    // Validation comes off the four edits that BuildControlBar gave it to, while they still exist.
    for (int id : {IDC_BAR_XMIN, IDC_BAR_XMAX, IDC_BAR_YMIN, IDC_BAR_YMAX}) UTL_RemoveValidation(GetDlgItem(bar, id));
    UTL_UnsubclassWindow(bar, kBarProp);
    return 1;
}

// The bars are children of the rebar, and GetDlgItem looks at direct children only, so the search
// takes two steps. Null if either window is missing.
HWND APP_GetBarItem(HWND mainWindow, int id) {
    HWND rebar = mainWindow ? GetDlgItem(mainWindow, IDC_REBAR) : nullptr;
    return rebar ? GetDlgItem(rebar, id) : nullptr;
}

int APP_SetYAxisLabel(HWND controlBar, const wchar_t* quantity, const wchar_t* unit) {
    if (!controlBar) return 0;
    wchar_t title[128];
    PSEL_FormatQuantityUnit(quantity, unit, title, 128);
    HWND label = GetDlgItem(controlBar, IDC_BAR_YLABEL);
    SetWindowTextW(label, title);
    // The label draws no background of its own, so the old text would show behind the new one. The
    // area under it is therefore invalidated in the rebar, with erasing.
    RECT r{};
    GetWindowRect(label, &r);
    HWND rebar = GetParent(controlBar);
    // GetWindowRect gives screen coordinates, while InvalidateRect wants those of the rebar; the
    // count of 2 converts both corners of the rectangle.
    MapWindowPoints(nullptr, rebar, reinterpret_cast<POINT*>(&r), 2);
    InvalidateRect(rebar, &r, TRUE);
    return 1;
}
