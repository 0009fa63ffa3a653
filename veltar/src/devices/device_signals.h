// Signals, data blocks and signal taps: the measured quantities a device
// offers (one SignalRecord per DPF_SIGNAL parameter), the blocks of points a
// streaming driver pushes into the locked queue of a parameter, and the
// offer of a station's signals to system devices.
//
// Ownership: a DataBlock pushed into a queue belongs to the queue; whoever
// pops it owns its arrays and frees them with DEV_FreeDataBlock. A block with
// `keep` set has arrays that the framework never frees.
//
// So far the records and DEV_BuildSignals / DEV_FreeSignals, which device
// creation needs, are here; the queue, station and tap functions join them.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"
#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceList;
struct ParamRecord;

#define DEV_SIGNAL_NAME_LEN 82

struct SignalRecord {
    wchar_t name[DEV_SIGNAL_NAME_LEN];   // translated parameter name + suffix (+ device number)
    wchar_t label[DEV_SIGNAL_NAME_LEN];  // the user's label
    uint16_t pidx;                       // index of its ParamRecord
    uint32_t disabled;                   // not measured
    uint32_t hidden;                     // measured but not shown
    uint32_t flag3;                      // copy of the parameter's DPF_SIGNALFLAG
    double my;                           // display scale, 1.0
    double oy;                           // display offset, 0.0
};

struct DataBlock {
    uint32_t keep;    // non-zero: arrays the framework never frees
    uint32_t count;
    double* times;    // ms of the program clock
    double* values;   // in the parameter's own unit
};

struct DataQueueNode {
    DataBlock block;
    DataQueueNode* next;
};

struct DataQueue {
    uint32_t count;
    DataQueueNode* first;
    DataQueueNode* last;
    CRITICAL_SECTION lock;
};

struct SignalTapEntry {
    uint32_t key;         // device index << 16 | signal index
    SignalRecord signal;  // a copy
    DriverInfoFn info;    // of the signal's device
};

// One SignalRecord per DPF_SIGNAL parameter, in parameter order, replacing the
// device's table (none when it has no signal). 0, 6 null device, 14 no memory.
int DEV_BuildSignals(DeviceContext* dev);
// Frees the signal table, count 0. 0, 6.
int DEV_FreeSignals(DeviceContext* dev);
