// The "$"-line instruments the simulator can play, each from its protocol
// description: its line, command table, state and behaviour over time. The
// state names each model keeps are listed in its own file's opening comment;
// tests read and set them through DollarSim::Get/Set/Text/SetText.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace vsim {

DollarModel Skd3070Model();
DollarModel ZelmModel();
DollarModel VornatinModel();
DollarModel ZantoModel();
DollarModel Skp5050Model();
DollarModel Skp5100Model();
DollarModel Sko202Model();

// "SKD3070", "ZELM", "VORNATIN", "ZANTO", "SKP5050", "SKP5100", "SKO202",
// and the "#"-line "PULDO-MOSK" (sim/digital_source_sim.h).
std::vector<std::string> DollarModelNames();
// The model of that name; throws std::invalid_argument for any other.
DollarModel DollarModelNamed(std::string_view name);

// Pieces the model files share.
namespace dollar {

inline DollarReply Yes() { return std::string("$Y"); }
inline DollarReply No() { return std::string("$N"); }
inline DollarReply OnOff(bool on) { return std::string(on ? "$ON" : "$OFF"); }
// The decimal argument of a command whose form holds only digits.
long Number(const std::string& digits);

}  // namespace dollar

}  // namespace vsim
