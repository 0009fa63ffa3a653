// The USB A/D converter (one 24-bit channel, three ranges, eight rates) as
// its virtual COM port: a pseudo-terminal at 115200 baud, 8 data bits, no
// parity, one stop bit, no handshake, played by the line-instrument engine
// of sim/dollar/dollar_sim.h. The converter takes single characters (the
// engine's key bytes) and streams frames all the time.
//
// Characters it takes:
//   "X"           answers the identification frame: '$', the identity text,
//                 CR, one check byte (low 8 bits of the sum of '$'..CR)
//   "A" "B" "C"   range code 0, 1, 2 (full scale 125, 1250, 12500 mV)
//   "0".."7"      rate code: 5, 10, 20, 50, 100, 200, 500, 1000 S/s
// Other bytes are ignored (DollarSim::Stray() lists them).
//
// Data frame, 8 bytes: '!', 16-bit big-endian ms counter (wrapping after
// 65536 ms), state byte (bits 0-3 rate, 4-5 range, bit 6 negative, bit 7
// overrange: the magnitude then held at full scale), 24-bit big-endian
// magnitude in 0.00001 / 0.0001 / 0.001 mV for range 0 / 1 / 2, check byte
// (low 8 bits of the sum of bytes 0-6). A sample is due every 1000 / rate
// ms of the instrument clock; the counter reads counter_start + that time.
//
// How a test drives it:
//   vsim::UsbAdcSim adc;
//   ASSERT_TRUE(adc.Start());                   // adc.path() is the port
//   adc.SetSignal([](double ms) { return ms < 500 ? 0 : 120.0; });   // mV
//   adc.Set("counter_start", 65000);            // a wrap one second in
//   adc.Set("streaming", 0);                    // a converter that sends nothing
//   adc.Set("answer_query", 0);                 // "X" gets no answer
//   adc.Set("spoil_every", 5);                  // every 5th frame's check byte wrong
//   adc.UseManualClock(); adc.AdvanceClock(100);   // exactly the frames of 100 ms
//   EXPECT_EQ(adc.Keys(), "XB3");               // the characters it took
//
// State (Get/Set, Text/SetText):
//   range, rate       codes in force (2 and 1 at power-on)
//   signal_mv         the sample value when no SetSignal function is given
//   counter_start     ms the counter shows at instrument time 0
//   streaming         1: frames flow (default), 0: silence
//   answer_query      1: "X" is answered (default)
//   spoil_every       n > 0: every n-th frame has a wrong check byte
//   frames            data frames sent so far
//   next_due          instrument ms of the next sample
//   identity          the identification text ("GANTRO1000-V2-SW1.07-SN4711")
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim {

// The model alone (a constant signal_mv), for the stand-alone tool.
DollarModel UsbAdcModel();

class UsbAdcSim : public DollarSim {
public:
    UsbAdcSim();
    // The sample value in mV as a function of the instrument clock (ms).
    void SetSignal(std::function<double(double)> mv);

    // One data frame and one identification frame, as the converter forms them.
    static std::string DataFrame(uint16_t counterMs, int range, int rate, double mv);
    static std::string IdentFrame(const std::string& text);
    static double RateOf(int code);

private:
    struct Shared;
    UsbAdcSim(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace vsim
