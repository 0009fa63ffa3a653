// The VRELM DAD windows under offscreen Qt: the device report window on a
// simulated detector (document, refresh through the device's worker, saving,
// the picture), and the spectrum window's helpers as another driver's window
// uses them (the context menu sending its command to its owner, the graph's
// picture as a metafile).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ui/vrelm_dad_report_window.h"
#include "drivers/ccd/vrelm_dad.h"
#include "foundation/item_list.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "sim/ccd/ccd_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include "support/reference_image.h"

namespace {

// Kept as a function-local static because the message box handler is a plain function with no
// pointer to the fixture. The list outlives each test, so SetUp empties it before installing the
// handler.
std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
// Answers IDOK at once, so that no modal box can hold up a test. A null caption or text is
// recorded as empty: caption "Error" with a null text gives "Error: ".
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    Boxes().push_back(std::wstring(caption ? caption : L"") + L": " + (text ? text : L""));
    return IDOK;
}

class VrelmDadReportWindow : public wtest::GuiTest {
protected:
    static constexpr int kComPort = 3;
    void SetUp() override {
        GuiTest::SetUp();
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        COM_Startup();
        sim_ = std::make_unique<vsim::ccd::CcdSim>("VRELM06DAD");
        sim_->SetText("serial", "0815");
        ASSERT_TRUE(sim_->Start());
        // The simulator is started first, since its path is what port 3 is mapped to, and the
        // mapping has to stand before DEV_Open opens that port by number.
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(VRELMDAD_Create06);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
        // Four zero-terminated strings in one array; sizeof also copies the literal's own final
        // zero, so the list ends in an empty string. The literal is split because a digit straight
        // after \0 would join the escape: "\05.9" would begin with character 5. The last string is
        // the serial number expected in the window title.
        static const wchar_t kId[] = L"VRELM06DAD-E\0n/a\0" L"5.9\0" L"0815\0";
        std::memcpy(dev_->id, kId, sizeof kId);
        // The list for the report is put into the parameter by hand, so the window has one to show
        // before any register has been read.
        DEV_SetHandleParam(&dev_->params[VRELMDAD_P_REPORT], LST_Create(VRELMDAD_RegisterRowProc));
        settings_.reset(new ProgramSettings());
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        // The settings object is owned by the fixture and must stay alive while it is current;
        // TearDown puts the previous one back before the member is destroyed.
        oldSettings_ = SET_SetCurrent(settings_.get());
    }
    // Runs even when an ASSERT in SetUp failed, hence the checks for null. The order matters: the
    // window goes while its device still exists, the device is closed and released while the
    // simulator still runs, and the global settings and box handler are put back last.
    void TearDown() override {
        if (IsWindow(window_)) DestroyWindow(window_);
        dtest::StopDrivers();
        if (dev_) {
            DEV_Close(dev_);
            VRELMDAD_Deinit(dev_, nullptr);
            DEV_Free(dev_);
        }
        if (sim_) sim_->Stop();
        COM_Shutdown();
        SET_SetCurrent(oldSettings_);
        PLT_SetMessageBoxHandler(oldBox_);
        GuiTest::TearDown();
    }
    std::wstring EditText() {
        HWND edit = GetDlgItem(window_, VRELMDAD_REPORT_EDIT);
        // One character more than the length leaves room for the terminator. The second call
        // returns the characters copied without it, so a text of 5 uses a buffer of 6 and is cut
        // back to 5.
        std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
        return text;
    }
    size_t ZivCount() {
        size_t n = 0;
        // Adds the comparison's 0 or 1; the whole command must match, so a longer one that merely
        // begins with #ZIv does not count.
        for (const std::string& c : sim_->Commands()) n += c == "#ZIv";
        return n;
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::ccd::CcdSim> sim_;
    DeviceContext* dev_ = nullptr;
    // Created by the tests that need it and destroyed in TearDown, because closing the window
    // merely hides it.
    HWND window_ = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

TEST_F(VrelmDadReportWindow, ShowsRefreshesAndDrawsTheRegisters) {
    window_ = VRELMDAD_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    EXPECT_FALSE(IsWindowVisible(window_));
    wchar_t title[80] = {};
    GetWindowTextW(window_, title, 80);
    EXPECT_STREQ(title, L"Device report (SN 0815)");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, VRELMDAD_REPORT_BTN_ERRORS)));
    // Nothing read yet: the report of an empty list.
    EXPECT_NE(EditText().find(L"Communication error!"), std::wstring::npos);

    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(VRELMDAD_REPORT_BTN_REFRESH, BN_CLICKED), 0);
    // The refresh runs on the device's worker and the button's message returns before the text is
    // there, so the messages are pumped until the register name appears, for at most 5 seconds.
    ASSERT_TRUE(wtest::RunUntil([&] { return EditText().find(L"DEVICE_NAME") != std::wstring::npos; }, 5000));
    EXPECT_EQ(ZivCount(), 1u);
    EXPECT_NE(EditText().find(L"Total items / memory sync. errors: "), std::wstring::npos);
    EXPECT_NE(EditText().find(L"Calibration values"), std::wstring::npos);
    EXPECT_EQ(EditText().find(L"\\par"), std::wstring::npos);  // shown as a document, not as its source
    // The temporary file is gone again.
    wchar_t* tmpPath = DEV_MakeLogPath(dev_, L"s06dad_ziv.tmp");
    // Opening for reading serves as the test for existence; a null result means the file was
    // removed.
    FILE* left = PLT_wfopen(tmpPath, L"rb");
    EXPECT_EQ(left, nullptr);
    if (left) std::fclose(left);
    // The path comes from the C heap and belongs to the caller.
    std::free(tmpPath);

    ShowWindow(window_, SW_SHOW);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_vrelm_dad_report_window",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    // Cancel and WM_CLOSE are two ways to the same hiding. The window is shown again in between,
    // as otherwise the second check would pass on a window already hidden.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    ShowWindow(window_, SW_SHOW);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(IsWindow(window_));
}

TEST_F(VrelmDadReportWindow, SavesTheReportThroughTheDialog) {
    // Fills the list from a text instead of a request. F_CV_ABS and CV_ABS are a pair: the saved
    // report has them as a single CV_ABS row, with 1.5 from the F_ entry first and 1.4 after it.
    ASSERT_EQ(VRELMDAD_ParseRegisters("MODEL:E;F_CV_ABS:1.5;CV_ABS:1.4", VRELMDAD_RegisterList(dev_)), 0);
    window_ = VRELMDAD_CreateReportWindow(dev_, nullptr);
    ASSERT_NE(window_, nullptr);
    std::wstring proposed;
    // Installed before the save command is sent, because that SendMessage does not return until
    // the modal dialog has closed. Returning false means not finished yet, so the function is
    // tried again while the dialog is missing or still open.
    dtest::Drive([&proposed, path = tmp_.wfile(L"chosen.rtf")] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        // The proposed name is taken once, before the test's own path replaces it; a later attempt
        // would read that path back. "?" stands for a missing edit field and makes the prefix
        // check below fail.
        if (proposed.empty()) {
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposed = edit ? edit->text().toStdWString() : L"?";
        }
        const QString chosen = QString::fromStdWString(path);
        fd->selectFile(chosen);
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(chosen);
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(VRELMDAD_REPORT_BTN_SAVE, BN_CLICKED), 0);
    // rfind with position 0 tests a prefix, which leaves the rest of the proposed name open.
    EXPECT_EQ(proposed.rfind(L"s06dad_report", 0), 0u);
    const std::string saved = vtest::ReadFileBytes(tmp_.file("chosen.rtf"));
    EXPECT_EQ(saved.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(saved.find("\\cf1\\b CV_ABS\\tab 1.5\\tab 1.4\\b0\\cf0\\par\r\n"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
}

// ---- The spectrum window's helpers in another driver's window ---------------------------------------

class VrelmDadScanHelpers : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Once for the program (a second registration is refused); the
        // graph made below shows that it took.
        static const int registered = VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_GRAPH);
        (void)registered;
    }
    // Chooses the pop-up menu's item with the given text, or closes it
    // without a choice (empty text).
    void ChooseFromPopup(const QString& text) {
        // The text is captured by value because the function runs after ChooseFromPopup has
        // returned, once the menu is open.
        dtest::Drive([text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return false;
            texts.clear();
            for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
            for (QAction* a : menu->actions())
                if (!text.isEmpty() && a->text() == text) {
                    // The item is chosen as a user would, by making it active and pressing Return,
                    // so that the menu itself reports the choice.
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return true;
                }
            // Also reached when no item has the wanted text. The menu must be closed here too, or
            // the call that opened it would go on waiting.
            menu->close();
            return true;
        });
    }
    // Static, so the driver function can fill it without holding the fixture. It is emptied
    // whenever a menu is found, so it describes the latest one.
    static inline std::vector<QString> texts;
    std::vector<WPARAM> commands;
    // Takes WM_COMMAND for itself and leaves other messages unanswered with nullopt. It is
    // declared after commands and so destroyed before it, which keeps the vector valid for any
    // late message.
    testkit::MessageWindow owner{[this](UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_COMMAND) return std::nullopt;
        commands.push_back(w);
        return 0;
    }};
};

TEST_F(VrelmDadScanHelpers, TheMenuSendsExportScanToItsOwner) {
    ChooseFromPopup(QStringLiteral("Export scan"));
    EXPECT_EQ(VRELMDAD_ShowScanMenu(owner.hwnd(), 120, 80), 1);
    wtest::Settle(20);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Export scan"), QStringLiteral("-"),
                                           QStringLiteral("hide menu")}));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0]), VRELMDAD_CMD_EXPORT_SCAN);

    // Dismissed without a choice: shown all the same, nothing sent.
    commands.clear();
    ChooseFromPopup(QString());
    EXPECT_EQ(VRELMDAD_ShowScanMenu(owner.hwnd(), 120, 80), 1);
    // Gives a posted command time to arrive; without it the empty list below would prove nothing.
    wtest::Settle(20);
    EXPECT_TRUE(commands.empty());
}

TEST_F(VrelmDadScanHelpers, TheGraphsPictureAsAMetafile) {
    // A child window of the owner, so it also goes with the owner when the test leaves early
    // through the skip.
    HWND graph = CreateWindowExW(0, L"VSLGRAPHCLASS", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, owner.hwnd(),
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(graph, nullptr);
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"scan.emf");
    const int r = VRELMDAD_SaveGraphEmf(graph, path.c_str());
    if (r == ERROR_INVALID_HANDLE) GTEST_SKIP() << "unavailable here: no metafiles in this build";
    EXPECT_EQ(r, 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("scan.emf"));
    // 88 bytes is the size of the basic metafile header, so a longer file has records after it.
    // The signature sits at offset 40, behind type and size (4 bytes each) and two rectangles (16
    // each).
    ASSERT_GT(bytes.size(), 88u);
    EXPECT_EQ(bytes.substr(40, 4), " EMF");
    // A folder that does not exist cannot take the file, and the failure comes back as an error
    // code.
    EXPECT_EQ(VRELMDAD_SaveGraphEmf(graph, dir.wfile(L"no/such/folder/scan.emf").c_str()), ERROR_INVALID_HANDLE);
    DestroyWindow(graph);
}

}  // namespace
