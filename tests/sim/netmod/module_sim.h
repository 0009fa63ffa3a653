// A simulated network module of either generation: it takes request frames
// (frame A: magic CD F1, little-endian; frame B: magic 67 1E, big-endian;
// see frames.h), answers each with one reply frame that echoes the sequence
// number and the command (or carries a status code), pushes frames of its
// own when its model streams, and records everything. It sits on a loopback
// TCP port (Start) or on a pseudo-terminal at the module's serial rate
// (StartPty); the module is the same on both. It knows the service commands
// every module of its generation has; the module models (gen2_module.h,
// gen1_module.h and the files they list) add their own tables, and a test
// adds or replaces commands with On().
//
// How a test drives it:
//   vsim::netmod::ModuleSim module(vsim::netmod::Proto::A);
//   ASSERT_TRUE(module.Start("127.0.0.2", 0));   // or port 10001 for a fixed one
//   link.host = "127.0.0.2"; link.port = module.port();
//   //   or: ASSERT_TRUE(module.StartPty(115200)); map COM3 to module.path()
//   module.On(0x0123, [](const Frame& rq) { return Reply::Data("..."); });
//   module.SetFault(0x0123, FrameFault::BadCrc().Times(1));
//   ... run the driver ...
//   EXPECT_EQ(module.Requests()[0].bytes, expectedRequestBytes);
//   module.Stop();   // the destructor does it too
//
// Requests:
//   Bytes that start no request frame (a wrong magic, or a header that
//   announces more data than a frame can carry) are kept as stray (Stray())
//   and the module looks for the next request magic. A request whose CRC
//   fails is recorded (crcOk false) and not answered. An unknown command is
//   answered with status 0x8006 (SetUnknownStatus changes it; nullopt: no
//   answer). Several connections may be open at once; each reply goes to the
//   connection its request came on, pushed frames to the newest one.
//   On a pty the module only hears a port set to its line (rate, stop bits,
//   handshake, no echo): bytes sent at another rate are noise to it (counted
//   in LineMismatches, their rates kept in PortRates), and what it sends
//   itself reaches such a port garbled.
//
// Service commands, frame A:
//   4      advanced description: 20 bytes, the text zero-padded
//   6      user's own text: 20 bytes, likewise
//   7      takes the first 20 data bytes as the user's own text; no data
//   81     beep: u16 kind (recorded, see Beeps()); no data
//   83     stop error sound (counted, StopSounds()); no data
//   0x0900 module query: Gen1Description of the identity (192 bytes)
//   0x09BB configuration query: answered with cmd 0x0900 and the same block
// Service commands, frame B:
//   4, 6, 7, 81 (one byte kind), 83 as above
//   18     board record: request byte = board index; 60 bytes (status 0x8006
//          for a board it does not have)
//   34     network status: 34 bytes
//   52     device log: request u16 first, u16 most; reply u16 first, u16 n,
//          n records of 28 bytes from entry `first` on
//   56     component log: the same with 128-byte records
//
// Faults of replies (SetFault, per command or -1 for every command; the
// first matching fault applies, with Skip/Times counts as in the line
// simulators), and of pushed frames (SetStreamFault, per packet command or
// -1), from the same list:
//   Silent (a pushed frame is dropped), Late(ms), Split(at, gapMs), BadCrc,
//   Garbled (every byte noise), LengthField(n) (the header announces n data
//   bytes, e.g. 0x4001), Stray(bytes) (sent before the frame),
//   WrongSequence, Status(code), Command(code) (a reply of another command),
//   Truncated(keep) (only the first bytes go out), Reset (the connection is
//   reset instead), ResetAfter(keep) (keep bytes, then a reset: mid-stream
//   on a pushed frame), ShortData(n) / ExtraData(bytes) (a well-formed frame
//   whose data are cut or padded), Patch(at, bytes) / PatchNum(at, value,
//   width) (data bytes overwritten, numbers in the generation's order: a
//   count or length field that lies).
// Output as a whole: StallOutput(ms) holds everything (replies and pushed
// frames) for a while and then lets it out at once, or drops it.
//
// The module clock (ModuleNowMs) drives everything the models do on their
// own (streams, FIFOs, heating, moves): real time, real time times a factor
// (SetClockScale: 10 runs a module ten times faster, so a test need not
// wait for slow rates), or a clock the test moves (UseManualClock,
// AdvanceClock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/netmod/frames.h"

namespace vsim::netmod {

struct Reply {
    std::optional<uint16_t> status;  // this code in the cmd field instead of the echo
    std::string data;
    static Reply Data(std::string d) { return Reply{std::nullopt, std::move(d)}; }
    static Reply Status(uint16_t code) { return Reply{code, {}}; }
};
// nullopt: the module says nothing. Handlers run on the module's thread
// with its lock held; they may read and change the model's state directly.
using FrameHandler = std::function<std::optional<Reply>(const Frame& request)>;

struct FrameFault {
    bool silent = false;
    int delayMs = 0;
    size_t splitAt = 0;
    int splitGapMs = 50;
    bool badCrc = false;
    bool garble = false;
    std::optional<uint16_t> lengthField;
    std::string stray;
    bool wrongSequence = false;
    std::optional<uint16_t> status;
    std::optional<uint16_t> command;
    std::optional<size_t> truncateAt;
    bool reset = false;              // with truncateAt: after those bytes
    std::optional<size_t> dataKeep;  // data cut to this many bytes
    std::string dataExtra;           // bytes added after the data
    struct DataPatch {
        size_t at = 0;
        std::string bytes;
        uint64_t value = 0;
        int width = 0;  // > 0: value in the generation's byte order, else bytes
    };
    std::vector<DataPatch> patches;
    int skip = 0;
    int times = -1;

    static FrameFault Silent();
    static FrameFault Late(int ms);
    static FrameFault Split(size_t at, int gapMs = 50);
    static FrameFault BadCrc();
    static FrameFault Garbled();
    static FrameFault LengthField(uint16_t announced);
    static FrameFault Stray(std::string bytes);
    static FrameFault WrongSequence();
    static FrameFault Status(uint16_t code);
    static FrameFault Command(uint16_t code);
    static FrameFault Truncated(size_t keep);
    static FrameFault Reset();
    static FrameFault ResetAfter(size_t keep);
    static FrameFault ShortData(size_t keep);
    static FrameFault ExtraData(std::string bytes);
    static FrameFault Patch(size_t at, std::string bytes);
    static FrameFault PatchNum(size_t at, uint64_t value, int width);
    FrameFault& Skip(int n) { skip = n; return *this; }
    FrameFault& Times(int n) { times = n; return *this; }
    // Faults combine: FrameFault::Late(200).And(FrameFault::BadCrc()).
    FrameFault& And(const FrameFault& other);
};

// One request as it came: the frame, when (ms of the module's steady
// clock, see RealNowMs), on which connection (0 on a pty) and, on a pty, at
// which rate the port side was set.
struct Heard {
    Frame frame;
    double ms = 0;
    int conn = 0;
    unsigned baud = 0;
};

class ModuleSim {
public:
    explicit ModuleSim(Proto proto);
    virtual ~ModuleSim();
    ModuleSim(const ModuleSim&) = delete;
    ModuleSim& operator=(const ModuleSim&) = delete;

    Proto proto() const { return proto_; }

    // ---- where it sits -------------------------------------------------------
    // A listener on address:port (port 0: a free one, see port()); only
    // loopback addresses. False when the address or port cannot be had.
    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    // A pseudo-terminal whose port side (path()) the program opens as its
    // serial port; the module hears only a port set to `baud`.
    bool StartPty(unsigned baud = 115200);
    // Closes everything; prompt and idempotent. A derived model calls it in
    // its own destructor (its handlers must not run after it is gone).
    void Stop();
    bool Running() const;

    const std::string& address() const;  // TCP
    uint16_t port() const;
    const std::string& path() const;     // pty ("" on TCP)
    unsigned lineBaud() const { return baud_; }
    // The port side opened raw at `baud` (the module's rate when 0), for
    // tests that talk to the module themselves; -1 on failure or on TCP.
    int OpenPort(unsigned baud = 0) const;
    // Whether the pty module checks the port's line (default on).
    void CheckLine(bool on);

    // TCP only (harmless elsewhere): connections accepted and open now,
    // reset (RST) or close them all, refuse new ones, and the time output
    // may wait for a peer that does not read before it is dropped.
    size_t Accepted() const;
    size_t Open() const;
    bool WaitOpen(size_t n, int limitMs = 5000) const;  // until n connections are open
    void Reset();
    void Hangup();
    void SetAccepting(bool on);
    // TCP only: a program's waits end at once while the module has answered
    // all it was sent and holds nothing back (sim/quiet_peers.h), for a
    // module whose model pushes nothing of its own.
    void TellSilences();
    void SetStallLimitMs(int ms);

    // ---- the table -----------------------------------------------------------
    void On(uint16_t cmd, FrameHandler handler);
    void SetUnknownStatus(std::optional<uint16_t> status);
    void SetFault(int cmd, const FrameFault& fault);
    void SetStreamFault(int cmd, const FrameFault& fault);
    void ClearFaults();
    // Nothing goes out for ms (real time); what falls due meanwhile follows
    // at once afterwards, or is dropped.
    void StallOutput(int ms, bool drop = false);
    // Bytes sent unasked (to the newest connection), after what is queued.
    void Send(const std::string& bytes);

    // ---- records -------------------------------------------------------------
    std::vector<Frame> Requests() const;  // in order, good and bad
    std::vector<Heard> Log() const;
    std::vector<uint16_t> Commands() const;  // command of every good request
    size_t RequestCount() const;
    size_t Count(uint16_t cmd) const;        // good requests of a command
    bool WaitForRequests(size_t n, int limitMs = 5000) const;
    bool WaitForCommand(uint16_t cmd, size_t n = 1, int limitMs = 5000) const;
    // Until n bytes have come in all (heard or not: on a pty at another
    // rate the module takes them in and drops them).
    bool WaitReceived(size_t n, int limitMs = 5000) const;
    std::string Stray() const;
    std::string Received() const;  // every byte that came, in order
    std::string Sent() const;      // every byte the module put out
    std::vector<unsigned> PortRates() const;  // pty: rates bytes came at, repeats merged
    size_t LineMismatches() const;            // pty: bytes heard at another line setting
    size_t PushedFrames() const;              // frames the module sent unasked
    // Bytes handed to one connection (0 on a pty), so a reader knows how
    // much is on its way; and the id of the index-th connection accepted
    // (waits for it up to limitMs; -1 when none came; 0 on a pty).
    size_t SentOn(int conn) const;
    int Connection(size_t index, int limitMs = 5000) const;
    // Waits (up to limitMs) until pred(), evaluated under the module's lock,
    // holds; pred must not call the module's own functions (they take the lock).
    bool WaitUntil(const std::function<bool()>& pred, int limitMs = 5000) const;
    bool WaitIdle(int limitMs = 5000) const;  // no output waiting
    // Waits until the module's thread has made n more passes (so that the
    // module has seen the clock as it stands now).
    bool WaitTicks(int n = 2, int limitMs = 5000) const;
    double RealNowMs() const;                 // ms since the module was made

    // ---- the module clock ------------------------------------------------------
    double ModuleNowMs() const;
    void SetClockScale(double factor);
    void UseManualClock(double startMs = 0);
    // Moves the manual clock and runs the model's pass for the new time at
    // once: what falls due is queued before AdvanceClock returns.
    void AdvanceClock(double ms);
    // The delays of Late and Split faults (real time, not the module clock)
    // times factor: a test that only needs a reply late, not late by so
    // much, runs them short.
    void SetFaultDelayScale(double factor);

    // ---- service state -----------------------------------------------------------
    void SetIdentity(const Gen1Identity& id);
    void SetUserSpec(const std::string& text);
    std::string UserSpec() const;  // the 20 bytes it holds
    void SetAdvSpec(const std::string& text);
    std::vector<unsigned> Beeps() const;
    int StopSounds() const;
    void SetBoards(std::vector<Gen2Board> boards);
    void SetNetStatus(const std::string& block34);
    void SetLog(std::vector<Gen2LogEntry> entries);
    void SetCompLog(std::vector<Gen2CompLogEntry> entries);

protected:
    // For the models. Everything below runs with mu_ held: the handlers, the
    // hooks, and the models' knobs, which take it with Locked().
    std::unique_lock<std::mutex> Locked() const { return std::unique_lock<std::mutex>(mu_); }
    // A frame the module sends on its own (reply magic), through the stream faults.
    void PushLocked(uint16_t cmd, const std::string& data, uint16_t seq = 0);
    double NowLocked() const;  // module clock
    void ChangedLocked() { changed_.notify_all(); }
    // Called on every pass of the module's thread (every few ms) and when a
    // connection comes or goes; the module clock's time in ms.
    virtual void OnTickLocked(double /*now*/) {}
    virtual void OnConnectLocked() {}
    virtual void OnDisconnectLocked() {}
    const Gen1Identity& IdentityLocked() const { return identity_; }
    // Bytes that started no request frame so far, and TCP connections open now.
    const std::string& StrayLocked() const { return stray_; }
    size_t OpenLocked() const { return open_; }
    const std::vector<Gen2Board>& BoardsLocked() const { return boards_; }
    std::vector<Gen2LogEntry>& LogLocked() { return log_; }
    const std::vector<Gen2LogEntry>& LogLocked() const { return log_; }
    std::vector<Gen2CompLogEntry>& CompLogLocked() { return compLog_; }
    const std::vector<Gen2CompLogEntry>& CompLogLocked() const { return compLog_; }

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;

private:
    class Carrier;
    class TcpCarrier;
    class PtyCarrier;
    friend class TcpCarrier;
    friend class PtyCarrier;
    struct FaultSlot {
        int cmd;
        FrameFault fault;
        int seen = 0;
        int used = 0;
    };
    struct Out {
        double due;
        int conn;
        std::string bytes;
        bool reset = false;
    };
    // The carrier's side, with the carrier's own lock held.
    // Returns the connection the bytes went to (0 on a pty), -1 for none.
    using Emit = std::function<int(int conn, const std::string& bytes, bool reset)>;
    void Feed(int conn, const std::string& bytes, unsigned baud, bool lineOk, const Emit& emit);
    void Tick(const Emit& emit);
    void Connected(int conn);
    void Closed(int conn);

    void Handle(int conn, const Frame& rq);
    void Emitted(int conn, std::string bytes, const FrameFault* f, bool reset = false);
    void Release(const Emit& emit);
    const FrameFault* FindFault(std::vector<FaultSlot>& slots, uint16_t cmd);
    std::string Build(uint16_t magic, uint16_t seq, uint16_t cmd, std::string data, const FrameFault* f) const;
    void InstallServiceCommands();

    Proto proto_;
    std::unique_ptr<Carrier> carrier_;
    unsigned baud_ = 0;
    bool running_ = false;
    bool checkLine_ = true;

    std::map<uint16_t, FrameHandler> handlers_;
    std::optional<uint16_t> unknownStatus_ = kStatusInvalid;
    std::vector<FaultSlot> faults_;
    std::vector<FaultSlot> streamFaults_;
    std::map<int, std::string> pending_;
    std::vector<Out> out_;
    double lastDue_ = 0;
    double stalledUntil_ = -1;
    bool stallDrops_ = false;

    std::vector<Heard> requests_;
    std::string stray_, received_, sent_;
    std::vector<unsigned> rates_;
    size_t mismatches_ = 0;
    size_t pushed_ = 0;
    size_t accepted_ = 0, open_ = 0;
    std::vector<int> connIds_;
    std::map<int, size_t> sentOn_;
    uint64_t ticks_ = 0;

    // The clock: module time = base + (real - realBase) x scale, or manual.
    double clockBase_ = 0, realBase_ = 0, scale_ = 1;
    double faultDelayScale_ = 1;
    bool manual_ = false;

    Gen1Identity identity_;
    std::string userSpec_ = std::string(20, '\0');
    std::string advSpec_;
    std::vector<unsigned> beeps_;
    int stopSounds_ = 0;
    std::vector<Gen2Board> boards_;
    std::string netStatus_;
    std::vector<Gen2LogEntry> log_;
    std::vector<Gen2CompLogEntry> compLog_;

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vsim::netmod
