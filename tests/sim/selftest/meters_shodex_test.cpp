// The simulated refractive-index detector: LF-ended commands, replies ended
// by 0x1A, the settings each query reads back as the set commands left
// them, the count its signal is sent as, and NAK for what it refuses.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/shodex_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

class ShodexRi : public ::testing::Test {
protected:
    ShodexRi() : sim(ShodexRiModel()) {}
    void SetUp() override {
        sim.UseManualClock();
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    // Everything the unit says to a command ("" when it says nothing).
    std::string Set(const std::string& command) {
        const size_t before = sim.CommandCount();
        port->Write(command + "\n");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        sim.AdvanceClock(0);
        return port->Drain();
    }
    // A query's reply without the 0x1A that must end it.
    std::string Ask(const std::string& query) {
        std::string r = Set(query);
        EXPECT_TRUE(!r.empty() && r.back() == '\x1A') << test::PortTalk::Printable(r);
        if (!r.empty()) r.pop_back();
        return r;
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(ShodexRi, UnderKeyboardControlOnlyTheControlCommandIsTaken) {
    EXPECT_EQ(Ask("ER"), "ER,000000");
    EXPECT_EQ(Set("TS,40"), "\x15\x1A");
    EXPECT_EQ(Set("AZ"), "\x15\x1A");
    EXPECT_EQ(Set("IR,1"), "");
    EXPECT_EQ(Ask("ER"), "ER,000080");
    EXPECT_EQ(Set("TS,40"), "");
    EXPECT_EQ(sim.Get("refused"), 2);
}

TEST_F(ShodexRi, SetCommandsAreReadBackByTheQueries) {
    Set("IR,1");
    struct Case {
        const char* set;
        const char* query;
        const char* reply;
    };
    const Case cases[] = {
        {"TS,0", "CT", "CT,0,25"},
        {"TS,45", "CT", "CT,45,45"},
        {"BL,25", "CB", "CB,25"},
        {"IG,0", "CP", "CP,00,0C,+,0,04,01"},
        {"RG,c", "CP", "CP,00,0C,+,0,04,01"},
        {"RG,1", "CP", "CP,00,01,+,0,04,01"},
        {"PL,-", "CP", "CP,00,01,-,0,04,01"},
        {"SV,1", "CP", "CP,00,01,-,1,04,01"},
        {"RP,8", "CP", "CP,00,01,-,1,08,01"},
        {"SS,20", "CP", "CP,00,01,-,1,08,20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(Set(c.set), "");
        EXPECT_EQ(Ask(c.query), c.reply);
    }
    EXPECT_EQ(std::string(Ask("CP")).size(), 18u);
    for (const char* bad : {"TS,25", "TS,51", "IG,2", "RG,0", "RG,d", "PL,x", "SV,2", "RP,9", "SS,0", "BL,51", "TS,"})
        EXPECT_EQ(Set(bad), "\x15\x1A") << bad;
    EXPECT_EQ(Ask("XX"), "\x15");
    EXPECT_EQ(Ask("DM"), "DM,3FFF0,0,2BB10");
    EXPECT_EQ(Ask("CV"), "CV,RI-101,SHODEX,01,02,03,04,V2.10\r");
}

TEST_F(ShodexRi, TheSignalIsSentAsACountOnTheCalibrationConstants) {
    Set("IR,1");
    EXPECT_EQ(Ask("DC"), "DC,3FFF0");
    // RI-102, range 500: 117.19 uRIU is 4096 counts above A.
    sim.Set("model", 1);
    sim.Set("riu", 4096.0 * 5120 / 178960);
    EXPECT_EQ(Ask("DC"), "DC,40FF0");
    Set("AZ");
    EXPECT_EQ(Ask("DC"), "DC,3FFF0");
    EXPECT_EQ(sim.Get("autozeros"), 1);
    sim.Set("model", 0);
    Set("IG,0");
    sim.Set("riu", sim.Get("riu") + 1);  // 1 uRIU at range 125: B / 128 counts
    EXPECT_EQ(Ask("DC"), "DC,40566");  // 262128 + 178960 / 128, rounded
}

TEST_F(ShodexRi, TheCellFollowsItsSetTemperature) {
    Set("IR,1");
    sim.Set("temp_tau_ms", 1000);
    Set("TS,50");
    EXPECT_EQ(Ask("CT"), "CT,50,30");
    sim.AdvanceClock(10000);
    EXPECT_EQ(Ask("CT"), "CT,50,50");
}

}  // namespace
}  // namespace vsim::meters
