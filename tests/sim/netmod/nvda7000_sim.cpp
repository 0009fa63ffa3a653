/*
 * Simulates a detector module that answers command frames and pushes status, channel and spectrum
 * packets by the module clock. The constructor fills the settings blocks with defaults and
 * registers the command handlers; those handlers change the lamps, the current phase, the blocks
 * and the subscription bytes, and OnTickLocked reads that state to decide which packets are due.
 * One phase runs at a time, and nothing fires when it ends: Advance applies its result the next
 * time it is called, so code that depends on the phase or lamp states calls Advance first. The
 * setters near the end change the simulated signals and can falsify counters, step times and
 * ranges in the packets.
 */
#include "sim/netmod/nvda7000_sim.h"

#include <algorithm>
#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kEthernet = 0x0022, kLog = 0x0034, kCompLog = 0x0038, kKeepRemote = 0x0090, kLimits = 0x0100,
                   kSpecSetRead = 0x0104, kSpecSetWrite = 0x0106, kWlRead = 0x0108, kWlWrite = 0x010A,
                   kModesRead = 0x0120, kModesWrite = 0x0122, kSettingsRead = 0x0124, kSettingsWrite = 0x0126,
                   kLamps = 0x0132, kAutozero = 0x0138, kSubscribe = 0x0142, kOutput = 0x014A, kCalibration = 0x020A;
constexpr uint8_t kIdle = 2, kMeasure = 6;
constexpr double kLampUpdateMs = 200, kLampsDownMs = 300, kAutozeroMs = 500;

// Model 1 gives the type NVDA7801; every other number gives NVDA7800.
Gen1Options Options(unsigned model) {
    Gen1Options o;
    o.identity.netName = "WEXAR5";
    o.identity.type = model == 1 ? "NVDA7801" : "NVDA7800";
    o.identity.suffix = "A";
    o.identity.model = "NVDA7000-PDA";
    o.identity.serial = "DA004711";
    o.identity.firmware = 312;
    o.boards = {{"MAIN", "M-7001", 312, 0, 0x0005}, {"CCD", "C-7002", 204, 0, 0x0003},
                {"DISPLAY", "D-7003", 150, 0, 0x0002}, {"POWER", "P-7004", 110, 0, 0x0001},
                {"ETHERNET", "E-7005", 610, 0, 0x0001}};
    return o;
}

std::string Le(uint64_t v, int bytes) {
    std::string d;
    PutLe(d, v, bytes);
    return d;
}

}  // namespace

Nvda7000Sim::Nvda7000Sim(unsigned model) : Gen1ModuleSim(Options(model)) {
    // The explicit length keeps the zero bytes, at which a plain C string would end. Write
    // commands never change a block's size, so the defaults set here also fix each block's length
    // and the offsets read elsewhere.
    modes_ = std::string("\x01\x00\x00\x00", 4);
    static const uint16_t sample[8] = {254, 280, 220, 360, 405, 436, 546, 600};
    // Each channel record takes 12 bytes (2 + 2 + 2 + 2 + 4) and starts with the wavelength, which
    // is why PushChannels finds channel ch at offset 12 * ch.
    for (uint16_t wl : sample) wl_ += Le(wl, 2) + Le(4, 2) + Le(700, 2) + Le(20, 2) + Le(1, 4);
    specSet_ = Le(200, 2) + Le(600, 2) + Le(4, 2) + Le(700, 2) + Le(20, 2) + Le(0, 2) + Le(1, 4);
    // The braces make a two-character string, the byte 6 and then i, not six copies of i. Each
    // record is therefore 4 bytes and the four fill offsets 0 to 15; with parentheses all later
    // offsets would move.
    for (int i = 0; i < 4; ++i) settings_ += Le(0, 2) + std::string{6, char(i)};
    // Offset 16 holds the spectrum rate (5 Hz, a packet every 200 ms), offset 18 the channel rate
    // (10 Hz, every 100 ms) and offset 24 the preheat time in seconds.
    settings_ += Le(5, 2) + Le(10, 2) + Le(1000, 2) + Le(0, 2) + Le(10, 2);
    // These bytes start at offset 26, so the second and third are settings_[27] and settings_[28],
    // which select the two derived values in PushChannels.
    settings_ += std::string("\x03\x00\x00\x00\x04\x01\x02\x00\x0F\x02", 10);
    settings_ += Le(12000, 2) + Le(4000, 2) + Le(400, 2);
    settings_ += std::string("\x01\x00\x00\x00\x01\x00", 6) + Le(1000, 2) + Le(2000, 2) + std::string(4, '\0');
    // The default signals are slow sines around 10, 20, ... 80 with an amplitude of 2, and periods
    // that differ by channel so that the curves can be told apart.
    for (unsigned ch = 0; ch < 8; ++ch)
        channels_[ch] = [ch](double ms) { return 10.0 * (ch + 1) + 2 * std::sin(ms / (1500.0 + 200 * ch)); };
    InstallCommands();
}

// Stop is called here because this class's members are destroyed before the base destructor runs,
// while the handlers and OnTickLocked still use them.
Nvda7000Sim::~Nvda7000Sim() { Stop(); }

// A running phase decides the state before the lamps do, so an autozero reports 5 even with a lamp
// lit. Switching lamps on reports 3 for the first 200 ms and 4 for the rest of the preheat.
uint8_t Nvda7000Sim::StateLocked(double now) const {
    switch (phase_) {
    case Phase::LampsUp: return now < phaseStart_ + kLampUpdateMs ? 3 : 4;
    case Phase::LampsDown: return 3;
    case Phase::Autozero: return 5;
    case Phase::None: break;
    }
    return Lit(d2_) || Lit(w_) ? kMeasure : kIdle;
}

// Ends the phase whose time has come and applies its result. No phase starts another, so the loop
// body runs at most once per call. Call this before reading phase_, d2_ or w_, or an expired phase
// still looks active.
void Nvda7000Sim::Advance(double now) {
    while (phase_ != Phase::None && phaseEnd_ <= now) {
        const Phase done = phase_;
        phase_ = Phase::None;
        if (done == Phase::LampsUp) {
            d2_ = wantD2_ ? 1 : 0;
            w_ = wantW_ ? 1 : 0;
        } else if (done == Phase::LampsDown) {
            // Only lamps no longer wanted go to 0; one that stays on keeps its state.
            if (!wantD2_) d2_ = 0;
            if (!wantW_) w_ = 0;
        } else if (done == Phase::Autozero) {
            // The zeros are taken at the moment the phase ended, not at the time of this call, so
            // the result does not depend on how late the clock was polled. The raw signal is used,
            // so a second autozero replaces the first offset instead of adding to it.
            for (unsigned ch = 0; ch < 8; ++ch) zero_[ch] = channels_[ch] ? channels_[ch](phaseEnd_) : 0.0;
        }
    }
}

double Nvda7000Sim::Absorbance(unsigned ch, double now) const {
    return (channels_[ch] ? channels_[ch](now) : 0.0) - zero_[ch];
}

// Builds one 72-byte status packet: 40 common bytes, then a 32-byte part that depends on subType_.
// The subtype moves on with each packet, so a client needs eight in a row to see every part.
void Nvda7000Sim::PushStatus(double now) {
    std::string d;
    d += char(subType_);
    d += char(StateLocked(now));
    d += '\0';
    d += char(d2_);
    d += char(w_);
    d += '\0';
    d += char(inputs_);
    d += char(output_);
    d += subs_;
    PutLe(d, errors_, 8);
    PutLe(d, warnings_, 8);
    d.append(12, '\0');
    const uint32_t secs = uint32_t(std::max(0.0, now) / 1000);
    std::vector<float> floats;
    switch (subType_) {
    case 0:
        // The braces list single bytes, eight in all; with the six 4-byte counters below they fill
        // the 32 bytes exactly.
        d += std::string{30, 15, 10, 14, 3, 25, 0, 0};  // 10:15:30, 14.3.2025
        for (uint32_t v : {secs + 500000, secs + 200000, secs + 50000, 9000000u, 3600000u, 720000u}) PutLe(d, v, 4);
        break;
    case 1:
        PutLe(d, 3500000, 4);
        d += std::string{0, 1};
        PutLe(d, 7, 2);
        d += char(1);
        d.append(3, '\0');
        for (uint16_t rpm : {2400, 2410, 2395, 0}) PutLe(d, rpm, 2);
        break;
    case 2: floats = {5.01f, -2.40f, 4.20f, 10.0f, 30.1f, 2.5f, 0.125f, 24.0f}; break;
    case 3: floats = {4.9f, 0.2f, 31.5f, float(38.0 + (Lit(d2_) ? 20 : 0)), 24.5f, 41.0f, 1.2f, 1.21f}; break;
    case 4: floats = {12.1f, -12.0f, 3.3f, 2.5f, float(Lit(d2_) ? 80.0 : 0.0), 24.0f, 12.0f, 0.3f}; break;
    case 5: floats = {float(Lit(w_) ? 1.8 : 0.0), 0.4f}; break;
    default:
        // Subtypes 6 and 7 share this falling series: 80, 77, ... 59 for 6, and 5 less for 7.
        // Without a lit lamp all values are 0.
        for (int i = 0; i < 8; ++i) floats.push_back(float(Lit(d2_) || Lit(w_) ? 80 - 3 * i - (subType_ == 7 ? 5 : 0) : 0));
        break;
    }
    for (float f : floats) PutF32(Proto::A, d, f);
    // Pads the shorter parts, such as subtype 1 with its 20 bytes, so that every status packet has
    // the same length.
    d.resize(72, '\0');
    subType_ = uint8_t((subType_ + 1) % 8);
    PushLocked(kStatusPacket, d);
}

// Sends one packet of ten floats: eight channels and two values derived from them. An injected
// packet replaces all ten, derived values included, and is used once; its counter and step are
// still produced below.
void Nvda7000Sim::PushChannels(double now, double stepMs) {
    std::array<float, 10> v{};
    if (!injected_.empty()) {
        v = injected_.front();
        injected_.pop_front();
    } else {
        for (unsigned ch = 0; ch < 8; ++ch) v[ch] = float(Absorbance(ch, now));
        const auto sum = [&](unsigned a, unsigned b) {
            float s = 0;
            for (unsigned i = a; i <= b; ++i) s += v[i];
            return s;
        };
        const auto most = [&](unsigned a, unsigned b) { return *std::max_element(v.begin() + a, v.begin() + b + 1); };
        const float m1[8] = {v[0] + v[1], (v[0] + v[1]) / 2, sum(0, 3), sum(0, 3) / 4, sum(4, 7), sum(4, 7) / 4,
                             sum(0, 7), sum(0, 7) / 8};
        const float m2[6] = {v[0] - v[1], v[4] - v[5], v[0] / v[1], v[4] / v[5], most(0, 3), most(4, 7)};
        // The selector bytes come from a block the client can write, so they are clamped to the
        // last table entry: 200 picks index 7 here and index 5 below.
        v[8] = m1[std::min<uint8_t>(uint8_t(settings_[27]), 7)];
        v[9] = m2[std::min<uint8_t>(uint8_t(settings_[28]), 5)];
    }
    // The real counter advances even while a storm replaces the number sent. After a storm of 3
    // packets starting at 10, the next packet carries 13.
    uint32_t counter = chanCounter_++;
    if (storm_ > 0) {
        --storm_;
        prng_ = prng_ * 1664525u + 1013904223u;
        counter = prng_;
    }
    std::string d;
    PutLe(d, counter, 4);
    PutLe(d, stepOverride_.value_or(uint16_t(std::lround(stepMs))), 2);
    d += char(1);
    d += '\0';
    for (unsigned ch = 0; ch < 8; ++ch) d += wl_.substr(12 * ch, 2);
    d.append(4, '\0');
    for (float f : v) PutF32(Proto::A, d, f);
    PushLocked(kChannelPacket, d);
}

// Sends one value per nanometre, both ends included: the default 200 to 600 gives 401 points. A
// first wavelength above the last gives a packet with no points.
void Nvda7000Sim::PushSpectrum(double now, double periodMs) {
    const uint8_t type = uint8_t(subs_[1]);
    const double start = double(GetLe(specSet_, 0, 2)), stop = double(GetLe(specSet_, 2, 2));
    // The override changes only the range stated in the header; the number of points still follows
    // specSet_, so the two can be made to disagree.
    const auto range = rangeOverride_.value_or(std::pair<float, float>{float(start), float(stop)});
    const int n = int(start <= stop ? stop - start + 1 : 0);
    std::string d;
    PutLe(d, specCounter_++, 4);
    PutLe(d, uint16_t(std::lround(periodMs)), 2);
    d += char(type);
    d += '\0';
    PutF32(Proto::A, d, range.first);
    PutF32(Proto::A, d, range.second);
    const bool lit = Lit(d2_) || Lit(w_);
    for (int i = 0; i < n; ++i) {
        const double wl = start + i;
        double v = 0;
        if (type == 1) v = 50 * std::exp(-std::pow((wl - 260) / 30, 2)) + 0.01 * std::sin(now / 700);
        if (type == 2) v = lit ? 95 * std::exp(-std::pow((wl - 300) / 250, 2)) : 0;
        if (type >= 4) v = 1500 + 1000 * std::exp(-std::pow((wl - 450) / 200, 2));  // thousandths of a mV
        PutF32(Proto::A, d, float(v));
    }
    PushLocked(kSpectrumPacket, d);
}

// Sends whatever packets fell due since the last tick, each stamped with its scheduled time. With
// a 100 ms period, a packet sent at 1000 and a next tick at 1250, packets for 1100 and 1200 go out
// and 1300 is next. A negative next time means the stream is stopped; resetting it there prevents
// a burst of old packets when the stream resumes.
void Nvda7000Sim::OnTickLocked(double now) {
    Advance(now);
    if (subs_[0]) {
        if (nextStatus_ < 0) nextStatus_ = now;
        for (; nextStatus_ <= now; nextStatus_ += statusPeriod_) PushStatus(nextStatus_);
    } else {
        nextStatus_ = -1;
    }
    const bool measuring = StateLocked(now) == kMeasure;
    // The rate is read again on every tick, so a settings write takes effect without a new
    // subscription. The minimum of 1 avoids dividing by zero and keeps the period finite, which
    // the loop below needs.
    const double chanPeriod = 1000.0 / std::max<uint64_t>(1, GetLe(settings_, 18, 2));
    if (subs_[2] && measuring) {
        if (nextChannel_ < 0) nextChannel_ = now;
        for (; nextChannel_ <= now; nextChannel_ += chanPeriod) PushChannels(nextChannel_, chanPeriod);
    } else {
        nextChannel_ = -1;
    }
    const uint8_t type = uint8_t(subs_[1]);
    const double specPeriod = 1000.0 / std::max<uint64_t>(1, GetLe(settings_, 16, 2));
    // Types above 3 are sent in any state. Types 1 to 3 need the measuring state, so they pause
    // during an autozero, as the channel packets do.
    if (type != 0 && (type > 3 || measuring)) {
        if (nextSpectrum_ < 0) nextSpectrum_ = now;
        for (; nextSpectrum_ <= now; nextSpectrum_ += specPeriod) PushSpectrum(nextSpectrum_, specPeriod);
    } else {
        nextSpectrum_ = -1;
    }
}

void Nvda7000Sim::InstallCommands() {
    On(kEthernet, [](const Frame&) -> std::optional<Reply> {
        std::string d = std::string("\x01\x00\x00\x00\x7F\x00\x00\x02\xFF\x00\x00\x00\x7F\x00\x00\x01", 16);
        d += std::string("\x00\x50\xC2\x11\x22\x33", 6);
        d.resize(32, '\0');
        return Reply::Data(d);
    });
    On(kKeepRemote, [this](const Frame&) -> std::optional<Reply> {
        ++keepRemotes_;
        return Reply::Data("");
    });
    On(kLimits, [](const Frame&) -> std::optional<Reply> {
        std::string d;
        for (int i = 0; i < 38; ++i) PutLe(d, uint64_t(100 + 17 * i), 2);
        return Reply::Data(d);
    });
    On(kCalibration, [](const Frame&) -> std::optional<Reply> {
        std::string d;
        for (int i = 0; i < 32; ++i) PutF32(Proto::A, d, 1.0f + 0.001f * float(i));
        return Reply::Data(d);
    });
    // Serves part of a log: u16 first index and u16 most records in; first, count and records out.
    // The four appended zeros make a short request read as 0 instead of running past its end. With
    // 10 entries, a request for 20 from index 6 returns 4 records; a first index at or past the
    // end returns none, and testing that first keeps the unsigned subtraction from wrapping.
    auto chunk = [](const Frame& rq, size_t count, size_t limit, const std::function<std::string(size_t)>& record) {
        const size_t first = size_t(GetLe(rq.data + std::string(4, '\0'), 0, 2));
        const size_t most = std::min(limit, size_t(GetLe(rq.data + std::string(4, '\0'), 2, 2)));
        const size_t n = first < count ? std::min(most, count - first) : 0;
        std::string d = Le(first, 2) + Le(n, 2);
        for (size_t i = 0; i < n; ++i) d += record(first + i);
        return Reply::Data(d);
    };
    On(kLog, [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, log_.size(), 8, [this](size_t i) { return EncodeGen1Log(log_[i]); });
    });
    On(kCompLog, [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, compLog_.size(), 8, [this](size_t i) { return EncodeGen1CompLog(compLog_[i]); });
    });
    struct Pair {
        uint16_t read, write;
        std::string Nvda7000Sim::*field;
    };
    for (const Pair& p : {Pair{kSpecSetRead, kSpecSetWrite, &Nvda7000Sim::specSet_},
                          Pair{kWlRead, kWlWrite, &Nvda7000Sim::wl_},
                          Pair{kModesRead, kModesWrite, &Nvda7000Sim::modes_},
                          Pair{kSettingsRead, kSettingsWrite, &Nvda7000Sim::settings_}}) {
        // The handlers outlive this loop, so they capture copies of the member pointer and the
        // write code, not a reference to p.
        std::string Nvda7000Sim::*field = p.field;
        On(p.read, [this, field](const Frame&) -> std::optional<Reply> { return Reply::Data(this->*field); });
        On(p.write, [this, field, write = p.write](const Frame& rq) -> std::optional<Reply> {
            std::string& block = this->*field;
            // A short write is refused whole and leaves the block unchanged; extra bytes are cut
            // off below. The block thus keeps its size, which the fixed offsets into settings_ and
            // wl_ rely on. This check precedes the busy check, so a short modes write is reported
            // as invalid in any state.
            if (rq.data.size() < block.size()) return Reply::Status(kStatusInvalid);
            const double now = NowLocked();
            Advance(now);
            // New modes only while idle.
            if (write == kModesWrite && StateLocked(now) != kIdle) return Reply::Status(kStatusBusy);
            block = rq.data.substr(0, block.size());
            return Reply::Data("");
        });
    }
    // Compares the wanted lamps with the present ones and starts at most one phase. If nothing
    // changes, the request succeeds and any running phase goes on.
    On(kLamps, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 4) return Reply::Status(kStatusInvalid);
        const double now = NowLocked();
        Advance(now);
        const bool d2 = rq.data[0] != 0, w = rq.data[1] != 0;
        const bool up = (d2 && !Lit(d2_)) || (w && !Lit(w_));
        const bool down = (!d2 && Lit(d2_)) || (!w && Lit(w_));
        wantD2_ = d2;
        wantW_ = w;
        // Switching on takes precedence when one lamp goes on and the other off: the lamp going
        // off drops to 0 at once instead of passing through state 3.
        if (up) {
            if (!d2) d2_ = 0;
            if (!w) w_ = 0;
            if (d2 && !Lit(d2_)) d2_ = 2;
            if (w && !Lit(w_)) w_ = 2;
            phase_ = Phase::LampsUp;
            phaseStart_ = now;
            // With the default block this is 200 + 10 * 1000 = 10200 ms after the command. The
            // time is fixed here, so later changes to the preheat setting affect only the next
            // switch-on.
            phaseEnd_ = now + kLampUpdateMs + (preheatMs_ >= 0 ? preheatMs_ : double(GetLe(settings_, 24, 2)) * 1000);
        } else if (down) {
            if (!d2 && Lit(d2_)) d2_ = 3;
            if (!w && Lit(w_)) w_ = 3;
            phase_ = Phase::LampsDown;
            phaseStart_ = now;
            phaseEnd_ = now + kLampsDownMs;
        }
        return Reply::Data("");
    });
    On(kAutozero, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        Advance(now);
        // Counts each request, including those that arrive during another phase and start nothing.
        ++autozeros_;
        if (phase_ == Phase::None) {
            phase_ = Phase::Autozero;
            phaseStart_ = now;
            phaseEnd_ = now + kAutozeroMs;
        }
        return Reply::Data("");
    });
    On(kSubscribe, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 4) return Reply::Status(kStatusInvalid);
        // Byte 0 turns status packets on, byte 1 is the spectrum type (0 for none) and byte 2
        // turns channel packets on. PushStatus copies all four bytes into its packet, so the
        // string must stay 4 long.
        subs_ = rq.data.substr(0, 4);
        return Reply::Data("");
    });
    On(kOutput, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty()) return Reply::Status(kStatusInvalid);
        output_ = uint8_t(rq.data[0]);
        return Reply::Data("");
    });
}

// ---- knobs ------------------------------------------------------------------------

uint8_t Nvda7000Sim::State() const {
    auto hold = Locked();
    // A const getter still has to finish an expired phase, or it would report a state that ended
    // before the call.
    const_cast<Nvda7000Sim*>(this)->Advance(NowLocked());
    return StateLocked(NowLocked());
}

uint8_t Nvda7000Sim::LampStates() const {
    auto hold = Locked();
    const_cast<Nvda7000Sim*>(this)->Advance(NowLocked());
    // D2 is in the low four bits and W in the high four: D2 at 1 and W at 2 give 0x21.
    return uint8_t(d2_ | w_ << 4);
}

std::string Nvda7000Sim::Subscription() const {
    auto hold = Locked();
    return subs_;
}

std::string Nvda7000Sim::Block(uint16_t readCode) const {
    auto hold = Locked();
    switch (readCode) {
    case kSpecSetRead: return specSet_;
    case kWlRead: return wl_;
    case kModesRead: return modes_;
    case kSettingsRead: return settings_;
    default: return {};
    }
}

int Nvda7000Sim::Autozeros() const {
    auto hold = Locked();
    return autozeros_;
}

int Nvda7000Sim::KeepRemotes() const {
    auto hold = Locked();
    return keepRemotes_;
}

uint8_t Nvda7000Sim::Output() const {
    auto hold = Locked();
    return output_;
}

uint32_t Nvda7000Sim::NextChannelCounter() const {
    auto hold = Locked();
    return chanCounter_;
}

// The function is called with module time in milliseconds and may be empty, which reads as 0. An
// index out of range throws from at().
void Nvda7000Sim::SetChannel(unsigned ch, std::function<double(double ms)> mau) {
    auto hold = Locked();
    channels_.at(ch) = std::move(mau);
}

// Appends to the queue, so repeated calls play out in order, one entry per channel packet.
void Nvda7000Sim::InjectChannels(std::vector<std::array<float, 10>> packets) {
    auto hold = Locked();
    injected_.insert(injected_.end(), packets.begin(), packets.end());
}

// Leaves a gap in the numbering as if n packets had been lost; no packet is actually dropped.
void Nvda7000Sim::SkipChannelPackets(uint32_t n) {
    auto hold = Locked();
    chanCounter_ += n;
}

void Nvda7000Sim::SetNextChannelCounter(uint32_t counter) {
    auto hold = Locked();
    chanCounter_ = counter;
}

void Nvda7000Sim::StormChannelCounters(int packets) {
    auto hold = Locked();
    storm_ = packets;
}

// Changes only the step written in the packet, not the pace of sending; an empty value restores
// the true step.
void Nvda7000Sim::SetChannelStepMs(std::optional<uint16_t> ms) {
    auto hold = Locked();
    stepOverride_ = ms;
}

void Nvda7000Sim::SkipSpectrumPackets(uint32_t n) {
    auto hold = Locked();
    specCounter_ += n;
}

void Nvda7000Sim::SetSpectrumRange(std::optional<std::pair<float, float>> firstLast) {
    auto hold = Locked();
    rangeOverride_ = firstLast;
}

void Nvda7000Sim::SetStatusPeriodMs(double ms) {
    auto hold = Locked();
    // The minimum of 1 ms keeps the status loop in OnTickLocked moving forward; a period of 0
    // would never end it.
    statusPeriod_ = std::max(1.0, ms);
}

// A negative value returns to the preheat seconds in the settings block; 0 means no preheat,
// leaving only the 200 ms lamp update.
void Nvda7000Sim::SetPreheatMs(double ms) {
    auto hold = Locked();
    preheatMs_ = ms;
}

void Nvda7000Sim::SetDeviceLog(std::vector<Gen1LogEntry> entries) {
    auto hold = Locked();
    log_ = std::move(entries);
}

void Nvda7000Sim::SetComponentLog(std::vector<Gen1CompLogEntry> entries) {
    auto hold = Locked();
    compLog_ = std::move(entries);
}

void Nvda7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Nvda7000Sim::SetErrors(uint64_t bits) {
    auto hold = Locked();
    errors_ = bits;
}

void Nvda7000Sim::SetWarnings(uint64_t bits) {
    auto hold = Locked();
    warnings_ = bits;
}

}  // namespace vsim::netmod
