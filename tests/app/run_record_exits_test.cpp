// Every way a run's record leaves the station, as one table of exits and
// record states: saved by the method, a name asked for and given, cancelled,
// or the question closed by a termination request (a desktop logout, a
// service stop); the station closed by a termination while the run goes on,
// or after it with the record unsaved in the data window; the user's close.
// The record is one the method saves, asks a name for, finds the name of
// taken by another station, does not save, cannot write (its data folder is
// blocked), cannot name (its data folder leaves no room for a name), or one
// saved and then edited. What nobody chose to let go ends in a file (the
// template's or the chosen name, else the automatic name of a record nobody
// saved beside the other station's file), or in the backup marked for the
// next start with a trail line naming it. Each row runs in a child process
// with the real station window and data window, the platform's termination
// handling and a real SIGTERM.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/run_control.h"
#include "app_test_support.h"
#include "datawin/data_window.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_process.h"

namespace {

namespace fs = std::filesystem;

// How the method saves the run, and what stands in its way.
enum class Record {
    kAsked,            // the method asks for the file's name
    kNameTaken,        // the template's name is another station's file
    kNotSavedByMethod, // no automatic saving
    kFolderBlocked,    // the data folder cannot be made
    kNoRoomForName,    // the data folder's path leaves no room for a name
    kSavedThenEdited,  // saved, then a mark inserted in the data window
};

// How the record leaves.
enum class Exit {
    kSaveAsAnswered,            // the user names the file
    kSaveAsCancelled,           // the user cancels; the station stays
    kSaveAsClosedByTermination, // a termination closes the question
    kTerminationWhileRunning,   // a termination closes the running station
    kTerminationAfterTheStop,   // the stop answered as a user does (a Save-As cancelled, a box
                                // confirmed), then a termination closes the station
    kUserClose,                 // the user closes and confirms "delete them"
};

// Where the run ends.
enum class Kept {
    kChosenFile,
    kTemplateFile,
    kAutomaticFile,  // beside the other station's file, which stays
    kBackupMarked,   // no data file; the backup marked, the trail says so
    kInTheWindow,    // unsaved in the data window, the station still open
    kLetGo,          // the user was asked and let it go
};

struct Row {
    const char* name;
    Record record;
    Exit exit;
    Kept kept;
};

const Row kRows[] = {
    {"AskedAndAnswered", Record::kAsked, Exit::kSaveAsAnswered, Kept::kChosenFile},
    {"AskedAndCancelled", Record::kAsked, Exit::kSaveAsCancelled, Kept::kInTheWindow},
    {"AskedAndClosedByATermination", Record::kAsked, Exit::kSaveAsClosedByTermination, Kept::kTemplateFile},
    {"NameTakenAskedAndClosedByATermination", Record::kNameTaken, Exit::kSaveAsClosedByTermination,
     Kept::kAutomaticFile},
    {"AskedWhileATerminationStopsTheRun", Record::kAsked, Exit::kTerminationWhileRunning, Kept::kTemplateFile},
    {"NameTakenWhileATerminationStopsTheRun", Record::kNameTaken, Exit::kTerminationWhileRunning,
     Kept::kAutomaticFile},
    {"AskedCancelledThenATermination", Record::kAsked, Exit::kTerminationAfterTheStop, Kept::kAutomaticFile},
    {"NotSavedByTheMethodWhileATerminationStopsTheRun", Record::kNotSavedByMethod, Exit::kTerminationWhileRunning,
     Kept::kAutomaticFile},
    {"NotSavedByTheMethodThenATermination", Record::kNotSavedByMethod, Exit::kTerminationAfterTheStop,
     Kept::kAutomaticFile},
    {"NotSavedByTheMethodClosedByTheUser", Record::kNotSavedByMethod, Exit::kUserClose, Kept::kLetGo},
    {"FolderBlockedWhileATerminationStopsTheRun", Record::kFolderBlocked, Exit::kTerminationWhileRunning,
     Kept::kBackupMarked},
    {"FolderBlockedThenATermination", Record::kFolderBlocked, Exit::kTerminationAfterTheStop, Kept::kBackupMarked},
    {"NoRoomForTheNameWhileATerminationStopsTheRun", Record::kNoRoomForName, Exit::kTerminationWhileRunning,
     Kept::kBackupMarked},
    {"NoRoomForTheNameThenATermination", Record::kNoRoomForName, Exit::kTerminationAfterTheStop, Kept::kBackupMarked},
    {"EditedAfterItsSaveThenATermination", Record::kSavedThenEdited, Exit::kTerminationAfterTheStop,
     Kept::kAutomaticFile},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

constexpr const char* kTheirs = "the other station's run";
constexpr const wchar_t* kEdit = L"inserted after the save";

bool Terminated(Exit exit) {
    return exit == Exit::kSaveAsClosedByTermination || exit == Exit::kTerminationWhileRunning ||
           exit == Exit::kTerminationAfterTheStop;
}

class RunRecordExits : public apptest::AppTest, public ::testing::WithParamInterface<Row> {
protected:
    // The row in this (child) process: "" when the run ended where it should.
    std::string Run(const Row& row) {
        if (!PLT_InstallTerminationHandler()) return "no termination handler";
        CLK_Init();
        const std::string program = dir_.path();
        data_ = program + "/data";
        backup_ = program + "/backup/~1backup.ch";
        fs::create_directories(program + "/backup");
        const std::string trail = program + "/backup/audit.csv";
        AUD_Init(PLT_Utf8ToWide(trail.c_str()).c_str());
        UTL_CopyTextW(g_settings.BackupFilePath, MAX_PATH, PLT_Utf8ToWide(backup_.c_str()).c_str());

        DeviceContext* demo = DEV_Create(DEMO_Create);
        DEV_AddToList(demo, &g_method.devices);
        AnalysisSettings& a = g_method.analysis;
        a.AutoFile = row.record != Record::kNotSavedByMethod;
        a.MaxRuns = 1;
        a.OverWrite = 0;
        a.ConfirmConf = 0;
        a.ConfirmFile = row.record == Record::kAsked;
        UTL_CopyTextW(a.Mask, ANL_MASK_LEN, L"run_%3A");
        std::string folder = data_;
        if (row.record == Record::kFolderBlocked) {
            vtest::WriteFileBytes(program + "/blocker", "a file where the data folder would go");
            folder = data_ = program + "/blocker/data";
        } else if (row.record == Record::kNoRoomForName) {
            // With "/" and ".ch" the folder alone fills a path.
            folder = data_ = data_ + "/" + std::string(MAX_PATH - 3 - data_.size(), 'd');
        } else {
            fs::create_directories(data_);
        }
        UTL_CopyTextW(a.Directory, ANL_DIRECTORY_LEN, PLT_Utf8ToWide(folder.c_str()).c_str());
        template_ = data_ + "/run_001.ch";
        if (row.record == Record::kNameTaken) vtest::WriteFileBytes(template_, kTheirs);

        HWND main = MakeMain();
        PLT_SetTerminationWindow(main);
        // The run: started as the toolbar starts it, with two points.
        g_method.state = MSTATE_READY;
        ACQ_Build(&g_acqView, &g_settings, &g_method);
        SendMessageW(main, WM_COMMAND, IDM_RUN, 0);
        if (g_method.state != MSTATE_RUNNING) return "the run did not start";
        const double t[] = {CLK_NowMs(), CLK_NowMs() + 1};
        ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, t, t);

        const std::string chosen = data_ + "/chosen.ch";
        bool terminated = false;
        const auto terminate = [&terminated] {
            terminated = true;
            kill(getpid(), SIGTERM);
        };
        if (row.exit == Exit::kTerminationWhileRunning) {
            terminate();
        } else {
            // The Save-As the method asks or a taken name brings.
            dtest::Drive([&row, &chosen, terminate] {
                QFileDialog* fd = dtest::Modal<QFileDialog>();
                if (!fd || !fd->isVisible()) return false;
                if (row.exit == Exit::kSaveAsClosedByTermination) {
                    terminate();
                } else if (row.exit == Exit::kSaveAsAnswered) {
                    dtest::TypeFileName(fd, QString::fromStdString(chosen));
                    static_cast<QDialog*>(fd)->accept();
                    return false;  // until the dialog takes it
                } else {
                    fd->reject();
                }
                return true;
            });
            SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
            if (row.record == Record::kSavedThenEdited) {
                MeasData* md = CH_GetFromSet(&g_openDataFiles, CH_GetSetCount(&g_openDataFiles) - 1);
                if (!md || md->modified || CH_InsertMark(md, 0.5, 0, kEdit) != 0 || !md->modified)
                    return "the saved record could not be edited";
            }
            if (row.exit == Exit::kTerminationAfterTheStop) terminate();
            if (row.exit == Exit::kUserClose) {
                apptest::Answers() = {IDOK};
                SendMessageW(main, WM_CLOSE, 0, 0);
            }
        }
        if (terminated && !wtest::RunUntil([main] { return !IsWindow(main); }, 30000))
            return "the station did not close after the termination request";
        dtest::StopDrivers();
        const bool open = IsWindow(main);
        MeasData* inWindow = open ? CH_GetFromSet(&g_openDataFiles, 0) : nullptr;
        const bool unsavedInWindow = inWindow && inWindow->unsaved && !inWindow->path[0];
        AUD_Close();
        return Judge(row, vtest::ReadFileBytes(trail), open, unsavedInWindow, chosen);
    }

    std::string Judge(const Row& row, const std::string& trail, bool open, bool unsavedInWindow,
                      const std::string& chosen) {
        std::string why;
        const auto need = [&why](bool ok, const std::string& what) {
            if (!ok) why += what + "\n";
        };
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data_, ec))
            if (e.path().extension() == ".ch") files.push_back(e.path().string());
        // The run's file: what the data window would show of it.
        const auto holdsTheRun = [](const std::string& path, bool edited) {
            MeasData md{};
            bool ok = CH_ReadFile(PLT_Utf8ToWide(path.c_str()).c_str(), &md) == 0 && md.plotSet.plotCount >= 1 &&
                      md.plotSet.plots[0].count == 2;
            bool mark = false;
            for (uint32_t i = 0; ok && i < md.plotSet.markCount; ++i)
                mark = mark || std::wstring(md.plotSet.marks[i].comment) == kEdit;
            CH_Free(&md);
            return ok && mark == edited;
        };
        uint32_t status = 0;
        CH_ReadStatus(PLT_Utf8ToWide(backup_.c_str()).c_str(), &status);
        const bool theirsKept =
            row.record != Record::kNameTaken || vtest::ReadFileBytes(template_) == kTheirs;
        need(theirsKept, "the other station's file was written over");
        const std::string notSaved = "Analysis not saved";
        const bool toldNotSaved = trail.find(notSaved) != std::string::npos;
        if (Terminated(row.exit)) {
            need(!open, "the station is still open");
            need(trail.find("Analysis stopped") != std::string::npos, "no \"Analysis stopped\" in the trail");
        }
        std::string automatic;
        // "~<station>auto_...".
        for (const std::string& f : files) {
            const std::string n = fs::path(f).filename().string();
            if (n[0] == '~' && n.find("auto_") != std::string::npos) automatic = f;
        }
        const size_t others = files.size() - (row.record == Record::kNameTaken ? 1 : 0);
        switch (row.kept) {
            case Kept::kChosenFile:
                need(others == 1 && holdsTheRun(chosen, false), "the run is not in the chosen file");
                break;
            case Kept::kTemplateFile:
                need(others == 1 && holdsTheRun(template_, false), "the run is not under the template's name");
                break;
            case Kept::kAutomaticFile:
                need(!automatic.empty() && holdsTheRun(automatic, row.record == Record::kSavedThenEdited),
                     "the run is not under the automatic name");
                need(others == (row.record == Record::kSavedThenEdited ? 2u : 1u), "files beside the run's");
                if (row.record == Record::kSavedThenEdited)
                    need(holdsTheRun(template_, false), "the saved file changed");
                need(!toldNotSaved, "the trail says the run was not saved");
                break;
            case Kept::kBackupMarked: {
                need(files.empty(), "a data file was written");
                need(status == RUNST_RUNNING, "the backup is not marked (status " + std::to_string(status) + ")");
                need(holdsTheRun(backup_, false), "the backup does not hold the run");
                const size_t told = trail.find(notSaved + ", kept in backup file " + backup_);
                need(told != std::string::npos && told > trail.find("Analysis stopped") &&
                         told < trail.find("Close system"),
                     "the trail does not name the backup that keeps the run");
                break;
            }
            case Kept::kInTheWindow:
                need(open && unsavedInWindow, "the record is not unsaved in the data window");
                need(files.empty(), "a data file was written");
                need(status == RUNST_INTSTOPPED, "the backup's status changed");
                break;
            case Kept::kLetGo:
                need(!open && apptest::BoxSaid(L"Some data files are not saved! Are you sure to delete them?"),
                     "the user was not asked");
                need(files.empty(), "a data file was written");
                need(status == RUNST_INTSTOPPED && !toldNotSaved, "the run was kept against the user's answer");
                break;
        }
        if (!why.empty()) why += "trail:\n" + trail;
        return why;
    }

    std::string data_, backup_, template_;
};

TEST_P(RunRecordExits, EndInAFileOrTheMarkedBackup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string why = Run(GetParam());
            if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
            std::fflush(stderr);
            std::_Exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, RunRecordExits, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
