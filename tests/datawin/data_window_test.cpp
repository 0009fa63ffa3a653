// The data window as the program uses it: a finished analysis's record handed
// over becomes the current file, files opened by path join it, the file tabs
// switch the current record under a real mouse click, and files close with
// and without the not-saved question; a picture of the window with records.
#include <QTest>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "data_window_fixture.h"
#include "datawin/info_tabs.h"
#include "datawin/signal_info.h"
#include "support/reference_image.h"

namespace {

using dwtest::Record;

class DataWindowTest : public dwtest::DataWindowFixture {
protected:
    // Hands a sample record over as the main window does after a run.
    void HandOverRun(const wchar_t* sampleId, WPARAM flags = 0x100) {
        Record run;
        dwtest::FillSample(run.get(), sampleId);
        run->fromRun = 1;
        run->modified = 0;  // as after the automatic save at the run's end
        EXPECT_EQ(Send(DWM_ADDDATA, flags, reinterpret_cast<LPARAM>(run.get())), 1);
        // The sender may reuse its record at once: it owns nothing any more.
        EXPECT_EQ(run->plotSet.plotCount, 0u);
    }
    HWND Tabs() { return GetDlgItem(window_, IDC_DW_FILETABS); }
    int TabCount() { return static_cast<int>(SendMessageW(Tabs(), TCM_GETITEMCOUNT, 0, 0)); }
    std::wstring Current() { return g_openDataFiles.current ? g_openDataFiles.current->analysis.SampleID : L""; }
    QWidget* TabWidget() { return Inner(Tabs()) ? Inner(Tabs()) : W(Tabs()); }
    void ClickTab(int i) {
        RECT r{};
        SendMessageW(Tabs(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(TabWidget(), Qt::LeftButton, {}, QPoint(r.left + 6, r.top + 6));
        Pump();
    }
};

TEST_F(DataWindowTest, ARunsRecordBecomesTheCurrentFileAndOpenedFilesJoinIt) {
    EXPECT_FALSE(IsWindowVisible(window_));
    HandOverRun(L"Run 1");
    EXPECT_TRUE(IsWindowVisible(window_));
    ASSERT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
    EXPECT_EQ(Current(), L"Run 1");
    EXPECT_EQ(TabCount(), 1);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, IDC_DW_PLOTTABS), TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, IDC_DW_GRAPH), VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 3);

    const std::wstring a = WriteSample(L"first.ch", [](MeasData* md) { dwtest::FillSample(md, L"File A"); });
    const std::wstring b = WriteSample(L"second.ch", [](MeasData* md) { dwtest::FillSample(md, L"File B"); });
    EXPECT_EQ(Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(a.c_str())), 1);
    EXPECT_EQ(Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(b.c_str())), 1);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 3u);
    EXPECT_EQ(Current(), L"File B");
    EXPECT_EQ(TabCount(), 3);
    EXPECT_EQ(SendMessageW(Tabs(), TCM_GETCURSEL, 0, 0), 2);

    // Opening a file again asks; No leaves the set as it was.
    uitest::BoxAnswer() = IDNO;
    EXPECT_EQ(Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(a.c_str())), 1);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 3u);
    EXPECT_FALSE(uitest::Boxes().empty());

    // A click on the first file's tab makes it current.
    ClickTab(0);
    EXPECT_EQ(Current(), L"Run 1");
    EXPECT_EQ(SendMessageW(Tabs(), TCM_GETCURSEL, 0, 0), 0);

    QImage shot = dwtest::Picture(window_);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/data_window_three_files", {.perChannel = 40, .badFraction = 0.02}));
}

// The description and note of a run wider than the "Analysis info" page:
// their rest goes on lines of its own in the value column, never under the
// labels, and the description keeps its first 40 characters whole.
TEST_F(DataWindowTest, LongValuesOnTheAnalysisPageStayInTheValueColumn) {
    Record run;
    dwtest::FillSample(run.get(), L"Demo sample");
    std::wcscpy(run->analysis.Description, L"Two simulated absorbance signals of the demo detector");
    std::wcscpy(run->analysis.Note, L"Baseline taken after a column wash with the demo detector's lamp warm");
    run->fromRun = 1;
    run->modified = 0;
    ASSERT_EQ(Send(DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(run.get())), 1);
    Pump();
    HWND infoTabs = GetDlgItem(window_, IDC_DW_INFOTABS);
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    ASSERT_TRUE(SendMessageW(infoTabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    HWND edit = GetDlgItem(reinterpret_cast<HWND>(item.lParam), IDC_DW_PAGETEXT);
    ASSERT_NE(edit, nullptr);

    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
    text.resize(std::wcslen(text.c_str()));
    std::vector<std::wstring> lines;
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = std::min(text.find(L"\r\n", pos), text.size());
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    // The edit breaks no line of its own: each line it shows is one of ours.
    EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(lines.size())) << text;
    // A line is labelled, the separator, or a value's rest in the value column.
    std::map<std::wstring, std::wstring> values;
    std::wstring label;
    for (const std::wstring& line : lines) {
        if (line.empty() || line.find(L" ====") == 0) continue;
        if (line.rfind(L" \t", 0) == 0) {
            ASSERT_FALSE(label.empty()) << text;
            values[label] += L" " + line.substr(2);
            continue;
        }
        const size_t tab = line.find(L":\t");
        ASSERT_NE(tab, std::wstring::npos) << line;
        label = line.substr(1, tab - 1);
        values[label] = line.substr(tab + 2);
    }
    EXPECT_GT(lines.size(), 14u) << "the long values took no extra lines: " << text;
    EXPECT_EQ(values[L"Description"], L"Two simulated absorbance signals of the ");
    EXPECT_EQ(values[L"Note"], L"Baseline taken after a column wash with the demo detector's lamp warm");
    EXPECT_EQ(values[L"Sample ID"], L"Demo sample");

    QImage shot = dwtest::Picture(window_);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/data_window_long_values", {.perChannel = 40, .badFraction = 0.02}));
}

TEST_F(DataWindowTest, NullAndUnknownHandOversChangeNothing) {
    EXPECT_EQ(Send(DWM_ADDDATA, 0, 0), 1);
    Record r;
    dwtest::FillSample(r.get());
    EXPECT_EQ(Send(DWM_ADDDATA, 2, reinterpret_cast<LPARAM>(r.get())), 1);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 0u);
    EXPECT_EQ(r->plotSet.plotCount, 3u);
    // A file that cannot be read shows its load error and adds nothing.
    const std::wstring missing = dir_.wfile(L"missing.ch");
    EXPECT_EQ(Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(missing.c_str())), 1);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 0u);
    EXPECT_FALSE(uitest::Boxes().empty());
    EXPECT_FALSE(IsWindowVisible(window_));
}

TEST_F(DataWindowTest, CloseUnmodifiedRunsBeforeTakingANewOne) {
    HandOverRun(L"Run 1");
    HandOverRun(L"Run 2");
    g_openDataFiles.current->modified = 1;  // Run 2 edited: it stays
    CH_SelectInSet(&g_openDataFiles, 1);
    Record run;
    dwtest::FillSample(run.get(), L"Run 3");
    run->fromRun = 1;
    EXPECT_EQ(Send(DWM_ADDDATA, 3 | 0x100, reinterpret_cast<LPARAM>(run.get())), 0);
    // Run 1 (unmodified, not current) left; Run 2 and Run 3 remain.
    ASSERT_EQ(CH_GetSetCount(&g_openDataFiles), 2u);
    EXPECT_STREQ(CH_GetFromSet(&g_openDataFiles, 0)->analysis.SampleID, L"Run 2");
    EXPECT_STREQ(CH_GetFromSet(&g_openDataFiles, 1)->analysis.SampleID, L"Run 3");
}

TEST_F(DataWindowTest, CloseAsksForUnsavedRecordsAndCloseAllStopsWhereTheUserKeepsOne) {
    HandOverRun(L"Run 1");
    HandOverRun(L"Run 2");
    HandOverRun(L"Run 3");
    CH_GetFromSet(&g_openDataFiles, 0)->modified = 1;
    EXPECT_EQ(Send(DWM_COUNTUNSAVED, 0, 0), 1);

    // An unmodified record closes without a question.
    uitest::Boxes().clear();
    Send(WM_COMMAND, IDM_FILE_CLOSE, 0);
    EXPECT_TRUE(uitest::Boxes().empty());
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 2u);
    EXPECT_EQ(TabCount(), 2);

    // Close all: Run 2 closes, Run 1 is unsaved and the user keeps it.
    uitest::BoxAnswer() = IDCANCEL;
    EXPECT_EQ(Send(WM_COMMAND, IDM_FILE_CLOSEALL, 0), 1);
    ASSERT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
    EXPECT_EQ(Current(), L"Run 1");
    EXPECT_EQ(uitest::Boxes().size(), 1u);

    // Agreeing to lose it closes it.
    uitest::BoxAnswer() = IDOK;
    EXPECT_EQ(Send(WM_COMMAND, IDM_FILE_CLOSEALL, 0), 0);
    EXPECT_EQ(TabCount(), 0);
    EXPECT_EQ(Send(DWM_COUNTUNSAVED, 0, 0), 0);
}

TEST_F(DataWindowTest, ADoubleClickOnAFileTabClosesThatFile) {
    HandOverRun(L"Run 1");
    HandOverRun(L"Run 2");
    ASSERT_EQ(Current(), L"Run 2");
    RECT r{};
    SendMessageW(Tabs(), TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    ClickTab(0);  // a double click's first click
    QTest::mouseDClick(TabWidget(), Qt::LeftButton, {}, QPoint(r.left + 6, r.top + 6));
    Pump();
    ASSERT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
    EXPECT_STREQ(CH_GetFromSet(&g_openDataFiles, 0)->analysis.SampleID, L"Run 2");
}

TEST_F(DataWindowTest, ClosingTheWindowOnlyHidesIt) {
    HandOverRun(L"Run 1");
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
}

}  // namespace

#include <QFileDialog>

#include <filesystem>

#include "datawin/data_files.h"
#include "datawin/export_dialog.h"
#include "datawin/plot_data_edit.h"
#include "model/station_commands.h"
#include "platform/gui/dialog_driver.h"
#include "support/picture_export.h"

namespace {

// Every data-file dialog of the data window starts in the data folder of
// the settings, also after an export, whose dialog keeps a folder of its own
// and leaves the process in the folder it ended in.
TEST_F(DataWindowTest, FileDialogsStartInTheDataFolderAfterAnExportElsewhere) {
    const std::wstring start = dtest::Cwd();
    DFL_ResetDataFolder();
    DEXP_ResetRemembered();
    std::filesystem::create_directories(dir_.file("data"));
    std::filesystem::create_directories(dir_.file("exports"));
    std::wcscpy(settings_.Data, dir_.wfile(L"data/").c_str());
    HandOverRun(L"Run 1");
    vtest::ChooseFileOfType(dir_.wfile(L"exports/run.mat"), 4);
    SendMessageW(window_, WM_COMMAND, IDM_FILE_EXPORT, 0);
    ASSERT_TRUE(std::filesystem::exists(dir_.file("exports/run.mat")));

    const struct {
        const char* name;
        std::function<void()> open;
    } dialogs[] = {
        {"File/Load...", [&] { SendMessageW(window_, WM_COMMAND, IDM_FILE_LOAD, 0); }},
        {"File/Save as...", [&] { SendMessageW(window_, WM_COMMAND, IDM_FILE_SAVEAS, 0); }},
        {"Save to EMF image...", [&] { SendMessageW(window_, WM_COMMAND, IDM_GRAPH_SAVEEMF, 0); }},
        {"the plot editor's Add...", [&] {
             dwtest::Record temp;
             PlotRecord* plot = nullptr;
             DW_LoadPlotFromFile(nullptr, window_, temp.get(), &plot);
         }},
    };
    for (const auto& d : dialogs) {
        QString folder;
        dtest::Drive([&] {
            auto* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            folder = fd->directory().absolutePath();
            fd->reject();
            return true;
        });
        d.open();
        EXPECT_EQ(folder.toStdString(), std::filesystem::path(dir_.file("data")).string()) << d.name;
    }
    SetCurrentDirectoryW(start.c_str());
}

}  // namespace
