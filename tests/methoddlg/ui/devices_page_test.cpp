// The "Devices" page: adding, removing and moving devices keeps the control
// program's bindings consistent; the search marks go to the user's settings
// file; the automatic search finds the scripted instruments on a pty and on
// the loopback; configuring a device and a driver's information.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_search.h"
#include "devices/device_signals.h"
#include "foundation/item_list.h"
#include "methoddlg/device_search_dlg.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/method_services.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "model/control_config.h"
#include "platform/gui/dialog_driver.h"
#include "services/user_settings.h"
#include "sim/instrument_sim.h"
#include "testdrivers/search_test_driver.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using mdltest::MdlUiTest;
using mdltest::Step;

// Control numbers on the page. The frame's OK button is number 24 too, the same as kUp, so what is
// clicked depends on whether the number is looked up in Devices() or in Frame().
enum { kAvailable = 14, kLoaded = 15, kAdd = 16, kRemove = 17, kSearch = 18, kInfo = 21, kConfigure = 23, kUp = 24,
       kDown = 25 };

HWND Devices() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_DEVICES); }

std::wstring Line(HWND list, int i) {
    // The buffer starts zeroed, so a line that cannot be read gives an empty string.
    wchar_t text[256] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
}

std::vector<std::wstring> Lines(int id) {
    HWND list = GetDlgItem(Devices(), id);
    std::vector<std::wstring> out;
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) out.push_back(Line(list, i));
    return out;
}

// Searches from the top for a line that begins with the name, ignoring case, so "Mixed" is enough
// to find a line that goes on with more text. Without a match the answer is -1.
int DriverLine(const wchar_t* name) {
    return static_cast<int>(
        SendDlgItemMessageW(Devices(), kAvailable, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name)));
}

class DevicesPageTest : public MdlUiTest {
protected:
    // Opens the frame on the device page and leaves every COM port unconnected, so a search finds
    // only what a test maps itself.
    void SetUp() override {
        MdlUiTest::SetUp();
        method_.setupPage = 2;
        vtest::MapComPorts(dir_, {});
    }
    Step Do(std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    }
    // Puts a wait for the visible page before the test's steps, as they look up its controls
    // without checking for null.
    std::vector<Step> OnDevices(std::vector<Step> rest) {
        std::vector<Step> steps{[] { return Devices() && IsWindowVisible(Devices()); }};
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    }
    // The line number is searched when the step runs, because the list is filled only once the
    // page is open. The name is kept as a pointer, so it must outlive the script; the tests pass
    // literals.
    Step PickDriver(const wchar_t* name) {
        return [this, name] {
            ClickListLine(GetDlgItem(Devices(), kAvailable), DriverLine(name));
            return true;
        };
    }
    Step Press(int id) {
        return [this, id] {
            Click(GetDlgItem(Devices(), id));
            return true;
        };
    }
    Step Ok() {
        return [this] {
            Click(GetDlgItem(Frame(), 24));
            return true;
        };
    }
    // Appends a column bound to a property of a device. The binding is the device's index in the
    // list, so removing or moving devices has to renumber it; that is what the tests below check.
    void AddColumn(uint32_t device, uint32_t property, const wchar_t* name) {
        TableColumn col{};
        std::wcscpy(col.descr, name);
        col.didx = device;
        col.fidx = property;
        // A column the control page accepts: the confirmed dialog checks the table.
        col.vartype = DVT_DOUBLE;
        ASSERT_EQ(CTL_InsertColumn(&method_.control, method_.control.columnCount, &col), 0);
    }
    // Being void, this helper can use ASSERT, but a failure returns only from here and not from
    // the calling test.
    void AddDevice(const wchar_t* driver, int port) {
        DeviceContext* dev = DEV_CreateByName(driver);
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = port;
        ASSERT_EQ(DEV_AddToList(dev, &method_.devices), 0);
    }
};

// Add is greyed until a driver is selected. Two devices of the same serial driver must not share a
// port, so the second one gets the port after the first.
TEST_F(DevicesPageTest, AddingTheSameSerialDriverTwiceTakesTheNextPort) {
    std::vector<std::wstring> loaded;
    bool addOff = false, addOn = false;
    const INT_PTR r = RunDialog(OnDevices({
        Do([&] { addOff = !IsWindowEnabled(GetDlgItem(Devices(), kAdd)); }),
        PickDriver(L"Serial VT-9"),
        Do([&] { addOn = IsWindowEnabled(GetDlgItem(Devices(), kAdd)); }),
        Press(kAdd),
        Press(kAdd),
        PickDriver(L"Network VT-9"),
        Press(kAdd),
        mdltest::Pause(3),
        Do([&] {
            loaded = Lines(kLoaded);
            Shot(Devices(), "devices_page");
        }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(addOff);
    EXPECT_TRUE(addOn);
    ASSERT_EQ(method_.devices.count, 3);
    // The first port is taken from the result and not fixed here; only the distance of one between
    // the two ports is required.
    const int first = method_.devices.items[0]->link.comPort;
    EXPECT_EQ(method_.devices.items[1]->link.comPort, first + 1);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0], L"1::Serial VT-9 (COM" + std::to_wstring(first) + L")");
    EXPECT_EQ(loaded[1], L"2::Serial VT-9 (COM" + std::to_wstring(first + 1) + L")");
    // Each added device leaves one entry in the audit trail, in the order of adding.
    const auto audit = Audit();
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0].second, "Device Serial VT-9 was added.");
    EXPECT_EQ(audit[2].second, "Device Network VT-9 was added.");
}

TEST_F(DevicesPageTest, RemovingAUsedDeviceAsksAndRenumbersTheColumns) {
    AddDevice(L"VSER", 1);
    AddDevice(L"VSER", 2);
    AddColumn(0, sdrv::kGain, L"Gain A");
    AddColumn(1, sdrv::kGain, L"Gain B");
    // The answers are used up in order: the first removal is refused with No, the second goes
    // through with Yes.
    mdltest::Answers() = {IDNO, IDYES};
    const INT_PTR r = RunDialog(OnDevices({
        Do([&] { ClickListLine(GetDlgItem(Devices(), kLoaded), 0); }),
        Press(kRemove),
        mdltest::Pause(2),
        Do([&] { EXPECT_EQ(MDL_GetWorkingCopy()->devices.count, 2) << "No keeps the device"; }),
        Press(kRemove),
        mdltest::Pause(2),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    ASSERT_EQ(mdltest::Boxes().size(), 2u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Device is used in control. Do you want to remove it?");
    ASSERT_EQ(method_.devices.count, 1);
    // Port 2 shows that it was the first device that went. Its column "Gain A" went with it, and
    // "Gain B", bound to device 1 before, is now bound to device 0.
    EXPECT_EQ(method_.devices.items[0]->link.comPort, 2);
    ASSERT_EQ(method_.control.columnCount, 1u);
    EXPECT_STREQ(method_.control.columns[0].descr, L"Gain B");
    EXPECT_EQ(method_.control.columns[0].didx, 0u);
}

// Down exchanges the two devices, so the column bound to the serial one goes from index 0 to 1; Up
// has to bring both back. The state in between is noted from the working copy before Up is
// pressed.
TEST_F(DevicesPageTest, MovingDownAndUpRestoresOrderAndColumns) {
    AddDevice(L"VSER", 1);
    AddDevice(L"VMIX", 2);
    AddColumn(0, sdrv::kGain, L"Gain");
    std::vector<std::wstring> moved;
    int movedColumn = -1;
    const INT_PTR r = RunDialog(OnDevices({
        Do([&] { ClickListLine(GetDlgItem(Devices(), kLoaded), 0); }),
        Press(kDown),
        mdltest::Pause(2),
        Do([&] {
            moved = Lines(kLoaded);
            movedColumn = static_cast<int>(MDL_GetWorkingCopy()->control.columns[0].didx);
        }),
        Press(kUp),
        mdltest::Pause(2),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    ASSERT_EQ(moved.size(), 2u);
    // Only the first nine characters are compared: the number, the colons and the start of the
    // driver's name with its space.
    EXPECT_EQ(moved[0].substr(0, 9), L"1::Mixed ");
    EXPECT_EQ(movedColumn, 1);
    EXPECT_EQ(std::wstring(DEV_GetDriverId(method_.devices.items[0])), L"VSER");
    EXPECT_EQ(method_.control.columns[0].didx, 0u);
}

// Space marks the selected driver and stays on its line, while Insert goes on to the next one.
// "Hidden" takes no mark: its text after the tab stays empty and its id does not get into the
// file.
TEST_F(DevicesPageTest, KeysMarkDriversForTheSearchInTheSettingsFile) {
    int afterSpace = -1, afterInsert = -1, serialAt = -2, hiddenAt = -2;
    std::wstring hiddenLine, serialLine;
    const INT_PTR r = RunDialog(OnDevices({
        PickDriver(L"Serial VT-9"),
        Do([&] { Key(GetDlgItem(Devices(), kAvailable), Qt::Key_Space); }),
        mdltest::Pause(2),
        Do([&] {
            afterSpace = static_cast<int>(SendDlgItemMessageW(Devices(), kAvailable, LB_GETCURSEL, 0, 0));
            serialAt = DriverLine(L"Serial VT-9");
            serialLine = Line(GetDlgItem(Devices(), kAvailable), DriverLine(L"Serial VT-9"));
        }),
        PickDriver(L"Hidden"),
        Do([&] { Key(GetDlgItem(Devices(), kAvailable), Qt::Key_Insert); }),
        mdltest::Pause(2),
        Do([&] {
            afterInsert = static_cast<int>(SendDlgItemMessageW(Devices(), kAvailable, LB_GETCURSEL, 0, 0));
            hiddenAt = DriverLine(L"Hidden");
            hiddenLine = Line(GetDlgItem(Devices(), kAvailable), DriverLine(L"Hidden"));
            // The frame is cancelled on purpose, to show that the marks do not depend on OK.
            Click(GetDlgItem(Frame(), IDCANCEL));
        }),
    }));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(afterSpace, serialAt) << "Space keeps the line";
    EXPECT_EQ(afterInsert, hiddenAt + 1) << "Insert moves to the next line";
    EXPECT_EQ(serialLine, L"Serial VT-9 (Detector)\tsearch");
    EXPECT_EQ(hiddenLine, L"Hidden (Detector)\t");
    // The marks outlive the cancelled dialog, in the file too.
    ProgramSettings stored;
    ASSERT_EQ(SET_LoadUser(settings_.UserSettingsPath, &stored), 0);
    ASSERT_NE(stored.AutoDetection, nullptr);
    EXPECT_STREQ(stored.AutoDetection, L"VSER");
    // The ids are stored one after another, each with its zero, and an empty one ends the list.
    // "VSER" takes places 0 to 4, so a zero at place 5 means nothing follows it.
    EXPECT_EQ(stored.AutoDetection[5], L'\0');
    SET_FreeRecord(&stored);
}

TEST_F(DevicesPageTest, SearchWithoutMarksWarnsAndChangesNothing) {
    AddDevice(L"VSER", 1);
    const INT_PTR r = RunDialog(OnDevices({Press(kSearch), mdltest::Pause(2), Ok()}));
    EXPECT_EQ(r, 1);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    // The first 32 characters are just the words compared here; the rest of the message is left
    // open.
    EXPECT_EQ(mdltest::Boxes()[0].text.substr(0, 32), L"No device is selected for search");
    EXPECT_EQ(method_.devices.count, 1);
}

// Searches for both marked drivers at once, one on a pty mapped to COM3 and one on a loopback
// port. The devices found replace the list, so the mixed one added beforehand is gone afterwards.
TEST_F(DevicesPageTest, SearchFindsTheInstrumentsOnAPtyAndTheLoopback) {
    vsim::InstrumentSim serial(std::vector<vsim::SimEntry>{{"ID?", "VT-9,SN77\r"}});
    vsim::InstrumentSim network(std::vector<vsim::SimEntry>{{"ID?", "VT-9,NET5\r"}});
    ASSERT_TRUE(serial.StartPty());
    ASSERT_TRUE(network.StartTcp());
    vtest::MapComPorts(dir_, {{3, serial.path()}});
    // The loopback port is chosen when the simulator starts, so the network test driver has to be
    // told of it before the search.
    sdrv::Counters().netPort = network.port();
    const wchar_t marks[] = L"VSER\0VNET\0";
    settings_.AutoDetection = static_cast<wchar_t*>(std::malloc(sizeof marks));
    // The size in bytes includes the literal's own closing zero, which together with the zero
    // after "VNET" ends the list of ids.
    std::memcpy(settings_.AutoDetection, marks, sizeof marks);
    AddDevice(L"VMIX", 1);
    // A Yes is held ready but must not be needed: the method has no control content that replacing
    // the devices could damage. The check for no message boxes at the end confirms it.
    mdltest::Answers() = {IDYES};
    // The search has its own window in front. Only when the frame is active again is it over and
    // OK can be pressed.
    const INT_PTR r = RunDialog(OnDevices({Press(kSearch), [] { return GetActiveWindow() == MDL_GetFrameWindow(); },
                                           mdltest::Pause(2), Ok()}),
                                30000);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(method_.devices.count, 2);
    EXPECT_EQ(std::wstring(DEV_GetDriverId(method_.devices.items[0])), L"VSER");
    EXPECT_EQ(method_.devices.items[0]->link.comPort, 3);
    EXPECT_EQ(std::wstring(DEV_GetSerial(method_.devices.items[0])), L"SN77");
    EXPECT_EQ(std::wstring(DEV_GetDriverId(method_.devices.items[1])), L"VNET");
    EXPECT_EQ(method_.devices.items[1]->link.type, COML_TCP);
    EXPECT_TRUE(mdltest::Boxes().empty()) << "no control content, no question";
    DEV_SetSearchTimeLimits(60000, 5000);
}

// The page itself lets the sixteenth device in; it is OK that refuses it, with a message, and
// leaves the dialog open. Cancel then drops the working copy, so method_ still has its 15 devices.
TEST_F(DevicesPageTest, SixteenDevicesAreRefusedOnOk) {
    for (int i = 0; i < 15; ++i) AddDevice(L"VSER", i + 1);
    const INT_PTR r = RunDialog(OnDevices({
        PickDriver(L"Serial VT-9"),
        Press(kAdd),
        Ok(),
        mdltest::Pause(3),
        Do([&] {
            EXPECT_TRUE(IsWindowVisible(Devices()));
            Click(GetDlgItem(Frame(), IDCANCEL));
        }),
    }));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(method_.devices.count, 15);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text,
              L"Number of devices overtakes allowed maximum 15 or they are not configured correctly (the same "
              L"ports)!\nPlease, recheck device's configuration.");
}

TEST_F(DevicesPageTest, ReadyOrRunningLimitsTheButtons) {
    AddDevice(L"VSER", 1);
    method_.state = MSTATE_READY;
    bool ready = false, running = false;
    // Builds a check of the buttons for one state. Add, Remove, Search and Up have to be greyed in
    // both states; Configure and Info are compared with the values given.
    auto state = [&](bool configure, bool info) {
        return [&, configure, info] {
            HWND p = Devices();
            return !IsWindowEnabled(GetDlgItem(p, kAdd)) && !IsWindowEnabled(GetDlgItem(p, kRemove)) &&
                   !IsWindowEnabled(GetDlgItem(p, kSearch)) && !IsWindowEnabled(GetDlgItem(p, kUp)) &&
                   IsWindowEnabled(GetDlgItem(p, kConfigure)) == configure &&
                   IsWindowEnabled(GetDlgItem(p, kInfo)) == info;
        };
    };
    RunDialog(OnDevices({
        Do([&] { ClickListLine(GetDlgItem(Devices(), kLoaded), 0); }),
        PickDriver(L"Mixed"),
        Do([&] { ready = state(true, true)(); }),
        Do([&] { Click(GetDlgItem(Frame(), IDCANCEL)); }),
    }));
    method_.state = MSTATE_RUNNING;
    RunDialog(OnDevices({
        PickDriver(L"Mixed"),
        Do([&] { running = state(false, true)(); }),
        Do([&] { Click(GetDlgItem(Frame(), IDCANCEL)); }),
    }));
    EXPECT_TRUE(ready);
    EXPECT_TRUE(running);
}

// ---- Helpers without windows --------------------------------------------------------------

// The single-device search's result list: "Select" follows the selection
// and answers the chosen row, "Cancel" -1, and without a list -1 at once.
TEST_F(MdlUiTest, SearchResultsAnswerTheChosenRowOrCancel) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);  // the method dialog's frame does it in the program
    // The deleter releases the list when the test ends early at a failed ASSERT as well.
    std::unique_ptr<ItemList, void (*)(ItemList*)> results(LST_Create(DEV_SearchEntryProc),
                                                           [](ItemList* l) { LST_Destroy(l); });
    // Two rows that differ only in the port, so that choosing the second gives 1, which cannot be
    // confused with a default of 0.
    for (int port : {3, 4}) {
        DeviceSearchEntry e{};
        e.linkType = COML_SERIAL;
        e.comPort = port;
        std::wcscpy(e.settings, L"9600:8:N:1");
        std::wcscpy(e.id, L"VSER");
        ASSERT_TRUE(LST_Append(results.get(), &e));
    }
    auto open = [&](LPARAM list) {
        return DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_SEARCHRESULTS), nullptr,
                               MDL_SearchResultsDlgProc, list);
    };
    int step = 0;
    bool greyBefore = false, enabledAfter = false;
    // The script has to be set up before the dialog opens, since opening it blocks until it is
    // closed. It is called again and again until it answers true.
    dtest::Drive([&] {
        HWND d = GetActiveWindow();
        HWND list = d ? GetDlgItem(d, 11) : nullptr;
        // Nothing is counted until the dialog and its list exist, so step 0 is the first look at
        // the finished window.
        if (!list) return false;
        if (step++ == 0) {
            // Accepts either start: a row is already selected, or "Select" is greyed. What must
            // not happen is an enabled button with nothing selected.
            greyBefore = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0 ||
                         !IsWindowEnabled(GetDlgItem(d, IDOK));
            RECT rc{};
            // This message reads the wanted part of the row from the left field before it
            // overwrites the rectangle with the result.
            rc.left = LVIR_BOUNDS;
            SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&rc));
            ClickAt(list, rc.left + 10, (rc.top + rc.bottom) / 2);
            // Ends this round, so that the dialog can handle the click before the button's state
            // is read in the next one.
            return false;
        }
        enabledAfter = IsWindowEnabled(GetDlgItem(d, IDOK)) != 0;
        Click(GetDlgItem(d, IDOK));
        return true;
    });
    EXPECT_EQ(open(reinterpret_cast<LPARAM>(results.get())), 1);
    EXPECT_TRUE(greyBefore);
    EXPECT_TRUE(enabledAfter);
    dtest::Drive([&] {
        HWND d = GetActiveWindow();
        if (!d || !GetDlgItem(d, 11)) return false;
        Click(GetDlgItem(d, IDCANCEL));
        return true;
    });
    EXPECT_EQ(open(reinterpret_cast<LPARAM>(results.get())), -1);
    // No script is set up for this call, so the dialog has to end by itself.
    EXPECT_EQ(open(0), -1);
}

TEST(DeviceListHelpers, FilterKeepsKnownIdsOnce) {
    // The registry of drivers is global, so the former one is kept and put back at the end.
    const DriverRegistryEntry* old = DEV_SetRegistry(mdltest::TestRegistry());
    struct Case {
        std::vector<std::wstring> in, out;
    };
    // In the first case the repeated "VSER" and the unknown "XX" are dropped and the order stays.
    // The second shows that case does not matter in the comparison and that the id keeps the
    // spelling it had.
    const std::vector<Case> cases = {
        {{L"VSER", L"VNET", L"VSER", L"XX"}, {L"VSER", L"VNET"}},
        {{L"", L"vmix"}, {L"vmix"}},
        {{L"VCAT"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> multi;
        // Copies each id with its terminating zero, which separates it from the next one.
        for (const auto& s : c.in) multi.insert(multi.end(), s.c_str(), s.c_str() + s.size() + 1);
        // The added zeros end the list, and they also make a valid empty list of the case without
        // ids.
        multi.push_back(0);
        multi.push_back(0);
        EXPECT_EQ(MDL_FilterKnownDeviceIds(multi.data(), nullptr), 0);
        std::vector<std::wstring> got;
        // Goes from id to id by its length and one for the zero, and stops at the first empty one.
        for (const wchar_t* p = multi.data(); *p; p += std::wcslen(p) + 1) got.emplace_back(p);
        EXPECT_EQ(got, c.out);
    }
    EXPECT_EQ(MDL_FilterKnownDeviceIds(nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Without any driver to compare against the marks stay.
    DEV_SetRegistry(nullptr);
    wchar_t kept[] = L"VSER\0XX\0";
    EXPECT_EQ(MDL_FilterKnownDeviceIds(kept, nullptr), 0);
    // "VSER" and its zero take five characters, so the second id starts at place 5. It is still
    // there although no driver has that id.
    EXPECT_STREQ(kept + 5, L"XX");
    DEV_SetRegistry(old);
}

// Takes the list of signals before and after a change of the devices and lets the control settings
// follow it. A signal that still exists keeps its use under its new number; a binding to a lost
// one is switched off.
TEST(DeviceListHelpers, ReconcileFollowsTheFractionSignalAndDropsLostBindings) {
    const DriverRegistryEntry* old = DEV_SetRegistry(mdltest::TestRegistry());
    DeviceList list{0, nullptr};
    for (int i = 0; i < 2; ++i) {
        DeviceContext* d = DEV_CreateByName(L"VSER");
        d->link.comPort = i + 1;
        DEV_AddToList(d, &list);
    }
    ItemList* before = LST_Create(MDL_SignalRefProc);
    ItemList* after = LST_Create(MDL_SignalRefProc);
    ASSERT_EQ(MDL_ListSignals(before, &list), 2);
    ControlConfig config{};
    // The fraction signal is kept as a place in the list of all signals, not as a device, so it
    // has to be renumbered when an earlier signal goes.
    config.fraction.SID = 1;  // the second device's signal
    config.inputs[0] = IoBinding{1, 0, sdrv::kSignal, 8, 0};
    config.inputs[1] = IoBinding{1, 1, sdrv::kSignal, 8, 0};
    // A disabled signal is left out of the list, so the second list has one entry where the first
    // had two.
    list.items[0]->signals[0].disabled = 1;
    ASSERT_EQ(MDL_ListSignals(after, &list), 1);
    EXPECT_EQ(MDL_ReconcileControlSignals(&config, before, after), 1);
    // The second device's signal moved from place 1 to place 0, and the fraction signal moved with
    // it. The input bound to the first device lost its signal and is off; the other one stays on.
    EXPECT_EQ(config.fraction.SID, 0);
    EXPECT_EQ(config.inputs[0].enable, 0);
    EXPECT_EQ(config.inputs[1].enable, 1);
    EXPECT_EQ(MDL_ReconcileControlSignals(&config, before, nullptr), 0);
    LST_Destroy(before);
    LST_Destroy(after);
    // The devices are released while the registry they were created from is still set.
    DEV_ClearList(&list);
    DEV_SetRegistry(old);
}

}  // namespace
