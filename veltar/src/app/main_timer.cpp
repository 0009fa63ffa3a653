// The main window's timer (see main_timer.h): axes, links, backup appends,
// run time, panel values, autostop, the backup space and an audit trail
// that cannot be written.
#include "app/main_timer.h"

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/command_states.h"
#include "app/graph_commands.h"
#include "app/error_messages.h"
#include "app/main_layout.h"
#include "app/run_control.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "runtime/units.h"
#include "../../resources/resource.h"

// Does the station's periodic work, one tick at a time. Each tick reads g_timerTicks, and
// remainder tests on that count let the slower jobs run on a fraction of the ticks. A device whose
// link has failed ends the tick early, after the run has been told to stop; otherwise the tick
// goes on to the backup, the displays, the autostop and the space check. Stops go through the
// window's WM_COMMAND path, like a user's, with a reason code in the high word.
int g_diskWarningOpen = 0;

namespace {

constexpr uint32_t kLinkErrorLimit = 16;
// Counted in ticks, so the time between checks depends on the timer's period. Tick 0 passes the
// test as well.
constexpr uint32_t kSpaceCheckTicks = 600;

void SetStatus(HWND hwnd, int part, const wchar_t* text) {
    SendMessageW(GetDlgItem(hwnd, IDC_STATUSBAR), SB_SETTEXTW, static_cast<WPARAM>(part),
                 reinterpret_cast<LPARAM>(text));
}

// Stops the run, takes the devices down and names the device whose link failed.
void LinkFailure(HWND hwnd, int index) {
    APP_SetErrorIcon(g_hInstance, hwnd, 1);
    DEV_CriticalStopAll(&g_method.devices);
    // The timer must go before the error box opens, since the box's message loop would deliver
    // further ticks and each could find the same device failing.
    KillTimer(hwnd, APP_MAIN_TIMER_ID);
    APP_WaitServingSent(500);
    if (g_method.state == MSTATE_RUNNING || g_method.state == MSTATE_PAUSED)
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_INTERRUPTED), 0);
    // The state is read again because the stop above was sent, not posted: a run it has brought
    // back to ready is deinitialised in the same pass.
    if (g_method.state == MSTATE_READY) SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_INIT, RUNST_INTERRUPTED), 0);
    // The one-based device number goes into the top byte: index 2 gives 0x03000000.
    APP_ShowDeviceError(
        TR_GetTextW(L"Communication errors occur on device %DEVNAME% (%DEVCOMM%).\nMeasurement was interrupted!"),
        TR_GetTextW(L"Error"), static_cast<uint32_t>(index + 1) << 24, &g_method.devices, MB_ICONERROR);
}

void ShowRunTime(HWND hwnd) {
    const double now = CLK_NowMs();
    const int unit = g_settings.Units.index[0];
    const int decimals = UNIT_TimeDecimals(unit);
    const wchar_t* name = UNIT_TimeUnitName(unit, 1);
    if (!name || !*name) name = L"min";
    const double run = UNIT_MinutesToUnit(unit, ACQ_RunMinutes(&g_acqView, now));
    wchar_t text[128];
    // The status test shows the paused part during a pause even while pausedTotal is still 0. With
    // 12.5 minutes run, 1.25 paused and two decimals the text reads "Time [min]: 12.50/1.25".
    if (g_acqView.pausedTotal > 0 || g_acqView.status == RUNST_PAUSED) {
        const double paused = UNIT_MinutesToUnit(unit, ACQ_PausedMinutes(&g_acqView, now));
        PLT_swprintf(text, 128, L"%s [%s]: %.*f/%.*f", TR_GetTextW(L"Time"), name, decimals, run, decimals, paused);
    } else {
        PLT_swprintf(text, 128, L"%s [%s]: %.*f", TR_GetTextW(L"Time"), name, decimals, run);
    }
    SetStatus(hwnd, 0, text);
}

}  // namespace

void APP_MainTimerTick(HWND hwnd) {
    const uint32_t t = g_timerTicks;
    // A multiplier of 0 would divide by zero below, so it counts as 1, which means on each tick.
    const uint32_t graphEvery = g_settings.GraphUpdateMultiply ? g_settings.GraphUpdateMultiply : 1;
    const uint32_t backupEvery = g_settings.BackupMultiply ? g_settings.BackupMultiply : 1;
    if (t % graphEvery == 0) {
        if (g_method.state == MSTATE_READY || g_method.state == MSTATE_RUNNING)
            APP_FollowAxes(hwnd, g_zoomHistory.position);
        int failing = -1;
        if (DEV_FindFailingDevice(&g_method.devices, kLinkErrorLimit, &failing) == 1) {
            LinkFailure(hwnd, failing);
            return;
        }
    }
    if (g_method.state == MSTATE_RUNNING && t % backupEvery == 0) {
        // A failed append leaves the points unsaved; the next one writes them.
        if (CH_AppendRunFile(APP_BackupPath(), &g_acqView) != 0) {
            APP_SetErrorIcon(g_hInstance, hwnd, 1);
            SetStatus(hwnd, 2, TR_GetTextW(L"Error saving backup."));
        } else {
            APP_SetErrorIcon(g_hInstance, hwnd, 0);
            SetStatus(hwnd, 2, TR_GetTextW(L"Running analysis."));
        }
    }
    ShowRunTime(hwnd);
    ACQ_FillValueTexts(&g_acqView, GetDlgItem(hwnd, IDC_SIGNALPANEL));
    // Both sides are in minutes, whatever unit is displayed. The test is >= because a tick seldom
    // falls exactly on the set time.
    if (g_method.state == MSTATE_RUNNING && g_method.analysis.AutostopEnable &&
        ACQ_RunMinutes(&g_acqView, CLK_NowMs()) >= g_method.analysis.AutostopTime) {
        // With the timer gone first, no tick can send a second stop while this one is being
        // handled.
        KillTimer(hwnd, APP_MAIN_TIMER_ID);
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_AUTOSTOPPED), 0);
    }
    if (t % kSpaceCheckTicks == 0 && !g_diskWarningOpen && g_settings.BackupQuoteMiB > 0 &&
        !APP_CheckBackupSpace(&g_settings)) {
        g_diskWarningOpen = 1;
        CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(IDD_SPACEWARNING), nullptr, APP_SpaceWarningDlgProc,
                           reinterpret_cast<LPARAM>(&g_diskWarningOpen));
    }
    // Counted before the box below opens: ticks arriving in its message loop need a new number, or
    // they would repeat this one's periodic work.
    ++g_timerTicks;
    // Entries that have waited in memory for a few flushes are told once a
    // spell, after the tick's work: ticks go on while the box is open. The
    // box goes into the trail too, for when the file takes it again.
    if (const int fault = AUD_TakeFileFault())
        AUD_MessageBox(hwnd,
                       fault == AUDFILE_BUSY ? L"The audit trail file is held by another station. Its entries are "
                                               L"kept in memory until it can be written."
                                             : L"The audit trail file cannot be written. Its entries are kept in "
                                               L"memory until it can be written.",
                       nullptr, MB_ICONWARNING);
}
