// The evaporative light-scattering detector SEDEX on the line engine
// (dollar_sim.h, framing EndOnly): 115200 8N1, or TCP behind the maker's
// LAN module (vsim::HashSim(SedexModel()).ServeTcp). Commands are ASCII
// without a terminator, each ending with the letter "A"; replies carry no
// terminator either and share the byte stream with the data packets.
//
// Commands (the "A" left off) and replies:
//   ID?     "ID" + model + " " + serial, blank-padded to 24 bytes
//   VER?    "VER" + month (2) + year (2) + three version characters (10 bytes)
//   PWD?    "PWD" + "D" standby / "I" init / "M" measuring
//   PWDG    enter standby; PWDE wake up (measuring after wake_ms)
//   F?      "F" + filter time constant in ms, 5 digits;  F ddddd sets it
//   TO?     "TO" + set temperature, 3 digits;           TO ddd sets it
//   O1?     "O1" + offset mV, 4 characters ("%04d": "-005", "0012"); O1 .... sets it
//   G?      "GDY" (auto) or "G" + gain, 2 digits;       GDY, G dd set it
//   L?      "LON" / "LOFF";   LON, LOFF set the light
//   V?      "VOPEN" / "VCLOSED";   VOPEN, VCLOSE set the valve
//   LLT?    light hours, 5 digits + "H"
//   SLT?    "S" + device hours, 6 digits
//   STP3    start the data stream; STP0 stop it
//   Z       autozero (counted);  E  exit remote (counted)
// Anything else: no answer.
//
// Data packets while the stream runs, one every packet_ms (100) of the
// device's clock, 12 bytes: "S", u16 device time counter in ms (big-endian,
// wrapping at 65536), "0" or "-", u32 signal magnitude big-endian (mV x
// 464), then "T" + temperature in °C or "P" + pressure in 0.1 bar, three
// ASCII digits, the two in turn.
//
// State (named numbers, DollarSim::Set / Get):
//   state (0 standby, 1 init, 2 measuring), wake_ms, filter_ms, temp_set,
//   offset, gain (0 auto, 1..10), light, valve, light_hours, device_hours,
//   stream, packet_ms, counter (the next packet's), signal_mv, temperature,
//   pressure (bar), packets (sent), autozeros, exits;
//   faults: counter_jump (added to the next packet's counter once),
//   junk_bytes (this many bytes of noise before the next packet),
//   split_packets (this many coming packets go out in two parts),
//   short_packets (this many coming packets lose their last byte).
// Texts: id_model ("100LT"), id_serial, version ("VER0424123").
#pragma once

#include <cstdint>
#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel SedexModel();

// One data packet as the device sends it (for tests that build the stream
// by hand).
std::string SedexPacket(uint16_t counter, double signalMv, char kind, int value);

}  // namespace vsim::meters
