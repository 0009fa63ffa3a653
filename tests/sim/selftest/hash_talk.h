// What the self-tests of the "#" units share: a unit on its pty with the
// test's clock, scripted exchanges and streamed lines read off the port,
// and the sums and status-block bytes as a station reads them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim::test {

// The 16-bit sum of the bytes as four upper-case hex digits.
inline std::string Sum16(const std::string& span) {
    unsigned s = 0;
    for (unsigned char b : span) s += b;
    char out[8];
    std::snprintf(out, sizeof out, "%04X", s & 0xFFFF);
    return out;
}

// Byte i of the hex block that follows a status line's three letters.
inline unsigned BlockByte(const std::string& line, size_t i) {
    return unsigned(std::strtoul(line.substr(3 + 2 * i, 2).c_str(), nullptr, 16));
}

// A "#" unit of that name, its streams held (streaming 0) until the test lets them go.
inline DollarModel QuietModel(const char* name) {
    DollarModel m = HashModelNamed(name);
    for (auto& [key, value] : m.values)
        if (key == "streaming") value = 0;
    return m;
}

// A "#" unit started on the test's clock with a port open on it.
class HashLineTest : public InstrumentTest {
protected:
    explicit HashLineTest(const char* model) : InstrumentTest(HashModelNamed(model)) {}
    void Script(const std::vector<Exchange>& script) { RunScript(port, script); }
    // The next line from the unit without its LF.
    std::string Next() {
        std::string line = port.Line();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
};

// A streaming unit held silent until Run lets it go, on the test's clock
// from before its start (so no sample goes out on the real clock).
class StreamingUnitTest : public ::testing::Test {
protected:
    explicit StreamingUnitTest(const char* name) : sim(QuietModel(name)), started(Begin()), port(sim) {}
    bool Begin() {
        sim.UseManualClock(0);
        return sim.Start();
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    // What the unit sends in the next `ms` of its clock, `bytes` of it.
    std::string Run(double ms, size_t bytes) {
        sim.Set("streaming", 1);
        sim.AdvanceClock(ms);
        return port.Read(bytes);
    }
    HashSim sim;
    bool started;
    PortTalk port;
};

}  // namespace vsim::test
