// The restart loop in this process: a logout closes the window through its
// questions, the next pass asks the login again, keeps the station and no
// longer applies the files named on the command line. A station started
// without a method has nothing to save when it closes.
#include "app/startup.h"

#include <filesystem>
#include <memory>
#include <string>

#include "app/station_choice.h"
#include "app_test_support.h"
#include "datawin/data_window.h"
#include "foundation/item_list.h"
#include "model/data_file.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

using apptest::AppTest;

class RestartLoop : public AppTest {};

TEST_F(RestartLoop, LogoutKeepsTheStationAndDropsTheCommandLineFiles) {
    vtest::ScopedEnv home("HOME", dir_.file("home"));
    // One account; methods A (named on the command line) and B (loaded later).
    UserDb db{};
    ASSERT_EQ(USR_AddUser(L"ann", L"pw", 0xFFFFFF, &db), 0);
    ASSERT_EQ(USR_SaveDb(dir_.wfile(L".passwd").c_str(), &db), 0);
    USR_FreeDb(&db);
    MethodRecord m{};
    MTH_Init(&m);
    const std::wstring a = dir_.wfile(L"a.mxl"), b = dir_.wfile(L"b.mxl");
    ASSERT_EQ(MTH_Save(a.c_str(), &m, 0xFFFF), 0);
    ASSERT_EQ(MTH_Save(b.c_str(), &m, 0xFFFF), 0);
    MTH_Clear(&m);
    // No update check from a test.
    std::filesystem::create_directories(dir_.file("config/VELTAR"));
    vtest::WriteFileBytes(dir_.file("config/VELTAR/veltar.ini"), "[Network]\r\nCheckLatestVersion = False\r\n");
    // WinMain starts from settings it reads itself.
    SET_FreeRecord(&g_settings);
    g_settings = ProgramSettings{};

    ItemList* args = LST_Create(LST_WStringItemProc);
    APP_SplitCommandLine(PLT_FormatW(L"-i 2 -m \"%s\"", a.c_str()).c_str(), args);
    APP_SetArguments(args);

    int pass = 0;
    std::wstring methods[2];
    long stations[2] = {0, 0};
    auto login = [](HWND d) {
        apptest::TypeInto(d, IDC_USR_PASSWORD, "pw");
        return true;
    };
    auto ok = [](HWND d) {
        apptest::Click(d, IDOK);
        return true;
    };
    // Pass 1: log in; the window loads A; B is dropped on it; log out.
    // Pass 2: log in again; note what it loaded; close.
    dtest::Drive([&] {
        static int step = 0;
        HWND d = apptest::ActiveDialog();
        const bool dialog = d && IsWindowVisible(d) && d != g_hwndMain;
        const bool shown = g_hwndMain && IsWindowVisible(g_hwndMain);
        switch (step) {
        case 0:
        case 4:
            if (dialog && login(d)) ++step;
            return false;
        case 1:
        case 5:
            if (dialog && ok(d)) ++step;
            return false;
        case 2:
            if (!shown) return false;
            methods[0] = g_method.path;
            stations[0] = static_cast<long>(g_settings.Default);
            APP_DroppedFileProc(b.c_str(), static_cast<int>(b.size()), reinterpret_cast<LPARAM>(g_hwndMain), 0);
            PostMessageW(g_hwndMain, WM_COMMAND, IDM_LOGOUT, 0);
            pass = 1;
            step = 4;
            return false;
        case 6:
            if (!shown) return false;
            methods[1] = g_method.path;
            stations[1] = static_cast<long>(g_settings.Default);
            pass = 2;
            PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
            step = 0;
            return true;
        }
        return false;
    });
    EXPECT_EQ(apptest::RunEntryPoint(g_hInstance, nullptr), APP_EXIT_OK);
    EXPECT_EQ(pass, 2);
    EXPECT_EQ(methods[0], a);
    EXPECT_EQ(methods[1], b);  // the station's most recent method, not "-m" again
    EXPECT_EQ(stations[0], 2);
    EXPECT_EQ(stations[1], 2);
    // Both passes logged their start; the trail ends with one "Close system".
    const std::string audit = vtest::ReadFileBytes(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(dir_.file("backup")))
                if (e.path().filename().string().find("audit_") != std::string::npos) return e.path().string();
            return std::string();
        }());
    size_t starts = 0;
    for (size_t at = audit.find("Start system"); at != std::string::npos; at = audit.find("Start system", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
    EXPECT_NE(audit.find("Close system"), std::string::npos);
    // Re-register for the tests after this one.
    APP_SetArguments(nullptr);
}

// A station started without a method shows its own fresh one, which holds
// nothing of the user's: it is not "modified", and closing asks nothing.
TEST_F(RestartLoop, AFreshStationsOwnMethodIsNotModified) {
    vtest::ScopedEnv home("HOME", dir_.file("home"));
    UserDb none{};
    ASSERT_EQ(USR_SaveDb(dir_.wfile(L".passwd").c_str(), &none), 0);
    std::filesystem::create_directories(dir_.file("config/VELTAR"));
    vtest::WriteFileBytes(dir_.file("config/VELTAR/veltar.ini"), "[Network]\r\nCheckLatestVersion = False\r\n");
    SET_FreeRecord(&g_settings);
    g_settings = ProgramSettings{};
    ItemList* args = LST_Create(LST_WStringItemProc);
    APP_SplitCommandLine(L"-i 3", args);
    APP_SetArguments(args);
    // Should the close ask after all: not saving, so that no dialog opens.
    apptest::Answers() = {IDNO, IDNO};

    std::wstring title;
    int modified = -1;
    dtest::Drive([&] {
        if (!g_hwndMain || !IsWindowVisible(g_hwndMain)) return false;
        wchar_t text[512] = {};
        GetWindowTextW(g_hwndMain, text, 512);
        title = text;
        modified = g_method.modified;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
        return true;
    });
    EXPECT_EQ(apptest::RunEntryPoint(g_hInstance, nullptr), APP_EXIT_OK);
    EXPECT_EQ(modified, 0);
    EXPECT_NE(title.find(L"noname"), std::wstring::npos) << PLT_WideToUtf8(title.c_str());
    EXPECT_EQ(title.find(L'*'), std::wstring::npos) << PLT_WideToUtf8(title.c_str());
    EXPECT_FALSE(apptest::BoxSaid(L"Method was modified")) << "the close asked about the fresh method";
    APP_SetArguments(nullptr);
}

}  // namespace
