// A dial indicator with Digimatic output behind its serial interface unit,
// on the line engine (dollar_sim.h, framing EndOnly): 9600 8N1. The
// request "1" and CR is answered with the reading: "01A", the value with
// its sign, CR ("01A+012.345" in mm; an indicator set to inches answers
// with four decimals, "01A+01.2345"). Anything else: no answer.
//
// State: mm (the deflection in mm), inch (1: the indicator shows inches),
// channel (the unit's channel number, 1), requests.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel DigimaticModel();

}  // namespace vsim::meters
