/*
 * Simulates a fraction collector by keeping its state in plain members and answering numbered
 * commands with big-endian replies. The constructor fills the settings, attaches the FIFO signals
 * and registers a handler per command code. Motion is only a deadline: a movement puts the needle
 * at its target at once and sets busyUntil_, and further movements are refused until the clock
 * passes it. Advance then finishes what a move left pending, so paths that depend on the valve
 * call it first. Ticks add up the collected volume, and the locked accessors at the end let a test
 * read or change the same state.
 */
#include "sim/netmod/zez7000_sim.h"

#include <algorithm>
#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 256, kAlign = 259, kReadXY = 262, kMoveXY = 263, kNext = 265, kValve = 268,
                   kValves = 270, kStop = 272, kStart = 273, kPause = 274, kContinue = 275, kBack = 276,
                   kHome = 277, kHomeCheck = 279, kModeRead = 288, kModeWrite = 289, kOutput = 305,
                   kWasteMove = 370, kPlotterSpeedWrite = 369, kToTube = 779;
// Read codes, and so keys into settings_; the matching write code is one higher, but the value is
// stored under the read code.
constexpr uint16_t kFlow = 320, kFirstTube = 322, kAutoNext = 364;
// Fixed durations that SetMoveMs leaves alone; moves to a tube or a free X/Y take moveMs_ instead.
constexpr double kHomeMs = 600, kAlignMs = 1500, kCheckMs = 1500;
// 50 is 5.0 mm, the same home position that command 604 reports as a literal 5, 5; change both
// together.
constexpr int32_t kHomeX = 50, kHomeY = 50;  // 0.1 mm

// The settings by their read code: width and the module's own value.
struct SettingDef {
    uint16_t read;
    int width;
    uint32_t value;
};
// Values go into settings_ as big-endian strings of exactly this width. The flow is held times
// ten, so 1000 stands for 100 ml/min. A row added here gets its read and write handlers from the
// loop in InstallCommands.
const SettingDef kSettings[] = {{320, 4, 1000}, {322, 2, 1},  {324, 4, 0},  {326, 4, 0},  {328, 1, 100},
                                {330, 2, 50},   {332, 2, 50}, {334, 2, 50}, {336, 2, 50}, {342, 2, 0},
                                {344, 1, 4},    {346, 1, 15}, {356, 1, 1},  {358, 1, 0},  {360, 1, 0},
                                {362, 1, 1},    {364, 1, 0},  {366, 1, 1},  {368, 1, 1},  {370, 1, 1}};

void PutFloatBe(std::string& d, float v) { PutF32(Proto::B, d, v); }

Gen2Options Options() {
    Gen2Options o;
    o.ident = Gen2Ident{"NVF7096", "A", "9600321", 135, 0};
    o.fifoChannels = 5;
    o.chunkLimit = 800;
    return o;
}

}  // namespace

std::vector<ZezRackDef> Zez7000Sim::BuiltInRacks() {
    return {
        {"RK8", 0, 150, 120, 1250, 120, 6, 8, 80, 0, 160},
        {"RK21", 0, 160, 130, 1260, 130, 6, 6, 210, 0, 200},
        {"RK40", 0, 200, 150, 1100, 150, 4, 6, 400, 0, 220},
        {"RK60", 0, 220, 170, 1180, 170, 4, 5, 600, 0, 280},
        {"RX12", 0, 300, 250, 1100, 250, 3, 4, 100, 3, 330},
    };
}

// The needle starts at home with tube 0, matching what TubeXY gives for tube 0. The signal
// functions capture this and read the members when sampled, so they show later changes of state.
Zez7000Sim::Zez7000Sim() : Gen2ModuleSim(Options()), defs_(BuiltInRacks()) {
    for (const SettingDef& s : kSettings) {
        std::string b;
        PutBe(b, s.value, s.width);
        settings_[s.read] = b;
    }
    x_ = kHomeX;
    y_ = kHomeY;
    auto fifo = [this](unsigned ch, uint8_t type, int32_t divisor, std::function<double(double)> fn) {
        FifoSignal s;
        s.type = type;
        s.divisor = divisor;
        s.rate = 10;
        s.value = std::move(fn);
        SetFifoSignal(ch, s);
    };
    fifo(0, kI16, 1, [this](double) { return double(analogMv_); });
    fifo(1, kU8, 1, [this](double) { return valve_ ? 1.0 : 0.0; });
    // A free position reports 0 here, the same as home, whereas the status reply and Tube() give
    // 0xFFFF for it.
    fifo(2, kU16, 1, [this](double) { return free_ ? 0.0 : double(tube_); });
    // The volume is kept in ml, and the divisor of 1000 keeps the fraction in an integer sample.
    fifo(3, kU32, 1000, [this](double) { return volumeMl_; });
    fifo(4, kI16, 1, [this](double) { return valve_ ? 24000.0 : 0.0; });
    InstallCommands();
}

// Stops the unit while the members used by the handlers and by OnTickLocked still exist; the base
// destructor would be too late for that.
Zez7000Sim::~Zez7000Sim() { Stop(); }

// Call with the lock held, and don't keep the pointer: it points into defs_, which SetRackDefs
// replaces. A code past the table, normally 0xFF, means no rack, so callers check for null.
const ZezRackDef* Zez7000Sim::Rack(int place) const {
    const uint8_t code = place == 0 ? rackA_ : rackB_;
    return code < defs_.size() ? &defs_[code] : nullptr;
}

// Takes the lock itself; code that already holds it adds up the two racks on its own instead of
// calling this.
unsigned Zez7000Sim::TubeCount() const {
    auto hold = Locked();
    const ZezRackDef* a = Rack(0);
    const ZezRackDef* b = Rack(1);
    return (a ? a->Tubes() : 0) + (b ? b->Tubes() : 0);
}

// Numbers run through rack A and then B, down the rows of a column first. With RK8 in both places
// (48 tubes each), tube 10 gives k = 9, column 1, row 1: x = 150 + 1100 * 1 / 5 = 370, y = 120 +
// 160 = 280. Tube 58 is the same spot in B, moved right by the 10 mm gap to x = 470. Home, a
// missing rack and a rack without rows all give the home position.
std::pair<int32_t, int32_t> Zez7000Sim::TubeXY(unsigned tube) const {
    const ZezRackDef* a = Rack(0);
    const unsigned na = a ? a->Tubes() : 0;
    if (tube == 0) return {kHomeX, kHomeY};
    const bool inB = tube > na;
    const ZezRackDef* r = inB ? Rack(1) : a;
    if (!r || r->rows == 0) return {kHomeX, kHomeY};
    const unsigned k = (inB ? tube - na : tube) - 1;
    const unsigned col = k / r->rows, row = k % r->rows;
    // Columns are spread evenly between the first and the last one; a single column has no spacing
    // and would otherwise divide by zero.
    const int32_t dx = r->columns > 1 ? (int32_t(r->lastColX) - r->firstX) * int32_t(col) / (r->columns - 1) : 0;
    const int32_t x = r->firstX + dx + (inB ? int32_t(std::lround(rackGap_ * 10)) : 0);
    return {x, int32_t(r->firstY) + int32_t(row) * r->pitch};
}

// Takes only codes from kSettings, as at() throws on others. The stored length decides how many
// bytes are read, which is why writes cut the data to the setting's width.
uint32_t Zez7000Sim::SettingNum(uint16_t readCode) const {
    const std::string& b = settings_.at(readCode);
    return uint32_t(GetBe(b, 0, int(b.size())));
}

// State jumps to the target at once and only busyUntil_ tells that the move is under way. The
// volume starts again at 0 for a different tube or after a free position, but a move to the same
// tube keeps it.
void Zez7000Sim::Move(double now, double ms, unsigned tube) {
    if (tube != tube_ || free_) volumeMl_ = 0;
    tube_ = tube;
    free_ = false;
    const auto xy = TubeXY(tube);
    x_ = xy.first;
    y_ = xy.second;
    busyUntil_ = now + ms;
    // With waste during move on, a collecting valve closes now and Advance opens it again after
    // the move. A caller that wants the valve to stay on waste must clear valve_ before calling
    // Move.
    if (valve_ && SettingNum(kWasteMove) != 0) {
        valve_ = false;
        valveAfterMove_ = true;
    }
}

// tube_ keeps its old number while free_ is set, so code that reports or uses the tube has to look
// at free_ first.
void Zez7000Sim::MoveXY(double now, double ms, int32_t x, int32_t y) {
    volumeMl_ = 0;
    free_ = true;
    x_ = x;
    y_ = y;
    busyUntil_ = now + ms;
}

// Called with the lock held. It counts only switches asked for here; the closing and reopening
// around a move change valve_ directly and leave cwCount_ as it is.
void Zez7000Sim::SetValve(bool collect, double now) {
    // A pending reopening counts as collecting, since a move can be over before Advance has run.
    // Clearing it next keeps an explicit switch to waste from being undone later.
    const bool was = valve_ || valveAfterMove_;
    valveAfterMove_ = false;
    if (collect != valve_) ++cwCount_;
    valve_ = collect;
    // Its own "next": a fraction ends when the valve turns to waste.
    if (was && !collect && run_ == kRunning && SettingNum(kAutoNext) != 0 && !Busy(now)) {
        // Recorded here because this step does not pass through the movement wrapper, which logs
        // the other moves.
        moves_.push_back(kNext);
        // Past the last tube the run is finished and the needle parks at home: with 48 tubes in
        // each rack, the step from 96 does this.
        if (tube_ + 1 > (Rack(0) ? Rack(0)->Tubes() : 0) + (Rack(1) ? Rack(1)->Tubes() : 0)) {
            run_ = kFinished;
            Move(now, kHomeMs, 0);
        } else {
            Move(now, moveMs_, tube_ + 1);
        }
    }
}

// Nothing fires when a move ends, so ticks, status requests and movement commands call this to
// reopen the valve. Calling it again has no further effect.
void Zez7000Sim::Advance(double now) {
    if (!Busy(now) && valveAfterMove_) {
        valve_ = true;
        valveAfterMove_ = false;
    }
}

// Settles the valve first, then charges the whole time since the last tick to the valve's present
// state. At a flow setting of 1000, a tick after 600 ms adds 100 * 600 / 60000 = 1 ml. The first
// tick only sets the starting time, as lastTick_ is still -1.
void Zez7000Sim::OnTickLocked(double now) {
    Advance(now);
    if (lastTick_ >= 0 && valve_) volumeMl_ += SettingNum(kFlow) / 10.0 * (now - lastTick_) / 60000;
    lastTick_ = now;
    Gen2ModuleSim::OnTickLocked(now);
}

// Builds the 48-byte reply in a fixed order, so a field added or resized shifts all those after
// it.
std::string Zez7000Sim::StatusLocked(double now) {
    Advance(now);
    const ZezRackDef* a = Rack(0);
    const unsigned na = a ? a->Tubes() : 0;
    uint8_t rack = 255, inRack = 255;
    if (!free_ && tube_ == 0) {
        rack = 0;
        inRack = 0;
    } else if (!free_) {
        rack = tube_ > na ? 2 : 1;
        // The number within the rack starts at 1: with 48 tubes in A, tube 58 is reported as rack
        // 2, tube 10.
        inRack = uint8_t(tube_ > na ? tube_ - na : tube_);
    }
    std::string d;
    // Busy only hides run_ in the reply; the run state is kept and shows again once the move is
    // over.
    d += char(Busy(now) ? uint8_t(kBusy) : run_);
    d += '\0';
    PutBe(d, free_ ? 0xFFFF : tube_, 2);
    d += char(rack);
    d += char(inRack);
    d.append(2, '\0');
    PutBe(d, uint32_t(x_), 4);
    PutBe(d, uint32_t(y_), 4);
    d += char(valve_ ? 1 : 0);
    d += char(valves_);
    PutBe(d, analogMv_, 2);
    d += char(inputs_);
    d += char(output_);
    d.append(2, '\0');
    PutBe(d, errors_, 8);
    PutBe(d, warnings_, 8);
    PutBe(d, DeviceSecondsLocked(), 4);
    d += '\0';
    d += char(mode_);
    d.append(2, '\0');
    return d;
}

void Zez7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(StatusLocked(NowLocked())); });
    // Movements: refused while the plotter still moves.
    auto movement = [this](uint16_t cmd, std::function<std::optional<Reply>(const Frame&, double)> act) {
        // Wraps a handler with the shared rules: settle the valve, refuse while busy, and log the
        // code only if the handler accepted it. Pause and continue go through it too, so they are
        // also refused during a move.
        On(cmd, [this, cmd, act](const Frame& rq) -> std::optional<Reply> {
            const double now = NowLocked();
            Advance(now);
            if (Busy(now)) return Reply::Status(kStatusBusy);
            std::optional<Reply> r = act(rq, now);
            if (r && !r->status) moves_.push_back(cmd);
            return r;
        });
    };
    const Reply ok = Reply::Data("");
    movement(kAlign, [this, ok](const Frame&, double now) {
        Move(now, kAlignMs, 0);
        return std::optional<Reply>(ok);
    });
    movement(kMoveXY, [this, ok](const Frame& rq, double now) -> std::optional<Reply> {
        // Two 4-byte coordinates are needed; they are signed and taken without a check against the
        // plotter's bounds.
        if (rq.data.size() < 8) return Reply::Status(kStatusInvalid);
        MoveXY(now, moveMs_, int32_t(GetBe(rq.data, 0, 4)), int32_t(GetBe(rq.data, 4, 4)));
        return ok;
    });
    movement(kNext, [this, ok](const Frame&, double now) {
        const ZezRackDef* a = Rack(0);
        const ZezRackDef* b = Rack(1);
        if (tube_ + 1 > (a ? a->Tubes() : 0) + (b ? b->Tubes() : 0)) {
            run_ = kFinished;
            // Closed before Move, which would otherwise reopen it once the needle is home.
            valve_ = false;
            Move(now, kHomeMs, 0);
        } else {
            // From a free position there is no current tube to count from, so the next one is tube
            // 1.
            Move(now, moveMs_, free_ ? 1 : tube_ + 1);
        }
        return std::optional<Reply>(ok);
    });
    movement(kStop, [this, ok](const Frame&, double now) {
        // The valve goes to waste before the trip home, so Move finds nothing to reopen on
        // arrival.
        SetValve(false, now);
        run_ = kIdle;
        Move(now, kHomeMs, 0);
        return std::optional<Reply>(ok);
    });
    movement(kStart, [this, ok](const Frame&, double now) {
        run_ = kRunning;
        // A first-tube setting of 0 would mean home, so the run starts at tube 1 at the least.
        const unsigned first = std::max(1u, SettingNum(kFirstTube));
        Move(now, moveMs_, first);
        return std::optional<Reply>(ok);
    });
    movement(kPause, [this, ok](const Frame&, double now) {
        SetValve(false, now);
        if (run_ == kRunning) run_ = kPaused;
        return std::optional<Reply>(ok);
    });
    movement(kContinue, [this, ok](const Frame&, double) {
        // Outside a pause this changes nothing, yet the command is still accepted and logged.
        if (run_ == kPaused) run_ = kRunning;
        return std::optional<Reply>(ok);
    });
    movement(kBack, [this, ok](const Frame&, double now) {
        // lastTube_ is set only by the two home commands; before the first of them it is 0 and
        // this leads home.
        Move(now, moveMs_, lastTube_);
        return std::optional<Reply>(ok);
    });
    for (uint16_t home : {kHome, kHomeCheck})
        movement(home, [this, ok, home](const Frame&, double now) {
            // Saved only when the needle stands at a tube, so going home twice still leaves the
            // earlier tube to go back to.
            if (tube_ != 0 && !free_) lastTube_ = tube_;
            Move(now, home == kHomeCheck ? kCheckMs : kHomeMs, 0);
            return std::optional<Reply>(ok);
        });
    movement(kToTube, [this, ok](const Frame& rq, double now) -> std::optional<Reply> {
        const ZezRackDef* a = Rack(0);
        const ZezRackDef* b = Rack(1);
        const unsigned n = unsigned(GetBe(rq.data, 0, 2));
        if (rq.data.size() < 2 || n > (a ? a->Tubes() : 0) + (b ? b->Tubes() : 0))
            return Reply::Status(kStatusInvalid);
        // Tube 0 is accepted as home and takes the home time rather than moveMs_.
        Move(now, n == 0 ? kHomeMs : moveMs_, n);
        return ok;
    });
    // Registered directly, not as a movement, so the valve can be switched while the plotter is
    // busy.
    On(kValve, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty()) return Reply::Status(kStatusInvalid);
        SetValve(rq.data[0] != 0, NowLocked());
        return Reply::Data("");
    });
    On(kValves, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty()) return Reply::Status(kStatusInvalid);
        // Only the four low bits are kept: 0xFF is held and reported as 0x0F.
        valves_ = uint8_t(rq.data[0] & 0x0F);
        return Reply::Data("");
    });
    On(kOutput, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 2) return Reply::Status(kStatusInvalid);
        output_ = static_cast<uint8_t>(rq.data[1]);
        return Reply::Data("");
    });
    On(kReadXY, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        PutBe(d, uint32_t(x_), 4);
        PutBe(d, uint32_t(y_), 4);
        return Reply::Data(d);
    });
    On(kModeRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(std::string(1, char(mode_))); });
    On(kModeWrite, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.empty() || uint8_t(rq.data[0]) > 5) return Reply::Status(kStatusInvalid);
        mode_ = uint8_t(rq.data[0]);
        return Reply::Data("");
    });
    for (const SettingDef& s : kSettings) {
        const uint16_t read = s.read;
        const size_t width = size_t(s.width);
        if (read == kWasteMove) {
            // One code for both ways, and only from firmware 1.34 on.
            On(read, [this, width](const Frame& rq) -> std::optional<Reply> {
                // Firmware is held times 100, so 134 is 1.34; an older one refuses both reading
                // and writing.
                if (IdentLocked().firmware < 134) return Reply::Status(kStatusInvalid);
                // The request's length picks the direction: no data reads, any data writes.
                if (rq.data.empty()) return Reply::Data(settings_[kWasteMove]);
                settings_[kWasteMove] = rq.data.substr(0, width);
                return Reply::Data("");
            });
            continue;
        }
        On(read, [this, read](const Frame&) -> std::optional<Reply> { return Reply::Data(settings_[read]); });
        // The write code is the read code plus one: 321 stores the flow under 320. Short data is
        // refused and surplus bytes are dropped; the value itself is not checked.
        On(uint16_t(read + 1), [this, read, width](const Frame& rq) -> std::optional<Reply> {
            if (rq.data.size() < width) return Reply::Status(kStatusInvalid);
            if (read + 1 == kPlotterSpeedWrite) {
                const double now = NowLocked();
                // Needs the idle run state as well as a still plotter, so a paused or finished run
                // refuses the plotter speed too.
                if (Busy(now) || run_ != kIdle) return Reply::Status(kStatusBusy);
            }
            settings_[read] = rq.data.substr(0, width);
            return Reply::Data("");
        });
    }
    // Calibration and the plotter's constants.
    auto floats = [](std::initializer_list<float> v) {
        std::string d;
        for (float f : v) PutFloatBe(d, f);
        return d;
    };
    auto ints = [](std::initializer_list<uint32_t> v) {
        std::string d;
        for (uint32_t n : v) PutBe(d, n, 4);
        return d;
    };
    On(512, [](const Frame&) -> std::optional<Reply> { return Reply::Data(""); });
    On(513, [this, floats](const Frame&) -> std::optional<Reply> {
        // After a calibration the reference is its first two step counts turned into mm: 1200
        // steps at 80 per mm are 15.0.
        const float x = calibration_.empty() ? 15.0f : float(calibration_[0]) / coefX_;
        const float y = calibration_.empty() ? 12.0f : float(calibration_[1]) / coefY_;
        return Reply::Data(floats({x, y}));
    });
    On(515, [this, ints](const Frame&) -> std::optional<Reply> {
        // Positions are in 0.1 mm, so x = 50 becomes 5.0 mm and, at 80 steps per mm, 400 steps.
        return Reply::Data(ints({uint32_t(std::lround(x_ / 10.0 * coefX_)), uint32_t(std::lround(y_ / 10.0 * coefY_))}));
    });
    On(592, [floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({5, 5})); });
    On(594, [floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({250, 200})); });
    On(596, [floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({800, 600})); });
    On(598, [floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({900, 700})); });
    On(600, [ints](const Frame&) -> std::optional<Reply> { return Reply::Data(ints({0, 0})); });
    On(602, [ints](const Frame&) -> std::optional<Reply> { return Reply::Data(ints({28000, 16000})); });
    On(604, [floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({5, 5})); });
    On(606, [this, floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({rackGap_})); });
    On(608, [this, floats](const Frame&) -> std::optional<Reply> { return Reply::Data(floats({coefX_, coefY_})); });
    On(624, [this](const Frame& rq) -> std::optional<Reply> {
        // Length is checked before busy, so short data gets the invalid status even during a move.
        if (rq.data.size() < 24 || Busy(NowLocked())) return Reply::Status(rq.data.size() < 24 ? kStatusInvalid : kStatusBusy);
        calibration_.clear();
        for (size_t i = 0; i < 6; ++i) calibration_.push_back(uint32_t(GetBe(rq.data, 4 * i, 4)));
        return Reply::Data("");
    });
    On(736, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        PutBe(d, 24100, 2);
        d += char(31);
        d.append(5, '\0');
        for (int i = 0; i < 4; ++i) PutBe(d, 1200 + 10 * i, 2);
        d.append(4, '\0');
        PutBe(d, 24000, 2);
        PutBe(d, valve_ ? 150 : 0, 2);
        d += char(0);
        d.append(3, '\0');
        // Worked out from the present position, not added up over moves, so it can fall again. The
        // absolute value keeps a negative coordinate from wrapping in the unsigned field.
        PutBe(d, uint64_t(std::llround(std::fabs(x_) / 10.0 * coefX_)) * 40, 8);
        PutBe(d, uint64_t(std::llround(std::fabs(y_) / 10.0 * coefY_)) * 40, 8);
        PutBe(d, cwCount_, 4);
        PutBe(d, DeviceSecondsLocked(), 4);
        d.append(4, '\0');
        return Reply::Data(d);
    });
    // The module's rack definitions and the racks in place.
    On(769, [this](const Frame&) -> std::optional<Reply> {
        // The knob changes only the announced number; command 770 still checks against the real
        // table, so the extra indexes are refused.
        return Reply::Data(std::string{char(countLie_.value_or(uint8_t(defs_.size()))), char(0)});
    });
    On(770, [this](const Frame& rq) -> std::optional<Reply> {
        // A request without an index gets definition 0.
        const size_t i = rq.data.empty() ? 0 : static_cast<uint8_t>(rq.data[0]);
        if (i >= defs_.size()) return Reply::Status(kStatusInvalid);
        const ZezRackDef& r = defs_[i];
        std::string d;
        PutBe(d, uint16_t(i), 2);
        d += char(r.kind);
        // The paddings pin the name at offset 28 and the positions at 40, whatever was written
        // before them.
        d.resize(28, '\0');
        d += Field(r.name, 5);
        d.resize(40, '\0');
        if (r.kind == 0) {
            for (uint16_t v : {r.firstX, r.firstY, r.lastColX, r.lastColY}) PutBe(d, v, 2);
            d += char(r.columns);
            d += char(r.rows);
            PutBe(d, r.volume, 2);
            PutBe(d, r.pitch, 2);
            d += '\0';
            d += char(r.exponent);
        } else {
            for (uint16_t v : {r.firstX, r.firstY, uint16_t(0), uint16_t(0)}) PutBe(d, v, 2);
        }
        return Reply::Data(d);
    });
    On(774, [this](const Frame&) -> std::optional<Reply> {
        return Reply::Data(std::string{char(rackA_), char(rackB_), char(rackFlags_)});
    });
    On(775, [this](const Frame& rq) -> std::optional<Reply> {
        if (rq.data.size() < 3) return Reply::Status(kStatusInvalid);
        const uint8_t a = uint8_t(rq.data[0]), b = uint8_t(rq.data[1]);
        // Both codes are checked before either is stored, so a refused command leaves the racks as
        // they were. 0xFF passes as an empty place.
        if ((a != 0xFF && a >= defs_.size()) || (b != 0xFF && b >= defs_.size())) return Reply::Status(kStatusInvalid);
        rackA_ = a;
        rackB_ = b;
        rackFlags_ = uint8_t(rq.data[2]);
        return Reply::Data("");
    });
}

// ---- knobs ------------------------------------------------------------------------

uint8_t Zez7000Sim::StateNow() const {
    auto hold = Locked();
    return Busy(NowLocked()) ? uint8_t(kBusy) : run_;
}

unsigned Zez7000Sim::Tube() const {
    auto hold = Locked();
    return free_ ? 0xFFFF : tube_;
}

bool Zez7000Sim::Collecting() const {
    auto hold = Locked();
    // Doesn't call Advance, so just after a move this can still say waste until the next tick,
    // status request or movement command reopens the valve.
    return valve_;
}

uint8_t Zez7000Sim::Valves() const {
    auto hold = Locked();
    return valves_;
}

uint8_t Zez7000Sim::DeviceMode() const {
    auto hold = Locked();
    return mode_;
}

std::pair<int32_t, int32_t> Zez7000Sim::Needle() const {
    auto hold = Locked();
    return {x_, y_};
}

std::string Zez7000Sim::Setting(uint16_t readCode) const {
    auto hold = Locked();
    // Unlike SettingNum, an unknown code gives an empty string instead of throwing.
    auto it = settings_.find(readCode);
    return it == settings_.end() ? std::string() : it->second;
}

std::vector<uint32_t> Zez7000Sim::StoredCalibration() const {
    auto hold = Locked();
    return calibration_;
}

std::vector<uint16_t> Zez7000Sim::Moves() const {
    auto hold = Locked();
    // Returns a copy, so the caller can look through it without the lock while the unit goes on
    // logging.
    return moves_;
}

void Zez7000Sim::SetRackDefs(std::vector<ZezRackDef> defs) {
    auto hold = Locked();
    // The racks in place are held as indexes and now refer to the new table; one that falls past
    // its end counts as absent. The needle stays where it is.
    defs_ = std::move(defs);
}

void Zez7000Sim::LieAboutRackCount(std::optional<uint8_t> count) {
    auto hold = Locked();
    countLie_ = count;
}

void Zez7000Sim::SetRacks(uint8_t codeA, uint8_t codeB) {
    auto hold = Locked();
    // Not checked as command 775 does it: a code past the table simply acts as an empty place. The
    // rack flags are left alone.
    rackA_ = codeA;
    rackB_ = codeB;
}

void Zez7000Sim::SetDeviceMode(uint8_t mode) {
    auto hold = Locked();
    mode_ = mode;
}

void Zez7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Zez7000Sim::SetAnalogInputMv(unsigned mv) {
    auto hold = Locked();
    analogMv_ = mv;
}

void Zez7000Sim::SetMoveMs(double ms) {
    auto hold = Locked();
    // Applies from the next move on; one under way keeps the deadline it was given.
    moveMs_ = ms;
}

}  // namespace vsim::netmod
