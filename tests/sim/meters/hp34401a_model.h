// The digital multimeters 34401A (serial, 9600, 2 stop bits, DTR/DSR on
// the real line; a pty carries no modem lines) and the LAN models 34410A
// to 34470A (vsim::HashSim(Hp34401aModel(1)).ServeTcp), SCPI on the line
// engine (dollar_sim.h, framing EndOnly): commands end with LF, replies too.
//   *IDN?        34401A: "HEWLETT-PACKARD,34401A,0,11-5-2" (no serial: it is
//                kept in the calibration string); LAN: "Keysight
//                Technologies,34465A,MY12345678,A.02.14-02.40-02.14"
//   CAL:STR?     "\"SN:<serial>\""
//   SYST:ERR?    the oldest error, "+0,\"No error\"" when none
//   STAT:OPER:COND?  "+16" while measuring, else "+0"
//   CONF:VOLT:DC r,DEF ... CONF:TEMP DEF   the function (a range AUTO, MIN,
//                MAX); *CLS, *RST, SYST:RWL, SYST:LOC, SYST:BEEP, ABOR,
//                FORM:DATA ASC, SAMP:COUN n, TRIG:SOUR IMM, TRIG:DEL:AUTO
//                ON, TRIG:COUN INF taken without a reply
//   READ?        34401A: from now on a reading every period_ms, each
//                followed by a comma ("+1.23456789E+00,"), until the next
//                command
//   INIT         LAN: measuring into the reading memory, a reading every
//                period_ms
//   R?           LAN: the memory as a definite-length block ("#" + digit n
//                + n length digits + the readings joined by commas), emptied
//   0x03         the interface's device clear, a byte of its own where a
//                command would begin: ends the pushed readings, no reply
// A command it does not know goes into the error queue (-113).
//
// State: lan (0 34401A, 1 LAN model), value (the reading in the base unit),
// overload (readings "+9.90000000E+37"), period_ms (200), streaming,
// measuring, function (0..9 as CONF is given), range (0 AUTO, 1 MIN, 2 MAX),
// sample_count, remote, beeps, clears, resets, errors (queued), device_clears. Texts:
// serial, memory.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Hp34401aModel(int lan = 0);

}  // namespace vsim::meters
