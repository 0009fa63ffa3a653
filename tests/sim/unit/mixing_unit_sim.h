// The mixing unit (two multi-way valves and two digital outputs) on a
// pseudo-terminal, played by the line-instrument engine of
// sim/dollar/dollar_sim.h: "#" commands and replies, both ended by LF,
// 19200 baud, 8 data bits, no parity, one stop bit, no handshake.
//
// Valve 1 has 3 or 4 ports (letters A..D), valve 2 has 6, 10 or 12 ports
// (numbers); the model code ("C06", "C10", "C12", "D12", "D06": letter - 64
// = ports of valve 1, the number = ports of valve 2) decides which exist.
//
// Commands and answers (without their LF):
//   "#DNr"          "DNr" + name ("KORMEL-C06")
//   "#PLr"          "PLr" + port code (the model code, "C06")
//   "#HWr" "#SWr" "#SNr"   "HWr"/"SWr"/"SNr" + text
//   "#P1r"          "P1r" + letter of valve 1's port (A = port 1)
//   "#P2r"          "P2r" + valve 2's port, two digits ("07")
//   "#P1w" + letter "P1w" + the letter; a letter beyond the valve's ports,
//                   or anything but one letter: "P1wERR"
//   "#P2w" + 2 digits  "P2w" + the two digits; 00, a port beyond the valve,
//                   or another form: "P2wERR"
//   "#OXr"          "OXr" + "T"/"F" for output 1, then for output 2
//   "#OXw" + 2 of "T"/"F"  echoes them as "OXw.."; another form "OXwERR"
//   "#STr"          "STr" + the status word in hex ("%02X"): high nibble
//                   0 normal, 6 user calibration, 7 initialising, 8 factory
//   "#SGw" + digits "SGw" (a beep; counted)
//   "#TSw"          "TSw" (a self test; counted). The real unit takes a few
//                   seconds: SetFault("#TSw", DollarFault::Late(2000)).
// Other commands get no answer.
//
// How a test drives it:
//   vsim::MixingUnitSim unit;                 // model C06
//   ASSERT_TRUE(unit.Start());                // unit.path() is the port
//   unit.SetModel("D12");                     // name "KORMEL-D12", ports 4 / 12
//   unit.SetText("port_code", "E20");         // "#PLr" answers otherwise
//   unit.Set("status", 0x80);                 // factory calibration
//   unit.SetFault("#P2w", vsim::DollarFault::Answer("P2wERR").Times(1));
//   unit.SetFault("#DNr", vsim::DollarFault::Silent().Times(1));
//   ... run the driver ...
//   EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"#DNr", "#PLr", ...}));
//   EXPECT_EQ(unit.Int("valve2"), 7);
//
// State (Get/Set, Text/SetText):
//   valve1, valve2   current ports (1-based; 1 at power-on)
//   outputs          bit 0 output 1, bit 1 output 2
//   status           status word
//   valve1_writes, valve2_writes, output_writes, beeps, tests   counts of
//                    the commands taken (refused ones not counted)
//   name, code       the identity name and the model code (SetModel sets both)
//   port_code        what "#PLr" reports (the code unless set otherwise)
//   hardware, firmware, serial   the "#HWr", "#SWr", "#SNr" texts
#pragma once

#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim {

DollarModel MixingUnitModel();

class MixingUnitSim : public DollarSim {
public:
    MixingUnitSim() : DollarSim(MixingUnitModel()) {}
    // A unit of another model: its name, code and port counts; the valves
    // go back to port 1.
    void SetModel(const std::string& code);
};

}  // namespace vsim
