// Other makers' pumps on their own serial protocols, on the line engine
// (dollar_sim.h, framing EndOnly).
//
// P6000 (9600 8N1): 16-byte frames both ways, "!", address "%02u", command
// "%03u", six data characters ("%6d" or text), checksum "%03u" (bytes 0-11
// summed modulo 256) and LF. A command is acknowledged by the single byte
// "#"; a query by a frame with its command. Frames to another address, with
// a wrong checksum or of another length get nothing (counted in bad_frames).
//   1 (to address 0 or its own)  its address      2, 3  the serial's halves
//   4   state x 100000 + flow x 10                 6     the firmware text
//   10  flow x 10       13 high, 14 low limit (0.01 MPa)
//   15  run             16 stop                    18  report period code
// With a report period code n > 0 it sends its pressure every n x 50 ms as
// a frame from address 30, command 90, data the pressure in 0.01 MPa.
// State: address, state, flow10, high, low, report_code, pressure (0.01
// MPa), serial_hi, serial_lo, firmware (text), bad_frames, reports.
// Faults: bad_sum (that many reply frames with a wrong checksum),
// reports_first (that many replies get a pressure report sent before them),
// other_frame (that many acknowledgements replaced by a frame of command
// 99), silent (no answers at all while set).
//
// LINAR1000 (9600 8N1): commands and replies end with CR. "?" the
// identification; "P00".."P07" orders ("OK"; "N" when refuse is set);
// "P02" the status "P02" and the state digit; "P10"/"P11"/"P12" with four or
// more hex digits set flow (ul/min), high limit and hysteresis (0.1 MPa);
// "P50"/"P51"/"P53" actual flow, pressure and volume as "P5x" and hex;
// "P60"/"P61"/"P62" the set values read back. Anything else: "N".
// A run command reaches state 1 after start_ms; a stop state 0 after
// stop_ms; volume grows with the flow while it runs.
// State: pump (the state digit), control (1 remote), flow_ul, high10,
// hyst10, pressure10, volume100, start_ms, stop_ms, refuse, pulses, fills,
// drains, going_at, going_to.
//
// SEPAR3, SEPAR-T and SEPAR-T2 (9600 8N1, "$" lines with CR): heads A, B
// and C run ("$RUNA") and stop ("$STOPB", "$STOP" all) and have a flow in
// 0.1 l/min ("$A%04X" sets it, "$?FA" reads it); "$?RA" answers "$ON" or
// "$OFF"; "$P%02X" the pressure limit in bar ("$?P"); "$?PA" the pressure in
// bar, "$H" while over_range is set. The SEPAR-T kinds also take "$PD%02X"
// (piston limit, "$?PP"), "$?PPA" (piston pressure, "$H" while piston_over)
// and "$?TA" (temperature). Identification "$?IT": "$PSEPAR3-200-SW2.03",
// "$SEPAR-T-SW1.10", "$SEPAR-T2-SW1.12". Writes answer "$N" while refuse
// is set; unknown commands "$N".
// State: run_a, run_b, run_c, flow_a, flow_b, flow_c, limit, piston_limit,
// pressure, piston_pressure, temperature, over_range, piston_over, refuse.
//
// PCPP2C (9600 8N1, "$" lines with CR): "$RUN"/"$STOP" (pump), "$F%04X" flow
// in ml/min, "$P%02X" limit in 0.1 MPa, the inlet "$WASH", "$SAMP" or the
// gradient "$G%02X" (A in %); "$?PU" "$ON"/"$OFF", "$?F", "$?P" hex, "$?V"
// "$W", "$S" or "$G" and A in hex, "$?PA" the pressure in 0.1 MPa ("$H" once
// it is above the limit). Identification "$PCPP2C-SW1.2-SN55". Writes answer
// "$N" while refuse is set.
// State: pump, flow, limit, inlet (0 gradient, 1 wash, 2 sample), a_percent,
// pressure, refuse.
#pragma once

#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

// A P6000 frame as both sides form it: `data` is the six data characters.
std::string P6000Frame(unsigned address, unsigned command, const std::string& data);
std::string P6000Number(long n);  // "%6d"

DollarModel P6000Model();
DollarModel Linar1000Model();
// kind: 0 SEPAR3, 1 SEPAR-T, 2 SEPAR-T2.
DollarModel SeparPumpModel(int kind);
DollarModel Pcpp2cModel();

}  // namespace vsim::fluidics
