// The internal digital source (a serial unit that puts out -20000..+20000 mV)
// on a pseudo-terminal, played by the line-instrument engine of
// sim/dollar/dollar_sim.h with "#" commands and LF-ended lines in both
// directions, 9600 baud, 8 data bits, no parity, one stop bit, no handshake.
//
// How a test drives it:
//   vsim::DigitalSourceSim unit;
//   ASSERT_TRUE(unit.Start());                  // pty pair; unit.path() is the port
//   vtest::MapComPorts(tmp, {{4, unit.path()}});
//   unit.SetFault("#DNr", vsim::DollarFault::Silent());       // stays silent
//   unit.SetFault("#VGw", vsim::DollarFault::Garbled());      // answers garbage
//   unit.SetFault("", vsim::DollarFault::Late(500));          // answers late
//   unit.SetFault("#VGr", vsim::DollarFault::Answer("VGrERR"));
//   ... run the driver ...
//   EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"#DNr", "#DNr", "#HWr", ...}));
//   EXPECT_EQ(unit.Received(), "#DNr\n#DNr\n...");   // every byte, as it came
//   EXPECT_EQ(unit.Int("voltage"), 1500);
//   unit.Stop();                                // prompt; the destructor does it too
// Fault keys are the whole command ("#VGw+01500"), its head ("#VGw") or ""
// for every command (see DollarSim::SetFault).
//
// Commands and answers (answers without their LF here):
//   "#DNr"            "DNr" + name
//   "#HWr"            "HWr" + hardware     (no answer while the text is empty)
//   "#SWr"            "SWr" + firmware     (likewise)
//   "#SNr"            "SNr" + serial       (likewise)
//   "#VGr"            "VGr" + the voltage set, as a whole number of mV
//   "#VGw" + value    value: a sign and at least five digits ("+01500",
//                     "-20000"); the unit takes value + trim and answers
//                     "VGw" + the voltage now set, or "VGwERR" for a value of
//                     another form or one beyond -20000..+20000 (the voltage
//                     then stays)
// Anything else gets no answer.
//
// State (Get/Set, Text/SetText):
//   voltage   mV now put out (0 at power-on)
//   trim      mV the unit adds to every value it is told (0): a unit that
//             takes 1499 when told 1500
//   padded    1: numbers in answers as the commands carry them ("VGw+01500"),
//             0 (default): plain ("VGw1500", "VGr-250")
//   writes    how many "#VGw" it took
//   name, hardware, firmware, serial   the identity texts ("PULDO_MOSK",
//             "B3", "4.07", "23A0117")
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim {

DollarModel DigitalSourceModel();

class DigitalSourceSim : public DollarSim {
public:
    DigitalSourceSim() : DollarSim(DigitalSourceModel()) {}
};

}  // namespace vsim
