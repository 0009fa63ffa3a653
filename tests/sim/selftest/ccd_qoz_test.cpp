// The simulated QOZ detector and DUNOK-QOZ set-up against their protocol
// (polled readings with sums, the error word, the display unit, the
// absorbance stream and its gap after an autozero), how often spectrum
// lines come on a given link, and the units behind a loopback TCP port.
#include <gtest/gtest.h>

#include <cerrno>

#include "sim/selftest/ccd_talk.h"
#include "sim/selftest/net_talk.h"

namespace vsim::ccd {
namespace {

using test::HexAt;
using test::Sum;
using test::TakeRest;
using vsim::test::PortTalk;
using vsim::test::RunScript;

class Qoz : public test::CcdLineTest {
protected:
    Qoz() : CcdLineTest("QOZ") {}
};

TEST_F(Qoz, IdentifiesAsTheQozDetector) {
    RunScript(port, {{"#DTr", "DTrQOZDAD400"}, {"#MDr", "MDrS"}, {"#XNr", "???"}, {"#WRr", "WRrL190U410"},
                     {"#WSr", "WSrX220Y380"}});
    det.Set("model", 5);
    RunScript(port, {{"#DTr", "DTrQOZDAD600"}, {"#MDr", "MDr2"}, {"#WRr", "WRrL190U630"}});
    det.Set("model", 15);
    RunScript(port, {{"#DTr", "DTrQOZFIX600"}, {"#MDr", "MDr2"}});
    // An older detector in compatible mode: no "#MDr", no "#SXr".
    det.Set("compat", 1);
    RunScript(port, {{"#MDr", "???"}, {"#SXr", "???"}, {"#STr", "STr0000000000"}});
    // The 64-bit boards' commands are not the QOZ detector's.
    RunScript(port, {{"#MSwS1A0I0Q0", "???"}, {"#SYr0", "???"}, {"#DSr", "???"}, {"#DOr", "???"}});
    det.Set("display", 1);
    RunScript(port, {{"#XNr", "XNrQOZ"}});
}

TEST_F(Qoz, PolledReadingsCarryTheirSums) {
    std::string ax = Ask("#AXr");
    // Four channels: fields of ten from 3, ":" at 43, the 16-bit sum.
    ASSERT_EQ(ax.size(), 3 + 40 + 1 + 4u);
    EXPECT_EQ(ax[43], ':');
    EXPECT_EQ(HexAt(ax, 44, 4), Sum(ax.substr(3, 40)) & 0xFFFF);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(ax[3 + 10 * k], char('A' + k));
    EXPECT_EQ(std::atoi(ax.c_str() + 4), 1234);
    EXPECT_EQ(std::atoi(ax.c_str() + 34), 1);  // abs_d 0.01 mAU
    std::string ix = Ask("#IXr");
    ASSERT_EQ(ix.size(), 3 + 32 + 1 + 4u);
    EXPECT_EQ(std::atoi(ix.c_str() + 4), 8765);
    EXPECT_EQ(ix[10], '0');  // status digit at field + 7
    EXPECT_EQ(HexAt(ix, 36, 4), Sum(ix.substr(3, 32)));
    det.Set("model", 0);
    det.Set("abs_status", 2);
    EXPECT_EQ(Ask("#AXr"), "AXrA1234    2:" + HexN(Sum("A1234    2"), 4));
    det.Set("bad_sum_replies", 1);
    EXPECT_EQ(Ask("#AXr"), "AXrA1234    2:" + HexN(Sum("A1234    2") + 1, 4));
    // The error word, ERR0 first; the state follows the lamp.
    det.Set("error_word", 0x80000001);
    EXPECT_EQ(Ask("#LPwT"), "LPwT");
    EXPECT_EQ(Ask("#SXr"), "SXr0201000080:" + HexN(Sum("0201000080"), 4));
    EXPECT_EQ(Ask("#STr"), "STr0201000080");
    det.Set("lamp_broken", 1);
    EXPECT_EQ(Ask("#LPr"), "LPrF");
}

TEST_F(Qoz, ScansWithinItsOwnRange) {
    det.Set("model", 4);  // QOZDAD600-1: up to 630 nm
    RunScript(port, {{"#WSwX190Y630", "WSwX190Y630"}, {"#WSwX190Y640", "WSwERR"}, {"#WSwX300Y310", "WSwX300Y310"}});
    EXPECT_EQ(Ask("#SAr").substr(0, 14), "SArX12CY136Z6:");
    EXPECT_EQ(det.Last("SAr").size(), 11u);
    const std::string px = Ask("#SPr");
    EXPECT_EQ(px.substr(0, 14), "SPrX000Y0FFZ4:");
    EXPECT_EQ(px.size(), 29 + 1024u);
    EXPECT_DOUBLE_EQ(det.Last("SPr")[128].value, 31500);  // the line on the sensor
}

TEST_F(Qoz, AbsorbanceStreamAfterItsSwitchWithAGapAfterAutozero) {
    det.Set("abs_period_ms", 100);
    // The answer to the switch is the first sample.
    EXPECT_EQ(Ask("#AXs"), "AXsA1234    0B-567    0C25050   0D1       0:" +
                               HexN(Sum("A1234    0B-567    0C25050   0D1       0"), 4));
    EXPECT_EQ(LinesAfter(100, 1), (std::vector<std::string>{"AXsA1234    0B-567    0C25050   0D1       0:" +
                                                             HexN(Sum("A1234    0B-567    0C25050   0D1       0"), 4) +
                                                             "\n"}));
    EXPECT_EQ(Ask("#ZRw"), "ZRw");
    EXPECT_TRUE(LinesAfter(1199, 0).empty());  // 1200 ms without samples
    EXPECT_EQ(LinesAfter(1, 1).size(), 1u);
    EXPECT_EQ(LinesAfter(300, 3).size(), 3u);
    EXPECT_EQ(Ask("#AXu"), "AXu");
    EXPECT_TRUE(LinesAfter(1000, 0).empty());
    EXPECT_EQ(det.Int("autozeros"), 1);
}

TEST_F(Qoz, DisplayUnitCommands) {
    RunScript(port, {{"#XGr", "???"}, {"#XOwA+000000B-002500C+000000D+000000", "???"}});
    det.Set("display", 1);
    RunScript(port, {{"#XGw3", "XGw3"},
                     {"#XGr", "XGr3"},
                     {"#XBw4", "XBw4"},
                     {"#XBr", "XBr4"},
                     {"#XBw9", "XBwERR"},
                     {"#XOwA+000000B-002500C+000000D+000000", "XOwA+000000B-002500C+000000D+000000"},
                     {"#XOr", "XOrA+000000B-002500C+000000D+000000"},
                     {"#XRr", "XRrDG_DISPLAY_FW:1.02;DP_BRIGHTNESS:4"}});
}

TEST_F(Qoz, ReportCarriesTheErrorHistory) {
    const std::string report = Ask("#ZIv");
    EXPECT_EQ(report.substr(0, 30), "ZIvFG_DEVICE_NAME:QOZDAD400-S;");
    EXPECT_NE(report.find(";RS_ERRORS:0x0000000000;"), std::string::npos);
    EXPECT_NE(report.find(";FS_ERRORS_HISTORY:x0100000000x0301000000x0200020000"), std::string::npos);
    EXPECT_EQ(report.find("BOARD_SERIAL"), std::string::npos);
}

TEST(DunokQoz, TheQozLineUnderItsOwnNameTakingAnyRange) {
    CcdSim unit("DUNOK-QOZ");
    ASSERT_TRUE(unit.Start());
    PortTalk port(unit.line());
    RunScript(port, {{"#DTr", "DTrDUNOKQOZ"}, {"#MDr", "MDrS"}, {"#WRr", "WRrL190U410"},
                     {"#WSwX350Y320", "WSwX350Y320"}, {"#AXu", "AXu"}, {"#IXu", "IXu"}});
    const std::string scan = port.Ask("#SAr\n");
    EXPECT_EQ(scan.substr(0, 14), "SArX140Y15EZ6:");
    EXPECT_EQ(unit.Last("SAr").size(), 31u);
    EXPECT_EQ(unit.Last("SAr").front().x, 320);
}

TEST(CcdSpectrumPeriod, FollowsTheLink) {
    // 211 points of 6 characters, 10 Hz: 345 ms on a 57600-baud line.
    CcdSim det("MOLA18");
    det.line().UseManualClock(0);
    ASSERT_TRUE(det.Start());
    PortTalk port(det.line());
    EXPECT_EQ(port.Ask("#MSwS0A0I0Q1\n"), "MSwS0A0I0Q1");
    EXPECT_EQ(port.Line().substr(0, 3), "SAs");
    det.line().AdvanceClock(344);
    EXPECT_EQ(TakeRest(det.line(), port), "");
    det.line().AdvanceClock(1);
    EXPECT_EQ(port.Line().substr(0, 3), "SAs");
    // At 460800 baud the link carries one every 59 ms.
    det.Set("baud", 460800);
    det.line().AdvanceClock(345);
    EXPECT_EQ(port.Line().substr(0, 3), "SAs");
    det.line().AdvanceClock(58);
    EXPECT_EQ(TakeRest(det.line(), port), "");
    det.line().AdvanceClock(1);
    EXPECT_EQ(port.Line().substr(0, 3), "SAs");
}

TEST(CcdTcp, ServesOverLoopbackStreamsAndResets) {
    CcdSim det("QOZ");
    det.Set("abs_period_ms", 20);
    ASSERT_TRUE(det.StartTcp("127.0.0.1"));
    ASSERT_NE(det.port(), 0);
    PortTalk link(vsim::test::ConnectTcp("127.0.0.1", det.port()), '\n', true);
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.Ask("#DTr\n"), "DTrQOZDAD400");
    EXPECT_EQ(link.Ask("#AXs\n").substr(0, 4), "AXsA");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link.Line().substr(0, 4), "AXsA");
    EXPECT_EQ(det.Int("tcp"), 1);
    EXPECT_EQ(det.Connections(), 1u);
    det.ResetConnection();
    link.Collect(500);
    EXPECT_EQ(link.ended(), ECONNRESET);
    EXPECT_EQ(det.Received().substr(0, 10), "#DTr\n#AXs\n");
}

}  // namespace
}  // namespace vsim::ccd
