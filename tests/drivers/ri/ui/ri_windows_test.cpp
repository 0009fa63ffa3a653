// The CCD test devices' settings page and on-line panel on real Qt: the
// page's groups and the play file's "..." dialog (started from the stored
// path, the choice stored relative to the program folder), the values read
// back, the setup level; the panel's readouts refreshed from the records
// without device traffic, its buttons named from the table ("<EMPTY>" for
// empty names), and a button posting "Send button" to the worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ri/ri.h"
#include "foundation/paths.h"
#include "platform/core/plt_files.h"
#include "platform/gui/winuser_ctl.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace {

class RiWindows : public drvtest::PanelFixture {
protected:
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }
    void SetUp() override {
        PanelFixture::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);
    }
    // Answers the next file dialog: where it started, then accept file (or cancel).
    void AnswerFileDialog(const QString& file, QString* startedIn, QString* startedWith) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [=] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!fd) return;
            timer->stop();
            timer->deleteLater();
            *startedIn = fd->directory().absolutePath();
            const QStringList chosen = fd->selectedFiles();
            *startedWith = chosen.isEmpty() ? QString() : chosen.first();
            if (file.isEmpty()) {
                fd->reject();
                return;
            }
            fd->selectFile(file);
            static_cast<QDialog*>(fd)->accept();
        });
        timer->start();
    }
};

TEST_F(RiWindows, PageShowsItsGroupsAndReadsBack) {
    Create(DUNOKRI_Create);
    Open(DUNOKRI_ParamPageProc, 390, 205);
    for (int id : {4000, 4009, 4025, 4031, 4050, int{RI_TIME_CONSTANT}, int{RI_NORMALIZE}, int{RI_BUTTONS},
                   int{RI_UNIT}, int{RI_PLAY_FILE}, 5100, int{RI_RECORD_TO}})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    RECT r{};
    GetWindowRect(GetDlgItem(window_, RI_PLAY_FILE), &r);
    EXPECT_EQ(r.right - r.left, 314);
    EXPECT_EQ(Text(RI_UNIT), L"mV");
    EXPECT_TRUE(Matches("ri_dunokri_page"));
    SetWindowTextW(GetDlgItem(window_, RI_UNIT), L"nRIU");
    SetWindowTextW(GetDlgItem(window_, RI_PLAY_FILE), L"records/run1.csv");
    SetWindowTextW(GetDlgItem(window_, RI_RECORD_FROM), L"12");
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_UNIT].val.blob.data), L"nRIU");
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data), L"records/run1.csv");
    EXPECT_EQ(dev->params[RI_RECORD_FROM].val.u, 12u);
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    for (int id : {int{RI_UNIT}, int{RI_DECIMALS}, int{RI_PLAY_FILE}, 5100})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, id))) << id;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, RI_EDGE)));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 5100)));
}

TEST_F(RiWindows, TheBrowseButtonStartsFromTheStoredFileAndStoresTheChoiceRelative) {
    Create(DUNOKRI_Create);
    // Two record files in a folder of the test's own.
    const std::string first = tmp_.file("first.csv"), second = tmp_.file("second.csv");
    for (const std::string& f : {first, second}) {
        FILE* out = std::fopen(f.c_str(), "wb");
        std::fputs("#Channels: 1\n#Index;Ch001\n0;1\n", out);
        std::fclose(out);
    }
    wchar_t stored[MAX_PATH] = {};
    ASSERT_EQ(UTL_RelPathToModule(PLT_Utf8ToWide(first.c_str()).c_str(), stored), 0);
    RI_SetPlayPath(dev.get(), stored);
    Open(DUNOKRI_ParamPageProc, 390, 205);
    // An edit changed but not applied does not move the dialog's start.
    SetWindowTextW(GetDlgItem(window_, RI_PLAY_FILE), L"elsewhere.csv");
    QString startedIn, startedWith;
    AnswerFileDialog(QString::fromStdString(second), &startedIn, &startedWith);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    EXPECT_EQ(startedWith.toStdString(), first);
    wchar_t want[MAX_PATH] = {};
    ASSERT_EQ(UTL_RelPathToModule(PLT_Utf8ToWide(second.c_str()).c_str(), want), 0);
    EXPECT_EQ(Text(RI_PLAY_FILE), want);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data), stored);
    // Cancelling changes nothing.
    AnswerFileDialog(QString(), &startedIn, &startedWith);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    EXPECT_EQ(Text(RI_PLAY_FILE), want);
    // A stored path that names no file: the dialog starts in the program's methods folder.
    wchar_t methods[MAX_PATH] = {};
    UTL_GetModuleDirW(methods, MAX_PATH);
    std::filesystem::create_directories(PLT_WideToUtf8((std::wstring(methods) + L"methods").c_str()));
    RI_SetPlayPath(dev.get(), L"no/such/file.csv");
    AnswerFileDialog(QString(), &startedIn, &startedWith);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    EXPECT_EQ(startedIn.toStdWString() + L"/", std::wstring(methods) + L"methods/");
}

TEST_F(RiWindows, PanelShowsTheRecordsAndTheButtonTable) {
    Create(DUNOKRI_Create);
    RI_SetButtonRow(dev.get(), 1, L"", L"CDF1");
    Open(DUNOKRI_PanelProc, 272, 212);
    EXPECT_EQ(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window_)), dev->params[RI_T_ONLINE].val.u64);
    EXPECT_EQ(Text(5121), L"Scan...");
    EXPECT_EQ(Text(5100), L"Autozero");
    EXPECT_EQ(Text(5101), L"<EMPTY>");
    EXPECT_EQ(Text(5110), L"<EMPTY>");
    for (int id : {int{RI_SIGNAL}, int{RI_SIGNAL + 2}, int{DUNOKRI_TEMPERATURE + 1}, int{RI_SYNC},
                   int{RI_REGRESSION}, DUI_OPSET_ID})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(window_, 34), nullptr);
    dev->params[RI_SIGNAL + 1].val.d = 1234.5678;
    dev->params[RI_TOTAL_SCANS].val.u = 4321;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_NE(Text(RI_SIGNAL + 1).find(L"1234.5678"), std::wstring::npos);
    EXPECT_NE(Text(RI_TOTAL_SCANS).find(L"4321"), std::wstring::npos);
    EXPECT_TRUE(Matches("ri_dunokri_panel"));
    DestroyWindow(window_);
    EXPECT_EQ(dev->params[RI_T_ONLINE].val.u64, 0u);

    Create(VANTURI_Create);
    Open(DUNOKRI_PanelProc, 272, 238);
    for (int id : {int{RI_SIGNAL + 5}, int{VANTURI_TEMPERATURE + 1}, int{RI_SYNC}})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_TRUE(Matches("ri_vanturi_panel"));
}

}  // namespace
