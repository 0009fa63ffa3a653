// The simulated mixing unit over its pty: "#" lines written by hand, the
// replies of each valve model, refusals and the counts of what it took.
#include "sim/unit/mixing_unit_sim.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"
#include "sim/unit/serial_server_sim.h"

namespace vsim {
namespace {

using test::PortTalk;

class MixingUnitSimTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, not in the order of this list: unit,
    // then started, then port. So the unit has been started before the port is opened on it;
    // moving port above started would break that.
    MixingUnitSimTest() : started(unit.Start()), port(unit) {}
    void SetUp() override {
        // A fatal assertion cannot be used in a constructor, so the result of Start() is kept
        // there and checked here. A failure at this point keeps the test body from running.
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    MixingUnitSim unit;
    bool started;
    PortTalk port;
};

TEST_F(MixingUnitSimTest, IdentityAndPortCodeOfEachModel) {
    struct Case {
        const char* code;
        const char* lastP1;  // the last letter valve 1 takes
        const char* lastP2;
        const char* beyondP1;
        const char* beyondP2;
    };
    const Case cases[] = {
        {"C06", "C", "06", "D", "07"}, {"C10", "C", "10", "D", "11"}, {"C12", "C", "12", "D", "13"},
        {"D12", "D", "12", "E", "13"}, {"D06", "D", "06", "E", "07"},
    };
    // One unit goes through the five models in turn, so its write counts run on from case to case.
    // The two reads at the end of a case come after the refused writes and show that the valves
    // stayed at the last accepted position.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        unit.SetModel(k.code);
        test::RunScript(port, {
                                  {"#DNr", std::string("DNrKORMEL-") + k.code},
                                  {"#PLr", std::string("PLr") + k.code},
                                  {std::string("#P1w") + k.lastP1, std::string("P1w") + k.lastP1},
                                  {std::string("#P1w") + k.beyondP1, "P1wERR"},
                                  {std::string("#P2w") + k.lastP2, std::string("P2w") + k.lastP2},
                                  {std::string("#P2w") + k.beyondP2, "P2wERR"},
                                  {"#P1r", std::string("P1r") + k.lastP1},
                                  {"#P2r", std::string("P2r") + k.lastP2},
                              });
    }
    // Ten writes went to this valve, five accepted and five answered with ERR. The count of 5
    // shows that refused writes are left out.
    EXPECT_EQ(unit.Int("valve1_writes"), 5);
    EXPECT_EQ(unit.Int("valve2_writes"), 5);
}

TEST_F(MixingUnitSimTest, ValvesOutputsStatusBeepAndTest) {
    // The script depends on its order: the first two lines read the starting positions A and 01,
    // and later reads see what earlier writes left. Position 7 is refused although 05 is taken,
    // because valve 2 wants two digits; 00 is below the first position, and a small c is not a
    // valve letter.
    test::RunScript(port, {
                              {"#P1r", "P1rA"},
                              {"#P2r", "P2r01"},
                              {"#P1wC", "P1wC"},
                              {"#P2w05", "P2w05"},
                              {"#P2w7", "P2wERR"},
                              {"#P2w00", "P2wERR"},
                              {"#P1wc", "P1wERR"},
                              {"#OXwFT", "OXwFT"},
                              {"#OXr", "OXrFT"},
                              {"#OXwTX", "OXwERR"},
                              {"#STr", "STr00"},
                              {"#SGw0", "SGw"},
                              {"#TSw", "TSw"},
                              {"#HWr", "HWrHW2.1"},
                              {"#SWr", "SWr3.14"},
                              {"#SNr", "SNrKM0042"},
                          });
    // The letter is kept as a number counted from A = 1, so the accepted C reads as 3. The refused
    // small c after it changed nothing.
    EXPECT_EQ(unit.Int("valve1"), 3);
    EXPECT_EQ(unit.Int("valve2"), 5);
    EXPECT_EQ(unit.Int("outputs"), 2);
    EXPECT_EQ(unit.Int("beeps"), 1);
    EXPECT_EQ(unit.Int("tests"), 1);
    unit.Set("status", 0x80);
    // The port code can be set apart from the model, and #PLr then reports the set text. The
    // status byte 0x80 set above comes back as the two hex digits 80.
    unit.SetText("port_code", "E20");
    test::RunScript(port, {{"#STr", "STr80"}, {"#PLr", "PLrE20"}});
    // An unknown command gets silence, while a known command with a bad value gets an ERR reply. A
    // caller has to tell the two apart by a timeout.
    port.Write("#XYr\n");
    EXPECT_EQ(port.Collect(150), "");
    // The record holds the raw bytes with their line ends: "#P1r" and a newline make 5, the second
    // line another 5, and the "#" of the third makes 11.
    EXPECT_EQ(unit.Received().substr(0, 11), "#P1r\n#P2r\n#");
}

TEST_F(MixingUnitSimTest, FaultsPerCommand) {
    // Times(1) uses the fault up on one request, so the same question asked again below gets the
    // normal reply.
    unit.SetFault("#DNr", DollarFault::Silent().Times(1));
    port.Write("#DNr\n");
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_EQ(port.Ask("#DNr\n"), "DNrKORMEL-C06");
    // The key is the start of the line, so it also catches "#P2w03". The canned answer takes the
    // place of the write: valve 2 stays at 1, and the repeated command is then carried out.
    unit.SetFault("#P2w", DollarFault::Answer("P2wERR").Times(1));
    EXPECT_EQ(port.Ask("#P2w03\n"), "P2wERR");
    EXPECT_EQ(unit.Int("valve2"), 1);
    EXPECT_EQ(port.Ask("#P2w03\n"), "P2w03");
}

}  // namespace
}  // namespace vsim

namespace vsim {
namespace {

// The same unit behind its Ethernet module: the lines over TCP.
TEST(MixingUnitOverTcp, AnswersThroughTheSerialServer) {
    MixingUnitSim unit;
    ASSERT_TRUE(unit.Start());
    // The module is built on the unit and declared after it, so it is destroyed first and does not
    // outlive what it refers to.
    SerialServer module(unit);
    ASSERT_TRUE(module.Start("127.0.0.4"));
    test::TcpTalk talk(module.address(), module.port());
    ASSERT_TRUE(talk.ok());
    for (const test::Exchange& x : std::vector<test::Exchange>{{"#DNr\n", "DNrKORMEL-C06\n"}, {"#P1wB\n", "P1wB\n"}}) {
        ASSERT_TRUE(talk.Write(x.command));
        // The reply is read by its exact length because it ends in a newline, while TcpTalk splits
        // lines at a carriage return.
        EXPECT_EQ(talk.Read(x.reply.size()), x.reply);
    }
    EXPECT_EQ(unit.Int("valve1"), 2);
    unit.SetFault("#STr", DollarFault::Silent().Times(1));
    ASSERT_TRUE(talk.Write("#STr\n"));
    EXPECT_EQ(talk.Collect(120), "");
    // The module's record includes the request that the unit left unanswered, so silence can be
    // told from a request that got lost.
    EXPECT_EQ(module.Received(), "#DNr\n#P1wB\n#STr\n");
}

}  // namespace
}  // namespace vsim
