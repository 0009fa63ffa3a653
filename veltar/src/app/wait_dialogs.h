// The "Wait" dialogs of the device lifecycle: initiation, deinitiation and
// preparation of all devices of a method at once, one thread per device,
// behind a small modal dialog that shows the combined progress and lets the
// user cancel with the close box.
//
// Job result (the dialog's result): 0 success; 995 cancelled; 6 no device
// list or the worker did not start; 14 no memory for the slots; otherwise
// (device number from 1) << 24 | (error code & 0xFFFFFF) of the first
// device that failed, after which every device has been deinitialised.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "platform/core/win32.h"
#include "platform/gui/winuser_dlg.h"

#define APP_WAIT_TEXT_ID 11
#define APP_WAIT_BAR_ID 12

// What a dialog hands to its worker.
struct WaitJob {
    DeviceList* devices;
    LPTHREAD_START_ROUTINE deviceThread;
    std::atomic<int32_t>* go;        // 1 while the job may go on
    std::atomic<uint16_t>* percent;  // written by the worker
    HWND notify;                     // initiation only: the station window
};

// The argument record of one device thread.
struct DeviceJobArgs {
    DeviceContext* device;
    DeviceProgress* progress;
    HWND notify;
    int32_t prepare;
};

struct DeviceJobSlot {
    HANDLE thread;          // null once reaped
    DWORD threadId;
    DeviceProgress progress;
    double keepAlive;       // CLK_NowMs of the last keep-alive read
    DeviceJobArgs args;
};

DWORD WINAPI APP_InitDeviceThread(LPVOID args);
DWORD WINAPI APP_DeinitDeviceThread(LPVOID args);
DWORD WINAPI APP_PrepareDeviceThread(LPVOID args);
// The exit code is the job result (0 when there was nothing to do).
DWORD WINAPI APP_DeviceJobWorker(LPVOID job);

// Dialog procedures; the creation parameter is the method's DeviceList.
INT_PTR APP_InitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR APP_DeinitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR APP_PrepareDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Runs one of the three dialogs modally without owner; its result. notify:
// the station window that initiated devices report to.
INT_PTR APP_RunWaitDialog(DLGPROC proc, DeviceList* devices, HWND notify);

// The control engine's multimedia-timer callback: posts APPM_CONTROLTICK to
// the window in user.
void CALLBACK APP_ControlTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
