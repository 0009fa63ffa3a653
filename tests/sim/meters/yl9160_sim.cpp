/*
 * Plays a detector on a TCP connection: bytes gather per connection until a whole frame is there,
 * which is decoded, logged and acted on, while the tick sends data and status frames by a scaled
 * clock. The settings, lamps, zeros and fault queue are shared between the test's calls and these
 * two paths under mu_. Public methods take that mutex; the Locked ones, OnBytes and OnTick do not,
 * and need it held already. Since the mutex is not recursive, Locked code must not call the public
 * accessors.
 */
#include "sim/meters/yl9160_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vsim::meters {

namespace {

// Milliseconds between data frames for the frequency index 0..9.
constexpr double kPeriodMs[10] = {20, 40, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

void PutU32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    // The cast through uint8_t stops a byte of 0x80 or more from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return v;
}

// Copies at most four characters, so the fifth byte of the field keeps the zero from the fresh
// buffer and ends the text.
void PutText(std::string& out, size_t at, const std::string& text) {
    for (size_t i = 0; i < 4 && i < text.size(); ++i) out[at + i] = text[i];
}

std::string GetText(const std::string& in, size_t at) {
    std::string s;
    for (size_t i = 0; i < 5 && in[at + i] != '\0'; ++i) s += in[at + i];
    return s;
}

}  // namespace

// Offsets 0, 4 and 8 hold the integers, 12 and 17 the addresses, and 24 onward the 200 values: 24
// + 4 x 200 = 824.
std::string EncodeYl9160(const Yl9160Frame& f) {
    std::string out(kYl9160FrameSize, '\0');
    PutU32(out, 0, f.cmd);
    PutU32(out, 4, f.count);
    PutU32(out, 8, f.start);
    PutText(out, 12, f.source);
    PutText(out, 17, f.destination);
    for (size_t i = 0; i < f.values.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &f.values[i], 4);
        PutU32(out, 24 + 4 * i, bits);
    }
    return out;
}

// Too few bytes give a default frame with command 0, which HandleLocked ignores; bytes past 824
// are not read.
Yl9160Frame DecodeYl9160(const std::string& bytes) {
    Yl9160Frame f;
    if (bytes.size() < kYl9160FrameSize) return f;
    f.cmd = GetU32(bytes, 0);
    f.count = GetU32(bytes, 4);
    f.start = GetU32(bytes, 8);
    f.source = GetText(bytes, 12);
    f.destination = GetText(bytes, 17);
    for (size_t i = 0; i < f.values.size(); ++i) {
        const uint32_t bits = GetU32(bytes, 24 + 4 * i);
        std::memcpy(&f.values[i], &bits, 4);
    }
    return f;
}

Yl9160Sim::Yl9160Sim() {
    for (unsigned ch = 0; ch < 8; ++ch)
        signals_[ch] = [ch](double ms) { return 0.001 * (ch + 1) + 0.01 * std::sin(ms / 1000.0); };
    words_[43] = 2;  // 10 a second
}

// Stops here, while this class's members and overrides still exist; in the base destructor they
// would be gone.
Yl9160Sim::~Yl9160Sim() { Stop(); }

// The function runs inside Locked code, so it must not call this object's public methods, and it
// must not be empty, since it is called unchecked. A channel above 7 is ignored.
void Yl9160Sim::SetAbsorbance(unsigned channel, std::function<double(double)> au) {
    std::lock_guard<std::mutex> hold(mu_);
    if (channel < 8) signals_[channel] = std::move(au);
}

void Yl9160Sim::SetWarmMs(double ms) {
    std::lock_guard<std::mutex> hold(mu_);
    warmMs_ = ms;
}

void Yl9160Sim::SetLampMinutes(float deuterium, float tungsten) {
    std::lock_guard<std::mutex> hold(mu_);
    minutes_[0] = deuterium;
    minutes_[1] = tungsten;
}

void Yl9160Sim::SetFirmware(float version) {
    std::lock_guard<std::mutex> hold(mu_);
    firmware_ = version;
}

// The clock is the time multiplied by this factor, so a change makes it jump: at 5000 ms, going
// from 1 to 10 moves it to 50000.
void Yl9160Sim::SetClockScale(double factor) {
    std::lock_guard<std::mutex> hold(mu_);
    scale_ = factor > 0 ? factor : 1;
}

void Yl9160Sim::SetStatusPeriodMs(double ms) {
    std::lock_guard<std::mutex> hold(mu_);
    statusPeriod_ = ms;
    nextStatus_ = -1;
}

// Queues one entry per frame; a default fault in the queue lets one normal frame pass between
// faulty ones.
void Yl9160Sim::NextFrames(const Yl9160Fault& fault, int frames) {
    std::lock_guard<std::mutex> hold(mu_);
    for (int i = 0; i < frames; ++i) faults_.push_back(fault);
}

void Yl9160Sim::SkipFrames(int n) {
    std::lock_guard<std::mutex> hold(mu_);
    skip_ += n;
}

// Stops only the timed frames; requests are still logged and answered.
void Yl9160Sim::Silence(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    silent_ = on;
}

std::vector<Yl9160Frame> Yl9160Sim::Requests() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
}

// Requests() does the locking; a second lock here would deadlock.
std::vector<uint32_t> Yl9160Sim::Commands() const {
    std::vector<uint32_t> out;
    for (const Yl9160Frame& f : Requests()) out.push_back(f.cmd);
    return out;
}

// Counts over the whole log, not from the call on, so waiting for a second command needs n = 2.
bool Yl9160Sim::WaitForCommand(uint32_t cmd, size_t n, int limitMs) const {
    return WaitUntil(
        [&] { return size_t(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const Yl9160Frame& f) { return f.cmd == cmd; })) >= n; },
        limitMs);
}

size_t Yl9160Sim::DataFrames() const {
    std::lock_guard<std::mutex> hold(mu_);
    return dataFrames_;
}

int Yl9160Sim::State() const {
    std::lock_guard<std::mutex> hold(mu_);
    return state_;
}

int Yl9160Sim::LampState(int lamp) const {
    std::lock_guard<std::mutex> hold(mu_);
    if (lamp < 0 || lamp > 1 || !lampOn_[lamp]) return 0;
    return ClockLocked() - lampOnAt_[lamp] < warmMs_ ? 2 : 1;
}

bool Yl9160Sim::Running() const {
    std::lock_guard<std::mutex> hold(mu_);
    return running_;
}

uint32_t Yl9160Sim::Word(unsigned index) const {
    std::lock_guard<std::mutex> hold(mu_);
    return index < 54 ? words_[index] : 0;
}

std::array<float, 8> Yl9160Sim::Wavelengths() const {
    std::lock_guard<std::mutex> hold(mu_);
    return wavelengths_;
}

float Yl9160Sim::ResponseTime() const {
    std::lock_guard<std::mutex> hold(mu_);
    return responseTime_;
}

float Yl9160Sim::ReferenceWavelength() const {
    std::lock_guard<std::mutex> hold(mu_);
    return refWavelength_;
}

int Yl9160Sim::Shutters() const {
    std::lock_guard<std::mutex> hold(mu_);
    return shutters_;
}

int Yl9160Sim::Filters() const {
    std::lock_guard<std::mutex> hold(mu_);
    return filters_;
}

int Yl9160Sim::Autozeros() const {
    std::lock_guard<std::mutex> hold(mu_);
    return autozeros_;
}

double Yl9160Sim::ClockLocked() const { return NowMs() * scale_; }

float Yl9160Sim::AbsorbanceLocked(unsigned ch, double at) const {
    return float(signals_[ch](at) - zero_[ch]);
}

// A chunk may hold part of a frame or several: of 1000 bytes, 824 are handled and 176 wait for
// more.
void Yl9160Sim::OnBytes(int conn, const std::string& bytes) {
    std::string& buf = pending_[conn];
    buf += bytes;
    while (buf.size() >= kYl9160FrameSize) {
        const Yl9160Frame rq = DecodeYl9160(buf.substr(0, kYl9160FrameSize));
        buf.erase(0, kYl9160FrameSize);
        requests_.push_back(rq);
        HandleLocked(conn, rq);
    }
}

void Yl9160Sim::ReplyLocked(int conn, uint32_t cmd, const std::vector<float>& values, uint32_t count) {
    Yl9160Frame f;
    f.cmd = cmd;
    f.count = count ? count : uint32_t(values.size());
    f.source = "0x20";
    f.destination = "0x00";
    std::copy(values.begin(), values.begin() + std::min<size_t>(values.size(), 200), f.values.begin());
    QueueLocked(conn, EncodeYl9160(f));
}

void Yl9160Sim::LampLocked(int lamp, bool on, double now) {
    // Only the change from off to on starts the warm-up; a repeated on leaves it running.
    if (on && !lampOn_[lamp]) lampOnAt_[lamp] = now;
    lampOn_[lamp] = on;
}

void Yl9160Sim::HandleLocked(int conn, const Yl9160Frame& rq) {
    const double now = ClockLocked();
    auto lampState = [&](int lamp) -> float {
        if (!lampOn_[lamp]) return 0;
        return now - lampOnAt_[lamp] < warmMs_ ? 2.0f : 1.0f;
    };
    const float v0 = rq.values[0];
    switch (rq.cmd) {
        case 11:
        case 12:
            ++shutters_;
            break;
        case 13:
        case 14:
            ++filters_;
            break;
        case 15:
        case 16:
        case 17:
        case 18:
            // 15 and 16 are lamp 0, 17 and 18 lamp 1, and the odd code switches on.
            LampLocked(rq.cmd <= 16 ? 0 : 1, rq.cmd % 2 == 1, now);
            ReplyLocked(conn, 43, {lampState(0), lampState(1)});
            break;
        case 19:
            words_[8] = uint32_t(v0);
            ReplyLocked(conn, 19, {float(words_[8])});
            break;
        case 38: {
            std::vector<float> all(19, 0.0f);
            all[2] = minutes_[0];
            all[3] = minutes_[1];
            all[4] = lampState(0);
            all[5] = lampState(1);
            all[17] = float(state_);
            all[18] = firmware_;
            ReplyLocked(conn, 38, all);
            std::vector<float> set(45, 0.0f);
            set[24] = responseTime_;
            set[25] = float(words_[34]);
            for (int i = 0; i < 8; ++i) set[26 + size_t(i)] = wavelengths_[size_t(i)];
            set[34] = float(words_[43]);
            set[35] = float(words_[44]);
            set[37] = refWavelength_;
            ReplyLocked(conn, 40, set);
            break;
        }
        case 48:
            running_ = uint32_t(v0) == 0;
            // An error state survives start and stop; only command 80 clears it.
            if (state_ == 0 || state_ == 18) state_ = running_ ? 18 : 0;
            nextData_ = -1;
            ReplyLocked(conn, 88, {float(state_)});
            break;
        case 55:
            responseTime_ = v0;
            ReplyLocked(conn, 55, {v0});
            break;
        case 56:
            words_[34] = uint32_t(v0);
            ReplyLocked(conn, 56, {v0});
            break;
        case 57:
            for (size_t i = 0; i < 8; ++i) wavelengths_[i] = rq.values[i];
            ReplyLocked(conn, 57, std::vector<float>(wavelengths_.begin(), wavelengths_.end()));
            break;
        case 58:
            // The cap keeps the index inside kPeriodMs; 12 is stored and answered as 9.
            words_[43] = std::min(9u, uint32_t(v0));
            nextData_ = -1;
            ReplyLocked(conn, 58, {float(words_[43])});
            break;
        case 59:
            words_[44] = uint32_t(v0);
            refWavelength_ = rq.values[1];
            ReplyLocked(conn, 59, {float(words_[44])});
            break;
        case 78:
            ++autozeros_;
            // Takes the raw signal, not the zeroed one, so a second autozero replaces the first
            // instead of adding to it.
            for (unsigned ch = 0; ch < 8; ++ch) zero_[ch] = signals_[ch](now);
            break;
        case 80:
            // running_ is left alone, so data frames go on during an error, and clearing it can
            // restore 18 or 0.
            state_ = uint32_t(v0) == 3 ? 33 : (running_ ? 18 : 0);
            ReplyLocked(conn, 88, {float(state_)});
            break;
        default:
            break;
    }
}

void Yl9160Sim::DataFrameLocked(double at) {
    // Counted before the skip, so DataFrames includes lost frames; a skipped frame also leaves the
    // fault queue untouched.
    ++dataFrames_;
    if (skip_ > 0) {
        --skip_;
        return;
    }
    Yl9160Fault fault;
    if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
    }
    Yl9160Frame f;
    f.cmd = 50;
    // The false count of 201 changes only the header; the frame keeps its size and its eight
    // readings.
    f.count = fault.tooMany ? 201 : 8;
    f.source = "0x20";
    f.destination = fault.wrongDestination ? "0x20" : "0x00";
    for (unsigned ch = 0; ch < 8; ++ch) f.values[ch] = AbsorbanceLocked(ch, at);
    QueueLocked(-1, EncodeYl9160(f), fault.lateMs, fault.splitAt, fault.splitAt ? 30 : 0);
}

void Yl9160Sim::OnTick() {
    if (silent_ || NewestLocked() < 0) {
        // With no client the schedules are dropped, so a later one starts a fresh period and gets
        // no backlog.
        nextData_ = nextStatus_ = -1;
        return;
    }
    const double now = ClockLocked();
    const double period = kPeriodMs[std::min(9u, words_[43])];
    if (!running_) {
        nextData_ = -1;
    } else {
        // At 100 ms a lag of over 10 s restarts the schedule; a shorter one is caught up frame by
        // frame.
        if (nextData_ < 0 || now - nextData_ > 100 * period) nextData_ = now + period;
        for (int n = 0; nextData_ <= now && n < 1000; ++n) {
            DataFrameLocked(nextData_);
            nextData_ += period;
        }
    }
    if (statusPeriod_ > 0) {
        if (nextStatus_ < 0) nextStatus_ = now + statusPeriod_;
        while (nextStatus_ <= now) {
            std::vector<float> s(28, 0.0f);
            // Readings belong to the due time, lamp states to the present clock.
            for (unsigned ch = 0; ch < 8; ++ch) s[ch] = AbsorbanceLocked(ch, nextStatus_);
            s[10] = minutes_[0];
            s[11] = minutes_[1];
            for (int lamp = 0; lamp < 2; ++lamp)
                s[12 + size_t(lamp)] = !lampOn_[lamp] ? 0.0f : (now - lampOnAt_[lamp] < warmMs_ ? 2.0f : 1.0f);
            s[25] = float(state_);
            s[27] = responseTime_;
            ReplyLocked(-1, 91, s);
            nextStatus_ += statusPeriod_;
        }
    }
}

}  // namespace vsim::meters
