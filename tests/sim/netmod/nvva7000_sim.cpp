/*
 * Simulates a motor-driven valve whose movements take time. A move command ends in MoveTo, which
 * notes origin, target and a busy window; the position itself stays as it was until that window is
 * over. Advance then books the result, and it runs lazily: on the tick, before status and movement
 * commands, and in Position and State. Encoder instead interpolates inside the window. The
 * handlers and the tick take no lock of their own, while the public getters and setters hold
 * Locked().
 */
#include "sim/netmod/nvva7000_sim.h"

#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 0x080, kInfo = 0x100, kCalibrate = 0x102, kMove = 0x103, kUp = 0x104, kDown = 0x105,
                   kToggle = 0x106, kHome = 0x107, kHomeRead = 0x108, kHomeWrite = 0x109, kInRead = 0x10A,
                   kInWrite = 0x10B, kClose = 0x10C;
constexpr uint8_t kNotCalibrated = 3, kCalibrating = 4, kReady = 5, kMoving = 6;
constexpr uint8_t kModeClockwise = 0;
constexpr int kErrStuck = 3, kErrCalibration = 5;

// A free function, because its result goes to the base constructor, before any member of the
// simulator exists.
Gen1Options Options() {
    Gen1Options o;
    o.identity.netName = "WEXAR5";
    o.identity.type = "NVVA7000";
    o.identity.suffix.assign(1, 'A');
    o.identity.model = "NVVA7000-M10";
    o.identity.serial = "VA000321";
    o.identity.firmware = 221;
    o.logs = TextLogCodes{0x10D, 0x10E, 0x10F, 0x110};
    return o;
}

}  // namespace

Nvva7000Sim::Nvva7000Sim() : Gen1ModuleSim(Options()) {
    InstallCommands();
    // The figures repeat the starting values of the members (10 positions, home 1, 150 ms a step),
    // so change both together.
    SetReport({"Type:NVVA7000;Serial:VA000321;", "Positions:10;Type:multi-pos;", "Home:1;", "", "StepTime:150;",
               "", "Position:1;", ""});
    SetTextLog(0, {"1_1_0:00:05_3_Motor initialised"});
    SetTextLog(1, {"2_1_0:00:06_1_5_0_0_0_0_Ready"});
}

// Stops here, while this class's members and its tick override still exist; in the base destructor
// they are already gone.
Nvva7000Sim::~Nvva7000Sim() { Stop(); }

// Spreads the 4096 counts evenly over the positions, position 1 at 0. With 10 positions one step
// is 409.6 counts: position 3 reads 819, and the closed position 0 counts as half a step, 205.
// Halfway through a move from 1 to 3 it reads 410.
uint16_t Nvva7000Sim::Encoder(double now) const {
    const double per = 4096.0 / positions_;
    double at = position_ == 0 ? 0.5 : position_ - 1;
    if (Moving(now) && !calibrating_ && busyUntil_ > busyStart_) {
        const double f = (now - busyStart_) / (busyUntil_ - busyStart_);
        const double a = from_ == 0 ? 0.5 : from_ - 1.0, b = target_ == 0 ? 0.5 : target_ - 1.0;
        at = a + (b - a) * f;
    }
    return uint16_t(std::lround(at * per)) & 0x0FFF;
}

void Nvva7000Sim::Advance(double now) {
    // Nothing is settled before the busy window ends, so calling this often or late gives the same
    // result.
    if (Moving(now)) return;
    if (calibrating_) {
        calibrating_ = false;
        state_ = failCalibration_ ? kNotCalibrated : kReady;
        if (failCalibration_) errors_ |= 1u << kErrCalibration;
        // Calibration leaves the position alone, so it must not fall through to the move's end
        // below.
        return;
    }
    if (state_ == kMoving) {
        state_ = kReady;
        if (stuck_) {
            // A stuck valve ends where it began; with the target put back, the assignment below
            // leaves the position unchanged.
            target_ = from_;
            errors_ |= 1u << kErrStuck;
        }
        position_ = target_;
    }
}

// Counts the steps both ways round the ring. With 10 positions, 2 to 9 is 7 forward or 3 backward:
// mode 0 takes 7 steps (1050 ms at 150 ms), another mode 3 (450 ms). A tie goes forward, and a
// move to the same position still takes one step. Position 0 counts as 1 here.
void Nvva7000Sim::MoveTo(unsigned target, uint8_t mode, double now) {
    from_ = position_;
    target_ = target;
    const unsigned n = positions_ ? positions_ : 1;
    const unsigned a = from_ == 0 ? 1 : from_, b = target == 0 ? 1 : target;
    // n is added before subtracting because these are unsigned: for positions 1..n the difference
    // then cannot wrap below zero.
    const unsigned forward = (b + n - a) % n, backward = (a + n - b) % n;
    reverse_ = mode != kModeClockwise && backward < forward;
    const unsigned steps = std::max(1u, reverse_ ? backward : forward);
    busyStart_ = now;
    busyUntil_ = now + steps * stepMs_;
    state_ = kMoving;
}

void Nvva7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> {
        const double now = NowLocked();
        // Settles a finished move first, so that position, state and errors in one reply belong
        // together. During a move the position byte still gives the origin while the encoder
        // already slides.
        Advance(now);
        std::string d;
        d += char(position_);
        d += '\0';
        d += char(reverse_ ? 1 : 0);
        d += char(state_);
        PutLe(d, Encoder(now), 2);
        d.append(6, '\0');
        PutLe(d, errors_, 4);
        PutLe(d, warnings_, 4);
        PutLe(d, flags_, 4);
        d.append(8, '\0');
        return Reply::Data(d);
    });
    On(kInfo, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        d += char(positions_ <= 2 ? 1 : 2);
        d += char(positions_);
        d += Field(positions_ <= 2 ? "2-position" : "Multiposition M" + std::to_string(positions_), 20);
        PutLe(d, 120, 2);
        PutLe(d, 35, 2);
        d.append(2, '\0');
        return Reply::Data(d);
    });
    // Movements wait for a valve at rest.
    auto movement = [this](uint16_t cmd, std::function<std::optional<Reply>(const Frame&, double)> act) {
        // cmd and act are captured by copy, as the handler outlives this call of InstallCommands.
        On(cmd, [this, cmd, act](const Frame& rq) -> std::optional<Reply> {
            const double now = NowLocked();
            // Must come before the busy test and act: a move that has just run out is booked
            // first, so the next one starts from its real end position.
            Advance(now);
            if (Moving(now)) return Reply::Status(kStatusBusy);
            std::optional<Reply> r = act(rq, now);
            // Refused commands carry a status and are not recorded, so Movements() lists just the
            // accepted ones.
            if (r && !r->status) moves_.push_back(cmd);
            return r;
        });
    };
    movement(kMove, [this](const Frame& rq, double now) -> std::optional<Reply> {
        // Missing data counts as position 0 and is refused; a missing mode byte means 2, the
        // shorter way.
        const unsigned p = rq.data.empty() ? 0 : uint8_t(rq.data[0]);
        if (p < 1 || p > positions_) return Reply::Status(kStatusInvalid);
        MoveTo(p, rq.data.size() > 1 ? uint8_t(rq.data[1]) : 2, now);
        return Reply::Data("");
    });
    movement(kUp, [this](const Frame&, double now) -> std::optional<Reply> {
        // Wraps at the top: 10 % 10 + 1 is 1. From the closed position 0 it also goes to 1.
        MoveTo(position_ % positions_ + 1, kModeClockwise, now);
        return Reply::Data("");
    });
    movement(kDown, [this](const Frame&, double now) -> std::optional<Reply> {
        // Mode 1 is not clockwise, so MoveTo may reverse: from 1 to 10 it takes one step back
        // instead of nine forward.
        MoveTo(position_ <= 1 ? positions_ : position_ - 1, 1, now);
        return Reply::Data("");
    });
    movement(kToggle, [this](const Frame&, double now) -> std::optional<Reply> {
        MoveTo(position_ == 1 ? 2 : 1, 2, now);
        return Reply::Data("");
    });
    movement(kHome, [this](const Frame& rq, double now) -> std::optional<Reply> {
        MoveTo(home_, rq.data.empty() ? 2 : uint8_t(rq.data[0]), now);
        return Reply::Data("");
    });
    movement(kClose, [this](const Frame&, double now) -> std::optional<Reply> {
        MoveTo(0, 2, now);
        return Reply::Data("");
    });
    movement(kCalibrate, [this](const Frame&, double now) -> std::optional<Reply> {
        calibrating_ = true;
        state_ = kCalibrating;
        // Clears the error of an earlier calibration only; a stuck error stays until SetErrors
        // replaces the word.
        errors_ &= ~(1u << kErrCalibration);
        busyStart_ = now;
        busyUntil_ = now + calibrationMs_;
        return Reply::Data("");
    });
    On(kHomeRead, [this](const Frame&) -> std::optional<Reply> {
        // The brace list makes a string of exactly four bytes, zeros included.
        return Reply::Data(std::string{char(home_), 0, 0, 0});
    });
    On(kHomeWrite, [this](const Frame& rq) -> std::optional<Reply> {
        const unsigned h = rq.data.empty() ? 0 : uint8_t(rq.data[0]);
        if (h < 1 || h > positions_) return Reply::Status(kStatusInvalid);
        home_ = h;
        return Reply::Data("");
    });
    On(kInRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(inputConfig_); });
    On(kInWrite, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 4) return Reply::Status(kStatusInvalid);
        inputConfig_ = rq.data.substr(0, 4);
        return Reply::Data("");
    });
}

// ---- knobs ------------------------------------------------------------------------

unsigned Nvva7000Sim::Position() const {
    auto hold = Locked();
    // A const getter still has to book a move that ended since the last tick, hence the cast.
    const_cast<Nvva7000Sim*>(this)->Advance(NowLocked());
    return position_;
}

uint8_t Nvva7000Sim::State() const {
    auto hold = Locked();
    const_cast<Nvva7000Sim*>(this)->Advance(NowLocked());
    return state_;
}

unsigned Nvva7000Sim::Home() const {
    auto hold = Locked();
    return home_;
}

std::string Nvva7000Sim::InputConfig() const {
    auto hold = Locked();
    return inputConfig_;
}

std::vector<uint16_t> Nvva7000Sim::Movements() const {
    auto hold = Locked();
    return moves_;
}

void Nvva7000Sim::SetPositions(unsigned n) {
    auto hold = Locked();
    positions_ = std::max(2u, std::min(n, 96u));
    // A position that no longer exists becomes 1; the closed position 0 is kept.
    if (position_ > positions_) position_ = 1;
}

void Nvva7000Sim::SetInputLevels(bool in1High, bool in2High) {
    auto hold = Locked();
    flags_ = (flags_ & ~0x60u) | (in1High ? 0x20u : 0) | (in2High ? 0x40u : 0);
}

void Nvva7000Sim::SetStuck(bool on) {
    auto hold = Locked();
    // Read when a move ends, so it also affects one already under way.
    stuck_ = on;
}

void Nvva7000Sim::FailCalibration(bool on) {
    auto hold = Locked();
    failCalibration_ = on;
}

void Nvva7000Sim::SetStepMs(double ms) {
    auto hold = Locked();
    // Read when a move starts; one under way keeps its old duration.
    stepMs_ = ms;
}

void Nvva7000Sim::SetCalibrationMs(double ms) {
    auto hold = Locked();
    calibrationMs_ = ms;
}

void Nvva7000Sim::SetErrors(uint32_t bits) {
    auto hold = Locked();
    errors_ = bits;
}

void Nvva7000Sim::SetWarnings(uint32_t bits) {
    auto hold = Locked();
    warnings_ = bits;
}

}  // namespace vsim::netmod
