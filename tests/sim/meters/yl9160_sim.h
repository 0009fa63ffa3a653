// The diode-array detector YL9160 on its TCP port (1004 on the real
// network): fixed 824-byte frames both ways, little-endian:
//   u32 command, u32 count, u32 start index, char[5] source address,
//   char[5] destination address, 2 zero bytes, 200 IEEE singles.
// Requests come from "0x00" to "0x20"; the detector's frames go from "0x20"
// to "0x00" (the station refuses any other destination).
//
// Requests and what the detector does:
//   11 / 12 shutter on / off, 13 / 14 filter on / off   counted, no answer
//   15 / 16 deuterium lamp on / off, 17 / 18 tungsten   lamp state 2
//            (warming) for warm_ms, then 1 (running); off 0; answers 43
//            with both states
//   19  value 0 half width index                        answers 19
//   38  read all: answers 38 (count 19: 2, 3 lamp minutes, 4, 5 lamp
//       states, 17 state, 18 firmware) and 40 (count 45: 24 response
//       time, 25 filter type, 26-33 wavelengths, 34 frequency index, 35
//       reference, 37 reference wavelength)
//   48  value 0 start: data frames (50) at the rate of the frequency index
//       (50, 25, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05 a second), state 18;
//       value 3 stop: state 0; answers 88 with the state
//   55 / 56 / 58 response time / filter type / frequency index: answered
//       with the value; 57 eight wavelengths, answered with all eight;
//       59 reference and its wavelength, answered with the reference
//   78  autozero: the absorbances count from their present values
//   80  value 3 sets an error (state 33), 0 clears it; answers 88
// Data frame 50: count 8, start 0, the absorbances A..H in AU.
// Status frame 91 every status_ms when SetStatusPeriodMs is given: count
// 28, 0-7 absorbances, 10, 11 lamp minutes, 12, 13 lamp states, 25
// state, 27 response time.
//
// Knobs: SetAbsorbance (a channel by time), SetWarmMs, SetLampMinutes,
// SetFirmware, SetClockScale (the detector's clock runs this much faster,
// so slow rates need not be waited for), and the faults of the next data
// frames: NextFrames(WrongDestination | TooMany | Late(ms) | Split(at)),
// SkipFrames(n) (lost), Silence(on), and TcpSim's Reset / Hangup.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/netmod/tcp_sim.h"

namespace vsim::meters {

struct Yl9160Frame {
    uint32_t cmd = 0, count = 0, start = 0;
    std::string source, destination;  // up to the NUL
    std::array<float, 200> values{};
};

constexpr size_t kYl9160FrameSize = 824;
std::string EncodeYl9160(const Yl9160Frame& f);
Yl9160Frame DecodeYl9160(const std::string& bytes);  // 824 bytes

struct Yl9160Fault {
    bool wrongDestination = false;
    bool tooMany = false;  // count 201
    int lateMs = 0;
    size_t splitAt = 0;
};

class Yl9160Sim : public netmod::TcpSim {
public:
    static constexpr uint16_t kPort = 1004;

    Yl9160Sim();
    ~Yl9160Sim() override;

    void SetAbsorbance(unsigned channel, std::function<double(double ms)> au);
    void SetWarmMs(double ms);
    void SetLampMinutes(float deuterium, float tungsten);
    void SetFirmware(float version);
    void SetClockScale(double factor);
    void SetStatusPeriodMs(double ms);  // 0: none
    void NextFrames(const Yl9160Fault& fault, int frames = 1);
    void SkipFrames(int n);
    void Silence(bool on);

    std::vector<Yl9160Frame> Requests() const;  // every whole request, in order
    std::vector<uint32_t> Commands() const;
    bool WaitForCommand(uint32_t cmd, size_t n = 1, int limitMs = 5000) const;
    size_t DataFrames() const;
    int State() const;
    int LampState(int lamp) const;  // 0 deuterium, 1 tungsten
    bool Running() const;
    uint32_t Word(unsigned index) const;  // the settings as last set: 8 half width, 34 filter, 43 frequency, 44 reference
    std::array<float, 8> Wavelengths() const;
    float ResponseTime() const;
    float ReferenceWavelength() const;
    int Shutters() const;
    int Filters() const;
    int Autozeros() const;

protected:
    void OnBytes(int conn, const std::string& bytes) override;
    void OnTick() override;

private:
    double ClockLocked() const;
    void HandleLocked(int conn, const Yl9160Frame& rq);
    void ReplyLocked(int conn, uint32_t cmd, const std::vector<float>& values, uint32_t count = 0);
    void LampLocked(int lamp, bool on, double now);
    void DataFrameLocked(double at);
    float AbsorbanceLocked(unsigned ch, double at) const;

    std::map<int, std::string> pending_;
    std::vector<Yl9160Frame> requests_;
    std::array<std::function<double(double)>, 8> signals_;
    std::array<double, 8> zero_{};
    double warmMs_ = 2000, scale_ = 1, statusPeriod_ = 0;
    float minutes_[2] = {1234.5f, 56.25f};
    double lampOnAt_[2] = {-1, -1};
    bool lampOn_[2] = {false, false};
    float firmware_ = 1.23f;
    int state_ = 0;
    bool running_ = false, silent_ = false;
    uint32_t words_[54] = {};
    float responseTime_ = 1.0f;
    std::array<float, 8> wavelengths_{214, 254, 280, 313, 365, 436, 546, 795};
    float refWavelength_ = 0;
    double nextData_ = -1, nextStatus_ = -1;
    std::deque<Yl9160Fault> faults_;
    int skip_ = 0;
    size_t dataFrames_ = 0;
    int shutters_ = 0, filters_ = 0, autozeros_ = 0;
};

}  // namespace vsim::meters
