/*
 * Keeps one reader thread and its stop event per device, both in the driver's state area. Starting
 * creates the event before the thread and shows both handles in display records; DOL_ReaderStopped
 * lets the thread test the event; stopping signals, waits, closes both handles and blanks the
 * records. A reader that loses its instrument marks the given records first and raises the link's
 * error count after them.
 */
#include "drivers/dollar/dollar_stream.h"

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "platform/core/winerror.h"

namespace {

void Show(DeviceContext* dev, int record, HANDLE handle) {
    if (record >= 0 && record < dev->paramCount && dev->params)
        dev->params[record].val.u = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

DollarReader* DOL_Reader(DeviceContext* dev) { return DEV_DriverState<DollarReader>(dev); }

int DOL_StartReader(DeviceContext* dev, LPTHREAD_START_ROUTINE fn, int eventRecord, int threadRecord) {
    DollarReader* r = DOL_Reader(dev);
    r->stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!r->stop) return ERROR_INVALID_HANDLE;
    Show(dev, eventRecord, r->stop);
    r->thread = CreateThread(nullptr, 0, fn, dev, 0, nullptr);
    if (!r->thread) {
        CloseHandle(r->stop);
        r->stop = nullptr;
        Show(dev, eventRecord, nullptr);
        return ERROR_INVALID_HANDLE;
    }
    Show(dev, threadRecord, r->thread);
    return 0;
}

int DOL_StopReader(DeviceContext* dev, uint32_t waitMs, int eventRecord, int threadRecord) {
    DollarReader* r = DOL_Reader(dev);
    int ended = 1;
    if (r->stop) SetEvent(r->stop);
    if (r->thread) {
        ended = WaitForSingleObject(r->thread, waitMs) == WAIT_OBJECT_0;
        CloseHandle(r->thread);
    }
    if (r->stop) CloseHandle(r->stop);
    r->stop = r->thread = nullptr;
    Show(dev, eventRecord, nullptr);
    Show(dev, threadRecord, nullptr);
    return ended;
}

bool DOL_ReaderStopped(DeviceContext* dev) {
    HANDLE stop = DOL_Reader(dev)->stop;
    // The event is auto-reset, so a zero wait that finds it set also clears it: the reader must
    // leave on the first true, since a second call may answer false.
    return !stop || WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}

void DOL_ReaderFailed(DeviceContext* dev, int result, const int* records) {
    if (!DOL_HasParams(dev)) return;
    for (const int* i = records; *i >= 0; ++i)
        if (*i < dev->paramCount) dev->params[*i].status = static_cast<uint32_t>(result);
    Sleep(100);
    COM_SetErrorCount(&dev->link, 10000);
}
