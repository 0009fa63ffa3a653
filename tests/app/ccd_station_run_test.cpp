// Stations with a CCD detector run end to end, headless, the detector on its
// simulated unit behind a COM port: a MOLA detector identified and streaming
// its absorbance lines while the run records them, and a QOZ detector found
// at its rate and polled for all four channels every measurement period.
// The saved data files are read back: the four channels with the unit's
// values, in time order within the analysis, and the QOZ report recorded
// with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include "datawin/decoded_record.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/ccd/ccd_sim.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

constexpr int kDetectorPort = 16;

// A one-run method with the detector of that driver on the detector's port.
void WriteMethod(const std::wstring& path, const wchar_t* driver, const wchar_t* name, const wchar_t* sample,
                 const wchar_t* pattern) {
    MethodRecord m{};
    ASSERT_EQ(MTH_Init(&m), 0);
    std::free(m.info.name);
    m.info.name = wcsdup(name);
    DeviceContext* dev = DEV_CreateByName(driver);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = kDetectorPort;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    stationrun::SaveOneRunMethod(path, m, sample, pattern);
}

// The four absorbance channels of the record: each with more than minCount
// points in time order, every point the unit's value of its channel.
void ExpectFourSteadyChannels(const MeasData& md, const double expected[4], uint32_t minCount) {
    int channels = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        if (std::wcscmp(p.unit, L"mAU") != 0) continue;
        const wchar_t* letter = std::wcschr(p.legend, L' ');
        ASSERT_NE(letter, nullptr);
        const int ch = letter[1] - L'A';
        ASSERT_GE(ch, 0);
        ASSERT_LT(ch, 4);
        ++channels;
        EXPECT_GT(p.count, minCount);
        bool rising = true, steady = true;
        for (uint32_t i = 0; i < p.count; ++i) {
            if (i > 0) rising = rising && p.x[i] > p.x[i - 1];
            steady = steady && p.y[i] == expected[ch];
        }
        EXPECT_TRUE(rising);
        EXPECT_TRUE(steady) << "legend " << std::string(p.legend, p.legend + std::wcslen(p.legend));
        if (p.count) {
            EXPECT_GE(p.x[0], 0);
            EXPECT_LE(p.x[p.count - 1], md.analysisTime + 0.01);
        }
    }
    EXPECT_EQ(channels, 4) << md.plotSet.plotCount << " plots";
}

TEST(CcdStationRun, MolaDetectorStreamsItsFourChannelsIntoTheRun) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::ccd::CcdSim detector("MOLA18");
    const double expected[4] = {12.5, -3.25, 100.0, 0.5};
    for (int k = 0; k < 4; ++k) detector.Set(std::string("abs_") + char('a' + k), expected[k]);
    detector.Set("rate", 10);
    ASSERT_TRUE(detector.Start());
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kDetectorPort, detector.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/mola.mxl");
    WriteMethod(method, L"MOLA18", L"MOLA station", L"MOLA sample", L"mola_%3A");
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(run.step, 5);
    // Identified with the streams off, streams on for the run and off at the end.
    const auto cmds = detector.Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "#MSwS0A0I0Q0");
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#MSwS1A0I0Q0"), cmds.end());
    EXPECT_EQ(cmds.back(), "#MSwS0A0I0Q0");

    ASSERT_FALSE(run.file.empty());
    EXPECT_NE(run.file.find(program.wpath() + L"/data/mola_"), std::wstring::npos);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    EXPECT_NEAR(md.analysisTime, 0.08, 0.01);
    // Ten lines a second over 4.8 s.
    ExpectFourSteadyChannels(md, expected, 30);
    CH_Free(&md);
}

TEST(CcdStationRun, QozDetectorIsPolledForItsFourChannels) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::ccd::CcdSim detector("QOZ");
    const double expected[4] = {12.5, -3.25, 100.0, 0.5};
    for (int k = 0; k < 4; ++k) detector.Set(std::string("abs_") + char('a' + k), expected[k]);
    ASSERT_TRUE(detector.Start());
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kDetectorPort, detector.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/qoz.mxl");
    WriteMethod(method, L"QOZ", L"QOZ station", L"QOZ sample", L"qoz_%3A");
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(run.step, 5);
    // Found at 115200 after 57600 stayed silent; the streams switched off;
    // every reading a poll.
    const auto cmds = detector.Commands();
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(cmds[0], "#SAu");
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#AXu"), cmds.end());
    EXPECT_GT(std::count(cmds.begin(), cmds.end(), "#AXr"), 10);
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "#AXs"), cmds.end());

    ASSERT_FALSE(run.file.empty());
    EXPECT_NE(run.file.find(program.wpath() + L"/data/qoz_"), std::wstring::npos);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    ExpectFourSteadyChannels(md, expected, 10);
    // The report read at start-up travels with the data; the data window's
    // tool finds it and decodes it without the device.
    int device = -1;
    int16_t param = -1;
    ASSERT_EQ(SVT_FindZivData(&md, &device, &param), 0);
    const ParamRecord& ziv = md.devices[device].properties[param];
    const auto* bytes = static_cast<const char*>(ziv.val.blob.data);
    ASSERT_NE(bytes, nullptr);
    const std::string text(bytes, strnlen(bytes, ziv.val.blob.len));
    EXPECT_EQ(text.rfind("ZIvFG_DEVICE_NAME:QOZDAD400-S;", 0), 0u);
    ItemList* entries = LST_Create(QOZ_ReportItemProc);
    EXPECT_GT(QOZ_ParseReportItems(text.c_str(), entries), 10);
    EXPECT_EQ(QOZ_CountReportEntries(entries, QRE_GENERAL), 7);
    LST_Destroy(entries);
    CH_Free(&md);
}


// A VRELM DAD detector polled for its absorbance at every measuring tick:
// identified and initiated (streams off, lamp, registers, status), its four
// channels in the run with the unit's values.
TEST(CcdStationRun, VrelmDadDetectorIsPolledIntoTheRun) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::ccd::CcdSim detector("VRELM06DAD");
    const double expected[4] = {12.5, -3.25, 100.0, 0.5};
    for (int k = 0; k < 4; ++k) detector.Set(std::string("abs_") + char('a' + k), expected[k]);
    ASSERT_TRUE(detector.Start());
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kDetectorPort, detector.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/vrelm_dad.mxl");
    {
        MethodRecord m{};
        ASSERT_EQ(MTH_Init(&m), 0);
        std::free(m.info.name);
        m.info.name = wcsdup(L"VRELM DAD station");
        DeviceContext* dev = DEV_CreateByName(L"VRELM06DAD");
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kDetectorPort;
        ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
        stationrun::SaveOneRunMethod(method, m, L"VRELM DAD sample", L"vrelm_%3A");
    }
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    const auto cmds = detector.Commands();
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[0], "#SAu");
    EXPECT_EQ(cmds[1], "#DTr");
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#ZIv"), cmds.end());
    EXPECT_GT(std::count(cmds.begin(), cmds.end(), "#ABr"), 10);

    ASSERT_FALSE(run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    int channels = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        if (std::wcscmp(p.unit, L"mAU") != 0) continue;
        const wchar_t* letter = std::wcschr(p.legend, L' ');
        ASSERT_NE(letter, nullptr);
        const int ch = letter[1] - L'A';
        ASSERT_GE(ch, 0);
        ASSERT_LT(ch, 4);
        ++channels;
        EXPECT_GT(p.count, 10u);
        bool steady = true;
        for (uint32_t i = 0; i < p.count; ++i) steady = steady && std::fabs(p.y[i] - expected[ch]) < 1e-9;
        EXPECT_TRUE(steady) << "legend " << std::string(p.legend, p.legend + std::wcslen(p.legend));
    }
    EXPECT_EQ(channels, 4) << md.plotSet.plotCount << " plots";
    CH_Free(&md);
}

}  // namespace
