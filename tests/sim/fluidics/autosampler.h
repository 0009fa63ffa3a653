// The HT300L, HT310L and HT300LV autosamplers (9600 8N1), on the line engine
// ("$" lines ended by CR). A frame is "$" and two upper-case hex digits a
// byte: command, two zero bytes, the status word (low byte first; zero in
// requests), the length L = 2n + 16 (high byte first), n data bytes and the
// XOR of every character between "$" and the checksum digits. A request
// with a wrong checksum or length gets nothing (counted in bad_requests).
//   0x01 status (10 data bytes: the state code and zeros)
//   0x02 keyboard lock (1 byte)         0x03 identification (9 bytes: model
//   code, side bit, five firmware characters, two zeros)
//   0x06 / 0x09 inject (method, vial position, derivatization position,
//   presolvent, postsolvent): 0x06 runs at once, 0x09 waits for GCREADY
//   0x07 start-up   0x0A abort   0x0B washing (solvent, volume, cycles, 0)
//   0x11 configuration (14 bytes)  0x12 read method (29 bytes)
//   0x13 write method (echoes the 29-byte block)  0xFF serial number text
// The status word: state code (0 ready, 1 running, 2 wait GC, 3 checking
// vial, 7 washing, 8 error, 10 aborted) | 0x100 GCREADY | 0x200 keyboard
// locked | 0x400 injection failed | 0x800 and 0x1000 the vial check.
// An injection checks its vial (state 3 with 0x800 for check_ms) and runs
// for inject_ms; with vial_missing 1 the check ends in state 0 (2: with
// 0x1000 as well), with fail_injection the run ends in state 8 with 0x400.
// State: model_code (1 HT300L, 17 HT310L, 18 HT300LV), side, state, gcready,
// locked, failed, check_bit, check_failed, phase_until, next_state,
// check_ms, inject_ms, wash_ms, abort_ms, vial_missing, fail_injection,
// injections, last_vial, last_deriv, last_pre, last_post, last_cmd, washes,
// wash_volume, wash_cycles, tray (0x10, 0x40, 0x6E), syringe, startups,
// bad_requests, and the faults echo_other, nonzero_byte, bad_sum,
// short_status, short_ident, short_config, short_method (each: that many
// replies). Texts: firmware (five characters), serial (behind an "H"),
// method (the 29-byte block, two hex digits a byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

// One frame as both sides write it, without its CR.
std::string Ht3x0lFrame(uint8_t command, uint16_t status, const std::vector<uint8_t>& data);

DollarModel Ht3x0lModel(int modelCode = 1);

}  // namespace vsim::fluidics
