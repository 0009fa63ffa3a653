// The VIVO7000's windows on the simulated unit. The "Parameters" page: the
// controls that follow the model and the chosen channels, the pH time
// constant that cannot be the shortest, and the user's own text read, edited
// in the modal dialog and written back in calibration mode. The on-line
// panel, with the request worker running: the controls of the chosen
// channels, the fault sets shown as their codes, the calibration buttons by
// channel, and a stale stream subscribed again on every tick. The device
// report window the panel makes hidden: shown by its button, refreshed part
// by part on the unit, ended by a part that fails, and saved as RTF. The two
// calibration windows: their sequences byte for byte on the unit, kept whole
// by the link's lock while the worker polls, and the registers (and the pH
// electrode's line) before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
#include "platform/core/winerror.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "sim/dollar/dollar_sim.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"
#include "sim/hash/hash_models.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace {

constexpr int kComPort = 3;
constexpr int kFirstCheck = 5110;

class Vivo7000WindowsTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Each on its own: a class another test registered first stops a
        // registration of several at that class.
        for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH}) VSL_RegisterVistrelCtrls(nullptr, cls);
        COM_Startup();
        COM_SetReplyTimeScale(0.1, 200);
        sim_ = std::make_unique<vsim::HashSim>("VARA7200");
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(NVDM7_Create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
    }
    void TearDown() override {
        if (IsWindow(page_)) DestroyWindow(page_);
        if (IsWindow(window_)) DestroyWindow(window_);
        if (NVDM7State* s = dev_ ? NVDM7_State(dev_) : nullptr) {
            LST_Destroy(s->storedRecords);
            s->storedRecords = nullptr;
        }
        DEV_Close(dev_);
        DEV_Free(dev_);
        sim_->Stop();
        COM_SetReplyTimeScale(1.0, 0);
        COM_Shutdown();
        GuiTest::TearDown();
    }
    void Open() {
        page_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 350, 250, NVDM7_ParamPageProc,
                                         reinterpret_cast<LPARAM>(dev_));
        ASSERT_NE(page_, nullptr);
        SendMessageW(page_, DUIM_SHOWSETTINGS, 0, 0);
        SendMessageW(page_, DUIM_SETUPLEVEL, 1, 0);
    }
    // The panel of an opened device (its request worker runs).
    void OpenPanel(uint32_t channels) {
        ASSERT_EQ(DEV_Open(dev_), 0);
        dev_->params[NVDM7_CHANNELS].val.u = channels;
        dev_->panelPeriod1 = dev_->panelPeriod2 = 3600000;
        window_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 300, 230, NVDM7_PanelProc,
                                           reinterpret_cast<LPARAM>(dev_));
        ASSERT_NE(window_, nullptr);
        page_ = window_;
    }
    std::wstring PanelText(int id) {
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(window_, id), text, 128);
        return text;
    }
    void Click(HWND window, int id) {
        QWidget* w = PLT_GetWindowWidget(GetDlgItem(window, id));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    std::wstring EditText(HWND w) {
        std::wstring text(200000, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(GetDlgItem(w, 20), text.data(), 200000)));
        return text;
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page_, id)) != 0; }
    bool Checked(int bit) { return IsDlgButtonChecked(page_, kFirstCheck + bit) == BST_CHECKED; }
    void Select(int id, int index) {
        HWND list = GetDlgItem(page_, id);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::HashSim> sim_;
    DeviceContext* dev_ = nullptr;
    HWND page_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(Vivo7000WindowsTest, ControlsFollowModelAndChannels) {
    dev_->params[NVDM7_MODEL].val.u = 0;
    dev_->params[NVDM7_CHANNELS].val.u = 0x3F;
    Open();
    for (int bit = 0; bit < 6; ++bit) EXPECT_TRUE(Checked(bit)) << bit;
    for (int id : {NVDM7_TC_A, NVDM7_TC_B, NVDM7_TC_PH, NVDM7_TREF_B, NVDM7_TCOEF_B}) EXPECT_TRUE(Enabled(id)) << id;
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(page_)->grab().toImage(), "hash_vivo7000_parameters_page",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    // The single-channel model: no channel B.
    Select(NVDM7_MODEL, 1);
    EXPECT_FALSE(Checked(1));
    EXPECT_FALSE(Checked(4));
    EXPECT_FALSE(Enabled(kFirstCheck + 1));
    EXPECT_FALSE(Enabled(kFirstCheck + 4));
    for (int id : {NVDM7_TC_B, NVDM7_TREF_B, NVDM7_TCOEF_B}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(NVDM7_TC_A));
    // pH unchosen: its time constant is off too.
    HWND ph = GetDlgItem(page_, kFirstCheck + 2);
    SendMessageW(ph, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(kFirstCheck + 2, BN_CLICKED), reinterpret_cast<LPARAM>(ph));
    EXPECT_FALSE(Enabled(NVDM7_TC_PH));
    // Reading the page puts the boxes into "Channels".
    SendMessageW(page_, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev_->params[NVDM7_CHANNELS].val.u & 0x3Fu, 0x29u);
    // 0.05 s cannot be the pH time constant.
    Select(NVDM7_TC_PH, 0);
    EXPECT_EQ(SendDlgItemMessageW(page_, NVDM7_TC_PH, CB_GETCURSEL, 0, 0), 1);
    // Locked setup: the model, the boxes, the button and the sources are off.
    SendMessageW(page_, DUIM_SETUPLEVEL, 0, 0);
    for (int id : {int{NVDM7_MODEL}, kFirstCheck, int{NVDM7_USER_SPEC}, int{NVDM7_CONFIG_SIGNAL}})
        EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(Vivo7000WindowsTest, UserTextIsWrittenInCalibrationMode) {
    Open();
    std::wstring shown;
    dtest::Drive([&] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 11)) return false;
        wchar_t text[64] = {};
        GetDlgItemTextW(dlg, 11, text, 64);
        shown = text;
        // The edit takes 16 of the 20 characters typed.
        SendDlgItemMessageW(dlg, 11, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Line 4 monitor"));
        SendMessageW(dlg, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
        return true;
    });
    const size_t before = sim_->CommandCount();
    EXPECT_EQ(NVDM7_SetupUserSpec(page_, dev_), 0);
    EXPECT_EQ(shown, L"Line 3 monitor");
    const auto cmds = sim_->Commands();
    const std::vector<std::string> tail(cmds.end() - 4, cmds.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"#USr", "#MCwT", "#USwLine 4 monitor  ", "#MCwF"}));
    EXPECT_GT(sim_->CommandCount(), before + 4) << "identified first";
    EXPECT_FALSE(COM_IsOpen(&dev_->link)) << "closed again";
    // Cancel writes nothing.
    dtest::Drive([&] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 11)) return false;
        SendMessageW(dlg, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
        return true;
    });
    EXPECT_EQ(NVDM7_SetupUserSpec(page_, dev_), 0);
    EXPECT_EQ(sim_->Commands().back(), "#USr");
    // A device in use: refused, nothing sent.
    ASSERT_EQ(dev_->ops.OpOpen(dev_), 0);
    const size_t open = sim_->CommandCount();
    EXPECT_EQ(NVDM7_SetupUserSpec(page_, dev_), ERROR_INVALID_HANDLE_STATE);
    EXPECT_EQ(sim_->CommandCount(), open);
    dev_->ops.OpClose(dev_);
}

TEST_F(Vivo7000WindowsTest, AllChannelsWithTheirFaultSets) {
    OpenPanel(0x3F);
    for (int id : {NVDM7_TC_A, NVDM7_TC_B, NVDM7_TC_PH, NVDM7_COND_A, NVDM7_COND_B, NVDM7_PH, NVDM7_TEMP_A,
                   NVDM7_TEMP_B, NVDM7_TEMP_P})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(SendDlgItemMessageW(window_, DUI_OPLIST_ID, CB_GETCURSEL, 0, 0), 1) << "\"Make a beep\"";
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(Enabled(5107));
    EXPECT_TRUE(Enabled(5108));
    // Errors 06 00 00 00: the codes 1 and 2.
    auto* errors = static_cast<uint8_t*>(dev_->params[NVDM7_ERRORS].val.blob.data);
    errors[0] = 0x06;
    dev_->params[NVDM7_STATUS].val.u = 2;
    NVDM7_State(dev_)->statusTime = 1e300;  // fresh: no subscription
    SendMessageW(window_, DUIM_UPDATECONTROL, NVDM7_STATUS, 0);
    EXPECT_EQ(PanelText(NVDM7_ERRORS), L"1,2");
    EXPECT_EQ(PanelText(NVDM7_WARNINGS), L"None");
    EXPECT_EQ(PanelText(NVDM7_STATUS), L"Meas. mode");
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(window_)->grab().toImage(), "hash_vivo7000_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(Vivo7000WindowsTest, PhOnlyAndAStaleStream) {
    OpenPanel(0x4);
    EXPECT_EQ(GetDlgItem(window_, NVDM7_TC_A), nullptr);
    EXPECT_NE(GetDlgItem(window_, NVDM7_PH_RATE), nullptr);
    EXPECT_NE(GetDlgItem(window_, NVDM7_TC_PH), nullptr);
    EXPECT_EQ(GetDlgItem(window_, NVDM7_COND_A), nullptr);
    EXPECT_NE(GetDlgItem(window_, NVDM7_PH), nullptr);
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    EXPECT_FALSE(Enabled(5107)) << "no conductivity channel";
    EXPECT_TRUE(Enabled(5108));
    // No status line for 3 s: every tick switches the streams on again.
    NVDM7_State(dev_)->statusTime = CLK_NowMs() - 3000;
    const size_t before = sim_->CommandCount();
    for (int i = 0; i < 2; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
    wtest::RunUntil([&] { return sim_->CommandCount() >= before + 2; }, 4000);
    const auto cmds = sim_->Commands();
    ASSERT_GE(cmds.size(), before + 2);
    EXPECT_EQ(cmds[before], "#MSwS10000X100F6Y10009Z00000");
    EXPECT_EQ(cmds[before + 1], "#MSwS10000X100F6Y10009Z00000");
    EXPECT_EQ(dev_->panelTicks, 2);
}

TEST_F(Vivo7000WindowsTest, DeviceReportRefreshedPartByPartAndSaved) {
    OpenPanel(0x3F);
    NVDM7State* s = NVDM7_State(dev_);
    s->storedRecords = LST_Create(NVDM7_StoredRecordProc);
    ASSERT_EQ(NVDM7_Identify(dev_, nullptr, nullptr, nullptr, nullptr), 1);
    DestroyWindow(window_);  // again, now with the list initiation makes
    window_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 300, 230, NVDM7_PanelProc,
                                       reinterpret_cast<LPARAM>(dev_));
    page_ = window_;
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    HWND report = NVDM7_PanelReportWindow(window_);
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(IsWindowVisible(report)) << "made hidden";
    EXPECT_NE(EditText(report).find(L"No data!"), std::wstring::npos);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(report, 12))) << "\"Auto refresh\" has no use";
    Click(window_, 5101);
    EXPECT_TRUE(IsWindowVisible(report));

    // "Refresh": parts 00.. until the unit's "ZIvERR", then one render.
    sim_->Set("parts", 3);
    // The first part is answered late, so the second click surely comes
    // while the refresh runs, however the machine schedules the worker.
    sim_->SetFault("#ZIv", vsim::DollarFault::Late(100).Times(1));
    size_t n = sim_->CommandCount();
    Click(report, 11);
    Click(report, 11);  // ignored while the first runs
    ASSERT_TRUE(wtest::RunUntil([&] { return EditText(report).find(L"RO_SPARE") == std::wstring::npos &&
                                              EditText(report).find(L"Model") != std::wstring::npos; },
                                4000));
    wtest::Settle(100);
    auto since = [&](size_t from) {
        const auto all = sim_->Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    };
    EXPECT_EQ(since(n), (std::vector<std::string>{"#ZIv00", "#ZIv01", "#ZIv02", "#ZIv03"}));
    const std::wstring shown = EditText(report);
    EXPECT_NE(shown.find(L"CDA_INSTALLED:"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Serial Number:\t7000123"), std::wstring::npos);
    EXPECT_NE(shown.find(L"General"), std::wstring::npos);
    SetWindowPos(report, nullptr, 0, 0, 420, 300, SWP_NOMOVE | SWP_NOZORDER);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(report)->grab().toImage(), "hash_vivo7000_report",
                                        {.perChannel = 24, .badFraction = 0.002}));

    // A part that goes unanswered ends the refresh; it is not asked again
    // and again while the unit stays silent.
    vsim::DollarFault silent = vsim::DollarFault::Silent();
    silent.skip = 1;
    sim_->SetFault("#ZIv", silent);
    n = sim_->CommandCount();
    Click(report, 11);
    wtest::RunUntil([&] { return sim_->CommandCount() >= n + 2; }, 4000);
    wtest::Settle(1500);
    const auto after = since(n);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "#ZIv00");
    for (size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], "#ZIv01") << i;
    EXPECT_LE(after.size(), 4u) << "the silent part is not polled for good";
    sim_->SetFault("#ZIv", vsim::DollarFault{});
    n = sim_->CommandCount();
    Click(report, 11);  // no longer busy
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->CommandCount() > n; }, 2000));
    wtest::Settle(300);

    // "Save to file": the name of model and serial in the data folder; the
    // file holds the document built afresh.
    auto settings = std::make_unique<ProgramSettings>();
    UTL_CopyTextW(settings->Data, SET_PATH_CHARS, tmp_.wpath().c_str());
    ProgramSettings* before = SET_SetCurrent(settings.get());
    std::wstring proposed;
    dtest::Drive([&proposed] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        proposed = edit ? edit->text().toStdWString() : L"?";
        dtest::TypeFileName(fd, QStringLiteral("chosen.rtf"));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    Click(report, 13);
    wtest::Settle(50);
    SET_SetCurrent(before);
    EXPECT_EQ(proposed, L"NVDM7-VARA7200_7000123_report");  // model and serial
    StrBufW* built = UTL_CreateStrBufW(nullptr);
    ASSERT_EQ(NVDM7_BuildReport(dev_, built, s->storedRecords), 1);
    std::string expected;
    for (const wchar_t* c = built->text; *c; ++c) {
        if (*c == L'\n') expected += '\r';
        expected += static_cast<char>(*c);
    }
    UTL_FreeStrBufW(built);
    EXPECT_EQ(vtest::ReadFileBytes(tmp_.file("chosen.rtf")), expected);

    Click(report, 2);  // "Close" only hides it
    EXPECT_FALSE(IsWindowVisible(report));
    EXPECT_TRUE(IsWindow(report));
    DestroyWindow(window_);
    EXPECT_FALSE(IsWindow(report)) << "goes with the panel";
}

std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
int RecordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text ? text : L"");
    return IDOK;
}

std::wstring CellText(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.data ? static_cast<const wchar_t*>(cell.value.data) : L"";
}

TEST_F(Vivo7000WindowsTest, ConductivityCalibrationOnTheUnit) {
    OpenPanel(0x5);  // conductivity A and pH
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    Boxes().clear();
    PLT_MessageBoxHandler oldBox = PLT_SetMessageBoxHandler(RecordBox);
    HWND cal = NVDM7_PanelCondCalibWindow(window_);
    ASSERT_NE(cal, nullptr);
    EXPECT_FALSE(IsWindowVisible(cal));
    Click(window_, 5107);
    ASSERT_TRUE(IsWindowVisible(cal));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(cal, 5020)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(cal, 5021)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(cal, 5022))) << "channel B is not chosen";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(cal, 5023)));
    HWND grid = GetDlgItem(cal, 5015);
    EXPECT_EQ(CellText(grid, 2, 0), L"---") << "nothing calibrated yet";

    // Calibrate A at 12.88 mS/cm: calibration mode, the step, the store,
    // mode off, a beep, and the registers read back.
    sim_->Set("cond_a", 12.0);  // the cell in the 12.88 solution
    SetDlgItemTextW(cal, NVDM7_SETPOINT_A, L"12.88");
    size_t n = sim_->CommandCount();
    Click(cal, 5020);
    wtest::Settle(50);
    auto since = [&](size_t from) {
        const auto all = sim_->Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    };
    const auto cmds = since(n);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 5),
              (std::vector<std::string>{"#MCwT", "#CCwL0R012880", "#CCwL8", "#MCwF", "#SGw2"}));
    EXPECT_EQ(CellText(grid, 0, 2), L"Constant A [cm-1]");
    EXPECT_NE(CellText(grid, 2, 0), L"---");
    EXPECT_NE(CellText(grid, 2, 2), L"---");
    EXPECT_EQ(CellText(grid, 2, 1), L"---");
    EXPECT_EQ(CellText(grid, 2, 3), L"---");
    EXPECT_EQ(CellText(grid, 2, 0), L"12.88");
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(cal)->grab().toImage(), "hash_vivo7000_cond_calib",
                                        {.perChannel = 24, .badFraction = 0.002}));

    // A refused step: the message box, mode off all the same, the registers
    // read back.
    sim_->SetFault("#CCw", vsim::DollarFault::Refused());
    Boxes().clear();
    n = sim_->CommandCount();
    Click(cal, 5020);
    wtest::Settle(50);
    PLT_SetMessageBoxHandler(oldBox);
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Calibration conductivity failed!"}));
    const auto failed = since(n);
    ASSERT_GE(failed.size(), 2u);
    EXPECT_EQ(failed[0], "#MCwT");
    EXPECT_NE(std::find(failed.begin(), failed.end(), "#MCwF"), failed.end());
    EXPECT_EQ(std::find(failed.begin(), failed.end(), "#SGw2"), failed.end()) << "no beep";

    // A new temperature coefficient typed in: kept as the method's value,
    // written through the worker, "Done" shown; the same value again
    // writes nothing.
    sim_->SetFault("#CCw", vsim::DollarFault{});
    HWND coef = GetDlgItem(cal, NVDM7_TCOEF_A);
    NVDM7_State(dev_)->tempComp[0] = 25.0;  // the reference initiation reads
    for (int pass = 0; pass < 2; ++pass) {
        n = sim_->CommandCount();
        SetFocus(coef);
        SetWindowTextW(coef, L"2.5");
            SetFocus(GetDlgItem(cal, IDCANCEL));
        wtest::Settle(200);
        const auto writes = since(n);
        if (pass == 0) {
            EXPECT_DOUBLE_EQ(dev_->params[NVDM7_TCOEF_A].preset.d, 2.5);
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes[0], "#RAwT250C+2500");
            wchar_t status[64] = {};
            GetDlgItemTextW(cal, 5016, status, 64);
            EXPECT_STREQ(status, L"Done");
        } else {
            EXPECT_TRUE(writes.empty()) << writes[0];
        }
    }

    Click(cal, IDCANCEL);
    EXPECT_FALSE(IsWindowVisible(cal));
    DestroyWindow(window_);
    EXPECT_FALSE(IsWindow(cal));
}

struct Plot {
    bool visible;
    std::vector<double> y;
};

Plot PlotOf(HWND graph, int index) {
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_DATA;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    Plot p{info.visible != 0, {}};
    for (uint32_t i = 0; info.data.y && i < info.data.count; ++i) p.y.push_back(info.data.y[i]);
    return p;
}

// Types text into a window's edit as the user would: all selected, then
// the keys (the field's own check sees each of them).
void Type(HWND window, int id, const char* text) {
    HWND edit = GetDlgItem(window, id);
    QWidget* w = PLT_GetWindowWidget(edit);
    ASSERT_NE(w, nullptr);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    QTest::keyClicks(w, QString::fromLatin1(text));
    wtest::Settle(10);
}

TEST_F(Vivo7000WindowsTest, PhCalibrationOnTheUnitUnderTheLinksLock) {
    // The registers initiation read: the ideal electrode.
    NVDM7_DefaultCalibration(&NVDM7_State(dev_)->calibration);
    NVDM7_State(dev_)->calibration.slopePercent = 100;
    OpenPanel(0x5);  // conductivity A and pH
    // With the reader running, the link's lock is what keeps the worker's
    // exchanges out of a sequence.
    ASSERT_EQ(SLNK_Start(dev_), 0);
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    Boxes().clear();
    PLT_MessageBoxHandler oldBox = PLT_SetMessageBoxHandler(RecordBox);
    HWND cal = NVDM7_PanelPhCalibWindow(window_);
    ASSERT_NE(cal, nullptr);
    EXPECT_FALSE(IsWindowVisible(cal));
    Click(window_, 5108);
    ASSERT_TRUE(IsWindowVisible(cal));
    wchar_t title[128] = {};
    GetWindowTextW(cal, title, 128);
    EXPECT_EQ(std::wstring(title).rfind(L"pH calibration (SN ", 0), 0u) << title;
    for (int id : {5020, 5021, 5022}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(cal, id))) << id;
    EXPECT_EQ(GetDlgItem(cal, 5023), nullptr);
    HWND grid = GetDlgItem(cal, 5015);
    HWND graph = GetDlgItem(cal, 5017);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(CellText(grid, 0, 4), L"pH slope [mV/pH]");
    EXPECT_EQ(CellText(grid, 1, 4), L"-59.16");
    for (uint32_t row = 0; row < 7; ++row) EXPECT_EQ(CellText(grid, 2, row), L"---") << row;
    // "origin" from the registers of initiation; "new" hidden until a point
    // is calibrated.
    const Plot origin = PlotOf(graph, 0);
    EXPECT_TRUE(origin.visible);
    ASSERT_EQ(origin.y.size(), 2u);
    EXPECT_NEAR(origin.y[0], 414.12, 1e-9);
    EXPECT_NEAR(origin.y[1], -414.12, 1e-9);
    EXPECT_FALSE(PlotOf(graph, 1).visible);

    auto since = [&](size_t from) {
        const auto all = sim_->Commands();
        std::vector<std::string> own;
        for (auto it = all.begin() + static_cast<long>(from); it != all.end(); ++it)
            if (*it != "#RTr" && *it != "#HCw") own.push_back(*it);
        return own;
    };
    // The worker polls "Device time" all through the sequence; none of its
    // exchanges falls inside calibration mode.
    auto poll = [&] {
        for (int i = 0; i < 30; ++i) DEV_PostRead(dev_, dev_->ops.OpRead, NVDM7_DEVICE_TIME, nullptr, 0);
    };
    auto inMode = [&](size_t from) {
        const auto all = sim_->Commands();
        bool on = false;
        int foreign = 0;
        for (auto it = all.begin() + static_cast<long>(from); it != all.end(); ++it) {
            if (*it == "#MCwT") on = true;
            if (*it == "#MCwF") on = false;
            if (on && *it == "#RTr") ++foreign;
        }
        return foreign;
    };

    // An electrode of -56 mV/pH and +10 mV at pH 7, in the pH 4.01 buffer:
    // Calibrate P1 typed in and clicked.
    sim_->Set("electrode_slope", -56.0);
    sim_->Set("electrode_offset", 10.0);
    sim_->Set("ph", 4.0);
    Type(cal, NVDM7_SETPOINT_P1, "4");
    size_t n = sim_->CommandCount();
    poll();
    Click(cal, 5020);
    wtest::Settle(50);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(since(n), (std::vector<std::string>{"#MCwT", "#PCwL0P0400", "#PCwL8", "#MCwF", "#SGw2", "#ZIv04"}));
    EXPECT_EQ(inMode(n), 0);
    EXPECT_EQ(CellText(grid, 2, 0), L"4");
    EXPECT_TRUE(PlotOf(graph, 1).visible);

    // Calibrate P2 in the pH 9.21 buffer: the electrode's own line.
    sim_->Set("ph", 9.21);
    Type(cal, NVDM7_SETPOINT_P2, "9.21");
    n = sim_->CommandCount();
    poll();
    Click(cal, 5022);
    wtest::Settle(50);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(since(n), (std::vector<std::string>{"#MCwT", "#PCwL1P0921", "#PCwL8", "#MCwF", "#SGw2", "#ZIv04"}));
    EXPECT_EQ(inMode(n), 0);
    const std::vector<std::wstring> fresh = {L"4", L"9.21", L"178", L"-113.76", L"-56", L"94.66", L"10"};
    for (uint32_t row = 0; row < 7; ++row) EXPECT_EQ(CellText(grid, 2, row), fresh[row]) << row;
    EXPECT_EQ(CellText(grid, 1, 6), L"0") << "the previous column stays as initiation read it";
    const Plot line = PlotOf(graph, 1);
    ASSERT_EQ(line.y.size(), 2u);
    EXPECT_NEAR(line.y[0], 402, 1e-6);
    EXPECT_NEAR(line.y[1], -382, 1e-6);
    SendMessageW(cal, WM_TIMER, 1, 0);
    SetFocus(GetDlgItem(cal, IDCANCEL));
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(cal)->grab().toImage(), "hash_vivo7000_ph_calib",
                                        {.perChannel = 24, .badFraction = 0.002}));

    // P1 less than 1.0 pH from P2: refused, the box, mode off, no beep, the
    // registers read back all the same.
    Type(cal, NVDM7_SETPOINT_P1, "9");
    n = sim_->CommandCount();
    Click(cal, 5020);
    wtest::Settle(50);
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Calibration pH failed!\r\nBe aware that new setpoint should be "
                                                  L"distanced min. 1.0 pH from previously used other setpoint."}));
    EXPECT_EQ(since(n), (std::vector<std::string>{"#MCwT", "#PCwL0P0900", "#MCwF", "#ZIv04"}));
    EXPECT_EQ(CellText(grid, 2, 0), L"4");

    // "Defaults": the ideal electrode again.
    Boxes().clear();
    n = sim_->CommandCount();
    poll();
    Click(cal, 5021);
    wtest::Settle(50);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(since(n), (std::vector<std::string>{"#MCwT", "#PCwLA", "#PCwL8", "#MCwF", "#SGw2", "#ZIv04"}));
    EXPECT_EQ(inMode(n), 0);
    EXPECT_EQ(CellText(grid, 2, 4), L"-59.16");
    EXPECT_NEAR(PlotOf(graph, 1).y[0], 414.12, 1e-9);
    // Refused defaults (calibration mode will not come on): the box.
    sim_->SetFault("#MCw", vsim::DollarFault::Refused());
    Click(cal, 5021);
    wtest::Settle(50);
    sim_->SetFault("#MCw", vsim::DollarFault{});
    PLT_SetMessageBoxHandler(oldBox);
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Default calibration pH failed!"}));

    // A unit that stops answering: the next tick says so.
    wchar_t status[64] = {};
    SendMessageW(cal, WM_TIMER, 1, 0);
    GetDlgItemTextW(cal, 5016, status, 64);
    EXPECT_STREQ(status, L"Ready");
    dev_->params[NVDM7_STATUS].status = 1;
    SendMessageW(cal, WM_TIMER, 1, 0);
    GetDlgItemTextW(cal, 5016, status, 64);
    EXPECT_STREQ(status, L"Communication error!");
    dev_->params[NVDM7_STATUS].status = 0;

    Click(cal, IDCANCEL);
    EXPECT_FALSE(IsWindowVisible(cal));
    DestroyWindow(window_);
    EXPECT_FALSE(IsWindow(cal));
    SLNK_Stop(dev_);
}

TEST_F(Vivo7000WindowsTest, CalibrationWindowsFollowTheChannels) {
    OpenPanel(0x3);  // conductivity only: no pH window
    EXPECT_NE(NVDM7_PanelCondCalibWindow(window_), nullptr);
    EXPECT_EQ(NVDM7_PanelPhCalibWindow(window_), nullptr);
    DestroyWindow(window_);
    dev_->params[NVDM7_CHANNELS].val.u = 0x4;
    window_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 300, 230, NVDM7_PanelProc,
                                       reinterpret_cast<LPARAM>(dev_));
    page_ = window_;
    EXPECT_EQ(NVDM7_PanelCondCalibWindow(window_), nullptr);
    HWND cal = NVDM7_PanelPhCalibWindow(window_);
    ASSERT_NE(cal, nullptr);
    // A unit without its pH probe: nothing to calibrate.
    NVDM7_State(dev_)->installed[2] = 0;
    HWND bare = UTL_CreateDialogTemplate(nullptr, nullptr, WS_CAPTION | WS_SYSMENU, L"pH", 0, 0, 763, 265,
                                         NVDM7_PhCalibDlgProc, reinterpret_cast<LPARAM>(dev_));
    ASSERT_NE(bare, nullptr);
    for (int id : {5020, 5021, 5022, int{NVDM7_SETPOINT_P1}, int{NVDM7_SETPOINT_P2}})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(bare, id))) << id;
    DestroyWindow(bare);
}

}  // namespace
