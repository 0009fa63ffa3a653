// The precision thermometer TM-917 with its RS232 output, on the line
// engine (dollar_sim.h; it takes nothing): 9600 8N1. Every period_ms of
// its clock it sends one 16-byte frame: STX, "41", the unit code ("01"
// Celsius, "02" Fahrenheit), the sign ('0' positive, '1' negative), the
// decimal-point code ('0'..'3': that many decimals), eight digits, CR.
//
// State: celsius (the temperature it measures), fahrenheit (1: shows °F),
// decimals (2), period_ms (1000), streaming, frames, no_reading (this
// many coming frames carry 0x18 in place of digits, as a probe that is
// out), other_frames (this many coming frames say "42"), split_at (> 0: the
// next frame goes out in two parts, cut there).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Tm917Model();

}  // namespace vsim::meters
