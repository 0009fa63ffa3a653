// The sound level meter DT-8852 on its USB serial port, on the line engine
// (dollar_sim.h, framing KeysOnly): 9600 8N1. With transmission on it
// streams, every period_ms of its clock, one burst of messages, each
// opened by the marker byte A5:
//   A5 0D dd dd A5 0C   the level, four packed BCD digits in 0.1 dB
//   A5 1B 00 / A5 1C 00 weighting A / C
//   A5 02 / A5 03       time weighting fast / slow
//   A5 40 / 30 / 4B / 4C  range auto 30-130 / 30-80 / 50-100 / 80-130
//   A5 06 hh mm ss      the meter's clock (when clock is on)
//   A5 0E               a status message the station skips
// Key bytes change the meter once each: 99 the weighting, 77 the time
// weighting, 88 the range (round the four). Other bytes are noise to it.
//
// State: level_db, weighting (0 A, 1 C), slow, range (0..3), clock (1: the
// clock message is sent), streaming, period_ms (100), bursts, keys,
// bad_bcd (this many coming levels carry a nibble above 9), split_at (> 0:
// the next burst goes out in two parts, cut there).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Dt8852Model();

}  // namespace vsim::meters
