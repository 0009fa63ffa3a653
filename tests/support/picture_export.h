// A window's graph picture saved where it cannot be written: into a folder
// that is not there, and onto a disk that fills while the picture is
// written. The window's save dialog is answered with the file under the
// metafile type, and the user is told: one error box "Error exporting file
// <path>." with the caption "Error", and nothing left at the name or beside
// it. Header only, for the GUI test programs; Qt last, as the tests include
// it.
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

struct PictureBox {
    std::wstring text, caption;
    UINT type;
};

inline std::vector<PictureBox>& PictureBoxes() {
    static std::vector<PictureBox> boxes;
    return boxes;
}

inline int RecordPictureBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    PictureBoxes().push_back({text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

// exportPicture runs the window's export (its button or menu command), which
// opens the save dialog; metafileType is the metafile's number in the
// dialog's list of file types. The boxes are recorded here, whatever the
// fixture does with them.
inline void ExpectAPictureThatCannotBeSavedIsTold(const std::function<void()>& exportPicture, int metafileType = 1) {
    TempDir dir;
    struct Case {
        const char* name;
        std::wstring path;
        bool diskFull;
    };
    const Case cases[] = {
        {"a folder that is not there", dir.wfile(L"gone/scan.emf"), false},
        {"a disk that fills", dir.wfile(L"scan.emf"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureBoxes().clear();
        ChooseFileOfType(c.path, metafileType);
        const PLT_MessageBoxHandler fixtures = PLT_SetMessageBoxHandler(RecordPictureBox);
        {
            std::optional<FullDisk> full;
            if (c.diskFull) full.emplace();
            exportPicture();
        }
        PLT_SetMessageBoxHandler(fixtures);
        dtest::StopDrivers();
        const std::vector<PictureBox>& boxes = PictureBoxes();
        ASSERT_EQ(boxes.size(), 1u) << "the failed save was not told";
        EXPECT_EQ(boxes[0].text, L"Error exporting file " + c.path + L".");
        EXPECT_EQ(boxes[0].caption, L"Error");
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            ADD_FAILURE() << "left behind: " << e.path();
    }
}

}  // namespace vtest
