// The MOLA detectors' report window under offscreen Qt on a simulated
// detector: its controls and placement, the report read posted to the
// device's worker (one at a time), the document shown and drawn, and the
// file saved through the save dialog with the code-page bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "foundation/item_list.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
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

std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    Boxes().push_back(std::wstring(caption ? caption : L"") + L": " + (text ? text : L""));
    return IDOK;
}

class MolaReportWindow : public wtest::GuiTest {
protected:
    static constexpr int kComPort = 3;
    void SetUp() override {
        GuiTest::SetUp();
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        COM_Startup();
        sim_ = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(MOLA_Create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
        // The identification as the family's identify leaves it; the serial
        // number carries a character no file name may hold.
        static const wchar_t kId[] = L"MOLA18\0UV\0" L"2.07\0" L"A/0042\0";
        std::memcpy(dev_->id, kId, sizeof kId);
        list_ = LST_Create(MOLA_ReportEntryProc);
        MOLA_Private(dev_)->eventList = list_;
        settings_.reset(new ProgramSettings());
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        oldSettings_ = SET_SetCurrent(settings_.get());
    }
    void TearDown() override {
        if (IsWindow(window_)) DestroyWindow(window_);
        dtest::StopDrivers();
        if (dev_) {
            DEV_Close(dev_);
            MOLA_Private(dev_)->eventList = nullptr;
            DEV_Free(dev_);
        }
        LST_Destroy(list_);
        if (sim_) sim_->Stop();
        COM_Shutdown();
        SET_SetCurrent(oldSettings_);
        PLT_SetMessageBoxHandler(oldBox_);
        GuiTest::TearDown();
    }
    std::wstring EditText() {
        HWND edit = GetDlgItem(window_, MOLA_REPORT_EDIT);
        std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
        return text;
    }
    size_t ZivCount() {
        size_t n = 0;
        for (const std::string& c : sim_->Commands()) n += c == "#ZIv";
        return n;
    }
    // The document of the entries held now, as the file would hold it.
    std::string DocumentBytes() {
        StrBufW* doc = UTL_CreateStrBufW(L"");
        MOLA_BuildDeviceReport(dev_, doc, list_);
        StrBufA* bytes = UTL_CreateStrBufA("");
        UTL_AppendRtfBytesW(bytes, doc->text, doc->length);
        std::string out;
        for (int i = 0; i < UTL_GetStrBufLenA(bytes); ++i) {
            if (bytes->text[i] == '\n') out += '\r';
            out += bytes->text[i];
        }
        UTL_FreeStrBufA(bytes);
        UTL_FreeStrBufW(doc);
        return out;
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::ccd::CcdSim> sim_;
    DeviceContext* dev_ = nullptr;
    ItemList* list_ = nullptr;
    HWND window_ = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

TEST_F(MolaReportWindow, RefreshReadsTheReportOnceAndShowsIt) {
    window_ = MOLA_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    // Hidden until its owner shows it, near the desktop's top right corner.
    EXPECT_FALSE(IsWindowVisible(window_));
    RECT desk{}, rc{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(window_, &rc);
    EXPECT_EQ(rc.right, desk.right - 10);
    EXPECT_EQ(rc.top, desk.top + 25);
    wchar_t title[80] = {};
    GetWindowTextW(window_, title, 80);
    EXPECT_STREQ(title, L"Device report (SN A/0042)");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, MOLA_REPORT_BTN_AUTO)));
    EXPECT_EQ(SendMessageW(window_, MOLA_REPORT_QUERY, 0, 0), 1);
    // Nothing read yet: the document of an empty list.
    EXPECT_NE(EditText().find(L"No data!"), std::wstring::npos);
    EXPECT_EQ(ZivCount(), 0u);

    // Three requests before the first read completes: one read.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_REFRESH, BN_CLICKED), 0);
    SendMessageW(window_, MOLA_REPORT_REFRESH, 0, 0);
    SendMessageW(window_, MOLA_REPORT_REFRESH, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return EditText().find(L"BOARD_SERIAL_NUMBER") != std::wstring::npos; }, 5000));
    wtest::Settle(100);
    EXPECT_EQ(ZivCount(), 1u);
    EXPECT_EQ(EditText().find(L"No data!"), std::wstring::npos);
    EXPECT_NE(EditText().find(L"00042"), std::wstring::npos);

    // Shown, it draws the document; "Close" hides it again.
    ShowWindow(window_, SW_SHOW);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_mola_report_window",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    ShowWindow(window_, SW_SHOW);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(IsWindow(window_));

    // Once completed, the next request reads again.
    SendMessageW(window_, MOLA_REPORT_REFRESH, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return ZivCount() == 2; }, 5000));
}

TEST_F(MolaReportWindow, SaveWritesTheDocumentWithCodePageBytes) {
    // An entry with a letter outside ASCII, as a translated or typed text
    // would carry: its code-page escape reaches the file, not its low byte.
    ASSERT_EQ(MOLA_ParseReportText("RF_NAME:Te\xE8ka", list_), 1);
    // The list parses narrow bytes: put the wide letter in by hand.
    void* data = nullptr;
    LST_GetData(LST_NodeAt(list_, 0), &data);
    static_cast<ReportEntry*>(data)->text[2] = L'\u010D';

    window_ = MOLA_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    std::wstring proposed;
    dtest::Drive([&proposed, path = tmp_.wfile(L"chosen.rtf")] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        if (proposed.empty()) {
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposed = edit ? edit->text().toStdWString() : L"?";
        }
        const QString chosen = QString::fromStdWString(path);
        dtest::TypeFileName(fd, chosen);
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    const std::string before = DocumentBytes();
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_SAVE, BN_CLICKED), 0);
    const std::string after = DocumentBytes();
    EXPECT_EQ(proposed, L"MOLA18_A_0042_report");
    const std::string saved = vtest::ReadFileBytes(tmp_.file("chosen.rtf"));
    // The page header carries the minute: one of the two builds matches.
    EXPECT_TRUE(saved == before || saved == after) << saved;
    EXPECT_EQ(saved.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(saved.find("NAME: \\tab Te\\'e8ka \\tab(Ram)\\par}"), std::string::npos);
    for (size_t i = saved.find('\n'); i != std::string::npos; i = saved.find('\n', i + 1))
        ASSERT_EQ(saved[i - 1], '\r') << i;
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
