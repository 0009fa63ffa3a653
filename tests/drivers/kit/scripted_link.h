// The other end of a driver's serial link as a script: each step the bytes
// the driver must send and the bytes that come back. For parsers and
// sequences whose exact traffic matters more than an instrument's state
// (a simulator in tests/sim/ models the instrument instead).
//
// The script plays on a pseudo-terminal, so the driver's whole path runs:
// the platform's serial port, the link's transaction, its logging. Bytes
// are matched in order; a step whose bytes differ is recorded as a mismatch
// and still answered, so a test sees every difference at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtest {
struct Pty;
}

namespace drvtest {

struct ScriptStep {
    std::string expect;  // exactly what the driver sends
    std::string reply;   // sent back once it came; empty: silence
    int delayMs = 0;     // before the reply
};

class ScriptedLink {
public:
    explicit ScriptedLink(std::vector<ScriptStep> script);
    ~ScriptedLink();
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    // The pseudo-terminal the driver's port opens; false on failure.
    bool Start();
    void Stop();
    const std::string& path() const;

    // Waits (up to limitMs) until every step has been played.
    bool WaitDone(int limitMs = 5000) const;
    // Every byte the driver sent so far.
    std::string Received() const;
    // "step N: expected X, got Y" for each step that differed, and the bytes
    // sent after the script ended.
    std::vector<std::string> Mismatches() const;

private:
    void Run();
    void Take(const char* bytes, size_t n);

    std::vector<ScriptStep> script_;
    size_t step_ = 0;
    std::string pending_;
    std::string received_;
    std::vector<std::string> mismatches_;
    mutable std::mutex lock_;
    std::unique_ptr<vtest::Pty> pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace drvtest
