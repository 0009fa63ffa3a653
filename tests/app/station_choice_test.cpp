// The command line, the station lock and dialog, dropped files and the title.
#include "app/station_choice.h"

#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include "app_test_support.h"
#include "foundation/item_list.h"
#include "model/station_commands.h"
#include "platform/core/plt_process.h"

namespace {

using apptest::AppTest;

// Checks how a station start is put together: the command line is split into items that lookups
// then search and consume, a station is claimed through a lock, and the station dialog offers the
// stations nobody holds. It also checks the window title and files dropped on the main window,
// both of which work on the shared g_settings, g_method and g_users. Args owns the item list for
// one test, so a splitter fills it, Items copies it out and Find queries it. The dialog tests
// register their handler before the modal call, because that call returns only once the dialog has
// ended.
struct Args {
    ItemList* list = LST_Create(LST_WStringItemProc);
    ~Args() { LST_Destroy(list); }
    std::vector<std::wstring> Items() const {
        std::vector<std::wstring> out;
        for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
            out.emplace_back(static_cast<const wchar_t*>(n->data));
        return out;
    }
    // A result of 0 from the lookup becomes "(none)", so a miss can be compared like a text. The
    // skip count drops leading characters of the matched item: "-i 2" with a skip of 3 gives "2".
    std::wstring Find(int mode, const wchar_t* pattern, int skip) {
        wchar_t out[APP_ARG_BUFFER];
        return APP_FindArgument(list, mode, pattern, skip, out, APP_ARG_BUFFER) ? out : L"(none)";
    }
};

TEST(CommandLine, SplitsOptionsQuotesAndBareNames) {
    // An option and its value form one item joined by a single space, however many spaces stood
    // between them, and the quotes are dropped. "--safe" stays alone even though "b.sxl" follows
    // it.
    const struct {
        const wchar_t* line;
        std::vector<std::wstring> items;
    } cases[] = {
        {L"-i 2 \"C:\\my data\\run.ch\" -m   x.mxl --safe b.sxl",
         {L"-i 2", L"C:\\my data\\run.ch", L"-m x.mxl", L"--safe", L"b.sxl"}},
        {L"", {}},
        {L"   ", {}},
        {L"-m \"a b.mxl\"", {L"-m a b.mxl"}},
        {L"-i", {L"-i"}},                          // an option at the very end stands alone
        {L"-i   ", {L"-i"}},
        {L"\"unterminated quote", {L"unterminated quote"}},
        {L"-m \"open end", {L"-m open end"}},
        {L"a  b", {L"a", L"b"}},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh list, since items left from the previous line would spoil both
        // the count and the comparison.
        Args a;
        EXPECT_EQ(APP_SplitCommandLine(c.line, a.list), static_cast<int>(c.items.size())) << c.line;
        EXPECT_EQ(a.Items(), c.items) << c.line;
    }
    Args none;
    EXPECT_EQ(APP_SplitCommandLine(nullptr, none.list), 0);
}

TEST(CommandLine, LongArgumentsAreCut) {
    Args a;
    // The name must be longer than APP_ARG_CHARS for a cut to show; with a limit above 2000 the
    // length check below would fail.
    const std::wstring longName(2000, L'x');
    APP_SplitCommandLine(longName.c_str(), a.list);
    ASSERT_EQ(a.Items().size(), 1u);
    EXPECT_EQ(a.Items()[0].size(), static_cast<size_t>(APP_ARG_CHARS));
}

TEST(CommandLine, StartUpLookupsConsumeWhatTheyFind) {
    Args a;
    APP_SplitCommandLine(L"-i 2 \"C:\\my data\\run.ch\" -m   x.mxl --safe b.sxl", a.list);
    EXPECT_EQ(a.Find(ARGM_PREFIX | ARGM_CONSUME, L"-i ", 3), L"2");
    // The same lookup again finds nothing because the first one consumed the item.
    EXPECT_EQ(a.Find(ARGM_PREFIX | ARGM_CONSUME, L"-i ", 3), L"(none)");
    EXPECT_EQ(a.Find(ARGM_PREFIX | ARGM_CONSUME, L"-m ", 3), L"x.mxl");
    EXPECT_EQ(a.Find(ARGM_SUFFIX | ARGM_CONSUME, L".ch", 0), L"C:\\my data\\run.ch");
    EXPECT_EQ(a.Find(ARGM_SUFFIX | ARGM_CONSUME, L".ch", 0), L"(none)");
    EXPECT_EQ(a.Find(ARGM_SUFFIX | ARGM_CONSUME, L".sxl", 0), L"b.sxl");
    // Without ARGM_CONSUME the item stays in the list, which the empty-pattern lookup at the end
    // relies on.
    EXPECT_EQ(a.Find(ARGM_EXACT, L"--safe", 0), L"--safe");
    // Consumed items stay as empty strings; an empty pattern finds the first left.
    EXPECT_EQ(a.Items().size(), 5u);
    EXPECT_EQ(a.Find(ARGM_EXACT, L"", 0), L"--safe");
}

TEST(CommandLine, PrefixBeforeSuffixAndCaseRules) {
    Args a;
    APP_SplitCommandLine(L"a.ch -ch b.ch C.CH -M up.mxl", a.list);
    auto nextData = [&] {
        wchar_t out[APP_ARG_BUFFER];
        // The prefix lookup has to come first. "-ch b.ch" also ends in ".ch", so the suffix lookup
        // with its skip of 0 could return it with the option still in front.
        if (APP_FindArgument(a.list, ARGM_PREFIX | ARGM_CONSUME, L"-ch ", 4, out, APP_ARG_BUFFER) ||
            APP_FindArgument(a.list, ARGM_SUFFIX | ARGM_CONSUME, L".ch", 0, out, APP_ARG_BUFFER))
            return std::wstring(out);
        return std::wstring(L"(none)");
    };
    EXPECT_EQ(nextData(), L"b.ch");
    EXPECT_EQ(nextData(), L"a.ch");
    EXPECT_EQ(nextData(), L"C.CH");  // extensions without regard to case
    EXPECT_EQ(nextData(), L"(none)");
    EXPECT_EQ(a.Find(ARGM_PREFIX, L"-m ", 3), L"(none)");  // options with it
    wchar_t small[4];
    // The result counts the whole matched item, not what was copied: "-M up.mxl" has 9 characters,
    // the skip leaves "up.mxl", and a buffer of 4 holds "up." and the terminator.
    EXPECT_EQ(APP_FindArgument(a.list, ARGM_PREFIX, L"-M ", 3, small, 4), 9);
    EXPECT_STREQ(small, L"up.");
    // Without an output buffer the result is 0 even though the item matches.
    EXPECT_EQ(APP_FindArgument(a.list, ARGM_PREFIX, L"-M ", 3, nullptr, 4), 0);
}

TEST(CommandLine, ArgvKeepsNamesWithSpacesAndSkipsInvalidText) {
    Args a;
    // The bytes FF and FE cannot occur in UTF-8, so this argument has no wide form and is left out
    // despite its ".ch" ending.
    std::string bad = "\xff\xfe.ch";
    const char* argv[] = {"veltar", "-m", "my method.mxl", "data file.ch", bad.c_str(), "-i", "2", "--flag", "-s"};
    // Nine arguments give five items: the program name and the invalid name are dropped, and "-m"
    // and "-i" each join with the argument after them.
    EXPECT_EQ(APP_ArgumentsFromArgv(9, const_cast<char**>(argv), a.list), 5);
    const std::vector<std::wstring> expected = {L"-m my method.mxl", L"data file.ch", L"-i 2", L"--flag", L"-s"};
    EXPECT_EQ(a.Items(), expected);
    EXPECT_EQ(a.Find(ARGM_PREFIX | ARGM_CONSUME, L"-m ", 3), L"my method.mxl");
}

class StationLock : public AppTest {};

TEST_F(StationLock, OneHolderAtATime) {
    const long station = 7;
    HANDLE first = APP_LockStation(station);
    ASSERT_NE(first, nullptr);
    // The lock refuses a second claim even from the process that holds it. The error code is read
    // straight afterwards, before another call can replace it.
    EXPECT_EQ(APP_LockStation(station), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(APP_IsStationFree(station), 0);
    EXPECT_EQ(APP_IsStationFree(station + 1), 1);
    APP_UnlockStation(first);
    EXPECT_EQ(APP_IsStationFree(station), 1);
}

class StationDialog : public AppTest {};

TEST_F(StationDialog, ListsOnlyFreeStationsAndTakesTheChosenOne) {
    HANDLE held = APP_LockStation(2);
    ASSERT_NE(held, nullptr);
    StationRecord record{3, 0};
    std::vector<std::wstring> listed;
    apptest::WhenDialog([&](HWND d) {
        HWND combo = GetDlgItem(d, IDC_STATION_COMBO);
        for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
            wchar_t text[64] = {};
            // CB_GETLBTEXT is given no buffer size, so the array must be large enough for the
            // longest row.
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            listed.emplace_back(text);
        }
        // The picture is taken before the selection moves, so it shows the dialog as it opened.
        apptest::Shot(d, "app_station_dialog");
        // Index 1 is the second row, not station 1 or 2: with station 2 held the rows are "Station
        // 1" and "Station 3", so record.current must become 3.
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        apptest::Click(d, IDC_STATION_OK);
    });
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr, APP_StationDlgProc,
                              reinterpret_cast<LPARAM>(&record)),
              0);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"Station 1", L"Station 3"}));
    EXPECT_EQ(record.current, 3u);
    EXPECT_TRUE(apptest::ShotMatches("app_station_dialog"));
    APP_UnlockStation(held);
}

// The window is wide enough for its title beside what a window manager's
// title bar holds next to it (its icon and up to three buttons: several
// managers show minimise and maximise on every window whatever the hints).
TEST_F(StationDialog, TheTitleFitsBesideTheTitleBarButtons) {
    StationRecord record{3, 0};
    int width = 0;
    std::wstring title;
    apptest::WhenDialog([&](HWND d) {
        RECT r{};
        GetWindowRect(d, &r);
        // The size and title are read inside the handler because the window no longer exists once
        // the modal call returns.
        width = r.right - r.left;
        wchar_t text[64] = {};
        GetWindowTextW(d, text, 64);
        title = text;
        EndDialog(d, -1);
    });
    DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr, APP_StationDlgProc,
                    reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(title, L"Select station");
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    // Five caption heights are one more than the icon and three buttons need if each is a square
    // of that height. With a caption of 30 the window must be 150 pixels wider than the bold
    // title.
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QString::fromStdWString(title)) + 5 * caption)
        << "caption buttons " << caption;
}

TEST_F(StationDialog, EndsAtOnceWhenEveryStationIsTakenAndFailsWithoutRecord) {
    HANDLE a = APP_LockStation(1);
    StationRecord record{1, 0};
    // No handler is registered here, so the dialog has to end by itself. It returns 0 as a
    // confirmed choice does, and only record.current staying 0 tells that no station was taken.
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr, APP_StationDlgProc,
                              reinterpret_cast<LPARAM>(&record)),
              0);
    EXPECT_EQ(record.current, 0u);
    APP_UnlockStation(a);
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr, APP_StationDlgProc, 0), -1);
}

TEST_F(StationDialog, ClosingTheDialogIsNegative) {
    StationRecord record{2, 0};
    // The message is posted, not sent, so the dialog's own loop handles it after the handler has
    // returned.
    apptest::WhenDialog([](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); });
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STATION), nullptr, APP_StationDlgProc,
                              reinterpret_cast<LPARAM>(&record)),
              -1);
}

class Title : public AppTest {};

TEST_F(Title, NamesStationMethodAndUser) {
    HWND w = CreateWindowExW(0, L"WTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    auto title = [w] {
        wchar_t t[512] = {};
        GetWindowTextW(w, t, 512);
        return std::wstring(t);
    };
    // With neither method nor users given, the title ends after the station part.
    APP_SetWindowTitle(w, &g_settings, nullptr, nullptr);
    EXPECT_EQ(title(), L"VELTAR v3.5.15.0 - Station 2");
    UTL_CopyTextW(g_method.path, MTH_PATH_LEN, L"C:\\m\\grad.mxl");
    g_method.modified = 1;
    ASSERT_EQ(USR_AddUser(L"admin", L"pw", 0xFFFFFF, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"admin", &g_users), 0);
    APP_SetWindowTitle(w, &g_settings, &g_method, &g_users);
    EXPECT_EQ(title(), L"VELTAR v3.5.15.0 - Station 2 - C:\\m\\grad.mxl* (admin)");
    // Config is indexed from zero, so entry 1 belongs to station 2, and its name replaces the
    // "Station 2" text.
    UTL_CopyTextW(g_settings.Config[1].name, 64, L"Prep line");
    g_method.path[0] = L'\0';
    g_method.modified = 0;
    // An empty path shows as "noname". Passing no user table drops the name in brackets, although
    // admin is still selected in g_users.
    APP_SetWindowTitle(w, &g_settings, &g_method, nullptr);
    EXPECT_EQ(title(), L"VELTAR v3.5.15.0 - Prep line - noname");
    APP_SetWindowTitle(nullptr, &g_settings, nullptr, nullptr);  // nothing to do, no crash
    DestroyWindow(w);
}

class Dropped : public AppTest {};

TEST_F(Dropped, TakesDataFilesAndMethodsByName) {
    HWND main = MakeMain();
    // A bare extension has no file name in front of it and is refused, while "x.ch", with the same
    // length of 4, is accepted below.
    EXPECT_EQ(APP_DroppedFileProc(L".mxl", 4, reinterpret_cast<LPARAM>(main), 0), 0);
    EXPECT_EQ(APP_DroppedFileProc(L"a.b", 3, reinterpret_cast<LPARAM>(main), 0), 0);
    EXPECT_EQ(APP_DroppedFileProc(L"notes.txt", 9, reinterpret_cast<LPARAM>(main), 0), 0);
    EXPECT_EQ(APP_DroppedFileProc(L"x.ch", 4, reinterpret_cast<LPARAM>(main), 0), 1);
    // A method file loads without a dialog while offline; the pending path is gone afterwards.
    MethodRecord saved{};
    MTH_Init(&saved);
    // The upper-case extension also checks that dropped names are matched without regard to case.
    const std::wstring path = dir_.wfile(L"grad.MXL");
    ASSERT_EQ(MTH_Save(path.c_str(), &saved, 0xFFFF), 0);
    MTH_Clear(&saved);
    EXPECT_EQ(APP_DroppedFileProc(path.c_str(), static_cast<int>(path.size()), reinterpret_cast<LPARAM>(main), 0), 1);
    EXPECT_STREQ(g_method.path, path.c_str());
    wchar_t title[512] = {};
    GetWindowTextW(main, title, 512);
    EXPECT_NE(std::wstring(title).find(L"grad.MXL"), std::wstring::npos);
    // Not while the devices are ready: the load refuses quietly.
    g_method.state = MSTATE_READY;
    // The path is emptied first so that the check after the drop can tell a refused load from the
    // earlier successful one. The result is still 1, which means the name was recognised, not that
    // the method was loaded.
    g_method.path[0] = L'\0';
    EXPECT_EQ(APP_DroppedFileProc(path.c_str(), static_cast<int>(path.size()), reinterpret_cast<LPARAM>(main), 0), 1);
    EXPECT_STREQ(g_method.path, L"");
    g_method.state = MSTATE_OFFLINE;
    EXPECT_EQ(g_pendingMethodPath, nullptr);
}

}  // namespace
