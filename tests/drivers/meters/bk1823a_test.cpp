// The universal counter driver: display replies scaled by their unit text
// and the pages' function lists on values of the test's own, then the
// simulated 1823A on a port whose modem lines the test reads: DTR on and
// RTS off at identification, remote and local control, clamped blind
// writes, the hold toggle and readings in kHz, seconds and counts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/bk1823a.h"
#include "foundation/bytes.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "sim/meters/bk1823a_model.h"

namespace {

// Checks the counter driver on two levels. The reply and function-list tests call its plain
// functions with literal values and need no device. The fixture tests create a device on a
// simulated counter and drive it through the device's ops table, then compare three things: the
// commands the simulator received, the driver's stored parameter records and the modem lines
// mirrored in a file. These indices address those records. A test changes the mode by storing it
// in the record itself, because a write to MODE is refused.
enum { MODE = 0, FUNCTION, GATE, HOLD, CONTROL, VALUE, I_REMOTE, D_LOCAL, PARAM_COUNT };

TEST(Bk1823aReplies, UnitTextsScaleTheReading) {
    struct Case {
        uint32_t mode;
        const char* reply;
        double value;
    };
    // Mode 0 gives kHz, mode 1 seconds and mode 2 the bare number: 12.34567 MHz times 1000 is
    // 12345.67, and 25 uSEC times 1e-6 is 0.000025. Mode 5 is scaled like mode 0.
    const Case cases[] = {
        {0, "  12.34567MHz ", 12345.67},   {0, " 123.45670kHz ", 123.4567}, {0, " 999.00000Hz  ", 0.999},
        {1, "   2.50000mSEC", 0.0025},     {1, "  25.00000uSEC", 0.000025}, {1, "   1.50000SEC ", 1.5},
        {2, "      4711    ", 4711},        {2, "     12.5 MHz ", 12.5},      // counts ignore the unit
        {0, "  12.00000    ", 0},           {1, "   3.00000Hz  ", 0},          // no unit of the mode: 0
        {5, "   1.00000kHz ", 1},           {0, "", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(BK1823A_ParseReading(c.mode, c.reply), c.value) << c.reply;
    // "uSEC" also contains "SEC", so a search that tried the shorter text first would return 1
    // instead of 0.000001.
    EXPECT_DOUBLE_EQ(BK1823A_UnitFactor(1, "  1.0000000uSEC"), 0.000001) << "uSEC before SEC";
    EXPECT_DOUBLE_EQ(BK1823A_ParseReading(0, nullptr), 0);
}

TEST(Bk1823aReplies, FunctionListsByMode) {
    // Rows are modes, columns list entries. Mode 0 lists functions 0 to 2, mode 1 lists 3 and 7,
    // mode 2 lists 4 to 6; an entry past the list falls back to its first function.
    const uint32_t toFunction[3][4] = {{0, 1, 2, 0}, {3, 7, 3, 3}, {4, 5, 6, 4}};
    for (uint32_t mode = 0; mode < 3; ++mode)
        for (int entry = 0; entry < 4; ++entry)
            EXPECT_EQ(BK1823A_EntryToFunction(mode, entry), toFunction[mode][entry]) << mode << " " << entry;
    EXPECT_EQ(BK1823A_EntryToFunction(0, -1), 0u);
    // The way back: function 7 is entry 1 of mode 1, while a function the mode doesn't list gives
    // entry 0. The round trip therefore holds only for functions of the same mode.
    const int toEntry[3][8] = {{0, 1, 2, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 2, 0}};
    for (uint32_t mode = 0; mode < 3; ++mode)
        for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(BK1823A_FunctionToEntry(mode, f), toEntry[mode][f]);
}

class Bk1823aTest : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        lines = tmp.file("com3.lines");
        // Sixteen zero bytes make both output lines read as off until something raises them.
        std::ofstream(lines, std::ios::binary).write(std::string(16, '\0').data(), 16);
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::Bk1823aModel());
        ASSERT_TRUE(sim->Start());
        Create(BK1823A_Create, dollartest::kComPort, sim->path() + ",lines=" + lines, true);
    }
    // Opens the file anew on each call to see the current state; the zeroed buffer makes a missing
    // file read as no lines raised.
    uint32_t Outputs() const {
        uint8_t words[16] = {};
        std::ifstream(lines, std::ios::binary).read(reinterpret_cast<char*>(words), 16);
        return LoadLE32(words);
    }
    std::string lines;
};

TEST_F(Bk1823aTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_COUNTER));
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->link.retries, 1u);
    EXPECT_EQ(dev->link.terminator, 13u);
    EXPECT_EQ(DRV_PeekWord(&Param(GATE)), 2u);
    EXPECT_EQ(DRV_PeekWord(&Param(I_REMOTE)), 1u);
    EXPECT_STREQ(Param(VALUE).label, L"Value");
    // Frequency comes after Count so that validation has to change the texts back, and the unknown
    // mode 9 must end up as frequency too.
    const std::tuple<uint32_t, const wchar_t*, const wchar_t*, const wchar_t*> names[] = {
        {1, L"Time", L"time", L"s"}, {2, L"Count", L"count", L"1"}, {0, L"Frequency", L"frequency", L"kHz"},
        {9, L"Frequency", L"frequency", L"kHz"}};
    for (auto [mode, name, quantity, unit] : names) {
        dev->params[MODE].val.u = mode;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_STREQ(Param(VALUE).label, name);
        EXPECT_STREQ(Param(VALUE).quant, quantity);
        EXPECT_STREQ(Param(VALUE).unit, unit);
    }
    // The gate can't be read back: the read returns 1 and sends nothing.
    EXPECT_EQ(dev->ops.OpRead(dev, GATE), 1);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Bk1823aTest, InitRaisesDtrDropsRtsAndTakesRemoteControl) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(Outputs() & (PLT_LINE_DTR | PLT_LINE_RTS), PLT_LINE_DTR);
    // R1 is sent without waiting for an answer, so the simulator may log it only after OpInit has
    // returned.
    ASSERT_TRUE(WaitFor([&] { return Commands().size() == 3; }));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"D1", "D1", "R1"}));
    EXPECT_EQ(sim->Int("remote"), 1);
    EXPECT_EQ(DRV_PeekWord(&Param(CONTROL)), 1u);
    wchar_t model[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"1823A");
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Commands().back() == "R0"; }));
    EXPECT_EQ(sim->Int("remote"), 0);

    // Neither, when the start-up and stop settings say so.
    dev->params[I_REMOTE].val.u = 0;
    dev->params[D_LOCAL].val.u = 0;
    const size_t before = Commands().size();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    // The two are OpInit's D1 queries; neither R1 nor R0 joined them.
    EXPECT_EQ(Commands().size(), before + 2);

    // A display of another length is no 1823A; silence neither.
    sim->SetFault("D1", vsim::DollarFault::Answer("12.5 MHz").Skip(1).Times(1));
    // Skip(1) lets the first D1 through, so the second gets the 8-character text, where the full
    // displays above have 14.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    dollartest::Settle(*sim, dev);
    sim->SetFault("D1", vsim::DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // A failed identification leaves the id empty, although the meter was identified earlier in
    // this test.
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(Bk1823aTest, WritesAreClampedAndActionsStoreTheirState) {
    EXPECT_EQ(Write(FUNCTION, 9), 0);
    EXPECT_EQ(Write(GATE, 5), 0);
    EXPECT_EQ(Write(HOLD, 1), 0);
    EXPECT_EQ(Write(MODE, 1), 1) << "the mode is the driver's own";
    // Action 0 flips the hold state just written: 1 becomes 2, sent as H2.
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    // An action number out of range returns 0 but sends nothing, which is why five commands are
    // expected below.
    EXPECT_EQ(dev->ops.OpAction(dev, 7), 0);
    ASSERT_TRUE(WaitFor([&] { return Commands().size() == 5; }));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"F7", "G3", "H1", "H2", "R0"}));
    EXPECT_EQ(DRV_PeekWord(&Param(FUNCTION)), 7u);
    EXPECT_EQ(DRV_PeekWord(&Param(GATE)), 3u);
    EXPECT_EQ(DRV_PeekWord(&Param(HOLD)), 2u) << "toggle";
    EXPECT_EQ(DRV_PeekWord(&Param(CONTROL)), 0u);
    EXPECT_EQ(sim->Int("function"), 7);
}

TEST_F(Bk1823aTest, ReadingsInTheUnitOfTheMode) {
    // 2,450,000,000 Hz is 2450 MHz, hence 2,450,000 kHz.
    sim->Set("hz", 2450000000.0);
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 2450000.0, 0.01) << "MHz to kHz";
    EXPECT_GT(time, 0);
    dev->params[MODE].val.u = 1;
    // Function 3 is the first of mode 1's list; the mode in the record and the function on the
    // meter must match for the unit to be recognised.
    ASSERT_EQ(Write(FUNCTION, 3), 0);
    sim->Set("seconds", 0.0125);
    EXPECT_EQ(dev->ops.OpRead(dev, VALUE), 0);
    EXPECT_NEAR(DRV_PeekValue(&Param(VALUE)), 0.0125, 1e-9);
    dev->params[MODE].val.u = 2;
    ASSERT_EQ(Write(FUNCTION, 4), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, VALUE), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(VALUE)), 4711.0);
    // Two attempts, then the link's error; the value stays.
    const size_t before = Commands().size();
    // One retry makes two attempts, and both must go unanswered for the read to fail.
    sim->SetFault("D1", vsim::DollarFault::Silent().Times(2));
    EXPECT_EQ(dev->ops.OpRead(dev, VALUE), ERROR_TIMEOUT);
    EXPECT_EQ(Commands().size(), before + 2);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(VALUE)), 4711.0);
    EXPECT_EQ(DRV_PeekStatus(&Param(VALUE)), 0u);
}

}  // namespace
