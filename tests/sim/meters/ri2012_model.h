// The refractive-index detectors RI2012 and RI2000 on the line engine
// (dollar_sim.h, framing KeysOnly: every byte is taken as it comes):
// 9600 8N1. A command is one letter, or three for "CP" and "CN"; no
// terminator. Replies are text lines ending with CR LF.
//
//   H      "OK"                      resynchronise
//   I      model, firmware and serial separated by spaces ("RI2012 V1.05 SN004711")
//   " "    the output voltage in µV, right-aligned in 11 characters
//   T      the cell temperature in thousandths of °C, right-aligned in 8
//   B      the optical balance in thousandths of %, right-aligned in 8
//   U      heating on at the present set temperature, or, when already on,
//          the set temperature one degree up (past 55 back to 35); the
//          reply is the set temperature, a whole number
//   O      heating off: "Heating OFF"
//   Z      autozero (the voltage counts from the present signal); no reply
//   CP1 / CP0   purge on / off; CN1 / CN0 polarity inverse / normal; no reply
//
// Event markers: SetText("event", "!SE") puts the text behind the value of
// the next event_count replies to " ", T, B, U and O (the detector's
// way of telling a mark or an injection), e.g. "     123456 !SE".
//
// State: model (0 RI2012, 1 RI2000), signal_uv (the voltage the cell
// gives), zero_uv, heat, temp_set, temp_actual (follows with temp_tau_ms
// while heating, else towards room; 0: at once), room, balance (thousandths
// of %), purge, inverse, autozeros, event_count. Texts: firmware, serial,
// event.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Ri2012Model(int model = 0);  // 0 RI2012, 1 RI2000

}  // namespace vsim::meters
