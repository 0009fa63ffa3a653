// The graph's picture saved as a metafile file is a whole file, and a save
// that could not be written answers its error, not the painting's success.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/winerror.h"
#include "support/test_support.h"
#include "tests/vistrel_dll/vistrel_test_support.h"

using namespace vtest_vsl;

namespace {

class GraphExportFiles : public GraphTest {
protected:
    HWND Plotted() {
        HWND g = Graph(400, 300);
        double x[] = {0, 1, 2, 3, 4}, y[] = {1, 3, 2, 5, 4};
        Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
        GraphPlotData data{1, 5, x, y};
        SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &data);
        Send(g, VSLM_GRAPH_AUTOSCALE, 3, 0);
        Shown(g);
        return g;
    }
    // The picture into the file at path (none: into memory, kept in *kept).
    static int Export(HWND g, const wchar_t* path, HENHMETAFILE* kept = nullptr) {
        GraphEmfRequest req{};
        req.mask = path ? 0x0B : 0x09;
        req.fileName = const_cast<wchar_t*>(path);
        req.printColours = 1;
        const int rc =
            static_cast<int>(SendP(g, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&req), static_cast<GraphInfo*>(nullptr)));
        if (kept) *kept = req.result;
        return rc;
    }
};

TEST_F(GraphExportFiles, ThePictureFileIsWrittenWholeOrTheSaveFails) {
    HWND g = Plotted();
    vtest::ExpectWholeFileWriter("GRAPH_ExportEmf", [g](const wchar_t* path) { return Export(g, path); });
}

// A disk that fills while the picture is written: the save's own error, and
// the older picture stays.
TEST_F(GraphExportFiles, AFullDiskAnswersTheSavesError) {
    HWND g = Plotted();
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("graph.emf"), "the older picture");
    const int verdict = vtest::RunWithFilesThatCannotGrow([&] {
        const int rc = Export(g, dir.wfile(L"graph.emf").c_str());
        // Files that cannot grow: the disk's error, a write fault, or the
        // system's own error for a file past its limit.
        return rc == ERROR_DISK_FULL || rc == ERROR_WRITE_FAULT || rc == ERROR_FILE_TOO_LARGE ? 0 : rc == 0 ? 1 : 2;
    });
    EXPECT_EQ(verdict, 0) << "1: the painting's success, 2: another error, -1: the child did not end";
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("graph.emf")), "the older picture");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// In memory: a picture that could not be kept gives no handle.
TEST_F(GraphExportFiles, APictureInMemoryThatCouldNotBeKeptGivesNoHandle) {
    HWND g = Plotted();
    const int verdict = vtest::RunWithFilesThatCannotGrow([&] {
        HENHMETAFILE kept = nullptr;
        const int rc = Export(g, nullptr, &kept);
        if (kept) return 1;
        return rc == ERROR_DISK_FULL || rc == ERROR_WRITE_FAULT || rc == ERROR_FILE_TOO_LARGE ? 0 : 2;
    });
    EXPECT_EQ(verdict, 0) << "1: a handle, 2: not the save's error, -1: the child did not end";
}

}  // namespace
