/*
 * Streams numbered scan and auxiliary packets of a simulated line sensor on a schedule. Each tick
 * decides whether somebody listens (and, if required, has sent the wake probe), then sends every
 * packet that has fallen due, up to a limit a pass. A scan takes its samples from the injected
 * list first, else from PictureLocked, which draws the scene, edge or peaks. Commands only count
 * or switch the lamp and get no reply. Setters and getters take the lock; the methods ending in
 * Locked expect it to be held already.
 */
#include "sim/netmod/ri_sim.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vsim::netmod {

namespace {

// A scan that falls due while the clock jumps far ahead is sent at most
// this many times in one pass; the rest of the jump is skipped.
constexpr int kMostScansAPass = 2000;

}  // namespace

RiSim::RiSim(RiKind kind) : ModuleSim(Proto::A), kind_(kind) {
    peaks_ = {{600, 2500, 15}, {1200, 1800, 20}, {1600, 900, 10}};
    // The device answers nothing: the station never waits for a reply.
    SetUnknownStatus(std::nullopt);
    On(kCmdAutozero, [this](const Frame&) -> std::optional<Reply> {
        ++autozeros_;
        return std::nullopt;
    });
    On(kCmdStatus, [this](const Frame&) -> std::optional<Reply> {
        ++statusRequests_;
        return std::nullopt;
    });
    On(kCmdLamp, [this](const Frame& rq) -> std::optional<Reply> {
        // A request with fewer than four data bytes leaves the lamp as it is.
        if (rq.data.size() >= 4) lamp_ = GetLe(rq.data, 0, 4) != 0;
        return std::nullopt;
    });
}

RiSim::~RiSim() { Stop(); }

void RiSim::SetEdge(const RiEdge& edge) {
    auto hold = Locked();
    edge_ = edge;
}

void RiSim::SetPeaks(std::vector<RiPeak> peaks, double base) {
    auto hold = Locked();
    peaks_ = std::move(peaks);
    base_ = base;
}

void RiSim::SetNoise(double amplitude) {
    auto hold = Locked();
    noise_ = std::max(0.0, amplitude);
}

void RiSim::SetScene(std::function<float(unsigned, double, double)> scene) {
    auto hold = Locked();
    scene_ = std::move(scene);
}

void RiSim::InjectScans(std::vector<std::vector<float>> scans) {
    auto hold = Locked();
    // Queued behind lists still waiting; each takes the place of one scan in the normal pace and
    // bypasses lamp and noise.
    for (auto& s : scans) injected_.push_back(std::move(s));
}

void RiSim::SetSamples(unsigned n) {
    auto hold = Locked();
    samples_ = std::min(n, kMaxSamples);
}

void RiSim::SetXRange(float from, float to) {
    auto hold = Locked();
    xRange_ = std::make_pair(from, to);
}

void RiSim::SetScanPeriodMs(double ms) {
    auto hold = Locked();
    // At least 1 ms: with a period of 0 the catch-up loop in OnTickLocked would not move forward.
    scanPeriod_ = std::max(1.0, ms);
}

void RiSim::SetPeriodField(std::optional<float> field) {
    auto hold = Locked();
    periodField_ = field;
}

void RiSim::SetNextCounter(uint32_t counter) {
    auto hold = Locked();
    counter_ = counter;
}

void RiSim::SkipCounters(uint32_t by) {
    auto hold = Locked();
    // Added to the counter of the next scan: after scan 10, skipping 3 makes the next one 14
    // instead of 11.
    counter_ += by;
}

void RiSim::SetAuxPeriodMs(double ms) {
    auto hold = Locked();
    auxPeriod_ = std::max(1.0, ms);
}

void RiSim::SetTemperatures(float a, float b, float v2, float v3) {
    auto hold = Locked();
    temps_[0] = a;
    temps_[1] = b;
    temps_[2] = v2;
    temps_[3] = v3;
}

void RiSim::SetScansEnabled(bool on) {
    auto hold = Locked();
    scansOn_ = on;
}

void RiSim::SetWakeRequired(bool on) {
    auto hold = Locked();
    wakeRequired_ = on;
    woken_ = false;
    // Remembers the probes seen so far, so that only one arriving after this call wakes the
    // stream.
    probesBefore_ = ProbesLocked();
}

size_t RiSim::Probes() const {
    auto hold = Locked();
    return ProbesLocked();
}

int RiSim::Autozeros() const {
    auto hold = Locked();
    return autozeros_;
}

int RiSim::StatusRequests() const {
    auto hold = Locked();
    return statusRequests_;
}

bool RiSim::LampOn() const {
    auto hold = Locked();
    return lamp_;
}

size_t RiSim::ScansSent() const {
    auto hold = Locked();
    return scans_;
}

size_t RiSim::AuxSent() const {
    auto hold = Locked();
    return aux_;
}

uint32_t RiSim::LastCounter() const {
    auto hold = Locked();
    return lastCounter_;
}

bool RiSim::Streaming() const {
    auto hold = Locked();
    // nextAux_ doubles as the running mark: OnTickLocked sets it to -1 while the stream rests.
    return nextAux_ >= 0;
}

std::vector<float> RiSim::Picture(double ms) const {
    auto hold = Locked();
    return PictureLocked(ms, false);
}

size_t RiSim::ProbesLocked() const {
    const std::string& s = StrayLocked();
    size_t n = 0;
    // Searches on behind each hit, so "47624762" counts as two.
    for (size_t at = s.find("4762"); at != std::string::npos; at = s.find("4762", at + 4)) ++n;
    return n;
}

// Computes one line of samples for module time ms. The first sample lies on xFrom and the last on
// xTo: five samples over 100..200 sit at 100, 125, 150, 175 and 200. A single sample sits at
// xFrom, which also avoids dividing by zero.
std::vector<float> RiSim::PictureLocked(double ms, bool noise) const {
    const unsigned n = samples_;
    std::vector<float> out(n);
    const double from = xRange_ ? xRange_->first : 0.0;
    const double to = xRange_ ? xRange_->second : double(n ? n - 1 : 0);
    for (unsigned i = 0; i < n; ++i) {
        const double x = n > 1 ? from + i * (to - from) / (n - 1) : from;
        double v;
        if (scene_) {
            v = scene_(i, x, ms);
        } else if (!lamp_) {
            v = kind_ == RiKind::Edge ? edge_.dark : base_;
        } else if (kind_ == RiKind::Edge) {
            const double pos = edge_.position + edge_.driftPerS * ms / 1000.0;
            // Distance from the edge in widths. With the default falling edge, the middle gives
            // 200 + 2800 * 0.5 = 1600, and one width (20) before it about 2247. The lower limit
            // keeps a width of 0 from dividing by zero.
            const double u = (x - pos) / std::max(1e-9, edge_.width);
            const double step = 1.0 / (1.0 + std::exp(edge_.rising ? -u : u));
            v = edge_.dark + (edge_.bright - edge_.dark) * step;
        } else {
            v = base_;
            // Peaks add up where they overlap. The default one at 600 gives 300 + 2500 = 2800 at
            // its centre and about 1816 one sigma away.
            for (const RiPeak& p : peaks_) {
                const double d = (x - p.position) / std::max(1e-9, p.sigma);
                v += p.height * std::exp(-0.5 * d * d);
            }
        }
        // The generator state moves only when noise is drawn, so calls of Picture() do not disturb
        // the repeatable sequence. The remainder 0..20000 maps to -1..1, so an amplitude of 2
        // gives at most 2 either way. A scene gets no noise.
        if (noise && noise_ > 0 && !scene_) {
            prng_ ^= prng_ << 13;
            prng_ ^= prng_ >> 17;
            prng_ ^= prng_ << 5;
            v += noise_ * (double(prng_ % 20001) / 10000.0 - 1.0);
        }
        out[i] = float(v);
    }
    return out;
}

void RiSim::PushScanLocked(double at) {
    std::vector<float> s;
    if (!injected_.empty()) {
        s = std::move(injected_.front());
        injected_.pop_front();
    } else {
        s = PictureLocked(at, true);
    }
    // Injected lists have not passed through SetSamples, so the limit is applied here again.
    if (s.size() > kMaxSamples) s.resize(kMaxSamples);
    const size_t n = s.size();
    const float from = xRange_ ? xRange_->first : 0.0f;
    const float to = xRange_ ? xRange_->second : float(n ? n - 1 : 0);
    std::string data;
    data.reserve(16 + 4 * n);
    PutLe(data, counter_, 4);
    PutF32(Proto::A, data, periodField_ ? *periodField_ : float(scanPeriod_));
    PutF32(Proto::A, data, from);
    PutF32(Proto::A, data, to);
    for (float v : s) PutF32(Proto::A, data, v);
    // Scans and auxiliary packets share the frame sequence number, while each kind has its own
    // packet counter.
    PushLocked(kScanPacket, data, seq_++);
    lastCounter_ = counter_++;
    ++scans_;
}

void RiSim::PushAuxLocked() {
    std::string data;
    PutLe(data, auxCounter_++, 4);
    PutF32(Proto::A, data, float(auxPeriod_));
    for (float v : temps_) PutF32(Proto::A, data, v);
    PushLocked(kAuxPacket, data, seq_++);
    ++aux_;
}

void RiSim::OnConnectLocked() {
    // A fresh peer hears the stream from one period after it came.
    const double now = NowLocked();
    nextScan_ = now + scanPeriod_;
    nextAux_ = now + auxPeriod_;
}

void RiSim::OnTickLocked(double now) {
    if (wakeRequired_ && !woken_ && ProbesLocked() > probesBefore_) woken_ = true;
    // A non-empty path() counts as a listener even with no connection open.
    const bool listener = OpenLocked() > 0 || !path().empty();
    if (!listener || (wakeRequired_ && !woken_)) {
        // Marks the stream as stopped, so it resumes one period later without a backlog.
        nextScan_ = nextAux_ = -1;
        return;
    }
    if (nextAux_ < 0) {
        nextScan_ = now + scanPeriod_;
        nextAux_ = now + auxPeriod_;
    }
    int sent = 0;
    while (scansOn_ && nextScan_ <= now && sent++ < kMostScansAPass) {
        // Passes the due time, not the current one, so a drifting edge moves on between scans sent
        // in one catch-up. At 20 ms, a tick at 65 sends the scans due at 20, 40 and 60.
        PushScanLocked(nextScan_);
        nextScan_ += scanPeriod_;
    }
    // Drops what lies beyond the limit, and keeps moving the due time while scans are off, so that
    // switching them on sends no burst.
    if (!scansOn_ || nextScan_ <= now) nextScan_ = now + scanPeriod_;
    sent = 0;
    while (nextAux_ <= now && sent++ < kMostScansAPass) {
        PushAuxLocked();
        nextAux_ += auxPeriod_;
    }
    if (nextAux_ <= now) nextAux_ = now + auxPeriod_;
}

}  // namespace vsim::netmod
