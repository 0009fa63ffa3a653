// What the "#" pumps with a status word share beside the line: their
// start-up (the status taken, the pump set idle, the method's values, then
// the initial pump state) and their deinitiation with the final pump state.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/dollar/hash_line.h"

struct DeviceContext;
struct DeviceProgress;

// A pump's records and operations as its start-up and end need them. The
// lists of "Initial pump state" and "Final pump state": 0 "Don't change",
// 1 "Run", 2 "Stop".
struct HashStatusPump {
    DevIndexFn read;     // the driver's OpRead
    DevWriteFn write;    // the driver's OpWrite
    int status;          // "Status": its write sets the pump's state word
    int pump;            // "Pump": its write runs or stops
    int initial;         // "Initial pump state"
    int final;           // "Final pump state"
    int (*runState)(DeviceContext* dev, uint32_t run);
};

// Posts a read of the status and gives it 100 ms (a rule), posts the status
// 0, runs the framework's start-up (mode 3), then by the initial state posts
// the status read before (when the pump was not idle) or a run. 0; 6 without
// a table.
int HSH_PreparePump(DeviceContext* dev, DeviceProgress* progress, const HashStatusPump& pump);
// "Deinitiation", then by the final state "Setting pump" with a run or a
// stop, then "Done". 0; 6 without a table.
int HSH_DeinitPump(DeviceContext* dev, DeviceProgress* progress, const HashStatusPump& pump);

// The state word written ("#STw" and the hex digit): the echo's digit goes
// into record index with the midpoint of the exchange as its time. 0, 1
// refused, 2 another reply (or none of the digit), a link error; 6 without
// a table.
int HSH_WriteStatusWord(DeviceContext* dev, int index, uint32_t status, HashVia via);
