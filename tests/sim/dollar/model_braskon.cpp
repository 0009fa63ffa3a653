// BRASKON, the UV-VIS detector whose wavelength is set by hand on the unit:
// the ZELM's commands, line and state (model_zelm.cpp) under its own
// identification. Status: 0 lamp off, 1 lamp warming, 2 ABS mode, 3 TEST
// mode, 4 autozero, 5 error.
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel BraskonModel() { return dollar::FixedWavelength("BRASKON", "$BRASKON-2-SW1.4-SN0301"); }

}  // namespace vsim
