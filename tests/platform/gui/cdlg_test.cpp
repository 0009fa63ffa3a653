// The common dialogs, driven from a timer inside their modal loops: what
// the program gets back, laid out as Windows lays it out.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QSettings>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include "dialog_driver.h"
#include "fixtures/platform/dialogs_res.h"
#include "platform/core/plt_files.h"
#include "platform/core/resources.h"
#include "platform/gui/commdlg.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"
#include "test_platform_res.h"
#include "window_test_support.h"

namespace {

using dtest::Cwd;
using dtest::Drive;
using dtest::Modal;
using dtest::TypeFileName;

// The base of the dialog tests: no driver outlives its test.
class DialogTest : public wtest::GuiTest {
protected:
    // Drivers are stopped before the base class tears down: their functions capture locals of the
    // test body by reference, and those are gone by now.
    void TearDown() override {
        dtest::StopDrivers();
        GuiTest::TearDown();
    }
};

class FileDialogTest : public DialogTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // One name has its extension in capitals, so a test can see that the name comes back in
        // the case it has on disk.
        for (const char* f : {"a.ch", "b.CH", "c.txt"}) vtest::WriteFileBytes(dir_.file(f), "x");
        // Noted before a dialog runs, because an accepted one may move the working folder.
        startCwd_ = Cwd();
        // The structure holds bare pointers, so the path buffer and the folder string are members
        // too and live as long as it does.
        ofn_.lStructSize = sizeof ofn_;
        // Pairs of name and pattern, each ended by a null; the literal's own terminator supplies
        // the extra null that ends the list. Filter indexes count from 1: data files 1, text 2,
        // all files 3.
        ofn_.lpstrFilter = L"Data files\0*.ch\0Text\0*.txt\0All files\0*.*\0";
        ofn_.lpstrFile = file_;
        ofn_.nMaxFile = MAX_PATH;
        wdir_ = dir_.wpath();
        ofn_.lpstrInitialDir = wdir_.c_str();
    }
    void TearDown() override {
        // Moves out of the temporary folder while it still exists: the folder is a member, removed
        // only when the fixture is destroyed after TearDown.
        SetCurrentDirectoryW(startCwd_.c_str());
        DialogTest::TearDown();
    }
    vtest::TempDir dir_;
    std::wstring wdir_, startCwd_;
    WCHAR file_[MAX_PATH] = L"";
    OPENFILENAMEW ofn_{};
};

TEST_F(FileDialogTest, OpenReturnsPathFilterIndexAndMovesTheCurrentFolder) {
    ofn_.nFilterIndex = 2;
    ofn_.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    QString seenFilter;
    // The driver is set up before the call that blocks in the modal loop. Returning false asks for
    // another try, as when the dialog is not up yet; returning true ends it.
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        seenFilter = fd->selectedNameFilter();
        EXPECT_FALSE(fd->testOption(QFileDialog::DontUseNativeDialog) == false);
        // Position 2 in the toolkit's list counts from zero, so this is the third type and must
        // come back as nFilterIndex 3, although the dialog opened on type 2.
        fd->selectNameFilter(fd->nameFilters().at(2));
        TypeFileName(fd, QStringLiteral("b.CH"));
        // QFileDialog declares accept protected; through the QDialog base it can be called, and
        // the virtual call still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn_));
    EXPECT_TRUE(seenFilter.startsWith(QStringLiteral("Text")));
    const std::wstring want = wdir_ + L"/b.CH";
    EXPECT_EQ(std::wstring(file_), want);
    EXPECT_EQ(ofn_.nFilterIndex, 3u);
    // The name starts one past the folder and its slash, and the extension \"CH\" is the last two
    // characters. For a folder of 10 characters the path has 15, with offsets 11 and 13.
    EXPECT_EQ(ofn_.nFileOffset, wdir_.size() + 1);
    EXPECT_EQ(ofn_.nFileExtension, want.size() - 2);
    EXPECT_EQ(Cwd(), wdir_);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, NoChangeDirKeepsTheCurrentFolderAndCancelGivesFalse) {
    ofn_.Flags = OFN_NOCHANGEDIR | OFN_EXPLORER;
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        TypeFileName(fd, QStringLiteral("c.txt"));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn_));
    EXPECT_EQ(std::wstring(file_), wdir_ + L"/c.txt");
    // Accepting a file in another folder would move the working folder; OFN_NOCHANGEDIR must leave
    // it where the test began.
    EXPECT_EQ(Cwd(), startCwd_);

    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        fd->reject();
        return true;
    });
    EXPECT_FALSE(GetOpenFileNameW(&ofn_));
    // Zero after a false return tells a cancel from a failure, which leaves a code here.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, MultiSelectionIsFolderThenNames) {
    ofn_.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST;
    ofn_.nFilterIndex = 3;
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        // Quoted names separated by a space are how the name field takes several files at once.
        TypeFileName(fd, QStringLiteral("\"a.ch\" \"c.txt\""));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn_));
    // The folder, each name, then an empty string that ends the list. The buffer is compared by
    // length, since a comparison up to the first null would see the folder alone.
    std::wstring expect = wdir_ + L'\0' + L"a.ch" + L'\0' + L"c.txt" + L'\0' + L'\0';
    EXPECT_EQ(std::wstring(file_, expect.size()), expect);
    EXPECT_EQ(ofn_.nFileOffset, wdir_.size() + 1);
}

TEST_F(FileDialogTest, SmallBufferSaysHowMuchIsNeeded) {
    // Too short for the path, so accepting the dialog still makes the call fail.
    ofn_.nMaxFile = 5;
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        TypeFileName(fd, QStringLiteral("a.ch"));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    EXPECT_FALSE(GetOpenFileNameW(&ofn_));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    // The first character of the buffer carries the size needed: the folder, a slash, four
    // characters of \"a.ch\" and the null. A folder of 10 characters gives 16.
    EXPECT_EQ(static_cast<size_t>(file_[0]), wdir_.size() + 6);
}

TEST_F(FileDialogTest, SaveAddsTheDefaultExtensionAndTitle) {
    ofn_.lpstrDefExt = L"ch";
    ofn_.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    WCHAR title[MAX_PATH];
    ofn_.lpstrFileTitle = title;
    ofn_.nMaxFileTitle = MAX_PATH;
    bool prompts = false;
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        if (!fd) return false;
        // Read while the dialog is open, because the option belongs to a dialog that is gone once
        // the call returns.
        prompts = !fd->testOption(QFileDialog::DontConfirmOverwrite);
        TypeFileName(fd, QStringLiteral("new"));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    ASSERT_TRUE(GetSaveFileNameW(&ofn_));
    EXPECT_TRUE(prompts);
    EXPECT_EQ(std::wstring(file_), wdir_ + L"/new.ch");
    EXPECT_EQ(std::wstring(title), L"new.ch");
    // This flag reports an extension other than the default; here the default itself was added, so
    // it must stay clear.
    EXPECT_EQ(ofn_.Flags & OFN_EXTENSIONDIFFERENT, 0u);
}

// Every file-type list of the program's string table, every type chosen in
// the save dialog: a name typed without an extension gets the extension of
// the chosen type ("All files" keeps the default one).
TEST_F(FileDialogTest, EveryTypeOfEveryProgramFilterGivesItsExtension) {
    for (UINT id = 1; id <= 9; ++id) {
        wchar_t text[1024] = {};
        ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), id, text, 1024), 0) << id;
        std::wstring filter(text);
        std::vector<std::wstring> patterns;  // the pattern of each type
        std::wstring name;
        // The string is cut at its bars and read in threes. The first two pieces join into the
        // visible name, and the third is the pattern: \"Data |(*.ch)|*.ch\" becomes \"Data
        // (*.ch)\", null, \"*.ch\", null. The null added after the loop ends the list.
        for (size_t start = 0, part = 0; start < filter.size(); ++part) {
            const size_t bar = filter.find(L'|', start);
            const std::wstring piece = filter.substr(start, bar - start);
            if (part % 3 == 2) patterns.push_back(piece);
            if (part % 3 == 0) name += piece;
            if (part % 3 == 1) name += piece + L'\0';
            if (part % 3 == 2) name += piece + L'\0';
            // Without a further bar the start moves to the end of the text, which ends the loop
            // after the last piece.
            start = bar == std::wstring::npos ? filter.size() : bar + 1;
        }
        name += L'\0';
        for (size_t type = 0; type < patterns.size(); ++type) {
            SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(type + 1));
            // Only the first pattern of a type counts: \"*.ch;*.txt\" gives \"*.ch\" and then
            // \"ch\". A pattern with a wildcard after the dot, such as \"*.*\", gives an empty
            // extension, for which the default \"dat\" is expected below.
            std::wstring ext = patterns[type].substr(0, patterns[type].find(L';'));
            ext = ext.rfind(L"*.", 0) == 0 && ext.find_first_of(L"*?", 2) == std::wstring::npos ? ext.substr(2) : L"";
            // The buffer is input as well as output: the path from the round before would be taken
            // as the name to start with.
            file_[0] = 0;
            ofn_.lpstrFilter = name.c_str();
            ofn_.nFilterIndex = static_cast<DWORD>(type + 1);
            ofn_.lpstrDefExt = L"dat";
            ofn_.Flags = OFN_PATHMUSTEXIST | OFN_EXPLORER;
            Drive([&] {
                QFileDialog* fd = Modal<QFileDialog>();
                if (!fd) return false;
                TypeFileName(fd, QStringLiteral("typed"));
                static_cast<QDialog*>(fd)->accept();
                return !fd->isVisible();
            });
            ASSERT_TRUE(GetSaveFileNameW(&ofn_));
            EXPECT_EQ(std::wstring(file_), wdir_ + L"/typed." + (ext.empty() ? L"dat" : ext));
        }
    }
}

// The hooked dialog with its child template.
struct HookLog {
    HWND child = nullptr;
    LPARAM custom = 0;
    bool initLParamOk = false;
    int selChanges = 0;
    std::wstring path;
    std::wstring spec;
    bool initDone = false;
};
// The hook receives no pointer to the test, so it reaches the log through these globals. They must
// be set before the dialog opens, and the log must outlive the call.
HookLog* g_hook = nullptr;
OPENFILENAMEW* g_ofn = nullptr;

// The window passed in is the child placed inside the dialog, so requests about the dialog itself
// go to its parent.
UINT_PTR CALLBACK Hook(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        g_hook->child = hwnd;
        // WM_INITDIALOG must hand over the caller's own structure, the same address and not a
        // copy, so a program can reach its data through lCustData.
        g_hook->initLParamOk = lParam == reinterpret_cast<LPARAM>(g_ofn);
        g_hook->custom = reinterpret_cast<OPENFILENAMEW*>(lParam)->lCustData;
        SetPropW(GetParent(hwnd), L"OFN", reinterpret_cast<HANDLE>(lParam));
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        auto* n = reinterpret_cast<OFNOTIFYW*>(lParam);
        if (n->hdr.code == CDN_INITDONE) g_hook->initDone = true;
        if (n->hdr.code == CDN_SELCHANGE) {
            ++g_hook->selChanges;
            WCHAR buf[MAX_PATH];
            const LRESULT len = SendMessageW(GetParent(hwnd), CDM_GETFILEPATH, MAX_PATH, reinterpret_cast<LPARAM>(buf));
            // The reply is a length, negative on failure; the buffer is uninitialised until
            // filled, so it is kept only when the length is positive.
            if (len > 0) g_hook->path = buf;
            SendMessageW(GetParent(hwnd), CDM_GETSPEC, MAX_PATH, reinterpret_cast<LPARAM>(buf));
            g_hook->spec = buf;
        }
    }
    return 0;
}

TEST_F(FileDialogTest, HookSeesInitSelectionAndAsksForThePath) {
    HookLog log;
    g_hook = &log;
    g_ofn = &ofn_;
    ofn_.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_FILEMUSTEXIST;
    ofn_.lpfnHook = Hook;
    ofn_.lCustData = 4242;
    bool childInside = false;
    Drive([&] {
        QFileDialog* fd = Modal<QFileDialog>();
        // Works in steps over several timer calls: wait for CDN_INITDONE, select a file once and
        // return, then accept when the hook has seen the selection change.
        if (!fd || !log.initDone) return false;
        childInside = log.child && GetParent(log.child) && IsWindowVisible(GetParent(log.child));
        if (log.selChanges == 0) {
            fd->selectFile(QStringLiteral("a.ch"));
            // Emitted by hand, so the hook's notification does not depend on whether a selection
            // made from code raises the signal.
            Q_EMIT fd->currentChanged(fd->directory().absoluteFilePath(QStringLiteral("a.ch")));
            return false;
        }
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn_));
    EXPECT_TRUE(log.initLParamOk);
    EXPECT_EQ(log.custom, 4242);
    EXPECT_TRUE(childInside);
    EXPECT_GE(log.selChanges, 1);
    EXPECT_EQ(log.path, wdir_ + L"/a.ch");
    EXPECT_EQ(log.spec, L"a.ch");
    EXPECT_EQ(std::wstring(file_), wdir_ + L"/a.ch");
    // The child belongs to the dialog and must be destroyed with it; its old handle no longer
    // names a window.
    EXPECT_FALSE(IsWindow(log.child));
    g_hook = nullptr;
}

UINT_PTR CALLBACK ThrowingHook(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) throw std::runtime_error("no memory for the preview");
    return 0;
}

// A hook that throws while WM_INITDIALOG fills its child (from the program's
// template or the plain child) leaves it half filled: the file dialog is
// not shown and fails, and no file is taken as chosen.
TEST_F(FileDialogTest, AHookWhoseInitThrowsEndsTheDialogUnshown) {
    const HINSTANCE instance = PLT_RegisterResources_test_platform();
    // Both ways of making the child are tried, since each sends WM_INITDIALOG to the hook; the
    // template name counts only with OFN_ENABLETEMPLATE.
    for (const bool templated : {false, true}) {
        SCOPED_TRACE(templated ? "the program's template" : "the plain child");
        file_[0] = 0;
        ofn_.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_FILEMUSTEXIST | (templated ? OFN_ENABLETEMPLATE : 0);
        ofn_.lpfnHook = ThrowingHook;
        ofn_.hInstance = instance;
        ofn_.lpTemplateName = MAKEINTRESOURCEW(IDD_PAGE);
        bool shown = false;
        Drive([&] {
            QFileDialog* fd = Modal<QFileDialog>();
            if (!fd) return false;
            // Should the dialog appear after all, the driver records it and accepts, so the test
            // fails on its checks instead of waiting in the modal loop.
            shown = true;
            fd->selectFile(QStringLiteral("a.ch"));
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
        vtest::StderrCapture err;
        EXPECT_FALSE(GetOpenFileNameW(&ofn_));
        EXPECT_NE(CommDlgExtendedError(), 0u);
        EXPECT_NE(err.Text().find("no memory for the preview"), std::string::npos);
        EXPECT_FALSE(shown);
        EXPECT_EQ(std::wstring(file_), L"");
        // With no dialog shown the driver is still waiting, and it refers to variables of this
        // round; it must go before the next one starts.
        dtest::StopDrivers();
    }
}

// A save into a folder that is not there is refused in the dialog, which
// names the path and says it does not exist, and stays open for another
// name: with the flags the program's own save dialog passes (no
// OFN_PATHMUSTEXIST), with that flag, and in the hooked dialog.
TEST_F(FileDialogTest, ASaveIntoAFolderThatIsNotThereIsRefusedInTheDialog) {
    const DWORD program = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_LONGNAMES;
    // One hook is set for all three rounds, but it is called only where OFN_ENABLEHOOK is given.
    for (DWORD flags : {program, program | OFN_PATHMUSTEXIST, program | OFN_EXPLORER | OFN_ENABLEHOOK}) {
        SCOPED_TRACE(flags);
        HookLog log;
        g_hook = &log;
        g_ofn = &ofn_;
        ofn_.Flags = flags;
        ofn_.lpfnHook = Hook;
        ofn_.nFilterIndex = 2;
        const QString gone = QString::fromStdWString(wdir_ + L"/gone/new.txt");
        std::vector<QString> said;
        bool openAfter = false;
        // The dialog's own box runs inside its accept, where the dialog's
        // driver waits: a driver of its own answers it.
        Drive([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return false;
            said.push_back(box->text());
            box->done(QMessageBox::Ok);
            return true;
        });
        Drive([&] {
            QFileDialog* fd = Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            TypeFileName(fd, gone);
            static_cast<QDialog*>(fd)->accept();
            // By the time accept returns, the message box has been answered. A dialog still
            // visible has refused the name, and it is then cancelled so that the modal call can
            // return.
            openAfter = fd->isVisible();
            if (openAfter) fd->reject();
            return true;
        });
        EXPECT_FALSE(GetSaveFileNameW(&ofn_));
        // Exactly one box with exactly this text: a second message, or none, fails the comparison
        // as well.
        EXPECT_EQ(said, std::vector<QString>{gone + QStringLiteral("\nThe path does not exist.")});
        EXPECT_TRUE(openAfter) << "the dialog closed on the refused name";
        EXPECT_FALSE(std::filesystem::exists(dir_.file("gone")));
        g_hook = nullptr;
    }
}

// Size, type and date show whole in the detail view, in the plain dialog and
// in the hooked one the program's Load and Save dialogs use.
TEST_F(FileDialogTest, DetailColumnsFitTheirContents) {
    vtest::WriteFileBytes(dir_.file("run with a long name.ch"), std::string(29234, 'x'));
    for (DWORD flags : {DWORD{OFN_EXPLORER}, DWORD{OFN_EXPLORER | OFN_ENABLEHOOK}}) {
        SCOPED_TRACE(flags);
        // As a first-time user meets it: the toolkit keeps the columns of
        // the last dialog in the user's settings.
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog/treeViewHeader"));
        HookLog log;
        g_hook = &log;
        g_ofn = &ofn_;
        ofn_.Flags = flags;
        ofn_.lpfnHook = Hook;
        // Type 3 shows all files, so the three from SetUp and the long-named one are all listed;
        // the driver waits for these four rows.
        ofn_.nFilterIndex = 3;
        std::vector<std::string> cut;
        bool checked = false;
        int ticks = 0;
        Drive([&] {
            QFileDialog* fd = Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            fd->setViewMode(QFileDialog::Detail);
            auto* tree = fd->findChild<QTreeView*>();
            if (!tree) return false;
            QAbstractItemModel* model = tree->model();
            const QModelIndex root = tree->rootIndex();
            bool loaded = model->rowCount(root) >= 4;
            // The rows can appear before their details, so each must also have text in column 1
            // before widths are measured.
            for (int row = 0; loaded && row < model->rowCount(root); ++row)
                loaded = !model->index(row, 1, root).data().toString().isEmpty();
            if (!loaded && ++ticks < 400) return false;  // the folder fills in the background
            // Lets pending layout work run first, so the widths read below are the final ones.
            QApplication::processEvents();
            QHeaderView* header = tree->header();
            for (int column = 1; column < header->count(); ++column) {
                // A column needs the wider of its contents and its heading. Column 0, the name, is
                // left out. The cast is there because QTreeView makes sizeHintForColumn protected
                // while its base has it public.
                const int need = std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column),
                                          header->sectionSizeHint(column));
                // With a width of 60 and a need of 75, the entry reads as the heading followed by
                // \": 60 < 75\".
                if (header->sectionSize(column) < need)
                    cut.push_back(model->headerData(column, Qt::Horizontal).toString().toStdString() + ": " +
                                  std::to_string(header->sectionSize(column)) + " < " + std::to_string(need));
            }
            checked = true;
            fd->reject();
            return true;
        });
        EXPECT_FALSE(GetOpenFileNameW(&ofn_));
        // An empty list of cut columns proves nothing unless the measuring was reached.
        EXPECT_TRUE(checked);
        EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        g_hook = nullptr;
    }
}

// In a process started with HOME relative to its working folder (a test
// runner given a relative log folder does that): a save into another folder
// moves the working folder there, and the toolkit then writes its dialog
// settings. They go to the settings folder the process started with, and
// nothing appears beside the chosen file. 0 when so; 1 something beside the
// file, 2 no settings in the home folder, 3 the dialog gave no file.
int SaveWithARelativeHome() {
    vtest::TempDir start, target;
    int result = 0;
    // Both are set before the GUI starts, so the toolkit meets the relative HOME from its first
    // use.
    if (chdir(start.path().c_str()) == 0 && setenv("HOME", "home", 1) == 0) {
        wtest::StartGui();
        WCHAR file[MAX_PATH] = L"";
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = L"Text\0*.txt\0";
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        const std::wstring folder = target.wpath();
        ofn.lpstrInitialDir = folder.c_str();
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_LONGNAMES;
        Drive([] {
            QFileDialog* fd = Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            TypeFileName(fd, QStringLiteral("scan.txt"));
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
        if (!GetSaveFileNameW(&ofn)) result = 3;
        // The dialog only returns a name and creates no file, so any entry in the target folder is
        // a stray one. Finding one replaces result 3, and the settings are looked for only while
        // the result is still 0.
        for (const auto& e : std::filesystem::directory_iterator(target.path())) {
            std::fprintf(stderr, "beside the file: %s\n", e.path().c_str());
            result = 1;
        }
        if (!result && !std::filesystem::exists(start.file("home/.config/QtProject.conf"))) result = 2;
    }
    // _Exit leaves the temporary folders' destructors out.
    std::error_code ec;
    std::filesystem::remove_all(start.path(), ec);
    std::filesystem::remove_all(target.path(), ec);
    return result;
}

TEST(FileDialogHome, TheDialogsSettingsStayInAHomeGivenRelative) {
    // This style runs the test binary afresh for the child process, so the changed folder, HOME
    // and GUI start do not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(SaveWithARelativeHome()), ::testing::ExitedWithCode(0), "");
}

TEST(FileTitle, NamePartAndSizes) {
    WCHAR t[16];
    EXPECT_EQ(GetFileTitleW(L"/data/run/sample.ch", t, 16), 0);
    EXPECT_STREQ(t, L"sample.ch");
    // A buffer too small gives the size needed: nine characters of \"sample.ch\" and the null make
    // 10. A path ending in a slash has no name part and gives a negative value.
    EXPECT_EQ(GetFileTitleW(L"/data/run/sample.ch", t, 4), 10);
    EXPECT_LT(GetFileTitleW(L"/data/run/", t, 16), 0);
    EXPECT_EQ(GetFileTitleW(L"plain", t, 16), 0);
    EXPECT_STREQ(t, L"plain");
}

class ColorPrintTest : public DialogTest {};

TEST_F(ColorPrintTest, ChooseColorKeepsCustomColours) {
    COLORREF custom[16];
    // Each entry differs, so a mix-up of positions would show: entry 3 is RGB(30, 0, 0), which the
    // driver must find at the toolkit's position 3.
    for (int i = 0; i < 16; ++i) custom[i] = RGB(i * 10, 0, 0);
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = RGB(1, 2, 3);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    QColor initial;
    QColor seenCustom;
    Drive([&] {
        auto* d = Modal<QColorDialog>();
        if (!d) return false;
        initial = d->currentColor();
        seenCustom = QColorDialog::customColor(3);
        // Changed inside the dialog to check the way back: entry 5 must reach the caller's array
        // while entry 3 keeps its value.
        QColorDialog::setCustomColor(5, QColor(9, 8, 7));
        d->setCurrentColor(QColor(0x10, 0x20, 0x30));
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    ASSERT_TRUE(ChooseColorW(&cc));
    EXPECT_EQ(initial, QColor(1, 2, 3));
    EXPECT_EQ(seenCustom, QColor(30, 0, 0));
    EXPECT_EQ(cc.rgbResult, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(custom[5], RGB(9, 8, 7));
    EXPECT_EQ(custom[3], RGB(30, 0, 0));
}

TEST_F(ColorPrintTest, PrintDefaultGivesRecordsAndADc) {
    vtest::TempDir dir;
    PLT_SetPrintToPdf(dir.wfile(L"out.pdf").c_str());
    PRINTDLGW pd{};
    pd.lStructSize = sizeof pd;
    // PD_RETURNDEFAULT fills the records without opening a dialog, so no driver is needed here.
    pd.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
    ASSERT_TRUE(PrintDlgW(&pd));
    ASSERT_NE(pd.hDevMode, nullptr);
    ASSERT_NE(pd.hDevNames, nullptr);
    ASSERT_NE(pd.hDC, nullptr);
    auto* dn = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
    // The offsets in DEVNAMES count characters from the start of the structure, so the pointer is
    // cast to WCHAR before adding.
    const std::wstring device = reinterpret_cast<const WCHAR*>(dn) + dn->wDeviceOffset;
    EXPECT_FALSE(device.empty());
    EXPECT_EQ(std::wstring(reinterpret_cast<const WCHAR*>(dn) + dn->wDriverOffset), L"winspool");
    EXPECT_TRUE(dn->wDefault & DN_DEFAULTPRN);
    GlobalUnlock(pd.hDevNames);
    auto* dm = static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode));
    EXPECT_EQ(dm->dmSize, sizeof(DEVMODEW));
    // The name field in DEVMODEW has a fixed size, so a longer device name is cut to CCHDEVICENAME
    // - 1 characters, leaving room for the null.
    EXPECT_EQ(std::wstring(dm->dmDeviceName), device.substr(0, CCHDEVICENAME - 1));
    GlobalUnlock(pd.hDevMode);
    EXPECT_GT(GetDeviceCaps(pd.hDC, LOGPIXELSX), 96);
    DeleteDC(pd.hDC);
    // A second default with the records still given is refused.
    EXPECT_FALSE(PrintDlgW(&pd));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(PDERR_RETDEFFAILURE));
    // The memory handles belong to the caller, who frees them after the last use.
    GlobalFree(pd.hDevMode);
    GlobalFree(pd.hDevNames);
    // Takes back the setting, which would otherwise outlast this test and its temporary folder.
    PLT_SetPrintToPdf(nullptr);
}

TEST_F(ColorPrintTest, PrintDialogKeepsCopiesAndOrientationInTheDevmode) {
    PRINTDLGW pd{};
    pd.lStructSize = sizeof pd;
    pd.hDevMode = GlobalAlloc(GHND, sizeof(DEVMODEW));
    auto* in = static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode));
    in->dmSize = sizeof(DEVMODEW);
    // dmFields says which members hold values; a member whose bit is missing does not count,
    // whatever it contains.
    in->dmFields = DM_ORIENTATION | DM_COPIES | DM_COLLATE | DM_PAPERSIZE;
    in->dmOrientation = DMORIENT_LANDSCAPE;
    in->dmCopies = 3;
    in->dmCollate = DMCOLLATE_TRUE;
    in->dmPaperSize = DMPAPER_A4;
    GlobalUnlock(pd.hDevMode);
    pd.Flags = PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
    // Both start true, so finding them false shows that the driver ran and that the two PD_NO
    // flags reached the dialog.
    bool pageRange = true, selection = true;
    Drive([&] {
        auto* d = Modal<QPrintDialog>();
        if (!d) return false;
        pageRange = d->testOption(QAbstractPrintDialog::PrintPageRange);
        selection = d->testOption(QAbstractPrintDialog::PrintSelection);
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    ASSERT_TRUE(PrintDlgW(&pd));
    EXPECT_FALSE(pageRange);
    EXPECT_FALSE(selection);
    // With PD_USEDEVMODECOPIESANDCOLLATE the count of 3 stays in the DEVMODE and nCopies is 1, so
    // a program does not multiply the copies.
    EXPECT_EQ(pd.nCopies, 1);
    auto* dm = static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode));
    EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(dm->dmCopies, 3);
    EXPECT_EQ(dm->dmCollate, DMCOLLATE_TRUE);
    EXPECT_EQ(dm->dmPaperSize, DMPAPER_A4);
    GlobalUnlock(pd.hDevMode);
    GlobalFree(pd.hDevMode);
    GlobalFree(pd.hDevNames);
}

TEST_F(ColorPrintTest, PageSetupMarginsAndPaperInHundredthsOfMillimetres) {
    PAGESETUPDLGW psd{};
    psd.lStructSize = sizeof psd;
    psd.Flags = PSD_MARGINS | PSD_INHUNDREDTHSOFMILLIMETERS;
    // 2000 hundredths of a millimetre are 20 mm at left and right, and 1500 are 15 mm at top and
    // bottom; accepting unchanged must return them without rounding.
    psd.rtMargin = RECT{2000, 1500, 2000, 1500};
    Drive([&] {
        auto* d = Modal<QPageSetupDialog>();
        if (!d) return false;
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    ASSERT_TRUE(PageSetupDlgW(&psd));
    EXPECT_EQ(psd.rtMargin.left, 2000);
    EXPECT_EQ(psd.rtMargin.top, 1500);
    EXPECT_EQ(psd.rtMargin.right, 2000);
    EXPECT_EQ(psd.rtMargin.bottom, 1500);
    // Wider than 100 mm and taller than wide: true of the usual paper sizes in portrait, whichever
    // is the default.
    EXPECT_GT(psd.ptPaperSize.x, 10000);
    EXPECT_GT(psd.ptPaperSize.y, psd.ptPaperSize.x);
    EXPECT_TRUE(psd.Flags & PSD_INHUNDREDTHSOFMILLIMETERS);
    ASSERT_NE(psd.hDevMode, nullptr);

    // The default, without a dialog, in thousandths of inches.
    PAGESETUPDLGW def{};
    def.lStructSize = sizeof def;
    def.Flags = PSD_RETURNDEFAULT | PSD_INTHOUSANDTHSOFINCHES;
    ASSERT_TRUE(PageSetupDlgW(&def));
    // 1000 thousandths are a margin of one inch, the default when none is given; the paper must be
    // wider than 8 inches.
    EXPECT_EQ(def.rtMargin.left, 1000);
    EXPECT_GT(def.ptPaperSize.x, 8000);
    GlobalFree(def.hDevMode);
    GlobalFree(def.hDevNames);
    GlobalFree(psd.hDevMode);
    GlobalFree(psd.hDevNames);
}

}  // namespace
