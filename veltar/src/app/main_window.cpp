// The station's main window: class, procedure, close and the command table.
// Run-state commands go to the run control, timer 10 to the main timer and
// the APPM_ messages to the event handlers; everything else is here.
#include "app/main_window.h"

#include <cstdlib>
#include <functional>
#include <string>

#include "app/account_dialogs.h"
#include "app/acq_view.h"
#include "app/app_globals.h"
#include "foundation/clock.h"
#include "app/command_states.h"
#include "app/device_events.h"
#include "app/error_messages.h"
#include "app/graph_commands.h"
#include "app/graph_picture.h"
#include "app/graph_settings.h"
#include "app/main_layout.h"
#include "app/main_timer.h"
#include "app/recycle_lines.h"
#include "app/report_print.h"
#include "app/run_control.h"
#include "app/sequence_window.h"
#include "app/settings_dialog.h"
#include "app/station_choice.h"
#include "app/view_refresh.h"
#include "datawin/data_window.h"
#include "datawin/data_window_messages.h"
#include "datawin/plots_selection.h"
#include "datawin/data_window_menu.h"
#include "devices/station_messages.h"
#include "devices/ui/online_panel.h"
#include "foundation/item_list.h"
#include "foundation/recent_list.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/recent_menu.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/control_page.h"
#include "methoddlg/method_dialog_entry.h"
#include "model/audit_trail.h"
#include "model/sequence_runner.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/shell.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"
#include "runtime/units.h"
#include "services/update_check.h"
#include "services/user_settings.h"
#include "../../resources/resource.h"

// Holds the records and window handles the station's modules share, and runs the window procedure
// that works on them. Commands from child controls are sent again with lParam 0, so they meet the
// same lock test in Command as menu items do, and then go to the run control, the graph commands
// or the switch. Exit, logout and the loss of the logged-in user lead to WM_CLOSE, where Close
// stops the work, asks about unsaved edits and either refuses or destroys the window. Create and
// Destroy mirror each other, because the globals outlive the window.
ProgramSettings g_settings;
UserDb g_users;
MethodRecord g_method;
SequenceRecord g_sequence;
MeasData g_runData;
HWND g_hwndMain = nullptr;
// The data, sequence and device-error handles stay null until APP_MakeHiddenWindows has run and
// are null again after Destroy, so code here tests them before use.
HWND g_hwndDataWnd = nullptr;
HWND g_hwndSeqWnd = nullptr;
HWND g_hwndDevErrWnd = nullptr;
HWND g_hwndOnlineWnd = nullptr;
HMENU g_hMainMenu = nullptr;
HINSTANCE g_hInstance = nullptr;
// Factors from stored sizes to pixels: at 1.25 a stored width of 800 opens as 1000 pixels, and a
// window dragged to 1000 is stored as 800 again.
double g_scaleX = 1.0, g_scaleY = 1.0;
int g_wineVersion = 0;
// Starts at 1, and is set again once a logout or the loss of the logged-in user has really closed
// the window.
int g_restartPending = 1;
// Set by showing the data window; cleared by hiding it or by a mouse click that activates the main
// window.
int g_dataWndActive = 0;
ItemList* g_deviceNames = nullptr;
// Held at 1 while Close is at work. A refused close puts it back to 0; a completed one leaves it
// set.
int g_closing = 0;
// A borrowed path, valid just while an IDM_METHOD_LOAD with 30 in its high word is being handled.
// The sender keeps the string alive and sets this back to null afterwards.
const wchar_t* g_pendingMethodPath = nullptr;
double g_stateRatio = 0.25;
HACCEL g_hAccelMain = nullptr;
HACCEL g_hAccelData = nullptr;

namespace {

LPARAM g_rememberedParam = 0;  // lParam of a toolbar command, read by the pause handler

// The data, sequence and device-error windows start hidden, and building
// them is a good part of a start: they are made once the station window is
// on the screen (the first message, handled after the window was shown,
// asks for the second after the screen's repaint), or at once when
// something needs one sooner.
constexpr UINT kShown = WM_APP + 1;
constexpr UINT kMakeHiddenWindows = WM_APP + 2;
// Raised at the end of Create and dropped by the first call that makes the windows, or by Destroy,
// so they are made at most once for each main window.
bool g_hiddenWindowsDue = false;

bool Running(uint16_t s) { return s == MSTATE_RUNNING || s == MSTATE_PAUSED; }

// The lock rule: what a locked station still accepts.
bool AllowedWhileLocked(WPARAM wParam) {
    const int id = LOWORD(wParam);
    if (id == IDM_UNLOCK || id == IDM_CRITSTOP || id == IDM_HELP || id == IDM_ABOUT || id == IDM_HIDEMENU) return true;
    // The whole wParam is passed because the high word can carry a reason code, such as
    // RUNST_AUTOSTOPPED. That lets the program's own stop through on a locked station while a
    // user's is refused.
    if (id == IDM_INIT || id == IDM_RUN || id == IDM_STOP) return !APP_IsUserCommand(wParam);
    return false;
}

// True means the caller must give up; the user has already been told why.
bool Refused(HWND hwnd, uint32_t right) {
    if (USR_HasRight(&g_users, right)) return false;
    USR_ShowAccessDenied(hwnd, right);
    return true;
}

void SaveLastUser() {
    SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_LASTUSER | SETG_MERGE);
}

// Takes the path from g_method, so it belongs after a load or save has succeeded. The list is
// written out at once and so survives a session that ends without saving the settings.
void RememberMethod() {
    UTL_AddRecentFile(g_settings.RecentMethods, g_method.path, g_settings.Default);
    UTL_UpdateRecentMenu(g_settings.RecentMethods);
    SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_RECENTMETHODS | SETG_MERGE);
}

// Brings the window in line with g_method after it was replaced or edited. It reads the record as
// it stands, so changes such as the analyst's name must be made before the call.
void AfterMethodChange(HWND hwnd) {
    APP_RefreshMainView(hwnd, &g_method);
    APP_SetWindowTitle(hwnd, &g_settings, &g_method, &g_users);
    APP_UpdateToolbar(APP_GetBarItem(hwnd, IDC_TOOLBAR), &g_method);
    // The quick commands and the recycle lines follow the method's tables.
    if (g_hwndOnlineWnd) SendMessageW(g_hwndOnlineWnd, OCM_METHODCHANGED, 0, 0);
    APP_RefreshRecycleMarks(hwnd, &g_method, &g_recycleEdit, &g_settings.Units.index[UNITQ_TIME]);
}

// Puts the current user's name into the method. A load or a new method replaces the record, and an
// unlock may bring another user, so each of them calls this afterwards.
void Analyst() { USR_GetCurrentName(&g_users, g_method.analysis.Analyst, ANL_ANALYST_LEN); }

// The settings dialog on the live record; fonts and layout follow what it
// left, saved or not.
LRESULT ProgramSettingsDialog(HWND hwnd) {
    // A positive result alone is logged as a change; the refresh below runs for a cancelled dialog
    // too.
    if (DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_SETTINGS), hwnd, SDLG_SettingsDlgProc,
                        reinterpret_cast<LPARAM>(&g_settings)) > 0)
        AUD_Log(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"Modified application settings", nullptr);
    PSEL_ApplyGraphFonts(GetDlgItem(hwnd, IDC_GRAPH), g_settings.MeasureFontMode);
    PSEL_ApplyBoxFonts(GetDlgItem(hwnd, IDC_SIGNALPANEL), g_settings.BoxesFontMode);
    APP_FollowAxes(hwnd, g_zoomHistory.position);
    RECT r{};
    GetClientRect(hwnd, &r);
    APP_LayoutChildren(hwnd, r.right, r.bottom, g_settings.BoxesFontMode);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (g_hwndDataWnd) {
        PSEL_ApplyGraphFonts(GetDlgItem(g_hwndDataWnd, IDC_DW_GRAPH), g_settings.DataFontMode);
        SendMessageW(g_hwndDataWnd, DWM_REFRESH, 0, 0);
    }
    return 0;
}

// Returns -1 when the user chooses to keep a modified method, and 0 in the other cases, including
// a wrong state, a cancelled dialog and a failed load. A 0 therefore does not prove that a method
// was loaded.
LRESULT MethodLoad(HWND hwnd, WPARAM wParam) {
    if (g_method.state != MSTATE_OFFLINE) return 0;
    // A running sequence gets no question, since a box waiting for an answer would hold it up.
    if (g_method.modified && !SEQ_IsRunning(&g_sequence) &&
        AUD_MessageBox(hwnd, L"Method was modified. Are you sure to load new method?", nullptr,
                       MB_YESNO | MB_ICONWARNING) != IDYES)
        return -1;
    bool loaded = false;
    // The code 30 marks a command whose path waits in g_pendingMethodPath, as the recent-methods
    // menu sends it. If that file does not load, the user gets the open dialog rather than an
    // error.
    if (HIWORD(wParam) == 30 && g_pendingMethodPath) loaded = MTH_Load(g_pendingMethodPath, &g_method, 0xFFFF) == 0;
    if (!loaded) {
        wchar_t path[MAX_PATH] = {};
        if (!FDLG_ShowOpenDialog(g_hInstance, hwnd, nullptr, g_settings.Methods, nullptr, IDS_FILTER_METHOD, nullptr,
                                 path))
            return 0;
        loaded = MTH_Load(path, &g_method, 0xFFFF) == 0;
        if (!loaded) {
            APP_ShowErrorMessage(hwnd, ERROR_FILE_NOT_FOUND, path, 0);
            return 0;
        }
    }
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"Loaded method %s", g_method.path);
    RememberMethod();
    Analyst();
    AfterMethodChange(hwnd);
    MTH_CheckRunnable(hwnd, &g_method, 0xFFFF);
    APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    return 0;
}

LRESULT MethodSetup(HWND hwnd) {
    // What the dialog needs of the station: the accounts for the pages'
    // rights, the analysis counter of the file-name template, the user's
    // time unit.
    const MdlStation station{&g_users, &g_analysisCounter, UNIT_GetDefaultUnit(UNITQ_TIME, &g_settings.Units)};
    // The dialog is lent the address of a local, so it has to be taken back before this function
    // returns. The call that shows the dialog comes back only after it has closed, which keeps the
    // pointer valid throughout.
    MDL_SetStation(&station);
    // The time table locks the rows a paused analysis has already run.
    double runMinutes = 0.0;
    // A running analysis is timed up to now, a paused one up to the moment it was paused. An
    // analysis paused after 12 minutes of running thus stays at 12 however long the pause lasts,
    // and no further rows get locked.
    if (g_method.state == MSTATE_RUNNING) runMinutes = ACQ_RunMinutes(&g_acqView, CLK_NowMs());
    else if (g_method.state == MSTATE_PAUSED) runMinutes = ACQ_RunMinutes(&g_acqView, g_acqView.pauseStart);
    MDL_SetRunMinutes(runMinutes);
    const INT_PTR result = MDL_ShowMethodDialog(g_hInstance, hwnd, &g_method);
    MDL_SetStation(nullptr);
    // Done whatever the dialog returned, and before a prepare command is sent, so that command
    // starts with the window already showing the edited method.
    AfterMethodChange(hwnd);
    if (result > 0) {
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"Modified method %s", g_method.path);
        if (result == MDL_RESULT_PREPARE) SendMessageW(hwnd, WM_COMMAND, IDM_PREPARE, 0);
    }
    APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    return 0;
}

// Returns 0 on success and failure alike. A caller that needs the outcome looks at
// g_method.modified afterwards, as SavedOrLeft does.
LRESULT MethodSave(HWND hwnd, bool saveAs) {
    if (Refused(hwnd, USRA_METHOD)) return 0;
    std::wstring path;
    // A plain save of a method that has no path yet falls through to the save dialog.
    if (!saveAs && g_method.path[0]) {
        path = g_method.path;
    } else {
        wchar_t* chosen = nullptr;
        if (!FDLG_ShowSaveDialog(g_hInstance, hwnd, nullptr, g_settings.Methods, g_method.path, IDS_FILTER_METHOD,
                                 nullptr, &chosen))
            return 0;
        // The dialog allocates the chosen name and hands it over, so it is copied and then freed
        // here. On a cancel the function leaves before this point.
        path = chosen;
        std::free(chosen);
    }
    if (MTH_Save(path.c_str(), &g_method, 0xFFFF) != 0) {
        AUD_MessageBoxF(hwnd, L"Failed saving method file %s.", nullptr, nullptr, MB_ICONERROR, path.c_str());
    } else {
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, saveAs ? L"Save method as %s" : L"Save method %s",
                 path.c_str());
        AUD_Flush();  // on the disk with the file it records
        RememberMethod();
    }
    APP_SetWindowTitle(hwnd, &g_settings, &g_method, &g_users);
    APP_UpdateToolbar(APP_GetBarItem(hwnd, IDC_TOOLBAR), &g_method);
    return 0;
}

// The close's question about a modified method or sequence: false when the
// user cancels. A save that leaves it modified (refused for want of the
// right, a file that cannot be written, a save dialog cancelled) has said
// why in its own box; the question comes again, its Yes now choosing the
// file, so that the close neither stops without a word nor drops the work
// before the user said No. Asked again, Cancel is the default: Enter, or a
// box answered unseen, keeps the work and the station rather than going
// round.
bool SavedOrLeft(HWND hwnd, const wchar_t* question, const int32_t* modified, const std::function<void(UINT)>& send,
                 UINT save, UINT saveAs) {
    // The pointer leads to the live record's flag, and send comes back only after the save was
    // handled, so the loop test sees its outcome. If the first Yes saves, the flag is 0 and the
    // loop ends; if not, the second round offers Cancel as default and its Yes sends saveAs.
    for (bool again = false; *modified; again = true) {
        const int answer = AUD_MessageBox(hwnd, question, nullptr,
                                          MB_YESNOCANCEL | MB_ICONWARNING | (again ? MB_DEFBUTTON3 : 0));
        if (answer == IDCANCEL) return false;
        // No lets the close go on with the flag still set; nothing is written.
        if (answer != IDYES) return true;
        send(again ? saveAs : save);
    }
    return true;
}

// WM_CLOSE: 0 after DestroyWindow, 995 when refused. After a termination
// request (a desktop logout, a service stop) nothing is asked: nobody is
// there to answer, and a close that waits ends in a kill that saves
// nothing. A running sequence is stopped, a running analysis stopped and
// saved as a confirmed stop saves it, the devices deinitialised; unsaved
// data files and method or sequence edits stay unsaved (nothing is written
// over the user's files), runs' records nobody saved are kept (under
// automatic names, else in the backup for the next start), and the lock
// does not keep the station up.
LRESULT Close(HWND hwnd) {
    // Read once, so that one close keeps to one set of rules from start to end.
    const bool ending = APP_TerminationRequested();
    if (USR_IsLocked(&g_users) && !ending) {
        USR_ShowError(hwnd, USRE_LOCKED, nullptr);
        return APP_CLOSE_REFUSED;
    }
    // Set before the stop and deinitialise commands go out, so that their handlers can see a close
    // is under way. From here on each way out without closing must use refuse(), or the flag would
    // stay set.
    g_closing = 1;
    auto refuse = [] {
        g_closing = 0;
        return static_cast<LRESULT>(APP_CLOSE_REFUSED);
    };
    // The sequence is stopped before the analysis, so that none is left running to carry on once
    // the current run has ended.
    if (SEQ_IsRunning(&g_sequence)) {
        if (!ending && AUD_MessageBox(hwnd, L"Sequence is still running! Do you want to stop it?", nullptr,
                                      MB_YESNO | MB_ICONWARNING) != IDYES)
            return refuse();
        // The stop command is addressed to the sequence window, which may not have been built yet;
        // without it the command would have no receiver.
        APP_MakeHiddenWindows();
        if (g_hwndSeqWnd) SendMessageW(g_hwndSeqWnd, WM_COMMAND, IDM_SEQ_STOP, 0);
    }
    if (Running(g_method.state)) {
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_CLOSING), 0);
        // The stop was sent, so the state already shows its result. If the analysis is still
        // running or paused, the stop was not carried out and the station stays open, even on a
        // termination request.
        if (Running(g_method.state)) return refuse();
    }
    if (g_hwndDataWnd && !ending) {
        // The data window is a dialog, and a dialog leaves its answer to such a message in
        // DWLP_MSGRESULT. It is read straight after the send, before another message can replace
        // it. The second button, Cancel, is the default, so Enter keeps the files.
        SendMessageW(g_hwndDataWnd, DWM_COUNTUNSAVED, 0, 0);
        if (GetWindowLongPtrW(g_hwndDataWnd, DWLP_MSGRESULT) != 0 &&
            AUD_MessageBox(hwnd, L"Some data files are not saved! Are you sure to delete them?", nullptr,
                           MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) != IDOK)
            return refuse();
    }
    // Runs' records that nobody saved go under automatic names, or stay in
    // the backup marked for the next start.
    if (ending) APP_KeepUnsavedRuns();
    // The program's own deinitiation passes the lock rule (a termination
    // closes a locked station too).
    if (g_method.state == MSTATE_READY)
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_INIT, ending ? RUNST_CLOSING : 0), 0);
    // By now the run has been stopped and the devices deinitialised. Cancelling here keeps the
    // window and the edits, but does not bring the run back.
    if (!ending && !SavedOrLeft(hwnd, L"Method was modified! Do you want to save it?", &g_method.modified,
                                [hwnd](UINT id) { SendMessageW(hwnd, WM_COMMAND, id, 0); }, IDM_METHOD_SAVE,
                                IDM_METHOD_SAVEAS))
        return refuse();
    if (!ending && !SavedOrLeft(hwnd, L"Sequence was modified! Do you want to save it?", &g_sequence.modified,
                                [](UINT id) {
                                    APP_MakeHiddenWindows();
                                    if (g_hwndSeqWnd) SendMessageW(g_hwndSeqWnd, WM_COMMAND, id, 0);
                                },
                                IDM_SEQ_SAVE, IDM_SEQ_SAVEAS))
        return refuse();
    // WM_DESTROY is handled inside this call. A sender of WM_CLOSE can therefore test IsWindow as
    // soon as its SendMessageW returns to learn whether the close went through.
    DestroyWindow(hwnd);
    return 0;
}

// The order matters: the children are created first because nearly everything after looks them up
// by id, and the view is given its graph before it takes the settings and builds its plots.
void Create(HWND hwnd) {
    g_hwndMain = hwnd;
    SendMessageW(hwnd, WM_SETICON, 1, reinterpret_cast<LPARAM>(LoadIconW(g_hInstance, MAKEINTRESOURCEW(2))));
    // Just the number format follows the user's locale, so 2.5 may print as "2,5"; the other
    // locale categories keep their setting. Any number text that must not vary has to allow for
    // this.
    if (g_settings.UserLocale) setlocale(LC_NUMERIC, "");
    APP_CreateChildren(g_hInstance, hwnd, static_cast<int>(g_settings.MainWindowPosition.width * g_scaleX),
                       static_cast<int>(g_settings.MainWindowPosition.height * g_scaleY));
    HWND status = GetDlgItem(hwnd, IDC_STATUSBAR);
    // The formatted string is a temporary that lives to the end of this statement. That is long
    // enough, as SendMessageW returns before then and the status bar keeps its own copy.
    SendMessageW(status, SB_SETTEXTW, 0,
                 reinterpret_cast<LPARAM>(PLT_FormatW(L"%s [%s]: %s", TR_GetTextW(L"Time"),
                                                      UNIT_TimeUnitName(g_settings.Units.index[UNITQ_TIME], 1),
                                                      TR_GetTextW(L"n/a"))
                                              .c_str()));
    SendMessageW(status, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(TR_GetTextW(L"Offline. Init device(s) first.")));
    ACQ_SetGraph(&g_acqView, GetDlgItem(hwnd, IDC_GRAPH));
    ACQ_TakeGraphSettings(&g_acqView, &g_settings);
    ACQ_Build(&g_acqView, &g_settings, &g_method);
    APP_ApplyGraphAxes(GetDlgItem(hwnd, IDC_GRAPH), &g_settings);
    // The method named at start-up shows its signals' quantity, not the
    // bar's placeholder, before anything else refreshes the view.
    APP_ShowSignalPlots(hwnd);
    // The settings hold "manual" flags while the view wants "follow" flags, hence the negations.
    ACQ_FollowAxes(&g_acqView, !g_settings.XAxisManual, !g_settings.YAxisManual, 0);
    ACQ_ShowStatus(&g_acqView, &g_method.state, g_settings.UnderText);
    APP_FillSignalPanel(GetDlgItem(hwnd, IDC_SIGNALPANEL));

    // From here the menu, buttons and icons are set from the records. A method may have been
    // loaded before the window existed, so they cannot rely on their initial looks.
    APP_CheckOnlineItem(g_hMainMenu, &g_settings);
    APP_CheckOnlineButton(APP_GetBarItem(hwnd, IDC_TOOLBAR), g_settings.OnlineShown);
    APP_UpdateMainMenu(g_hMainMenu, &g_method);
    APP_UpdatePanelButtons(hwnd, &g_method);
    APP_UpdateToolbar(APP_GetBarItem(hwnd, IDC_TOOLBAR), &g_method);
    APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    APP_SetRunStateIcon(g_hInstance, hwnd, g_method.state);
    APP_SetErrorIcon(g_hInstance, hwnd, 0);

    DW_SetUserDb(&g_users);  // the data window's commands obey the lock and the rights
    DW_SetReportPrinter(APP_PrintDataWindowReport);
    APP_UpdateDataMenu(hwnd, nullptr);
    APP_UpdateSecurityMenu(hwnd, &g_users);
    APP_SetLockIcon(g_hInstance, hwnd, &g_users);
    // Globals outlive the window, so a second window in the same process would otherwise begin
    // with the zoom steps of the one before.
    g_zoomHistory = ZoomHistory{};
    RCE_Init(&g_recycleEdit);
    APP_ShowAxisSettings(APP_GetBarItem(hwnd, IDC_CONTROLBAR), &g_settings.Units.index[UNITQ_TIME], &g_settings);
    APP_ShowFollowedRanges(hwnd);
    APP_UpdateAxisBarState(APP_GetBarItem(hwnd, IDC_CONTROLBAR), &g_settings, &g_zoomHistory);
    APP_EnableZoomMenu(g_hMainMenu, &g_zoomHistory);
    g_deviceNames = LST_Create(nullptr);
    if (g_settings.CheckLatestVersion &&
        UPD_IsCheckDue(g_settings.UserFolder, L"lastcfg.xml", g_settings.CheckPeriod))
        UPD_StartCheck(hwnd, APPM_UPDATERESULT, nullptr);
    // Until this is set APP_MakeHiddenWindows does nothing. From now on the first command that
    // needs one of the windows builds them, without waiting for the posted message.
    g_hiddenWindowsDue = true;
    PostMessageW(hwnd, kShown, 0, 0);
    DragAcceptFiles(hwnd, TRUE);
}

void Destroy(HWND hwnd) {
    // Cleared first, so that a message handled during the teardown cannot build new windows for a
    // station that is going away.
    g_hiddenWindowsDue = false;
    UPD_StartCheck(nullptr, 0, nullptr);  // a check still running reports to nobody
    DragAcceptFiles(hwnd, FALSE);
    // The data window goes before its user database and report printer are withdrawn, so it has
    // both for as long as it exists.
    if (g_hwndDataWnd) DestroyWindow(g_hwndDataWnd);
    DW_SetUserDb(nullptr);
    DW_SetReportPrinter(nullptr);
    if (g_hwndSeqWnd) DestroyWindow(g_hwndSeqWnd);
    if (g_hwndDevErrWnd) DestroyWindow(g_hwndDevErrWnd);
    g_hwndDataWnd = g_hwndSeqWnd = g_hwndDevErrWnd = nullptr;
    LST_Destroy(g_deviceNames);
    g_deviceNames = nullptr;
    // Child windows still exist while their parent handles WM_DESTROY, so the control bar can
    // still be found here. The graph is destroyed soon after, and the view has to let go of its
    // handle before that.
    APP_ReleaseControlBar(hwnd);
    ACQ_SetGraph(&g_acqView, nullptr);
    // The menu goes with the window; the pass loads a new one.
    g_hMainMenu = nullptr;
    PostQuitMessage(0);
}

const wchar_t* SessionChangeName(WPARAM code) {
    static const wchar_t* const names[] = {L"",       L"Console connect", L"Console disconnect", L"Remote connect",
                                           L"Remote disconnect", L"Logon", L"Logoff", L"Lock", L"Unlock",
                                           L"Remote control"};
    // The index is the WTS session code: 1 is a console connect, 7 a lock. Code 0 and codes from
    // 10 up give an empty text, and as WPARAM is unsigned one comparison is enough.
    return code < 10 ? names[code] : L"";
}

// Gives the English text, which Notify uses as the key for the translation; null means the id has
// no tip and the notification goes on to the default handling.
const wchar_t* TooltipText(int id) {
    const uint16_t s = g_method.state;
    switch (id) {
    case IDM_METHOD_LOAD: return L"Load method";
    case IDM_METHOD_SAVE: return L"Save method";
    case 10220: return L"Method description setup";
    case 10221: return L"Analysis setup";
    case 10222: return L"Device setup";
    case 10223: return L"Control setup";
    case 10224: return L"Process setup";
    case 10225: return L"Other setup";
    case 10226: return L"Retention time indicator setting";
    // Relies on the order of the state constants: up to MSTATE_INIT the button initialises, in the
    // states above it deinitialises.
    case IDM_INIT: return s <= MSTATE_INIT ? L"Init device(s)" : L"Deinit device(s)";
    case IDM_RUN: return L"Run analysis";
    case IDM_STOP: return L"Stop analysis";
    case IDM_ONLINECFG: return L"Configure device(s) online";
    case IDM_SPECTRUM: return L"Spectrum dialog";
    case IDM_PAUSE: return s == MSTATE_PAUSED ? L"Resume analysis" : L"Pause analysis";
    case IDM_CRITSTOP: return L"Critical stop";
    case IDM_SNAPSHOT: return L"Snapshot";
    case IDM_RECYCLEEDIT: return L"Retention time indicator";
    case IDM_XAXISMODE: return L"X-axis mode";
    case IDM_YAXISMODE: return L"Y-axis mode";
    case IDM_ZOOMPREV: return L"Previous zoom";
    case IDM_ZOOMDEFAULT: return L"Default zoom";
    case IDM_ZOOMNEXT: return L"Next zoom";
    default: return nullptr;
    }
}

LRESULT Notify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // The graph code sees the notification first; when it takes it, its result is returned and the
    // switch is skipped.
    if (LRESULT r = 0; APP_GraphNotify(hwnd, header, &r)) return r;
    switch (header->code) {
    case TTN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        const wchar_t* text = TooltipText(static_cast<int>(header->idFrom));
        if (!text) break;
        // Setting a maximum width is what makes a tooltip wrap long text; without one it stays on
        // a single line.
        SendMessageW(header->hwndFrom, TTM_SETMAXTIPWIDTH, 0, 300);
        // The tooltip reads this pointer after the handler has returned, so it must not lead to a
        // local buffer.
        info->lpszText = const_cast<wchar_t*>(TR_GetTextW(text));
        return 0;
    }
    case RBN_HEIGHTCHANGE:
        // A change in the rebar's height moves what lies below it. The notification brings no
        // client size, so zeros are passed.
        APP_LayoutChildren(hwnd, 0, 0, g_settings.BoxesFontMode);
        InvalidateRect(hwnd, nullptr, TRUE);
        break;
    case NM_CLICK:
        if (header->idFrom == IDC_STATUSBAR) return 0;
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// WM_COMMAND from a child control.
LRESULT ChildCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    switch (id) {
    // The panel buttons are turned into the matching menu commands, so a click and a menu choice
    // share one handler and one lock test.
    case IDC_BTN_ADDMARK: SendMessageW(hwnd, WM_COMMAND, IDM_ADDMARK, 0); return 0;
    case IDC_BTN_AUTOZERO: SendMessageW(hwnd, WM_COMMAND, IDM_AUTOZERO, 0); return 0;
    case IDC_BTN_SPECTRUM: SendMessageW(hwnd, WM_COMMAND, IDM_SPECTRUM, 0); return 0;
    case IDC_BTN_CRITSTOP: SendMessageW(hwnd, WM_COMMAND, IDM_CRITSTOP, 0); return 0;
    case IDC_BTN_MAKECW: SendMessageW(hwnd, WM_COMMAND, IDM_MAKECW, 0); return 0;
    case IDC_BTN_MAKENEXT: SendMessageW(hwnd, WM_COMMAND, IDM_MAKENEXT, 0); return 0;
    }
    // The ids a toolbar button may pass on. A new button's id has to be added here, since what is
    // not listed ends with 0 and never reaches Command.
    const bool toolbar = id == IDM_METHOD_LOAD || id == IDM_METHOD_SAVE || (id >= 10220 && id <= 10226) ||
                         (id >= 10241 && id <= 10248) || id == IDM_CRITSTOP || id == IDM_SNAPSHOT ||
                         id == IDM_RECYCLEEDIT || id == IDM_SEQ_SHOW || (id >= IDM_ZOOMPREV && id <= IDM_ZOOMRESET) ||
                         id == IDM_XAXISMODE || id == IDM_YAXISMODE;
    if (toolbar) {
        // Command receives no lParam, so the control's value is kept aside for the run and graph
        // handlers. The message must be sent again with 0: a nonzero lParam would lead straight
        // back to this function without end.
        g_rememberedParam = lParam;
        SendMessageW(hwnd, WM_COMMAND, wParam, 0);
    }
    return 0;
}

LRESULT Command(HWND hwnd, WPARAM wParam) {
    const int id = LOWORD(wParam);
    // Tested ahead of the dispatch, so a handler below needs no lock check of its own for commands
    // that come this way.
    if (USR_IsLocked(&g_users) && !AllowedWhileLocked(wParam)) {
        USR_ShowError(hwnd, USRE_LOCKED, nullptr);
        return 0;
    }
    if (APP_IsRunCommand(id)) return APP_RunCommand(hwnd, wParam, g_rememberedParam);
    if (LRESULT r = 0; APP_GraphCommand(hwnd, wParam, g_rememberedParam, &r)) return r;
    switch (id) {
    case IDM_FILE_LOAD:
    case IDM_FILE_SAVEAS:
    case IDM_FILE_CLOSE:
    case IDM_FILE_IMPORT:
    case IDM_FILE_EXPORT:
        // Showing the data window also builds it if that is still due, so the command forwarded
        // next finds a receiver.
        SendMessageW(hwnd, WM_COMMAND, IDM_DATA_SHOW, 0);
        if (g_hwndDataWnd) SendMessageW(g_hwndDataWnd, WM_COMMAND, id, 0);
        return 0;
    case IDM_SAVESETTINGS: {
        const int rc = SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_ALL);
        // Failure is logged as well as success, with the error code, and the trail is flushed
        // before the box can wait for an answer.
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_SETTINGS, rc ? AUDSEV_ERROR : AUDSEV_INFO, nullptr,
                 L"Save settings %s (error: %u)", g_settings.UserSettingsPath, static_cast<unsigned>(rc));
        AUD_Flush();
        if (rc) AUD_MessageBox(hwnd, L"Error occured during saving setup!", nullptr, MB_ICONERROR);
        return 0;
    }
    case IDM_SETTINGS: return ProgramSettingsDialog(hwnd);
    case IDM_PRINT: APP_PrintCurrentCommand(hwnd); return 0;
    case IDM_PAGESETUP: DW_PageSetup(hwnd, &g_settings); return 0;
    // Posted rather than sent, so this command has returned before the window may be destroyed.
    case IDM_EXIT: PostMessageW(hwnd, WM_CLOSE, 0, 0); return 0;
    case IDM_GRAPH_PROPERTIES: APP_ShowGraphSettings(hwnd); return 0;
    case IDM_GRAPH_SAVEEMF: return APP_SaveGraphPicture(hwnd, wParam);
    case IDM_SAVECURRENT: DFL_SaveCurrentAs(g_hInstance, hwnd, &g_settings, &g_method, &g_acqView); return 0;
    case IDM_METHOD_NEW:
        if (Refused(hwnd, USRA_METHOD)) return 0;
        if (g_method.modified &&
            AUD_MessageBox(hwnd, L"Method was modified. Are you sure to create new method?", nullptr,
                           MB_YESNO | MB_ICONWARNING) != IDYES)
            return -1;
        MTH_Init(&g_method);
        AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"New method created", nullptr);
        Analyst();
        AfterMethodChange(hwnd);
        // A new method opens in the setup dialog at once, and the dialog's result becomes the
        // result of this command.
        return SendMessageW(hwnd, WM_COMMAND, IDM_METHOD_SETUP, 0);
    case IDM_METHOD_SETUP: return MethodSetup(hwnd);
    case IDM_METHOD_LOAD: return MethodLoad(hwnd, wParam);
    case IDM_METHOD_SAVE: return MethodSave(hwnd, false);
    case IDM_METHOD_SAVEAS: return MethodSave(hwnd, true);
    case 10220: case 10221: case 10222: case 10223: case 10224: case 10225: case 10226:
        // The page is the id's distance from IDM_METHOD_PAGE, so neighbouring ids open
        // neighbouring pages. It travels in the method record that the setup dialog is given.
        g_method.setupPage = static_cast<uint32_t>(id - IDM_METHOD_PAGE);
        return SendMessageW(hwnd, WM_COMMAND, IDM_METHOD_SETUP, 0);
    case IDM_ONLINECFG:
        // The setting is the reference: window, menu item and toolbar button are all set from it,
        // and it changes even when there is no window to show.
        g_settings.OnlineShown = !g_settings.OnlineShown;
        if (g_hwndOnlineWnd) ShowWindow(g_hwndOnlineWnd, g_settings.OnlineShown ? SW_SHOW : SW_HIDE);
        APP_CheckOnlineItem(g_hMainMenu, &g_settings);
        APP_CheckOnlineButton(APP_GetBarItem(hwnd, IDC_TOOLBAR), g_settings.OnlineShown);
        return 0;
    case IDM_DATA_SHOW:
        APP_MakeHiddenWindows();
        if (g_hwndDataWnd) {
            // Raises the window without moving or resizing it; the next call shows it, maximised
            // if it was stored that way.
            SetWindowPos(g_hwndDataWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
            ShowWindow(g_hwndDataWnd, g_settings.DataWindowPosition.state == 1 ? SW_MAXIMIZE : SW_SHOW);
        }
        g_dataWndActive = 1;
        return 0;
    case IDM_DATA_HIDE:
        if (g_hwndDataWnd) ShowWindow(g_hwndDataWnd, SW_HIDE);
        g_dataWndActive = 0;
        return 0;
    case IDM_PLAYSOUND:
        if (g_settings.Enable) APP_PlaySoundEvent(&g_settings, HIWORD(wParam));
        return 0;
    case IDM_SEQ_SHOW:
        APP_MakeHiddenWindows();
        if (g_hwndSeqWnd) SetWindowPos(g_hwndSeqWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        // The stored state records whether the window is shown: 0 here, -1 when it is hidden.
        g_settings.SequenceDialogPosition.state = 0;
        return 0;
    case IDM_SEQ_HIDE:
        if (g_hwndSeqWnd) ShowWindow(g_hwndSeqWnd, SW_HIDE);
        g_settings.SequenceDialogPosition.state = -1;
        return 0;
    case IDM_USERS: {
        if (Refused(hwnd, USRA_ADMIN)) return 0;
        DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_USEREDITOR), hwnd, USR_EditorDlgProc,
                        reinterpret_cast<LPARAM>(&g_users));
        APP_UpdateSecurityMenu(hwnd, &g_users);
        // A negative index means there is no last user to store. The settings file is written just
        // when the index has changed.
        if (g_users.lastUser >= 0 && g_users.lastUser != g_settings.LastUserIndex) {
            g_settings.LastUserIndex = g_users.lastUser;
            SaveLastUser();
        }
        // Accounts exist but nobody is logged in, so the station may not go on in this session.
        // The close can still be refused, and a restart is requested only if the window is really
        // gone.
        if (g_users.count > 0 && !g_users.current) {
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
            if (!IsWindow(hwnd)) g_restartPending = 1;
        }
        return 0;
    }
    case IDM_NEWPASSWORD:
        if (Refused(hwnd, USRA_ENABLED)) return 0;
        g_users.adminReset = 0;
        if (DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_USERPASS), hwnd, USR_PasswordDlgProc,
                            reinterpret_cast<LPARAM>(&g_users)) == 1 &&
            USR_SaveDb(g_settings.UsersFilePath, &g_users) != 0)
            USR_ShowError(hwnd, USRE_SAVEFAILED, nullptr);
        return 0;
    case IDM_LOGOUT:
        // The user is logged out only after the window has gone; if the close is refused, the
        // session goes on with the same user.
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        if (!IsWindow(hwnd)) {
            USR_Logout(&g_users);
            g_restartPending = 1;
        }
        return 0;
    case IDM_LOCK:
        if (USR_IsLocked(&g_users)) return 0;
        USR_Lock(&g_users);
        APP_UpdateSecurityMenu(hwnd, &g_users);
        APP_SetLockIcon(g_hInstance, hwnd, &g_users);
        if (g_hwndOnlineWnd) ShowWindow(g_hwndOnlineWnd, SW_HIDE);
        APP_CheckOnlineItem(g_hMainMenu, &g_settings);
        APP_CheckOnlineButton(APP_GetBarItem(hwnd, IDC_TOOLBAR), g_settings.OnlineShown);
        // No zooming while locked.
        SendMessageW(GetDlgItem(hwnd, IDC_GRAPH), VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 0);
        return 0;
    case IDM_UNLOCK:
        if (!USR_IsLocked(&g_users)) return 0;
        // A result other than 1 leaves the station locked and changes nothing else.
        if (DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_LOGIN), hwnd, USR_UnlockDlgProc,
                            reinterpret_cast<LPARAM>(&g_users)) == 1) {
            USR_Unlock(&g_users);
            APP_UpdateSecurityMenu(hwnd, &g_users);
            APP_SetLockIcon(g_hInstance, hwnd, &g_users);
            Analyst();
            APP_SetWindowTitle(hwnd, &g_settings, &g_method, &g_users);
            // Gives back the zooming that the lock switched off.
            SendMessageW(GetDlgItem(hwnd, IDC_GRAPH), VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
        }
        return 0;
    case IDM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 15100); return 0;
    case IDM_CHECKUPDATE: SDLG_CheckForUpdate(g_hInstance, hwnd); return 0;
    case IDM_ABOUT: APP_ShowAbout(hwnd); return 0;
    case IDM_HIDEMENU: return DefWindowProcW(hwnd, WM_COMMAND, wParam, 0);
    case IDCANCEL: return 0;
    }
    // Recent files and recent methods share this id range, so the entry is looked up by id in one
    // list and then in the other instead of being worked out from the number.
    if (id >= 40100 && id < 40400) {
        const wchar_t* path = nullptr;
        uint32_t number = 0;
        int index = UTL_FindRecentById(g_settings.RecentFiles, static_cast<uint32_t>(id));
        if (index >= 0 && UTL_GetRecentFile(g_settings.RecentFiles, static_cast<uint32_t>(index), &path, &number) == 1) {
            APP_MakeHiddenWindows();
            if (g_hwndDataWnd) SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(path));
        } else if ((index = UTL_FindRecentById(g_settings.RecentMethods, static_cast<uint32_t>(id))) >= 0 &&
                   UTL_GetRecentFile(g_settings.RecentMethods, static_cast<uint32_t>(index), &path, &number) == 1) {
            std::wstring lent = path;  // the list may change while the method loads
            g_pendingMethodPath = lent.c_str();
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_METHOD_LOAD, 30), 0);
            // Cleared before the local string goes out of scope, or a later load with code 30
            // would follow a dangling pointer.
            g_pendingMethodPath = nullptr;
        }
    }
    return DefWindowProcW(hwnd, WM_COMMAND, wParam, 0);
}

}  // namespace

void APP_MakeHiddenWindows() {
    if (!g_hiddenWindowsDue) return;
    // Dropped before the windows are built: messages handled during their creation may call this
    // function again, and must find nothing left to do.
    g_hiddenWindowsDue = false;
    // A dialog focuses its first control even while hidden, which would take
    // the activation from the window the user sees.
    HWND active = GetActiveWindow(), focus = GetFocus();
    g_hwndDataWnd = DW_CreateDataWindow(g_hInstance);
    g_hwndSeqWnd = SQW_CreateSequenceWindow(g_hInstance, nullptr, &g_sequence);
    g_hwndDevErrWnd = CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(IDD_DEVICEERROR), nullptr,
                                         APP_DeviceErrorDlgProc, 0);
    // The handles are checked again because building the windows runs other code in between, and
    // they are set only if they really changed, which avoids needless activation and focus
    // messages.
    if (active && IsWindow(active) && GetActiveWindow() != active) SetActiveWindow(active);
    if (focus && IsWindow(focus) && GetFocus() != focus) SetFocus(focus);
}

ATOM APP_RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = APP_MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(2));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour is passed as a brush by adding 1 to its index, which keeps index 0 apart
    // from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = APP_MAIN_CLASS;
    return RegisterClassExW(&wc);
}

LRESULT CALLBACK APP_MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: Create(hwnd); return 0;
    // First of two steps: this message only asks for the second, which comes after the repaint, so
    // the station is drawn before the slower building starts.
    case kShown: PLT_PostMessageAfterPaint(hwnd, kMakeHiddenWindows, 0, 0); return 0;
    case kMakeHiddenWindows: APP_MakeHiddenWindows(); return 0;
    case WM_DESTROY: Destroy(hwnd); return 0;
    case WM_CLOSE: return Close(hwnd);
    case WM_SIZE:
        if (wParam == SIZE_RESTORED) g_settings.MainWindowPosition.state = 0;
        else if (wParam == SIZE_MAXIMIZED) g_settings.MainWindowPosition.state = 1;
        else if (wParam == SIZE_MINIMIZED) {
            // A minimised window has no client area to speak of, so the children keep their places
            // instead of being laid out in nothing.
            g_settings.MainWindowPosition.state = 2;
            return 0;
        }
        APP_LayoutChildren(hwnd, LOWORD(lParam), HIWORD(lParam), g_settings.BoxesFontMode);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_CLICKACTIVE) g_dataWndActive = 0;
        break;
    case WM_WINDOWPOSCHANGING: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        const int minW = static_cast<int>(APP_MIN_WIDTH * g_scaleX), minH = static_cast<int>(APP_MIN_HEIGHT * g_scaleY);
        // The limits are applied before the size is recorded, so a size below the minimum is never
        // stored. With SWP_NOSIZE set, cx and cy carry no meaning and are left alone; the same
        // goes for x and y with SWP_NOMOVE.
        if (!(pos->flags & SWP_NOSIZE)) {
            if (pos->cx < minW) pos->cx = minW;
            if (pos->cy < minH) pos->cy = minH;
        }
        // While the window is maximised its rectangle is not recorded, so the stored place remains
        // that of the normal window.
        if (!IsZoomed(hwnd)) {
            WindowPosition& at = g_settings.MainWindowPosition;
            if (!(pos->flags & SWP_NOMOVE)) {
                at.x = static_cast<int32_t>(pos->x / g_scaleX);
                at.y = static_cast<int32_t>(pos->y / g_scaleY);
            }
            if (!(pos->flags & SWP_NOSIZE)) {
                at.width = static_cast<int32_t>(pos->cx / g_scaleX);
                at.height = static_cast<int32_t>(pos->cy / g_scaleY);
            }
        }
        // Returning here skips DefWindowProcW, which would answer this message by applying its own
        // size limits through WM_GETMINMAXINFO.
        return 0;
    }
    case WM_NOTIFY: return Notify(hwnd, msg, wParam, lParam);
    // Controls put their handle into lParam; menu items, accelerators and the commands sent by
    // this program leave it 0.
    case WM_COMMAND: return lParam ? ChildCommand(hwnd, wParam, lParam) : Command(hwnd, wParam);
    case WM_TIMER:
        if (wParam == APP_MAIN_TIMER_ID) {
            APP_MainTimerTick(hwnd);
            return 0;
        }
        break;
    case WM_DROPFILES:
        FDLG_ForEachDroppedFile(reinterpret_cast<HDROP>(wParam), APP_DroppedFileProc, reinterpret_cast<LPARAM>(hwnd), 0);
        return 0;
    case WM_WTSSESSION_CHANGE:
        // For this message lParam is the session's number and wParam the kind of change.
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"Session %u change to %u (%s)",
                 static_cast<unsigned>(lParam), static_cast<unsigned>(wParam), SessionChangeName(wParam));
        return 0;
    default:
        // This covers 0x40C to 0x450, well below WM_APP, so kShown and kMakeHiddenWindows cannot
        // fall into it. A message added for the event handlers has to lie within these bounds to
        // reach them.
        if (msg >= WM_USER + 12 && msg <= WM_USER + 80) return APP_AppMessage(hwnd, msg, wParam, lParam);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
