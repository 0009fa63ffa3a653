// The pressure gauge's settings page, on-line panel and information dialog
// under offscreen Qt: status texts and diagnostics, the output control that
// follows its configuration, the report as rich text, and the report saved
// through the safe writer or refused by a read-only folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/virtual/pressure_gauge.h"
#include "foundation/str_util.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include <QFileDialog>
#include <QLineEdit>
#include "support/reference_image.h"
#include "platform/gui/dialog_driver.h"

namespace {

// Opens the driver's windows on a device that has no gauge behind it. The tests write the records
// themselves and then send the messages that make a window show them.
class GaugePanel : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        Create(BRV_Create);
    }
    // The panel keeps a pointer to its own data in its user data. The information dialog belongs
    // to that data, so the handle has to be fetched while the panel exists.
    HWND InfoDialog(HWND panel) {
        const auto* data = reinterpret_cast<const BrvPanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
        return data ? data->info : nullptr;
    }
    // Writes the first 32-bit word of a record's block in place; the block itself and its length
    // stay as the driver made them.
    void SetBits(int record, uint32_t word) { static_cast<uint32_t*>(dev->params[record].val.blob.data)[0] = word; }
};

}  // namespace

TEST_F(GaugePanel, SettingsPageReadsTheSoundBits) {
    HWND page = Open(BRV_ParamPageProc, 350, 300);
    EXPECT_NE(GetDlgItem(page, BRV_RATE), nullptr);
    EXPECT_NE(GetDlgItem(page, BRV_DIN2), nullptr);
    // The default sound value 14 is binary 1110: bit 0, the keyboard sound, is clear and bit 1,
    // the errors, is set.
    EXPECT_EQ(IsDlgButtonChecked(page, 5100), BST_UNCHECKED);  // "Keyboard"
    EXPECT_EQ(IsDlgButtonChecked(page, 5101), BST_CHECKED);    // "Errors"
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "gauge_page"));
    Click(page, 5100);
    // The click changes just the check box. This message copies the page into the records, and 14
    // with bit 0 added becomes 15.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[BRV_SOUND].val.u, 15u);
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 1, 0), 1);
}

TEST_F(GaugePanel, StatusTextsAndOutputFollowTheRecords) {
    dev->params[BRV_DOUT_CONFIG].val.u = 0;  // "Off (Low)"
    HWND panel = Open(BRV_PanelProc, 370, 260);
    BrvState* s = BRV_State(dev.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->panelWnd, panel);
    // Nine has no state name, so the text falls back to showing the number.
    dev->params[BRV_STATUS].val.u = 9;
    SetBits(BRV_ERRORS, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9));
    dev->params[BRV_FLAGS].val.u = 1u << 21;
    // Naming the status record refreshes the errors, warnings and flags too, as the checks below
    // show.
    SendMessageW(panel, DUIM_UPDATECONTROL, BRV_STATUS, 0);
    EXPECT_EQ(Text(panel, BRV_STATUS), L"Unknown (9)");
    EXPECT_EQ(Text(panel, BRV_ERRORS), L"9,8,4,3,2,...");
    EXPECT_EQ(Text(panel, BRV_WARNINGS), L"None");
    EXPECT_EQ(Text(panel, BRV_FLAGS), L"0x00200000");
    // The last argument 1 enables the controls, but the output stays disabled because its
    // configuration is 0, a fixed level that cannot be switched.
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, BRV_DOUT)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, 5104)));
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, 5108)));  // diagnostics stay usable
    dev->params[BRV_DOUT_CONFIG].val.u = 1;
    // The configuration is looked at when the message is handled, so it has to be sent again after
    // the change.
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, BRV_DOUT)));
    dev->params[BRV_STATUS].val.u = 4;
    SetBits(BRV_ERRORS, 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, BRV_STATUS, 0);
    EXPECT_EQ(Text(panel, BRV_STATUS), L"Ready");
    // Compared after the state and errors were set to fixed values, since the picture includes
    // their texts.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "gauge_panel"));

    Click(panel, 5108);  // "Decode errors"
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, L"BAROVEL1 - Errors");
    DestroyWindow(panel);
    // The device's state must forget the window once it is destroyed, or the driver would go on
    // using a dead handle.
    EXPECT_EQ(s->panelWnd, nullptr);
}

TEST_F(GaugePanel, DiagnosticsShowTheReportAndSaveIt) {
    const wchar_t report[] = L"Serial:1234;Mode;|Zero:0.001,0.002;||||||";
    // The old block is released with free and replaced by one from wcsdup, which free can release
    // in turn. The length is in bytes and includes the terminating zero.
    std::free(dev->params[BRV_REPORT].val.blob.data);
    dev->params[BRV_REPORT].val.blob.data = wcsdup(report);
    dev->params[BRV_REPORT].val.blob.len = sizeof report;
    HWND panel = Open(BRV_PanelProc, 370, 260);
    HWND info = InfoDialog(panel);
    ASSERT_NE(info, nullptr);
    // The dialog is created together with the panel but stays hidden until its button is clicked.
    EXPECT_FALSE(IsWindowVisible(info));
    Click(panel, 5104);
    EXPECT_TRUE(IsWindowVisible(info));
    HWND edit = GetDlgItem(info, 20);
    // One character more than the text, as GetWindowTextW also writes a terminating zero.
    std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    GetWindowTextW(edit, shown.data(), static_cast<int>(shown.size()));
    // Three entries: Serial and Mode in the first section, Zero in the second, which is the one
    // headed "Configuration".
    EXPECT_NE(shown.find(L"Report list  (3)"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Configuration"), std::wstring::npos);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(info, 14)));  // "Read log"

    // The report as RTF through the safe writer; a folder that cannot take
    // the file refuses it and leaves the old one whole.
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"gauge_info.rtf");
    ASSERT_EQ(BRV_SaveReportFile(edit, path.c_str()), 1);
    const std::string saved = vtest::ReadFileBytes(dir.file("gauge_info.rtf"));
    EXPECT_EQ(saved.rfind("{\\rtf", 0), 0u);
    EXPECT_NE(saved.find("Report list"), std::string::npos);
    // A plain file used as a folder, and after it a folder that does not exist: the save has to
    // report both with 0.
    vtest::WriteFileBytes(dir.file("plain"), "x");
    EXPECT_EQ(BRV_SaveReportFile(edit, dir.wfile(L"plain/gauge_info.rtf").c_str()), 0);
    EXPECT_EQ(BRV_SaveReportFile(edit, dir.wfile(L"missing/gauge_info.rtf").c_str()), 0);
    // Root is not held back by permission bits, so this part would fail for it. With mode 0500 the
    // existing file could still be overwritten in place; the refusal shows that the save needs to
    // create a file in the folder. Write permission is given back so that the folder can be
    // cleared.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
        EXPECT_EQ(BRV_SaveReportFile(edit, path.c_str()), 0);
        chmod(dir.path().c_str(), 0700);
    }
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("gauge_info.rtf")), saved);
    // The save returns 1 for success; the lambda turns that into 0 and a failure into 1 for the
    // shared check.
    vtest::ExpectWholeFileWriter("BRV_SaveReportFile",
                                 [edit](const wchar_t* p) { return BRV_SaveReportFile(edit, p) == 1 ? 0 : 1; });

    // "Save to file": the dialog proposes the name in the data folder; a
    // file that cannot be written is reported.
    auto settings = std::make_unique<ProgramSettings>();
    UTL_CopyTextW(settings->Data, SET_PATH_CHARS, dir.wpath().c_str());
    ProgramSettings* before = SET_SetCurrent(settings.get());
    std::wstring proposedName;
    // Set up before the click, because the file dialog is modal and the click does not return
    // until it is closed. The function reports false as long as no dialog is there.
    dtest::Drive([&proposedName] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The question mark makes a missing name field show up in the comparison below instead of
        // crashing on a null pointer.
        proposedName = edit ? edit->text().toStdWString() : L"?";
        dtest::TypeFileName(fd, QStringLiteral("chosen.rtf"));
        // QFileDialog declares accept as protected; through QDialog it is public, and the virtual
        // call still reaches the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    Click(info, 13);
    wtest::Settle(50);
    // Restored before the checks, as the temporary settings are destroyed at the end of this test.
    SET_SetCurrent(before);
    EXPECT_EQ(proposedName, L"BAROVEL1_sn_info");  // no serial before identification
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("chosen.rtf")).rfind("{\\rtf", 0), 0u);

    Click(info, 2);  // "Close" only hides it
    EXPECT_FALSE(IsWindowVisible(info));
    EXPECT_TRUE(IsWindow(info));
    // Hiding left the dialog alive for another opening; it is the destruction of the panel that
    // ends it.
    DestroyWindow(panel);
    EXPECT_FALSE(IsWindow(info));
}
