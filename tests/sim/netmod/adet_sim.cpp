/*
 * Simulates two kinds of detector on the shared Gen1 module base, with command handlers registered
 * by InstallCommands and timed packets sent from OnTickLocked. Settings are kept as the raw byte
 * images the client reads and writes, and small getters decode rate, set temperature and tolerance
 * from them, mostly at offsets that depend on the kind. The subscription bytes decide what is
 * pushed: status, signals with any spectra, and settings on a change. Temperature is not stepped
 * but computed from the last Retarget, so a change of target must go through it. Public knobs take
 * the lock; the other methods do not.
 */
#include "sim/netmod/adet_sim.h"

#include <algorithm>
#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kEthernet = 0x0022, kKeepRemote = 0x0090, kLimits = 0x0100, kMeasure = 0x0102,
                   kTempComp = 0x0104, kDisplay = 0x0106, kIo = 0x0108, kAutozero = 0x0130, kSubscribe = 0x0141,
                   kOutput = 0x0151, kScan = 0x0152, kPurge = 0x0153, kZeroLeak = 0x0160;
constexpr double kRates[5] = {1, 2, 5, 10, 20};
constexpr double kSpectrumPeriodMs = 50;
constexpr unsigned kPointsPerPacket = 64;
constexpr uint16_t kPurgeFlag = 1u << 10;

Gen1Options Options(AdetKind kind) {
    const bool dc = kind == AdetKind::Conductivity;
    Gen1Options o;
    o.identity.netName = "WEXAR7";
    o.identity.type = dc ? "NVDC7000" : "NVDR7000";
    o.identity.suffix.assign(1, 'A');
    o.identity.model = dc ? "NVDC7000" : "NVDR7000";
    o.identity.serial = dc ? "DC000777" : "DR000888";
    o.identity.firmware = 1234;
    o.logs = TextLogCodes{0x0400, 0x0402, 0x0408, 0x040A};
    o.boards = {{"MAIN", "M-0001", 1234, 0, 0x0004}, {"ANALOG", "A-0002", 310, 0, 0x0002},
                {"DISPLAY", "D-0003", 205, 0, 0x0001}, {"POWER", "P-0004", 101, 0, 0x0001},
                {"ETHERNET", "E-0005", 610, 0, 0x0001}};
    return o;
}

std::string Bytes(std::initializer_list<int> head, size_t size) {
    std::string s;
    for (int b : head) s += char(b);
    s.resize(size, '\0');
    return s;
}

}  // namespace

AdetSim::AdetSim(AdetKind kind) : Gen1ModuleSim(Options(kind)), kind_(kind) {
    if (kind == AdetKind::Conductivity) {
        // 10 Hz, 1 s, normal, thermostat on, 0.1 °C, 35.0 °C
        measure_ = Bytes({3, 5, 0, 1, 1, 0, 0x5E, 0x01}, 20);
        tempComp_ = Bytes({200, 0, 0, 0, 0x10, 0x27, 0, 0}, 20);  // 20.0 °C, 1.0000 %/°C
        signals_ = {[](double ms) { return 150 + 5 * std::sin(ms / 4000); }, nullptr,
                    [](double) { return 0.512; }, [](double) { return 1000.0; }, [](double) { return 0.0; },
                    [](double) { return 0.0; }};
    } else {
        // 10 Hz, 1 s, normal, 0, 12.34 mA, 0.2 °C, thermostat on, 35.0 °C
        measure_ = Bytes({3, 5, 0, 0, 0xD2, 0x04, 2, 1, 0x5E, 0x01}, 20);
        signals_ = {[](double ms) { return 20 * std::sin(ms / 5000); }, nullptr, [](double) { return 1512.5; },
                    [](double) { return 840.0; }, [](double) { return 0.0; }, [](double) { return 0.0; }};
    }
    display_ = Bytes({0, 10, 0, 14, 0, 0, 1, 1}, 20);
    io_ = Bytes({0, 0, 1, 0, 0xE8, 0x03, 0xD0, 0x07}, 16);
    Retarget(0);
    InstallCommands();
    SetReport({"Type:" + Options(kind).identity.type + ";Serial:" + Options(kind).identity.serial + ";",
               "Cell:AC2.4;", "Rate:10;TC:1;", "Gain:1.00[0.5_2];", "TempMax:45.0[5_45];", "", "", ""});
}

AdetSim::~AdetSim() { Stop(); }

// Tenths of a degree, little-endian and signed: 0x5E 0x01 is 350, so 35.0.
double AdetSim::SetTemp() const {
    return double(int16_t(GetLe(measure_, kind_ == AdetKind::Conductivity ? 6 : 8, 2))) / 10;
}
double AdetSim::Tolerance() const {
    return kind_ == AdetKind::Conductivity ? double(GetLe(measure_, 4, 2)) / 10 : double(uint8_t(measure_[6])) / 10;
}
bool AdetSim::TempControl() const { return measure_[kind_ == AdetKind::Conductivity ? 3 : 7] != 0; }
// An index above 4 counts as 4, so a written image can't read past the table.
double AdetSim::Rate() const { return kRates[std::min<uint8_t>(uint8_t(measure_[0]), 4)]; }

// Exponential approach to the target: from 25 towards 35, one tau gives about 31.3. The max keeps
// a time before t0_ at the starting value.
double AdetSim::TempAt(double now) const {
    return target_ + (temp0_ - target_) * std::exp(-std::max(0.0, now - t0_) / tau_);
}

void AdetSim::Retarget(double now) {
    // Must come first: TempAt still uses the old target and start time, which makes the curve
    // continue without a jump.
    temp0_ = TempAt(now);
    t0_ = now;
    target_ = TempControl() ? SetTemp() : 25.0;
}

// A forced state wins, then errors, then the distance from the set temperature. The 0.05 floor
// lets a zero tolerance settle, as the exponential only nears its target: a gap of 10 degrees
// takes about 5.3 tau.
uint8_t AdetSim::StateLocked(double now) const {
    if (state_ >= 0) return uint8_t(state_);
    if (errors_ != 0) return 6;
    if (TempControl() && std::fabs(TempAt(now) - SetTemp()) > std::max(Tolerance(), 0.05)) return 4;
    return 5;
}

// Builds 40 bytes: state at 1, subscriptions at 3, errors at 4, warnings at 8, purge flag at 10,
// inputs and output at 14, analog input at 16; the rest is zero.
void AdetSim::PushStatus(double now) {
    std::string d;
    d += '\0';
    d += char(StateLocked(now));
    d += '\0';
    d += char((subs_[0] ? 1 : 0) | (subs_[1] ? 2 : 0) | (subs_[2] ? 4 : 0));
    PutLe(d, errors_, 4);
    PutLe(d, warnings_, 2);
    PutLe(d, uint16_t(purge_ ? kPurgeFlag : 0), 2);
    d.append(2, '\0');
    PutLe(d, uint16_t((inputs_ & 0x03) | (output_ ? 0x10 : 0)), 2);
    PutLe(d, uint16_t(int16_t(analogMv_)), 2);
    d.resize(40, '\0');
    PushLocked(kStatusPacket, d, statusSeq_++);
}

void AdetSim::PushSignal(double at) {
    std::array<float, 6> v{};
    if (!injected_.empty()) {
        // Injected values go out as given, without zero or polarity.
        v = injected_.front();
        injected_.pop_front();
    } else {
        for (size_t i = 0; i < 6; ++i) {
            double x = i == 1 ? TempAt(at) : signals_[i] ? signals_[i](at) : 0.0;
            if (i == 0) {
                // The zero is taken off before the sign is turned: 5 with a zero of 2 becomes -3.
                x -= zero_;
                if (measure_[2] != 0) x = -x;
            }
            v[i] = float(x);
        }
    }
    // The real number advances even in a storm, so normal numbering resumes afterwards as if
    // nothing had been replaced.
    uint16_t seq = signalSeq_++;
    if (storm_ > 0) {
        --storm_;
        prng_ = prng_ * 1664525u + 1013904223u;
        seq = uint16_t(prng_ >> 16);
    }
    std::string d;
    // Only the low 16 bits are sent, so the counter wraps: 70000 ms reads 4464 with no offset.
    PutLe(d, uint16_t(uint64_t(std::llround(at)) + counterOffset_), 2);
    PutLe(d, seq, 2);
    for (float f : v) PutF32(Proto::A, d, f);
    ++signalPackets_;
    PushLocked(kSignalPacket, d, seq);
}

void AdetSim::PushSettings() {
    if (subs_[2]) PushLocked(kSettingsPacket, measure_, settingsSeq_++);
}

void AdetSim::PushSpectrum(double now) {
    // A scan of 100 points goes out as 64 and 36, then begins again at scanFirst_.
    const unsigned n = std::min<unsigned>(kPointsPerPacket, unsigned(scanFirst_ + scanCount_ - scanNext_));
    std::string d;
    PutLe(d, spectrumSeq_, 2);
    PutLe(d, uint16_t(lastSpectrum_ < 0 ? 0 : std::lround(now - lastSpectrum_)), 2);
    PutLe(d, scanNext_, 2);
    PutLe(d, n, 2);
    PutF32(Proto::A, d, float(TempAt(now)));
    for (unsigned k = 0; k < n; ++k) {
        const double x = double(scanNext_ + k);
        // A bell curve around point 300 on a base of 30000; its peak of 50000 still fits 16 bits.
        PutLe(d, uint16_t(std::lround(30000 + 20000 * std::exp(-std::pow((x - 300) / 120, 2)))), 2);
    }
    PushLocked(kSpectrumPacket, d, spectrumSeq_++);
    lastSpectrum_ = now;
    scanNext_ = uint16_t(scanNext_ + n);
    if (scanNext_ >= scanFirst_ + scanCount_) scanNext_ = scanFirst_;
}

void AdetSim::OnTickLocked(double now) {
    if (subs_[0]) {
        // The first packet goes out at once and later ones by due time; the loop makes up those a
        // late tick missed.
        if (nextStatus_ < 0) nextStatus_ = now;
        while (nextStatus_ <= now) {
            PushStatus(nextStatus_);
            nextStatus_ += statusPeriod_;
        }
    } else {
        nextStatus_ = -1;
    }
    if (subs_[1]) {
        const double period = 1000.0 / Rate();
        if (nextSignal_ < 0) nextSignal_ = now;
        while (nextSignal_ <= now) {
            PushSignal(nextSignal_);
            nextSignal_ += period;
        }
        // Spectra are sent only while signals are subscribed too.
        if (scanning_) {
            if (nextSpectrum_ < 0) nextSpectrum_ = now;
            while (nextSpectrum_ <= now) {
                PushSpectrum(nextSpectrum_);
                nextSpectrum_ += kSpectrumPeriodMs;
            }
        }
    } else {
        nextSignal_ = -1;
    }
    if (!scanning_) nextSpectrum_ = -1;
}

void AdetSim::InstallCommands() {
    const bool dc = kind_ == AdetKind::Conductivity;
    On(kEthernet, [](const Frame&) -> std::optional<Reply> {
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end.
        std::string d = std::string("\x01\x00\x00\x00\x7F\x00\x00\x02\xFF\x00\x00\x00\x7F\x00\x00\x01", 16);
        d += std::string("\x00\x50\xC2\x77\x88\x99", 6);
        d.resize(32, '\0');
        return Reply::Data(d);
    });
    On(kKeepRemote, [this](const Frame&) -> std::optional<Reply> {
        ++keepRemotes_;
        return Reply::Data("");
    });
    On(kLimits, [dc](const Frame&) -> std::optional<Reply> {
        std::string d;
        PutLe(d, dc ? 1 : 2, 2);
        d.append(6, '\0');
        PutLe(d, 50, 2);
        PutLe(d, 450, 2);
        if (!dc) {
            PutLe(d, 4, 2);
            PutLe(d, 8, 2);
            PutLe(d, 500, 2);
            PutLe(d, 2500, 2);
        }
        d.resize(40, '\0');
        return Reply::Data(d);
    });
    // Pairs a read code with the image it serves; the write code is the read code plus one.
    struct ImageCmd {
        uint16_t read;
        std::string AdetSim::*field;
    };
    std::vector<ImageCmd> images = {{kMeasure, &AdetSim::measure_}, {kDisplay, &AdetSim::display_},
                                    {kIo, &AdetSim::io_}};
    if (dc) images.push_back({kTempComp, &AdetSim::tempComp_});
    for (const ImageCmd& c : images) {
        std::string AdetSim::*field = c.field;
        On(c.read, [this, field](const Frame&) -> std::optional<Reply> { return Reply::Data(this->*field); });
        On(uint16_t(c.read + 1), [this, field, read = c.read](const Frame& rq) -> std::optional<Reply> {
            std::string& image = this->*field;
            // A short write is refused with the image unchanged; extra bytes are dropped, so the
            // size stays fixed and the getters' offsets stay valid.
            if (rq.data.size() < image.size()) return Reply::Status(kStatusInvalid);
            const double now = NowLocked();
            image = rq.data.substr(0, image.size());
            if (read == kMeasure) {
                Retarget(now);
                PushSettings();
            }
            return Reply::Data("");
        });
    }
    On(kAutozero, [this](const Frame&) -> std::optional<Reply> {
        ++autozeros_;
        // Takes the raw signal, so repeating it doesn't add up; PushSignal subtracts it from the
        // first value only.
        zero_ = signals_[0] ? signals_[0](NowLocked()) : 0.0;
        return Reply::Data("");
    });
    On(kSubscribe, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 8) return Reply::Status(kStatusInvalid);
        const bool settingsBefore = subs_[2] != 0;
        subs_ = rq.data.substr(0, 8);
        // Settings are sent on the change from off to on, not on a renewed subscription; subs_
        // must be set first, as PushSettings checks it.
        if (subs_[2] && !settingsBefore) PushSettings();
        return Reply::Data("");
    });
    On(kOutput, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        output_ = uint16_t(GetLe(rq.data, 0, 2));
        return Reply::Data("");
    });
    On(kScan, [this, dc](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 4) return Reply::Status(kStatusInvalid);
        const uint16_t first = uint16_t(GetLe(rq.data, 0, 2)), count = uint16_t(GetLe(rq.data, 2, 2));
        // Checked before anything is stored: for conductivity 1000 + 64 is over 1024, and the
        // running scan stays as it was.
        if (unsigned(first) + count > (dc ? 1024u : 4096u)) return Reply::Status(kStatusInvalid);
        scanning_ = count != 0;
        scanFirst_ = first;
        scanCount_ = count;
        scanNext_ = first;
        return Reply::Data("");
    });
    if (!dc)
        On(kPurge, [this](const Frame& rq) -> std::optional<Reply> {
            if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
            purge_ = GetLe(rq.data, 0, 2) != 0;
            return Reply::Data("");
        });
    On(kZeroLeak, [this](const Frame& rq) -> std::optional<Reply> {
        const uint8_t s = rq.data.empty() ? 0 : uint8_t(rq.data[0]);
        if (s != 1 && s != 2) return Reply::Status(kStatusInvalid);
        leakZeros_.push_back(s);
        return Reply::Data("");
    });
}

// ---- knobs ------------------------------------------------------------------------

std::string AdetSim::Subscription() const {
    // The guard has a name so that it lives until the return value is copied.
    auto hold = Locked();
    return subs_;
}

// Takes the read codes; a write code or any other gives an empty string.
std::string AdetSim::Image(uint16_t readCode) const {
    auto hold = Locked();
    switch (readCode) {
    case kMeasure: return measure_;
    case kTempComp: return tempComp_;
    case kDisplay: return display_;
    case kIo: return io_;
    default: return {};
    }
}

uint8_t AdetSim::StateByte() const {
    auto hold = Locked();
    return StateLocked(NowLocked());
}

double AdetSim::Temperature() const {
    auto hold = Locked();
    return TempAt(NowLocked());
}

int AdetSim::Autozeros() const {
    auto hold = Locked();
    return autozeros_;
}

int AdetSim::KeepRemotes() const {
    auto hold = Locked();
    return keepRemotes_;
}

std::vector<uint8_t> AdetSim::LeakZeros() const {
    auto hold = Locked();
    return leakZeros_;
}

uint16_t AdetSim::Output() const {
    auto hold = Locked();
    return output_;
}

bool AdetSim::Purging() const {
    auto hold = Locked();
    return purge_;
}

bool AdetSim::Scanning() const {
    auto hold = Locked();
    return scanning_;
}

uint16_t AdetSim::NextSignalSequence() const {
    auto hold = Locked();
    return signalSeq_;
}

size_t AdetSim::SignalPackets() const {
    auto hold = Locked();
    return signalPackets_;
}

// An index past the end throws. Index 1 has no effect, since PushSignal puts the temperature
// there; an empty function gives 0.
void AdetSim::SetSignal(unsigned i, std::function<double(double ms)> fn) {
    auto hold = Locked();
    signals_.at(i) = std::move(fn);
}

void AdetSim::InjectSignals(std::vector<std::array<float, 6>> packets) {
    auto hold = Locked();
    injected_.insert(injected_.end(), packets.begin(), packets.end());
}

// Leaves a gap in the numbers without holding back a packet; 65530 plus 10 wraps to 4.
void AdetSim::SkipSignalPackets(unsigned n) {
    auto hold = Locked();
    signalSeq_ = uint16_t(signalSeq_ + n);
}

void AdetSim::SetNextSignalSequence(uint16_t seq) {
    auto hold = Locked();
    signalSeq_ = seq;
}

void AdetSim::SetNextDeviceCounter(uint16_t counter) {
    auto hold = Locked();
    const double next = nextSignal_ >= 0 ? nextSignal_ : NowLocked();
    // With 70000 due and 100 wanted, the offset is 61172, and 131172 cut to 16 bits is 100.
    counterOffset_ = uint16_t(counter - uint16_t(uint64_t(std::llround(next))));
}

void AdetSim::StormSignalSequences(int packets) {
    auto hold = Locked();
    storm_ = packets;
}

void AdetSim::SetStatusPeriodMs(double ms) {
    auto hold = Locked();
    // At least 1, or the status loop in OnTickLocked would not advance.
    statusPeriod_ = std::max(1.0, ms);
}

void AdetSim::SetThermostatTauMs(double ms) {
    auto hold = Locked();
    // The time so far belongs to the old tau; changing tau first would make the temperature jump.
    Retarget(NowLocked());
    tau_ = std::max(1.0, ms);
}

// Zero or more forces the state byte; a negative value returns to the computed one.
void AdetSim::SetState(int state) {
    auto hold = Locked();
    state_ = state;
}

void AdetSim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void AdetSim::SetAnalogInputMv(int mv) {
    auto hold = Locked();
    analogMv_ = mv;
}

// Any bit also turns the state byte to 6 unless SetState forces one; warnings do not.
void AdetSim::SetErrors(uint32_t bits) {
    auto hold = Locked();
    errors_ = bits;
}

void AdetSim::SetWarnings(uint16_t bits) {
    auto hold = Locked();
    warnings_ = bits;
}

}  // namespace vsim::netmod
