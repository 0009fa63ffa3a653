// The leakage module's and the valve's settings pages and on-line panels
// under offscreen Qt: the pages as drawn, the panels' texts (states, bit
// lists, the valve's position with its hints), the layout of the position
// buttons, the buttons that stay usable during a run, and the valve's
// info window reading the module's logs step by step through the worker.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/nvlm7000.h"
#include "drivers/frame_a/nvva7000.h"
#include "foundation/ui/help_dialogs.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/message_box.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/netmod/nvva7000_sim.h"
#include "support/test_support.h"
#include "foundation/str_util.h"
#include "runtime/settings.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QFileDialog>
#include <QLineEdit>
#include "support/reference_image.h"
#include <QTest>

namespace {

// The tests write values straight into the records and then send this message, so a panel redraws
// its texts without any connection. wParam carries a record index, lParam the result: 0 for a good
// read, 1 for a failed one. SendMessageW returns after the handler has run, so the texts can be
// checked at once.
constexpr UINT kReadDone = WM_USER + 100;

// Both texts are copied, so they can be checked after the caller's buffers are gone.
struct Box {
    std::wstring text, caption;
};
// The handler is a plain function with no place for a fixture pointer, so the record is shared by
// the tests of this program; SetUp empties it before each one.
std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}
// Answers at once and shows nothing, since a real modal box would hold up the test. The low four
// bits of the type are the button set and the icon flags lie above them: MB_YESNO |
// MB_ICONQUESTION is 0x24, masked to 4, and gets IDYES. Other sets get IDOK.
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    Boxes().push_back({text ? text : L"", caption ? caption : L""});
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

// A test calls Make first and then Open, because Open hands the device to the page. Tests that
// talk to a simulated module fill dev->link between the two and call DEV_Init before they open the
// panel.
class Pages : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
    }
    void TearDown() override {
        // Several tests destroy their window themselves to see what it clears, so a handle in the
        // list may be dead by now.
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        GuiTest::TearDown();
        PLT_SetMessageBoxHandler(oldBox_);
        dtest::StopDrivers();
        // The device goes last: the pages and panels were given a bare pointer to it and must be
        // destroyed before it is freed.
        dev.reset();
    }
    void Make(DriverCreateFn create) {
        dev.reset(DEV_Create(create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
    }
    HWND Open(DLGPROC proc, int cx, int cy) {
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        wtest::SettleShown(w, 20);
        return w;
    }
    // Sends a real mouse click through Qt, 6 pixels from the left edge and halfway down, instead
    // of calling the handler directly. The settling afterwards lets work that the click has queued
    // run before the caller checks its effect.
    void Click(HWND window, int id) {
        QWidget* w = W(GetDlgItem(window, id));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    // Reads at most 255 characters and the closing null; a longer text comes back cut.
    std::wstring Text(HWND window, int id) {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }
    // Writes a bit list as two 32-bit words, the upper one cleared. The record's block must
    // already exist with at least 8 bytes, as nothing is allocated here.
    void SetBits(int record, uint32_t low) {
        auto* w = static_cast<uint32_t*>(dev->params[record].val.blob.data);
        w[0] = low;
        w[1] = 0;
    }
    // Screen coordinates, so two results can be compared only for controls of the same window, or
    // of windows that have not moved.
    RECT Rect(HWND window, int id) {
        RECT rc{};
        GetWindowRect(GetDlgItem(window, id), &rc);
        return rc;
    }

    PLT_MessageBoxHandler oldBox_ = nullptr;
    std::vector<HWND> windows_;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(Pages, LeakageSettingsPage) {
    Make(NVLM_Create);
    HWND page = Open(NVLM_ParamPageProc, 420, 330);
    for (int id : {3, 6, 7, 10, 11, 14, 28, 29, 15, static_cast<int>(NVLM_USER_SPEC)}) EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVLM_STATUS), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvlm7000_page"));
    // wParam is the setup level. Both directions are tried, so a field that is locked for good
    // fails the test as well as one that never locks.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, NVLM_USER_SPEC)));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, NVLM_USER_SPEC)));
}

TEST_F(Pages, LeakageStartStopPageHasTwoEmptyGroups) {
    Make(NVLM_Create);
    HWND page = Open(NVLM_StartStopPageProc, 420, 120);
    // The driver's state holds the page's handle while the page lives and drops it on destruction;
    // otherwise the driver would keep a dead window.
    EXPECT_EQ(NVLM_State(dev.get())->startStopPage, page);
    EXPECT_EQ(SendMessageW(page, WM_USER + 85, 0, 0), 1);
    DestroyWindow(page);
    EXPECT_EQ(NVLM_State(dev.get())->startStopPage, nullptr);
}

TEST_F(Pages, LeakagePanelTexts) {
    Make(NVLM_Create);
    HWND panel = Open(NVLM_PanelProc, 400, 330);
    EXPECT_EQ(NVLM_State(dev.get())->panelWnd, panel);
    dev->params[NVLM_STATUS].val.u = 1;
    dev->params[NVLM_LEAK_A].val.u = 2;
    SetBits(NVLM_ERRORS, 0x7E);  // bits 1 to 6
    SetBits(NVLM_WARNINGS, 0);
    SendMessageW(panel, kReadDone, NVLM_STATUS, 0);
    EXPECT_EQ(Text(panel, NVLM_STATUS), L"Ready");
    // The highest bit comes first and the list stops after five: 0x7E has bits 1 to 6, so 6 to 2
    // are printed and "..." stands for bit 1.
    EXPECT_EQ(Text(panel, NVLM_ERRORS), L"6,5,4,3,2,...");
    EXPECT_EQ(Text(panel, NVLM_WARNINGS), L"None");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvlm7000_panel", {.badFraction = 0.001}));
    // A failed read keeps the texts (shown grey).
    dev->params[NVLM_STATUS].val.u = 2;
    SendMessageW(panel, kReadDone, NVLM_STATUS, 1);
    EXPECT_EQ(Text(panel, NVLM_ERRORS), L"6,5,4,3,2,...");
    // lParam 0 puts the panel in its locked state for a run. These four buttons must stay usable
    // in it; the message with 1 lifts the lock before the clicks below.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5104, 5108, 5109, 5110}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, id))) << id;
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    Click(panel, 5109);  // "Decode warnings"
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, L"NVLM7000 - Warnings");
    EXPECT_EQ(Boxes()[0].text, L"None");
    Click(panel, 5108);
    // The boxes add up over the clicks, so this one is the second entry. Its text is only
    // searched, because six error bits are set and the box may name more than one.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_NE(Boxes()[1].text.find(L"Sensor A is disconnected"), std::wstring::npos);
    Click(panel, 5104);  // "Info..."
    // The panel keeps its record in its user data. The click above has made the info window, and
    // the record is where its handle can be found.
    const auto* rec = reinterpret_cast<const NvlmPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->info, nullptr);
    EXPECT_TRUE(IsWindowVisible(rec->info));
    EXPECT_EQ(GetDlgItem(rec->info, 14), nullptr);  // plain: no "Read log"
    DestroyWindow(panel);
    EXPECT_EQ(NVLM_State(dev.get())->panelWnd, nullptr);
}

TEST_F(Pages, ValveSettingsPage) {
    Make(NVVA_Create);
    HWND page = Open(NVVA_ParamPageProc, 420, 330);
    for (int id : {3, 4, 6, 7, 8, 10, 9, 11, 23, 24, 28, 29, static_cast<int>(NVVA_T_BUTTON1),
                   static_cast<int>(NVVA_USER_SPEC)})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvva7000_page"));
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, NVVA_T_BUTTON1)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, NVVA_USER_SPEC)));
}

// Position n has the button 6000 + n, and "?" takes the id after the last one: 6009 for 8
// positions, 6011 for 10. The first row holds eight buttons. With 8 positions "?" therefore starts
// the second row alone, and 0 in the case skips the comparison; with 10 it shares that row with
// button 9.
TEST_F(Pages, ValvePositionButtonsFollowTheCount) {
    Make(NVVA_Create);
    struct Case {
        uint32_t total;
        int questionRowOf;  // the button on the same row as "?"
    };
    for (const Case& c : {Case{8, 0}, Case{10, 9}}) {
        // Set before the panel is opened, and a new panel is opened for each case, so that the
        // buttons are laid out for this count.
        dev->params[NVVA_TOTAL_POSITIONS].val.u = c.total;
        HWND panel = Open(NVVA_PanelProc, 420, 400);
        const int question = 6001 + static_cast<int>(c.total);
        ASSERT_NE(GetDlgItem(panel, question), nullptr) << c.total;
        // The "?" button cannot be chosen: it only marks a position that has no button of its own,
        // as ValvePanelTexts shows with 0 and 120.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, question)));
        EXPECT_EQ(Rect(panel, 6001).top, Rect(panel, 6008).top);
        EXPECT_GT(Rect(panel, question).top, Rect(panel, 6001).top);
        if (c.questionRowOf) {
            EXPECT_EQ(Rect(panel, question).top, Rect(panel, 6000 + c.questionRowOf).top);
        }
        EXPECT_EQ(GetDlgItem(panel, question + 1), nullptr);
        DestroyWindow(panel);
    }
}

TEST_F(Pages, ValvePanelTexts) {
    Make(NVVA_Create);
    HWND panel = Open(NVVA_PanelProc, 420, 400);
    NvvaState* st = NVVA_State(dev.get());
    struct Case {
        uint32_t position;
        uint32_t fcActive, fcPosition, collecting;
        const wchar_t* text;
        const wchar_t* state;
        int checked;
    };
    // With fcPosition 4 the "(P4)" hint appears while the valve stands at 3 or 1, and not once it
    // stands at 4. A set collecting flag adds "(Col.)" to the state. Positions 0 and 120 have no
    // button, so the mark goes to 6011, the "?" behind ten positions.
    const Case cases[] = {
        {0, 0, 0, 0, L"0 (Drain)", L"Ready", 6011},
        {3, 1, 4, 0, L"3 (P4)", L"Ready", 6003},
        {1, 1, 4, 0, L"1 (Drain) (P4)", L"Ready", 6001},
        {120, 1, 4, 1, L"120 (Closed)", L"Ready (Col.)", 6011},
        {4, 1, 4, 1, L"4", L"Ready (Col.)", 6004},
    };
    dev->params[NVVA_STATUS].val.u = 5;
    for (const Case& c : cases) {
        dev->params[NVVA_POSITION].val.u = c.position;
        st->fcActive = c.fcActive;
        st->fcPosition = c.fcPosition;
        st->fcCollecting = c.collecting;
        // The message names only the status record, yet it refreshes the position text and the
        // checked button too.
        SendMessageW(panel, kReadDone, NVVA_STATUS, 0);
        EXPECT_EQ(Text(panel, NVVA_POSITION), c.text) << c.position;
        EXPECT_EQ(Text(panel, NVVA_STATUS), c.state) << c.position;
        EXPECT_EQ(IsDlgButtonChecked(panel, c.checked), BST_CHECKED) << c.position;
    }
    dev->params[NVVA_FLAGS].val.u = 0x60;
    SendMessageW(panel, kReadDone, NVVA_STATUS, 0);
    EXPECT_EQ(Text(panel, NVVA_FLAGS), L"0x00000060");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvva7000_panel", {.badFraction = 0.001}));
    // "Enable Online": usable during a run.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, 6001)));
    dev->params[NVVA_ENABLE_ONLINE].val.u = 1;
    // The message is sent again because changing the record alone does not touch the buttons.
    // Position buttons are now open during a run, while "?" stays locked.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, 6001)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, 6011)));
    for (int id : {0x13F0, 0x13F4, 0x13F5, 0x13F6}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, id))) << id;
}

TEST_F(Pages, ValveInfoWindowReadsTheLogs) {
    Make(NVVA_Create);
    vsim::netmod::Nvva7000Sim valve;
    valve.SetStepMs(0);
    std::vector<std::string> entries;
    // Twenty entries do not fit into one reply, so the reader has to ask several times and join
    // the parts.
    for (int i = 0; i < 20; ++i) entries.push_back("3_" + std::to_string(i) + "_0:01:00_5_3_4_0_0_2_Stuck");
    valve.SetTextLog(2, entries);
    // Port 0 lets the system pick a free port, which is read back into the link below; a fixed one
    // could be taken already.
    ASSERT_TRUE(valve.Start("127.0.0.1", 0));
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = valve.port();
    dev->link.connectTimeout = 1000;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    HWND panel = Open(NVVA_PanelProc, 420, 400);
    Click(panel, 0x13F0);  // "Diagnostics..."
    const auto* rec = reinterpret_cast<const NvvaPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    // Copied out of the record, since the handle is checked once more after the panel is
    // destroyed.
    HWND info = rec->info;
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(IsWindowVisible(info));
    Click(info, 14);  // "Read log"
    // "Read log" is locked while the worker reads, so its return to enabled marks the end. The
    // loop is bounded, so a read that hangs fails the test instead of blocking it.
    for (int i = 0; i < 400 && !IsWindowEnabled(GetDlgItem(info, 14)); ++i) wtest::Settle(10);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(info, 14)));
    EXPECT_EQ(valve.Count(0x10E), 5u);  // log 2 in 8, 8 and 4; logs 1 and 0 in one each
    HWND edit = GetDlgItem(info, 20);
    // One character more than the text, for the closing null that GetWindowTextW writes.
    std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    GetWindowTextW(edit, shown.data(), static_cast<int>(shown.size()));
    // The count of 20 shows that the parts of 8, 8 and 4 entries were joined into one list.
    EXPECT_NE(shown.find(L"Error/warning list  (20)"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Not calibrated"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Motor initialised"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Positions:"), std::wstring::npos);
    DestroyWindow(panel);
    EXPECT_FALSE(IsWindow(info));
    DEV_Deinit(dev.get(), &progress);
}

TEST_F(Pages, EncoderCalibrationOpensTheClosedDeviceItself) {
    Make(NVVA_Create);
    vsim::netmod::Nvva7000Sim valve;
    // The simulator's time now moves only through AdvanceClock, so a calibration cannot finish by
    // itself while the driver waits.
    valve.UseManualClock(0);
    ASSERT_TRUE(valve.Start("127.0.0.1", 0));
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = valve.port();
    dev->link.connectTimeout = 1000;
    drvtest::FastClock fast(0.01);
    // The module stays "Calibrating" (its clock stands still): given up after 9 s.
    EXPECT_EQ(NVVA_CalibrateEncoder(nullptr, dev.get()), ERROR_TIMEOUT);
    // The 0x102 command arrives once and 0x080 at least fifty times: the driver polls while it
    // waits and does not repeat the command.
    EXPECT_EQ(valve.Count(0x102), 1u);
    EXPECT_GE(valve.Count(0x080), 50u);
    // The function opened the link itself, so it must close it again, after a timeout as well as
    // after success.
    EXPECT_FALSE(COM_IsOpen(&dev->link));
    // Calibrated by the time of the next status read.
    valve.AdvanceClock(5000);
    // Moving the clock lets the calibration left over from the first call run out; with a length
    // of 0 the next one is done without the clock moving again.
    valve.SetCalibrationMs(0);
    EXPECT_EQ(NVVA_CalibrateEncoder(nullptr, dev.get()), 0);
    // State 5 is the value that the valve's panel shows as "Ready".
    EXPECT_EQ(valve.State(), 5);
    valve.FailCalibration(true);
    // A calibration that the module reports as failed gives 1, distinct from the timeout above.
    EXPECT_EQ(NVVA_CalibrateEncoder(nullptr, dev.get()), 1);
    EXPECT_FALSE(COM_IsOpen(&dev->link));
    // Refused while the device is in use.
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    EXPECT_EQ(NVVA_CalibrateEncoder(nullptr, dev.get()), 1609);
    dev->ops.OpClose(dev.get());
    vsim::netmod::Gen1Identity other;
    other.type = "NVLM7004";
    // The link was closed again, so the next call connects anew and meets the changed type; a
    // module of another type gives 2.
    valve.SetIdentity(other);
    EXPECT_EQ(NVVA_CalibrateEncoder(nullptr, dev.get()), 2);
}

TEST_F(Pages, SavingBeforeTheLogsReadsThemFirst) {
    Make(NVVA_Create);
    vsim::netmod::Nvva7000Sim valve;
    valve.SetStepMs(0);
    ASSERT_TRUE(valve.Start("127.0.0.1", 0));
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = valve.port();
    dev->link.connectTimeout = 1000;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    vtest::TempDir dir;
    auto settings = std::make_unique<ProgramSettings>();
    UTL_CopyTextW(settings->Data, SET_PATH_CHARS, dir.wpath().c_str());
    // The settings in use now point at the temporary directory. The former ones are kept, to be
    // put back before this local object is destroyed.
    ProgramSettings* before = SET_SetCurrent(settings.get());
    std::wstring proposedName;
    // Set up before the click, because the file dialog is modal and has to be answered from inside
    // its own event loop. The step returns false while there is no dialog yet and true once the
    // dialog has closed.
    dtest::Drive([&proposedName] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Read before selectFile, which replaces the proposed name with the test's own.
        proposedName = edit ? edit->text().toStdWString() : L"?";
        fd->selectFile(QStringLiteral("valve.rtf"));
        // QFileDialog makes accept protected while it is public in QDialog, hence the cast; the
        // call is virtual and still runs the file dialog's version.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    HWND panel = Open(NVVA_PanelProc, 420, 400);
    Click(panel, 0x13F0);
    const auto* rec = reinterpret_cast<const NvvaPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    Click(rec->info, 13);  // "Save to file" with no log read yet: "Yes"
    // The logs are read and the dialog answered before the file is written, so the click returns
    // too early to check it. The loop waits for the first bytes, within a limit.
    for (int i = 0; i < 400 && vtest::ReadFileBytes(dir.file("valve.rtf")).empty(); ++i) wtest::Settle(10);
    // Put back ahead of the assertions: a fatal one leaves the test at once, and the program would
    // keep a pointer to settings that no longer exist.
    SET_SetCurrent(before);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes()[0].text, L"It is recommended to read logs too. Do you want to do it now?");
    EXPECT_EQ(Boxes()[0].caption, L"Message");
    // A failure box could come after the file's first bytes, so the event loop gets more time
    // before the boxes are counted.
    wtest::Settle(100);
    EXPECT_EQ(Boxes().size(), 1u) << "a good save shows no failure box";
    EXPECT_EQ(valve.Count(0x10E), 2u);  // the action and component logs (the third is empty) before the dialog
    EXPECT_EQ(proposedName, L"NVVA7000_snVA000321_info");
    const std::string saved = vtest::ReadFileBytes(dir.file("valve.rtf"));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins as RTF.
    EXPECT_EQ(saved.rfind("{\\rtf", 0), 0u);
    EXPECT_NE(saved.find("Motor initialised"), std::string::npos);
    DestroyWindow(panel);
    DEV_Deinit(dev.get(), &progress);
}
