// The universal counter BK Precision 1823A, on the line engine
// (dollar_sim.h, framing EndOnly): 9600 8N1, commands end with CR. Only the
// data request is answered:
//   D1     the display: the reading right-aligned in 10 characters, then
//          the unit in 4 ("  12.34567MHz "), CR; 14 characters before it.
//          Functions 0-2 (frequency of input A, B, C) show MHz, kHz or Hz,
//          3 (period) and 7 (time interval) uSEC, mSEC or SEC, 4 (total),
//          5 (RPM) and 6 (ratio) a bare number.
//   Fn     function 0..7;  Gn gate 0..3;  Hn hold 0 off, 1 on, 2 toggle
//   R1 / R0  remote / local control
// Holding, it shows the reading it had when the hold began.
//
// State: hz (the input's frequency), seconds (the measured time), count,
// function, gate, hold, remote, held (the display while holding, -1 none).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Bk1823aModel();

}  // namespace vsim::meters
