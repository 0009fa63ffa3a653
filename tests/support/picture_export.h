// A window's export saved where it cannot be written: into a folder that is
// not there, and onto a disk that fills while the file is written. The
// window's save dialog is answered with the file under the type asked for
// (the graph's picture as a metafile, the scan as text), and the user is
// told: one error box "Error exporting file <path>." with the caption
// "Error", and nothing left at the name or beside it. Header only, for the
// GUI test programs; Qt last, as the tests include it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "support/full_disk.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QFileDialog>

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
        bool diskFull;
    };
    const Case cases[] = {
        {"a folder that is not there", dir.wfile(L"gone/" + fileName), false},
        {"a disk that fills", dir.wfile(fileName), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportBoxes().clear();
        ChooseFileOfType(c.path, fileType);
        const PLT_MessageBoxHandler fixtures = PLT_SetMessageBoxHandler(RecordExportBox);
        {
            std::optional<FullDisk> full;
            if (c.diskFull) full.emplace();
            runExport();
        }
        PLT_SetMessageBoxHandler(fixtures);
        dtest::StopDrivers();
        const std::vector<ExportBox>& boxes = ExportBoxes();
        ASSERT_EQ(boxes.size(), 1u) << "the failed export was not told";
        EXPECT_EQ(boxes[0].text, L"Error exporting file " + c.path + L".");
        EXPECT_EQ(boxes[0].caption, L"Error");
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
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
