#include "devices/triggers.h"

#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/core/winuser.h"

namespace {

const wchar_t* const kActionNames[TRIG_ACTION_COUNT] = {
    L"none", L"mark", L"start", L"stop", L"zero", L"C/W", L"spec", L"pause", L"crit. stop", L"next",
};

const uint32_t kActionMasks[16] = {
    0, TRIGA_MARK, TRIGA_START, TRIGA_STOP, TRIGA_ZERO, TRIGA_CW, TRIGA_SPEC, TRIGA_PAUSE, TRIGA_CRITSTOP,
    TRIGA_NEXT, 0, 0, 0, 0, 0, 0,
};

// The station messages as the main window receives them. The station's
// notification calls are not in the framework yet, so the trigger actions
// send these themselves, with the same arguments and ownership rules.
constexpr UINT kMsgExtStart = WM_USER + 41;
constexpr UINT kMsgExtStop = WM_USER + 42;
constexpr UINT kMsgExtMark = WM_USER + 43;
constexpr UINT kMsgAutozero = WM_USER + 46;
constexpr UINT kMsgMakeCW = WM_USER + 48;
constexpr UINT kMsgMakeNext = WM_USER + 49;
constexpr UINT kMsgPauseReq = WM_USER + 51;
constexpr UINT kMsgCriticalStop = WM_USER + 54;

void Notify(HWND wnd, UINT msg) {
    if (wnd) SendNotifyMessageW(wnd, msg, 0, 0);
}

// The time travels as a heap double that the receiver frees. A message that
// never reached a window would leave it behind, so it is freed here then.
void NotifyTimed(HWND wnd, UINT msg, WPARAM wParam, double timeMs) {
    if (!wnd) return;
    auto* heapTime = static_cast<double*>(std::malloc(sizeof(double)));
    if (!heapTime) return;
    *heapTime = timeMs;
    if (!SendNotifyMessageW(wnd, msg, wParam, reinterpret_cast<LPARAM>(heapTime))) std::free(heapTime);
}

uint32_t WordOf(const ParamRecord& rec) { return rec.val.u; }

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
    if (!dev) return 1;
    HWND wnd = dev->notifyWnd;
    if (mask & TRIGA_START) NotifyTimed(wnd, kMsgExtStart, 0, timeMs);
    if (mask & TRIGA_MARK) NotifyTimed(wnd, kMsgExtMark, 0, timeMs);
    if (mask & TRIGA_STOP) NotifyTimed(wnd, kMsgExtStop, 0, timeMs);
    if (mask & TRIGA_ZERO) Notify(wnd, kMsgAutozero);
    if (mask & TRIGA_CW) Notify(wnd, kMsgMakeCW);
    if (mask & TRIGA_PAUSE) NotifyTimed(wnd, kMsgPauseReq, 0, timeMs);
    if (mask & TRIGA_CRITSTOP) Notify(wnd, kMsgCriticalStop);
    if (mask & TRIGA_NEXT) Notify(wnd, kMsgMakeNext);
    return 1;
}
