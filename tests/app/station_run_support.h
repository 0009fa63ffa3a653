// What the end-to-end station runs share: the toolbar driven from a timer
// (Init, what the test does while ready, Run, the autostop, Init again to
// stop, close), message boxes answered and kept, and the time table's
// cells. A test runs RunStation with its method and the number of devices
// in it, then reads g_run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "support/test_support.h"
#include "app_test_support.h"

namespace stationrun {

struct StationRun {
    int step = 0;
    std::wstring file;
    bool failed = false;
    int stuckAt = -1, stuckState = -1;
    double deadline = 0;
    int32_t devices = 0;  // the method's devices, loaded before Init
    // Asked on every tick while ready, before Run: true lets the run start.
    std::function<bool()> whileReady;
};
inline StationRun g_run;

inline std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}

inline int AnswerBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text ? text : L"");
    return IDYES;
}

inline void Command(WPARAM command) { PostMessageW(g_hwndMain, WM_COMMAND, command, 0); }

inline void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    if (busy || !g_hwndMain) return;
    busy = true;
    if (CLK_NowMs() > g_run.deadline && !g_run.failed) {
        g_run.failed = true;
        g_run.stuckAt = g_run.step;
        g_run.stuckState = g_method.state;
        g_run.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    switch (g_run.step) {
        case 0:
            if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == g_run.devices) {
                Command(IDM_INIT);
                g_run.step = 1;
            }
            break;
        case 1:
            if (g_method.state == MSTATE_READY && (!g_run.whileReady || g_run.whileReady())) {
                Command(IDM_RUN);
                g_run.step = 2;
            }
            break;
        case 2:
            if (g_method.state == MSTATE_RUNNING) g_run.step = 3;
            break;
        case 3:
            if (g_method.state == MSTATE_READY) {
                g_run.file = APP_LastSavedPath();
                Command(IDM_INIT);  // deinitialise
                g_run.step = 4;
            }
            break;
        case 4:
            if (g_method.state == MSTATE_OFFLINE) {
                PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
                g_run.step = 5;
            }
            break;
        default: break;
    }
    busy = false;
}

// A signal of the saved run's file, points in time order.
struct SavedSignal {
    std::wstring legend, unit;
    std::vector<double> x, y;
};
// The saved run's file: its measured signals and, by unit, where the time
// table's program curves ("Set ...") end.
struct SavedRun {
    std::vector<SavedSignal> measured;
    std::map<std::wstring, double> programEnd;
    // The measured signals in unit with more than minPoints points.
    int Count(const wchar_t* unit, uint32_t minPoints = 0) const {
        int n = 0;
        for (const SavedSignal& s : measured) n += s.unit == unit && s.x.size() > minPoints ? 1 : 0;
        return n;
    }
};

// Reads the file of an autostopped run of 0.08 min and checks what every
// run's file keeps: each measured signal has two points at least, all taken
// in the run, in rising time order.
inline void ReadSavedRun(const std::wstring& file, SavedRun* run) {
    ASSERT_FALSE(file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    EXPECT_NEAR(md.analysisTime, 0.08, 0.01);
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        if (std::wcsncmp(p.legend, L"Set ", 4) == 0) {
            if (p.count) run->programEnd[p.unit] = p.y[p.count - 1];
            continue;
        }
        SavedSignal s{p.legend, p.unit, std::vector<double>(p.x, p.x + p.count),
                      std::vector<double>(p.y, p.y + p.count)};
        const std::string legend(s.legend.begin(), s.legend.end());
        EXPECT_GE(s.x.size(), 2u) << legend;
        for (size_t i = 1; i < s.x.size(); ++i) EXPECT_GT(s.x[i], s.x[i - 1]) << legend << " point " << i;
        if (!s.x.empty()) {
            EXPECT_LE(s.x.back(), md.analysisTime + 0.01) << legend;
        }
        run->measured.push_back(std::move(s));
    }
    CH_Free(&md);
}

// A time-table column of a device's record.
inline TableColumn Column(const MethodRecord& m, uint32_t device, uint32_t record) {
    TableColumn c{};
    const ParamRecord& p = m.devices.items[device]->params[record];
    UTL_CopyTextW(c.descr, CTL_DESCR_LEN, p.label);
    c.didx = device;
    c.fidx = record;
    c.vartype = p.type;
    return c;
}

inline void SetDouble(ControlConfig& c, uint32_t row, uint32_t column, double value) {
    uint32_t words[2];
    std::memcpy(words, &value, sizeof words);
    ASSERT_EQ(CTL_SetCell(&c, row, column, words[0], words[1]), 0);
}

// A time table of one column, the device's record: `from` at the start of
// the analysis, `to` from 0.03 min on.
inline void StepTable(MethodRecord& m, uint32_t device, uint32_t record, double from, double to) {
    ControlConfig& c = m.control;
    const TableColumn column = Column(m, device, record);
    ASSERT_EQ(CTL_InsertColumn(&c, 0, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    SetDouble(c, 0, 0, from);
    SetDouble(c, 1, 0, to);
}

// The simulated units' ptys as the station's COM ports ("COM3=/dev/pts/7;COM4=..."),
// with the serial layer's folders in the user folder, for as long as it lives.
struct SerialPorts {
    SerialPorts(const apptest::ProgramFolders& folders, const std::string& comPorts)
        : comPorts_("VELTAR_COMPORTS", comPorts),
          sysfs_("VELTAR_SERIAL_SYSFS", Made(folders.user.file("sys"))),
          devDir_("VELTAR_SERIAL_DEVDIR", Made(folders.user.file("dev"))) {}
    static std::string Port(int number, const std::string& path) {
        return "COM" + std::to_string(number) + "=" + path;
    }

private:
    static std::string Made(const std::string& dir) {
        std::filesystem::create_directories(dir);
        return dir;
    }
    vtest::ScopedEnv comPorts_, sysfs_, devDir_;
};

// An empty method under the given name.
inline void NewMethod(MethodRecord* m, const wchar_t* name) {
    *m = MethodRecord{};
    ASSERT_EQ(MTH_Init(m), 0);
    std::free(m->info.name);
    m->info.name = wcsdup(name);
}

// A device of the named driver on TCP at host:port, added to the method;
// null (and a failure) if the driver is unknown.
inline DeviceContext* AddTcpDevice(MethodRecord& m, const wchar_t* driver, const wchar_t* host, int port = 10001) {
    DeviceContext* dev = DEV_CreateByName(driver);
    EXPECT_NE(dev, nullptr) << "no driver named this";
    if (!dev) return nullptr;
    dev->link.type = COML_TCP;
    UTL_CopyTextW(dev->link.host, 128, host);
    dev->link.port = port;
    EXPECT_EQ(DEV_AddToList(dev, &m.devices), 0);
    return dev;
}

// One automatic run that stops itself 0.08 min in and saves its data file
// under data/<mask>; then the whole method is written to path and cleared.
inline void SaveOneRunMethod(const std::wstring& path, MethodRecord& m, const wchar_t* sample,
                             const wchar_t* mask) {
    AnalysisSettings& a = m.analysis;
    UTL_CopyTextW(a.SampleID, ANL_SAMPLEID_LEN, sample);
    a.AutoFile = 1;
    UTL_CopyTextW(a.Directory, ANL_DIRECTORY_LEN, L"data");
    UTL_CopyTextW(a.Mask, ANL_MASK_LEN, mask);
    a.MaxRuns = 1;
    a.ConfirmConf = 0;
    a.ConfirmFile = 0;
    a.AutostopEnable = 1;
    a.AutostopTime = 0.08;
    ASSERT_EQ(MTH_Save(path.c_str(), &m, MTHS_NAME | MTHS_ANALYSIS | MTHS_DEVICES | MTHS_CONTROL | MTHS_PROCESSES |
                                              MTHS_OTHERS),
              0);
    MTH_Clear(&m);
}

// The program's entry point with the method, driven to its end; the
// exit code. Every message box is a failure.
inline int RunStation(const std::wstring& method, int32_t devices, std::function<bool()> whileReady = nullptr) {
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(AnswerBox);
    CLK_Init();
    g_run = StationRun{};
    g_run.devices = devices;
    g_run.whileReady = std::move(whileReady);
    g_run.deadline = CLK_NowMs() + 60000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, Drive);
    std::wstring line = L"-m \"" + method + L"\"";
    const int code = apptest::RunEntryPoint(nullptr, line.data());
    KillTimer(nullptr, timer);
    PLT_SetMessageBoxHandler(old);
    for (const std::wstring& b : Boxes()) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());
    return code;
}

}  // namespace stationrun
