// The method dialog's frame: it edits a copy, switches pages from the icon
// list, keeps the station's method untouched until OK, copies back what the
// run state allows, and answers 0, 1 or 0x81.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "services/user_accounts.h"
#include "testdrivers/search_test_driver.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using mdltest::MdlUiTest;

// Each test hands RunDialog a list of steps that run inside the open dialog. A step that returns
// false is called again, so one that only returns a Visible() condition is a wait. What the
// windows show is copied into locals captured by reference, because the frame and its pages are
// gone once RunDialog returns; the result, method_, the message boxes and the audit are checked
// after that. A null handle counts as not visible, so a wait may ask for a page before the frame
// exists.
bool Visible(HWND h) { return h && IsWindowVisible(h); }

TEST_F(MdlUiTest, OpensOnTheStoredPageAndSwitchesPages) {
    // 7 % 6 = 1, the same index that SelectPage(1) uses for "Analysis" in the tests below.
    method_.setupPage = 7;  // taken modulo 6: "Analysis"
    std::wstring title;
    bool infoHidden = false, processEmpty = false;
    const INT_PTR r = RunDialog({
        [&] { return Frame() && Visible(Page(IDD_MDL_ANALYSIS)); },
        mdltest::Pause(),
        [&] {
            title = ItemText(Frame(), 12);
            infoHidden = !Visible(Page(IDD_MDL_INFO));
            Shot(Frame(), "frame_analysis");
            SelectPage(4);
            return true;
        },
        [&] {
            // Index 4 brings up no page to wait for, so the proof is indirect: the page shown
            // before is hidden, the first page has not come up, and the frame's title (control 12)
            // has changed.
            processEmpty = !Visible(Page(IDD_MDL_ANALYSIS)) && !Visible(Page(IDD_MDL_INFO)) &&
                           ItemText(Frame(), 12) == L"Process";
            SelectPage(0);
            return true;
        },
        [&] { return Visible(Page(IDD_MDL_INFO)); },
        mdltest::Pause(),
        [&] {
            Shot(Frame(), "frame_info");
            Click(GetDlgItem(Frame(), IDCANCEL));
            return true;
        },
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(title, L"Analysis");
    EXPECT_TRUE(infoHidden);
    EXPECT_TRUE(processEmpty);
}

TEST_F(MdlUiTest, CancelLeavesTheMethodAndOkCopiesTheTypedName) {
    // Builds the two opening steps for both runs below. The text pointer is captured by value
    // because the steps run after this lambda has returned, when its parameter no longer exists.
    auto typeName = [&](const char* text) {
        return std::vector<mdltest::Step>{
            [&] { return Frame() && Visible(Page(IDD_MDL_INFO)); },
            [&, text] {
                HWND edit = GetDlgItem(Page(IDD_MDL_INFO), 13);
                // Emptied first, so that the typed text replaces the name already there instead of
                // being added to it.
                SetWindowTextW(edit, L"");
                Type(edit, text);
                return true;
            },
        };
    };
    std::vector<mdltest::Step> steps = typeName("Isocratic");
    // Enter does not confirm; Esc cancels.
    steps.push_back([&] {
        Key(GetDlgItem(Page(IDD_MDL_INFO), 13), Qt::Key_Return);
        return true;
    });
    steps.push_back([&] {
        // Looked at one step after the key, when the dialog has had time to close if Enter did
        // confirm. It has to be an EXPECT: an ASSERT returns without a value and does not compile
        // in a lambda that returns bool.
        EXPECT_NE(Frame(), nullptr) << "Enter closed the dialog";
        Key(GetDlgItem(Page(IDD_MDL_INFO), 13), Qt::Key_Escape);
        return true;
    });
    EXPECT_EQ(RunDialog(steps), 0);
    EXPECT_STREQ(method_.info.name, L"Noname");
    EXPECT_EQ(method_.modified, 0);

    // A fresh list for a second run on the same method_. The cancelled run left "Noname" in place,
    // so the change starts from that name again.
    steps = typeName("Isocratic");
    steps.push_back([&] {
        Click(GetDlgItem(Frame(), 24));
        return true;
    });
    EXPECT_EQ(RunDialog(steps), 1);
    EXPECT_STREQ(method_.info.name, L"Isocratic");
    EXPECT_EQ(method_.modified, 1);
    const auto audit = Audit();
    // One entry for both runs: the cancelled one, though a name was typed in it, wrote nothing.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].first, "Method info");
    EXPECT_EQ(audit[0].second, "Parameter Method name was changed from Noname to Isocratic.");
}

TEST_F(MdlUiTest, ARefusingPageKeepsTheDialogOpenOnIt) {
    // Two devices on one serial port: the devices page refuses.
    for (int i = 0; i < 2; ++i) {
        DeviceContext* dev = DEV_CreateByName(L"VSER");
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = 4;
        DEV_AddToList(dev, &method_.devices);
    }
    bool stayed = false, nameInCopy = false;
    const INT_PTR r = RunDialog({
        [&] { return Frame() && Visible(Page(IDD_MDL_INFO)); },
        [&] {
            HWND edit = GetDlgItem(Page(IDD_MDL_INFO), 13);
            SetWindowTextW(edit, L"");
            Type(edit, "Two pumps");
            return true;
        },
        [&] {
            Click(GetDlgItem(Frame(), 24));
            return true;
        },
        [&] { return Visible(Page(IDD_MDL_DEVICES)); },
        [&] {
            stayed = ItemText(Frame(), 12) == L"Devices";
            // The name is already in the working copy although OK was refused. Cancel then drops
            // that copy, which is why method_ still says "Noname" below.
            nameInCopy = MDL_GetWorkingCopy() && std::wcscmp(MDL_GetWorkingCopy()->info.name, L"Two pumps") == 0;
            Click(GetDlgItem(Frame(), IDCANCEL));
            return true;
        },
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(nameInCopy);
    EXPECT_STREQ(method_.info.name, L"Noname");
    // The refusal is the one message of the whole run; the Cancel that follows asks nothing.
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_NE(mdltest::Boxes()[0].text.find(L"overtakes allowed maximum 15"), std::wstring::npos);
}

TEST_F(MdlUiTest, WhileReadyAChangedParameterAsksToPrepareAgain) {
    DeviceContext* dev = DEV_CreateByName(L"VSER");
    ASSERT_NE(dev, nullptr);
    DEV_AddToList(dev, &method_.devices);
    ParamRecord& gain = dev->params[sdrv::kGain];
    // The first run must end in 1, so no device parameter may count as changed when it starts; the
    // presets are therefore saved before the state becomes ready.
    for (uint16_t i = 0; i < dev->paramCount; ++i) DEV_SavePreset(&dev->params[i]);
    method_.state = MSTATE_READY;
    method_.modified = 0;
    // Only the analysis changed: 1.
    INT_PTR r = RunDialog({
        [&] { return Frame() && Visible(Page(IDD_MDL_INFO)); },
        [&] {
            SelectPage(1);
            return true;
        },
        [&] { return Visible(Page(IDD_MDL_ANALYSIS)); },
        [&] {
            HWND edit = GetDlgItem(Page(IDD_MDL_ANALYSIS), 18);
            SetWindowTextW(edit, L"");
            Type(edit, "Ann");
            return true;
        },
        [&] {
            Click(GetDlgItem(Frame(), 24));
            return true;
        },
    });
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(method_.analysis.Analyst, L"Ann");
    // A device parameter changed in the copy: 0x81, presets updated, the
    // device list itself not copied.
    const double oldGain = gain.val.d;
    r = RunDialog({
        [&] { return Frame() && MDL_GetWorkingCopy(); },
        [&] {
            // Written straight into the copy, without a page. With a gain of 1.0 the copy gets
            // 2.5; after OK the method's preset is 2.5 while its val is still 1.0.
            MDL_GetWorkingCopy()->devices.items[0]->params[sdrv::kGain].val.d = oldGain + 1.5;
            Click(GetDlgItem(Frame(), 24));
            return true;
        },
    });
    EXPECT_EQ(r, 0x81);
    EXPECT_EQ(method_.modified, 1);
    EXPECT_DOUBLE_EQ(method_.devices.items[0]->params[sdrv::kGain].preset.d, oldGain + 1.5);
    EXPECT_DOUBLE_EQ(method_.devices.items[0]->params[sdrv::kGain].val.d, oldGain);
}

TEST_F(MdlUiTest, WhileRunningOnlyNameAndAnalysisGoBack) {
    method_.state = MSTATE_RUNNING;
    const INT_PTR r = RunDialog({
        [&] { return Frame() && MDL_GetWorkingCopy(); },
        [&] {
            // A device slipped into the copy is not copied back while running.
            DEV_AddToList(DEV_CreateByName(L"VSER"), &MDL_GetWorkingCopy()->devices);
            SelectPage(5);
            return true;
        },
        [&] { return Visible(Page(IDD_MDL_OTHER)); },
        [&] {
            // This click is what turns Autoinit to 1. The check at the end expects it in method_,
            // so this option goes back while running as well.
            Click(GetDlgItem(Page(IDD_MDL_OTHER), 12));
            SelectPage(1);
            return true;
        },
        [&] { return Visible(Page(IDD_MDL_ANALYSIS)); },
        [&] {
            HWND runs = GetDlgItem(Page(IDD_MDL_ANALYSIS), 36);
            SetWindowTextW(runs, L"");
            Type(runs, "9");
            return true;
        },
        [&] {
            Click(GetDlgItem(Frame(), 24));
            return true;
        },
    });
    EXPECT_EQ(r, 1);
    // The copy held one device when OK was clicked; the method still has none.
    EXPECT_EQ(method_.devices.count, 0);
    EXPECT_EQ(method_.analysis.MaxRuns, 9u);
    EXPECT_EQ(method_.others.Autoinit, 1);
}

TEST_F(MdlUiTest, WithoutTheRightThePagesAreDisabledAndStoreNothing) {
    UserDb users{};
    ASSERT_EQ(USR_AddUser(L"viewer", L"pw", USRA_ENABLED | USRA_MEASURE, &users), 0);
    ASSERT_EQ(USR_SelectUser(L"viewer", &users), 0);
    // The station points at the local user list and at counter_. The ASSERTs stand before
    // MDL_SetStation, so a failed one cannot leave the dialog code with a pointer to a local that
    // is gone.
    MdlStation station{&users, &counter_, -1};
    MDL_SetStation(&station);
    bool disabled = false;
    const INT_PTR r = RunDialog({
        [&] { return Frame() && Visible(Page(IDD_MDL_INFO)); },
        [&] {
            disabled = !IsWindowEnabled(GetDlgItem(Page(IDD_MDL_INFO), 13)) &&
                       !IsWindowEnabled(GetDlgItem(Page(IDD_MDL_ANALYSIS), 13)) &&
                       !IsWindowEnabled(GetDlgItem(Page(IDD_MDL_DEVICES), 16));
            // Sets the text by program, since a disabled field takes no typing. The page now
            // differs from the method, so an unchanged name after OK shows that the page did not
            // store it. OK itself still answers 1.
            SetDlgItemTextW(Page(IDD_MDL_INFO), 13, L"Changed");
            Click(GetDlgItem(Frame(), 24));
            return true;
        },
    });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(disabled);
    EXPECT_STREQ(method_.info.name, L"Noname");
    // Withdrawn before the user list is freed and the local station goes out of scope.
    MDL_SetStation(nullptr);
    USR_FreeDb(&users);
}

TEST_F(MdlUiTest, TheWindowKeepsItsMinimumAndRemembersItsPlace) {
    RECT small{}, moved{};
    const INT_PTR r = RunDialog({
        [&] { return Frame() != nullptr; },
        [&] {
            // Asks for less than the minimum in both directions: 300 x 200 comes back as 650 x
            // 520. With SWP_NOMOVE the two zeros are ignored.
            SetWindowPos(Frame(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
            GetWindowRect(Frame(), &small);
            SetWindowPos(Frame(), nullptr, 40, 30, 700, 560, SWP_NOZORDER);
            GetWindowRect(Frame(), &moved);
            Click(GetDlgItem(Frame(), IDCANCEL));
            return true;
        },
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(small.right - small.left, 650);
    EXPECT_EQ(small.bottom - small.top, 520);
    // The place is remembered although the dialog was cancelled; only the method depends on OK.
    EXPECT_EQ(settings_.MethodDialogPosition.x, 40);
    EXPECT_EQ(settings_.MethodDialogPosition.y, 30);
    EXPECT_EQ(settings_.MethodDialogPosition.width, 700);
    EXPECT_EQ(settings_.MethodDialogPosition.height, 560);
    EXPECT_EQ(moved.right - moved.left, 700);
}

}  // namespace

namespace {

// At the dialog's default size (650 x 520, a 642 x 489 client under a window
// manager's frame) every page shows every control across its whole width;
// a page taller than its area scrolls down to the rest.
TEST_F(MdlUiTest, EveryPageFitsTheDefaultSize) {
    // Misfits are gathered while the dialog is open and reported after it has closed, so one run
    // names every control that does not fit.
    struct Seen {
        int page;
        std::string fault;
    };
    std::vector<Seen> faults;
    std::vector<mdltest::Step> steps{[&] {
        if (!Frame()) return false;
        RECT outer{}, client{};
        GetWindowRect(Frame(), &outer);
        GetClientRect(Frame(), &client);
        // Outer size minus client size is what the window's frame takes. With 650 x 520 outside
        // and 642 x 489 inside that is 8 and 31, and the call asks for 650 x 520 again; another
        // frame gives another outer size for the same client area.
        SetWindowPos(Frame(), nullptr, 0, 0, 642 + (outer.right - outer.left - client.right),
                     489 + (outer.bottom - outer.top - client.bottom), SWP_NOMOVE | SWP_NOZORDER);
        return true;
    }};
    // Read in pairs with index: pages[k] is the template shown when line index[k] is selected.
    // Index 4, "Process", is left out, as no page appears for it. The loop's 5 must follow the
    // length of both arrays.
    const int pages[] = {IDD_MDL_INFO, IDD_MDL_ANALYSIS, IDD_MDL_DEVICES, IDD_MDL_CONTROL, IDD_MDL_OTHER};
    const int index[] = {0, 1, 2, 3, 5};
    for (int k = 0; k < 5; ++k) {
        // Copied into locals that the steps capture by value, since the steps run long after this
        // loop has ended.
        const int page = pages[k], at = index[k];
        steps.push_back([this, at] {
            SelectPage(at);
            return true;
        });
        steps.push_back([page] { return Visible(Page(page)); });
        steps.push_back(mdltest::Pause());
        steps.push_back([&faults, page] {
            HWND p = Page(page);
            RECT area{};
            GetClientRect(p, &area);
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_RANGE | SIF_PAGE;
            // A page counts as scrolling only if it has the scroll bar style and its range is
            // above 0; the style alone does not excuse a control below the edge.
            const bool scrolls = (GetWindowLongW(p, GWL_STYLE) & WS_VSCROLL) && GetScrollInfo(p, SB_VERT, &si) &&
                                 si.nMax > 0;
            for (HWND c = GetWindow(p, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                if (!IsWindowVisible(c)) continue;
                RECT r{};
                GetWindowRect(c, &r);
                // GetWindowRect answers in screen coordinates. The rectangle is passed as two
                // points and turned into the page's client coordinates, where the area starts at
                // 0,0.
                MapWindowPoints(nullptr, p, reinterpret_cast<POINT*>(&r), 2);
                // Too far right is a fault on any page, too low only where the page cannot scroll.
                // In an area of 600 x 400 a control ending at 590,450 passes on a scrolling page
                // and fails on another.
                if (r.right > area.right || (r.bottom > area.bottom && !scrolls))
                    faults.push_back({page, "control " + std::to_string(GetDlgCtrlID(c)) + " ends at " +
                                                std::to_string(r.right) + "," + std::to_string(r.bottom) + " in " +
                                                std::to_string(area.right) + "x" + std::to_string(area.bottom)});
            }
            return true;
        });
    }
    steps.push_back([this] {
        Click(GetDlgItem(Frame(), IDCANCEL));
        return true;
    });
    EXPECT_EQ(RunDialog(steps), 0);
    for (const Seen& s : faults) ADD_FAILURE() << "page " << s.page << ": " << s.fault;
}

}  // namespace
