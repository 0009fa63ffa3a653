// The LCT5100 column oven's pages and panel under offscreen Qt on the
// simulated module bus: the Communication page's address, test and search
// (with its result window), the setpoint and start/stop pages, and the
// panel's reads by tick with the state and status word texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/lct5100.h"
#include "drivers/fluidics/uln_bus.h"

// Before the window layer, whose Qt headers make "signals" a keyword.
static void MeasureSignal(DeviceContext* dev, bool measured) { dev->signals[0].disabled = measured ? 0 : 1; }

// Last but for the pictures: it brings Qt.
#include "drivers/kit/panel_fixture.h"
#include "foundation/ui/valid_edit.h"
#include "support/reference_image.h"

#include <QApplication>
#include <QTimer>

namespace {

using Requests = std::vector<std::string>;
// The module address the device starts with, as the untouched address edit shows. The simulation
// keeps its request log by address, so the panel test reads and clears the log of this one.
constexpr int kOven = 3;
constexpr int kAddressEdit = 3, kTest = 10, kSearch = 11;

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class Lct5100Pages : public drvtest::PanelFixture {
protected:
    // The simulated bus is installed before the device is created, so nothing the device does can
    // reach another backend. The replaced backend is kept for TearDown.
    void SetUp() override {
        PanelFixture::SetUp();
        previous_ = ULN_SetBackend(&ULN_SimBackend);
        ULN_SimReset();
        Create(LCT5100_Create);
    }
    // The base goes first, while the simulation is still installed, so whatever it closes is
    // closed there. Only then does the earlier backend return and the simulation start afresh for
    // the next test.
    void TearDown() override {
        PanelFixture::TearDown();
        ULN_SetBackend(previous_);
        ULN_SimReset();
    }
    // SendMessageW returns only when the page has handled the click, including a result window it
    // opens and waits for. Whatever is to answer that window must therefore be queued before the
    // click.
    void Click(HWND page, int id) { SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // n panel ticks, then what the oven was asked for them.
    Requests Ticks(HWND panel, int n, size_t expected) {
        ULN_SimClearRequests(kOven);
        for (int i = 0; i < n; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
        // The wait ends as soon as enough requests are logged, and the short settling after it
        // catches surplus ones. With `expected` 0 the wait ends at once, so silence is proved by
        // the settling alone.
        wtest::RunUntil([&] { return ULN_SimRequests(kOven).size() >= expected; }, 4000);
        wtest::Settle(50);
        return ULN_SimRequests(kOven);
    }

private:
    const ULN_Backend* previous_ = nullptr;
};

// The "Search result" window, once it is the active window: its rows
// checked, row `row` selected and "Select" (or "Cancel" for -1) clicked.
void AnswerSearch(int row, std::vector<std::wstring>* cells) {
    // The click that opens the window blocks its caller, so the answer runs from a timer inside
    // the window's own event loop. `cells` must outlive that timer.
    QTimer::singleShot(50, [row, cells] {
        HWND dialog = GetActiveWindow();
        HWND list = dialog ? GetDlgItem(dialog, 11) : nullptr;
        // The window is not up yet, so another try is queued for 50 ms later. There is no limit on
        // the tries: arm this only before a search that does open the window.
        if (!list) {
            AnswerSearch(row, cells);
            return;
        }
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        // Each row adds its four columns in order and the button's state follows once at the end,
        // so two modules give 2 * 4 + 1 = 9 strings.
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) {
                wchar_t text[64] = {};
                LVITEMW item{};
                item.iSubItem = c;
                item.pszText = text;
                item.cchTextMax = 64;
                SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                cells->push_back(text);
            }
        }
        // Taken before the test selects a row itself, so "select on" means the window already
        // offers a choice when it opens.
        cells->push_back(IsWindowEnabled(GetDlgItem(dialog, IDOK)) ? L"select on" : L"select off");
        if (row >= 0) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED;
            state.state = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
        // This ends the window and lets the blocked click return, so it must come after everything
        // that reads the list.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(row >= 0 ? IDOK : IDCANCEL, BN_CLICKED), 0);
    });
}

TEST_F(Lct5100Pages, CommunicationPageTestsAndSearchesTheBus) {
    HWND page = Open(LCT5100_CommPageProc, 420, 110);
    for (int id : {1, 2, kAddressEdit, kTest, kSearch}) EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(Text(page, 2), L"Address:");
    EXPECT_EQ(Text(page, kAddressEdit), L"3");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "lct5100_comm_page"));

    // The test stores the edit first and opens a connection of its own.
    UTL_SetValidatedValue(GetDlgItem(page, kAddressEdit), 17, 0);
    Click(page, kTest);
    EXPECT_STREQ(dev->link.userId, L"17");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Found: LCT5100 (type: n/a, fw: 2.1, sn: n/a).");
    // No module answers at 5, yet the address is stored before the test is tried. That is why
    // userId still reads 5 after the searches below.
    UTL_SetValidatedValue(GetDlgItem(page, kAddressEdit), 5, 0);
    Click(page, kTest);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, L"Communication error!");
    // After one successful and one failed test no connection is left open, and the device's own
    // handle has not been touched.
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(ULN_SimOpenCount(), 0);
    UTL_SetValidatedValue(GetDlgItem(page, kAddressEdit), 99, 0);
    EXPECT_EQ(Text(page, kAddressEdit), L"64") << "a bus address is 1..64";

    std::vector<std::wstring> cells;
    // This identification carries a name but no version, so module 17 is listed with "n/a" where
    // module 3 shows 2.1.
    ULN_SimSetIdent(17, ".mt LCT5100");
    // Row 1 is the second module found, the one at address 17.
    AnswerSearch(1, &cells);
    Click(page, kSearch);
    EXPECT_EQ(cells, (std::vector<std::wstring>{L"3", L"LCT5100", L"2.1", L"n/a", L"17", L"LCT5100", L"n/a",
                                                L"n/a", L"select on"}));
    // The choice lands in the edit only; the device's own address changes when the page is tested
    // or its settings are read.
    EXPECT_EQ(Text(page, kAddressEdit), L"17");
    cells.clear();
    UTL_SetValidatedValue(GetDlgItem(page, kAddressEdit), 4, 0);
    AnswerSearch(-1, &cells);
    Click(page, kSearch);
    EXPECT_FALSE(cells.empty());
    EXPECT_EQ(Text(page, kAddressEdit), L"4") << "a cancelled choice keeps the address";
    EXPECT_STREQ(dev->link.userId, L"5") << "the search puts the device's address back";

    // With no modules left the search shows a message box instead of its window, so no answer is
    // armed here; its timer would keep looking for a window.
    ULN_SimClear();
    Click(page, kSearch);
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(Boxes()[2].text, L"No device found.");
    EXPECT_EQ(Boxes()[2].caption, L"Search result");
    EXPECT_EQ(Boxes()[2].type & MB_ICONINFORMATION, static_cast<UINT>(MB_ICONINFORMATION));
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(dev->link.userId, L"4");
    SendMessageW(page, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(page)) << "the page stays until its dialog goes";
    EXPECT_EQ(ULN_SimOpenCount(), 0);
}

TEST_F(Lct5100Pages, SetpointAndStartStopPages) {
    HWND page = Open(LCT5100_ParamPageProc, 300, 60);
    EXPECT_NE(GetDlgItem(page, 4000), nullptr);
    ASSERT_NE(GetDlgItem(page, LCT_SET_TEMPERATURE), nullptr);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "lct5100_param_page"));

    HWND startStop = Open(LCT5100_StartStopPageProc, 540, 80);
    EXPECT_NE(GetDlgItem(startStop, 4000), nullptr);
    EXPECT_NE(GetDlgItem(startStop, 4025), nullptr);
    EXPECT_EQ(Text(startStop, LCT_I_HEAT), L"Set heat on");
    EXPECT_EQ(Text(startStop, LCT_D_HEAT), L"Set heat off");
    SendMessageW(startStop, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(startStop, LCT_I_HEAT), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(startStop, LCT_D_HEAT), static_cast<UINT>(BST_UNCHECKED));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(startStop)->grab().toImage(), "lct5100_startstop_page"));
    // Both boxes are turned to the opposite of what was shown, so values merely left over in the
    // parameters cannot pass the check.
    CheckDlgButton(startStop, LCT_I_HEAT, BST_UNCHECKED);
    CheckDlgButton(startStop, LCT_D_HEAT, BST_CHECKED);
    SendMessageW(startStop, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[LCT_I_HEAT].val.u, 0u);
    EXPECT_EQ(dev->params[LCT_D_HEAT].val.u, 1u);
}

TEST_F(Lct5100Pages, PanelReadsByTickAndShowsTheWords) {
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    // MeasureSignal writes to signals[0], so there must be at least one signal before it is
    // called.
    ASSERT_GT(dev->signalCount, 0);
    // With the signal disabled no measurement supplies the temperature, and the panel has to ask
    // for it itself (R301).
    MeasureSignal(dev.get(), false);
    HWND panel = Open(LCT5100_PanelProc, 520, 200);
    for (int id : {int(LCT_HEAT), int(LCT_SET_TEMPERATURE), int(LCT_STATE), int(LCT_TEMPERATURE),
                   int(LCT_STATUS_WORD)})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    ULN_SimSetObject(kOven, 321, 0x0042);
    ULN_SimSetObject(kOven, 30, 0x8001);
    ULN_SimSetObject(kOven, 301, 405);
    // The count decides which read is due, so it is set to zero to make the order known: nine
    // ticks bring each of the three reads once.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(panel, 9, 3), (Requests{"R321", "R301", "R30"}));
    // R30 is the last request of the cycle, so once its word is shown the answers before it have
    // been given time to arrive as well. The word appears in hexadecimal.
    wtest::RunUntil([&] { return Text(panel, LCT_STATUS_WORD) == L"8001"; }, 3000);
    EXPECT_EQ(Text(panel, LCT_STATE), L"Not ready");
    EXPECT_EQ(Text(panel, LCT_STATUS_WORD), L"8001");
    EXPECT_EQ(dev->params[LCT_HEAT].val.u, 1u);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "lct5100_panel"));

    ULN_SimSetObject(kOven, 321, 0x0006);
    EXPECT_EQ(Ticks(panel, 1, 1), Requests{"R321"}) << "the tenth tick reads the state again";
    // 0x0042 was shown as a text, while 0x0006 appears as its bare number.
    wtest::RunUntil([&] { return Text(panel, LCT_STATE) == L"6"; }, 3000);
    EXPECT_EQ(Text(panel, LCT_STATE), L"6");

    // A measured signal keeps the temperature fresh: the panel only shows it.
    MeasureSignal(dev.get(), true);
    dev->panelTicks = 3;
    EXPECT_EQ(Ticks(panel, 1, 0), Requests{});
    // Hidden, the panel reads the state and the temperature once in 20 ticks.
    MeasureSignal(dev.get(), false);
    ShowWindow(panel, SW_HIDE);
    // Shown, nine ticks already brought three reads. Hidden, twenty bring two, and the status word
    // is not asked for at all.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(panel, 20, 2), (Requests{"R321", "R301"}));
}

}  // namespace
