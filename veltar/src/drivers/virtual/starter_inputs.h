// The input processing every starter and marker driver shares: a block of
// raw input bit sets is filtered row by row of the trigger table and its
// edges are turned into station actions at the samples' own times; and the
// creation the serial starters share.
#pragma once

#include <cstdint>

#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "platform/core/win32.h"

struct DeviceContext;
struct DataBlock;
struct ParamRecord;

#define STM_MAX_ROWS 8

// Private to one acquisition thread; cleared when the thread starts.
// inputsIndex names the device's "Inputs" record, whose value is the last
// filtered bit set of the block before.
struct StarterInputState {
    InputFilterState rows[STM_MAX_ROWS];
    int32_t firstBlock;
    int32_t inputsIndex;
};

// Clears the state for a new thread run ("Inputs" at inputsIndex).
void STM_ResetInputState(StarterInputState* state, int inputsIndex);

// Filters the block's values in place (when filter is set) and carries out
// the actions of every edge between consecutive samples. rows is the first
// of rowCount trigger-word records (at most STM_MAX_ROWS); named: the rows
// name their input in bits 16-19 (else row r is input r + 1). The caller
// stores the last sample as the "Inputs" value and queues the block.
void STM_ProcessInputBlock(DeviceContext* dev, DataBlock* block, const ParamRecord* rows, int rowCount,
                           int inputCount, int named, int filter, StarterInputState* state);

// Keeps the trigger words of rowCount records from rows in their low 16
// bits. 1 when all were, 0 when one was cut (the validation's answer).
int STM_ClampTriggerRows(DeviceContext* dev, int rows, int rowCount);

// 1 when the event is set (tested without waiting).
int STM_EventSet(HANDLE event);

// The measured sample rate: the mean of the last (up to) 30 rates.
#define STM_RATE_HISTORY 30
struct StarterRate {
    double history[STM_RATE_HISTORY];
    int count;
};
// Takes a pass's rate; the new mean.
double STM_AddRate(StarterRate* rate, double samplesPerSecond);

// Hands the block to the queue of record `record` when signal `signal` is
// on; frees it otherwise.
void STM_PushBlock(DeviceContext* dev, int signal, int record, DataBlock* block);

// A serial starter's own operations; its parameter page and panel it sets
// itself after the creation.
struct StarterOps {
    DRV_CoreOps core;
    DevGetSignalFn signal;
};
// A serial starter's creation: its link, a self-timed starter polled from
// minInterval ms, its records and its operations. 0 or the records' error.
int STM_CreateStarter(DeviceContext* dev, const DRV_Link& link, int32_t minInterval, const DRV_ParamRow* rows,
                      int count, const StarterOps& own);
