// HVR2010_2100, the ZANTO isocratic pump built for another firm, on the
// ZANTO's commands and state (model_zanto.cpp): identification "$HVR-" +
// model code + "-SW" + firmware + "-SN" + serial, and its own model table
// (0 "010" analytical, 1 "100" preparative, 2 "050", 3 "005").
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel HvrModel() { return dollar::IsocraticPump("HVR2010_2100", "$HVR"); }

}  // namespace vsim
