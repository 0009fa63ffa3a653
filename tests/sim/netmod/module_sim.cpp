/*
 * Plays an instrument module for tests: it takes request frames from a TCP connection or a
 * pseudo-terminal, answers them from a table of handlers and spoils replies on demand. The
 * carrier's thread brings bytes to Feed and time to Tick; Feed cuts frames out, records them and
 * passes the intact ones to Handle, which builds a reply and queues it through Emitted. Release
 * then hands the output that is due back to the carrier through an Emit callback. The module's
 * state is guarded by mu_, which the carrier's thread takes after the carrier's own lock, so code
 * holding mu_ must not call into the carrier except through Emit.
 */
#include "sim/netmod/module_sim.h"

#include <utility>

#include <algorithm>

#include "sim/dollar/dollar_sim.h"
#include "sim/netmod/tcp_sim.h"
#include "sim/unit/unit_faults.h"

namespace vsim::netmod {

namespace {

// Each factory starts from a default fault and sets only its own fields, so And can tell what was
// asked for from what was left alone.
template <class Change>
FrameFault With(Change change) {
    FrameFault f;
    change(f);
    return f;
}

// address() and path() return references, so the empty answer needs an object that outlives the
// call.
const std::string kNone;

}  // namespace

FrameFault FrameFault::Silent() { return With([](FrameFault& f) { f.silent = true; }); }
FrameFault FrameFault::Late(int ms) { return With([&](FrameFault& f) { f.delayMs = ms; }); }
// Takes effect only when the position lies inside the frame: 0 or a position at or past the end
// sends it in one piece.
FrameFault FrameFault::Split(size_t at, int gapMs) {
    return With([&](FrameFault& f) {
        f.splitAt = at;
        f.splitGapMs = gapMs;
    });
}
FrameFault FrameFault::BadCrc() { return With([](FrameFault& f) { f.badCrc = true; }); }
FrameFault FrameFault::Garbled() { return With([](FrameFault& f) { f.garble = true; }); }
FrameFault FrameFault::LengthField(uint16_t announced) { return With([&](FrameFault& f) { f.lengthField = announced; }); }
FrameFault FrameFault::Stray(std::string bytes) { return With([&](FrameFault& f) { f.stray = std::move(bytes); }); }
FrameFault FrameFault::WrongSequence() { return With([](FrameFault& f) { f.wrongSequence = true; }); }
FrameFault FrameFault::Status(uint16_t code) { return With([&](FrameFault& f) { f.status = code; }); }
FrameFault FrameFault::Command(uint16_t code) { return With([&](FrameFault& f) { f.command = code; }); }
FrameFault FrameFault::Truncated(size_t keep) { return With([&](FrameFault& f) { f.truncateAt = keep; }); }
FrameFault FrameFault::Reset() { return With([](FrameFault& f) { f.reset = true; }); }
// With truncateAt set, Handle and PushLocked skip their immediate reset, so the first bytes are
// queued and the reset travels with them.
FrameFault FrameFault::ResetAfter(size_t keep) {
    return With([&](FrameFault& f) {
        f.reset = true;
        f.truncateAt = keep;
    });
}
// Cuts the data before the frame is encoded around them, whereas Truncated cuts the finished
// frame.
FrameFault FrameFault::ShortData(size_t keep) { return With([&](FrameFault& f) { f.dataKeep = keep; }); }
FrameFault FrameFault::ExtraData(std::string bytes) { return With([&](FrameFault& f) { f.dataExtra = std::move(bytes); }); }
FrameFault FrameFault::Patch(size_t at, std::string bytes) {
    return With([&](FrameFault& f) { f.patches.push_back({at, std::move(bytes), 0, 0}); });
}
// A width above 0 makes Build write the number in the protocol's own byte order; Patch leaves it 0
// and its bytes are used as they are.
FrameFault FrameFault::PatchNum(size_t at, uint64_t value, int width) {
    return With([&](FrameFault& f) { f.patches.push_back({at, {}, value, width}); });
}

// Merges another fault into this one: flags add up, the longer delay wins, and a single value set
// in the other replaces the one here. The counters skip and times are not merged, so those of the
// left side hold.
FrameFault& FrameFault::And(const FrameFault& o) {
    silent = silent || o.silent;
    delayMs = std::max(delayMs, o.delayMs);
    if (o.splitAt) {
        splitAt = o.splitAt;
        splitGapMs = o.splitGapMs;
    }
    badCrc = badCrc || o.badCrc;
    garble = garble || o.garble;
    if (o.lengthField) lengthField = o.lengthField;
    stray += o.stray;
    wrongSequence = wrongSequence || o.wrongSequence;
    if (o.status) status = o.status;
    if (o.command) command = o.command;
    if (o.truncateAt) truncateAt = o.truncateAt;
    reset = reset || o.reset;
    if (o.dataKeep) dataKeep = o.dataKeep;
    dataExtra += o.dataExtra;
    // Build applies patches in order, so where two overlap the one added last shows.
    patches.insert(patches.end(), o.patches.begin(), o.patches.end());
    return *this;
}

// ---- carriers ---------------------------------------------------------------

class ModuleSim::Carrier {
public:
    virtual ~Carrier() = default;
    virtual void Halt() = 0;
    // One pass of the module's model now, on the caller's thread.
    virtual void TickNow() = 0;
    // A null from tcp() or pty() is how the module tells which transport it is on.
    virtual TcpSim* tcp() { return nullptr; }
    virtual DollarSim* pty() { return nullptr; }
};

class ModuleSim::TcpCarrier : public Carrier, public TcpSim {
public:
    explicit TcpCarrier(ModuleSim& m) : m_(m) {}
    // Stops the thread while this object is still whole, because the hooks below are virtual and
    // use m_.
    ~TcpCarrier() override { TcpSim::Stop(); }
    void Halt() override { TcpSim::Stop(); }
    void TickNow() override {
        // The emitter calls the Locked functions of TcpSim, and taking this lock before the
        // module's keeps the same order as the carrier's thread.
        std::lock_guard<std::mutex> hold(TcpSim::mu_);
        m_.Tick(Emitter());
    }
    TcpSim* tcp() override { return this; }

protected:
    // Its replies held back (late, split, stalled): the model's own pushes
    // are the test's to rule out (TellSilences).
    bool TalksUnaskedLocked() const override {
        std::lock_guard<std::mutex> hold(m_.mu_);
        return !m_.out_.empty();
    }
    // A baud of 0 marks a carrier without a serial line: Feed then neither records a rate nor
    // checks the line.
    void OnBytes(int conn, const std::string& bytes) override { m_.Feed(conn, bytes, 0, true, Emitter()); }
    void OnTick() override { m_.Tick(Emitter()); }
    void OnConnect(int conn) override { m_.Connected(conn); }
    void OnClosed(int conn) override { m_.Closed(conn); }

private:
    // A negative connection means the newest one. The result is the connection that got the bytes,
    // or -1 when none is open, which Release uses to count bytes per connection.
    Emit Emitter() {
        return [this](int conn, const std::string& bytes, bool reset) {
            if (conn < 0) conn = NewestLocked();
            if (conn < 0 || !OpenLocked(conn)) return -1;
            QueueLocked(conn, bytes, 0, 0, 0, reset ? After::Reset : After::Nothing);
            return conn;
        };
    }
    ModuleSim& m_;
};

// The pty side is the line engine's, fed byte by byte: it keeps the port,
// its queue and its clock; the frames are the module's.
class ModuleSim::PtyCarrier : public Carrier {
public:
    // The engine's own line check is switched off because the module decides by checkLine_, in
    // Feed for what arrives and in the emitter for what leaves.
    PtyCarrier(ModuleSim& m, unsigned baud) : sim_(Model(m, baud)) { sim_.CheckLine(false); }
    ~PtyCarrier() override { sim_.Stop(); }
    void Halt() override { sim_.Stop(); }
    // The line engine runs its tick (and so the module's) at once.
    void TickNow() override { sim_.AdvanceClock(0); }
    DollarSim* pty() override { return &sim_; }
    bool Start() { return sim_.Start(); }

private:
    // Static because it runs before sim_ exists. The callbacks keep a reference to the module,
    // which owns this carrier and so outlives it.
    static DollarModel Model(ModuleSim& m, unsigned baud) {
        DollarModel d;
        d.name = "netmod";
        d.line.baud = baud;
        d.framing = DollarFraming::KeysOnly;
        d.unknown.reset();
        // Every byte value counts as a key, so binary frames reach Feed one byte at a time and are
        // put together there.
        d.keyCodes = AllByteKeys();
        d.key = [&m](DollarCall& c, char b) {
            // There is a single line, so its connection number is always 0, the number
            // Connection() also gives for a pty.
            m.Feed(0, std::string(1, b), c.PortBaud(), c.LineIsInstruments(), Emitter(m, c));
        };
        d.talksUnasked = true;
        d.tick = [&m](DollarCall& c) { m.Tick(Emitter(m, c)); };
        return d;
    }
    static Emit Emitter(ModuleSim& m, DollarCall& c) {
        // Runs with the module's lock held (checkLine_ is the module's).
        return [&m, &c](int, const std::string& bytes, bool) {
            // A host listening at the wrong rate or framing gets garbled bytes, as it would on a
            // real line. The connection and the reset flag are ignored, since a pty has neither.
            c.Send(!m.checkLine_ || c.LineIsInstruments() ? bytes : Garble(bytes));
            return 0;
        };
    }
    DollarSim sim_;
};

// ---- the module ---------------------------------------------------------------

ModuleSim::ModuleSim(Proto proto) : proto_(proto) {
    boards_ = {Gen2Board{}};
    netStatus_ = std::string(34, '\0');
    // Filled in before any carrier runs, so no lock is needed; On can later replace any of these
    // handlers.
    InstallServiceCommands();
}

// The carrier goes first, while the members its thread uses still exist. A derived model's part is
// already gone here, so a model whose tick uses its own members has to call Stop in its own
// destructor.
ModuleSim::~ModuleSim() {
    Stop();
    carrier_.reset();
}

bool ModuleSim::Start(const std::string& address, uint16_t port) {
    if (Running()) return false;
    auto c = std::make_unique<TcpCarrier>(*this);
    // If this fails, the previous carrier stays in carrier_ and the module remains stopped.
    if (!c->TcpSim::Start(address, port)) return false;
    // The carrier's thread ticks the model already, and a model's tick asks
    // which carrier it is on: hand it over under the lock the tick holds.
    // The carrier it replaces is stopped after that lock is let go, as its
    // own thread takes its lock first and then this one.
    std::unique_ptr<Carrier> old;
    {
        std::lock_guard<std::mutex> hold(mu_);
        old = std::exchange(carrier_, std::move(c));
        baud_ = 0;
        running_ = true;
    }
    return true;
}

// Hands the carrier over as Start does; the rate given here becomes the default for OpenPort.
bool ModuleSim::StartPty(unsigned baud) {
    if (Running()) return false;
    auto c = std::make_unique<PtyCarrier>(*this, baud);
    if (!c->Start()) return false;
    std::unique_ptr<Carrier> old;
    {
        std::lock_guard<std::mutex> hold(mu_);
        old = std::exchange(carrier_, std::move(c));
        baud_ = baud;
        running_ = true;
    }
    return true;
}

// Halts the carrier before taking mu_, because its thread needs mu_ to finish a Feed or Tick and
// waiting for it with the lock held could deadlock. Half-read requests and queued output are
// dropped; the records and the faults stay for the test to read or reuse.
void ModuleSim::Stop() {
    if (carrier_) carrier_->Halt();
    running_ = false;
    std::lock_guard<std::mutex> hold(mu_);
    open_ = 0;
    pending_.clear();
    out_.clear();
}

bool ModuleSim::Running() const { return running_; }

const std::string& ModuleSim::address() const {
    return carrier_ && carrier_->tcp() ? carrier_->tcp()->address() : kNone;
}
uint16_t ModuleSim::port() const { return carrier_ && carrier_->tcp() ? carrier_->tcp()->port() : 0; }
const std::string& ModuleSim::path() const { return carrier_ && carrier_->pty() ? carrier_->pty()->path() : kNone; }

// Gives -1 without a pty. A baud of 0 means the rate passed to StartPty; another rate lets a test
// provoke a line mismatch.
int ModuleSim::OpenPort(unsigned baud) const {
    if (!carrier_ || !carrier_->pty()) return -1;
    DollarLine line;
    line.baud = baud ? baud : baud_;
    return carrier_->pty()->OpenPort(line);
}

// While on, bytes sent with the wrong line settings are counted and discarded by Feed, and the
// module's output is garbled for such a host.
void ModuleSim::CheckLine(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    checkLine_ = on;
}

size_t ModuleSim::Accepted() const {
    std::lock_guard<std::mutex> hold(mu_);
    return accepted_;
}

size_t ModuleSim::Open() const {
    std::lock_guard<std::mutex> hold(mu_);
    return open_;
}

// Waits for exactly n open connections, so it serves for connections going away as well as for new
// ones.
bool ModuleSim::WaitOpen(size_t n, int limitMs) const {
    return WaitUntil([&] { return open_ == n; }, limitMs);
}
// This and the next three act on TCP only and do nothing on a pty or before the first start.
void ModuleSim::Reset() {
    if (carrier_ && carrier_->tcp()) carrier_->tcp()->Reset();
}
void ModuleSim::TellSilences() {
    if (carrier_ && carrier_->tcp()) carrier_->tcp()->TellSilences();
}
void ModuleSim::Hangup() {
    if (carrier_ && carrier_->tcp()) carrier_->tcp()->Hangup();
}
void ModuleSim::SetAccepting(bool on) {
    if (carrier_ && carrier_->tcp()) carrier_->tcp()->SetAccepting(on);
}
void ModuleSim::SetStallLimitMs(int ms) {
    if (!carrier_) return;
    if (carrier_->tcp()) carrier_->tcp()->SetStallLimitMs(ms);
    if (carrier_->pty()) carrier_->pty()->SetStallLimitMs(ms);
}

void ModuleSim::InstallServiceCommands() {
    const Proto p = proto_;
    // The text is kept as it was set and passed through Field for each reply, while userSpec_ is
    // already fitted when it is stored.
    handlers_[4] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(Field(advSpec_, 20)); };
    handlers_[6] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(userSpec_); };
    handlers_[7] = [this](const Frame& rq) -> std::optional<Reply> {
        userSpec_ = Field(rq.data, 20);
        return Reply::Data("");
    };
    handlers_[81] = [this, p](const Frame& rq) -> std::optional<Reply> {
        // The beep value is two bytes wide in frame A and one byte otherwise.
        beeps_.push_back(unsigned(GetNum(p, rq.data, 0, p == Proto::A ? 2 : 1)));
        return Reply::Data("");
    };
    handlers_[83] = [this](const Frame&) -> std::optional<Reply> {
        ++stopSounds_;
        return Reply::Data("");
    };
    if (p == Proto::A) {
        handlers_[kCmdFind] = [this](const Frame&) -> std::optional<Reply> {
            return Reply::Data(Gen1Description(identity_));
        };
        handlers_[kCmdConfigQuery] = [this](const Frame&) -> std::optional<Reply> {
            // The query is answered under the code of kCmdFind: a reply's status, when set, takes
            // the place of the command in the frame.
            return Reply{kCmdFind, Gen1Description(identity_)};
        };
        // Frame A ends here; the board, network and log commands below exist only for the other
        // protocol.
        return;
    }
    handlers_[18] = [this](const Frame& rq) -> std::optional<Reply> {
        // A request without data means board 0; a number past the last board is refused with
        // kStatusInvalid.
        const size_t board = rq.data.empty() ? 0 : static_cast<uint8_t>(rq.data[0]);
        if (board >= boards_.size()) return Reply::Status(kStatusInvalid);
        return Reply::Data(EncodeGen2Board(boards_[board]));
    };
    handlers_[34] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(netStatus_); };
    auto chunk = [p](const Frame& rq, size_t count, const std::function<std::string(size_t)>& record) {
        const size_t first = size_t(GetNum(p, rq.data, 0, 2));
        const size_t most = size_t(GetNum(p, rq.data, 2, 2));
        // Testing first against count keeps the unsigned subtraction from wrapping. With 10
        // entries, first 8 and most 5 give min(5, 2) = 2 records; first 10 gives 0, and the reply
        // is just the two header numbers.
        const size_t n = first < count ? std::min(most, count - first) : 0;
        std::string d;
        PutBe(d, first, 2);
        PutBe(d, n, 2);
        for (size_t i = 0; i < n; ++i) d += record(first + i);
        return Reply::Data(d);
    };
    // The handlers outlive this function, so they hold the chunk helper by value.
    handlers_[52] = [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, log_.size(), [this](size_t i) { return EncodeGen2Log(log_[i]); });
    };
    handlers_[56] = [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, compLog_.size(), [this](size_t i) { return EncodeGen2CompLog(compLog_[i]); });
    };
}

// Replaces any earlier handler of the command. Handlers run with mu_ held, so they may use the
// module's state directly but must not call a method that locks it. Returning no reply keeps the
// module silent.
void ModuleSim::On(uint16_t cmd, FrameHandler handler) {
    std::lock_guard<std::mutex> hold(mu_);
    handlers_[cmd] = std::move(handler);
}

// Without a status, a command that has no handler gets no answer at all.
void ModuleSim::SetUnknownStatus(std::optional<uint16_t> status) {
    std::lock_guard<std::mutex> hold(mu_);
    unknownStatus_ = status;
}

namespace {

// Keeps one slot per command: a new fault replaces the old one and its counts of seen and used
// frames start again. Command -1 is the slot for any command, see FindFault.
template <class Slots>
void PutFault(Slots& slots, int cmd, const FrameFault& fault) {
    slots.erase(std::remove_if(slots.begin(), slots.end(), [&](const auto& s) { return s.cmd == cmd; }), slots.end());
    slots.push_back({cmd, fault});
}

}  // namespace

void ModuleSim::SetFault(int cmd, const FrameFault& fault) {
    std::lock_guard<std::mutex> hold(mu_);
    PutFault(faults_, cmd, fault);
}

// Applies to frames the module sends unasked through PushLocked; SetFault covers replies to
// requests.
void ModuleSim::SetStreamFault(int cmd, const FrameFault& fault) {
    std::lock_guard<std::mutex> hold(mu_);
    PutFault(streamFaults_, cmd, fault);
}

// Also ends a stall: real time starts at 0, so -1 always lies in the past. Output already queued
// keeps the delay it was given.
void ModuleSim::ClearFaults() {
    std::lock_guard<std::mutex> hold(mu_);
    faults_.clear();
    streamFaults_.clear();
    stalledUntil_ = -1;
}

// Counts in real time, whatever the module clock does. Output queued before the stall waits until
// it ends; new output waits too, or is thrown away if drop is set.
void ModuleSim::StallOutput(int ms, bool drop) {
    std::lock_guard<std::mutex> hold(mu_);
    stalledUntil_ = RealNowMs() + ms;
    stallDrops_ = drop;
}

// Queues raw bytes with no frame around them, for the newest connection and behind what already
// waits. They leave with the next Feed or Tick, not within this call.
void ModuleSim::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    Emitted(-1, bytes, nullptr);
}

// ---- records ----------------------------------------------------------------

std::vector<Frame> ModuleSim::Requests() const {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<Frame> out;
    for (const Heard& h : requests_) out.push_back(h.frame);
    return out;
}

std::vector<Heard> ModuleSim::Log() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
}

// Lists only frames whose checksum held; Requests, Log and RequestCount also include the damaged
// ones.
std::vector<uint16_t> ModuleSim::Commands() const {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<uint16_t> out;
    for (const Heard& h : requests_)
        if (h.frame.crcOk) out.push_back(h.frame.cmd);
    return out;
}

size_t ModuleSim::RequestCount() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_.size();
}

size_t ModuleSim::Count(uint16_t cmd) const {
    std::lock_guard<std::mutex> hold(mu_);
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const Heard& h) { return h.frame.crcOk && h.frame.cmd == cmd; }));
}

bool ModuleSim::WaitForRequests(size_t n, int limitMs) const {
    return WaitUntil([&] { return requests_.size() >= n; }, limitMs);
}

// Counts here instead of calling Count, since the condition runs with mu_ held and the mutex
// cannot be taken twice.
bool ModuleSim::WaitForCommand(uint16_t cmd, size_t n, int limitMs) const {
    return WaitUntil(
        [&] {
            return size_t(std::count_if(requests_.begin(), requests_.end(), [&](const Heard& h) {
                       return h.frame.crcOk && h.frame.cmd == cmd;
                   })) >= n;
        },
        limitMs);
}

// Counts bytes, including stray ones and those discarded for a line mismatch.
bool ModuleSim::WaitReceived(size_t n, int limitMs) const {
    return WaitUntil([&] { return received_.size() >= n; }, limitMs);
}

std::string ModuleSim::Stray() const {
    std::lock_guard<std::mutex> hold(mu_);
    return stray_;
}

std::string ModuleSim::Received() const {
    std::lock_guard<std::mutex> hold(mu_);
    return received_;
}

// Holds everything released, including bytes that found no open connection; SentOn counts only
// those a connection took.
std::string ModuleSim::Sent() const {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
}

// A rate is noted when it differs from the one before, so going from 9600 to 19200 and back lists
// three entries.
std::vector<unsigned> ModuleSim::PortRates() const {
    std::lock_guard<std::mutex> hold(mu_);
    return rates_;
}

size_t ModuleSim::LineMismatches() const {
    std::lock_guard<std::mutex> hold(mu_);
    return mismatches_;
}

size_t ModuleSim::SentOn(int conn) const {
    std::lock_guard<std::mutex> hold(mu_);
    const auto it = sentOn_.find(conn);
    return it == sentOn_.end() ? 0 : it->second;
}

// Takes the index in order of acceptance and waits for that connection to come, giving -1 when the
// time runs out. Numbers of closed connections stay in the list, so an index keeps its meaning.
int ModuleSim::Connection(size_t index, int limitMs) const {
    if (carrier_ && carrier_->pty()) return 0;
    int id = -1;
    WaitUntil(
        [&] {
            if (index < connIds_.size()) id = connIds_[index];
            return id >= 0;
        },
        limitMs);
    return id;
}

size_t ModuleSim::PushedFrames() const {
    std::lock_guard<std::mutex> hold(mu_);
    return pushed_;
}

// The condition runs with mu_ held and is looked at again when a connection, some input or a tick
// signals changed_. A change made elsewhere is noticed at the next of these.
bool ModuleSim::WaitUntil(const std::function<bool()>& pred, int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), pred);
}

// Waits in two stages, first for the module's queue and then for the carrier's, as released bytes
// may still wait there. The module's lock is free again before the carrier is asked.
bool ModuleSim::WaitIdle(int limitMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    if (!WaitUntil([this] { return out_.empty(); }, limitMs)) return false;
    // Both stages share one limit: if the first took 120 of 500 ms, the carrier gets about 380.
    const int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (!carrier_) return true;
    if (carrier_->tcp()) return carrier_->tcp()->WaitIdle(std::max(left, 0));
    return carrier_->pty()->WaitIdle(std::max(left, 0));
}

bool ModuleSim::WaitTicks(int n, int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    // A tick under way holds mu_, so the count is read only after it ends, and each tick counted
    // from here began after this call. Values of n below 1 wait for one tick.
    const uint64_t until = ticks_ + uint64_t(std::max(n, 1));
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return ticks_ >= until; });
}

// Fault delays, stalls and request times use this clock, so a manual or scaled module clock does
// not affect them.
double ModuleSim::RealNowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

// ---- clock --------------------------------------------------------------------

double ModuleSim::NowLocked() const { return manual_ ? clockBase_ : clockBase_ + (RealNowMs() - realBase_) * scale_; }

// Unless the clock is manual, this is the base plus the real time since then times the scale: base
// 1000, scale 10 and 50 ms of real time give 1500.
double ModuleSim::ModuleNowMs() const {
    std::lock_guard<std::mutex> hold(mu_);
    return NowLocked();
}

// Stretches or shortens delays and split gaps as output is queued: with 0.1, Late(500) waits 50
// ms. Zero or a negative factor means 1.
void ModuleSim::SetFaultDelayScale(double factor) {
    std::lock_guard<std::mutex> hold(mu_);
    faultDelayScale_ = factor > 0 ? factor : 1;
}

void ModuleSim::SetClockScale(double factor) {
    std::lock_guard<std::mutex> hold(mu_);
    // The present time is taken with the old scale and becomes the new base, so the clock changes
    // speed without a jump. Setting the scale first would rescale the time already passed.
    clockBase_ = NowLocked();
    realBase_ = RealNowMs();
    scale_ = factor > 0 ? factor : 1;
    manual_ = false;
}

// Module time stands still at startMs until AdvanceClock moves it; ticks go on and see the same
// time.
void ModuleSim::UseManualClock(double startMs) {
    std::lock_guard<std::mutex> hold(mu_);
    manual_ = true;
    clockBase_ = startMs;
}

// Moves a running clock forward as well as a manual one, then runs a tick at once so the model has
// seen the new time when this returns.
void ModuleSim::AdvanceClock(double ms) {
    {
        std::lock_guard<std::mutex> hold(mu_);
        clockBase_ += ms;
    }
    // Outside the module's lock: the carrier takes its own first.
    if (carrier_ && running_) carrier_->TickNow();
}

// ---- service state --------------------------------------------------------------

void ModuleSim::SetIdentity(const Gen1Identity& id) {
    std::lock_guard<std::mutex> hold(mu_);
    identity_ = id;
}

void ModuleSim::SetUserSpec(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    userSpec_ = Field(text, 20);
}

std::string ModuleSim::UserSpec() const {
    std::lock_guard<std::mutex> hold(mu_);
    return userSpec_;
}

void ModuleSim::SetAdvSpec(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    advSpec_ = text;
}

std::vector<unsigned> ModuleSim::Beeps() const {
    std::lock_guard<std::mutex> hold(mu_);
    return beeps_;
}

int ModuleSim::StopSounds() const {
    std::lock_guard<std::mutex> hold(mu_);
    return stopSounds_;
}

// A board's place in the list is the number command 18 asks for.
void ModuleSim::SetBoards(std::vector<Gen2Board> boards) {
    std::lock_guard<std::mutex> hold(mu_);
    boards_ = std::move(boards);
}

void ModuleSim::SetNetStatus(const std::string& block34) {
    std::lock_guard<std::mutex> hold(mu_);
    netStatus_ = block34;
}

// Replaces the whole log, including entries a model has added; command 52 addresses entries by
// their place in it.
void ModuleSim::SetLog(std::vector<Gen2LogEntry> entries) {
    std::lock_guard<std::mutex> hold(mu_);
    log_ = std::move(entries);
}

void ModuleSim::SetCompLog(std::vector<Gen2CompLogEntry> entries) {
    std::lock_guard<std::mutex> hold(mu_);
    compLog_ = std::move(entries);
}

// ---- the module's thread --------------------------------------------------------

const FrameFault* ModuleSim::FindFault(std::vector<FaultSlot>& slots, uint16_t cmd) {
    // The command's own slot is tried first, then the one for any command. The second is neither
    // tried nor counted when the first applies.
    for (int key : {int(cmd), -1}) {
        for (FaultSlot& s : slots) {
            if (s.cmd != key) continue;
            ++s.seen;
            // With skip 2 and times 1, the first two matching frames pass, the third gets the
            // fault and later ones pass again. A negative times never runs out.
            if (s.seen > s.fault.skip && (s.fault.times < 0 || s.used < s.fault.times)) {
                ++s.used;
                // Points into the slot list, so it is valid only while mu_ is held and the list is
                // unchanged.
                return &s.fault;
            }
        }
    }
    return nullptr;
}

void ModuleSim::Connected(int conn) {
    std::lock_guard<std::mutex> hold(mu_);
    connIds_.push_back(conn);
    ++accepted_;
    ++open_;
    OnConnectLocked();
    changed_.notify_all();
}

void ModuleSim::Closed(int conn) {
    std::lock_guard<std::mutex> hold(mu_);
    // Stop may already have set the unsigned count to 0, and a close after that must not wrap it.
    if (open_ > 0) --open_;
    pending_.erase(conn);
    // What still waits for this connection has nowhere to go.
    out_.erase(std::remove_if(out_.begin(), out_.end(), [&](const Out& o) { return o.conn == conn; }), out_.end());
    OnDisconnectLocked();
    changed_.notify_all();
}

void ModuleSim::Feed(int conn, const std::string& bytes, unsigned baud, bool lineOk, const Emit& emit) {
    std::lock_guard<std::mutex> hold(mu_);
    received_ += bytes;
    if (baud != 0 && (rates_.empty() || rates_.back() != baud)) rates_.push_back(baud);
    if (baud != 0 && checkLine_ && !lineOk) {
        // Sent at another rate or framing, the bytes mean nothing to the module.
        mismatches_ += bytes.size();
        changed_.notify_all();
        return;
    }
    // Each connection has its own buffer, where the start of a frame waits until later calls bring
    // the rest.
    std::string& buf = pending_[conn];
    buf += bytes;
    const uint16_t magic = RequestMagic(proto_);
    // The first magic byte on the wire is the low one in frame A and the high one in frame B:
    // 0x1234 would begin with 0x34 or 0x12.
    const char first = static_cast<char>(proto_ == Proto::A ? (magic & 0xFF) : (magic >> 8));
    // Whatever the peer sends, each pass either takes a frame or drops at
    // least one byte, so this ends.
    while (!buf.empty()) {
        Frame rq;
        // A request may announce as much as a reply may carry.
        const int got = TakeFrame(proto_, magic, buf, MaxData(proto_), rq);
        // 0 means the bytes so far may be the start of a frame, so they stay in the buffer; a
        // negative result means no frame begins here.
        if (got == 0) break;
        if (got < 0) {
            // Searching from position 1 drops at least the byte that failed. Everything up to the
            // next possible start goes to stray_, or the whole buffer if there is none.
            size_t next = buf.find(first, 1);
            if (next == std::string::npos) next = buf.size();
            stray_ += buf.substr(0, next);
            buf.erase(0, next);
            continue;
        }
        buf.erase(0, rq.bytes.size());
        requests_.push_back(Heard{rq, RealNowMs(), conn, baud});
        // A frame with a bad checksum is recorded but gets no reply.
        if (rq.crcOk) Handle(conn, rq);
    }
    // Sends replies without a delay at once instead of leaving them for the next tick.
    Release(emit);
    changed_.notify_all();
}

void ModuleSim::Tick(const Emit& emit) {
    std::lock_guard<std::mutex> hold(mu_);
    ++ticks_;
    // The model runs before Release, so what it pushes can leave in the same pass; delayed replies
    // are also let go here.
    OnTickLocked(NowLocked());
    Release(emit);
    changed_.notify_all();
}

// Data faults come before encoding and frame faults after it. Patches go first, then the cut, then
// the extra bytes: 10 bytes with dataKeep 4 and 2 extra bytes give 6.
std::string ModuleSim::Build(uint16_t magic, uint16_t seq, uint16_t cmd, std::string data, const FrameFault* f) const {
    if (f) {
        for (const FrameFault::DataPatch& p : f->patches) {
            std::string bytes = p.bytes;
            if (p.width > 0) {
                bytes.clear();
                PutNum(proto_, bytes, p.value, p.width);
            }
            Overwrite(data, p.at, bytes);
        }
        if (f->dataKeep) data.resize(std::min(data.size(), *f->dataKeep));
        data += f->dataExtra;
    }
    std::string bytes = Encode(proto_, magic, seq, cmd, data, f ? f->lengthField : std::nullopt);
    if (!f) return bytes;
    // XOR with a value other than zero is sure to change the last byte.
    if (f->badCrc) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    if (f->garble) bytes = Garble(bytes);
    // Stray bytes are added last, so garbling leaves them alone, but a truncation in Emitted
    // counts them as part of the frame.
    return f->stray + bytes;
}

void ModuleSim::Handle(int conn, const Frame& rq) {
    const FrameFault* f = FindFault(faults_, rq.cmd);
    // Returns before the handler runs, so a silenced command also has no effect on the module; the
    // same holds for the plain reset below.
    if (f && f->silent) return;
    if (f && f->reset && !f->truncateAt) {
        Emitted(conn, "", f, true);
        return;
    }
    std::optional<Reply> reply;
    auto h = handlers_.find(rq.cmd);
    if (h != handlers_.end())
        reply = h->second(rq);
    else if (unknownStatus_)
        reply = Reply::Status(*unknownStatus_);
    if (!reply) return;
    if (f && f->status) reply->status = f->status;
    // The cast wraps the sequence number, so 65535 becomes 0.
    const uint16_t seq = uint16_t(rq.seq + (f && f->wrongSequence ? 1 : 0));
    // A command fault wins over a status, whether that came from the handler or a fault; with
    // neither, the request's own code is echoed.
    const uint16_t cmd = f && f->command ? *f->command : reply->status.value_or(rq.cmd);
    Emitted(conn, Build(ReplyMagic(proto_), seq, cmd, reply->data, f), f);
}

// Needs mu_ held, as in a model's tick. Connection -1 sends the frame to whichever connection is
// newest when it is released, and silenced frames are not counted as pushed.
void ModuleSim::PushLocked(uint16_t cmd, const std::string& data, uint16_t seq) {
    const FrameFault* f = FindFault(streamFaults_, cmd);
    if (f && f->silent) return;
    ++pushed_;
    if (f && f->reset && !f->truncateAt) {
        Emitted(-1, "", f, true);
        return;
    }
    const uint16_t code = f && f->command ? *f->command : f && f->status ? *f->status : cmd;
    Emitted(-1, Build(ReplyMagic(proto_), uint16_t(seq + (f && f->wrongSequence ? 1 : 0)), code, data, f), f);
}

void ModuleSim::Emitted(int conn, std::string bytes, const FrameFault* f, bool resetOnly) {
    const double now = RealNowMs();
    if (stallDrops_ && now < stalledUntil_) return;
    bool reset = resetOnly;
    // Cutting comes before splitting, so a split position is measured in what is left of the
    // frame.
    if (f && f->truncateAt) {
        bytes.resize(std::min(bytes.size(), *f->truncateAt));
        reset = f->reset;
    }
    // Never earlier than the output queued before it: after a reply due at 500 ms, one queued at
    // 100 ms without a delay is due at 500 too. This keeps out_ sorted by time, which Release
    // relies on.
    double due = std::max(now + (f ? std::max(0, f->delayMs) * faultDelayScale_ : 0), lastDue_);
    const size_t split = f ? f->splitAt : 0;
    if (split > 0 && split < bytes.size()) {
        out_.push_back(Out{due, conn, bytes.substr(0, split)});
        bytes.erase(0, split);
        due += std::max(0, f->splitGapMs) * faultDelayScale_;
    }
    // The reset goes with the last piece, so a split frame is sent out in full before it.
    out_.push_back(Out{due, conn, std::move(bytes), reset});
    lastDue_ = due;
}

void ModuleSim::Release(const Emit& emit) {
    const double now = RealNowMs();
    if (now < stalledUntil_) return;
    size_t n = 0;
    // Stops at the first piece that is not due, which is enough because due times never decrease
    // along the queue.
    while (n < out_.size() && out_[n].due <= now) {
        Out& o = out_[n++];
        sent_ += o.bytes;
        const int to = emit(o.conn, o.bytes, o.reset);
        if (to >= 0) sentOn_[to] += o.bytes.size();
    }
    // Removes the released pieces together after the loop, so the emitter must not change out_
    // while it runs.
    out_.erase(out_.begin(), out_.begin() + long(n));
}

}  // namespace vsim::netmod
