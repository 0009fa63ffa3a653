// "Default graph settings": the controls filled from the settings, input
// through the real controls and the toolkit's colour dialog, OK and Apply
// writing the settings, the live graph and the per-user file, Cancel
// leaving everything alone, and Ctrl+G opening it from the station window.
#include "app/graph_settings.h"

#include <QColorDialog>
#include <QPointer>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/graph_dialogs.h"
#include "app/main_layout.h"
#include "datawin/plot_helpers.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "drivers/virtual/demo_detector.h"
#include "app_test_support.h"
#include "foundation/colors.h"
#include "model/station_commands.h"
#include "platform/gui/dialog_driver.h"
#include "services/user_settings.h"

namespace {

using apptest::Click;
using apptest::Inner;

// The visible window with that title that has the keyboard now, or null.
HWND Showing(const wchar_t* title) {
    HWND h = GetActiveWindow();
    wchar_t text[128] = {};
    if (!h || !IsWindowVisible(h) || !GetWindowTextW(h, text, 128)) return nullptr;
    return std::wstring(text) == title ? h : nullptr;
}
// The colour dialogs the test has armed an answer for. Each runs in a loop
// of its own, in which the steps' driver ticks too: after a posted double
// click opens one, Qt reports it active only through a later event, and once
// answered it is hidden before its loop returns. Neither the active window
// nor the modal widget says when ChooseColorW has returned, but the dialog
// lives on its stack until then.
struct ColourAnswer {
    bool answered = false;
    QPointer<QColorDialog> dialog;
};
std::vector<std::shared_ptr<ColourAnswer>>& ColourAnswers() {
    static std::vector<std::shared_ptr<ColourAnswer>> answers;
    return answers;
}
bool ColourDialogsOver() {
    for (const auto& a : ColourAnswers())
        if (!a->answered || a->dialog) return false;
    return true;
}

// The settings dialog while it takes input: not before the colour dialogs
// armed for are over. The toolkit's colour dialog does not give the keyboard
// back to it, so it is remembered once seen.
HWND& Remembered() {
    static HWND h = nullptr;
    return h;
}
HWND Settings() {
    if (!ColourDialogsOver()) return nullptr;
    if (HWND h = Showing(L"Default graph settings")) return Remembered() = h;
    HWND h = Remembered();
    if (!h || !IsWindow(h) || !IsWindowVisible(h) || !IsWindowEnabled(h) || QApplication::activeModalWidget())
        return nullptr;
    return h;
}

// Runs the steps one per driver tick from inside whatever modal loop runs;
// a step returns false to be tried again at the next tick.
void Script(std::vector<std::function<bool()>> steps) {
    auto index = std::make_shared<size_t>(0);
    dtest::Drive([steps, index] {
        if (steps[*index]()) ++*index;
        return *index >= steps.size();
    });
}

// A click on a button opens its modal dialog inside the click, so the
// answer must be armed before it: a driver of its own that answers the
// next colour dialog with a colour (or cancels it).
void AnswerColour(QColor colour, bool accept = true) {
    auto answer = std::make_shared<ColourAnswer>();
    ColourAnswers().push_back(answer);
    dtest::Drive([colour, accept, answer] {
        auto* d = dtest::Modal<QColorDialog>();
        if (!d) return false;
        answer->dialog = d;
        answer->answered = true;
        d->setCurrentColor(colour);
        if (accept)
            d->accept();
        else
            d->reject();
        return true;
    });
}

// A step on the settings dialog once it has the keyboard again.
std::function<bool()> OnSettings(std::function<void(HWND)> body) {
    return [body] {
        HWND d = Settings();
        if (!d) return false;
        body(d);
        return true;
    };
}

void Choose(HWND d, int id, int index) {
    SendDlgItemMessageW(d, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
}
std::wstring ChosenText(HWND d, int id) {
    const LRESULT i = SendDlgItemMessageW(d, id, CB_GETCURSEL, 0, 0);
    if (i < 0) return L"(none)";
    wchar_t t[128] = {};
    SendDlgItemMessageW(d, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    return t;
}
std::wstring EditText(HWND d, int id) {
    wchar_t t[64] = {};
    GetDlgItemTextW(d, id, t, 64);
    return t;
}
// The typed text replaces the whole field; Tab leaves it.
void Retype(HWND d, int id, const char* text) {
    SetFocus(GetDlgItem(d, id));
    QTest::keyClick(Inner(GetDlgItem(d, id)), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Inner(GetDlgItem(d, id)), QString::fromLatin1(text));
}
void Leave(HWND d, int id) { QTest::keyClick(Inner(GetDlgItem(d, id)), Qt::Key_Tab); }

uint32_t Cell(HWND table, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.u;
}
std::wstring RowHeader(HWND table, uint32_t row) {
    TableRowInfo ri{};
    ri.mask = TRI_HEADER;
    SendMessageW(table, VSLM_TABLE_GETROW, row, reinterpret_cast<LPARAM>(&ri));
    return ri.header;
}
// A point inside the colour cell of the table's second row: past the row
// headers, the column headers the table reports and one row (the rows are
// 17 pixels high in the dialog's font).
QPoint SecondRowColour(HWND table) {
    TableRowHeaderInfo rows{};
    SendMessageW(table, VSLM_TABLE_GETROWHDR, 0, reinterpret_cast<LPARAM>(&rows));
    TableColHeaderInfo columns{};
    SendMessageW(table, VSLM_TABLE_GETCOLHDR, 0, reinterpret_cast<LPARAM>(&columns));
    return QPoint(static_cast<int>(rows.width) + 20, static_cast<int>(columns.height) + 17 + 8);
}

COLORREF Ref(QColor c) { return RGB(c.red(), c.green(), c.blue()); }

class GraphSettings : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Remembered() = nullptr;
        ColourAnswers().clear();
    }
    INT_PTR Run(GraphSettingsParam* param) {
        return DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_GRAPHSETTINGS), nullptr, APP_GraphSettingsDlgProc,
                               reinterpret_cast<LPARAM>(param));
    }
    bool IniWritten() const { return std::filesystem::exists(dir_.path() + "/veltar.ini"); }
};

TEST_F(GraphSettings, OpensOnTheSettingsAndCancelChangesNothing) {
    g_settings.BorderVisibility = 0;
    g_settings.XGridVisibility = 1;
    g_settings.YGridVisibility = 0;
    g_settings.LegendVisibility = 1;
    g_settings.LegendPosition = -3;
    g_settings.BoxTitleMode = 4;
    g_settings.MarkStyleRec.color = 0x0000FF;
    g_settings.MarkFCColor[7] = 0x00FF00;
    g_settings.DefPlot2Style[0] = PlotStyle{2, 0, 2.5, 0x0000CC, 7, 0x00CC00, 0xFFFFFF, 6.0};
    const ProgramSettings before = g_settings;
    Script({OnSettings([](HWND d) {
                EXPECT_EQ(IsDlgButtonChecked(d, IDC_GS_FRAME), BST_UNCHECKED);
                EXPECT_EQ(IsDlgButtonChecked(d, IDC_GS_XGRID), BST_CHECKED);
                EXPECT_EQ(IsDlgButtonChecked(d, IDC_GS_YGRID), BST_UNCHECKED);
                EXPECT_EQ(IsDlgButtonChecked(d, IDC_GS_LEGEND), BST_CHECKED);
                EXPECT_EQ(ChosenText(d, IDC_GS_LEGENDPOS), L"Inside down-right");
                EXPECT_EQ(ChosenText(d, IDC_GS_BOXTITLE), L"Show label (device)");
                EXPECT_EQ(SendDlgItemMessageW(d, IDC_GS_LEGENDPOS, CB_GETCOUNT, 0, 0), 8);
                EXPECT_EQ(SendDlgItemMessageW(d, IDC_GS_LINESTYLE, CB_GETCOUNT, 0, 0), 6);
                EXPECT_EQ(SendDlgItemMessageW(d, IDC_GS_POINTSTYLE, CB_GETCOUNT, 0, 0), 11);
                // 16 default plots, 16 control plots and the background plot.
                ASSERT_EQ(SendDlgItemMessageW(d, IDC_GS_PLOTS, CB_GETCOUNT, 0, 0), 33);
                wchar_t t[64] = {};
                SendDlgItemMessageW(d, IDC_GS_PLOTS, CB_GETLBTEXT, 15, reinterpret_cast<LPARAM>(t));
                EXPECT_STREQ(t, L"default plot 16");
                SendDlgItemMessageW(d, IDC_GS_PLOTS, CB_GETLBTEXT, 16, reinterpret_cast<LPARAM>(t));
                EXPECT_STREQ(t, L"default ctrl. plot 1");
                SendDlgItemMessageW(d, IDC_GS_PLOTS, CB_GETLBTEXT, 32, reinterpret_cast<LPARAM>(t));
                EXPECT_STREQ(t, L"default background plot");
                EXPECT_EQ(ChosenText(d, IDC_GS_PLOTS), L"default plot 1");
                // The marks table: colour and the line drawn half as bright.
                HWND table = GetDlgItem(d, IDC_GS_MARKS);
                EXPECT_EQ(RowHeader(table, 0), L"Manual");
                EXPECT_EQ(RowHeader(table, 2), L"Recycle");
                EXPECT_EQ(RowHeader(table, 10), L"Fraction 8");
                EXPECT_EQ(Cell(table, 0, 2), 0x0000FFu);
                EXPECT_EQ(Cell(table, 1, 2), UTL_BlendColors(0x0000FF, 0, 0.5));
                EXPECT_EQ(Cell(table, 0, 10), 0x00FF00u);
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_GS_MORE)));
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_GS_OFFSETSCALE)));
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_GS_BOXTITLE)));
                EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_GS_DEFAULT)));
                // A control plot shows its own style.
                Choose(d, IDC_GS_PLOTS, 16);
                EXPECT_EQ(ChosenText(d, IDC_GS_LINESTYLE), L"dot");
                EXPECT_EQ(ChosenText(d, IDC_GS_POINTSTYLE), L"star");
                EXPECT_EQ(EditText(d, IDC_GS_LINEWIDTH), L"2.5");
                EXPECT_EQ(EditText(d, IDC_GS_POINTSIZE), L"6.0");
                Click(d, IDC_GS_FRAME);
                Click(d, IDC_GS_LEGEND);
                Choose(d, IDC_GS_LINESTYLE, 1);
                Choose(d, IDC_GS_LEGENDPOS, 0);
                AnswerColour(QColor(1, 2, 3));
                Click(d, IDC_GS_FGCOLOR);
            }),
            OnSettings([](HWND d) { Click(d, IDCANCEL); })});
    GraphSettingsParam param{&g_acqView, &g_settings};
    EXPECT_EQ(Run(&param), 0);
    EXPECT_EQ(g_settings.BorderVisibility, before.BorderVisibility);
    EXPECT_EQ(g_settings.LegendVisibility, before.LegendVisibility);
    EXPECT_EQ(g_settings.LegendPosition, before.LegendPosition);
    EXPECT_EQ(g_settings.GeneralFgColor, before.GeneralFgColor);
    EXPECT_EQ(std::memcmp(g_settings.DefPlot2Style, before.DefPlot2Style, sizeof before.DefPlot2Style), 0);
    EXPECT_FALSE(IniWritten()) << "Cancel wrote the settings file";
}

TEST_F(GraphSettings, OkStoresWhatWasChosenAndMergesTheGraphGroupIntoTheFile) {
    // The stored file holds another group's value that differs from memory.
    g_settings.LastUserIndex = 5;
    ASSERT_EQ(SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_ALL), 0);
    g_settings.LastUserIndex = 1;
    g_settings.BorderVisibility = 1;
    g_settings.YGridVisibility = 0;
    g_settings.LegendVisibility = 1;
    g_settings.MoveMode = 0;
    auto table = std::make_shared<HWND>();
    Script({OnSettings([](HWND d) {
                Click(d, IDC_GS_FRAME);
                Click(d, IDC_GS_YGRID);
                Click(d, IDC_GS_LEGEND);
                Choose(d, IDC_GS_LEGENDPOS, 7);  // "Inside down-left"
                Choose(d, IDC_GS_BOXTITLE, 2);   // "Show label"
                Choose(d, IDC_GS_PLOTS, 16);     // the first control plot
                Choose(d, IDC_GS_LINESTYLE, 3);  // "dot"
                Choose(d, IDC_GS_POINTSTYLE, 7); // "star"
                Retype(d, IDC_GS_LINEWIDTH, "2.5");
            }),
            OnSettings([](HWND d) { Leave(d, IDC_GS_LINEWIDTH); }),
            // Letters are refused and a size beyond 20 is brought back to it.
            OnSettings([](HWND d) { Retype(d, IDC_GS_POINTSIZE, "x25"); }),
            OnSettings([](HWND d) {
                EXPECT_EQ(EditText(d, IDC_GS_POINTSIZE), L"25");
                EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_GS_POINTSIZE));
                Leave(d, IDC_GS_POINTSIZE);
            }),

            OnSettings([](HWND d) {
                EXPECT_EQ(EditText(d, IDC_GS_POINTSIZE), L"20.0");
                AnswerColour(QColor(0x10, 0x20, 0x30));
                Click(d, IDC_GS_FGCOLOR);
                // A cancelled colour dialog changes nothing.
                AnswerColour(QColor(9, 9, 9), false);
                Click(d, IDC_GS_AREACOLOR);
            }),
            // The "External" colour edited in the marks table: a click selects
            // the cell, a double click opens the colour dialog on it.
            OnSettings([table](HWND d) {
                *table = GetDlgItem(d, IDC_GS_MARKS);
                QTest::mouseClick(PLT_GetWindowWidget(*table), Qt::LeftButton, Qt::NoModifier, SecondRowColour(*table));
            }),
            OnSettings([table](HWND) {
                TableCellPos at{};
                SendMessageW(*table, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&at), 0);
                ASSERT_EQ(at.column, 0u);
                ASSERT_EQ(at.row, 1u);
                AnswerColour(QColor(0x40, 0x50, 0x60));
                QTest::mouseDClick(PLT_GetWindowWidget(*table), Qt::LeftButton, Qt::NoModifier, SecondRowColour(*table));
            }),
            OnSettings([table](HWND d) {
                EXPECT_EQ(Cell(*table, 0, 1), RGB(0x40, 0x50, 0x60));
                EXPECT_EQ(Cell(*table, 1, 1), UTL_BlendColors(RGB(0x40, 0x50, 0x60), 0, 0.5));
                // The advance dialog: "Move mode" on, then OK at the next tick.
                auto clicked = std::make_shared<bool>(false);
                dtest::Drive([clicked] {
                    HWND a = Showing(L"Graph advance settings");
                    if (!a) return false;
                    Click(a, *clicked ? IDC_GDLG_OK : IDC_ADV_MOVEMODE);
                    const bool done = *clicked;
                    *clicked = true;
                    return done;
                });
                Click(d, IDC_GS_MORE);
            }),
            OnSettings([](HWND d) { Click(d, IDC_GS_OK); })});
    const uint32_t area = g_settings.GeneralAreaColor;
    GraphSettingsParam param{&g_acqView, &g_settings};
    EXPECT_EQ(Run(&param), 0);
    EXPECT_EQ(g_settings.BorderVisibility, 0);
    EXPECT_EQ(g_settings.YGridVisibility, 1);
    EXPECT_EQ(g_settings.LegendVisibility, 0);
    EXPECT_EQ(g_settings.LegendPosition, -4);
    EXPECT_EQ(g_settings.BoxTitleMode, 2);
    EXPECT_EQ(g_settings.DefPlot2Style[0].lineStyle, 2);
    EXPECT_EQ(g_settings.DefPlot2Style[0].pointStyle, 7);
    EXPECT_DOUBLE_EQ(g_settings.DefPlot2Style[0].lineWidth, 2.5);
    EXPECT_DOUBLE_EQ(g_settings.DefPlot2Style[0].pointSize, 20.0);
    EXPECT_EQ(g_settings.GeneralFgColor, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(g_settings.GeneralAreaColor, area);
    EXPECT_EQ(g_settings.MarkStyleExt.color, RGB(0x40, 0x50, 0x60));
    EXPECT_EQ(g_settings.MoveMode, 1);
    EXPECT_EQ(g_acqView.moveMode, 1);
    // The file: the graph group replaced, the other groups as stored.
    ProgramSettings stored{};
    SET_InitRecord(&stored);
    ASSERT_EQ(SET_LoadUser(g_settings.UserSettingsPath, &stored), 0);
    EXPECT_EQ(stored.GeneralFgColor, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(stored.LegendPosition, -4);
    EXPECT_EQ(stored.DefPlot2Style[0].pointStyle, 7);
    EXPECT_EQ(stored.MarkStyleExt.color, RGB(0x40, 0x50, 0x60));
    EXPECT_EQ(stored.MoveMode, 1);
    EXPECT_EQ(stored.LastUserIndex, 5);
    SET_FreeRecord(&stored);
}

TEST_F(GraphSettings, WithoutAParameterItEndsAtOnce) {
    EXPECT_EQ(Run(nullptr), -1);
    GraphSettingsParam noSettings{&g_acqView, nullptr};
    EXPECT_EQ(Run(&noSettings), -1);
}

TEST_F(GraphSettings, CtrlGOpensItOnTheStationAndApplyRecoloursTheLiveGraph) {
    // Start-up has written the per-user file.
    ASSERT_EQ(SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_ALL), 0);
    HWND main = MakeMain();
    HWND graph = GetDlgItem(main, IDC_GRAPH);
    const QColor fg(0x20, 0x80, 0x40);
    auto preview = std::make_shared<COLORREF>(0);
    auto shot = std::make_shared<bool>(false);
    Script({OnSettings([fg](HWND d) {
                AnswerColour(fg);
                Click(d, IDC_GS_FGCOLOR);
            }),
            OnSettings([](HWND d) { Click(d, IDC_GS_APPLY); }),
            OnSettings([preview, shot](HWND d) {
                SendDlgItemMessageW(d, IDC_GS_PREVIEW, VSLM_GETPROP, VSLP_GRAPH_XNUMCOLOR,
                                    reinterpret_cast<LPARAM>(preview.get()));
                apptest::Shot(d, "app_graph_settings_dialog");
                *shot = true;
                Click(d, IDC_GS_OK);
            })});
    SetFocus(graph);
    QWidget* w = PLT_GetWindowWidget(graph);
    ASSERT_NE(w, nullptr);
    QTest::keyPress(w, Qt::Key_G, Qt::ControlModifier);
    RunLoopOnce();
    QTest::keyRelease(w, Qt::Key_G, Qt::ControlModifier);
    RunLoopOnce();
    ASSERT_TRUE(*shot) << "the dialog did not come up";
    EXPECT_EQ(*preview, Ref(fg));
    EXPECT_EQ(g_settings.GeneralFgColor, Ref(fg));
    COLORREF shown = 0;
    SendMessageW(graph, VSLM_GETPROP, VSLP_GRAPH_XNUMCOLOR, reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown, UTL_BlendColors(Ref(fg), GetSysColor(COLOR_BTNFACE), g_stateRatio));
    ProgramSettings stored{};
    SET_InitRecord(&stored);
    ASSERT_EQ(SET_LoadUser(g_settings.UserSettingsPath, &stored), 0);
    EXPECT_EQ(stored.GeneralFgColor, Ref(fg));
    SET_FreeRecord(&stored);
    EXPECT_TRUE(apptest::Boxes().empty());
    EXPECT_TRUE(apptest::ShotMatches("app_graph_settings_dialog"));
}

TEST_F(GraphSettings, OkRestylesTheLivePlotsAndRebuildsTheSignalBoxes) {
    ASSERT_EQ(DEV_AddToList(DEV_Create(DEMO_Create), &g_method.devices), 0);
    HWND main = MakeMain();
    HWND graph = GetDlgItem(main, IDC_GRAPH);
    HWND panel = GetDlgItem(main, IDC_SIGNALPANEL);
    ASSERT_GT(g_acqView.plotCount, 0u);
    ASSERT_EQ(g_acqView.plots[0].type, static_cast<uint32_t>(ACQ_PLOT_SIGNAL));
    // The first default plot style gets a new line colour.
    Script({OnSettings([](HWND d) {
                AnswerColour(QColor(0x11, 0x22, 0x33));
                Click(d, IDC_GS_LINECOLOR);
            }),
            OnSettings([](HWND d) { Click(d, IDC_GS_OK); })});
    SendMessageW(main, WM_COMMAND, IDM_GRAPH_PROPERTIES, 0);
    EXPECT_EQ(g_settings.DefPlotStyle[0].lineColor, RGB(0x11, 0x22, 0x33));
    const PlotRecord& first = g_acqView.plots[0];
    EXPECT_EQ(first.style.lineColor, RGB(0x11, 0x22, 0x33));
    GraphPlotInfo shown{};
    shown.mask = VSLGP_LINE;
    const int index = PSEL_FindPlot(graph, first.graphObject);
    ASSERT_GE(index, 0);
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown.lineColor, RGB(0x11, 0x22, 0x33));
    // One box a plot, drawn in the plot's new style and the panel's colours.
    ASSERT_EQ(static_cast<uint32_t>(SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0)), g_acqView.plotCount);
    RectsBox box{};
    box.mask = VSLRB_LEGEND | VSLRB_VALUECOLOR;
    SendMessageW(panel, VSLM_RECTS_GETBOX, 0, reinterpret_cast<LPARAM>(&box));
    EXPECT_EQ(box.legendColor, RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(box.valueColor, UTL_BlendColors(g_settings.GeneralFgColor, GetSysColor(COLOR_BTNFACE), g_stateRatio));
}

}  // namespace
