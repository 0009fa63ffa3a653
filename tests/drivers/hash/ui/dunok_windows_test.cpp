// The internal streaming test devices' pages and panels: DUNOK01's value
// and state readouts refreshed from what its reader keeps, DUNOK03's page
// with the protocol note and the unit read back, and its panel sending the
// command byte through the device's worker to the simulated device.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/dunok.h"
#include "platform/gui/winuser_ctl.h"
#include "drivers/hash/ui/hash_window_test.h"

namespace {

// Drives the two devices' dialogs through window messages and checks control texts, parameter
// records and reference pictures. The tests write readings straight into dev_->params and send
// WM_TIMER, so the panel shows numbers the test chose. Start has to come before Open, because the
// window works on the context Start creates. Only the command byte test opens the device, since
// its byte must travel from the edit field through the worker to the simulated unit.
class DunokWindowsTest : public hashui::WindowTest {
protected:
    void Start(const char* unit, DriverCreateFn create, bool open) { WindowTest::Start(unit, create, {}, open); }
};

TEST_F(DunokWindowsTest, Dunok01PanelShowsValueAndState) {
    Start("DUNOK01", DUNOK01_Create, false);
    Open(DUNOK01_PanelProc, 540, 120);
    ASSERT_NE(GetDlgItem(window_, DUNOK01_VALUE), nullptr);
    ASSERT_NE(GetDlgItem(window_, DUNOK01_STATE), nullptr);
    // State and status change together here (3 with 2 gives "Out of range"), so the table does not
    // tell which of them selects the text.
    struct Case {
        double value;
        uint32_t state, status;
        const wchar_t *valueText, *stateText;
    } cases[] = {{-5, 0, 0, L"-5.0000", L"OK"}, {1234.5, 3, 2, L"1234.5000", L"Out of range"},
                 {256, 0, 0, L"256.0000", L"OK"}};
    for (const Case& c : cases) {
        dev_->params[DUNOK01_VALUE].val.d = c.value;
        dev_->params[DUNOK01_VALUE].status = c.status;
        dev_->params[DUNOK01_STATE].val.u = c.state;
        // SendMessageW returns only after the panel has handled the tick, so the texts can be read
        // at once without waiting.
        SendMessageW(window_, WM_TIMER, 1, 0);
        EXPECT_EQ(Text(DUNOK01_VALUE), c.valueText);
        EXPECT_EQ(Text(DUNOK01_STATE), c.stateText);
    }
    // The picture shows the last row, 256.0000 and OK; reordering the table would change what is
    // compared.
    EXPECT_TRUE(Matches("hash_dunok01_panel"));

    Open(DUNOK01_ParamPageProc, 300, 60);
    EXPECT_NE(GetDlgItem(window_, DUNOK01_TIME_STEP), nullptr);
    EXPECT_TRUE(Matches("hash_dunok01_page"));
}

TEST_F(DunokWindowsTest, Dunok03PageReadsTheUnitBack) {
    Start("DUNOK03", DUNOK03_Create, false);
    Open(DUNOK03_ParamPageProc, 540, 180);
    for (int id : {int{DUNOK03_MULTIPLIER}, int{DUNOK03_OFFSET}, int{DUNOK03_UNIT}, 1010})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(Text(1010), L"Protocol format: #<mstime_2hc><value_6hc><cr>, (hc=hex. character, e.g. #00ABCDEF\\r)");
    EXPECT_EQ(Text(DUNOK03_UNIT), L"mV");
    // Setting the texts changes only the controls; the records follow when DUIM_READSETTINGS is
    // handled.
    SetWindowTextW(GetDlgItem(window_, DUNOK03_UNIT), L"uS/cm");
    SetWindowTextW(GetDlgItem(window_, DUNOK03_MULTIPLIER), L"2.5");
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev_->params[DUNOK03_UNIT].val.blob.data), L"uS/cm");
    // The length is in bytes and includes the terminator: five characters of "uS/cm" plus one.
    EXPECT_EQ(dev_->params[DUNOK03_UNIT].val.blob.len, 6 * sizeof(wchar_t));
    EXPECT_EQ(dev_->params[DUNOK03_MULTIPLIER].val.d, 2.5);
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, DUNOK03_UNIT)));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, DUNOK03_UNIT)));
    EXPECT_TRUE(Matches("hash_dunok03_page"));
}

TEST_F(DunokWindowsTest, Dunok03PanelSendsTheCommandByte) {
    Start("DUNOK03", DUNOK03_Create, true);
    Open(DUNOK03_PanelProc, 540, 160);
    for (int id : {int{DUNOK03_COMMAND_BYTE}, int{DUNOK03_SIGNAL}, int{DUNOK03_FREQUENCY}, DUI_OPSET_ID})
        ASSERT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_NE(GetPropW(GetDlgItem(window_, DUI_OPSET_ID), L"PROPENABLE"), nullptr);
    EXPECT_NE(GetPropW(GetDlgItem(window_, DUNOK03_COMMAND_BYTE), L"PROPENABLE"), nullptr);
    dev_->params[DUNOK03_SIGNAL].val.d = 12.5;
    dev_->params[DUNOK03_FREQUENCY].val.d = 99.0;
    SendMessageW(window_, WM_TIMER, 1, 0);
    // A substring match leaves the number of decimals open; the frequency is checked only through
    // the picture.
    EXPECT_NE(Text(DUNOK03_SIGNAL).find(L"12.5"), std::wstring::npos);
    SetWindowTextW(GetDlgItem(window_, DUNOK03_COMMAND_BYTE), L"1B");
    // The handler has stored the byte when this returns, "1B" read as hex giving 27, but the
    // worker sends it later, hence the wait below.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(DUI_OPSET_ID, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, DUI_OPSET_ID)));
    EXPECT_EQ(dev_->params[DUNOK03_COMMAND_BYTE].val.u, 0x1Bu);
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->Get("commands") >= 1; }, 3000));
    EXPECT_EQ(sim_->Get("last_command"), 0x1B);
    EXPECT_TRUE(Matches("hash_dunok03_panel"));
}

}  // namespace
