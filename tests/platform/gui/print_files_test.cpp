// Documents printed into a PDF file are whole files: onto a full disk, a
// disk that fills while the document is written, or a name where a link was
// planted, the document's end answers an error or writes a file of its own;
// the older file keeps its bytes and nothing is written through a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "support/test_support.h"
#include "full_disk_support.h"

namespace {

class PrintFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

DWORD ErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error ? error : fallback;
}

// A page of a run report into the PDF file at path: 0, or the error of the
// step that failed.
int PrintReport(const wchar_t* path) {
    SetLastError(0);
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    if (!dc) return static_cast<int>(ErrorOr(ERROR_GEN_FAILURE));
    DOCINFOW di{sizeof(DOCINFOW), L"Run report", path, nullptr, 0};
    int rc = 0;
    if (StartDocW(dc, &di) <= 0) {
        rc = static_cast<int>(ErrorOr(ERROR_OPEN_FAILED));
    } else {
        StartPage(dc);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        TextOutW(dc, dpi, dpi, L"Peak table of run 7", 19);
        for (int row = 0; row < 40; ++row) Rectangle(dc, dpi, 2 * dpi + row * 40, 4 * dpi, 2 * dpi + row * 40 + 30);
        EndPage(dc);
        SetLastError(0);
        if (EndDoc(dc) <= 0) rc = static_cast<int>(ErrorOr(ERROR_WRITE_FAULT));
    }
    DeleteDC(dc);
    return rc;
}

// A PDF file as the engine finishes one: the header, the end mark.
bool IsWholePdf(const std::string& path) {
    const std::string b = vtest::ReadFileBytes(path);
    const size_t end = b.rfind("%%EOF");
    return b.compare(0, 5, "%PDF-") == 0 && end != std::string::npos && b.size() - end <= 7;
}

TEST_F(PrintFiles, APdfOntoAFullDiskIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "unavailable here: no /dev/full";
    EXPECT_NE(PrintReport(L"/dev/full"), 0);
}

// The disk fills at the start, half way through the document or at its
// last bytes: what was written is no document, though the engine's end went
// well, and the older file stays.
TEST_F(PrintFiles, ADiskThatFillsLeavesTheOlderPdfAndNoTemporary) {
    vtest::TempDir dir;
    ASSERT_EQ(PrintReport(dir.wfile(L"whole.pdf").c_str()), 0);
    ASSERT_TRUE(IsWholePdf(dir.file("whole.pdf")));
    const size_t size = vtest::ReadFileBytes(dir.file("whole.pdf")).size();
    for (const size_t limit : {size_t{1}, size / 2, size - 8}) fulldisk::ExpectTheOlderFileKept(PrintReport, limit);
}

TEST_F(PrintFiles, APdfReplacesALinkAndIsNeverWrittenThroughOne) {
    vtest::TempDir dir;
    const std::string target = dir.file("report.pdf");
    vtest::ExpectSavesNeverFollowLinks(
        target, [&] { return PrintReport(dir.wfile(L"report.pdf").c_str()) == 0; },
        [&] { return IsWholePdf(target); }, "not yours", 20);
}

// An aborted document leaves the file it was to replace as it was.
TEST_F(PrintFiles, AnAbortedDocumentLeavesTheOlderFile) {
    vtest::TempDir dir;
    const std::string older = dir.file("report.pdf");
    vtest::WriteFileBytes(older, "the older report");
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    ASSERT_NE(dc, nullptr);
    const std::wstring path = dir.wfile(L"report.pdf");
    DOCINFOW di{sizeof(DOCINFOW), L"Run report", path.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    Rectangle(dc, 10, 10, 400, 400);
    EXPECT_GT(AbortDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(vtest::ReadFileBytes(older), "the older report");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
