// Measurement timers and station notifications.
//
// While the station is initialised, every device with at least one enabled
// signal has a periodic multimedia timer that posts get-signal jobs to the
// device's request worker; the worker measures and tells the station window
// (APPM_SIGNALDATA, or APPM_DEVICEDATA for a device that reads all its
// signals at once). Drivers, their threads and the input-edge actions tell
// the station window about external starts, stops, marks, pause and resume
// requests, device errors and changed signals with the messages of
// station_messages.h, sent to DeviceContext.notifyWnd.
//
// All notifications but the device error are sent with SendNotifyMessageW:
// a sender on another thread does not wait. A message that carries a time
// hands over a malloc'd double, which the receiver frees through
// DEV_TakeEventTime; a double that could not be delivered is freed by the
// sender. Mark labels are not copied: senders pass constant texts.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

struct DeviceContext;

// ---- Measurement timers ----------------------------------------------------------------
// Kills a running measurement timer first; when at least one signal is
// enabled, starts a periodic timer of DeviceContext.interval ms that runs
// DEV_MeasureTimerProc with the device, and keeps its id in
// DeviceContext.timerId (0 when it could not be set; the process-log line
// then ends with "!"). 0, 6 for null.
int DEV_StartMeasureTimer(DeviceContext* dev);
// Kills the timer when there is one (waiting for a running tick) and clears
// DeviceContext.timerId. 0, 6 for null.
int DEV_StopMeasureTimer(DeviceContext* dev);
// The timer callback: unless the device has no signals or
// DeviceContext.measureHold is set, posts one droppable get-signal job for
// the first enabled signal (APPM_DEVICEDATA) with readAllAtOnce, else one for
// every enabled signal (APPM_SIGNALDATA), to DeviceContext.notifyWnd.
void DEV_MeasureTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);
// A one-shot timer that sends APPM_EXTSTOP with the time it fires to the
// device's notify window as it is when the timer is set (a driver stops the
// run after a delay). 1 when the timer was set, 0 otherwise.
int DEV_StartStopTimer(DeviceContext* dev, uint32_t delayMs);
void DEV_StopTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

// ---- Notifications -------------------------------------------------------------------------
// APPM_EXTMARK with the label and a new heap double holding time. 1 (also
// when the double cannot be allocated: nothing is then sent); 0 for a null
// window.
int DEV_NotifyMark(HWND window, double time, const wchar_t* label);
// DEV_NotifyMark to the device's notify window; 0 for a null device.
int DEV_NotifyDeviceMark(DeviceContext* dev, double time, const wchar_t* label);
// The message with a new heap double holding time. 1; 0 for a null device
// or window.
int DEV_NotifyExtStart(DeviceContext* dev, double time);
int DEV_NotifyExtStop(DeviceContext* dev, double time);
int DEV_NotifyPause(DeviceContext* dev, double time);
int DEV_NotifyResume(DeviceContext* dev, double time);
// The message without arguments. 1; 0 for a null device or window.
int DEV_NotifyAutozero(DeviceContext* dev);
int DEV_NotifyMakeCW(DeviceContext* dev);
int DEV_NotifyMakeNext(DeviceContext* dev);
int DEV_NotifyCriticalStop(DeviceContext* dev);
int DEV_NotifyMethodModified(DeviceContext* dev);
// APPM_SIGNALSCHANGED with the device. 1; 0.
int DEV_NotifySignalsChanged(DeviceContext* dev);
// DeviceContext.lastError := code; sends APPM_DEVICEERROR with a
// DeviceErrorReport (local time now) and waits until the station window has
// handled it: a caller must not hold a lock that the user-interface thread
// may want. The window's answer (0 without a notify window); 6 for null.
int DEV_ReportError(DeviceContext* dev, int severity, int code, const wchar_t* text);

// ---- Event times -------------------------------------------------------------------------------
// The value of a notification's heap double, which is freed; the current
// clock (CLK_NowMs) for null.
double DEV_TakeEventTime(double* heapTime);
// Replaces *time by the current clock when they differ by more than 1500 ms.
// 1 when replaced, 0 otherwise (also for null).
int DEV_FixEventTime(double* time);
// The clock time at which the initiation dialog started the devices.
void DEV_SetInitStartTime(double time);
double DEV_GetInitStartTime();
