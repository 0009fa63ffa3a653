// Metafiles saved to a file are whole files: a full disk, a disk that fills
// while the picture is written or a link planted at the name answer an
// error or write a file of their own, and never leave a half picture in
// place of the older one or write through the link.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "support/test_support.h"
#include "full_disk_support.h"

namespace {

class MetafileFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

// Enough records that the picture outgrows any buffer on its way to the disk.
void DrawPlot(HDC dc) {
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 160));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, 0, 500, nullptr);
    for (int x = 1; x < 2000; ++x) LineTo(dc, x, 500 + (x * 37) % 400 - 200);
    TextOutW(dc, 40, 40, L"Retention time", 14);
    SelectObject(dc, old);
    DeleteObject(pen);
}

DWORD Failed() {
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

int SaveMetafile(const wchar_t* path) {
    const RECT frame{0, 0, 8000, 6000};
    SetLastError(0);
    HDC dc = CreateEnhMetaFileW(nullptr, path, &frame, L"Veltar\0Plot\0");
    if (!dc) return static_cast<int>(Failed());
    DrawPlot(dc);
    HENHMETAFILE mf = CloseEnhMetaFile(dc);
    if (!mf) return static_cast<int>(Failed());
    DeleteEnhMetaFile(mf);
    return 0;
}

TEST_F(MetafileFiles, APictureIsSavedWholeOrNotAtAll) {
    vtest::ExpectWholeFileWriter("CreateEnhMetaFileW", SaveMetafile);
}

TEST_F(MetafileFiles, ACopyIsSavedWholeOrNotAtAll) {
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DrawPlot(dc);
    HENHMETAFILE picture = CloseEnhMetaFile(dc);
    ASSERT_NE(picture, nullptr);
    vtest::ExpectWholeFileWriter("CopyEnhMetaFileW", [picture](const wchar_t* path) {
        SetLastError(0);
        HENHMETAFILE copy = CopyEnhMetaFileW(picture, path);
        if (!copy) return static_cast<int>(Failed());
        DeleteEnhMetaFile(copy);
        return 0;
    });
    DeleteEnhMetaFile(picture);
}

// The disk fills while the picture is written: the save answers the error
// and its handle is not made, and neither a temporary nor a part of the
// picture is left behind beside the older one.
TEST_F(MetafileFiles, AFullDiskLeavesTheOlderPictureAndNoTemporary) {
    fulldisk::ExpectTheOlderFileKept(SaveMetafile);
    fulldisk::ExpectTheOlderFileKept(SaveMetafile, 2000);
}

// A picture in memory whose temporary file cannot take it is no picture.
TEST_F(MetafileFiles, APictureInMemoryThatCouldNotBeKeptIsNoPicture) {
    const int verdict = vtest::RunWithFilesThatCannotGrow([] {
        HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        if (!dc) return 0;
        DrawPlot(dc);
        HENHMETAFILE mf = CloseEnhMetaFile(dc);
        if (mf) return 1;
        // The files cannot grow: the system's error for that.
        return GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 2;
    });
    EXPECT_EQ(verdict, 0) << "1: a handle to a picture that was never kept, 2: no error, -1: the child did not end";
}

}  // namespace
