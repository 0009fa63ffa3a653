// The multiposition valve actuator control modules (VICI-ACTUATOR, and the
// NVV7000 built on them), 9600 8N1, on the line engine (framing EndOnly):
// ASCII commands ended by CR, replies ended by CR.
//
// A module with an id (0..9) takes commands that begin with its id's
// character ('0' for address 1) and answers them with that character and a
// blank before the reply; commands without an id character are taken too.
// "*VR" (never addressed) answers the id character and the version, or "Bad
// command" while the module has no id (id -1).
// Families: 0 I-PD ("VR": "I-PD-MTSNR2.15", "NP = n", "CP": "Position is =
// n" or "= A"/"= B"), 1 UA_MAIN ("UA_MAIN_V1.12", "NP = n", "CP": "CP05" or
// "CPA"), 2 C5x/C6x ("C5x_ C6x_ 2.30 2010", "RC": "C55 multi-position,
// 10-port, ..." or "C52 two-position ...", "CP": bare "05" or "A").
//   "GOA"/"GOB" (two-position), "GO%02u", "CW%02u", "CC%02u" move, taking
//   move_ms; until then "CP" answers the old position. "SMF"/"SMA": "SM = F"
//   / "SM = A". "LRN" learns the stops (counted). "SN": "SN = 40711", or "Bad
//   command" while no_serial. "LG0", "IFM1" (answered "IFM = 1"), "E-",
//   "LF-", "IC+" set a module up (counted in setups).
// Faults: ignore_moves (that many move commands are not carried out),
// stuck (moves never end).
// State: id, family, positions, position, target, moving_until, move_ms,
// rotation (0 F, 1 A), learns, setups, moves, ignore_moves, stuck, no_serial.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::fluidics {

DollarModel ValveActuatorModel(int family = 0, int positions = 10, int id = 0);

}  // namespace vsim::fluidics
