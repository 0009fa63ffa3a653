// The digital pressure gauge: a register unit speaking frame A (magic CD F1
// asked, E1 98 answered, little-endian, see sim/netmod/frames.h) over a
// pseudo-terminal at 115200 baud (GaugeSim) or on a loopback TCP port as
// behind the maker's Ethernet module (GaugeTcpSim). Both carry the same
// unit (GaugeUnit): its registers, its sample stream and its faults.
//
// Registers (a request's command word; a read carries no data unless said,
// a write carries the bytes and is answered by the echo without data):
//   0      read: 64 bytes: name (16, "BAROVEL..."), variant (4), model (16),
//          serial (8), firmware u16 in hundredths, 4 unused, revision u16,
//          12 unused
//   18     read, data u16 board index + u16 0: that board's 60-byte record
//          (name 16, unit text 28, firmware u16, 4 unused, revision u16, 8
//          unused); status 0x8006 for a board it does not have
//   256    read: 40-byte status: state, rate index, pressure unit, 0, error
//          bits u32, warning bits u32, flags u32 (bit 20 output high, 21
//          input 1, 22 input 2, plus the extra flags), 8 zero bytes, the
//          pressure as float32 at byte 24, zeros
//   272/273  sample-rate block, 4 bytes (byte 0 the rate index 0..9:
//          2, 5, 10, 20, 50, 100, 200, 400, 800, 1200 samples/s)
//   274/275  display block, 8 bytes (byte 0 the pressure unit 0 MPa, 1 bar,
//          2 psi, 3 kPa, then sound, brightness, screen saver, keylock,
//          precision)
//   276/277  analog output block, 4 bytes; 278/279 output configuration, 8
//          (reads return what was last written, zero-padded)
//   281    write: byte 0 non-zero sets the digital output high
//   289    write: byte 0 non-zero starts the stream, zero stops it
//   304 (keep remote), 305 (beep), 306 (quick zero), 307 (clear FIFO),
//          312 (view), 318 (reset): taken and echoed; counted (Count)
//   352    read: 20 bytes: u16 length of each of the 8 report sections, 4 zero
//   353    read, data u16 section + u16 0: the section's text (no data when
//          empty); status 0x8006 for a section above 7
//   any other: status 0x8006 (SetUnknownStatus)
// A request with a bad CRC is recorded and not answered; bytes that start
// no request are kept as stray.
//
// Stream (while register 289 is on, or always with SetStreamAlways): every
// frame period (50 ms) one unasked reply frame with command 290 holding the
// samples that fell due at the rate: a 24-byte header (state, rate index,
// unit, 0, errors, warnings, flags, the rate index of the samples at byte
// 16, three zeros, u32 counter of the first sample at byte 20) and n
// float32 samples. The counter counts every sample from the unit's start.
//
// How a test drives it:
//   vsim::GaugeSim gauge;                        // or GaugeTcpSim + Start("127.0.0.3")
//   ASSERT_TRUE(gauge.Start());                  // gauge.path() is the port
//   gauge.SetPressure([](double ms) { return 12.5 + ms / 1000; });
//   gauge.SetInputs(1);                          // input 1 closed
//   gauge.SetErrors(1u << 8);                    // overpressure
//   gauge.SetReport({"Config", "", "Limits", ...});
//   gauge.SkipSamples(10);                       // a gap in the counter
//   gauge.SpoilFrames(1);                        // next stream frame: bad CRC
//   gauge.SetFrameFault(256, vsim::netmod::FrameFault::Silent().Times(1));
//   ... run the driver ...
//   EXPECT_EQ(gauge.Requests()[0].bytes, vsim::netmod::EncodeA(0xF1CD, 0, 0, ""));
//   EXPECT_EQ(gauge.Block(273)[0], 4);
// Faults per register (or -1 for all) take the module faults Silent, Late,
// Split, BadCrc, LengthField, Stray, WrongSequence, Status and Truncated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/dollar/dollar_sim.h"
#include "sim/netmod/module_sim.h"
#include "sim/netmod/tcp_sim.h"

namespace vsim {

struct GaugeIdentity {
    std::string name = "BAROVEL";
    std::string variant = "A1";
    std::string model = "BAROVEL1-60";
    std::string serial = "00031337";
    uint16_t firmware = 217;  // 2.17
    uint16_t revision = 3;
};

struct GaugeBoard {
    std::string name;
    std::string unit;
    uint16_t firmware = 100;
    uint16_t revision = 1;
};

struct GaugeState;

class GaugeUnit {
public:
    static constexpr uint16_t kStreamRegister = 290;
    static const double kRates[10];

    void SetIdentity(const GaugeIdentity& id);
    void SetBoards(std::vector<GaugeBoard> boards);
    void SetReport(std::vector<std::string> sections);  // up to 8
    void SetDeviceState(uint8_t state);                 // status byte 0 (4 ready)
    void SetErrors(uint32_t bits);
    void SetWarnings(uint32_t bits);
    void SetInputs(unsigned bits);      // bit 0 input 1, bit 1 input 2
    void SetExtraFlags(uint32_t bits);  // other flag bits
    void SetPressure(std::function<double(double)> fn);  // value by ms since start
    void SetRateIndex(uint8_t index);   // as register 273 byte 0
    void SetFrameRateByte(std::optional<uint8_t> byte);  // byte 16 of stream frames
    void SetFramePeriodMs(int ms);
    // The unit's clock runs factor times faster than real time: its
    // samples, frame period and late or split replies.
    void SetClockScale(double factor);
    void SetStreamAlways(bool on);
    void SetCounter(uint32_t next);     // counter of the next sample
    void SkipSamples(uint32_t n);       // the counter jumps ahead
    void SpoilFrames(int n);            // the next n stream frames with a bad CRC
    void SendStray(const std::string& bytes);  // before the next frame out
    void SetUnknownStatus(std::optional<uint16_t> status);
    void SetFrameFault(int reg, const netmod::FrameFault& fault);
    void ClearFrameFaults();

    std::vector<netmod::Frame> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t n, int limitMs = 5000) const;
    std::string StrayBytes() const;
    std::string Block(uint16_t reg) const;  // 273, 275, 277, 279 as held
    bool Output() const;
    bool Streaming() const;
    int Count(uint16_t reg) const;          // requests taken for a register
    uint32_t StreamFrames() const;
    uint32_t SamplesSent() const;

    // A stream frame as the gauge forms it.
    static std::string StreamFrame(uint16_t seq, uint8_t state, uint8_t rate, uint8_t unit, uint32_t errors,
                                   uint32_t warnings, uint32_t flags, uint8_t rateByte, uint32_t counter,
                                   const std::vector<float>& samples);

protected:
    explicit GaugeUnit(std::shared_ptr<GaugeState> st) : state_(std::move(st)) {}
    std::shared_ptr<GaugeState> state_;
};

class GaugeSim : public DollarSim, public GaugeUnit {
public:
    GaugeSim();

private:
    explicit GaugeSim(std::shared_ptr<GaugeState> st);
};

class GaugeTcpSim : public netmod::TcpSim, public GaugeUnit {
public:
    GaugeTcpSim();
    ~GaugeTcpSim() override;

protected:
    void OnBytes(int conn, const std::string& bytes) override;
    void OnTick() override;
    bool TalksUnaskedLocked() const override;
};

}  // namespace vsim
