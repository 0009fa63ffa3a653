// The ZOV-ARORUZ driver against the simulated test detector in each of its
// line forms: identification probing the three link settings, the replies
// of both forms, the commands that send a "$" line and then a "#" one, and
// the start-up and stop sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Exercises a driver that speaks two line forms, "$" at 9600 baud and "#" at 19200 or 38400, and
// finds out which one applies while identifying. The enumerators index dev->params, so their order
// has to follow the driver's parameter table; PARAM_COUNT is checked against it. The base fixture
// starts no device, so a test or a derived fixture picks the form through the model name given to
// Start. The "#" fixture identifies first, because later commands depend on the form found; the
// "$" fixture does not, and its command list starts empty.
enum {
    LAMP = 0, STATUS, LIFETIME, CONTROL, SAMPLE, REFERENCE, T_TYPE, T_EDAT, I_REMOTE, I_LAMP, D_LAMP, D_LOCAL,
    PARAM_COUNT
};

class ZovTest : public DriverTest {
protected:
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Runs the identification for its effect on the link and the detected form; the texts are not
    // wanted.
    int Identify() { return dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(ZovTest, CreateFollowsTheTables) {
    Start("ZOV-ARORUZ", AAASAMPLE_Create);
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);
    EXPECT_EQ(Param(LIFETIME).flags, 0x220805u);
    EXPECT_STREQ(Param(I_LAMP).label, L"i_lamp");
    EXPECT_STREQ(Param(D_LAMP).label, L"d_lamp");
    EXPECT_EQ(Param(D_LOCAL).val.u, 1u);
    DeviceInfo info{};
    ASSERT_EQ(AAASAMPLE_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.category, DEV_CATEGORY_INTERNAL);
    EXPECT_STREQ(info.version, L"3.3");
}

TEST_F(ZovTest, DollarFormIdentifiesAtNineThousandSixHundred) {
    Start("ZOV-ARORUZ", AAASAMPLE_Create);
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    // The lamp query serves as the probe: an answer at 9600 settles the "$" form, and only then is
    // the version asked for.
    EXPECT_EQ(Commands(), (Cmds{"$?L", "$?IT"}));
    EXPECT_STREQ(model, L"ZOV");
    EXPECT_STREQ(second, L"T1");
    EXPECT_STREQ(firmware, L"3.3");
    EXPECT_STREQ(serial, L"0042");
    EXPECT_EQ(Param(T_TYPE).val.u, 0u);

    struct Case {
        const char* reply;
        // Fields are separated by "-". Missing ones become "n/a", and a reply with no separator at
        // all yields "n/a" for all four, model included, yet still counts as identified.
        const wchar_t *model, *second, *firmware, *serial;
    } cases[] = {
        {"$AX-12-SW3.1-SN77", L"AX", L"12", L"3.1", L"77"},
        {"$AX-12", L"AX", L"12", L"n/a", L"n/a"},
        {"$AX", L"n/a", L"n/a", L"n/a", L"n/a"},
    };
    for (const Case& c : cases) {
        sim->SetFault("$?IT", DollarFault::Answer(c.reply).Times(1));
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1) << c.reply;
        EXPECT_STREQ(model, c.model);
        EXPECT_STREQ(second, c.second);
        EXPECT_STREQ(firmware, c.firmware);
        EXPECT_STREQ(serial, c.serial);
    }

    // "$ON" at 9600 but no answer to the version query: not identified, and
    // the link stays where the "$" form is.
    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(Identify(), 0);
    EXPECT_EQ(dev->link.baud, 9600u);
    // 13 is the carriage return that ends lines in the "$" form; the "#" forms use 10, the line
    // feed.
    EXPECT_EQ(dev->link.terminator, 13u);
}

TEST_F(ZovTest, SilentUnitCostsThreeProbesAndLeavesTheFastestLine) {
    Start("ZOV-ARORUZ", AAASAMPLE_Create);
    sim->SetFault("", DollarFault::Silent());
    EXPECT_EQ(Identify(), 0);
    // The link keeps the settings of the last probe, so it stays at 38400 with a line feed.
    EXPECT_EQ(dev->link.baud, 38400u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(ZovTest, HashFormsAreFoundAtTheirRates) {
    for (const char* model : {"ZOV-ARORUZ#19200", "ZOV-ARORUZ#38400"}) {
        Start(model, AAASAMPLE_Create);
        const bool fast = std::string(model).find("38400") != std::string::npos;
        // One missing field does not stop the identification: the hardware text becomes "n/a" and
        // the later fields are still read, ending with "#SNr".
        sim->SetFault("#HWr", DollarFault::Silent());
        wchar_t name[64], second[64], firmware[64], serial[64];
        ASSERT_EQ(dev->ops.OpIdentify(dev, name, second, firmware, serial), 1) << model;
        EXPECT_EQ(Param(T_TYPE).val.u, fast ? 2u : 1u);
        EXPECT_EQ(dev->link.baud, fast ? 38400u : 19200u);
        EXPECT_EQ(dev->link.terminator, 10u);
        EXPECT_STREQ(name, L"ZOVAR");
        EXPECT_STREQ(second, L"n/a") << "a time-out on the hardware field";
        EXPECT_STREQ(firmware, L"3.3");
        EXPECT_STREQ(serial, L"0042");
        const Cmds c = Commands();
        EXPECT_EQ(c.back(), "#SNr");
        sim->Stop();
        DEV_Free(dev);
        // The device has been freed, and the next round starts a new one; the old pointer must not
        // remain in the fixture.
        dev = nullptr;
    }
}

class ZovHashTest : public ZovTest {
protected:
    void SetUp() override {
        ZovTest::SetUp();
        Start("ZOV-ARORUZ#19200", AAASAMPLE_Create);
        ASSERT_EQ(Identify(), 1);
        first = Commands().size();
    }
    // Returns everything sent since the identification, not just since the previous call, because
    // first is set once in SetUp.
    Cmds Since() {
        const Cmds c = Commands();
        return Cmds(c.begin() + static_cast<long>(first), c.end());
    }
    size_t first = 0;
};

TEST_F(ZovHashTest, RepliesOfTheHashForm) {
    // A reply that is not understood keeps the earlier value, so the rows depend on their order.
    // "LLrL01H12345" counts hundredths and gives 123.45; with "X" in place of "H" the result is 2
    // and 123.45 remains. The status digits are hexadecimal.
    struct Case {
        const char* command;
        const char* reply;
        int index, result;
        double value;
    } cases[] = {
        {"#LPr", "LPrT", LAMP, 0, 1},         {"#LPr", "LPrTX", LAMP, 2, 1},       {"#LPr", "xLPrERR", LAMP, 1, 1},
        {"#LLr", "LLrL01H12345", LIFETIME, 0, 123.45}, {"#LLr", "LLrL01X12345", LIFETIME, 2, 123.45},
        {"#STr", "STr0400002A", STATUS, 0, 0x0400002A}, {"#STr", "STrERR", STATUS, 1, 0x0400002A},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_DOUBLE_EQ(DRV_LoadValue(&Param(c.index)), c.value) << c.reply;
    }
    sim->SetFault("#ITr", DollarFault::Answer("ITr05000 1").Times(1));
    double value = 0;
    // Signals 0 and 7 both send "#ITr". "05000" counts hundredths and gives 50.0, and the digit
    // after the blank sets or clears bit 1 of T_EDAT.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 7, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 50.0);
    EXPECT_EQ(Param(T_EDAT).val.u & 2, 2u);
    sim->SetFault("#ITr", DollarFault::Answer("ITr05000 0").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_EQ(Param(T_EDAT).val.u & 2, 0u);

    const size_t before = Commands().size();
    // The "#" form has no control query: reading it reports remote control at once, while the
    // reference signal and actions 1 and 2 are answered with 2.
    EXPECT_EQ(Read(CONTROL), 0);
    EXPECT_EQ(Param(CONTROL).val.u, 1u);
    EXPECT_EQ(Read(REFERENCE), 2);
    EXPECT_EQ(Param(REFERENCE).status, 2u);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 2);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 2);
    EXPECT_EQ(Commands().size(), before) << "nothing is sent for these";
}

TEST_F(ZovHashTest, CommandsOfTheHashForm) {
    EXPECT_EQ(Write(LAMP, 1), 0);
    EXPECT_EQ(Since(), (Cmds{"#LPwT"}));
    sim->SetFault("#LPw", DollarFault::Answer("LPwERR").Times(1));
    EXPECT_EQ(Write(LAMP, 0), 1);
    EXPECT_EQ(Write(STATUS, 0), 0);
    // A bare "ERR" and one preceded by the command's own letters are both refusals. Each fault
    // lasts for one reply, so the third attempt succeeds.
    sim->SetFault("#SGw", DollarFault::Answer("ERR").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 1);
    EXPECT_EQ(Since().back(), "#SGw2");
    sim->SetFault("#SGw", DollarFault::Answer("SGwERR").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 1) << "a refusal in the line's own form";
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    sim->SetFault("#MDw", DollarFault::Answer("MDwERR").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 1);
    EXPECT_EQ(Since().back(), "#MDw2");
}

TEST_F(ZovHashTest, InitNeedsNoTakeoverAndSetsTheTestMode) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 400);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c.back(), "#MDw2");
    // Although the lamp is still warming up, it is switched on just once.
    EXPECT_EQ(std::count(c.begin(), c.end(), "#LPwT"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "$SOS"), 0);
    EXPECT_EQ(sim->Int("mode"), 3);
}

class ZovDollarTest : public ZovTest {
protected:
    void SetUp() override {
        ZovTest::SetUp();
        Start("ZOV-ARORUZ", AAASAMPLE_Create);
    }
};

TEST_F(ZovDollarTest, ModeAndBeepSendBothLines) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    // The list holds just these two lines, which shows that the driver uses the "$" form even
    // before any identification. One action sends both lines, the "$" one first.
    EXPECT_EQ(Commands(), (Cmds{"$MT", "#MDw2"}));
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Commands(), (Cmds{"$MT", "#MDw2", "$BEEP", "#SGw2"}));
    EXPECT_EQ(sim->Int("tone"), 2);
    sim->SetFault("$BEEP", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 1460);
    EXPECT_EQ(Commands().back(), "$BEEP") << "a failed first line ends the command";
    sim->SetFault("$SOKB", DollarFault::Answer("$Y").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
}

TEST_F(ZovDollarTest, SampleOutOfRangeWithTheLampOnPutsTheTestModeBack) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    // Brings the lamp record to on, the state in which an out-of-range sample makes the driver set
    // the test mode again.
    ASSERT_EQ(Read(LAMP), 0);
    sim->SetFault("$?DS", DollarFault::Answer("$500").Times(1));
    ASSERT_EQ(Read(SAMPLE), 0);
    EXPECT_EQ(Param(SAMPLE).val.d, 50.0);
    sim->SetFault("$?DS", DollarFault::Answer("$RNG").Times(1));
    const size_t before = Commands().size();
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 1);
    EXPECT_EQ(value, 50.0);
    EXPECT_EQ(Param(SAMPLE).status, 1u);
    const Cmds c = Commands();
    // The mode is set again within the same signal call, after the refused query. The caller still
    // gets 1 and the previous 50.0.
    EXPECT_EQ(Cmds(c.begin() + static_cast<long>(before), c.end()), (Cmds{"$?DS", "$MT", "#MDw2"}));
}

TEST_F(ZovDollarTest, InitTakesRemoteAndDeinitGivesItBack) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 400);
    SetFlag(D_LAMP, 1);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 6), (Cmds{"$?L", "$?IT", "$?CTRL", "$SOS", "$?L", "$LON"}));
    // The lamp polls in between vary in number, so only the fixed beginning and end of the
    // sequence are compared.
    EXPECT_EQ(Cmds(c.end() - 2, c.end()), (Cmds{"$MT", "#MDw2"}));
    const size_t before = c.size();
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const Cmds all = Commands();
    // The lamp goes off and the mode returns to "$MA" with "#MDw1" while control is still remote;
    // "$SOKB" gives it up last.
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()),
              (Cmds{"$?CTRL", "$?L", "$LOFF", "$MA", "#MDw1", "$SOKB"}));
    EXPECT_EQ(sim->Int("control"), 0);
}

TEST_F(ZovDollarTest, RemoteRefusedThreeTimesEndsInitiation) {
    sim->SetFault("$SOS", DollarFault::Answer("$N"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
    const Cmds c = Commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "$SOS"), 3);
}

TEST_F(ZovDollarTest, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("$?T", c.fault);
        EXPECT_EQ(Read(LIFETIME), c.result) << c.name;
        // Lets the remains of the bad line pass, so that the next read gets the simulator's
        // regular reply of 123.
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(LIFETIME), 0) << c.name;
        EXPECT_EQ(Param(LIFETIME).val.d, 123.0) << c.name;
    }
}

}  // namespace
