// The data window: it owns the open records, takes over each finished
// analysis from the main window, opens, saves and closes files and keeps the
// tabs, graph, information pages and status bar in step with the current
// record through the three-step refresh.
#include "datawin/data_window.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "datawin/data_graph.h"
#include "datawin/data_window_layout.h"
#include "datawin/data_window_menu.h"
#include "datawin/data_window_view.h"
#include "datawin/dw_dialogs.h"
#include "datawin/edit_data.h"
#include "datawin/export_dialog.h"
#include "datawin/info_tabs.h"
#include "datawin/mark_dialogs.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin/signal_info.h"
#include "datawin/window_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "services/user_accounts.h"
#include "runtime/settings.h"
#include "runtime/shortcuts.h"
#include "runtime/ui/shortcut_menus.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

// The set of open records, with external linkage. Create initialises it and Destroy frees it; its
// current member is the record that the tabs, graph, pages and most commands refer to, and it is
// null when nothing is open.
DataSet g_openDataFiles{};

namespace {

// Everything the window keeps while it exists; one window per program.
struct WindowState {
    MeasData load{};            // a file handed over by path is read here first
    MeasData* target = nullptr;  // record a file-tab click refers to
    // Quantity and unit of the shown signal. Refresh fills both on every level; the Y axis label
    // and the cursor read-outs use them, and Save as copies them into the record.
    wchar_t quantity[64]{};
    wchar_t unit[8]{};
    // The selected page of the information tabs and of the mark tabs, kept so that rebuilding the
    // tabs in Refresh can return to the same page.
    int infoPage = 0;
    int markPage = 0;
    // Nonzero while Create runs, so that a WM_SIZE caused by building the window neither lays out
    // controls nor overwrites the stored window state.
    int creating = 0;
    RECT place{};  // the stored place of the window, scaled
};
WindowState g_dw;

HWND Child(HWND dialog, int id) { return GetDlgItem(dialog, id); }

// The program's settings; defaults while none are loaded (a window made
// before start-up has read them, or in a tool without a settings file).
ProgramSettings* Settings() {
    // One shared object, so the result is never null and callers may write to it. The loaded
    // settings are asked for on every call, so they take over as soon as they exist.
    static ProgramSettings defaults;
    ProgramSettings* settings = SET_GetCurrent();
    return settings ? settings : &defaults;
}

// The record a command acts on: the tab's record when one was clicked, else
// the current one. The target is cleared, as each command uses it once.
MeasData* TakeTarget() {
    // The target is set by the file tabs' pop-up menu and double click. Only Close and Info take
    // it; the other record commands use the current record.
    MeasData* md = g_dw.target ? g_dw.target : g_openDataFiles.current;
    g_dw.target = nullptr;
    return md;
}

void SetStatus(HWND dialog, int part, const wchar_t* text) {
    SendMessageW(Child(dialog, IDC_DW_STATUS), SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
}

// Status part 2: "OV" in overlay mode, "SC" in plot scaling mode.
void ShowModeIndicators(HWND dialog) {
    const bool overlay = Settings()->EnableOverlay != 0, scaling = DW_GetPlotScaling() != PSM_OFF;
    // With neither mode on, the empty text clears the part.
    SetStatus(dialog, 2, overlay && scaling ? L"OV, SC" : overlay ? L"OV" : scaling ? L"SC" : L"");
}

// Status part 0: the sample ID and the start of the description.
void UpdateTitleAndStatus(HWND dialog) {
    const MeasData* md = g_openDataFiles.current;
    DW_SetWindowTitle(dialog, md, Settings());
    wchar_t text[160] = L"";
    if (md) {
        const wchar_t* id = md->analysis.SampleID[0] ? md->analysis.SampleID : L"n/a";
        const wchar_t* desc = md->analysis.Description[0] ? md->analysis.Description : L"n/a";
        // The precision cuts the description at 60 characters and the dots appear only when
        // something was cut: 75 characters show as 60 and "...", exactly 60 show whole.
        PLT_snwprintf(text, 160, L"%s (%.60s%s)", id, desc, std::wcslen(desc) > 60 ? L"..." : L"");
    }
    // In plot scaling mode the mouse help replaces the record's text, so this must come after it
    // and before the part is written.
    if (DW_GetPlotScaling() != PSM_OFF)
        PLT_snwprintf(text, 160, L"%s: %s", TR_GetTextW(L"Offset and scale"),
                      TR_GetTextW(L"Press LMB to move a plot. Scale by SHIFT. CTRL locks a dimension."));
    SetStatus(dialog, 0, text);
    ShowModeIndicators(dialog);
}

// Sets the enabled and checked states of the menu bar from the current record, the settings and
// the scaling mode. It changes none of these, so it can be called after anything that may have
// altered them.
void UpdateMenus(HWND dialog) {
    HMENU menu = GetMenu(dialog);
    if (!menu) return;
    const UINT on = g_openDataFiles.current ? MF_ENABLED : MF_GRAYED;
    for (UINT id : {IDM_FILE_SAVEAS, IDM_FILE_EXPORT, IDM_FILE_CLOSE, IDM_FILE_CLOSEALL, IDM_FILE_INFO, IDM_FILE_NOTE})
        EnableMenuItem(menu, id, MF_BYCOMMAND | on);
    EnableMenuItem(menu, IDM_FILE_EDIT,
                   MF_BYCOMMAND | (g_openDataFiles.current && Settings()->EnableDataEdit ? MF_ENABLED : MF_GRAYED));
    // "Show all plots" needs at least one hidden plot, and "Reset plots origin" at least one plot
    // whose scale is not exactly 1 with offset 0 on both axes. Without a record both stay grey.
    bool hidden = false, scaled = false;
    if (const MeasData* md = g_openDataFiles.current) {
        for (uint32_t i = 0; i < md->plotSet.plotCount; i++) {
            const PlotRecord& p = md->plotSet.plots[i];
            hidden = hidden || p.hidden;
            scaled = scaled || p.sc_xm != 1.0 || p.sc_xo != 0.0 || p.sc_ym != 1.0 || p.sc_yo != 0.0;
        }
    }
    EnableMenuItem(menu, IDM_DW_SHOWALL, MF_BYCOMMAND | (hidden ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, IDM_DW_RESETORIGIN, MF_BYCOMMAND | (scaled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, IDM_DW_OVERLAY, MF_BYCOMMAND | (Settings()->EnableOverlay ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND | (DW_GetPlotScaling() != PSM_OFF ? MF_CHECKED : MF_UNCHECKED));
    EnableMenuItem(menu, IDM_DW_MARKTABLE, MF_BYCOMMAND | on);
    EnableMenuItem(menu, IDM_DW_PROPERTIES, MF_BYCOMMAND | on);
    // Printing needs a report printer function as well as a record; the graph's pop-up menu
    // applies the same condition.
    EnableMenuItem(menu, IDM_DW_PRINT,
                   MF_BYCOMMAND | (g_openDataFiles.current && DW_GetReportPrinter() ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, IDM_DW_PLOTSSELECTION, MF_BYCOMMAND | on);
    DW_CheckMarkModeItems(menu, Settings()->DataMarkShowMode);
}

// Brings the window in step with the set, and each lower level includes the higher ones. Level 0
// is for a changed set or file name and also rebuilds the file tabs; level 1 is for another or an
// altered record and rebuilds plots, marks, pages and title; level 2 is for another selected plot
// and only updates emphasis, menus, toolbar and axis label.
void Refresh(HWND dialog, int level) {
    HWND graph = Child(dialog, IDC_DW_GRAPH);
    MeasData* md = g_openDataFiles.current;
    if (level <= 0) DW_InsertFileTabs(Child(dialog, IDC_DW_FILETABS), &g_openDataFiles);
    if (level <= 1) {
        DW_InsertPlotTabs(Child(dialog, IDC_DW_PLOTTABS), md);
        // PSEL_ShowDataPlots starts by clearing the graph and gives the plots new object ids, so
        // the marks and the emphasis below come after it.
        PSEL_ShowDataPlots(graph, &g_openDataFiles, Settings());
        if (md) PSEL_ShowRecordMarks(graph, md, Settings()->DataMarkShowMode, Settings());
        DW_BuildInfoTabs(Child(dialog, IDC_DW_INFOTABS), md, g_dw.infoPage);
        DW_BuildMarkTabs(Child(dialog, IDC_DW_MARKTABS), md, g_dw.markPage);
        UpdateTitleAndStatus(dialog);
        DW_CheckModeButtons(Child(dialog, IDC_DW_TOOLBAR), Settings(), DW_GetPlotScaling() != PSM_OFF);
    }
    DW_EmphasizeCurrentPlot(graph, md);
    UpdateMenus(dialog);
    DW_EnableToolbarButtons(Child(dialog, IDC_DW_TOOLBAR), md);
    // Emptied first, so that without a record the axis label does not keep the last signal's
    // quantity and unit.
    g_dw.quantity[0] = g_dw.unit[0] = 0;
    if (md) PSEL_ShowSignalPlots(graph, md->plotSet.plotCount, md->plotSet.plots, 0, g_dw.quantity, g_dw.unit);
    DW_SetYAxisLabel(Child(dialog, IDC_DW_TOOLBAR), g_dw.quantity, g_dw.unit);
    // Only at the start of the zoom history is the default view set again; a view the user has
    // zoomed to survives the refresh.
    if (DW_GetZoomHistory()->position == 0) DW_ApplyDefaultView(graph, DW_GetViewAxes(), 0);
    // Last, after the view has been settled, as the information pages work with this graph.
    DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
}

// Builds the menu bar. Each pop-up belongs to the bar once it is appended, and the bar belongs to
// the window after SetMenu, so Windows destroys them together with the window. Most states are
// left to UpdateMenus, which finds the items by command id.
HMENU BuildMenu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, IDM_FILE_LOAD, TR_GetTextW(L"Load..."));
    AppendMenuW(file, MF_STRING, IDM_FILE_SAVEAS, TR_GetTextW(L"Save as..."));
    AppendMenuW(file, MF_STRING, IDM_FILE_CLOSE, TR_GetTextW(L"Close"));
    AppendMenuW(file, MF_STRING, IDM_FILE_CLOSEALL, TR_GetTextW(L"Close all"));
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_FILE_IMPORT, TR_GetTextW(L"Import..."));
    AppendMenuW(file, MF_STRING, IDM_FILE_EXPORT, TR_GetTextW(L"Export..."));
    AppendMenuW(file, MF_STRING | MF_GRAYED, IDM_FILE_BATCH, TR_GetTextW(L"Batch processing..."));
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_FILE_INFO, TR_GetTextW(L"Info..."));
    AppendMenuW(file, MF_STRING, IDM_FILE_EDIT, TR_GetTextW(L"Edit..."));
    AppendMenuW(file, MF_STRING, IDM_FILE_NOTE, TR_GetTextW(L"Note"));
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_DW_PAGESETUP, TR_GetTextW(L"Print setup..."));
    AppendMenuW(file, MF_STRING, IDM_DW_PRINT, TR_GetTextW(L"Print..."));
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_DW_HIDE, TR_GetTextW(L"Hide window"));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), TR_GetTextW(L"File"));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(DW_BuildOperationMenu()), TR_GetTextW(L"Operation"));
    HMENU graph = CreatePopupMenu();
    AppendMenuW(graph, MF_STRING, IDM_DW_REFRESHGRAPH, TR_GetTextW(L"Refresh"));
    AppendMenuW(graph, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(graph, MF_STRING, IDM_DW_OVERLAY, TR_GetTextW(L"Overlay mode"));
    AppendMenuW(graph, MF_STRING, IDM_DW_PLOTSCALING, TR_GetTextW(L"Plot scaling mode"));
    AppendMenuW(graph, MF_STRING, IDM_DW_RESETORIGIN, TR_GetTextW(L"Reset plots origin"));
    AppendMenuW(graph, MF_STRING, IDM_DW_SHOWALL, TR_GetTextW(L"Show all plots"));
    AppendMenuW(graph, MF_STRING, IDM_DW_PLOTSSELECTION, TR_GetTextW(L"Plots selection..."));
    AppendMenuW(graph, MF_STRING, IDM_DW_PROPERTIES, TR_GetTextW(L"Properties..."));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(graph), TR_GetTextW(L"Graph"));
    return bar;
}

// The graph's pop-up menu: zoom steps, refresh, plot scaling and the plot
// dialogs, prepared for the current record and the zoom history.
HMENU BuildGraphPopup() {
    HMENU menu = CreatePopupMenu();
    // An id of 0 stands for a separator; the order here is the order in the menu.
    const struct {
        int id;
        const wchar_t* text;
    } items[] = {{IDM_DW_ZOOMPREV, L"Previous zoom"},
                 {IDM_DW_ZOOMDEFAULT, L"Default zoom"},
                 {IDM_DW_ZOOMNEXT, L"Next zoom"},
                 {0, nullptr},
                 {IDM_DW_SAVEEMF, L"Save to EMF image..."},
                 {0, nullptr},
                 {IDM_DW_PRINT, L"Print..."},
                 {0, nullptr},
                 {IDM_DW_REFRESHGRAPH, L"Refresh graph"},
                 {IDM_DW_PLOTSCALING, L"Plot scaling mode"},
                 {IDM_DW_PLOTSSELECTION, L"Plots selection..."},
                 {IDM_DW_PROPERTIES, L"Properties..."},
                 {0, nullptr},
                 {IDM_DW_HIDE, L"Hide window"},
                 {0, nullptr},
                 {IDM_DW_HIDEMENU, L"hide menu"}};
    for (const auto& item : items) {
        if (item.id == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), TR_GetTextW(item.text));
        }
    }
    // The states are set by command id, so the items must already be in the menu. The caller
    // destroys the menu.
    DW_PreparePopupMenu(menu, g_openDataFiles.current, DW_GetZoomHistory(), DW_GetPlotScaling() != PSM_OFF);
    if (!DW_GetReportPrinter()) EnableMenuItem(menu, IDM_DW_PRINT, MF_BYCOMMAND | MF_GRAYED);
    return menu;
}

// Runs inside WM_INITDIALOG. The state and the set must be initialised before the first Refresh,
// which reads both, and the controls must exist before anything asks for them by id.
void Create(HWND dialog) {
    // Starts from a clean state, as these are globals and could still hold values from an earlier
    // window.
    g_dw = WindowState{};
    g_dw.creating = 1;
    CH_Init(&g_dw.load);
    CH_InitSet(&g_openDataFiles);
    DW_InitView(Settings());
    // The key texts of the station's shortcut table, as its own menus show them.
    HMENU menu = BuildMenu();
    SET_AddShortcutsToMenu(menu, SET_SHORTCUT_COUNT, Settings()->Shortcuts);
    SetMenu(dialog, menu);
    g_dw.place = DW_StoredWindowRect(Settings());  // taken before the template's size is stored over it
    RECT client{};
    GetClientRect(dialog, &client);
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    // The stored widths and heights are independent of the screen scale: 300 at a scale of 1.25
    // becomes 375 pixels.
    DW_CreateControls(nullptr, dialog, client.right, client.bottom, static_cast<int>(Settings()->DataTabRightWidth * sx),
                      static_cast<int>(Settings()->DataTabRightHeight * sy));
    HWND graph = Child(dialog, IDC_DW_GRAPH);
    // The pages and the scaling code get their graph before the first Refresh, which builds the
    // pages and queries the scaling mode.
    DW_SetInfoGraph(graph);
    DW_SetScaleGraph(graph);
    // A zero size, the same call that a splitter's relayout leads to through WM_SIZE.
    DW_LayoutControls(dialog, 0, 0);
    Refresh(dialog, 0);
    DW_ShowViewControls(graph);
    DW_ZoomCommand(graph, IDM_DW_ZOOMRESET);  // an empty history and the default view
    // From here on WM_SIZE lays out the controls and stores the window state.
    g_dw.creating = 0;
}

// The tab pages go first and the graph references are dropped before the records are freed, so no
// page is left that refers to a freed record. The target is cleared because it may point into the
// set.
void Destroy(HWND dialog) {
    DW_DestroyTabPages(Child(dialog, IDC_DW_INFOTABS));
    DW_DestroyTabPages(Child(dialog, IDC_DW_MARKTABS));
    DW_SetInfoGraph(nullptr);
    DW_SetScaleGraph(nullptr);
    DW_RemoveAxisValidation(dialog);
    CH_FreeSet(&g_openDataFiles);
    CH_Free(&g_dw.load);
    g_dw.target = nullptr;
}

void ShowNewRecord(HWND dialog, WPARAM wParam) {
    // A window the user works in keeps its current record unless asked.
    if ((wParam & 0x100) || GetActiveWindow() != dialog) {
        // CH_AddToSet has just added the record, so the last one in the set is the new one.
        // Without this branch it only gets a file tab and the user's current record stays in view.
        CH_SelectLastInSet(&g_openDataFiles);
        SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        // The window comes back as the user left it.
        const int state = Settings()->DataWindowPosition.state;
        if (state == 1 && !IsZoomed(dialog)) ShowWindow(dialog, SW_MAXIMIZE);
        if (state == 2 && !IsIconic(dialog)) ShowWindow(dialog, SW_MINIMIZE);
    }
}

// DWM_ADDDATA; its message result.
LRESULT AddData(HWND dialog, WPARAM wParam, LPARAM lParam) {
    // The low byte of wParam tells what lParam is: 0 a record, 1 the path of a file to read, 3 a
    // record that replaces all unmodified ones. Bit 0x100 asks for the new record to be selected
    // even if the user is working in the window. The answer 1 does not tell that a record was
    // added: a null lParam, an unknown kind or a failed read give it too.
    g_dw.target = nullptr;
    if (!lParam) return 1;
    MeasData* md = nullptr;
    switch (wParam & 0xFF) {
    case 0:
        md = reinterpret_cast<MeasData*>(lParam);
        break;
    case 1: {
        const wchar_t* path = reinterpret_cast<const wchar_t*>(lParam);
        if (DFL_IsAlreadyOpen(&g_openDataFiles, path, dialog)) return 1;  // open and not wanted twice
        // Freed and initialised again before each read, so nothing of an earlier file mixes with
        // the new one.
        CH_Free(&g_dw.load);
        CH_Init(&g_dw.load);
        const int rc = CH_ReadFile(path, &g_dw.load);
        if (rc != 0) {
            DFL_ShowLoadErrorIfAny(dialog, rc, path, 0);
            // A failed read may have filled part of the record; it is emptied so that the next use
            // and Destroy find it in its initial state.
            CH_Free(&g_dw.load);
            CH_Init(&g_dw.load);
            return 1;
        }
        md = &g_dw.load;
        break;
    }
    case 3:
        // Records with unsaved changes stay open. The nested message of kind 0 then adds, selects
        // and refreshes.
        CH_CloseUnmodified(&g_openDataFiles);
        SendMessageW(dialog, DWM_ADDDATA, 0, lParam);
        return 0;
    default:
        return 1;
    }
    // Tabs and graph are only touched when the set took the record.
    if (!CH_AddToSet(&g_openDataFiles, md, 0)) return 1;
    ShowNewRecord(dialog, wParam);
    Refresh(dialog, 0);
    return 1;
}

// Close of one record; 1 when it left the set.
int CloseRecord(HWND dialog, MeasData* md) {
    // Nothing to close and a refusal by the user both give 0, and the record stays. After a 1 the
    // caller must not use md again.
    if (!md || !DFL_ConfirmCloseUnsaved(dialog, md)) return 0;
    return CH_RemoveFromSet(&g_openDataFiles, md);
}

// The marks in the show mode of the settings, drawn anew.
void RedrawMarks(HWND dialog, const MeasData* md) {
    HWND graph = Child(dialog, IDC_DW_GRAPH);
    if (md) PSEL_ShowRecordMarks(graph, md, Settings()->DataMarkShowMode, Settings());
    // Sent without a record as well, so the graph is repainted in any case.
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
}

// The Operation menu's commands; false when id is none of them.
bool OperationCommand(HWND dialog, int id, MeasData* md) {
    // The commands for the mark modes share one path: the mode goes into the settings, the menu
    // check moves and the marks are drawn anew. A negative mode means that id is some other
    // command.
    if (const int mode = DW_MarkModeOfCommand(id); mode >= 0) {
        Settings()->DataMarkShowMode = mode;
        DW_CheckMarkModeItems(GetMenu(dialog), mode);
        RedrawMarks(dialog, md);
        return true;
    }
    if (id == IDM_DW_MARKTABLE) {
        SVT_ShowMarkTable(nullptr, nullptr, md);
        return true;
    }
    if (id == IDM_DW_INSERTMARK) {
        // New marks take the colour of manual marks. The window is the
        // dialog's owner, so that it is held while the dialog is open: the
        // record the mark goes into cannot be closed under it.
        const LOGPEN pen{PS_SOLID, {1, 0}, Settings()->MarkStyleMan.color};
        // Only a mark that was really inserted changes anything on screen. The marks and both
        // groups of tabs are rebuilt here; plots and file tabs are unaffected and need no full
        // Refresh.
        if (SVT_InsertMark(nullptr, dialog, md, &pen) == 1) {
            RedrawMarks(dialog, md);
            DW_BuildInfoTabs(Child(dialog, IDC_DW_INFOTABS), md, g_dw.infoPage);
            DW_BuildMarkTabs(Child(dialog, IDC_DW_MARKTABS), md, g_dw.markPage);
        }
        return true;
    }
    HWND plotTabs = Child(dialog, IDC_DW_PLOTTABS);
    // The tool gets the selected plot tab, or -1 when there is no tab control or no selection.
    const int plotTab = plotTabs ? static_cast<int>(SendMessageW(plotTabs, TCM_GETCURSEL, 0, 0)) : -1;
    const int rc = DW_RunServiceTool(nullptr, dialog, id, md, plotTab);
    // A result of 1 asks for a full refresh, since wParam 0 is level 0. Zero means the command was
    // handled without one, and a negative result that id is no service tool, so Command goes on to
    // its own switch.
    if (rc == 1) SendMessageW(dialog, DWM_REFRESH, 0, 0);
    return rc >= 0;
}

// "Plots selection" on the current record; the graph follows what it applied.
void ShowPlotsSelection(HWND dialog, MeasData* md) {
    if (!md) return;
    PlotChoice choice{};
    // Collects the record's plots for the dialog; on any result but 0 the dialog is not opened.
    if (PSEL_BuildRecordPlotChoice(Child(dialog, IDC_DW_GRAPH), md, &choice) != 0) return;
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PSEL_PLOTS), dialog, PSEL_PlotsSelectDlgProc,
                    reinterpret_cast<LPARAM>(&choice));
    // Must be read before the choice is freed. A cancelled dialog that applied nothing leaves the
    // window as it is.
    if (choice.applied) Refresh(dialog, 2);
    PSEL_FreePlotChoice(&choice);
}

// "Graph settings" for the current record; a changed style or scale marks
// the record modified and rebuilds the graph.
void ShowGraphProperties(HWND dialog, MeasData* md) {
    if (!md) return;
    HWND graph = Child(dialog, IDC_DW_GRAPH);
    auto* args = static_cast<GraphSettingsArgs*>(std::malloc(sizeof(GraphSettingsArgs)));
    if (!args) return;
    *args = GraphSettingsArgs{md, graph};  // the dialog frees it
    // Any result but 1 leaves the record unmodified and the graph as it was.
    if (DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_GRAPHSETTINGS), dialog, DW_GraphSettingsDlgProc,
                        reinterpret_cast<LPARAM>(args)) != 1)
        return;
    // Makes DFL_ConfirmCloseUnsaved ask before the record is closed, and counts it in
    // DWM_COUNTUNSAVED.
    md->modified = 1;
    UpdateTitleAndStatus(dialog);
    // Refresh applies the view only at history position 0. Here it is applied for the position the
    // user is at, so that changed settings also show in a zoomed graph.
    DW_ApplyDefaultView(graph, DW_GetViewAxes(), DW_GetZoomHistory()->position);
    Refresh(dialog, 1);
}

// The printer dialogs start from the stored orientation and hand back the
// one the user chose.
HGLOBAL OrientationDevMode(int32_t landscape) {
    // The print dialogs want a movable global handle. dmFields names the orientation as the only
    // member that is set, so the rest stays the printer's choice. The caller frees the handle that
    // is in the dialog structure afterwards, as the dialog may have put another one there.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODEW));
    if (auto* mode = static_cast<DEVMODEW*>(GlobalLock(handle))) {
        mode->dmSize = sizeof(DEVMODEW);
        mode->dmFields = DM_ORIENTATION;
        mode->dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        GlobalUnlock(handle);
    }
    return handle;
}

void ReadOrientation(HGLOBAL devMode, int32_t* landscape) {
    // If the handle cannot be locked, the stored orientation stays as it was.
    if (auto* mode = static_cast<const DEVMODEW*>(GlobalLock(devMode))) {
        *landscape = mode->dmOrientation == DMORIENT_LANDSCAPE ? 1 : 0;
        GlobalUnlock(devMode);
    }
}

// One report page of the current record on the printer the user picks; the
// orientation chosen there is kept.
void PrintReport(HWND dialog, MeasData* md) {
    const DW_ReportPrinter printer = DW_GetReportPrinter();
    // The right is checked last, so it is only asked for when there is a record and a function to
    // print it.
    if (!md || !printer || !DW_HasRight(dialog, USRA_PRINT)) return;
    ProgramSettings* settings = Settings();
    PRINTDLGW pd{};
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = dialog;
    pd.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIESANDCOLLATE;
    // The report is a single page, so the range is fixed to 1 and the page choice is switched off
    // by the flags.
    pd.nFromPage = pd.nToPage = pd.nMinPage = pd.nMaxPage = 1;
    pd.hDevMode = OrientationDevMode(settings->Landscape);
    if (PrintDlgW(&pd)) {
        // Only after the user accepted; a cancelled dialog leaves the stored orientation alone.
        ReadOrientation(pd.hDevMode, &settings->Landscape);
        if (pd.hDC) printer(dialog, pd.hDC, settings->MarginsMM, Child(dialog, IDC_DW_GRAPH), md, settings->EnableOverlay);
    }
    // On both paths, as the handles belong to the caller even when the dialog was cancelled.
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
}

// The graph's picture as a metafile, named after the record's sample. A
// picture that could not be written (a full disk, a folder that is gone) is
// told as a failed export is, so nobody takes it for saved.
void SaveGraphPicture(HWND dialog, const MeasData* md) {
    wchar_t* path = nullptr;
    const wchar_t* proposed = md ? md->analysis.SampleID : L"";
    // The data folder the data-file dialogs ended in, else the settings' one:
    // never the process's folder, which the last dialog of any kind left.
    const wchar_t* folder = DFL_GetDataFolder()[0] ? DFL_GetDataFolder() : Settings()->Data;
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, folder, proposed, IDS_FILTER_EMF, nullptr, &path))
        return;
    // The system's reason below, where the save left one.
    SetLastError(0);
    if (PSEL_SaveGraphEmf(Child(dialog, IDC_DW_GRAPH), path) != 1) {
        // Taken before any message box is opened, because its calls would overwrite the thread's
        // last error.
        const std::wstring reason = TR_SystemReason(GetLastError());
        if (reason.empty())
            AUD_MessageBoxF(dialog, L"Error exporting file %s.", nullptr, nullptr, MB_OK | MB_ICONERROR, path);
        else
            AUD_MessageBoxF(dialog, L"Error exporting file %s.\n%s", nullptr, nullptr, MB_OK | MB_ICONERROR, path,
                            reason.c_str());
    }
    // The dialog allocated the path, and it is released after success and failure alike.
    std::free(path);
}

// Runs one command for the menus, the toolbar and the graph's shortcuts. The permission check
// comes first, so none of these ways gets around it; then the Operation menu's commands have their
// turn, and the switch takes the rest. The result is 0 except for Close all.
LRESULT Command(HWND dialog, int id) {
    if (!DW_CommandAllowed(dialog, id)) return 0;
    MeasData* md = g_openDataFiles.current;
    if (OperationCommand(dialog, id, md)) return 0;
    switch (id) {
    case IDM_FILE_IMPORT:
    case IDM_FILE_LOAD:
        if (id == IDM_FILE_IMPORT && !DW_HasRight(dialog, USRA_IMPORTDATA)) return 0;
        // Load and Import differ only in the dialog and in the extra right for Import. A result of
        // 1 selects the last record read and shows the window, which may have been hidden.
        if ((id == IDM_FILE_LOAD ? DFL_OpenDataFiles(nullptr, dialog, &g_openDataFiles, Settings()->Data)
                                 : DEXP_ImportData(nullptr, dialog, &g_openDataFiles)) == 1) {
            CH_SelectLastInSet(&g_openDataFiles);
            Refresh(dialog, 0);
            ShowWindow(dialog, SW_SHOW);
        }
        return 0;
    case IDM_FILE_SAVEAS:
        if (md && DW_HasRight(dialog, USRA_SAVEDATA)) {
            // The shown quantity and unit go into the record before the save dialog, since the
            // file is written inside that call.
            std::wcsncpy(md->plotSet.selQuantity, g_dw.quantity, CH_QUANTITY_LEN - 1);
            std::wcsncpy(md->plotSet.selUnit, g_dw.unit, CH_UNIT_LEN - 1);
            if (DFL_SaveDataFileAs(nullptr, dialog, md, Settings()->Data) == 1) {
                // Only after the file was written; a cancelled or failed save leaves the mark on
                // the record. Level 0 is needed because the record's path may have changed.
                md->fromRun = 0;
                Refresh(dialog, 0);
            }
        }
        return 0;
    case IDM_FILE_EXPORT:
        if (md && DW_HasRight(dialog, USRA_EXPORTDATA)) DEXP_ExportData(nullptr, dialog, md);
        return 0;
    case IDM_FILE_CLOSE:
        // The clicked tab's record if there is one, else the current one. Nothing is redrawn when
        // the user keeps the record.
        if (CloseRecord(dialog, TakeTarget())) Refresh(dialog, 0);
        return 0;
    case IDM_FILE_CLOSEALL: {
        g_dw.target = nullptr;
        // Ends when no record is current or at the first one the user wants to keep. With three
        // records, a Yes to the first and a refusal at the second leave two open.
        while (g_openDataFiles.current && CloseRecord(dialog, g_openDataFiles.current)) {
        }
        Refresh(dialog, 0);
        // The number of records still open, 0 when all were closed. It reaches the sender of
        // WM_COMMAND through DWLP_MSGRESULT.
        return static_cast<LRESULT>(CH_GetSetCount(&g_openDataFiles));
    }
    case IDM_FILE_INFO:
        if (MeasData* t = TakeTarget())
            DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_DATAINFO), dialog, DW_DataInfoDlgProc,
                            reinterpret_cast<LPARAM>(t));
        return 0;
    case IDM_FILE_EDIT:
        // Texts, marks and plots may all have changed: everything but the file tabs.
        if (md && Settings()->EnableDataEdit) {
            DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_EDITDATA), dialog, DW_EditDataDlgProc,
                            reinterpret_cast<LPARAM>(md));
            Refresh(dialog, 1);
        }
        return 0;
    case IDM_FILE_NOTE:
        if (md) {
            DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_NOTE), dialog, DW_NoteDlgProc, reinterpret_cast<LPARAM>(md));
            UpdateTitleAndStatus(dialog);
        }
        return 0;
    case IDM_DW_HIDE:
        ShowWindow(dialog, SW_HIDE);
        return 0;
    case IDM_DW_REFRESHGRAPH:
        SendMessageW(Child(dialog, IDC_DW_GRAPH), VSLM_GRAPH_REDRAW, 255, 0);
        return 0;
    case IDM_DW_SHOWALL:
        if (md) {
            CH_ShowAllPlots(md);
            Refresh(dialog, 1);
        }
        return 0;
    case IDM_DW_OVERLAY:
        // The setting itself is the mode. Level 1 rebuilds the graph with or without the other
        // records' plots.
        Settings()->EnableOverlay = !Settings()->EnableOverlay;
        Refresh(dialog, 1);
        return 0;
    case IDM_DW_PLOTSCALING:
        DW_SetPlotScaling(Child(dialog, IDC_DW_GRAPH), DW_GetPlotScaling() == PSM_OFF);
        // The mode is read back after the switch instead of being assumed. Leaving it rebuilds the
        // graph from the records; entering it only changes the status text, the indicators and the
        // menu.
        if (DW_GetPlotScaling() == PSM_OFF) {
            Refresh(dialog, 1);
        } else {
            UpdateTitleAndStatus(dialog);
            UpdateMenus(dialog);
        }
        return 0;
    case IDM_DW_ZOOMPREV:
    case IDM_DW_ZOOMDEFAULT:
    case IDM_DW_ZOOMNEXT:
    case IDM_DW_ZOOMRESET:
        // The view changes but no record does, so only the information pages are refreshed.
        DW_ZoomCommand(Child(dialog, IDC_DW_GRAPH), id);
        DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
        return 0;
    case IDM_DW_RESETORIGIN:
        if (md) {
            CH_ResetScales(md);
            Refresh(dialog, 1);
        }
        return 0;
    case IDM_DW_PLOTSSELECTION:
        ShowPlotsSelection(dialog, md);
        return 0;
    case IDM_DW_PAGESETUP:
        DW_PageSetup(dialog, Settings());
        return 0;
    case IDM_DW_PRINT:
        PrintReport(dialog, md);
        return 0;
    case IDM_DW_SAVEEMF:
        SaveGraphPicture(dialog, md);
        return 0;
    case IDM_DW_PROPERTIES:
        ShowGraphProperties(dialog, md);
        return 0;
    }
    return 0;
}

// WM_COMMAND: toolbar buttons come back as plain commands, except the
// XY-axes button, whose state is the mode; the axis edits report focus loss.
LRESULT CommandMessage(HWND dialog, WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    HWND graph = Child(dialog, IDC_DW_GRAPH);
    HWND bar = Child(dialog, IDC_DW_TOOLBAR);
    if (lParam != 0 && reinterpret_cast<HWND>(lParam) == bar) {
        // Sent again with lParam 0, so a button takes the same path as the menu item with its id,
        // including its result.
        if (id != IDM_DW_XYAXES) return SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0);
        if (!DW_CommandAllowed(dialog, id)) {
            DW_ShowViewControls(graph);  // the button springs back
            return 0;
        }
        // The button has already toggled when the command arrives, so its check state is the new
        // mode.
        DW_SetXYAxesMode(graph, SendMessageW(bar, TB_ISBUTTONCHECKED, IDM_DW_XYAXES, 0) ? 1 : 0);
        DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
        return 0;
    }
    // Leaving an edit applies its value, and the pages are refreshed only if DW_AxisEditDone
    // reports a change.
    if (lParam != 0 && HIWORD(wParam) == EN_KILLFOCUS) {
        if (DW_AxisEditDone(graph, id)) DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
        return 0;
    }
    if (lParam != 0 && HIWORD(wParam) != 0 && HIWORD(wParam) != 1) return 0;  // other notifications of children
    return Command(dialog, id);
}

// The graph's mouse and key reports: zoom history, XY-axes mode, plot
// scaling and the cursor read-out.
LRESULT GraphNotifyReport(HWND dialog, const NMHDR* nm) {
    HWND graph = nm->hwndFrom;
    // The graph's notifications begin with an NMHDR, which makes this cast possible. Key reports
    // carry another structure and are cast separately below.
    const auto* n = reinterpret_cast<const GraphNotify*>(nm);
    MeasData* md = g_openDataFiles.current;
    switch (static_cast<int>(nm->code)) {
    case VSLN_GRAPH_ZOOMED:
        if (DW_ZoomPush(graph, n)) DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
        break;
    case VSLN_GRAPH_RBUTTONDOWN: {
        int32_t pt[2] = {n->x, n->y};
        POINT screen{n->x, n->y};
        // The hit test takes client coordinates, the menus take screen coordinates, so both are
        // kept.
        ClientToScreen(graph, &screen);
        if (SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 1)) {
            HMENU menu = BuildGraphPopup();
            // The chosen item comes back to the dialog as WM_COMMAND and passes the same check as
            // the menu bar. Only its id is needed then, so the menu can be destroyed at once.
            TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, dialog, nullptr);
            DestroyMenu(menu);
        } else if (md && SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 2) &&
                   APP_TrackPlotsMenu(dialog, screen.x, screen.y, md->plotSet.plotCount, md->plotSet.plots)) {
            Refresh(dialog, 2);
        }
        break;
    }
    case VSLN_GRAPH_MOUSEWHEEL:
        // A negative turn goes to the previous zoom, a positive one to the next, and 0 is ignored.
        // The way through WM_COMMAND keeps the permission check.
        if (n->extra != 0) SendMessageW(dialog, WM_COMMAND, n->extra < 0 ? IDM_DW_ZOOMPREV : IDM_DW_ZOOMNEXT, 0);
        break;
    case VSLN_GRAPH_LBUTTONDBLCLK: {
        int32_t pt[2] = {n->x, n->y};
        // A double click on the area with hit code 2 opens the plots dialog and must not zoom as
        // well.
        if (SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 2)) {
            SendMessageW(dialog, WM_COMMAND, IDM_DW_PLOTSSELECTION, 0);
            break;
        }
        DW_ZoomDoubleClick(graph, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0);
        DW_RefreshTabPages(Child(dialog, IDC_DW_INFOTABS));
        break;
    }
    case VSLN_GRAPH_LBUTTONDOWN:
        DW_ScalingButtonDown(graph, n, md);
        break;
    case VSLN_GRAPH_MOUSEMOVE: {
        ScaleOffset scale{};
        const DwCursor cursor{static_cast<int32_t>(n->zoomActive != 0), n->x1, n->y1, n->x2, n->y2};
        // While a plot is being dragged the status bar shows its scale, otherwise the cursor
        // position; both use the unit of the shown signal.
        if (DW_ScalingMouseMove(graph, n, &scale)) {
            DW_ShowScalingReadout(dialog, IDC_DW_STATUS, &cursor, &scale, &Settings()->Units, g_dw.unit);
        } else {
            DW_ShowCursorReadout(dialog, IDC_DW_STATUS, &cursor, &Settings()->Units, g_dw.unit,
                                 DW_GetZoomHistory()->position);
        }
        break;
    }
    case VSLN_GRAPH_LBUTTONUP:
        // The record's scale has changed when this gives nonzero, so plots and menu states are
        // rebuilt from it.
        if (DW_ScalingButtonUp(graph, md)) Refresh(dialog, 1);
        break;
    case VSLN_GRAPH_KEYDOWN:
    case VSLN_GRAPH_KEYUP: {
        // Cursor and read-out follow Shift and Ctrl; auto-repeats are left out.
        const auto* key = reinterpret_cast<const VslKeyNotify*>(nm);
        // Bit 30 is the previous key state and bit 31 is set on release: a first press gives 0, an
        // auto-repeat 1, a release 3. Only 1 is skipped. The simulated mouse move makes the
        // read-out follow the keys without the mouse moving.
        if (DW_GetPlotScaling() != PSM_OFF && ((key->lParam >> 30) & 3) != 1) GUI_SendMouseMove(graph, 0);
        break;
    }
    }
    return 0;
}

// The pop-up menu of a file tab: Info, Close and Close all for the record
// of that tab, which the chosen command takes as its target.
void FileTabMenu(HWND dialog, int tab) {
    // File tabs stand in the order of the set, so the tab's index is the record's index. A click
    // beside the tabs gives a negative index and no menu.
    MeasData* md = tab >= 0 ? CH_GetFromSet(&g_openDataFiles, static_cast<uint32_t>(tab)) : nullptr;
    if (!md) return;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, IDM_FILE_INFO, TR_GetTextW(L"Info..."));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_FILE_CLOSE, TR_GetTextW(L"Close"));
    AppendMenuW(menu, MF_STRING, IDM_FILE_CLOSEALL, TR_GetTextW(L"Close all"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_DW_HIDEMENU, TR_GetTextW(L"hide menu"));
    POINT at{};
    GetCursorPos(&at);
    // With TPM_RETURNCMD the choice is returned instead of being sent, 0 when the menu was
    // dismissed. This lets the target be set just around the command.
    const auto choice = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog, nullptr));
    DestroyMenu(menu);
    // The target lives only for the command chosen here.
    g_dw.target = md;
    if (choice != 0) Command(dialog, choice);
    // Cleared here as well, because "hide menu" or a command that was not allowed never takes it,
    // and a later Close would then act on the wrong record.
    g_dw.target = nullptr;
}

LRESULT Notify(HWND dialog, const NMHDR* nm) {
    const int id = static_cast<int>(nm->idFrom);
    if (id == IDC_DW_GRAPH) return GraphNotifyReport(dialog, nm);
    if (DW_ToolbarTip(const_cast<NMHDR*>(nm))) return 0;
    if (nm->code == TCN_SELCHANGE) {
        const int sel = static_cast<int>(SendMessageW(nm->hwndFrom, TCM_GETCURSEL, 0, 0));
        if (id == IDC_DW_FILETABS) {
            // The set itself is unchanged, so the file tabs need not be rebuilt and level 1 is
            // enough.
            if (sel >= 0 && CH_SelectInSet(&g_openDataFiles, static_cast<uint32_t>(sel))) Refresh(dialog, 1);
        } else if (id == IDC_DW_PLOTTABS) {
            if (MeasData* md = g_openDataFiles.current) {
                // No selection or an index beyond the plots falls back to the first plot.
                md->currentPlot = sel >= 0 && static_cast<uint32_t>(sel) < md->plotSet.plotCount ? sel : 0;
                Refresh(dialog, 2);
                // Spans shown by signal follow the selected plot.
                if (Settings()->DataMarkShowMode == 6) RedrawMarks(dialog, md);
            }
        } else if (id == IDC_DW_INFOTABS || id == IDC_DW_MARKTABS) {
            (id == IDC_DW_INFOTABS ? g_dw.infoPage : g_dw.markPage) = sel;
            // The page number was stored just before, so the next Refresh opens the same page
            // again.
            DW_ShowTabPage(nm->hwndFrom, sel);
        }
        return 0;
    }
    if (id == IDC_DW_FILETABS && nm->code == NM_RCLICK) {
        FileTabMenu(dialog, DW_RightClickedTab(nm->hwndFrom));
        return 0;
    }
    if (id == IDC_DW_FILETABS && nm->code == NM_DBLCLK) {
        // The first click of a double click has selected the tab under it.
        const int hit = static_cast<int>(SendMessageW(nm->hwndFrom, TCM_GETCURSEL, 0, 0));
        if (hit >= 0) g_dw.target = CH_GetFromSet(&g_openDataFiles, static_cast<uint32_t>(hit));
        // Goes through Command, so the permission check and the question about unsaved changes
        // apply as for the menu item.
        Command(dialog, IDM_FILE_CLOSE);
    }
    return 0;
}

}  // namespace

// A dialog procedure's own return value only says whether the message was handled. Results for the
// sender are therefore stored in DWLP_MSGRESULT, and TRUE is returned after that.
INT_PTR CALLBACK DW_MeasuredDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        Create(dialog);
        return TRUE;
    case WM_SIZE:
        if (g_dw.creating) return TRUE;
        // A relayout posted by a splitter carries no size and no state.
        if (lParam != 0)
            Settings()->DataWindowPosition.state = wParam == SIZE_MINIMIZED ? 2 : wParam == SIZE_MAXIMIZED ? 1 : 0;
        // A minimised window has no useful client size, so its controls keep their places.
        if (wParam != SIZE_MINIMIZED) DW_LayoutControls(dialog, LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_WINDOWPOSCHANGING:
        // The position may be adjusted in the structure; FALSE lets the default handling go on
        // with it.
        DW_TrackWindowPos(dialog, reinterpret_cast<WINDOWPOS*>(lParam));
        return FALSE;
    case DWM_ADDDATA:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, AddData(dialog, wParam, lParam));
        return TRUE;
    case DWM_REFRESH:
        Refresh(dialog, static_cast<int>(wParam));
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    case DWM_COUNTUNSAVED:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, static_cast<LONG_PTR>(CH_CountModifiedInSet(&g_openDataFiles)));
        return TRUE;
    case WM_COMMAND:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, CommandMessage(dialog, wParam, lParam));
        return TRUE;
    case WM_NOTIFY:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, Notify(dialog, reinterpret_cast<const NMHDR*>(lParam)));
        return TRUE;
    case WM_KEYDOWN:
        return TRUE;
    case WM_CLOSE:
        // Closing only hides the window: the records stay open and the state is kept. It ends with
        // WM_DESTROY.
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    case WM_DESTROY:
        Destroy(dialog);
        return TRUE;
    }
    return FALSE;
}

HWND DW_CreateDataWindow(HINSTANCE instance) {
    // WM_INITDIALOG runs inside this call, so Create has already filled g_dw.place when it
    // returns. The style has no WS_VISIBLE; the window is shown later, when a record arrives or a
    // file is loaded.
    HWND window = UTL_CreateDialogTemplate(instance, nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                           TR_GetTextW(L"Measured Data"), 20, 20, 520, 320, DW_MeasuredDataDlgProc, 0);
    // The window reopens where the user left it.
    const RECT at = g_dw.place;
    // An empty rectangle leaves the window at its template position. The size change sends
    // WM_SIZE, which by now lays out the controls.
    if (window && at.right > at.left)
        SetWindowPos(window, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return window;
}

int DW_PageSetup(HWND owner, ProgramSettings* settings) {
    if (!settings) return 0;
    PAGESETUPDLGW psd{};
    psd.lStructSize = sizeof psd;
    psd.hwndOwner = owner;
    // Margins are exchanged in hundredths of a millimetre, and the settings hold the same unit:
    // 1500 is 15 mm. Without PSD_MARGINS the dialog would ignore the stored values and start from
    // its defaults.
    psd.Flags = PSD_MARGINS | PSD_INHUNDREDTHSOFMILLIMETERS;
    const int32_t* m = settings->MarginsMM;
    psd.rtMargin = RECT{m[0], m[1], m[2], m[3]};
    psd.hDevMode = OrientationDevMode(settings->Landscape);
    const int accepted = PageSetupDlgW(&psd) ? 1 : 0;
    // Margins and orientation are taken over together, and only when the user accepted.
    if (accepted) {
        const RECT& r = psd.rtMargin;
        settings->MarginsMM[0] = r.left;
        settings->MarginsMM[1] = r.top;
        settings->MarginsMM[2] = r.right;
        settings->MarginsMM[3] = r.bottom;
        ReadOrientation(psd.hDevMode, &settings->Landscape);
    }
    // Needed after Cancel too, as the orientation handle was allocated before the dialog opened.
    if (psd.hDevMode) GlobalFree(psd.hDevMode);
    if (psd.hDevNames) GlobalFree(psd.hDevNames);
    return accepted;
}
