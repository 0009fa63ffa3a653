// The data window's children, their layout on every resize and the stored
// place of the window (see data_window_layout.h).
#include "datawin/data_window_layout.h"

#include <algorithm>
#include <cwchar>

#include "datawin/data_window.h"
#include "datawin/info_tabs.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin/view_services.h"
#include "datawin/window_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"

namespace {

// Creates the data window's child controls, places them again for each new client size and
// converts the window's place to and from the unscaled form kept in the settings.
// DW_CreateControls must run first, because DW_LayoutControls finds the children by id and asks
// the two splitters where the columns divide. The toolbar is subclassed to serve the axis fields
// lying on it, and DW_RemoveAxisValidation undoes this. Lengths written for 96 dpi pass through
// Scale, and pixel values are divided by the same factors before they are stored.
constexpr const wchar_t* kBarProp = L"DWTOOLBAR";
constexpr const char* kStatusParts = "3*:2*:120";
constexpr int kTabHeight = 25;
constexpr int kSplitter = 5;

struct Scale {
    double x = 1.0, y = 1.0;
    // The factors are read on construction, so each function makes its own local Scale. X and Y
    // drop the fraction: at a factor of 1.25 a length of 25 gives 31.
    Scale() { UTL_GetScreenScale(&x, &y); }
    int X(double n) const { return static_cast<int>(n * x); }
    int Y(double n) const { return static_cast<int>(n * y); }
};

// Never returns null. While there are no current settings all callers share one static default
// set, so values written to it last only as long as the process.
ProgramSettings* Settings() {
    static ProgramSettings defaults;
    ProgramSettings* s = SET_GetCurrent();
    return s ? s : &defaults;
}

// 0 small, 1 medium, 2 large toolbar images.
int SizeClass() {
    const int mode = Settings()->IconSize;
    // Any other stored value falls back to 0, because the result indexes the three x columns in
    // CreateAxisBar.
    return mode >= 0 && mode <= 2 ? mode : 0;
}
int IconPixels() { return UTL_ToolbarIconPixels(SizeClass()); }

int TimeUnit() { return Settings()->Units.index[UNITQ_TIME]; }

HWND Make(HWND parent, HINSTANCE instance, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
          DWORD exStyle = 0) {
    // The 10 x 10 place is provisional and the caller sets the real one. For a child window the
    // menu argument carries the control id, widened to pointer size first.
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return h;
}

// The statics of the axis bar are drawn on the toolbar's face, and the
// edits' focus changes reach the window that keeps the axes.
LRESULT CALLBACK ToolbarProc(HWND bar, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The statics are children of the toolbar, so their colour request arrives here and not at the
    // data window. The value returned is the background brush.
    if (msg == WM_CTLCOLORSTATIC) {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id == IDC_DW_XLABEL || id == IDC_DW_XSEP || id == IDC_DW_YLABEL || id == IDC_DW_YSEP)
            return reinterpret_cast<LRESULT>(UTL_SetTransparentBk(reinterpret_cast<HDC>(wParam)));
    }
    // A non-zero lParam means that a control sent the command. The edits' parent is the toolbar,
    // so without this step the data window would not hear from them.
    if (msg == WM_COMMAND && lParam != 0) return SendMessageW(GetParent(bar), msg, wParam, lParam);
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(bar, kBarProp));
    return previous ? CallWindowProcW(previous, bar, msg, wParam, lParam) : DefWindowProcW(bar, msg, wParam, lParam);
}

HWND CreateToolbar(HINSTANCE instance, HWND window) {
    HWND bar = Make(window, instance, TOOLBARCLASSNAMEW, L"",
                    TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | WS_CLIPCHILDREN,
                    IDC_DW_TOOLBAR);
    if (!bar) return nullptr;
    const BYTE on = TBSTATE_ENABLED;
    const auto B = UTL_ToolbarButton;
    // The last argument is the starting state: the buttons with 0 stay disabled until
    // DW_EnableToolbarButtons sets them, while the zoom and axes buttons work from the start.
    const TBBUTTON buttons[] = {B(0, IDM_FILE_INFO, BTNS_BUTTON, 0),    B(0, 0, BTNS_SEP, 0),
                                B(6, IDM_DW_OVERLAY, BTNS_CHECK, 0),    B(7, IDM_DW_PLOTSCALING, BTNS_CHECK, 0),
                                B(1, IDM_DW_SHOWALL, BTNS_BUTTON, 0),   B(0, 0, BTNS_SEP, 0),
                                B(2, IDM_DW_ZOOMPREV, BTNS_BUTTON, on), B(3, IDM_DW_ZOOMDEFAULT, BTNS_BUTTON, on),
                                B(4, IDM_DW_ZOOMNEXT, BTNS_BUTTON, on), B(0, 0, BTNS_SEP, 0),
                                B(5, IDM_DW_XYAXES, BTNS_CHECK, on)};
    const int icons[8] = {37, 38, 31, 32, 33, 39, 45, 46};
    UTL_FillToolbar(bar, instance, SizeClass(), icons, 8, buttons, static_cast<int>(sizeof buttons / sizeof buttons[0]));
    return bar;
}

void CreateAxisBar(HINSTANCE instance, HWND bar, const Scale& s) {
    const int unit = TimeUnit();
    wchar_t xLabel[64], yLabel[64];
    PLT_snwprintf(xLabel, 64, L"%s [%s]:", TR_GetTextW(L"Time"), UNIT_TimeUnitName(unit, 1));
    PLT_snwprintf(yLabel, 64, L"%s []:", TR_GetTextW(L"Voltage"));
    const int c = SizeClass();
    // Each item has one x position per toolbar size, since larger buttons push the fields to the
    // right. With medium images and a factor of 1.5 the x minimum starts at 336 * 1.5 = 504 and is
    // 90 pixels wide.
    const struct {
        int id;
        const wchar_t* cls;
        const wchar_t* text;
        int x[3];
        int y, width;
        bool edit;
    } items[8] = {
        {IDC_DW_XLABEL, L"Static", xLabel, {208, 271, 335}, 4, 60, false},
        {IDC_DW_XMIN, L"Edit", L"", {273, 336, 400}, 2, 60, true},
        {IDC_DW_XSEP, L"Static", L"---", {338, 401, 465}, 4, 10, false},
        {IDC_DW_XMAX, L"Edit", L"", {353, 416, 480}, 2, 60, true},
        {IDC_DW_YLABEL, L"Static", yLabel, {418, 481, 545}, 4, 110, false},
        {IDC_DW_YMIN, L"Edit", L"", {533, 596, 660}, 2, 70, true},
        {IDC_DW_YSEP, L"Static", L"---", {608, 671, 735}, 4, 10, false},
        {IDC_DW_YMAX, L"Edit", L"", {623, 686, 750}, 2, 70, true},
    };
    for (const auto& item : items) {
        // The width of 10 doubles as the mark of a separator, which is centred; the labels are
        // right-aligned against their edits. A label given that width would be centred too.
        HWND h = Make(bar, instance, item.cls, item.text,
                      item.edit ? ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP : (item.width == 10 ? SS_CENTER : SS_RIGHT),
                      item.id, item.edit ? WS_EX_CLIENTEDGE : 0);
        MoveWindow(h, s.X(item.x[c]), s.Y(item.y), s.X(item.width), s.Y(item.edit ? IconPixels() : 18), FALSE);
    }
    // The value type sits in the upper 16 bits and the number of decimals in the lower ones. The
    // time decimals follow the unit, the y fields use 3.
    const uint32_t xFlags = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | static_cast<uint32_t>(UNIT_TimeDecimals(unit));
    const uint32_t yFlags = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | 3u;
    UTL_SetValidation(GetDlgItem(bar, IDC_DW_XMIN), xFlags, 0.0, 0.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_DW_XMAX), xFlags, 0.0, 0.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_DW_YMIN), yFlags, 0.0, 0.0);
    UTL_SetValidation(GetDlgItem(bar, IDC_DW_YMAX), yFlags, 0.0, 0.0);
    UTL_SubclassWindow(bar, kBarProp, ToolbarProc);
}

void SetUpGraph(HWND graph) {
    APP_SetUpTimeGraph(graph, TimeUnit());
    PSEL_ApplyGraphVisibility(graph, Settings());
    PSEL_ApplyGraphColors(graph, Settings(), 0, 1.0);
    PSEL_ApplyGraphFonts(graph, Settings()->DataFontMode);
    GraphAxisInfo a{};
    // Only the range is masked in, so the zeroed rest of the structure is not applied. The x axis
    // starts at 0 to 3.
    a.mask = VSLGA_MIN | VSLGA_MAX;
    a.min = 0.0;
    a.max = 3.0;
    SendMessageW(graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&a));
}

// The mode says what a resize preserves: 1 keeps the distance from the far edge, 0 the distance
// from the near one.
HWND Splitter(HINSTANCE instance, HWND window, DWORD orientation, int mode, int id) {
    HWND h = Make(window, instance, L"VslSplitterClass", L"", orientation | VSLSS_RELAYOUT, id);
    SplitterInfo info{};
    info.mask = VSLPI_MODE;
    info.mode = mode;
    SendMessageW(h, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&info));
    return h;
}

int ToolbarHeight() { return UTL_ToolbarHeight(SizeClass()); }

int StatusHeight(HWND status) {
    // The status bar chooses its own height, so it is measured, and only after the bar has handled
    // WM_SIZE.
    RECT r{};
    GetWindowRect(status, &r);
    return r.bottom - r.top;
}

}  // namespace

int DW_CreateControls(HINSTANCE instance, HWND window, int width, int height, int rightWidth, int rightHeight) {
    if (!window) return 0;
    const Scale s;
    HWND bar = CreateToolbar(instance, window);
    CreateAxisBar(instance, bar, s);
    MoveWindow(bar, 0, 0, width, ToolbarHeight(), FALSE);
    HWND status = Make(window, instance, STATUSCLASSNAMEW, L"", 0, IDC_DW_STATUS);
    // A status bar docks itself at the bottom of its parent on WM_SIZE whatever the parameters
    // say. This must come before StatusHeight is read below.
    SendMessageW(status, WM_SIZE, 0, 0);
    GUI_SetStatusParts(window, IDC_DW_STATUS, 3, kStatusParts);
    const int top = ToolbarHeight(), tab = s.Y(kTabHeight);
    const int bottom = height - StatusHeight(status) - tab;
    HWND files = Make(window, instance, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, IDC_DW_FILETABS);
    MoveWindow(files, 0, top, width, tab, FALSE);
    DW_SubclassTab(files);
    HWND plots = Make(window, instance, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | TCS_BUTTONS | TCS_BOTTOM, IDC_DW_PLOTTABS);
    MoveWindow(plots, 0, bottom, width, tab, FALSE);
    const int graphTop = top + tab, graphHeight = std::max(0, bottom - 1 - graphTop);
    // The 7 is a 1 pixel margin on each side plus the splitter's 5. With width 1000 and rightWidth
    // 300 the graph gets 693, the splitter starts at 694 and the right column covers 699 to 999.
    const int graphWidth = std::max(0, width - rightWidth - 7);
    HWND graph = Make(window, instance, L"VslGraphClass", L"", VSLS_NOTIFY | VSLS_NOTIFYMOVE, IDC_DW_GRAPH);
    MoveWindow(graph, 1, graphTop, graphWidth, graphHeight, FALSE);
    SetUpGraph(graph);
    // The right column keeps its width when the window grows; the split
    // between its two tab controls keeps its distance from the top.
    HWND vsplit = Splitter(instance, window, VSLSS_VERT, 1, IDC_DW_VSPLIT);
    MoveWindow(vsplit, 1 + graphWidth, graphTop, kSplitter, graphHeight, FALSE);
    const int rightX = 1 + graphWidth + kSplitter;
    HWND hsplit = Splitter(instance, window, VSLSS_HORZ, 0, IDC_DW_HSPLIT);
    MoveWindow(hsplit, rightX, graphTop + rightHeight, std::max(0, width - graphWidth - 7), kSplitter, FALSE);
    // Each splitter is told the client size its place belongs to; DW_LayoutControls later asks it
    // for a position with the new size.
    for (HWND split : {vsplit, hsplit}) SendMessageW(split, VSLM_SPLIT_SETPARENTSIZE, 0, MAKELPARAM(width, height));
    HWND right1 = Make(window, instance, WC_TABCONTROLW, L"right1", WS_CLIPSIBLINGS, IDC_DW_INFOTABS);
    MoveWindow(right1, rightX, graphTop, rightWidth, rightHeight, FALSE);
    HWND right2 = Make(window, instance, WC_TABCONTROLW, L"right2", WS_CLIPSIBLINGS, IDC_DW_MARKTABS);
    const int right2Top = graphTop + rightHeight + kSplitter;
    // A stored upper height can exceed the graph's height; the lower tab control then gets height
    // 0 instead of a negative one.
    MoveWindow(right2, rightX, right2Top, rightWidth, std::max(0, graphTop + graphHeight - right2Top), FALSE);
    return 1;
}

int DW_LayoutControls(HWND window, int width, int height) {
    if (!window) return 0;
    // Only two zeros together ask for the current client size; a single zero is laid out as given.
    if (width == 0 && height == 0) {
        RECT c{};
        GetClientRect(window, &c);
        width = c.right;
        height = c.bottom;
    }
    const Scale s;
    const LPARAM size = MAKELPARAM(width, height);
    HWND vsplit = GetDlgItem(window, IDC_DW_VSPLIT), hsplit = GetDlgItem(window, IDC_DW_HSPLIT);
    // Both positions are asked for with the new size before either splitter is moved. The
    // splitters are told that size only at the end, once they stand in their new places.
    const int vpos = static_cast<int>(SendMessageW(vsplit, VSLM_SPLIT_GETPOS, 0, size));
    const int hpos = static_cast<int>(SendMessageW(hsplit, VSLM_SPLIT_GETPOS, 0, size));
    // The position is taken as the middle of the 5 pixel splitter: 696 gives a graph of 693 and a
    // splitter from 694, two pixels before the middle. The lower limit keeps the graph at least
    // 217 wide, even if the right column shrinks to 0.
    const int graphWidth = std::max(vpos, 220) - 3;
    const int barHeight = ToolbarHeight(), tab = s.Y(kTabHeight);
    MoveWindow(GetDlgItem(window, IDC_DW_TOOLBAR), 0, 0, width, barHeight, TRUE);
    HWND status = GetDlgItem(window, IDC_DW_STATUS);
    SendMessageW(status, WM_SIZE, 0, size);
    GUI_SetStatusParts(window, IDC_DW_STATUS, 3, kStatusParts);
    const int plotTop = height - StatusHeight(status) - tab;
    MoveWindow(GetDlgItem(window, IDC_DW_FILETABS), 0, barHeight, width, tab, TRUE);
    MoveWindow(GetDlgItem(window, IDC_DW_PLOTTABS), 0, plotTop, width, tab, TRUE);
    const int top = barHeight + tab, graphHeight = std::max(0, plotTop - 1 - top);
    MoveWindow(GetDlgItem(window, IDC_DW_GRAPH), 1, top, graphWidth, graphHeight, TRUE);
    MoveWindow(vsplit, 1 + graphWidth, top, kSplitter, graphHeight, TRUE);
    const int rightX = 1 + graphWidth + kSplitter, rightWidth = std::max(0, width - graphWidth - 7);
    // The same centring downwards: with top 55 and hpos 257 the upper tab control is 200 high and
    // the splitter starts at 255. A position above the tabs gives height 0.
    const int rightHeight = std::max(0, hpos - top - 2);
    MoveWindow(hsplit, rightX, top + rightHeight, rightWidth, kSplitter, TRUE);
    for (HWND split : {vsplit, hsplit}) SendMessageW(split, VSLM_SPLIT_SETPARENTSIZE, 0, size);
    HWND right1 = GetDlgItem(window, IDC_DW_INFOTABS), right2 = GetDlgItem(window, IDC_DW_MARKTABS);
    MoveWindow(right1, rightX, top, rightWidth, rightHeight, TRUE);
    const int right2Top = top + rightHeight + kSplitter;
    MoveWindow(right2, rightX, right2Top, rightWidth, std::max(0, top + graphHeight - right2Top), TRUE);
    // The pages are fitted only now, because they take their size from tab controls that have just
    // been moved.
    DW_FitTabPages(right1);
    DW_FitTabPages(right2);
    RECT rc{};
    GetClientRect(right1, &rc);
    // Stored without the scale, so the column keeps its apparent size on another screen: 300
    // pixels at a factor of 1.5 are stored as 200.
    Settings()->DataTabRightWidth = static_cast<int32_t>(rc.right / s.x);
    Settings()->DataTabRightHeight = static_cast<int32_t>(rc.bottom / s.y);
    InvalidateRect(window, nullptr, TRUE);
    return 1;
}

int DW_RemoveAxisValidation(HWND window) {
    HWND bar = window ? GetDlgItem(window, IDC_DW_TOOLBAR) : nullptr;
    if (!bar) return 0;
    // Must run while the toolbar and its edits still exist, since they are looked up by id.
    for (int id : {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX}) UTL_RemoveValidation(GetDlgItem(bar, id));
    UTL_UnsubclassWindow(bar, kBarProp);
    // The toolbar does not own its image list.
    UTL_FreeToolbarImages(bar);
    return 1;
}

int DW_EnableToolbarButtons(HWND toolbar, const MeasData* md) {
    if (!toolbar) return 0;
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_FILE_INFO, md != nullptr);
    // The null test comes first and guards the access to the plot set; a record with no hidden
    // plot leaves the button disabled.
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_SHOWALL, md != nullptr && CH_CountHiddenPlots(&md->plotSet) > 0);
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_OVERLAY, TRUE);
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_PLOTSCALING, TRUE);
    return 1;
}

int DW_SetYAxisLabel(HWND toolbar, const wchar_t* quantity, const wchar_t* unit) {
    HWND label = toolbar ? GetDlgItem(toolbar, IDC_DW_YLABEL) : nullptr;
    if (!label) return 0;
    wchar_t text[128] = L"";
    // The limit is one below the buffer size to leave room for the colon: a text of 126 characters
    // gets it at index 126 and the terminator at 127. An empty text gets no colon, so the label
    // goes blank.
    PSEL_FormatQuantityUnit(quantity, unit, text, 127);
    const size_t n = std::wcslen(text);
    if (n > 0) text[n] = L':', text[n + 1] = 0;
    SetWindowTextW(label, text);
    // The label is drawn with a transparent background, so the toolbar must repaint or the old
    // text would show through.
    InvalidateRect(toolbar, nullptr, TRUE);
    return 1;
}

bool DW_ToolbarTip(NMHDR* header) {
    static const UTL_ToolTip tips[] = {
        {IDM_FILE_INFO, L"Data information"}, {IDM_DW_SHOWALL, L"Show all plots"},
        {IDM_DW_OVERLAY, L"Overlay mode"},    {IDM_DW_PLOTSCALING, L"Plot scaling mode"},
        {IDM_DW_ZOOMPREV, L"Previous zoom"},  {IDM_DW_ZOOMDEFAULT, L"Default zoom"},
        {IDM_DW_ZOOMNEXT, L"Next zoom"},      {IDM_DW_XYAXES, L"XY-axes mode"}};
    return UTL_AnswerToolTip(header, tips, static_cast<int>(sizeof tips / sizeof tips[0])) != 0;
}

void DW_TrackWindowPos(HWND window, WINDOWPOS* pos) {
    if (!window || !pos) return;
    const Scale s;
    // The size is changed in the structure before Windows applies it, so a smaller window never
    // appears. At a factor of 1.5 a requested width of 900 becomes 1080.
    if (!(pos->flags & SWP_NOSIZE)) {
        pos->cx = std::max(pos->cx, s.X(DW_MIN_TRACK_WIDTH));
        pos->cy = std::max(pos->cy, s.Y(DW_MIN_TRACK_HEIGHT));
    }
    // A maximised or minimised place is not stored, so the normal one survives for the next start.
    if (IsZoomed(window) || IsIconic(window)) return;
    WindowPosition& at = Settings()->DataWindowPosition;
    // Under SWP_NOMOVE or SWP_NOSIZE the matching fields carry no valid values, so position and
    // size are stored separately. The size stored is the one already raised to the minimum.
    if (!(pos->flags & SWP_NOMOVE)) {
        at.x = static_cast<int32_t>(pos->x / s.x);
        at.y = static_cast<int32_t>(pos->y / s.y);
    }
    if (!(pos->flags & SWP_NOSIZE)) {
        at.width = static_cast<int32_t>(pos->cx / s.x);
        at.height = static_cast<int32_t>(pos->cy / s.y);
    }
}

RECT DW_StoredWindowRect(const ProgramSettings* settings) {
    RECT r{};
    if (!settings || settings->DataWindowPosition.width <= 0 || settings->DataWindowPosition.height <= 0) return r;
    const Scale s;
    const WindowPosition& at = settings->DataWindowPosition;
    r.left = s.X(at.x);
    r.top = s.Y(at.y);
    // Position and width are scaled apart, so the width does not depend on where the window
    // stands. At 1.25, x 3 and width 101 give 3 and 126, hence a right edge of 129.
    r.right = r.left + s.X(at.width);
    r.bottom = r.top + s.Y(at.height);
    return r;
}
