// A window's export saved where it cannot be written. The window's save
// dialog is answered with the file under the type asked for (the graph's
// picture as a metafile, the scan as text): a folder that is not there is
// refused by the dialog, which says so ("<path>" and "The path does not
// exist." below it), and the user cancels; a folder taken away after the
// dialog took it, and a disk that fills while the file is written, are told
// in one error box "Error exporting file <path>." with the system's reason
// on its second line and the caption "Error". Nothing is left at the name or
// beside it. Header only, for the GUI test programs; Qt last, as the tests
// include it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "support/full_disk.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace vtest {

// Answers the next save dialog with path under the file type of that number
// in its list (0 the first).
inline void ChooseFileOfType(const std::wstring& path, int type) {
    dtest::Drive([path, type] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        const QStringList types = fd->nameFilters();
        if (types.size() <= type) {
            ADD_FAILURE() << "the save dialog offers no file type " << type << ": " << types.join(u'|').toStdString();
            fd->reject();
            return true;
        }
        fd->selectNameFilter(types[type]);
        dtest::TypeFileName(fd, QString::fromStdWString(path));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
}

struct ExportBox {
    std::wstring text, caption;
    UINT type;
};

inline std::vector<ExportBox>& ExportBoxes() {
    static std::vector<ExportBox> boxes;
    return boxes;
}

inline int RecordExportBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    ExportBoxes().push_back({text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

// Answers the next save dialog as a user does: path under the file type of
// that number, then OK. A dialog that refuses the name says why in a box of
// its own, whose text goes into refusals; the user closes it and cancels the
// dialog. With takeAway, the folder of path goes once the dialog has
// accepted it, before the window writes (a removable disk taken out).
inline void AnswerSaveDialog(const std::wstring& path, int type, bool takeAway,
                             std::shared_ptr<std::vector<std::wstring>> refusals) {
    // The dialog's box runs inside its accept, where the dialog's driver
    // waits: a driver of its own answers it.
    dtest::Drive([refusals] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        refusals->push_back(box->text().toStdWString());
        box->done(QMessageBox::Ok);
        return true;
    });
    dtest::Drive([path, type, takeAway] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        const QStringList types = fd->nameFilters();
        if (types.size() <= type) {
            ADD_FAILURE() << "the save dialog offers no file type " << type << ": " << types.join(u'|').toStdString();
            fd->reject();
            return true;
        }
        fd->selectNameFilter(types[type]);
        dtest::TypeFileName(fd, QString::fromStdWString(path));
        static_cast<QDialog*>(fd)->accept();
        if (fd->isVisible()) {
            fd->reject();  // the name was refused: the user gives up
        } else if (takeAway) {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
        }
        return true;
    });
}

// runExport runs the window's export (its button or menu command), which
// opens the save dialog; fileType is the number of the file type in the
// dialog's list, fileName the file's name in each place tried. The boxes are
// recorded here, whatever the fixture does with them.
inline void ExpectAnExportThatCannotBeWrittenIsTold(const std::function<void()>& runExport, int fileType,
                                                    const std::wstring& fileName) {
    TempDir dir;
    struct Case {
        const char* name;
        std::wstring path;
        bool takeAway, diskFull;
        const wchar_t* refused;  // the save dialog's reason, or null
        const wchar_t* reason;   // the second line of the error box, or null: none
    };
    const Case cases[] = {
        {"a folder that is not there", dir.wfile(L"gone/" + fileName), false, false, L"The path does not exist.",
         nullptr},
        {"a folder taken away after it was chosen", dir.wfile(L"taken/" + fileName), true, false, nullptr,
         L"The system cannot find the path specified."},
        {"a disk that fills", dir.wfile(fileName), false, true, nullptr,
         L"The file size exceeds the limit allowed and cannot be saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.takeAway) std::filesystem::create_directory(std::filesystem::path(c.path).parent_path());
        ExportBoxes().clear();
        auto refusals = std::make_shared<std::vector<std::wstring>>();
        AnswerSaveDialog(c.path, fileType, c.takeAway, refusals);
        const PLT_MessageBoxHandler fixtures = PLT_SetMessageBoxHandler(RecordExportBox);
        {
            std::optional<FullDisk> full;
            if (c.diskFull) full.emplace();
            runExport();
        }
        PLT_SetMessageBoxHandler(fixtures);
        dtest::StopDrivers();
        const std::vector<ExportBox>& boxes = ExportBoxes();
        if (c.refused) {
            EXPECT_EQ(*refusals, std::vector<std::wstring>{c.path + L"\n" + c.refused})
                << "the save dialog took a file in a folder that is not there";
            EXPECT_TRUE(boxes.empty()) << "an export the user cancelled was told";
        } else {
            EXPECT_TRUE(refusals->empty());
            ASSERT_EQ(boxes.size(), 1u) << "the failed export was not told";
            EXPECT_EQ(boxes[0].text, L"Error exporting file " + c.path + L".\n" + c.reason);
            EXPECT_EQ(boxes[0].caption, L"Error");
            EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
        }
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            ADD_FAILURE() << "left behind: " << e.path();
    }
}

// The graph's picture; metafileType is the metafile's number in the list.
inline void ExpectAPictureThatCannotBeSavedIsTold(const std::function<void()>& exportPicture, int metafileType = 1) {
    ExpectAnExportThatCannotBeWrittenIsTold(exportPicture, metafileType, L"scan.emf");
}

// The scan as text; textType is the text file's number in the list.
inline void ExpectATextExportThatCannotBeWrittenIsTold(const std::function<void()>& exportText, int textType = 0) {
    ExpectAnExportThatCannotBeWrittenIsTold(exportText, textType, L"scan.txt");
}

}  // namespace vtest
