// The window side of the update check: the new-version dialog's text and
// answers, the download page handed to a stand-in xdg-open, "Don't notify
// me" stored in the per-user settings file, and results that show nothing.
#include "app/update_windows.h"

#include <chrono>
#include <thread>

#include "app_test_support.h"
#include "services/update_check.h"
#include "services/user_settings.h"

namespace {

using apptest::Pump;

class UpdateWindows : public apptest::AppTest {
protected:
    void TearDown() override {
        UPD_SetPageUrl(nullptr);
        AppTest::TearDown();
    }
    int Answer(int button) {
        std::wstring text;
        // Must be armed before APP_UpdateResult, which returns only once the dialog is answered;
        // the captured local outlives that call.
        apptest::WhenDialog([button, &text](HWND d) {
            wchar_t t[200] = {};
            GetDlgItemTextW(d, IDC_MSG_TEXT, t, 200);
            text = t;
            apptest::Shot(d, "new_version_dialog");
            apptest::Click(d, button);
        });
        const int r = APP_UpdateResult(0x03060100, 0);
        shown_ = text;
        return r;
    }
    apptest::StandInOpener opener_;
    std::wstring shown_;
};

TEST(NewVersionText, FourNumbersOnlyWhenTheLowHalfIsSet) {
    EXPECT_EQ(UPD_NewVersionText(0x03060000), L"New version VELTAR 3.6 is available!");
    EXPECT_EQ(UPD_NewVersionText(0x03060100), L"New version VELTAR 3.6.1.0 is available!");
}

TEST_F(UpdateWindows, DownloadOpensTheHttpsPage) {
    vtest::ScopedEnv path("PATH", opener_.bin.path());
    UPD_SetPageUrl("https://example.org/support/software");
    EXPECT_EQ(Answer(IDC_UPD_DOWNLOAD), IDC_UPD_DOWNLOAD);
    EXPECT_EQ(shown_, L"New version VELTAR 3.6.1.0 is available!");
    EXPECT_EQ(opener_.Opened(), "https://example.org/support/software");
    EXPECT_TRUE(apptest::ShotMatches("new_version_dialog"));
    // The result was kept for the next check's schedule.
    EXPECT_NE(vtest::ReadFileBytes(dir_.file("lastcfg.xml")).find("Version=\"3.6.1.0\""), std::string::npos);
}

TEST_F(UpdateWindows, OnlyWebPagesAreOpened) {
    vtest::ScopedEnv path("PATH", opener_.bin.path());
    UPD_SetPageUrl("file:///etc/passwd");
    EXPECT_EQ(UPD_OpenDownloadPage(), 0);
    // Gives a wrongly launched opener time to write its record; checking at once could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(vtest::ReadFileBytes(opener_.record), "");
}

TEST_F(UpdateWindows, DontNotifySwitchesTheCheckOffInTheSettingsFile) {
    g_settings.CheckLatestVersion = 1;
    ASSERT_EQ(SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_ALL), 0);  // the user's file exists
    EXPECT_EQ(Answer(IDC_UPD_NONOTIFY), IDC_UPD_NONOTIFY);
    EXPECT_EQ(g_settings.CheckLatestVersion, 0);
    ProgramSettings back{};
    SET_InitRecord(&back);
    // Starts at the opposite value, so the 0 expected below can only come from the file.
    back.CheckLatestVersion = 1;
    SET_LoadUser(g_settings.UserSettingsPath, &back);
    EXPECT_EQ(back.CheckLatestVersion, 0);
    SET_FreeRecord(&back);
}

TEST_F(UpdateWindows, NoDialogForOlderVersionsOrFailedChecks) {
    EXPECT_EQ(APP_UpdateResult(0x03050F00, 0), 0);
    // A higher version, 4.0, still shows nothing when the second argument is nonzero, yet that 30
    // is stored.
    EXPECT_EQ(APP_UpdateResult(0x04000000, 30), 0);
    EXPECT_NE(vtest::ReadFileBytes(dir_.file("lastcfg.xml")).find("Result=\"30\""), std::string::npos);
}

}  // namespace
