// A desktop logout (SIGTERM) while the station waits in a modal loop. The
// program's entry point runs with the demo method in a child process of its
// own (the signal handler stays there); the signal comes while the program
// settings dialog has the About box on top, or while the initiation's wait
// dialog waits for a device. The loops end first, the station closes through
// its normal path, and the audit trail ends with "Close system".
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/startup.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/driver_registry.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "model/station_commands.h"
#include "platform/core/plt_process.h"
#include "platform/gui/winuser_gui.h"
#include "app_test_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The demo detector with an initiation that takes until it is told to stop.
struct SlowInit {
    std::atomic<bool> started{false}, stopped{false};
    DevProgressFn init = nullptr;
};
SlowInit g_slow;

int WaitingInit(DeviceContext* dev, DeviceProgress* progress) {
    g_slow.started = true;
    const double until = CLK_NowMs() + 30000;
    while (CLK_NowMs() < until && DEV_ProgressGoesOn(progress)) Sleep(10);
    if (!DEV_ProgressGoesOn(progress)) {
        g_slow.stopped = true;
        return ERROR_OPERATION_ABORTED;
    }
    return g_slow.init(dev, progress);
}

int CreateSlowDemo(DeviceContext* dev, int reserved) {
    const int rc = DEMO_Create(dev, reserved);
    if (rc == 0) {
        g_slow.init = dev->ops.OpInit;
        dev->ops.OpInit = WaitingInit;
    }
    return rc;
}

// The built-in table with the demo detector's row made slow.
const DriverRegistryEntry* SlowRegistry() {
    static std::vector<DriverRegistryEntry> rows = [] {
        std::vector<DriverRegistryEntry> r;
        for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e)
            r.push_back(e->info == DEMO_Info ? DriverRegistryEntry{e->info, CreateSlowDemo} : *e);
        r.push_back(DriverRegistryEntry{nullptr, nullptr});
        return r;
    }();
    return rows.data();
}

enum class Scene { DialogWithBox, WaitDialog };

struct Drive {
    Scene scene;
    int step = 0;
    HWND dialog = nullptr;
    bool signalled = false;
    double deadline = 0;
};
Drive g_drive{Scene::DialogWithBox};

bool BoxShown() {
    QWidget* w = QApplication::activeModalWidget();
    return w && w->isVisible() && qobject_cast<QMessageBox*>(w);
}

void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
    Drive& d = g_drive;
    if (!g_hwndMain || d.signalled) return;
    if (CLK_NowMs() > d.deadline) {
        std::fprintf(stderr, "termination test: stuck at step %d\n", d.step);
        std::_Exit(3);
    }
    const auto post = [](WPARAM command) { PostMessageW(g_hwndMain, WM_COMMAND, command, 0); };
    if (d.scene == Scene::DialogWithBox) {
        switch (d.step) {
            case 0:
                if (g_method.state != MSTATE_OFFLINE || !IsWindowVisible(g_hwndMain)) return;
                post(IDM_SETTINGS);
                d.step = 1;
                return;
            case 1:
                // The settings dialog disables the station window; the About
                // box comes on top of it through the dialog's loop.
                d.dialog = apptest::ActiveDialog();
                if (!d.dialog || IsWindowEnabled(g_hwndMain)) return;
                post(IDM_ABOUT);
                d.step = 2;
                return;
            default:
                if (!BoxShown() || !IsWindowVisible(d.dialog)) return;
                break;
        }
    } else {
        switch (d.step) {
            case 0:
                if (g_method.state != MSTATE_OFFLINE || g_method.devices.count != 1) return;
                post(IDM_INIT);
                d.step = 1;
                return;
            default:
                if (g_method.state != MSTATE_INIT || !g_slow.started) return;
                break;
        }
    }
    d.signalled = true;
    kill(getpid(), SIGTERM);
}

// Runs the station in this (child) process until the signal closed it; 0
// when it ended as it should, else the reason on stderr and a status. A
// sanitizer report aborts the child, so status 0 also means none came.
int RunUntilTerminated(Scene scene) {
    int status = 0;
    {
        apptest::ProgramFolders folders;
        fs::copy_file(VELTAR_DEMO_METHOD, folders.program.path() + "/methods/demo.mxl");
        if (folders.WriteEmptyUsers() != 0 || !apptest::StartAsFreshProcess()) return 4;
        DEV_SetRegistry(SlowRegistry());
        if (!PLT_InstallTerminationHandler()) return 5;
        CLK_Init();
        g_drive = Drive{scene};
        g_drive.deadline = CLK_NowMs() + 60000;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, Step);
        std::wstring line = L"-i 1 -m \"" + folders.program.wfile(L"methods/demo.mxl") + L"\"";
        const int code = apptest::RunEntryPoint(nullptr, line.data());
        KillTimer(nullptr, timer);

        std::string audit;
        for (const auto& e : fs::directory_iterator(folders.program.path() + "/backup"))
            if (e.path().filename().string().find("audit_") != std::string::npos)
                audit = vtest::ReadFileBytes(e.path().string());
        if (code != 0) {
            std::fprintf(stderr, "termination test: the entry point ended with %d\n", code);
            status = 10;
        } else if (!g_drive.signalled || PLT_TerminationRequests() != 1) {
            std::fprintf(stderr, "termination test: %d signals at step %d\n", PLT_TerminationRequests(), g_drive.step);
            status = 11;
        } else if (audit.find("Close system") == std::string::npos) {
            std::fprintf(stderr, "termination test: no \"Close system\" in\n%s\n", audit.c_str());
            status = 12;
        } else if (scene == Scene::WaitDialog &&
                   (!g_slow.stopped || audit.find("Initialization aborted") == std::string::npos)) {
            std::fprintf(stderr, "termination test: the initiation was not stopped\n%s\n", audit.c_str());
            status = 13;
        }
    }
    return status;
}

TEST(Termination, SigtermWithTheSettingsDialogAndABoxOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunUntilTerminated(Scene::DialogWithBox)), ::testing::ExitedWithCode(0), "");
}

TEST(Termination, SigtermWithTheWaitDialogOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunUntilTerminated(Scene::WaitDialog)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
