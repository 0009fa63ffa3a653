// The RI-700II driver against the simulated detector, on its serial line
// and behind the network module: replies by their leading bytes, the states
// the settings' replies confirm, identification with and without the
// detector's identity, the heat at preparation and at the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "drivers/meters/detector_line_fixture.h"
#include "drivers/meters/ri700.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "sim/meters/ri700_model.h"
#include "testdrivers/recording_window.h"

namespace {

using metertest::DetectorTest;
using vsim::DollarFault;

// SetUp starts the simulator and opens the device, so a test body begins with a working serial
// line. Tests then bend single replies with SetFault or change the detector with Set, and compare
// the driver's records with the commands the simulator logged.
class Ri700Test : public DetectorTest {
protected:
    // The base SetUp runs first, before Start uses the fixture. A failed ASSERT in SetUp makes
    // gtest skip the test body.
    void SetUp() override {
        DetectorTest::SetUp();
        Start(vsim::meters::Ri700Model(), RI700_Create, false);
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // An empty string stands for no command yet, as back() on an empty list is undefined.
    std::string Last() const {
        const auto c = sim->Commands();
        return c.empty() ? std::string() : c.back();
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Ri700Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, RI700_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_EQ(dev->link.baud, 38400u);
    EXPECT_EQ(dev->link.kinds & (COMK_SERIAL | COMK_TCP), COMK_SERIAL | COMK_TCP);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->link.connectTimeout, 3500u);
    // Both bits of 0x5 must be set; the mask leaves the other flags open.
    EXPECT_EQ(dev->link.tcpFlags & 0x5u, 0x5u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(Param(2).label[0], 0);
    EXPECT_EQ(Param(5).label[0], 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_POLARITY)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_INITIAL_HEAT)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_FINAL_HEAT)), 0u);
    EXPECT_NE(dev->ops.OpSearch, nullptr);
    EXPECT_NE(dev->ops.OpPrepare, nullptr);
}

// The rows depend on their order: -500 thousandths is the last good reply, so the failing rows
// after it expect -0.5. A new good row further down would change what they have to expect.
TEST_F(Ri700Test, SignalRepliesByTheirLeadingBytes) {
    struct Case {
        const char* reply;
        int result;
        double value;
    } cases[] = {{"is?t12345\r", 0, 12.345}, {"is?t 42\r", 0, 0.042}, {"is?t-500\r", 0, -0.5},
                 {"is?t 42mV\r", 2, -0.5}, {"is?t12X45\r", 2, -0.5},  // a number garbled behind its digits
                 {"is?x\r", 2, -0.5},        {"ERR\r", 2, -0.5},
                 // No number, or one no signal can be: the last value stays.
                 {"is?t\r", 2, -0.5}, {"is?tABC\r", 2, -0.5}, {"is?t-\r", 2, -0.5},
                 {"is?t999999999999999999999999999999\r", 2, -0.5}, {"is?t2147483648\r", 2, -0.5}};
    for (const Case& c : cases) {
        sim->SetFault("/is?", DollarFault::Answer(c.reply).Times(1));
        // The output starts at 99, a value no row expects, so the check shows that the driver
        // fills it in even when the reading fails.
        double value = 99, time = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), c.result) << c.reply;
        EXPECT_EQ(value, c.value) << c.reply;
        EXPECT_EQ(DRV_PeekStatus(&Param(RI700_REF_INDEX)), uint32_t(c.result)) << c.reply;
    }
    // A silence keeps value and status; only the time moves.
    sim->SetFault("/is?", DollarFault::Silent().Times(1));
    const double t = Param(RI700_REF_INDEX).time;
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_EQ(value, -0.5);
    // The 2 is left over from the last garbled reply. A timeout is returned to the caller but not
    // written to the record.
    EXPECT_EQ(DRV_PeekStatus(&Param(RI700_REF_INDEX)), 2u);
    EXPECT_GT(Param(RI700_REF_INDEX).time, t);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, nullptr, nullptr), 0);
}

TEST_F(Ri700Test, SettingsStoreWhatTheReplyConfirms) {
    EXPECT_EQ(Write(RI700_HEAT, 1), 0);
    EXPECT_EQ(Last(), "/t1");
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_HEAT)), 1u);
    EXPECT_EQ(Write(RI700_PURGE, 1), 0);
    EXPECT_EQ(Last(), "/a1");
    // The driver asks for 1 and the detector confirms 0. The write succeeds and the record takes
    // the confirmed 0, not the requested value.
    sim->SetFault("/p", DollarFault::Answer("OK_p0\r").Times(1));
    EXPECT_EQ(Write(RI700_POLARITY, 1), 0);
    EXPECT_EQ(Last(), "/p1");
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_POLARITY)), 0u);
    // The reply names another setting than the one written, so the write fails with 2 and the heat
    // record keeps its 1.
    sim->SetFault("/t", DollarFault::Answer("OK_x1\r").Times(1));
    EXPECT_EQ(Write(RI700_HEAT, 0), 2);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_HEAT)), 1u);
    // The model and the error code cannot be written; both answer 1.
    EXPECT_EQ(Write(RI700_MODEL, 1), 1);
    EXPECT_EQ(Write(RI700_ERROR, 1), 1);
    // Reads.
    sim->Set("heat", 0);
    // The detector is changed behind the driver's back. Heat and polarity now differ from their
    // records, so the reads have to fetch the new states.
    sim->Set("purge", 1);
    sim->Set("polarity", 1);
    EXPECT_EQ(Read(RI700_HEAT), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_HEAT)), 0u);
    EXPECT_EQ(Read(RI700_PURGE), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_PURGE)), 1u);
    EXPECT_EQ(Read(RI700_POLARITY), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI700_POLARITY)), 1u);
    // The reply has the right form, but 7 is neither on nor off. The read fails and the record's
    // status becomes 2.
    sim->SetFault("/t?", DollarFault::Answer("t?t7\r").Times(1));
    EXPECT_EQ(Read(RI700_HEAT), 2);
    EXPECT_EQ(DRV_PeekStatus(&Param(RI700_HEAT)), 2u);
    EXPECT_EQ(Read(RI700_AZ_INJECTION), 1);
    // Autozero.
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAutozero(dev), 0);
    // The action and the separate operation each start one autozero, which makes two.
    EXPECT_EQ(sim->Get("autozeros"), 2);
    // The table has a single action, number 0; a number beyond it still answers 0.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    sim->SetFault("/zs", DollarFault::Answer("ERR\r").Times(1));
    EXPECT_EQ(dev->ops.OpAutozero(dev), 2);
}

// One read of the error code fills two records: the code itself and the status, which is 0 for
// code 0 and 1 for any other code tried here.
TEST_F(Ri700Test, ErrorCodeAndStatus) {
    wchar_t buffer[16];
    struct Case {
        int code;
        const wchar_t* text;
        uint32_t status;
    } cases[] = {{0, L"None", 0}, {1, L"Signal over", 1}, {2, L"Temp. cont", 1}, {7, L"7", 1}};
    for (const Case& c : cases) {
        sim->Set("error", c.code);
        EXPECT_EQ(Read(RI700_ERROR), 0);
        EXPECT_EQ(DRV_PeekWord(&Param(RI700_ERROR)), uint32_t(c.code));
        EXPECT_EQ(DRV_PeekWord(&Param(RI700_STATUS)), c.status);
        EXPECT_STREQ(RI700_ErrorText(DRV_PeekWord(&Param(RI700_ERROR)), buffer, 16), c.text);
    }
    // A reply without a code, or with one no error can have, is a failed read.
    for (const char* reply : {"es?t\r", "es?tX\r", "es?t-3\r", "es?t99999999999\r"}) {
        sim->SetFault("/es?", DollarFault::Answer(reply).Times(1));
        EXPECT_EQ(Read(RI700_ERROR), 2) << reply;
        EXPECT_EQ(DRV_PeekWord(&Param(RI700_ERROR)), 7u) << reply;
        EXPECT_EQ(DRV_PeekStatus(&Param(RI700_ERROR)), 2u) << reply;
        EXPECT_EQ(DRV_PeekStatus(&Param(RI700_STATUS)), 2u) << reply;
    }
}

TEST_F(Ri700Test, IdentificationWithAndWithoutTheIdentity) {
    wchar_t model[32] = {}, second[32] = {}, firmware[32] = {}, serial[32] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"RI700");
    EXPECT_STREQ(second, L"II");
    EXPECT_STREQ(firmware, L"1.2");
    EXPECT_STREQ(serial, L"345");
    // The list is compared from its beginning, so this identification has to stay the first
    // traffic of the test.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"/is?", "/is?", "/dtid?"}));
    // An older unit that does not answer "/dtid?".
    sim->SetText("dtid", "");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"RI-700II");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    // Too short an identity is not taken apart.
    sim->SetText("dtid", "RI700II1.23");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"RI-700II");
    // Only the second "/is?" counts.
    sim->SetFault("/is?", DollarFault::Answer("??\r").Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // Skip(1) lets the first "/is?" through and garbles the second, the reverse of the case
    // before. Identification now answers 0 and the stored id is cleared.
    sim->SetFault("/is?", DollarFault::Answer("??\r").Skip(1).Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    // Without Times the silence is not limited to a single reply, so both queries of the
    // initialisation meet it.
    sim->SetFault("/is?", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

// The final heat setting has three values: 0 leaves the heat alone, 1 sends "/t1" and 2 sends
// "/t0".
TEST_F(Ri700Test, HeatAtTheStop) {
    struct Case {
        uint32_t final;
        const char* sent;
        int heat;
    } cases[] = {{0, nullptr, 1}, {1, "/t1", 1}, {2, "/t0", 0}};
    sim->Set("heat", 1);
    for (const Case& c : cases) {
        SetFlag(RI700_FINAL_HEAT, c.final);
        const size_t before = sim->Commands().size();
        EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
        EXPECT_EQ(progress.percent, 100);
        if (c.sent) {
            EXPECT_EQ(Last(), c.sent);
        } else {
            EXPECT_EQ(sim->Commands().size(), before);
        }
        EXPECT_EQ(sim->Get("heat"), c.heat);
    }
}

TEST_F(Ri700Test, TalksThroughTheNetworkModule) {
    // SetUp has already opened a device on the serial line. It is freed before its simulator
    // stops, and both must be gone before Start builds the next pair.
    DEV_Free(dev);
    dev = nullptr;
    sim->Stop();
    auto unit = std::make_unique<vsim::HashSim>(vsim::meters::Ri700Model());
    // Start takes over the unique_ptr, so the plain pointer is kept for the network calls; the
    // fixture owns the object from then on.
    vsim::HashSim* module = unit.get();
    Start(std::move(unit), RI700_Create, false);
    // The port is known only once the module serves, so this comes before tcpPort(). Type, host
    // and port must in turn be set before OpOpen uses them.
    ASSERT_TRUE(module->ServeTcp());
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = module->tcpPort();
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_STREQ(DEV_GetModel(dev), L"RI700");
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 12.345);
    EXPECT_EQ(Write(RI700_HEAT, 1), 0);
    // The heat is checked at the detector itself, so the command is known to have passed through
    // the network module.
    EXPECT_EQ(sim->Get("heat"), 1);
}

}  // namespace

namespace {

TEST_F(Ri700Test, PreparationSetsTheHeatOnlyWhenAskedTo) {
    DEV_Close(dev);
    ASSERT_EQ(DEV_Open(dev), 0);
    struct Case {
        uint32_t initial;
        const char* sent;  // the heat command posted after the default steps, or none
        int heat;
    } cases[] = {{0, nullptr, 0}, {1, "/t1", 1}, {2, "/t0", 0}};
    sim->Set("heat", 0);
    for (const Case& c : cases) {
        // The preparation's default steps put the settings back to their presets first.
        SetFlag(RI700_INITIAL_HEAT, c.initial);
        // The flag alone would be lost: the default steps restore the preset, so the value under
        // test has to be stored as the preset too.
        ASSERT_EQ(DEV_SavePreset(&dev->params[RI700_INITIAL_HEAT]), 0);
        const size_t before = sim->Commands().size();
        EXPECT_EQ(dev->ops.OpPrepare(dev, &progress), 0);
        std::vector<std::string> fresh;
        // Each call copies the commands logged since this case began into fresh and looks for a
        // heat command. The check of fresh.back() relies on the last call having filled it.
        auto heatSent = [&] {
            const auto all = sim->Commands();
            fresh.assign(all.begin() + long(before), all.end());
            for (const std::string& cmd : fresh)
                if (cmd == "/t1" || cmd == "/t0") return true;
            return false;
        };
        if (c.sent) {
            ASSERT_TRUE(WaitFor(heatSent)) << c.initial;
            // The heat command has to be the last one, as a default step sent after it could
            // change what it set.
            EXPECT_EQ(fresh.back(), c.sent) << "after the default steps";
        } else {
            // That nothing was sent can't be waited for directly. The test waits until six
            // commands of the default steps have arrived, then gives a late heat command 200 ms to
            // show up.
            ASSERT_TRUE(WaitFor([&] { return sim->Commands().size() >= before + 6; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(heatSent());
        }
        EXPECT_EQ(sim->Get("heat"), c.heat) << c.initial;
        // The heat goes back to 0 so that the next case does not inherit it. For the value 2 the
        // detector is therefore already off, and the logged "/t0" is the real proof.
        sim->Set("heat", 0);
        // The next preparation puts the presets back on this thread: the
        // posted write must be done with the records first.
        ASSERT_TRUE(AfterJobs());
    }
}

}  // namespace
