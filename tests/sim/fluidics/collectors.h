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
//
// FC203B / FC204 (19200, also 4800 and 9600): every byte is exchanged
// singly. A byte with bit 7 set selects a unit: the unit whose address it
// carries echoes it, others keep quiet. Then LF opens a buffered command
// (answered LF, or 0xA3 while busy: busy_lfs counts how many LFs get that),
// whose characters are echoed one by one and which runs at its CR ("G" and
// three digits run without one); any other byte is an immediate command,
// whose reply goes out a character at a time, each after the host's ACK
// (0x06), the last with bit 7 set.
//   immediate  "%"  the model text, "v", the version ("203Bv4.10")
//              "Y", "X"  "M" while the arm moves, else "R"
//              "T"  the tube (on the wire: x 4 for the 21LV racks) in decimal
//   buffered   "V0" collect, "V1" waste, "T%03u" a tube (moves for move_ms),
//              "KE" the drain, "L0"/"L1" remote/local (the FC204 the other
//              way round), "G%03u" beeps
// State: address (6), fc204, tube, valve (1 collect), remote, beeps,
// move_ms, moving_until, busy_lfs, mode (internal), wrong_echo (that many
// selections echoed wrong).

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

DollarModel Chf122scModel();
DollarModel Fc20Model();
DollarModel Fc203bModel(bool fc204 = false);

}  // namespace vsim::fluidics
