// The host's end of a simulated CCD unit for the simulators' own tests: sums
// and hex fields read as the protocol states them, what the unit wrote read
// without waiting out silences, and a unit on its pty on the test's clock
// with a port open at its rate.
//
// On the test clock a unit only writes when the clock moves or the host
// sends, so once the host's bytes are taken in and the engine's output queue
// has run empty, everything it will say is in Sent(): a test compares what
// came with that instead of listening for a while.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/ccd/ccd_sim.h"
#include "sim/selftest/port_talk.h"

namespace vsim::ccd::test {

// Arithmetic sum of the byte values.
inline uint32_t Sum(std::string_view s) {
    return std::accumulate(s.begin(), s.end(), 0u, [](uint32_t a, char c) { return a + uint8_t(c); });
}

// The hex number of n characters at `at`.
inline unsigned HexAt(const std::string& s, size_t at, size_t n) {
    return unsigned(std::strtoul(s.substr(at, n).c_str(), nullptr, 16));
}

// Waits (up to 5 s) until the unit has taken in `n` bytes in all.
inline bool TookIn(const DollarSim& line, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.Received().size() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The host's bytes, once the unit has taken them in (and queued whatever it
// answers).
inline void Tell(const DollarSim& line, vsim::test::PortTalk& port, const std::string& bytes) {
    const size_t had = line.Received().size();
    port.Write(bytes);
    EXPECT_TRUE(TookIn(line, had + bytes.size())) << "the unit did not take in " << bytes.size() << " bytes";
}

// What the unit wrote after the first `mark` bytes of its output, once its
// queue has run empty (delayed bytes included).
inline std::string SentSince(const DollarSim& line, size_t mark) {
    EXPECT_TRUE(line.WaitIdle()) << "the unit's output did not drain";
    const std::string sent = line.Sent();
    return sent.substr(std::min(mark, sent.size()));
}

// Everything the unit wrote that `port` (its only reader, open since the
// unit started) has not handed out yet, read while the unit writes it: a full
// port holds the unit back.
inline std::string TakeRest(const DollarSim& line, vsim::test::PortTalk& port) {
    const size_t from = port.taken();
    std::string got;
    for (;;) {
        const bool idle = line.WaitIdle(0);  // first: with an empty queue, Sent() is all there is
        const size_t sent = line.Sent().size();
        const size_t want = sent > from + got.size() ? sent - from - got.size() : 0;
        if (want > 0) {
            const std::string more = port.Read(want, 3000);
            got += more;
            if (more.size() < want) {
                ADD_FAILURE() << "bytes the unit wrote did not reach the port";
                break;
            }
        } else if (idle) {
            break;
        } else {
            line.WaitIdle(5);
        }
    }
    const std::string sent = line.Sent();
    EXPECT_EQ(got, sent.substr(std::min(from, sent.size()))) << "the port got other bytes than the unit wrote";
    return got;
}

class CcdLineTest : public ::testing::Test {
protected:
    explicit CcdLineTest(std::string_view name) : det(name), started(Prepare()) {}
    bool Prepare() {
        det.line().UseManualClock(0);
        return det.Start();
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    std::string Ask(const std::string& command) { return port.Ask(command + "\n"); }
    // The n unasked lines that come after the clock moved on by ms, and
    // whatever else comes right after them (as one more entry).
    std::vector<std::string> LinesAfter(double ms, size_t n) {
        det.line().AdvanceClock(ms);
        std::string rest = TakeRest(det.line(), port);
        std::vector<std::string> lines;
        for (size_t end; lines.size() < n && (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
            lines.push_back(rest.substr(0, end + 1));
        if (!rest.empty()) lines.push_back(rest);
        return lines;
    }
    CcdSim det;
    bool started;
    vsim::test::PortTalk port{det.line()};
};

}  // namespace vsim::ccd::test
