// The data window as the program uses it: a finished analysis's record handed
// over becomes the current file, files opened by path join it, the file tabs
// switch the current record under a real mouse click, and files close with
// and without the not-saved question; a picture of the window with records.
#include <QTest>

#include "data_window_fixture.h"
#include "datawin/info_tabs.h"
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
