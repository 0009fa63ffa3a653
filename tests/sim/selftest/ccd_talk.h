// The host's end of a simulated CCD unit for the simulators' own tests: sums
// and hex fields read as the protocol states them, and a unit on its pty on
// the test's clock with a port open at its rate.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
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
        std::vector<std::string> lines;
        for (size_t i = 0; i < n; ++i) lines.push_back(port.Line(2000));
        std::string more = port.Collect(n ? 30 : 200);
        if (!more.empty()) lines.push_back(more);
        return lines;
    }
    CcdSim det;
    bool started;
    vsim::test::PortTalk port{det.line()};
};

}  // namespace vsim::ccd::test
