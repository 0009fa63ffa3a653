// A desktop logout or a service stop (SIGTERM) while the station starts
// (the login and station dialogs, a box before the station window), waits
// in a modal loop, holds a modified method, or runs an analysis; and a
// SIGKILL right after a run's backup or data file appeared. The program's
// entry point runs with the demo method in a child process of its own (the
// signal handler stays there). SIGTERM: the loops end first, nothing waits
// for an answer, the station closes through its normal path and the audit
// trail ends with "Close system"; a running analysis is stopped and saved as
// a confirmed stop saves it, or, when its data file cannot be written, the
// trail and the process log say so and the backup is left marked for the
// next start; a Save-As that waits for a name, and a run the method does not
// save, leave the run in a file nobody had to name; method edits are not
// written over the method's file. SIGKILL:
// the audit trail already holds "Analysis started" and "Analysis stopped".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_globals.h"
#include "app/startup.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/driver_registry.h"
#include "devices/station_messages.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_process.h"
#include "platform/gui/winuser_gui.h"
#include "services/user_accounts.h"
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

enum class Scene {
    DialogWithBox,
    WaitDialog,
    ModifiedMethod,
    RunningAnalysis,
    RunOntoABlockedDataFolder,
    // A run stopped whose data file could not be written; the box that said
    // so was answered, and the run sits unsaved in the data window.
    UnsavedRunAfterAFailedSave,
    // A run's stop asks for the file's name: the method confirms names, or
    // the template's name is another station's file.
    SaveAsConfirmingTheName,
    SaveAsForANameAnotherStationHolds,
    // A run stopped by a method that does not save: it sits unsaved in the
    // data window.
    RunTheMethodDoesNotSave,
    KilledAfterSave,
    KilledAfterBackup,
    // Start-up before the station window.
    LoginDialog,
    StationDialog,
    FolderBox,
};

bool BeforeTheWindow(Scene scene) {
    return scene == Scene::LoginDialog || scene == Scene::StationDialog || scene == Scene::FolderBox;
}
bool Killed(Scene scene) { return scene == Scene::KilledAfterSave || scene == Scene::KilledAfterBackup; }

struct Drive {
    Scene scene;
    int step = 0;
    HWND dialog = nullptr;
    bool signalled = false;
    double deadline = 0;
    double runStarted = 0;
};
Drive g_drive{Scene::DialogWithBox};

constexpr const char* kTheOtherStationsRun = "the other station's run";

bool BoxShown() {
    QWidget* w = QApplication::activeModalWidget();
    return w && w->isVisible() && qobject_cast<QMessageBox*>(w);
}

// A close that waits for a hand never ends by itself: after the signal the
// child gives the station this long, then reports where it hangs.
constexpr int kCloseGraceSeconds = 30;

void Watchdog() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kCloseGraceSeconds));
        std::fprintf(stderr, "termination test: still running %d s after the signal (state %d, box %d)\n",
                     kCloseGraceSeconds, int(g_method.state), BoxShown() ? 1 : 0);
        std::_Exit(14);
    }).detach();
}

// The folder's first finished data file of a run (or the run's backup)
// appearing: the process is killed there and then, as a power cut or the
// session manager would.
void KillWhenADataFileAppears(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        std::fprintf(stderr, "termination test: no inotify\n");
        std::_Exit(6);
    }
    std::thread([fd] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = e->len ? e->name : "";
                // The writer's temporary name holds ".ch.~"; the finished file ends in ".ch".
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ch") == 0) kill(getpid(), SIGKILL);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }).detach();
}

void SignalNow(Drive& d) {
    d.signalled = true;
    if (Killed(d.scene)) return;
    Watchdog();
    kill(getpid(), SIGTERM);
}

void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
    Drive& d = g_drive;
    if (d.signalled) return;
    if (CLK_NowMs() > d.deadline) {
        std::fprintf(stderr, "termination test: stuck at step %d\n", d.step);
        std::_Exit(3);
    }
    if (BeforeTheWindow(d.scene)) {
        // The dialog or box of start-up, waiting for a hand, before the
        // station window exists.
        if (g_hwndMain) {
            std::fprintf(stderr, "termination test: the station window came before the start-up wait\n");
            std::_Exit(8);
        }
        const HWND dialog = apptest::ActiveDialog();
        if (d.scene == Scene::FolderBox ? !BoxShown() : !dialog || !IsWindowVisible(dialog)) return;
        SignalNow(d);
        return;
    }
    if (!g_hwndMain) return;
    const auto post = [](WPARAM command) { PostMessageW(g_hwndMain, WM_COMMAND, command, 0); };
    // The first step of the scenes with a device: its initiation.
    const auto initiate = [&] {
        if (g_method.state != MSTATE_OFFLINE || g_method.devices.count != 1) return;
        post(IDM_INIT);
        d.step = 1;
    };
    switch (d.scene) {
        case Scene::DialogWithBox:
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
            break;
        case Scene::WaitDialog:
            switch (d.step) {
                case 0: initiate(); return;
                default:
                    if (g_method.state != MSTATE_INIT || !g_slow.started) return;
                    break;
            }
            break;
        case Scene::ModifiedMethod:
            switch (d.step) {
                case 0:
                    if (g_method.state != MSTATE_OFFLINE || !IsWindowVisible(g_hwndMain)) return;
                    // A driver changed a value of the method, as the user's edits do.
                    PostMessageW(g_hwndMain, APPM_METHODMODIFIED, 0, 0);
                    d.step = 1;
                    return;
                default:
                    if (!g_method.modified) return;
                    break;
            }
            break;
        case Scene::RunningAnalysis:
        case Scene::RunOntoABlockedDataFolder:
        case Scene::UnsavedRunAfterAFailedSave:
        case Scene::SaveAsConfirmingTheName:
        case Scene::SaveAsForANameAnotherStationHolds:
        case Scene::RunTheMethodDoesNotSave:
        case Scene::KilledAfterSave:
        case Scene::KilledAfterBackup:
            switch (d.step) {
                case 0: initiate(); return;
                case 1:
                    if (g_method.state != MSTATE_READY) return;
                    if (d.scene == Scene::KilledAfterSave) {
                        g_method.analysis.AutostopEnable = 1;
                        g_method.analysis.AutostopTime = 0.02;  // 1.2 s
                    } else if (d.scene == Scene::RunOntoABlockedDataFolder ||
                               d.scene == Scene::UnsavedRunAfterAFailedSave) {
                        // The data file goes where the method says, without a question.
                        g_method.analysis.ConfirmConf = 0;
                        g_method.analysis.ConfirmFile = 0;
                    } else if (d.scene == Scene::RunningAnalysis) {
                        // A stop that would show the method's analysis page and
                        // ask to confirm the file's name.
                        g_method.analysis.ConfirmConf = 1;
                        g_method.analysis.ConfirmFile = 1;
                    } else if (d.scene == Scene::SaveAsConfirmingTheName) {
                        g_method.analysis.ConfirmConf = 0;
                        g_method.analysis.ConfirmFile = 1;
                    } else if (d.scene == Scene::SaveAsForANameAnotherStationHolds) {
                        g_method.analysis.ConfirmConf = 0;
                        g_method.analysis.ConfirmFile = 0;
                        g_method.analysis.OverWrite = 0;
                        UTL_CopyTextW(g_method.analysis.Mask, ANL_MASK_LEN, L"together");
                    } else if (d.scene == Scene::RunTheMethodDoesNotSave) {
                        g_method.analysis.AutoFile = 0;
                    }
                    post(IDM_RUN);
                    d.step = 2;
                    if (d.scene == Scene::KilledAfterBackup) break;
                    return;
                case 2:
                    if (g_method.state != MSTATE_RUNNING) return;
                    d.runStarted = CLK_NowMs();
                    d.step = 3;
                    if (d.scene == Scene::KilledAfterSave) break;
                    return;
                case 3:
                    // Some points in the graph first.
                    if (g_method.state != MSTATE_RUNNING || CLK_NowMs() - d.runStarted < 1500) return;
                    if (d.scene == Scene::RunOntoABlockedDataFolder || d.scene == Scene::UnsavedRunAfterAFailedSave) {
                        // The data folder can no longer take a file, as a full
                        // disk: a plain file stands where it was.
                        const std::string data = PLT_WideToUtf8(g_settings.ProgramFolder) + "data";
                        std::error_code ec;
                        fs::remove_all(data, ec);
                        vtest::WriteFileBytes(data, "not a folder");
                    }
                    if (d.scene == Scene::SaveAsForANameAnotherStationHolds) {
                        const std::string data = PLT_WideToUtf8(g_settings.ProgramFolder) + "data";
                        fs::create_directories(data);
                        vtest::WriteFileBytes(data + "/together.ch", kTheOtherStationsRun);
                    }
                    if (d.scene == Scene::UnsavedRunAfterAFailedSave || d.scene == Scene::SaveAsConfirmingTheName ||
                        d.scene == Scene::SaveAsForANameAnotherStationHolds ||
                        d.scene == Scene::RunTheMethodDoesNotSave) {
                        post(MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED));
                        d.step = d.scene == Scene::RunTheMethodDoesNotSave ? 5 : 4;
                        return;
                    }
                    break;
                case 4:
                    if (d.scene == Scene::SaveAsConfirmingTheName ||
                        d.scene == Scene::SaveAsForANameAnotherStationHolds) {
                        // The signal while the Save-As waits for a name.
                        QWidget* w = QApplication::activeModalWidget();
                        if (!w || !w->isVisible() || (!qobject_cast<QFileDialog*>(w) && !w->findChild<QFileDialog*>()))
                            return;
                        break;
                    }
                    // The failed save's box, answered.
                    if (!BoxShown()) return;
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        QAbstractButton* ok = box->button(QMessageBox::Ok);
                        ok ? ok->click() : box->accept();
                    }
                    d.step = 5;
                    return;
                default:
                    if (BoxShown() || g_method.state != MSTATE_READY) return;
                    break;
            }
            break;
        case Scene::LoginDialog:
        case Scene::StationDialog:
        case Scene::FolderBox: return;  // signalled above
    }
    SignalNow(d);
}

std::string AuditTrail(const std::string& program) {
    std::string audit;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program + "/backup", ec))
        if (e.path().filename().string().find("audit_") != std::string::npos)
            audit = vtest::ReadFileBytes(e.path().string());
    return audit;
}

// The process logs of the program folder, one after the other.
std::string ProcessLog(const std::string& program) {
    std::string log;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program + "/backup", ec))
        if (e.path().filename().string().find("process") != std::string::npos)
            log += vtest::ReadFileBytes(e.path().string());
    return log;
}

// The data files of the method's folder.
std::vector<std::string> DataFiles(const std::string& program) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program + "/data", ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ch") == 0) files.push_back(e.path().string());
    }
    return files;
}

// Runs the station in this (child) process until the signal closed it; 0
// when it ended as it should, else the reason on stderr and a status. A
// sanitizer report aborts the child, so status 0 also means none came.
int RunUntilTerminated(Scene scene) {
    int status = 0;
    {
        apptest::ProgramFolders folders;
        const std::string method = folders.program.path() + "/methods/demo.mxl";
        fs::copy_file(VELTAR_DEMO_METHOD, method);
        const std::string methodBefore = vtest::ReadFileBytes(method);
        // The audit trail's folder, for a start that ends before it makes it.
        fs::create_directories(folders.program.path() + "/backup");
        std::string userSettings = "[Miscellaneous]\r\nProcessLogging = True\r\n";
        if (scene == Scene::FolderBox) {
            // A data folder that cannot be made: start-up says so in a box.
            vtest::WriteFileBytes(folders.program.path() + "/blocker", "a file");
            userSettings += "[Directories]\r\nData = \"" + folders.program.path() + "/blocker/data/\"\r\n";
        }
        fs::create_directories(folders.user.path() + "/VELTAR");
        vtest::WriteFileBytes(folders.user.path() + "/VELTAR/veltar.ini", userSettings);
        UserDb users{};
        // An account asks for a login before the station starts.
        if (scene == Scene::LoginDialog && USR_AddUser(L"Admin", L"secret-pw", USRA_ENABLED, &users) != 0) return 4;
        const int saved = USR_SaveDb(folders.program.wfile(L".passwd").c_str(), &users);
        USR_FreeDb(&users);
        if (saved != 0 || !apptest::StartAsFreshProcess()) return 4;
        if (scene == Scene::WaitDialog) DEV_SetRegistry(SlowRegistry());
        if (!PLT_InstallTerminationHandler()) return 5;
        CLK_Init();
        g_drive = Drive{scene};
        g_drive.deadline = CLK_NowMs() + 60000;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, Step);
        // Station 0 is chosen in the station dialog.
        std::wstring line = std::wstring(scene == Scene::StationDialog ? L"-i 0" : L"-i 1") + L" -m \"" +
                            folders.program.wfile(L"methods/demo.mxl") + L"\"";
        const int code = apptest::RunEntryPoint(nullptr, line.data());
        KillTimer(nullptr, timer);

        const std::string audit = AuditTrail(folders.program.path());
        const size_t stopped = audit.find("Analysis stopped");
        // A start ended before the station window does not get as far as
        // the station's own start.
        const bool startWritten = audit.find("Start system") != std::string::npos;
        if (code != 0) {
            std::fprintf(stderr, "termination test: the entry point ended with %d\n", code);
            status = 10;
        } else if (!g_drive.signalled || PLT_TerminationRequests() != 1) {
            std::fprintf(stderr, "termination test: %d signals at step %d\n", PLT_TerminationRequests(), g_drive.step);
            status = 11;
        } else if (audit.find("Close system") == std::string::npos) {
            std::fprintf(stderr, "termination test: no \"Close system\" in\n%s\n", audit.c_str());
            status = 12;
        } else if (startWritten == BeforeTheWindow(scene) ||
                   (startWritten && audit.find("Start system") > audit.rfind("Close system"))) {
            std::fprintf(stderr, "termination test: the start is not in the trail as it should be\n%s\n",
                         audit.c_str());
            status = 17;
        } else if (BeforeTheWindow(scene) && audit.find("Loaded method") != std::string::npos) {
            std::fprintf(stderr, "termination test: the start went on after the signal\n%s\n", audit.c_str());
            status = 18;
        } else if (scene == Scene::WaitDialog &&
                   (!g_slow.stopped || audit.find("Initialization aborted") == std::string::npos)) {
            std::fprintf(stderr, "termination test: the initiation was not stopped\n%s\n", audit.c_str());
            status = 13;
        } else if (scene == Scene::ModifiedMethod && (vtest::ReadFileBytes(method) != methodBefore ||
                                                      audit.find("Method was modified") != std::string::npos)) {
            std::fprintf(stderr, "termination test: the modified method was asked about or saved\n%s\n", audit.c_str());
            status = 15;
        } else if (scene == Scene::RunningAnalysis) {
            // Saved as the stop dialog's "Stop" saves: the run's file under
            // the method's name, and the stop status of a confirmed stop.
            const std::vector<std::string> files = DataFiles(folders.program.path());
            MeasData md{};
            CH_Init(&md);
            const int read = files.size() == 1 ? CH_ReadFile(PLT_Utf8ToWide(files[0].c_str()).c_str(), &md) : -1;
            uint32_t backup = 99;
            CH_ReadStatus(folders.program.wfile(L"backup/~1backup.ch").c_str(), &backup);
            if (stopped == std::string::npos || stopped > audit.find("Close system") || read != 0 ||
                md.plotSet.plotCount == 0 || backup != RUNST_MANUAL ||
                audit.find("Analysis aborted") != std::string::npos) {
                std::fprintf(stderr, "termination test: the run was not stopped and saved (%zu files, read %d, "
                             "status %u)\n%s\n", files.size(), read, backup, audit.c_str());
                status = 16;
            }
            CH_Free(&md);
        } else if (scene == Scene::UnsavedRunAfterAFailedSave) {
            // The run went with the station unsaved: the trail says so before
            // the close, and so does the process log; the backup, its only
            // copy, is left for the next start to warn about.
            const size_t failed = audit.find("Error saving file");
            const size_t notSaved = audit.find("Analysis not saved");
            uint32_t backup = 99;
            CH_ReadStatus(folders.program.wfile(L"backup/~1backup.ch").c_str(), &backup);
            const std::string processLog = ProcessLog(folders.program.path());
            if (stopped == std::string::npos || failed == std::string::npos || failed < stopped ||
                notSaved == std::string::npos || notSaved < failed || notSaved > audit.find("Close system") ||
                backup > RUNST_RUNNING || processLog.find("data file not saved") == std::string::npos ||
                processLog.find("run not saved") == std::string::npos ||
                processLog.find("run kept in the backup") == std::string::npos) {
                std::fprintf(stderr, "termination test: the unsaved run was not told (status %u)\n%s\n%s\n",
                             backup, audit.c_str(), processLog.c_str());
                status = 20;
            }
        } else if (scene == Scene::SaveAsConfirmingTheName || scene == Scene::SaveAsForANameAnotherStationHolds ||
                   scene == Scene::RunTheMethodDoesNotSave) {
            // Nobody named the file: the run is in the template's file when
            // that name is free and the method saves, else under the
            // automatic name of a record nobody saved; the other station's
            // file stays as it is. The backup keeps the stop's status.
            const bool templateName = scene == Scene::SaveAsConfirmingTheName;
            std::string runFile;
            size_t beside = 0;
            for (const std::string& f : DataFiles(folders.program.path())) {
                const std::string name = fs::path(f).filename().string();
                if (name == "together.ch")
                    ++beside;
                else if (templateName ? name[0] != '~' : name.rfind("~1auto_", 0) == 0)
                    runFile = runFile.empty() ? f : "two";
            }
            MeasData md{};
            CH_Init(&md);
            const int read = runFile.empty() ? -1 : CH_ReadFile(PLT_Utf8ToWide(runFile.c_str()).c_str(), &md);
            uint32_t backup = 99;
            CH_ReadStatus(folders.program.wfile(L"backup/~1backup.ch").c_str(), &backup);
            const bool theirs = scene != Scene::SaveAsForANameAnotherStationHolds ||
                                (beside == 1 && vtest::ReadFileBytes(folders.program.file("data/together.ch")) ==
                                                    kTheOtherStationsRun);
            if (stopped == std::string::npos || read != 0 || md.plotSet.plotCount == 0 ||
                md.plotSet.plots[0].count == 0 || !theirs || backup != RUNST_INTSTOPPED ||
                audit.find("Analysis not saved") != std::string::npos) {
                std::fprintf(stderr, "termination test: the run nobody named was lost (file \"%s\", read %d, "
                             "the other station's file %s, status %u)\n%s\n", runFile.c_str(), read,
                             theirs ? "kept" : "lost", backup, audit.c_str());
                status = 21;
            }
            CH_Free(&md);
        } else if (scene == Scene::RunOntoABlockedDataFolder) {
            // Not saved, and said so where someone looks later: the trail
            // after the stop, the process log, and a backup that the next
            // start warns about (a status of a run that did not end).
            const size_t failed = audit.find("Error saving file");
            uint32_t backup = 99;
            CH_ReadStatus(folders.program.wfile(L"backup/~1backup.ch").c_str(), &backup);
            const std::string processLog = ProcessLog(folders.program.path());
            if (stopped == std::string::npos || failed == std::string::npos || failed < stopped ||
                failed > audit.find("Close system") || backup > RUNST_RUNNING ||
                processLog.find("data file not saved") == std::string::npos) {
                std::fprintf(stderr, "termination test: the lost save was not told (status %u)\n%s\n%s\n", backup,
                             audit.c_str(), processLog.c_str());
                status = 19;
            }
        }
    }
    return status;
}

// The child of the kill: the station in the folder the test named, run once
// to its autostop; the process dies as the run's data file (or its backup)
// appears.
void RunUntilKilled(const std::string& folder, Scene scene) {
    fs::create_directories(folder + "/program/methods");
    fs::create_directories(folder + "/user");
    vtest::ScopedEnv programDir("VELTAR_PROGRAM_DIR", folder + "/program");
    vtest::ScopedEnv config("XDG_CONFIG_HOME", folder + "/user");
    vtest::ScopedEnv home("HOME", folder + "/user");
    vtest::ScopedEnv locks("VELTAR_LOCK_NAMESPACE", folder + "/user/");
    fs::copy_file(VELTAR_DEMO_METHOD, folder + "/program/methods/demo.mxl");
    UserDb empty{};
    if (USR_SaveDb(PLT_Utf8ToWide((folder + "/program/.passwd").c_str()).c_str(), &empty) != 0 ||
        !apptest::StartAsFreshProcess())
        std::_Exit(4);
    KillWhenADataFileAppears(folder + (scene == Scene::KilledAfterBackup ? "/program/backup" : "/program/data"));
    CLK_Init();
    g_drive = Drive{scene};
    g_drive.deadline = CLK_NowMs() + 60000;
    SetTimer(nullptr, 0, 50, Step);
    std::wstring line = L"-i 1 -m \"" + PLT_Utf8ToWide((folder + "/program/methods/demo.mxl").c_str()) + L"\"";
    apptest::RunEntryPoint(nullptr, line.data());
    std::fprintf(stderr, "termination test: the station ended without saving a data file\n");
    std::_Exit(7);
}

// The scene in a child process, which must end as it should.
void ExpectEndsCleanly(Scene scene) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunUntilTerminated(scene)), ::testing::ExitedWithCode(0), "");
}

TEST(Termination, SigtermWithTheSettingsDialogAndABoxOpen) { ExpectEndsCleanly(Scene::DialogWithBox); }

TEST(Termination, SigtermWithTheWaitDialogOpen) { ExpectEndsCleanly(Scene::WaitDialog); }

TEST(Termination, SigtermWithAModifiedMethodNeitherAsksNorSaves) { ExpectEndsCleanly(Scene::ModifiedMethod); }

TEST(Termination, SigtermWithARunningAnalysisStopsAndSavesIt) { ExpectEndsCleanly(Scene::RunningAnalysis); }

// The run's data file cannot be written and the failure's box is ended by
// the close: the run lives on in the backup, and the trail, the process log
// and the next start say so.
TEST(Termination, SigtermWithARunningAnalysisOntoABlockedDataFolderLeavesTheBackupMarked) {
    ExpectEndsCleanly(Scene::RunOntoABlockedDataFolder);
}

// A run whose save failed earlier (the box was answered) and that nobody
// saved since is not lost silently by a termination: the trail and the
// process log say it went unsaved, and the backup is left marked for the
// next start, as when the save fails under the termination itself.
TEST(Termination, SigtermWithARunLeftUnsavedByAFailedSaveLeavesTheBackupMarked) {
    ExpectEndsCleanly(Scene::UnsavedRunAfterAFailedSave);
}

// The stop's Save-As waits for a name when the signal comes: the close ends
// it, and the run goes where nobody needs to name it, the template's name
// when the method only asked to confirm it, the automatic name beside the
// other station's file that holds the template's; so does a run the method
// does not save, which waits unsaved in the data window.
TEST(Termination, SigtermWhileTheSaveAsConfirmsTheNameSavesTheRunUnderIt) {
    ExpectEndsCleanly(Scene::SaveAsConfirmingTheName);
}

TEST(Termination, SigtermWhileTheSaveAsAsksForANameAnotherStationHoldsSavesTheRunBesideIt) {
    ExpectEndsCleanly(Scene::SaveAsForANameAnotherStationHolds);
}

TEST(Termination, SigtermWithARunTheMethodDoesNotSaveSavesItUnderTheAutomaticName) {
    ExpectEndsCleanly(Scene::RunTheMethodDoesNotSave);
}

// Start-up waits for a hand before the station window exists: the request
// ends the wait and the station as the close does ("Close system", status 0).
TEST(Termination, SigtermAtTheLoginDialogEndsTheStation) { ExpectEndsCleanly(Scene::LoginDialog); }

TEST(Termination, SigtermAtTheStationDialogEndsTheStation) { ExpectEndsCleanly(Scene::StationDialog); }

TEST(Termination, SigtermAtAStartUpBoxEndsTheStation) { ExpectEndsCleanly(Scene::FolderBox); }

// The station killed in a child at the scene's moment, in a folder of its own.
struct KilledStation {
    std::unique_ptr<vtest::TempDir> made;
    std::unique_ptr<vtest::ScopedEnv> named;
    std::string folder;

    explicit KilledStation(Scene scene) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child runs the test again from its start: it takes the folder
        // the parent made from the environment.
        constexpr const char* kFolder = "VELTAR_KILL_TEST_FOLDER";
        if (!std::getenv(kFolder)) {
            made = std::make_unique<vtest::TempDir>();
            named = std::make_unique<vtest::ScopedEnv>(kFolder, made->path());
        }
        folder = std::getenv(kFolder);
        EXPECT_EXIT(RunUntilKilled(folder, scene), ::testing::KilledBySignal(SIGKILL), "");
    }
};

// The trail records how the run ended no later than the data file that the
// end leaves: killed the moment the file appears, the station has both.
TEST(Termination, SigkillAsTheDataFileAppearsFindsTheStopInTheAuditTrail) {
    const KilledStation killed(Scene::KilledAfterSave);
    const std::string& folder = killed.folder;
    const std::vector<std::string> files = DataFiles(folder + "/program");
    ASSERT_EQ(files.size(), 1u);
    const std::string audit = AuditTrail(folder + "/program");
    EXPECT_NE(audit.find("Analysis started"), std::string::npos) << audit;
    EXPECT_NE(audit.find("Analysis stopped"), std::string::npos) << audit;
}

// The same for the start: killed the moment the run's backup appears, the
// trail already shows the run as started.
TEST(Termination, SigkillAsTheBackupAppearsFindsTheStartInTheAuditTrail) {
    const KilledStation killed(Scene::KilledAfterBackup);
    const std::string& folder = killed.folder;
    EXPECT_TRUE(fs::exists(folder + "/program/backup/~1backup.ch"));
    const std::string audit = AuditTrail(folder + "/program");
    EXPECT_NE(audit.find("Analysis started"), std::string::npos) << audit;
}

}  // namespace
