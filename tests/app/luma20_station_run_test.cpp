// A station with the LUMA20 LED detector run end to end, headless, on its
// simulated unit behind a COM port: the method's two channels, the LEDs lit
// at start-up, the program driven as the toolbar would. While the unit
// measures, the absorbance stream is asked for (by the on-line panel the
// station keeps); the saved data file is read back: both channels with the
// unit's absorbance in time order, and the streams off after the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "drivers/hash/luma20.h"
#include "model/method.h"
#include "sim/hash/hash_models.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

constexpr int kDetectorPort = 17;

TEST(Luma20StationRun, LedDetectorStreamsBothChannels) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::HashSim detector("LUMA20");
    ASSERT_TRUE(detector.Start());
    detector.Set("lamp_warmup_ms", 0);
    detector.Set("abs_a", 12.5);
    detector.Set("abs_b", -3.25);
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kDetectorPort, detector.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/luma20.mxl");
    MethodRecord m{};
    stationrun::NewMethod(&m, L"LED station");
    DeviceContext* dev = DEV_CreateByName(L"LUMA20");
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = kDetectorPort;
    dev->params[LUMA20_MODEL].val.u = 1;
    dev->params[LUMA20_INITIAL_LEDS].val.u = 2;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    stationrun::SaveOneRunMethod(method, m, L"LED sample", L"luma_%3A");
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    std::string sent;
    for (const std::string& c : detector.Commands()) sent += c + " ";
    EXPECT_NE(sent.find("#MSwS1A1I0"), std::string::npos) << sent;
    EXPECT_EQ(detector.Int("sub_a"), 0) << "the streams are off after the run";
    EXPECT_EQ(detector.Int("sub_s"), 0);

    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(run.file, &saved);
    if (HasFatalFailure()) return;
    // 10 lines a second over 4.8 s, once the stream was asked for.
    EXPECT_EQ(saved.Count(L"mAU", 10), 2) << saved.measured.size() << " signals";
    for (const stationrun::SavedSignal& s : saved.measured) {
        if (s.unit != L"mAU") continue;
        const double expected = s.legend.find(L"B") != std::wstring::npos ? -3.25 : 12.5;
        for (double y : s.y) EXPECT_NEAR(y, expected, 1e-9) << std::string(s.legend.begin(), s.legend.end());
    }
}

}  // namespace
