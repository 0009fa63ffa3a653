// Two fraction collectors with plain line protocols, on the line engine
// (dollar_sim.h, framing EndOnly: commands and replies end with CR).
//
// CHF122SC: 4800 baud, 2 stop bits (also 1200 and 2400). Replies are words.
//   STATE?  "NO", "READY", "SET", "RUN", "PAUSE", "NEXT" or "MENU" (state
//           0..6)
//   CMSIGN  "OK" (leaves the menu: state 1)
//   CPC1, CPS0010, CPN000, CPA0000, CPM0  set-up, "OK" (counted)
//   START   collect: "OK", the next tube comes under the needle, state 3
//           after move_ms; refused ("ER") in the menu
//   PAUSE   waste: "OK", state 4
//   ADVANCE next tube: "OK" (state 5 for move_ms, then back)
//   END     stop: "OK", back to the drain, state 1 after move_ms
//   CSE0/1, CSM0/1  sound at the end / at motion, "OK"
// Anything else: "ER".
// State: state, tube, move_ms, moving_until, setups, sound_end, sound_motion.
//
// FC20: 9600 baud (also 4800). Replies begin with "$".
//   $?IT    "$FC20-SW1.4-2"
//   $?C     "$C" + the tube in hex; "$R" while moving (move_ms); "$N" in
//           error (error 1)
//   $NEXT   "$Y" (the next tube), "$N" past the last one (tubes)
//   $BEGIN  "$Y" (back to the drain, tube 0)
// Anything else: "$N".
// State: tube, tubes (80), move_ms, moving_until, error.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

DollarModel Chf122scModel();
DollarModel Fc20Model();

}  // namespace vsim::fluidics
