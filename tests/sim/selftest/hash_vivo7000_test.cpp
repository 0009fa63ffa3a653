// The simulated VIVO7000 conductivity and pH monitor against its protocol:
// identity, settings, the streamed lines with their sums at their rates,
// the status pages, stored records, calibration, and the stream faults.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hash/hash_models.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

using test::Sum16;

class VivoTest : public test::HashLineTest {
protected:
    explicit VivoTest(const char* model = "VARA7200") : HashLineTest(model) {}
    // Streams S, X, Y switched on as the station does.
    void SwitchOn() { Script({{"#MSwS10000X100F6Y10009Z00000", "MSw"}}); }
    // Status, X and Y lines among the next n.
    std::array<int, 3> Count(int n) {
        // Starts from zeros; a line of no expected kind adds to none of them, so a total below n
        // reveals it.
        std::array<int, 3> counts{};
        for (int i = 0; i < n; ++i) {
            last_ = Next();
            counts[0] += last_.rfind("STs", 0) == 0;
            // The digit after the letters is the stream's rate digit and the two after it are the
            // sequence number, so a line at another rate is not counted.
            counts[1] += last_.rfind("RXs3", 0) == 0;
            counts[2] += last_.rfind("RYs2", 0) == 0;
        }
        return counts;
    }
    // The last line Count read, kept so that a test can check its sequence number.
    std::string last_;
};

TEST_F(VivoTest, IdentifiesAndKeepsTheUsersText) {
    // The user's text is refused until MCwT has been sent, and its trailing blanks are kept and
    // read back.
    Script({{"#DTr", "DTrNVDM7"}, {"#MDr", "MDrVARA7200"}, {"#HWr", "HWr2"}, {"#SWr", "SWr1.25"},
            {"#SNr", "SNr7000123"}, {"#DOr", "DOrTAVO"}, {"#ASr", "ASrConductivity and pH, 2 cells"},
            {"#USr", "USrLine 3 monitor"}, {"#CNr", "CNr3A0F9C21"}, {"#USwRig 7           ", "USwERR"},
            {"#MCwT", "MCwT"}, {"#USwRig 7           ", "USwRig 7           "}, {"#MCwF", "MCwF"},
            {"#USr", "USrRig 7           "}, {"#IDr", "???"}});
    sim.SetText("dt_text", "KUDRIX7");
    sim.SetText("md_text", "VARO7100");
    Script({{"#DTr", "DTrKUDRIX7"}, {"#MDr", "MDrVARO7100"}});
}

TEST_F(VivoTest, SettingsAreEchoedInTheLayoutOfTheirReads) {
    // Reads after a refusal return the last accepted value: B2 is refused and X5 too, and SFr
    // still shows X4. For RA, T250 is 25.0 °C and +2000 is 2.000 %; T200 and +5000 are still
    // accepted, T199 and +5001 are not.
    Script({{"#CDwA0B0P0T0U0V0", "CDwA0B0P0T0U0V0"}, {"#CDwA0B1P0T1U1V1", "CDwA0B1P0T1U1V1"},
            {"#CDr", "CDrA0B1P0T1U1V1"}, {"#CDwA0B2P0T1U1V1", "CDwERR"}, {"#SFr", "SFrS3X3Y2Z3"},
            {"#SFwS3X4Y0Z3", "SFwS3X4Y0Z3"}, {"#SFwS3X5Y0Z3", "SFwERR"}, {"#SFr", "SFrS3X4Y0Z3"},
            {"#TCr", "TCrA4B4P4"}, {"#TCwA0B7P1", "TCwA0B7P1"}, {"#TCwA0B7P0", "TCwERR"},
            {"#RAr", "RArT250C+0000"}, {"#RAwT250C+2000", "RAwT250C+2000"}, {"#RAwT200C-0001", "RAwT200C-0001"},
            {"#RAwT199C+0000", "RAwERR"}, {"#RBwT300C+5001", "RBwERR"}, {"#RBwT300C+5000", "RBwT300C+5000"},
            {"#RAr", "RArT200C-0001"}, {"#RBr", "RBrT300C+5000"}});
    // A digit 0 means the channel is on. The last accepted setting, A0B1P0T1U1V1, leaves A and P
    // on, which are bits 0 and 2.
    EXPECT_EQ(sim.Int("channels"), 0x05);
    sim.Set("run_s", 3600);
    sim.Set("device_s", 0x12345678);
    Script({{"#RTr", "RTrR00000E10G12345678"}});
}

class VaroTest : public VivoTest {
protected:
    VaroTest() : VivoTest("VARO7100") {}
};

TEST_F(VaroTest, HasNoSecondChannel) {
    // The write asks for B and U, but this model has neither. It is not refused: the echo shows
    // both forced back to 1, off.
    Script({{"#MDr", "MDrVARO7100"}, {"#CDr", "CDrA0B1P0T0U1V0"}, {"#CDwA0B0P0T0U0V0", "CDwA0B1P0T0U1V0"}});
    const std::string config = port.Ask("#ZIv01\n");
    EXPECT_NE(config.find("RF_CDB_INSTALLED:0;"), std::string::npos) << config;
    EXPECT_NE(config.find("RF_TPB_INSTALLED:0;"), std::string::npos) << config;
    EXPECT_EQ(config.rfind("ZIv01RF_CDA_INSTALLED:1;", 0), 0u) << config;
    // The two names share one set of starting values.
    EXPECT_EQ(HashModelNamed("VIVO7000").values, HashModelNamed("VARO7100").values);
}

TEST_F(VivoTest, StreamsSampleAndStatusLinesWithTheirSums) {
    SwitchOn();
    // At once one line of each stream, the status first.
    const std::string status = Next();
    const std::string x = Next();
    const std::string y = Next();
    // Three letters, 32 bytes as 64 hex digits, then a colon and four sum digits.
    ASSERT_EQ(status.size(), 72u) << status;
    EXPECT_EQ(status.substr(0, 3), "STs");
    EXPECT_EQ(status.substr(67), ":" + Sum16(status.substr(3, 64)));
    EXPECT_EQ(test::BlockByte(status, 0), 0u);  // page 0
    EXPECT_EQ(test::BlockByte(status, 1), 2u);  // measuring
    // The six digits are the decimals behind "0." and the last digit is the power of ten: 141300e1
    // is 0.1413 x 10, or 1.413. C and D are the compensated values, equal to A and B here because
    // the coefficient is 0. T02450 is 24.50 °C.
    const std::string payload = "A141300e1B128800e2C141300e1D128800e2T02450U02480";
    EXPECT_EQ(x, "RXs300:" + payload + ":" + Sum16(payload));
    EXPECT_EQ(y, "RYs200:P07000V02510:" + Sum16("P07000V02510"));
    // A second at 10 status, 10 X and 5 Y lines a second, in time order.
    sim.AdvanceClock(1000);
    EXPECT_EQ(Count(25), (std::array<int, 3>{10, 10, 5}));
    // The first Y line had number 00, and the five of this second bring it to 05.
    EXPECT_EQ(last_.substr(0, 6), "RYs205");
    EXPECT_EQ(port.Drain(), "");
    // Twice as fast, the same rate digits: the lines due at 1100 ms first.
    sim.Set("speed", 2);
    sim.AdvanceClock(100);
    EXPECT_EQ(Count(2), (std::array<int, 3>{1, 1, 0}));
    // From 1100 ms on, status and X lines come every 50 ms, 20 up to 2100 ms. Y lines come every
    // 100 ms from 1200 ms on, which makes 10.
    sim.AdvanceClock(1000);
    EXPECT_EQ(Count(50), (std::array<int, 3>{20, 20, 10}));
    EXPECT_EQ(port.Drain(), "");
    // Streams off: nothing more, the rate digits of "#SFw" from now on.
    Script({{"#MSwS00000X000F6Y00009Z00000", "MSw"}, {"#SFwS0X4Y1Z3", "SFwS0X4Y1Z3"}});
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
}

TEST_F(VivoTest, ConductivityFollowsCellConstantAndCompensation) {
    sim.Set("cond_a", 0.012);
    sim.Set("cond_b", 250);
    sim.Set("temp_a", 30);
    // P1, U1 and V1 switch off pH and two temperatures, so the X line carries T alone and the Y
    // line has no fields left.
    Script({{"#CDwA0B0P1T0U1V1", "CDwA0B0P1T0U1V1"}, {"#RAwT250C+2000", "RAwT250C+2000"}});
    SwitchOn();
    // The status line comes first and is of no interest here.
    Next();
    // 0.012 / (1 + 2 % x 5 °C) = 0.010909...; 250 mS/cm needs exponent 3.
    const std::string payload = "A012000e0B250000e3C010909e0D250000e3T03000";
    EXPECT_EQ(Next(), "RXs300:" + payload + ":" + Sum16(payload));
    // With no fields left the Y line is still sent, with an empty payload and the sum 0000.
    EXPECT_EQ(Next(), "RYs200::0000");
}

TEST_F(VivoTest, StatusPagesCarryStateErrorsAndTimes) {
    sim.Set("errors", 0x20000006);
    sim.Set("warnings", 0x0002);
    sim.Set("run_s", 3600);
    const std::string page1 = port.Ask("#STr1\n");
    ASSERT_EQ(page1.size(), 72u);
    EXPECT_EQ(page1.substr(0, 3), "STr");
    EXPECT_EQ(page1.substr(67), ":" + Sum16(page1.substr(3, 64)));
    EXPECT_EQ(page1.substr(3, 2), "01");
    // 0x20000006 goes out as 06 00 00 20 and the warnings as 02 00, while the run time below has
    // its high byte first.
    EXPECT_EQ(page1.substr(19, 12), "060000200200");  // errors and warnings, little-endian
    EXPECT_EQ(page1.substr(35, 8), "00000E10");       // run time 3600 s
    // DHwT switches supervision off and MCwT turns calibration mode on; both show as bits in the
    // next page.
    Script({{"#DHwT", "DHw"}, {"#MCwT", "MCwT"}});
    const std::string page4 = port.Ask("#STr4\n");
    // The low byte comes first. The shift binds tighter than the or, so byte 15 is moved up before
    // the two are joined.
    EXPECT_EQ(test::BlockByte(page4, 14) | test::BlockByte(page4, 15) << 8, 0x4006u);  // remote, supervision off, calibration
    EXPECT_EQ(page4.substr(35, 8), "03030303");
    EXPECT_EQ(page4.substr(51, 8), "00000000");  // the electrode at pH 7: 0 mV
}

TEST_F(VivoTest, StoredRecordsComeWholeAndInParts) {
    const std::string whole = port.Ask("#ZIv\n");
    EXPECT_EQ(whole.rfind("ZIvRG_Model:VARA7200;CG_Firmware:1.25;FG_Serial:7000123;", 0), 0u) << whole;
    EXPECT_NE(whole.find("RC_CELL_CSTA:100[1_200];"), std::string::npos);
    EXPECT_NE(whole.find("RC_PH_VP2:-150.7436;RC_PHE_SLOPE:-59.16[-80_-40];RC_PHE_OFFSET:0[-90_90];"),
              std::string::npos);
    // One entry in the log: 10 h, state 2 to 2, error 11 (bytes 10-13), no warnings.
    const std::string entry = std::string("0x") + "00008CA0" + "0202" + "00000000" + "00080000" + "0000";
    EXPECT_NE(whole.find("RS_ERRORS:00000000;RS_WARNINGS:0000;FZ_ERWG_LOG:" + entry + ";"), std::string::npos)
        << whole;
    std::string joined = "ZIv";
    for (int n = 0; n < 6; ++n) {
        char ask[16];
        std::snprintf(ask, sizeof ask, "#ZIv%02d\n", n);
        const std::string part = port.Ask(ask);
        // ask + 1 skips the "#", so these five characters are "ZIv" and the part number. They are
        // cut off before joining, because the whole record has the letters once and no number.
        ASSERT_EQ(part.substr(0, 5), std::string(ask + 1, 5));
        joined += part.substr(5);
    }
    EXPECT_EQ(joined, whole);
    Script({{"#ZIv06", "ZIvERR"}, {"#ZIvX", "ZIvERR"}});
    // Parts are numbered from 0, so with 12 of them 11 is the last and 12 is refused.
    sim.Set("parts", 12);
    Script({{"#ZIv11", "ZIv11RO_SPARE11:0;"}, {"#ZIv12", "ZIvERR"}});
    // A new error goes into the log.
    sim.Set("device_s", 72000);
    sim.Set("errors", 0x00010000);
    // The new error is logged on a tick. 72000 s is 0x11940, and bit 16 is 01 in the third byte;
    // the comma shows the entry was added behind the old one.
    sim.AdvanceClock(1);
    const std::string logs = port.Ask("#ZIv05\n");
    const std::string added = std::string(",0x") + "00011940" + "0202" + "00000000" + "00000100" + "0000" + ";";
    EXPECT_NE(logs.find(added), std::string::npos) << logs;
    EXPECT_NE(logs.find("RS_ERRORS:00000100;"), std::string::npos) << logs;
}

TEST_F(VivoTest, CalibratesConductivityAndPhInCalibrationMode) {
    sim.Set("cond_a", 14.0);
    // Calibration is refused outside calibration mode. The setpoint 012880 is 12.88 against a
    // reading of 14.0, so the constant goes from 100 to 100 x 12.88 / 14 = 92.
    Script({{"#CCwL0R012880", "CCwERR"}, {"#MCwT", "MCwT"}, {"#CCwL0R012880", "CCwT"}, {"#CCwL8", "CCwT"},
            {"#CCwL9", "CCwERR"}, {"#CCwL2", "CCwERR"}, {"#CCwL0R300000", "CCwERR"}});
    EXPECT_NEAR(sim.Get("cst_a"), 92.0, 1e-9);
    EXPECT_NEAR(sim.Get("cval_a"), 12.88, 1e-9);
    EXPECT_EQ(sim.Int("cal_stores"), 1);
    // The cell now reads the solution as the setpoint.
    EXPECT_NE(port.Ask("#ZIv04\n").find("RC_CELL_CSTA:92[1_200];RC_CELL_CSTB:100[1_200];RC_CD_CVALA:12.88[1_200]"),
              std::string::npos);
    // A constant beyond its limit: refused, error bit 17.
    sim.Set("cell_a", 10000);
    // CCwLA puts the constant back to 100 but leaves the error bit standing.
    Script({{"#CCwL0R100000", "CCwERR"}, {"#CCwLA", "CCwT"}});
    EXPECT_EQ(sim.Int("errors"), 1L << 17);
    EXPECT_EQ(sim.Get("cst_a"), 100);
    // pH: the electrode at 4.01 and at 9.21; points less than 1 pH apart are refused.
    sim.Set("electrode_offset", -12);
    sim.Set("ph", 4.01);
    Script({{"#PCwL0P0401", "PCwT"}});
    sim.Set("ph", 9.21);
    // 4.50 is just 0.49 from the first point and is refused; 9.21 is 5.20 away. The refusal does
    // not lose the first point, so the second can simply be sent again.
    Script({{"#PCwL1P0450", "PCwERR"}, {"#PCwL1P0921", "PCwT"}, {"#PCwL8", "PCwT"}, {"#PCwL9", "PCwERR"}});
    EXPECT_NEAR(sim.Get("ph_slope"), -59.16, 1e-9);
    EXPECT_NEAR(sim.Get("ph_offset"), -12, 1e-9);
    // The second point's voltage is the offset plus the slope times its distance from pH 7, which
    // is 2.21.
    EXPECT_NEAR(sim.Get("ph_vp2"), -12 - 59.16 * 2.21, 1e-9);
    // PCwLA restores the default slope and offset, and like the other steps it is refused once
    // calibration mode is off.
    Script({{"#PCwLA", "PCwT"}, {"#MCwF", "MCwF"}, {"#PCwLA", "PCwERR"}});
    EXPECT_EQ(sim.Get("ph_slope"), -59.16);
    EXPECT_EQ(sim.Get("ph_offset"), 0);
}

TEST_F(VivoTest, StreamFaults) {
    sim.Set("bad_sums", 1);
    sim.Set("fragments", 1);
    sim.Set("dash_fields", 1 << 5);  // T
    // With B, P, U and V off the X line is left with A, C and T.
    Script({{"#CDwA0B1P1T0U1V1", "CDwA0B1P1T0U1V1"}, {"#MSwS00000X100F6Y00009Z00000", "MSw"}});
    const std::string payload = "A141300e1C141300e1T-----";
    const std::string good = ":" + Sum16(payload);
    EXPECT_EQ(port.Line(), "\r\n");  // a fragment of two bytes first
    const std::string first = Next();
    // 7 is the length of "RXs300:". Payload and length are right and the sum alone differs, so a
    // reader can find this fault by adding up.
    EXPECT_EQ(first.substr(0, 7 + payload.size()), "RXs300:" + payload);
    EXPECT_NE(first.substr(7 + payload.size()), good);
    EXPECT_EQ(first.size(), 7 + payload.size() + good.size());
    sim.Set("half_lines", 1);
    sim.AdvanceClock(100);
    sim.Set("seq_jump", 5);
    sim.AdvanceClock(100);
    // The half line runs into the next one, whose sequence jumped by 5.
    const std::string whole = "RXs301:" + payload + good;
    EXPECT_EQ(Next(), whole.substr(0, (whole.size() + 1) / 2) + "RXs307:" + payload + good);
    sim.Set("status_errs", 1);
    Script({{"#MSwS10000X000F6Y00009Z00000", "MSw"}});
    const std::string report = Next();
    // ERR and 61 zeros fill the 64 places of the block, and the sum is right for them.
    EXPECT_EQ(report.substr(0, 67), "STsERR" + std::string(61, '0'));
    EXPECT_EQ(report.substr(67), ":" + Sum16(report.substr(3, 64)));
    sim.AdvanceClock(100);
    EXPECT_EQ(Next().substr(0, 5), "STs01");  // then the pages go on
}

TEST_F(VivoTest, ADataLineComesRightBeforeAReply) {
    sim.Set("data_before_reply", 1);
    // Written by hand because a data line comes before the reply, even with no stream switched on.
    // The second CDr is answered directly, so the setting is used up by one reply.
    port.Write("#CDr\n");
    EXPECT_EQ(Next().substr(0, 7), "RXs300:");
    EXPECT_EQ(Next(), "CDrA0B0P0T0U0V0");
    Script({{"#CDr", "CDrA0B0P0T0U0V0"}});
}

TEST_F(VivoTest, SupervisionStopsTheStreamsWhenTheStationFallsSilent) {
    Script({{"#DHwF", "DHw"}});
    SwitchOn();
    // 4900 ms is still inside the 5000 ms allowed, and the HCw that follows starts the time again.
    sim.AdvanceClock(4900);
    port.Drain();
    Script({{"#HCw", "HCw"}});
    sim.AdvanceClock(4900);
    EXPECT_NE(port.Drain(), "");  // still streaming: a command came 4900 ms ago
    // Together with the 4900 ms before it this makes 5001 ms since HCw. The Drain below removes
    // the lines sent before the stop, so the next second shows the silence.
    sim.AdvanceClock(101);
    port.Drain();
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Int("stream_mask"), 0);
    EXPECT_EQ(sim.Int("remote"), 0);
    // Without supervision the streams run on.
    Script({{"#DHwT", "DHw"}});
    SwitchOn();
    sim.AdvanceClock(10000);
    EXPECT_NE(port.Drain(), "");
    // One bit for each of the three streams S, X and Y.
    EXPECT_EQ(sim.Int("stream_mask"), 7);
}

TEST_F(VivoTest, APowerCycleLeavesTheStreamsOff) {
    SwitchOn();
    Next();
    sim.PowerCycle();
    // Takes away what was sent before the power went off, so that lines read later would have to
    // be new.
    port.Drain();
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Int("stream_mask"), 0);
}

TEST_F(VivoTest, AUnitSetTo115200IsDeafAt57600) {
    sim.SetLine({115200});
    port.Write("#DTr\n");
    // The unit has taken the command by now, so the empty Drain means it did not answer, not that
    // it has yet to.
    ASSERT_TRUE(sim.WaitForCommands(1));
    EXPECT_EQ(port.Drain(), "");
    PortTalk fast(sim, {115200});
    fast.Write("#DTr\n");
    EXPECT_EQ(fast.Line(), "DTrNVDM7\n");
}

}  // namespace
}  // namespace vsim
