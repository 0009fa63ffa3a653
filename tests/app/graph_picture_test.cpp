// The main graph saved as a metafile: the control program's request under
// the automatic name in the method's data folder, and the user's choice
// through the save dialog (cancelled: nothing written); a picture that cannot
// be written told to the user who chose it, never during a run.
#include "app/graph_picture.h"

#include <QFileDialog>

#include <filesystem>

#include "app/main_layout.h"
#include "datawin/plot_helpers.h"
#include "app_test_support.h"
#include "foundation/str_util.h"
#include "model/station_commands.h"
#include "support/full_disk.h"
#include "support/picture_export.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Pictures(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".emf") out.push_back(e.path());
    return out;
}

// The metafile library does not load under the sanitizers: there the
// command can build names and folders but writes no picture.
bool MetafilesWork(HWND graph, const std::wstring& probe) { return PSEL_SaveGraphEmf(graph, probe.c_str()) == 1; }

class GraphPicture : public apptest::AppTest {};

TEST_F(GraphPicture, TheControlProgramsRequestNamesThePictureInTheDataFolder) {
    UTL_CopyTextW(g_method.analysis.Directory, ANL_DIRECTORY_LEN, L"pictures/run");
    HWND main = MakeMain();
    const fs::path folder = fs::path(dir_.path()) / "pictures" / "run";
    const LRESULT written = SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_GRAPH_SAVEEMF, 10), 0);
    // The folder is made before the picture is written.
    EXPECT_TRUE(fs::is_directory(folder));
    if (!MetafilesWork(GetDlgItem(main, IDC_GRAPH), dir_.wfile(L"probe.emf")))
        GTEST_SKIP() << "unavailable here: no metafiles in this build (the metafile library does not load under the sanitizers)";
    EXPECT_EQ(written, 1);
    const auto pictures = Pictures(folder);
    ASSERT_EQ(pictures.size(), 1u);
    // "%X_..." starts with the station number.
    EXPECT_EQ(pictures[0].filename().string().rfind("2_", 0), 0u) << pictures[0];
    EXPECT_GT(fs::file_size(pictures[0]), 100u);
    EXPECT_TRUE(apptest::Boxes().empty());
}

TEST_F(GraphPicture, TheUsersPictureGoesWhereTheSaveDialogSays) {
    HWND main = MakeMain();
    // Cancelled: nothing is written.
    dtest::Drive([] {
        QFileDialog* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        static_cast<QDialog*>(fd)->reject();
        return true;
    });
    EXPECT_EQ(SendMessageW(main, WM_COMMAND, IDM_GRAPH_SAVEEMF, 0), 0);
    EXPECT_TRUE(Pictures(dir_.path()).empty());
    const std::string chosen = dir_.file("graph.emf");
    dtest::ChooseFile(dir_.wfile(L"graph.emf"));
    const LRESULT written = SendMessageW(main, WM_COMMAND, IDM_GRAPH_SAVEEMF, 0);
    if (!MetafilesWork(GetDlgItem(main, IDC_GRAPH), dir_.wfile(L"probe.emf")))
        GTEST_SKIP() << "unavailable here: no metafiles in this build (the metafile library does not load under the sanitizers)";
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(fs::exists(chosen));
}

TEST_F(GraphPicture, OnlyTheUsersPictureThatCannotBeSavedIsTold) {
    HWND main = MakeMain();
    vtest::ExpectAPictureThatCannotBeSavedIsTold(
        [&] { EXPECT_EQ(SendMessageW(main, WM_COMMAND, IDM_GRAPH_SAVEEMF, 0), 0); }, 0);
    // The control program's request comes during a run, which a box would
    // hold up: the process log tells it instead.
    {
        vtest::FullDisk full;
        EXPECT_EQ(SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_GRAPH_SAVEEMF, 10), 0), 0);
    }
    EXPECT_TRUE(apptest::Boxes().empty());
}

}  // namespace
