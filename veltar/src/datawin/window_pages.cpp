/*
 * Fills and refreshes the controls of a data window: one-control dialog pages, the marker table,
 * the rack of fraction tubes, the file and plot tabs, the zoom and axis controls, the title and
 * the cursor readouts. Data flows one way, from a MeasData, a zoom history or the settings into
 * window messages; the measured data itself is not changed. The table and rack pages take their
 * MeasData from the lParam of WM_INITDIALOG and fill themselves at once, and the fill functions
 * clear first, so they can be called again. Right clicks on a tab travel through a window property
 * from the subclass procedure to DW_RightClickedTab.
 */
#include "datawin/window_pages.h"

#include <cwchar>
#include <string>

#include "datawin/info_tabs.h"
#include "datawin/signal_info.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "runtime/shortcuts.h"
#include "runtime/ui/shortcut_menus.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr wchar_t kHelpFile[] = L"veltar_en.chm";
constexpr DWORD kHelpPages = 22700;

// Window property holding the packed position of a tab control's last right click;
// DW_TabSubclassProc writes it and DW_RightClickedTab reads it.
constexpr const wchar_t* kRightClickProp = L"DWRCLICK";
// One variable serves every tab control that DW_SubclassTab takes over, so they must all have had
// the same window procedure before.
WNDPROC g_previousTabProc;


// The common part of the three page procedures: size the one child, help.
INT_PTR PageDefault(HWND page, UINT msg, LPARAM lParam, int childId) {
    switch (msg) {
    case WM_SIZE:
        // WM_SIZE carries the new client width in the low word and the height in the high word, so
        // the child covers the page exactly.
        MoveWindow(GetDlgItem(page, childId), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return TRUE;
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, kHelpFile, kHelpPages);
        return TRUE;
    default:
        // FALSE leaves the message to the dialog manager's default handling.
        return FALSE;
    }
}

// Creates the page's child at the page's present client size; later sizes arrive through WM_SIZE
// in PageDefault, which finds the child by this id. For a child window the menu argument of
// CreateWindowExW carries the control id.
HWND CreateFilling(HWND page, const wchar_t* cls, const wchar_t* name, DWORD style, int id) {
    RECT r{};
    GetClientRect(page, &r);
    return CreateWindowExW(0, cls, name, WS_CHILD | WS_VISIBLE | style, 0, 0, r.right, r.bottom, page,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

const wchar_t* KindText(uint32_t type) {
    switch (type) {
    case MARK_EXTERNAL: return TR_GetTextW(L"External");
    case MARK_NUMBERED: return TR_GetTextW(L"Manual");
    case MARK_FRACSTART:
    case MARK_FRACNEXT: return TR_GetTextW(L"Fraction");
    case 8: return TR_GetTextW(L"Recycle");
    default: return L"???";
    }
}

// Sets one column's header, width and value description in a single message; the mask names the
// members that count. The width is cut to whole pixels. What list points to must outlive the call,
// which is why the colour column passes the static g_colorSpec.
void SetColumn(HWND table, uint32_t column, const std::wstring& header, double width, uint32_t type, uint8_t align,
               uint8_t format, uint8_t flags, uint32_t display = TDK_TEXT, const void* list = nullptr) {
    TableColumnInfo ci{};
    ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
    ci.visible = 1;
    UTL_CopyTextW(ci.header, 128, header);
    ci.width = static_cast<uint32_t>(width);
    ci.spec.type = type;
    ci.spec.align = align;
    ci.spec.format = format;
    ci.spec.flags = flags;
    ci.spec.display = display;
    ci.spec.list = list;
    // The unsigned column holds colours, so its values are limited to 24 bits: 16777215 is
    // 0xFFFFFF.
    if (type == TCT_UINT) {
        ci.spec.min.v.u = 0;
        ci.spec.max.v.u = 16777215;
        ci.spec.flags |= TVF_MIN | TVF_MAX;
    }
    SendMessageW(table, VSLM_TABLE_SETCOL, column, reinterpret_cast<LPARAM>(&ci));
}

// Both structures are locals passed by address. That works because SendMessageW returns only after
// the table has handled the message; a posted message would find them gone.
void SetCell(HWND table, uint32_t column, uint32_t row, const TableCell& cell) {
    TableCellPos pos{column, row};
    SendMessageW(table, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// Callers pass temporary strings, so the pointer placed in the cell is good only until this call
// returns.
void SetText(HWND table, uint32_t column, uint32_t row, const std::wstring& text) {
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text.c_str());
    SetCell(table, column, row, cell);
}

// The custom colours of the marker table's colour column.
TableColorSpec g_colorSpec{0, 0, g_customColors};

// 'f', or 'e' when the value needs the exponent form.
wchar_t Conv(double v) { return UTL_NeedsExpFormat(v) ? L'e' : L'f'; }

// Entry 0 of the unit indexes is the time unit; -1 stands for "no units given" and is handed on as
// such to the UNIT_ functions.
int TimeUnitOf(const DefaultUnits* units) { return units != nullptr ? units->index[0] : -1; }

}  // namespace

INT_PTR CALLBACK DW_TextPageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
        HWND edit = CreateFilling(page, L"Edit", L"", WS_VSCROLL | WS_TABSTOP | ES_MULTILINE, IDC_DW_PAGETEXT);
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
        // Paired with UTL_ClearReadOnlyEdit under WM_DESTROY. A parent gets WM_DESTROY before its
        // children are destroyed, so the edit can still be found there.
        UTL_SetReadOnlyEdit(edit);
        return TRUE;
    }
    if (msg == WM_DESTROY) {
        UTL_ClearReadOnlyEdit(GetDlgItem(page, IDC_DW_PAGETEXT));
        return FALSE;
    }
    return PageDefault(page, msg, lParam, IDC_DW_PAGETEXT);
}

// Creates the marker table, sets its look and fills it in the narrow layout (wide = 0). With a
// zero lParam the table stays empty until DW_FillMarkerTable is called for it.
INT_PTR CALLBACK DW_MarkerTablePageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
        HWND table = CreateFilling(page, L"VslTableClass", L"Table", WS_TABSTOP, IDC_DW_MARKTABLE);
        // Without a table the page still opens, only empty; TRUE lets the dialog manager set the
        // default focus.
        if (table == nullptr) return TRUE;
        const ProgramSettings* settings = SET_GetCurrent();
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 0);
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, settings != nullptr ? settings->EmphasizeRows : 1);
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHCOLOR, 0xD9D9D9);
        if (lParam != 0) DW_FillMarkerTable(table, reinterpret_cast<const MeasData*>(lParam), 0);
        return TRUE;
    }
    return PageDefault(page, msg, lParam, IDC_DW_MARKTABLE);
}

// Creates the rack view and, when lParam carries a MeasData, fills it with the first tube's corner
// and the direction from the settings, or 0 for both without settings.
INT_PTR CALLBACK DW_RackViewPageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
        HWND view = CreateFilling(page, L"VslFCViewClass", L"FCView", 0, IDC_DW_RACKVIEW);
        if (view == nullptr) return TRUE;
        SendMessageW(view, VSLM_SETPROP, VSLP_FCV_FRAME, 0);
        const ProgramSettings* settings = SET_GetCurrent();
        if (lParam != 0)
            DW_FillRackView(view, reinterpret_cast<const MeasData*>(lParam), settings ? settings->FCViewRackTube1 : 0,
                            settings ? settings->FCViewRackDirection : 0);
        return TRUE;
    }
    return PageDefault(page, msg, lParam, IDC_DW_RACKVIEW);
}

// Rebuilds the whole table: clears it, inserts five columns, describes them, then adds a row for
// each mark that is not an end mark. Times are converted from minutes to the time unit of the
// settings. Returns 0, or ERROR_INVALID_HANDLE for a null table or null data.
int DW_FillMarkerTable(HWND table, const MeasData* md, int wide) {
    if (table == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    const ProgramSettings* settings = SET_GetCurrent();
    const int unit = settings != nullptr ? settings->Units.index[0] : -1;
    const int decimals = UNIT_TimeDecimals(unit);
    const wchar_t* unitName = UNIT_TimeUnitName(unit, 1);
    SendMessageW(table, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(table, VSLM_TABLE_INSERTCOLS, 0, 5);
    TableColHeaderInfo ch{};
    ch.mask = 0x4F;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    // The narrow layout needs a header of two text lines, since its captions break before the
    // unit. At a screen scale of 1.0 the heights are 17 wide and 33 narrow.
    ch.height = static_cast<uint32_t>((wide ? 16 : 32) * sy + 1);
    SendMessageW(table, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = 0x60F;
    rh.visible = 1;
    rh.flags = THF_OWNTEXT;
    rh.width = static_cast<uint32_t>(-1);
    // The rows keep the record's order: no column is sorted, so none
    // carries the sort mark (which would sit over a narrow caption).
    rh.sortColumn = -1;
    SendMessageW(table, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    // With a unit name of "min", the wide caption reads "From [min]" on one line; the narrow one
    // puts "[min]" on a second line.
    const wchar_t gap = wide ? L' ' : L'\n';
    auto timeHeader = [&](const wchar_t* name) {
        const wchar_t* t = TR_GetTextW(name);
        // The precisions cap the caption at 64 characters and the unit at 16, which keeps the
        // result inside the 128 characters of the column header.
        return PLT_FormatW(L"%.*s%c[%.*s]", 64, t, gap, 16, unitName);
    };
    SetColumn(table, 0, TR_GetTextW(L"Color"), (wide ? 50 : 40) * sx, TCT_UINT, 16, 6, 7, TDK_COLOR, &g_colorSpec);
    SetColumn(table, 1, TR_GetTextW(L"Marker"), (wide ? 100 : 70) * sx, TCT_STRING, 0, 0, 4);
    SetColumn(table, 2, timeHeader(L"From"), (wide ? 80 : 50) * sx, TCT_DOUBLE, 16, static_cast<uint8_t>(decimals), 4);
    // A text column, unlike From, because a mark without an end shows "---" here. Its numbers are
    // therefore formatted below with the same count of decimals that From uses.
    SetColumn(table, 3, timeHeader(L"To"), (wide ? 80 : 50) * sx, TCT_STRING, 16, 0, 4);
    SetColumn(table, 4, TR_GetTextW(L"Comment"), (wide ? 150 : 90) * sx, TCT_STRING, 0, 0, 4);
    const PlotSet& ps = md->plotSet;
    // Counts table rows, while i counts marks; the two drift apart as soon as an end mark is
    // skipped.
    uint32_t row = 0;
    for (uint32_t i = 0; ps.marks != nullptr && i < ps.markCount; i++) {
        const MarkRecord& m = ps.marks[i];
        // End marks get no row of their own; their time appears in the To column of the mark they
        // close.
        if (m.type == MARK_FRACEND || m.type == 9) continue;
        // The type bit that a closing mark must share: 0x4 for fractions, 0x8 for a recycle, 0 for
        // marks that have no end.
        uint32_t family = (m.type == MARK_FRACSTART || m.type == MARK_FRACNEXT) ? 0x4 : (m.type == 8 ? 0x8 : 0);
        std::wstring to = L"---";
        for (uint32_t j = i + 1; family != 0 && j < ps.markCount; j++) {
            // The first later mark with the family bit closes the span, so a fraction also ends
            // where the next one starts. For a recycle (8, binary 1000) a following 9 (1001)
            // matches, and so does another 8. If none follows, "---" stays.
            if (ps.marks[j].type & family) {
                to = PLT_FormatW(L"%.*f", decimals, UNIT_MinutesToUnit(unit, ps.marks[j].time));
                break;
            }
        }
        SendMessageW(table, VSLM_TABLE_INSERTROWS, static_cast<WPARAM>(-1), 1);
        TableCell color{};
        color.value.v.u = m.color;
        SetCell(table, 0, row, color);
        // The kind and the mark's number make the name, for example "Fraction-3".
        SetText(table, 1, row, PLT_FormatW(L"%s-%d", KindText(m.type), static_cast<int>(m.param)));
        TableCell from{};
        from.value.v.d = UNIT_MinutesToUnit(unit, m.time);
        SetCell(table, 2, row, from);
        SetText(table, 3, row, to);
        SetText(table, 4, row, UTL_FieldTextW(m.comment, CH_COMMENT_LEN));
        row++;
    }
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
    return 0;
}

// Rebuilds the rack from the fraction marks, numbering tubes from 1 and putting in white, empty
// tubes for numbers that no mark uses. Marks at tubes 3 and 5 give 1 and 2 empty, 3 filled, 4
// empty, 5 filled. Nothing is added after the last fraction. Returns 0, or ERROR_INVALID_HANDLE
// for a null view or null data.
int DW_FillRackView(HWND view, const MeasData* md, int firstTube, int direction) {
    if (view == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    // Items are only ever appended below, so a refill without this would add the tubes behind the
    // old ones.
    SendMessageW(view, VSLM_FCV_DELETEALL, 0, 0);
    SendMessageW(view, VSLM_SETPROP, VSLP_FCV_AUTOLAYOUT, 1);
    SendMessageW(view, VSLM_SETPROP, VSLP_FCV_STOREDFLAG, 1);
    SendMessageW(view, VSLM_SETPROP, VSLP_FCV_LABELMODE, 0);
    SendMessageW(view, VSLM_SETPROP, VSLP_FCV_CORNER, firstTube);
    SendMessageW(view, VSLM_SETPROP, VSLP_FCV_ORDER, direction);
    auto insert = [&](uint32_t number, COLORREF color, uint32_t empty) {
        FCViewItem item{};
        item.mask = VSLFI_LABEL | VSLFI_FILLCOLOR | VSLFI_STATE;
        PLT_swprintf(item.label, 32, L"%u", number);
        item.fillColor = color;
        item.state = empty;
        SendMessageW(view, VSLM_FCV_INSERTITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    };
    // The next tube number not yet inserted. The gap filling relies on the marks coming in rising
    // tube order.
    uint32_t tube = 1;
    const PlotSet& ps = md->plotSet;
    for (uint32_t i = 0; ps.marks != nullptr && i < ps.markCount; i++) {
        const MarkRecord& m = ps.marks[i];
        if (m.type != MARK_FRACSTART && m.type != MARK_FRACNEXT) continue;
        for (; tube < m.param; tube++) insert(tube, 0xFFFFFF, 1);
        insert(m.param, m.color, 0);
        tube = m.param + 1;
    }
    SendMessageW(view, VSLM_REDRAW, VSLU_ALL, 0);
    return 0;
}

// Builds "Data - station - path" with "!" for data from a run and "*" for modified data, for
// example "Data - Station 2 - C:\a.dat!*". A station name from the settings replaces "Station" and
// the number; without settings the number is 0. Null data leaves out the path part.
int DW_SetWindowTitle(HWND window, const MeasData* md, const ProgramSettings* settings) {
    if (window == nullptr) return 0;
    std::wstring title = TR_GetTextW(L"Data");
    const wchar_t* station = settings != nullptr ? SET_GetStationName(settings) : nullptr;
    if (station != nullptr && station[0] != 0) {
        title += PLT_FormatW(L" - %s", station);
    } else {
        title += PLT_FormatW(L" - %s %ld", TR_GetTextW(L"Station"),
                             static_cast<long>(settings != nullptr ? settings->Default : 0));
    }
    if (md != nullptr)
        title += PLT_FormatW(L" - %s%s%s", md->path[0] != 0 ? md->path : L"???", md->fromRun ? L"!" : L"",
                             md->modified ? L"*" : L"");
    SetWindowTextW(window, title.c_str());
    return 1;
}

// Shows the cursor position, or for a frame its second corner with the distance from the first in
// brackets. Returns 0 for a null cursor, leaving the status text as it was.
int DW_ShowCursorReadout(HWND window, int statusId, const DwCursor* cursor, const DefaultUnits* units,
                         const wchar_t* yUnit, int zoomPosition) {
    if (cursor == nullptr) return 0;
    const int tu = TimeUnitOf(units);
    const wchar_t* unitName = UNIT_TimeUnitName(tu, 1);
    const wchar_t* yu = yUnit != nullptr ? yUnit : L"";
    if (!cursor->frame) {
        double x = UNIT_MinutesToUnit(tu, cursor->x1);
        // The text is formatted in two passes: this one only picks the conversions and turns "%%"
        // into "%". For a plain x and a y that needs an exponent it yields "%.6f %s; %.6e %s
        // [%u]". The arguments of GUI_StatusPrintf must keep exactly that order and those types.
        std::wstring format = PLT_FormatW(L"%%.6%c %%s; %%.6%c %%s   [%%u]", Conv(x), Conv(cursor->y1));
        GUI_StatusPrintf(window, statusId, 1, format.c_str(), x, unitName, cursor->y1, yu,
                         static_cast<unsigned>(zoomPosition));
        return 1;
    }
    double x = UNIT_MinutesToUnit(tu, cursor->x2);
    double dx = UNIT_MinutesToUnit(tu, cursor->x2 - cursor->x1);
    double dy = cursor->y2 - cursor->y1;
    // A position and its distance share one notation: if either needs the exponent, both get it,
    // so the pair stays comparable.
    wchar_t cx = (Conv(x) == L'e' || Conv(dx) == L'e') ? L'e' : L'f';
    wchar_t cy = (Conv(cursor->y2) == L'e' || Conv(dy) == L'e') ? L'e' : L'f';
    std::wstring format = PLT_FormatW(L"%%.4%c (%%.6%c) %%s; %%.4%c (%%.6%c) %%s", cx, cx, cy, cy);
    GUI_StatusPrintf(window, statusId, 1, format.c_str(), x, dx, unitName, cursor->y2, dy, yu);
    return 1;
}

// Like DW_ShowCursorReadout, but the brackets hold the plot's scale factor and offset. The
// position is the frame's second corner, or the first point when there is no frame.
int DW_ShowScalingReadout(HWND window, int statusId, const DwCursor* cursor, const ScaleOffset* scale,
                          const DefaultUnits* units, const wchar_t* yUnit) {
    if (cursor == nullptr || scale == nullptr) return 0;
    const wchar_t* unitName = UNIT_TimeUnitName(TimeUnitOf(units), 1);
    const double x = cursor->frame ? cursor->x2 : cursor->x1;
    const double y = cursor->frame ? cursor->y2 : cursor->y1;
    wchar_t cx = Conv(x), cy = Conv(y);
    // Factor and offset follow the notation of the position beside them, with "g" in place of "e".
    // The "+" flag in the format below always prints the offset's sign, so factor 2 and offset 0.5
    // read "(x2.000+0.500)".
    wchar_t fx = cx == L'e' ? L'g' : L'f', fy = cy == L'e' ? L'g' : L'f';
    std::wstring format =
        PLT_FormatW(L"%%.3%c (x%%.3%c%%+.3%c) %%s; %%.3%c (x%%.3%c%%+.3%c) %%s", cx, fx, fx, cy, fy, fy);
    GUI_StatusPrintf(window, statusId, 1, format.c_str(), x, scale->xScale, scale->xOffset, unitName, y, scale->yScale,
                     scale->yOffset, yUnit != nullptr ? yUnit : L"");
    return 1;
}

namespace {

// Returns a pointer into path, not a copy, so it lives only as long as path does. Both kinds of
// slash count; a path ending in one gives an empty name.
const wchar_t* FileNamePart(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != 0; p++)
        if (*p == L'/' || *p == L'\\') name = p + 1;
    return name;
}

void InsertTab(HWND tabs, int index, const std::wstring& text) {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    // Image index -1 means the tab has no image.
    item.iImage = -1;
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// Rebuilds the file tabs so that the tab index equals the index in the set; the number shown is
// one higher. If the set's current data is not found among its entries, the first tab is selected.
int DW_InsertFileTabs(HWND tabs, const DataSet* set) {
    if (tabs == nullptr) return 0;
    SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
    int selected = 0;
    uint32_t n = CH_GetSetCount(set);
    for (uint32_t i = 0; i < n; i++) {
        const MeasData* md = CH_GetFromSet(set, i);
        const wchar_t* name = md->path[0] != 0 ? FileNamePart(md->path) : L"???";
        InsertTab(tabs, static_cast<int>(i), PLT_FormatW(L"%d: %s ", static_cast<int>(i + 1), name));
        if (md == set->current) selected = static_cast<int>(i);
    }
    // TCM_SETCURSEL sends no selection notification, so the parent does not take this for a choice
    // by the user.
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(selected), 0);
    return 1;
}

// Rebuilds the plot tabs with tab index equal to plot index. Null data leaves the control without
// tabs and still returns 1.
int DW_InsertPlotTabs(HWND tabs, const MeasData* md) {
    if (tabs == nullptr) return 0;
    SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
    if (md == nullptr) return 1;
    const PlotSet& ps = md->plotSet;
    for (uint32_t i = 0; i < ps.plotCount; i++) {
        std::wstring legend = UTL_FieldTextW(ps.plots[i].legend, CH_LEGEND_LEN);
        InsertTab(tabs, static_cast<int>(i),
                  PLT_FormatW(L"%d: %s ", static_cast<int>(i + 1), legend.empty() ? L"???" : legend.c_str()));
    }
    // A current plot beyond the plot count falls back to the first tab.
    SendMessageW(tabs, TCM_SETCURSEL, md->currentPlot < ps.plotCount ? md->currentPlot : 0, 0);
    return 1;
}

// Sets the highlight of the current plot and clears it on the others, so no earlier state has to
// be known. The mask restricts each change to the highlight.
int DW_EmphasizeCurrentPlot(HWND graph, const MeasData* md) {
    if (graph == nullptr || md == nullptr) return 1;
    const PlotSet& ps = md->plotSet;
    for (uint32_t i = 0; i < ps.plotCount; i++) {
        LRESULT index = SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, ps.plots[i].graphObject);
        // A plot that the graph does not hold is skipped.
        if (index < 0) continue;
        GraphPlotInfo info{};
        info.mask = VSLGP_HIGHLIGHT;
        info.highlight = i == md->currentPlot ? 1 : 0;
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    }
    return 1;
}

// Position 0 is the unzoomed view, and the history can go forward while the position is below the
// count. With count 3 and position 3, back and default are enabled and forward is not. The axis
// button and the edits work only at position 0, the edits only with xyAxes set as well.
int DW_EnableZoomControls(HWND toolbar, int xyAxes, const ZoomHistory* zoom) {
    if (toolbar == nullptr || zoom == nullptr) return 0;
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_ZOOMPREV, zoom->position > 0);
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_ZOOMDEFAULT, zoom->position > 0);
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_ZOOMNEXT, zoom->position < zoom->count);
    SendMessageW(toolbar, TB_ENABLEBUTTON, IDM_DW_XYAXES, zoom->position == 0);
    const BOOL edits = zoom->position == 0 && xyAxes;
    for (int id : {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX}) {
        HWND edit = GetDlgItem(toolbar, id);
        if (edit != nullptr) EnableWindow(edit, edits);
    }
    return 1;
}

int DW_CheckModeButtons(HWND toolbar, const ProgramSettings* settings, int plotScaling) {
    if (toolbar == nullptr || settings == nullptr) return 0;
    SendMessageW(toolbar, TB_CHECKBUTTON, IDM_DW_OVERLAY, settings->EnableOverlay ? 1 : 0);
    SendMessageW(toolbar, TB_CHECKBUTTON, IDM_DW_PLOTSCALING, plotScaling ? 1 : 0);
    return 1;
}

// Writes the fixed ranges into the edits of the manual axes; the axis button follows the x flag
// alone. A caller that keeps a FollowedAxes record must forget the written fields, since this
// function does not get the record.
int DW_ShowAxisBar(HWND toolbar, const DefaultUnits* units, const GraphAxes* axes) {
    if (toolbar == nullptr || axes == nullptr) return 0;
    const int tu = TimeUnitOf(units);
    SendMessageW(toolbar, TB_CHECKBUTTON, IDM_DW_XYAXES, axes->xManual ? 1 : 0);
    // The fields of an automatic axis show where the graph went
    // (APP_ShowFollowedAxes), not the fixed range kept for the mode.
    const int mask = (axes->xManual ? 3 : 0) | (axes->yManual ? 12 : 0);
    const double values[4] = {axes->xMin, axes->xMax, axes->yMin, axes->yMax};
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) APP_WriteAxisEdit(toolbar, i, &tu, values[i]);
    return 1;
}

// Adds the shortcut texts and sets the item states by the same position and count tests as
// DW_EnableZoomControls. A null zoom counts as position 0 of 0, which greys all three zoom items.
int DW_PreparePopupMenu(HMENU menu, const MeasData* md, const ZoomHistory* zoom, int plotScaling) {
    if (menu == nullptr) return 0;
    if (const ProgramSettings* settings = SET_GetCurrent())
        SET_AddShortcutsToMenu(menu, SET_SHORTCUT_COUNT, settings->Shortcuts);
    const int position = zoom != nullptr ? zoom->position : 0;
    const int count = zoom != nullptr ? zoom->count : 0;
    EnableMenuItem(menu, IDM_DW_ZOOMPREV, MF_BYCOMMAND | (position > 0 ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, IDM_DW_ZOOMDEFAULT, MF_BYCOMMAND | (position > 0 ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, IDM_DW_ZOOMNEXT, MF_BYCOMMAND | (position < count ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, 10025, MF_BYCOMMAND | (md != nullptr ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, IDM_DW_PROPERTIES, MF_BYCOMMAND | (md != nullptr ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND | (plotScaling ? MF_CHECKED : MF_UNCHECKED));
    return 1;
}

LRESULT CALLBACK DW_TabSubclassProc(HWND tab, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The pointer of a right click, for the pop-up menu of the tab under it.
    if (msg == WM_RBUTTONUP) {
        // Bit 32 marks the value as set: a click at (0, 0) would otherwise pack to 0 and look like
        // a missing property. A click at x 10, y 5 is stored as 0x10005000A. The marker needs a
        // 64-bit handle.
        const auto packed = static_cast<uintptr_t>(static_cast<uint32_t>(lParam)) | (uintptr_t{1} << 32);
        // Stored before the message goes on to the previous procedure, so whatever that sets off
        // already finds this position.
        SetPropW(tab, kRightClickProp, reinterpret_cast<HANDLE>(packed));
    }
    // Turns a double click into an NM_DBLCLK notification to the parent and ends there; the
    // previous procedure does not see the message.
    if (msg == WM_LBUTTONDBLCLK) {
        NMHDR header{};
        header.hwndFrom = tab;
        header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(tab));
        header.code = NM_DBLCLK;
        SendMessageW(GetParent(tab), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
        return 0;
    }
    // The fallback covers messages that arrive after the procedure is swapped but before
    // DW_SubclassTab has stored the old one.
    return g_previousTabProc != nullptr ? CallWindowProcW(g_previousTabProc, tab, msg, wParam, lParam)
                                        : DefWindowProcW(tab, msg, wParam, lParam);
}

// Gives the result of DW_HitTestTab for the last right click on the control, or -1 when none was
// recorded.
int DW_RightClickedTab(HWND tab) {
    const auto packed = reinterpret_cast<uintptr_t>(tab != nullptr ? GetPropW(tab, kRightClickProp) : nullptr);
    if (packed == 0) return -1;
    const auto lParam = static_cast<LPARAM>(static_cast<uint32_t>(packed));
    // The casts to short keep the sign of the coordinates: a word of 0xFFFE is -2, not 65534.
    POINT screen{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(tab, &screen);
    return DW_HitTestTab(tab, screen);
}

int DW_SubclassTab(HWND tab) {
    if (tab == nullptr) return 0;
    auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(tab, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DW_TabSubclassProc)));
    if (previous == nullptr) return 0;
    // On a second call for the same control the previous procedure is DW_TabSubclassProc itself;
    // storing that would make it call itself without end.
    if (previous != DW_TabSubclassProc) g_previousTabProc = previous;
    return 1;
}
