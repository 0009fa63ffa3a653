// Filtering and edge evaluation of a starter's input samples.
#include "drivers/virtual/starter_inputs.h"

#include <cstring>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "platform/core/winerror.h"

// Turns blocks of raw input bits into debounced levels and trigger actions, with the rate, queue
// and creation helpers that surround this work. An acquisition thread resets its StarterInputState
// once and then passes its blocks through STM_ProcessInputBlock in time order, since debouncing
// carries over from block to block. Before the next call the caller must store the block's last
// filtered sample in the "Inputs" record, as the next block's first edge is measured against it.
// STM_PushBlock comes last because it gives the block away.
void STM_ResetInputState(StarterInputState* state, int inputsIndex) {
    if (!state) return;
    std::memset(state, 0, sizeof *state);
    state->firstBlock = 1;
    state->inputsIndex = inputsIndex;
}

void STM_ProcessInputBlock(DeviceContext* dev, DataBlock* block, const ParamRecord* rows, int rowCount,
                           int inputCount, int named, int filter, StarterInputState* state) {
    if (!block || !state || !rows || block->count == 0) return;
    if (rowCount > STM_MAX_ROWS) rowCount = STM_MAX_ROWS;
    const uint32_t n = block->count;
    if (filter) {
        for (uint32_t i = 0; i < n; ++i) {
            const auto raw = static_cast<uint32_t>(block->values[i]);
            // Rebuilt from nothing for each sample, so an input that no row names reads as 0 after
            // filtering.
            uint32_t bits = 0;
            for (int r = 0; r < rowCount; ++r) {
                // The worker may preset the rows while the stream runs.
                const uint32_t word = DRV_PeekWord(&rows[r]);
                const int input = named ? static_cast<int>(TRIGW_INPUT(word)) : r + 1;
                if (input < 1 || input > inputCount) continue;
                // Input 3 has the mask 1 << 2 = 4, so a raw value of 5 gives the level 4 and a raw
                // value of 3 gives 0.
                const uint32_t level = raw & (1u << (input - 1));
                bits |= DEV_DebounceInput(block->times[i], level, &state->rows[r], TRIGW_FILTER(word));
            }
            block->values[i] = bits;
        }
    }
    uint32_t previous;
    if (state->firstBlock || !dev || !dev->params || state->inputsIndex < 0 ||
        state->inputsIndex >= static_cast<int>(dev->paramCount)) {
        // The first sample is compared with itself, so an input already active when the thread
        // starts triggers nothing.
        previous = static_cast<uint32_t>(block->values[0]);
        state->firstBlock = 0;
    } else {
        previous = static_cast<uint32_t>(dev->params[state->inputsIndex].val.d);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto value = static_cast<uint32_t>(block->values[i]);
        const uint32_t mask = named ? DEV_EvalTriggersEx(previous, value, rows, rowCount, inputCount, nullptr)
                                    : DEV_EvalTriggers(previous, value, rows, rowCount, nullptr);
        if (mask && dev) DEV_RunTriggerActions(dev, mask, block->times[i]);
        previous = value;
    }
}

// A word of 0x00031234 is cut to 0x1234 and turns the answer to 0; the loop still goes on to cut
// the remaining rows.
int STM_ClampTriggerRows(DeviceContext* dev, int rows, int rowCount) {
    int result = 1;
    for (int r = 0; r < rowCount; ++r) {
        uint32_t& w = dev->params[rows + r].val.u;
        if (w & 0xFFFF0000u) {
            w &= 0xFFFFu;
            result = 0;
        }
    }
    return result;
}

int STM_EventSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0; }

// Unfilled slots must be zero, because the sum runs over the whole history while the divisor is
// only the count. Rates of 200 and then 210 give 410 / 2 = 205.
double STM_AddRate(StarterRate* rate, double samplesPerSecond) {
    std::memmove(rate->history, rate->history + 1, sizeof rate->history - sizeof rate->history[0]);
    rate->history[STM_RATE_HISTORY - 1] = samplesPerSecond;
    if (rate->count < STM_RATE_HISTORY) ++rate->count;
    double sum = 0;
    for (double h : rate->history) sum += h;
    return sum / rate->count;
}

void STM_PushBlock(DeviceContext* dev, int signal, int record, DataBlock* block) {
    bool pushed = false;
    if (dev && dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled) {
        DataQueueUse use(&dev->params[record]);
        pushed = use.queue() && DEV_PushDataBlock(use.queue(), block) == 0;
    }
    // Whichever way it goes, the caller no longer owns the block after this.
    if (!pushed) DEV_FreeDataBlock(block);
}

int STM_CreateStarter(DeviceContext* dev, const DRV_Link& link, int32_t minInterval, const DRV_ParamRow* rows,
                      int count, const StarterOps& own) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, link);
    DRV_SetDevice(dev, DEVT_STARTER, 255, minInterval, 100, 500);
    dev->selfTimed = 1;
    const int r = DRV_BuildParams(dev, rows, count);
    if (r) return r;
    DRV_SetCoreOps(dev, own.core);
    dev->ops.OpGetSignal = own.signal;
    return 0;
}
