// Shared by the station-window tests: the GUI started off-screen with the
// program's resources, message boxes answered by a scripted handler, a
// temporary program folder, and a main window made the way start-up makes
// it (settings, users, method, menu, class) without the restart loop.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/run_control.h"
#include "app/command_states.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "devices/driver_registry.h"
#include "foundation/recent_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "model/audit_trail.h"
#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/ui/shortcut_menus.h"
#include "services/user_accounts.h"
#include "support/reference_image.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../veltar/resources/resource.h"

namespace apptest {

struct Box {
    std::wstring text, caption;
    UINT type;
};
// Runs the program's entry point in this process. WinMain registers the
// station window's class itself and never takes it back: the class a fixture
// registered goes out for the run and comes back after it, and the program's
// own goes away, so entry-point tests run in any order.
inline int RunEntryPoint(HINSTANCE instance, LPWSTR line) {
    bool had = false;
    while (UnregisterClassW(APP_MAIN_CLASS, nullptr)) had = true;
    const int code = WinMain(instance, nullptr, line, SW_SHOW);
    while (UnregisterClassW(APP_MAIN_CLASS, nullptr)) {
    }
    if (had) APP_RegisterMainClass(GetModuleHandleW(nullptr));
    return code;
}

// The folders of a run of the program's entry point, as a fresh installation
// has them: a program folder with an empty "methods" folder, and a user
// home of its own, so that a run reads and writes nothing outside the test.
struct ProgramFolders {
    vtest::TempDir program;
    vtest::TempDir user;
    ProgramFolders() { std::filesystem::create_directories(program.path() + "/methods"); }
    // The program folder's list of users, empty: 0 or USR_SaveDb's error.
    int WriteEmptyUsers() const {
        UserDb empty{};
        return USR_SaveDb(program.wfile(L".passwd").c_str(), &empty);
    }

private:
    vtest::ScopedEnv programDir_{"VELTAR_PROGRAM_DIR", program.path()};
    vtest::ScopedEnv config_{"XDG_CONFIG_HOME", user.path()};
    vtest::ScopedEnv home_{"HOME", user.path()};
    // Station locks of this test only: another program or test may hold station 1.
    vtest::ScopedEnv locks_{"VELTAR_LOCK_NAMESPACE", user.path() + "/"};
};

// What the process has before the entry point runs, as a fresh one would:
// the GUI started, an empty settings record (earlier tests may have left
// theirs) and the built-in drivers. False when the GUI does not start.
inline bool StartAsFreshProcess() {
    if (!PLT_InitGui(nullptr, nullptr)) return false;
    g_settings = ProgramSettings{};
    DEV_SetRegistry(DriverRegistry);
    return true;
}

inline std::vector<Box>& Boxes() {
    static std::vector<Box> b;
    return b;
}
// Answers of the next boxes in order; the default button when none is left.
inline std::vector<int>& Answers() {
    static std::vector<int> a;
    return a;
}
inline int ScriptedBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    Boxes().push_back(Box{text ? text : L"", caption ? caption : L"", type});
    if (Answers().empty()) return PLT_MessageBoxDefaultButton(type);
    const int a = Answers().front();
    Answers().erase(Answers().begin());
    return a;
}
inline bool BoxSaid(const std::wstring& part) {
    for (const Box& b : Boxes())
        if (b.text.find(part) != std::wstring::npos) return true;
    return false;
}

// The Qt widget that takes a control's input.
inline QWidget* Inner(HWND h) {
    QWidget* w = PLT_GetWindowWidget(h);
    return w && w->focusProxy() ? w->focusProxy() : w;
}

inline void Pump(int ms = 30) { wtest::Settle(ms); }

// Writes what a window shows as <name>.png into the build's picture folder.
inline std::string Shot(HWND hwnd, const char* name) {
    QWidget* w = PLT_GetWindowWidget(hwnd);
    if (!w) return {};
    QDir().mkpath(QStringLiteral(VELTAR_TEST_PNG_DIR));
    const std::string path = std::string(VELTAR_TEST_PNG_DIR) + "/" + name + ".png";
    w->grab().save(QString::fromStdString(path));
    return path;
}

// The picture Shot wrote, compared with its reference.
inline ::testing::AssertionResult ShotMatches(const char* name) {
    return vtest::PngMatchesReference(std::string(VELTAR_TEST_PNG_DIR) + "/" + name + ".png", name,
                                      {.perChannel = 40, .badFraction = 0.02});
}

// The dialog that the modal loop shows now (the active window that is not
// the main window), or null.
inline HWND ActiveDialog() {
    HWND h = GetActiveWindow();
    return h && h != g_hwndMain ? h : nullptr;
}

// Runs body(dialog) inside the modal loop of the next dialog to appear.
inline void WhenDialog(std::function<void(HWND)> body) {
    dtest::Drive([body] {
        HWND d = ActiveDialog();
        if (!d || !IsWindowVisible(d)) return false;
        body(d);
        return true;
    });
}

// Input goes into the queue; inside a modal loop the loop itself must take
// it (a nested pump would end the dialog behind the loop's back).
// Runs the steps one per driver tick inside the modal loop of the next
// dialog, so that the loop takes the input of one step before the next
// (typing, then clicking). A step returns false to be run again next tick.
inline void InDialog(std::vector<std::function<bool(HWND)>> steps) {
    auto index = std::make_shared<size_t>(0);
    auto gaveUp = std::make_shared<bool>(false);
    // The dialog the script last worked in: when a dialog it opened ends,
    // the off-screen platform may leave no window active for a while.
    auto last = std::make_shared<HWND>(nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    dtest::Drive([steps, index, gaveUp, last, until] {
        HWND d = ActiveDialog();
        if (!d && *last && IsWindow(*last) && IsWindowVisible(*last) && IsWindowEnabled(*last)) d = *last;
        if (std::chrono::steady_clock::now() > until) {
            // A stuck script fails its test and closes the dialogs it left,
            // tick after tick, rather than hanging the program.
            if (!*gaveUp) ADD_FAILURE() << "dialog script stopped at step " << *index;
            *gaveUp = true;
            if (d) PostMessageW(d, WM_CLOSE, 0, 0);
            return false;
        }
        if (!d || !IsWindowVisible(d)) return false;
        *last = d;
        if (steps[*index](d)) ++*index;
        return *index >= steps.size();
    });
}

inline void TypeInto(HWND dialog, int id, const std::string& text) {
    QWidget* w = Inner(GetDlgItem(dialog, id));
    ASSERT_NE(w, nullptr);
    SetFocus(GetDlgItem(dialog, id));
    QTest::keyClicks(w, QString::fromStdString(text));
}
inline void Click(HWND dialog, int id) {
    QWidget* w = Inner(GetDlgItem(dialog, id));
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
}

// A stand-in xdg-open, alone in a folder for PATH, that writes the argument
// it was given into a file.
struct StandInOpener {
    vtest::TempDir bin, work;
    std::string record = work.file("opened");
    StandInOpener() {
        mkdir(bin.path().c_str(), 0755);
        const std::string script = bin.file("xdg-open");
        vtest::WriteFileBytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + "\"\n");
        chmod(script.c_str(), 0755);
    }
    // What it was handed, waited for up to 3 s; "" when nothing.
    std::string Opened() const {
        for (int i = 0; i < 300; ++i) {
            const std::string s = vtest::ReadFileBytes(record);
            if (!s.empty()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        wtest::StartGui();
        static bool once = false;
        if (!once) {
            once = true;
            g_hInstance = GetModuleHandleW(nullptr);
            INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x41F};
            InitCommonControlsEx(&icc);
            VSL_RegisterVistrelCtrls(g_hInstance, VSLR_ALLBUTLOOP);
            ASSERT_NE(APP_RegisterMainClass(g_hInstance), 0);
        }
        // Tests that run the program's entry point leave its instance, scale
        // and counters behind; every test starts from the same station.
        g_hInstance = GetModuleHandleW(nullptr);
        g_scaleX = g_scaleY = 1.0;
        g_analysisCounter = 0;
        Boxes().clear();
        Answers().clear();
        oldBox_ = PLT_SetMessageBoxHandler(ScriptedBox);
        env_.push_back(std::make_unique<vtest::ScopedEnv>("VELTAR_PROGRAM_DIR", dir_.path()));
        env_.push_back(std::make_unique<vtest::ScopedEnv>("XDG_CONFIG_HOME", dir_.path() + "/config"));
        // Station locks of this test only, whatever runs beside it.
        env_.push_back(std::make_unique<vtest::ScopedEnv>("VELTAR_LOCK_NAMESPACE", dir_.path() + "/"));
        SET_InitRecord(&g_settings);
        g_settings = ProgramSettings{};
        SET_InitRecord(&g_settings);
        const std::wstring folder = dir_.wpath() + L"/";
        UTL_CopyTextW(g_settings.ProgramFolder, SET_PATH_CHARS, folder.c_str());
        UTL_CopyTextW(g_settings.UserFolder, SET_PATH_CHARS, folder.c_str());
        UTL_CopyTextW(g_settings.UserSettingsPath, SET_PATH_CHARS, (folder + L"veltar.ini").c_str());
        UTL_CopyTextW(g_settings.UsersFilePath, SET_PATH_CHARS, (folder + L".passwd").c_str());
        UTL_CopyTextW(g_settings.Data, SET_PATH_CHARS, (folder + L"data/").c_str());
        UTL_CopyTextW(g_settings.Methods, SET_PATH_CHARS, (folder + L"methods/").c_str());
        g_settings.Default = 2;
        g_settings.CheckLatestVersion = 0;
        APP_SetDefaultShortcuts(SET_SHORTCUT_COUNT, g_settings.Shortcuts);
        g_settings.RecentFiles = UTL_CreateRecentList(nullptr, 20, 9, 40100, 9, 0);
        g_settings.RecentMethods = UTL_CreateRecentList(nullptr, 20, 20, 40200, 0, 1);
        g_settings.RecentSequences = UTL_CreateRecentList(nullptr, 16, 16, 40300, 0, 1);
        g_users = UserDb{};
        g_users.lastUser = -1;
        MTH_Init(&g_method);
        g_method.modified = 0;
        SEQ_Init(&g_sequence);
        CH_Init(&g_runData);
        // Tests of the run's parts leave a running clock in the acquisition
        // view; an offline station starts with a stopped one.
        ACQ_Free(&g_acqView);
        g_acqView = AcqView{};
        g_acqView.statusTextIndex = -1;
    }
    void TearDown() override {
        if (g_hwndMain && IsWindow(g_hwndMain)) DestroyWindow(g_hwndMain);
        g_hwndMain = nullptr;
        Pump(10);
        // A station window left behind would keep the class registered and
        // make a later start of the program's entry point fail.
        if (UnregisterClassW(APP_MAIN_CLASS, g_hInstance)) {
            EXPECT_NE(APP_RegisterMainClass(g_hInstance), 0);
        } else {
            ADD_FAILURE() << "a station window outlived the test (error " << GetLastError() << ")";
        }
        DestroyAcceleratorTable(g_hAccelMain);
        g_hAccelMain = nullptr;
        CH_Free(&g_runData);
        ACQ_Free(&g_acqView);
        MTH_Clear(&g_method);
        SEQ_Free(&g_sequence);
        USR_FreeDb(&g_users);
        SET_FreeRecord(&g_settings);
        PLT_SetMessageBoxHandler(oldBox_);
        env_.clear();
    }
    // The main window as start-up makes it, shown at the given outer size.
    HWND MakeMain(int width = 1000, int height = 640) {
        g_settings.MainWindowPosition = WindowPosition{10, 10, width, height, 0};
        g_hMainMenu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_MAINMENU));
        HWND h = CreateWindowExW(0, APP_MAIN_CLASS, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 10,
                                 10, width, height, nullptr, g_hMainMenu, g_hInstance, nullptr);
        EXPECT_NE(h, nullptr);
        APP_ShowShortcuts(h, 1, SET_SHORTCUT_COUNT, g_settings.Shortcuts);
        g_hAccelMain = SET_CreateAccelTable(SET_SHORTCUT_COUNT, g_settings.Shortcuts, 0);
        ShowWindow(h, SW_SHOW);
        UpdateWindow(h);
        Pump(50);
        // The hidden windows follow the station window's first repaint,
        // which a loaded machine may not reach within the pump.
        wtest::RunUntil([] { return g_hwndDataWnd != nullptr; }, 5000);
        return h;
    }
    // A client area of exactly width x height.
    void SetClientSize(HWND h, int width, int height) {
        RECT outer{}, client{};
        GetWindowRect(h, &outer);
        GetClientRect(h, &client);
        SetWindowPos(h, nullptr, 0, 0, width + (outer.right - outer.left - client.right),
                     height + (outer.bottom - outer.top - client.bottom), SWP_NOMOVE | SWP_NOZORDER);
        Pump(30);
    }
    // The program's loop for a while: accelerators first, then dispatch.
    void RunLoopOnce(int ms = 60) {
        const auto until = GetTickCount64() + static_cast<ULONGLONG>(ms);
        while (GetTickCount64() < until) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (g_hwndMain && TranslateAcceleratorW(g_hwndMain, g_hAccelMain, &m)) continue;
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    vtest::TempDir dir_;

private:
    std::vector<std::unique_ptr<vtest::ScopedEnv>> env_;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

}  // namespace apptest
