// The multimeter MS8218 with its RS232 output switched on, on the line
// engine (dollar_sim.h; it takes nothing): 2400 baud (even parity on the
// real line). Every period_ms of its clock it sends one 8-byte frame, with
// no gap or delimiter between frames:
//   byte 0  0xA0 + the range index (0..7)
//   byte 1  the function code (0..21), bit 5 overload, bit 6 hold
//   byte 2  bits 0-1 max/min (1 max, 2 min, 3 both), bit 2 relative,
//           bit 3 low battery, bit 4 automatic range, bit 5 negative
//   bytes 3-7 the five display digits, each a byte 0..9
//
// State: function, range, display (the five digits as a number 0..99999),
// negative, overload, hold, maxmin, relative, low_battery, auto_range,
// period_ms (400), streaming, frames; faults: bad_digits (this many coming
// frames carry a digit byte of 10), junk_bytes (bytes before the next
// frame that are no frame start), split_at (> 0: the next frame goes out in
// two parts, cut there).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Ms8218Model();

}  // namespace vsim::meters
