/*
 * Takes one device through initiation, preparation and deinitiation, and carries commands to a
 * whole list of devices. The default preparation and most list commands only post jobs to the
 * device's request worker, without a result window, so their return value says nothing about how
 * the driver fared. Initiation, deinitiation, the setup dialog's read and write, and the OpEvent
 * queries call the driver directly on the caller's thread. The order is strict: timer and worker
 * stop before the link closes, and the data queues go after them. A DeviceProgress record, where
 * given, carries the percent out and the cancel request in.
 */
#include "devices/device_lifecycle.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_log.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "foundation/str_buf.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Pauses between the commands of the default preparation: short while the
// station prepares a device that has no preparation of its own, longer when
// a driver runs the default steps from within its own.
constexpr DWORD kQuickPaceMs = 20;
constexpr DWORD kPaceMs = 100;
// Atomic because several station threads may prepare devices while the scale is set; relaxed order
// is enough, since no other data depends on it.
std::atomic<double> g_paceScale{1.0};

// Comparing with the whole mask demands every bit of DPF_ADJUSTABLE; a test for non-zero would
// accept a record with only part of them if the flag covers several bits.
bool IsAdjustable(const ParamRecord& rec) { return (rec.flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE; }

int Percent(const DeviceProgress* progress) {
    return progress ? __atomic_load_n(&progress->percent, __ATOMIC_RELAXED) : 0;
}

// Sets the percent unless the step already reported completion.
void Advance(DeviceProgress* progress, int percent) {
    // Once 100 is stored, a later Advance(progress, 45) changes nothing, so a step that a driver
    // reported as complete does not fall back.
    if (progress && Percent(progress) <= 99) DEV_SetProgressPercent(percent, progress);
}

// Frees the data queues of the DPF_FIFO records once no reader on another
// thread holds them (DataQueueUse); a later reader finds none.
void FreeQueues(DeviceContext* dev) {
    if (!dev->params) return;
    for (int i = 0; i < dev->paramCount; ++i) {
        ParamRecord& rec = dev->params[i];
        if ((rec.flags & DPF_FIFO) && rec.queue) DEV_DetachDataQueue(&rec);
    }
}

// The worker first, so that no job runs while the link closes.
int CloseDevice(DeviceContext* dev) {
    DEV_StopWorker(dev);
    return DEV_Close(dev);
}

// Callers pass ++count as an argument, so a failure is counted even when list is null and nothing
// is written here.
void ListFailure(StrBufW* list, int count, const wchar_t* name, const wchar_t* suffix) {
    if (list) UTL_PrintfStrBufW(list, L"\n%d: %s%s", count, name, suffix);
}

// Opens the device and asks it to identify itself: 0, 2 when it does not (the
// device stays open), or the open error (the device is not open).
int OpenIdentified(DeviceContext* dev) {
    const int err = DEV_Open(dev);
    if (err) return err;
    // A driver without OpIdentify is treated like one whose device stays silent. The null
    // arguments mean that only the yes or no answer is wanted, not the identification itself.
    if (!dev->ops.OpIdentify || !dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}

// Accepts a null list, a list without an array and empty slots, so the functions built on it need
// no checks of their own beyond their return value for a null list.
template <typename Fn>
void ForEachDevice(const DeviceList* list, Fn fn) {
    if (!list || !list->items) return;
    for (int i = 0; i < list->count; ++i)
        if (DeviceContext* dev = list->items[i]) fn(dev);
}

// With DEVE_QUERY added the event is only a question. A true result also proves that OpEvent
// exists, which is why callers send the real event without testing the pointer again.
bool Answers(DeviceContext* dev, int event) {
    return dev->ops.OpEvent && dev->ops.OpEvent(dev, event | DEVE_QUERY, 0) != 0;
}

int CountAnswering(const DeviceList* list, int event) {
    int n = 0;
    ForEachDevice(list, [&](DeviceContext* dev) {
        if (Answers(dev, event)) ++n;
    });
    return n;
}

// OpPause serves both directions: data 0 pauses and 1 resumes. Devices without the operation are
// passed over.
int PostPauseAll(DeviceList* list, uint32_t data, const wchar_t* text) {
    if (!list) return ERROR_INVALID_HANDLE;
    ForEachDevice(list, [&](DeviceContext* dev) {
        if (dev->ops.OpPause) DEV_PostCallData(dev, dev->ops.OpPause, data, nullptr, 0, 0, text);
    });
    return ERROR_SUCCESS;
}

}  // namespace

// ---- Progress ---------------------------------------------------------------------------------

int DEV_SetProgress(int percent, const wchar_t* text, DeviceProgress* progress) {
    if (!progress) return 0;
    // The percent goes first and the text follows with release order, so a reader that loads the
    // new text with acquire order also sees this percent or a later one. The value is cut to 16
    // bits and not clamped; callers keep it within 0 to 100.
    __atomic_store_n(&progress->percent, static_cast<uint16_t>(percent), __ATOMIC_RELAXED);
    __atomic_store_n(&progress->text, text ? text : L"", __ATOMIC_RELEASE);
    return 1;
}

int DEV_SetProgressPercent(int percent, DeviceProgress* progress) {
    if (!progress) return 0;
    __atomic_store_n(&progress->percent, static_cast<uint16_t>(percent), __ATOMIC_RELAXED);
    return 1;
}

int DEV_ProgressGoesOn(const DeviceProgress* progress) {
    // The || binds tighter than ?:, so a missing record and a set flag both give 1. A step without
    // a record therefore cannot be cancelled.
    return !progress || __atomic_load_n(&progress->go, __ATOMIC_ACQUIRE) ? 1 : 0;
}

// ---- One device ---------------------------------------------------------------------------------

int DEV_Init(DeviceContext* dev, HWND notifyWindow, int prepare, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // A cancelled call returns 0 before touching the device, so 0 alone does not prove that the
    // device is initialised; the initialised field does.
    if (!DEV_ProgressGoesOn(progress)) return ERROR_SUCCESS;
    dev->link.errors = 0;
    dev->lastError = 0;
    dev->notifyWnd = notifyWindow;

    for (int i = 0; dev->params && i < dev->paramCount; ++i) {
        ParamRecord& rec = dev->params[i];
        // DEV_Deinit restores the adjustable values from these presets, so they are saved before
        // the driver or the preparation can change a value.
        if (IsAdjustable(rec)) DEV_SavePreset(&rec);
        if (!(rec.flags & DPF_FIFO)) continue;
        // A queue left from an earlier initiation is emptied and kept rather
        // than replaced, which would lose it with its blocks.
        if (rec.queue) {
            DEV_ClearDataQueue(rec.queue);
        } else if (!DEV_AttachDataQueue(&rec)) {
            // Queues attached in earlier rounds of this loop are released too, so a failed call
            // leaves none behind.
            FreeQueues(dev);
            return ERROR_OUTOFMEMORY;
        }
    }

    // A device initiated a second time must not have its old timer post into
    // the worker that the open replaces.
    DEV_StopMeasureTimer(dev);
    DEV_StopWorker(dev);
    int err = DEV_Open(dev);
    if (err) {
        FreeQueues(dev);
        return err;
    }

    // Group members are handed over before OpInit, so the driver has been given a value for each
    // adjustable one by then. Records with group 0 are left out.
    if (dev->ops.OpPreset) {
        for (int i = 0; dev->params && i < dev->paramCount; ++i) {
            ParamRecord& rec = dev->params[i];
            if (IsAdjustable(rec) && rec.group) dev->ops.OpPreset(dev, i, &rec.preset);
        }
    }

    if (dev->ops.OpInit) {
        DEV_LogText(dev, DLOG_INTERNAL, L"Init. device");
        err = dev->ops.OpInit(dev, progress);
        if (err) {
            CloseDevice(dev);
            // Nothing frees them once the device is neither initialised nor
            // open: neither a deinitiation nor freeing the device.
            FreeQueues(dev);
            return err;
        }
    }

    // The result is not passed on: a device whose preparation reports an error still gets its
    // timer and counts as initialised.
    if (prepare) DEV_Prepare(dev, 1, progress);
    // Started after the preparation, so that measuring jobs do not mix with the paced start-up
    // jobs.
    DEV_StartMeasureTimer(dev);
    dev->initialised = 1;
    return ERROR_SUCCESS;
}

// Zero, negative and not-a-number scales fail the comparison and become 1, so the pace can never
// turn negative.
void DEV_SetPaceScale(double scale) { g_paceScale.store(scale > 0 ? scale : 1.0, std::memory_order_relaxed); }

int DEV_Prepare(DeviceContext* dev, int mode, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DEV_ProgressGoesOn(progress)) return ERROR_SUCCESS;
    DEV_LogText(dev, DLOG_INTERNAL, L"Prep. device");
    // A driver's own OpPrepare may call back with mode 3 to get the default steps; without the
    // mode test that call would enter OpPrepare again without end.
    if (dev->ops.OpPrepare && mode != 3) return dev->ops.OpPrepare(dev, progress);
    const DWORD rule = (mode == 1 && !dev->ops.OpPrepare) ? kQuickPaceMs : kPaceMs;
    // The product is truncated before the lower limit applies: 20 ms with a scale of 0.01 gives
    // 0.2, then 0, then 1 ms.
    const DWORD pace = std::max<DWORD>(1, static_cast<DWORD>(rule * g_paceScale.load(std::memory_order_relaxed)));

    const int n = dev->params ? dev->paramCount : 0;
    bool wroteAll = true;
    for (int i = 0; i < n; ++i) {
        if (!DEV_ProgressGoesOn(progress)) {
            wroteAll = false;
            break;
        }
        // Writes cover 0 to 44 percent, reads 45 to 89 and actions 90 to 99. With 20 parameters,
        // index 10 shows 10 * 45 / 20 = 22 here and 67 in the read loop. The division is reached
        // only with n above 0.
        Advance(progress, i * 45 / n);
        ParamRecord& rec = dev->params[i];
        if (rec.flags & DPF_INITWRITE) {
            // Members of a write group go to the device together with the
            // last of them; the earlier ones are only preset.
            if (rec.group && DEV_HasGroupMember(dev, i + 1, rec.group, DPF_INITWRITE))
                DEV_PresetParam(dev, i, &rec.preset);
            else
                DEV_PostWriteEx(dev, dev->ops.OpWrite, i, &rec.preset, nullptr, 0, DJOB_KEEP);
            // The pause spaces out the posting and does not wait for the job to finish. Clearing
            // go stops further posting, while jobs already queued still run.
            Sleep(pace);
        } else if (IsAdjustable(rec)) {
            // A record that is not written at start-up just takes its preset as the current value,
            // with no traffic to the device.
            DEV_CopyPresetToValue(&rec, &rec.val);
        }
    }

    if (wroteAll && DEV_ProgressGoesOn(progress)) {
        for (int j = 0; j < n && DEV_ProgressGoesOn(progress); ++j) {
            Advance(progress, 45 + j * 45 / n);
            if ((dev->params[j].flags & DPF_INITREAD) && dev->ops.OpRead) {
                // Reads may be dropped when the worker falls behind, unlike the start-up writes
                // and the actions, which are posted with DJOB_KEEP.
                DEV_PostRead(dev, dev->ops.OpRead, j, nullptr, 0);
                Sleep(pace);
            }
        }
    }

    const int m = dev->actions ? dev->actionCount : 0;
    for (int i = 0; i < m && DEV_ProgressGoesOn(progress); ++i) {
        Advance(progress, 90 + i * 10 / m);
        if ((dev->actions[i].flags & DAF_PREPARE) && dev->ops.OpAction) {
            DEV_PostActionEx(dev, dev->ops.OpAction, i, nullptr, 0, DJOB_KEEP);
            Sleep(pace);
        }
    }

    DEV_LogText(dev, DLOG_INTERNAL, L"Prep. device finished");
    Advance(progress, 100);
    return ERROR_SUCCESS;
}

int DEV_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!dev->initialised) return ERROR_SUCCESS;
    DEV_StopMeasureTimer(dev);
    // With the worker gone, OpDeinit below runs on this thread with no job beside it, and the link
    // is still open for it because DEV_Close comes last.
    DEV_StopWorker(dev);
    if (dev->ops.OpDeinit) {
        DEV_LogText(dev, DLOG_INTERNAL, L"Deinit. device");
        dev->ops.OpDeinit(dev, progress);
    }
    FreeQueues(dev);
    for (int i = 0; dev->params && i < dev->paramCount; ++i)
        if (IsAdjustable(dev->params[i])) DEV_RestorePreset(&dev->params[i]);
    const int result = DEV_Close(dev);
    // Cleared even when the close reports an error, so a second call does nothing and returns 0.
    dev->initialised = 0;
    return result;
}

int DEV_PresetParam(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev || !value) return ERROR_INVALID_HANDLE;
    DEV_LogOperation(dev, DLOG_PRESET, static_cast<uint16_t>(index), value);
    if (!dev->ops.OpPreset) return ERROR_SUCCESS;
    // The index is cut to 16 bits, as in the log line above, so the log and the driver name the
    // same parameter. The line is logged even when the driver has no OpPreset.
    return dev->ops.OpPreset(dev, index & 0xFFFF, value);
}

int DEV_ReadAllParams(DeviceContext* dev, int* failed, StrBufW* list) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int result = OpenIdentified(dev);
    // Any other error means that the device is not open, so there is nothing to close. With error
    // 2 it is open, and the code goes on to validate and close it.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return result;
    int count = 0;
    if (result == ERROR_SUCCESS) {
        if (dev->ops.OpRead) {
            for (int i = 0; dev->params && i < dev->paramCount; ++i) {
                const ParamRecord& rec = dev->params[i];
                if (!(rec.flags & DPF_INITREAD)) continue;
                // A DPF_NOREPORT record is still read; its failure is neither counted nor listed.
                if (dev->ops.OpRead(dev, i) && !(rec.flags & DPF_NOREPORT))
                    ListFailure(list, ++count, rec.label, rec.suf);
            }
        }
        if (dev->ops.OpAction) {
            for (int i = 0; dev->actions && i < dev->actionCount; ++i) {
                const ActionRecord& act = dev->actions[i];
                if (!(act.flags & DAF_READALL)) continue;
                if (dev->ops.OpAction(dev, i)) ListFailure(list, ++count, act.label, act.suf);
            }
        }
    }
    // Validation follows the reading here, so that it covers what the device answered;
    // DEV_WriteAllParams validates before it sends.
    DEV_Validate(dev, -1);
    CloseDevice(dev);
    if (failed) *failed = count;
    return result;
}

int DEV_WriteAllParams(DeviceContext* dev, int* failed, StrBufW* list) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int result = OpenIdentified(dev);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return result;
    int count = 0;
    if (result == ERROR_SUCCESS) {
        DEV_Validate(dev, -1);
        const int n = dev->params ? dev->paramCount : 0;
        for (int i = 0; dev->ops.OpWrite && i < n; ++i) {
            ParamRecord& rec = dev->params[i];
            if (!(rec.flags & DPF_INITWRITE)) continue;
            const ParamRecord* next = i + 1 < n ? &dev->params[i + 1] : nullptr;
            // Only the next record is examined. If records 4, 5 and 7 share a group and 6 does
            // not, 4 is preset, 5 is written, and 7 is written by itself. The members of a group
            // must therefore be adjacent to go out as one write.
            if (rec.group && next && next->group == rec.group && (next->flags & DPF_INITWRITE)) {
                DEV_PresetParam(dev, i, &rec.val);
            } else if (dev->ops.OpWrite(dev, i, &rec.val) && !(rec.flags & DPF_NOREPORT)) {
                ListFailure(list, ++count, rec.label, rec.suf);
            }
        }
    }
    // A device that did not identify itself is closed again as well.
    CloseDevice(dev);
    if (failed) *failed = count;
    return result;
}

int DEV_NotifyLoaded(DeviceContext* dev, int arg) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (dev->ops.OpEvent) dev->ops.OpEvent(dev, DEVE_LOADED, arg);
    return ERROR_SUCCESS;
}

// ---- All devices of a list ------------------------------------------------------------------------

int DEV_AutozeroAll(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    ForEachDevice(list, [](DeviceContext* dev) {
        if (dev->ops.OpAutozero) DEV_PostCall(dev, dev->ops.OpAutozero, nullptr, 0, 0, L"Autozero");
    });
    return ERROR_SUCCESS;
}

int DEV_CriticalStopAll(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    ForEachDevice(list, [](DeviceContext* dev) {
        // This job cannot be dropped under overload, and it takes its turn after the jobs already
        // queued.
        if (dev->ops.OpCriticalStop)
            DEV_PostCallData(dev, dev->ops.OpCriticalStop, 0, nullptr, 0, 0, L"Critical_stop");
    });
    return ERROR_SUCCESS;
}

int DEV_PauseAll(DeviceList* list) { return PostPauseAll(list, 0, L"Pause"); }
int DEV_ResumeAll(DeviceList* list) { return PostPauseAll(list, 1, L"Resume"); }

int DEV_ActionAll(DeviceList* list, int actionIndex) {
    if (!list) return ERROR_INVALID_HANDLE;
    // A negative index means that no action is chosen, which is not an error. Index 2 reaches the
    // devices with at least three actions.
    if (actionIndex < 0) return ERROR_SUCCESS;
    ForEachDevice(list, [&](DeviceContext* dev) {
        if (dev->ops.OpAction && dev->actionCount > actionIndex)
            DEV_PostAction(dev, dev->ops.OpAction, actionIndex, nullptr, 0);
    });
    return ERROR_SUCCESS;
}

int DEV_ShowSpectra(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    ForEachDevice(list, [](DeviceContext* dev) {
        if (Answers(dev, DEVE_SPECTRUM)) dev->ops.OpEvent(dev, DEVE_SPECTRUM, 0);
    });
    return ERROR_SUCCESS;
}

int DEV_SetAllLamps(DeviceList* list, int on) {
    if (!list) return ERROR_INVALID_HANDLE;
    ForEachDevice(list, [&](DeviceContext* dev) {
        if (Answers(dev, DEVE_LAMPS)) dev->ops.OpEvent(dev, DEVE_LAMPS, on ? 1 : 0);
    });
    return ERROR_SUCCESS;
}

int DEV_CountAutozero(const DeviceList* list) {
    int n = 0;
    ForEachDevice(list, [&](DeviceContext* dev) {
        if (dev->ops.OpAutozero) ++n;
    });
    return n;
}

int DEV_CountSpectrum(const DeviceList* list) { return CountAnswering(list, DEVE_SPECTRUM); }
int DEV_CountLamps(const DeviceList* list) { return CountAnswering(list, DEVE_LAMPS); }

int DEV_AskStopPause(const DeviceList* list) {
    int n = 0;
    ForEachDevice(list, [&](DeviceContext* dev) {
        // Sent without DEVE_QUERY: here the event itself is the question.
        if (dev->ops.OpEvent && dev->ops.OpEvent(dev, DEVE_STOPPAUSE, 0)) ++n;
    });
    return n;
}

// ---- Fraction collector and autosampler ----------------------------------------------------------------

int DEV_FractionCommand(DeviceContext* dev, int command, intptr_t data) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const DeviceOps& ops = dev->ops;
    switch (command) {
    case DEV_FC_INFO:
        return ops.OpFcInfo ? ops.OpFcInfo(dev, reinterpret_cast<FractionCollectorInfo*>(data)) : ERROR_INVALID_HANDLE;
    case DEV_FC_START:
        // No check for a missing operation is needed: the posting functions refuse a null function
        // and post nothing.
        DEV_PostCallData(dev, ops.OpFcStart, static_cast<uint32_t>(data), nullptr, 0, 0, L"Fraction start");
        return ERROR_SUCCESS;
    case DEV_FC_COLLECT:
        // Collect and waste share one driver operation, told apart by the argument 1 or 0.
        DEV_PostCallData(dev, ops.OpFcCollect, 1, nullptr, 0, 0, L"Fraction collect");
        return ERROR_SUCCESS;
    case DEV_FC_WASTE:
        DEV_PostCallData(dev, ops.OpFcCollect, 0, nullptr, 0, 0, L"Fraction waste");
        return ERROR_SUCCESS;
    case DEV_FC_NEXT:
        DEV_PostCall(dev, ops.OpFcNext, nullptr, 0, 0, L"Fraction next");
        return ERROR_SUCCESS;
    case DEV_FC_STOP:
        DEV_PostCall(dev, ops.OpFcStop, nullptr, 0, 0, L"Fraction stop");
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_DATA;
    }
}

int DEV_AutosamplerCommand(DeviceContext* dev, int command, intptr_t arg) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const DeviceOps& ops = dev->ops;
    switch (command) {
    case DEV_AS_INFO:
        return ops.OpAsInfo ? ops.OpAsInfo(dev, reinterpret_cast<void*>(arg)) : ERROR_INVALID_HANDLE;
    case DEV_AS_NONE:
        return ERROR_SUCCESS;
    case DEV_AS_INJECT:
        if (ops.OpAsInject) {
            const auto vial = static_cast<uint32_t>(arg);
            // The text needs to live only through the call below, which writes its log line before
            // it posts the job.
            const std::wstring text = PLT_FormatW(L"AS inject vial %u", vial);
            DEV_PostCallData(dev, ops.OpAsInject, vial, nullptr, 0, 0, text.c_str());
        }
        return ERROR_SUCCESS;
    case DEV_AS_STOP:
        DEV_PostCall(dev, ops.OpAsStop, nullptr, 0, 0, L"AS stop");
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_DATA;
    }
}
