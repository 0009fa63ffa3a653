// The USB starter and marker on its virtual COM port: a pseudo-terminal at
// 115200 baud, 8 data bits, no parity, one stop bit, no handshake, played by
// the engine of sim/dollar/dollar_sim.h. The unit takes no commands; from
// Start() on it sends one byte per sample at its fixed rate, whether anyone
// reads or not: 0x90 | the states of its three inputs (bit 0 input 1,
// bit 1 input 2, bit 2 input 3; 1 = on).
//
// How a test drives it:
//   vsim::SerialStarterSim unit;                  // 250 samples/s
//   ASSERT_TRUE(unit.Start());                    // unit.path() is the port
//   unit.SetInputs([](double ms) { return ms < 1000 ? 1 : 0; });  // input 1 falls at 1 s
//   unit.Set("rate", 400);                        // samples per second
//   unit.Set("junk_every", 50);                   // every 50th byte one foreign byte
//   unit.Set("burst_ms", 16);                     // bytes come in bursts, every 16 ms
//   unit.Set("streaming", 0);                     // the unit falls silent
//   unit.UseManualClock(); unit.AdvanceClock(100);   // exactly the samples of 100 ms
//   EXPECT_EQ(unit.Int("samples"), 25);
//
// State (Get/Set):
//   rate        samples per second (250)
//   inputs      the input bits when no SetInputs function is given (0)
//   streaming   1 sends (default), 0 silence
//   junk_every  n > 0: after every n-th sample one byte that is no sample (0x41)
//   burst_ms    n > 0: the line hands the bytes on in bursts, at the end of
//               every n ms of the clock all that came due (0: each at once)
//   samples     samples sent so far
//   next_due    instrument ms of the next sample
#pragma once

#include <functional>
#include <memory>

#include "sim/dollar/dollar_sim.h"
#include "sim/unit/timed_inputs.h"

namespace vsim {

DollarModel SerialStarterModel();

class SerialStarterSim : public DollarSim {
public:
    SerialStarterSim();
    // The input bits as a function of the instrument clock (ms).
    void SetInputs(std::function<int(double)> bits);

private:
    explicit SerialStarterSim(std::shared_ptr<TimedInputs> shared);
    std::shared_ptr<TimedInputs> shared_;
};

}  // namespace vsim
