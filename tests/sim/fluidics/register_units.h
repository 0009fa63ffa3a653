// Two units that speak a register protocol without a lead byte, commands and
// replies ended by CR, on the line engine (framing EndOnly): a letter, a
// two-digit register, fixed-width upper-case hex fields; "OK" to orders and
// writes, the register and its hex data to reads, "ER" to anything else.
//
// SEPARFLOW (9600 8N1), fraction collector with a valve time table:
//   "?" "FLOW_5"; F00 stop the program, F01 start it, F02 "F02" + status byte
//   (low digit: 0 stopped, 1 running, 2 done; high digit status_high), F05 /
//   F06 keyboard lock / unlock, F07 next vial now, F10 + entry (2) + time (4,
//   0.1 min) sets entry 1..10, F20 + entry (2) answers "F20", the entry and
//   its time, F30 the vial count, F31 the program time (0.1 min).
//   While running the program time passes; each non-zero valve time it
//   passes moves to the next vial; past the last non-zero time the program
//   is done.
//   State: state, status_high, locked, vial, time10 (0.1 min), t1..t10,
//   started_at (instrument ms of the program start).
//
// PP03 gradient pumps (9600 8N1): "?" the text id ("PUMP_P1" for the PP03C-G,
//   "PP03_A1", ...); P00/P01 pump off/on, P02 "P02" + pump digit + gradient
//   digit (0 stopped, 1 running, 2 done), P03/P04 gradient program stop/start,
//   P05/P06 keyboard, P10/P11/P12 + 4 hex: flow (ml/min), limit and
//   hysteresis (bar), P13 + segment (2) + A (2) + B (2) + time (4) for
//   segments 0..10, P20/P21/P22 read them back, P23 + segment answers "P23",
//   the segment, A, B and time, P30 actual flow, P31 pressure, P33 "P33" +
//   running segment + A + B, P34 program time (0.1 min).
//   The running segment is the last whose time the program time has reached;
//   past the last segment with a non-zero time the program is done.
//   State: pump, gradient, locked, flow, limit, hyst, pressure, time10,
//   started_at, a0..a10, b0..b10, s0..s10 (segment times, 0.1 min),
//   composition_a / composition_b (>= 0: what P33 answers instead).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

DollarModel SeparflowModel();
DollarModel Pp03Model(const char* id = "PUMP_P1");

}  // namespace vsim::fluidics
