// The drivers run by the device framework: initiation on the framework's own
// port, the measurement timer's get-signal jobs and posted reads and writes
// on the request worker, deinitiation, and a port that is absent or taken.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/skp.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"
#include "testdrivers/recording_window.h"

namespace {

using dollartest::DriverTest;
using dollartest::kReadDone;
using dollartest::kWriteDone;
using testkit::MessageWindow;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Runs drivers through the device framework instead of calling their operations directly: DEV_Init
// brings a unit up, the measurement timer and posted requests work on a worker thread, and
// DEV_Deinit releases it. Results return as messages to the test's window, so a test must pump
// messages until the expected count has arrived before it checks records, the simulator's state or
// the command log. The parameterised tests at the end take further detectors along the same path
// from a table of cases.
class StationJobsTest : public dollartest::JobsTest {};

TEST_F(StationJobsTest, ZelmInitiatedMeasuredAndReleasedThroughTheFramework) {
    Start("ZELM", ZELM_Create, false);
    MeasureFast();
    sim->Set("lamp", 2);
    sim->Set("absorbance", 12.5);
    DeviceProgress progress{1, 0, nullptr};
    // The simulated unit's lamp and absorbance are set before this call, because the start-up
    // already queries the lamp and measuring begins with it.
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, &progress), 0);
    EXPECT_EQ(dev->initialised, 1u);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?CTRL", "$SOS", "$?L", "$MA"}));

    // The measurement timer asks "$?DA" on the worker at each of its ticks.
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(APPM_SIGNALDATA) >= 3; }, 10000));
    ExpectSignalNotices();
    // The worker goes on storing readings: the test reads the words whole.
    EXPECT_NEAR(DRV_PeekValue(&dev->params[ZELM_ABS]), 12.5, 1e-9);

    // A return of 1 only means that the request was accepted. The outcome comes later as a window
    // message, with the parameter's index in wParam for the read and the driver's result in
    // lParam.
    ASSERT_EQ(DEV_PostRead(dev, dev->ops.OpRead, ZELM_ERROR, window.hwnd(), kReadDone), 1);
    ParamValue v{};
    v.u = 2;
    ASSERT_EQ(DEV_PostWrite(dev, dev->ops.OpWrite, ZELM_DRIFT, &v, window.hwnd(), kWriteDone), 1);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(kReadDone) && Count(kWriteDone); }, 10000));
    EXPECT_EQ(Last(kReadDone)->wParam, static_cast<WPARAM>(ZELM_ERROR));
    EXPECT_EQ(Last(kReadDone)->lParam, 0);
    EXPECT_EQ(Last(kWriteDone)->lParam, 0);
    EXPECT_EQ(sim->Int("drift"), 2);

    // Out of range: the reading keeps its last value with status 1.
    sim->Set("range_mau", 1);
    // The unit's 12.5 lies beyond the new range of 1. Waiting for four more commands lets queries
    // sent after the change reach the record, since one under way at that moment could still bring
    // the old answer.
    const size_t asked = Commands().size();
    ASSERT_TRUE(sim->WaitForCommands(asked + 4));
    MessageWindow::Pump();
    EXPECT_EQ(DRV_PeekStatus(&dev->params[ZELM_ABS]), 1u);
    EXPECT_NEAR(DRV_PeekValue(&dev->params[ZELM_ABS]), 12.5, 1e-9);

    sim->ClearFaults();
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    // The log is copied after the deinitiation, so its last entry is the release and not a
    // measurement query.
    const Cmds all = Commands();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back(), "$SOKB") << "the release on deinitiation";
    EXPECT_EQ(sim->Int("control"), 0);
    EXPECT_EQ(dev->initialised, 0u);
}

TEST_F(StationJobsTest, Skd3070SignalJobsFollowTheMeasurementTimer) {
    Start("SKD3070", SKD3070_Create, false);
    MeasureFast();
    sim->Set("absorbance", 321);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(APPM_SIGNALDATA) >= 5; }, 10000));
    EXPECT_EQ(DRV_PeekValue(&dev->params[0]), 321);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    const Cmds c = Commands();
    // Three start-up commands and five more, in step with the five notices waited for, make eight.
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 3), (Cmds{"$D", "$D", "$E"}));
}

TEST_F(StationJobsTest, PortAbsentOrTakenFailsTheInitiation) {
    Start("ZELM", ZELM_Create, false);
    // With the port taken, the init must fail before anything is sent, which the empty log
    // confirms.
    ASSERT_TRUE(sim->OccupyPort());
    EXPECT_NE(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(dev->initialised, 0u);
    EXPECT_TRUE(Commands().empty());
    sim->FreePort();
    dev->link.comPort = 9;  // no such port
    EXPECT_NE(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // The right port is restored so that the next failure comes from the silent unit and not from
    // opening the port.
    dev->link.comPort = dollartest::kComPort;
    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
    // The log covers the whole test, so a single entry also shows that the two earlier attempts
    // sent nothing.
    EXPECT_EQ(Commands(), (Cmds{"$?IT"})) << "one failed query ends the identification";
    EXPECT_EQ(DEV_IsOpen(dev), 0);
}

TEST_F(StationJobsTest, SetupDialogReadsAndWritesAllSettings) {
    Start("ZELM", ZELM_Create, false);
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    sim->Set("drift", 3);
    sim->Set("sound", 0);
    // Starting at -1 shows that the call itself sets the count of failures to 0.
    int failed = -1;
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(dev->params[ZELM_DRIFT].val.u, 3u);
    EXPECT_EQ(dev->params[ZELM_SOUND].val.u, 0u);
    // The unit's lamp state 2 arrives as 1, so this record is not a plain copy of the unit's
    // number as the drift record is.
    EXPECT_EQ(dev->params[ZELM_LAMP].val.u, 1u);
    EXPECT_EQ(DEV_IsOpen(dev), 0) << "closed again";

    // Both values differ from what the unit holds (3 and 0), so the simulator can only show them
    // if the write reached it.
    dev->params[ZELM_DRIFT].val.u = 1;
    dev->params[ZELM_SOUND].val.u = 1;
    EXPECT_EQ(DEV_WriteAllParams(dev, &failed, nullptr), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(sim->Int("drift"), 1);
    EXPECT_EQ(sim->Int("sound"), 1);

    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 2) << "a unit that does not identify itself";
}

TEST_F(StationJobsTest, GradientPumpPreparationSendsTheStartUpValuesInOneStep) {
    Start("SKP5050", SKP5050_Create, false);
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    // The start-up step may still be on its way when DEV_Init returns, so the log is read only
    // after seven commands have arrived.
    ASSERT_TRUE(sim->WaitForCommands(7, 10000));
    const Cmds c = Commands();
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 5), (Cmds{"$V", "$V", "$M", "$M", "$O"}));
    int steps = 0;
    // Counting every "$J" line catches start-up values sent one at a time, which would give
    // several steps in place of one.
    for (const std::string& command : c)
        if (command.rfind("$J", 0) == 0) {
            ++steps;
            EXPECT_EQ(command, "$JF050C1MIN000MAX280VB000VC000") << "the defaults, grouped into one step";
        }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(sim->Int("flow"), 50);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(sim->Int("online"), 0) << "off-line again with d_back";
}

}  // namespace

namespace {

// The detectors of the second half of the family, each initiated through the
// framework on its simulated unit, measured by the framework's timer, read
// in full as the setup dialog does, and deinitiated.
struct FrameworkCase {
    // Selects the simulated unit and, stripped of punctuation, also names the test.
    const char* model;
    DriverCreateFn create;
    std::vector<std::pair<const char*, double>> state;  // the unit's state before the run
    // An index into the driver's parameter records, such as 13 for MORVELIN, not a signal number.
    int signal;       // the parameter of signal 0
    double expected;  // its value on the unit
};

class FrameworkRunTest : public StationJobsTest, public ::testing::WithParamInterface<FrameworkCase> {};

TEST_P(FrameworkRunTest, InitiatedMeasuredReadAndReleased) {
    const FrameworkCase& c = GetParam();
    Start(c.model, c.create, false);
    MeasureFast();
    FastRuleClock();
    // The state must be in the unit before the first read, as both the full read and the init work
    // from it.
    for (const auto& [name, value] : c.state) sim->Set(name, value);
    int failed = -1;
    // The full read opens and closes the port by itself. It runs before the init, and the port
    // must be closed again afterwards so that DEV_Init starts from a closed one.
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 0);
    EXPECT_EQ(failed, 0) << "every start-up read answers";
    EXPECT_EQ(DEV_IsOpen(dev), 0);

    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(APPM_SIGNALDATA) >= 3; }, 10000));
    ExpectSignalNotices();
    EXPECT_NEAR(DRV_LoadValue(&dev->params[c.signal]), c.expected, 1e-9);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(dev->initialised, 0u);
    EXPECT_EQ(DEV_IsOpen(dev), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SecondHalf, FrameworkRunTest,
    ::testing::Values(FrameworkCase{"MORVELIN", MORVELIN_Create, {{"control", 1}, {"lamp", 2}, {"absorbance", 1.5}}, 13, 1.5},
                      FrameworkCase{"GRESK", GRESK_Create, {{"lamp", 2}, {"mode", 1}, {"abs_a", 42}}, 5, 42},
                      FrameworkCase{"KRAN", KRAN_Create, {{"control", 1}, {"ri", 2.5}}, 12, 2.5},
                      FrameworkCase{"SKD3071.x", SKD3071_Create, {{"lamp", 2}, {"mode", 1}, {"absorbance", 77}}, 3, 77},
                      FrameworkCase{"SKD3084", SKD3084_Create, {{"online", 1}, {"lamp", 1}, {"lamp_on", 1}, {"absorbance", 0.5}}, 7, 0.5},
                      FrameworkCase{"ZOV-ARORUZ", AAASAMPLE_Create, {{"control", 1}, {"lamp", 2}, {"sample", 50}}, 4, 50}),
    [](const ::testing::TestParamInfo<FrameworkCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a test name, so other
        // characters are dropped: "SKD3071.x" becomes SKD3071x and "ZOV-ARORUZ" becomes ZOVARORUZ.
        // The names must still differ after that, or the suite can't register them.
        std::string name;
        for (const char* p = info.param.model; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
