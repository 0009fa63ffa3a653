// The USB digital converter (eight inputs, eight outputs) on its virtual COM
// port: a pseudo-terminal at 115200 baud, 8 data bits, no parity, one stop
// bit, no handshake, played by the engine of sim/dollar/dollar_sim.h.
//
// Commands ("$" ... CR):
//   "$T" + 4 hex digits   sets the unit's 16-bit ms clock; no answer
//   "$S" + 1 hex digit    frame rate index (value & 7): 5, 10, 20, 50, 100,
//                         200, 500, 1000 frames/s; no answer
//   "$O" + 2 hex digits   output bits; no answer
//   "$FLT" + 16 hex digits   filter ms of inputs 1..8; answered "$FLT" + the
//                         sixteen digits it took (each filter capped at
//                         filter_max)
//   "$?IT"                answered with "$" + identity
// An answer is "$", the text, CR and one check byte: the sum of the bytes
// from "$" to CR, modulo 256. Other commands get no answer.
//
// Frame, 7 bytes, sent at the rate from Start() on: "!", the unit's ms clock
// (16 bits, big-endian), the rate index (low 3 bits), the input bits, the
// output bits, the check byte (sum of bytes 0-5 modulo 256). The clock reads
// the value of the last "$T" plus the instrument time since then, plus
// clock_ahead ms (a clock that runs ahead), modulo 65536.
//
// How a test drives it:
//   vsim::DigitalIoSim unit;
//   ASSERT_TRUE(unit.Start());                   // unit.path() is the port
//   unit.SetInputs([](double ms) { return ms < 500 ? 0x01 : 0x00; });
//   unit.Set("clock_ahead", 2);
//   unit.Set("spoil_every", 4);                  // every 4th frame a wrong check byte
//   unit.Set("spoil_replies", 1);                // the next answer with a wrong check byte
//   unit.Set("answer_ident", 0);                 // "$?IT" unanswered
//   unit.Set("streaming", 0);                    // silence
//   EXPECT_EQ(unit.Int("outputs"), 5);
//   EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"$?IT", "$FLT0A0A...", "$T1234"}));
//
// State (Get/Set, Text/SetText):
//   rate, outputs, inputs (when no SetInputs function), streaming (1),
//   clock_set (value of the last "$T"), clock_at (instrument ms of it),
//   clock_ahead (0), spoil_every (0), spoil_replies (0), answer_ident (1),
//   filter_max (255), frames, next_due, time_sets (how many "$T" came)
//   identity ("BREMO88-B-SW1.12-SN8802"), filters (the 16 digits held)
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/dollar/dollar_sim.h"
#include "sim/unit/timed_inputs.h"

namespace vsim {

DollarModel DigitalIoModel();

class DigitalIoSim : public DollarSim {
public:
    DigitalIoSim();
    void SetInputs(std::function<int(double)> bits);

    static std::string Frame(uint16_t clockMs, int rate, int inputs, int outputs);
    static std::string Answer(const std::string& text);  // "$" + text + CR + check byte
    static double RateOf(int index);

private:
    explicit DigitalIoSim(std::shared_ptr<TimedInputs> shared);
    std::shared_ptr<TimedInputs> shared_;
};

}  // namespace vsim
