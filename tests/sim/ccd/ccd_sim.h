// Simulated CCD and diode-array detectors: the MOLA family's detectors and
// boards, the QOZ detector, the VRELM DAD lines and the maker's CCD test
// units, each played from its protocol description on a pseudo-terminal (the
// program opens `path()` as its serial port) or behind a loopback TCP port
// (`StartTcp`, as the maker's LAN module serves it).
//
// The "#" line units run on the line engine of sim/dollar (DollarSim with "#"
// and LF, "???" to a command it does not know); the two CCD test fixtures
// that talk binary frames (DUNOK-CCD, ORVAN-KESTREL) run on the same engine
// taking every byte as it comes. The engine records every byte, and its
// per-command faults (DollarFault: silent, late, split, garbled, another
// answer such as "??", "???" or "LPrERR", over-long, NUL, no LF) apply to
// the line units; the model files list the further knobs (state names that
// Set() changes: sums spoilt or of another width, lying counts, spectra
// longer than the pixel count, stream periods, stalls, resets, ...).
//
// How a test drives it:
//   vsim::ccd::CcdSim det("MOLA18");
//   det.Set("model", 7);                      // DAD600-S
//   det.Set("abs_period_ms", 10);             // absorbance lines every 10 ms
//   ASSERT_TRUE(det.Start());                 // or det.StartTcp("127.0.0.1")
//   vtest::MapComPorts(tmp, {{3, det.path()}});
//   det.SetFault("#LPr", vsim::DollarFault::Answer("LPrT "));
//   ... run the driver ...
//   EXPECT_EQ(det.Commands().front(), "#MSwS0A0I0Q0");
//   det.Last("SAr")                           // the scan points as sent
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ccd/ccd_lines.h"
#include "sim/dollar/dollar_sim.h"

namespace vsim {
class SerialServer;
}

namespace vsim::ccd {

// The shapes a unit draws its data from (x: wavelength in nm, pixel or
// sample index).
enum class Shape {
    Absorbance,  // mAU at a wavelength
    Intensity,   // % at a wavelength
    Pixels,      // raw value at a pixel
    Samples,     // a test fixture's sample (DUNOK-CCD: mV, ORVAN-KESTREL: uV) at an index
};

// What a unit shares with its test beyond named numbers and texts: the
// shapes, and the points it sent last of each kind ("SAr", "SIr", "SPr",
// "SAs", "SZs", "frame"), as the receiver decodes them.
class Shared {
public:
    double Value(Shape shape, double x) const;
    void SetShape(Shape shape, std::function<double(double)> fn);
    void Record(const std::string& what, std::vector<Point> points);
    std::vector<Point> Last(const std::string& what) const;
    size_t Count(const std::string& what) const;

private:
    mutable std::mutex mu_;
    std::map<Shape, std::function<double(double)>> shapes_;
    std::map<std::string, std::vector<Point>> last_;
    std::map<std::string, size_t> counts_;
};

// One unit: its line model and the state it shares with the test.
struct CcdModel {
    DollarModel line;
    std::shared_ptr<Shared> shared;
    bool tcpDefault = false;  // reached over TCP by default (the fixture behind its module)
    std::string summary;      // one line for --list
};

// Every unit by name, in the order of the table in tests/sim/README.md.
std::vector<std::string> CcdModelNames();
bool IsCcdModel(std::string_view name);
// The unit of that name; throws std::invalid_argument for any other.
CcdModel CcdModelNamed(std::string_view name);
// Its line and what it does, in one line (for a list of the units).
std::string CcdModelSummary(std::string_view name);

class CcdSim {
public:
    explicit CcdSim(std::string_view name);
    explicit CcdSim(CcdModel model);
    ~CcdSim();
    CcdSim(const CcdSim&) = delete;
    CcdSim& operator=(const CcdSim&) = delete;

    // On a pseudo-terminal (path()); false on failure.
    bool Start();
    // Behind a TCP port on a loopback address (port 0: a free one, port());
    // the unit then answers whatever rate a port would be set to. Fixed ports
    // (10001) belong inside a test's own network namespace.
    bool StartTcp(const std::string& address = "127.0.0.1", uint16_t port = 0);
    void Stop();

    const std::string& name() const { return name_; }
    const std::string& path() const { return line_.path(); }
    bool tcp() const { return server_ != nullptr; }
    uint16_t port() const;
    std::string address() const;
    const std::string& summary() const { return summary_; }

    // The engine: faults, commands, clock, line settings, records.
    DollarSim& line() { return line_; }
    const DollarSim& line() const { return line_; }

    // The unit's state by the names of its model file (unknown names throw).
    double Get(const std::string& name) const { return line_.Get(name); }
    long Int(const std::string& name) const { return line_.Int(name); }
    void Set(const std::string& name, double value) { line_.Set(name, value); }
    std::string Text(const std::string& name) const { return line_.Text(name); }
    void SetText(const std::string& name, std::string value) { line_.SetText(name, std::move(value)); }
    void Drive(const std::string& name, std::function<double(double)> fn) { line_.Drive(name, std::move(fn)); }

    void SetFault(const std::string& key, const DollarFault& fault) { line_.SetFault(key, fault); }
    void ClearFaults() { line_.ClearFaults(); }
    std::vector<std::string> Commands() const { return line_.Commands(); }
    std::string Received() const { return line_.Received(); }
    std::string Sent() const { return line_.Sent(); }
    bool WaitForCommands(size_t n, int limitMs = 5000) const { return line_.WaitForCommands(n, limitMs); }

    // The rates the unit answers at on its serial line (the first is its
    // own; an empty list of others: that rate only).
    void SetBauds(unsigned baud, std::vector<unsigned> others = {});

    void SetShape(Shape shape, std::function<double(double)> fn) { shared_->SetShape(shape, std::move(fn)); }
    std::vector<Point> Last(const std::string& what) const { return shared_->Last(what); }
    size_t Count(const std::string& what) const { return shared_->Count(what); }
    Shared& shared() { return *shared_; }

    // The TCP side (no effect on a pty): reset every connection (RST), close
    // them in order, or stop accepting new ones.
    void ResetConnection();
    void Hangup();
    void SetAccepting(bool on);
    size_t Connections() const;  // accepted so far

private:
    std::string name_, summary_;
    std::shared_ptr<Shared> shared_;
    DollarSim line_;
    std::unique_ptr<SerialServer> server_;
};

// For the stand-alone program: the unit of that name started on a pty
// (tcpPort < 0) or on address:tcpPort, with its state set first ("NAME=NUMBER"
// pairs), or null with the reason in *error.
std::unique_ptr<CcdSim> StartCcdSim(std::string_view name, int tcpPort, const std::string& address,
                                    const std::vector<std::pair<std::string, double>>& settings,
                                    std::string* error);

}  // namespace vsim::ccd
