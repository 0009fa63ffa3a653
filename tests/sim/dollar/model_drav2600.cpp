// DRAV2600, the variable-wavelength detector built for another firm: the
// MORVELIN's commands, line and state (model_morvelin.cpp); its
// identification names the model by its wavelength range, "800" for the
// model with the secondary lamp (model 0) and "600" for the one without
// (model 1).
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel Drav2600Model() { return dollar::VariableWavelength("DRAV2600", "$DRAV", "800", "600", "1.0", "12"); }

}  // namespace vsim
