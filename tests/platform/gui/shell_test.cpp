// ShellExecuteW and the help viewer against a stand-in xdg-open on PATH
// that records its argument, and the folder browser driven from a timer.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/gui/htmlhelp.h"
#include "platform/gui/shell.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace {

// ShellExecuteW returns a number dressed up as a handle: above 32 means success, anything else is
// an error code.
INT_PTR Code(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }

// The message boxes shown, as "caption|text".
std::vector<std::wstring>& Boxes() {
    // Shared by all tests in the process, since the handler has no context argument; SetUp empties
    // it before each one.
    static std::vector<std::wstring> boxes;
    return boxes;
}
// Answers OK at once, so a message that the code under test shows cannot block the run.
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    Boxes().push_back(std::wstring(caption) + L"|" + text);
    return IDOK;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        wtest::StartGui();
        mkdir(bin_.path().c_str(), 0755);
        const std::string script = bin_.file("xdg-open");
        // Shell built-ins only: the tests narrow PATH down to this folder.
        vtest::WriteFileBytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record_ + "\"\n");
        chmod(script.c_str(), 0755);
        Boxes().clear();
        previousBox_ = PLT_SetMessageBoxHandler(RecordBox);
    }
    void TearDown() override { PLT_SetMessageBoxHandler(previousBox_); }
    PLT_MessageBoxHandler previousBox_ = nullptr;
    // What the stand-in was asked to open ("" when nothing came in time).
    std::string Opened() {
        for (int i = 0; i < 300; ++i) {
            const std::string s = vtest::ReadFileBytes(record_);
            if (!s.empty()) {
                unlink(record_.c_str());
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    vtest::TempDir bin_, work_;
    // Built from work_ and therefore declared after it, as members are initialised in the order of
    // declaration.
    std::string record_ = work_.file("opened");
};

TEST_F(ShellTest, OpensFilesAndWebPagesThroughTheDesktopHandler) {
    vtest::ScopedEnv path("PATH", bin_.path());
    vtest::WriteFileBytes(work_.file("setup.ini"), "[x]\n");
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"setup.ini", nullptr, work_.wpath().c_str(), SW_SHOWNORMAL)), 32);
    EXPECT_EQ(Opened(), work_.file("setup.ini"));
    const std::wstring url = L"file://" + work_.wfile(L"setup.ini");
    EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
    EXPECT_EQ(Opened(), PLT_WideToUtf8(url.c_str()));
    // The question mark and the semicolon mean something to a shell. The address must reach the
    // handler as one whole argument.
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"https://example.org/download?a=1;b", nullptr, nullptr, 1)), 32);
    EXPECT_EQ(Opened(), "https://example.org/download?a=1;b");
}

TEST_F(ShellTest, RefusesWhatItCannotOpen) {
    vtest::ScopedEnv path("PATH", bin_.path());
    // Two kinds of missing: here the folder exists but the file does not, while in the next call
    // the folder itself is absent, which has its own code.
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"missing.ini", nullptr, work_.wpath().c_str(), 1)), SE_ERR_FNF);
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"nowhere/missing.ini", nullptr, work_.wpath().c_str(), 1)),
              SE_ERR_PNF);
    // The file exists, so the refusal below is owed to the verb "print" and not to a missing file.
    vtest::WriteFileBytes(work_.file("a.txt"), "x");
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"print", L"a.txt", nullptr, work_.wpath().c_str(), 1)), SE_ERR_NOASSOC);
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"mailto:someone@example.org", nullptr, nullptr, 1)),
              SE_ERR_NOASSOC);
    vtest::TempDir empty;
    // With an empty folder as PATH no xdg-open can be found. a.txt exists and "open" is a known
    // verb, so the missing handler is what is reported.
    vtest::ScopedEnv nothing("PATH", empty.path());
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"a.txt", nullptr, work_.wpath().c_str(), 1)), SE_ERR_NOASSOC);
    EXPECT_EQ(Opened(), "");
}

TEST_F(ShellTest, HelpViewerOpensTheMappedPage) {
    vtest::ScopedEnv path("PATH", bin_.path());
    vtest::ScopedEnv program("VELTAR_PROGRAM_DIR", work_.path());
    mkdir(work_.file("help").c_str(), 0755);
    mkdir(work_.file("help/en").c_str(), 0755);
    // The page is found from the help file's name and the map number: veltar_en.chm with 14500
    // leads to help/en/14500.html, while veltar.chm without a number leads to help/index.html.
    vtest::WriteFileBytes(work_.file("help/en/14500.html"), "<html/>");
    vtest::WriteFileBytes(work_.file("help/index.html"), "<html/>");
    const std::wstring params = L"-mapid 14500 ms-its:" + work_.wfile(L"veltar_en.chm");
    // hh.exe is not started as a program. The call is taken over by the help viewer, which hands
    // the page to the desktop handler as a file URL.
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"hh.exe", params.c_str(), work_.wpath().c_str(), 1)), 32);
    EXPECT_EQ(Opened(), QUrl::fromLocalFile(QString::fromStdString(work_.file("help/en/14500.html"))).toString().toStdString());

    EXPECT_TRUE(Boxes().empty());
    // 2 is the code for a file not found. It must come together with a message that names the page
    // looked for.
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"hh.exe", L"-mapid 99999 ms-its:veltar_en.chm", nullptr, 1)), 2);
    ASSERT_EQ(Boxes().size(), 1u) << "a missing page is said, not passed over";
    EXPECT_NE(Boxes()[0].find(L"Help|The help page was not found:\n" + work_.wfile(L"help/en/99999.html")),
              std::wstring::npos);
    Boxes().clear();
    EXPECT_NE(HtmlHelpW(nullptr, L"veltar.chm", HH_DISPLAY_TOPIC, 0), nullptr);
    EXPECT_EQ(Opened(), QUrl::fromLocalFile(QString::fromStdString(work_.file("help/index.html"))).toString().toStdString());
    EXPECT_EQ(HtmlHelpW(nullptr, L"veltar.chm::/../secret.html", HH_DISPLAY_TOPIC, 0), nullptr);
    EXPECT_EQ(PLT_ShowHelpPage(L"veltar_en.chm", 14500, nullptr) > 32, true);
    // Takes away the record of the call above, so it is not left lying for a later read.
    Opened();

    vtest::TempDir empty;
    vtest::ScopedEnv nothing("PATH", empty.path());
    Boxes().clear();
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"hh.exe", params.c_str(), nullptr, 1)), 2);
    EXPECT_EQ(HtmlHelpW(nullptr, L"veltar_en.chm", HH_HELP_CONTEXT, 14500), nullptr);
    ASSERT_EQ(Boxes().size(), 2u) << "without a desktop handler the help says so";
    // rfind with position 0 can match at the very start only, so this tests for a prefix.
    for (const std::wstring& box : Boxes())
        EXPECT_EQ(box.rfind(L"Help|No web browser could show the help page:\n", 0), 0u) << PLT_WideToUtf8(box.c_str());
}

// A desktop handler that finds no browser ends unsuccessfully after the
// viewer has handed the page on: the message comes once it has ended, and
// only then.
TEST_F(ShellTest, HelpSaysSoWhenTheDesktopFindsNoBrowser) {
    vtest::TempDir lost;
    const std::string script = lost.file("xdg-open");
    vtest::WriteFileBytes(script, "#!/bin/sh\nexit 3\n");
    chmod(script.c_str(), 0755);
    vtest::ScopedEnv path("PATH", lost.path());
    vtest::ScopedEnv program("VELTAR_PROGRAM_DIR", work_.path());
    mkdir(work_.file("help").c_str(), 0755);
    vtest::WriteFileBytes(work_.file("help/15100.html"), "<html/>");
    const std::wstring params = L"-mapid 15100 ms-its:" + work_.wfile(L"veltar_en.chm");
    // The call reports success because the handler could be started. That it fails with status 3
    // is known only once the process has ended.
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"hh.exe", params.c_str(), work_.wpath().c_str(), 1)), 32);
    // Keeps the event loop running while it waits, for up to 5000 ms. The pause after it gives a
    // second message time to turn up, which the count of 1 rules out.
    ASSERT_TRUE(wtest::RunUntil([] { return !Boxes().empty(); }, 5000)) << "the failed handler went unsaid";
    wtest::Settle(100);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind(L"Help|No web browser could show the help page:\n", 0), 0u)
        << PLT_WideToUtf8(Boxes()[0].c_str());

    // A handler that shows the page brings no message.
    Boxes().clear();
    vtest::ScopedEnv shown("PATH", bin_.path());
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"hh.exe", params.c_str(), work_.wpath().c_str(), 1)), 32);
    EXPECT_FALSE(Opened().empty());
    // A wrong message would come only after the handler has ended, so the loop runs a while longer
    // before the list is checked.
    wtest::Settle(300);
    EXPECT_TRUE(Boxes().empty());
}

// The callback's one data value is taken up by the counter, so the start folder reaches it through
// a global.
std::wstring g_start;

int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    if (msg == BFFM_INITIALIZED) {
        *reinterpret_cast<int*>(data) += 1;
        // TRUE says that the last argument is a path; FALSE would mean an item list.
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(g_start.c_str()));
    }
    return 0;
}

TEST_F(ShellTest, FolderBrowserStartsWhereTheCallbackSaysAndEndsWithASlash) {
    mkdir(work_.file("methods").c_str(), 0755);
    g_start = work_.wfile(L"methods");
    int initialised = 0;
    WCHAR name[MAX_PATH];
    BROWSEINFOW bi{};
    bi.pszDisplayName = name;
    bi.lpszTitle = L"Choose the methods folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(&initialised);
    QString title;
    // SHBrowseForFolderW blocks in the dialog's own event loop, so a timer started beforehand
    // plays the user. It looks every 15 ms and does nothing until the dialog shows g_start, so
    // accepting depends on the callback's selection having worked.
    auto* timer = new QTimer;
    timer->setInterval(15);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd || fd->directory().absolutePath() != QString::fromStdWString(g_start)) return;
        title = fd->windowTitle();
        // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual and still runs the file dialog's version.
        static_cast<QDialog*>(fd)->accept();
        // The timer is inside its own signal here, so it is deleted later, from the event loop,
        // and not on the spot.
        timer->deleteLater();
    });
    timer->start();
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    ASSERT_NE(pidl, nullptr);
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(title, QStringLiteral("Choose the methods folder"));
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
    // The path ends with a slash, whereas the display name is the last folder's bare name.
    EXPECT_EQ(std::wstring(path), g_start + L"/");
    EXPECT_EQ(std::wstring(name), L"methods");
    // The item list belongs to the caller and is released with the shell's own allocator.
    CoTaskMemFree(pidl);
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

// A browse callback that throws (a library failed inside it) is called from
// Qt's event loop, which cannot carry an exception: it is reported, and the
// dialog goes on to the user's choice. Run in a child of its own, which the
// exception would end.
UINT g_throwOn = 0;
// Counts the throws, so a run in which the callback was not reached can be told from one that
// survived it.
int g_thrown = 0;

int CALLBACK ThrowingBrowseCallback(HWND, UINT msg, LPARAM, LPARAM) {
    if (msg != g_throwOn) return 0;
    ++g_thrown;
    throw std::runtime_error("browse fault");
}

// Returns the exit status of the child: 0 when a folder was chosen and the callback threw, 2 when
// the dialog gave no folder, 3 when it gave one but nothing was thrown.
int BrowseWithAThrowingCallback(const std::wstring& start) {
    BROWSEINFOW bi{};
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    bi.lpfn = ThrowingBrowseCallback;
    const std::wstring root = start;
    auto* timer = new QTimer;
    timer->setInterval(15);
    bool climbed = false;
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd || !fd->isVisible()) return;
        // The user goes up a folder (a selection change), then chooses.
        if (!climbed) {
            // Starting from the methods folder makes sure there is a parent to go up to, so the
            // click changes the selection.
            fd->setDirectory(QString::fromStdWString(root));
            if (auto* up = fd->findChild<QAbstractButton*>(QStringLiteral("toParentButton"))) up->click();
            // The dialog is accepted on a later tick, which lets the change of folder be handled
            // by the event loop first.
            climbed = true;
            return;
        }
        static_cast<QDialog*>(fd)->accept();
        timer->deleteLater();
    });
    timer->start();
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return 2;
    CoTaskMemFree(pidl);
    return g_thrown > 0 ? 0 : 3;
}

TEST_F(ShellTest, ABrowseCallbackThatThrowsIsReportedAndTheDialogGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mkdir(work_.file("methods").c_str(), 0755);
    // One throw comes as the dialog opens, the other when the user changes folder, so both moments
    // are covered.
    for (const UINT msg : {UINT(BFFM_INITIALIZED), UINT(BFFM_SELCHANGED)}) {
        SCOPED_TRACE(msg);
        g_throwOn = msg;
        // _Exit ends the child at once with the returned status, without running exit handlers.
        // The pattern is matched against the child's error output, so the exception's text must
        // have been reported there; the brackets are escaped because it is a regular expression.
        EXPECT_EXIT(std::_Exit(BrowseWithAThrowingCallback(work_.wfile(L"methods"))), ::testing::ExitedWithCode(0),
                    "threw \\(browse fault\\)");
    }
}

}  // namespace
