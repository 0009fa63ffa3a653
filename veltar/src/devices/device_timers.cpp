/*
 * Drives periodic measurement and carries events from devices to the station window. A timer tick
 * does not measure; it only posts get-signal jobs, whose answers go to the window. Notifications
 * go out without waiting, those with a time carrying a heap double that DEV_TakeEventTime later
 * frees, while DEV_ReportError blocks until the window has answered. A device without a notify
 * window drops its notifications.
 */
#include "devices/device_timers.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_log.h"
#include "devices/device_signals.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "platform/core/mmsystem.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"
#include "runtime/process_log.h"

namespace {

// Largest difference from the current clock, in either direction, that DEV_FixEventTime accepts.
constexpr double kEventTimeSlackMs = 1500.0;

std::atomic<double> g_initStartTime{0.0};

// Hidden signals count as enabled here: only the disabled flag keeps a signal from being measured.
bool AnySignalEnabled(const DeviceContext* dev) {
    if (!dev->signals) return false;
    for (int i = 0; i < dev->signalCount; ++i)
        if (!dev->signals[i].disabled) return true;
    return false;
}

// Sends a message that hands over a heap double. A double the window never
// received is freed here; one it received is the receiver's.
void SendTime(HWND window, UINT message, WPARAM wParam, double time) {
    auto* heap = static_cast<double*>(std::malloc(sizeof(double)));
    if (!heap) return;
    *heap = time;
    // Ownership passes with a successful send, so the pointer must not be touched after it; only a
    // refused message leaves it to be freed here.
    if (!SendNotifyMessageW(window, message, wParam, reinterpret_cast<LPARAM>(heap))) std::free(heap);
}

int NotifyTime(DeviceContext* dev, UINT message, double time) {
    if (!dev || !dev->notifyWnd) return 0;
    SendTime(dev->notifyWnd, message, 0, time);
    return 1;
}

int NotifyPlain(DeviceContext* dev, UINT message, WPARAM wParam = 0) {
    if (!dev || !dev->notifyWnd) return 0;
    SendNotifyMessageW(dev->notifyWnd, message, wParam, 0);
    return 1;
}

}  // namespace

// ---- Measurement timers ------------------------------------------------------------------

int DEV_StartMeasureTimer(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Stopping first keeps a device to one timer. It also covers a device whose signals have all
    // been disabled: the old timer goes and none replaces it.
    DEV_StopMeasureTimer(dev);
    if (!AnySignalEnabled(dev)) return 0;
    // A negative interval becomes 0 here; cast directly, -1 would turn into a period of 4294967295
    // ms.
    const UINT period = dev->interval > 0 ? static_cast<UINT>(dev->interval) : 0;
    UINT flags = TIME_PERIODIC | TIME_CALLBACK_FUNCTION;
    // With this flag timeKillEvent waits for a callback in progress, so no tick still uses the
    // device once the timer has been stopped.
    if (DEV_UseKillSynchronous()) flags |= TIME_KILL_SYNCHRONOUS;
    // The resolution is a twentieth of the period: 200 ms may be served with 10 ms tolerance.
    // Below 20 ms the division gives 0, which asks for the greatest precision.
    const UINT id = timeSetEvent(period, period / 20, DEV_MeasureTimerProc, reinterpret_cast<DWORD_PTR>(dev), flags);
    // The first tick may run before this store; that is harmless because the callback does not
    // read timerId.
    __atomic_store_n(&dev->timerId, id, __ATOMIC_RELEASE);
    PLOG_Printf(nullptr, nullptr, L"timeSetEvent", L"%s (%s) %u%s", dev->label, DEV_GetLinkText(dev, 0), id,
                id ? L"" : L"!");
    return 0;
}

int DEV_StopMeasureTimer(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Taken in one step, so two threads stopping the same device cannot both
    // kill it.
    const UINT id = __atomic_exchange_n(&dev->timerId, 0u, __ATOMIC_ACQ_REL);
    if (id) {
        timeKillEvent(id);
        PLOG_Printf(nullptr, nullptr, L"timeKillEvent", L"%s (%s) %u", dev->label, DEV_GetLinkText(dev, 0), id);
    }
    return 0;
}

void DEV_MeasureTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dev = reinterpret_cast<DeviceContext*>(user);
    if (!dev || !dev->signals || !dev->signalCount) return;
    // Ticks during a hold are dropped, not made up for later.
    if (__atomic_load_n(&dev->measureHold, __ATOMIC_ACQUIRE)) return;
    // Every job is droppable: a device that cannot keep up loses ticks
    // instead of building a backlog.
    if (dev->readAllAtOnce) {
        // One job is enough, since it reads the whole device. It names the first enabled signal:
        // with signal 0 disabled and 1 and 2 enabled, only index 1 is posted.
        for (int i = 0; i < dev->signalCount; ++i) {
            if (dev->signals[i].disabled) continue;
            DEV_PostGetSignal(dev, i, dev->notifyWnd, APPM_DEVICEDATA);
            return;
        }
        return;
    }
    for (int i = 0; i < dev->signalCount; ++i)
        if (!dev->signals[i].disabled) DEV_PostGetSignal(dev, i, dev->notifyWnd, APPM_SIGNALDATA);
}

int DEV_StartStopTimer(DeviceContext* dev, uint32_t delayMs) {
    if (!dev) return 0;
    // The window, not the device, rides with the timer: the device may be
    // deinitialised and freed before the delay is over, a stale window
    // handle is refused by the message layer.
    const UINT id = timeSetEvent(delayMs, delayMs / 20, DEV_StopTimerProc, reinterpret_cast<DWORD_PTR>(dev->notifyWnd),
                                 TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    return id ? 1 : 0;
}

void DEV_StopTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    // The time is taken when the timer fires, so the stop carries the real end of the delay rather
    // than a time computed when it was set.
    SendTime(reinterpret_cast<HWND>(user), APPM_EXTSTOP, 0, CLK_NowMs());
    timeKillEvent(timerId);
}

// ---- Notifications ---------------------------------------------------------------------------

int DEV_NotifyMark(HWND window, double time, const wchar_t* label) {
    if (!window) return 0;
    // The label travels as a bare pointer and may be read after this call has returned, so it must
    // stay valid until the window has handled the message.
    SendTime(window, APPM_EXTMARK, reinterpret_cast<WPARAM>(label), time);
    return 1;
}

int DEV_NotifyDeviceMark(DeviceContext* dev, double time, const wchar_t* label) {
    if (!dev) return 0;
    return DEV_NotifyMark(dev->notifyWnd, time, label);
}

int DEV_NotifyExtStart(DeviceContext* dev, double time) { return NotifyTime(dev, APPM_EXTSTART, time); }
int DEV_NotifyExtStop(DeviceContext* dev, double time) { return NotifyTime(dev, APPM_EXTSTOP, time); }
int DEV_NotifyPause(DeviceContext* dev, double time) { return NotifyTime(dev, APPM_PAUSEREQ, time); }
int DEV_NotifyResume(DeviceContext* dev, double time) { return NotifyTime(dev, APPM_RESUMEREQ, time); }

int DEV_NotifyAutozero(DeviceContext* dev) { return NotifyPlain(dev, APPM_AUTOZERO); }
int DEV_NotifyMakeCW(DeviceContext* dev) { return NotifyPlain(dev, APPM_MAKECW); }
int DEV_NotifyMakeNext(DeviceContext* dev) { return NotifyPlain(dev, APPM_MAKENEXT); }
int DEV_NotifyCriticalStop(DeviceContext* dev) { return NotifyPlain(dev, APPM_CRITICALSTOP); }
int DEV_NotifyMethodModified(DeviceContext* dev) { return NotifyPlain(dev, APPM_METHODMODIFIED); }

int DEV_NotifySignalsChanged(DeviceContext* dev) {
    // The device pointer is passed as it is, so the device must still exist when the window
    // handles the message.
    return NotifyPlain(dev, APPM_SIGNALSCHANGED, reinterpret_cast<WPARAM>(dev));
}

int DEV_ReportError(DeviceContext* dev, int severity, int code, const wchar_t* text) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Stored before the window is tested, so the code is kept even when nobody can be told.
    dev->lastError = static_cast<uint32_t>(code);
    DeviceErrorReport report{};
    report.device = dev;
    GetLocalTime(&report.time);
    report.severity = severity;
    report.code = code;
    report.text = text;
    if (!dev->notifyWnd) return 0;
    // The report lives on this stack frame and is valid only because SendMessageW returns after
    // the window procedure has finished. A receiver that needs it longer must copy it, including
    // the text.
    return static_cast<int>(SendMessageW(dev->notifyWnd, APPM_DEVICEERROR, 0, reinterpret_cast<LPARAM>(&report)));
}

// ---- Event times --------------------------------------------------------------------------------

double DEV_TakeEventTime(double* heapTime) {
    if (!heapTime) return CLK_NowMs();
    const double time = *heapTime;
    // The pointer is dead after this call, so each message's time can be taken only once.
    std::free(heapTime);
    return time;
}

int DEV_FixEventTime(double* time) {
    if (!time) return 0;
    const double now = CLK_NowMs();
    // With the clock at 100000, a time of 98600 (1400 ms off) stays, while 98400 (1600 ms off)
    // becomes 100000. A difference of exactly 1500 ms is kept.
    if (std::fabs(*time - now) <= kEventTimeSlackMs) return 0;
    *time = now;
    return 1;
}

void DEV_SetInitStartTime(double time) { g_initStartTime.store(time); }
double DEV_GetInitStartTime() { return g_initStartTime.load(); }
