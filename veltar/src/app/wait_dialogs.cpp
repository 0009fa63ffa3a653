// The device lifecycle's wait dialogs and their worker (see wait_dialogs.h).
#include "app/wait_dialogs.h"

#include <cstdlib>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/paths.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr double kKeepAliveMs = 1000.0;

// One dialog's own job, flags and result: the three dialogs never share them.
struct WaitDialog {
    const wchar_t* title;
    LPTHREAD_START_ROUTINE deviceThread;
    DWORD helpTopic;
    bool notifies;
    // Points at go and percent of this same object, so the object must outlive the worker. The
    // three instances are static for that reason.
    WaitJob job{};
    std::atomic<int32_t> go{0};
    std::atomic<uint16_t> percent{0};
    // 0 until the dialog is closed by the user or the worker ends; the first value set is the one
    // returned.
    INT_PTR result = 0;
    HANDLE worker = nullptr;
};

// The station window that the initiated devices notify.
HWND g_notify = nullptr;

WaitDialog g_init{L"Initiation", APP_InitDeviceThread, 20200, true};
WaitDialog g_deinit{L"Deinitiation", APP_DeinitDeviceThread, 20300, false};
WaitDialog g_prepare{L"Prepare device(s)", APP_PrepareDeviceThread, 14400, false};

// The device's thread may write the plain field while the worker reads it, so the read is made
// atomic. Relaxed order is enough, as no other data depends on the value.
uint16_t LoadPercent(DeviceProgress& p) {
    return std::atomic_ref<uint16_t>(p.percent).load(std::memory_order_relaxed);
}

void CreateChildren(HWND dialog) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    // Dialog units, as left, top, right, bottom. In the 180 units of APP_RunWaitDialog's template,
    // 7 to 173 leaves a margin of 7 on both sides; MapDialogRect turns them into pixels.
    RECT text{7, 7, 173, 17};
    RECT bar{7, 24, 173, 36};
    MapDialogRect(dialog, &text);
    MapDialogRect(dialog, &bar);
    HWND label = CreateWindowExW(0, L"STATIC", L"Please, wait...", WS_CHILD | WS_VISIBLE, text.left, text.top,
                                 text.right - text.left, text.bottom - text.top, dialog,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(APP_WAIT_TEXT_ID)), nullptr, nullptr);
    // A control created by hand does not take over the dialog's font by itself.
    SendMessageW(label, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), 0);
    CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, bar.left, bar.top,
                    bar.right - bar.left, bar.bottom - bar.top, dialog,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(APP_WAIT_BAR_ID)), nullptr, nullptr);
}

// Shared by the three dialogs. Opening starts the worker, the timer watches it and moves the bar,
// and closing only asks it to stop. Once the worker runs, only a tick ends the dialog, so the
// job's data is not reused under a live thread.
INT_PTR WaitDlgProc(WaitDialog& d, HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* devices = reinterpret_cast<DeviceList*>(lParam);
            if (!devices) {
                EndDialog(dialog, ERROR_INVALID_HANDLE);
                return TRUE;
            }
            CreateChildren(dialog);
            TR_TranslateDialog(dialog);
            SetWindowTextW(dialog, TR_GetTextW(d.title));
            HWND bar = GetDlgItem(dialog, APP_WAIT_BAR_ID);
            SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendMessageW(bar, PBM_SETSTEP, 1, 0);
            SendMessageW(bar, PBM_SETPOS, 0, 0);
            SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(0, 204, 0));
            UTL_CenterOnMonitor(dialog);
            ShowWindow(dialog, SW_SHOW);
            // All of this must be set before the thread starts. An earlier run can have left go at
            // 0, and the worker returns at once when it finds that.
            d.go = 1;
            d.result = 0;
            d.percent = 0;
            d.job = WaitJob{devices, d.deviceThread, &d.go, &d.percent, d.notifies ? g_notify : nullptr};
            if (d.notifies) DEV_SetInitStartTime(CLK_NowMs());
            d.worker = CreateThread(nullptr, 0, APP_DeviceJobWorker, &d.job, 0, nullptr);
            if (!d.worker) {
                EndDialog(dialog, ERROR_INVALID_HANDLE);
                return TRUE;
            }
            SetTimer(dialog, kPollTimer, 100, nullptr);
            return TRUE;
        }
        case WM_TIMER: {
            SendMessageW(GetDlgItem(dialog, APP_WAIT_BAR_ID), PBM_SETPOS, d.percent.load(), 0);
            // A wait of 0 ms only asks whether the worker has ended, so the message loop is never
            // held up.
            if (!d.worker || WaitForSingleObject(d.worker, 0) != WAIT_OBJECT_0) return TRUE;
            // A close by the user has already stored ERROR_OPERATION_ABORTED, which wins over the
            // worker's own code.
            if (d.result == 0) {
                DWORD code = 0;
                GetExitCodeThread(d.worker, &code);
                d.result = static_cast<INT_PTR>(code);
            }
            CloseHandle(d.worker);
            // A tick that is still queued finds no worker and returns above instead of closing the
            // handle twice.
            d.worker = nullptr;
            KillTimer(dialog, kPollTimer);
            EndDialog(dialog, d.result);
            return TRUE;
        }
        case WM_CLOSE:
            // The worker finishes its clean-up first; the next tick ends the dialog.
            d.go = 0;
            d.result = ERROR_OPERATION_ABORTED;
            return TRUE;
        case WM_HELP: {
            wchar_t folder[MAX_PATH] = L"";
            UTL_GetModuleDirW(folder, MAX_PATH);
            UTL_ShowContextHelp(folder, L"veltar_en.chm", d.helpTopic);
            return TRUE;
        }
        default: return FALSE;
    }
}

// Deinitiates every device of the list after a failed job.
void DeinitAll(DeviceList* list) {
    for (int i = 0; i < list->count; ++i)
        if (list->items[i]) DEV_Deinit(list->items[i], nullptr);
}

}  // namespace

// The three thread functions differ only in the device call they make. Its result becomes the
// thread's exit code, which the worker collects.
DWORD WINAPI APP_InitDeviceThread(LPVOID p) {
    auto* a = static_cast<DeviceJobArgs*>(p);
    if (!a) return ERROR_INVALID_HANDLE;
    return static_cast<DWORD>(DEV_Init(a->device, a->notify, a->prepare, a->progress));
}

DWORD WINAPI APP_DeinitDeviceThread(LPVOID p) {
    auto* a = static_cast<DeviceJobArgs*>(p);
    if (!a) return ERROR_INVALID_HANDLE;
    return static_cast<DWORD>(DEV_Deinit(a->device, a->progress));
}

DWORD WINAPI APP_PrepareDeviceThread(LPVOID p) {
    auto* a = static_cast<DeviceJobArgs*>(p);
    if (!a) return ERROR_INVALID_HANDLE;
    return static_cast<DWORD>(DEV_Prepare(a->device, 1, a->progress));
}

// Runs one thread per device and looks at them all every 50 ms until each has ended. In every
// round it passes on a stop request, collects exit codes, keeps finished devices in touch and
// updates the average progress. Returns 0 or the packed error of the first failure it sees.
DWORD WINAPI APP_DeviceJobWorker(LPVOID p) {
    auto* job = static_cast<WaitJob*>(p);
    if (job && job->percent) *job->percent = 0;
    // Nothing to do counts as success, as does a job stopped before it began.
    if (!job || !job->devices || job->devices->count <= 0 || !job->devices->items || !job->go || *job->go == 0)
        return 0;
    DeviceList* list = job->devices;
    const int n = list->count;
    DWORD result = 0;
    auto* slots = static_cast<DeviceJobSlot*>(std::calloc(static_cast<size_t>(n), sizeof(DeviceJobSlot)));
    if (!slots) {
        result = ERROR_OUTOFMEMORY;
    } else {
        const double start = CLK_NowMs();
        for (int i = 0; i < n; ++i) {
            DeviceJobSlot& s = slots[i];
            // The slot is completed before its thread starts, because the thread gets a pointer
            // into it.
            s.progress.go = 1;
            s.keepAlive = start;
            s.args = DeviceJobArgs{list->items[i], &s.progress, job->notify, list->prepareAfterInit};
            s.thread = CreateThread(nullptr, 0, job->deviceThread, &s.args, 0, &s.threadId);
        }
        std::vector<bool> reaped(static_cast<size_t>(n), false);
        for (;;) {
            // A stop is only a request: the flag is copied to every device and the loop goes on
            // until the threads return by themselves. Both a closed dialog and a failed device
            // arrive here.
            if (*job->go == 0)
                for (int i = 0; i < n; ++i) std::atomic_ref<int32_t>(slots[i].progress.go).store(0);
            const double now = CLK_NowMs();
            bool finished = true;
            for (int i = 0; i < n; ++i) {
                DeviceJobSlot& s = slots[i];
                if (!reaped[static_cast<size_t>(i)]) {
                    if (s.thread && WaitForSingleObject(s.thread, 0) == WAIT_TIMEOUT) {
                        finished = false;
                        continue;
                    }
                    if (s.thread) {
                        DWORD code = 0;
                        GetExitCodeThread(s.thread, &code);
                        // Only the first failure is kept. The top byte is the device's place
                        // counted from one and the lower 24 bits are its code: code 5 from the
                        // second device gives 0x02000005. Clearing go makes the next round stop
                        // the other devices.
                        if (result == 0 && code != 0) {
                            result = (static_cast<DWORD>(i + 1) << 24) | (code & 0xFFFFFFu);
                            *job->go = 0;
                        }
                        CloseHandle(s.thread);
                        s.thread = nullptr;
                    }
                    reaped[static_cast<size_t>(i)] = true;
                } else if (now - s.keepAlive >= kKeepAliveMs) {
                    // A device that finished early is touched once a second
                    // while the slower ones are still busy.
                    s.keepAlive = now;
                    DeviceContext* dev = s.args.device;
                    // Only an open device that has a read operation can be asked.
                    if (dev && DEV_IsOpen(dev) && dev->ops.OpRead)
                        DEV_PostRead(dev, dev->ops.OpRead, 0x7FFF, nullptr, 0);
                }
            }
            if (finished) break;
            unsigned sum = 0;
            for (int i = 0; i < n; ++i) sum += LoadPercent(slots[i].progress);
            // The plain average, rounded down: devices at 100, 50 and 31 give 181 / 3 = 60.
            if (job->percent) *job->percent = static_cast<uint16_t>(sum / static_cast<unsigned>(n));
            Sleep(50);
        }
        // By now every device thread has ended, so none still uses its arguments or progress in
        // the slots.
        std::free(slots);
    }
    // Any failure, also one to get memory for the slots, deinitiates the whole list. This runs
    // before the worker ends, so the dialog stays open until it is done.
    if (result != 0) DeinitAll(list);
    return result;
}

INT_PTR APP_InitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WaitDlgProc(g_init, dialog, message, wParam, lParam);
}

INT_PTR APP_DeinitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WaitDlgProc(g_deinit, dialog, message, wParam, lParam);
}

INT_PTR APP_PrepareDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WaitDlgProc(g_prepare, dialog, message, wParam, lParam);
}

INT_PTR APP_RunWaitDialog(DLGPROC proc, DeviceList* devices, HWND notify) {
    // Set before the dialog opens, because WM_INITDIALOG copies it into the job. Only the
    // initiation dialog passes it on; the others give their devices a null window.
    g_notify = notify;
    return UTL_DialogBoxTemplate(nullptr, nullptr, 0, L"Wait", 0, 0, 180, 50, proc,
                                 reinterpret_cast<LPARAM>(devices));
}

void CALLBACK APP_ControlTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    // Posted, not sent, so that the timer's callback returns at once instead of waiting for the
    // window to handle the tick.
    PostMessageW(reinterpret_cast<HWND>(user), APPM_CONTROLTICK, 0, 0);
}
