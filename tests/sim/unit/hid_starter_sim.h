// The USB-HID starter and marker, played on the platform's simulated HID
// backend (VELTAR_HID=sim, which Start() sets for the process): a unit in
// the HID interface list (vendor 0x03EB, product 0x2013, product string
// "BREMO30HID", 9-byte input reports with the id byte) that sends a
// measurement report every period from a thread of its own:
//   byte 0     report id 0
//   byte 1     record kind 3 (measurement)
//   bytes 2-3  counter, big-endian: the unit's ms clock modulo 256
//   byte 4     digital input 1 (1 on, 0 off)
//   byte 5     digital input 2
//   bytes 6-7  analog input in mV, big-endian
//   byte 8     0
//
// How a test drives it:
//   vsim::HidStarterSim unit;                  // or HidStarterSim(options)
//   ASSERT_TRUE(unit.Start());                 // listed from now on, reports every 10 ms
//   unit.SetInputs([](double ms) { return ms < 500 ? 1 : 0; });   // bit 0 input 1, bit 1 input 2
//   unit.SetVoltage([](double ms) { return ms / 10; });            // mV
//   unit.SetPeriodMs(4);
//   unit.SendOtherKind(3);                     // the next 3 reports carry kind 2
//   unit.Unplug(); unit.Replug();              // reads of open handles end with 1167
//   unit.SetStreaming(false);                  // listed, but silent
//   EXPECT_GE(unit.ReportsSent(), 10u);
// Several units may run at once; each is one more entry of the list, in
// the order they were started. The unit's clock (ms) starts at Start().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/hid.h"

namespace vsim {

class HidStarterSim {
public:
    static PLT_HidSimUnit DefaultUnit();
    explicit HidStarterSim(PLT_HidSimUnit unit = DefaultUnit());
    ~HidStarterSim();
    HidStarterSim(const HidStarterSim&) = delete;
    HidStarterSim& operator=(const HidStarterSim&) = delete;

    bool Start();
    void Stop();  // unplugs the unit for good
    int id() const { return id_; }

    void SetInputs(std::function<int(double)> bits);
    void SetVoltage(std::function<double(double)> mv);
    void SetPeriodMs(int ms);
    void SetStreaming(bool on);
    void SetCounterOffset(int ms);  // added to the clock before the counter is formed
    void SendOtherKind(int reports);
    void Unplug();
    void Replug();

    size_t ReportsSent() const;
    bool WaitReports(size_t n, int limitMs = 5000) const;
    double NowMs() const;

    // One measurement report as the unit forms it.
    static std::string Report(int kind, int counter, int inputs, int mv, size_t length = 9);

private:
    void Run();

    PLT_HidSimUnit unit_;
    int id_ = 0;
    std::thread thread_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    std::function<int(double)> inputs_;
    std::function<double(double)> voltage_;
    int periodMs_ = 10;
    bool streaming_ = true;
    bool plugged_ = true;
    int counterOffset_ = 0;
    int otherKind_ = 0;
    size_t sent_ = 0;
};

}  // namespace vsim
