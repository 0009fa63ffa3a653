// The ALMEMO thermometers: echoes and labelled values on text of the test's
// own, then the driver against the simulated thermometer: identification of
// both models, the set-up commands of the 2490-2, one exchange serving both
// channels from the first enabled signal, a missing channel, the sensor
// descriptions, and a thermometer that does not answer.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_port.h"
#include "devices/device_params.h"
#include "drivers/meters/almemo.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "platform/core/winerror.h"
#include "sim/meters/almemo_model.h"

namespace {

// Indexes into the driver's parameter table. T_FIRSTSIGNAL is 5 and T_ALL is set to 10, so slots 6
// to 9 stay unnamed; PARAM_COUNT follows as 11.
enum { MODEL = 0, TEMP_A, TEMP_B, INFO_A, INFO_B, T_FIRSTSIGNAL, T_ALL = 10, PARAM_COUNT };
using Cmds = std::vector<std::string>;

TEST(AlmemoText, EchoAndLabels) {
    struct Case {
        const char* reply;
        const char* command;
        const char* stripped;
    };
    // The echo goes only when the command stands at the start and a line end follows it directly.
    // "t0AMR", a bare "s" and a reply starting with another letter therefore stay whole.
    const Case cases[] = {
        {"s\r\n 00: +021.35 C\r\n", "s", " 00: +021.35 C\r\n"},
        {"t0\r\nAMR 2490-2\r\n", "t0", "AMR 2490-2\r\n"},
        {"t0\r\n", "t0", ""},
        {"t0AMR\r\n", "t0", "t0AMR\r\n"},
        {"s", "s", "s"},
        {"x\r\n 00:", "s", "x\r\n 00:"},
    };
    for (const Case& c : cases) {
        // The text is edited in place, so each case gets a writable copy, with one byte more for
        // the terminating NUL.
        std::vector<char> reply(c.reply, c.reply + std::strlen(c.reply) + 1);
        ALMEMO_StripEcho(reply.data(), c.command);
        EXPECT_STREQ(reply.data(), c.stripped) << c.reply;
    }
    double v = 0;
    // The literal is split after \xB0 because a hex escape takes in all hex digits that follow,
    // and the C would become part of it.
    EXPECT_EQ(ALMEMO_ValueAfter(" 00: +021.35 \xB0" "C\r\n 01: -003.50 \xB0" "C\r\n", " 01:", &v), 1);
    EXPECT_DOUBLE_EQ(v, -3.5);
    EXPECT_EQ(ALMEMO_ValueAfter(" 00: +021.35 C\r\n", " 01:", &v), 0);
}

class AlmemoTest : public labmeters::MeterTest {
protected:
    void StartAlmemo(int model = 0) { Start(vsim::meters::AlmemoModel(model), ALMEMO_Create); }
    std::wstring Text(int record) const { return static_cast<const wchar_t*>(Param(record).val.blob.data); }
    // The identification is a row of NUL-terminated strings, one behind the other. The walk skips
    // one string per field and stops at an empty one, so a field beyond the end gives "".
    std::string Id(int field) const {
        const wchar_t* p = dev->id;
        for (int i = 0; i < field && *p; ++i) p += std::wcslen(p) + 1;
        return std::string(p, p + std::wcslen(p));
    }
};

TEST_F(AlmemoTest, CreateFollowsTheTables) {
    StartAlmemo();
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 2);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_THERMOMETER));
    EXPECT_EQ(dev->link.terminator, 3u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_STREQ(Param(TEMP_B).suf, L" B");
    EXPECT_EQ(Text(INFO_A), L"--- no info ---");
    EXPECT_EQ(Param(INFO_A).val.blob.len, 128 * sizeof(wchar_t));
    for (int empty = 6; empty <= 9; ++empty) EXPECT_EQ(Param(empty).label[0], L'\0');
    // The model is set by identification only: reading or writing it through the device operations
    // gives 1.
    EXPECT_EQ(dev->ops.OpRead(dev, MODEL), 1);
    EXPECT_EQ(Write(MODEL, 1), 1);
}

TEST_F(AlmemoTest, IdentifiesAndSetsUpThe2490) {
    StartAlmemo(0);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(MODEL)), 0u);
    EXPECT_EQ(Id(0), "2490-2");
    EXPECT_EQ(Id(1), "n/a");
    EXPECT_EQ(Id(2), "A2490-2 V5.12 AHLBORN");
    EXPECT_EQ(Id(3), "H12345678");
    EXPECT_EQ(sim->Int("setups"), 3) << "X, N1 and k1";
    EXPECT_EQ(DRV_PeekWord(&Param(T_FIRSTSIGNAL)), 0u);
}

TEST_F(AlmemoTest, IdentifiesAgainAfterAnIdentification) {
    StartAlmemo(0);
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1) << "a search, then the initiation";
}

TEST_F(AlmemoTest, The2190NeedsNoSetUp) {
    StartAlmemo(1);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(MODEL)), 1u);
    EXPECT_EQ(Id(0), "2190-2");
    EXPECT_EQ(sim->Int("setups"), 0);
}

TEST_F(AlmemoTest, OneExchangeServesBothChannels) {
    StartAlmemo();
    double v = 0, t = 0;
    // Asking for the first signal stores both channels, so channel B's parameter already holds
    // 19.8 before anyone asks for it.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &v, &t, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, 21.35);
    EXPECT_GT(t, 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(TEMP_B)), 19.8);
    // This is the length of all the text received so far. Comparing it shows whether anything was
    // sent, and cutting the text at such a length shows what was sent.
    const size_t exchanges = sim->Received().size();
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &v, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, 19.8);
    EXPECT_EQ(sim->Received().size(), exchanges) << "the second signal takes what the first left";

    // No sensor on channel 01: its status 2, its value stays.
    sim->Set("sensor_b", 0);
    sim->Set("temp_a", 22.5);
    EXPECT_EQ(dev->ops.OpRead(dev, TEMP_A), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(TEMP_A)), 22.5);
    EXPECT_EQ(DRV_PeekStatus(&Param(TEMP_B)), 2u);
    // Channel B is not the first signal, so this read makes no exchange and returns the status 2
    // stored by the read of channel A.
    EXPECT_EQ(dev->ops.OpRead(dev, TEMP_B), 2);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(TEMP_B)), 19.8);

    // Channel A disabled: channel B's call makes the exchange.
    dev->params[T_FIRSTSIGNAL].val.u = 1;
    sim->Set("sensor_b", 1);
    sim->Set("temp_b", 18.0);
    const size_t before = sim->Received().size();
    // Signal 1 now counts as the first, so the call for signal 0 returns 0 without sending
    // anything.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &v, nullptr, nullptr), 0);
    EXPECT_EQ(sim->Received().size(), before);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &v, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, 18.0);
    EXPECT_EQ(sim->Received().substr(before), "s");

    // A silent thermometer: the link's time-out, values kept.
    sim->Set("silent", 1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &v, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_DOUBLE_EQ(v, 18.0);
    // The time-out is returned to the caller but not stored: the status stays 0 from the last good
    // exchange.
    EXPECT_EQ(DRV_PeekStatus(&Param(TEMP_B)), 0u);
}

TEST_F(AlmemoTest, SensorDescriptions) {
    StartAlmemo();
    // The description is 10 + 200 = 210 characters long. The record holds 128 wide characters, one
    // of them the terminator, so 127 remain.
    sim->SetText("info_a", "NiCr-Ni K " + std::string(200, 'x'));
    EXPECT_EQ(dev->ops.OpRead(dev, INFO_A), 0);
    EXPECT_EQ(Text(INFO_A).substr(0, 10), L"NiCr-Ni K ");
    EXPECT_EQ(Text(INFO_A).size(), 127u) << "cut to the record's buffer";
    EXPECT_EQ(Text(INFO_B), L"Pt100  Channel B");
    // Equal time stamps show that one read of channel A's description filled both records.
    EXPECT_EQ(Param(INFO_B).time, Param(INFO_A).time);
    sim->Set("sensor_b", 0);
    EXPECT_EQ(dev->ops.OpRead(dev, INFO_A), 0);
    EXPECT_EQ(DRV_PeekStatus(&Param(INFO_B)), 2u);
    EXPECT_EQ(dev->ops.OpRead(dev, INFO_B), 2) << "not the first signal: its stored status";
}

TEST_F(AlmemoTest, ASilentThermometerIsNotIdentified) {
    StartAlmemo();
    sim->Set("silent", 1);
    // Initialisation reports a failed identification with its own code rather than passing on the
    // link's time-out.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->id[0], L'\0');
}

}  // namespace
