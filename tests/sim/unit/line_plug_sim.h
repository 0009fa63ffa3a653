// The far side of a serial port's modem lines: a pseudo-terminal for the
// bytes and a lines file for the lines (the platform's simulated modem-line
// port, see platform/core/serial.h). With its defaults it is the passive
// loop plug of the COM loop starter and marker: every byte the port sends
// comes back on its receive line, and RING follows the port's RTS. CTS and
// DSR are the two inputs a test drives, at once or on a timed script.
//
// How a test drives it:
//   vsim::LinePlug plug(tmp.file("com7.lines"));
//   ASSERT_TRUE(plug.Start());
//   vtest::MapComPorts(tmp, {{7, plug.ComEntry()}});   // "<pty>,lines=<file>"
//   plug.SetEcho(false);                  // a plug without the echo loop
//   plug.SetRingFromRts(false);           // ... or without the RTS-RING loop
//   plug.SetInputs(MS_CTS_ON | MS_DSR_ON);                 // now
//   plug.Play({{0, MS_CTS_ON}, {100, 0}, {300, MS_CTS_ON}});   // ms from now
//   plug.AddErrors(1, 0, 0, 0);           // one framing error
//   ... run the driver ...
//   EXPECT_TRUE(plug.Rts()); EXPECT_FALSE(plug.Dtr());
//   plug.Played();                        // when each step of the script was played
//   plug.OutputLog();                     // every change of DTR/RTS/break with its time
//   plug.Received();                      // every byte the port sent
//
// The lines thread looks every millisecond: it plays the script and notes
// each change of the port's outputs. Stop() (or the destructor) ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace vsim {

class LinePlug {
public:
    struct Step {
        double ms;        // from Play() on
        uint32_t inputs;  // MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON
    };
    struct Change {
        double ms;         // since Start()
        uint32_t outputs;  // PLT_LINE_DTR | PLT_LINE_RTS | PLT_LINE_BREAK after the change
    };

    explicit LinePlug(std::string linesFile);
    ~LinePlug();
    LinePlug(const LinePlug&) = delete;
    LinePlug& operator=(const LinePlug&) = delete;

    bool Start();
    void Stop();

    const std::string& path() const { return bytes_.path(); }
    const std::string& linesFile() const { return file_; }
    std::string ComEntry() const { return path() + ",lines=" + file_; }

    void SetEcho(bool on);
    void SetRingFromRts(bool on);
    void SetWires(uint32_t wires);  // PLT_WIRE_* of the plug
    void SetInputs(uint32_t msBits);
    void Play(std::vector<Step> script);
    bool ScriptDone() const;
    std::vector<Step> Played() const;  // each step as it reached the file, ms from Play()
    void AddErrors(int frame, int parity, int overrun, int brk);

    uint32_t Outputs() const;
    bool Dtr() const;
    bool Rts() const;
    std::vector<Change> OutputLog() const;
    std::string Received() const { return bytes_.Received(); }
    double NowMs() const;

private:
    void Run();
    uint32_t Load(int i) const;
    void Store(int i, uint32_t v);

    std::string file_;
    DollarSim bytes_;
    uint32_t* words_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    std::vector<Step> script_;
    std::vector<Step> played_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point scriptStart_;
    std::vector<Change> log_;
};

}  // namespace vsim
