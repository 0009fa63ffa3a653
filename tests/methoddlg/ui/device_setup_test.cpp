// The device setup dialog opened with "Configure": its tabs by the run
// state, the generic communication page, the name page, reading and writing
// all parameters of the scripted pump on a pty, and the signal page.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QListWidget>

#include <cmath>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "devices/device_signals.h"
#include "methoddlg/device_setup.h"
#include "methoddlg/signal_page.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/instrument_sim.h"
#include "support/window_fit.h"
#include "testdrivers/search_test_driver.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using mdltest::MdlUiTest;
using mdltest::Step;

// The page is a child of the method dialog's frame and is looked up anew at each call, so steps
// can poll it while the dialog is still being built.
HWND Devices() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_DEVICES); }

// The setup dialog while it is the active window.
HWND SetupDlg() {
    // The setup dialog is recognised by its controls 11 (the tabs) and 13 (Apply), not by its
    // title. While a message box or another dialog is in front this answers null, so waiting for a
    // non-null result also waits until such a window has closed.
    HWND a = GetActiveWindow();
    return a && a != MDL_GetFrameWindow() && GetDlgItem(a, 11) && GetDlgItem(a, 13) ? a : nullptr;
}

// Reads the captions from the tab control itself, in tab order. An empty result means the dialog
// offers no pages.
std::vector<std::wstring> Tabs(HWND setup) {
    HWND tab = GetDlgItem(setup, 11);
    std::vector<std::wstring> out;
    const int n = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        // The limit counts the terminating zero, so a caption of up to 63 characters comes back
        // whole.
        item.cchTextMax = 64;
        SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        out.emplace_back(text);
    }
    return out;
}

// The visible child dialog (page) of the setup dialog.
HWND VisiblePage(HWND setup) {
    // Only direct children are walked. The pages are dialogs of their own and so have the system
    // dialog class "#32770", which tells them from the tab control and the buttons; of the pages,
    // the one showing is taken.
    for (HWND h = GetWindow(setup, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h)) return h;
    }
    return nullptr;
}

class DeviceSetupTest : public MdlUiTest {
protected:
    // The base fixture has to run first, because it prepares method_ and dir_. Page 2 makes the
    // frame open on the device list, which the first step of Configure waits for. The empty port
    // map leaves every COM port without an instrument until a test maps one.
    void SetUp() override {
        MdlUiTest::SetUp();
        method_.setupPage = 2;
        vtest::MapComPorts(dir_, {});
    }
    // Puts a device into method_ before the dialog opens. The returned pointer is the listed
    // device itself, so a test can go on adjusting it until RunDialog.
    DeviceContext* AddDevice(const wchar_t* driver, int port) {
        DeviceContext* dev = DEV_CreateByName(driver);
        // The ASSERT macros return without a value and so cannot stand in a function that returns
        // one; hence EXPECT here.
        EXPECT_NE(dev, nullptr);
        dev->link.comPort = port;
        EXPECT_EQ(DEV_AddToList(dev, &method_.devices), 0);
        return dev;
    }
    // Turns a plain action into a step. A step answers true when it is finished and false to be
    // called again, so an action wrapped here runs once. The callable is copied, but the test's
    // locals it captures by reference stay valid, since RunDialog returns only after the script
    // has run.
    Step Do(std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    }
    // Opens the setup dialog of the first device and waits for it.
    std::vector<Step> Configure(std::vector<Step> rest) {
        // The common way in: wait for the page, select the first loaded device (list 15), press
        // "Configure" (button 23) and wait for the setup dialog. The selection has to come before
        // the button, which acts on the selected device. The pause lets the new dialog settle
        // before the test's own steps look at it.
        std::vector<Step> steps{
            [] { return Devices() && IsWindowVisible(Devices()); },
            Do([this] { ClickListLine(GetDlgItem(Devices(), 15), 0); }),
            Do([this] { Click(GetDlgItem(Devices(), 23)); }),
            [] { return SetupDlg() != nullptr; },
            mdltest::Pause(3),
        };
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    }
    // The button is looked up when the step runs, not when the list of steps is built, because the
    // setup dialog does not exist at that time.
    Step Press(int id) {
        return [this, id] {
            Click(GetDlgItem(SetupDlg(), id));
            return true;
        };
    }
    Step SelectTab(int index) {
        return [index] {
            HWND tab = GetDlgItem(SetupDlg(), 11);
            RECT r{};
            // A real mouse click in the middle of the tab is used, because setting the selection
            // by message sends no change notification and the dialog would not switch its page.
            SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
            QWidget* w = PLT_GetWindowWidget(tab);
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
            return true;
        };
    }
    // Waits until the setup dialog is no longer the active window, then presses the frame's OK
    // (button 24). The frame then answers 1 and the working copy's changes reach method_, which
    // the tests check after RunDialog.
    Step BackToFrameAndOk() {
        return [this] {
            if (SetupDlg()) return false;
            Click(GetDlgItem(Frame(), 24));
            return true;
        };
    }
};

TEST_F(DeviceSetupTest, OfflineTabsAndTheGenericCommunicationPage) {
    // Offered on both links, so the interface can be switched.
    AddDevice(L"VSER", 2)->link.kinds |= COMK_TCP;
    std::vector<std::wstring> tabs;
    std::wstring port7, baudFirst;
    bool serialShown = false, ethernetHidesSerial = false, ipShown = false;
    const INT_PTR r = RunDialog(Configure({
        Do([&] {
            tabs = Tabs(SetupDlg());
            HWND comm = VisiblePage(SetupDlg());
            // A failed ASSERT leaves only this lambda. The step around it still answers true, so
            // the script goes on to close the dialog instead of hanging in it.
            ASSERT_NE(comm, nullptr);
            wchar_t text[32] = {};
            // The port list starts at COM1, so index 6 is COM7. No port is mapped in this test,
            // which is why its text ends in "(n/a)".
            SendDlgItemMessageW(comm, 21, CB_GETLBTEXT, 6, reinterpret_cast<LPARAM>(text));
            port7 = text;
            SendDlgItemMessageW(comm, 22, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
            baudFirst = text;
            // Everything seen in the dialog is kept in locals and checked after RunDialog, when
            // the windows are gone.
            serialShown = IsWindowVisible(GetDlgItem(comm, 22)) && IsWindowVisible(GetDlgItem(comm, 27));
            Shot(SetupDlg(), "setup_communication");
            // "Ethernet" chosen with the keyboard.
            HWND iface = GetDlgItem(comm, 11);
            // The focus has to be on the interface list before the key is sent. One step down
            // moves from the serial entry to the Ethernet one, and the page exchanges its fields
            // as it would for a user.
            SetFocus(iface);
            Key(iface, Qt::Key_Down);
        }),
        mdltest::Pause(2),
        Do([&] {
            HWND comm = VisiblePage(SetupDlg());
            ethernetHidesSerial = !IsWindowVisible(GetDlgItem(comm, 22)) && !IsWindowVisible(GetDlgItem(comm, 27));
            ipShown = IsWindowVisible(GetDlgItem(comm, 41)) && IsWindowVisible(GetDlgItem(comm, 42));
        }),
        SelectTab(1),
        mdltest::Pause(3),
        Do([&] { Shot(SetupDlg(), "setup_record"); }),
        SelectTab(2),
        mdltest::Pause(3),
        Do([&] {
            HWND name = GetDlgItem(VisiblePage(SetupDlg()), 11);
            Shot(SetupDlg(), "setup_name");
            // The field is emptied first, so that the typed text replaces the present name instead
            // of being added to it.
            SetWindowTextW(name, L"");
            Type(name, "Left pump");
        }),
        Press(12),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(tabs, (std::vector<std::wstring>{L"Communication", L"Record", L"Miscellaneous"}));
    EXPECT_EQ(port7, L"COM7 (n/a)");
    EXPECT_EQ(baudFirst, L"9600");
    EXPECT_TRUE(serialShown);
    EXPECT_TRUE(ethernetHidesSerial);
    EXPECT_TRUE(ipShown);
    ASSERT_EQ(method_.devices.count, 1);
    EXPECT_STREQ(method_.devices.items[0]->label, L"Left pump");
    // The interface chosen on the page has to end up in the link, not merely change which fields
    // are visible.
    EXPECT_EQ(method_.devices.items[0]->link.type, COML_TCP);
}

// The Port list clicked open lists its fifty ports below the field, as
// tall as its template gives it (within the screen), and scrolls to the
// rest; it is not a list of every port as tall as the screen.
TEST_F(DeviceSetupTest, ThePortListOpensAsTallAsItsTemplateAndScrolls) {
    AddDevice(L"VSER", 2);
    int shown = -1, allowed = -1, below = -1, field = -1, rows = -1;
    bool scrolls = false;
    const INT_PTR r = RunDialog(Configure({
        Do([&] {
            HWND comm = VisiblePage(SetupDlg());
            ASSERT_NE(comm, nullptr);
            HWND port = GetDlgItem(comm, 21);
            rows = static_cast<int>(SendMessageW(port, CB_GETCOUNT, 0, 0));
            RECT dropped{};
            // The dropped rectangle is the size the template gives the list when it is open. It is
            // taken before the click, as the limit for the height measured later.
            SendMessageW(port, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            allowed = dropped.bottom - dropped.top;
            RECT r{};
            GetWindowRect(port, &r);
            // The bottom edge of the closed field in screen coordinates, to be compared with the
            // top of the popup, which is a window of its own.
            field = r.bottom;
            ClickAt(port, (r.right - r.left) / 2, (r.bottom - r.top) / 2);
        }),
        mdltest::Pause(2),
        Do([&] {
            HWND port = GetDlgItem(VisiblePage(SetupDlg()), 21);
            // The widget behind the window may be the combo box itself or a widget that contains
            // it; both are accepted.
            auto* combo = qobject_cast<QComboBox*>(W(port));
            if (!combo) combo = W(port)->findChild<QComboBox*>();
            ASSERT_NE(combo, nullptr);
            // The list's view sits inside a separate top-level popup, and it is that window whose
            // height and place matter here.
            QWidget* popup = combo->view()->window();
            shown = popup->isVisible() ? popup->height() : -1;
            below = popup->geometry().top();
            // A scroll range above zero means that more rows exist than fit, so the rest is
            // reached by scrolling.
            scrolls = combo->view()->verticalScrollBar()->maximum() > 0;
            // The popup has to be closed before the next steps, or the click on OK would meet the
            // open list instead of the dialog.
            QTest::keyClick(combo->view(), Qt::Key_Escape);
        }),
        mdltest::Pause(2),
        Press(12),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_GE(rows, 50);
    EXPECT_GT(shown, 0) << "the list opened";
    EXPECT_LE(shown, allowed);
    // Two pixels of overlap between the popup and the field's edge are tolerated.
    EXPECT_GE(below, field - 2) << "below the field";
    EXPECT_TRUE(scrolls);
}

// Empties the name, presses Apply and then Cancel. Cancel drops only what was not applied, so
// "Mine" is gone, and the empty name has become the driver's own, "Serial VT-9".
TEST_F(DeviceSetupTest, AnEmptyNameGivesTheDriversNameAndApplyStaysAfterCancel) {
    AddDevice(L"VSER", 2);
    DEV_SetLabel(method_.devices.items[0], L"Mine");
    bool applyOff = false;
    const INT_PTR r = RunDialog(Configure({
        SelectTab(2),
        mdltest::Pause(2),
        Do([&] { SetWindowTextW(GetDlgItem(VisiblePage(SetupDlg()), 11), L""); }),
        Press(13),
        Do([&] {
            // Apply is greyed once it has stored the pages, as nothing is left to apply until the
            // next change.
            applyOff = !IsWindowEnabled(GetDlgItem(SetupDlg(), 13));
            Click(GetDlgItem(SetupDlg(), IDCANCEL));
        }),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(applyOff);
    EXPECT_STREQ(method_.devices.items[0]->label, L"Serial VT-9");
}

TEST_F(DeviceSetupTest, WhileReadyOnlyTheParameterPageWithoutReadAndWrite) {
    AddDevice(L"VSER", 2);
    method_.state = MSTATE_READY;
    // The list starts with a dummy entry, so finding it empty at the end proves that the step ran
    // and replaced it.
    std::vector<std::wstring> tabs{L"x"};
    bool noRead = false;
    RunDialog(Configure({
        Do([&] {
            tabs = Tabs(SetupDlg());
            // Buttons 21 (Read) and 22 (Write) have to be hidden, not just greyed, once the method
            // is ready.
            noRead = !IsWindowVisible(GetDlgItem(SetupDlg(), 21)) && !IsWindowVisible(GetDlgItem(SetupDlg(), 22));
            Click(GetDlgItem(SetupDlg(), IDCANCEL));
        }),
        [this] {
            if (SetupDlg()) return false;
            // The frame is left with Cancel here, since the test looks only at the dialog and not
            // at a result.
            Click(GetDlgItem(Frame(), IDCANCEL));
            return true;
        },
    }));
    EXPECT_TRUE(tabs.empty()) << "the serial test instrument has no parameter page";
    EXPECT_TRUE(noRead);
}

TEST_F(DeviceSetupTest, ReadAndWriteAllParametersOfTheScriptedPump) {
    // The simulated pump listens on a pty whose path stands in for COM4. It must be started before
    // the mapping, because the path is needed there, and the device's link has to name the same
    // port.
    vsim::DollarSim pump("ZANTO");
    ASSERT_TRUE(pump.Start());
    vtest::MapComPorts(dir_, {{4, pump.path()}});
    pump.Set("control", 1);
    pump.Set("flow", 125);  // 1.25 ml/min in 0.01 steps
    // The lower limit counts in steps of 0.1, unlike the flow, so 12 is read back as 1.2.
    pump.Set("low", 12);
    DeviceContext* dev = AddDevice(L"ZANTO", 4);
    ASSERT_NE(dev, nullptr);
    // The parameter is found by its label, so the test does not depend on its place in the
    // driver's table. The entry after it is taken to be the lower limit.
    int flow = -1;
    for (uint16_t i = 0; i < dev->paramCount; ++i)
        if (std::wcscmp(dev->params[i].label, L"Set flow") == 0) flow = i;
    ASSERT_GE(flow, 0);
    double readFlow = 0, readLow = 0;
    size_t commandsAfterRead = 0;
    const INT_PTR r = RunDialog(Configure({
        Press(21),
        mdltest::Pause(3),
        Do([&] {
            // The dialog edits a working copy, so the values just read are found there and not yet
            // in method_.
            DeviceContext* d = MDL_GetWorkingCopy()->devices.items[0];
            readFlow = d->params[flow].val.d;
            readLow = d->params[flow + 1].val.d;
            // The number of commands so far is kept, so that a higher number at the end shows that
            // Write sent something of its own.
            commandsAfterRead = pump.Commands().size();
            // 2.5 ml/min is 250 steps of 0.01, the number the pump has to hold in the end.
            d->params[flow].val.d = 2.5;
            // The pump's own page shows the value, and Write takes what the
            // pages show.
            SendMessageW(SetupDlg(), DSM_RELOAD, 0, 0);
        }),
        Press(22),
        mdltest::Pause(3),
        Press(12),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    // The pump does not report its status while it is not running: a
    // partial read, reported as a warning with the list of what failed.
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Reading of some parameters (1) weren't succesful.\n1: Status");
    EXPECT_DOUBLE_EQ(readFlow, 1.25);
    EXPECT_DOUBLE_EQ(readLow, 1.2);
    EXPECT_GT(commandsAfterRead, 0u);
    // The write goes out through the device's worker; it may land a moment
    // after the dialog has closed.
    wtest::RunUntil([&] { return pump.Int("flow") == 250; });
    EXPECT_EQ(pump.Int("flow"), 250) << "written back to the pump";
    EXPECT_GT(pump.Commands().size(), commandsAfterRead);
}

// Reading fails as a whole here, which gives one message box without a list of parameters, and the
// same text goes to the audit trail. Both the setup dialog and the frame are then cancelled, so
// the result is 0.
TEST_F(DeviceSetupTest, ReadingAnUnreachableDeviceFailsWithItsMessage) {
    AddDevice(L"ZANTO", 9);  // COM9 is not mapped to anything
    const INT_PTR r = RunDialog(Configure({
        Press(21),
        mdltest::Pause(3),
        Do([&] { Click(GetDlgItem(SetupDlg(), IDCANCEL)); }),
        [this] {
            if (SetupDlg()) return false;
            Click(GetDlgItem(Frame(), IDCANCEL));
            return true;
        },
    }));
    EXPECT_EQ(r, 0);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Reading parameters failed!");
    bool logged = false;
    for (const auto& e : Audit()) logged |= e.first == "Method" && e.second == "Reading parameters failed!";
    EXPECT_TRUE(logged);
}

// Goes through one signal row with real clicks and keys. For the first row, 1000 is the box that
// enables the signal, 2000 the one that shows it, 3000 its label and 4000 the button for offset
// and scale.
TEST_F(DeviceSetupTest, SignalRowsStoreLabelsStatesAndScale) {
    DeviceContext* dev = AddDevice(L"VSER", 2);
    ASSERT_GT(dev->signalCount, 0);
    const std::wstring name = dev->signals[0].name;
    bool greyed = false;
    std::wstring frequency;
    const INT_PTR r = RunDialog(Configure({
        SelectTab(1),
        mdltest::Pause(2),
        Do([&] {
            HWND page = VisiblePage(SetupDlg());
            HWND interval = GetDlgItem(page, 13);
            SetWindowTextW(interval, L"");
            // An interval of 250 ms gives 1000 / 250 = 4 readings a second, so the text beside the
            // field has to become "(4 Hz)" while typing, without Apply.
            Type(interval, "250");
        }),
        mdltest::Pause(2),
        Do([&] {
            HWND page = VisiblePage(SetupDlg());
            frequency = ItemText(page, 14);
            Click(GetDlgItem(page, 1000));
        }),
        mdltest::Pause(2),
        Do([&] {
            HWND page = VisiblePage(SetupDlg());
            // A disabled signal greys the rest of its row, so it has to be enabled again before
            // its label can be typed.
            greyed = !IsWindowEnabled(GetDlgItem(page, 2000)) && !IsWindowEnabled(GetDlgItem(page, 3000));
            Click(GetDlgItem(page, 1000));  // enabled again
        }),
        Do([&] {
            HWND page = VisiblePage(SetupDlg());
            HWND edit = GetDlgItem(page, 3000);
            SetWindowTextW(edit, L"");
            Type(edit, "UV 254");
            Click(GetDlgItem(page, 2000));  // hidden
        }),
        Do([&] { Click(GetDlgItem(VisiblePage(SetupDlg()), 4000)); }),
        [] {
            // The offset and scale dialog is recognised by its controls 31 and 15. It is in front
            // of the setup dialog, so SetupDlg() is of no use until it has closed.
            HWND a = GetActiveWindow();
            return a && GetDlgItem(a, 31) && GetDlgItem(a, 15);
        },
        mdltest::Pause(2),
        Do([&] {
            HWND dlg = GetActiveWindow();
            Shot(dlg, "offset_scale");
            Type(GetDlgItem(dlg, 15), "2");
        }),
        Do([&] { Type(GetDlgItem(GetActiveWindow(), 17), "-0.5"); }),
        Do([&] { Click(GetDlgItem(GetActiveWindow(), 45)); }),
        [] { return SetupDlg() != nullptr; },
        Press(12),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(frequency, L"(4 Hz)");
    EXPECT_TRUE(greyed);
    const SignalRecord& s = method_.devices.items[0]->signals[0];
    EXPECT_STREQ(s.label, L"UV 254");
    // Box 1000 was clicked twice and is back where it began, while box 2000 was clicked once and
    // leaves the signal hidden.
    EXPECT_EQ(s.disabled, 0u);
    EXPECT_EQ(s.hidden, 1u);
    // The factor is kept in my and the offset in oy, so a reading y is shown as 2y - 0.5.
    EXPECT_DOUBLE_EQ(s.my, 2.0);
    EXPECT_DOUBLE_EQ(s.oy, -0.5);
    EXPECT_EQ(method_.devices.items[0]->interval, 250);
    (void)name;
}

// The "Record" page of a device that times its own readings (the YL9160)
// shows no interval: neither the field, nor its label "Interval [ms]", nor
// the frequency beside it. A device the station times shows all three.
TEST_F(DeviceSetupTest, TheIntervalGoesWithItsLabelWhereTheDeviceTimesItself) {
    const struct {
        const wchar_t* driver;
        bool shown;
    } cases[] = {{L"YL9160", false}, {L"VSER", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.driver).toStdString());
        // method_ outlives the dialog, and Configure opens the first device in the list. Without
        // clearing, the second round would open the first round's device again.
        DEV_ClearList(&method_.devices);
        DeviceContext* dev = AddDevice(c.driver, 2);
        // Checks that the driver really is of the kind the case stands for, so that a change in
        // the driver shows up here and not as a puzzling page.
        ASSERT_EQ(dev->selfTimed != 0, !c.shown);
        std::vector<std::wstring> shown;
        bool found = false;
        const INT_PTR r = RunDialog(Configure({
            Do([&] {
                const std::vector<std::wstring> tabs = Tabs(SetupDlg());
                for (size_t i = 0; i < tabs.size(); ++i)
                    if (tabs[i] == L"Record") {
                        found = true;
                        // SelectTab only builds a step; the second pair of brackets runs it at
                        // once. The page is looked up by name, as its place depends on which pages
                        // the device has.
                        SelectTab(static_cast<int>(i))();
                    }
            }),
            mdltest::Pause(2),
            Do([&] {
                HWND page = VisiblePage(SetupDlg());
                HWND interval = GetDlgItem(page, 13);
                // The label is the static before its field.
                for (HWND h : {GetWindow(interval, GW_HWNDPREV), interval, GetDlgItem(page, 14)})
                    if (IsWindowVisible(h)) shown.push_back(Text(h));
                Click(GetDlgItem(SetupDlg(), 2));
            }),
            BackToFrameAndOk(),
        }));
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(found) << "no \"Record\" page";
        // All three parts show or none does. A single leftover, such as a label without its field,
        // fails in both cases.
        EXPECT_EQ(shown.size(), c.shown ? 3u : 0u) << ::testing::PrintToString(shown);
    }
}

TEST_F(DeviceSetupTest, SearchFromTheCommunicationPageAppliesTheChosenResult) {
    // The instrument answers "ID?" with its model and serial number. The search list shows that
    // answer as "VT-9 (SN:SN77)".
    vsim::InstrumentSim serial(std::vector<vsim::SimEntry>{{"ID?", "VT-9,SN77\r"}});
    ASSERT_TRUE(serial.StartPty());
    vtest::MapComPorts(dir_, {{3, serial.path()}});
    // The device starts on COM1 while the instrument sits on COM3, so a changed port at the end
    // can only come from the chosen search result.
    AddDevice(L"VSER", 1)->link.baud = 19200;
    std::wstring row;
    const INT_PTR r = RunDialog(Configure({
        Do([&] { Click(GetDlgItem(VisiblePage(SetupDlg()), 13)); }),
        [] {
            HWND a = GetActiveWindow();
            wchar_t t[64] = {};
            GetWindowTextW(a, t, 64);
            return std::wcscmp(t, L"Device search") == 0;
        },
        mdltest::Pause(2),
        Do([&] {
            HWND dlg = GetActiveWindow();
            Shot(dlg, "search_results");
            wchar_t text[160] = {};
            LVITEMW item{};
            // Row 0 is given by the message's parameter; sub-item 3 is the fourth column, the one
            // with the instrument's identification.
            item.iSubItem = 3;
            item.pszText = text;
            item.cchTextMax = 160;
            SendDlgItemMessageW(dlg, 11, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
            row = text;
            Click(GetDlgItem(dlg, IDOK));
        }),
        [] { return SetupDlg() != nullptr; },
        Press(12),
        BackToFrameAndOk(),
    }), 30000);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(row, L"VT-9 (SN:SN77)");
    EXPECT_EQ(method_.devices.items[0]->link.comPort, 3);
    EXPECT_EQ(method_.devices.items[0]->link.baud, 19200u) << "the rate it answered at";
    DEV_SetSearchTimeLimits(60000, 5000);
}

// No port is mapped, so the search ends with a message and no result list. The setup dialog comes
// back by itself, and the device keeps the port it had.
TEST_F(DeviceSetupTest, SearchWithNothingAnsweringSaysSo) {
    AddDevice(L"VSER", 1);
    const INT_PTR r = RunDialog(Configure({
        Do([&] { Click(GetDlgItem(VisiblePage(SetupDlg()), 13)); }),
        [] { return !mdltest::Boxes().empty(); },
        [] { return SetupDlg() != nullptr; },
        Press(12),
        BackToFrameAndOk(),
    }), 30000);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"No device found.");
    EXPECT_EQ(mdltest::Boxes()[0].caption, L"Message");
    EXPECT_EQ(method_.devices.items[0]->link.comPort, 1);
}

// The popup menu hook is a plain function and cannot capture a test's locals, so the items it saw
// and the answer it gives are kept here.
std::vector<std::wstring> g_formatItems;
UINT g_formatAnswer = 0;
// Stands in for the user at the popup menu: it notes the text of every item, with "-" for a
// separator, and returns the prepared command as if that item had been clicked.
UINT AnswerFormatMenu(HMENU menu, UINT, int, int, HWND) {
    g_formatItems.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        g_formatItems.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) ? L"-" : text);
    }
    return g_formatAnswer;
}

TEST_F(DeviceSetupTest, AutomaticNamesFormatMenuAndScaleTooltip) {
    // The help text is a row of zero-terminated entries, closed by the literal's own extra zero.
    // The entry "-1" becomes the separator; in the others the part after the tab is the token to
    // insert.
    static const wchar_t kHelp[] = L"Wavelength\t%w\0-1\0Channel\t%c\0";
    DeviceContext* dev = AddDevice(L"VSER", 2);
    dev->dnAvailable = 1;
    dev->dnUse = 1;
    // The chosen token is added to the format already there: "UV " and "%c" give "UV %c".
    std::wcscpy(dev->dnFormat, L"UV ");
    dev->dnHelp = kHelp;
    dev->signals[0].my = 2.0;
    dev->signals[0].oy = -0.5;
    // The former hook is kept and put back after the dialog, since the hook is global and would
    // otherwise answer the menus of later tests as well.
    PLT_PopupMenuHook old = PLT_SetPopupMenuHook(AnswerFormatMenu);
    g_formatAnswer = 5002;  // "Channel"
    std::wstring tip;
    bool formatShown = false;
    const INT_PTR r = RunDialog(Configure({
        SelectTab(1),
        mdltest::Pause(2),
        Do([&] {
            HWND page = VisiblePage(SetupDlg());
            formatShown = IsWindowVisible(GetDlgItem(page, 16)) && IsWindowEnabled(GetDlgItem(page, 16));
            // Asks the page for the tooltip text with the same notification a tooltip control
            // would send, so no hovering or waiting is needed. The button is named by its window
            // handle in idFrom.
            NMTTDISPINFOW info{};
            info.hdr.hwndFrom = nullptr;
            info.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(page, 4000));
            info.hdr.code = TTN_GETDISPINFOW;
            SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
            tip = info.szText;
            Click(GetDlgItem(page, 17));
        }),
        mdltest::Pause(2),
        Press(12),
        BackToFrameAndOk(),
    }));
    PLT_SetPopupMenuHook(old);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(formatShown);
    EXPECT_EQ(tip, L"2y - 0.5");
    EXPECT_EQ(g_formatItems, (std::vector<std::wstring>{L"Wavelength\t%w", L"-", L"Channel\t%c"}));
    EXPECT_STREQ(method_.devices.items[0]->dnFormat, L"UV %c");
    EXPECT_EQ(method_.devices.items[0]->dnUse, 1u);
}

// The PDA detector's setup is as large as its largest page, the parameters
// page of four columns of the settings grid, and no larger: the window
// holds every page and every page its controls, the smaller pages sitting
// at its top left as the largest one does, and every caption shows whole.
// The window is wider than the plain off-screen screen, so this runs on a
// wider one.
TEST_F(DeviceSetupTest, ThePdaDetectorsSetupHoldsItsLargestPage) {
    if (!vtest::OnWideDesktop()) return vtest::ExpectPassesOnWideDesktop();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    AddDevice(L"NVDA7000", 1);
    std::wstring title;
    std::vector<std::wstring> tabs;
    // Both lists start with a dummy entry, because an empty list is the passing result and must
    // not come from a step that never ran.
    std::vector<std::string> outside{"not looked at"}, cut{"not looked at"};
    int pageRoom = -1, pageContent = -1;
    const INT_PTR r = RunDialog(Configure({
        // The tables of the parameters page show the driver's defaults;
        // the picture is of the first page, which shows the size.
        Do([&] { Shot(SetupDlg(), "setup_nvda7000"); }),
        SelectTab(1),
        mdltest::Pause(3),
        Do([&] {
            HWND setup = SetupDlg();
            title = Text(setup);
            tabs = Tabs(setup);
            outside = vtest::ChildrenOutside(setup);
            cut = vtest::CutCaptions(setup);
            HWND page = VisiblePage(setup);
            RECT room{};
            GetClientRect(page, &room);
            pageRoom = room.right;
            // Finds the right edge of the widest control on the page, to compare it with the
            // page's own width.
            pageContent = 0;
            for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                RECT cr{};
                GetWindowRect(c, &cr);
                // The rectangle arrives in screen coordinates and is converted to the page's, as
                // two points, so it can be compared with the client width.
                MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&cr), 2);
                pageContent = std::max<int>(pageContent, cr.right);
            }
        }),
        Press(IDCANCEL),
        BackToFrameAndOk(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(title, L"Setup - NVDA7000");
    EXPECT_EQ(tabs, (std::vector<std::wstring>{L"Communication", L"Parameters", L"Initiation", L"Record", L"Miscellaneous"}));
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_EQ(cut, std::vector<std::string>{});
    // The page's room ends a margin beyond its widest control.
    EXPECT_GE(pageRoom, pageContent);
    EXPECT_LE(pageRoom - pageContent, 17);
}

}  // namespace
