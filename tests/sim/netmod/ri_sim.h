// The maker's two internal test devices with a CCD line sensor, DUNOK-RI
// (one edge in every scan) and VANTU-RI (up to three peaks), behind the
// maker's Ethernet module: frame A (frames.h), reached on TCP port 10001 or
// on a serial line at 230400.
//
// They stream unasked, from the moment a peer connects (or, with
// SetWakeRequired, once it has sent the four bytes "4762"), as frame-A
// replies (magic 0x98E1) whose sequence numbers count on their own:
//   0x0400 scan packet, one every scan period: u32 packet counter (+1 a
//          scan), float period ms, float xFrom, float xTo, n floats (the
//          CCD line, n <= 8191), all little-endian;
//   0x0420 auxiliary packet, one every auxiliary period (1000 ms): u32
//          counter, float period ms, four floats (Temperature A, B and two
//          values nobody reads).
// Requests are whole frame-A requests (magic 0xF1CD) with a CRC; the device
// answers none of them. It knows 0x2001 (autozero, counted), 0x2101 (u32:
// lamp on or off; with the lamp off the line is dark and flat) and 0x0001
// (status, counted); the "4762" probe lands among the stray bytes and is
// counted in Probes().
//
// What a scan holds: DUNOK-RI a smooth step (SetEdge: position in x units,
// width, falling or rising, the dark and bright levels, a drift per second);
// VANTU-RI Gaussian peaks on a base (SetPeaks); both with a little
// deterministic noise (SetNoise). SetScene replaces the picture with any
// function; InjectScans sends the given samples exactly (NaN, infinities),
// one list a scan, before the picture resumes.
//
// Knobs of the stream: SetSamples, SetXRange (default 0 .. n - 1),
// SetScanPeriodMs (pace and period field), SetPeriodField (a field that
// differs from the pace, e.g. 0), SetNextCounter (a jump or a step back),
// SetAuxPeriodMs, SetTemperatures, SetScansEnabled (false: only auxiliary
// packets), and ModuleSim's stream faults (SetStreamFault(kScanPacket,
// FrameFault::Split(..)), Stray(..), BadCrc(), LengthField(..)), its
// clocks (UseManualClock, SetClockScale) and Hangup/Reset.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/netmod/module_sim.h"

namespace vsim::netmod {

enum class RiKind { Edge, Peaks };  // DUNOK-RI, VANTU-RI

struct RiEdge {
    double position = 1000;  // x of the step's middle
    double width = 20;       // x units for e-fold of the logistic step
    bool rising = false;     // false: bright before the edge, dark after it
    double dark = 200;
    double bright = 3000;
    double driftPerS = 0;    // x units a second the edge wanders
};

struct RiPeak {
    double position = 0;
    double height = 0;
    double sigma = 10;
};

class RiSim : public ModuleSim {
public:
    static constexpr uint16_t kScanPacket = 0x0400, kAuxPacket = 0x0420;
    static constexpr uint16_t kCmdAutozero = 0x2001, kCmdLamp = 0x2101, kCmdStatus = 0x0001;
    static constexpr unsigned kMaxSamples = 8191;

    explicit RiSim(RiKind kind);
    ~RiSim() override;

    RiKind kind() const { return kind_; }

    // ---- the picture ---------------------------------------------------------
    void SetEdge(const RiEdge& edge);
    void SetPeaks(std::vector<RiPeak> peaks, double base = 300);
    void SetNoise(double amplitude);
    // sample i at x, module time ms; replaces edge or peaks until cleared
    // with an empty function.
    void SetScene(std::function<float(unsigned i, double x, double ms)> scene);
    void InjectScans(std::vector<std::vector<float>> scans);

    // ---- the stream ------------------------------------------------------------
    void SetSamples(unsigned n);  // limited to kMaxSamples
    void SetXRange(float from, float to);
    void SetScanPeriodMs(double ms);
    void SetPeriodField(std::optional<float> field);
    void SetNextCounter(uint32_t counter);
    // Leaves `by` counters out after the scan now being made, in one step
    // with the scans (a counter read first and set later may meet scans sent
    // in between).
    void SkipCounters(uint32_t by);
    void SetAuxPeriodMs(double ms);
    void SetTemperatures(float a, float b, float v2 = 0, float v3 = 0);
    void SetScansEnabled(bool on);
    void SetWakeRequired(bool on);

    // ---- what happened ---------------------------------------------------------
    size_t Probes() const;
    int Autozeros() const;
    int StatusRequests() const;
    bool LampOn() const;
    size_t ScansSent() const;
    size_t AuxSent() const;
    uint32_t LastCounter() const;  // of the last scan packet sent
    bool Streaming() const;

    // The samples the picture gives at module time ms (no injection, no
    // noise), for tests that check an evaluation against the truth.
    std::vector<float> Picture(double ms) const;

protected:
    void OnTickLocked(double now) override;
    void OnConnectLocked() override;

private:
    std::vector<float> PictureLocked(double ms, bool noise) const;
    void PushScanLocked(double at);
    void PushAuxLocked();
    size_t ProbesLocked() const;

    RiKind kind_;
    RiEdge edge_;
    std::vector<RiPeak> peaks_;
    double base_ = 300;
    double noise_ = 2;
    std::function<float(unsigned, double, double)> scene_;
    std::deque<std::vector<float>> injected_;
    unsigned samples_ = 2048;
    std::optional<std::pair<float, float>> xRange_;
    double scanPeriod_ = 20, auxPeriod_ = 1000;
    std::optional<float> periodField_;
    uint32_t counter_ = 1, auxCounter_ = 1, lastCounter_ = 0;
    float temps_[4] = {35.5f, 24.25f, 0, 0};
    bool scansOn_ = true, wakeRequired_ = false, woken_ = false, lamp_ = true;
    double nextScan_ = -1, nextAux_ = -1;
    uint16_t seq_ = 0;
    size_t scans_ = 0, aux_ = 0;
    int autozeros_ = 0, statusRequests_ = 0;
    size_t probesBefore_ = 0;
    mutable uint32_t prng_ = 0x2545F491;
};

}  // namespace vsim::netmod
