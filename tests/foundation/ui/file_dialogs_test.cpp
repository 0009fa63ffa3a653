// File dialogs answered through the toolkit's own dialog, the status bar's
// parts and texts, dropped files and appended window texts.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <functional>

#include "foundation/ui/file_dialogs.h"
#include "platform/gui/dialog_driver.h"
#include "platform/core/plt_files.h"
#include "support/test_support.h"
#include "ui_test_support.h"

namespace {

using dtest::Cwd;
using dtest::Drive;

QFileDialog* Shown() { return dtest::Modal<QFileDialog>(); }

class FileDialogsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        start_ = Cwd();
        vtest::WriteFileBytes(dir_.file("old.ch"), "x");
        vtest::WriteFileBytes(dir_.file("table.csv"), "x");
    }
    void TearDown() override {
        SetCurrentDirectoryW(start_.c_str());
        UiTest::TearDown();
    }
    // Answers the next file dialog: records what it proposed, then chooses
    // name (or cancels for an empty name) in the filter given.
    void Answer(const QString& name, int filter = -1) {
        // The dialog's file list fills in the background and may put the
        // proposed name back into the name field after ours went in, which
        // makes the dialog refuse the accept; the step then tries again on
        // the next tick, having recorded what the dialog first proposed.
        Drive([this, name, filter, seen = static_cast<QFileDialog*>(nullptr)]() mutable {
            // An accept taken with the restored proposal (a name too long for
            // the file system) makes the dialog complain in a box of its own:
            // close it and try again.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->accept();
                return false;
            }
            QFileDialog* fd = Shown();
            if (!fd) return false;
            if (fd != seen) {
                seen = fd;
                auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                proposedName_ = edit ? edit->text().toStdWString() : L"?";
                shownFolder_ = fd->directory().absolutePath().toStdWString();
                shownFilter_ = fd->selectedNameFilter().toStdWString();
            }
            if (name.isEmpty()) {
                fd->reject();
                return true;
            }
            if (filter >= 0) fd->selectNameFilter(fd->nameFilters().at(filter));
            fd->selectFile(name);
            if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(name);
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
    }
    vtest::TempDir dir_;
    std::wstring start_, proposedName_, shownFolder_, shownFilter_;
};

TEST_F(FileDialogsTest, SaveProposesTheNameWithoutItsExtensionAndAddsTheFiltersOwn) {
    int index = 0;
    wchar_t* path = nullptr;
    Answer(QStringLiteral("run"), 0);
    const std::wstring proposed = dir_.wfile(L"sample.ch");
    ASSERT_EQ(FDLG_ShowSaveDialog(nullptr, parent, nullptr, dir_.wpath().c_str(), proposed.c_str(), 2, &index, &path), 1);
    EXPECT_EQ(proposedName_, L"sample");
    EXPECT_EQ(shownFilter_.rfind(L"VELTAR data file (*.ch)", 0), 0u);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::wstring(path), dir_.wfile(L"run.ch"));
    std::free(path);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Cwd(), dir_.wpath());

    // A five-letter extension stays; the second filter of the list is shown
    // for index 1 and given back when chosen.
    SetCurrentDirectoryW(start_.c_str());
    index = 1;
    path = nullptr;
    Answer(QStringLiteral("out.csv"));
    ASSERT_EQ(FDLG_ShowSaveDialog(nullptr, parent, nullptr, dir_.wpath().c_str(), L"report.abcde", 9, &index, &path), 1);
    EXPECT_EQ(proposedName_, L"report.abcde");
    EXPECT_EQ(shownFilter_.rfind(L"All files", 0), 0u);
    EXPECT_EQ(index, 1);
    std::free(path);

    // A proposed name past the dialog's 260 characters is cut, not overrun.
    path = nullptr;
    const std::wstring tooLong(300, L'n');
    Answer(QStringLiteral("short"));
    ASSERT_EQ(FDLG_ShowSaveDialog(nullptr, parent, nullptr, dir_.wpath().c_str(), tooLong.c_str(), 9, nullptr, &path), 1);
    EXPECT_EQ(proposedName_, std::wstring(259, L'n'));
    EXPECT_EQ(std::wstring(path), dir_.wfile(L"short.csv"));
    std::free(path);

    // Cancelled: nothing changes.
    index = 1;
    path = nullptr;
    Answer(QString());
    EXPECT_EQ(FDLG_ShowSaveDialog(nullptr, parent, nullptr, nullptr, nullptr, 9, &index, &path), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(FDLG_ShowSaveDialog(nullptr, parent, nullptr, nullptr, nullptr, 9, &index, nullptr), 0);
}

TEST_F(FileDialogsTest, OpenStartsInTheProposedFolderAndMovesTheCurrentFolder) {
    wchar_t path[MAX_PATH] = L"unchanged";
    const std::wstring missing = dir_.wfile(L"missing.ch");
    Answer(QStringLiteral("old.ch"));
    ASSERT_EQ(FDLG_ShowOpenDialog(nullptr, parent, nullptr, nullptr, missing.c_str(), 2, nullptr, path), 1);
    EXPECT_EQ(proposedName_, L"");
    EXPECT_EQ(shownFolder_, dir_.wpath());
    EXPECT_EQ(std::wstring(path), dir_.wfile(L"old.ch"));
    EXPECT_EQ(Cwd(), dir_.wpath());

    // An existing proposal is shown (without its short extension).
    SetCurrentDirectoryW(start_.c_str());
    int index = 0;
    const std::wstring existing = dir_.wfile(L"table.csv");
    Answer(QStringLiteral("table.csv"));
    ASSERT_EQ(FDLG_ShowOpenDialog(nullptr, parent, nullptr, nullptr, existing.c_str(), 9, &index, path), 1);
    EXPECT_EQ(proposedName_.find(L"table"), 0u);
    EXPECT_EQ(std::wstring(path), existing);

    wcscpy(path, L"unchanged");
    Answer(QString());
    EXPECT_EQ(FDLG_ShowOpenDialog(nullptr, parent, nullptr, dir_.wpath().c_str(), nullptr, 9, &index, path), 0);
    EXPECT_STREQ(path, L"unchanged");
}

struct DropLog {
    std::vector<std::wstring> paths;
    int calls = 0;
};

int CollectDrop(const wchar_t* path, int length, LPARAM value, LPARAM user) {
    auto* log = reinterpret_cast<DropLog*>(user);
    log->paths.emplace_back(path, static_cast<size_t>(length));
    ++log->calls;
    return value != 0 && log->calls != 2;  // the second one declined
}

TEST_F(FileDialogsTest, DroppedFilesArriveInOrder) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200);
    DragAcceptFiles(top, TRUE);
    wtest::Settle();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/run 1.ch")), QUrl::fromLocalFile(QStringLiteral("/data/b.ch")),
                  QUrl::fromLocalFile(QStringLiteral("/data/c.mxl"))});
    QDragEnterEvent enter(QPoint(50, 60), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W(top), &enter);
    QDropEvent drop(QPointF(50, 60), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W(top), &drop);
    ASSERT_TRUE(wtest::RunUntil([&] { return wtest::Find(top, WM_DROPFILES) != nullptr; }));
    auto hdrop = reinterpret_cast<HDROP>(wtest::Find(top, WM_DROPFILES)->wParam);
    DropLog log;
    EXPECT_EQ(FDLG_ForEachDroppedFile(hdrop, CollectDrop, 1, reinterpret_cast<LPARAM>(&log)), 2);
    EXPECT_EQ(log.paths, (std::vector<std::wstring>{L"/data/run 1.ch", L"/data/b.ch", L"/data/c.mxl"}));
    EXPECT_EQ(DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0), 0u);  // released
}

TEST_F(FileDialogsTest, StatusBarPartsFromTheirLayoutText) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    HWND bar = Ctl(STATUSCLASSNAMEW, L"", 0, 0, 0, 0, 0, 700);
    RECT r{};
    GetWindowRect(parent, &r);
    const int w = r.right - r.left;
    auto parts = [&] {
        int edges[16] = {};
        const int n = static_cast<int>(SendMessageW(bar, SB_GETPARTS, 16, reinterpret_cast<LPARAM>(edges)));
        return std::vector<int>(edges, edges + n);
    };
    struct Case {
        int count;
        const char* spec;
        std::vector<int> edges;
    };
    const int room = w - 530;
    const Case cases[] = {
        {5, "160:230:*:40:100", {160, 390, 390 + room, 430 + room, -1}},
        {3, "3*:2*:120", {MulDiv(w - 120, 3, 5), MulDiv(w - 120, 3, 5) + MulDiv(w - 120, 2, 5), -1}},
        {2, "400:*", {400, -1}},
        {3, "100", {100, 100, -1}},  // missing fields are width 0
        {0, "", {-1}},               // 0 parts counts as one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        GUI_SetStatusParts(parent, 700, c.count, c.spec);
        EXPECT_EQ(parts(), c.edges);
    }
    GUI_SetStatusParts(parent, 700, 3, "200:*:60");
    EXPECT_EQ(GUI_SetStatusText(parent, 700, 1, L"Ready"), TRUE);
    GUI_StatusPrintf(parent, 700, 0, L"%d runs, %s", 3, L"idle");
    wchar_t text[512] = L"";
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"3 runs, idle");
    const std::wstring longText(400, L'x');
    GUI_StatusPrintf(parent, 700, 2, L"%s", longText.c_str());
    EXPECT_EQ(LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 2, 0)), 259);
    // A status bar takes its place along the bottom when its parent sizes it.
    SendMessageW(bar, WM_SIZE, 0, 0);
    Pump();
    uitest::Shot(parent, "status_bar");
}

TEST_F(FileDialogsTest, AppendsToWindowTexts) {
    HWND label = Ctl(L"Static", L"Flow", 0, 10, 10, 100, 20, 710);
    EXPECT_EQ(GUI_AppendColon(label), 1);
    EXPECT_EQ(Text(label), L"Flow:");
    EXPECT_EQ(GUI_AppendWindowText(label, L" 1.5"), 1);
    EXPECT_EQ(Text(label), L"Flow: 1.5");
    EXPECT_EQ(GUI_AppendWindowText(nullptr, L"x"), 0);
    EXPECT_EQ(GUI_AppendWindowText(label, nullptr), 0);
    EXPECT_EQ(Text(label), L"Flow: 1.5");
}

}  // namespace
