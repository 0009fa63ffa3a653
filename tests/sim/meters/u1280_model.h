// The handheld multimeters U1281A and U1282A, on the line engine
// (dollar_sim.h, framing EndOnly): 9600 8N1; SCPI-style commands ending in
// CR LF, replies ending in CR LF.
//   *IDN?       "Keysight Technologies,U1282A,MY12345678,V1.05"
//   FETC?       the primary reading in the function's base unit, signed
//               ("+1.23450000E+00"); an overload "+9.90000000E+37"
//   FETC? @2    the secondary display (temperature), signed
//   STAT?       a quoted status string of 24 characters: position 1 min/max
//               recording, 2 relative, 5 peak, 8 hold, 16 the rotary
//               switch digit, 18 low battery
//   CONF?       the quoted function ("VOLT", "VOLT:AC", "CURR", "CURR:AC",
//               "RES", "CONT", "DIOD", "CAP", "TEMP")
//   CONF? @2    the secondary display's function ("TEMP" or "NONE")
//   SYST:BATT?  the battery charge in %
//   SYST:BEEP, SYST:BLIT 1, SYST:BLIT 0   no reply (counted)
// A command it does not know: "*E" (an error of the meter).
//
// State: reading, overload, temperature, second_temp (1: the second display
// shows a temperature), battery, rotary (1..9), function (0..8 as listed),
// minmax, rel, peak, hold, low_battery, beeps, backlight. Text: model.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel U1280Model();

}  // namespace vsim::meters
