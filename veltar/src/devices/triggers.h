// Digital inputs of devices and the station actions they trigger: the
// setting of one input (a TriggerWord kept in a DPK_TRIGGER parameter), the
// names of its edges and actions, the input filter, the edge evaluation that
// turns two successive input states into a set of actions, and the dispatch
// of those actions to the station window. Drivers call the filter, the
// evaluation and the dispatch from their reader threads. The tables in which
// the user edits the words come with the settings pages of the window layer.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;
struct ParamRecord;

// The setting of one input, the low 32 bits of its record's value:
// bits 0-3 edge, 4-7 action, 8-15 filter in ms, 16-19 1-based input number.
typedef uint32_t TriggerWord;

#define TRIG_EDGE_NONE 0
#define TRIG_EDGE_DOWN 1  // the input went to 0
#define TRIG_EDGE_UP 2    // the input went to 1
#define TRIG_EDGE_BOTH 3

#define TRIG_ACTION_NONE 0
#define TRIG_ACTION_MARK 1
#define TRIG_ACTION_START 2
#define TRIG_ACTION_STOP 3
#define TRIG_ACTION_ZERO 4
#define TRIG_ACTION_CW 5
#define TRIG_ACTION_SPEC 6
#define TRIG_ACTION_PAUSE 7
#define TRIG_ACTION_CRITSTOP 8
#define TRIG_ACTION_NEXT 9
#define TRIG_ACTION_COUNT 10

#define TRIGW_EDGE(w) (static_cast<uint32_t>(w) & 0xFu)
#define TRIGW_ACTION(w) ((static_cast<uint32_t>(w) >> 4) & 0xFu)
#define TRIGW_FILTER(w) ((static_cast<uint32_t>(w) >> 8) & 0xFFu)
#define TRIGW_INPUT(w) ((static_cast<uint32_t>(w) >> 16) & 0xFu)
#define TRIGW_MAKE(edge, action, filterMs, input)                                                   \
    ((static_cast<uint32_t>(edge) & 0xFu) | ((static_cast<uint32_t>(action) & 0xFu) << 4) |        \
     ((static_cast<uint32_t>(filterMs) & 0xFFu) << 8) | ((static_cast<uint32_t>(input) & 0xFu) << 16))

// Action mask bits, the result of the edge evaluation. Actions 0 and 10-15
// set none.
#define TRIGA_MARK 0x1u
#define TRIGA_START 0x2u
#define TRIGA_STOP 0x4u
#define TRIGA_ZERO 0x8u
#define TRIGA_CW 0x10u
#define TRIGA_PAUSE 0x20u
#define TRIGA_SPEC 0x80u
#define TRIGA_CRITSTOP 0x100u
#define TRIGA_NEXT 0x200u

// The English names, message ids of the drivers' catalogue ("veltar_devs"):
// actions "none", "mark", "start", "stop", "zero", "C/W", "spec", "pause",
// "crit. stop", "next" (an action above 9 names "next"); edges "down" (0 and
// 1), "up" (2), "both" (3 and above). Never null; translate before showing.
const wchar_t* DEV_TriggerActionName(uint32_t action);
const wchar_t* DEV_TriggerEdgeName(uint32_t edge);
// The mask bit of an action (0 for none, 10-15 and beyond).
uint32_t DEV_TriggerActionMask(uint32_t action);

// Filter state of one input; the driver zeroes it before the first call.
struct InputFilterState {
    double lastChange;   // ms of the last change of the raw level
    uint32_t raw;        // level of the last call
    uint32_t filtered;   // level that has lasted the minimum time
    uint32_t started;    // 0 before the first call
};

// The filtered level: a new level counts once it has lasted minMs (0 passes
// every change at once). The first call takes the level as it is. A null
// state passes the level through.
uint32_t DEV_DebounceInput(double nowMs, uint32_t level, InputFilterState* state, uint32_t minMs);

// Action mask of the inputs that changed between oldBits and newBits (input i
// is bit 1 << i and record i, at most 32 inputs) on an edge their word asks
// for. *levels (optional) gets the mask bits of the inputs that went up; it
// is left alone when nothing changed or the records are null.
uint32_t DEV_EvalTriggers(uint32_t oldBits, uint32_t newBits, const ParamRecord* first, int inputCount,
                          uint32_t* levels);
// The same over recordCount records that each name their input (bits 16-19,
// 1-based; 0 or beyond inputCount: skipped). Several records may share one.
uint32_t DEV_EvalTriggersEx(uint32_t oldBits, uint32_t newBits, const ParamRecord* first, int recordCount,
                            int inputCount, uint32_t* levels);

// Notifies the device's station window of each action of the mask, in the
// order start, mark, stop, zero, C/W, pause, critical stop, next (next does
// nothing here), without waiting for the window. Start, mark, stop and pause
// carry a heap double with timeMs that the receiver frees. 1; 0 for an empty
// mask.
int DEV_RunTriggerActions(DeviceContext* dev, uint32_t mask, double timeMs);
