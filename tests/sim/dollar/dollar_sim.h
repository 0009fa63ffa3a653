// Simulated "$"-line instruments for tests: one engine that plays any member
// of the family from its model (dollar_models.h), on the controlling side of
// a pseudo-terminal whose port side the program under test opens as its
// serial port.
//
// The engine frames what arrives ("$" ... CR lines, or "$" and one letter;
// any other lead and end byte a model names, see DollarModel::lead, and a
// second line form beside the first, DollarModel::altLead), answers from the
// model's command table and state, keeps a record of every byte, and can be
// told to misbehave (stay silent, answer late, split, garble, answer
// something else, send over-long or NUL-holding lines, leave out the CR,
// keep talking behind a reply).
// Streaming instruments send from their tick, unasked, whether anyone
// listens or not. It only answers while the port is set the way the instrument's own
// line is (baud rate, stop bits, handshake, no echo): a port at the wrong
// rate gets no answer, as from the real thing.
//
// Nothing it does blocks: replies wait in a queue that is written as the pty
// takes them, so a reader that never reads cannot hang it, and Stop() always
// returns within a few milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vsim {

class DollarSim;
class DollarCall;

// A reply line without its CR; nullopt: the instrument says nothing.
using DollarReply = std::optional<std::string>;
using DollarHandler = std::function<DollarReply(DollarCall&)>;

// The instrument's side of the serial line. Data bits and parity are not
// listed: a pty always reads 8 data bits and no parity, whatever the port
// asked for, so nothing here could tell them apart.
struct DollarLine {
    unsigned baud = 9600;
    int stopBits = 1;       // 1 or 2
    bool rtsCts = false;    // hardware handshake
    bool xonXoff = false;   // software handshake
    // Further rates the unit also answers at (one that follows the port's
    // rate by itself); empty: `baud` only.
    std::vector<unsigned> otherBauds{};
};

enum class DollarFraming {
    CrLines,   // "$", the command, CR
    TwoBytes,  // "$" and one letter, nothing behind
    KeysOnly,  // no command lines: every byte is a key (keyCodes) or noise
    EndOnly,   // no lead byte: a command is every byte up to the end byte (which
               // is not part of it), and replies go out without an end byte
};

// One command the instrument knows: the command text must be `head`
// followed by text of the shape `form`: one character per position,
// 'd' a decimal digit, 'x' a hexadecimal digit, 'A' an upper-case letter,
// and a final '*' for any rest (also none). An empty form: nothing follows.
struct DollarCommand {
    std::string head;
    std::string form;
    DollarHandler handler;
};

// Everything one instrument is: its line, how it frames commands, its state
// (named numbers and texts, as its protocol text describes it), its command
// table, and what happens on its own as time passes or a key comes.
struct DollarModel {
    std::string name;
    DollarLine line;
    DollarFraming framing = DollarFraming::CrLines;
    // The byte that opens a command and the one that ends commands and
    // replies alike. The "$" family uses "$" and CR; other line families
    // of the same build (a "#" unit ending its lines with LF) set their own.
    char lead = '$';
    char end = '\r';
    // A second line form the unit also takes (0: none): commands opened by
    // altLead and ended by altEnd, answered like the others (ended by `end`).
    char altLead = 0;
    char altEnd = 0;
    // The byte that ends replies when it is not `end` (a unit whose replies
    // end otherwise than its commands); unset: `end`, or none with EndOnly.
    std::optional<char> replyEnd;
    // Single bytes between command lines that the instrument takes as its
    // front-panel keys (other bytes there are noise and ignored); with
    // EndOnly framing, such a byte where a command would begin.
    std::string keyCodes;
    // Reply to a command the table does not know or whose argument does not
    // fit; nullopt: none.
    DollarReply unknown = std::string("$N");
    std::vector<std::pair<std::string, double>> values;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<DollarCommand> commands;
    std::function<void(DollarCall&)> tick;       // every few ms and before each command
    // The tick sends on its own (a unit that streams or reports unasked).
    // Such a unit is never known to stay quiet; one whose tick sends without
    // saying so here stops the test program with the model's name, since
    // a wait that ended early on its word would have missed its line.
    bool talksUnasked = false;
    // Whether it may do so in the state it is in now (a stream switched on
    // by a command); unset: at any time.
    std::function<bool(DollarCall&)> talksWhen;
    // For a unit that talks on a schedule of its own clock (a line every
    // second): how many ms from now its tick sends nothing for sure. Only
    // asked while that clock is the real one; unset: it may send any time.
    std::function<double(DollarCall&)> quietFor;
    std::function<void(DollarCall&, char)> key;  // a front-panel key byte
};

// What a handler (or tick, or key) sees: the instrument's state, the command
// and its argument, the instrument's clock, and ways to talk unasked.
class DollarCall {
public:
    double Get(const std::string& name) const;
    long Int(const std::string& name) const;  // Get rounded to the nearest integer
    void Set(const std::string& name, double value);
    const std::string& Text(const std::string& name) const;
    void SetText(const std::string& name, std::string value);
    double Now() const { return now_; }          // instrument clock, ms
    double Elapsed() const { return elapsed_; }  // ticks: ms since the previous tick
    const std::string& command() const { return command_; }
    const std::string& arg() const { return arg_; }  // the text after the head
    // Bytes the instrument sends on its own, after any reply still queued;
    // splitAt > 0: that many bytes, a pause of gapMs, the rest; delayMs: not
    // before that many ms from now (and so everything queued after them).
    void Send(std::string bytes, size_t splitAt = 0, int gapMs = 0, int delayMs = 0);
    // Whether the port side is set to the instrument's line (a streaming
    // instrument sends regardless; a port at another rate hears noise).
    bool PortMatches() const;
    // The rate the port side is set to (0: unreadable), and whether its
    // settings are the instrument's line whether the line is checked or not
    // (for a unit that keeps its own record of what came at which rate).
    unsigned PortBaud() const;
    bool LineIsInstruments(std::string* why = nullptr) const;
    // The next `count` bytes are data, not commands (a value sent bare after
    // a prompt); `then` answers them with arg() holding the bytes. When they
    // are not all there within timeoutMs, the instrument drops what came and
    // goes back to reading commands. `name` keys faults for that answer.
    void ExpectRaw(size_t count, int timeoutMs, std::string name, DollarHandler then);

private:
    friend class DollarSim;
    DollarCall(DollarSim& sim, double now, double elapsed, std::string command, std::string arg);
    DollarSim& sim_;
    double now_, elapsed_;
    std::string command_, arg_;
};

// A way to misbehave for one command (or for every command). Silence and a
// replacement line stand for a command the instrument never took, so its
// state stays unless takeEffect says otherwise; the other faults damage a
// reply the instrument did give, after the command took effect.
struct DollarFault {
    bool silent = false;
    DollarReply reply;          // this line instead of the real one
    std::optional<bool> takeEffect;
    int delayMs = 0;            // before the first byte
    size_t splitAt = 0;         // > 0: that many bytes, a pause of splitGapMs, the rest
    int splitGapMs = 50;
    bool garble = false;        // every byte but the end byte turned into noise above 0x7F
    size_t overLong = 0;        // the line filled up to this many bytes before its CR
    char fill = 'X';
    int nulAt = -1;             // >= 0: a NUL byte put in at this position
    bool noCr = false;          // the line goes out without its end byte (CR or the model's)
    bool refuse = false;        // the refusal of the "#" line: the three letters after the
                                // command's lead, then "ERR" ("FLwERR"); a command not taken
    bool badSum = false;        // the last character before the end byte changed (the check
                                // digits of a line that ends in a sum)
    // > 0: behind its reply the instrument keeps talking for this many bytes:
    // streamLine and the end byte over and over, or the fill byte without
    // end bytes when streamLine is empty.
    size_t stream = 0;
    std::string streamLine;
    int streamAfterMs = 0;      // > 0: the talk behind the reply begins this much later
    std::string lead;           // a line of its own sent just ahead of the reply, in one piece with it
    int skip = 0;               // leave this many matching commands alone first
    int times = -1;             // then apply this often (-1: for good)

    static DollarFault Silent();
    static DollarFault Late(int ms);
    static DollarFault Split(size_t at, int gapMs = 50);
    static DollarFault Garbled();
    static DollarFault Answer(std::string line);  // "$N", "$RNG", any odd line
    static DollarFault OverLong(size_t bytes = 1500);
    static DollarFault WithNul(int at = 1);
    static DollarFault NoCr();
    static DollarFault Refused();
    static DollarFault BadSum();
    static DollarFault Stream(size_t bytes, std::string line = {});
    // One line of the instrument's own, afterMs behind its reply.
    static DollarFault LineAfter(int afterMs, std::string line);
    // One line of the instrument's own right ahead of its reply.
    static DollarFault LineBefore(std::string line);
    DollarFault& Skip(int n) { skip = n; return *this; }
    DollarFault& Times(int n) { times = n; return *this; }
    DollarFault& TakeEffect(bool on) { takeEffect = on; return *this; }
};

// One thing that came over the line, with the time it was framed (ms of the
// simulator's steady clock, see RealNowMs, or of the clock StampWith gave)
// and what went back.
struct DollarEvent {
    enum class Kind { Command, Key, Raw };
    Kind kind = Kind::Command;
    double ms = 0;
    std::string text;    // the command without its terminator, the key byte, the raw bytes
    std::string reply;   // the bytes queued in answer (empty: none)
    bool known = false;  // a command of the table (or an awaited raw value)
    bool lineOk = true;  // false: the port was set otherwise; ignored
};

class DollarSim {
public:
    explicit DollarSim(DollarModel model);
    explicit DollarSim(std::string_view modelName);  // a model of dollar_models.h; throws when unknown
    virtual ~DollarSim();  // units built on it (HashSim) are held by a DollarSim pointer
    DollarSim(const DollarSim&) = delete;
    DollarSim& operator=(const DollarSim&) = delete;

    // Creates the pty pair and starts answering; false on failure.
    bool Start();
    // Stops answering and closes the pty; prompt and idempotent.
    void Stop();

    const std::string& path() const { return path_; }  // the port the program opens
    const DollarModel& model() const { return model_; }

    // The port side for tests that talk to the instrument themselves: the
    // pty opened raw at the instrument's line settings (or at `line`),
    // blocking, one byte satisfies a read. -1 on failure. The caller closes it.
    int OpenPort() const { return OpenPort(model_.line); }
    int OpenPort(const DollarLine& line) const;
    // Another program holds the port (open and locked) until FreePort().
    bool OccupyPort();
    void FreePort();

    // The instrument's state, by the names its model gives them. Unknown
    // names throw std::out_of_range, so a misspelt name fails the test.
    double Get(const std::string& name) const;
    long Int(const std::string& name) const;
    void Set(const std::string& name, double value);
    std::string Text(const std::string& name) const;
    void SetText(const std::string& name, std::string value);
    // A value that follows a function of the instrument clock (ms) from now on.
    void Drive(const std::string& name, std::function<double(double)> fn);

    // The instrument clock: real time since Start() unless a test takes it
    // over; AdvanceClock moves a taken-over clock and lets the instrument
    // catch up at once.
    void UseManualClock(double startMs = 0);
    void AdvanceClock(double ms);
    // The instrument does at once what its clock has brought so far, on the
    // caller's thread, and hands it to the port before this returns: a test
    // whose check must not hang on when the unit's own thread gets the CPU.
    void CatchUp();
    // The instrument clock from now on passes as `now` does (a test's rule
    // clock that skips the driver's sleeps), going on from where it stands;
    // null: the real clock again.
    void UseClock(std::function<double()> now);
    double InstrumentNowMs() const;
    double RealNowMs() const;  // the clock of DollarEvent::ms
    // The clock that stamps DollarEvent::ms from now on (a test that runs
    // the driver on a test clock states its spacing there); null: RealNowMs.
    void StampWith(std::function<double()> clock);

    // The instrument's line: what the port must match for an answer.
    void SetLine(const DollarLine& line);
    void CheckLine(bool on);

    // Faults for a command: the key is the whole command text ("$?DA"), a
    // table head ("$DLIMR" for every drift-limiter setting), the name given
    // to ExpectRaw, or "" for every command. Exact texts are looked at
    // first, then heads, then ""; a fault still skipping or used up leaves
    // the command to the next of these. Setting a key again replaces its
    // fault and starts its counts anew.
    void SetFault(const std::string& key, const DollarFault& fault);
    void ClearFaults();
    // Output that the port side does not take for this long is dropped
    // (a line that loses bytes); default 3000 ms.
    void SetStallLimitMs(int ms);
    // Bytes sent unasked, after what is queued.
    void Send(const std::string& bytes);
    // Throws away what is queued and not yet written (a late reply a test has
    // seen time out), so that it never reaches the port.
    void DropPending();
    // The program's waits on this unit end as soon as it is known to stay
    // quiet (sim/quiet_peers.h). A test that measures such a wait itself
    // hides that, and the waits run their time-outs out; false shows the
    // silences again for the waits it does not measure.
    void HideSilences(bool hide = true);

    // The unit hangs in the middle of what it is saying: of the output still
    // queued only the first `partial` bytes go out (a line broken off), and
    // from then on it answers nothing, sends nothing and its tick stands
    // still; bytes that come are recorded all the same. Revive() lets it go
    // on from its state as it was (streams resume from then, not catching up).
    void Hang(size_t partial = 0);
    void Revive();
    bool Hung() const;
    // The unit is switched off and on: output cut as by Hang(partial), a
    // half-framed command forgotten, every state value and text back to the
    // model's power-on value (Drive functions and faults stay); it goes on
    // at once from that state. Counted in PowerCycles().
    void PowerCycle(size_t partial = 0);
    size_t PowerCycles() const;

    // Every byte that came, every command (and raw value) framed, the key
    // bytes, the bytes that were neither, every write made to the port.
    std::string Received() const;
    std::vector<std::string> Commands() const;
    std::vector<DollarEvent> Log() const;
    std::string Keys() const;
    size_t KeyCount() const;
    std::string Stray() const;
    std::vector<std::string> Writes() const;
    std::string Sent() const;
    size_t CommandCount() const;
    size_t LineMismatches() const;
    std::string LastMismatch() const;  // what was set otherwise, for messages
    size_t DroppedBytes() const;

    // Waits (up to limitMs) for n commands, n key bytes, or an empty output
    // queue; true when it came.
    bool WaitForCommands(size_t n, int limitMs = 5000) const;
    bool WaitForKeys(size_t n, int limitMs = 5000) const;
    bool WaitIdle(int limitMs = 5000) const;
    // Waits until it has read every byte the program handed to its port so
    // far (known where the program's links report their writes, see
    // sim/quiet_peers.h); true when it has.
    bool WaitTaken(int limitMs = 5000) const;

private:
    friend class DollarCall;
    struct Chunk {
        double due;
        std::string bytes;
    };
    struct FaultSlot {
        std::string key;
        DollarFault fault;
        int seen = 0;
        int used = 0;
    };
    struct RawWait {
        size_t count = 0;
        double deadline = 0;  // real clock
        std::string name;
        DollarHandler then;
        std::string got;
    };

    void Run();
    void Feed(const char* data, size_t n);
    bool Heard(DollarEvent& ev);
    void Framed(const std::string& command);
    void KeyByte(char b);
    void RawDone();
    void Answer(DollarEvent& ev, const std::string& faultKey, const std::string& head, bool known,
                const std::function<DollarReply()>& handle);
    FaultSlot* FindFault(const std::string& exact, const std::string& head);
    const DollarCommand* Match(const std::string& command, std::string& arg) const;
    bool LineMatches(std::string& why) const;
    void Queue(const std::string& bytes, int delayMs, size_t splitAt, int gapMs);
    void CutOutput(size_t partial);
    void Wake();  // the thread's poll returns at once
    void Flush();
    void RunTick();
    double InstrumentNowLocked() const;
    double& Value(const std::string& name);
    std::string& TextRef(const std::string& name);
    template <class Pred>
    bool WaitUntil(Pred pred, int limitMs) const;
    template <class T>
    T Locked(const T& field) const {
        std::lock_guard<std::mutex> hold(mu_);
        return field;
    }

    DollarModel model_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1;   // held so that the controlling side never sees a hang-up
    int busy_ = -1;    // OccupyPort
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool running_ = false;  // the thread has started (under mu_)
    std::chrono::steady_clock::time_point start_;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::map<std::string, double> values_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::function<double(double)>> driven_;
    std::function<double()> stamp_;
    std::function<double()> followed_;
    double followedOffset_ = 0;
    mutable double followedLast_ = 0;
    bool manualClock_ = false;
    double manualMs_ = 0;
    double lastTick_ = 0;
    bool checkLine_ = true;
    bool hung_ = false;
    size_t powerCycles_ = 0;
    std::vector<FaultSlot> faults_;
    int stallLimitMs_ = 3000;

    bool inLine_ = false;
    char lineEnd_ = '\r';
    std::string line_;
    std::optional<RawWait> raw_;
    std::deque<Chunk> out_;
    double lastDue_ = 0;
    double blockedSince_ = -1;

    std::string received_, keys_, stray_, sent_;
    std::vector<std::string> writes_;
    std::vector<DollarEvent> log_;
    // For the silence probe (sim/quiet_peers.h): every byte read off the
    // port, and whether the model's tick is running now.
    uint64_t taken_ = 0;
    bool inTick_ = false;
    bool tickMayTalk_ = false;  // the model's answer as the running tick began
    bool hideSilences_ = false;
    bool MayTalkUnasked() const;  // under mu_
    int quietId_ = 0;
    double QuietMs(uint64_t sentToIt) const;
    // Whether its line talks only when answering (or not at all): then its
    // output queue is all it will say, and the queue may move ahead.
    bool LineFollowsQueue() const;  // under mu_
    double Skip(double ms);
    size_t commandCount_ = 0;
    size_t mismatches_ = 0;
    std::string lastMismatch_;
    size_t dropped_ = 0;
};

// The bytes as a port at the wrong rate or framing would see them: every
// byte turned into noise above 0x7F.
std::string DollarGarble(std::string bytes);

// printf into a std::string (the models format their replies with it).
std::string DollarFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The parts one after another, as "a" + b + ... would give them, built by
// appending: a literal put before a string is an insert, which g++ 12 warns
// of as an overlapping copy in optimised builds.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text += ... += parts);
    return text;
}

}  // namespace vsim
