/*
 * Plays the device end of an analog-to-digital converter's byte protocol for tests. Incoming bytes
 * gather in pending_, Frame cuts them into commands and Execute changes the state or queues a
 * reply. OnTick then turns the time since the stream's start into timestamped packets, built from
 * the signal callbacks and that same state. The setters and getters lock mu_ themselves; OnBytes,
 * OnClosed and OnTick take no lock yet touch the same members, so their caller must hold it.
 */
#include "sim/adc/eth_adc_sim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vsim {

namespace {

// At four ticks per ms the counter wraps after 250 s, and 0 to 999999 just fills the six BCD
// digits a packet has for it.
constexpr uint32_t kWrapTicks = 1000000;  // the 0.25-ms counter
constexpr double kTicksPerMs = 4;
constexpr int kIdleFrameMs = 200;  // an unfinished command given up after this
constexpr size_t kMostPacketsPerPass = 20000;

const double kRates[11] = {2, 5, 10, 20, 50, 50, 60, 100, 200, 400, 800};
// Millivolts per count, indexed by range like kFullScale. The largest count is 250 / 0.00001 =
// 25000000, which fits the eight digits of an analog packet.
const double kScale[4] = {0.00001, 0.0001, 0.001, 0.001};
const double kFullScale[4] = {250, 2000, 20000, 20000};
const double kDigitalRates[4] = {0, 10, 100, 500};

// The command shapes: 'h' a hex digit, 'd' a decimal digit, 'c' a letter.
const char* const kShapes[] = {"#ETXhh", "#INTRO", "#CFcdd", "#SAddd", "#SDGhh"};

bool CharFits(char shape, char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (shape) {
        case 'h': return std::isxdigit(u) != 0;
        case 'd': return std::isdigit(u) != 0;
        case 'c': return std::isupper(u) != 0;
        default: return shape == c;
    }
}

// 1: text is a whole command, 0: it may still become one, -1: it cannot.
int Fits(const std::string& text) {
    bool maybe = false;
    for (const char* shape : kShapes) {
        const std::string s = shape;
        size_t i = 0;
        while (i < text.size() && i < s.size() && CharFits(s[i], text[i])) ++i;
        if (i == s.size()) return 1;
        if (i == text.size()) maybe = true;
    }
    return maybe ? 0 : -1;
}

// Two decimal digits per byte, highest first, filled from the end: Bcd(1234, 3) gives 00 12 34.
// Digits that don't fit are dropped from the top.
std::string Bcd(uint64_t n, int bytes) {
    std::string out(size_t(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        const int lo = int(n % 10);
        n /= 10;
        const int hi = int(n % 10);
        n /= 10;
        out[size_t(i)] = static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// Spreads four bits over two hex digits, two bits in each: 9 (binary 1001) becomes 0x21.
int Pack(int word) { return (word & 3) | ((word >> 2) & 3) << 4; }

}  // namespace

EthAdcSim::EthAdcSim() {
    // Defaults let a stream run before a test sets anything; calling an empty std::function would
    // throw.
    signal_[0] = [](double) { return 0.0; };
    signal_[1] = [](double) { return 0.0; };
    inputs_ = [](double) { return 0; };
}

EthAdcSim::~EthAdcSim() { Stop(); }

// OnTick takes a rate of 0 as "channel off". Execute divides by the result, so it checks the code
// first.
double EthAdcSim::RateOf(int code) { return code >= 0 && code <= 10 ? kRates[code] : 0; }

// Nine bytes: tag, range and rate, three of counter, four of magnitude. For channel 0 in range 1,
// -1234.5 mV gives tag 0xA4 and magnitude 12 34 50 00. The sign lives only in the tag, and a value
// that rounds to zero loses it.
std::string EthAdcSim::AnalogPacket(int channel, double mv, int range, int rate, uint32_t ticks) {
    range &= 3;
    int status = 0;
    if (mv > kFullScale[range]) {
        status = 2;
        mv = kFullScale[range];
    } else if (mv < -kFullScale[range]) {
        status = 1;
        mv = -kFullScale[range];
    }
    const uint64_t magnitude = uint64_t(std::llround(std::fabs(mv) / kScale[range]));
    const int tag = (0xA + channel) << 4 | (mv < 0 && magnitude > 0 ? 4 : 0) | status;
    // Range and rate are joined in binary but sent as decimal digits, just as #CF carries them:
    // range 2 with rate 5 is 37, sent as 0x37.
    return std::string(1, static_cast<char>(tag)) + Bcd(uint64_t(range << 4 | rate), 1) + Bcd(ticks % kWrapTicks, 3) +
           Bcd(magnitude, 4);
}

std::string EthAdcSim::DigitalPacket(int analogOutMv, int outputs, uint32_t ticks, int inputs) {
    // The limit of 799 keeps the hundreds digit within three bits of the tag. An output of 2500 mV
    // gives 250, sent as 0xD2 0x50.
    const int number = std::clamp(analogOutMv / 10, 0, 799);
    return std::string(1, static_cast<char>(0xD0 | number / 100)) + Bcd(uint64_t(number % 100), 1) +
           std::string(1, static_cast<char>(Pack(outputs))) + Bcd(ticks % kWrapTicks, 3) +
           std::string(1, static_cast<char>(Pack(inputs)));
}

void EthAdcSim::SetSignal(int channel, std::function<double(double)> mv) {
    std::lock_guard<std::mutex> hold(mu_);
    signal_[channel & 1] = std::move(mv);
}

void EthAdcSim::SetInputs(std::function<int(double)> word) {
    std::lock_guard<std::mutex> hold(mu_);
    inputs_ = std::move(word);
}

void EthAdcSim::SetCounterTicks(uint32_t ticks) {
    std::lock_guard<std::mutex> hold(mu_);
    // Takes effect at the next StartStream; a running stream keeps its count.
    nextStartTicks_ = ticks % kWrapTicks;
}

void EthAdcSim::JumpCounter(uint32_t ticks) {
    std::lock_guard<std::mutex> hold(mu_);
    const double now = NowMs() - streamStart_;
    // Chosen so that OnTick's formula gives exactly the wanted ticks at this moment. The shift may
    // be negative, and StartStream clears it.
    counterShift_ = double(ticks % kWrapTicks) - (double(startTicks_) + now * kTicksPerMs);
}

void EthAdcSim::SetIdentity(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    identity_ = text;
}

void EthAdcSim::SetIntroSilent(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    introSilent_ = on;
}

void EthAdcSim::SetIntroDelayMs(int ms) {
    std::lock_guard<std::mutex> hold(mu_);
    introDelayMs_ = ms;
}

void EthAdcSim::PauseStream(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    paused_ = on;
}

void EthAdcSim::SpoilEveryNth(int n) {
    std::lock_guard<std::mutex> hold(mu_);
    spoilEvery_ = n;
}

EthAdcState EthAdcSim::State() const {
    std::lock_guard<std::mutex> hold(mu_);
    return st_;
}

std::vector<std::string> EthAdcSim::Commands() const {
    std::lock_guard<std::mutex> hold(mu_);
    return commands_;
}

std::vector<std::string> EthAdcSim::Unknown() const {
    std::lock_guard<std::mutex> hold(mu_);
    return unknown_;
}

size_t EthAdcSim::PacketsSent(int kind) const {
    std::lock_guard<std::mutex> hold(mu_);
    return kind == 0xA ? sent_[0] : kind == 0xB ? sent_[1] : kind == 0xD ? sent_[2] : 0;
}

bool EthAdcSim::WaitForCommands(size_t n, int limitMs) const {
    // n is compared with the running total, not with what arrives after the call.
    return WaitUntil([&] { return commands_.size() >= n; }, limitMs);
}

bool EthAdcSim::WaitForLastCommand(const std::string& cmd, int limitMs) const {
    return WaitUntil([&] { return !commands_.empty() && commands_.back() == cmd; }, limitMs);
}

bool EthAdcSim::WaitForPackets(int kind, size_t n, int limitMs) const {
    const size_t i = kind == 0xA ? 0 : kind == 0xB ? 1 : 2;
    return WaitUntil([&] { return sent_[i] >= n; }, limitMs);
}

void EthAdcSim::OnBytes(int conn, const std::string& bytes) {
    conn_ = conn;  // commands and the stream go to the connection that talks
    // The timeout runs from the first byte of a command, so later fragments don't extend it.
    if (pending_.empty()) pendingSince_ = NowMs();
    pending_ += bytes;
    Frame();
}

void EthAdcSim::OnClosed(int conn) {
    // The converter stops streaming when its connection goes.
    if (conn == conn_) st_.channelWord = 0;
}

void EthAdcSim::Frame() {
    // Each pass takes a command or drops at least one byte, so this ends.
    while (!pending_.empty()) {
        if (pending_[0] != '#') {
            const size_t next = std::min(pending_.find('#'), pending_.size());
            std::string noise = pending_.substr(0, next);
            pending_.erase(0, next);
            // Line ends between commands are legal and must not show up as unknown input.
            noise.erase(std::remove_if(noise.begin(), noise.end(), [](char c) { return c == '\r' || c == '\n'; }),
                        noise.end());
            if (!noise.empty()) unknown_.push_back(noise);
            continue;
        }
        const int fit = Fits(pending_);
        if (fit == 1) {
            const std::string cmd = pending_.substr(0, 6);
            pending_.erase(0, 6);
            // Recorded before Execute checks the values, so a command with values out of range is
            // still listed here.
            commands_.push_back(cmd);
            Execute(cmd);
            pendingSince_ = NowMs();
            continue;
        }
        if (fit == 0) return;  // more to come
        // The search starts at 1 to step over this command's own '#'; from 0 it would find that,
        // erase nothing and loop forever.
        size_t end = pending_.find_first_of("#\r\n", 1);
        if (end == std::string::npos) end = pending_.size();
        unknown_.push_back(pending_.substr(0, end));
        pending_.erase(0, end);
    }
}

void EthAdcSim::Execute(const std::string& cmd) {
    if (cmd.compare(0, 4, "#ETX") == 0) {
        // Bits 0 and 1 turn on the analog channels, bits 4 and 5 pick the digital rate: "#ETX13"
        // streams both channels plus digital packets at 10 per second.
        const int word = int(std::strtol(cmd.substr(4).c_str(), nullptr, 16));
        if (word == 0)
            st_.channelWord = 0;
        else
            StartStream(word);
    } else if (cmd == "#INTRO") {
        if (!introSilent_) QueueLocked(conn_, identity_ + "\r", introDelayMs_);
    } else if (cmd.compare(0, 3, "#CF") == 0) {
        const int ch = cmd[3] - 'A';
        // Two decimal digits hold range * 16 + rate: "#CFA37" sets range 2 and rate code 5. The
        // checks keep both within their tables.
        const int c = std::atoi(cmd.substr(4).c_str());
        if ((ch == 0 || ch == 1) && (c >> 4) <= 3 && (c & 15) <= 10) {
            st_.range[ch] = c >> 4;
            st_.rate[ch] = c & 15;
            // Sampling starts over at the new rate.
            if (st_.channelWord != 0) nextDue_[ch] = NowMs() - streamStart_ + 1000.0 / RateOf(st_.rate[ch]);
        }
    } else if (cmd.compare(0, 3, "#SA") == 0) {
        const int n = std::atoi(cmd.substr(3).c_str());
        if (n <= 500) st_.analogOut = n * 10;
    } else if (cmd.compare(0, 4, "#SDG") == 0) {
        const int x = int(std::strtol(cmd.substr(4, 1).c_str(), nullptr, 16));
        const int y = int(std::strtol(cmd.substr(5, 1).c_str(), nullptr, 16));
        // "#SDG21" stores 9, which Pack turns back into 0x21 in the digital packet.
        if (x <= 3 && y <= 3) st_.outputs = x << 2 | y;
    }
}

void EthAdcSim::StartStream(int word) {
    st_.channelWord = word;
    streamStart_ = NowMs();
    startTicks_ = nextStartTicks_;
    counterShift_ = 0;
    // Due at time 0, so each active channel's first sample carries the starting count.
    for (double& d : nextDue_) d = 0;
}

void EthAdcSim::Emit(std::string& out, std::string packet, int kind) {
    ++emitted_;
    // A low nibble of F is neither a BCD digit nor something Pack can produce, so either kind of
    // packet ends up visibly broken. The count runs over all kinds together.
    if (spoilEvery_ > 0 && emitted_ % size_t(spoilEvery_) == 0)
        packet.back() = static_cast<char>((static_cast<unsigned char>(packet.back()) & 0xF0) | 0x0F);
    ++sent_[kind == 0xA ? 0 : kind == 0xB ? 1 : 2];
    out += packet;
}

void EthAdcSim::OnTick() {
    // An unfinished command that sits too long is noise.
    if (!pending_.empty() && NowMs() - pendingSince_ > kIdleFrameMs) {
        unknown_.push_back(pending_);
        pending_.clear();
    }
    if (st_.channelWord == 0 || !OpenLocked(conn_)) return;
    const double now = NowMs() - streamStart_;
    const double rates[3] = {(st_.channelWord & 1) ? RateOf(st_.rate[0]) : 0,
                             (st_.channelWord & 2) ? RateOf(st_.rate[1]) : 0,
                             kDigitalRates[(st_.channelWord >> 4) & 3]};
    if (paused_) {
        // Samples of a pause are never sent; the counter runs on.
        for (double& d : nextDue_) d = std::max(d, now);
        return;
    }
    std::vector<std::pair<double, std::pair<int, std::string>>> batch;
    for (int k = 0; k < 3; ++k) {
        if (rates[k] <= 0) continue;
        // Catches up on every sample due since the last tick. Those beyond the cap keep their due
        // time and go out on later ticks.
        while (nextDue_[k] <= now && batch.size() < kMostPacketsPerPass) {
            // Stamped with the due time, not the time of the tick: at 100 per second, a tick at 35
            // ms sends samples for 0, 10, 20 and 30 ms, 40 ticks apart.
            const double t = nextDue_[k];
            const double raw = double(startTicks_) + t * kTicksPerMs + counterShift_;
            // fmod keeps the sign of its input, so a raw count of -3 needs the added wrap to
            // become 999997.
            const uint32_t ticks = uint32_t(std::fmod(std::fmod(std::floor(raw), kWrapTicks) + kWrapTicks, kWrapTicks));
            // The callbacks run inside the tick with mu_ held, so they must not call this object's
            // locking methods.
            std::string p = k < 2 ? AnalogPacket(k, signal_[k](t), st_.range[k], st_.rate[k], ticks)
                                  : DigitalPacket(st_.analogOut, st_.outputs, ticks, inputs_(t) & 15);
            batch.push_back({t, {k == 0 ? 0xA : k == 1 ? 0xB : 0xD, std::move(p)}});
            nextDue_[k] += 1000.0 / rates[k];
        }
    }
    // The batch was filled channel by channel; sorting puts it in time order, and a stable sort
    // keeps A, B, D for samples due together. Emit comes after it so that spoiling counts packets
    // in the order sent.
    std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (auto& [t, kp] : batch) Emit(out, std::move(kp.second), kp.first);
    QueueLocked(conn_, std::move(out));
}

}  // namespace vsim
