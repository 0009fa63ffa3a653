// Run control of one analysis (see run_control.h).
#include "app/run_control.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/command_states.h"
#include "app/graph_commands.h"
#include "app/error_messages.h"
#include "app/main_layout.h"
#include "app/main_window.h"
#include "app/main_timer.h"
#include "app/online_window.h"
#include "app/view_refresh.h"
#include "app/wait_dialogs.h"
#include "datawin/data_window.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/signals.h"
#include "devices/ui/online_panel.h"
#include "foundation/beep.h"
#include "foundation/clock.h"
#include "foundation/dates.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "methoddlg/method_services.h"
#include "model/audit_trail.h"
#include "model/control_engine.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "model/sequence_runner.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/core/plt_process.h"
#include "runtime/process_log.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../resources/resource.h"
#include "services/user_accounts.h"

int32_t g_analysisCounter = 0;
int32_t g_seriesRunCount = 0;
int32_t g_pauseRequests = 0;
uint32_t g_timerTicks = 0;
SeqRunInfo g_runInfo{};

namespace {

wchar_t g_lastSaved[MAX_PATH] = L"";

// The run the backup holds whole once its record is built, until the next
// run starts and the backup becomes that run's.
struct BackupRun {
    bool built = false;
    bool marked = false;  // as a run that did not end, the record being kept there
    LocalTimeTz inject{};
};
BackupRun g_backupRun;

APP_SaveMeanwhileHook g_saveMeanwhile = nullptr;

void Audit(uint32_t severity, const wchar_t* text) {
    AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, severity, nullptr, text, nullptr);
}

void StatusText(HWND hwnd, const wchar_t* text) {
    SendMessageW(GetDlgItem(hwnd, IDC_STATUSBAR), SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(TR_GetTextW(text)));
}

void Sound(int event) { APP_PlaySoundEvent(&g_settings, event); }

bool HasRight(HWND hwnd, uint32_t right) {
    if (USR_HasRight(&g_users, right)) return true;
    USR_ShowAccessDenied(hwnd, right);
    return false;
}

bool OnlineAllowed() { return USR_HasRight(&g_users, USRA_ONLINE) && g_settings.EnableOnLine; }

void SendOnline(UINT msg, double t) {
    if (g_hwndOnlineWnd) SendMessageW(g_hwndOnlineWnd, msg, 0, reinterpret_cast<LPARAM>(&t));
}
void EnableOnline(int on) {
    if (g_hwndOnlineWnd) SendMessageW(g_hwndOnlineWnd, OCM_ENABLE, 0, on);
}

void Colours(HWND hwnd, double ratio) {
    g_stateRatio = ratio;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    PSEL_ApplyGraphColors(GetDlgItem(hwnd, IDC_GRAPH), &g_settings, face, ratio);
    PSEL_ApplyPanelColors(GetDlgItem(hwnd, IDC_SIGNALPANEL), &g_settings, face, ratio);
}

void StartMainTimer(HWND hwnd) {
    SetTimer(hwnd, APP_MAIN_TIMER_ID, g_settings.UpdateTime < 100 ? 100 : g_settings.UpdateTime, nullptr);
}

void Follow() { APP_FollowAxes(g_hwndMain, g_zoomHistory.position); }
void ShowStatus() { ACQ_ShowStatus(&g_acqView, &g_method.state, g_settings.UnderText); }

// The graph's shown plots with their y label and the signal panel's boxes
// follow the view's signals.
void SignalBoxes(HWND hwnd) {
    APP_ShowSignalPlots(hwnd);
    APP_FillSignalPanel(GetDlgItem(hwnd, IDC_SIGNALPANEL));
}

// ---- Initiation and deinitiation --------------------------------------------------------------------

LRESULT Initiate(HWND hwnd) {
    Audit(AUDSEV_INFO, L"Initialization started");
    if (!HasRight(hwnd, USRA_MEASURE)) return 0;
    if (!MTH_CheckRunnable(hwnd, &g_method, 0x2FFFF)) return 0;
    g_acqView.status = 0;
    g_method.state = MSTATE_INIT;
    APP_RunStateRefresh(hwnd);
    APP_SetErrorIcon(g_hInstance, hwnd, 0);
    SendMessageW(hwnd, WM_COMMAND, IDM_ZOOMRESET, 0);
    DeviceList* list = &g_method.devices;
    list->prepareAfterInit = 1;
    if (g_settings.PrepareMode == 1) {
        list->prepareAfterInit = 0;
    } else if (g_settings.PrepareMode != 0 &&
               AUD_MessageBox(hwnd, L"Do you want to prepare devices?", L"Message", MB_YESNO | MB_ICONQUESTION) !=
                   IDYES) {
        list->prepareAfterInit = 0;
        AUD_Log(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"Devices not prepared.", nullptr);
    }
    const INT_PTR r = APP_RunWaitDialog(APP_InitDlgProc, list, hwnd);
    if (r != 0) {
        g_method.state = MSTATE_OFFLINE;
        APP_RunStateRefresh(hwnd);
        APP_SetErrorIcon(g_hInstance, hwnd, 1);
        if (r == ERROR_OPERATION_ABORTED) {
            g_acqView.status = RUNST_ABORTED;
            Audit(AUDSEV_ERROR, L"Initialization aborted");
            StatusText(hwnd, L"Initiation aborted. Offline.");
        } else {
            g_acqView.status = RUNST_INTERRUPTED;
            StatusText(hwnd, L"Initiation error occured. Offline.");
            const uint32_t code = static_cast<uint32_t>(r);
            if ((code >> 24) == 0) {
                AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_ERROR, nullptr, L"Initialization interrupted (error %u)",
                         code);
                AUD_MessageBox(hwnd, L"Initiation error occured.", L"Error", MB_ICONERROR);
            } else {
                Audit(AUDSEV_ERROR, L"Initialization interrupted");
                const wchar_t* second = nullptr;
                switch (code & 0xFFFFFF) {
                    case 2: second = L"Invalid port or file."; break;
                    case 5: second = L"Access denied. Device is probably locked."; break;
                    case 87: second = L"Some parameter (e.g. model) doesn't match device."; break;
                    case 1006: second = L"Device is not on the port."; break;
                    default: break;
                }
                const wchar_t* first = L"Initiation error (%ERROR%) occured on device %DEVNAME% (%DEVCOMM%).";
                wchar_t text[1024];
                if (second) {
                    Audit(AUDSEV_ERROR, second);
                    PLT_swprintf(text, 1024, L"%s\r\n%s", TR_GetTextW(first), TR_GetTextW(second));
                } else {
                    UTL_CopyTextW(text, 1024, TR_GetTextW(first));
                }
                APP_ShowDeviceError(text, TR_GetTextW(L"Error"), code, list, MB_ICONERROR);
            }
        }
        ShowStatus();
        return 0;
    }
    Audit(AUDSEV_INFO, L"Initialization finished");
    if (g_deviceNames) MDL_ListDeviceNames(g_deviceNames, list);
    g_timerTicks = 0;
    g_pauseRequests = 0;
    g_method.state = MSTATE_READY;
    CTL_Start(&g_method.control, list, reinterpret_cast<DWORD_PTR>(hwnd), APP_ControlTimerProc);
    SEQ_AutosamplerStop(list);
    APP_RunStateRefresh(hwnd);
    Colours(hwnd, g_settings.ReadyRatioBgColor);
    SignalBoxes(hwnd);
    Sound(0);
    g_hwndOnlineWnd = APP_CreateOnlineWindow(hwnd, list);
    if (g_hwndOnlineWnd) {
        EnableOnline(USR_HasRight(&g_users, USRA_ONLINE) ? 1 : 0);
        SendOnline(OCM_READY, CLK_NowMs());
    }
    ACQ_ClearData(&g_acqView);
    ACQ_StartClock(&g_acqView);
    if (g_acqView.moveMode && !g_settings.XAxisManual && g_acqView.graph) {
        GraphAxisInfo axis{};
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        axis.min = g_settings.XAxisMin;
        axis.max = g_settings.XAxisMax;
        SendMessageW(g_acqView.graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
    }
    Follow();
    ShowStatus();
    StartMainTimer(hwnd);
    return 0;
}

LRESULT Deinitiate(HWND hwnd, int why) {
    Audit(AUDSEV_INFO, L"Deinitialization started");
    g_method.state = MSTATE_DEINIT;
    if (why == RUNST_INTERRUPTED) {
        g_acqView.status = RUNST_INTERRUPTED;
        Sound(5);
    }
    APP_RunStateRefresh(hwnd);
    ACQ_StopClock(&g_acqView);
    CTL_Stop(&g_method.control);
    KillTimer(hwnd, APP_MAIN_TIMER_ID);
    if (DEV_AskStopPause(&g_method.devices)) DEV_PauseAll(&g_method.devices);
    APP_WaitServingSent(200);
    g_settings.OnlineShown = 0;
    if (g_hwndOnlineWnd) DestroyWindow(g_hwndOnlineWnd);
    g_hwndOnlineWnd = nullptr;
    APP_RunWaitDialog(APP_DeinitDlgProc, &g_method.devices, nullptr);
    g_method.state = MSTATE_OFFLINE;
    APP_RunStateRefresh(hwnd);
    if (g_hMainMenu) CheckMenuItem(g_hMainMenu, IDM_ONLINECFG, MF_BYCOMMAND | MF_UNCHECKED);
    APP_CheckOnlineButton(APP_GetBarItem(hwnd, IDC_TOOLBAR), 0);
    Colours(hwnd, g_settings.StandbyRatioBgColor);
    Follow();
    ShowStatus();
    Audit(AUDSEV_INFO, L"Deinitialization finished");
    return 0;
}

// ---- Run, pause ----------------------------------------------------------------------------------

LRESULT Run(HWND hwnd) {
    g_pauseRequests = 0;
    if (!HasRight(hwnd, USRA_MEASURE)) return 0;
    if (g_method.state == MSTATE_RUNNING) {
        if (!g_method.analysis.ExStartEnable || g_method.analysis.ExStartMode != 1) return 0;
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_RESTARTED), 0);
    }
    if (g_method.state != MSTATE_READY) return 0;
    g_acqView.status = 0;
    ACQ_ClearData(&g_acqView);
    g_acqView.runActive = 1;
    SEQ_SignalStart(&g_sequence);
    Audit(AUDSEV_INFO, L"Analysis started");
    // On the disk before the backup: a station that dies once the backup is
    // written leaves a run that the trail shows as started.
    AUD_Flush();
    // The backup is this run's from now on.
    g_backupRun = BackupRun{};
    if (CH_WriteRunFile(APP_BackupPath(), &g_settings, &g_method, &g_acqView) != 0) {
        APP_SetErrorIcon(g_hInstance, hwnd, 1);
        StatusText(hwnd, L"Error saving backup.");
    }
    ++g_analysisCounter;
    ++g_seriesRunCount;
    g_method.state = MSTATE_RUNNING;
    CTL_Restart(&g_method.control, &g_method.devices);
    g_markPair = MarkRecord{};
    APP_RunStateRefresh(hwnd);
    Colours(hwnd, g_settings.RunningRatioBgColor);
    Follow();
    ShowStatus();
    if (!g_dataWndActive) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SendOnline(OCM_RUNSTARTED, g_acqView.runStart);
    if (!OnlineAllowed()) EnableOnline(0);
    Sound(1);
    APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    return 0;
}

LRESULT Pause(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    if (!HasRight(hwnd, USRA_MEASURE)) return 0;
    if (g_method.state == MSTATE_RUNNING) {
        g_method.state = MSTATE_PAUSED;
        Audit(AUDSEV_INFO, L"Analysis paused");
        ACQ_PauseClock(&g_acqView);
        CTL_Suspend(&g_method.control);
        DEV_PauseAll(&g_method.devices);
        APP_RunStateRefresh(hwnd);
        ShowStatus();
        SendOnline(OCM_PAUSED, g_acqView.pauseStart);
        EnableOnline(1);
        Sound(7);
        APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
        if (HIWORD(wParam) == 2) {
            const auto* note = reinterpret_cast<const wchar_t*>(lParam);
            wchar_t text[512];
            if (note && *note)
                PLT_swprintf(text, 512, L"%s (%s: %s)", TR_GetTextW(L"Paused analysis from timetable."),
                             TR_GetTextW(L"Note"), note);
            else
                UTL_CopyTextW(text, 512, TR_GetTextW(L"Paused analysis from timetable."));
            SendMessageW(GetDlgItem(hwnd, IDC_STATUSBAR), SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(text));
        }
    } else if (g_method.state == MSTATE_PAUSED) {
        Audit(AUDSEV_INFO, L"Analysis resumed");
        DEV_ResumeAll(&g_method.devices);
        CTL_SeekTime(&g_method.control, ACQ_RunMinutes(&g_acqView, g_acqView.pauseStart));
        ACQ_ResumeClock(&g_acqView);
        g_acqView.status = 0;
        g_method.state = MSTATE_RUNNING;
        APP_RunStateRefresh(hwnd);
        ShowStatus();
        SendOnline(OCM_RESUMED, g_acqView.lastResume);
        if (!OnlineAllowed()) EnableOnline(0);
        Sound(1);
        APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    }
    return 0;
}

// ---- Stop and save ---------------------------------------------------------------------------------

// The folder of the method's data files, made absolute, with a trailing separator.
void DataFolder(wchar_t (&out)[MAX_PATH]) {
    out[0] = 0;
    if (UTL_MakeAbsolutePath(g_settings.ProgramFolder, g_method.analysis.Directory, out) != 0)
        UTL_CopyTextW(out, MAX_PATH, g_method.analysis.Directory);
    UTL_AddBackslash(out);
}

void FillRunInfo() {
    if (SEQ_IsRunning(&g_sequence) && SEQ_GetRunInfo(&g_sequence, &g_runInfo) == 1) {
        g_method.analysis.runInfo = &g_runInfo;
        return;
    }
    g_method.analysis.runInfo = nullptr;
    g_runInfo.V = g_method.analysis.vial;
    g_runInfo.I = g_method.analysis.injection;
    g_runInfo.N = g_method.analysis.sample;
    g_runInfo.sampleId = g_method.analysis.SampleID;
    g_runInfo.description = g_method.analysis.Description;
    g_runInfo.fileTemplate = g_method.analysis.Mask;
}

int MakePath(const wchar_t* templ, const MeasData& md, uint32_t maxRuns, wchar_t (&out)[MAX_PATH]) {
    wchar_t folder[MAX_PATH];
    DataFolder(folder);
    return ANL_MakeDataPath(folder, templ, L".ch", static_cast<int32_t>(g_runInfo.V), static_cast<int32_t>(g_runInfo.I),
                            static_cast<int32_t>(g_runInfo.N), static_cast<int32_t>(g_settings.Default),
                            g_analysisCounter, static_cast<int32_t>(maxRuns), &md.plotSet.inject, g_method.info.name,
                            g_runInfo.sampleId, md.analysis.Analyst, nullptr, out);
}

// The automatic name of a record that nobody named.
constexpr const wchar_t* kLeftoverTemplate = L"~%Xauto_%i_%C_%T_%2A";

// A file under path, or when that is taken, under the first free name "_01"
// to "_99" put before the extension; path then holds the name used.
// writeNew(name) makes the file only while nothing holds the name, else
// answers ERROR_FILE_EXISTS.
template <typename WriteNew>
int WriteUnderFreeName(wchar_t (&path)[MAX_PATH], WriteNew writeNew) {
    int r = writeNew(static_cast<const wchar_t*>(path));
    const std::wstring taken = path;
    const size_t slash = taken.find_last_of(L'/');
    size_t dot = taken.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = taken.size();
    for (unsigned n = 1; r == ERROR_FILE_EXISTS && n < 100; ++n) {
        const std::wstring next = taken.substr(0, dot) + PLT_FormatW(L"_%02u", n) + taken.substr(dot);
        if (next.size() >= MAX_PATH) break;
        r = writeNew(next.c_str());
        if (r == 0) UTL_CopyTextW(path, MAX_PATH, next.c_str());
    }
    return r;
}

// A run's data file that could not be written, in the trail and the process log.
void LogNotSaved(int code, const wchar_t* path) {
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_ERROR, nullptr, L"Error saving file %s.", path);
    PLOG_Printf(L"run", L"VELTAR", L"data file not saved", L"%s (error %d)", path, code);
}

// Whether md is the record of the run the backup holds, never saved.
bool IsTheBackupsRun(const MeasData* md) {
    static_assert(sizeof(LocalTimeTz) == sizeof(SYSTEMTIME) + 2 * sizeof(int32_t), "compared bytewise");
    return g_backupRun.built && md->fromRun && md->unsaved &&
           std::memcmp(&md->plotSet.inject, &g_backupRun.inject, sizeof(LocalTimeTz)) == 0;
}

// Whether md is a run's record that holds what no file holds: never saved,
// or changed since.
bool Unkept(const MeasData* md) { return md && (md->unsaved || (md->fromRun && md->modified)); }

// Every way a run's record goes without anybody having saved it or chosen
// to let it go ends here: nobody is left to name it (a termination request),
// or the next run's record takes its place. It goes under the automatic name
// of a record nobody saved, beside any file another station holds there.
// When that cannot be made or written, the trail and the process log say
// so, and while the backup still holds that run it is marked as a run that
// did not end, so that the next start warns about it before a new run
// writes over it. True when the record is in a file, which it then names.
bool KeepRecord(MeasData* md) {
    if (IsTheBackupsRun(md) && g_backupRun.marked) return false;  // kept there already
    wchar_t folder[MAX_PATH];
    DataFolder(folder);
    wchar_t path[MAX_PATH];
    int r = ERROR_FILENAME_EXCED_RANGE;
    if (MakePath(kLeftoverTemplate, *md, g_method.analysis.MaxRuns, path) == 1) {
        UTL_CreateDirTree(folder);
        r = WriteUnderFreeName(path, [md](const wchar_t* name) { return CH_WriteNewFile(name, md); });
        if (r == 0) {
            UTL_CopyFieldW(md->path, CH_PATH_LEN, path);
            PLOG_Printf(L"run", L"VELTAR", L"run saved under the automatic name", L"%s", path);
            return true;
        }
    } else {
        PLT_swprintf(path, MAX_PATH, L"%s%s", folder, kLeftoverTemplate);
    }
    LogNotSaved(r, path);
    PLOG_Printf(L"run", L"VELTAR", L"run not saved", L"%s", path);
    if (!IsTheBackupsRun(md)) {
        Audit(AUDSEV_ERROR, L"Analysis not saved");
        return false;
    }
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_ERROR, nullptr, L"Analysis not saved, kept in backup file %s",
             APP_BackupPath());
    AUD_Flush();  // the reason on the disk before the mark
    const int marked = CH_WriteStatus(APP_BackupPath(), RUNST_RUNNING);
    PLOG_Printf(L"run", L"VELTAR", L"run kept in the backup", L"%s (%s)", APP_BackupPath(),
                marked == 0 ? L"marked as not ended" : L"not marked");
    g_backupRun.marked = true;
    return false;
}

// The record of an earlier analysis that nobody saved, as the next one's
// record comes.
void SaveLeftover() {
    if (Unkept(&g_runData)) KeepRecord(&g_runData);
}

// The run's data file could not be written, or its name could not be made:
// the trail and the process log say so beside the box. After a termination
// request nobody sees the box, and the record is kept as one nobody saved;
// otherwise it stays in the data window for the user to save.
void ReportNotSaved(HWND hwnd, int code, const wchar_t* path) {
    LogNotSaved(code, path);
    if (APP_TerminationRequested() && KeepRecord(&g_runData)) UTL_CopyTextW(g_lastSaved, MAX_PATH, g_runData.path);
    APP_ShowErrorMessage(hwnd, code, path, 0);
}

// Saves the record under the expanded template; the Save-As dialog when the
// method asks, or when the name was taken before and may not be written
// over. A Save-As that a termination request closed, as every question
// nobody is left to answer, takes the template's name while it is free,
// else the automatic name of a record nobody saved.
void SaveRecord(HWND hwnd) {
    const AnalysisSettings& a = g_method.analysis;
    const wchar_t* templ = g_runInfo.fileTemplate && *g_runInfo.fileTemplate ? g_runInfo.fileTemplate : a.Mask;
    wchar_t folder[MAX_PATH];
    DataFolder(folder);
    wchar_t path[MAX_PATH];
    if (MakePath(templ, g_runData, g_runData.analysis.MaxRuns, path) != 1) {
        // The folder leaves no room for the name.
        PLT_swprintf(path, MAX_PATH, L"%s%s", folder, templ);
        ReportNotSaved(hwnd, ERROR_FILENAME_EXCED_RANGE, path);
        return;
    }
    UTL_CreateDirTree(folder);
    bool named = !a.ConfirmFile;
    int r = 0;
    if (named) {
        r = APP_WriteRunRecord(path, &g_runData, a.OverWrite);
        // Taken before this save, and not to be written over: a name is asked for.
        named = r != ERROR_FILE_EXISTS;
    }
    if (!named && !APP_TerminationRequested()) {
        // Never overwritten silently: the user names the file or cancels.
        wchar_t* chosen = nullptr;
        const wchar_t* name = std::wcsrchr(path, L'/');
        int filter = 0;
        if (FDLG_ShowSaveDialog(g_hInstance, hwnd, nullptr, folder, name ? name + 1 : path, IDS_FILTER_DATA, &filter,
                                &chosen) &&
            chosen) {
            UTL_CopyTextW(path, MAX_PATH, chosen);
            std::free(chosen);
            // The dialog asked before a file there is written over.
            r = APP_WriteRunRecord(path, &g_runData, 1);
            named = true;
        } else if (!APP_TerminationRequested()) {
            // The user's cancel: the record stays unsaved in the data window.
            g_runData.path[0] = 0;
            g_runData.origin[0] = 0;
            return;
        }
        // Else the dialog was closed by a termination request: nobody named the file.
    }
    if (!named) {
        r = APP_WriteRunRecord(path, &g_runData, 0);
        if (r == ERROR_FILE_EXISTS) {
            // Another station's file, or an earlier run's, is left alone.
            if (KeepRecord(&g_runData)) UTL_CopyTextW(g_lastSaved, MAX_PATH, g_runData.path);
            return;
        }
    }
    if (r != 0) {
        ReportNotSaved(hwnd, r, path);
        return;
    }
    // The record now is that file: the data window names it by its path.
    UTL_CopyFieldW(g_runData.path, CH_PATH_LEN, path);
    UTL_CopyTextW(g_lastSaved, MAX_PATH, path);
}

LRESULT Stop(HWND hwnd, WPARAM wParam) {
    if (g_method.state != MSTATE_RUNNING && g_method.state != MSTATE_PAUSED) return 0;
    const int h = HIWORD(wParam);
    uint32_t status;
    switch (h) {
        case RUNST_AUTOSTOPPED:
        case RUNST_RESTARTED:
        case RUNST_EXTSTOPPED:
        case RUNST_INTSTOPPED:
            status = static_cast<uint32_t>(h);
            Sound(4);
            break;
        case RUNST_INTERRUPTED:
            status = RUNST_INTERRUPTED;
            Sound(5);
            break;
        case RUNST_ABORTED: status = RUNST_ABORTED; break;
        default: {
            // After a termination request nobody is left to answer: the stop
            // is the one the dialog's "Stop" confirms.
            if (APP_TerminationRequested()) {
                status = RUNST_MANUAL;
                break;
            }
            const INT_PTR answer = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STOPCONFIRM), hwnd,
                                                   APP_StopConfirmDlgProc, 0);
            if (answer == IDYES)
                status = RUNST_MANUAL;
            else if (answer == IDABORT)
                status = RUNST_ABORTED;
            else
                return -1;
        }
    }
    const bool aborted = status == RUNST_ABORTED;
    g_acqView.runActive = 0;
    ACQ_StopClock(&g_acqView);
    g_acqView.status = status;
    KillTimer(hwnd, APP_MAIN_TIMER_ID);
    if (aborted)
        Audit(AUDSEV_WARNING, L"Analysis aborted");
    else
        Audit(AUDSEV_INFO, L"Analysis stopped");
    // On the disk before the backup's stop status and the data file: a
    // station that dies after those were written still shows how the run
    // ended.
    AUD_Flush();
    if (g_method.state == MSTATE_PAUSED) DEV_ResumeAll(&g_method.devices);
    CTL_EndFraction(&g_method.control, CLK_NowMs(), &g_method.devices, hwnd);
    g_method.state = MSTATE_STOPPING;
    APP_RunStateRefresh(hwnd);
    const wchar_t* backup = APP_BackupPath();
    const bool backedUp = CH_AppendRunFile(backup, &g_acqView) == 0;
    if (!backedUp) {
        APP_SetErrorIcon(g_hInstance, hwnd, 1);
        StatusText(hwnd, L"Error saving backup.");
    } else {
        CH_WriteStatus(backup, status);
    }
    bool built = false;
    if (!aborted) {
        if (g_method.analysis.AutoFile && g_method.analysis.ConfirmConf && !APP_TerminationRequested())
            SendMessageW(hwnd, WM_COMMAND, IDM_METHOD_PAGE + 1, 0);
        FillRunInfo();
        SaveLeftover();
        CH_Free(&g_runData);
        CH_Init(&g_runData);
        built = CH_BuildFromRun(&g_settings, &g_method, &g_acqView, &g_runData) == 0;
        if (built && backedUp) {
            g_backupRun.built = true;
            g_backupRun.inject = g_runData.plotSet.inject;
        }
    }
    ACQ_Build(&g_acqView, &g_settings, &g_method);
    SignalBoxes(hwnd);
    g_lastSaved[0] = 0;
    if (built && g_method.analysis.AutoFile && g_method.analysis.Mask[0]) SaveRecord(hwnd);
    if (g_method.others.PrepareAfterStop || SEQ_IsRunning(&g_sequence))
        APP_RunWaitDialog(APP_PrepareDlgProc, &g_method.devices, nullptr);
    bool repeat = false;
    if (built) {
        APP_MakeHiddenWindows();
        if (g_hwndDataWnd)
            SendMessageW(g_hwndDataWnd, DWM_ADDDATA, g_method.analysis.ShowDataWindow ? 0x100 : 0,
                         reinterpret_cast<LPARAM>(&g_runData));
        repeat = g_method.analysis.AutoFile && g_seriesRunCount < static_cast<int32_t>(g_method.analysis.MaxRuns);
    }
    if (repeat) {
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_RUN, RUNST_REPEATED), 0);
    } else {
        g_seriesRunCount = 0;
        APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
    }
    ACQ_ClearData(&g_acqView);
    ACQ_StartClock(&g_acqView);
    CTL_Restart(&g_method.control, &g_method.devices);
    SEQ_AutosamplerStop(&g_method.devices);
    StartMainTimer(hwnd);
    g_method.state = MSTATE_READY;
    APP_RunStateRefresh(hwnd);
    Colours(hwnd, g_settings.ReadyRatioBgColor);
    SendMessageW(hwnd, WM_COMMAND, IDM_ZOOMRESET, 0);
    ShowStatus();
    if (USR_HasRight(&g_users, USRA_ONLINE)) EnableOnline(1);
    SendOnline(OCM_RUNENDED, CLK_NowMs());
    if (g_sequence.event) SetEvent(g_sequence.event);  // the runner waits on it between injections
    return 0;
}

LRESULT Prepare(HWND hwnd, WPARAM wParam) {
    const uint16_t s = g_method.state;
    if (!(s == MSTATE_READY || s == MSTATE_PAUSED || (s == MSTATE_RUNNING && HIWORD(wParam) != 0))) return 0;
    if (g_settings.PrepareMode != 0 &&
        AUD_MessageBox(hwnd, L"Do you want to prepare devices?", L"Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    APP_RunWaitDialog(APP_PrepareDlgProc, &g_method.devices, nullptr);
    return 0;
}

// A manual mark at the run time, while ready or running.
LRESULT AddMark(HWND hwnd) {
    const AnalysisSettings& a = g_method.analysis;
    if (!a.MarkEnable || a.MarkMode == 1) return 0;
    if (g_method.state != MSTATE_READY && g_method.state != MSTATE_RUNNING) return 0;
    if (g_method.state == MSTATE_RUNNING && !HasRight(hwnd, USRA_ADDMARK)) return 0;
    ACQ_AddMark(g_acqView.graph, &g_acqView, ACQ_RunMinutes(&g_acqView, CLK_NowMs()), MARK_MANUAL, 0,
                TR_GetTextW(L"Manual"), g_settings.MarkShowMode, &g_settings, nullptr);
    Audit(AUDSEV_INFO, L"Inserted manual mark");
    Sound(2);
    return 0;
}

bool ReadyRunningOrPaused() {
    return g_method.state == MSTATE_READY || g_method.state == MSTATE_RUNNING || g_method.state == MSTATE_PAUSED;
}

LRESULT Autozero(HWND hwnd) {
    HWND button = GetDlgItem(hwnd, IDC_BTN_AUTOZERO);
    if ((button && !IsWindowEnabled(button)) || !ReadyRunningOrPaused()) return 0;
    if (g_method.state == MSTATE_RUNNING && !HasRight(hwnd, USRA_AUTOZERO)) return 0;
    DEV_AutozeroAll(&g_method.devices);
    Audit(AUDSEV_INFO, L"Global autozero");
    Sound(3);
    return 0;
}

LRESULT TestOperation() {
    if (!ReadyRunningOrPaused()) return 0;
    DEV_ActionAll(&g_method.devices, 3);
    Audit(AUDSEV_INFO, L"Global test operation");
    if (g_settings.Enable) BEEP_PlayAsync(1000, 5);
    return 0;
}

LRESULT FractionRequest(bool next) {
    FractionConfig& fc = g_method.control.fraction;
    if (g_method.state != MSTATE_RUNNING && !fc.active) return 0;
    (next ? fc.manualNext : fc.manualCW) = 1;
    return 0;
}

LRESULT Lamps(bool on) {
    if (g_method.state != MSTATE_READY && g_method.state != MSTATE_PAUSED) return 0;
    DEV_SetAllLamps(&g_method.devices, on ? 1 : 0);
    Audit(AUDSEV_INFO, on ? L"Set all lamps on" : L"Set all lamps off");
    return 0;
}

// The live acquisition written as a data file and opened in the data window.
LRESULT Snapshot(HWND hwnd, WPARAM wParam) {
    if (HIWORD(wParam) < 5 && !ACQ_HasData(&g_acqView)) {
        AUD_MessageBox(hwnd, L"No data for snapshot!", nullptr, MB_ICONWARNING);
        return 0;
    }
    wchar_t path[MAX_PATH];
    PLT_swprintf(path, MAX_PATH, L"%ssnapshot_%s.ch", g_settings.Data, UTL_FormatDateTime(nullptr, DTF_STAMP));
    // Stations that share the data folder may take snapshots in the same
    // second: a name another one holds is never replaced, this snapshot takes
    // the next free one.
    const int r = WriteUnderFreeName(path, [](const wchar_t* name) {
        return CH_WriteSnapshotFile(name, &g_settings, &g_method, &g_acqView);
    });
    if (r != 0) {
        APP_ShowErrorMessage(hwnd, r, path, 0);
    } else {
        APP_MakeHiddenWindows();
        if (g_hwndDataWnd) SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

LRESULT OneSignalPerDevice(HWND hwnd) {
    if (g_method.state != MSTATE_OFFLINE) return 0;
    DEV_KeepFirstSignals(&g_method.devices);
    APP_RefreshMainView(hwnd, &g_method);
    return 0;
}

}  // namespace

void APP_MethodDataFolder(wchar_t (&out)[MAX_PATH]) { DataFolder(out); }
void APP_FillRunInfo() { FillRunInfo(); }

void APP_WaitServingSent(DWORD ms) {
    const double until = CLK_NowMs() + ms;
    for (double left = ms; left > 0; left = until - CLK_NowMs()) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_SENDMESSAGE) !=
            WAIT_OBJECT_0)
            continue;
        // The wait only says that a message was sent; a look at the queue
        // serves it (and takes nothing posted).
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
}

bool APP_TerminationRequested() { return PLT_TerminationRequests() > 0; }

void APP_KeepUnsavedRuns() {
    if (!APP_TerminationRequested()) return;
    if (Unkept(&g_runData)) KeepRecord(&g_runData);
    for (uint32_t i = 0; i < CH_GetSetCount(&g_openDataFiles); ++i)
        if (MeasData* md = CH_GetFromSet(&g_openDataFiles, i); Unkept(md)) KeepRecord(md);
}

APP_SaveMeanwhileHook APP_SetSaveMeanwhileHook(APP_SaveMeanwhileHook hook) {
    return std::exchange(g_saveMeanwhile, hook);
}

int APP_WriteRunRecord(wchar_t (&path)[MAX_PATH], MeasData* md, int overwrite) {
    if (UTL_CheckPath(path, 1) == 1) return overwrite ? CH_WriteFile(path, md) : ERROR_FILE_EXISTS;
    if (g_saveMeanwhile) g_saveMeanwhile(path);
    // Free when looked at: a file that takes the name since is another
    // station's run saved at this very moment, never an earlier one to
    // write over, whatever the method says about those.
    return WriteUnderFreeName(path, [md](const wchar_t* name) { return CH_WriteNewFile(name, md); });
}

const wchar_t* APP_BackupPath() { return g_settings.BackupFilePath; }
const wchar_t* APP_LastSavedPath() { return g_lastSaved; }

void APP_RunStateRefresh(HWND hwnd) {
    APP_UpdateToolbar(APP_GetBarItem(hwnd, IDC_TOOLBAR), &g_method);
    if (g_hMainMenu) APP_UpdateMainMenu(g_hMainMenu, &g_method);
    APP_UpdatePanelButtons(hwnd, &g_method);
    APP_SetRunStateIcon(g_hInstance, hwnd, g_method.state);
    const wchar_t* text = L"Offline. Init device(s) first.";
    switch (g_method.state) {
        case MSTATE_INIT: text = L"Initing device(s)."; break;
        case MSTATE_READY: text = L"Ready."; break;
        case MSTATE_RUNNING: text = L"Running analysis."; break;
        case MSTATE_PAUSED: text = L"Paused analysis."; break;
        case MSTATE_STOPPING: text = L"Stopping analysis."; break;
        case MSTATE_DEINIT: text = L"Deiniting device(s)."; break;
        default: break;
    }
    StatusText(hwnd, text);
}

int APP_IsRunCommand(int id) {
    switch (id) {
        case IDM_INIT: case IDM_PREPARE: case IDM_RUN: case IDM_PAUSE: case IDM_STOP: case IDM_ABORT:
        case IDM_CRITSTOP: case IDM_SPECTRUM: case IDM_ADDMARK: case IDM_SNAPSHOT: case IDM_AUTOZERO:
        case IDM_TESTOP: case IDM_MAKECW: case IDM_MAKENEXT: case IDM_LAMPSON: case IDM_LAMPSOFF:
        case IDM_PLOTSZERO: case IDM_PLOTSRESET: case IDM_ONESIGPERDEV:
            return 1;
        default: return 0;
    }
}

LRESULT APP_RunCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDM_INIT:
            if (g_method.state == MSTATE_OFFLINE) return Initiate(hwnd);
            if (g_method.state == MSTATE_DEINIT) return 0;
            return Deinitiate(hwnd, HIWORD(wParam));
        case IDM_PREPARE: return Prepare(hwnd, wParam);
        case IDM_RUN: return Run(hwnd);
        case IDM_PAUSE: return Pause(hwnd, wParam, lParam);
        case IDM_STOP: return Stop(hwnd, wParam);
        case IDM_ABORT: return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_ABORTED), 0);
        case IDM_CRITSTOP:
            AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_ERROR, nullptr, L"Critical stop", nullptr);
            if (g_method.state == MSTATE_RUNNING && g_settings.EnablePause)
                SendMessageW(hwnd, WM_COMMAND, IDM_PAUSE, 0);
            else
                DEV_CriticalStopAll(&g_method.devices);
            StatusText(hwnd, L"Critical stop/pause.");
            return 0;
        case IDM_SPECTRUM: {
            const uint16_t s = g_method.state;
            HWND button = GetDlgItem(hwnd, IDC_BTN_SPECTRUM);
            if ((!button || IsWindowEnabled(button)) &&
                (s == MSTATE_READY || s == MSTATE_RUNNING || s == MSTATE_PAUSED)) {
                DEV_ShowSpectra(&g_method.devices);
                AUD_Log(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"Show spectrum", nullptr);
            }
            return 0;
        }
        case IDM_ADDMARK: return AddMark(hwnd);
        case IDM_AUTOZERO: return Autozero(hwnd);
        case IDM_TESTOP: return TestOperation();
        case IDM_MAKECW: return FractionRequest(false);
        case IDM_MAKENEXT: return FractionRequest(true);
        case IDM_LAMPSON: return Lamps(true);
        case IDM_LAMPSOFF: return Lamps(false);
        case IDM_PLOTSRESET: PSEL_ResetPlotScales(g_acqView.graph); return 0;
        case IDM_PLOTSZERO: APP_ScalePlotsToZero(g_acqView.graph, g_acqView.plotCount, g_acqView.plots); return 0;
        case IDM_SNAPSHOT: return Snapshot(hwnd, wParam);
        case IDM_ONESIGPERDEV: return OneSignalPerDevice(hwnd);
        default: return 0;
    }
}
