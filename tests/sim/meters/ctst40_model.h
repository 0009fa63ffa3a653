// The temperature test chamber CTS T-40, on the line engine (dollar_sim.h,
// framing KeysOnly: its framed and its bare commands are played byte by byte
// in the key handler): 19200 baud (odd parity on the real line).
//
// On its serial line a command comes framed: STX, the address 81, the
// command's bytes with bit 7 set, a check byte (81 XOR the command's 7-bit
// bytes, bit 7 set), ETX; the reply is framed the same way. Bare commands
// (what its network port hears, e.g. through vsim::HashSim::ServeTcp) are
// known by their shape and answered bare.
//   C          "CCTS;V2.31;T-40/50;40123"  (maker, firmware, model, serial)
//   S          "S" + running '0'/'1' + error '0'/'1' + "000000" + the error
//              number (at least 10 characters)
//   A0         "A0 " + actual temperature + " " + set point ("A0 023.5 025.0")
//   s1 1 / s1 0  on / off: "s1"
//   s3 0 / s3 1  pause / continue: "s3"
//   a0 nnn.n   a new set point: "a"
// Anything else: "?".
//
// State: running, paused, error, actual, set_point, tau_ms (the chamber's
// time constant; 0: at once), bad_checks (this many coming framed replies
// carry a wrong check byte).
#pragma once

#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel CtsT40Model();

// A command or reply framed for the serial line.
std::string CtsT40Frame(const std::string& text);

}  // namespace vsim::meters
