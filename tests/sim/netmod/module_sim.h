// A simulated network module of either generation on a loopback TCP port:
// it takes request frames (frame A: magic CD F1, little-endian; frame B:
// magic 67 1E, big-endian; see frames.h), answers each with one reply frame
// that echoes the sequence number and the command (or carries a status
// code), and records every request. It knows the service commands every
// module of its generation has; a test adds or replaces commands with On().
//
// How a test drives it:
//   vsim::netmod::ModuleSim module(vsim::netmod::Proto::A);
//   ASSERT_TRUE(module.Start("127.0.0.2", 0));   // or port 10001 for a fixed one
//   link.host = "127.0.0.2"; link.port = module.port();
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
//   connection its request came on.
//
// Service commands, frame A:
//   4      advanced description: 20 bytes, the text zero-padded
//   6      user's description: 20 bytes, likewise
//   7      takes the first 20 data bytes as the user's description; no data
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
// Faults (SetFault, per command or -1 for every command; the first matching
// fault applies, with Skip/Times counts as in the line simulators):
//   Silent, Late(ms), Split(at, gapMs), BadCrc, LengthField(n) (the header
//   announces n data bytes, e.g. 0x4001), Stray(bytes) (sent before the
//   reply), WrongSequence, Status(code), Truncated(keep) (only the first
//   bytes of the reply go out), Reset (the connection is reset instead of
//   answered), ResetAfter(keep) (keep bytes of the reply, then a reset).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/netmod/frames.h"
#include "sim/netmod/tcp_sim.h"

namespace vsim::netmod {

struct Reply {
    std::optional<uint16_t> status;  // this code in the cmd field instead of the echo
    std::string data;
    static Reply Data(std::string d) { return Reply{std::nullopt, std::move(d)}; }
    static Reply Status(uint16_t code) { return Reply{code, {}}; }
};
// nullopt: the module says nothing.
using FrameHandler = std::function<std::optional<Reply>(const Frame& request)>;

struct FrameFault {
    bool silent = false;
    int delayMs = 0;
    size_t splitAt = 0;
    int splitGapMs = 50;
    bool badCrc = false;
    std::optional<uint16_t> lengthField;
    std::string stray;
    bool wrongSequence = false;
    std::optional<uint16_t> status;
    std::optional<size_t> truncateAt;
    bool reset = false;              // with truncateAt: after those bytes
    int skip = 0;
    int times = -1;

    static FrameFault Silent();
    static FrameFault Late(int ms);
    static FrameFault Split(size_t at, int gapMs = 50);
    static FrameFault BadCrc();
    static FrameFault LengthField(uint16_t announced);
    static FrameFault Stray(std::string bytes);
    static FrameFault WrongSequence();
    static FrameFault Status(uint16_t code);
    static FrameFault Truncated(size_t keep);
    static FrameFault Reset();
    static FrameFault ResetAfter(size_t keep);
    FrameFault& Skip(int n) { skip = n; return *this; }
    FrameFault& Times(int n) { times = n; return *this; }
};

class ModuleSim : public TcpSim {
public:
    explicit ModuleSim(Proto proto);
    ~ModuleSim() override;

    Proto proto() const { return proto_; }

    void On(uint16_t cmd, FrameHandler handler);
    void SetUnknownStatus(std::optional<uint16_t> status);
    void SetFault(int cmd, const FrameFault& fault);
    void ClearFaults();

    std::vector<Frame> Requests() const;  // in order, good and bad
    size_t RequestCount() const;
    bool WaitForRequests(size_t n, int limitMs = 5000) const;
    std::string Stray() const;

    // The module's state.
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
    void OnBytes(int conn, const std::string& bytes) override;
    void OnClosed(int conn) override;

private:
    struct FaultSlot {
        int cmd;
        FrameFault fault;
        int seen = 0;
        int used = 0;
    };
    void Handle(int conn, const Frame& rq);
    const FrameFault* FindFault(uint16_t cmd);
    void InstallServiceCommands();

    Proto proto_;
    std::map<uint16_t, FrameHandler> handlers_;
    std::optional<uint16_t> unknownStatus_ = kStatusInvalid;
    std::vector<FaultSlot> faults_;
    std::map<int, std::string> pending_;
    std::vector<Frame> requests_;
    std::string stray_;

    Gen1Identity identity_;
    std::string userSpec_ = std::string(20, '\0');
    std::string advSpec_;
    std::vector<unsigned> beeps_;
    int stopSounds_ = 0;
    std::vector<Gen2Board> boards_;
    std::string netStatus_;
    std::vector<Gen2LogEntry> log_;
    std::vector<Gen2CompLogEntry> compLog_;
};

}  // namespace vsim::netmod
