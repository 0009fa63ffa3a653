// A scripted instrument for tests: it reads commands ended by a terminator
// from a pseudo-terminal or a loopback TCP connection and answers each from a
// table of command -> reply entries, the way the real device would, and can
// also delay, drop, garble, split or cut off its replies.
//
// One simulator serves one line protocol family; the table is the dialogue.
// Commands without an entry get no answer (a device that ignores them).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vsim {

struct SimEntry {
    enum class Act {
        Answer,  // send the reply (after delayMs, split as asked)
        Drop,    // read the command and say nothing
        Hangup,  // TCP: reset the connection; pty: close the controlling side
    };
    std::string command;  // without its terminator; "*" answers any command
    std::string reply;    // sent as it stands (include the reply terminator)
    Act act = Act::Answer;
    int delayMs = 0;      // before the first byte
    size_t splitAt = 0;   // > 0: send that many bytes, pause splitGapMs, send the rest
    int splitGapMs = 20;
    bool garble = false;  // every byte but a final terminator turned into noise above 0x7F
    int times = -1;       // how often the entry applies (-1 always); then the next match
};

class InstrumentSim {
public:
    explicit InstrumentSim(std::vector<SimEntry> table, char commandTerminator = '\r');
    ~InstrumentSim();
    InstrumentSim(const InstrumentSim&) = delete;
    InstrumentSim& operator=(const InstrumentSim&) = delete;

    // A pseudo-terminal: the port under test opens path(). False on failure.
    bool StartPty();
    // A listener on 127.0.0.1 at a free port: see port(). False on failure.
    bool StartTcp();
    void Stop();

    const std::string& path() const { return path_; }
    uint16_t port() const { return port_; }

    // Bytes sent to the port unasked (a device that streams or babbles).
    void Send(const std::string& bytes);
    // The commands received so far, without terminators.
    std::vector<std::string> Commands() const;
    size_t CommandCount() const { return count_.load(); }
    // Waits (up to limitMs) until n commands have come; true when they have.
    bool WaitForCommands(size_t n, int limitMs = 5000) const;
    // Waits until n commands have been answered in full (the last byte of
    // each reply written, or the command dropped).
    bool WaitForReplies(size_t n, int limitMs = 5000) const;
    // Over TCP: waits until the program's side has acknowledged every byte
    // written (they are in its stack, whether it has read them or not; a
    // stack may hold a small segment back until the last was acknowledged).
    // At once on a pty, or with no connection.
    bool WaitDelivered(int limitMs = 5000);

private:
    void Run();
    void Handle(const std::string& command);
    void WriteAll(const std::string& bytes);
    void CloseClient(bool reset);

    std::vector<SimEntry> table_;
    std::vector<int> used_;
    char term_;
    std::string path_;
    uint16_t port_ = 0;
    int master_ = -1;  // pty: the instrument's side
    int slave_ = -1;   // pty: held open so the master never sees a hang-up
    int listen_ = -1;  // tcp
    int client_ = -1;  // tcp: the accepted connection
    std::mutex ioLock_;
    mutable std::mutex logLock_;
    std::vector<std::string> commands_;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> replied_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string pending_;
};

}  // namespace vsim
