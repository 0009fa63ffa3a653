// The VRELM06 detectors and lamp tester: their replies as a table, the
// exact commands on a scripted link (firmware gates, refused and malformed
// replies, identification), then start-up, signals and stop against the
// simulated units on the kit's rule clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/scripted_answers.h"
#include "drivers/hash/vrelm06.h"
#include "drivers/hash/vrelm06_commands.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/probe_driver.h"

namespace {

// Positions in the DUAL driver's params, which the tests also hand to OpRead and OpWrite, so they
// must match the driver's own order. D_COUNT comes out at 20.
enum Dual {
    D_LAMP = 0, D_SOUND, D_DRIFT, D_FILTER, D_STATUS, D_LIFE, D_LAMPS, D_ABS_A, D_ABS_B, D_INT_A, D_INT_B, D_WL_A,
    D_WL_B, D_EDAT, D_SW, D_I_LAMP, D_I_MABS, D_I_AZERO, D_I_AZDELAY, D_D_LAMP, D_COUNT
};
// Only the positions used below are named. They differ from DUAL's (the firmware number is record
// 12 here and 14 there), so the enums must not be mixed.
enum Single { S_FILTER = 3, S_AUTOLAMP = 4, S_ABS = 8, S_WL = 10, S_EDAT = 11, S_SW = 12, S_COUNT = 18 };
enum Lamp { L_LAMP = 0, L_LAMPS = 4, L_INT = 5, L_VOLTAGE = 6, L_EDAT = 7, L_I_LAMP = 8, L_COUNT = 10 };

// ---- Replies ---------------------------------------------------------------------------------------

TEST(Vrelm06Replies, MeasuredValuesByChannelWithTheirFlags) {
    // result is the parser's verdict: 0 for a usable reply, 1 for a refusal with ERR, 2 for a
    // malformed one. a, b and flags count only in rows with result 0.
    struct Case {
        const char* reply;
        const char* code;
        int count, width;
        bool withFlag;
        int result;
        double a, b;
        uint32_t flags;
    };
    // In the first row the echo takes three places, then come 'A', eight digits and a flag digit,
    // then the same for B. 00001234 times 0.01 is 12.34 and 00005678 gives 56.78. A's flag is bit
    // 0 and B's is bit 1, so flags 0 and 1 make 0x2. In the second row the minus sign uses one of
    // the eight places.
    const Case cases[] = {
        // The flag digit behind a field is no digit of the value.
        {"ABrA000012340B000056781", "ABr", 2, 8, true, 0, 12.34, 56.78, 0x2},
        {"ABrA-00001230B000000000", "ABr", 2, 8, true, 0, -1.23, 0, 0x0},
        {"ABrA000012340X000056780", "ABr", 2, 8, true, 2, 0, 0, 0},  // no 'B' at offset 13
        {"ABrB000012340A000056780", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"ABr", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"ABrERR", "ABr", 2, 8, true, 1, 0, 0, 0},
        {"???", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"ABr000001000", "ABr", 1, 8, true, 0, 1.00, 0, 0x0},
        {"ABr00000100", "ABr", 1, 8, true, 2, 0, 0, 0},  // the flag missing: a byte lost in front
        {"ITrA0012340B0056781", "ITr", 2, 6, true, 0, 12.34, 56.78, 0x2},
        {"ITr0099991", "ITr", 1, 6, true, 0, 99.99, 0, 0x1},
        {"WFrA254B280", "WFr", 2, 3, false, 0, 254, 280, 0},
        {"WFr280", "WFr", 1, 3, false, 0, 280, 0, 0},
        {"WFrERR", "WFr", 1, 3, false, 1, 0, 0, 0},
        // A field without a number is no value of 0.
        {"ABr", "ABr", 1, 8, true, 2, 0, 0, 0},
        {"ABrA        0B000056781", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"ABrA00001234xB-       1", "ABr", 2, 8, true, 2, 0, 0, 0},
        {"WFrXYZ", "WFr", 1, 3, false, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No row yields -7, so a refused reply that stored something into the first value would
        // show. In the same way 0xFF proves that the flags were written.
        double values[2] = {-7, -7};
        uint32_t flags = 0xFF;
        // Channel letters are asked for only with two fields. The wavelength replies count in
        // whole units, the others in hundredths: WFr280 gives 280, while ITr0099991 gives 99.99
        // and flag 1.
        EXPECT_EQ(VRL_ParseValues(c.reply, c.code, c.count, c.count == 2, c.width, c.withFlag, c.code[0] == 'W' ? 1 : 0.01,
                                  values, &flags),
                  c.result)
            << c.reply;
        if (c.result != 0) {
            EXPECT_EQ(values[0], -7) << c.reply << ": nothing stored";
            continue;
        }
        EXPECT_DOUBLE_EQ(values[0], c.a) << c.reply;
        if (c.count == 2) {
            EXPECT_DOUBLE_EQ(values[1], c.b) << c.reply;
        }
        // The WFr rows carry no flag digit, so their flags column is not compared.
        if (c.withFlag) {
            EXPECT_EQ(flags, c.flags) << c.reply;
        }
    }
}

TEST(Vrelm06Replies, SettingsLampsAndStatus) {
    struct Case {
        const char* reply;
        const char* code;
        int result;
        double value;
    };
    // The same letter can mean different things by command: X is 1 for SOr but 0 for ALr. Leading
    // text does not hide a refusal of LPr, ALr or TCr, yet the same shape for TCw counts as
    // malformed. A number too long to hold is malformed too and is not cut down to a limit.
    const Case cases[] = {
        {"LPrT", "LPr", 0, 1},    {"LPrF", "LPr", 0, 0},     {"LPrT ", "LPr", 2, 0},  {"xxLPrERRyy", "LPr", 1, 0},
        {"LPr1", "LPr", 2, 0},    {"SOrX", "SOr", 0, 1},     {"SOrF", "SOr", 0, 0},   {"SOrERR", "SOr", 1, 0},
        {"SOwT", "SOw", 0, 1},    {"ALrX", "ALr", 0, 0},     {"ALrT", "ALr", 0, 1},   {"zALrERR", "ALr", 1, 0},
        {"TCr2", "TCr", 0, 2},    {"..TCrERR", "TCr", 1, 0}, {"TCw3", "TCw", 0, 3},   {"..TCwERR", "TCw", 2, 0},
        {"DLr3", "DLr", 0, 3},    {"DLrERR", "DLr", 1, 0},   {"DLw1", "DLw", 0, 1},   {"???", "DLr", 2, 0},
        {"DLr", "DLr", 2, 0},     {"TCrx", "TCr", 2, 0},     {"DLw-", "DLw", 2, 0},
        {"DLr99999999999999999999", "DLr", 2, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 proves that a row expecting 0 really had its 0 stored.
        double v = -1;
        // The lamp reply has a parser of its own, which needs no code passed in; the other rows
        // share the general one.
        const int r = std::strncmp(c.code, "LPr", 3) == 0 ? VRL_ParseLamp(c.reply, &v) : VRL_ParseSetting(c.reply, c.code, &v);
        EXPECT_EQ(r, c.result) << c.reply;
        if (r == 0) {
            EXPECT_EQ(v, c.value) << c.reply;
        }
    }
    double lamps = 0, hours = 0;
    // Two digits behind 'L' are the lamp number and the digits behind 'H' are hundredths of an
    // hour: 012345 becomes 123.45.
    EXPECT_EQ(VRL_ParseLamps("LLrL02H012345", &lamps, &hours), 0);
    EXPECT_EQ(lamps, 2);
    EXPECT_DOUBLE_EQ(hours, 123.45);
    EXPECT_EQ(VRL_ParseLamps("LLrL02X012345", &lamps, &hours), 2);
    EXPECT_EQ(VRL_ParseLamps("LLrL0", &lamps, &hours), 2);
    EXPECT_EQ(VRL_ParseLamps("LLrL02H", &lamps, &hours), 2);
    EXPECT_EQ(VRL_ParseLamps("LLrL02H999999999999999999999999999999", &lamps, &hours), 2);
    // The four malformed replies above must not have touched the hours from the good one.
    EXPECT_DOUBLE_EQ(hours, 123.45);
    EXPECT_EQ(VRL_ParseLamps("LLrERR", &lamps, &hours), 1);
    double word = 0;
    EXPECT_EQ(VRL_ParseStatus("STr0300001A", &word), 0);
    // The status digits are hexadecimal. The parser hands them over as a double, which holds any
    // 32-bit word exactly, so the cast back loses nothing.
    EXPECT_EQ(static_cast<uint32_t>(word), 0x0300001Au);
    EXPECT_STREQ(VRL_StateName(0x0300001A), L"Autozero");
    EXPECT_STREQ(VRL_StateName(0x02000000), L"ABS mode");
    // A state without a name gives a null pointer, not an empty text, so a caller has to test for
    // it before using the name.
    EXPECT_EQ(VRL_StateName(0x05000012), nullptr);
    EXPECT_EQ(VRL_StateName(0x0A0000FF), nullptr);
    EXPECT_EQ(VRL_ParsePlain("ZRwERR", "ZRw"), 1);
    EXPECT_EQ(VRL_ParsePlain("ZRw", "ZRw"), 0);
}

// ---- On a scripted link ----------------------------------------------------------------------------

using hashtest::g_sent;

// Each Script entry pairs an error code with the reply text of one exchange, and g_sent collects
// the commands with their line end. No start-up runs here: a test puts whatever the driver would
// have learned, such as the firmware number, into params itself.
class Vrelm06Script : public hashtest::ScriptedLine {
protected:
    void TearDown() override {
        ScriptedLine::TearDown();
        if (dev) DEV_Free(dev);
    }
    // The device held before is not freed here. A test that changes the model calls DEV_Free(dev)
    // first, or the old context would be lost.
    void Make(DriverCreateFn create) {
        dev = DEV_Create(create);
        ASSERT_NE(dev, nullptr);
    }
    int Write(int index, uint32_t value) {
        ParamValue v{};
        v.u = value;
        return dev->ops.OpWrite(dev, index, &v);
    }
    DeviceContext* dev = nullptr;
};

// 2 is the answer of a closed gate. Each gate is tried just below its number and at it: 201 and
// 202 for DUAL's filter, 120 and 121 for SINGLE's automatic lamp.
TEST_F(Vrelm06Script, FirmwareGatesSendNothingBelowTheirNumber) {
    Make(VRELM06DUAL_Create);
    EXPECT_EQ(Write(D_FILTER, 5), 2) << "not initiated: no firmware number yet";
    EXPECT_EQ(dev->ops.OpRead(dev, D_FILTER), 2);
    EXPECT_TRUE(g_sent.empty());
    dev->params[D_SW].val.u = 201;
    EXPECT_EQ(Write(D_FILTER, 1), 2);
    dev->params[D_SW].val.u = 202;
    Script({{0, "TCw3"}});
    // The 9 asked for goes out as 3, and the record ends up with 3 as well, not with the number
    // the caller passed.
    EXPECT_EQ(Write(D_FILTER, 9), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], "#TCw3\n");
    EXPECT_EQ(dev->params[D_FILTER].val.u, 3u);

    DEV_Free(dev);
    Make(VRELM06SINGLE_Create);
    g_sent.clear();
    dev->params[S_SW].val.u = 120;
    EXPECT_EQ(Write(S_AUTOLAMP, 1), 2);
    EXPECT_EQ(dev->ops.OpRead(dev, S_AUTOLAMP), 2);
    Script({{0, "TCw1"}});
    EXPECT_EQ(Write(S_FILTER, 1), 0) << "filter needs only 112";
    dev->params[S_SW].val.u = 121;
    Script({{0, "ALrT"}});
    EXPECT_EQ(dev->ops.OpRead(dev, S_AUTOLAMP), 0);
    EXPECT_EQ(dev->params[S_AUTOLAMP].val.u, 1u);
    // Four calls but two commands: the write and the read refused at 120 put nothing on the line.
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0], "#TCw1\n");
    EXPECT_EQ(g_sent[1], "#ALr\n");
    // 17 + 1 is S_COUNT, the first index behind the records.
    EXPECT_EQ(Write(17 + 1, 1), 1) << "SINGLE answers 1 for nothing to write";
    // Called directly, since without a device there is no ops table to go through. DUAL's 0 and
    // SINGLE's 1 match what each gives for an index out of range.
    EXPECT_EQ(VRELM06SINGLE_Write(nullptr, 1, nullptr), 1);
    EXPECT_EQ(VRELM06DUAL_Write(nullptr, 1, nullptr), 0);
    EXPECT_EQ(VRELM06LAMPTEST_Write(nullptr, 1, nullptr), 1);
}

TEST_F(Vrelm06Script, ActionsBeepsAndTheLampEvent) {
    Make(VRELM06DUAL_Create);
    Script({{0, "SGw2"}, {0, "ZRw"}, {0, "MDw2"}, {0, "???"}, {0, "SGw1"}});
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS, 0), 1) << "whatever the reply";
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS | DEVE_QUERY, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS + 1, 0), 0);
    EXPECT_EQ(VRL_Beep(dev, 0), 0);
    // Eight calls precede this list of five commands, so comparing it whole also proves that the
    // other three sent nothing.
    const std::vector<std::string> sent = {"#SGw2\n", "#ZRw\n", "#MDw2\n", "#LPwF\n", "#SGw1\n"};
    EXPECT_EQ(g_sent, sent);
    EXPECT_EQ(Write(D_COUNT + 3, 1), 0) << "DUAL answers 0 for nothing to write";
}

// One exchange serves both channels: reading A sends the command and fills A, B and the flag word,
// while reading B only reports what is stored. The test goes through a good reply, a malformed one
// and a time-out, which differ in what they leave behind.
TEST_F(Vrelm06Script, DualAbsorbanceFailuresKeepValuesAndMoveTimes) {
    Make(VRELM06DUAL_Create);
    Script({{0, "ABrA000012340B000056781"}});
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 12.34);
    EXPECT_DOUBLE_EQ(dev->params[D_ABS_B].val.d, 56.78);
    EXPECT_EQ(dev->params[D_EDAT].val.u, 0x2u);
    // Equal times show that both values were stored from the same exchange.
    EXPECT_EQ(dev->params[D_ABS_A].time, dev->params[D_ABS_B].time);
    const double before = dev->params[D_ABS_A].time;

    // A's field would read 11.11 on its own, but the wrong letter in B's place spoils the whole
    // reply. Both records take status 2 and keep 12.34 and 56.78, and the flags stay as well.
    Script({{0, "ABrA000011110X000022220"}});
    EXPECT_EQ(dev->ops.OpRead(dev, D_ABS_A), 2);
    EXPECT_EQ(dev->params[D_ABS_A].status, 2u);
    EXPECT_EQ(dev->params[D_ABS_B].status, 2u);
    EXPECT_DOUBLE_EQ(dev->params[D_ABS_A].val.d, 12.34);
    EXPECT_DOUBLE_EQ(dev->params[D_ABS_B].val.d, 56.78);
    EXPECT_GE(dev->params[D_ABS_B].time, before);
    EXPECT_EQ(dev->params[D_EDAT].val.u, 0x2u);

    // A time-out: the B channel's read reports the status from before.
    Script({{0, "ABrA000012340B000056780"}, {ERROR_TIMEOUT, ""}});
    // This good read sets B's status back to 0. The time-out that follows leaves that status
    // alone, which is why B's read below still answers 0.
    EXPECT_EQ(dev->ops.OpRead(dev, D_ABS_A), 0);
    EXPECT_EQ(dev->params[D_EDAT].val.u, 0x0u) << "'0' clears the bit";
    EXPECT_EQ(dev->ops.OpRead(dev, D_ABS_A), ERROR_TIMEOUT);
    g_sent.clear();
    EXPECT_EQ(dev->ops.OpRead(dev, D_ABS_B), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 56.78);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, &value, nullptr, nullptr), 0);
    // The lamp number has no command of its own: its read answers 1 and sends nothing. It is
    // filled by the read of the lamp hours, as the next exchange shows.
    EXPECT_EQ(dev->ops.OpRead(dev, D_LAMPS), 1);
    EXPECT_TRUE(g_sent.empty());

    Script({{0, "LLrL02H012345"}, {0, "STr0300001A"}});
    EXPECT_EQ(dev->ops.OpRead(dev, D_LIFE), 0);
    EXPECT_EQ(dev->params[D_LAMPS].val.u, 2u);
    EXPECT_DOUBLE_EQ(dev->params[D_LIFE].val.d, 123.45);
    EXPECT_EQ(dev->ops.OpRead(dev, D_STATUS), 0);
    EXPECT_EQ(dev->params[D_STATUS].val.u, 0x0300001Au);
}

TEST_F(Vrelm06Script, IdentificationWantsTheWholeTypeLine) {
    Make(VRELM06DUAL_Create);
    wchar_t model[64] = L"x", second[64] = L"x";
    // The type is asked for twice and both replies must match to the last character. The extra 'x'
    // in the second one is enough to refuse the unit and leave the id empty.
    Script({{0, "DTrVRELM06DUAL"}, {0, "DTrVRELM06DUALx"}});
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    // Once the type is confirmed, neither the refused hardware reply nor the time-out on the last
    // exchange stops the identification.
    Script({{0, "DTrVRELM06DUAL"}, {0, "DTrVRELM06DUAL"}, {0, "HWrERR"}, {0, "SWr202"}, {ERROR_TIMEOUT, ""}});
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"VRELM06DUAL");
    EXPECT_STREQ(second, L"ERR") << "the text after the echo, whatever it says";
    Script({{ERROR_TIMEOUT, ""}});
    g_sent.clear();
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 0);
    // A time-out on the first type request ends it at once, with no second attempt.
    EXPECT_EQ(g_sent.size(), 1u);
}

// The label is built from the wavelength record, so a read that changes the record must rebuild
// it. A read that finds the same value must not, or it would overwrite a name set from elsewhere.
TEST_F(Vrelm06Script, SingleRenamesItsSignalWhenTheWavelengthMoves) {
    Make(VRELM06SINGLE_Create);
    ASSERT_GE(dev->signalCount, 1);
    dev->dnUse = 1;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 254nm");
    // The first reply moves the wavelength from 254 to 280; the second repeats 280 and serves the
    // check on the label that was set by hand.
    Script({{0, "WFr280"}, {0, "WFr280"}});
    EXPECT_EQ(dev->ops.OpRead(dev, S_WL), 0);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 280nm");
    DEV_SetSignalLabel(dev, 0, L"kept");
    EXPECT_EQ(dev->ops.OpRead(dev, S_WL), 0);
    EXPECT_STREQ(dev->signals[0].label, L"kept") << "the same wavelength changes nothing";
    wchar_t part[8];
    EXPECT_EQ(VRELM06SINGLE_SignalNamePart(dev, 0, 3, part, 8), 1);
    EXPECT_STREQ(part, L"<sn>");
    EXPECT_EQ(VRELM06SINGLE_SignalNamePart(dev, 1, 0, part, 8), 0);
}

TEST_F(Vrelm06Script, LampTesterReadsEachSignalByItsOwnCommand) {
    Make(VRELM06LAMPTEST_Create);
    EXPECT_EQ(dev->readAllAtOnce, 0u);
    Script({{0, "LUr0012341"}, {0, "ITr0050000"}, {0, "LLrL01H000100"}});
    double value = 0;
    // 001234 in hundredths is 12.34. The flag digit 1 lands in bit 1, because the voltage is
    // signal 1, although the reply holds just one field.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 12.34);
    EXPECT_EQ(dev->params[L_EDAT].val.u, 0x2u);
    // 0x10000 has zeros in its low half and so means signal 0, the intensity: 005000 gives 50.0.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0x10000, &value, nullptr, nullptr), 0) << "the low 16 bits select";
    EXPECT_DOUBLE_EQ(value, 50.0);
    // As with DUAL, the lamp number is not read by itself; record 3 sends the command that fills
    // it.
    EXPECT_EQ(dev->ops.OpRead(dev, L_LAMPS), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, 3), 0);
    EXPECT_EQ(dev->params[L_LAMPS].val.u, 1u);
    const std::vector<std::string> sent = {"#LUr\n", "#ITr\n", "#LLr\n"};
    EXPECT_EQ(g_sent, sent);
    // An operation the lamp tester does not have is a null entry, so a caller must check the
    // pointer before calling.
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
}

// ---- Against the simulated units ---------------------------------------------------------------------

class Vrelm06Sim : public hashtest::DriverTest {
protected:
    void StartUnit(const char* model, DriverCreateFn create) { StartHash(model, create); }
    // Compares whole commands, so "#LPr" does not count "#LPwT". Sent() gives them without the
    // line end that g_sent keeps.
    static size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
        return static_cast<size_t>(std::count(v.begin(), v.end(), s));
    }
    // OpInit reports its percentage and text here and watches go, which a test sets to 0 to
    // cancel.
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Vrelm06Sim, StartUpSwitchesTheLampOnWaitsForItAndSetsTheMode) {
    StartUnit("VRELM06DUAL", VRELM06DUAL_Create);
    // The clock has to be in place before the first DRV_NowMs(), or the start and the end would be
    // taken on different clocks.
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 2000);
    const double t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    const double took = DRV_NowMs() - t0;
    // The rule clock also runs through the exchanges, which a loaded
    // machine stretches; the poll count holds to the 250 ms steps.
    EXPECT_GE(took, 2000.0);
    EXPECT_LT(took, 5000.0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(dev->params[D_SW].val.u, 202u);
    EXPECT_EQ(dev->params[D_LAMP].val.u, 1u);
    const std::vector<std::string> sent = Sent();
    const std::vector<std::string> head = {"#DTr", "#DTr", "#HWr", "#SWr", "#SNr", "#ABu", "#ITu", "#LPr", "#LPwT"};
    ASSERT_GT(sent.size(), head.size());
    // Only the first nine commands are fixed. After the lamp is switched on, the number of polls
    // varies with the time the exchanges take.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 9), head);
    // 2000 ms in steps of 250 ms make eight polls. The count also includes the query sent before
    // the lamp was switched on.
    EXPECT_GE(CountOf(sent, "#LPr"), 8u);
    EXPECT_LE(CountOf(sent, "#LPr"), 10u) << "polled every 250 ms until lit";
    EXPECT_EQ(sent.back(), "#MDw1");
    EXPECT_EQ(sim->Get("mode"), 1);

    // The measurement: one "#ABr" fills both channels.
    sim->Set("abs_a", 12.34);
    sim->Set("abs_b", -5.5);
    sim->Set("zero_a", 0);
    sim->Set("zero_b", 0);
    double a = 0, b = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &a, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, &b, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(a, 12.34);
    EXPECT_DOUBLE_EQ(b, -5.5);
    EXPECT_EQ(dev->params[D_EDAT].val.u & 0x3u, 0u);

    // With this record at 1 the stop switches the lamp off as its last command.
    dev->params[D_D_LAMP].val.u = 1;
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Sent().back(), "#LPwF");
}

// A lamp that stays dark does not fail the start: OpInit still answers 0, ends with "Done" and
// sets the measuring mode. Only the autozero is dropped, and it is requested here so that its
// absence means something.
TEST_F(Vrelm06Sim, LampThatNeverLightsEndsTheWaitAfterFifteenSecondsWithoutAutozero) {
    StartUnit("VRELM06SINGLE", VRELM06SINGLE_Create);
    FastRuleClock();
    sim->Set("lamp_warmup_ms", -1);
    dev->params[15].val.u = 1;  // i_azero
    const double t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    const double took = DRV_NowMs() - t0;
    // The wait is measured on the rule clock. The upper bound leaves 2 s for the exchanges, which
    // run in real time.
    EXPECT_GT(took, 15000.0);
    EXPECT_LT(took, 17000.0);
    EXPECT_STREQ(progress.text, L"Done");
    const std::vector<std::string> sent = Sent();
    EXPECT_EQ(CountOf(sent, "#ZRw"), 0u) << "no autozero without the lamp";
    EXPECT_EQ(sent.back(), "#MDw1");
}

TEST_F(Vrelm06Sim, DelayedAutozeroAndACancelledOne) {
    StartUnit("VRELM06DUAL", VRELM06DUAL_Create);
    FastRuleClock();
    sim->Set("lamp", 2);  // already lit
    // With this record at 0 the mode command stays away, so the autozero becomes the last command
    // of the start.
    dev->params[D_I_MABS].val.u = 0;
    dev->params[D_I_AZERO].val.u = 1;
    // The delay is in seconds: 3 holds the autozero back for at least 3000 ms of rule time.
    dev->params[D_I_AZDELAY].val.u = 3;
    double t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_GE(DRV_NowMs() - t0, 3000.0);
    EXPECT_LT(DRV_NowMs() - t0, 5000.0);
    std::vector<std::string> sent = Sent();
    EXPECT_EQ(CountOf(sent, "#LPwT"), 0u) << "the lamp was on";
    EXPECT_EQ(CountOf(sent, "#MDw1"), 0u);
    EXPECT_EQ(sent.back(), "#ZRw");
    EXPECT_EQ(sim->Get("autozeros"), 1);

    // Cancelled during the delay: the autozero still goes out at once.
    progress.go = 0;
    t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    // Less than 2000 ms shows that the 3 s delay was cut short, while the count of 2 below is one
    // autozero from each start.
    EXPECT_LT(DRV_NowMs() - t0, 2000.0);
    EXPECT_EQ(Sent().back(), "#ZRw");
    EXPECT_EQ(sim->Get("autozeros"), 2);
}

// The unit answers with SINGLE's type line, which the DUAL driver refuses, so the start fails and
// no id is stored.
TEST_F(Vrelm06Sim, WrongModelIsNotIdentified) {
    StartUnit("VRELM06SINGLE", VRELM06DUAL_Create);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(Vrelm06Sim, LampTesterStartsItsLampAndReadsBothSignals) {
    StartUnit("VRELM06LAMPTEST", VRELM06LAMPTEST_Create);
    // The driver sets this rate itself when it is created; OpInit has not run yet.
    EXPECT_EQ(dev->link.baud, 38400u);
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 500);
    sim->Set("int_a", 77.7);
    sim->Set("lamp_voltage", 11.5);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    double intensity = 0, voltage = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &intensity, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &voltage, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(intensity, 77.7);
    EXPECT_DOUBLE_EQ(voltage, 11.5);
    const std::vector<std::string> sent = Sent();
    EXPECT_EQ(CountOf(sent, "#MDw1"), 0u) << "no measuring mode";
    // The two signals were read one after the other, and each needed its own command, unlike
    // DUAL's channels.
    EXPECT_EQ(sent[sent.size() - 2], "#ITr");
    EXPECT_EQ(sent.back(), "#LUr");
}

}  // namespace
