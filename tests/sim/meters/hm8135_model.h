// The RF generator HM8135, on the line engine (dollar_sim.h, framing
// EndOnly): 19200 8N1 (also 2400, 4800, 9600); commands end with LF. It
// answers every command, a setting too, with XOFF (0x13), the text and XON
// (0x11). Several SCPI commands may share a line, separated by "; "; the
// answers of the queries among them are joined by CR.
//   *IDN?          "HAMEG,HM8135,<serial>,V<firmware>"
//   RM1 / RM0      remote / local
//   :SYST:ERR?     "0,\"No error\""
//   :FREQ:MODE FIX, :POW:UNIT DBM   taken
//   :OUTP? / :OUTP n       RF output 1 / 0
//   :FREQ? / :FREQ n       carrier in Hz
//   :POW? / :POW n         level in dBm
//   :AM:STAT? / :AM:STAT n, :FM:STAT? / :FM:STAT n   modulation on / off
//   :AM:INT:SHAP? / :AM:INT:SHAP m, :FM:INT:SHAP? / ...  the shape mnemonic
//   :AM:INT:FREQ?, :FM:INT:FREQ? (Hz), :AM:DEPT? (%), :FM:DEV? (Hz) and their
//   settings
// A header it does not know: the answer text "ERR".
//
// State: rf, freq_hz, level, am, fm, am_freq, am_depth, fm_freq, fm_dev,
// remote, settings (count of set commands). Texts: am_shape, fm_shape,
// serial, firmware.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Hm8135Model();

}  // namespace vsim::meters
