// The force gauge CENTOR EASY set to continuous transmission, on the line
// engine (dollar_sim.h; it takes no commands): 9600 8N1 (it also follows
// 2400, 4800 and 19200 when told). Every period_ms of its clock it sends
// one reading line: CR, the value right-aligned in seven characters with
// three decimals, the unit, TAB ("\r  1.234kN\t").
//
// State: force (in the unit shown), unit (0 kN, 1 daN, 2 N, 3 kg, 4 lb,
// 5 oz), period_ms (50), streaming, lines (sent), junk_bytes (this many
// bytes of noise before the next line), short_lines (this many coming lines
// lose their TAB).
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel CentorModel();

}  // namespace vsim::meters
