// The QOZ detector's report window under offscreen Qt on the simulated
// detector: the report read posted to the device's worker (one at a time),
// the QOZ document shown and drawn, and the fixed file name proposed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "foundation/item_list.h"
#include "platform/core/message_box.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "sim/ccd/ccd_sim.h"
#include "support/test_support.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QFileDialog>
#include <QLineEdit>
#include <QWidget>
#include "support/reference_image.h"

namespace {

// Runs the report window against a simulated detector and checks the text it shows, the commands
// that reach the detector and the file it saves. SetUp builds a chain in which each link needs the
// one before: simulator, port map, open device, report list. TearDown takes the window down first
// and then the device and simulator under it. Each test creates its own window and leaves it in
// window_ for TearDown. Message boxes go into one shared list instead of onto the screen.
std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    // A null caption or text is stored as empty, since a std::wstring must not be built from a
    // null pointer.
    Boxes().push_back(std::wstring(caption ? caption : L"") + L": " + (text ? text : L""));
    return IDOK;
}

class QozReportWindow : public wtest::GuiTest {
protected:
    static constexpr int kComPort = 3;
    void SetUp() override {
        GuiTest::SetUp();
        // The list is static and outlives a test, so boxes recorded by an earlier one have to go.
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        COM_Startup();
        sim_ = std::make_unique<vsim::ccd::CcdSim>("QOZ");
        ASSERT_TRUE(sim_->Start());
        sim_->SetText("serial", "0042");
        // The device opens by port number, so the number must lead to the simulator before
        // DEV_Open.
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(QOZ_Create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
        // Strings stored back to back, each with its own zero; the literal's implicit zero ends
        // the list, and sizeof copies that too.
        static const wchar_t kId[] = L"QOZDAD400-S\0" L"2.0\0" L"1.10\0" L"0042\0";
        std::memcpy(dev_->id, kId, sizeof kId);
        // The fixture owns this list: TearDown destroys it and clears the parameter before the
        // device is freed.
        DEV_SetHandleParam(&dev_->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));
        settings_.reset(new ProgramSettings());
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        oldSettings_ = SET_SetCurrent(settings_.get());
    }
    void TearDown() override {
        if (IsWindow(window_)) DestroyWindow(window_);
        dtest::StopDrivers();
        // Null when SetUp stopped at a failed assertion, because TearDown runs even then.
        if (dev_) {
            DEV_Close(dev_);
            LST_Destroy(QOZ_ReportList(dev_));
            DEV_SetHandleParam(&dev_->params[QOZ_P_REPORT], nullptr);
            DEV_Free(dev_);
        }
        if (sim_) sim_->Stop();
        COM_Shutdown();
        SET_SetCurrent(oldSettings_);
        PLT_SetMessageBoxHandler(oldBox_);
        GuiTest::TearDown();
    }
    std::wstring EditText() {
        HWND edit = GetDlgItem(window_, MOLA_REPORT_EDIT);
        // One character more than the length, for the terminating zero; the second resize cuts
        // back to what was copied, so 5 characters use a buffer of 6 and end as 5.
        std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
        return text;
    }
    size_t ZivCount() {
        size_t n = 0;
        for (const std::string& c : sim_->Commands()) n += c == "#ZIv";
        return n;
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::ccd::CcdSim> sim_;
    DeviceContext* dev_ = nullptr;
    HWND window_ = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

TEST_F(QozReportWindow, RefreshReadsTheReportOnceAndShowsIt) {
    window_ = QOZ_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    EXPECT_FALSE(IsWindowVisible(window_));
    wchar_t title[80] = {};
    GetWindowTextW(window_, title, 80);
    EXPECT_STREQ(title, L"Device report (SN 0042)");
    EXPECT_EQ(SendMessageW(window_, MOLA_REPORT_QUERY, 0, 0), 1);
    EXPECT_NE(EditText().find(L"No data!"), std::wstring::npos);

    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_REFRESH, BN_CLICKED), 0);
    // A second request straight after the click, while the first read may still be under way;
    // together they must cost one read.
    SendMessageW(window_, MOLA_REPORT_REFRESH, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return EditText().find(L"Decode error history") != std::wstring::npos; }, 5000));
    // Leaves time for a surplus read to reach the simulator before the count.
    wtest::Settle(100);
    EXPECT_EQ(ZivCount(), 1u);
    EXPECT_NE(EditText().find(L"QOZDAD400-S-2.0"), std::wstring::npos);
    EXPECT_NE(EditText().find(L"Autozero"), std::wstring::npos);

    ShowWindow(window_, SW_SHOW);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_qoz_report_window",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
}

TEST_F(QozReportWindow, SaveProposesTheFixedNameAndWritesTheDocument) {
    // Read directly, without the worker, so the data is there before the window is created.
    ASSERT_EQ(QOZ_ReadReport(dev_), 0);
    window_ = QOZ_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    EXPECT_NE(EditText().find(L"SERIAL_NUMBER: "), std::wstring::npos);  // built at creation
    std::wstring proposed;
    // Set up before the click, because SendMessageW does not return until the modal dialog has
    // closed. Returning false asks for another try.
    dtest::Drive([&proposed, path = tmp_.wfile(L"chosen.rtf")] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        // Taken on the first pass only, before the chosen path overwrites the field.
        if (proposed.empty()) {
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposed = edit ? edit->text().toStdWString() : L"?";
        }
        const QString chosen = QString::fromStdWString(path);
        fd->selectFile(chosen);
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(chosen);
        // QFileDialog declares accept() protected; through QDialog it is public, and the virtual
        // call still reaches the override.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_SAVE, BN_CLICKED), 0);
    EXPECT_EQ(proposed, L"QOZDAD_report");
    const std::string saved = vtest::ReadFileBytes(tmp_.file("chosen.rtf"));
    EXPECT_EQ(saved.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(saved.find("{\\b\\i Serial Number:}\\tab 0042\\par"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
