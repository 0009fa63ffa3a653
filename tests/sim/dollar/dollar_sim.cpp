/*
 * Plays an instrument on the controlling end of a pseudo-terminal. A thread in Run reads bytes,
 * and Feed cuts them into commands, key bytes or raw blocks. Framed, KeyByte and RawDone check the
 * line settings and run the model's tick before its handler; for commands and raw blocks Answer
 * then applies a fault to the reply. Queue stores output with a due time and Flush writes it.
 * State, queue and records share one mutex, which is held while model code runs, so handlers must
 * go through DollarCall and not the simulator's locking methods. Start opens the port and Stop
 * joins the thread before closing it.
 */
#include "sim/dollar/dollar_sim.h"

#include "sim/dollar/dollar_models.h"
#include "sim/quiet_peers.h"

// The kernel's termios2 (any baud rate); <termios.h> would clash with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vsim {

namespace {

constexpr size_t kMaxLine = 4096;  // a longer "line" is noise, not a command
// The longest the thread sleeps between ticks, unless the model holds a "tick_ms" value.
constexpr int kPollMs = 10;

// Setting the descriptor to -1 makes a second close harmless, which lets Stop run after a failed
// Start or twice.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Form letters: 'd' a decimal digit, 'x' a hex digit of either case, 'A' a capital letter, '*' any
// rest, even none. Another letter fits nothing. "ddd" takes "042" but neither "42" nor "0420".
bool FormFits(const std::string& form, const std::string& text) {
    size_t i = 0;
    for (; i < form.size(); ++i) {
        const char f = form[i];
        if (f == '*') return true;
        if (i >= text.size()) return false;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool ok = (f == 'd' && c >= '0' && c <= '9') ||
                        (f == 'x' && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) ||
                        (f == 'A' && c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    // Without a '*' the text must end with the form, so an empty form takes just the bare command
    // head.
    return i == text.size();
}

}  // namespace

std::string DollarFormat(const char* format, ...) {
    va_list a;
    va_start(a, format);
    va_list b;
    // The first vsnprintf, which measures the length, uses up its argument list; the second pass
    // needs a copy made beforehand.
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, format, a);
    va_end(a);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is the terminator, which lands on the string's own closing NUL.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, b);
    va_end(b);
    return out;
}

std::string DollarGarble(std::string bytes) {
    // The set top bit keeps every result out of ASCII, so garbage cannot look like a digit or a
    // line end: '1' (0x31) becomes 0xEB.
    for (char& c : bytes) c = static_cast<char>((static_cast<unsigned char>(c) ^ 0x5A) | 0x80);
    return bytes;
}

// ---- faults ----------------------------------------------------------------

namespace {

// Starts from a default fault and changes the named fields. The change runs before With returns,
// so lambdas may capture the caller's arguments by reference.
template <class Change>
DollarFault With(Change change) {
    DollarFault f;
    change(f);
    return f;
}

}  // namespace

DollarFault DollarFault::Silent() { return With([](DollarFault& f) { f.silent = true; }); }
DollarFault DollarFault::Late(int ms) { return With([&](DollarFault& f) { f.delayMs = ms; }); }
DollarFault DollarFault::Split(size_t at, int gapMs) {
    return With([&](DollarFault& f) {
        f.splitAt = at;
        f.splitGapMs = gapMs;
    });
}
DollarFault DollarFault::Garbled() { return With([](DollarFault& f) { f.garble = true; }); }
DollarFault DollarFault::Answer(std::string line) { return With([&](DollarFault& f) { f.reply = std::move(line); }); }
DollarFault DollarFault::OverLong(size_t bytes) { return With([&](DollarFault& f) { f.overLong = bytes; }); }
DollarFault DollarFault::WithNul(int at) { return With([&](DollarFault& f) { f.nulAt = at; }); }
DollarFault DollarFault::NoCr() { return With([](DollarFault& f) { f.noCr = true; }); }
DollarFault DollarFault::Refused() { return With([](DollarFault& f) { f.refuse = true; }); }
DollarFault DollarFault::BadSum() { return With([](DollarFault& f) { f.badSum = true; }); }
// Answer appends whole lines until at least this many bytes are there: 10 bytes of "abc" plus its
// end byte make three lines, 12 bytes. With an empty line the fill character is used instead.
DollarFault DollarFault::Stream(size_t bytes, std::string line) {
    return With([&](DollarFault& f) {
        f.stream = bytes;
        f.streamLine = std::move(line);
    });
}

DollarFault DollarFault::LineBefore(std::string line) {
    return With([&](DollarFault& f) { f.lead = std::move(line); });
}

DollarFault DollarFault::LineAfter(int afterMs, std::string line) {
    return With([&](DollarFault& f) {
        // One byte is the smallest request, so Answer appends the line exactly once.
        f.stream = 1;
        f.streamLine = std::move(line);
        f.streamAfterMs = afterMs;
    });
}

// ---- the call --------------------------------------------------------------

DollarCall::DollarCall(DollarSim& sim, double now, double elapsed, std::string command, std::string arg)
    : sim_(sim), now_(now), elapsed_(elapsed), command_(std::move(command)), arg_(std::move(arg)) {}

// These accessors take no lock, because the simulator already holds its mutex when it makes a
// call; the public DollarSim::Get would deadlock here.
double DollarCall::Get(const std::string& name) const { return sim_.Value(name); }
long DollarCall::Int(const std::string& name) const { return std::lround(sim_.Value(name)); }
void DollarCall::Set(const std::string& name, double value) { sim_.Value(name) = value; }
const std::string& DollarCall::Text(const std::string& name) const { return sim_.TextRef(name); }
void DollarCall::SetText(const std::string& name, std::string value) { sim_.TextRef(name) = std::move(value); }
void DollarCall::Send(std::string bytes, size_t splitAt, int gapMs, int delayMs) {
    // QuietMs reports silence on the word of MayTalkUnasked. A tick that talked all the same would
    // make that report false, so the run is ended at once with the model's name.
    if (sim_.inTick_ && !sim_.tickMayTalk_) {
        std::fprintf(stderr, "simulated %s sends unasked from its tick: its model must set talksUnasked%s\n",
                     sim_.model_.name.c_str(), sim_.model_.talksUnasked ? " (talksWhen says no)" : "");
        std::abort();
    }
    sim_.Queue(bytes, delayMs, splitAt, gapMs);
}

// With line checking off this is true without a look at the port; LineIsInstruments compares in
// either case.
bool DollarCall::PortMatches() const {
    std::string why;
    return !sim_.checkLine_ || sim_.LineMatches(why);
}

// Gives 0 when the settings cannot be read.
unsigned DollarCall::PortBaud() const {
    termios2 t{};
    return ioctl(sim_.master_, TCGETS2, &t) == 0 ? unsigned(t.c_ospeed) : 0;
}

bool DollarCall::LineIsInstruments(std::string* why) const {
    std::string text;
    const bool ok = sim_.LineMatches(text);
    if (why) *why = text;
    return ok;
}

// The next `count` bytes skip framing whatever their values, starting with those that follow the
// command in the same read. RawDone then calls `then`; `name` is the key for faults. A second call
// replaces a wait still open, and the deadline runs in real time.
void DollarCall::ExpectRaw(size_t count, int timeoutMs, std::string name, DollarHandler then) {
    DollarSim::RawWait w;
    w.count = count;
    w.deadline = sim_.RealNowMs() + timeoutMs;
    w.name = std::move(name);
    w.then = std::move(then);
    sim_.raw_ = std::move(w);
}

// ---- the simulator ---------------------------------------------------------

DollarSim::DollarSim(DollarModel model) : model_(std::move(model)), start_(std::chrono::steady_clock::now()) {
    // The model's lists also fix which names exist, since Value and TextRef refuse others.
    // PowerCycle copies the same lists again.
    for (const auto& [name, v] : model_.values) values_[name] = v;
    for (const auto& [name, t] : model_.texts) texts_[name] = t;
}

DollarSim::DollarSim(std::string_view modelName) : DollarSim(DollarModelNamed(modelName)) {}

DollarSim::~DollarSim() { Stop(); }

// False when already running or when the port cannot be made. On success the thread is in its loop
// before this returns.
bool DollarSim::Start() {
    if (thread_.joinable()) return false;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return false;
    char name[128] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        CloseFd(master_);
        return false;
    }
    path_ = name;
    // Holding the port side open keeps the master from seeing a hang-up whenever the program under
    // test closes its port, and keeps the terminal settings in place.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Non-blocking on both ends: Run can drain the pipe until it is empty, and Wake cannot get
    // stuck on a full one.
    if (slave_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Stop();
        return false;
    }
    // No echo or line editing until the port under test sets its own mode
    // (an echo would hand the instrument its own replies as commands); the
    // rate stays the pty default, which no instrument here uses, so a port
    // that never sets its rate gets no answer.
    termios2 t{};
    if (ioctl(slave_, TCGETS2, &t) == 0) {
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        ioctl(slave_, TCSETS2, &t);
    }
    // A full line must give Flush a short write or an error, not block it while it holds the
    // mutex.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> hold(mu_);
        // Real time counts from here, and the last tick is set to match, so the time between
        // construction and Start does not reach the model as elapsed.
        start_ = std::chrono::steady_clock::now();
        lastTick_ = InstrumentNowLocked();
    }
    // An earlier Stop leaves this true, and a new thread would then leave its loop at once.
    stop_ = false;
    thread_ = std::thread(&DollarSim::Run, this);
    // Registered without the mutex held, as both callbacks take it.
    quietId_ = AddQuietPeer(
        path_, [this](uint64_t sent) { return QuietMs(sent); }, [this](double ms) { return Skip(ms); });
    // Answering from the first command on: a thread still starting on a
    // loaded machine would make the first reply late.
    std::unique_lock<std::mutex> hold(mu_);
    changed_.wait(hold, [&] { return running_; });
    return true;
}

// Works in a fixed order: leave the quiet table so no callback comes in, end the thread, then
// close the descriptors it was polling. Also cleans up after a Start that failed halfway.
void DollarSim::Stop() {
    if (quietId_) RemoveQuietPeer(quietId_);
    quietId_ = 0;
    stop_ = true;
    Wake();
    // Joined before the mutex is taken, because the thread needs it to finish its round.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(mu_);
    running_ = false;
    CloseFd(busy_);
    CloseFd(slave_);
    CloseFd(master_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
    changed_.notify_all();
}

// Opens the port the way a correctly set program would, with the given line. The caller owns the
// descriptor; -1 means failure.
int DollarSim::OpenPort(const DollarLine& line) const {
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        close(fd);
        return -1;
    }
    t.c_iflag = line.xonXoff ? (IXON | IXOFF) : 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // Both the output speed and the input speed (shifted by IBSHIFT) are cleared, then set to
    // BOTHER, which makes the kernel take the rate from c_ispeed and c_ospeed as a plain number.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CREAD | CLOCAL;
    if (line.stopBits == 2) t.c_cflag |= CSTOPB;
    if (line.rtsCts) t.c_cflag |= CRTSCTS;
    t.c_ispeed = t.c_ospeed = line.baud;
    // A blocking read returns as soon as one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &t) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes the port look taken by another program, through a file lock and the terminal's exclusive
// mark. True also when it is already occupied.
bool DollarSim::OccupyPort() {
    std::lock_guard<std::mutex> hold(mu_);
    if (busy_ >= 0) return true;
    busy_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (busy_ < 0) return false;
    if (flock(busy_, LOCK_EX | LOCK_NB) != 0) {
        CloseFd(busy_);
        return false;
    }
    // Further opens now fail with EBUSY, except for a process with CAP_SYS_ADMIN, which can still
    // notice the file lock.
    ioctl(busy_, TIOCEXCL);
    return true;
}

void DollarSim::FreePort() {
    std::lock_guard<std::mutex> hold(mu_);
    // The exclusive mark belongs to the terminal, not to this descriptor. As the simulator's own
    // port handle stays open, closing alone would leave the mark set.
    if (busy_ >= 0) ioctl(busy_, TIOCNXCL);
    CloseFd(busy_);
}

// ---- state -----------------------------------------------------------------

double& DollarSim::Value(const std::string& name) {
    // Needs the mutex held. A find and not values_[name], which would quietly create a mistyped
    // name with the value 0.
    auto it = values_.find(name);
    if (it == values_.end()) throw std::out_of_range(model_.name + " has no value \"" + name + "\"");
    return it->second;
}

std::string& DollarSim::TextRef(const std::string& name) {
    auto it = texts_.find(name);
    if (it == texts_.end()) throw std::out_of_range(model_.name + " has no text \"" + name + "\"");
    return it->second;
}

double DollarSim::Get(const std::string& name) const {
    std::lock_guard<std::mutex> hold(mu_);
    // The cast is there because Value returns a writable reference; the result is copied out under
    // the lock.
    return const_cast<DollarSim*>(this)->Value(name);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long DollarSim::Int(const std::string& name) const { return std::lround(Get(name)); }

void DollarSim::Set(const std::string& name, double value) {
    std::lock_guard<std::mutex> hold(mu_);
    Value(name) = value;
}

std::string DollarSim::Text(const std::string& name) const {
    std::lock_guard<std::mutex> hold(mu_);
    return const_cast<DollarSim*>(this)->TextRef(name);
}

void DollarSim::SetText(const std::string& name, std::string value) {
    std::lock_guard<std::mutex> hold(mu_);
    TextRef(name) = std::move(value);
}

// From now on each tick overwrites the value with fn(instrument time), so a later Set of the same
// name lasts until the next tick. The function runs with the mutex held and must not call the
// simulator's locking methods.
void DollarSim::Drive(const std::string& name, std::function<double(double)> fn) {
    std::lock_guard<std::mutex> hold(mu_);
    Value(name);  // must exist
    driven_[name] = std::move(fn);
}

// ---- clocks ----------------------------------------------------------------

void DollarSim::StampWith(std::function<double()> clock) {
    // This clock fills the times in the log and nothing else; ticks and due times do not use it.
    // An empty function brings back real time.
    std::lock_guard<std::mutex> hold(mu_);
    stamp_ = std::move(clock);
}

// Ends the poll in Run early. A failed write on a full pipe can be ignored, since the bytes
// already in it wake the thread; before Start this does nothing.
void DollarSim::Wake() {
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
}

// Due times, raw deadlines and the stall limit use this clock, so queued output still moves while
// the instrument clock is manual or followed.
double DollarSim::RealNowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

// A followed clock goes before a manual one, and a manual one before real time. Needs the mutex
// held.
double DollarSim::InstrumentNowLocked() const {
    if (followed_) {
        // Never backwards, also when the followed clock is put back.
        followedLast_ = std::max(followedLast_, followed_() + followedOffset_);
        return followedLast_;
    }
    return manualClock_ ? manualMs_ : RealNowMs();
}

// The offset lets instrument time run on without a jump: at 5000 ms, a clock reading 120 gets the
// offset 4880, and its next reading of 150 gives 5030. An empty function ends the following.
void DollarSim::UseClock(std::function<double()> now) {
    std::lock_guard<std::mutex> hold(mu_);
    const double at = InstrumentNowLocked();
    followed_ = std::move(now);
    followedOffset_ = followed_ ? at - followed_() : 0;
    followedLast_ = at;
}

double DollarSim::InstrumentNowMs() const {
    std::lock_guard<std::mutex> hold(mu_);
    return InstrumentNowLocked();
}

void DollarSim::UseManualClock(double startMs) {
    std::lock_guard<std::mutex> hold(mu_);
    manualClock_ = true;
    manualMs_ = startMs;
    // The last tick moves along, so the switch itself does not count as elapsed time.
    lastTick_ = startMs;
}

// On a manual clock the whole step reaches the model as one tick: advancing by 3000 gives it an
// elapsed time of 3000 ms at once, on the caller's thread.
void DollarSim::AdvanceClock(double ms) {
    std::lock_guard<std::mutex> hold(mu_);
    manualMs_ += ms;
    RunTick();
    changed_.notify_all();
    // What the instrument said meanwhile goes out now, not on the thread's
    // next round: a test reading it right after does not wait for it.
    Wake();
}

// Does the ticking and writing half of a thread round on the caller's thread, so output already
// due is on the line when it returns.
void DollarSim::CatchUp() {
    bool left = false;
    {
        std::lock_guard<std::mutex> hold(mu_);
        RunTick();
        Flush();
        changed_.notify_all();
        // What the port did not take at once (a full line) the thread writes
        // on. Woken for nothing it would take the CPU from the caller just
        // as the caller goes on to read what was written.
        left = !out_.empty();
        if (left) Wake();
    }
    // Outside the block above, because WaitIdle takes the mutex itself.
    if (left) WaitIdle();
}

// Needs the mutex held. Elapsed time counts from the last tick, whether that ran here on the
// thread, in a command or in AdvanceClock.
void DollarSim::RunTick() {
    const double now = InstrumentNowLocked();
    if (hung_) {
        // Time spent hung is used up here, so a revived unit does not receive it as one long tick.
        lastTick_ = now;
        return;
    }
    // Going over to a manual clock with an earlier start may leave less than nothing.
    const double elapsed = std::max(0.0, now - lastTick_);
    lastTick_ = now;
    // Driven values come first, so the tick already sees those of this moment.
    for (const auto& [name, fn] : driven_) values_[name] = fn(now);
    if (model_.tick) {
        DollarCall call(*this, now, elapsed, "", "");
        // Asked before the tick, which may hold the model's own locks when it sends.
        tickMayTalk_ = MayTalkUnasked();
        inTick_ = true;
        model_.tick(call);
        inTick_ = false;
    }
}

// ---- settings --------------------------------------------------------------

void DollarSim::SetLine(const DollarLine& line) {
    std::lock_guard<std::mutex> hold(mu_);
    // Changes what the instrument expects; the port's own settings stay as the program set them.
    model_.line = line;
}

void DollarSim::CheckLine(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    checkLine_ = on;
}

// One slot for a key: the old one is dropped together with its counts, so setting a fault again
// starts its skip and times anew.
void DollarSim::SetFault(const std::string& key, const DollarFault& fault) {
    std::lock_guard<std::mutex> hold(mu_);
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [&](const FaultSlot& s) { return s.key == key; }),
                  faults_.end());
    faults_.push_back(FaultSlot{key, fault});
}

void DollarSim::ClearFaults() {
    std::lock_guard<std::mutex> hold(mu_);
    faults_.clear();
}

void DollarSim::SetStallLimitMs(int ms) {
    std::lock_guard<std::mutex> hold(mu_);
    stallLimitMs_ = ms;
}

// Puts bytes on the line unasked and as they are, with no line end added and no fault applied. A
// hung unit says nothing.
void DollarSim::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    if (hung_) return;
    Queue(bytes, 0, 0, 0);
    Wake();
}

// Keeps the first `partial` bytes of the queue, due now, and counts the rest as dropped. With
// "ABCD" and "EF" queued, 5 keeps "ABCDE" and drops one byte.
void DollarSim::CutOutput(size_t partial) {
    std::string kept;
    for (const Chunk& c : out_) {
        const size_t take = std::min(partial - kept.size(), c.bytes.size());
        kept.append(c.bytes, 0, take);
        dropped_ += c.bytes.size() - take;
    }
    out_.clear();
    // Otherwise later replies would still line up behind the due time of output that was cut.
    lastDue_ = RealNowMs();
    if (!kept.empty()) out_.push_back(Chunk{lastDue_, kept});
}

// The thread goes on reading, but commands are just logged, without effect or answer, until Revive
// or PowerCycle. A nonzero `partial` lets the start of a reply still go out.
void DollarSim::Hang(size_t partial) {
    std::lock_guard<std::mutex> hold(mu_);
    CutOutput(partial);
    hung_ = true;
    changed_.notify_all();
    Wake();
}

// State stays as it was at the hang; PowerCycle is what resets it.
void DollarSim::Revive() {
    std::lock_guard<std::mutex> hold(mu_);
    hung_ = false;
    lastTick_ = InstrumentNowLocked();
}

bool DollarSim::Hung() const { return Locked(hung_); }

// Values and texts return to the model's own, and a pending raw wait is dropped. Faults, driven
// values, the clock and the records stay.
void DollarSim::PowerCycle(size_t partial) {
    std::lock_guard<std::mutex> hold(mu_);
    CutOutput(partial);
    for (const auto& [name, v] : model_.values) values_[name] = v;
    for (const auto& [name, t] : model_.texts) texts_[name] = t;
    if (inLine_) stray_ += line_;
    inLine_ = false;
    line_.clear();
    raw_.reset();
    hung_ = false;
    lastTick_ = InstrumentNowLocked();
    ++powerCycles_;
    changed_.notify_all();
    Wake();
}

size_t DollarSim::PowerCycles() const { return Locked(powerCycles_); }

// ---- records ---------------------------------------------------------------

std::string DollarSim::Received() const { return Locked(received_); }
std::vector<DollarEvent> DollarSim::Log() const { return Locked(log_); }
std::string DollarSim::Keys() const { return Locked(keys_); }
std::string DollarSim::Stray() const { return Locked(stray_); }
std::vector<std::string> DollarSim::Writes() const { return Locked(writes_); }
std::string DollarSim::Sent() const { return Locked(sent_); }
size_t DollarSim::CommandCount() const { return Locked(commandCount_); }
size_t DollarSim::LineMismatches() const { return Locked(mismatches_); }
std::string DollarSim::LastMismatch() const { return Locked(lastMismatch_); }
size_t DollarSim::DroppedBytes() const { return Locked(dropped_); }

size_t DollarSim::KeyCount() const {
    std::lock_guard<std::mutex> hold(mu_);
    return keys_.size();
}

// Raw blocks count as commands here and key bytes do not. Commands ignored by a hung unit or sent
// at a wrong line setting are listed too, since Heard logs them.
std::vector<std::string> DollarSim::Commands() const {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<std::string> out;
    for (const DollarEvent& e : log_)
        if (e.kind != DollarEvent::Kind::Key) out.push_back(e.text);
    return out;
}

template <class Pred>
bool DollarSim::WaitUntil(Pred pred, int limitMs) const {
    // The condition is checked with the mutex held, and again after each notify, so code that
    // changes what a condition reads must notify. False means the limit passed.
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), pred);
}

bool DollarSim::WaitForCommands(size_t n, int limitMs) const {
    return WaitUntil([&] { return commandCount_ >= n; }, limitMs);
}

bool DollarSim::WaitForKeys(size_t n, int limitMs) const {
    return WaitUntil([&] { return keys_.size() >= n; }, limitMs);
}

void DollarSim::HideSilences(bool hide) {
    std::lock_guard<std::mutex> hold(mu_);
    // While set, QuietMs reports no quiet time and Skip moves nothing.
    hideSilences_ = hide;
}

// Unlike CutOutput, this does not add the bytes to the dropped count.
void DollarSim::DropPending() {
    std::lock_guard<std::mutex> hold(mu_);
    out_.clear();
    lastDue_ = 0;
    changed_.notify_all();
}

bool DollarSim::WaitIdle(int limitMs) const {
    return WaitUntil([&] { return out_.empty(); }, limitMs);
}

bool DollarSim::WaitTaken(int limitMs) const {
    // The count first: the table's lock is never taken under this one's.
    const uint64_t sent = QuietPeerSentTo(path_);
    // Run counts bytes as taken and feeds them in one hold of the mutex, so once this is true,
    // their replies are at least queued.
    return WaitUntil([&] { return taken_ >= sent; }, limitMs);
}

// ---- the line --------------------------------------------------------------

bool DollarSim::LineMatches(std::string& why) const {
    // Stops at the first difference and puts that one in `why`.
    termios2 t{};
    // The controlling side reads the port side's settings.
    if (ioctl(master_, TCGETS2, &t) != 0) {
        why = "port settings unreadable";
        return false;
    }
    const DollarLine& want = model_.line;
    // Any of the instrument's other rates is as good as its main one.
    if (t.c_ospeed != want.baud &&
        std::find(want.otherBauds.begin(), want.otherBauds.end(), t.c_ospeed) == want.otherBauds.end()) {
        why = DollarFormat("baud %u, instrument %u", t.c_ospeed, want.baud);
        return false;
    }
    const int stops = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (stops != want.stopBits) {
        why = DollarFormat("%d stop bits, instrument %d", stops, want.stopBits);
        return false;
    }
    if (bool(t.c_cflag & CRTSCTS) != want.rtsCts) {
        why = want.rtsCts ? "no RTS/CTS handshake" : "RTS/CTS handshake on";
        return false;
    }
    if (bool(t.c_iflag & (IXON | IXOFF)) != want.xonXoff) {
        why = want.xonXoff ? "no XON/XOFF handshake" : "XON/XOFF handshake on";
        return false;
    }
    if (t.c_lflag & ECHO) {
        why = "the port echoes what it receives";
        return false;
    }
    return true;
}

// The longest head whose form fits wins, and of equal heads the first listed. Given "$A" with form
// "*" and "$AB" with form "d", "$AB7" goes to the second with "7", while "$ABx" falls back to the
// first with "Bx".
const DollarCommand* DollarSim::Match(const std::string& command, std::string& arg) const {
    const DollarCommand* best = nullptr;
    for (const DollarCommand& c : model_.commands) {
        if (command.compare(0, c.head.size(), c.head) != 0) continue;
        if (best && best->head.size() >= c.head.size()) continue;
        if (!FormFits(c.form, command.substr(c.head.size()))) continue;
        best = &c;
    }
    if (best) arg = command.substr(best->head.size());
    return best;
}

// Tries the whole command, then its head, then the slot with the empty key, shown here by a null
// pointer.
DollarSim::FaultSlot* DollarSim::FindFault(const std::string& exact, const std::string& head) {
    for (const std::string* key : {&exact, &head, static_cast<const std::string*>(nullptr)}) {
        // An unknown command has an empty head, which must not be taken for the catch-all key. A
        // head equal to the command is passed over so its slot is not counted twice.
        if (key && (key->empty() || (key == &head && head == exact))) continue;
        for (FaultSlot& s : faults_) {
            if (key ? s.key != *key : !s.key.empty()) continue;
            ++s.seen;
            // With skip 1 and times 2 the first match passes untouched, the second and third get
            // the fault, and later ones do not. Negative times means no limit. A slot that does
            // not act leaves the turn to a wider key.
            if (s.seen > s.fault.skip && (s.fault.times < 0 || s.used < s.fault.times)) {
                ++s.used;
                return &s;
            }
        }
    }
    return nullptr;
}

// Needs the mutex held. A command may arrive over several calls, so the unfinished part stays in
// line_ and inLine_. Bytes that belong to nothing go to stray_.
void DollarSim::Feed(const char* data, size_t n) {
    received_.append(data, n);
    for (size_t i = 0; i < n; ++i) {
        const char b = data[i];
        // Asked for each byte, because a command handled earlier in this loop may just have opened
        // the wait.
        if (raw_) {
            raw_->got += b;
            if (raw_->got.size() >= raw_->count) RawDone();
            continue;
        }
        if (model_.framing == DollarFraming::KeysOnly) {
            if (model_.keyCodes.find(b) != std::string::npos)
                KeyByte(b);
            else
                stray_ += b;
            continue;
        }
        if (model_.framing == DollarFraming::TwoBytes) {
            // A repeated lead byte starts the pair again; any other byte completes it.
            if (b == model_.lead) {
                inLine_ = true;
            } else if (inLine_) {
                inLine_ = false;
                Framed(std::string(1, model_.lead) + b);
            } else {
                stray_ += b;
            }
            continue;
        }
        if (model_.framing == DollarFraming::EndOnly) {
            // A key byte between commands (an interface's clear byte).
            if (line_.empty() && model_.keyCodes.find(b) != std::string::npos) {
                KeyByte(b);
                continue;
            }
            if (b == model_.end) {
                Framed(line_);
                line_.clear();
            } else if (line_.size() >= kMaxLine) {
                stray_ += line_;
                stray_ += b;
                line_.clear();
            } else {
                line_ += b;
            }
            continue;
        }
        const bool alt = model_.altLead != 0 && b == model_.altLead;
        if (b == model_.lead || alt) {
            // A new line begins; an unfinished one before it was noise.
            if (inLine_) stray_ += line_;
            inLine_ = true;
            // The end byte depends on which lead opened the line.
            lineEnd_ = alt ? model_.altEnd : model_.end;
            line_ = std::string(1, b);
        } else if (!inLine_) {
            // Key codes count as keys only outside a line; inside one they are ordinary data.
            if (model_.keyCodes.find(b) != std::string::npos)
                KeyByte(b);
            else
                stray_ += b;
        } else if (b == lineEnd_) {
            inLine_ = false;
            Framed(line_);
            line_.clear();
        } else if (line_.size() >= kMaxLine) {
            // Leaving the line here sends the rest of the noise to the stray bytes or keys until a
            // new lead comes.
            inLine_ = false;
            stray_ += line_;
            stray_ += b;
            line_.clear();
        } else {
            line_ += b;
        }
    }
}

// Gets the reply from the handler, lets the fault change it and queues the result. Under a late,
// split or garbled fault the handler still runs, so the command takes effect.
void DollarSim::Answer(DollarEvent& ev, const std::string& faultKey, const std::string& head, bool known,
                       const std::function<DollarReply()>& handle) {
    FaultSlot* slot = FindFault(faultKey, head);
    const DollarFault* f = slot ? &slot->fault : nullptr;
    // These faults make up the outcome themselves, so the handler is skipped and the state stays,
    // unless takeEffect asks for it.
    const bool replaced = f && (f->silent || f->reply || f->refuse);
    DollarReply reply;
    if (!replaced || f->takeEffect.value_or(false)) reply = known ? handle() : model_.unknown;
    if (f && f->silent) reply.reset();
    if (f && f->reply) reply = f->reply;
    // Takes three letters after the lead byte: "#VGw+01500" is refused with "VGwERR".
    if (f && f->refuse) reply = ev.text.substr(std::min<size_t>(1, ev.text.size()), 3) + "ERR";
    ev.known = known;
    if (!reply) return;
    std::string line = *reply;
    if (f) {
        // The reply is changed before its end is added, so padding, a bad last character, a NUL or
        // garbling leaves the line end intact.
        if (f->overLong > line.size()) line.append(f->overLong - line.size(), f->fill);
        // Swaps the last character for one sure to differ: '0' becomes '1', anything else '0'.
        if (f->badSum && !line.empty()) line.back() = line.back() == '0' ? '1' : '0';
        if (f->nulAt >= 0) line.insert(std::min(size_t(f->nulAt), line.size()), 1, '\0');
        if (f->garble) line = DollarGarble(line);
    }
    // With EndOnly framing and no replyEnd nothing is added, so the handler's text must carry its
    // own end.
    if (!f || !f->noCr) {
        if (model_.replyEnd)
            line += *model_.replyEnd;
        else if (model_.framing != DollarFraming::EndOnly)
            line += model_.end;
    }
    if (f && !f->lead.empty()) line = f->lead + (model_.replyEnd ? *model_.replyEnd : model_.end) + line;
    size_t splitAt = f ? f->splitAt : 0;
    int splitGapMs = f ? f->splitGapMs : 0;
    // The split falls right after the reply, so the reply goes out at its normal time and the
    // extra line later. This overrides the fault's own split.
    if (f && f->stream && f->streamAfterMs > 0) {
        splitAt = line.size();
        splitGapMs = f->streamAfterMs;
    }
    if (f && f->stream) {
        std::string more;
        if (f->streamLine.empty()) more.assign(f->stream, f->fill);
        while (more.size() < f->stream) more += f->streamLine + model_.end;
        line += more;
    }
    // The log holds the reply as queued; Sent and Writes show what really reached the line.
    ev.reply = line;
    Queue(line, f ? f->delayMs : 0, splitAt, splitGapMs);
}

// False means the bytes are logged but the unit must not act on them. Callers count the command
// before asking, so WaitForCommands also sees ignored ones.
bool DollarSim::Heard(DollarEvent& ev) {
    if (hung_) {
        // A hung unit takes nothing in; the bytes are only recorded.
        ev.known = false;
        log_.push_back(ev);
        return false;
    }
    std::string why;
    if (!checkLine_ || LineMatches(why)) return true;
    // Sent at another rate or framing, the bytes mean nothing to the unit.
    ++mismatches_;
    lastMismatch_ = why;
    ev.lineOk = false;
    log_.push_back(ev);
    return false;
}

void DollarSim::Framed(const std::string& command) {
    ++commandCount_;
    DollarEvent ev;
    ev.ms = stamp_ ? stamp_() : RealNowMs();
    ev.text = command;
    if (!Heard(ev)) return;
    // Brings the state up to now before the handler reads it; the handler's call therefore gets an
    // elapsed time of 0.
    RunTick();
    std::string arg;
    const DollarCommand* entry = Match(command, arg);
    const double now = InstrumentNowLocked();
    Answer(ev, command, entry ? entry->head : std::string(), entry != nullptr, [&]() -> DollarReply {
        DollarCall call(*this, now, 0, command, arg);
        return entry->handler(call);
    });
    // Logged after Answer, which fills in the reply and whether the command was known.
    log_.push_back(ev);
}

// Keys get no reply through Answer, so faults do not touch them; a model that wants to answer
// sends from its key function.
void DollarSim::KeyByte(char b) {
    DollarEvent ev;
    ev.kind = DollarEvent::Kind::Key;
    ev.ms = stamp_ ? stamp_() : RealNowMs();
    ev.text = std::string(1, b);
    if (!Heard(ev)) return;
    keys_ += b;
    ev.known = true;
    RunTick();
    if (model_.key) {
        DollarCall call(*this, InstrumentNowLocked(), 0, ev.text, ev.text);
        model_.key(call, b);
    }
    log_.push_back(ev);
}

void DollarSim::RawDone() {
    // The wait is moved out and cleared first, because the handler may call ExpectRaw for a next
    // block, and clearing afterwards would wipe that one.
    RawWait w = std::move(*raw_);
    raw_.reset();
    ++commandCount_;
    DollarEvent ev;
    ev.kind = DollarEvent::Kind::Raw;
    ev.ms = stamp_ ? stamp_() : RealNowMs();
    ev.text = w.got;
    if (!Heard(ev)) return;
    RunTick();
    const double now = InstrumentNowLocked();
    // A raw block has no head, so its faults are found by the name given to ExpectRaw or by the
    // empty key.
    Answer(ev, w.name, std::string(), true, [&]() -> DollarReply {
        DollarCall call(*this, now, 0, w.got, w.got);
        return w.then(call);
    });
    log_.push_back(ev);
}

// ---- output ----------------------------------------------------------------

void DollarSim::Queue(const std::string& bytes, int delayMs, size_t splitAt, int gapMs) {
    if (bytes.empty()) return;
    // Nothing overtakes earlier output: a reply delayed by 500 ms at 1000 is due at 1500, and an
    // undelayed one queued at 1100 is due at 1500 too, behind it.
    const double due = std::max(RealNowMs() + std::max(0, delayMs), lastDue_);
    // A split at 0 or past the end means one piece. "VGw1500" split at 3 with a gap of 50 sends
    // "VGw" and, 50 ms later, "1500".
    if (splitAt > 0 && splitAt < bytes.size()) {
        out_.push_back(Chunk{due, bytes.substr(0, splitAt)});
        out_.push_back(Chunk{due + std::max(0, gapMs), bytes.substr(splitAt)});
        lastDue_ = due + std::max(0, gapMs);
    } else {
        out_.push_back(Chunk{due, bytes});
        lastDue_ = due;
    }
}

// Writes what is due, in order, and needs the mutex held. A short write leaves the rest of the
// piece at the front of the queue for another try.
void DollarSim::Flush() {
    const double now = RealNowMs();
    while (!out_.empty() && out_.front().due <= now) {
        Chunk& c = out_.front();
        const ssize_t n = write(master_, c.bytes.data(), c.bytes.size());
        if (n > 0) {
            // One entry for each successful write, so a test can see how the output was cut up.
            writes_.emplace_back(c.bytes, 0, size_t(n));
            sent_.append(c.bytes, 0, size_t(n));
            blockedSince_ = -1;
            if (size_t(n) == c.bytes.size())
                out_.pop_front();
            else
                c.bytes.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The port side does not take more now (or is gone): try again on
        // the next pass, and give the queue up when nothing moves for long.
        if (blockedSince_ < 0) blockedSince_ = now;
        if (now - blockedSince_ > stallLimitMs_) {
            for (const Chunk& d : out_) dropped_ += d.bytes.size();
            out_.clear();
            blockedSince_ = -1;
        }
        return;
    }
}

// True when the queue is all the line can bring unasked: the unit is hung, has no tick, or its
// tick may not talk now.
bool DollarSim::LineFollowsQueue() const { return hung_ || !model_.tick || !MayTalkUnasked(); }

// Tells how many milliseconds the line is sure to stay silent; 0 means that nothing can be
// promised.
double DollarSim::QuietMs(uint64_t sentToIt) const {
    std::lock_guard<std::mutex> hold(mu_);
    // Bytes still on their way may be a command, and a unit that talks
    // unasked may talk any time.
    if (!running_ || hideSilences_ || taken_ < sentToIt) return 0;
    if (!out_.empty()) {
        // Output queued for later (a late reply, the rest of a split one) is
        // known only where it is all the line will bring: the wait may then
        // skip to it, and the queue moves with it (Skip). Beside a tick that
        // may talk, a program that skipped ahead would meet it at another
        // point of its exchanges than the real unit's line would.
        return LineFollowsQueue() ? std::max(0.0, out_.front().due - RealNowMs()) : 0;
    }
    if (hung_) return kQuietForever;  // its tick stands still too
    if (!model_.tick || !MayTalkUnasked()) return kQuietForever;
    // A schedule is kept on the instrument clock: known in real time only
    // while that clock is the real one (a followed or manual clock may jump).
    if (!model_.quietFor || followed_ || manualClock_) return 0;
    DollarCall call(const_cast<DollarSim&>(*this), InstrumentNowLocked(), 0, "", "");
    return std::max(0.0, model_.quietFor(call));
}

// Lets a waiting program jump ahead by making queued output due sooner, and returns how far it
// went. With output due in 300 ms, a skip of 500 goes 300 and makes it due now; a skip of 100
// leaves 200.
double DollarSim::Skip(double ms) {
    double went = 0;
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!running_ || hideSilences_ || ms <= 0 || !LineFollowsQueue()) return 0;
        if (out_.empty()) return ms;  // nothing said until asked: the line holds still
        // Never past the next output: the program must meet it.
        went = std::min(ms, std::max(0.0, out_.front().due - RealNowMs()));
        for (Chunk& c : out_) c.due -= went;
        // Moved with the queue, or the next reply would wait for the old due time; an open raw
        // wait loses the same span.
        lastDue_ -= went;
        if (raw_) raw_->deadline -= went;
    }
    Wake();  // its poll still waits for the old due time
    return went;
}

// A model without talksWhen may talk at any time once talksUnasked is set; with it, the answer can
// change with the state.
bool DollarSim::MayTalkUnasked() const {
    if (!model_.talksUnasked) return false;
    if (!model_.talksWhen) return true;
    // The model's question reads the state only; the call is its way in.
    DollarCall call(const_cast<DollarSim&>(*this), InstrumentNowLocked(), 0, "", "");
    return model_.talksWhen(call);
}

// Each round sleeps until input, due output, a wake-up or the next tick. It then reads, ticks and
// writes in one hold of the mutex, so tests see a command and its effects together.
void DollarSim::Run() {
    {
        std::lock_guard<std::mutex> hold(mu_);
        running_ = true;
        changed_.notify_all();
    }
    // How often the tick runs while the line is quiet: a unit that streams
    // sample by sample holds the value "tick_ms" 1 so its stream comes in as
    // evenly as the real one's.
    int tickMs = kPollMs;
    // Read once from the model's starting values, so setting "tick_ms" later changes nothing. The
    // lower bound of 1 keeps poll from returning at once on every round.
    for (const auto& [name, value] : model_.values)
        if (name == "tick_ms") tickMs = std::max(1, int(value));
    char buf[4096];
    while (!stop_) {
        int wait = tickMs;
        bool wantWrite = false;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (!out_.empty()) {
                // The wait is rounded up: 0.4 ms cut to 0 would spin until the output is due.
                const double until = out_.front().due - RealNowMs();
                if (until <= 0)
                    wantWrite = true;
                else
                    wait = std::min(wait, int(std::ceil(until)));
            }
        }
        // Room for writing is asked for only when output is due; a port that is nearly always
        // writable would otherwise end each poll at once.
        pollfd p[2] = {{master_, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(p, 2, wait);
        if (stop_) break;
        if (ready > 0 && (p[1].revents & POLLIN)) {
            char sink[64];
            // Emptied completely, since a byte left in the pipe would cut the next poll short.
            while (read(wake_[0], sink, sizeof sink) > 0) {
            }
        }
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (ready > 0 && (p[0].revents & POLLIN)) {
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    taken_ += uint64_t(n);
                    Feed(buf, size_t(n));
                }
            }
            // Checked after feeding, so bytes from this read can still complete the block.
            if (raw_ && RealNowMs() > raw_->deadline) {
                stray_ += raw_->got;
                raw_.reset();
            }
            RunTick();
            // Comes after feeding and ticking, so replies made in this round and already due go
            // out without another wait.
            Flush();
            changed_.notify_all();
        }
        // A hang-up with nothing to read: do not spin on it.
        if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR)) && !(p[0].revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vsim
