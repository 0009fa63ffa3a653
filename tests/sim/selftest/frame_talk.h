// The station's end of a simulated network module for the simulators' own
// tests: a loopback connection or the module's pty opened raw, requests
// written by hand, reply frames and pushed frames taken out of the byte
// stream with the frame reader of frames.h, nothing of the program's code.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/netmod/module_sim.h"
#include "sim/selftest/net_talk.h"

namespace vsim::test {

class FrameTalk {
public:
    // The module's own way in: its TCP port, or its pty at its line rate
    // (at `baud` when given: a port set otherwise).
    explicit FrameTalk(const netmod::ModuleSim& m, unsigned baud = 0)
        : m_(m), proto_(m.proto()), socket_(m.path().empty()) {
        const size_t before = m.Accepted();
        fd_ = socket_ ? ConnectTcp(m.address(), m.port()) : m.OpenPort(baud);
        if (fd_ < 0) return;
        // A new connection has had nothing yet; a pty may have had output
        // before the port was opened, which is not counted as on its way.
        conn_ = socket_ ? m.Connection(before) : 0;
        base_ = socket_ ? 0 : m.SentOn(0);
    }
    ~FrameTalk() {
        if (fd_ >= 0) close(fd_);
    }
    FrameTalk(const FrameTalk&) = delete;
    FrameTalk& operator=(const FrameTalk&) = delete;

    bool ok() const { return fd_ >= 0; }

    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send_or_write(bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "write to the module failed";
            done += size_t(n);
        }
    }

    // A request of the module's generation.
    void Request(uint16_t cmd, const std::string& data = {}, uint16_t seq = 0) {
        Write(netmod::Encode(proto_, netmod::RequestMagic(proto_), seq, cmd, data));
    }

    // The next frame with the reply magic (bytes before it are kept in
    // Skipped()); a frame with no bytes when none came in time.
    netmod::Frame Next(int timeoutMs = 2000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (bool last = false;; last = !Fill(until)) {
            netmod::Frame f;
            while (!buf_.empty()) {
                const int got = netmod::TakeFrame(proto_, netmod::ReplyMagic(proto_), buf_, 0xFFFF, f);
                if (got > 0) {
                    buf_.erase(0, f.bytes.size());
                    return f;
                }
                if (got == 0) break;
                skipped_ += buf_[0];
                buf_.erase(0, 1);
            }
            if (last) return netmod::Frame{};
        }
    }

    // The reply to a request: the next frame whose command is cmd or a
    // status code (pushed frames of other commands on the way are kept in
    // Pushed()).
    netmod::Frame Ask(uint16_t cmd, const std::string& data = {}, uint16_t seq = 0, int timeoutMs = 2000) {
        Request(cmd, data, seq);
        return Reply(cmd, timeoutMs);
    }
    netmod::Frame Reply(uint16_t cmd, int timeoutMs = 2000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count());
            netmod::Frame f = Next(std::max(left, 0));
            if (f.bytes.empty() || f.cmd == cmd || f.cmd >= 0x8000) return f;
            pushed_.push_back(f);
        }
    }

    // Every frame that comes within ms (waits the whole time).
    std::vector<netmod::Frame> Collect(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::vector<netmod::Frame> out;
        while (std::chrono::steady_clock::now() < until) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count());
            netmod::Frame f = Next(std::max(left, 1));
            if (!f.bytes.empty()) out.push_back(f);
        }
        return out;
    }

    // Raw bytes: whatever comes within ms, past what is buffered.
    std::string Raw(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Fill(until)) {
        }
        return std::exchange(buf_, std::string());
    }

    // Everything the module has sent this way until it has nothing more
    // waiting: it waits for the module to be idle, then reads exactly the
    // bytes the module handed to this connection (or pty), so no frame is
    // missed however slow the machine, and nothing waits for a silence.
    // Pushed frames in Pushed() that came before are not repeated.
    std::vector<netmod::Frame> Drain(int limitMs = 5000) {
        std::vector<netmod::Frame> out;
        Settle(limitMs);
        for (;;) {
            netmod::Frame f = Next(0);
            if (f.bytes.empty()) return out;
            out.push_back(f);
        }
    }
    // The same as raw bytes (what is left of the buffer included).
    std::string DrainRaw(int limitMs = 5000) {
        Settle(limitMs);
        return std::exchange(buf_, std::string());
    }

    std::vector<netmod::Frame>& Pushed() { return pushed_; }
    const std::string& Skipped() const { return skipped_; }
    bool Ended() const { return ended_; }

private:
    // A module that reset the connection must not raise SIGPIPE here.
    ssize_t send_or_write(const char* p, size_t n) {
        return socket_ ? send(fd_, p, n, MSG_NOSIGNAL) : write(fd_, p, n);
    }

    void Settle(int limitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        EXPECT_TRUE(m_.WaitIdle(limitMs)) << "the module's output never ran out";
        const size_t want = m_.SentOn(conn_) - base_;
        while (got_ < want && !ended_)
            if (!Fill(until)) break;
        EXPECT_TRUE(got_ >= want || ended_) << got_ << " of " << want << " bytes came";
    }

    bool Fill(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (ended_) return false;
        if (left.count() <= 0) {
            // No time left: take only what is there already.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) ReadSome();
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ReadSome();
        return true;
    }

    void ReadSome() {
        char b[8192];
        const ssize_t n = read(fd_, b, sizeof b);
        if (n > 0) {
            buf_.append(b, size_t(n));
            got_ += size_t(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended_ = true;
        }
    }

    const netmod::ModuleSim& m_;
    netmod::Proto proto_;
    bool socket_;
    int fd_ = -1;
    int conn_ = 0;
    size_t base_ = 0, got_ = 0;
    std::string buf_, skipped_;
    std::vector<netmod::Frame> pushed_;
    bool ended_ = false;
};

// A request (no data) from a port set to each of `bauds` on the module's
// pty: the module takes the bytes in and answers none of them.
inline void ExpectDeafAt(const netmod::ModuleSim& m, std::initializer_list<unsigned> bauds, uint16_t cmd) {
    for (unsigned baud : bauds) {
        SCOPED_TRACE(baud);
        const size_t before = m.Received().size();
        FrameTalk wrong(m, baud);
        ASSERT_TRUE(wrong.ok());
        wrong.Request(cmd);
        ASSERT_TRUE(m.WaitReceived(before + 12));
        EXPECT_EQ(wrong.DrainRaw(), "");
    }
}

// A module on a loopback port under the test's clock, with the station's
// end connected: what most module tests start from.
template <class Sim>
class ModuleOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        m.UseManualClock(0);
        ASSERT_TRUE(m.Start("127.0.0.2", 0));
        talk = std::make_unique<FrameTalk>(m);
        ASSERT_TRUE(talk->ok());
    }
    Sim m;
    std::unique_ptr<FrameTalk> talk;
};

// Numbers of a reply's data in the module's order.
inline uint64_t Num(const netmod::Frame& f, netmod::Proto p, size_t at, int bytes) {
    return netmod::GetNum(p, f.data, at, bytes);
}

}  // namespace vsim::test
