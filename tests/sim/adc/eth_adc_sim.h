// The Ethernet A/D converter (two 24-bit channels A and B, four digital
// inputs, four digital outputs, one analog output) on a loopback TCP port.
//
// Commands come as ASCII text with no terminator of their own (a CR or LF
// after one is taken and ignored), so the converter frames them by their
// shapes:
//   "#ETX" hh     start the stream with channel word hh (hex): bit 0 channel
//                 A, bit 1 channel B, bits 4-5 the digital rate (1: 10 S/s,
//                 2: 100 S/s, 3: 500 S/s, 0: no digital packets); "#ETX00"
//                 stops everything
//   "#INTRO"      answered with the identity text and CR
//   "#CF" c nn    channel c ('A', 'B'), nn decimal = range code << 4 | rate code
//                 (range 0..3, rate 0..10); anything else is refused (no change)
//   "#SA" nnn     analog output nnn x 10 mV (0..500)
//   "#SDG" x y    outputs: x (0..3) bits 2-3, y (0..3) bits 0-1
// Any other text from one "#" to the next is recorded as unknown and ignored.
//
// The stream: packets as the converter sends them, in time order, paced by
// the real clock (the unit's thread runs every few ms):
//   analog, 9 bytes: tag 0xA0 (channel A) or 0xB0 (B), | 4 when negative, |
//     status (1 below -full scale, 2 above +full scale, the magnitude then held
//     at full scale); BCD configuration; 3 BCD bytes of the 0.25-ms counter
//     (wrapping after 1 000 000 ticks); 4 BCD bytes of magnitude, in units of
//     0.00001 / 0.0001 / 0.001 / 0.001 mV for range 0 / 1 / 2 / 3. Full
//     scale: 250, 2000, 20000, 20000 mV.
//     Rates by code: 2, 5, 10, 20, 50, 50, 60, 100, 200, 400, 800 S/s.
//   digital, 7 bytes: tag 0xD0 | hundreds of the analog output / 10; the
//     rest as two BCD digits; the output word packed (bits 0-1 at 0-1, bits
//     2-3 at 4-5); 3 BCD bytes of the counter; the input levels packed alike.
//
// How a test drives it:
//   vsim::EthAdcSim adc;
//   ASSERT_TRUE(adc.Start("127.0.0.2", 0));   // or 10001 (then hold a lock)
//   adc.SetSignal(0, [](double ms) { return 12.3456; });   // channel A, mV
//   adc.SetInputs([](double ms) { return ms > 500 ? 1 : 0; });
//   adc.SetCounterTicks(999000);               // a wrap 250 ms into the stream
//   ... run the driver ...
//   EXPECT_EQ(adc.Commands(), (std::vector<std::string>{"#ETX00", "#INTRO", ...}));
//   adc.PauseStream(true);    // a stream that stops (connection stays)
//   adc.Reset();              // a reset mid-run (TcpSim)
//   adc.Send("\xA1\x18");     // stray or broken bytes among the packets
//   adc.SetFault(EthAdcFault::...)  // see below
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/netmod/tcp_sim.h"

namespace vsim {

struct EthAdcState {
    int range[2] = {1, 1};
    int rate[2] = {2, 2};
    int analogOut = 0;    // mV
    int outputs = 0;      // 4-bit word
    int channelWord = 0;  // last "#ETX" word; 0: not streaming
};

class EthAdcSim : public netmod::TcpSim {
public:
    EthAdcSim();
    ~EthAdcSim() override;

    // Samples in mV of channel 0 (A) or 1 (B) and the input word (bits 0-3),
    // as functions of the stream's time in ms (0 at "#ETX").
    void SetSignal(int channel, std::function<double(double)> mv);
    void SetInputs(std::function<int(double)> word);
    // The counter's value (ticks of 0.25 ms) at the next stream start.
    void SetCounterTicks(uint32_t ticks);
    // Jumps the running counter (a converter that restarted its count).
    void JumpCounter(uint32_t ticks);
    void SetIdentity(const std::string& text);  // default "WEZO2800-HW1.2-FW3.4-SN123"
    void SetIntroSilent(bool on);               // "#INTRO" gets no answer
    void SetIntroDelayMs(int ms);
    // The stream holds still (no packets, the connection stays) while on.
    void PauseStream(bool on);
    // Every n-th packet goes out with one BCD digit spoilt (0: none).
    void SpoilEveryNth(int n);

    EthAdcState State() const;
    std::vector<std::string> Commands() const;  // framed, without terminators
    std::vector<std::string> Unknown() const;
    size_t PacketsSent(int kind) const;  // 0xA, 0xB or 0xD
    bool WaitForCommands(size_t n, int limitMs = 5000) const;
    // Until the newest command taken is cmd: one the driver has just written
    // may still be on its way.
    bool WaitForLastCommand(const std::string& cmd, int limitMs = 5000) const;
    bool WaitForPackets(int kind, size_t n, int limitMs = 5000) const;

    // Pieces a test can check packets with.
    static std::string AnalogPacket(int channel, double mv, int range, int rate, uint32_t ticks);
    static std::string DigitalPacket(int analogOutMv, int outputs, uint32_t ticks, int inputs);
    static double RateOf(int code);

protected:
    void OnBytes(int conn, const std::string& bytes) override;
    void OnTick() override;
    void OnClosed(int conn) override;

private:
    void Frame();
    void Execute(const std::string& cmd);
    void StartStream(int word);
    void Emit(std::string& out, std::string packet, int kind);

    std::string pending_;
    double pendingSince_ = 0;
    std::vector<std::string> commands_, unknown_;
    EthAdcState st_;
    std::function<double(double)> signal_[2];
    std::function<int(double)> inputs_;
    std::string identity_ = "WEZO2800-HW1.2-FW3.4-SN123";
    bool introSilent_ = false;
    int introDelayMs_ = 0;
    bool paused_ = false;
    int spoilEvery_ = 0;
    size_t emitted_ = 0;
    size_t sent_[3] = {0, 0, 0};

    // Stream clock: real ms at the stream start, the counter then, and when
    // (stream ms) the next sample of each kind (A, B, digital) is due.
    double streamStart_ = 0;
    uint32_t startTicks_ = 0;
    uint32_t nextStartTicks_ = 0;
    double counterShift_ = 0;
    double nextDue_[3] = {0, 0, 0};
    int conn_ = -1;
};

}  // namespace vsim
