// The digital thermometers ALMEMO 2490-2 and 2190-2, on the line engine
// (dollar_sim.h, framing KeysOnly: commands have no terminator and are
// known by their shape): 9600 8N1 (also 19200, 38400, 57600).
// Every command is echoed with CR LF; its output follows and ends with ETX.
//   s      the measured values: " 00: +021.35 °C" and " 01: ..." lines, a
//          channel without a sensor left out (sensor_b 0)
//   fN     selects the function N for the next "t0" only (no output)
//   t0     the function's text line: f0 the device line ("  A2490-2   V5.12
//          ..."), f1 the model ("AMR 2490-2"), f2 the serial number
//   P15    after f4: the sensor descriptions, "00:" and "01:" lines
//   X, N1, k1   set-up commands, counted (no output)
// A letter it does not know: ignored (no echo).
//
// State: model (0 A2490-2, 1 A2190-2), temp_a, temp_b, sensor_b (1: channel
// 01 connected), function, setups, silent (1: it answers nothing). Texts:
// serial, info_a, info_b.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel AlmemoModel(int model = 0);  // 0 A2490-2, 1 A2190-2

}  // namespace vsim::meters
