// The data window's Operation menu in the window itself: its layout, the
// mark show modes redrawing the graph's marks, the mark table and an
// inserted mark, each service tool reached with the current record (or with
// none) and the rebuild after the tools that change plots, the application
// lock and the rights of the file commands.
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include "data_window_fixture.h"
#include "datawin/data_window_layout.h"
#include "datawin/data_window_menu.h"
#include "datawin/window_pages.h"
#include "runtime/shortcuts.h"
#include "veltar/resources/datatools_res.h"
#include "services/user_accounts.h"

namespace {

using dwtest::Record;

class DataWindowMenuTest : public dwtest::DataWindowFixture {
protected:
    void TearDown() override {
        DW_SetUserDb(nullptr);
        DW_SetReportPrinter(nullptr);
        USR_FreeDb(&users_);
        DataWindowFixture::TearDown();
    }
    void Command(int id) { SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    // A sample record (three plots, seven marks) as the current file.
    void OpenSample() {
        Record run;
        dwtest::FillSample(run.get(), L"Run 1");
        SendMessageW(window_, DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(run.get()));
        ASSERT_NE(g_openDataFiles.current, nullptr);
    }
    int GraphMarks() { return static_cast<int>(SendMessageW(Graph(), VSLM_GRAPH_GETMARKCOUNT, 0, 0)); }
    int GraphAreas() { return static_cast<int>(SendMessageW(Graph(), VSLM_GRAPH_GETAREACOUNT, 0, 0)); }
    int PlotTabs() {
        return static_cast<int>(SendMessageW(GetDlgItem(window_, IDC_DW_PLOTTABS), TCM_GETITEMCOUNT, 0, 0));
    }
    void ClickPlotTab(int i) {
        HWND tabs = GetDlgItem(window_, IDC_DW_PLOTTABS);
        RECT r{};
        SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(Inner(tabs) ? Inner(tabs) : W(tabs), Qt::LeftButton, {}, QPoint(r.left + 6, r.top + 6));
        Pump();
    }
    std::vector<std::wstring> BoxTexts() {
        std::vector<std::wstring> texts;
        for (const uitest::Box& b : uitest::Boxes()) texts.push_back(b.text);
        uitest::Boxes().clear();
        return texts;
    }
    // One account, logged in, with these rights.
    void LogIn(uint32_t access, bool locked = false) {
        users_.users = static_cast<UserRecord*>(std::calloc(1, sizeof(UserRecord)));
        users_.count = 1;
        std::wcscpy(users_.users[0].name, L"tech");
        users_.users[0].access = USRA_ENABLED | access;
        users_.current = users_.users;
        users_.locked = locked ? 1 : 0;
        DW_SetUserDb(&users_);
    }
    UserDb users_{};
};

std::wstring ItemLabel(HMENU menu, int position) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
    return text;
}

std::vector<int> ItemIds(HMENU menu) {
    std::vector<int> ids;
    for (int i = 0; i < GetMenuItemCount(menu); i++) ids.push_back(static_cast<int>(GetMenuItemID(menu, i)));
    return ids;
}

TEST_F(DataWindowMenuTest, OperationMenuHoldsMarksAndTools) {
    HMENU bar = GetMenu(window_);
    ASSERT_EQ(GetMenuItemCount(bar), 3);
    EXPECT_EQ(ItemLabel(bar, 0), L"File");
    EXPECT_EQ(ItemLabel(bar, 1), L"Operation");
    EXPECT_EQ(ItemLabel(bar, 2), L"Graph");
    HMENU operation = GetSubMenu(bar, 1);
    ASSERT_EQ(GetMenuItemCount(operation), 5);
    EXPECT_EQ(ItemLabel(operation, 0), L"Process marks");
    EXPECT_EQ(ItemIds(GetSubMenu(operation, 0)), std::vector<int>({10502, 10503, 10505, 10504, 10506, 10507, 10508}));
    EXPECT_EQ(ItemLabel(GetSubMenu(operation, 0), 3), L"Show by time");
    EXPECT_EQ(ItemLabel(operation, 1), L"Show mark table");
    EXPECT_EQ(ItemLabel(operation, 2), L"Insert mark");
    EXPECT_TRUE(GetMenuState(operation, 3, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(ItemLabel(operation, 4), L"TAVO's");
    HMENU tools = GetSubMenu(operation, 4);
    std::vector<int> ids = ItemIds(tools);
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end() - 1),
              std::vector<int>({10601, 10602, 10603, 10605, 10606, 10610, 10615, 10607}));
    EXPECT_EQ(ItemLabel(tools, 0), L"Print the calibration protocol for RQ12/RQ10+");
    EXPECT_EQ(ItemLabel(tools, 7), L"Filter thermometer data");
    EXPECT_EQ(ItemLabel(tools, 8), L"Testing");
    EXPECT_EQ(ItemIds(GetSubMenu(tools, 8)), std::vector<int>({10604}));
    EXPECT_EQ(ItemLabel(GetSubMenu(tools, 8), 0), L"Add time difference");

    // The mark table needs a record; Batch processing does nothing and stays grey.
    EXPECT_TRUE(GetMenuState(bar, IDM_DW_MARKTABLE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(bar, IDM_FILE_BATCH, MF_BYCOMMAND) & MF_GRAYED);
    OpenSample();
    EXPECT_FALSE(GetMenuState(bar, IDM_DW_MARKTABLE, MF_BYCOMMAND) & MF_GRAYED);
}

// The window's menus carry the key texts of the program's shortcut table,
// as the station window's menus do; commands the window has no item for are
// passed over.
class DataWindowShortcutTest : public dwtest::DataWinTest {};

TEST_F(DataWindowShortcutTest, MenuItemsShowTheirShortcutTexts) {
    const struct {
        const wchar_t* key;
        int command;
    } keys[] = {{L"Alt+L", IDM_FILE_LOAD},        {L"Alt+P", IDM_DW_PRINT},       {L"Alt+H", IDM_DW_HIDE},
                {L"Ctrl+G", IDM_DW_PROPERTIES},   {L"Ctrl+P", IDM_DW_PLOTSSELECTION}, {L"Ctrl+O", IDM_DW_OVERLAY},
                {L"F12", IDM_DW_PLOTSCALING},     {L"Alt+R", 10242}};
    int entry = 0;
    for (const auto& k : keys) {
        settings_.Shortcuts[entry].command = static_cast<uint16_t>(k.command);
        ASSERT_EQ(SET_ParseShortcut(k.key, &settings_.Shortcuts[entry++]), 1) << k.command;
    }
    HWND window = DW_CreateDataWindow(nullptr);
    ASSERT_NE(window, nullptr);
    HMENU bar = GetMenu(window);
    auto text = [bar](int id) {
        wchar_t buf[128] = {};
        GetMenuStringW(bar, static_cast<UINT>(id), buf, 128, MF_BYCOMMAND);
        return std::wstring(buf);
    };
    EXPECT_EQ(text(IDM_FILE_LOAD), L"Load...\tAlt+L");
    EXPECT_EQ(text(IDM_DW_PRINT), L"Print...\tAlt+P");
    EXPECT_EQ(text(IDM_DW_HIDE), L"Hide window\tAlt+H");
    EXPECT_EQ(text(IDM_DW_PROPERTIES), L"Properties...\tCtrl+G");
    EXPECT_EQ(text(IDM_DW_PLOTSSELECTION), L"Plots selection...\tCtrl+P");
    EXPECT_EQ(text(IDM_DW_OVERLAY), L"Overlay mode\tCtrl+O");
    EXPECT_EQ(text(IDM_DW_PLOTSCALING), L"Plot scaling mode\tF12");
    EXPECT_EQ(text(IDM_FILE_SAVEAS), L"Save as...");  // no key of its own
    DestroyWindow(window);
}

TEST_F(DataWindowMenuTest, MarkShowModesAreStoredAndRedrawTheMarks) {
    settings_.DataMarkShowMode = 3;
    OpenSample();
    HMENU bar = GetMenu(window_);
    EXPECT_TRUE(GetMenuState(bar, IDM_DW_MARKS_INDEX, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(GraphMarks(), 7);
    const struct {
        int id, mode, marks;
        bool spans;
    } cases[] = {
        {IDM_DW_MARKS_HIDE, 0, 0, false},   {IDM_DW_MARKS_LINES, 1, 7, false}, {IDM_DW_MARKS_TIME, 2, 7, false},
        {IDM_DW_MARKS_SIGNAL, 6, 7, true},  {IDM_DW_MARKS_INDEX, 3, 7, false}, {IDM_DW_MARKS_BOTH, 4, 7, false},
        {IDM_DW_MARKS_COMMENT, 5, 7, false}, {IDM_DW_MARKS_HIDE, 0, 0, false},
    };
    for (const auto& c : cases) {
        Command(c.id);
        EXPECT_EQ(settings_.DataMarkShowMode, c.mode) << c.id;
        EXPECT_EQ(GraphMarks(), c.marks) << c.id;
        EXPECT_EQ(GraphAreas() > 0, c.spans) << c.id;
        for (int id = IDM_DW_MARKS_HIDE; id <= IDM_DW_MARKS_SIGNAL; id++) {
            EXPECT_EQ((GetMenuState(bar, static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED) != 0, id == c.id)
                << c.id << " " << id;
        }
    }
    // The mode outlives a rebuild of the window's views.
    SendMessageW(window_, DWM_REFRESH, 0, 0);
    EXPECT_EQ(GraphMarks(), 0);
}

// Spans shown by signal lie under the selected plot: a click on another
// plot's tab draws them anew under that plot.
TEST_F(DataWindowMenuTest, SpansShownBySignalFollowThePlotTabs) {
    OpenSample();
    Command(IDM_DW_MARKS_SIGNAL);
    auto firstSpanStart = [&] {
        GraphAreaInfo a{};
        SendMessageW(Graph(), VSLM_GRAPH_GETAREA, 0, reinterpret_cast<LPARAM>(&a));
        return a.data.startY;
    };
    ASSERT_GT(GraphAreas(), 0);
    // The first fraction starts at 1.5 min: Absorbance is about 1.5 there, Pressure 10.75.
    EXPECT_NEAR(firstSpanStart(), 1.5 + 40 * std::exp(-std::pow(0.5 / 0.2, 2)) + 25 * std::exp(-std::pow(2.5 / 0.3, 2)),
                1e-3);
    ClickPlotTab(1);
    EXPECT_EQ(g_openDataFiles.current->currentPlot, 1u);
    EXPECT_NEAR(firstSpanStart(), 10.75, 1e-9);
}

TEST_F(DataWindowMenuTest, InsertMarkAndMarkTableWorkOnTheCurrentRecord) {
    settings_.MarkStyleMan.color = RGB(12, 34, 56);
    Command(IDM_DW_INSERTMARK);  // no record: no dialog
    Command(IDM_DW_MARKTABLE);
    EXPECT_TRUE(uitest::Boxes().empty());
    OpenSample();
    std::wstring comment;
    dwtest::OnDialog(L"Insert mark", [&](HWND d) {
        wchar_t text[64] = {};
        GetDlgItemTextW(d, IDC_IM_COMMENT, text, 64);
        comment = text;
        SetDlgItemTextW(d, IDC_IM_TIME, L"2.25");
        dwtest::Click(d, IDOK);
    });
    Command(IDM_DW_INSERTMARK);
    EXPECT_EQ(comment, L"Mark 7");
    MeasData* md = g_openDataFiles.current;
    ASSERT_EQ(md->plotSet.markCount, 8u);
    const MarkRecord* added = nullptr;
    for (uint32_t i = 0; i < md->plotSet.markCount; i++) {
        if (md->plotSet.marks[i].time == 2.25) added = &md->plotSet.marks[i];
    }
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->color, RGB(12, 34, 56));
    EXPECT_EQ(GraphMarks(), 8);  // redrawn at once

    int rows = -1;
    dwtest::OnDialog(L"Mark table - ", [&](HWND d) {
        rows = static_cast<int>(SendMessageW(GetDlgItem(d, IDC_MT_LIST), LVM_GETITEMCOUNT, 0, 0));
        EndDialog(d, IDCANCEL);
    });
    Command(IDM_DW_MARKTABLE);
    EXPECT_EQ(rows, 8);
}

// "Insert mark" is modal to the data window: the window takes no clicks
// while it is open (the record it inserts into cannot be closed under it),
// and Esc in the field it opens on cancels it like "Cancel".
TEST_F(DataWindowMenuTest, InsertMarkHoldsTheWindowAndEscCancelsIt) {
    ShowWindow(window_, SW_SHOW);
    OpenSample();
    settings_.EnableOverlay = 0;
    const int32_t modified = g_openDataFiles.current->modified;
    int step = 0;
    bool windowEnabled = true, stillOpen = false;
    std::wstring focused;
    dtest::Drive([&] {
        HWND d = dwtest::ActiveTitled(L"Insert mark");
        if (step == 0) {
            if (d == nullptr) return false;
            step = 1;
            windowEnabled = IsWindowEnabled(window_) != FALSE;
            // A click on the window's "Overlay mode" button goes nowhere.
            HWND bar = GetDlgItem(window_, IDC_DW_TOOLBAR);
            RECT r{};
            SendMessageW(bar, TB_GETITEMRECT,
                         static_cast<WPARAM>(SendMessageW(bar, TB_COMMANDTOINDEX, IDM_DW_OVERLAY, 0)),
                         reinterpret_cast<LPARAM>(&r));
            QTest::mouseClick(W(bar), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
            Pump(10);
            HWND focus = GetFocus();
            focused = focus == GetDlgItem(d, IDC_IM_TIME) ? L"time" : L"other";
            // Left to the dialog's own loop, which hands keys to its manager.
            QTest::keyClick(Inner(focus), Qt::Key_Escape);
            return false;
        }
        // The dialog's loop has had the key; a dialog still open ignored it.
        stillOpen = d != nullptr;
        if (d != nullptr) {
            dwtest::Click(d, IDCANCEL);
            PostMessageW(d, WM_NULL, 0, 0);
        }
        return true;
    });
    Command(IDM_DW_INSERTMARK);
    EXPECT_EQ(step, 1);
    EXPECT_FALSE(windowEnabled);
    EXPECT_EQ(settings_.EnableOverlay, 0);
    EXPECT_EQ(focused, L"time");
    EXPECT_FALSE(stillOpen) << "Esc left the dialog open";
    EXPECT_EQ(g_openDataFiles.current->plotSet.markCount, 7u);
    EXPECT_EQ(g_openDataFiles.current->modified, modified);
    EXPECT_TRUE(IsWindowEnabled(window_));
}

// Each tool, without a record and with one that suits none of them: the
// tools that need a record say "Invalid input data." only when given one,
// so the box shows which record reached the tool.
TEST_F(DataWindowMenuTest, EveryToolIsReachedWithTheCurrentRecord) {
    const std::wstring invalid = L"Invalid input data.";
    const struct {
        int id;
        bool boxWithoutRecord;
    } tools[] = {{IDM_SVT_OVEN, false}, {IDM_SVT_GANTRO, false}, {IDM_SVT_WEZO, false},
                 {IDM_SVT_ZELM, true},  {IDM_SVT_FULCRO, true},  {IDM_SVT_EMC, false},
                 {IDM_SVT_ZIV, false},  {IDM_SVT_THERMOMETER, true}};
    for (const auto& t : tools) {
        Command(t.id);
        EXPECT_EQ(BoxTexts(), t.boxWithoutRecord ? std::vector<std::wstring>{invalid} : std::vector<std::wstring>{})
            << t.id;
    }
    Command(IDM_SVT_TIMEDIFF);  // no record: no plot choice
    EXPECT_TRUE(BoxTexts().empty());

    OpenSample();
    for (const auto& t : tools) {
        Command(t.id);
        EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{invalid}) << t.id;
        EXPECT_EQ(uitest::Boxes().size(), 0u);
    }
    int listed = -1;
    dwtest::OnDialog(L"Add time difference", [&](HWND d) {
        listed = static_cast<int>(SendMessageW(GetDlgItem(d, IDC_SP_LIST), LB_GETCOUNT, 0, 0));
        dwtest::Click(d, IDCANCEL);
    });
    Command(IDM_SVT_TIMEDIFF);
    EXPECT_EQ(listed, 3);
}

// The EMC report takes the selected plot tab: the detector's plot it reads
// follows the tab clicked last.
TEST_F(DataWindowMenuTest, EmcReportReadsThePlotOfTheSelectedTab) {
    Record sweep;
    const std::vector<double> freq = {100, 100, 200, 200, 300, 300, 400, 400, 500, 500};
    std::vector<double> line(freq.size()), bump(freq.size()), x(freq.size());
    for (size_t i = 0; i < freq.size(); i++) {
        x[i] = 0.1 * i;
        line[i] = freq[i] / 10;
        bump[i] = line[i] + (freq[i] == 300 ? 4 : 0) + 0.05 * (freq[i] / 100);
    }
    dwtest::EmcSweep(sweep.get(), freq, line);
    ASSERT_EQ(CH_AddPlot(sweep.get(), L"Signal 2", L"", L"UV signal 2", L"absorbance", L"mAU", nullptr, 1, x.size(),
                         x.data(), bump.data()),
              0);
    sweep->plotSet.plots[2].deviceIndex = 1;
    SendMessageW(window_, DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(sweep.get()));
    ASSERT_EQ(PlotTabs(), 3);
    for (const auto& [tab, verdict] : {std::pair{0, L"PASSED"}, std::pair{2, L"FAILED"}}) {
        ClickPlotTab(tab);
        std::wstring result;
        dwtest::OnDialog(L"EMC test report", [&](HWND d) {
            wchar_t text[64] = {};
            GetDlgItemTextW(d, IDC_CP_RESULT, text, 64);
            result = text;
            dwtest::Click(d, IDCANCEL);
        });
        Command(IDM_SVT_EMC);
        EXPECT_EQ(result, verdict) << tab;
    }
}

// The window rebuilds from its file list after the three tools that add or
// change plots, whatever they did, and after no other.
TEST_F(DataWindowMenuTest, ToolsThatChangePlotsRebuildTheWindow) {
    OpenSample();
    const struct {
        int id;
        bool rebuilds;
    } tools[] = {{IDM_SVT_OVEN, false}, {IDM_SVT_GANTRO, false}, {IDM_SVT_WEZO, false}, {IDM_SVT_ZELM, true},
                 {IDM_SVT_FULCRO, false}, {IDM_SVT_EMC, false}, {IDM_SVT_ZIV, false}, {IDM_SVT_THERMOMETER, true},
                 {IDM_SVT_TIMEDIFF, true}};
    for (const auto& t : tools) {
        // A plot the window has not shown yet: only a rebuild gives it a tab.
        MeasData* md = g_openDataFiles.current;
        dwtest::AddPlot(md, L"Late", L"voltage", L"V", 3, 0, 1, [](double x) { return x; });
        if (t.id == IDM_SVT_TIMEDIFF)
            dwtest::OnDialog(L"Add time difference", [](HWND d) { dwtest::Click(d, IDCANCEL); });
        Command(t.id);
        EXPECT_EQ(PlotTabs(), static_cast<int>(md->plotSet.plotCount) - (t.rebuilds ? 0 : 1)) << t.id;
        SendMessageW(window_, DWM_REFRESH, 0, 0);
        uitest::Boxes().clear();
    }
}

// A tool run through the window: the chosen plot's interval plot joins the
// record and the window shows it.
TEST_F(DataWindowMenuTest, AddTimeDifferenceRunsOnTheCurrentRecord) {
    OpenSample();
    dwtest::OnDialog(L"Add time difference", [](HWND d) {
        SendMessageW(GetDlgItem(d, IDC_SP_LIST), LB_SETSEL, FALSE, -1);
        SendMessageW(GetDlgItem(d, IDC_SP_LIST), LB_SETSEL, TRUE, 1);
        dwtest::Click(d, IDOK);
    });
    Command(IDM_SVT_TIMEDIFF);
    MeasData* md = g_openDataFiles.current;
    ASSERT_EQ(md->plotSet.plotCount, 4u);
    const PlotRecord& td = md->plotSet.plots[3];
    EXPECT_STREQ(td.label, L"Td_Pressure");
    // Pressure is sampled every 0.1 min: every interval is 6000 ms.
    ASSERT_GT(td.count, 2u);
    EXPECT_NEAR(td.y[td.count - 1], 6000.0, 1e-6);
    EXPECT_EQ(PlotTabs(), 4);
}

TEST_F(DataWindowMenuTest, ALockedApplicationRefusesEveryCommandButHide) {
    settings_.DataMarkShowMode = 3;
    OpenSample();
    ShowWindow(window_, SW_SHOW);
    LogIn(USRA_EXPORTDATA, /*locked=*/true);
    const std::wstring locked = L"Application is locked. You have to unlock it first!";
    for (int id : {IDM_DW_MARKS_HIDE, IDM_DW_INSERTMARK, IDM_DW_MARKTABLE, IDM_SVT_THERMOMETER, IDM_SVT_TIMEDIFF,
                   IDM_FILE_CLOSE, IDM_FILE_EXPORT, IDM_DW_SHOWALL}) {
        Command(id);
        EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{locked}) << id;
    }
    EXPECT_EQ(settings_.DataMarkShowMode, 3);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
    Command(IDM_DW_HIDEMENU);
    Command(IDM_DW_HIDE);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_FALSE(IsWindowVisible(window_));

    users_.locked = 0;
    Command(IDM_DW_MARKS_HIDE);
    EXPECT_EQ(settings_.DataMarkShowMode, 0);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DataWindowMenuTest, FileCommandsNeedTheirRights) {
    OpenSample();
    LogIn(USRA_PRINT);
    const struct {
        int id;
        const wchar_t* text;
    } cases[] = {{IDM_FILE_EXPORT, L"export data"}, {IDM_FILE_SAVEAS, L"save data"}, {IDM_FILE_IMPORT, L"import data"}};
    for (const auto& c : cases) {
        Command(c.id);  // no file dialog opens: the test would hang in it
        ASSERT_EQ(uitest::Boxes().size(), 1u) << c.id;
        EXPECT_EQ(uitest::Boxes()[0].caption, L"Access denied");
        EXPECT_NE(uitest::Boxes()[0].text.find(c.text), std::wstring::npos) << c.id;
        uitest::Boxes().clear();
    }
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
}

// What the report printer was handed.
struct PrintCall {
    int calls = 0;
    bool dc = false;
    int32_t margins[4]{};
    HWND graph = nullptr;
    const MeasData* md = nullptr;
    int overlay = -1;
};
PrintCall g_printed;

int RecordPrint(HWND, HDC dc, const int32_t margins[4], HWND graph, MeasData* md, int overlay) {
    g_printed.calls++;
    g_printed.dc = dc != nullptr;
    std::copy(margins, margins + 4, g_printed.margins);
    g_printed.graph = graph;
    g_printed.md = md;
    g_printed.overlay = overlay;
    DeleteDC(dc);
    return 0;
}

// Print hands the current record, the graph, the margins and the overlay
// flag to the program's report printer on the printer the user picked; it
// is offered only with a printer and needs the print right.
TEST_F(DataWindowMenuTest, PrintHandsTheCurrentRecordToTheReportPrinter) {
    OpenSample();
    HMENU menu = GetMenu(window_);
    EXPECT_TRUE(GetMenuState(menu, IDM_DW_PRINT, MF_BYCOMMAND) & MF_GRAYED);
    g_printed = PrintCall{};
    DW_SetReportPrinter(RecordPrint);
    SendMessageW(window_, DWM_REFRESH, 2, 0);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_PRINT, MF_BYCOMMAND) & MF_GRAYED);
    settings_.Landscape = 1;
    settings_.MarginsMM[0] = 1500;
    settings_.EnableOverlay = 1;
    const std::wstring pdf = dir_.wfile(L"report.pdf");
    PLT_SetPrintToPdf(pdf.c_str());
    bool landscape = false;
    dtest::Drive([&] {
        auto* d = dtest::Modal<QPrintDialog>();
        if (!d) return false;
        landscape = d->printer()->pageLayout().orientation() == QPageLayout::Landscape;
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    Command(IDM_DW_PRINT);
    PLT_SetPrintToPdf(nullptr);
    EXPECT_TRUE(landscape);
    EXPECT_EQ(settings_.Landscape, 1);
    ASSERT_EQ(g_printed.calls, 1);
    EXPECT_TRUE(g_printed.dc);
    EXPECT_EQ(g_printed.md, g_openDataFiles.current);
    EXPECT_EQ(g_printed.graph, Graph());
    EXPECT_EQ(g_printed.margins[0], 1500);
    EXPECT_EQ(g_printed.margins[1], 1000);
    EXPECT_EQ(g_printed.overlay, 1);

    // Without the right: the access-denied message and no print dialog.
    LogIn(0);
    uitest::Boxes().clear();
    Command(IDM_DW_PRINT);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].caption, L"Access denied");
    EXPECT_EQ(g_printed.calls, 1);
}

}  // namespace
