// The station window: the places of its children, its minimum size, the
// lock rule and rights on commands, the closing questions, menus and keys.
#include "app/main_window.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "app/main_layout.h"
#include "datawin/data_window.h"
#include "methoddlg/method_dialog.h"
#include "app_test_support.h"
#include "model/audit_trail.h"
#include "model/method.h"
#include "model/sequence.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "support/reference_image.h"

namespace {

using apptest::AppTest;
using apptest::BoxSaid;
using apptest::Boxes;

RECT InParent(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return r;
}
int Left(HWND main, int id) { return InParent(GetDlgItem(main, id)).left; }
int Width(HWND main, int id) {
    const RECT r = InParent(GetDlgItem(main, id));
    return r.right - r.left;
}

class MainWindow : public AppTest {};

TEST_F(MainWindow, GroupsOfTheRightRowAtWidthThousand) {
    HWND main = MakeMain();
    SetClientSize(main, 1000, 600);
    EXPECT_EQ(Left(main, IDC_GRP_OPERATIONS), 571);
    EXPECT_EQ(Left(main, IDC_GRP_MARKS), 711);
    EXPECT_EQ(Left(main, IDC_GRP_DEVICES), 851);
    for (int id : {IDC_GRP_OPERATIONS, IDC_GRP_MARKS, IDC_GRP_DEVICES}) EXPECT_EQ(Width(main, id), 139) << id;
    EXPECT_EQ(Width(main, IDC_OVERVIEW), 560);
    EXPECT_EQ(Left(main, IDC_BTN_CRITSTOP), 580);
    // Without the right panel the graph reaches to 20 px from the right edge
    // and the fraction-collection controls do not exist.
    EXPECT_EQ(GetDlgItem(main, IDC_GRP_FC), nullptr);
    EXPECT_EQ(GetDlgItem(main, IDC_BTN_MAKECW), nullptr);
    EXPECT_EQ(Width(main, IDC_GRAPH), 980);
    // The overview names today's date; the picture is about the layout.
    SetWindowTextW(GetDlgItem(main, IDC_OVERVIEW), L"");
    EXPECT_TRUE(vtest::PngMatchesReference(apptest::Shot(main, "app_main_window"), "app_main_window",
                                           {.perChannel = 40, .badFraction = 0.02}));
}

TEST_F(MainWindow, RightPanelLeavesRoomForFractionCollection) {
    g_settings.MainRightPanel = 1;
    HWND main = MakeMain();
    SetClientSize(main, 1000, 600);
    ASSERT_NE(GetDlgItem(main, IDC_GRP_FC), nullptr);
    EXPECT_EQ(Left(main, IDC_GRP_FC), 851);
    EXPECT_EQ(Left(main, IDC_BTN_MAKECW), 860);
    EXPECT_EQ(Width(main, IDC_GRAPH), 840);
}

TEST_F(MainWindow, SignalPanelTakesOneToFourRows) {
    HWND main = MakeMain();
    SetClientSize(main, 1000, 600);
    HWND panel = GetDlgItem(main, IDC_SIGNALPANEL);
    const int empty = InParent(panel).bottom - InParent(panel).top;
    EXPECT_GT(empty, 0);
    for (int i = 0; i < 60; ++i) SendMessageW(panel, VSLM_RECTS_INSERTBOX, static_cast<WPARAM>(-1), 0);
    SetClientSize(main, 620, 600);
    int rows = 0;
    SendMessageW(panel, VSLM_GETPROP, VSLP_RECTS_ROWS, reinterpret_cast<LPARAM>(&rows));
    EXPECT_EQ(rows, 4);
    const RECT r = InParent(panel);
    EXPECT_GT(r.bottom - r.top, 3 * empty);
    // The graph ends above the panel.
    EXPECT_LE(InParent(GetDlgItem(main, IDC_GRAPH)).bottom, r.top);
}

TEST_F(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
    HWND main = MakeMain();
    SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    apptest::Pump();
    RECT r{};
    GetWindowRect(main, &r);
    EXPECT_EQ(r.right - r.left, APP_MIN_WIDTH);
    EXPECT_EQ(r.bottom - r.top, APP_MIN_HEIGHT);
    EXPECT_EQ(g_settings.MainWindowPosition.width, APP_MIN_WIDTH);
}

TEST_F(MainWindow, LockedStationRefusesUserCommandsButNotTheProgramsOwn) {
    ASSERT_EQ(USR_AddUser(L"ann", L"secret", 0xFFFFFF, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"ann", &g_users), 0);
    HWND main = MakeMain();
    SendMessageW(main, WM_COMMAND, IDM_LOCK, 0);
    ASSERT_TRUE(USR_IsLocked(&g_users));
    const struct {
        WPARAM wParam;
        bool refused;
    } cases[] = {
        {IDM_RUN, true},
        {MAKEWPARAM(IDM_RUN, 1), true},  // accelerators carry 1: still the user's hand
        {MAKEWPARAM(IDM_RUN, RUNST_REPEATED), false},
        {MAKEWPARAM(IDM_PAUSE, 2), true},
        {MAKEWPARAM(IDM_PLAYSOUND, 6), true},
        {IDM_ABOUT, false},
        {IDM_SAVESETTINGS, true},
    };
    for (const auto& c : cases) {
        Boxes().clear();
        SendMessageW(main, WM_COMMAND, c.wParam, 0);
        EXPECT_EQ(BoxSaid(L"Application is locked. You have to unlock it first!"), c.refused) << c.wParam;
    }
    // Closing is refused the same way and the window stays.
    Boxes().clear();
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), APP_CLOSE_REFUSED);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(BoxSaid(L"Application is locked"));
}

TEST_F(MainWindow, CommandsNeedTheirRights) {
    ASSERT_EQ(USR_AddUser(L"admin", L"a", 0xFFFFFF, &g_users), 0);
    ASSERT_EQ(USR_AddUser(L"bob", L"b", USRA_ENABLED, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"bob", &g_users), 0);
    HWND main = MakeMain();
    for (WPARAM id : {IDM_METHOD_NEW, IDM_METHOD_SAVEAS, IDM_USERS}) {
        Boxes().clear();
        SendMessageW(main, WM_COMMAND, id, 0);
        ASSERT_FALSE(Boxes().empty()) << id;
        EXPECT_EQ(Boxes().back().caption, L"Access denied") << id;
    }
}

TEST_F(MainWindow, SecurityMenuFollowsTheUser) {
    HWND main = MakeMain();
    HMENU menu = GetMenu(main);
    auto enabled = [menu](UINT id) { return !(GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED); };
    // No accounts: anybody administers them, nothing to log out from.
    EXPECT_TRUE(enabled(IDM_USERS));
    EXPECT_FALSE(enabled(IDM_LOGOUT));
    EXPECT_FALSE(enabled(IDM_LOCK));
    ASSERT_EQ(USR_AddUser(L"ann", L"x", 0xFFFFFF, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"ann", &g_users), 0);
    APP_UpdateSecurityMenu(main, &g_users);
    EXPECT_TRUE(enabled(IDM_LOGOUT));
    EXPECT_TRUE(enabled(IDM_LOCK));
    EXPECT_FALSE(enabled(IDM_UNLOCK));
    USR_Lock(&g_users);
    APP_UpdateSecurityMenu(main, &g_users);
    EXPECT_FALSE(enabled(IDM_LOCK));
    EXPECT_TRUE(enabled(IDM_UNLOCK));
}

TEST_F(MainWindow, ClosingAsksAboutAModifiedMethodAndCancelKeepsItOpen) {
    HWND main = MakeMain();
    g_method.modified = 1;
    apptest::Answers() = {IDCANCEL};
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), APP_CLOSE_REFUSED);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(BoxSaid(L"Method was modified! Do you want to save it?"));
    EXPECT_EQ(g_closing, 0);
    Boxes().clear();
    apptest::Answers() = {IDNO};
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(main));
}

// A close whose save leaves the method or the sequence modified (the right
// refused, a file that cannot be written) asks again once the save's own
// box said why, Yes then choosing the file and Cancel the default: the
// close neither stops without a word nor drops the work before the user
// answers No.
struct FailedSaveCase {
    const char* what;
    enum { kNobody, kUnwritable, kNoSequenceRight } start;
    WPARAM command;  // IDM_LOGOUT, or 0 for the close box
    std::vector<int> answers;
    bool chooseFile;  // the save dialog answered with "kept.mxl"
    std::vector<std::wstring> boxes;  // "%s" stands for the unwritable path
    bool closed;
};

const std::wstring kMethodQuestion = L"Method was modified! Do you want to save it?";
const std::wstring kSequenceQuestion = L"Sequence was modified! Do you want to save it?";

const FailedSaveCase kFailedSaves[] = {
    {"LogoutWithoutTheRightThenNo", FailedSaveCase::kNobody, IDM_LOGOUT, {IDYES, IDOK, IDNO}, false,
     {kMethodQuestion, L"You are not allow to edit method configuration!", kMethodQuestion}, true},
    {"LogoutWithoutTheRightThenCancel", FailedSaveCase::kNobody, IDM_LOGOUT, {IDYES, IDOK, IDCANCEL}, false,
     {kMethodQuestion, L"You are not allow to edit method configuration!", kMethodQuestion}, false},
    {"AFileThatCannotBeWrittenThenAnotherFile", FailedSaveCase::kUnwritable, 0, {IDYES, IDOK, IDYES}, true,
     {kMethodQuestion, L"Failed saving method file %s.", kMethodQuestion}, true},
    {"ASequenceWithoutTheRightThenNo", FailedSaveCase::kNoSequenceRight, 0, {IDYES, IDOK, IDNO}, false,
     {kSequenceQuestion, L"You are not allow to edit sequences configuration!", kSequenceQuestion}, true},
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.what; }

class CloseAfterFailedSave : public AppTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(CloseAfterFailedSave, AsksAgain) {
    const FailedSaveCase& c = GetParam();
    const std::wstring unwritable = dir_.wfile(L"gone/method.mxl");
    switch (c.start) {
    case FailedSaveCase::kNobody:
        ASSERT_EQ(USR_AddUser(L"admin", L"a", 0xFFFFFF, &g_users), 0);
        g_method.modified = 1;
        break;
    case FailedSaveCase::kUnwritable:
        UTL_CopyTextW(g_method.path, MTH_PATH_LEN, unwritable.c_str());
        g_method.modified = 1;
        break;
    case FailedSaveCase::kNoSequenceRight:
        ASSERT_EQ(USR_AddUser(L"bob", L"b", 0xFFFFFF & ~USRA_SEQUENCE, &g_users), 0);
        ASSERT_EQ(USR_SelectUser(L"bob", &g_users), 0);
        g_sequence.modified = 1;
        break;
    }
    g_restartPending = 0;
    HWND main = MakeMain();
    Boxes().clear();
    apptest::Answers() = c.answers;
    if (c.chooseFile) dtest::ChooseFile(dir_.wfile(L"kept.mxl"));
    SendMessageW(main, c.command ? WM_COMMAND : WM_CLOSE, c.command, 0);
    std::vector<std::wstring> expected, shown;
    for (std::wstring text : c.boxes) {
        if (const size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, unwritable);
        expected.push_back(text);
    }
    for (const auto& b : Boxes()) shown.push_back(b.text);
    EXPECT_EQ(shown, expected);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().front().type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON1));
    EXPECT_EQ(Boxes().back().type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON3));  // asked again
    EXPECT_EQ(!IsWindow(main), c.closed);
    if (c.command == IDM_LOGOUT) EXPECT_EQ(g_restartPending, c.closed ? 1 : 0);
    if (c.chooseFile) EXPECT_TRUE(std::filesystem::exists(dir_.file("kept.mxl")));
    g_method.modified = g_sequence.modified = 0;  // the fixture's close asks nothing
}

INSTANTIATE_TEST_SUITE_P(MainWindow, CloseAfterFailedSave, ::testing::ValuesIn(kFailedSaves),
                         [](const auto& info) { return std::string(info.param.what); });

// The first accounts, made by the anonymous user of a station without any
// on a modified method and an unsaved data file, typed into the user
// editor: Cancel in the editor leaves ".passwd" as it was; OK writes it and
// closes the station for the login, asking first about the data file
// (Cancel keeps the station, nobody logged in) and, at the logout, about
// the method, which nobody may save now: the refusal says why and the
// question comes again, so that No and not silence ends at the login.
TEST_F(MainWindow, FirstAccountsCloseTheStationForTheLoginAfterItsQuestions) {
    UserDb none{};
    ASSERT_EQ(USR_SaveDb(g_settings.UsersFilePath, &none), 0);
    const std::string users = PLT_WideToUtf8(g_settings.UsersFilePath);
    const std::string before = vtest::ReadFileBytes(users);
    g_method.modified = 1;
    g_restartPending = 0;
    HWND main = MakeMain();
    ASSERT_NE(g_hwndDataWnd, nullptr);
    g_runData.modified = 1;
    SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0, reinterpret_cast<LPARAM>(&g_runData));
    auto titled = [](HWND d, const wchar_t* title) {
        wchar_t text[64] = {};
        GetWindowTextW(d, text, 64);
        return std::wstring(text) == title;
    };
    // The editor: Add, the new account typed in, then the editor's button.
    auto accounts = [&](int button) {
        apptest::InDialog({
            [&](HWND d) {
                if (!titled(d, L"User's editor")) return false;
                // Clicked from an event of its own: the add-user dialog's
                // loop then runs outside this step, and the script goes on.
                QTimer::singleShot(0, [d] { apptest::Click(d, IDC_USR_ADD); });
                return true;
            },
            [&](HWND d) {
                if (!titled(d, L"Add new user")) return false;
                SetDlgItemTextW(d, IDC_USR_NAME, L"");
                apptest::TypeInto(d, IDC_USR_NAME, "kim");
                apptest::TypeInto(d, IDC_USR_NEWPASS, "pw");
                apptest::TypeInto(d, IDC_USR_RETYPE, "pw");
                return true;
            },
            [&](HWND d) {
                apptest::Click(d, IDOK);
                return true;
            },
            [&, button](HWND d) {
                if (!titled(d, L"User's editor") || SendDlgItemMessageW(d, IDC_USR_LIST, LB_GETCOUNT, 0, 0) != 1)
                    return false;
                apptest::Click(d, button);
                return true;
            },
        });
        SendMessageW(main, WM_COMMAND, IDM_USERS, 0);
    };
    accounts(IDCANCEL);
    EXPECT_EQ(g_users.count, 0u);
    EXPECT_EQ(vtest::ReadFileBytes(users), before);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(IsWindow(main));

    apptest::Answers() = {IDCANCEL};
    accounts(IDOK);
    ASSERT_EQ(g_users.count, 1u);
    EXPECT_EQ(g_users.current, nullptr);
    EXPECT_NE(vtest::ReadFileBytes(users), before);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Some data files are not saved! Are you sure to delete them?");
    ASSERT_TRUE(IsWindow(main));
    EXPECT_EQ(g_restartPending, 0);

    Boxes().clear();
    apptest::Answers() = {IDOK, IDYES, IDOK, IDNO};
    SendMessageW(main, WM_COMMAND, IDM_LOGOUT, 0);
    std::vector<std::wstring> shown;
    for (const auto& b : Boxes()) shown.push_back(b.text);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Some data files are not saved! Are you sure to delete them?",
                                                L"Method was modified! Do you want to save it?",
                                                L"You are not allow to edit method configuration!",
                                                L"Method was modified! Do you want to save it?"}));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(g_restartPending, 1);
}

// The station window as start-up makes it, shown, before its queue ran.
HWND ShownMain() {
    g_settings.MainWindowPosition = WindowPosition{10, 10, 1000, 640, 0};
    g_hMainMenu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_MAINMENU));
    HWND h = CreateWindowExW(0, APP_MAIN_CLASS, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 10, 10,
                             1000, 640, nullptr, g_hMainMenu, g_hInstance, nullptr);
    EXPECT_NE(h, nullptr);
    ShowWindow(h, SW_SHOW);
    UpdateWindow(h);
    return h;
}

TEST_F(MainWindow, HiddenWindowsComeAfterTheShownWindowAndLeaveItActive) {
    HWND main = ShownMain();
    EXPECT_EQ(g_hwndDataWnd, nullptr);
    EXPECT_EQ(g_hwndSeqWnd, nullptr);
    EXPECT_EQ(g_hwndDevErrWnd, nullptr);
    const HWND focus = GetFocus();
    ASSERT_TRUE(wtest::RunUntil([] { return g_hwndDataWnd != nullptr; }, 5000));
    for (HWND h : {g_hwndDataWnd, g_hwndSeqWnd, g_hwndDevErrWnd}) {
        ASSERT_TRUE(IsWindow(h));
        EXPECT_FALSE(IsWindowVisible(h));
    }
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(GetFocus(), focus);
}

TEST_F(MainWindow, ACommandNeedingAHiddenWindowMakesItAtOnce) {
    HWND main = ShownMain();
    ASSERT_EQ(g_hwndDataWnd, nullptr);
    SendMessageW(main, WM_COMMAND, IDM_DATA_SHOW, 0);
    ASSERT_NE(g_hwndDataWnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(g_hwndDataWnd));
    EXPECT_NE(g_hwndSeqWnd, nullptr);
    EXPECT_NE(g_hwndDevErrWnd, nullptr);
    // Made once: the queued request finds them there.
    const HWND data = g_hwndDataWnd;
    apptest::Pump(50);
    EXPECT_EQ(g_hwndDataWnd, data);
}

TEST_F(MainWindow, ClosingWithUnsavedDataFilesAsksFirst) {
    HWND main = MakeMain();
    ASSERT_NE(g_hwndDataWnd, nullptr);
    // A record of the station's own that was never written.
    MeasData* md = &g_runData;
    md->modified = 1;
    SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0, reinterpret_cast<LPARAM>(md));
    apptest::Answers() = {IDCANCEL};
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), APP_CLOSE_REFUSED);
    EXPECT_TRUE(BoxSaid(L"Some data files are not saved! Are you sure to delete them?"));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2));
    apptest::Answers() = {IDOK};
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
}

TEST_F(MainWindow, AltMReachesTheAcceleratorNotTheMenu) {
    HWND main = MakeMain();
    g_method.modified = 1;
    apptest::Answers() = {IDNO};  // "Are you sure to load new method?"
    // The key goes to the graph, a plain window of the station.
    HWND graph = GetDlgItem(main, IDC_GRAPH);
    SetFocus(graph);
    QWidget* w = PLT_GetWindowWidget(graph);
    ASSERT_NE(w, nullptr);
    QTest::keyPress(w, Qt::Key_M, Qt::AltModifier);
    RunLoopOnce();
    QTest::keyRelease(w, Qt::Key_M, Qt::AltModifier);
    RunLoopOnce();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(BoxSaid(L"Method was modified. Are you sure to load new method?"));
}

TEST_F(MainWindow, MenusShowTheirKeysAndPanelButtonsTheirs) {
    HWND main = MakeMain();
    wchar_t text[128] = {};
    GetMenuStringW(GetMenu(main), IDM_METHOD_LOAD, text, 128, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(text), L"&Load...\tAlt+M");
    GetMenuStringW(GetMenu(main), IDM_LAMPSOFF, text, 128, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(text), L"Set all lamps o&ff\tShift+Ctrl+L");
    GetWindowTextW(GetDlgItem(main, IDC_BTN_CRITSTOP), text, 128);
    EXPECT_EQ(std::wstring(text), L"Critical stop [Alt+C]");
    GetWindowTextW(GetDlgItem(main, IDC_BTN_ADDMARK), text, 128);
    EXPECT_EQ(std::wstring(text), L"Add [Ctrl+M]");
}

TEST_F(MainWindow, CriticalStopButtonKeepsItsTextWithoutKey) {
    g_settings.Shortcuts[16].key = 0;
    HWND main = MakeMain();
    wchar_t text[128] = {};
    GetWindowTextW(GetDlgItem(main, IDC_BTN_CRITSTOP), text, 128);
    EXPECT_EQ(std::wstring(text), L"Critical stop");
}

TEST_F(MainWindow, SessionChangesAreAudited) {
    const std::wstring audit = dir_.wfile(L"audit.csv");
    AUD_Init(audit.c_str());
    HWND main = MakeMain();
    SendMessageW(main, WM_WTSSESSION_CHANGE, 7, 3);
    AUD_Close();
    const std::string text = vtest::ReadFileBytes(dir_.file("audit.csv"));
    EXPECT_NE(text.find("Session 3 change to 7 (Lock)"), std::string::npos);
}

// A save's entry is in the trail's file as soon as the saved file is: the
// trail does not wait for its next flush to record a durable result.
TEST_F(MainWindow, SavesAreInTheAuditTrailWithTheirFiles) {
    const std::string audit = dir_.file("audit.csv");
    AUD_Init(PLT_Utf8ToWide(audit.c_str()).c_str());
    HWND main = MakeMain();
    const struct {
        const char* entry;
        std::function<void()> save;
    } cases[] = {
        {"Save method", [&] {
             UTL_CopyTextW(g_method.path, MTH_PATH_LEN, dir_.wfile(L"saved.mxl").c_str());
             SendMessageW(main, WM_COMMAND, IDM_METHOD_SAVE, 0);
         }},
        {"Save settings", [&] { SendMessageW(main, WM_COMMAND, IDM_SAVESETTINGS, 0); }},
        {"Saved sequence", [&] {
             APP_MakeHiddenWindows();
             ASSERT_NE(g_hwndSeqWnd, nullptr);
             UTL_CopyTextW(g_sequence.path, SEQ_PATH_LEN, dir_.wfile(L"saved.sxl").c_str());
             SendMessageW(g_hwndSeqWnd, WM_COMMAND, IDM_SEQ_SAVE, 0);
         }},
    };
    for (const auto& c : cases) {
        c.save();
        EXPECT_NE(vtest::ReadFileBytes(audit).find(c.entry), std::string::npos) << c.entry;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.file("saved.mxl")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("saved.sxl")));
    AUD_Close();
}

// The station's menus are reached from the keyboard although the program's
// shortcuts take Alt+M, Alt+S and Alt+H (and F10): Alt pressed and let go
// alone selects the menu bar, the arrows move along it and Down opens the
// menu; after Alt alone, the letter of a menu opens it. Keys typed where
// the focus is, read by the station's loop.
TEST_F(MainWindow, TheMenusAreReachedFromTheKeyboardBesideTheShortcuts) {
    HWND main = MakeMain();
    wtest::SettleShown(main);
    auto key = [&](Qt::Key k) {
        HWND focus = GetFocus();
        QWidget* w = PLT_GetWindowWidget(focus ? focus : main);
        if (w->focusProxy()) w = w->focusProxy();
        QTest::keyPress(w, k);
        RunLoopOnce(30);
        QTest::keyRelease(w, k);
        RunLoopOnce(30);
    };
    auto opened = [] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return m ? m->title() : QString();
    };
    auto close = [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        RunLoopOnce(30);
    };
    key(Qt::Key_Alt);
    key(Qt::Key_Right);
    key(Qt::Key_Down);
    EXPECT_EQ(opened(), QStringLiteral("&Method"));
    close();
    const struct {
        Qt::Key letter;
        const char* menu;
    } cases[] = {{Qt::Key_M, "&Method"}, {Qt::Key_S, "&Security"}, {Qt::Key_H, "&Help"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        key(Qt::Key_Alt);
        key(c.letter);
        EXPECT_EQ(opened(), QString::fromLatin1(c.menu));
        close();
    }
}

}  // namespace

TEST_F(MainWindow, MethodSettingsOpensTheMethodDialog) {
    HWND main = MakeMain();
    bool devicesPage = false;
    std::wstring title;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        HWND frame = MDL_GetFrameWindow();
        if (!frame) return;
        wchar_t text[64] = {};
        GetWindowTextW(frame, text, 64);
        title = text;
        devicesPage = GetDlgItem(frame, 2030) != nullptr;
        PostMessageW(frame, WM_CLOSE, 0, 0);
        timer.stop();
    });
    timer.start();
    SendMessageW(main, WM_COMMAND, IDM_METHOD_SETUP, 0);
    EXPECT_EQ(title, L"Method settings");
    EXPECT_TRUE(devicesPage);
    EXPECT_EQ(MDL_GetFrameWindow(), nullptr);
}
