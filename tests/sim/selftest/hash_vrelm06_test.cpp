// The simulated VRELM06 detectors and lamp tester against their protocol:
// the fixed-width readings with their flag characters, the lamp, the state
// word, the firmware gates and the subscribed data.
#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

// Runs scripted command and reply pairs against the simulated detectors, changing the sim's named
// values and its clock between scripts. The fixture takes the model name, so the single-channel
// and lamp tester fixtures reuse the same helper with other replies. The lamp comes first in most
// measuring tests: until it is ready, the readings are zero or flagged and an autozero is refused.
// State carries over from one script to the next within a test, so the order of the steps matters.
class VrelmTest : public test::HashLineTest {
protected:
    explicit VrelmTest(const char* model = "VRELM06DUAL") : HashLineTest(model) {}
    // Drops the warm-up to zero before the lamp is switched on, then steps the clock by 1 ms, so
    // that a test starts with a lamp ready to measure.
    void LightLamp() {
        sim.Set("lamp_warmup_ms", 0);
        Script({{"#LPwT", "LPwT"}});
        sim.AdvanceClock(1);
    }
};

TEST_F(VrelmTest, IdentifiesByTheTypeQuery) {
    Script({{"#DTr", "DTrVRELM06DUAL"}, {"#HWr", "HWr1"}, {"#SWr", "SWr202"}, {"#SNr", "SNr6012345"},
            {"#DNr", "???"}});
    sim.SetText("model_text", "VRELM06DUAL ");
    Script({{"#DTr", "DTrVRELM06DUAL "}});
}

TEST_F(VrelmTest, TheLampWarmsUpThenTheDetectorMeasuresAgainstItsAutozero) {
    // During warm-up the lamp query still says F, the state is 01 and both absorbances carry the
    // flag 1. The refused autozero is not counted at the end.
    Script({{"#LPr", "LPrF"}, {"#STr", "STr00000000"}, {"#ZRw", "ZRwERR"}, {"#LPwT", "LPwT"}, {"#LPr", "LPrF"},
            {"#STr", "STr01000000"}, {"#ITr", "ITrA0000000B0000000"}, {"#ABr", "ABrA000000001B000000001"}});
    sim.AdvanceClock(2000);
    sim.Set("abs_a", 123.45);
    sim.Set("abs_b", -120.01);
    // An absorbance is sent in hundredths, in eight characters including a minus sign, then a
    // flag: 123.45 gives 00012345 and 0, -120.01 gives -0012001 and 0.
    Script({{"#LPr", "LPrT"}, {"#STr", "STr02000000"}, {"#ABr", "ABrA000123450B-00120010"},
            {"#ITr", "ITrA0085000B0078500"}, {"#WFr", "WFrA254B280"}});
    sim.Set("error", 0x1A);
    // The autozero takes the present values as zero and shows state 03 until the clock moves on.
    // The error 1A stays in the state word throughout.
    Script({{"#ZRw", "ZRw"}, {"#STr", "STr0300001A"}, {"#ABr", "ABrA000000000B000000000"}});
    sim.AdvanceClock(500);
    Script({{"#STr", "STr0200001A"}, {"#MDw2", "MDw2"}, {"#STr", "STr0400001A"}, {"#MDw3", "MDwERR"},
            {"#MDw1", "MDw1"}, {"#LPwF", "LPwF"}, {"#LPr", "LPrF"}, {"#LPwX", "LPwERR"}});
    EXPECT_EQ(sim.Int("autozeros"), 1);
}

TEST_F(VrelmTest, OverRangeFlagsFollowTheValuesAndTheKnobs) {
    LightLamp();
    // 1e6 is 100000000 in hundredths, nine digits, so the field is filled with nines and the flag
    // becomes 1.
    sim.Set("abs_a", 1e6);      // beyond eight characters
    // The minus sign takes one of the eight characters: -10000000 does not fit and is sent as
    // -9999999 with flag 1.
    sim.Set("abs_b", -1e5);
    sim.Set("ovf_int_b", 1);
    Script({{"#ABr", "ABrA999999991B-99999991"}, {"#ITr", "ITrA0085000B0078501"}});
    sim.Set("abs_a", 1);
    sim.Set("ovf_b", 1);
    Script({{"#ABr", "ABrA000001000B-99999991"}});
}

TEST_F(VrelmTest, SettingsLampLifeAndBeeps) {
    sim.Set("life_ms", 0.45 * 3600000);
    sim.Set("lamps", 2);
    Script({{"#LLr", "LLrL02H012345"}, {"#SOr", "SOrT"}, {"#SOwF", "SOwF"}, {"#SOr", "SOrF"}, {"#DLw3", "DLw3"},
            {"#DLw4", "DLwERR"}, {"#DLr", "DLr3"}, {"#TCw3", "TCw3"}, {"#TCw9", "TCwERR"}, {"#TCr", "TCr3"},
            {"#SGw2", "SGw2"}, {"#ALr", "???"}});
    EXPECT_EQ(sim.Int("beeps"), 1);
}

TEST_F(VrelmTest, OlderFirmwareDoesNotKnowTheFilter) {
    sim.SetText("firmware", "201");
    Script({{"#TCr", "???"}, {"#TCw1", "???"}});
    sim.SetText("firmware", "202");
    Script({{"#TCr", "TCr0"}});
}

TEST_F(VrelmTest, SubscribedDataComesUnaskedUntilUnsubscribed) {
    LightLamp();
    sim.Set("abs_a", 2.5);
    Script({{"#ABs", "ABs"}});
    EXPECT_EQ(port.Line(), "ABsA000002500B000000000\n");
    // One line came at once on subscribing, and 400 ms bring two more, which is a line every 200
    // ms.
    sim.AdvanceClock(400);
    EXPECT_EQ(port.Line(), "ABsA000002500B000000000\n");
    EXPECT_EQ(port.Line(), "ABsA000002500B000000000\n");
    Script({{"#ABu", "ABu"}, {"#ITu", "ITu"}});
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
}

class VrelmSingleTest : public VrelmTest {
protected:
    VrelmSingleTest() : VrelmTest("VRELM06SINGLE") {}
};

TEST_F(VrelmSingleTest, OneChannelAndItsFirmwareGates) {
    LightLamp();
    sim.Set("abs_a", -0.5);
    Script({{"#DTr", "DTrVRELM06SINGLE"}, {"#ABr", "ABr-00000500"}, {"#ITr", "ITr0085000"}, {"#WFr", "WFr254"},
            {"#ALwT", "ALwT"}, {"#ALr", "ALrT"}, {"#TCr", "TCr0"}});
    // The gates differ by command: at 120 the filter is still known but ALr is not, and at 111 the
    // filter is gone too.
    sim.SetText("firmware", "120");
    Script({{"#ALr", "???"}, {"#TCr", "TCr0"}});
    sim.SetText("firmware", "111");
    Script({{"#TCr", "???"}});
}

class VrelmLampTestTest : public VrelmTest {
protected:
    VrelmLampTestTest() : VrelmTest("VRELM06LAMPTEST") {}
};

TEST_F(VrelmLampTestTest, MeasuresTheLampAt38400) {
    LightLamp();
    sim.Set("ovf_lu", 1);
    Script({{"#DTr", "DTrVRELM06LAMPTEST"}, {"#ITr", "ITr0085000"}, {"#LUr", "LUr0095001"}, {"#ABr", "???"},
            {"#ZRw", "???"}, {"#MDw1", "???"}});
    PortTalk slow(sim, {19200});
    // The count is taken before writing, so the wait proves that the sim heard the command at the
    // wrong speed and that the silence is its answer.
    const size_t heard = sim.CommandCount();
    slow.Write("#DTr\n");
    ASSERT_TRUE(sim.WaitForCommands(heard + 1));
    EXPECT_EQ(slow.Drain(), "");
    EXPECT_EQ(sim.LineMismatches(), 1u);
}

}  // namespace
}  // namespace vsim
