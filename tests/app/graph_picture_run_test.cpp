// A run whose time table saves the graph's picture while the data folder's
// disk is full: the picture is not saved and the process log and the audit
// trail say so, and the run goes on to its end and its data file is saved.
// The station runs in a child process of its own (a station that dies there
// fails the test instead of ending the test program); the disk is full
// exactly while the picture is written (no file of the process can grow
// then), so that the run's own files are written as usual before and after.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "methoddlg/method_services.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct PictureRequests {
    WNDPROC station = nullptr;
    int seen = 0;
    LRESULT answered = -1;
};
PictureRequests g_pictures;

// The station window's procedure with the disk full while the control
// program's picture is saved.
LRESULT CALLBACK FullWhilePictureIsSaved(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COMMAND || LOWORD(wParam) != IDM_GRAPH_SAVEEMF || HIWORD(wParam) < 6)
        return CallWindowProcW(g_pictures.station, hwnd, msg, wParam, lParam);
    ++g_pictures.seen;
    vtest::FullDisk full;
    g_pictures.answered = CallWindowProcW(g_pictures.station, hwnd, msg, wParam, lParam);
    return g_pictures.answered;
}

int Fail(int status, const std::string& why) {
    std::fprintf(stderr, "graph picture run: %s\n", why.c_str());
    return status;
}

// Text of the first file in folder whose name holds part, or "".
std::string FileWith(const std::string& folder, const std::string& part) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().find(part) != std::string::npos) return vtest::ReadFileBytes(e.path().string());
    return {};
}

// The entry of the trail whose English text holds part, split at its ';'s
// (no field of it is quoted); empty when there is none.
std::vector<std::string> TrailEntry(const std::string& trail, const std::string& part) {
    const size_t told = trail.find(part);
    if (told == std::string::npos) return {};
    const size_t start = trail.rfind('\n', told) + 1;
    const std::string entry = trail.substr(start, trail.find('\r', told) - start);
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        const size_t semi = entry.find(';', at);
        fields.push_back(entry.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        if (semi == std::string::npos) return fields;
        at = semi + 1;
    }
}

// The station with the demo method, whose time table asks for the graph's
// picture 0.02 min into the run, to its autostop; 0 when it went as it
// should, else the reason on stderr and a status.
int RunWithTheDiskFullForThePicture() {
    apptest::ProgramFolders folders;
    if (folders.WriteEmptyUsers() != 0) return Fail(2, "no list of users");
    fs::create_directories(folders.user.file("VELTAR"));
    vtest::WriteFileBytes(folders.user.file("VELTAR/veltar.ini"),
                          "[Miscellaneous]\r\nProcessLogging = True\r\n[Network]\r\nCheckLatestVersion = False\r\n");
    if (!apptest::StartAsFreshProcess()) return Fail(4, "no GUI");
    const std::wstring method = folders.program.wfile(L"methods/picture.mxl");
    {
        MethodRecord m{};
        if (MTH_Load(PLT_Utf8ToWide(VELTAR_DEMO_METHOD).c_str(), &m, MTHS_FILE) != 0) return Fail(3, "no demo method");
        if (CTL_InsertRow(&m.control, CTL_GetRowCount(&m.control), 0.02, CTLROW_NORMAL, MDL_ACTION_SAVEEMF,
                          nullptr) != 0 ||
            CTL_SortRows(&m.control) != 0)
            return Fail(3, "no row for the picture");
        stationrun::SaveOneRunMethod(method, m, L"Picture sample", L"picture_%3A");
    }
    const int code = stationrun::RunStation(method, 1, [] {
        if (!g_pictures.station)
            g_pictures.station = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(g_hwndMain, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FullWhilePictureIsSaved)));
        return true;
    });
    const stationrun::StationRun& run = stationrun::g_run;
    if (code != 0) return Fail(10, "the entry point ended with " + std::to_string(code));
    if (run.failed || run.step != 5)
        return Fail(11, "the run stuck at step " + std::to_string(run.stuckAt) + " in state " +
                            std::to_string(run.stuckState));
    if (!stationrun::Boxes().empty()) return Fail(12, "a message box came up");
    if (g_pictures.seen != 1 || g_pictures.answered != 0)
        return Fail(13, std::to_string(g_pictures.seen) + " picture requests, answered " +
                            std::to_string(g_pictures.answered));
    MeasData md{};
    CH_Init(&md);
    const int read = run.file.empty() ? -1 : CH_ReadFile(run.file.c_str(), &md);
    const uint32_t status = md.plotSet.status;
    const uint32_t plots = md.plotSet.plotCount;
    CH_Free(&md);
    if (read != 0 || status != static_cast<uint32_t>(RUNST_AUTOSTOPPED) || plots == 0)
        return Fail(14, "the run's data file was not saved whole (read " + std::to_string(read) + ")");
    for (const auto& e : fs::recursive_directory_iterator(folders.program.path())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".emf" || name.find(".~") != std::string::npos)
            return Fail(15, "left behind: " + e.path().string());
    }
    // "graph picture not saved" with the picture's file and the save's error.
    const std::string log = FileWith(folders.program.file("backup"), "process");
    const size_t said = log.find("graph picture not saved");
    const std::string line = said == std::string::npos ? "" : log.substr(said, log.find('\n', said) - said);
    if (line.find(".emf (error ") == std::string::npos || line.find("(error 0)") != std::string::npos)
        return Fail(16, "the process log does not tell of the picture:\n" + log);
    // The trail too, as a warning of the analysis: the process log is off
    // unless the user switched it on.
    const std::string trail = FileWith(folders.program.file("backup"), "audit_");
    const std::vector<std::string> fields = TrailEntry(trail, "Error exporting file ");
    if (fields.size() < 12 || fields[2] != std::to_string(AUDOP_ANALYSIS) || fields[6] != std::to_string(AUDSEV_WARNING) ||
        fields[11].find(".emf.") == std::string::npos)
        return Fail(17, "the trail does not warn of the picture:\n" + trail);
    return 0;
}

TEST(GraphPictureRun, APictureThatCannotBeSavedIsLoggedAndTheRunGoesOnAndIsSaved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunWithTheDiskFullForThePicture()), ::testing::ExitedWithCode(0), "");
}

constexpr UINT kThrowingMessage = WM_USER + 1;

LRESULT CALLBACK ThrowingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kThrowingMessage) throw std::runtime_error("no memory for the spectrum");
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A window procedure of the station's that throws (a library call inside it
// failed by throwing) while the station is ready: the message fails at the
// dispatch, the run goes on, and the trail warns of it and the process log
// tells it, where stderr alone, read by nobody on a station started from its
// desktop, did before. 0 when it went so, else the reason and a status.
int RunWithAProcedureThatThrows() {
    apptest::ProgramFolders folders;
    if (folders.WriteEmptyUsers() != 0) return Fail(2, "no list of users");
    fs::create_directories(folders.user.file("VELTAR"));
    vtest::WriteFileBytes(folders.user.file("VELTAR/veltar.ini"),
                          "[Miscellaneous]\r\nProcessLogging = True\r\n[Network]\r\nCheckLatestVersion = False\r\n");
    if (!apptest::StartAsFreshProcess()) return Fail(4, "no GUI");
    const std::wstring method = folders.program.wfile(L"methods/plain.mxl");
    {
        MethodRecord m{};
        if (MTH_Load(PLT_Utf8ToWide(VELTAR_DEMO_METHOD).c_str(), &m, MTHS_FILE) != 0) return Fail(3, "no demo method");
        stationrun::SaveOneRunMethod(method, m, L"Plain sample", L"plain_%3A");
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ThrowingProc;
    wc.lpszClassName = L"TestThrowingInTheStation";
    if (!RegisterClassExW(&wc)) return Fail(5, "no window class");
    int sent = 0;
    LRESULT answered = 0;
    const int code = stationrun::RunStation(method, 1, [&] {
        if (sent++ == 0) {
            HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            answered = w ? SendMessageW(w, kThrowingMessage, 0, 0) : 0;
            if (w) DestroyWindow(w);
        }
        return true;
    });
    const stationrun::StationRun& run = stationrun::g_run;
    if (code != 0) return Fail(10, "the entry point ended with " + std::to_string(code));
    if (run.failed || run.step != 5) return Fail(11, "the run stuck at step " + std::to_string(run.stuckAt));
    if (answered != -1) return Fail(12, "the message answered " + std::to_string(answered));
    const std::string trail = FileWith(folders.program.file("backup"), "audit_");
    const std::vector<std::string> entry = TrailEntry(trail, "no memory for the spectrum");
    char message[16];
    std::snprintf(message, sizeof message, "0x%04x", kThrowingMessage);
    if (entry.size() < 12 || entry[2] != std::to_string(AUDOP_APPLICATION) ||
        entry[6] != std::to_string(AUDSEV_WARNING) || entry[11].find(message) == std::string::npos)
        return Fail(13, "the trail does not warn of the failed procedure:\n" + trail);
    const std::string log = FileWith(folders.program.file("backup"), "process");
    const size_t said = log.find("procedure failed");
    if (said == std::string::npos || log.find("no memory for the spectrum", said) == std::string::npos)
        return Fail(14, "the process log does not tell of the failed procedure:\n" + log);
    return 0;
}

TEST(GraphPictureRun, AProcedureThatThrowsIsToldInTheTrailAndTheProcessLogAndTheRunGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunWithAProcedureThatThrows()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
