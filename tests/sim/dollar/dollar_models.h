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
DollarModel MorvelinModel();
DollarModel Drav2600Model();
DollarModel GreskModel();
DollarModel Z3150Model();
DollarModel KranModel();
DollarModel SolkaModel();
DollarModel RizuviZereModel();
DollarModel Skd3083_6Model();
DollarModel Skd3083_7Model();
DollarModel Skd3083SmModel();
DollarModel Skd3084Model();
DollarModel Skd3071Model();
DollarModel VirkaModel();
DollarModel Rq10Model();
DollarModel HvrModel();
DollarModel BraskonModel();
DollarModel SelkoteModel();
DollarModel ZovDollarModel();
DollarModel ZovHash19200Model();
DollarModel ZovHash38400Model();

// The "$" family and its "#"-line relatives in the order of the functions
// above (see tests/sim/README.md for the table), then the "#"-line
// "PULDO-MOSK" (sim/digital_source_sim.h) and the streaming "GANTRO1000"
// (sim/adc/usb_adc_sim.h).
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
// A query that answers a state value, rounded, in `format` ("$%ld").
DollarHandler Reading(const char* name, const char* format = "$%ld");
// The lamp's tick: "lamp" 1 (warming up since "lamp_since") turns 2 once
// "lamp_warmup_ms" have passed (never while that is negative), and while it
// is not 0 the tick's time goes into its hours ("life_hours" and the part of
// the next hour, "life_ms"). True when the lamp came on in this tick.
bool LampTick(DollarCall& c);
// A command that counts itself in `name` and says "$Y".
DollarHandler Count(const char* name);

// The variable-wavelength detector that MORVELIN and DRAV2600 both are: the
// identification is prefix-code-SWfirmware-SNserial, the code naming the
// model with the secondary lamp or the one without.
DollarModel VariableWavelength(const char* name, const char* prefix, const char* codeWith, const char* codeWithout,
                               const char* firmware, const char* serial);

// The column oven (headed false) or the sample concentrator built from it
// (headed true: "$?IT", replies with their heads, "$TS" to set, 9600 baud).
DollarModel Thermostat(const char* name, bool headed);

// The fixed-wavelength detector of ZELM, VORNATIN, BRASKON and SELKOTE with
// its identification reply.
DollarModel FixedWavelength(const char* name, const char* id);

// The isocratic pump ZANTO and its twin HVR2010_2100 (prefix "$HVR", which
// also selects the twin's model table).
DollarModel IsocraticPump(const char* name, const char* prefix);

// The gradient pump core of SKP5050, SKP5100 and VIRKA: `ident` makes the
// "$V" reply; `rows` names the flow-step rows by type, one letter each:
// "c" 0.1 ml/min up to 50.0 (limits to 28.0 MPa), "f" 0.01 up to 9.99 (39.5
// and 40.0), "h" 0.1 up to 100.0 (14.9 and 15.0); other types take the first.
DollarModel GradientPumpRows(const char* name, std::function<std::string(const DollarCall&)> ident,
                             const char* variant, const char* firmware, const char* rows, double flowSteps,
                             double high);

// The "#"-line pumps (SOLKA, RIZUVI_ZERE): the pump core with its model
// text ("#DNr") and flow range in flow steps; the reply helpers repeat the
// command's three letters.
DollarModel HashPump(const char* name, std::function<std::string(const DollarCall&)> modelText,
                     std::function<long(const DollarCall&)> minFlow, std::function<long(const DollarCall&)> maxFlow);
DollarReply HashReply(const DollarCall& c, const std::string& data);
// The pump core's state digit (0 idle ... 8 factory calibration, see model_solka.cpp).
long HashPumpState(const DollarCall& c);
DollarHandler HashRead(const char* name, const char* format);
DollarHandler HashNumber(const char* name, size_t digits, std::function<long(const DollarCall&)> lo,
                         std::function<long(const DollarCall&)> hi);

}  // namespace dollar

}  // namespace vsim
