// Program start-up: the services that live for the whole run, then the
// restart loop (one pass per login), then shut-down.
#include "app/startup.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/command_states.h"
#include "app/account_dialogs.h"
#include "app/error_messages.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/startup_i18n.h"
#include "app/sequence_window.h"
#include "app/station_choice.h"
#include "datawin/data_window.h"
#include "devices/comm_log.h"
#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/recent_list.h"
#include "foundation/str_util.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/recent_menu.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/method_services.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "devices/station_messages.h"
#include "model/station_commands.h"
#include "platform/core/libloader.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/plt_process.h"
#include "platform/core/resources.h"
#include "platform/core/winuser.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/process_log.h"
#include "runtime/ui/shortcut_menus.h"
#include "services/user_settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../resources/resource.h"

namespace {

ItemList* g_args = nullptr;
int g_dataFileOpened = 0;  // never cleared: it also holds in later passes

void CopyPath(wchar_t* out, const std::wstring& text) { UTL_CopyTextW(out, SET_PATH_CHARS, text); }

// A procedure that threw and ended at the platform's dispatch (the message
// failed, the program goes on): the trail and the process log keep it, as
// stderr alone is read by nobody on a station started from its desktop.
void RecordThrown(const char* failed, const char* what) {
    const std::wstring failedW = PLT_Utf8ToWide(failed ? failed : ""), whatW = PLT_Utf8ToWide(what ? what : "");
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_WARNING, nullptr, L"Internal failure: %s threw (%s)",
             failedW.c_str(), whatW.c_str());
    PLOG_Printf(nullptr, L"VELTAR", L"procedure failed", L"%s threw (%s)", failedW.c_str(), whatW.c_str());
}

// A line for the process log and stderr naming the Windows code an exit maps from.
void ReportExit(int code) {
    if (code == APP_EXIT_OK) return;
    std::fprintf(stderr, "veltar: ending with error %d (exit status %d)\n", code, APP_ExitStatus(code));
    wchar_t value[32];
    PLT_snwprintf(value, 32, L"%d", code);
    PLOG_AddLine(L"startup", L"VELTAR", L"exit code", value);
}

void FreePassState() {
    CH_Free(&g_runData);
    ACQ_Free(&g_acqView);
    MTH_Clear(&g_method);
    SEQ_Free(&g_sequence);
    USR_FreeDb(&g_users);
    SET_FreeRecord(&g_settings);
}

// An older per-user settings file moves into the per-user folder once.
void MigrateUserSettings(const wchar_t* target, const std::wstring& programFolder) {
    if (UTL_CheckPath(target, 1)) return;
    wchar_t home[MAX_PATH];
    std::wstring old;
    if (APP_GetHomeFolder(home, MAX_PATH) == 0) {
        old = home;
        if (!old.empty() && old.back() != L'/') old += L'/';
        old += L"veltar.ini";
    } else {
        old = programFolder + L"veltar.ini";
    }
    if (!UTL_CheckPath(old.c_str(), 1)) return;
    if (!CopyFileW(old.c_str(), target, TRUE)) return;
    DeleteFileW(old.c_str());
    const std::wstring kept = PLT_FormatW(L"%s.old", target);
    CopyFileW(target, kept.c_str(), TRUE);
}

void CreateFolder(const wchar_t* folder) {
    if (UTL_CheckPath(folder, 3)) return;
    if (!UTL_CreateDirTree(folder)) APP_ShowErrorMessage(nullptr, ERROR_DIRECTORY, folder, 0);
}

void FillDefaultFolder(wchar_t* field, const std::wstring& programFolder, const wchar_t* name) {
    if (!field[0]) CopyPath(field, PLT_FormatW(L"%s%s/", programFolder.c_str(), name));
}

// Saves and copies that a crash cut short leave their temporary files in the
// folders the station writes whole files to: the program folder (global
// settings, accounts), the per-user folder (settings, port table), the
// backup folder of the audit trail, and the backup, data, methods,
// sequences and last save folders as configured, with their defaults.
void RemoveStaleTemporaries(const std::wstring& programFolder) {
    std::vector<std::wstring> folders = {programFolder, g_settings.UserFolder, PLT_GetUserDataDir()};
    for (const wchar_t* name : {L"backup", L"data", L"methods", L"sequences"})
        folders.push_back(programFolder + name);
    for (const wchar_t* folder :
         {g_settings.Backup, g_settings.Data, g_settings.Methods, g_settings.Sequences, g_settings.LastSaveDirPath})
        folders.emplace_back(folder);
    std::set<std::wstring> done;
    for (std::wstring folder : folders) {
        while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
        if (!folder.empty() && done.insert(folder).second) PLT_RemoveStaleTemporaries(folder.c_str());
    }
}

void NameLogs(long station) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const wchar_t* backup = g_settings.Backup;
    auto name = [&](const wchar_t* stem, const wchar_t* plain) {
        if (g_settings.NotOverwriteLogs)
            return PLT_FormatW(L"%s%ld%s%04u%02u%02u_%02u%02u%02u.log", backup, station, stem, now.wYear, now.wMonth,
                               now.wDay, now.wHour, now.wMinute, now.wSecond);
        return PLT_FormatW(L"%s%ld%s", backup, station, plain);
    };
    CopyPath(g_settings.CommLogPath, name(L"comm_", L"comm.log"));
    CopyPath(g_settings.ProcessLogPath, name(L"process_", L"process.log"));
    CopyPath(g_settings.BackupFilePath, PLT_FormatW(L"%s~%ld%s", backup, station, L"backup.ch"));
}

void RememberMethod(long station) {
    UTL_AddRecentFile(g_settings.RecentMethods, g_method.path, static_cast<uint32_t>(station));
    UTL_UpdateRecentMenu(g_settings.RecentMethods);
    SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_RECENTMETHODS | SETG_MERGE);
}

// The first entry of a recent list that belongs to this station, or null.
const wchar_t* StationEntry(RecentList* list, long station) {
    const wchar_t* path = nullptr;
    uint32_t number = 0;
    for (uint32_t i = 0; UTL_GetRecentFile(list, i, &path, &number) == 1; ++i)
        if (static_cast<long>(number) == station) return path;
    return nullptr;
}

// Until the station window exists, a termination request (a logout, a
// service stop) has no window to close. A stand-in takes it meanwhile: the
// request ends whatever start-up waits in for a hand (the login or station
// dialog, a box) as it ends them later, and the pass ends at the next point
// that looks for it, as a closed window ends it ("Close system" follows).
// Left before the station window is made: a request from then on waits
// for that window and closes it.
class StartUpTermination {
public:
    StartUpTermination() {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = kClass;
            return RegisterClassExW(&wc) != 0;
        }();
        if (registered)
            window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (window_) PLT_SetTerminationWindow(window_);
    }
    ~StartUpTermination() { Leave(); }
    void Leave() {
        if (!window_) return;
        PLT_SetTerminationWindow(nullptr);
        DestroyWindow(window_);
        window_ = nullptr;
    }

private:
    static constexpr const wchar_t* kClass = L"VeltarStartUpTermination";
    // Closed by the request once the waits have ended: nothing to do, the
    // pass looks for the request itself.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        return msg == WM_CLOSE ? 0 : DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    HWND window_ = nullptr;
};

class PassLock {
public:
    ~PassLock() { Release(); }
    bool Take(long station) {
        fd_ = PLT_TakeNamedLock(PLT_FormatW(L"%s%ld", APP_MAIN_CLASS, station).c_str());
        return fd_ >= 0;
    }
    void Release() {
        PLT_ReleaseNamedLock(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One pass of the restart loop: APP_EXIT_OK when the window closed
// normally, else the exit code that ends the program.
int RunPass(const std::wstring& programFolder) {
    StartUpTermination termination;
    FreePassState();
    CopyPath(g_settings.ProgramFolder, programFolder);
    CopyPath(g_settings.UsersFilePath, programFolder + L".passwd");
    wchar_t appData[MAX_PATH];
    if (APP_GetAppDataFolder(appData, MAX_PATH) == 0) {
        std::wstring folder = appData;
        if (!folder.empty() && folder.back() != L'/') folder += L'/';
        CopyPath(g_settings.UserFolder, folder + L"VELTAR/");
    } else {
        CopyPath(g_settings.UserFolder, programFolder);
    }

    if (USR_LoadDb(g_settings.UsersFilePath, &g_users) != 0) {
        APP_ShowErrorMessage(nullptr, ERROR_ACCESS_DENIED, nullptr, 0);
        return APP_EXIT_USERS;
    }

    bool fromCommandLine = false;
    bool numeric = true;
    // The global default, or the station a previous pass took.
    long station = static_cast<long>(g_settings.Default);
    wchar_t value[APP_ARG_BUFFER];
    if (APP_FindArgument(g_args, ARGM_PREFIX | ARGM_CONSUME, L"-i ", 3, value, APP_ARG_BUFFER)) {
        wchar_t* end = nullptr;
        const long long n = std::wcstoll(value, &end, 10);
        // Text that is no number is no station either; huge numbers saturate.
        numeric = end != value && !*end;
        station = !numeric ? -1 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : (n < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<long>(n)));
        fromCommandLine = true;
    }
    if (station > SET_STATION_COUNT || station < 0) {
        APP_ShowErrorNumber(nullptr, ERROR_TOO_MANY_MODULES, numeric ? station : 0, static_cast<long>(g_settings.Max));
        return APP_EXIT_BAD_STATION;
    }
    g_settings.Default = static_cast<uint32_t>(station);
    SET_GetUserSettingsPath(&g_settings, g_settings.UserSettingsPath, SET_PATH_CHARS);

    g_hMainMenu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_MAINMENU));
    // Until the window takes the menu over, an early end of the pass frees it.
    struct MenuGuard {
        ~MenuGuard() {
            if (g_hMainMenu && !g_hwndMain) DestroyMenu(g_hMainMenu);
            if (!g_hwndMain) g_hMainMenu = nullptr;
        }
    } menuGuard;
    APP_SetDefaultShortcuts(SET_SHORTCUT_COUNT, g_settings.Shortcuts);
    g_settings.RecentFiles = UTL_CreateRecentList(nullptr, g_settings.MaxFiles, 9, 40100, 9, 0);
    g_settings.RecentMethods = UTL_CreateRecentList(nullptr, g_settings.MaxMethods, 20, 40200, 0, 1);
    g_settings.RecentSequences = UTL_CreateRecentList(nullptr, g_settings.MaxSequences, 16, 40300, 0, 1);

    SET_LoadUser(g_settings.UserSettingsPath, &g_settings);
    if (g_settings.AutoDetection) MDL_FilterKnownDeviceIds(g_settings.AutoDetection, g_settings.DeviceFilter);
    if (g_settings.DeviceFilter && std::wcscmp(g_settings.DeviceFilter, L"TAVO_INTERNAL") == 0) DEV_SetInternalMode(1);
    DEV_SetDefaultUnits(&g_settings.Units);
    FillDefaultFolder(g_settings.Backup, programFolder, L"backup");
    FillDefaultFolder(g_settings.Data, programFolder, L"data");
    FillDefaultFolder(g_settings.Methods, programFolder, L"methods");
    FillDefaultFolder(g_settings.Sequences, programFolder, L"sequences");

    if (SET_IsLanguageFixed(&g_settings))
        UTL_CopyTextW(g_settings.Language, SET_LANGUAGE_CHARS, g_settings.GeneralLanguage);
    APP_InitTranslation(g_settings.Language);
    AUD_SetLocalizedFlag(APP_IsLanguageLocalized(g_settings.Language));
    TR_TranslateMenu(g_hMainMenu);

    // Login when accounts exist and nobody enabled is logged in.
    const int32_t lastUser = g_settings.LastUserIndex;
    g_users.lastUser = lastUser;
    if (!USR_HasRight(&g_users, USRA_ENABLED)) {
        const INT_PTR login = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_LOGIN), nullptr, USR_LoginDlgProc,
                                              reinterpret_cast<LPARAM>(&g_users));
        if (APP_TerminationRequested()) return APP_EXIT_OK;
        if (login != 1) return APP_EXIT_USERS;
    }

    PassLock lock;
    if (station != 0 && !lock.Take(station)) {
        if (fromCommandLine) {
            APP_ShowErrorNumber(nullptr, ERROR_ALREADY_EXISTS, station, 0);
            return APP_EXIT_STATION_IN_USE;
        }
        station = 0;
    }
    if (station == 0) {
        StationRecord record{g_settings.Max, 0};
        const INT_PTR chosen = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr,
                                               APP_StationDlgProc, reinterpret_cast<LPARAM>(&record));
        if (APP_TerminationRequested()) return APP_EXIT_OK;
        if (chosen < 0) return APP_EXIT_BAD_STATION;
        station = static_cast<long>(record.current);
        if (station == 0) {
            APP_ShowErrorMessage(nullptr, APP_EXIT_BAD_STATION, nullptr, 0);
            return APP_EXIT_BAD_STATION;
        }
        if (!lock.Take(station)) {
            APP_ShowErrorNumber(nullptr, APP_EXIT_BAD_STATION, station, 0);
            return APP_EXIT_BAD_STATION;
        }
        g_settings.Default = static_cast<uint32_t>(station);
    }

    CreateFolder(g_settings.Backup);
    CreateFolder(g_settings.Data);
    DEV_SetLogDir(g_settings.Backup);
    RemoveStaleTemporaries(programFolder);
    NameLogs(station);
    COM_ConfigureLog(g_settings.CommLogPath, static_cast<int>(g_settings.CommLogging), "VELTAR v3.5.15.0");
    PLOG_SetFilePath(g_settings.ProcessLogPath);
    PLOG_SetEnabled(static_cast<int>(g_settings.ProcessLogging));

    if (g_users.lastUser != lastUser) {
        g_settings.LastUserIndex = g_users.lastUser;
        SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_LASTUSER | SETG_MERGE);
    }
    // A request that came while start-up waited above (a box about a folder
    // among them) ends the start before the station's own.
    if (APP_TerminationRequested()) return APP_EXIT_OK;
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Start system (version %s)", APP_VERSION_TEXT);

    MTH_Init(&g_method);
    // The station's own fresh method holds nothing of the user's: it is not
    // "modified" (nothing to ask about or save at the close) until the user
    // changes it.
    g_method.modified = 0;
    SEQ_Init(&g_sequence);
    UTL_SetRecentCapacity(g_settings.RecentFiles, g_settings.MaxFiles);
    UTL_SetRecentMenu(g_settings.RecentFiles, GetSubMenu(g_hMainMenu, 0));
    UTL_SetRecentCapacity(g_settings.RecentMethods, g_settings.MaxMethods);
    UTL_SetRecentMenu(g_settings.RecentMethods, GetSubMenu(GetSubMenu(g_hMainMenu, 1), 5));
    UTL_UpdateRecentMenu(g_settings.RecentFiles);
    UTL_UpdateRecentMenu(g_settings.RecentMethods);

    // Method: "-m", a bare ".mxl", else this station's most recent one.
    bool loaded = false;
    if (APP_FindArgument(g_args, ARGM_PREFIX | ARGM_CONSUME, L"-m ", 3, value, APP_ARG_BUFFER) ||
        APP_FindArgument(g_args, ARGM_SUFFIX | ARGM_CONSUME, L".mxl", 0, value, APP_ARG_BUFFER))
        loaded = MTH_Load(value, &g_method, 0xFFFF) == 0;
    else if (const wchar_t* recent = StationEntry(g_settings.RecentMethods, station))
        loaded = MTH_Load(recent, &g_method, 0xFFFF) == 0;
    if (loaded) {
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"Loaded method %s", g_method.path);
        RememberMethod(station);
    }
    USR_GetCurrentName(&g_users, g_method.analysis.Analyst, ANL_ANALYST_LEN);
    DEV_SetSampleId(g_method.analysis.SampleID);

    termination.Leave();
    if (APP_TerminationRequested()) return APP_EXIT_OK;
    const WindowPosition& at = g_settings.MainWindowPosition;
    g_hwndMain = CreateWindowExW(0, APP_MAIN_CLASS, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                 static_cast<int>(at.x * g_scaleX), static_cast<int>(at.y * g_scaleY),
                                 static_cast<int>(at.width * g_scaleX), static_cast<int>(at.height * g_scaleY),
                                 nullptr, g_hMainMenu, g_hInstance, nullptr);
    if (!g_hwndMain) return APP_EXIT_NO_WINDOW;

    APP_SetWindowTitle(g_hwndMain, &g_settings, &g_method, &g_users);
    SEQ_Bind(&g_sequence, g_hwndMain, APPM_SEQREQUEST, &g_method, g_settings.Methods);
    APP_ShowShortcuts(g_hwndMain, 1, SET_SHORTCUT_COUNT, g_settings.Shortcuts);
    g_hAccelMain = SET_CreateAccelTable(SET_SHORTCUT_COUNT, g_settings.Shortcuts, 0);
    g_hAccelData = SET_CreateAccelTable(SET_SHORTCUT_COUNT, g_settings.Shortcuts, 1);

    ShowWindow(g_hwndMain, at.state == 1 ? SW_MAXIMIZE : at.state == 2 ? SW_MINIMIZE : SW_SHOW);
    UpdateWindow(g_hwndMain);
    APP_CheckOnlineItem(g_hMainMenu, &g_settings);
    DEV_InitFramework(g_hwndMain);
    PLT_SetTerminationWindow(g_hwndMain);
    PLOG_AddLine(L"startup", L"VELTAR", L"main window", L"shown");
    std::fprintf(stderr, "veltar: station %ld ready\n", station);

    // Data files named on the command line.
    for (;;) {
        if (!APP_FindArgument(g_args, ARGM_PREFIX | ARGM_CONSUME, L"-ch ", 4, value, APP_ARG_BUFFER) &&
            !APP_FindArgument(g_args, ARGM_SUFFIX | ARGM_CONSUME, L".ch", 0, value, APP_ARG_BUFFER))
            break;
        const int rc = CH_ReadFile(value, &g_runData);
        if (rc != 0) {
            DFL_ShowLoadErrorIfAny(nullptr, rc, value, 0);
            continue;
        }
        g_dataFileOpened = 1;
        UTL_AddRecentFile(g_settings.RecentFiles, value, static_cast<uint32_t>(station));
        SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_RECENTFILES | SETG_MERGE);
        UTL_UpdateRecentMenu(g_settings.RecentFiles);
        UTL_UpdateRecentMenu2(g_settings.RecentFiles);
        APP_MakeHiddenWindows();
        SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(&g_runData));
    }
    MTH_CheckRunnable(g_hwndMain, &g_method, 0xFFFF);

    UTL_SetRecentCapacity(g_settings.RecentSequences, g_settings.MaxSequences);
    const wchar_t* sequencePath = nullptr;
    if (APP_FindArgument(g_args, ARGM_PREFIX | ARGM_CONSUME, L"-s ", 3, value, APP_ARG_BUFFER) ||
        APP_FindArgument(g_args, ARGM_SUFFIX | ARGM_CONSUME, L".sxl", 0, value, APP_ARG_BUFFER))
        sequencePath = value;
    else
        sequencePath = StationEntry(g_settings.RecentSequences, station);
    if (sequencePath) {
        std::wstring path = sequencePath;
        if (SEQ_Load(path.c_str(), &g_sequence) == 0) {
            UTL_AddRecentFile(g_settings.RecentSequences, path.c_str(), static_cast<uint32_t>(station));
            SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_RECENTSEQ | SETG_MERGE);
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, L"Loaded sequence %s", path.c_str());
            APP_MakeHiddenWindows();
            if (g_hwndSeqWnd) SendMessageW(g_hwndSeqWnd, SQWM_REFRESH, 0, 0);
        }
    }
    if (g_settings.SequenceDialogPosition.state == 0) {
        APP_MakeHiddenWindows();
        if (g_hwndSeqWnd) ShowWindow(g_hwndSeqWnd, SW_SHOWNOACTIVATE);
    }

    if (g_method.others.Autoinit && !g_dataFileOpened) SendMessageW(g_hwndMain, WM_COMMAND, IDM_INIT, 0);

    uint32_t status = 0;
    if (CH_ReadStatus(g_settings.BackupFilePath, &status) == 0 && status <= RUNST_RUNNING) {
        const std::wstring text = PLT_FormatW(
            TR_GetTextW(L"Last analysis was terminated abnormally!\nSee last backup file \"%s\".\nBe sure there is "
                        L"nothing to lose before start of new analysis!"),
            g_settings.BackupFilePath);
        AUD_MessageBox(g_hwndMain, text.c_str(), nullptr, MB_ICONWARNING);
    }
    WTSRegisterSessionNotification(g_hwndMain, 0);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (g_dataWndActive && g_hwndDataWnd && TranslateAcceleratorW(g_hwndDataWnd, g_hAccelData, &msg)) continue;
        if (g_hwndMain && TranslateAcceleratorW(g_hwndMain, g_hAccelMain, &msg)) continue;
        HWND foreground = GetForegroundWindow();
        if (foreground && IsDialogMessageW(foreground, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    PLT_SetTerminationWindow(nullptr);
    DestroyAcceleratorTable(g_hAccelMain);
    DestroyAcceleratorTable(g_hAccelData);
    g_hAccelMain = g_hAccelData = nullptr;
    g_hwndMain = nullptr;
    return APP_EXIT_OK;
}

}  // namespace

void APP_SetArguments(ItemList* args) { g_args = args; }

int APP_ExitStatus(int code) {
    switch (code) {
    case APP_EXIT_OK: return 0;
    case APP_EXIT_USERS: return 5;
    case APP_EXIT_BAD_STATION: return 10;
    case APP_EXIT_STATION_IN_USE: return 11;
    case APP_EXIT_NO_CLASS: return 20;
    case APP_EXIT_NO_WINDOW: return 21;
    case APP_ERROR_FATAL: return 70;
    default: return 1;
    }
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    CLK_Init();
    AUD_Init(nullptr);
    g_hInstance = instance;
    UTL_GetScreenScale(&g_scaleX, &g_scaleY);
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x41F};
    InitCommonControlsEx(&icc);
    COM_Startup();
    PLOG_Start(nullptr, 0);
    const PLT_ThrownHook thrownBefore = PLT_SetThrownHook(RecordThrown);
    VSL_RegisterVistrelCtrls(instance, 0x77);
    if (!APP_RegisterMainClass(instance)) {
        PLT_SetThrownHook(thrownBefore);
        COM_Shutdown();
        PLOG_Stop();
        AUD_Close();
        ReportExit(APP_EXIT_NO_CLASS);
        return APP_EXIT_NO_CLASS;
    }
    LoadLibraryW(L"riched32.dll");

    wchar_t folder[MAX_PATH];
    UTL_GetModuleDirW(folder, MAX_PATH);
    const std::wstring programFolder = folder;
    SET_InitRecord(&g_settings);
    // The program-wide accessors (icon sizes, print setup, units of the
    // windows below the station) read the station's own record.
    ProgramSettings* const previousSettings = SET_SetCurrent(&g_settings);

    // The per-user folder and the move of an older settings file.
    wchar_t appData[MAX_PATH];
    std::wstring userFolder = programFolder;
    if (APP_GetAppDataFolder(appData, MAX_PATH) == 0) {
        userFolder = appData;
        if (!userFolder.empty() && userFolder.back() != L'/') userFolder += L'/';
        userFolder += L"VELTAR/";
        if (!UTL_CheckPath(userFolder.c_str(), 3) && !UTL_CreateDirTree(userFolder.c_str()))
            APP_ShowErrorMessage(nullptr, ERROR_DIRECTORY, userFolder.c_str(), 0);
    }
    MigrateUserSettings((userFolder + L"veltar.ini").c_str(), programFolder);

    SET_LoadGlobal(PLT_FormatW(L"%ssetup.ini", programFolder.c_str()).c_str(), &g_settings);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    AUD_SetFilePath(PLT_FormatW(L"%s%s/%ldaudit_%04u%02u%02u.csv", programFolder.c_str(), L"backup",
                                static_cast<long>(g_settings.Default), today.wYear, today.wMonth, today.wDay)
                        .c_str());

    if (!g_args) {
        g_args = LST_Create(LST_WStringItemProc);
        APP_SplitCommandLine(commandLine, g_args);
    }

    int code = APP_EXIT_OK;
    g_restartPending = 1;
    while (g_restartPending) {
        g_restartPending = 0;
        code = RunPass(programFolder);
        if (code != APP_EXIT_OK) break;
    }

    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Close system", nullptr);
    FreePassState();
    SET_SetCurrent(previousSettings);
    LST_Destroy(g_args);
    g_args = nullptr;
    ReportExit(code);
    PLT_SetThrownHook(thrownBefore);
    COM_Shutdown();
    PLOG_Stop();
    AUD_Close();
    return code;
}
