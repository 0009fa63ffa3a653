// The station window's private messages (see device_events.h). Senders on
// other threads post or send-notify with heap payloads that are freed here;
// synchronous senders keep their records on their own stack.
#include "app/device_events.h"

#include <cstdlib>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/error_messages.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/station_choice.h"
#include "app/view_refresh.h"
#include "app/main_layout.h"
#include "app/sequence_window.h"
#include "app/update_windows.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/device_log.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "foundation/beep.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "methoddlg/method_services.h"
#include "model/audit_trail.h"
#include "model/control_engine.h"
#include "model/fraction_run.h"
#include "model/sequence_runner.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "services/update_check.h"
#include "services/user_accounts.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Handles the private messages by which devices, the control engine and the sequence runner reach
// the station window. APP_AppMessage picks the helper; data notices store points in the plots of
// g_acqView, and mark notices add marks at the time of the event. Requests that change the run are
// turned into WM_COMMAND messages, mostly after a check of g_method.state, so they take the same
// path as the commands of the menus. These are sent and not posted: the command has finished
// before the next step runs, and several helpers depend on that order.
bool ReadyOrRunning() { return g_method.state == MSTATE_READY || g_method.state == MSTATE_RUNNING; }

void Redraw() {
    // Adding a mark does not redraw the graph, so the mark handlers call this once they are done.
    if (g_acqView.graph) SendMessageW(g_acqView.graph, VSLM_GRAPH_REDRAW, 255, 0);
}

void StoreSignal(DeviceContext* dev, int signal) {
    PlotRecord* plot = ACQ_FindSignalPlot(&g_acqView, dev, signal);
    // A signal without a plot in the view is passed over silently.
    if (!plot) return;
    const int r = ACQ_StoreSignalData(&g_acqView, plot);
    // A code equal to the device's lastError is not reported again, so a lasting shortage of
    // memory does not bring a report with every data notice.
    if (r != 0 && static_cast<uint32_t>(r) != dev->lastError)
        DEV_ReportError(dev, 3, r, L"Error storing data - out of memory.");
}

void ControlTick(HWND hwnd) {
    const bool running = g_method.state == MSTATE_RUNNING;
    if (!running && g_method.state != MSTATE_READY) return;
    // Before the run there is no run time; -1 tells the control functions that the method is only
    // ready.
    const double minutes = running ? ACQ_RunMinutes(&g_acqView, CLK_NowMs()) : -1.0;
    ControlConfig& cc = g_method.control;
    if (cc.running) CTL_Tick(&cc, minutes, &g_method.devices, hwnd, MDL_PostControlAction);
    if (cc.fraction.active) {
        // Fetches the signal for the collector first, so that the tick below decides on the
        // current value. The module further down gets its inputs in the same way.
        ACQ_GetFractionSignal(&g_acqView, &g_method.devices, &cc.fraction);
        FRC_Tick(&cc.fraction, minutes, &g_method.devices, hwnd);
    }
    if (cc.module) {
        ACQ_GetModuleInputs(&g_acqView, &g_method.devices, &cc);
        CTL_FeedModule(&cc, minutes, &g_method.devices, hwnd);
    }
    // Ready with nothing left before the run, or running with nothing left
    // at all: the ticks stop until the table is rewound (a run, a stop, a
    // clear, a resume), which wakes them.
    if (running)
        CTL_DozeFinished(&cc);
    else
        CTL_Doze(&cc);
}

void DeviceError(HWND hwnd, const DeviceErrorReport* report) {
    if (!report) return;
    // Logging comes before all filters, so reports that neither act on the run nor appear in the
    // window are still recorded.
    DEV_LogOperation(report->device, 1, reinterpret_cast<uintptr_t>(report->text), &report->code);
    // Only severities above 3 touch the run, and only while it is running: setting 1 pauses it, 2
    // stops it as interrupted. A report of severity 3 with setting 2 is listed in the window, but
    // the run goes on.
    if (report->severity > 3 && g_method.state == MSTATE_RUNNING) {
        if (g_settings.DeviceErrorOper == 1) SendMessageW(hwnd, WM_COMMAND, IDM_PAUSE, 0);
        if (g_settings.DeviceErrorOper == 2)
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_INTERRUPTED), 0);
    }
    // A negative setting suppresses the error window altogether; severities up to 2 are never
    // shown there.
    if (g_settings.DeviceErrorOper < 0 || report->severity <= 2) return;
    // Called before the handle is tested, since the window may not exist until then.
    APP_MakeHiddenWindows();
    if (g_hwndDevErrWnd) {
        wchar_t line[512];
        PLT_swprintf(line, 512, L"%s (SN %s) %s %d - %s", DEV_GetLabel(report->device), DEV_GetSerial(report->device),
                     TR_GetTextW(L"error"), report->code, report->text ? report->text : TR_GetTextW(L"Unknown error!"));
        // The line lives on this stack frame, which is sufficient because SendMessageW returns
        // only after the window has handled it.
        SendMessageW(g_hwndDevErrWnd, DEWM_ADDLINE, 0, reinterpret_cast<LPARAM>(line));
    }
}

// Starts the run at the event time, as an external start or the sequence asks.
void StartAt(HWND hwnd, double t) {
    // The run has to be started first; the event time then replaces the start time of the clock,
    // so that a delay between event and message does not shift the run's time axis.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_RUN, RUNST_RESTARTED), 0);
    ACQ_SetStartTime(&g_acqView, t);
}

void ExternalStart(HWND hwnd, LPARAM lParam) {
    // The event time is taken before any early return, so the payload is dealt with even when the
    // request is refused.
    double t = DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
    DEV_FixEventTime(&t);
    if (!USR_HasRight(&g_users, USRA_MEASURE)) {
        USR_ShowAccessDenied(hwnd, USRA_MEASURE);
        return;
    }
    const AnalysisSettings& a = g_method.analysis;
    if (!a.ExStartEnable) return;
    // In the ready state every permitted start begins a run. During a run, mode 1 starts again at
    // once, mode 2 stops the run with the restart code, and other modes ignore the signal.
    if (g_method.state == MSTATE_READY || (g_method.state == MSTATE_RUNNING && a.ExStartMode == 1))
        StartAt(hwnd, t);
    else if (g_method.state == MSTATE_RUNNING && a.ExStartMode == 2)
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_RESTARTED), 0);
}

void ExternalMark(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    double t = DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
    DEV_FixEventTime(&t);
    const AnalysisSettings& a = g_method.analysis;
    // Mode 0 accepts marks from outside and by hand, mode 1 only those from outside (see
    // MarksAllowed in command_states.cpp).
    if (!a.MarkEnable || (a.MarkMode != 0 && a.MarkMode != 1) || !ReadyOrRunning()) return;
    // The right to add marks is asked for only during a run; in the ready state the mark goes in
    // without it.
    if (g_method.state == MSTATE_RUNNING && !USR_HasRight(&g_users, USRA_ADDMARK)) {
        USR_ShowAccessDenied(hwnd, USRA_ADDMARK);
        return;
    }
    const auto* label = reinterpret_cast<const wchar_t*>(wParam);
    // The mark is placed at the event's own time, not at the time of handling. The null pair at
    // the end keeps external marks out of g_markPair, which serves fractions and recycling.
    ACQ_AddMark(g_acqView.graph, &g_acqView, ACQ_RunMinutes(&g_acqView, t), MARK_EXTERNAL, 0,
                label ? label : TR_GetTextW(L"External"), g_settings.MarkShowMode, &g_settings, nullptr);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"Inserted external mark", nullptr);
    Redraw();
    APP_PlaySoundEvent(&g_settings, 2);
}

void NoticeMark(const MarkNotice* n, uint32_t family) {
    if (!n || !ReadyOrRunning()) return;
    const bool fraction = family == 4;
    const wchar_t* label = n->label ? n->label : TR_GetTextW(fraction ? L"Fraction" : L"Recycle");
    // The family bit is combined with the notice's kind: with family 8, kinds 0, 1 and 2 become 8,
    // 9 and 10, which are MARK_RECSTART, MARK_RECEND and MARK_RECNEXT. Fractions use 4 in the same
    // way.
    ACQ_AddMark(g_acqView.graph, &g_acqView, ACQ_RunMinutes(&g_acqView, n->time),
                static_cast<uint32_t>(n->kind) | family, static_cast<uint32_t>(n->id), label, g_settings.MarkShowMode,
                &g_settings, &g_markPair);
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr,
             fraction ? L"Inserted fraction mark (id=%u)" : L"Inserted recycle mark (id=%u)",
             static_cast<uint32_t>(n->id));
    Redraw();
    APP_PlaySoundEvent(&g_settings, 2);
}

void SequenceRequest(HWND hwnd, WPARAM code, LPARAM lParam) {
    switch (code) {
        case SEQREQ_INIT:
            // IDM_INIT works as a toggle, so the state test matters: sent to an initiated method
            // it would deinitialise it. SEQREQ_DEINIT below uses the same command with the
            // opposite test.
            if (g_method.state == MSTATE_OFFLINE) SendMessageW(hwnd, WM_COMMAND, IDM_INIT, 0);
            break;
        case SEQREQ_START:
            // Unlike an external start, this asks for no user right and does not look at
            // ExStartEnable; a running analysis is restarted only in mode 1.
            if (g_method.state == MSTATE_READY ||
                (g_method.state == MSTATE_RUNNING && g_method.analysis.ExStartMode == 1))
                StartAt(hwnd, 0);
            break;
        case SEQREQ_ABORT:
            if (g_method.state == MSTATE_RUNNING)
                SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_ABORTED), 0);
            break;
        case SEQREQ_DEINIT:
            if (g_method.state != MSTATE_OFFLINE) SendMessageW(hwnd, WM_COMMAND, IDM_INIT, 0);
            break;
        case SEQREQ_LOADMETHOD: {
            auto* path = reinterpret_cast<wchar_t*>(lParam);
            // The path is only lent through the global while the command runs. The command must be
            // sent, not posted, because the text is freed right after it, and a handler that needs
            // the path longer has to copy it.
            g_pendingMethodPath = path;
            if (path) SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_METHOD_LOAD, 30), 0);
            std::free(path);
            g_pendingMethodPath = nullptr;
            break;
        }
        case SEQREQ_INJECT: SEQ_AutosamplerInject(&g_method.devices, static_cast<uint32_t>(lParam)); break;
        case SEQREQ_QUERYSAMPLER:
            SEQ_CallAutosamplerQuery(&g_method.devices, reinterpret_cast<AutosamplerQuery*>(lParam));
            break;
        case SEQREQ_SAMPLERSTOP: SEQ_AutosamplerStop(&g_method.devices); break;
        case SEQREQ_SAMPLERERROR: {
            // The runner waits on the word: the error in the low half, the
            // answer written into the high half.
            auto* word = reinterpret_cast<uint32_t*>(lParam);
            if (!word) break;
            // The answer starts as 4 and stays so if the box does not change it. With error 7 the
            // word then becomes 0x00040007.
            uint16_t pair[2] = {static_cast<uint16_t>(*word & 0xFFFF), 4};
            APP_MakeHiddenWindows();
            SQW_AutosamplerErrorBox(g_hwndSeqWnd ? g_hwndSeqWnd : hwnd, g_hInstance, pair);
            *word = (*word & 0xFFFF) | (static_cast<uint32_t>(pair[1]) << 16);
            break;
        }
        case SEQREQ_FINISHED:
            APP_MakeHiddenWindows();
            if (g_hwndSeqWnd) SendMessageW(g_hwndSeqWnd, WM_COMMAND, IDM_SEQ_STOP, 0);
            // No statistics are shown while the program is closing.
            if (!g_closing) SQW_ShowStatistics(g_hwndSeqWnd, &g_sequence, static_cast<int>(lParam));
            break;
        case SEQREQ_REFRESH:
            APP_MakeHiddenWindows();
            if (g_hwndSeqWnd) SendMessageW(g_hwndSeqWnd, SQWM_REFRESH, 0, 0);
            APP_ShowInfo(GetDlgItem(hwnd, IDC_INFOTEXT), &g_method, &g_sequence, 0);
            break;
        default: break;
    }
}

}  // namespace

// The result is 0 for every message, known or not; answers travel through the memory a sender
// points to, as with SEQREQ_SAMPLERERROR.
LRESULT APP_AppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case APPM_CONTROLTICK: ControlTick(hwnd); return 0;
        case APPM_UPDATERESULT:
            APP_UpdateResult(static_cast<uint32_t>(wParam), static_cast<int>(lParam));
            return 0;
        // A worker's notice may still be queued when its device has left the
        // method (deinitialised and freed, a new method loaded and initiated
        // in the same command): only a device of the method is read.
        case APPM_SIGNALDATA:
            // In any other state the notice is dropped without looking at the device pointer.
            if (ReadyOrRunning()) {
                auto* dev = reinterpret_cast<DeviceContext*>(wParam);
                if (DEV_IndexInList(dev, &g_method.devices) >= 0) StoreSignal(dev, LOWORD(lParam));
            }
            return 0;
        case APPM_DEVICEDATA:
            // One notice covers all enabled signals of the device. The signal count is read only
            // after the device was found in the method's list.
            if (ReadyOrRunning())
                if (auto* dev = reinterpret_cast<DeviceContext*>(wParam);
                    DEV_IndexInList(dev, &g_method.devices) >= 0)
                    for (int s = 0; s < dev->signalCount; ++s)
                        if (!dev->signals[s].disabled) StoreSignal(dev, s);
            return 0;
        case APPM_DEVICEERROR: DeviceError(hwnd, reinterpret_cast<const DeviceErrorReport*>(lParam)); return 0;
        case APPM_EXTSTART: ExternalStart(hwnd, lParam); return 0;
        case APPM_EXTSTOP: {
            // The time itself is not needed, but the payload still has to be taken.
            DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
            if (!USR_HasRight(&g_users, USRA_MEASURE))
                USR_ShowAccessDenied(hwnd, USRA_MEASURE);
            else if (g_method.analysis.ExStartEnable && g_method.state == MSTATE_RUNNING)
                SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_EXTSTOPPED), 0);
            return 0;
        }
        case APPM_EXTMARK: ExternalMark(hwnd, wParam, lParam); return 0;
        case APPM_FRACTIONMARK: NoticeMark(reinterpret_cast<const MarkNotice*>(wParam), 4); return 0;
        case APPM_RECYCLEMARK: NoticeMark(reinterpret_cast<const MarkNotice*>(wParam), 8); return 0;
        case APPM_AUTOZERO: SendMessageW(hwnd, WM_COMMAND, IDM_AUTOZERO, 0); return 0;
        case APPM_BEEP: BEEP_PlayAsync(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)); return 0;
        case APPM_MAKECW: SendMessageW(hwnd, WM_COMMAND, IDM_MAKECW, 0); return 0;
        case APPM_MAKENEXT: SendMessageW(hwnd, WM_COMMAND, IDM_MAKENEXT, 0); return 0;
        case APPM_PAUSEREQ:
            DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
            // IDM_PAUSE would resume a run that is already paused, so it is sent only while
            // running; otherwise the devices are paused directly.
            if (g_method.state == MSTATE_RUNNING)
                SendMessageW(hwnd, WM_COMMAND, IDM_PAUSE, 0);
            else
                DEV_PauseAll(&g_method.devices);
            // Requests are counted so that several sources can hold the station at once.
            ++g_pauseRequests;
            return 0;
        case APPM_RESUMEREQ:
            DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
            // Only the last matching resume takes effect: after two pause requests the first
            // resume lowers the count to 1 and does nothing more, the second reaches 0 and
            // resumes. A resume without a pause is ignored, so the count does not fall below 0
            // here.
            if (g_pauseRequests > 0 && --g_pauseRequests == 0) {
                if (g_method.state == MSTATE_PAUSED)
                    SendMessageW(hwnd, WM_COMMAND, IDM_PAUSE, 0);
                else
                    DEV_ResumeAll(&g_method.devices);
            }
            return 0;
        case APPM_SIGNALSCHANGED:
            // The redraw and the refilled panel are skipped when no legend changed.
            if (ACQ_RefreshLegends(&g_acqView, &g_settings, &g_method)) {
                Redraw();
                APP_FillSignalPanel(GetDlgItem(hwnd, IDC_SIGNALPANEL));
            }
            return 0;
        case APPM_CRITICALSTOP: SendMessageW(hwnd, WM_COMMAND, IDM_CRITSTOP, 0); return 0;
        case APPM_METHODMODIFIED:
            // Only the first change sets the flag and renews the title; later ones do nothing
            // until the flag is cleared.
            if (!g_method.modified) {
                g_method.modified = 1;
                APP_SetWindowTitle(hwnd, &g_settings, &g_method, &g_users);
            }
            return 0;
        case APPM_SEQREQUEST: SequenceRequest(hwnd, wParam, lParam); return 0;
        default: return 0;
    }
}
