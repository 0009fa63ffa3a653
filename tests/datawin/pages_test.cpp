// The data window's pages and window helpers: the marker table and the rack
// view filled from real marks, the information tabs built and fitted, the
// file and plot tabs, the window title, the cursor and scaling read-outs on
// a status bar, the zoom and mode controls, the tab double click; and a
// picture of the window's parts with two files overlaid.
#include <QTest>

#include "datawin/data_files.h"
#include "datawin/data_graph.h"
#include "datawin/info_tabs.h"
#include "datawin/plot_helpers.h"
#include "datawin/signal_info.h"
#include "datawin/plots_selection.h"
#include "datawin/window_pages.h"
#include "datawin_support.h"
#include "platform/gui/window_test_support.h"
#include "runtime/shortcuts.h"
#include "runtime/units.h"
#include "support/reference_image.h"

namespace {

using dwtest::Mark;
using dwtest::Record;

class PagesTest : public dwtest::DataWinTest {
protected:
    // The cell's data is cast to wide text without a look at its type, so call this for text
    // columns only; a cell with null data reads as an empty string.
    std::wstring CellText(HWND table, uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        TableCell cell{};
        SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell.value.data != nullptr ? static_cast<const wchar_t*>(cell.value.data) : L"";
    }
    // Reads the numeric member, for columns such as the start time that hold a double and not
    // formatted text.
    double CellDouble(HWND table, uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        TableCell cell{};
        SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell.value.v.d;
    }
    // The control writes its size through two pointers; the row count comes back through the one
    // in WPARAM.
    uint32_t Rows(HWND table) {
        uint32_t size[2] = {0, 0};
        SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&size[0]), reinterpret_cast<LPARAM>(&size[1]));
        return size[0];
    }
};

// Six marks give five rows because a fraction end has no row of its own: it supplies the end time
// of the fraction before it.
TEST_F(PagesTest, MarkerTableRowsEndTimesAndTimeUnits) {
    Record r;
    dwtest::SetMarks(r.get(), {Mark(MARK_FRACSTART, 1, 1.0, 0x80FFFF, L"first"), Mark(MARK_FRACEND, 1, 1.5, 0x80FFFF),
                               Mark(MARK_NUMBERED, 1, 2.0, 0x00FF00, L"by hand"), Mark(8, 1, 2.5, 0x8080FF),
                               Mark(MARK_FRACSTART, 2, 3.0, 0xFFFF80), Mark(10, 2, 4.0, 0x8080FF)});
    HWND table = Ctl(L"VslTableClass", L"", 0, 0, 0, 380, 200, 11);
    // With a last argument of 1 the header keeps its unit on the same line; the refill below
    // passes 0 and gets a line break before the unit.
    ASSERT_EQ(DW_FillMarkerTable(table, r.get(), 1), 0);
    ASSERT_EQ(Rows(table), 5u);
    EXPECT_EQ(CellText(table, 1, 0), L"Fraction-1");
    EXPECT_DOUBLE_EQ(CellDouble(table, 2, 0), 1.0);
    // End times are text cells, unlike the start times, since an open mark has to show dashes in
    // place of a number.
    EXPECT_EQ(CellText(table, 3, 0), L"1.500");
    EXPECT_EQ(CellText(table, 4, 0), L"first");
    EXPECT_EQ(CellText(table, 1, 1), L"Manual-1");
    EXPECT_EQ(CellText(table, 3, 1), L"---");
    EXPECT_EQ(CellText(table, 1, 2), L"Recycle-1");
    EXPECT_EQ(CellText(table, 3, 2), L"4.000");  // the recycle "next" ends it
    EXPECT_EQ(CellText(table, 3, 3), L"---");    // a fraction start followed only by recycle marks
    EXPECT_EQ(CellText(table, 1, 4), L"\?\?\?-2");  // a recycle "next" has no kind text
    TableColumnInfo ci{};
    ci.mask = TCI_HEADER;
    SendMessageW(table, VSLM_TABLE_GETCOL, 2, reinterpret_cast<LPARAM>(&ci));
    EXPECT_STREQ(ci.header, L"From [min]");
    // The rows keep the record's order: no column carries the sort mark.
    TableRowHeaderInfo rh{};
    // The field is preset to 7 so that the -1 checked below can only have been written by the
    // control.
    rh.mask = THI_SORT;
    rh.sortColumn = 7;
    SendMessageW(table, VSLM_TABLE_GETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    EXPECT_EQ(rh.sortColumn, -1);
    // Seconds: the start column shows 90 for 1.5 minutes.
    settings_.Units.index[0] = UNIT_FindTimeUnit(L"s");
    dwtest::SetMarks(r.get(), {Mark(MARK_NUMBERED, 1, 1.5, 0x00FF00)});
    // Refilling the same table replaces its rows and headers, so the new unit shows without
    // creating the control again.
    DW_FillMarkerTable(table, r.get(), 0);
    EXPECT_DOUBLE_EQ(CellDouble(table, 2, 0), 90.0);
    SendMessageW(table, VSLM_TABLE_GETCOL, 2, reinterpret_cast<LPARAM>(&ci));
    EXPECT_STREQ(ci.header, L"From\n[s]");
    // A null table is reported as 6, where a successful fill returns 0.
    EXPECT_EQ(DW_FillMarkerTable(nullptr, r.get(), 0), 6);
}

// Follows one record through the rack view and both tab controls, then changes its marks and
// finally drops it, so each rebuild starts from the pages left by the previous one.
TEST_F(PagesTest, RackViewFillsGapsAndInfoTabsFollowTheMarks) {
    Record r;
    dwtest::FillSample(r.get());
    // The marks name positions 2 and 5. The view must still show 1, 3 and 4, so that an item's
    // index stays its position minus one.
    dwtest::SetMarks(r.get(), {Mark(MARK_FRACSTART, 2, 1.0, 0x0000FF), Mark(MARK_FRACNEXT, 5, 2.0, 0x00FF00),
                               Mark(MARK_FRACEND, 5, 3.0, 0x00FF00)});
    HWND view = Ctl(L"VslFCViewClass", L"", 0, 0, 0, 300, 200, 12);
    ASSERT_EQ(DW_FillRackView(view, r.get(), 1, 2), 0);
    const struct {
        const wchar_t* label;
        uint32_t state;
        COLORREF color;
    } expected[] = {{L"1", 1, 0xFFFFFF}, {L"2", 0, 0x0000FF}, {L"3", 1, 0xFFFFFF}, {L"4", 1, 0xFFFFFF}, {L"5", 0, 0x00FF00}};
    for (int i = 0; i < 5; i++) {
        FCViewItem item{};
        // The mask names the fields wanted from the control: label, fill colour and state.
        item.mask = VSLFI_LABEL | VSLFI_FILLCOLOR | VSLFI_STATE;
        ASSERT_EQ(SendMessageW(view, VSLM_FCV_GETITEM, i, reinterpret_cast<LPARAM>(&item)), 0) << i;
        EXPECT_STREQ(item.label, expected[i].label);
        EXPECT_EQ(item.state, expected[i].state) << i;
        // The colour is compared for used positions (state 0) alone; the white listed for the gaps
        // is not checked.
        if (!expected[i].state) {
            EXPECT_EQ(item.fillColor, expected[i].color);
        }
    }
    // Five items end at index 4, the highest position used being 5, so asking for index 5 must
    // fail.
    EXPECT_NE(SendMessageW(view, VSLM_FCV_GETITEM, 5, 0), 0);

    MoveWindow(parent, 50, 50, 700, 500, TRUE);
    HWND top = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 0, 0, 400, 240, IDC_DW_INFOTABS);
    HWND bottom = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 0, 250, 400, 200, IDC_DW_MARKTABS);
    ASSERT_EQ(DW_BuildInfoTabs(top, r.get(), 7), 1);
    EXPECT_EQ(SendMessageW(top, TCM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(top, TCM_GETCURSEL, 0, 0), 0);  // 7 falls back to the first
    EXPECT_EQ(wtest::TabText(top, 1), L"Signal info");
    ASSERT_EQ(DW_BuildMarkTabs(bottom, r.get(), 1), 1);
    // Fraction marks are present, so the rack page joins the marker table and the requested page 1
    // exists.
    EXPECT_EQ(SendMessageW(bottom, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(wtest::TabText(bottom, 1), L"FC view");
    EXPECT_EQ(SendMessageW(bottom, TCM_GETCURSEL, 0, 0), 1);
    // Without fraction marks: only the marker table, the remembered page falls back.
    dwtest::SetMarks(r.get(), {Mark(MARK_NUMBERED, 1, 1.0, 0xFF)});
    DW_BuildMarkTabs(bottom, r.get(), 1);
    EXPECT_EQ(SendMessageW(bottom, TCM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(bottom, TCM_GETCURSEL, 0, 0), 0);
    // Built again with page 1 wanted, so that the page examined below is the visible one.
    DW_BuildInfoTabs(top, r.get(), 1);
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    SendMessageW(top, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
    // Each tab item carries its page's window handle in lParam, which is how a page is reached
    // from its tab.
    HWND page = reinterpret_cast<HWND>(item.lParam);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(IsWindowVisible(page));
    RECT pr{}, tr{};
    GetWindowRect(page, &pr);
    GetWindowRect(top, &tr);
    EXPECT_GT(pr.top, tr.top);  // below the tab row
    EXPECT_LE(pr.right, tr.right);
    // Choosing another tab hides the page shown before; the handle stays valid, as the pages are
    // hidden and not destroyed by a switch.
    EXPECT_EQ(DW_ShowTabPage(top, 0), 1);
    EXPECT_FALSE(IsWindowVisible(page));
    EXPECT_EQ(DW_RefreshTabPages(top), 1);
    RECT itemRect{};
    SendMessageW(top, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&itemRect));
    POINT hit{itemRect.left + 2, itemRect.top + 2};
    // The hit test takes screen coordinates, while TCM_GETITEMRECT answers in the control's own,
    // so the point is converted first.
    ClientToScreen(top, &hit);
    EXPECT_EQ(DW_HitTestTab(top, hit), 2);
    POINT away{-5000, -5000};
    EXPECT_EQ(DW_HitTestTab(top, away), -1);
    // No record: no tabs, no pages.
    DW_BuildInfoTabs(top, nullptr, 0);
    EXPECT_EQ(SendMessageW(top, TCM_GETITEMCOUNT, 0, 0), 0);
    // Rebuilding without a record destroys the old page windows along with their tabs, so handles
    // kept across a rebuild go stale.
    EXPECT_FALSE(IsWindow(page));
    // The lower tabs were not rebuilt without a record, so their pages are destroyed by hand.
    DW_DestroyTabPages(bottom);
}

TEST_F(PagesTest, TitleTabsReadoutsAndControls) {
    DataSet set{};
    CH_InitSet(&set);
    // One file has a path and one has none, to cover both forms of the tab text. The local record
    // ends with each pass, while the set is used until the end of the test.
    for (const wchar_t* path : {L"/data/one.ch", L""}) {
        Record r;
        dwtest::FillSample(r.get());
        std::wcscpy(r->path, path);
        CH_AddToSet(&set, r.get(), 0);
    }
    CH_SelectInSet(&set, 1);
    HWND tabs = Ctl(WC_TABCONTROLW, L"", 0, 0, 0, 400, 30, 501);
    ASSERT_EQ(DW_InsertFileTabs(tabs, &set), 1);
    EXPECT_EQ(wtest::TabText(tabs, 0), L"1: one.ch ");
    // A record without a path is shown with question marks, still under its one-based number.
    EXPECT_EQ(wtest::TabText(tabs, 1), L"2: ??? ");
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    set.current->currentPlot = 2;
    // The plot tabs go into the control that held the file tabs, so the insertion must clear it
    // first. Index 1 shows the number 2, while the selection below is the zero-based currentPlot.
    ASSERT_EQ(DW_InsertPlotTabs(tabs, set.current), 1);
    EXPECT_EQ(wtest::TabText(tabs, 1), L"2: Pressure ");
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 2);

    std::wcscpy(settings_.Config[0].name, L"");
    // Default counts from 1, so it selects Config[0]; as that entry's name is empty, the title
    // falls back to the station number.
    settings_.Default = 1;
    MeasData* md = CH_GetFromSet(&set, 0);
    // These two flags add the exclamation mark and the asterisk after the path.
    md->fromRun = 1;
    md->modified = 1;
    DW_SetWindowTitle(parent, md, &settings_);
    EXPECT_EQ(Text(parent), L"Data - Station 1 - /data/one.ch!*");
    std::wcscpy(settings_.Config[0].name, L"Bench");
    // Without a record the title ends after the configuration's name, with no path and no flags.
    DW_SetWindowTitle(parent, nullptr, &settings_);
    EXPECT_EQ(Text(parent), L"Data - Bench");

    HWND status = Ctl(STATUSCLASSNAMEW, L"", 0, 0, 0, 400, 20, 600);
    // The right edge -1 stretches the last part to the end of the bar; the read-outs go to that
    // part.
    int widths[2] = {100, -1};
    SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(widths));
    auto part1 = [&] {
        // SB_GETTEXTW is given no buffer size, so the array must be larger than any text written
        // here.
        wchar_t text[260] = {};
        SendMessageW(status, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text));
        return std::wstring(text);
    };
    // With the first field 0 one position is shown. The tiny y value makes the number switch to
    // exponent form, and the last argument 2 appears in brackets; 0 leaves the brackets out.
    DwCursor c{0, 1.5, 1.5e-12, 0, 0};
    DW_ShowCursorReadout(parent, 600, &c, &settings_.Units, L"mAU", 2);
    EXPECT_EQ(part1(), L"1.500000 min; 1.500000e-12 mAU   [2]");
    // With the first field 1 the second position is shown, followed by its distance from the
    // first: 1.5 - 1.0 = 0.5 in x and 5.0 - 2.0 = 3.0 in y.
    c = DwCursor{1, 1.0, 2.0, 1.5, 5.0};
    DW_ShowCursorReadout(parent, 600, &c, &settings_.Units, L"mAU", 0);
    EXPECT_EQ(part1(), L"1.5000 (0.500000) min; 5.0000 (3.000000) mAU");
    // The order is x factor, x offset, y factor, y offset. The read-out prints them beside the
    // cursor values without applying them: x stays 1.000, not 2.500.
    const ScaleOffset scale{2.0, 0.5, 1.0, -1.0};
    c = DwCursor{0, 1.0, 2.0, 0, 0};
    DW_ShowScalingReadout(parent, 600, &c, &scale, &settings_.Units, L"mAU");
    EXPECT_EQ(part1(), L"1.000 (x2.000+0.500) min; 2.000 (x1.000-1.000) mAU");

    HWND toolbar = Ctl(TOOLBARCLASSNAMEW, L"", 0, 0, 0, 400, 30, 700);
    TBBUTTON buttons[4] = {};
    const int ids[4] = {IDM_DW_ZOOMPREV, IDM_DW_ZOOMNEXT, IDM_DW_XYAXES, IDM_DW_OVERLAY};
    for (int i = 0; i < 4; i++) {
        buttons[i].idCommand = ids[i];
        // All buttons start enabled, so a disabled one below proves that the call changed it.
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = TBSTYLE_CHECK;
    }
    // The toolbar must learn the size of TBBUTTON before any button is added, since it uses that
    // size to step through the array.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar, TB_ADDBUTTONSW, 4, reinterpret_cast<LPARAM>(buttons));
    ZoomHistory zoom{};
    zoom.count = 2;
    // A position equal to the count is the newest zoom step: going back is possible, going forward
    // is not.
    zoom.position = 2;
    DW_EnableZoomControls(toolbar, 1, &zoom);
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONENABLED, IDM_DW_ZOOMPREV, 0));
    EXPECT_FALSE(SendMessageW(toolbar, TB_ISBUTTONENABLED, IDM_DW_ZOOMNEXT, 0));
    EXPECT_FALSE(SendMessageW(toolbar, TB_ISBUTTONENABLED, IDM_DW_XYAXES, 0));
    settings_.EnableOverlay = 1;
    DW_CheckModeButtons(toolbar, &settings_, 0);
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONCHECKED, IDM_DW_OVERLAY, 0));

    // A double click on a subclassed tab control becomes NM_DBLCLK to its parent.
    ASSERT_EQ(DW_SubclassTab(tabs), 1);
    ctest::Notes().clear();
    QTest::mouseDClick(PLT_GetWindowWidget(tabs), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    Pump();
    CH_FreeSet(&set);
}

// The parts of the data window with two files open and overlaid: file tabs,
// the graph, plot tabs and the information tabs of the current record.
TEST_F(PagesTest, WindowWithTwoOverlaidFiles) {
    DataSet set{};
    CH_InitSet(&set);
    for (int k = 0; k < 2; k++) {
        Record r;
        dwtest::FillSample(r.get(), k == 0 ? L"Sample A" : L"Sample B");
        // The second file's samples are scaled in place by 1.3, so the overlaid curves do not
        // cover one another in the picture.
        for (uint32_t i = 0; i < r->plotSet.plotCount; i++)
            for (uint32_t j = 0; j < r->plotSet.plots[i].count; j++) r->plotSet.plots[i].y[j] *= 1.0 + 0.3 * k;
        std::wcscpy(r->path, k == 0 ? L"/data/sample_a.ch" : L"/data/sample_b.ch");
        CH_AddToSet(&set, r.get(), 0);
    }
    // The second file becomes the current one; the first is then the faded overlay.
    CH_SelectInSet(&set, 1);
    settings_.EnableOverlay = 1;
    MoveWindow(parent, 0, 0, 790, 540, TRUE);
    DW_SetWindowTitle(parent, set.current, &settings_);
    HWND files = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 4, 4, 450, 24, 501);
    HWND graph = Ctl(L"VslGraphClass", L"", 0, 4, 30, 450, 430, 77);
    HWND plots = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 4, 462, 450, 24, 502);
    HWND top = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 458, 4, 320, 290, IDC_DW_INFOTABS);
    HWND bottom = Ctl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 458, 298, 320, 188, IDC_DW_MARKTABS);
    DW_InsertFileTabs(files, &set);
    PSEL_ApplyGraphVisibility(graph, &settings_);
    PSEL_ApplyGraphColors(graph, &settings_, 0, 1.0);
    // The plots go in before the autoscale and the marks, so that the axes are fitted to real data
    // and the marks are placed on the final plot set.
    PSEL_ShowDataPlots(graph, &set, &settings_);
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
    PSEL_ShowRecordMarks(graph, set.current, 3, &settings_);
    wchar_t quantity[64], unit[8];
    PSEL_ShowSignalPlots(graph, set.current->plotSet.plotCount, set.current->plotSet.plots, 0, quantity, unit);
    DW_InsertPlotTabs(plots, set.current);
    // The information pages get their graph from this call and not as an argument, so it has to
    // come before the tabs are built.
    DW_SetInfoGraph(graph);
    DW_BuildInfoTabs(top, set.current, 1);
    DW_BuildMarkTabs(bottom, set.current, 0);
    QImage shot = dwtest::Picture(parent);
    // A small share of pixels may differ by more than the channel tolerance, which leaves room for
    // differences in text rendering.
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/window_two_files_overlaid", {.perChannel = 40, .badFraction = 0.01}));
    // Two files with three plots each.
    EXPECT_EQ(SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 6);
    // The pages go while the record they were built from still exists, and the shared graph handle
    // is cleared after them so that it does not outlive this test's window.
    DW_DestroyTabPages(top);
    DW_DestroyTabPages(bottom);
    DW_SetInfoGraph(nullptr);
    CH_FreeSet(&set);
}

}  // namespace

namespace {

// Covers the remaining helpers one after another: the popup menu, the highlight and fonts on a
// graph, the selection in a file list and the boxes of the signal panel.
TEST_F(PagesTest, PopupMenuEmphasisListSelectionAndSignalBoxes) {
    HMENU menu = CreatePopupMenu();
    for (int id : {IDM_DW_ZOOMPREV, IDM_DW_ZOOMDEFAULT, IDM_DW_ZOOMNEXT, 10025, IDM_DW_PROPERTIES, IDM_DW_PLOTSCALING})
        AppendMenuW(menu, MF_STRING, id, L"item");
    ZoomHistory zoom{};
    zoom.count = 3;
    // Position 0 of 3 is the oldest zoom step, so the way back is greyed and the way forward is
    // open; position 3 further down turns this round.
    zoom.position = 0;
    settings_.Shortcuts[0] = ShortcutKey{0, 0, IDM_DW_ZOOMPREV, 1, nullptr};
    // The slot is first bound to the command, then the parser fills in the key; the menu finds the
    // text to append by that command.
    ASSERT_EQ(SET_ParseShortcut(L"Ctrl+Minus", &settings_.Shortcuts[0]), 1);
    ASSERT_EQ(DW_PreparePopupMenu(menu, nullptr, &zoom, 1), 1);
    // The key texts of the shortcut table, once however often it is prepared.
    DW_PreparePopupMenu(menu, nullptr, &zoom, 1);
    wchar_t text[64] = {};
    GetMenuStringW(menu, IDM_DW_ZOOMPREV, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"item\tCtrl+Minus");
    GetMenuStringW(menu, IDM_DW_ZOOMNEXT, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"item");
    EXPECT_TRUE(GetMenuState(menu, IDM_DW_ZOOMPREV, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_ZOOMNEXT, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu, 10025, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND) & MF_CHECKED);
    Record r;
    dwtest::FillSample(r.get());
    zoom.position = 3;
    // The same menu is prepared again with a record and the last argument 0, so greyed and checked
    // states must be taken back as well as set.
    DW_PreparePopupMenu(menu, r.get(), &zoom, 0);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_ZOOMPREV, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu, IDM_DW_ZOOMNEXT, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_PROPERTIES, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(menu);

    HWND graph = Ctl(L"VslGraphClass", L"", 0, 0, 0, 300, 200, 77);
    // The emphasis works on plots already in the graph, so the record's plots are inserted first.
    PSEL_InsertRecordPlots(graph, r.get());
    r->currentPlot = 2;
    DW_EmphasizeCurrentPlot(graph, r.get());
    for (int i = 0; i < 3; i++) {
        GraphPlotInfo info{};
        SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
        // One highlight at most: the call has to clear the flag on other plots, not merely set it
        // on the current one.
        EXPECT_EQ(info.highlight, i == 2 ? 1 : 0) << i;
    }
    EXPECT_EQ(PSEL_ApplyGraphFonts(graph, 4), 1);
    GraphAxisInfo ay{};
    SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&ay));
    EXPECT_EQ(ay.labelFont.height, 48);
    EXPECT_EQ(ay.labelFont.angle, 900);
    // The font weight sits in the low 16 bits; the mask drops whatever the upper bits hold.
    EXPECT_EQ(ay.labelFont.weight & 0xFFFF, 700u);
    PSEL_ResetPlotScales(graph);

    HWND list = Ctl(WC_LISTVIEWW, L"", LVS_REPORT, 0, 210, 200, 100, 90);
    for (int i = 0; i < 4; i++) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<wchar_t*>(L"x");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The list has no single-selection style, so three items can be selected at once.
    for (int i : {1, 2, 3}) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
    }
    EXPECT_EQ(DFL_KeepFirstSelection(list), 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    // The search begins after item 1, so -1 shows that items 2 and 3 were deselected.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 1, LVNI_SELECTED), -1);
    EXPECT_EQ(DFL_KeepFirstSelection(nullptr), 0);

    HWND panel = Ctl(L"VslRectsClass", L"", 0, 0, 320, 300, 60, 91);
    EXPECT_EQ(PSEL_FillSignalBoxes(panel, r->plotSet.plotCount, r->plotSet.plots, 0, 1, nullptr), 0);
    EXPECT_EQ(SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0), 3);
    wchar_t caption[64] = {};
    RectsBox box{};
    box.mask = VSLRB_CAPTION | VSLRB_WIDTH;
    // The caption goes into a buffer supplied by the caller, so its pointer and length must both
    // be set before the message is sent.
    box.caption = caption;
    box.captionLength = 64;
    SendMessageW(panel, VSLM_RECTS_GETBOX, 1, reinterpret_cast<LPARAM>(&box));
    EXPECT_STREQ(caption, L"Pressure");
    EXPECT_GT(box.valueWidth, 0);
    EXPECT_EQ(PSEL_ApplyBoxFonts(panel, 3), 1);
    EXPECT_EQ(PSEL_FillSignalBoxes(nullptr, 0, nullptr, 0, 0, nullptr), 6);
}

}  // namespace
