// SELKOTE, the small UV-VIS detector with an interference filter: the ZELM's
// commands, line and state (model_zelm.cpp) with its own identification
// ("$SELKOT-F-SW1.9-SN0101"), the filter's wavelength ("$?WLFLT", state
// filter_nm) and, since nothing ever takes remote control of it, the serial
// line in control from power-up.
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel SelkoteModel() {
    DollarModel m = dollar::FixedWavelength("SELKOTE", "$SELKOT-F-SW1.9-SN0101");
    for (auto& [name, value] : m.values)
        if (name == "control") value = 1;
    m.values.push_back({"filter_nm", 254});
    m.commands.push_back({"$?WLFLT", "", dollar::Reading("filter_nm")});
    return m;
}

}  // namespace vsim
