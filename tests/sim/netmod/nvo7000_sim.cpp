/*
 * Simulates the oven around a temperature that is calculated, not stepped: an exponential curve
 * from a start point towards a target. Handlers and knobs that alter heating, set point or room go
 * through Retarget, which starts a new curve from the present temperature. OnTickLocked fills the
 * temperature FIFO, counts heated time, cuts the heater at the safety limit and updates the
 * tolerance and leak bits. The private helpers take no lock and expect the caller to hold it.
 */
#include "sim/netmod/nvo7000_sim.h"

#include <algorithm>
#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 0x220, kHeat = 0x223, kTolRead = 0x260, kTolWrite = 0x261, kDispRead = 0x262,
                   kDispWrite = 0x263, kIoRead = 0x264, kIoWrite = 0x265, kSetRead = 0x280, kSetWrite = 0x281,
                   kOutputs = 0x2A3, kFifoRead = 0x2A4, kFifoClear = 0x2A5, kRateRead = 0x2A6, kRateWrite = 0x2A7,
                   kDiag = 0x2A8;

constexpr uint8_t kStarting = 0x43, kReady = 0x83, kRunning = 0xC3;

// These are bit numbers in the 64-bit words, not masks. Error 42 lies above 31, so the status
// carries it in the second error word, as bit 10 there.
constexpr int kErrSafetyLimit = 17, kErrLeak = 42, kErrBridge = 52;
constexpr int kWarnLeak = 4, kWarnTolerance = 8;

uint64_t Bit(int n) { return uint64_t(1) << n; }

void Assign(uint64_t& bits, int n, bool on) { bits = on ? bits | Bit(n) : bits & ~Bit(n); }

Gen2Options Options(NvoKind kind) {
    Gen2Options o;
    o.ident = kind == NvoKind::Oven ? Gen2Ident{"NVO7_RUR7080", "A", "0701234", 290, 0}
                                    : Gen2Ident{"NVO7_RQ12", "A", "1200077", 290, 0};
    o.fifoChannels = 7;
    return o;
}

}  // namespace

const std::array<const char*, 4> Nvo7000Sim::kNames = {"RUR7080", "NVO7_QM3300", "VUD7099", "NVO7_RQ12"};

// Searches for the model name anywhere in the given name, so "NVO7_RUR7080" gets 0 to 80. An
// unknown name keeps that same range, and if several models match, the last one in kNames wins.
void Nvo7000Sim::RangeOf(const std::string& name, double& low, double& high) {
    static const double ranges[4][2] = {{0, 80}, {10, 60}, {20, 99.9}, {20, 99.9}};
    low = 0;
    high = 80;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name.find(kNames[i]) != std::string::npos) {
            low = ranges[i][0];
            high = ranges[i][1];
        }
}

Nvo7000Sim::Nvo7000Sim(NvoKind kind) : Gen2ModuleSim(Options(kind)) {
    RangeOf(Ident().name, low_, high_);
    FifoSignal t;
    t.type = kI16;
    t.divisor = 100;
    t.rate = 10;
    // The signal is a function of module time, so a sample takes the temperature of the time it is
    // asked for, not a stored reading.
    t.value = [this](double ms) { return TempAt(ms); };
    main_.SetSignal(t);
    // The diagnostic channels follow the compartment and the heater.
    auto diag = [this](unsigned ch, uint8_t type, int32_t divisor, std::function<double(double)> fn) {
        FifoSignal s;
        s.type = type;
        s.divisor = divisor;
        s.rate = 10;
        s.value = std::move(fn);
        SetFifoSignal(ch, s);
    };
    // Front and rear sit at fixed offsets from the compartment: at 30.0 °C they give 30.3 and
    // 29.8.
    diag(0, kI16, 100, [this](double ms) { return TempAt(ms) + 0.3; });
    diag(1, kI16, 100, [this](double ms) { return TempAt(ms) - 0.2; });
    diag(2, kI16, 1, [this](double) { return heat_ ? 820.0 : 0.0; });
    diag(3, kI16, 1, [this](double) { return heat_ ? 790.0 : 0.0; });
    diag(4, kU16, 10, [](double) { return 0.0; });
    diag(5, kU16, 10, [this](double) { return heat_ ? 41.5 : 0.0; });
    diag(6, kU16, 10, [this](double) { return heat_ ? 39.0 : 0.0; });
    InstallCommands();
    auto hold = Locked();
    AddLogLocked(kReady, 0, 0x91000000u);  // power-up
}

// The handlers and signals capture this, so the module stops before the members they read are
// destroyed.
Nvo7000Sim::~Nvo7000Sim() { Stop(); }

// From 22.5 towards 30 with a time constant of 60 s, 60 s give 30 - 7.5/e, about 27.24 °C. A time
// before t0_ gives temp0_, since the curve must not be run backwards.
double Nvo7000Sim::TempAt(double now) const {
    return target_ + (temp0_ - target_) * std::exp(-std::max(0.0, now - t0_) / tau_);
}

// The old curve must be read before t0_ and target_ change, or the temperature would jump. Callers
// set heat_, setPoint_, ambient_ or runaway_ first, because the new target is chosen from them;
// runaway outranks heating.
void Nvo7000Sim::Retarget(double now) {
    temp0_ = TempAt(now);
    t0_ = now;
    target_ = runaway_ ? 150.0 : heat_ ? setPoint_ : ambient_;
}

// Start-up hides heating: until startupMs_ has passed the state is 0x43 even with the heater on.
uint8_t Nvo7000Sim::StateAt(double now) const {
    if (now < startupMs_) return kStarting;
    return heat_ ? kRunning : kReady;
}

void Nvo7000Sim::SetHeat(bool on, double now) {
    // The state is taken before heat_ changes so that only a real change is logged. During
    // start-up both readings are 0x43 and nothing is logged.
    const uint8_t before = StateAt(now);
    heat_ = on;
    reached_ = false;
    if (on) Assign(errors_, kErrSafetyLimit, false);  // HEAT resets the safety stop
    Retarget(now);
    const uint8_t after = StateAt(now);
    // Going from ready to running logs 0x8CC383C3: the new state, the old one, then the new one
    // again.
    if (after != before) AddLogLocked(after, before, 0x8C000000u | uint32_t(after) << 16 | uint32_t(before) << 8 | after);
}

void Nvo7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        std::string d;
        // The low 32 bits go first, although each word itself is big-endian.
        PutBe(d, errors_ & 0xFFFFFFFF, 4);
        PutBe(d, errors_ >> 32, 4);
        PutBe(d, warnings_ & 0xFFFFFFFF, 4);
        PutBe(d, warnings_ >> 32, 4);
        d += char(StateAt(now));
        d += '\0';
        d += char(inputs_);
        d += char(output_);
        // The clamp keeps the scaled value within 16 bits; 5000 mV gives 32767.5, rounded to
        // 32768.
        PutBe(d, uint64_t(std::lround(std::clamp(analogMv_, 0.0, 10000.0) * 65535 / 10000)), 2);
        PutBe(d, uint16_t(int16_t(std::lround(TempAt(now) * 100))), 2);
        return Reply::Data(d);
    });
    On(kHeat, [this](const Frame& rq) -> std::optional<Reply> {
        // An empty request counts as 0 and is refused like any other value but 1 and 2.
        const int v = rq.data.empty() ? 0 : static_cast<uint8_t>(rq.data[0]);
        if (v != 1 && v != 2) return Reply::Status(kStatusInvalid);
        SetHeat(v == 1, NowLocked());
        return Reply::Data("");
    });
    auto i16 = [](double v) {
        std::string d;
        PutBe(d, uint16_t(int16_t(std::lround(v * 100))), 2);
        return d;
    };
    // The int16_t cast restores the sign: 0xFF9C reads as -1.0. Callers check for two bytes first.
    auto readI16 = [](const Frame& rq) { return double(int16_t(GetBe(rq.data, 0, 2))) / 100; };
    On(kTolRead, [this, i16](const Frame&) -> std::optional<Reply> { return Reply::Data(i16(tolerance_)); });
    On(kTolWrite, [this, readI16](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        tolerance_ = readI16(rq);
        return Reply::Data("");
    });
    On(kSetRead, [this, i16](const Frame&) -> std::optional<Reply> { return Reply::Data(i16(setPoint_)); });
    On(kSetWrite, [this, readI16](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        const double v = readI16(rq);
        // The range is looked up again because the name can change after construction. The small
        // slack leaves room for rounding at the limits.
        RangeOf(IdentLocked().name, low_, high_);
        if (v < low_ - 1e-9 || v > high_ + 1e-9) return Reply::Status(kStatusInvalid);
        setPoint_ = v;
        reached_ = false;
        Retarget(NowLocked());
        // The low 16 bits carry the value as sent: 30.00 °C is 3000, so the event is 0xA0000BB8.
        // The state is given twice because it does not change here.
        AddLogLocked(StateAt(NowLocked()), StateAt(NowLocked()), 0xA0000000u | (GetBe(rq.data, 0, 2) & 0xFFFF));
        return Reply::Data("");
    });
    // Installs a read and write pair for one held block, chosen by member pointer. A write keeps
    // the block's length, dropping extra bytes, so OnTickLocked can rely on display_[3] being
    // there.
    auto block = [this](uint16_t read, uint16_t write, std::string Nvo7000Sim::*field) {
        On(read, [this, field](const Frame&) -> std::optional<Reply> { return Reply::Data(this->*field); });
        On(write, [this, field](const Frame& rq) -> std::optional<Reply> {
            std::string& b = this->*field;
            if (rq.data.size() < b.size()) return Reply::Status(kStatusInvalid);
            b = rq.data.substr(0, b.size());
            return Reply::Data("");
        });
    };
    block(kDispRead, kDispWrite, &Nvo7000Sim::display_);
    block(kIoRead, kIoWrite, &Nvo7000Sim::io_);
    On(kOutputs, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        output_ = static_cast<uint8_t>(rq.data[1]);
        return Reply::Data("");
    });
    On(kFifoRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(MainChunk()); });
    On(kFifoClear, [this](const Frame&) -> std::optional<Reply> {
        main_.Clear(NowLocked());
        return Reply::Data("");
    });
    On(kRateRead, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        PutBe(d, uint64_t(std::lround(main_.signal().rate)), 2);
        return Reply::Data(d);
    });
    On(kRateWrite, [this](const Frame& rq) -> std::optional<Reply> {
        const uint64_t r = GetBe(rq.data, 0, 2);
        if (rq.data.size() < 2 || r < 1 || r > 100) return Reply::Status(kStatusInvalid);
        // Samples due up to now are produced at the old rate before the new one applies.
        main_.Produce(NowLocked());
        main_.SetRate(double(r));
        return Reply::Data("");
    });
    On(kDiag, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        PutBe(d, DeviceSecondsLocked(), 4);
        PutBe(d, uint32_t(heatedMs_ / 1000), 4);
        // Ten words after the two u32 values make 28 bytes. Only the second, the output power,
        // follows the heater; the others are constant.
        for (uint16_t v : {uint16_t(240), uint16_t(heat_ ? 62 : 0), uint16_t(120), uint16_t(118), uint16_t(2400),
                           uint16_t(2410), uint16_t(1800), uint16_t(1790), uint16_t(1805), uint16_t(1795)})
            PutBe(d, v, 2);
        return Reply::Data(d);
    });
}

std::string Nvo7000Sim::MainChunk() {
    // Producing first brings the FIFO up to the time of the request instead of the last tick.
    main_.Produce(NowLocked());
    const SampleFifo::Chunk c = main_.Take(500);
    std::string d;
    PutBe(d, c.seq, 2);
    PutBe(d, c.count, 2);
    PutBe(d, uint64_t(std::lround(main_.signal().rate)), 2);
    for (uint64_t raw : c.raw) PutBe(d, raw, 2);
    return d;
}

void Nvo7000Sim::OnTickLocked(double now) {
    Gen2ModuleSim::OnTickLocked(now);
    main_.Produce(now);
    // lastTick_ starts at -1, so the first tick adds nothing. A whole interval counts as heated if
    // the heater is on at its end.
    if (lastTick_ >= 0 && heat_) heatedMs_ += now - lastTick_;
    lastTick_ = now;
    const double t = TempAt(now);
    RangeOf(IdentLocked().name, low_, high_);
    // With a maximum of 80 °C this trips above 85. The bit test makes it act once; SetHeat(true)
    // clears the bit, so heating again while still too hot trips at the next tick.
    if (t > high_ + 5 && !(errors_ & Bit(kErrSafetyLimit))) {
        Assign(errors_, kErrSafetyLimit, true);
        // Must be cleared before SetHeat, whose Retarget would otherwise go on aiming at 150 °C.
        runaway_ = false;
        SetHeat(false, now);
    }
    // With set point 30 and tolerance 1, heating from below gets here at 29.00 °C, logged as
    // 0xA4000B54. The mask keeps a negative temperature out of the event's top byte. reached_ then
    // holds through a drift, until SetHeat or a new set point clears it.
    if (heat_ && !reached_ && std::fabs(t - setPoint_) <= tolerance_) {
        reached_ = true;
        AddLogLocked(StateAt(now), StateAt(now), 0xA4000000u | (uint32_t(int32_t(std::lround(t * 100))) & 0xFFFFFF));
    }
    // Needs reached_, so warming up towards the set point is not taken for a drift.
    Assign(warnings_, kWarnTolerance, heat_ && reached_ && std::fabs(t - setPoint_) > tolerance_);
    // Both leak bits are worked out anew each tick, so SetLeak or a new display block shows in the
    // status only after the next one.
    const uint8_t leakUse = static_cast<uint8_t>(display_[3]);
    Assign(warnings_, kWarnLeak, leak_ && leakUse == 1);
    Assign(errors_, kErrLeak, leak_ && leakUse == 2);
}

// ---- knobs ----------------------------------------------------------------------

double Nvo7000Sim::Temperature() const {
    auto hold = Locked();
    return TempAt(NowLocked());
}

double Nvo7000Sim::SetPoint() const {
    auto hold = Locked();
    return setPoint_;
}

bool Nvo7000Sim::Heating() const {
    auto hold = Locked();
    return heat_;
}

uint8_t Nvo7000Sim::StateByte() const {
    auto hold = Locked();
    return StateAt(NowLocked());
}

std::string Nvo7000Sim::DisplayBlock() const {
    auto hold = Locked();
    return display_;
}

std::string Nvo7000Sim::IoBlock() const {
    auto hold = Locked();
    return io_;
}

double Nvo7000Sim::Tolerance() const {
    auto hold = Locked();
    return tolerance_;
}

uint8_t Nvo7000Sim::Output() const {
    auto hold = Locked();
    return output_;
}

uint16_t Nvo7000Sim::FifoRate() const {
    auto hold = Locked();
    return uint16_t(std::lround(main_.signal().rate));
}

// The target stays as it was, so the compartment moves back towards it from the new temperature.
void Nvo7000Sim::SetTemperature(double celsius) {
    auto hold = Locked();
    temp0_ = celsius;
    t0_ = NowLocked();
}

void Nvo7000Sim::SetAmbient(double celsius) {
    auto hold = Locked();
    ambient_ = celsius;
    Retarget(NowLocked());
}

void Nvo7000Sim::SetTimeConstantMs(double ms) {
    auto hold = Locked();
    // The curve so far is closed with the old time constant before tau_ changes, which avoids a
    // jump. The floor of 1 ms keeps TempAt from dividing by zero.
    Retarget(NowLocked());
    tau_ = std::max(1.0, ms);
}

void Nvo7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Nvo7000Sim::SetAnalogInputMv(double mv) {
    auto hold = Locked();
    analogMv_ = mv;
}

void Nvo7000Sim::SetLeak(bool on) {
    auto hold = Locked();
    leak_ = on;
}

// The heater need not be on: the target is 150 °C either way, until this is switched off or the
// safety limit trips.
void Nvo7000Sim::SetHeaterRunaway(bool on) {
    auto hold = Locked();
    runaway_ = on;
    Retarget(NowLocked());
}

void Nvo7000Sim::LogSafetyTest(unsigned test, unsigned step, bool switchOn) {
    auto hold = Locked();
    Assign(errors_, kErrBridge, true);
    // Test 2, step 3, switch on gives 0xC8238000. The masks keep larger numbers out of the
    // neighbouring fields.
    const uint32_t ev = 0xC8000000u | (test & 0xF) << 20 | (step & 0xF) << 16 | (switchOn ? 0x8000u : 0);
    AddLogLocked(StateAt(NowLocked()), StateAt(NowLocked()), ev);
}

// Compared with module time, not with the time of this call, so a value beyond the present time
// puts the state back to 0x43.
void Nvo7000Sim::SetStartupMs(double ms) {
    auto hold = Locked();
    startupMs_ = ms;
}

}  // namespace vsim::netmod
