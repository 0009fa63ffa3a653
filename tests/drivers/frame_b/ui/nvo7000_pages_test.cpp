// The NVO7000's settings pages and on-line panel under offscreen Qt: the
// pages as drawn, the beeper's check boxes, the model's limits of the set
// temperature, the panel's status texts and bit lists, the buttons that
// stay usable during a run, the decoded errors, and the log window reading
// both logs step by step from a simulated oven through the device's worker.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_b/nvo7000.h"
#include "foundation/item_list.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/netmod/nvo7000_sim.h"

// Last: it brings Qt.
#include "drivers/frame_b/ui/dlb_user_spec.h"
#include "drivers/frame_b/ui/gen2_pages.h"

#include <QEvent>
#include <QObject>

namespace {

using gen2ui::Boxes;

class NvoPages : public gen2ui::PagesTest<NVO_Create> {
protected:
    void SetBits(int record, uint32_t low, uint32_t high = 0) {
        auto* w = static_cast<uint32_t*>(dev->params[record].val.blob.data);
        w[0] = low;
        w[1] = high;
    }
};

}  // namespace

TEST_F(NvoPages, ParametersPageAndItsBeeperChecks) {
    HWND page = Open(NVO_ParamPageProc, 420, 330);
    for (int id : {NVO_MODEL, NVO_SET_TEMP, NVO_FREQUENCY, NVO_CFG_DOUT, NVO_ACT_DIN2, NVO_LOG_LEVEL, NVO_USER_SPEC})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVO_STATUS), nullptr);
    // Beeper 14: "Errors", "Warnings", "Operations".
    EXPECT_EQ(IsDlgButtonChecked(page, 5100), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, 5103), BST_CHECKED);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvo7000_page"));
    Click(page, 5100);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[NVO_BEEPER].val.u, 15u);
    // The station locks the model and the user's own text during a run.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, NVO_MODEL)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, NVO_USER_SPEC)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, NVO_SET_TEMP)));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, NVO_MODEL)));
}

TEST_F(NvoPages, InitiationPageHasTheHeatingStates) {
    HWND page = Open(NVO_StartStopPageProc, 420, 120);
    EXPECT_NE(GetDlgItem(page, NVO_INIT_HEAT), nullptr);
    EXPECT_NE(GetDlgItem(page, NVO_FINAL_HEAT), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvo7000_initiation"));
}

TEST_F(NvoPages, PanelStatusTextsBitListsAndButtons) {
    HWND panel = Open(NVO_PanelProc, 400, 300);
    struct Case {
        uint32_t state;
        const wchar_t* text;
    };
    for (const Case& c : {Case{0x43, L"Init"}, Case{0x00, L"Init"}, Case{0x83, L"Ready"}, Case{0xC3, L"Running"}}) {
        dev->params[NVO_STATUS].val.u = c.state;
        SendMessageW(panel, DUIM_UPDATECONTROL, NVO_STATUS, 0);
        EXPECT_EQ(Text(panel, NVO_STATUS), c.text) << c.state;
    }
    SetBits(NVO_ERRORS, 0xFF00, 0);  // eight bits
    SetBits(NVO_WARNINGS, 0, 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, NVO_STATUS, 0);
    EXPECT_EQ(Text(panel, NVO_ERRORS), L"15,14,13,12,11,...");
    EXPECT_EQ(Text(panel, NVO_WARNINGS), L"None");
    SetBits(NVO_ERRORS, 1u << 17, 1u << 21);  // bits 17 and 53
    SendMessageW(panel, DUIM_UPDATECONTROL, NVO_STATUS, 0);
    // The focused edit's caret blinks: whether it is drawn depends on when the picture is taken.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvo7000_panel", {.badFraction = 0.001}));

    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5110, 5114, 5115, 5120}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, id))) << id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, NVO_SET_TEMP)));
    SendMessageW(panel, OCM_ENABLE, 0, 1);

    Click(panel, 5114);  // "Decode errors"
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, L"NVO7000 - Errors");
    EXPECT_NE(Boxes()[0].text.find(L"Temperature exceeded safety limit!"), std::wstring::npos);
    EXPECT_NE(Boxes()[0].text.find(L"Heater overcurrent!"), std::wstring::npos);
}

// Whether a widget was enabled after each change of its state, in order.
class EnabledWatch : public QObject {
public:
    std::vector<bool> states;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange) states.push_back(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }
};

TEST_F(NvoPages, TheLogWindowReadsBothLogsStepByStep) {
    vsim::netmod::Nvo7000Sim oven;
    ASSERT_TRUE(oven.Start("127.0.0.1", 0));
    std::vector<vsim::netmod::Gen2LogEntry> entries(20);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = static_cast<uint16_t>(100 + i);
        entries[i].seconds = static_cast<uint32_t>(3600 * i);
        entries[i].state = 0x83;
        entries[i].events = 0xA4000000u | 4000u;
    }
    oven.SetLog(entries);
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = oven.port();
    dev->link.connectTimeout = 1000;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    BLOG_SetStepPause(1);
    HWND panel = Open(NVO_PanelProc, 400, 300);
    Click(panel, 5112);  // "Log..."
    const auto* rec = reinterpret_cast<const NvoPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    HWND log = rec->log;
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(IsWindowVisible(log));
    // The button is off while the reading runs: seen by its changes, since
    // a short reading may be over before the click's own settling is.
    EnabledWatch start;
    W(GetDlgItem(log, 11))->installEventFilter(&start);
    Click(log, 11);  // "Start reading"
    EXPECT_TRUE(wtest::RunUntil([&] { return IsWindowEnabled(GetDlgItem(log, 11)) != 0; }, 4000));
    EXPECT_EQ(start.states, (std::vector<bool>{false, true}));
    EXPECT_EQ(oven.Count(0x34), 3u);  // 8, 8 and 4 entries
    EXPECT_GE(oven.Count(0x38), 1u);
    EXPECT_GE(LST_Count(NVO_LogList(dev.get())), 20u);
    HWND edit = GetDlgItem(log, 20);
    std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    GetWindowTextW(edit, shown.data(), static_cast<int>(shown.size()));
    EXPECT_NE(shown.find(L"Desired temp. reached (40.00"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Device component log list"), std::wstring::npos);
    DestroyWindow(panel);
    EXPECT_FALSE(IsWindow(log));
    DEV_Deinit(dev.get(), &progress);
    BLOG_SetStepPause(150);
}

TEST_F(NvoPages, TheUserDescriptionKeepsWhatFollowedTheOldText) {
    vsim::netmod::Nvo7000Sim oven;
    ASSERT_TRUE(oven.Start("127.0.0.1", 0));
    oven.SetUserSpec("Column oven 3");
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = oven.port();
    dev->link.connectTimeout = 1000;
    std::wstring shown;
    dtest::Drive([&shown] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 11)) return false;
        wchar_t text[64] = {};
        GetDlgItemTextW(dlg, 11, text, 64);
        shown = text;
        SetDlgItemTextW(dlg, 11, L"Lab 9");
        SendMessageW(dlg, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_EQ(DLB_SetupUserSpec(nullptr, dev.get(), NVO_USER_SPEC), 0);
    EXPECT_EQ(shown, L"Column oven 3");
    // All twenty characters go out: the old text's tail behind the new terminator.
    EXPECT_EQ(oven.UserSpec(), std::string("Lab 9\0 oven 3", 13) + std::string(7, '\0'));
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[NVO_USER_SPEC].val.blob.data), L"Lab 9");
    EXPECT_FALSE(COM_IsOpen(&dev->link));
}
