// The host's end of a simulated instrument's line for the simulator's own
// tests: raw bytes out, raw bytes in, nothing of the program's serial code.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dollar/dollar_sim.h"

namespace vsim::test {

class PortTalk {
public:
    explicit PortTalk(const DollarSim& sim) : PortTalk(sim, sim.model().line) {}
    PortTalk(const DollarSim& sim, const DollarLine& line)
        : fd_(sim.OpenPort(line)), end_(sim.model().end), sim_(&sim), sentBefore_(sim.Sent().size()) {}
    // A port or socket opened elsewhere (taken over: closed here), lines
    // ended by `end`; with stopAtEnd, reading stops once the peer has gone.
    PortTalk(int fd, char end, bool stopAtEnd = false) : fd_(fd), end_(end), stopAtEnd_(stopAtEnd) {}
    ~PortTalk() {
        if (fd_ >= 0) close(fd_);
    }
    PortTalk(const PortTalk&) = delete;
    PortTalk& operator=(const PortTalk&) = delete;

    bool ok() const { return fd_ >= 0; }
    // 0 while the other side is there, else how it went: -1 an orderly
    // close, or the errno of the failed read (ECONNRESET for a reset).
    int ended() const { return ended_; }
    int fd() const { return fd_; }
    char end() const { return end_; }
    // Bytes handed out so far (read from the port and no longer pending).
    size_t taken() const { return got_ - pending_.size(); }

    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "write to the port failed";
            done += size_t(n);
        }
    }

    // Everything up to and including the next end byte (CR unless the
    // instrument's lines end otherwise), or after timeoutMs what came so far.
    std::string Line(int timeoutMs = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t cr = pending_.find(end_);
            if (cr != std::string::npos) {
                std::string line = pending_.substr(0, cr + 1);
                pending_.erase(0, cr + 1);
                return line;
            }
            if (!Fill(until)) return std::exchange(pending_, std::string());
        }
    }

    // The reply line to a command, without its end byte ("" and a failure when
    // nothing or no complete line came).
    std::string Ask(const std::string& command, int timeoutMs = 3000) {
        Write(command);
        std::string line = Line(timeoutMs);
        if (line.empty() || line.back() != end_) {
            ADD_FAILURE() << "no reply line to " << Printable(command) << ", got " << Printable(line);
            return line;
        }
        line.pop_back();
        return line;
    }

    // Whatever arrives within ms (all of it: waits the whole time).
    std::string Collect(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Fill(until)) {
        }
        return std::exchange(pending_, std::string());
    }

    // Everything the unit has sent since this port opened that the port has
    // not handed out yet, read as soon as it is there. The unit's own record
    // of what it wrote says how much, so a check for silence waits out no
    // time and a slow machine cannot cut it short. Only for a port opened on
    // a unit and read by nothing else (another port on the same unit would
    // take some of the bytes).
    std::string Drain() {
        std::string got;
        if (!sim_) {
            ADD_FAILURE() << "Drain needs a port opened on a simulated unit";
            return got;
        }
        for (;;) {
            // Idle first, then the count: what the count holds has all been
            // written, and nothing is left queued behind it.
            const bool idle = sim_->WaitIdle(5);
            const size_t sent = sim_->Sent().size() - sentBefore_;
            if (sent > taken()) {
                const size_t want = sent - taken();
                const std::string more = Read(want);
                got += more;
                if (more.size() < want) {
                    ADD_FAILURE() << want - more.size() << " bytes the unit wrote never came";
                    return got;
                }
            }
            if (idle) return got;
        }
    }

    // Bytes until `want` have come or timeoutMs passed.
    std::string Read(size_t want, int timeoutMs = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending_.size() < want && Fill(until)) {
        }
        std::string out = pending_.substr(0, want);
        pending_.erase(0, out.size());
        return out;
    }

    static std::string Printable(const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (c == '\r')
                out += "\\r";
            else if (c == '\n')
                out += "\\n";
            else if (c >= 0x20 && c < 0x7F)
                out += char(c);
            else
                out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        }
        return "\"" + out + "\"";
    }

private:
    // Reads what is there (waiting until `until`); false once the time is up.
    bool Fill(std::chrono::steady_clock::time_point until) {
        if (ended_ && stopAtEnd_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, size_t(n));
                got_ += size_t(n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ended_ = n == 0 ? -1 : errno;
            }
        }
        return true;
    }

    int fd_;
    char end_ = '\r';
    bool stopAtEnd_ = false;
    int ended_ = 0;
    std::string pending_;
    size_t got_ = 0;  // bytes ever read from the port
    const DollarSim* sim_ = nullptr;
    size_t sentBefore_ = 0;  // what the unit had sent when the port opened
};

// One command and the reply line it must get (both without the end byte).
struct Exchange {
    std::string command;
    std::string reply;
};

inline void RunScript(PortTalk& port, const std::vector<Exchange>& script) {
    for (const Exchange& x : script)
        EXPECT_EQ(port.Ask(x.command + port.end()), x.reply) << "command " << PortTalk::Printable(x.command);
}

// A fixture with one simulated instrument, started, and a port open on it
// at the instrument's line settings; the instrument's clock is the test's
// from before the start, so that no real time passes on it meanwhile (an
// oven would warm by the milliseconds a busy machine took).
class InstrumentTest : public ::testing::Test {
protected:
    explicit InstrumentTest(std::string_view model) : sim(model), started(Begin()), port(sim) {}
    explicit InstrumentTest(DollarModel model) : sim(std::move(model)), started(Begin()), port(sim) {}
    bool Begin() {
        sim.UseManualClock();
        return sim.Start();
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    DollarSim sim;
    bool started;
    PortTalk port;
};

}  // namespace vsim::test
