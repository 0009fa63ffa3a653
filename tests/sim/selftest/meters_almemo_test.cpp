// The simulated ALMEMO thermometers: commands without an end known by their
// shape, the echo, the function-selected "t0" lines, the measured values
// and sensor descriptions, each output ended by ETX.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/almemo_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

class Almemo : public ::testing::Test {
protected:
    explicit Almemo(int model = 0) : sim(AlmemoModel(model)) {}
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    std::string Say(const std::string& cmd) {
        const size_t before = sim.KeyCount();
        port->Write(cmd);
        EXPECT_TRUE(sim.WaitForKeys(before + cmd.size()));
        return port->Drain();
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Almemo, IdentityLinesByFunctionValuesAndSensors) {
    EXPECT_EQ(Say("t0"), "t0\r\n  A2490-2   V5.12   AHLBORN\r\n\x03");
    EXPECT_EQ(Say("f1"), "f1\r\n\x03");
    EXPECT_EQ(Say("t0"), "t0\r\nAMR 2490-2\r\n\x03");
    Say("f2");
    EXPECT_EQ(Say("t0"), "t0\r\nH12345678\r\n\x03");
    // The selection held for that "t0" only.
    EXPECT_EQ(Say("t0"), "t0\r\n  A2490-2   V5.12   AHLBORN\r\n\x03");
    EXPECT_EQ(Say("s"), "s\r\n 00: +021.35 \xB0" "C\r\n 01: +019.80 \xB0" "C\r\n\x03");
    sim.Set("sensor_b", 0);
    sim.Set("temp_a", -5.5);
    EXPECT_EQ(Say("s"), "s\r\n 00: -005.50 \xB0" "C\r\n\x03");
    Say("f4");
    EXPECT_EQ(Say("P15"), "P15\r\n00:NiCr-Ni K  Channel A\r\n\x03");
    EXPECT_EQ(Say("X"), "X\r\n\x03");
    EXPECT_EQ(Say("N1"), "N1\r\n\x03");
    EXPECT_EQ(Say("?"), "");
    EXPECT_EQ(sim.Get("setups"), 2);
}

class Almemo2190 : public Almemo {
protected:
    Almemo2190() : Almemo(1) {}
};

TEST_F(Almemo2190, NamesItsModel) { EXPECT_EQ(Say("t0"), "t0\r\n  A2190-2   V5.12   AHLBORN\r\n\x03"); }

}  // namespace
}  // namespace vsim::meters
