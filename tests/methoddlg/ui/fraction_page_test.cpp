// The "Fraction table" sub-page of the control page: the settings loaded
// from the method and stored at OK, the delay time, the collector's tube
// range and the message line, the first row's defaults, start and stop
// values shown in the signal's display unit and stored in its own, a lost
// signal refused at OK, and the simulation window's lines over the recorded
// signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "methoddlg/control_page.h"
#include "methoddlg/fraction_page.h"
#include "methoddlg/ui/control_ui_support.h"
#include "model/control_config.h"
#include "model/fraction_table.h"
#include "testdrivers/driver_tables.h"

namespace {

using mdltest::Step;

// A collector that also records one signal, "Level" in AU, shown in mAU.
FractionCollectorInfo g_info{1, 40, 2, 1};

// Describes the station as a virtual fraction device. DEVT_NOSEARCH appears only here, while
// CreateStation puts the other two flags in typeMask.
int StationInfo(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"TFS", L"Test fraction station", L"1.0", DEVT_FRACTION | DEVT_VIRTUAL | DEVT_NOSEARCH);
}
// Copies g_info at the time of the call, so the device reports whatever range the fixture holds
// then. A null out is skipped and the call still returns 0.
int StationFcInfo(DeviceContext*, FractionCollectorInfo* out) {
    if (out) *out = g_info;
    return 0;
}
// Fills in the device by hand: type, the two callbacks above and a single recorded parameter,
// which becomes the station's only signal. When the parameter block cannot be had it returns
// ERROR_OUTOFMEMORY instead of 0.
int CreateStation(DeviceContext* dev, int) {
    dev->typeMask = DEVT_FRACTION | DEVT_VIRTUAL;
    dev->ops.OpInfo = StationInfo;
    dev->ops.OpFcInfo = StationFcInfo;
    dev->link.comPort = 2;  // beside the pump on COM1
    ParamRecord* p = testkit::NewParams(dev, 1);
    if (!p) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[0], L"Level", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL | DPF_KEEPCONV, DVT_DOUBLE);
    // The factor 1000 turns the device's AU into the displayed mAU, so a stored 0.01 shows as 10
    // and a typed 20 is stored as 0.02.
    p[0].conversion = UnitConversion{1, L"mAU", 1000.0, 0.0, -3};
    return 0;
}
const DriverRegistryEntry kStation = {StationInfo, CreateStation};

// Looks the page up again on each call, so no handle is kept from one dialog run to the next. It
// can be null until the page exists, which is why OnFraction tests it first.
HWND Fraction() { return mdltest::ControlUiTest::SubPage(IDD_MDL_FRACTION); }
HWND Grid() { return GetDlgItem(Fraction(), 41); }
// Reads the message line through the static control's own text property. The buffer starts zeroed,
// so a request that writes nothing yields an empty string.
std::wstring Message() {
    wchar_t text[256] = {};
    SendDlgItemMessageW(Fraction(), 34, VSLM_GETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(text));
    return text;
}

// Fixture for the page. A test prepares method_ first, then RunDialog runs the script against it,
// and the checks after that read what the dialog stored back into method_.
class FractionPageTest : public mdltest::ControlUiTest {
protected:
    void SetUp() override {
        ControlUiTest::SetUp();
        // g_info is shared by all tests in the file, so it is put back to tubes 1 to 40 with step
        // 2 before each one.
        g_info = FractionCollectorInfo{1, 40, 2, 1};
        // Joins the drivers the tests need into one table, built once. It is static because
        // DEV_SetRegistry is given a bare pointer into the vector, which must outlive this
        // function. The closing null row is what stops loops such as the one below.
        static const std::vector<DriverRegistryEntry> rows = [] {
            std::vector<DriverRegistryEntry> r;
            for (const DriverRegistryEntry* e = mdltest::TestRegistry(); e->info; ++e) r.push_back(*e);
            r.push_back(ctltest::kRegistry[0]);
            r.push_back(kStation);
            r.push_back(DriverRegistryEntry{nullptr, nullptr});
            return r;
        }();
        DEV_SetRegistry(rows.data());
    }
    // Device 1 after the pump: the collector with its signal (signal number 1).
    void AddStation() {
        DeviceContext* dev = DEV_Create(CreateStation);
        ASSERT_NE(dev, nullptr);
        DEV_SetLabel(dev, L"FC");
        ASSERT_EQ(DEV_AddToList(dev, &method_.devices), 0);
    }
    // Appends one row to the method's table before the dialog opens. FRC_InitEntry runs first so
    // that fields not set here have their defaults. The start and stop values are in the signal's
    // own unit, not the displayed one.
    void AddEntry(const wchar_t* name, double from, double to, uint32_t mode, double sval, double pval) {
        FractionEntry e{};
        FRC_InitEntry(&e);
        std::wcsncpy(e.name, name, FRC_NAME_LEN - 1);
        e.stime = from;
        e.ptime = to;
        e.vol = 2.0;
        e.mode = mode;
        e.sval = sval;
        e.pval = pval;
        ASSERT_TRUE(LST_Append(method_.control.fraction.entries, &e));
    }
    // Asks the tab control where the tab lies and clicks its middle, so the page is changed by a
    // real mouse press. Index 1 is the fraction page.
    void ClickTab(int index) {
        HWND tab = GetDlgItem(ControlPage(), 11);
        RECT r{};
        SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        ClickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Presses a toolbar button by its command. The command must be turned into an index first,
    // because TB_GETITEMRECT takes a position and not a command number.
    void Button(int command) {
        HWND bar = GetDlgItem(Fraction(), 40);
        const LRESULT index = SendMessageW(bar, TB_COMMANDTOINDEX, command, 0);
        RECT r{};
        SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        ClickAt(bar, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void Choose(int id, char letter) { ChooseByLetter(GetDlgItem(Fraction(), id), letter); }
    // A waiting step: RunModal repeats a step on later timer ticks until it returns true, so the
    // steps after this one can count on a visible page.
    static Step OnFraction() {
        return [] { return Fraction() && IsWindowVisible(Fraction()); };
    }
};

TEST_F(FractionPageTest, SettingsTheDelayTimeAndTheFirstRowAreStored) {
    method_.control.fraction.FlowRate = 2.0;
    // The delay is volume divided by flow: 0.5 ml at 2 ml/min is 0.25 min, shown as 15 s. At 4
    // ml/min it is 7.5 s, and a flow of 0 gives no time, so a question mark appears.
    method_.control.fraction.DelayVolume = 0.5;
    std::wstring delay, unknown, typed;
    std::wstring name;
    // The checks expect 0, 10 and 1 for these, so -1 shows up as a failure if the reading step
    // never ran.
    double begin = -1, end = -1, volume = -1;
    int32_t mode = -1, limit = -1;
    const INT_PTR r = RunDialog({
        [] { return ControlPage() && IsWindowVisible(ControlPage()); },
        mdltest::Pause(2),
        Do([&] { ClickTab(1); }),
        OnFraction(),
        Do([&] {
            delay = ItemText(Fraction(), 14);
            Type(GetDlgItem(Fraction(), 12), "0");
            wtest::Settle(3);
            unknown = ItemText(Fraction(), 14);
            Type(GetDlgItem(Fraction(), 12), "4");
            wtest::Settle(3);
            typed = ItemText(Fraction(), 14);
            Button(MDL_CMD_ADDROW);
        }),
        mdltest::Pause(2),
        Do([&] {
            name = MDL_GetCellText(Grid(), 0, 0);
            begin = MDL_GetCellDouble(Grid(), 1, 0);
            end = MDL_GetCellDouble(Grid(), 2, 0);
            volume = MDL_GetCellDouble(Grid(), 3, 0);
            mode = MDL_GetCellInt(Grid(), 4, 0);
            limit = MDL_GetCellInt(Grid(), 8, 0);
            Shot(ControlPage(), "control_fraction");
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(delay, L"(15 s)");
    EXPECT_EQ(unknown, L"(? s)");
    EXPECT_EQ(typed, L"(7.5 s)");
    EXPECT_EQ(name, L"Fraction");
    EXPECT_DOUBLE_EQ(begin, 0.0);
    EXPECT_DOUBLE_EQ(end, 10.0);
    EXPECT_DOUBLE_EQ(volume, 1.0);
    EXPECT_EQ(mode, FRC_MODE_TIME);
    EXPECT_EQ(limit, 0);
    const FractionConfig& fc = method_.control.fraction;
    // The typed flow is stored, while the delay volume, which the script never touched, keeps its
    // 0.5.
    EXPECT_DOUBLE_EQ(fc.FlowRate, 4.0);
    EXPECT_DOUBLE_EQ(fc.DelayVolume, 0.5);
    ASSERT_EQ(LST_Count(fc.entries), 1u);
    const auto* e = static_cast<const FractionEntry*>(LST_NodeAt(fc.entries, 0)->data);
    EXPECT_STREQ(e->name, L"Fraction");
    EXPECT_DOUBLE_EQ(e->ptime, 10.0);
    // No signal or collector was chosen, and both bindings are stored as -1.
    EXPECT_EQ(fc.SID, -1);
    EXPECT_EQ(fc.FCID, -1);
}

TEST_F(FractionPageTest, TheCollectorLimitsTheTubesAndTheMessageLineSaysWhatIsMissing) {
    AddStation();
    AddEntry(L"Peak", 1.0, 2.0, FRC_MODE_TIME, 0, 0);
    method_.control.fraction.VialFrom = 1;
    // Set above the collector's last tube, 40, on purpose: choosing the collector must bring it
    // down, both on the page and in the stored method.
    method_.control.fraction.VialTo = 100;
    method_.control.fraction.UseCW = 1;
    std::wstring noCollector, noSignal, noValve, step, lastTube;
    int wasteChecked = -1, wasteEnabled = -1;
    const INT_PTR r = RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] {
            noCollector = Message();
            // The letter matches the label "FC" that AddStation gave the device.
            Choose(33, 'F');  // "FC::..."
        }),
        mdltest::Pause(2),
        Do([&] {
            noSignal = Message();
            step = ItemText(Fraction(), 23);
            lastTube = ItemText(Fraction(), 22);
            // Ticks the waste box directly so that there is something to clear. The check further
            // down then proves that switching off the valve unticks and disables it.
            CheckDlgButton(Fraction(), 17, BST_CHECKED);
            // Click only queues the press, to be run after this step returns, so the results are
            // read in a later step after a pause.
            Click(GetDlgItem(Fraction(), 16));  // "Use C/W valve" off
        }),
        mdltest::Pause(2),
        Do([&] {
            noValve = Message();
            wasteChecked = IsDlgButtonChecked(Fraction(), 17);
            wasteEnabled = IsWindowEnabled(GetDlgItem(Fraction(), 17));
            Ok();
        }),

    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(noCollector, L"No fraction collector selected.");
    EXPECT_EQ(noSignal, L"No input signal selected.");
    EXPECT_EQ(noValve, L"Not using a C/W valve can limit fraction capabilities.");
    EXPECT_EQ(step, L"(by step 2)");
    EXPECT_EQ(lastTube, L"40");
    EXPECT_EQ(wasteChecked, BST_UNCHECKED);
    EXPECT_EQ(wasteEnabled, 0);
    const FractionConfig& fc = method_.control.fraction;
    // The collector is stored as its place in the device list: the pump is 0, the station 1.
    EXPECT_EQ(fc.FCID, 1);
    EXPECT_EQ(fc.VialTo, 40u);
    EXPECT_EQ(fc.UseCW, 0);
    EXPECT_EQ(fc.WasteMove, 0);
}

// The station's signal is shown in mAU (x 1000); the pump's flow has no
// conversion. A slope row's unit is per second.
TEST_F(FractionPageTest, StartAndStopValuesAreShownInTheDisplayUnitAndStoredInTheDevicesUnit) {
    AddStation();
    AddEntry(L"Level", 1.0, 2.0, FRC_MODE_SLOPE_LEVEL, 0.01, 0.002);
    AddEntry(L"Slope", 3.0, 4.0, FRC_MODE_SLOPE, 0.5, 0.25);
    method_.control.fraction.SID = 1;  // the station's "Level"
    double start = 0, stop = 0;
    std::wstring units[2], flowUnit;
    const INT_PTR r = RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] {
            start = MDL_GetCellDouble(Grid(), 5, 0);
            stop = MDL_GetCellDouble(Grid(), 6, 0);
            units[0] = MDL_GetCellText(Grid(), 7, 0);
            units[1] = MDL_GetCellText(Grid(), 7, 1);
            // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice
            // would cause is sent by hand. SendMessageW returns after the page has handled it, so
            // the unit can be read at once.
            SendDlgItemMessageW(Fraction(), 32, CB_SETCURSEL, 1, 0);  // the pump's flow
            SendMessageW(Fraction(), WM_COMMAND, MAKEWPARAM(32, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(Fraction(), 32)));
            flowUnit = MDL_GetCellText(Grid(), 7, 0);
            // Goes back to the station's signal, so the 20 typed next is taken as mAU and SID ends
            // as 1 again.
            SendDlgItemMessageW(Fraction(), 32, CB_SETCURSEL, 2, 0);
            SendMessageW(Fraction(), WM_COMMAND, MAKEWPARAM(32, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(Fraction(), 32)));
            TypeInto(Grid(), 5, 0, "20");
        }),
        mdltest::Pause(2),
        Do([&] { Ok(); }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_DOUBLE_EQ(start, 10.0);
    EXPECT_DOUBLE_EQ(stop, 2.0);
    EXPECT_EQ(units[0], L"mAU");
    EXPECT_EQ(units[1], L"mAU/s");
    EXPECT_EQ(flowUnit, L"ml/min");
    const FractionConfig& fc = method_.control.fraction;
    EXPECT_EQ(fc.SID, 1);
    const auto* e = static_cast<const FractionEntry*>(LST_NodeAt(fc.entries, 0)->data);
    EXPECT_DOUBLE_EQ(e->sval, 0.02);
    // The stop value was never edited, so it must survive being shown as 2 mAU and two changes of
    // signal without being rescaled.
    EXPECT_DOUBLE_EQ(e->pval, 0.002);
}

// "Sim" draws each window over the recorded signal: a level-level window
// from 2 to 5 min between 10 and 50 is a blue line from (2, 10) to (5, 50).
TEST_F(FractionPageTest, TheSimulationDrawsTheWindowsOverTheRecordedSignal) {
    // The signal the window reads: 0..9 min of a ramp.
    std::filesystem::create_directories(dir_.path() + "/methods");
    {
        FILE* f = std::fopen((dir_.path() + "/methods/data_sim0.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // One line per minute, time and value parted by a tab: 0 0, 1 3, up to 9 27. The file is
        // closed before the dialog starts, so the whole ramp is on disk when it is read.
        for (int i = 0; i < 10; ++i) std::fprintf(f, "%d\t%d\n", i, 3 * i);
        std::fclose(f);
    }
    AddEntry(L"Both", 2.0, 5.0, FRC_MODE_SLOPE_LEVEL, 10.0, 50.0);
    AddEntry(L"All", 6.0, 8.0, FRC_MODE_TIME, 0, 0);
    LRESULT plots = 0;
    std::vector<double> signal, x, y;
    // Each starts at a value other than the expected one, so an unread colour fails its check.
    COLORREF colour = 0, allColour = 1;
    bool shown = false;
    const INT_PTR r = RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] { Click(GetDlgItem(Fraction(), 35)); }),
        mdltest::Pause(3),
        Do([&] {
            // The window comes up active beside the dialog.
            HWND sim = Active();
            ASSERT_TRUE(sim && GetDlgItem(sim, 15));
            shown = IsWindowVisible(sim) != 0;
            HWND graph = GetDlgItem(sim, 15);
            plots = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
            GraphPlotInfo first{};
            // The mask names the parts of the plot to fetch. Plot 0 is the recorded signal; the
            // table's rows follow from plot 1 in their order.
            first.mask = VSLGP_DATA;
            SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&first));
            for (uint32_t i = 0; i < first.data.count; ++i) signal.push_back(first.data.y[i]);
            GraphPlotInfo window{};
            window.mask = VSLGP_DATA | VSLGP_LINE;
            SendMessageW(graph, VSLM_GRAPH_GETPLOT, 1, reinterpret_cast<LPARAM>(&window));
            for (uint32_t i = 0; i < window.data.count; ++i) {
                x.push_back(window.data.x[i]);
                y.push_back(window.data.y[i]);
            }
            colour = window.lineColor;
            GraphPlotInfo all{};
            all.mask = VSLGP_LINE;
            SendMessageW(graph, VSLM_GRAPH_GETPLOT, 2, reinterpret_cast<LPARAM>(&all));
            allColour = all.lineColor;
            Shot(sim, "fraction_simulation");
            Cancel();
        }),
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(shown);
    // One plot for the signal and one for each of the two rows.
    EXPECT_EQ(plots, 3);
    std::vector<double> ramp;
    for (int i = 0; i < 10; ++i) ramp.push_back(3.0 * i);
    EXPECT_EQ(signal, ramp);
    EXPECT_EQ(x, (std::vector<double>{2.0, 5.0}));
    EXPECT_EQ(y, (std::vector<double>{10.0, 50.0}));
    // A COLORREF holds blue in its high byte, so 0xFF0000 is blue and not red. The time row's
    // window is black.
    EXPECT_EQ(colour, static_cast<COLORREF>(0xFF0000));
    EXPECT_EQ(allColour, static_cast<COLORREF>(0x000000));
}

// While the analysis is paused the tube start, signal, collector and valve
// stay as they are; the rest can still be edited.
TEST_F(FractionPageTest, ThePopupMenuNamesThePagesKeys) {
    AddStation();
    AddEntry(L"Peak", 1.0, 2.0, FRC_MODE_TIME, 0, 0);
    // The former hook is kept so that it can be put back after the dialog. The recorded texts are
    // cleared because the script waits for them to be non-empty, and leftovers would end that wait
    // too early.
    PLT_PopupMenuHook old = PLT_SetPopupMenuHook(mdltest::RecordPopup);
    mdltest::PopupTexts().clear();
    RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] { RightClickRow(Grid(), 0); }),
        [] { return !mdltest::PopupTexts().empty(); },
        Do([&] { Cancel(); }),
    });
    PLT_SetPopupMenuHook(old);
    // The page's keys are Alt+A, Alt+I and Alt+R; properties is greyed here.
    EXPECT_EQ(mdltest::PopupTexts(),
              (std::vector<std::wstring>{L"Add row\tAlt+A", L"Insert row\tAlt+I", L"Remove row\tAlt+R",
                                         L"Remove all rows", L"Configure properties...\tAlt+C", L"Special...",
                                         L"Perform current row", L"hide menu"}));
}

TEST_F(FractionPageTest, APausedMethodKeepsTheBindingsFixed) {
    AddStation();
    AddEntry(L"Peak", 1.0, 2.0, FRC_MODE_TIME, 0, 0);
    method_.state = MSTATE_PAUSED;
    std::vector<int> enabled;
    RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] {
            // In order: first tube, signal, collector and valve, which must be locked, then flow
            // rate and last tube, which must stay editable.
            for (int id : {21, 32, 33, 16, 12, 22}) enabled.push_back(IsWindowEnabled(GetDlgItem(Fraction(), id)) ? 1 : 0);
            Cancel();
        }),
    });
    EXPECT_EQ(enabled, (std::vector<int>{0, 0, 0, 0, 1, 1}));
}

TEST_F(FractionPageTest, ASignalThatIsGoneIsRefusedAtOk) {
    AddStation();
    AddEntry(L"Peak", 1.0, 2.0, FRC_MODE_LEVEL, 0.1, 0);
    method_.control.fraction.SID = 1;
    bool openAfterOk = false;
    const INT_PTR r = RunDialog({
        OnFraction(),
        mdltest::Pause(2),
        Do([&] {
            // The station's signal goes while the page still offers it.
            MethodRecord* copy = MDL_GetWorkingCopy();
            ASSERT_NE(copy, nullptr);
            // Changes the dialog's working copy, since that is what OK examines. Item 1 is the
            // station, and its only signal is the one SID refers to.
            copy->devices.items[1]->signals[0].disabled = 1;
            Ok();
        }),
        mdltest::Pause(3),
        Do([&] {
            // A refused OK must leave the dialog open on this page. The script then cancels, which
            // is why the result is 0.
            openAfterOk = Frame() && IsWindowVisible(Fraction());
            Cancel();
        }),
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(openAfterOk);
    // Stops here if no box was recorded, because the next check reads the first one.
    ASSERT_FALSE(mdltest::Boxes().empty());
    EXPECT_EQ(mdltest::Boxes()[0].text,
              L"Fraction table is not configured correctly!\nPlease, recheck configuration of input/output or devices "
              L"configuration.");
}

}  // namespace
