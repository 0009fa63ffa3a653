// RQ10+, the sample concentrator, a later form of the SKO202 column oven on
// the same state (model_sko202.cpp): 9600 8N1, identification "$?IT"
// ("$RQ10+-A-SW1.2-SN77"), temperatures answered with their heads ("$TS300",
// "$TA452", "$CS" and eight hexadecimal digits) and set with "$TS" and three
// digits; the status query and the debug switch ("$TAON": the temperature
// unasked as "$TA" lines) exist whatever the firmware.
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel Rq10Model() { return dollar::Thermostat("RQ10+", true); }

}  // namespace vsim
