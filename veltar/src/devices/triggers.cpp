#include "devices/triggers.h"

#include <atomic>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"

namespace {

const wchar_t* const kActionNames[TRIG_ACTION_COUNT] = {
    L"none", L"mark", L"start", L"stop", L"zero", L"C/W", L"spec", L"pause", L"crit. stop", L"next",
};

const uint32_t kActionMasks[16] = {
    0, TRIGA_MARK, TRIGA_START, TRIGA_STOP, TRIGA_ZERO, TRIGA_CW, TRIGA_SPEC, TRIGA_PAUSE, TRIGA_CRITSTOP,
    TRIGA_NEXT, 0, 0, 0, 0, 0, 0,
};

// Trigger rows are read on a driver's stream thread while the worker may
// preset them (an initiation's preparation, a settings change).
uint32_t WordOf(const ParamRecord& rec) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(rec.val.u)).load(std::memory_order_relaxed);
}

// One input's edge against its word: the word's action bit when the edge
// matches, with the level bit for an input that went up.
void MatchEdge(TriggerWord word, bool wentUp, uint32_t& mask, uint32_t& levels) {
    const uint32_t edge = TRIGW_EDGE(word);
    if (edge == TRIG_EDGE_NONE) return;
    const bool matches = wentUp ? (edge & TRIG_EDGE_UP) != 0 : (edge & TRIG_EDGE_DOWN) != 0;
    if (!matches) return;
    const uint32_t bit = kActionMasks[TRIGW_ACTION(word)];
    mask |= bit;
    if (wentUp) levels |= bit;
}

}  // namespace

const wchar_t* DEV_TriggerActionName(uint32_t action) {
    return kActionNames[action < TRIG_ACTION_COUNT ? action : TRIG_ACTION_COUNT - 1];
}

const wchar_t* DEV_TriggerEdgeName(uint32_t edge) {
    if (edge <= TRIG_EDGE_DOWN) return L"down";
    if (edge == TRIG_EDGE_UP) return L"up";
    return L"both";
}

uint32_t DEV_TriggerActionMask(uint32_t action) { return action < 16 ? kActionMasks[action] : 0; }

uint32_t DEV_DebounceInput(double nowMs, uint32_t level, InputFilterState* state, uint32_t minMs) {
    if (!state) return level;
    if (!state->started) {
        // The program clock starts near 0, so a zeroed change time would not
        // lie far enough back: the first level counts as settled from now on.
        state->started = 1;
        state->raw = level;
        state->filtered = level;
        state->lastChange = nowMs;
        return level;
    }
    if (level != state->raw) {
        state->raw = level;
        state->lastChange = nowMs;
    }
    const double elapsed = nowMs - state->lastChange;
    if (elapsed >= static_cast<double>(minMs)) {
        state->filtered = level;
        return level;
    }
    return state->filtered;
}

uint32_t DEV_EvalTriggers(uint32_t oldBits, uint32_t newBits, const ParamRecord* first, int inputCount,
                          uint32_t* levels) {
    if (!first || oldBits == newBits) return 0;
    if (inputCount > 32) inputCount = 32;
    uint32_t mask = 0, up = 0;
    for (int i = 0; i < inputCount; ++i) {
        const uint32_t bit = 1u << i;
        if (((oldBits ^ newBits) & bit) == 0) continue;
        MatchEdge(WordOf(first[i]), (newBits & bit) != 0, mask, up);
    }
    if (levels) *levels = up;
    return mask;
}

uint32_t DEV_EvalTriggersEx(uint32_t oldBits, uint32_t newBits, const ParamRecord* first, int recordCount,
                            int inputCount, uint32_t* levels) {
    if (!first || oldBits == newBits) return 0;
    uint32_t mask = 0, up = 0;
    for (int k = 0; k < recordCount; ++k) {
        const TriggerWord word = WordOf(first[k]);
        const uint32_t input = TRIGW_INPUT(word);
        if (input == 0 || static_cast<int>(input) > inputCount) continue;
        const uint32_t bit = 1u << (input - 1);
        if (((oldBits ^ newBits) & bit) == 0) continue;
        MatchEdge(word, (newBits & bit) != 0, mask, up);
    }
    if (levels) *levels = up;
    return mask;
}

int DEV_RunTriggerActions(DeviceContext* dev, uint32_t mask, double timeMs) {
    if (!mask) return 0;
    // The notifications answer 0 for a missing device or window and send
    // nothing then; the trigger has been evaluated either way.
    if (mask & TRIGA_START) DEV_NotifyExtStart(dev, timeMs);
    if ((mask & TRIGA_MARK) && dev) DEV_NotifyDeviceMark(dev, timeMs, nullptr);
    if (mask & TRIGA_STOP) DEV_NotifyExtStop(dev, timeMs);
    if (mask & TRIGA_ZERO) DEV_NotifyAutozero(dev);
    if (mask & TRIGA_CW) DEV_NotifyMakeCW(dev);
    if (mask & TRIGA_PAUSE) DEV_NotifyPause(dev, timeMs);
    if (mask & TRIGA_CRITSTOP) DEV_NotifyCriticalStop(dev);
    if (mask & TRIGA_NEXT) DEV_NotifyMakeNext(dev);
    return 1;
}
