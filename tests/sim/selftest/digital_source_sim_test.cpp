// The simulated digital source, spoken to byte by byte over its pty: the "#"
// lines it takes, the answers it gives, its state and its faults.
#include "sim/digital_source_sim.h"

#include <chrono>

#include <gtest/gtest.h>

#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

// Members are initialised in the order they are declared, so the unit has been started before the
// port opens on it. Keep unit, started and port in that order. SetUp checks the results because
// googletest's fatal assertions cannot be used in a constructor.
class DigitalSourceSimTest : public ::testing::Test {
protected:
    DigitalSourceSimTest() : started(unit.Start()), port(unit) {}
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    DigitalSourceSim unit;
    bool started;
    PortTalk port;
};

TEST_F(DigitalSourceSimTest, AnswersItsIdentityAndRecordsEveryByte) {
    test::RunScript(port, {
                              {"#DNr", "DNrPULDO_MOSK"},
                              {"#HWr", "HWrB3"},
                              {"#SWr", "SWr4.07"},
                              {"#SNr", "SNr23A0117"},
                          });
    // The raw record keeps the newlines, while Commands() lists the lines without them.
    EXPECT_EQ(unit.Received(), "#DNr\n#HWr\n#SWr\n#SNr\n");
    EXPECT_EQ(unit.Sent(), "DNrPULDO_MOSK\nHWrB3\nSWr4.07\nSNr23A0117\n");
    EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"#DNr", "#HWr", "#SWr", "#SNr"}));
}

TEST_F(DigitalSourceSimTest, TakesVoltagesOfTheSignedSixCharacterFormOnly) {
    // A setting needs a sign and exactly five digits, and both limits of 20000 are allowed.
    // Answers drop the plus sign and the leading zeros.
    test::RunScript(port, {
                              {"#VGr", "VGr0"},
                              {"#VGw+01500", "VGw1500"},
                              {"#VGr", "VGr1500"},
                              {"#VGw-00250", "VGw-250"},
                              {"#VGw-20000", "VGw-20000"},
                              {"#VGw+20000", "VGw20000"},
                              {"#VGw+00000", "VGw0"},
                              {"#VGw-00250", "VGw-250"},
                              // Refused: the voltage stays at -250.
                              {"#VGw+20001", "VGwERR"},
                              {"#VGw-99999", "VGwERR"},
                              {"#VGw1500", "VGwERR"},
                              {"#VGw+1500", "VGwERR"},
                              {"#VGw+015.0", "VGwERR"},
                              {"#VGw", "VGwERR"},
                              {"#VGr", "VGr-250"},
                          });
    EXPECT_EQ(unit.Int("voltage"), -250);
    // Six settings were accepted, counting -00250 both times; the refused ones do not count.
    EXPECT_EQ(unit.Int("writes"), 6);
}

TEST_F(DigitalSourceSimTest, TrimAndPaddingChangeWhatItTakesAndHowItSaysIt) {
    unit.Set("trim", -1);
    // The trim is added to the requested voltage: 1500 - 1 = 1499. The reading below gives 1499 as
    // well, so it is not applied a second time.
    EXPECT_EQ(port.Ask("#VGw+01500\n"), "VGw1499");
    unit.Set("padded", 1);
    EXPECT_EQ(port.Ask("#VGr\n"), "VGr+01499");
    EXPECT_EQ(port.Ask("#VGw-00250\n"), "VGw-00251");
}

TEST_F(DigitalSourceSimTest, UnknownCommandsAndEmptyIdentityTextsGetNoAnswer) {
    unit.SetText("hardware", "");
    port.Write("#HWr\n#XYr\n#DNR\n");
    // Waiting for all three lines first means the silence is measured after the unit has heard
    // them.
    ASSERT_TRUE(unit.WaitForCommands(3));
    EXPECT_EQ(port.Collect(150), "");
    // An identity that differs by one character, for the driver's check.
    unit.SetText("name", "PULDO_MOSKX");
    EXPECT_EQ(port.Ask("#DNr\n"), "DNrPULDO_MOSKX");
}

TEST_F(DigitalSourceSimTest, KnobsSilenceGarbleDelayAndReplaceAnswers) {
    // Times(1) uses the fault up with one command, so the same question is answered normally the
    // second time.
    unit.SetFault("#DNr", DollarFault::Silent().Times(1));
    port.Write("#DNr\n");
    ASSERT_TRUE(unit.WaitForCommands(1));
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_EQ(port.Ask("#DNr\n"), "DNrPULDO_MOSK");

    unit.SetFault("#VGw", DollarFault::Garbled().Times(1));
    port.Write("#VGw+01000\n");
    const std::string garbage = port.Line();
    ASSERT_EQ(garbage.size(), std::string("VGw1000\n").size());
    // Garbling keeps the length and the final newline, so Line() still finds an end; the other
    // bytes have their top bit set. The setting itself took effect, as the late answer VGr1000
    // shows.
    for (size_t i = 0; i + 1 < garbage.size(); ++i) EXPECT_GE(static_cast<unsigned char>(garbage[i]), 0x80u);
    EXPECT_EQ(garbage.back(), '\n');

    unit.SetFault("#VGr", DollarFault::Answer("VGrERR").Times(1));
    EXPECT_EQ(port.Ask("#VGr\n"), "VGrERR");

    unit.SetFault("", DollarFault::Late(400).Times(1));
    port.Write("#VGr\n");
    // 200 ms of the 400 ms delay pass in silence; Line() then waits for the rest.
    EXPECT_EQ(port.Collect(200), "");
    EXPECT_EQ(port.Line(), "VGr1000\n");
}

TEST_F(DigitalSourceSimTest, APortAtAnotherRateGetsNoAnswer) {
    PortTalk fast(unit, DollarLine{19200, 1, false, false});
    ASSERT_TRUE(fast.ok());
    fast.Write("#DNr\n");
    // The command is counted even though its rate is wrong, so this wait ends and the silence can
    // be checked.
    ASSERT_TRUE(unit.WaitForCommands(1));
    EXPECT_EQ(fast.Collect(150), "");
    EXPECT_EQ(unit.LineMismatches(), 1u);
}

}  // namespace
}  // namespace vsim
