// "Graph advance settings" and "Offset and scale settings": values typed
// into the validated edits, OK and Cancel, the plots of a real graph.
#include "app/graph_dialogs.h"

#include "app_test_support.h"
#include "../../veltar/resources/datawin_res.h"
#include "../../veltar/resources/methoddlg_res.h"

namespace {

using apptest::Inner;
using apptest::Pump;

// Drives the two graph settings dialogs as a user would: steps queued beforehand type, click and
// close the modal dialog, and the test then checks what was left behind. The advance dialog gets a
// GraphAdvance record through its init parameter and writes to it on OK, so its results are read
// from the record. The offset and scale dialog gets a graph window instead, so its results are
// read back from the graph's plots. Both tests also compare a picture of the dialog taken just
// before OK.
class GraphDialogs : public apptest::AppTest {
protected:
    // Sends real key events to the inner widget instead of setting the window text, so the input
    // takes the path that typing does.
    static void Retype(HWND d, int id, const std::string& text) {
        // The typed text replaces the whole field.
        SetFocus(GetDlgItem(d, id));
        Pump(5);
        // Selects the old text first; otherwise the keys would be added to it, and 0.25 typed into
        // a field holding 0.1 would give some other number.
        QTest::keyClick(Inner(GetDlgItem(d, id)), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Inner(GetDlgItem(d, id)), QString::fromStdString(text));
    }
};

TEST_F(GraphDialogs, AdvanceOkStoresTypedValuesAndCancelNothing) {
    GraphAdvance adv{0, 1.5, 0.1, 2.0, 1};
    // The steps must be queued before DialogBoxParamW, which returns only once the dialog has
    // closed.
    apptest::InDialog({[](HWND d) {
                           // Mode 0 leaves the resize field open and greys the step field; the
                           // click on the mode box swaps the two.
                           EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_ADV_RESIZE)));
                           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_ADV_STEP)));
                           apptest::Click(d, IDC_ADV_MOVEMODE);
                           return true;
                       },
                       [](HWND d) {
                           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_ADV_RESIZE)));
                           EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_ADV_STEP)));
                           Retype(d, IDC_ADV_STEP, "0.25");
                           apptest::Click(d, IDC_ADV_UNDERTEXT);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Shot(d, "graph_advance_dialog");
                           apptest::Click(d, IDC_GDLG_OK);
                           return true;
                       }});
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_GRAPHADVANCE), nullptr, APP_GraphAdvanceDlgProc,
                              reinterpret_cast<LPARAM>(&adv)),
              0);
    EXPECT_EQ(adv.MoveMode, 1);
    EXPECT_EQ(adv.UnderText, 0);
    EXPECT_DOUBLE_EQ(adv.MoveStepParam, 0.25);
    // The resize field was greyed when OK was clicked, yet its starting value of 1.5 has to
    // survive.
    EXPECT_DOUBLE_EQ(adv.ResizeParam, 1.5);
    EXPECT_TRUE(apptest::ShotMatches("graph_advance_dialog"));

    // The second round starts from mode 1, so the click turns it to 0 in the dialog only, and
    // Cancel must leave the record at 1.
    const GraphAdvance before = adv;
    apptest::InDialog({[](HWND d) {
        apptest::Click(d, IDC_ADV_MOVEMODE);
        apptest::Click(d, IDCANCEL);
        return true;
    }});
    DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_GRAPHADVANCE), nullptr, APP_GraphAdvanceDlgProc,
                    reinterpret_cast<LPARAM>(&adv));
    EXPECT_EQ(adv.MoveMode, before.MoveMode);
}

TEST_F(GraphDialogs, OffsetAndScaleWorkOnTheSelectedPlot) {
    HWND graph = CreateWindowExW(0, L"VslGraphClass", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                 nullptr, g_hInstance, nullptr);
    ASSERT_NE(graph, nullptr);
    for (const wchar_t* name : {L"UV 254", L"Pressure"}) {
        // No scale is given here, so both plots start with the graph's own default.
        GraphPlotInfo p{};
        p.mask = VSLGP_NAME | VSLGP_VISIBLE;
        p.visible = 1;
        wcscpy(p.name, name);
        SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&p));
    }
    apptest::InDialog({[](HWND d) {
                           wchar_t t[64] = {};
                           SendDlgItemMessageW(d, IDC_OFS_PLOTS, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(t));
                           // The list counts plots from 1 while its indices start at 0, so index 1
                           // reads "2: Pressure".
                           EXPECT_STREQ(t, L"2: Pressure");
                           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_OFS_ORIGIN)));
                           SendDlgItemMessageW(d, IDC_OFS_PLOTS, CB_SETCURSEL, 1, 0);
                           // CB_SETCURSEL does not notify the parent, so the test sends
                           // CBN_SELCHANGE itself; without it the dialog would not learn of the
                           // new selection.
                           SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_OFS_PLOTS, CBN_SELCHANGE),
                                        reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_OFS_PLOTS)));
                           Retype(d, IDC_OFS_YMUL, "2.5");
                           Retype(d, IDC_OFS_YOFS, "-10");
                           apptest::Click(d, IDC_OFS_VISIBLE);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Shot(d, "offset_scale_dialog");
                           apptest::Click(d, IDC_GDLG_OK);
                           return true;
                       }});
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_DW_OFFSETSCALE), nullptr, APP_OffsetScaleDlgProc,
                              reinterpret_cast<LPARAM>(graph)),
              0);
    GraphPlotInfo back{};
    back.mask = VSLGP_SCALE | VSLGP_VISIBLE;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 1, reinterpret_cast<LPARAM>(&back));
    EXPECT_DOUBLE_EQ(back.scale.yScale, 2.5);
    EXPECT_DOUBLE_EQ(back.scale.yOffset, -10.0);
    EXPECT_EQ(back.visible, 0);
    // The first plot was never selected and must still have scale 1; the record still holds 2.5
    // from the read before, so an edit applied to both plots would show.
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&back));
    EXPECT_DOUBLE_EQ(back.scale.yScale, 1.0);
    EXPECT_TRUE(apptest::ShotMatches("offset_scale_dialog"));
    // Without a graph the dialog ends at once.
    EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_DW_OFFSETSCALE), nullptr, APP_OffsetScaleDlgProc, 0), -1);
    DestroyWindow(graph);
}

}  // namespace
