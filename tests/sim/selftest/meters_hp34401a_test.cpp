// The simulated multimeters: the 34401A's identity and calibration string,
// its configure commands and the readings it pushes after READ?, and the
// LAN model measuring into its memory, read as a definite-length block.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/meters/hp34401a_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Talks to two simulated multimeters on a manual clock, so that readings appear only when a test
// asks for them or advances the time. Say sends one command and returns what has arrived, while
// later pushed readings are drained from the port directly. The derived fixture picks the LAN
// model, which stores its readings until they are fetched.
class Hp34401a : public ::testing::Test {
protected:
    explicit Hp34401a(int lan = 0) : sim(Hp34401aModel(lan)) {}
    void SetUp() override {
        sim.UseManualClock(0);
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    std::string Say(const std::string& cmd) {
        const size_t before = sim.CommandCount();
        port->Write(cmd + "\n");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port->Drain();
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Hp34401a, IdentityConfigureAndThePushedReadings) {
    EXPECT_EQ(Say("*IDN?"), "HEWLETT-PACKARD,34401A,0,11-5-2\n");
    EXPECT_EQ(Say("CAL:STR?"), "\"SN:3146A12345\"\n");
    EXPECT_EQ(Say("SYST:RWL"), "");
    EXPECT_EQ(Say("CONF:RES MAX,DEF"), "");
    EXPECT_EQ(sim.Get("function"), 4);
    EXPECT_EQ(sim.Get("range"), 2);
    EXPECT_EQ(Say("CONF:TEMP DEF"), "");
    EXPECT_EQ(sim.Get("function"), 9);
    // The bad range gets no reply; it is found only in the error queue, and reading the error
    // removes it.
    EXPECT_EQ(Say("CONF:VOLT:DC SOME,DEF"), "");
    EXPECT_EQ(Say("SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(Say("SYST:ERR?"), "+0,\"No error\"\n");
    EXPECT_EQ(Say("STAT:OPER:COND?"), "+0\n");
    EXPECT_EQ(Say("READ?"), "+1.23456789E+00,");  // the first reading at once
    // A reading follows every 200 ms, so 400 ms bring two, each ended by a comma.
    sim.AdvanceClock(400);
    EXPECT_EQ(port->Drain(), "+1.23456789E+00,+1.23456789E+00,");
    sim.Set("overload", 1);
    sim.AdvanceClock(200);
    EXPECT_EQ(port->Drain(), "+9.90000000E+37,");
    EXPECT_EQ(Say("*CLS"), "");  // any command ends the stream
    sim.AdvanceClock(1000);
    EXPECT_EQ(port->Drain(), "");
    EXPECT_EQ(sim.Get("remote"), 1);
}

TEST_F(Hp34401a, DeviceClearByteEndsTheStreamAndIsNoCommand) {
    EXPECT_EQ(Say("READ?"), "+1.23456789E+00,");
    port->Write("\x03");
    // The clear byte does not count as a command, so Say cannot wait for it; this polls for up to
    // 600 x 5 ms = 3 s.
    for (int i = 0; i < 600 && sim.Get("device_clears") != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sim.Get("device_clears"), 1);
    sim.AdvanceClock(1000);
    EXPECT_EQ(port->Drain(), "");
    EXPECT_EQ(Say("*IDN?"), "HEWLETT-PACKARD,34401A,0,11-5-2\n");
}

class Hp34465a : public Hp34401a {
protected:
    Hp34465a() : Hp34401a(1) {}
};

TEST_F(Hp34465a, MeasuresIntoItsMemoryReadAsABlock) {
    EXPECT_EQ(Say("*IDN?"), "Keysight Technologies,34465A,MY3146A12345,A.02.14-02.40-02.14\n");
    // An empty memory is a block too: one length digit, and the length 0.
    EXPECT_EQ(Say("R?"), "#10\n");
    EXPECT_EQ(Say("INIT"), "");
    EXPECT_EQ(Say("STAT:OPER:COND?"), "+16\n");
    sim.AdvanceClock(400);
    // Two readings of 15 characters and a comma make 31 bytes, so the header is #231: two length
    // digits, then 31. Reading them empties the memory.
    EXPECT_EQ(Say("R?"), "#231+1.23456789E+00,+1.23456789E+00\n");
    EXPECT_EQ(Say("R?"), "#10\n");
    EXPECT_EQ(Say("ABOR"), "");
    EXPECT_EQ(Say("STAT:OPER:COND?"), "+0\n");
}

}  // namespace
}  // namespace vsim::meters
