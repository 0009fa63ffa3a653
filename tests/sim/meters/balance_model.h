// The laboratory balances PB3002 (2400 baud, 7 data bits, even parity) and
// PX5202 (9600 8N1), MT-SICS over the line engine (dollar_sim.h, framing
// EndOnly): commands end with CR LF, replies too (a pty does not carry
// parity or data bits, so only the rate is checked).
//   SI     "S S     12.345 g": the state ('S' stable, 'D' dynamic, '+'
//          overload, '-' underload) and the weight now
//   I2     I2 A "model capacity"   I3 firmware   I4 serial   (quoted)
//   @      reset: I4 A "serial"
//   ZI / TI  zero / tare now: "ZI S" ("ZI D" while dynamic)
//   TAC    clear the tare: "TAC A"
//   K 2 / K 1  keys locked (remote control) / free again: "K A"
//   PWR 1 / PWR 0  on / off: "PWR A"
// Switched off it answers every command but PWR with "EL". Anything else:
// "ES".
//
// State: power, grams (the load on the pan), tare, flow_g_min (grams a
// minute added to the load as its clock runs), dynamic, overload, locked,
// zeros, tares. Texts: model, capacity, firmware, serial.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel BalanceModel(int model = 0);  // 0 PB3002, 1 PX5202

}  // namespace vsim::meters
