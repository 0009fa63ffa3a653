/*
 * Simulates a pump module that answers binary commands and keeps its own flow and pressure on the
 * module clock. Settings live as raw big-endian byte strings, and TargetFlow reads them to decide
 * where the flow is heading. FlowAt and PressureAt compute the present values from an exponential
 * curve, so nothing is integrated except the solvent volumes. Code that changes the target changes
 * its own inputs first and then calls Retarget. Check enforces limits, purge end, learning end and
 * solvent levels, from the tick and from each status request. Handlers and private methods expect
 * the module lock to be held, while the public knobs take it themselves.
 */
#include "sim/netmod/nvp7000_sim.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 0x0120, kOperate = 0x0123, kLimits = 0x0124, kLearnRead = 0x014A,
                   kLearnWrite = 0x014B, kMode6Read = 0x0164, kMode6Write = 0x0165, kModeRead = 0x0168,
                   kSwitchValve = 0x0187, kConc = 0x0189, kHighFlowRead = 0x018C, kVolumesRead = 0x01A2,
                   kVolumesWrite = 0x01A3, kFifoRead = 0x01A4, kFifoClear = 0x01A5, kOutputs = 0x01A7,
                   kRateRead = 0x01A8;
// The plain blocks below are written with their read command plus one.
constexpr uint16_t kFlowRead = 0x0180, kPressureRead = 0x0182, kLimitsRead = 0x0184, kPurgeRead = 0x0160,
                   kGradientRead = 0x0162, kDisplayRead = 0x0166, kIoRead = 0x0170, kMapRead = 0x0172;

// Operation codes carried in the first byte of a kOperate request; a code outside this set is
// answered with kStatusInvalid.
enum Op : uint8_t {
    kRun = 1, kStop = 2, kStopSound = 7, kSafeStart = 8, kPurgeOn = 101, kPurgeOff = 102, kLearnStart = 104,
    kLearnAbort = 105, kLearnStop = 109, kCloseValves = 111, kQuit = 112, kValvesByConc = 113, kTestValves = 114
};

// These are bit numbers in the 64-bit errors_ and warnings_. The status reply splits each into two
// words, so error 41 shows as bit 9 of the second word. The solvent numbers are the first of four,
// one per component: 37 to 40 and 17 to 20.
constexpr int kErrPeak = 24, kErrLow = 28, kErrHigh = 41, kErrSolvent = 37;
constexpr int kWarnLearning = 13, kWarnSolvent = 17, kWarnLearnRestart = 25, kWarnWrongMode = 27;
// Time after a start in which a low pressure is tolerated, since the flow needs to build up. With
// the default time constant of 400 ms this is five time constants, when the flow has covered about
// 99 % of its way.
constexpr double kLowGraceMs = 2000;

// Both tables are indexed by model number in the order of kModels, so a new model needs its entry
// at the same place in all three. Units are ml/min and MPa.
const double kMaxFlow[12] = {10, 2, 50, 100, 300, 250, 10, 10, 1000, 3000, 500, 300};
const double kMaxPressure[12][2] = {{40, 60}, {150, 150}, {30, 30}, {15, 30}, {7.5, 15}, {40, 40},
                                    {40, 40}, {40, 40},   {15, 15}, {5, 5},   {15, 15},  {5, 5}};

// The 64-bit one matters: bits above 31 are in use, and shifting a plain int that far would be
// undefined.
uint64_t Bit(int n) { return uint64_t(1) << n; }
void Assign(uint64_t& bits, int n, bool on) { bits = on ? bits | Bit(n) : bits & ~Bit(n); }

std::string Be(uint64_t v, int bytes) {
    std::string d;
    PutBe(d, v, bytes);
    return d;
}

Gen2Options Options(unsigned model) {
    Gen2Options o;
    // The explicit length 4 keeps the trailing NUL, which a plain literal conversion would drop.
    // The digit at index 2 is what SubmodelLocked reads; '0' means no submodel.
    o.ident = Gen2Ident{Nvp7000Sim::kModels[model % 12], std::string("A 0\0", 4), "1000567", 698, 0};
    o.fifoChannels = 6;
    o.rateCommands = true;
    return o;
}

}  // namespace

const std::array<const char*, 12> Nvp7000Sim::kModels = {"NVP7010", "NVP7002", "NVP7050",  "NVP7100",
                                                          "NVP7300", "NVP7200", "NVP7011",  "NVP7011P",
                                                          "NVP701L", "NVP703L", "NVP7500",  "NVP7303"};

// The model number wraps at 12, so 12 gives the values of model 0 instead of reading past the
// table.
double Nvp7000Sim::MaxFlow(unsigned model) { return kMaxFlow[model % 12]; }
double Nvp7000Sim::MaxPressure(unsigned model, bool submodel) { return kMaxPressure[model % 12][submodel ? 1 : 0]; }

// Sets the power-on content of each block. The lengths chosen here are binding, because the
// generic write handler takes exactly as many bytes as the block already holds.
Nvp7000Sim::Nvp7000Sim(unsigned model) : Gen2ModuleSim(Options(model)) {
    flow_ = Be(1000, 4);
    pressure_ = Be(100, 2);
    limits_ = Be(0, 4);
    // The 16 bytes are 2 + 2 + 4 + 5 + 3. Code below reads bytes 2-3 and 4 as the solvent limit
    // (100 x 10^0 ml here), byte 8 as constant pressure when 1, byte 10 as the compensation and
    // byte 11 as the solvent limit use, which starts at 0, so no solvent check is active.
    mode_ = Be(100, 2) + Be(100, 2) + std::string(4, '\0') + std::string("\x00\x00\x00\x00\x01", 5) +
            std::string(3, '\0');
    display_ = std::string("\x04\x0E\x00\x00\x02\x00", 6);
    io_ = std::string("\x00\x00\x00\x01", 4);
    // Models 6 and 7 have no gradient valves: flag 0 and a mask with one component.
    const bool single = model % 12 == 6 || model % 12 == 7;
    gradient_ = std::string{char(single ? 0 : 1), char(single ? 0x01 : 0x0F), 0};
    // 10 ml/min, 1 MPa and 1 minute. With the default resistance of 5 the pressure is the tighter
    // bound, so a purge runs at 1 / 5 = 0.2 ml/min.
    purgeBlock_ = Be(10000, 4) + Be(100, 2) + std::string(1, '\x01');
    valveMap_ = std::string("\x04\x00\x01\x02\x03\x00\x00\x00", 8);
    highFlow_ = Be(uint64_t(MaxFlow(model) * 1000), 4);
    rate_ = Be(10, 2);
    // Table 1 starts filled and table 0 empty, so compensation setting 2 damps the pulsation at
    // once, while setting 1 does so after a table has been learned or written.
    learn_[1] = NvpLearnTable{1, 1500, 2500, {}};
    for (int i = 0; i < 128; ++i) learn_[1].points.push_back(int16_t(std::lround(300 * std::sin(i * 0.049))));
    learn_[0].index = 0;
    FifoSignal p;
    p.type = kI16;
    p.divisor = 100;
    p.rate = 10;
    // The signal calls back into this object with a time on the module clock, so the samples and
    // the status reply come from the same pressure model.
    p.value = [this](double ms) { return PressureAt(ms); };
    pressureFifo_.SetSignal(p);
    auto diag = [this](unsigned ch, uint8_t type, int32_t divisor, std::function<double(double)> fn) {
        FifoSignal s;
        s.type = type;
        s.divisor = divisor;
        s.rate = 10;
        s.value = std::move(fn);
        SetFifoSignal(ch, s);
    };
    diag(0, kI16, 10, [this](double ms) { return FlowAt(ms) * 30; });
    diag(1, kI16, 10, [this](double ms) { return run_ ? 20 + FlowAt(ms) : 0.0; });
    // One turn per second (0.36 degrees per ms), independent of the flow.
    diag(2, kU16, 100, [](double ms) { return std::fmod(ms * 0.36, 360.0); });
    diag(3, kU16, 100, [](double) { return 24.1; });
    // Taking away the steady part, resistance times flow, leaves just the pulsation.
    diag(4, kI16, 100, [this](double ms) { return PressureAt(ms) - resistance_ * FlowAt(ms); });
    diag(5, kI16, 100, [](double) { return 0.0; });
    InstallCommands();
}

// Stops the module while this class's members still exist; the tick override and the signal
// callbacks use them.
Nvp7000Sim::~Nvp7000Sim() { Stop(); }

// The model is derived from the identification name each time, so limits follow a name change
// without a second copy to keep in step. A name that matches no model counts as model 0.
unsigned Nvp7000Sim::ModelLocked() const {
    const std::string& name = IdentLocked().name;
    // The longest model name the module's name begins with.
    unsigned best = 0;
    size_t bestLen = 0;
    for (unsigned i = 0; i < kModels.size(); ++i) {
        const size_t len = std::string(kModels[i]).size();
        // The longest match has to win because "NVP7011" is also the beginning of "NVP7011P".
        if (name.compare(0, len, kModels[i]) == 0 && len > bestLen) {
            best = i;
            bestLen = len;
        }
    }
    return best;
}

bool Nvp7000Sim::SubmodelLocked() const {
    const std::string& s = IdentLocked().suffix;
    return s.size() > 2 && s[2] >= '1' && s[2] <= '9';
}

double Nvp7000Sim::SetFlow() const { return double(GetBe(flow_, 0, 4)) / 1000; }
// The cast to int16_t restores the sign: 0xFFFF reads as -0.01 MPa, not 655.35.
double Nvp7000Sim::SetPressure() const { return double(int16_t(GetBe(pressure_, 0, 2))) / 100; }

unsigned Nvp7000Sim::Components() const {
    if (gradient_[0] == 0) return 1;
    // Counts the set bits of the low four: mask 0x0F gives 4, 0x05 gives 2. An empty mask still
    // counts as one component.
    return std::max(1, std::popcount(unsigned(uint8_t(gradient_[1]) & 0x0F)));
}

// The flow to head for, in ml/min, from the current flags and blocks. Being stopped wins over
// purging, and purging wins over the flow or pressure mode.
double Nvp7000Sim::TargetFlow() const {
    if (!run_) return 0;
    if (purge_) {
        const double flow = double(GetBe(purgeBlock_, 0, 4)) / 1000;
        // The purge pressure turned into a flow through the column's resistance, so the lower of
        // the two purge limits applies.
        const double cap = double(GetBe(purgeBlock_, 4, 2)) / 100 / resistance_;
        return std::min(flow, cap);
    }
    // Constant pressure: the flow that yields the set pressure, capped at the model's maximum. At
    // 10 MPa and resistance 5 that is 2 ml/min.
    if (mode_[8] == 1) return std::min(SetPressure() / resistance_, MaxFlowLocked());
    return SetFlow();
}

// Exponential approach from f0_ at t0_ to fTarget_; after one time constant about 63 % of the step
// is done. A time before t0_ counts as t0_, since a negative age would push the flow beyond its
// starting value.
double Nvp7000Sim::FlowAt(double now) const {
    return fTarget_ + (f0_ - fTarget_) * std::exp(-std::max(0.0, now - t0_) / tauF_);
}

double Nvp7000Sim::PressureAt(double now) const {
    const double f = FlowAt(now);
    // Compensation 1 looks at table 0 and 2 at table 1, hence the minus one; the clamp keeps other
    // values inside the array. An empty table gives no damping.
    const bool compensated = mode_[10] != 0 && !learn_[std::clamp(int(mode_[10]) - 1, 0, 1)].points.empty();
    // A sine with a period of 250 ms and a fixed amplitude. It is dropped when the flow is
    // practically zero, so a stopped pump settles at a steady 0.
    const double ripple = f > 0.001 ? (compensated ? 0.05 : 0.4) * std::sin(2 * std::numbers::pi * now / 250) : 0;
    return resistance_ * f + ripple;
}

// Starts a new curve at the present flow, so the flow has no jump. f0_ must be taken first,
// because FlowAt still needs the old t0_ and fTarget_. Call it after any change to what TargetFlow
// reads.
void Nvp7000Sim::Retarget(double now) {
    f0_ = FlowAt(now);
    t0_ = now;
    fTarget_ = TargetFlow();
}

uint8_t Nvp7000Sim::StateLocked() const {
    // The top two bits are 2 for ready (0x80) and 3 for running (0xC0). A running purge with open
    // valves gives 0xE0.
    return uint8_t((run_ ? 0xC0 : 0x80) | (purge_ ? 0x20 : 0) | (valvesClosed_ ? 0x08 : 0));
}

// For events that are not a state change: the same state goes in as new and old.
void Nvp7000Sim::Log(uint32_t event) { AddLogLocked(StateLocked(), StateLocked(), event); }

// Common path for starts and stops, whether commanded or forced by Check. A change of state is
// logged; a repeated run or stop that leaves the state byte alone is not.
void Nvp7000Sim::Run(bool on, double now) {
    const uint8_t before = StateLocked();
    if (on) {
        // A start clears the pressure errors. Solvent errors stay, as Check clears them from the
        // solvent level.
        for (int e : {kErrPeak, kErrLow, kErrHigh}) Assign(errors_, e, false);
        // A run command to a running pump keeps the old start time, so it does not renew the grace
        // period for low pressure.
        if (!run_) runSince_ = now;
        if (purge_) purgeEnds_ = now + double(uint8_t(purgeBlock_[6])) * 60000;
    } else {
        // A stop abandons learning without storing a table.
        learning_ = false;
        Assign(warnings_, kWarnLearning, false);
    }
    // run_ has to change before Retarget, which reads it through TargetFlow.
    run_ = on;
    Retarget(now);
    const uint8_t after = StateLocked();
    // Event 155 packs new, old and new state below the code: a start from ready logs 0x9BC080C0.
    if (after != before) AddLogLocked(after, before, 155u << 24 | uint32_t(after) << 16 | uint32_t(before) << 8 | after);
}

// Ends learning by writing a table at the present pressure and flow. Its 64 points are a synthetic
// sine, not measured samples. Compensation 2 or above selects table 1, anything lower table 0.
void Nvp7000Sim::StoreLearned(double now) {
    const unsigned comp = uint8_t(mode_[10]);
    NvpLearnTable t;
    t.index = uint8_t(comp >= 2 ? 1 : 0);
    t.pressure = int16_t(std::lround(PressureAt(now) * 100));
    t.flow = uint32_t(std::lround(FlowAt(now) * 1000));
    for (int i = 0; i < 64; ++i) t.points.push_back(int16_t(std::lround(200 * std::sin(i * 0.098))));
    learn_[t.index] = t;
    learning_ = false;
    Assign(warnings_, kWarnLearning, false);
}

// Brings the time-dependent rules up to now. It may be called at any spacing: lastTick_ makes each
// interval count once for the solvent use, and the first call has an interval of 0.
void Nvp7000Sim::Check(double now) {
    const double dt = lastTick_ >= 0 ? now - lastTick_ : 0;
    lastTick_ = now;
    if (run_) {
        const double f = FlowAt(now);
        // ml/min times the share in tenths of a percent times ms. At 6 ml/min, 500 and 1000 ms a
        // component loses 6 x 0.5 / 60 = 0.05 ml; the volume stops at 0.
        for (size_t i = 0; i < 4; ++i) solvent_[i] = std::max(0.0, solvent_[i] - f * conc_[i] / 1000 * dt / 60000);
        const double p = PressureAt(now);
        // A high limit of 0 stands for the model's maximum. Error 24 is tested first, so it is the
        // one reported when both limits are passed.
        const double high = GetBe(limits_, 2, 2) ? double(GetBe(limits_, 2, 2)) / 100 : MaxPressureLocked();
        const double low = double(GetBe(limits_, 0, 2)) / 100;
        int stopBy = -1;
        if (p > MaxPressureLocked())
            stopBy = kErrPeak;
        else if (p > high)
            stopBy = kErrHigh;
        else if (low > 0 && now - runSince_ > kLowGraceMs && p < low)
            stopBy = kErrLow;
        if (stopBy >= 0) {
            // The error is set before the stop; Run clears errors just when starting, so the bit
            // remains until the next run.
            Assign(errors_, stopBy, true);
            Run(false, now);
        }
    }
    // The purge flag goes off before the stop, so the pump ends in plain ready state and the next
    // run uses the normal target. Event 145 follows the state event. While the pump is stopped the
    // purge stays pending, and Run gives it a fresh period.
    if (purge_ && run_ && now >= purgeEnds_) {
        purge_ = false;
        Run(false, now);
        Log(145u << 24);
    }
    // Comes after the checks that may stop the pump: a stop in this same call has already cleared
    // learning_, so no table is stored.
    if (learning_ && now >= learnEnds_) StoreLearned(now);
    const uint8_t use = uint8_t(mode_[11]);
    // Mantissa times a power of ten, in ml: 25 with exponent 1 gives 250. Exponents above 6 count
    // as 6.
    const double limit = double(GetBe(mode_, 2, 2)) * std::pow(10.0, std::min(6, int(uint8_t(mode_[4]))));
    for (int i = 0; i < 4; ++i) {
        const bool under = use != 0 && unsigned(i) < Components() && solvent_[size_t(i)] < limit;
        Assign(warnings_, kWarnSolvent + i, under && use == 1);
        // Stops the pump once, when the error first appears. While the bit stays set a new run is
        // not stopped again for this component; the bit clears when the component is no longer
        // under the limit.
        if (under && use == 2 && !(errors_ & Bit(kErrSolvent + i))) {
            Assign(errors_, kErrSolvent + i, true);
            Run(false, now);
        } else if (!under) {
            Assign(errors_, kErrSolvent + i, false);
        }
    }
}

void Nvp7000Sim::OnTickLocked(double now) {
    Gen2ModuleSim::OnTickLocked(now);
    // Samples are produced before Check, which may retarget the flow. The model holds just the
    // latest curve, so times before a retarget can no longer be computed afterwards.
    pressureFifo_.Produce(now);
    Check(now);
}

// Builds a FIFO reply: sequence, count and rate, then at most 500 samples of 2 bytes. Producing
// first includes the samples due up to this request.
std::string Nvp7000Sim::PressureChunk() {
    pressureFifo_.Produce(NowLocked());
    const SampleFifo::Chunk c = pressureFifo_.Take(500);
    std::string d;
    PutBe(d, c.seq, 2);
    PutBe(d, c.count, 2);
    PutBe(d, uint64_t(std::lround(pressureFifo_.signal().rate)), 2);
    for (uint64_t raw : c.raw) PutBe(d, raw, 2);
    return d;
}

// Registers one handler per request code. Handlers check the request before storing, so a refused
// write leaves the settings as they were.
void Nvp7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        // Without this the reply could show errors, warnings and state as of the last tick next to
        // a flow and pressure of now.
        Check(now);
        std::string d;
        PutBe(d, errors_ & 0xFFFFFFFF, 4);
        PutBe(d, errors_ >> 32, 4);
        PutBe(d, warnings_ & 0xFFFFFFFF, 4);
        PutBe(d, warnings_ >> 32, 4);
        PutBe(d, uint32_t(std::lround(FlowAt(now) * 1000)), 4);
        for (uint16_t c : conc_) PutBe(d, c, 2);
        // The pulsation can take a small pressure below zero, so it goes out as two's complement:
        // -0.35 MPa is -35, sent as 0xFFDD.
        PutBe(d, uint16_t(int16_t(std::lround(PressureAt(now) * 100))), 2);
        PutBe(d, analogRaw_, 2);
        d += char(StateLocked());
        d += char(inputs_);
        d += char(output_);
        d += char(progStatus_);
        return Reply::Data(d);
    });
    On(kOperate, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty()) return Reply::Status(kStatusInvalid);
        const uint8_t op = uint8_t(rq.data[0]);
        const double now = NowLocked();
        switch (op) {
        case kRun:
        case kSafeStart: Run(true, now); break;
        case kStop: Run(false, now); break;
        case kStopSound: break;
        case kPurgeOn:
            purge_ = true;
            // On a stopped pump only the flag is set here; the period begins in Run.
            if (run_) purgeEnds_ = now + double(uint8_t(purgeBlock_[6])) * 60000;
            Retarget(now);
            break;
        case kPurgeOff:
            purge_ = false;
            Retarget(now);
            break;
        case kLearnStart:
            // Learning needs a running pump and a compensation setting that names a table. The
            // refusal shows as a warning alone: the request is still answered normally and
            // recorded in ops_.
            if (!run_ || mode_[10] == 0) {
                Assign(warnings_, kWarnWrongMode, true);
                break;
            }
            Assign(warnings_, kWarnWrongMode, false);
            learning_ = true;
            learnEnds_ = now + learnMs_;
            Assign(warnings_, kWarnLearning, true);
            break;
        case kLearnStop:
            // An early stop keeps what was learned, unlike an abort. Without learning under way it
            // changes nothing.
            if (learning_) StoreLearned(now);
            break;
        case kLearnAbort:
            learning_ = false;
            Assign(warnings_, kWarnLearning, false);
            break;
        case kCloseValves: valvesClosed_ = true; break;
        case kValvesByConc: valvesClosed_ = false; break;
        case kQuit: progStatus_ = 0; break;
        case kTestValves: Log(192u << 24 | kTestValves); break;
        default: return Reply::Status(kStatusInvalid);
        }
        // Reached for known codes, as the default case has already returned.
        ops_.push_back(op);
        return Reply::Data("");
    });
    On(kLimits, [this](const Frame&) -> std::optional<Reply> {
        const double maxF = MaxFlowLocked(), maxP = MaxPressureLocked();
        std::string d = Be(uint64_t(maxF * 1000), 4) + Be(100, 4) + Be(uint64_t(maxF * 1000), 4);
        // Pressures in 0.01 MPa, so 7.5 goes out as 750. With the two zero bytes below the reply
        // has 24 bytes.
        for (double v : {maxP, 0.1, 2.0, 1.0, maxP}) PutBe(d, uint16_t(std::lround(v * 100)), 2);
        PutBe(d, 0, 2);
        return Reply::Data(d);
    });
    On(0x0144, [](const Frame&) -> std::optional<Reply> { return Reply::Data(Be(0xFF38, 2) + Be(1234, 2)); });
    On(0x0146, [](const Frame&) -> std::optional<Reply> { return Reply::Data(Be(1003, 2)); });
    On(0x0148, [](const Frame&) -> std::optional<Reply> {
        return Reply::Data(Be(910, 2) + Be(17290, 2) + Be(1500, 2) + Be(1480, 2));
    });
    On(kLearnRead, [this](const Frame& rq) -> std::optional<Reply> {
        // A request without data reads table 0.
        const unsigned i = rq.data.empty() ? 0 : uint8_t(rq.data[0]);
        if (i > 1) return Reply::Status(kStatusInvalid);
        const NvpLearnTable& t = learn_[i];
        std::string d{char(i), 0};
        PutBe(d, uint16_t(t.pressure), 2);
        PutBe(d, t.flow, 4);
        d.append(8, '\0');
        PutBe(d, t.points.size(), 2);
        for (int16_t v : t.points) PutBe(d, uint16_t(v), 2);
        return Reply::Data(d);
    });
    On(kLearnWrite, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 18) return Reply::Status(kStatusInvalid);
        const unsigned i = uint8_t(rq.data[0]);
        const size_t len = size_t(GetBe(rq.data, 16, 2));
        // The size must match the length field exactly: 64 points need 18 + 128 = 146 bytes.
        if (i > 1 || len > 512 || rq.data.size() != 18 + 2 * len) return Reply::Status(kStatusInvalid);
        NvpLearnTable t;
        t.index = uint8_t(i);
        t.pressure = int16_t(GetBe(rq.data, 2, 2));
        t.flow = uint32_t(GetBe(rq.data, 4, 4));
        for (size_t k = 0; k < len; ++k) t.points.push_back(int16_t(GetBe(rq.data, 18 + 2 * k, 2)));
        learn_[i] = t;
        return Reply::Data("");
    });
    // Plain blocks: read whole, written whole (at least their size).
    struct Plain {
        uint16_t read;
        // A pointer to member lets one pair of handlers serve each of these blocks.
        std::string Nvp7000Sim::*field;
        int minFw = 0, maxFw = 99999;  // firmware range that knows the pair
    };
    // A block added here gets its read code and the write code one above it. The third value is
    // the lowest firmware that knows the pair, so 148 stands for 1.48.
    for (const Plain& b : {Plain{kFlowRead, &Nvp7000Sim::flow_}, Plain{kPressureRead, &Nvp7000Sim::pressure_},
                           Plain{kLimitsRead, &Nvp7000Sim::limits_}, Plain{kPurgeRead, &Nvp7000Sim::purgeBlock_},
                           Plain{kModeRead, &Nvp7000Sim::mode_, 148}, Plain{kDisplayRead, &Nvp7000Sim::display_},
                           Plain{kIoRead, &Nvp7000Sim::io_}, Plain{kRateRead, &Nvp7000Sim::rate_},
                           Plain{kHighFlowRead, &Nvp7000Sim::highFlow_, 698}}) {
        // Copied out because the handlers outlive the loop and its temporary list.
        std::string Nvp7000Sim::*field = b.field;
        const int minFw = b.minFw, maxFw = b.maxFw;
        const uint16_t read = b.read;
        auto known = [this, minFw, maxFw] {
            // Looked up at each request, so SetFirmware takes effect without installing the
            // commands again.
            const int fw = IdentLocked().firmware;
            return fw >= minFw && fw <= maxFw;
        };
        On(read, [this, field, known](const Frame&) -> std::optional<Reply> {
            if (!known()) return Reply::Status(kStatusInvalid);
            return Reply::Data(this->*field);
        });
        On(uint16_t(read + 1), [this, field, known, read](const Frame& rq) -> std::optional<Reply> {
            std::string& block = this->*field;
            // A shorter write is refused; extra bytes of a longer one are cut off below, which
            // keeps the block at its size.
            if (!known() || rq.data.size() < block.size()) return Reply::Status(kStatusInvalid);
            const std::string v = rq.data.substr(0, block.size());
            const double now = NowLocked();
            if (read == kFlowRead) {
                if (double(GetBe(v, 0, 4)) / 1000 > MaxFlowLocked()) return Reply::Status(kStatusInvalid);
                if (learning_) {
                    // A new set flow starts the learning time over from now.
                    learnEnds_ = now + learnMs_;
                    Assign(warnings_, kWarnLearnRestart, true);
                }
                // Event 153 carries the flow in its low 24 bits: 2.5 ml/min is 2500, logged as
                // 0x990009C4. The largest model's 3000000 still fits.
                Log(153u << 24 | (GetBe(v, 0, 4) & 0xFFFFFF));
            }
            if (read == kPressureRead && double(int16_t(GetBe(v, 0, 2))) / 100 > MaxPressureLocked())
                return Reply::Status(kStatusInvalid);
            if (read == kRateRead) {
                const uint64_t r = GetBe(v, 0, 2);
                if (r < 1 || r > 1000) return Reply::Status(kStatusInvalid);
                // Samples up to now are produced at the old rate before the new one applies.
                pressureFifo_.Produce(now);
                pressureFifo_.SetRate(double(r));
            }
            block = v;
            // Has to follow the store, as TargetFlow reads the blocks. For a block that does not
            // affect the target, the flow simply carries on towards the same value.
            Retarget(now);
            return Reply::Data("");
        });
    }
    On(kMode6Read, [this](const Frame&) -> std::optional<Reply> {
        if (IdentLocked().firmware >= 148) return Reply::Status(kStatusInvalid);
        // The older short form is a view of the same mode_: bytes 0-1, then 8-10, then a zero.
        // Both forms therefore share one setting.
        return Reply::Data(mode_.substr(0, 2) + mode_.substr(8, 3) + std::string(1, '\0'));
    });
    On(kMode6Write, [this](const Frame& rq) -> std::optional<Reply> {
        if (IdentLocked().firmware >= 148 || rq.data.size() < 6) return Reply::Status(kStatusInvalid);
        mode_.replace(0, 2, rq.data.substr(0, 2));
        // The three bytes land at 8-10, and the rest of the long block keeps its values. The sixth
        // request byte is required but not stored.
        mode_.replace(8, 3, rq.data.substr(2, 3));
        Retarget(NowLocked());
        return Reply::Data("");
    });
    On(kGradientRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(gradient_); });
    On(uint16_t(kGradientRead + 1), [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 3) return Reply::Status(kStatusInvalid);
        // Byte 0 is skipped, as the gradient flag belongs to the model; this is why the block is
        // not among the plain ones.
        gradient_[1] = rq.data[1];
        gradient_[2] = rq.data[2];
        return Reply::Data("");
    });
    On(kMapRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(valveMap_); });
    On(uint16_t(kMapRead + 1), [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 8) return Reply::Status(kStatusInvalid);
        // Keeps the count in byte 0 and takes the seven bytes after it.
        valveMap_.replace(1, 7, rq.data.substr(1, 7));
        return Reply::Data("");
    });
    On(kSwitchValve, [this](const Frame& rq) -> std::optional<Reply> {
        // An empty request becomes 99, which exceeds any possible component count and is refused
        // below.
        const unsigned v = rq.data.empty() ? 99 : uint8_t(rq.data[0]);
        if (v >= Components()) return Reply::Status(kStatusInvalid);
        valve_ = v;
        conc_ = {0, 0, 0, 0};
        // Switching to one valve means 100 % of that component, which also directs the solvent use
        // in Check.
        conc_[v] = 1000;
        Log(144u << 24 | v);
        return Reply::Data("");
    });
    On(kConc, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 8) return Reply::Status(kStatusInvalid);
        std::array<uint16_t, 4> c{};
        unsigned sum = 0;
        // Each value is stored and added in one step. The sum is wider than the 16-bit values, so
        // it cannot wrap round to 1000.
        for (size_t i = 0; i < 4; ++i) sum += c[i] = uint16_t(GetBe(rq.data, 2 * i, 2));
        if (sum != 1000) return Reply::Status(kStatusInvalid);
        conc_ = c;
        // Event 140 holds the last three shares in whole percent, with the first implied. 500,
        // 300, 200, 0 logs 0x8C1E1400.
        Log(140u << 24 | uint32_t(c[1] / 10) << 16 | uint32_t(c[2] / 10) << 8 | uint32_t(c[3] / 10));
        return Reply::Data("");
    });
    On(kVolumesRead, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        for (double v : solvent_) PutBe(d, uint32_t(std::lround(v * 1000)), 4);
        return Reply::Data(d);
    });
    On(kVolumesWrite, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 16) return Reply::Status(kStatusInvalid);
        for (size_t i = 0; i < 4; ++i) solvent_[i] = double(GetBe(rq.data, 4 * i, 4)) / 1000;
        return Reply::Data("");
    });
    On(kFifoRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(PressureChunk()); });
    On(kFifoClear, [this](const Frame&) -> std::optional<Reply> {
        pressureFifo_.Clear(NowLocked());
        return Reply::Data("");
    });
    On(kOutputs, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        // The value is the second byte; the first is required but not used.
        output_ = uint8_t(rq.data[1]);
        return Reply::Data("");
    });
    // Diagnostics: a healthy pump, with its learning shown as it goes.
    On(0x01AA, [this](const Frame&) -> std::optional<Reply> {
        std::string d = Be(DeviceSecondsLocked(), 4) + Be(54000, 4) + Be(1234567, 4);
        for (uint16_t v : {245, 180, 240, 120, 2400, 2410, 0}) PutBe(d, v, 2);
        d += std::string{0, 1};
        for (uint16_t v : {1500, 1480, 1510, 1490, 820, 2}) PutBe(d, v, 2);
        for (uint16_t v : {2405, 2398, 0, 355}) PutBe(d, v, 2);
        return Reply::Data(d);
    });
    On(0x01AC, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        std::string d;
        for (double v : {PressureAt(now) * 100, 40.0, 20.0, 5.0, 310.0, 420.0, FlowAt(now) * 300, 0.0})
            PutBe(d, uint16_t(int16_t(std::lround(v))), 2);
        // Seconds since learning began, with the start worked back from its end. 5 s into the
        // default 20 s this gives 5.
        PutBe(d, learning_ ? uint64_t((now - (learnEnds_ - learnMs_)) / 1000) : 0, 2);
        d += char(learning_ ? 1 : 0);
        d += '\0';
        PutBe(d, 3, 2);
        return Reply::Data(d);
    });
    On(0x01AE, [](const Frame&) -> std::optional<Reply> {
        std::string d;
        for (int i = 0; i < 20; ++i) PutBe(d, uint64_t(1000 + 111 * i), 2);
        return Reply::Data(d);
    });
}

// ---- knobs ------------------------------------------------------------------------

double Nvp7000Sim::Flow() const {
    // The lock is held until the return value has been computed. The flow is that of this moment,
    // not of the last tick.
    auto hold = Locked();
    return FlowAt(NowLocked());
}

double Nvp7000Sim::Pressure() const {
    auto hold = Locked();
    return PressureAt(NowLocked());
}

bool Nvp7000Sim::RunningNow() const {
    auto hold = Locked();
    return run_;
}

bool Nvp7000Sim::Purging() const {
    auto hold = Locked();
    return purge_;
}

bool Nvp7000Sim::ValvesClosed() const {
    auto hold = Locked();
    return valvesClosed_;
}

uint8_t Nvp7000Sim::StateByte() const {
    auto hold = Locked();
    return StateLocked();
}

std::array<uint16_t, 4> Nvp7000Sim::Concentrations() const {
    auto hold = Locked();
    return conc_;
}

unsigned Nvp7000Sim::Valve() const {
    auto hold = Locked();
    return valve_;
}

std::string Nvp7000Sim::Block(uint16_t readCode) const {
    auto hold = Locked();
    // Takes read codes; a write code or a code without a block here gives an empty string.
    switch (readCode) {
    case kFlowRead: return flow_;
    case kPressureRead: return pressure_;
    case kLimitsRead: return limits_;
    case kPurgeRead: return purgeBlock_;
    case kGradientRead: return gradient_;
    case kModeRead: return mode_;
    case kDisplayRead: return display_;
    case kIoRead: return io_;
    case kMapRead: return valveMap_;
    case kRateRead: return rate_;
    case kHighFlowRead: return highFlow_;
    default: return {};
    }
}

NvpLearnTable Nvp7000Sim::LearnTable(unsigned index) const {
    auto hold = Locked();
    // An index above 1 throws std::out_of_range.
    return learn_.at(index);
}

bool Nvp7000Sim::Learning() const {
    auto hold = Locked();
    return learning_;
}

std::vector<uint8_t> Nvp7000Sim::Operations() const {
    auto hold = Locked();
    return ops_;
}

double Nvp7000Sim::SolventMl(unsigned component) const {
    auto hold = Locked();
    return solvent_.at(component);
}

void Nvp7000Sim::SetModel(unsigned model) {
    Gen2Ident id = Ident();
    // A model above 11 throws here, before anything has changed. Limits follow from the new name
    // through ModelLocked.
    id.name = kModels.at(model);
    SetIdent(id);
    auto hold = Locked();
    const bool single = model == 6 || model == 7;
    gradient_[0] = char(single ? 0 : 1);
    if (single) gradient_[1] = 0x01;
}

void Nvp7000Sim::SetSubmodel(bool on) {
    Gen2Ident id = Ident();
    // The NUL is appended separately, as a literal would lose it; the digit must stay at index 2.
    id.suffix = std::string(on ? "A 1" : "A 0") + std::string(1, '\0');
    SetIdent(id);
}

void Nvp7000Sim::SetFirmware(uint16_t version) {
    Gen2Ident id = Ident();
    id.firmware = version;
    SetIdent(id);
}

void Nvp7000Sim::SetResistance(double mpaPerMlMin) {
    auto hold = Locked();
    resistance_ = mpaPerMlMin;
    // After the new resistance is set, since purge and constant pressure derive their flow from
    // it. The pressure itself changes at once.
    Retarget(NowLocked());
}

void Nvp7000Sim::SetFlowTauMs(double ms) {
    auto hold = Locked();
    // Must come before the new time constant: the present flow has to be worked out with the old
    // one, or it would jump. The minimum of 1 ms keeps FlowAt from dividing by zero.
    Retarget(NowLocked());
    tauF_ = std::max(1.0, ms);
}

void Nvp7000Sim::SetLearnMs(double ms) {
    auto hold = Locked();
    // Applies to the next start or restart of learning; one under way keeps its end time.
    learnMs_ = ms;
}

void Nvp7000Sim::SetLearnTable(const NvpLearnTable& t) {
    auto hold = Locked();
    // The table's own index picks the slot, and one above 1 throws std::out_of_range.
    learn_.at(t.index) = t;
}

void Nvp7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Nvp7000Sim::SetAnalogRaw(uint16_t raw) {
    auto hold = Locked();
    analogRaw_ = raw;
}

void Nvp7000Sim::SetProgramStatus(uint8_t s) {
    auto hold = Locked();
    progStatus_ = s;
}

}  // namespace vsim::netmod
