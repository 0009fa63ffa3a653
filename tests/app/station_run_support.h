// A station run end to end, headless: the program's entry point driven as
// the toolbar would (Init, Run; the method's autostop ends the analysis;
// Init again to stop the station), every message box answered and kept, and
// the pieces a test needs to write the method's time table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "devices/device_params.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "model/control_config.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "app_test_support.h"
#include "support/test_support.h"

namespace apptest {

struct StationRun {
    int32_t devices = 0;  // the method's devices, loaded before Init
    int step = 0;
    std::wstring file;     // the saved data file
    bool failed = false;
    int stuckAt = -1, stuckState = -1;
    double deadline = 0;
    std::vector<std::wstring> boxes;
    int code = -1;         // the entry point's result
};

inline StationRun& CurrentRun() {
    static StationRun run;
    return run;
}

inline int AnswerRunBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    CurrentRun().boxes.push_back(text ? text : L"");
    return IDYES;
}

inline void CALLBACK DriveRun(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    StationRun& run = CurrentRun();
    if (busy || !g_hwndMain) return;
    busy = true;
    auto command = [](WPARAM id) { PostMessageW(g_hwndMain, WM_COMMAND, id, 0); };
    if (CLK_NowMs() > run.deadline && !run.failed) {
        run.failed = true;
        run.stuckAt = run.step;
        run.stuckState = g_method.state;
        run.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    switch (run.step) {
        case 0:
            if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == run.devices) {
                command(IDM_INIT);
                run.step = 1;
            }
            break;
        case 1:
            if (g_method.state == MSTATE_READY) {
                command(IDM_RUN);
                run.step = 2;
            }
            break;
        case 2:
            if (g_method.state == MSTATE_RUNNING) run.step = 3;
            break;
        case 3:
            if (g_method.state == MSTATE_READY) {
                run.file = APP_LastSavedPath();
                command(IDM_INIT);  // deinitialise
                run.step = 4;
            }
            break;
        case 4:
            if (g_method.state == MSTATE_OFFLINE) {
                PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
                run.step = 5;
            }
            break;
        default: break;
    }
    busy = false;
}

// Runs the program on the method until the station is stopped again (or
// the time limit passes): the run's record.
inline const StationRun& RunStation(const std::wstring& method, int32_t devices, double limitMs = 60000) {
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(AnswerRunBox);
    CLK_Init();
    StationRun& run = CurrentRun();
    run = StationRun{};
    run.devices = devices;
    run.deadline = CLK_NowMs() + limitMs;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveRun);
    std::wstring line = L"-m \"" + method + L"\"";
    run.code = RunEntryPoint(nullptr, line.data());
    KillTimer(nullptr, timer);
    PLT_SetMessageBoxHandler(old);
    return run;
}

// What every station run must have done.
inline void ExpectCompleteRun(const StationRun& run) {
    EXPECT_EQ(run.code, 0);
    for (const std::wstring& b : run.boxes) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(run.step, 5);
}

// A device of the named driver on COM `port` at the end of the method's list.
inline void AddUnit(MethodRecord& m, const wchar_t* driver, int port) {
    DeviceContext* dev = DEV_CreateByName(driver);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = port;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
}

// A time-table column of a device's record.
inline TableColumn RecordColumn(const MethodRecord& m, uint32_t device, uint32_t record) {
    TableColumn c{};
    const ParamRecord& p = m.devices.items[device]->params[record];
    UTL_CopyTextW(c.descr, CTL_DESCR_LEN, p.label);
    c.didx = device;
    c.fidx = record;
    c.vartype = p.type;
    return c;
}

// One analysis saved into a data folder's file named by mask, ended by the
// autostop after `autostop` minutes, nothing asked.
inline void SetAutoAnalysis(AnalysisSettings& a, const wchar_t* sample, const wchar_t* mask, double autostop) {
    UTL_CopyTextW(a.SampleID, ANL_SAMPLEID_LEN, sample);
    a.AutoFile = 1;
    UTL_CopyTextW(a.Directory, ANL_DIRECTORY_LEN, L"data");
    UTL_CopyTextW(a.Mask, ANL_MASK_LEN, mask);
    a.MaxRuns = 1;
    a.ConfirmConf = 0;
    a.ConfirmFile = 0;
    a.AutostopEnable = 1;
    a.AutostopTime = autostop;
}

// The simulated units' ptys as COM ports, and an empty serial-port census
// under the user folder, for the program started in this test.
class SimulatedPorts {
public:
    SimulatedPorts(const vtest::TempDir& user, const std::vector<std::pair<int, std::string>>& ports)
        : comPorts_("VELTAR_COMPORTS", Joined(ports)),
          sysfs_("VELTAR_SERIAL_SYSFS", Made(user.file("sys"))),
          devDir_("VELTAR_SERIAL_DEVDIR", Made(user.file("dev"))) {}

private:
    static std::string Joined(const std::vector<std::pair<int, std::string>>& ports) {
        std::string text;
        for (const auto& [com, path] : ports) text += (text.empty() ? "COM" : ";COM") + std::to_string(com) + "=" + path;
        return text;
    }
    static std::string Made(const std::string& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    vtest::ScopedEnv comPorts_, sysfs_, devDir_;
};

inline void SetDoubleCell(ControlConfig& c, uint32_t row, uint32_t column, double value) {
    uint32_t words[2];
    std::memcpy(words, &value, sizeof words);
    ASSERT_EQ(CTL_SetCell(&c, row, column, words[0], words[1]), 0);
}

}  // namespace apptest
