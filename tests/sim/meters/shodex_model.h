// The differential refractive-index detectors RI-101, RI-102 and RI-104 on
// the line engine (dollar_sim.h): 9600 baud, 2 stop bits (even parity on
// the real line; a pty does not carry parity, so it is not checked).
// Commands are two letters, optional ",arguments", and LF; query replies
// repeat the letters, a comma and the data, and end with 0x1A. Set
// commands get no reply; one the unit refuses (an argument out of range,
// or any set but "IR" while it is under keyboard control) is answered with
// NAK (0x15) and 0x1A, which the station finds waiting on its port.
//
//   DC          "DC," + the raw count in hex: A + signal x B / S, S = 128
//               (integration range 125) or 512 (500); the RI-102 ten times
//   CT          "CT," + set temperature "," actual temperature (whole °C;
//               0 set means off, the cell then at the room's 25 °C)
//   CB          "CB," + offset in tens of mV
//   CP          "CP," + integration range index (hex) "," recorder range
//               index + 1 (hex) "," polarity "+"/"-" "," purge 0/1 ","
//               response index + 1 "," sampling time in tenths; fields two
//               digits wide, so the reply is 20 characters
//   ER          "ER," + error word in 6 hex digits (bit 7: remote control)
//   DM          "DM," + constant A (hex) ",0," constant B (hex)
//   CV          "CV," + seven fields, the seventh the firmware, then CR
//   TS,n  set temperature (0, or 30..50)    IG,x integration range (0, 1)
//   RG,x  recorder range + 1 (1..c)         PL,c polarity ('+' or '-')
//   SV,c  purge ('0' or '1')                RP,n response index + 1 (1..8)
//   SS,n  sampling time in tenths (1..20)   BL,n offset in tens of mV (0..50)
//   IR,1 / IR,0  remote / keyboard control  AZ   autozero (the count
//               returns to A for the present signal)
//
// State: model (0 RI-101, 1 RI-102, 2 RI-104), riu (the refractive index
// difference the cell sees, uRIU), zero (riu at the last autozero),
// temp_set, temp_actual (follows temp_set with temp_tau_ms; 0: at once),
// int_range, rec_range, polarity (0 +, 1 -), purge, response, sampling,
// offset (tens of mV), remote, errors (the error bits beside bit 7),
// const_a, const_b, autozeros, refused. Text: firmware.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel ShodexRiModel();

}  // namespace vsim::meters
