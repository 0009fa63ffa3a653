// Signals, data blocks and signal taps.
//
// A device's measured quantities are its signals: one SignalRecord for each
// parameter that the driver flags DPF_SIGNAL. Points travel from a driver to
// the station either as the newest value of the parameter (polled drivers)
// or as DataBlocks that the driver's reader thread pushes into the locked
// DataQueue of a DPF_FIFO parameter (streaming drivers); the user-interface
// thread takes them out. System devices (DEVT_SYSTEM), which compute signals
// from other devices' signals, are offered every station signal and fed the
// points of the ones they want ("signal taps").
//
// Ownership: once pushed, a block's arrays belong to the queue; whoever pops
// a block owns its arrays and frees them with DEV_FreeDataBlock. A block
// with `keep` set holds arrays that the framework never frees.
#pragma once

#include <cstdint>

// SignalRecord, DataBlock, DataQueue, SignalTapEntry, DEV_BuildSignals and
// DEV_FreeSignals, which device creation needs.
#include "devices/device_signals.h"

struct DeviceContext;
struct ParamRecord;

// The devices of a method or station (operations in device_list.h). The list
// owns its contexts.
struct DeviceList {
    int32_t count;
    DeviceContext** items;  // heap array of count pointers; null when empty
    // Non-zero asks the station's initiation to prepare each device right
    // after initiating it; the main window sets it before each initiation.
    int32_t prepareAfterInit = 0;
};

// Writes the text of one placeholder of a dynamic signal name into buffer
// (size characters with the terminator); 0 = no text.
typedef int (*DevSignalNameFn)(DeviceContext* dev, int signalIndex, int placeholder, wchar_t* buffer, int size);

// ---- Signals of one device ----------------------------------------------------
// Disables every signal whose parameter is beyond the table or lacks
// DPF_SIGNAL. 1, 0 for null.
int DEV_ReflagSignals(DeviceContext* dev);
// Signals not disabled; *total (optional) := all signals.
int DEV_CountActiveSignals(const DeviceContext* dev, uint32_t* total);
// Copies at most 63 characters into the signal's label. 1; 0 for a bad index
// or a null argument.
int DEV_SetSignalLabel(DeviceContext* dev, int signalIndex, const wchar_t* text);
// Dynamic signal names: format copied into target (at most length - 1
// characters), then every occurrence of each placeholder (a null-terminated
// list) replaced, in list order, by the text that callback writes for that
// placeholder's number; the whole stays within length - 1 characters. 1; 0
// when an argument is null.
int DEV_ExpandSignalName(DeviceContext* dev, int signalIndex, const wchar_t* format,
                         const wchar_t* const* placeholders, DevSignalNameFn callback, wchar_t* target,
                         int length);

// ---- Signals of a station ---------------------------------------------------------
// Renames all signals: with two or more devices that have signals and
// parameters every name ends with its device's number (1, 2, ... in list
// order) after the suffix, or after a space when the suffix is empty. 0, 6.
int DEV_NameSignals(DeviceList* list);
// Enabled signals over the list; *total (optional) := all signals.
int DEV_CountListSignals(const DeviceList* list, uint32_t* total);
// Every device keeps only its first signal whose parameter lacks
// DPF_SIGNALOFF enabled. 0, 6.
int DEV_KeepFirstSignals(DeviceList* list);
// deviceIndex << 16 | signal index.
int32_t DEV_MakeSignalKey(int deviceIndex, int signalIndex);
// The key of a device's signal in the list; -1 when the device is not in it
// or the index is beyond its signals.
int32_t DEV_FindSignalKey(const DeviceList* list, const DeviceContext* dev, int signalIndex);

// ---- Data blocks and queues ------------------------------------------------------------
// Clears out; for n > 0 allocates n times and n values. 0, 6, 14.
int DEV_NewDataBlock(uint32_t n, DataBlock* out);
// Unless keep is set or count is 0: frees both arrays, count 0, pointers
// null. 0, 6.
int DEV_FreeDataBlock(DataBlock* block);
// A new empty queue; null (last error 14) when out of memory.
DataQueue* DEV_CreateDataQueue();
// Frees the blocks still queued, the nodes, the lock and the queue, without
// taking the lock (the driver's threads have ended). 0, 6.
int DEV_FreeDataQueue(DataQueue* queue);
// Appends a copy of the block; its arrays are handed over to the queue.
// 0; 6 null argument; 14 no memory (the caller keeps the arrays).
int DEV_PushDataBlock(DataQueue* queue, const DataBlock* block);
// Takes the oldest block into out; with a null out its arrays are freed.
// 1 taken, 0 empty or null queue.
int DEV_PopDataBlock(DataQueue* queue, DataBlock* out);
// A copy of the oldest block, left in the queue (its arrays stay the
// queue's). 1, 0.
int DEV_PeekDataBlock(DataQueue* queue, DataBlock* out);
// Removes the oldest block and frees its arrays. 1, 0.
int DEV_DropDataBlock(DataQueue* queue);
// Points in all queued blocks.
uint32_t DEV_CountQueuedPoints(DataQueue* queue);
// Pops and frees every block. 1, 0 for null.
int DEV_ClearDataQueue(DataQueue* queue);
// A parameter's data queue held for use on any thread: while the holder
// lives, a deinitiation on another thread cannot free the queue; it waits,
// and readers after it find none. queue() is null when the parameter has no
// queue. Readers of ParamRecord.queue outside the device's own lifecycle
// thread (the station popping points, a driver's reader thread pushing them)
// go through it.
class DataQueueUse {
public:
    explicit DataQueueUse(const ParamRecord* rec);
    ~DataQueueUse();
    DataQueueUse(const DataQueueUse&) = delete;
    DataQueueUse& operator=(const DataQueueUse&) = delete;
    DataQueue* queue() const { return queue_; }

private:
    DataQueue* queue_;
};
// Gives rec a new queue (null when out of memory), visible to DataQueueUse.
DataQueue* DEV_AttachDataQueue(ParamRecord* rec);
// Takes rec's queue away once no DataQueueUse holds it and frees it with
// its blocks. 0; 6 when there was none.
int DEV_DetachDataQueue(ParamRecord* rec);
// When the signal is enabled and the record has a queue, pushes the
// record's value at its time as a one-point block. 0 (also when nothing is
// to be pushed); 6 null argument; 13 signal index beyond the device's
// signals; 14.
int DEV_PushParamSample(DeviceContext* dev, int signalIndex, const ParamRecord* rec);

// ---- Signal taps ----------------------------------------------------------------------
// Offers every signal of the list to each system device that asks for it
// (OpTapBegin, then OpTapAdd until it answers 0). 0, 6 null or empty list.
int DEV_OfferSignals(DeviceList* list);
// 1 when the device is a system device with OpTapWanted and OpTapFeed and
// wants the signal.
int DEV_WantsSignal(DeviceContext* dev, int32_t key);
// The system devices of the list that want the signal: a null-terminated
// heap array that the caller frees with free(); null when none.
DeviceContext** DEV_GetSignalTaps(const DeviceList* list, int32_t key);
// OpTapFeed for every device of the array that is a system device with
// OpTapFeed and has not been forgotten since it was last handed out. 1.
int DEV_FeedSignalTaps(DeviceContext* const* taps, int32_t key, int count, double* times, double* values);
// The device goes away: tap arrays already handed out stop feeding it.
// To be called when a device is freed (DEV_Free), before its memory goes; it is
// admitted again when DEV_GetSignalTaps or DEV_OfferSignals hands it out.
void DEV_ForgetSignalTaps(const DeviceContext* dev);
