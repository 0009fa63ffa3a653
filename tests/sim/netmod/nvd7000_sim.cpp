/*
 * Simulates a UV detector as a small state machine on the module clock: at most one timed phase
 * (lamps, wavelength, autozero, scan and so on) runs at a time, and the reported state follows
 * from that phase or, without one, from the lamps. Advance brings phases, absorbance FIFO and
 * warnings up to a given time; the tick calls it, and so do the handlers that depend on the phase,
 * before they judge or change anything. The FIFO gets samples only in the measuring state, so each
 * running phase leaves a gap in the data. State is shared by handlers, ticks and test knobs under
 * the module's lock.
 */
#include "sim/netmod/nvd7000_sim.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 0x0080, kLamps = 0x0121, kWavelength = 0x0123, kAbsFifo = 0x0124,
                   kAutozero = 0x0126, kOutputs = 0x0129, kOptCal = 0x012A, kScan = 0x012D, kScanBlock = 0x012F;
constexpr uint16_t kBasic = 0x0100, kLamp = 0x0102, kDisplay = 0x0104, kCooling = 0x0106, kAnalog = 0x0108,
                   kIo = 0x010C;

constexpr uint8_t kIdle = 2, kMeasure = 8;
constexpr double kLampUpdateMs = 200, kLampsDownMs = 300, kSetWlMs = 200, kAutozeroMs = 500, kOptCalMs = 2000;
constexpr unsigned kMostAbsSamples = 200;
constexpr double kWRegionFrom = 370;  // nm: above it the tungsten lamp lights the cell

constexpr int kErrNoD2ForCalibration = 25;
constexpr int kWarnWNeeded = 1, kWarnD2Needed = 2;

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

// The model's enum value indexes the names here and the maxima in the constructor, so all three
// must keep the same order.
Gen2Options Options(NvdModel model) {
    static const char* names[] = {"NVD7800", "NVD7600", "NVD7400"};
    Gen2Options o;
    o.ident = Gen2Ident{names[int(model)], "A", "7801044", 312, 0};
    o.fifoChannels = 1;
    o.fifoCommands = false;  // its absorbance FIFO has a command of its own
    o.boards.push_back({"POWER", "0001-00F4-0003", 105, 0, 0x0100});
    o.boards.push_back({"ETHERNET", "0001-00E3-0100", 611, 0, 0x0100});
    // Index 2 counts from the start of the whole list, entries that Gen2Options brings along
    // included. Boards behind it move down one index.
    o.boards.erase(o.boards.begin() + 2);
    return o;
}

}  // namespace

Nvd7000Sim::Nvd7000Sim(NvdModel model) : Gen2ModuleSim(Options(model)) {
    static const double maxima[] = {800, 600, 400};
    maxWl_ = maxima[int(model)];
    hasW_ = model == NvdModel::Nvd7800;
    // The module's own settings until the station sends its presets.
    basic_ = Bytes({0x03, 0xE8, 10, 0, 0, 0, 0x03, 0xE8, 0x07, 0xD0});
    // Bytes 0 and 1 are the preheat time in seconds, high byte first: 0, 10 gives 10 s, which the
    // lamp command turns into 10000 ms.
    lamp_ = Bytes({0, 10, hasW_ ? 3 : 1, 0, 0, 0, 0, 0});
    display_ = Bytes({4, 1, 3, 0});
    cooling_ = Bytes({0x2E, 0xE0, 0x0F, 0xA0, 0x01, 0x90, 2, 0});
    analog_ = Bytes({0, 6, 0, 0});
    io_ = Bytes({15, 1, 0, 0, 0, 0, 0, 1});
    absorbance_ = [](double ms) { return 0.05 + 0.02 * std::sin(ms / 3000); };
    FifoSignal s;
    s.type = kF32;
    s.divisor = 1;
    s.rate = 10;
    // Consumes one injected value per call, so it must run once per sample. Injected values go out
    // as they are, without the zero offset; the absorbance function takes over when the queue is
    // empty.
    s.value = [this](double ms) -> double {
        if (!injected_.empty()) {
            const float v = injected_.front();
            injected_.pop_front();
            return v;
        }
        return Raw(ms) - zero_;
    };
    SetFifoSignal(kAbsChannel, s);
    InstallCommands();
    // Taken only after InstallCommands, because On() locks mu_ itself and a std::mutex cannot be
    // locked twice by one thread.
    auto hold = Locked();
    FifoLocked(kAbsChannel).Pause(true);  // no absorbance until it measures
}

Nvd7000Sim::~Nvd7000Sim() { Stop(); }

double Nvd7000Sim::Raw(double now) const { return absorbance_ ? absorbance_(now) : 0.0; }

// Replaces whatever phase is running, whose end effects are then lost. Callers that must not cut a
// phase short check for Phase::None first. A negative duration counts as zero and ends at the next
// Advance.
void Nvd7000Sim::Begin(Phase p, double now, double ms) {
    phase_ = p;
    phaseStart_ = now;
    phaseEnd_ = now + std::max(0.0, ms);
}

// A running phase hides the lamps: the measuring state 8 needs Phase::None and a lit lamp. LampsUp
// reports 3 for its first 200 ms and 4 for the preheat after that.
uint8_t Nvd7000Sim::StateLocked(double now) const {
    switch (phase_) {
    case Phase::Startup: return 1;
    case Phase::LampsUp: return now < phaseStart_ + kLampUpdateMs ? 3 : 4;
    case Phase::LampsDown: return 3;
    case Phase::SetWl: return 6;
    case Phase::Autozero: return 7;
    case Phase::OptCal: return 5;
    case Phase::Scan: return 10;
    case Phase::None: break;
    }
    return LampLit(d2_) || LampLit(w_) ? kMeasure : kIdle;
}

// Ends each phase at its own end time instead of at `now`, so a late or large clock step gives the
// same result as many small ones. Example: a wavelength set at 1000 with automatic autozero ends
// at 1200, the autozero at 1700; one Advance(2000) runs both and takes the zero from Raw(1700).
void Nvd7000Sim::Advance(double now) {
    SampleFifo& abs = FifoLocked(kAbsChannel);
    while (phase_ != Phase::None && phaseEnd_ <= now) {
        const double t = phaseEnd_;
        // Samples up to the end of the phase are made before anything changes, so they still use
        // the old pause state and the old zero.
        abs.Produce(t);
        const Phase done = phase_;
        phase_ = Phase::None;
        switch (done) {
        case Phase::LampsUp:
            d2_ = wantD2_ ? (d2Unstable_ ? 4 : 1) : 0;
            w_ = wantW_ ? 1 : 0;
            break;
        case Phase::LampsDown:
            if (!wantD2_) d2_ = 0;
            if (!wantW_) w_ = 0;
            break;
        case Phase::SetWl:
            // Byte 4 of the basic block asks for an autozero after each wavelength change. It
            // starts at t, and the loop picks it up again if it has ended by now too.
            if (basic_[4] != 0) Begin(Phase::Autozero, t, kAutozeroMs);
            break;
        case Phase::Autozero:
            zero_ = Raw(t);
            break;
        case Phase::Scan:
            // The scan becomes readable only here; until then scanKind_ is 0.
            scanKind_ = scanWanted_;
            break;
        default:
            break;
        }
        abs.Pause(StateLocked(t) != kMeasure);
    }
    abs.Produce(now);
    abs.Pause(StateLocked(now) != kMeasure);
    const bool wRegion = wavelength_ > kWRegionFrom;
    // Both warning bits are worked out afresh each time, so they clear themselves once the right
    // lamp is lit or measuring stops. At 400 nm with only the deuterium lamp lit, bit 1 is set;
    // exactly 370 nm still counts as deuterium range.
    warnings_ = (warnings_ & ~uint64_t((1u << kWarnWNeeded) | (1u << kWarnD2Needed))) |
                (StateLocked(now) == kMeasure && wRegion && !LampLit(w_) ? uint64_t(1) << kWarnWNeeded : 0) |
                (StateLocked(now) == kMeasure && !wRegion && !LampLit(d2_) ? uint64_t(1) << kWarnD2Needed : 0);
}

void Nvd7000Sim::OnTickLocked(double now) {
    Advance(now);
    // A negative lastTick_ means no tick has come yet, so there is no interval to count. Only
    // ticks add lamp time, so the extra Advance calls of the handlers do not count it twice. It is
    // module time: a faster clock ages the lamps faster.
    if (lastTick_ >= 0) {
        if (LampLit(d2_)) d2Ms_ += now - lastTick_;
        if (LampLit(w_)) wMs_ += now - lastTick_;
    }
    lastTick_ = now;
}

// Each lit lamp adds a bell curve, and the sum is capped at 100 before the sample factor and the
// kind 2 gain. With only the deuterium lamp at 250 nm the reference is 95, the sample 88.35, and a
// kind 2 scan gives 1140 for the reference.
float Nvd7000Sim::Intensity(bool sample, double wl, unsigned kind) const {
    double ref = 0;
    if (LampLit(d2_)) ref += 95 * std::exp(-std::pow((wl - 250) / 120, 2));
    if (LampLit(w_)) ref += 80 * std::exp(-std::pow((wl - 620) / 190, 2));
    ref = std::min(ref, 100.0);
    const double v = sample ? ref * 0.93 : ref;
    return float(kind == 2 ? v * 12 : v);
}

std::string Nvd7000Sim::StatusLocked(double now) {
    const bool lit = LampLit(d2_) || LampLit(w_);
    std::string d;
    d += char(StateLocked(now));
    d += '\0';
    d += char(d2_);
    d += char(w_);
    // The lamp counters are in seconds and start at 1000 h and 200 h, so they look used from the
    // first status on.
    PutBe(d, 3600000 + uint32_t(d2Ms_ / 1000), 4);
    PutBe(d, 720000 + uint32_t(wMs_ / 1000), 4);
    PutBe(d, uint32_t(250 + (LampLit(d2_) ? 120 : 0) + (LampLit(w_) ? 80 : 0)), 2);
    PutBe(d, 0, 2);
    PutBe(d, wavelength_, 2);
    d.append(6, '\0');
    PutBe(d, analogMv_, 2);
    d += char(inputs_);
    d += char(outputs_);
    PutBe(d, errors_ >> 32, 4);
    PutBe(d, errors_ & 0xFFFFFFFF, 4);
    PutBe(d, warnings_ >> 32, 4);
    PutBe(d, warnings_ & 0xFFFFFFFF, 4);
    d.append(4, '\0');
    PutBe(d, DeviceSecondsLocked(), 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PutF32(Proto::B, d, lit ? Intensity(false, wavelength_, 1) : nan);
    // The light behind the cell falls with the raw absorbance, so an autozero does not change it:
    // reference 95 at 250 nm and absorbance 1 give 8.835. Both intensities are NaN while no lamp
    // is lit.
    PutF32(Proto::B, d, lit ? Intensity(true, wavelength_, 1) * float(std::pow(10.0, -Raw(now))) : nan);
    // The fields above make 60 bytes; a shorter setting cuts them from the end, a longer one pads
    // with zeros.
    d.resize(statusLength_, '\0');
    return d;
}

// `first` and `most` count values of both channels together, two per wavelength. A block holds the
// reference values of its wavelengths, then the sample values of the same ones. With first 200 and
// most 200 it covers the 100 wavelengths from minWl_ + 100 on. The values are computed from the
// lamps as they are at reading; no scan is stored. Without a finished scan, or past its end, only
// the 16-byte header with count 0 goes out.
std::string Nvd7000Sim::ScanBlock(unsigned first, unsigned most) const {
    const unsigned points = unsigned(maxWl_ - minWl_) + 1;
    const unsigned total = 2 * points;
    std::string d;
    const bool data = scanKind_ != 0 && first < total;
    PutBe(d, data ? scanKind_ : 0, 2);
    PutBe(d, unsigned(minWl_), 2);
    PutBe(d, 0, 2);
    PutBe(d, 1, 2);
    PutBe(d, 0, 2);
    PutBe(d, 2, 2);
    PutBe(d, first, 2);
    if (!data) {
        PutBe(d, 0, 2);
        return d;
    }
    // Rounded down to an even number, so both channels get the same number of points.
    const unsigned values = std::min({most, 200u, total - first}) & ~1u;
    const unsigned s = first / 2, p = values / 2;
    PutBe(d, values, 2);
    for (int c = 0; c < 2; ++c)
        for (unsigned i = s; i < s + p; ++i) PutF32(Proto::B, d, Intensity(c == 1, minWl_ + i, scanKind_));
    return d;
}

void Nvd7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        Advance(now);
        return Reply::Data(StatusLocked(now));
    });
    struct BlockCmd {
        uint16_t read;
        std::string Nvd7000Sim::*field;
    };
    for (const BlockCmd& b : {BlockCmd{kBasic, &Nvd7000Sim::basic_}, BlockCmd{kLamp, &Nvd7000Sim::lamp_},
                              BlockCmd{kDisplay, &Nvd7000Sim::display_}, BlockCmd{kCooling, &Nvd7000Sim::cooling_},
                              BlockCmd{kAnalog, &Nvd7000Sim::analog_}, BlockCmd{kIo, &Nvd7000Sim::io_}}) {
        // The lambdas outlive the loop and its temporary list, so they capture a copy of the
        // member pointer.
        std::string Nvd7000Sim::*field = b.field;
        On(b.read, [this, field](const Frame&) -> std::optional<Reply> { return Reply::Data(this->*field); });
        // The write command is the read code plus one. The block keeps the size the constructor
        // gave it: shorter data are refused, longer data are cut.
        On(uint16_t(b.read + 1), [this, field, read = b.read](const Frame& rq) -> std::optional<Reply> {
            std::string& block = this->*field;
            if (rq.data.size() < block.size()) return Reply::Status(kStatusInvalid);
            const double now = NowLocked();
            Advance(now);
            // Lamp settings can be written only in the idle state, with the lamps off and no phase
            // running.
            if (read == kLamp && StateLocked(now) != kIdle) return Reply::Status(kStatusBusy);
            FifoLocked(kAbsChannel).Produce(now);
            block = rq.data.substr(0, block.size());
            // Samples up to now were made at the old rate before the new one applies. The cast
            // keeps a byte of 128 or more positive, and a rate of 0 becomes 1.
            if (read == kBasic) FifoLocked(kAbsChannel).SetRate(std::max(1, int(uint8_t(basic_[2]))));
            return Reply::Data("");
        });
    }
    On(kLamps, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        const bool d2 = rq.data[0] != 0, w = rq.data[1] != 0;
        if (w && !hasW_) return Reply::Status(kStatusInvalid);
        const double now = NowLocked();
        Advance(now);
        const bool up = (d2 && !LampLit(d2_)) || (w && !LampLit(w_));
        const bool down = (!d2 && LampLit(d2_)) || (!w && LampLit(w_));
        // Kept apart from d2_ and w_, because Advance needs the wanted result when the phase ends.
        wantD2_ = d2;
        wantW_ = w;
        if (phase_ == Phase::Scan) scanKind_ = 0;
        // Switching on wins over switching off: if one lamp comes on while the other goes off, the
        // latter is set to 0 at once and only the LampsUp phase runs. A command that changes
        // nothing starts no phase.
        if (up) {
            if (!d2) d2_ = 0;
            if (!w) w_ = 0;
            if (d2 && !LampLit(d2_)) d2_ = 2;
            if (w && !LampLit(w_)) w_ = 2;
            const double preheat = preheatMs_ >= 0 ? preheatMs_ : double(GetBe(lamp_, 0, 2)) * 1000;
            Begin(Phase::LampsUp, now, kLampUpdateMs + preheat);
        } else if (down) {
            if (!d2 && LampLit(d2_)) d2_ = 3;
            if (!w && LampLit(w_)) w_ = 3;
            Begin(Phase::LampsDown, now, kLampsDownMs);
        }
        Advance(now);
        return Reply::Data("");
    });
    On(kWavelength, [this](const Frame& rq) -> std::optional<Reply> {
        const unsigned wl = unsigned(GetBe(rq.data, 0, 2));
        if (rq.data.size() < 2 || wl < minWl_ || wl > maxWl_) return Reply::Status(kStatusInvalid);
        const double now = NowLocked();
        Advance(now);
        wavelength_ = wl;
        // The new wavelength holds at once even during another phase, but then there is no
        // settling phase and no automatic autozero.
        if (phase_ == Phase::None) Begin(Phase::SetWl, now, kSetWlMs);
        // Run again so that the FIFO is paused for the new phase now and not at the next tick.
        Advance(now);
        return Reply::Data("");
    });
    On(kAbsFifo, [this](const Frame& rq) -> std::optional<Reply> {
        const double now = NowLocked();
        Advance(now);
        const unsigned most = rq.data.size() >= 2 ? unsigned(GetBe(rq.data, 0, 2)) : kMostAbsSamples;
        SampleFifo& f = FifoLocked(kAbsChannel);
        // At most 200 samples a reply, which makes 8 header bytes plus 800. A request without a
        // count gets as many as that allows.
        const SampleFifo::Chunk c = f.Take(std::min(most, kMostAbsSamples));
        std::string d;
        PutBe(d, c.seq, 2);
        d += '\0';
        d += char(4);
        PutBe(d, c.count, 2);
        PutBe(d, uint64_t(std::lround(f.signal().rate)), 2);
        for (uint64_t raw : c.raw) PutBe(d, raw, 4);
        return Reply::Data(d);
    });
    On(kAutozero, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        Advance(now);
        ++autozeros_;
        // A request during another phase is counted and answered like any other, but starts no
        // autozero.
        if (phase_ == Phase::None) Begin(Phase::Autozero, now, kAutozeroMs);
        Advance(now);
        return Reply::Data("");
    });
    On(kOutputs, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty()) return Reply::Status(kStatusInvalid);
        outputs_ = static_cast<uint8_t>(rq.data[0]);
        return Reply::Data("");
    });
    On(kOptCal, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        const double now = NowLocked();
        Advance(now);
        optical_ = {int8_t(rq.data[0]), int8_t(rq.data[1])};
        // Without a lit deuterium lamp the command still succeeds and the offsets are kept; the
        // failure shows only as error bit 25 in the status.
        if (!LampLit(d2_)) {
            errors_ |= uint64_t(1) << kErrNoD2ForCalibration;
            return Reply::Data("");
        }
        if (phase_ == Phase::None) Begin(Phase::OptCal, now, kOptCalMs);
        return Reply::Data("");
    });
    On(kScan, [this](const Frame& rq) -> std::optional<Reply> {
        const unsigned kind = unsigned(GetBe(rq.data, 0, 2));
        const double now = NowLocked();
        Advance(now);
        // The measuring state implies that no phase is running, so a scan cannot start during
        // another scan or cut off an autozero.
        if (rq.data.size() < 2 || (kind != 1 && kind != 2) || StateLocked(now) != kMeasure)
            return Reply::Status(kStatusInvalid);
        scanWanted_ = kind;
        scanKind_ = 0;
        Begin(Phase::Scan, now, scanMs_);
        Advance(now);
        return Reply::Data("");
    });
    On(kScanBlock, [this](const Frame& rq) -> std::optional<Reply> {
        const double now = NowLocked();
        Advance(now);
        if (phase_ == Phase::Scan) return Reply::Status(kStatusLevel);
        const unsigned first = unsigned(GetBe(rq.data, 0, 2));
        const unsigned most = rq.data.size() >= 4 ? unsigned(GetBe(rq.data, 2, 2)) : 200;
        return Reply::Data(ScanBlock(first, most));
    });
    // The information blocks: fixed readings of a healthy module.
    struct Info {
        uint16_t cmd;
        size_t size;
    };
    for (const Info& i : {Info{0x0140, 28}, Info{0x0142, 40}, Info{0x0144, 16}, Info{0x0146, 72}, Info{0x0148, 6},
                          Info{0x014A, 16}, Info{0x014C, 28}, Info{0x014D, 8}}) {
        std::string d;
        // Filler that differs from field to field, so a mixed-up offset shows: the second value of
        // 0x0142 is 100 + 37 + 2 = 139.
        for (size_t k = 0; k + 2 <= i.size; k += 2) PutBe(d, 100 + 37 * (k / 2) + i.cmd % 16, 2);
        if (i.cmd == 0x0146) {
            Overwrite(d, 0, Field("D2-LAMP-A", 20));
            Overwrite(d, 20, Field("W-LAMP-B", 20));
            Overwrite(d, 40, Field("D2UID-0042", 16));
        }
        if (i.cmd == 0x014D) d = Bytes({2, 0, 0, 0, 0, 0, 0, 0});
        On(i.cmd, [d](const Frame&) -> std::optional<Reply> { return Reply::Data(d); });
    }
}

// ---- knobs ------------------------------------------------------------------------

uint8_t Nvd7000Sim::State() const {
    auto hold = Locked();
    // The phases may have ended since the last tick, so even this const reader has to bring them
    // up to date first.
    const_cast<Nvd7000Sim*>(this)->Advance(NowLocked());
    return StateLocked(NowLocked());
}

uint8_t Nvd7000Sim::LampStates() const {
    auto hold = Locked();
    const_cast<Nvd7000Sim*>(this)->Advance(NowLocked());
    // Deuterium lamp in the low four bits, tungsten in the high four: both at code 1 give 0x11.
    return uint8_t(d2_ | w_ << 4);
}

unsigned Nvd7000Sim::Wavelength() const {
    auto hold = Locked();
    return wavelength_;
}

std::string Nvd7000Sim::Block(uint16_t readCode) const {
    auto hold = Locked();
    switch (readCode) {
    case kBasic: return basic_;
    case kLamp: return lamp_;
    case kDisplay: return display_;
    case kCooling: return cooling_;
    case kAnalog: return analog_;
    case kIo: return io_;
    default: return {};
    }
}

uint8_t Nvd7000Sim::Outputs() const {
    auto hold = Locked();
    return outputs_;
}

int Nvd7000Sim::Autozeros() const {
    auto hold = Locked();
    return autozeros_;
}

std::vector<int8_t> Nvd7000Sim::OpticalOffsets() const {
    auto hold = Locked();
    return optical_;
}

unsigned Nvd7000Sim::ScanKind() const {
    auto hold = Locked();
    return scanKind_;
}

// The function runs with the module's lock held, so it must not call the module's public
// functions. An empty one reads as 0.
void Nvd7000Sim::SetAbsorbance(std::function<double(double ms)> au) {
    auto hold = Locked();
    absorbance_ = std::move(au);
}

void Nvd7000Sim::InjectSamples(std::vector<float> values) {
    auto hold = Locked();
    injected_.insert(injected_.end(), values.begin(), values.end());
}

// Changes a lit lamp at once and is remembered for the next time the lamp comes up.
void Nvd7000Sim::SetLampUnstable(bool d2) {
    auto hold = Locked();
    d2Unstable_ = d2;
    if (LampLit(d2_)) d2_ = d2 ? 4 : 1;
}

void Nvd7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Nvd7000Sim::SetAnalogInputMv(unsigned mv) {
    auto hold = Locked();
    analogMv_ = mv;
}

void Nvd7000Sim::SetStatusLength(size_t bytes) {
    auto hold = Locked();
    statusLength_ = bytes;
}

// Cuts off any running phase. Zero or less only stores the value and does not end a startup under
// way.
void Nvd7000Sim::SetStartupMs(double ms) {
    auto hold = Locked();
    startupMs_ = ms;
    if (ms > 0) Begin(Phase::Startup, NowLocked(), ms);
}

// A negative value goes back to the preheat time of the lamp block. A preheat already running
// keeps its end.
void Nvd7000Sim::SetPreheatMs(double ms) {
    auto hold = Locked();
    preheatMs_ = ms;
}

void Nvd7000Sim::SetScanMs(double ms) {
    auto hold = Locked();
    scanMs_ = ms;
}

}  // namespace vsim::netmod
