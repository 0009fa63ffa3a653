// The reader thread of the family's instruments that talk unasked (the
// streaming detectors and the starter-and-marker box): its stop event and
// thread, kept in the driver's private area, started at initiation and
// stopped at deinitiation, and the way a reader that lost its instrument
// makes the framework report it.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;

// The handles of one device's reader. The two records named for them
// ("t_event", "t_thread") hold the handles' low 32 bits for display: a
// 64-bit handle does not fit a record's hexadecimal word.
struct DollarReader {
    HANDLE stop;    // auto-reset, set to stop the thread
    HANDLE thread;
};

// The reader of a device (in its driver area).
DollarReader* DOL_Reader(DeviceContext* dev);
// Creates the stop event and starts fn with the device as its argument;
// the records eventRecord and threadRecord take the handles. 0, or 6 when
// either cannot be had (nothing left running then).
int DOL_StartReader(DeviceContext* dev, LPTHREAD_START_ROUTINE fn, int eventRecord, int threadRecord);
// Sets the stop event, waits up to waitMs for the thread and closes both
// handles (records cleared). 1 when the thread ended in time (or none ran).
int DOL_StopReader(DeviceContext* dev, uint32_t waitMs, int eventRecord, int threadRecord);
// Whether the reader was told to stop (also when there is no event).
bool DOL_ReaderStopped(DeviceContext* dev);
// After a reader lost its instrument: the result goes into the statuses of
// the records given (-1 ends the list), and after 100 ms the link's error
// counter is set to 10000, which makes the framework report the device.
void DOL_ReaderFailed(DeviceContext* dev, int result, const int* records);
