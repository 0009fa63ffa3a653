// The mixing unit driver against the simulated unit on a pty: the "#"
// commands for each model, replies refused or unexpected, identification and
// initiation, the fraction collector on valve 2 and the timed injections of
// the autosampler through the device's worker and a real one-shot timer.
#include "drivers/virtual/mixing_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "devices/signals.h"
#include "model/fraction_run.h"
#include "model/fraction_table.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "sim/unit/mixing_unit_sim.h"
#include "support/test_support.h"
#include "testdrivers/hostile_lines.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

namespace {

constexpr int kComPort = 6;
using Cmds = std::vector<std::string>;

// A call posted behind the jobs a test waits for: once it ran, they are done.
std::atomic<bool> g_fenced{false};
int Fence(DeviceContext*) {
    g_fenced.store(true);
    return 0;
}

// What ends these waits (a flag, a simulator's state) wakes no message
// queue: it is asked every millisecond.
bool PumpUntilSoon(const std::function<bool()>& pred, int timeoutMs) {
    return MessageWindow::PumpUntil(pred, timeoutMs, 1);
}

// True when the thread is asleep in the kernel (its /proc state), waiting
// for something another thread has to do.
bool ThreadAsleep(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The state follows the command name, which may itself hold ")".
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'S' || stat[close + 2] == 'D');
}

class MixingUnit : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        // A silent unit ends the link's waits at once; the identification's
        // pause, the injection's fill time and the preparation's posts at a
        // tenth.
        drvtest::UseQuietPeers();
        DRV_SetTimeScale(0.1);
        DEV_SetPaceScale(0.1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "mixing unit tests");
        ASSERT_TRUE(unit.Start());
        vtest::MapComPorts(tmp, {{kComPort, unit.path()}});
        dev.reset(DEV_Create(KRM_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kComPort;
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev.get(), nullptr);
        else if (dev) dev->ops.OpClose(dev.get());
        dev.reset();
        unit.Stop();
        COM_Shutdown();
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    void Open() { ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0); }
    ParamRecord& P(int index) { return dev->params[index]; }
    int Write(int index, uint32_t value) {
        ParamValue v{};
        v.u = value;
        return dev->ops.OpWrite(dev.get(), index, &v);
    }
    // The commands since the last call.
    Cmds Taken() {
        Cmds all = unit.Commands();
        Cmds fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // True once the device's worker has run every job posted before; what
    // they sent to the window meanwhile has been served.
    bool AfterWorker() {
        g_fenced.store(false);
        DEV_PostCall(dev.get(), Fence, nullptr, 0, 0, L"Test fence");
        const bool ran = PumpUntilSoon([] { return g_fenced.load(); }, 3000);
        MessageWindow::Pump();
        return ran;
    }
    void UseAsAutosampler(double volume, double flow) {
        P(KRM_USE_AS).val.i = 1;
        P(KRM_VOLUME).val.d = volume;
        P(KRM_FLOW).val.d = flow;
        dev->ops.OpValidate(dev.get(), -1);
    }

    size_t seen = 0;
    std::vector<double> starts;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART) {
            starts.push_back(l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1);
            return 0;
        }
        return std::nullopt;
    }};
    vtest::TempDir tmp;
    vsim::MixingUnitSim unit;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST(MixingUnitTable, InfoDefaultsAndValidation) {
    DeviceInfo info{};
    ASSERT_EQ(KRM_Info(nullptr, &info), 1);
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(KRM_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->typeMask, DEVT_FRACTION);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_TRUE(dev->link.kinds & 0x2u);
    EXPECT_EQ(dev->paramCount, KRM_PARAM_COUNT);
    EXPECT_EQ(dev->params[KRM_PORTSHI].val.u, 0xC04u);
    EXPECT_STREQ(dev->params[KRM_VALVE2].suf, L" 2");
    EXPECT_EQ(dev->ops.OpAsInject, nullptr);

    // A valve-2 port of 12 on the six-port model is pulled back to 6.
    dev->params[KRM_VALVE2].val.u = 12;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), 1), 0);
    EXPECT_EQ(dev->params[KRM_VALVE2].val.u, 6u);
    dev->params[KRM_VALVE1].val.u = 0;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), 0), 0);
    EXPECT_EQ(dev->params[KRM_VALVE1].val.u, 1u);
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 1);
    dev->params[KRM_MODEL].val.u = 9;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 0);
    EXPECT_EQ(dev->params[KRM_MODEL].val.u, 0u);

    // The autosampler switch adds and removes the kind and its operations.
    dev->params[KRM_USE_AS].val.i = 1;
    dev->ops.OpValidate(dev.get(), -1);
    EXPECT_EQ(dev->typeMask, DEVT_FRACTION | DEVT_AUTOSAMPLER);
    EXPECT_NE(dev->ops.OpAsInject, nullptr);
    EXPECT_NE(dev->ops.OpAsStop, nullptr);
    dev->params[KRM_USE_AS].val.i = 0;
    dev->ops.OpValidate(dev.get(), -1);
    EXPECT_EQ(dev->typeMask, DEVT_FRACTION);
    EXPECT_EQ(dev->ops.OpAsInfo, nullptr);
    EXPECT_EQ(dev->ops.OpAsState, nullptr);
}

TEST(MixingUnitTable, InjectionTimesAndStatusTexts) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(KRM_Create), DEV_Free};
    EXPECT_EQ(KRM_InjectionDelay(dev.get()), 6000u);
    dev->params[KRM_VOLUME].val.d = 0.1;
    dev->params[KRM_FLOW].val.d = 10000;
    EXPECT_EQ(KRM_InjectionDelay(dev.get()), 0u);
    dev->params[KRM_VOLUME].val.d = 0.5;
    dev->params[KRM_FLOW].val.d = 7;
    EXPECT_EQ(KRM_InjectionDelay(dev.get()), 4285u);
    wchar_t buf[16];
    EXPECT_STREQ(KRM_StatusText(0x80, false, buf, 16), L"Factory cal.");
    EXPECT_STREQ(KRM_StatusText(0x35, false, buf, 16), L"3");
    EXPECT_STREQ(KRM_StatusText(0x01, false, buf, 16), L"Ready");
    EXPECT_STREQ(KRM_StatusText(0x01, true, buf, 16), L"Injecting");
    EXPECT_STREQ(KRM_StatusText(0x60, false, buf, 16), L"User cal.");
    EXPECT_STREQ(KRM_StatusText(0x70, false, buf, 16), L"Init dev.");
}

TEST_F(MixingUnit, InitiationIdentifiesTheModelAndReadsThePorts) {
    unit.SetModel("D12");
    unit.SetText("hardware", "HW2");
    P(KRM_MODEL).val.u = 3;
    Open();
    ASSERT_EQ(dev->ops.OpInit(dev.get(), nullptr), 0);
    EXPECT_EQ(Taken(), (Cmds{"#DNr", "#PLr", "#HWr", "#SWr", "#SNr", "#PLr"}));
    EXPECT_EQ(P(KRM_PORTSHI).val.u, 4u + 256u * 12u);
    EXPECT_STREQ(dev->id, L"KORMEL-D12");
    EXPECT_STREQ(dev->id + wcslen(dev->id) + 1, L"HW2");

    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
    ASSERT_EQ(dev->ops.OpIdentify(dev.get(), model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"KORMEL-D12");
    EXPECT_EQ(P(KRM_MODEL).val.u, 3u) << "an identification with buffers leaves the model";
}

TEST_F(MixingUnit, InitiationRefusesAnotherModelAndASilentUnit) {
    unit.SetModel("C10");
    Open();
    EXPECT_EQ(dev->ops.OpInit(dev.get(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(P(KRM_MODEL).val.u, 0u);
    unit.SetFault("#DNr", vsim::DollarFault::Silent());
    Taken();
    // Timed here: the time-outs run whole. No reply is to come in them, so
    // they and the pause between shrink to a fiftieth (6 ms each) without a
    // late reply to miss. The link takes its time-out anew for each exchange;
    // its port stays as the link opened it (reads return at once), so no
    // device is handed to the scale.
    unit.HideSilences();
    drvtest::ReplyTimeScale quick(nullptr, 0.02, 0);
    drvtest::TimeScale pause(0.02);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(dev->ops.OpInit(dev.get(), nullptr), ERROR_FILE_INVALID);
    EXPECT_GE(CLK_NowMs() - t0, 2.0 * COM_ReplyTimeout(dev->link.timeout) + DRV_Ms(300))
        << "two time-outs and the pause between";
    // The second command may still be on its way to the unit when so short a
    // time-out is over.
    unit.WaitForCommands(seen + 2);
    EXPECT_EQ(Taken(), (Cmds{"#DNr", "#DNr"}));
    EXPECT_EQ(dev->id[0], L'\0');
}

TEST_F(MixingUnit, ValveAndOutputCommandsForEachModel) {
    struct Case {
        uint32_t model;
        const char* code;
        uint32_t v1, v2;
        Cmds sent;
    } cases[] = {
        {0, "C06", 3, 6, {"#P1wC", "#P2w06"}},
        {1, "C10", 2, 10, {"#P1wB", "#P2w10"}},
        {2, "C12", 3, 7, {"#P1wC", "#P2w07"}},
        {3, "D12", 4, 12, {"#P1wD", "#P2w12"}},
        {4, "D06", 4, 5, {"#P1wD", "#P2w05"}},
    };
    Open();
    for (const Case& c : cases) {
        unit.SetModel(c.code);
        P(KRM_MODEL).val.u = c.model;
        Taken();
        EXPECT_EQ(Write(KRM_VALVE1, c.v1), 0) << c.code;
        EXPECT_EQ(Write(KRM_VALVE2, c.v2), 0) << c.code;
        EXPECT_EQ(Taken(), c.sent);
        EXPECT_EQ(unit.Int("valve1"), static_cast<long>(c.v1));
        EXPECT_EQ(unit.Int("valve2"), static_cast<long>(c.v2));
        EXPECT_EQ(P(KRM_VALVE1).val.u, c.v1);
        EXPECT_EQ(P(KRM_VALVE2).val.u, c.v2);
        EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE1), 0);
        EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE2), 0);
        EXPECT_EQ(P(KRM_VALVE2).val.u, c.v2);
    }
    // A port the valve has not: refused.
    unit.SetModel("C06");
    EXPECT_EQ(Write(KRM_VALVE1, 4), 1);
    EXPECT_EQ(Write(KRM_VALVE2, 9), 1);

    const uint32_t outputs[] = {0, 1, 2, 3};
    const char* sent[] = {"#OXwFF", "#OXwTF", "#OXwFT", "#OXwTT"};
    Taken();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Write(KRM_OUTPUTS, outputs[i]), 0);
        EXPECT_EQ(Taken(), (Cmds{sent[i]}));
        EXPECT_EQ(unit.Int("outputs"), static_cast<long>(outputs[i]));
        P(KRM_OUTPUTS).val.u = 9;
        EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_OUTPUTS), 0);
        EXPECT_EQ(P(KRM_OUTPUTS).val.u, outputs[i]);
        EXPECT_EQ(Taken(), (Cmds{"#OXr"}));
    }
    unit.Set("status", 0x80);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_STATUS), 0);
    EXPECT_EQ(P(KRM_STATUS).val.u, 0x80u);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), 5), 1);
    EXPECT_EQ(Write(KRM_MODEL, 1), 1);
}

TEST_F(MixingUnit, LinesGoThroughTheLinkQueryOnceAndAreLoggedAsQueries) {
    Open();
    unit.SetModel("C06");
    Taken();
    EXPECT_EQ(Write(KRM_VALVE2, 4), 0);
    P(KRM_VALVE2).val.u = 0;
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE2), 0);
    EXPECT_EQ(P(KRM_VALVE2).val.u, 4u);
    EXPECT_EQ(Taken(), (Cmds{"#P2w04", "#P2r"}));
    COM_FlushLog();
    const std::string log = vtest::ReadFileBytes(tmp.file("comm.log"));
    EXPECT_NE(log.find("\twr\t#P2r\\n\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("\twri\t"), std::string::npos) << log;
}

TEST_F(MixingUnit, RepliesRefusedUnexpectedOrMissing) {
    Open();
    P(KRM_VALVE2).val.u = 3;
    P(KRM_VALVE2).status = 0;
    unit.SetFault("#P2r", vsim::DollarFault::Answer("P2rERR").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE2), 1);
    EXPECT_EQ(P(KRM_VALVE2).status, 1u);
    unit.SetFault("#P2r", vsim::DollarFault::Answer("XYZ07").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE2), 2);
    EXPECT_EQ(P(KRM_VALVE2).status, 2u);
    unit.SetFault("#OXr", vsim::DollarFault::Answer("OXrTX").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_OUTPUTS), 2);
    unit.SetFault("#P2r", vsim::DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_VALVE2), ERROR_TIMEOUT);
    EXPECT_EQ(P(KRM_VALVE2).status, 2u) << "a failed exchange keeps the status";
    EXPECT_EQ(P(KRM_VALVE2).val.u, 3u);
    EXPECT_GT(P(KRM_VALVE2).time, 0);

    // Port limits beyond the valves are cut to 4 and 12, and lower the ports.
    P(KRM_VALVE1).val.u = 4;
    P(KRM_VALVE2).val.u = 12;
    unit.SetText("port_code", "C05");
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_PORTSHI), 0);
    EXPECT_EQ(P(KRM_PORTSHI).val.u, 3u + 256u * 5u);
    EXPECT_EQ(P(KRM_VALVE1).val.u, 3u);
    EXPECT_EQ(P(KRM_VALVE2).val.u, 5u);
    unit.SetText("port_code", "E20");
    EXPECT_EQ(dev->ops.OpRead(dev.get(), KRM_PORTSHI), 0);
    EXPECT_EQ(P(KRM_PORTSHI).val.u, 4u + 256u * 12u);
}

// Late, over-long and streamed replies on the unit's "#" line (through the
// link API's query): the reading fails with the link's result and never
// takes a stale or cut reply.
TEST_F(MixingUnit, HostileRepliesFailAndTheNextReadTakesItsOwnReply) {
    Open();
    dev->link.timeout = hostile::kTimeoutMs;
    hostile::CheckExchange(unit, "#P2r",
                           {[this](int step) { unit.Set("valve2", 1 + step % 6); },
                            [this](int, double* v) {
                                const int r = dev->ops.OpRead(dev.get(), KRM_VALVE2);
                                *v = P(KRM_VALVE2).val.u;
                                return r;
                            },
                            [](int step) { return 1.0 + step % 6; }});
}

TEST_F(MixingUnit, ActionsBeepAndTest) {
    Open();
    EXPECT_EQ(dev->ops.OpAction(dev.get(), KRM_BEEP), 0);
    // Both time-outs at a twentieth: the link's 300 ms becomes 15 ms and the
    // test's own 5 s becomes 250 ms. A reply 40 ms late is beyond the first
    // and still leaves the second over 200 ms for a loaded machine. The
    // port stays as the link opened it (see the silent unit above).
    drvtest::ReplyTimeScale quick(nullptr, 0.05, 0);
    unit.SetFault("#TSw", vsim::DollarFault::Late(40));
    EXPECT_EQ(dev->ops.OpAction(dev.get(), KRM_TEST), 0) << "the test waits longer than the link's time-out";
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(Taken(), (Cmds{"#SGw0", "#TSw"}));
    EXPECT_EQ(unit.Int("beeps"), 1);
    EXPECT_EQ(unit.Int("tests"), 1);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), KRM_ABORT), 1) << "not an autosampler";
    EXPECT_EQ(dev->ops.OpAction(dev.get(), 9), 0);
}

TEST_F(MixingUnit, FractionCollectorOnValveTwo) {
    Open();
    uint32_t info[4] = {};
    ASSERT_EQ(dev->ops.OpFcInfo(dev.get(), reinterpret_cast<FractionCollectorInfo*>(info)), 0);
    EXPECT_EQ(info[0], 2u);
    EXPECT_EQ(info[1], 6u);
    EXPECT_EQ(info[2], 1u);
    EXPECT_EQ(info[3], 1u);
    EXPECT_EQ(dev->ops.OpFcStart(dev.get(), 5), 0);
    EXPECT_EQ(dev->ops.OpFcCollect(dev.get(), 1), 0);
    EXPECT_EQ(unit.Int("valve2"), 5);
    EXPECT_EQ(dev->ops.OpFcNext(dev.get()), 0);
    EXPECT_EQ(unit.Int("valve2"), 6);
    EXPECT_EQ(Taken(), (Cmds{"#P2w01", "#P2w05", "#P2w06"}));
    // Past the last vial: waste, and it stays there.
    EXPECT_EQ(dev->ops.OpFcNext(dev.get()), 0);
    EXPECT_EQ(dev->ops.OpFcNext(dev.get()), 0);
    EXPECT_EQ(Taken(), (Cmds{"#P2w01", "#P2w01"}));
    EXPECT_EQ(unit.Int("valve2"), 1);
    // Not collecting: the next vial is only counted.
    EXPECT_EQ(dev->ops.OpFcStart(dev.get(), 2), 0);
    EXPECT_EQ(dev->ops.OpFcNext(dev.get()), 0);
    EXPECT_EQ(P(KRM_VIALPOS).val.u, 3u);
    EXPECT_EQ(dev->ops.OpFcCollect(dev.get(), 0), 0);
    EXPECT_EQ(dev->ops.OpFcStop(dev.get()), 0);
    EXPECT_EQ(P(KRM_VIALPOS).val.u, 1u);
    EXPECT_EQ(Taken(), (Cmds{"#P2w01", "#P2w01", "#P2w01"}));
    // A first vial the valve has not keeps the current one.
    EXPECT_EQ(dev->ops.OpFcStart(dev.get(), 7), 0);
    EXPECT_EQ(P(KRM_VIALPOS).val.u, 1u);
}

TEST_F(MixingUnit, InjectionRefusals) {
    Open();
    EXPECT_EQ(KRM_AsInject(dev.get(), 2), 1) << "mode off";
    UseAsAutosampler(1.0, 10.0);
    EXPECT_EQ(KRM_AsInject(dev.get(), 1), 1);
    EXPECT_EQ(KRM_AsInject(dev.get(), 4), 1) << "three ports on valve 1";
    P(KRM_VOLUME).val.d = 0.1;
    P(KRM_FLOW).val.d = 10000;
    EXPECT_EQ(KRM_AsInject(dev.get(), 2), 1) << "under a millisecond";
    EXPECT_TRUE(Taken().empty());
    uint32_t info[2] = {};
    EXPECT_EQ(dev->ops.OpAsInfo(dev.get(), info), 0);
    EXPECT_EQ(info[0], 2u);
    EXPECT_EQ(info[1], 3u);
    EXPECT_EQ(dev->ops.OpAsState(dev.get(), nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(MixingUnit, TimedInjectionThroughTheWorkerEndsWithAnExternalStart) {
    unit.SetModel("D06");
    P(KRM_MODEL).val.u = 4;
    UseAsAutosampler(0.05, 10.0);  // 300 ms
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 0, nullptr), 0);
    Taken();
    const double t0 = CLK_NowMs();
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INJECT, 4), 0);
    ASSERT_TRUE(PumpUntilSoon([&] { return unit.Int("valve1") == 4; }, 3000));
    // The unit has the valve moved before its reply reaches the worker, which
    // arms the timer only then: the state is read once the exchange is over.
    uint32_t state[2] = {};
    ASSERT_TRUE(PumpUntilSoon(
        [&] { return dev->ops.OpAsState(dev.get(), state) == 0 && state[0] == 1u; }, 3000));
    ASSERT_TRUE(PumpUntilSoon([&] { return !starts.empty(); }, 3000));
    EXPECT_GE(starts[0] - t0, DRV_Ms(290));
    ASSERT_TRUE(PumpUntilSoon([&] { return unit.Int("valve1") == 1; }, 3000));
    ASSERT_EQ(dev->ops.OpAsState(dev.get(), state), 0);
    EXPECT_EQ(state[0], 0u);
    EXPECT_EQ(Taken(), (Cmds{"#P1wD", "#P1wA"}));
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(MixingUnit, AStopOrAManualValveChangeCancelsTheStart) {
    // 1 s: a manual change reaches the worker some time after the unit moved
    // the valve, and a slow worker must not let the start come first.
    UseAsAutosampler(0.2, 12.0);
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 0, nullptr), 0);
    // A second injection restarts the timer on the new vial. The first
    // timer runs at a tenth (100 ms for the worker to take the second
    // injection), the second at a hundredth, so the start comes soon.
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INJECT, 2), 0);
    uint32_t state[2] = {};
    ASSERT_TRUE(PumpUntilSoon(
        [&] { return dev->ops.OpAsState(dev.get(), state) == 0 && state[0] == 1u; }, 3000));
    DRV_SetTimeScale(0.01);
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INJECT, 3), 0);
    ASSERT_TRUE(PumpUntilSoon([&] { return !starts.empty(); }, 3000));
    ASSERT_TRUE(PumpUntilSoon([&] { return unit.Int("valve1") == 1; }, 3000));
    // The start cleared "State", and only an injection sets it again: once
    // the worker has run the stop the callback posted, no other start can
    // come.
    ASSERT_TRUE(AfterWorker());
    EXPECT_EQ(starts.size(), 1u);
    Taken();

    // The manual change's race at three tenths: 300 ms for the worker.
    drvtest::TimeScale margin(0.3);
    // Stopped first: no start follows.
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INJECT, 2), 0);
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_STOP, 0), 0);
    // A manual valve-1 change cancels too.
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INJECT, 3), 0);
    ASSERT_TRUE(PumpUntilSoon([&] { return unit.Int("valve1") == 3; }, 3000));
    ParamValue v{};
    v.u = 2;
    // Through the device's worker, which may still be polling the unit.
    DEV_PostWrite(dev.get(), dev->ops.OpWrite, KRM_VALVE1, &v, nullptr, 0);
    // Once the worker has taken the change, "State" is clear and the timer
    // killed, which waits for a callback at work: a start that came first
    // has been told by then, and none can follow.
    ASSERT_TRUE(AfterWorker());
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(std::atomic_ref<uint32_t>(P(KRM_STATE).val.u).load(), 0u);
    EXPECT_EQ(unit.Int("valve1"), 2);
}

// Holds the injection timer's callback, once it has taken the injection,
// until the test lets it go (at most 5 s, so a fault cannot hang the run).
std::atomic<int> g_held{0};
void HoldInjection(DeviceContext*) {
    g_held.store(1);
    for (int i = 0; i < 5000 && g_held.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(MixingUnit, DeinitiationWaitsForAFiringInjectionTimerBeforeTheDeviceIsFreed) {
    UseAsAutosampler(0.01, 10.0);  // 60 ms
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 0, nullptr), 0);
    g_held.store(0);
    KRM_SetInjectionHook(HoldInjection);
    struct Unhook {
        ~Unhook() { KRM_SetInjectionHook(nullptr); }
    } unhook;
    ASSERT_EQ(KRM_AsInject(dev.get(), 2), 0);
    ASSERT_TRUE(PumpUntilSoon([] { return g_held.load() == 1; }, 3000));
    // The callback has cleared "State" and not yet used the device: the
    // deinitiation and the free must wait until it is over.
    std::atomic<bool> freed{false};
    std::atomic<long> closerTid{0};
    // Only watched: how far the deinitiation has gone.
    DeviceProgress progress{};
    progress.go = 1;
    std::thread closer([&freed, &closerTid, &progress, d = dev.release()] {
        closerTid.store(syscall(SYS_gettid));
        DEV_Deinit(d, &progress);
        DEV_Free(d);
        freed.store(true);
    });
    // Until the device is freed, or the closer has been asleep for 3 ms inside
    // the driver's deinitiation (begun, not done): there it waits on nothing
    // but the kill of the timer whose callback is held.
    double asleepSince = -1;
    PumpUntilSoon(
        [&] {
            if (freed.load()) return true;
            const wchar_t* step = __atomic_load_n(&progress.text, __ATOMIC_ACQUIRE);
            const bool inDeinit = step && __atomic_load_n(&progress.percent, __ATOMIC_RELAXED) != 100;
            if (!inDeinit || !closerTid.load() || !ThreadAsleep(closerTid.load())) {
                asleepSince = -1;
                return false;
            }
            if (asleepSince < 0) asleepSince = CLK_NowMs();
            return CLK_NowMs() - asleepSince >= 3;
        },
        300);
    const bool early = freed.load();
    g_held.store(2);
    const bool done = PumpUntilSoon([&] { return freed.load(); }, 5000);
    closer.join();
    EXPECT_FALSE(early) << "the device was freed under the timer's callback";
    EXPECT_TRUE(done);
    PumpUntilSoon([&] { return !starts.empty(); }, 1000);
    EXPECT_EQ(starts.size(), 1u) << "the callback still tells the start";
}

TEST_F(MixingUnit, CollectsFractionsUnderTheRunTimeCollection) {
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 0, nullptr), 0);
    Taken();
    FractionConfig fc{};
    ASSERT_EQ(FRC_Init(&fc), 0);
    fc.FCID = 0;
    fc.FlowRate = 1;
    fc.DelayVolume = 0;
    fc.VialFrom = 2;
    fc.VialTo = 6;
    FractionEntry e;
    FRC_InitEntry(&e);
    UTL_CopyFieldW(e.name, FRC_NAME_LEN, L"F");
    e.stime = 0.1;
    e.ptime = 0.7;
    e.vol = 0.2;  // a new vial every 0.2 min at 1 ml/min
    e.mode = FRC_MODE_TIME;
    ASSERT_EQ(LST_Append(fc.entries, &e), 1);
    DeviceContext* items[1] = {dev.get()};
    DeviceList list{1, items};
    // A synthetic signal: a slow ramp sampled every 0.01 min.
    std::vector<double> times, values;
    ASSERT_EQ(FRC_Start(&fc, &list), 0);
    for (int k = 0; k <= 100; ++k) {
        times.push_back(k / 100.0);
        values.push_back(k * 0.5);
        fc.window = SignalWindow{static_cast<uint32_t>(times.size()), times.data(), values.data(), 0};
        ASSERT_EQ(FRC_Tick(&fc, k / 100.0, &list, window.hwnd()), 1);
        ASSERT_TRUE(unit.WaitIdle());
        MessageWindow::Pump();
    }
    FRC_End(&fc, CLK_NowMs(), 0, window.hwnd());
    // What the end posted is done once a call posted behind it ran.
    g_fenced.store(false);
    DEV_PostCall(dev.get(), Fence, nullptr, 0, 0, L"Test fence");
    MessageWindow::PumpUntil([] { return g_fenced.load(); }, 3000);
    ASSERT_TRUE(unit.WaitIdle());
    FRC_Free(&fc);
    // Waste at the start, three vials of 0.2 min from 0.1 to 0.7, waste at the end.
    const Cmds sent = Taken();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "#P2w01");
    Cmds vials;
    for (const std::string& c : sent)
        if (c != "#P2w01") vials.push_back(c);
    EXPECT_EQ(vials, (Cmds{"#P2w02", "#P2w03", "#P2w04"}));
    EXPECT_EQ(sent.back(), "#P2w01");
    EXPECT_EQ(unit.Int("valve2"), 1);
}

TEST_F(MixingUnit, AVialTheValveHasNotIsRefusedThroughTheFramework) {
    UseAsAutosampler(1.0, 10.0);
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 0, nullptr), 0);
    Taken();
    uint32_t info[2] = {};
    ASSERT_EQ(DEV_AutosamplerCommand(dev.get(), DEV_AS_INFO, reinterpret_cast<intptr_t>(info)), 0);
    EXPECT_EQ(info[1], 3u);
    EXPECT_EQ(KRM_AsInject(dev.get(), 5), 1);
    uint32_t state[2] = {9, 9};
    ASSERT_EQ(dev->ops.OpAsState(dev.get(), state), 0);
    EXPECT_EQ(state[0], 0u);
    EXPECT_TRUE(Taken().empty());
}

}  // namespace
