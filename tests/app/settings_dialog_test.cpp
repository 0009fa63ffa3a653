// The program settings dialog: its pages filled from the live record, every
// page stored by "Save" and the per-user file read back, Cancel, a refusing
// page, a failed write, the language list and its folders, the folder
// browser, the shell openings, the main window's command and the manual
// update check against a loopback HTTPS server.
#include "app/settings_dialog.h"

#include <sys/stat.h>

#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/startup_i18n.h"
#include "app/update_windows.h"
#include "app_test_support.h"
#include "datawin/plots_selection.h"
#include "model/station_commands.h"
#include "platform/gui/dialog_driver.h"
#include "runtime/process_log.h"
#include "services/update_check.h"
#include "services/user_settings.h"
#include "support/tls_test_server.h"
#include "vistrel_dll/src/vistrel_controls.h"

#include <QFileDialog>

namespace {

using apptest::Inner;
using apptest::Pump;

// The buffer starts zeroed, so a window without text gives an empty string. At most 511 characters
// come back and longer text is cut.
std::wstring Text(HWND h) {
    wchar_t t[512] = {};
    GetWindowTextW(h, t, 512);
    return t;
}
// LB_GETTEXT is given no buffer size, so a line read through here has to be shorter than 512
// characters. The buffer is zeroed first: if nothing is copied, the result is an empty string.
std::wstring ListLine(HWND list, int i) {
    wchar_t t[512] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    return t;
}
// The text of one line in the dialog's page list. It is written through item.pszText into t, up to
// 199 characters and the terminator.
std::wstring PageItem(HWND dialog, int i) {
    wchar_t t[200] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = t;
    item.cchTextMax = 200;
    SendDlgItemMessageW(dialog, IDC_SDLG_LIST, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    return t;
}
// apptest::InDialog on the dialog found first: after a toolkit dialog
// (the folder browser) closes, the settings dialog need not be active again.
void OnDialog(std::vector<std::function<bool(HWND)>> steps) {
    // Position and dialog live in shared pointers because the driver goes on calling the lambda
    // after OnDialog has returned, and copies of the lambda must see the same state.
    auto index = std::make_shared<size_t>(0);
    auto dialog = std::make_shared<HWND>(nullptr);
    dtest::Drive([steps, index, dialog] {
        // The first active dialog is kept. Later calls ask only whether it exists and is visible,
        // so a dialog opened on top of it does not get the steps meant for this one.
        if (!*dialog) *dialog = apptest::ActiveDialog();
        if (!*dialog || !IsWindowVisible(*dialog)) return false;
        // One step is tried per call. A step that returns false is run again from its beginning,
        // so a step has to do its waiting checks before it clicks or types. With three steps, the
        // third success makes the index 3 and ends the driving.
        if (steps[*index](*dialog)) ++*index;
        return *index >= steps.size();
    });
}
// The zero-based position chosen in a drop-down list, or -1 when no line is chosen.
int Sel(HWND page, int id) { return static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }

// Fixture for tests that open the dialog on the live record g_settings. Run() blocks until the
// dialog closes, so a test first queues its steps with InDialog, WhenDialog or OnDialog, then
// calls Run(), and checks the record, the file and the message boxes afterwards.
class SettingsDialog : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Start-up has written the user's file before any window opens;
        // the dialog merges its groups into it.
        ASSERT_EQ(SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_ALL), 0);
        // Taken after the save above, so that a later difference comes from the test itself and
        // not from start-up's own writing.
        written_ = vtest::ReadFileBytes(dir_.file("veltar.ini"));
    }
    void TearDown() override {
        UPD_StartCheck(nullptr, 0, nullptr);
        AppTest::TearDown();
    }
    // Opens the dialog modally on the given record, passed as the creation parameter. The tests
    // expect 1 after a successful Save and 0 after Cancel, also when an earlier Save was refused
    // or failed.
    INT_PTR Run(ProgramSettings* s = &g_settings) {
        return DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SDLG_SettingsDlgProc,
                               reinterpret_cast<LPARAM>(s));
    }
    // A page is a child window whose control id equals its template id. On a dialog that has no
    // such page the result is null, which some steps use to recognise that another dialog is in
    // front.
    static HWND Page(HWND d, int templateId) { return GetDlgItem(d, templateId); }
    // A click on the page's line in the list on the left.
    static void ShowPage(HWND d, int index) {
        HWND list = GetDlgItem(d, IDC_SDLG_LIST);
        RECT r{};
        // LVM_GETITEMRECT takes the wanted part of the item from the left field and then
        // overwrites the whole rectangle, so this has to be set just before the message.
        r.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(Inner(list), Qt::LeftButton, Qt::NoModifier,
                          QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // Keys on the closed drop-down list: Home, then Down to the position.
    static void Choose(HWND page, int id, int pos) {
        HWND combo = GetDlgItem(page, id);
        SetFocus(combo);
        // Starting from Home makes the result independent of the line chosen before. Position 3 is
        // Home and three times Down; position 0 is Home alone.
        QTest::keyClick(Inner(combo), Qt::Key_Home);
        for (int i = 0; i < pos; ++i) QTest::keyClick(Inner(combo), Qt::Key_Down);
    }
    // Clicks a list line through the Qt widget behind the window handle. The failed assertion for
    // a wrong widget type leaves this helper only; the calling step goes on.
    static void ClickLine(HWND list, int line) {
        auto* view = qobject_cast<QListWidget*>(Inner(list));
        ASSERT_NE(view, nullptr);
        // The line's rectangle is given in viewport coordinates, and a line scrolled out of view
        // would put the click outside the viewport.
        view->scrollToItem(view->item(line));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualItemRect(view->item(line)).center());
    }
    // The user's file as start-up left it.
    bool UserFileUnchanged() const { return vtest::ReadFileBytes(dir_.file("veltar.ini")) == written_; }
    // Bytes of veltar.ini at the end of SetUp, the reference for UserFileUnchanged().
    std::string written_;
    // Takes the place of the desktop's opener once a test puts its bin folder on PATH; Opened()
    // then tells what it was asked to open.
    apptest::StandInOpener opener_;
    // A second temporary folder, apart from dir_ with the program's files, used for paths that a
    // test stores or makes fail.
    vtest::TempDir work_;
};

// The first step checks the controls of nine pages while General is the visible one, so the dialog
// has to create and fill its pages when it opens and not when they are first shown. The later
// steps change two controls and leave through Cancel.
TEST_F(SettingsDialog, PagesShowTheRecordAndCancelKeepsIt) {
    g_settings.SaveOnExit = 1;
    g_settings.PrepareMode = 2;
    // -1 is a real choice here, "Ignore", and stands at position 0 of its drop-down list.
    g_settings.DeviceErrorOper = -1;
    g_settings.CommLogging = 0;
    g_settings.ProcessLogging = 1;
    g_settings.NotOverwriteLogs = 0;
    wcscpy(g_settings.Language, L"AUTO");
    wcscpy(g_settings.Backup, L"/srv/lab/backup/");
    // A stored unit index i is shown at position i + 1, because position 0 stands for -1, the
    // origin unit. So 2, -1, 1, 0 have to appear as 3, 0, 2, 1 in the first four lists.
    g_settings.Units = DefaultUnits{{2, -1, 1, 0, 2, 1, 0, 3}};
    // Font size classes are shown at position class + 2: -2 gives 0 and 4 gives 6. The 9 below
    // would need position 11, which the list lacks, so nothing is selected there.
    g_settings.MeasureFontMode = -2;
    g_settings.BoxesFontMode = 4;
    g_settings.DataFontMode = 9;  // outside the list
    g_settings.IconSize = 2;
    g_settings.BW = 1;
    g_settings.CheckLatestVersion = 0;
    g_settings.CheckPeriod = 3;
    g_settings.Enable = 0;
    g_settings.External = 0;
    wcscpy(g_settings.SoundPath[SND_RUN], L"/snd/run.wav");
    g_settings.MainRightPanel = 1;
    const ProgramSettings before = g_settings;

    apptest::InDialog({[](HWND d) {
                           EXPECT_EQ(SendDlgItemMessageW(d, IDC_SDLG_LIST, LVM_GETITEMCOUNT, 0, 0), 10);
                           // This order also fixes the numbers that steps hand to ShowPage: 1 is
                           // Language, 3 Units, 6 Network, 9 Miscellaneous. Moving a page means
                           // changing those calls too.
                           const wchar_t* labels[] = {L"General", L"Language", L"Directories", L"Units",
                                                      L"Fonts & Icons", L"Print", L"Network", L"Sounds",
                                                      L"Shortcuts", L"Miscellaneous"};
                           for (int i = 0; i < 10; ++i) EXPECT_EQ(PageItem(d, i), labels[i]);
                           EXPECT_EQ(Text(GetDlgItem(d, IDC_SDLG_TITLE)), L"General");
                           EXPECT_TRUE(IsWindowVisible(Page(d, IDD_SET_GENERAL)));
                           EXPECT_FALSE(IsWindowVisible(Page(d, IDD_SET_UNITS)));
                           // The dialog opens with the focus on Cancel, so a stray key at the
                           // start does not reach a setting.
                           EXPECT_EQ(GetFocus(), GetDlgItem(d, IDCANCEL));

                           HWND g = Page(d, IDD_SET_GENERAL);
                           EXPECT_EQ(IsDlgButtonChecked(g, IDC_SDLG_SAVEONEXIT), BST_CHECKED);
                           EXPECT_EQ(Sel(g, IDC_SDLG_PREPARE), 2);
                           EXPECT_EQ(Sel(g, IDC_SDLG_DEVERROR), 0);
                           EXPECT_EQ(IsDlgButtonChecked(g, IDC_SDLG_COMMLOG), BST_UNCHECKED);
                           EXPECT_EQ(IsDlgButtonChecked(g, IDC_SDLG_PROCLOG), BST_CHECKED);
                           EXPECT_EQ(IsDlgButtonChecked(g, IDC_SDLG_NOOVERWRITE), BST_UNCHECKED);
                           HWND languages = GetDlgItem(Page(d, IDD_SET_LANGUAGE), IDC_SDLG_LANGUAGES);
                           EXPECT_EQ(SendMessageW(languages, LB_GETCURSEL, 0, 0), 0);
                           EXPECT_EQ(ListLine(languages, 0), L"Automatic");
                           EXPECT_EQ(ListLine(languages, 1), L"English - Default");
                           EXPECT_EQ(Text(GetDlgItem(Page(d, IDD_SET_DIRS), IDC_SDLG_DIR0)), L"/srv/lab/backup/");
                           HWND units = Page(d, IDD_SET_UNITS);
                           const int unitSel[] = {3, 0, 2, 1, 3, 2, 1, 4};
                           for (int q = 0; q < 8; ++q) EXPECT_EQ(Sel(units, IDC_SDLG_UNIT0 + q), unitSel[q]) << q;
                           // The line for the origin unit is counted too: 5 lines cover the
                           // indexes -1 to 3, and the 7 lines of the second quantity cover -1 to
                           // 5.
                           EXPECT_EQ(SendDlgItemMessageW(units, IDC_SDLG_UNIT0, CB_GETCOUNT, 0, 0), 5);
                           EXPECT_EQ(SendDlgItemMessageW(units, IDC_SDLG_UNIT0 + 1, CB_GETCOUNT, 0, 0), 7);
                           EXPECT_EQ(SendDlgItemMessageW(units, IDC_SDLG_UNIT0 + 7, CB_GETCOUNT, 0, 0), 5);
                           HWND fonts = Page(d, IDD_SET_FONTS);
                           // VSLM_GETPROP writes the value through the pointer in lParam. The
                           // previews are expected to have black text on white with a grey frame.
                           uint32_t colour[3] = {};
                           const int props[3] = {VSLP_STATIC_TEXTCOLOR, VSLP_STATIC_BKCOLOR, VSLP_STATIC_FRAMECOLOR};
                           for (int i = 0; i < 3; ++i)
                               SendDlgItemMessageW(fonts, IDC_SDLG_PREVIEW0, VSLM_GETPROP, props[i],
                                                   reinterpret_cast<LPARAM>(&colour[i]));
                           EXPECT_EQ(colour[0], 0u);
                           EXPECT_EQ(colour[1], 0xFFFFFFu);
                           EXPECT_EQ(colour[2], 0x808080u);
                           EXPECT_EQ(Sel(fonts, IDC_SDLG_FONT0), 0);
                           EXPECT_EQ(Sel(fonts, IDC_SDLG_FONT0 + 1), 6);
                           // The unknown class 9 leaves the list without a selection instead of
                           // being moved to a nearby line.
                           EXPECT_EQ(Sel(fonts, IDC_SDLG_FONT0 + 2), -1);
                           EXPECT_EQ(Sel(fonts, IDC_SDLG_ICONSIZE), 2);
                           EXPECT_EQ(IsDlgButtonChecked(Page(d, IDD_SET_PRINT), IDC_SDLG_BW), BST_CHECKED);
                           HWND net = Page(d, IDD_SET_NETWORK);
                           EXPECT_EQ(IsDlgButtonChecked(net, IDC_SDLG_AUTOCHECK), BST_UNCHECKED);
                           // The stored period is shown although the list is greyed while the
                           // automatic check is off.
                           EXPECT_EQ(Sel(net, IDC_SDLG_PERIOD), 3);
                           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(net, IDC_SDLG_PERIOD)));
                           // Greyed with external sound off, but the paths are shown.
                           HWND sounds = GetDlgItem(Page(d, IDD_SET_SOUNDS), IDC_SDLG_SOUNDS);
                           EXPECT_FALSE(IsWindowEnabled(sounds));
                           EXPECT_EQ(SendMessageW(sounds, LB_GETCOUNT, 0, 0), 7);
                           // A line is the sound's name, a tab and the path from the record. RUN
                           // has the path set above; BEEP has the one the record already held.
                           EXPECT_EQ(ListLine(sounds, 1), L"RUN\t/snd/run.wav");
                           EXPECT_EQ(ListLine(sounds, 6), L"BEEP\tsounds/beep.wav");
                           HWND keys = GetDlgItem(Page(d, IDD_SET_SHORTCUTS), IDC_SDLG_SHORTCUTS);
                           // The shortcut lines are collected and searched, so the test does not
                           // depend on their order.
                           std::vector<std::wstring> lines;
                           for (int i = 0; i < SendMessageW(keys, LB_GETCOUNT, 0, 0); ++i)
                               lines.push_back(ListLine(keys, i));
                           EXPECT_NE(std::find(lines.begin(), lines.end(), L"Alt+S\tFile >> Save settings"),
                                     lines.end());
                           EXPECT_NE(std::find(lines.begin(), lines.end(), L"Ctrl+Z\t(Scale plots to zero)"),
                                     lines.end());
                           // The commands' names come without menu marks: neither the ampersand of
                           // an access key nor the trailing dots may be left in a line.
                           for (const std::wstring& l : lines) {
                               EXPECT_EQ(l.find(L'&'), std::wstring::npos) << l;
                               EXPECT_EQ(l.find(L"..."), std::wstring::npos) << l;
                           }
                           EXPECT_EQ(IsDlgButtonChecked(Page(d, IDD_SET_MISC), IDC_SDLG_RIGHTPANEL), BST_CHECKED);
                           apptest::Shot(d, "app_settings_general");
                           ShowPage(d, 3);
                           return true;
                       },
                       [](HWND d) {
                           // The page may not have changed yet when this step first runs.
                           // Returning false has the step tried again, and nothing has been
                           // touched up to here.
                           if (!IsWindowVisible(Page(d, IDD_SET_UNITS))) return false;
                           EXPECT_EQ(Text(GetDlgItem(d, IDC_SDLG_TITLE)), L"Units");
                           EXPECT_FALSE(IsWindowVisible(Page(d, IDD_SET_GENERAL)));
                           apptest::Shot(d, "app_settings_units");
                           // Changes that Cancel must throw away.
                           apptest::Click(Page(d, IDD_SET_GENERAL), IDC_SDLG_SAVEONEXIT);
                           // Position 1 is unit index 0, so a Cancel that stored the pages would
                           // turn the record's 2 into 0.
                           Choose(Page(d, IDD_SET_UNITS), IDC_SDLG_UNIT0, 1);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Click(d, IDCANCEL);
                           return true;
                       }});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_settings.SaveOnExit, 1);
    EXPECT_EQ(g_settings.Units.index[0], 2);
    // The value the list could not show has to survive as well.
    EXPECT_EQ(g_settings.DataFontMode, 9);
    EXPECT_STREQ(g_settings.Language, before.Language);
    EXPECT_TRUE(UserFileUnchanged());
    EXPECT_TRUE(apptest::ShotMatches("app_settings_general"));
    EXPECT_TRUE(apptest::ShotMatches("app_settings_units"));
}

// The steps walk through the pages: a step changes its page, calls ShowPage for the next one, and
// the following step waits until that page is visible. After Save the same expectations are
// checked twice, on the live record and on a fresh record loaded from the user's file.
TEST_F(SettingsDialog, SaveStoresEveryPageIntoTheRecordAndTheUserFile) {
    // Known starting values for check boxes that are clicked later: one click takes the automatic
    // check from 0 to 1 and Enable from 1 to 0.
    g_settings.CheckLatestVersion = 0;
    g_settings.Enable = 1;
    wcscpy(g_settings.Backup, L"/srv/lab/backup/");
    wcscpy(g_settings.Language, L"auto");
    const std::wstring data = work_.wpath() + L"/data/";
    apptest::InDialog({[](HWND d) {
                           HWND g = Page(d, IDD_SET_GENERAL);
                           // These three boxes are toggled from the values the record holds at the
                           // start of a test. The expected results 1, 1 and 0 therefore rest on
                           // starting values of 0, 0 and 1; changing those defaults changes what
                           // this test must expect.
                           apptest::Click(g, IDC_SDLG_SAVEONEXIT);
                           apptest::Click(g, IDC_SDLG_PROCLOG);
                           apptest::Click(g, IDC_SDLG_NOOVERWRITE);
                           Choose(g, IDC_SDLG_PREPARE, 1);
                           Choose(g, IDC_SDLG_DEVERROR, 0);  // "Ignore": -1
                           ShowPage(d, 1);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_LANGUAGE))) return false;
                           ClickLine(GetDlgItem(Page(d, IDD_SET_LANGUAGE), IDC_SDLG_LANGUAGES), 1);
                           ShowPage(d, 2);
                           return true;
                       },
                       [data](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_DIRS))) return false;
                           HWND dirs = Page(d, IDD_SET_DIRS);
                           apptest::Click(dirs, IDC_SDLG_CLEAR0);
                           SetFocus(GetDlgItem(dirs, IDC_SDLG_DIR0 + 1));
                           // Selects the old text first, so that the typed path replaces it
                           // instead of being added to it.
                           QTest::keyClick(Inner(GetDlgItem(dirs, IDC_SDLG_DIR0 + 1)), Qt::Key_A, Qt::ControlModifier);
                           QTest::keyClicks(Inner(GetDlgItem(dirs, IDC_SDLG_DIR0 + 1)), QString::fromStdWString(data));
                           ShowPage(d, 3);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_UNITS))) return false;
                           Choose(Page(d, IDD_SET_UNITS), IDC_SDLG_UNIT0 + 1, 3);  // pressure unit 2
                           Choose(Page(d, IDD_SET_UNITS), IDC_SDLG_UNIT0 + 4, 0);  // origin unit
                           ShowPage(d, 4);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_FONTS))) return false;
                           Choose(Page(d, IDD_SET_FONTS), IDC_SDLG_FONT0, 5);      // "Huge": 3
                           Choose(Page(d, IDD_SET_FONTS), IDC_SDLG_FONT0 + 2, 1);  // "Small": -1
                           Choose(Page(d, IDD_SET_FONTS), IDC_SDLG_ICONSIZE, 1);
                           ShowPage(d, 6);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_NETWORK))) return false;
                           // The previews show the chosen classes' element-1 font.
                           for (const auto& [preview, sizeClass] : {std::pair{0, 3}, std::pair{1, 0}, std::pair{2, -1}}) {
                               FontSpec shown{}, wanted{};
                               SendMessageW(GetDlgItem(Page(d, IDD_SET_FONTS), IDC_SDLG_PREVIEW0 + preview),
                                            VSLM_GETPROP, VSLP_STATIC_FONT, reinterpret_cast<LPARAM>(&shown));
                               PSEL_GetFontSpec(&wanted, sizeClass, 1);
                               EXPECT_EQ(shown.height, wanted.height) << preview;
                           }
                           HWND net = Page(d, IDD_SET_NETWORK);
                           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(net, IDC_SDLG_PERIOD)));
                           // Ticking the box is what enables the period list. The choice of a
                           // period is left to the next step, because a greyed list would not take
                           // the keys.
                           apptest::Click(net, IDC_SDLG_AUTOCHECK);
                           return true;
                       },
                       [](HWND d) {
                           HWND net = Page(d, IDD_SET_NETWORK);
                           // Asks for the enabled state and not for visibility: the page is
                           // already in front, and the click has to take effect before the list
                           // can be used.
                           if (!IsWindowEnabled(GetDlgItem(net, IDC_SDLG_PERIOD))) return false;
                           Choose(net, IDC_SDLG_PERIOD, 4);
                           ShowPage(d, 7);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_SOUNDS))) return false;
                           HWND sounds = Page(d, IDD_SET_SOUNDS);
                           // This click switches Enable off, the next one switches External on.
                           apptest::Click(sounds, IDC_SDLG_SOUNDON);
                           apptest::Click(sounds, IDC_SDLG_EXTSOUND);
                           return true;
                       },
                       [](HWND d) {
                           // The list of sounds has to become usable with Enable off, so it
                           // follows the external sound switch alone.
                           if (!IsWindowEnabled(GetDlgItem(Page(d, IDD_SET_SOUNDS), IDC_SDLG_SOUNDS))) return false;
                           ShowPage(d, 5);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_PRINT))) return false;
                           apptest::Click(Page(d, IDD_SET_PRINT), IDC_SDLG_BW);
                           ShowPage(d, 9);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_MISC))) return false;
                           apptest::Click(Page(d, IDD_SET_MISC), IDC_SDLG_RIGHTPANEL);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Click(d, IDC_SDLG_SAVE);
                           return true;
                       }});
    ASSERT_EQ(Run(), 1);

    ProgramSettings back{};
    // Fills the record with its initial values before the load, so that it is in a proper state
    // for SET_LoadUser and for SET_FreeRecord at the end.
    SET_InitRecord(&back);
    ASSERT_FALSE(UserFileUnchanged());
    ASSERT_EQ(SET_LoadUser(g_settings.UserSettingsPath, &back), 0);
    for (const ProgramSettings* s : {static_cast<const ProgramSettings*>(&g_settings),
                                     static_cast<const ProgramSettings*>(&back)}) {
        // Adds "file" or "record" to a failure message, since the expectations below run once for
        // each of the two.
        SCOPED_TRACE(s == &back ? "file" : "record");
        EXPECT_EQ(s->SaveOnExit, 1);
        EXPECT_EQ(s->PrepareMode, 1);
        EXPECT_EQ(s->DeviceErrorOper, -1);
        EXPECT_EQ(s->ProcessLogging, 1u);
        EXPECT_EQ(s->NotOverwriteLogs, 0u);
        EXPECT_STREQ(s->Language, L"");
        EXPECT_STREQ(s->Data, data.c_str());
        // Position 3 less the line for the origin unit gives 2; position 0, chosen for the fifth
        // quantity, comes back as -1.
        EXPECT_EQ(s->Units.index[1], 2);
        EXPECT_EQ(s->Units.index[4], -1);
        // Font positions lose 2 on the way back: 5 becomes 3 and 1 becomes -1. The list left alone
        // keeps 0.
        EXPECT_EQ(s->MeasureFontMode, 3);
        EXPECT_EQ(s->BoxesFontMode, 0);
        EXPECT_EQ(s->DataFontMode, -1);
        EXPECT_EQ(s->IconSize, 1);
        EXPECT_EQ(s->BW, 1);
        EXPECT_EQ(s->CheckLatestVersion, 1);
        EXPECT_EQ(s->CheckPeriod, 4);
        EXPECT_EQ(s->Enable, 0);
        EXPECT_EQ(s->External, 1);
        EXPECT_EQ(s->MainRightPanel, 1);
    }
    EXPECT_STREQ(g_settings.Backup, L"");
    SET_FreeRecord(&back);
    // The process log follows the saved switch at once.
    EXPECT_EQ(PLOG_IsEnabled(), 1);
    // The switch belongs to the whole process, so it is turned off again for the tests that
    // follow.
    PLOG_SetEnabled(0);
}

// A page procedure that refuses every save.
INT_PTR CALLBACK RefusingPage(HWND, UINT msg, WPARAM, LPARAM lParam) {
    // SDLGM_STORE carries a pointer to an int in lParam, and a value other than 0 there refuses
    // the save. Returning TRUE marks the message as handled; other messages get FALSE and with it
    // the default handling.
    if (msg == SDLGM_STORE && lParam) *reinterpret_cast<int*>(lParam) = 1;
    return msg == SDLGM_STORE;
}

// Save is clicked while General is in front and the refusal comes from page 4. The dialog
// therefore has to change page by itself, both in the list and in the title, and must stay open
// for Cancel.
TEST_F(SettingsDialog, ARefusingPageIsSelectedAndNothingIsWritten) {
    apptest::InDialog({[](HWND d) {
                           // The page already exists at this point, so its procedure is exchanged
                           // in place. The page's own store code no longer runs in this dialog.
                           SetWindowLongPtrW(Page(d, IDD_SET_FONTS), DWLP_DLGPROC,
                                             reinterpret_cast<LONG_PTR>(RefusingPage));
                           apptest::Click(d, IDC_SDLG_SAVE);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_FONTS))) return false;
                           EXPECT_EQ(Text(GetDlgItem(d, IDC_SDLG_TITLE)), L"Fonts & Icons");
                           // Starting at -1 makes the search begin with the first line, so the
                           // answer is the first selected one.
                           EXPECT_EQ(SendDlgItemMessageW(d, IDC_SDLG_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                         LVNI_SELECTED),
                                     4);
                           apptest::Click(d, IDCANCEL);
                           return true;
                       }});
    // The refused Save did not end the dialog; the 0 comes from the Cancel in the second step.
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(UserFileUnchanged());
}

TEST_F(SettingsDialog, AFailedWriteIsReportedAndTheDialogStaysOpen) {
    // The folders missing/folder are not created, so the file cannot be opened for writing.
    const std::wstring unwritable = work_.wfile(L"missing/folder/veltar.ini");
    // Set here and not earlier, because SetUp needs the regular path for its own save.
    UTL_CopyTextW(g_settings.UserSettingsPath, SET_PATH_CHARS, unwritable.c_str());
    apptest::InDialog({[](HWND d) {
                           ShowPage(d, 5);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_PRINT))) return false;
                           apptest::Click(Page(d, IDD_SET_PRINT), IDC_SDLG_BW);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Click(d, IDC_SDLG_SAVE);
                           return true;
                       },
                       [](HWND d) {
                           // The message box is recorded rather than shown for an answer, so a
                           // filled list of boxes is the sign that Save has failed. The dialog has
                           // to be visible still.
                           if (apptest::Boxes().empty()) return false;
                           EXPECT_TRUE(IsWindowVisible(d));
                           apptest::Click(d, IDCANCEL);
                           return true;
                       }});
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(apptest::Boxes().size(), 1u);
    EXPECT_EQ(apptest::Boxes()[0].text, L"Error occured during saving setup!");
    EXPECT_EQ(apptest::Boxes()[0].caption, L"Error");
    EXPECT_TRUE(apptest::Boxes()[0].type & MB_ICONERROR);
    // The record keeps what the pages stored; only the file is missing.
    EXPECT_EQ(g_settings.BW, 1);
}

// Adds a locale folder to the program's folder, as a link to the test catalogues. It has to be
// there before the dialog opens, because the language list is filled from it.
class SettingsLanguages : public SettingsDialog {
protected:
    void SetUp() override {
        SettingsDialog::SetUp();
        // The program folder's catalogues: "de" and "fr".
        ASSERT_EQ(symlink(VELTAR_TEST_LOCALE_DIR, dir_.file("locale").c_str()), 0);
    }
    void TearDown() override {
        // A test of this fixture switches the language with APP_SetLanguage, which the next test
        // must not inherit.
        APP_SetLanguage(nullptr);
        SettingsDialog::TearDown();
    }
    // The list's lines and its selection after loading `stored`; then the
    // steps run and Save is clicked.
    std::wstring SaveWith(const wchar_t* stored, int click, std::vector<std::wstring>* lines, int* selected) {
        UTL_CopyTextW(g_settings.Language, SET_LANGUAGE_CHARS, stored);
        apptest::InDialog({[lines, selected](HWND d) {
                               HWND list = GetDlgItem(Page(d, IDD_SET_LANGUAGE), IDC_SDLG_LANGUAGES);
                               for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i)
                                   lines->push_back(ListLine(list, i));
                               *selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
                               ShowPage(d, 1);
                               return true;
                           },
                           [click](HWND d) {
                               HWND page = Page(d, IDD_SET_LANGUAGE);
                               if (!IsWindowVisible(page)) return false;
                               if (click >= 0) ClickLine(GetDlgItem(page, IDC_SDLG_LANGUAGES), click);
                               return true;
                           },
                           [](HWND d) {
                               apptest::Click(d, IDC_SDLG_SAVE);
                               return true;
                           }});
        EXPECT_EQ(Run(), 1);
        return g_settings.Language;
    }
};

// Goes through the pairs of stored code and list line: a code without its own folder, a code with
// one, English changed to Automatic, and a code with a country.
TEST_F(SettingsLanguages, LocaleFoldersAreListedAndStoredByCode) {
    std::vector<std::wstring> lines;
    int selected = -2;
    // Only the language's own folder exists: nothing selected, English stored.
    EXPECT_EQ(SaveWith(L"de_DE", -1, &lines, &selected), L"");
    EXPECT_EQ(selected, -1);
    // Two fixed lines, "Automatic" and "English - Default", and one for each of the two catalogue
    // folders.
    ASSERT_EQ(lines.size(), 4u);
    // The order of the folders is not fixed, so the lines after the first two are sorted before
    // they are compared.
    std::sort(lines.begin() + 2, lines.end());
    EXPECT_EQ(lines[2], L"French");
    EXPECT_EQ(lines[3], L"German");

    lines.clear();
    const std::wstring german = SaveWith(L"de", -1, &lines, &selected);
    // The lines are left unsorted this time, because selected is an index into the order of the
    // real list.
    EXPECT_EQ(lines[static_cast<size_t>(selected)], L"German");
    EXPECT_EQ(german, L"de");

    lines.clear();
    EXPECT_EQ(SaveWith(L"en", 0, &lines, &selected), L"auto");
    EXPECT_EQ(selected, 1);

    // A folder with a country shows it and stores both codes.
    ASSERT_EQ(unlink(dir_.file("locale").c_str()), 0);
    // Parents come first, since mkdir makes one level at a time. No catalogue file is put in, so
    // the folders by themselves are enough for the language to be listed.
    for (const char* d : {"locale", "locale/pt_BR", "locale/pt_BR/LC_MESSAGES"}) mkdir(dir_.file(d).c_str(), 0755);
    lines.clear();
    EXPECT_EQ(SaveWith(L"pt_BR", -1, &lines, &selected), L"pt_BR");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], L"Portuguese (Brazil)");
    EXPECT_EQ(selected, 2);
}

// A language in GeneralLanguage takes the choice away from the user: the list is greyed.
TEST_F(SettingsLanguages, AFixedLanguageGreysTheList) {
    wcscpy(g_settings.GeneralLanguage, L"de");
    // Starts as true, so the test also fails if the step never gets to read the state.
    bool enabled = true;
    apptest::WhenDialog([&enabled](HWND d) {
        enabled = IsWindowEnabled(GetDlgItem(Page(d, IDD_SET_LANGUAGE), IDC_SDLG_LANGUAGES));
        apptest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(enabled);
}

TEST_F(SettingsLanguages, TheTranslatedListKeepsTheEnglishWordForLanguage) {
    // The catalogues have to be bound before a language is chosen from them.
    ASSERT_EQ(APP_BindCatalogues(dir_.wfile(L"locale").c_str()), 0);
    ASSERT_EQ(APP_SetLanguage(L"de"), 0);
    std::wstring item, title, general;
    apptest::WhenDialog([&](HWND d) {
        general = PageItem(d, 0);
        item = PageItem(d, 1);
        title = Text(GetDlgItem(d, IDC_SDLG_TITLE));
        apptest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(general, L"Allgemein");
    EXPECT_EQ(title, L"Allgemein");
    // Besides its translation, this one label keeps the English word, so the page can be found by
    // someone who cannot read the current language.
    EXPECT_EQ(item, L"Sprache (Language)");
}

// Uses field 2 for browsing and field 1 for clearing. OnDialog is needed because the folder
// browser is a second dialog that opens over the first.
TEST_F(SettingsDialog, FolderButtonsBrowseAndClear) {
    // Without its final slash, so that the browser's answer differs.
    UTL_CopyTextW(g_settings.Methods, SET_PATH_CHARS, work_.wpath().c_str());
    std::wstring seenTitle, seenStart, after, cleared;
    OnDialog({[](HWND d) {
                           ShowPage(d, 2);
                           return true;
                       },
                       [&](HWND d) {
                           HWND dirs = Page(d, IDD_SET_DIRS);
                           if (!IsWindowVisible(dirs)) return false;
                           // Queued before the click below, because the browser is modal and has
                           // to find its driver waiting when it opens.
                           dtest::Drive([&seenTitle, &seenStart] {
                               QFileDialog* fd = dtest::Modal<QFileDialog>();
                               if (!fd) return false;
                               seenTitle = fd->windowTitle().toStdWString();
                               seenStart = fd->directory().absolutePath().toStdWString();
                               // Refused until the dialog has read its folder.
                               static_cast<QDialog*>(fd)->accept();
                               // While the browser is still visible the answer was not taken, and
                               // accept() is tried again on the next call.
                               return !fd->isVisible();
                           });
                           apptest::Click(dirs, IDC_SDLG_BROWSE0 + 2);
                           return true;
                       },
                       [&](HWND d) {
                           HWND dirs = Page(d, IDD_SET_DIRS);
                           // An empty title means the browser has not been seen yet.
                           if (!dirs || seenTitle.empty()) return false;
                           after = Text(GetDlgItem(dirs, IDC_SDLG_DIR0 + 2));
                           // Until the answer arrives the field shows the old path. That path has
                           // no final slash and the answer has one, so a difference proves the
                           // field was filled again.
                           if (after == g_settings.Methods) return false;
                           apptest::Click(dirs, IDC_SDLG_CLEAR0 + 1);
                           return true;
                       },
                       [&](HWND d) {
                           if (!Page(d, IDD_SET_DIRS)) return false;
                           cleared = Text(GetDlgItem(Page(d, IDD_SET_DIRS), IDC_SDLG_DIR0 + 1));
                           if (!cleared.empty()) return false;
                           apptest::Click(d, IDCANCEL);
                           return true;
                       }});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(seenTitle, L"Select directory for METHODS");
    EXPECT_EQ(seenStart, work_.wpath());
    // The dialog adds the final slash to the folder that was chosen.
    EXPECT_EQ(after, work_.wpath() + L"/");
    EXPECT_EQ(cleared, L"");
    // Cancelled: the record keeps its folders.
    EXPECT_EQ(std::wstring(g_settings.Methods), work_.wpath());
}

TEST_F(SettingsDialog, SetupFilesOpenWithTheDesktopHandler) {
    vtest::ScopedEnv path("PATH", opener_.bin.path());
    // Without a record there is no path to open, and both functions answer -1.
    EXPECT_EQ(SDLG_OpenUserIni(nullptr), -1);
    EXPECT_EQ(SDLG_OpenGlobalIni(nullptr), -1);
    vtest::WriteFileBytes(dir_.file("setup.ini"), "[Station]\n");  // start-up writes it
    apptest::WhenDialog([](HWND d) {
        apptest::Click(Page(d, IDD_SET_GENERAL), IDC_SDLG_GLOBALINI);
        apptest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(opener_.Opened(), dir_.file("setup.ini"));
    // Removes the note of the first opening, so that the next check cannot be met by the old one.
    std::remove(opener_.record.c_str());
    // Called directly here, while setup.ini above was opened through its button on the General
    // page.
    EXPECT_EQ(SDLG_OpenUserIni(&g_settings), 1);
    EXPECT_EQ(opener_.Opened(), dir_.file("veltar.ini"));
}

// Opens the dialog through the main window's command twice, first left with Cancel and then with
// Save. Only the second may leave a line in the audit file.
TEST_F(SettingsDialog, TheMainWindowAuditsASaveAndNotACancel) {
    const std::wstring audit = dir_.wfile(L"audit.csv");
    AUD_Init(audit.c_str());
    HWND main = MakeMain();
    // Queued first, because SendMessageW returns after the modal dialog has closed.
    apptest::WhenDialog([](HWND d) { apptest::Click(d, IDCANCEL); });
    SendMessageW(main, WM_COMMAND, IDM_SETTINGS, 0);
    // Writes out what is still held back. Without it an entry made by mistake could be missing
    // from the file, and the check below would pass wrongly.
    AUD_Flush();
    EXPECT_EQ(vtest::ReadFileBytes(dir_.file("audit.csv")).find("Modified application settings"), std::string::npos);
    apptest::InDialog({[](HWND d) {
                           ShowPage(d, 4);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_FONTS))) return false;
                           // Position 4 is size class 2, the value expected in the record at the
                           // end.
                           Choose(Page(d, IDD_SET_FONTS), IDC_SDLG_FONT0 + 1, 4);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Click(d, IDC_SDLG_SAVE);
                           return true;
                       }});
    SendMessageW(main, WM_COMMAND, IDM_SETTINGS, 0);
    // Closing completes the file before it is read.
    AUD_Close();
    EXPECT_NE(vtest::ReadFileBytes(dir_.file("audit.csv")).find("Modified application settings"), std::string::npos);
    EXPECT_EQ(g_settings.BoxesFontMode, 2);
    EXPECT_FALSE(UserFileUnchanged());
}

// ---- The manual update check ---------------------------------------------------------------

// A check whose wait was closed may still be in its transfer when the last
// test ends; as the program does at its exit, this one waits for it before
// the transfer library is torn down under it.
class UpdateCheckThreads : public ::testing::Environment {
public:
    void TearDown() override { UPD_GlobalCleanup(); }
};
// Registered while static objects are initialised, so before the tests run. The test framework
// takes ownership of the environment and deletes it; the pointer is kept just to have an
// initialiser that makes the call.
[[maybe_unused]] ::testing::Environment* const g_updateCheckThreads =
    ::testing::AddGlobalTestEnvironment(new UpdateCheckThreads);

// The tests lead the check to the loopback through VELTAR_UPDATE_URL. Both variables are removed
// afterwards, so that no address or certificate setting reaches a later test.
class ManualUpdateCheck : public SettingsDialog {
protected:
    void TearDown() override {
        unsetenv("VELTAR_UPDATE_URL");
        unsetenv("VELTAR_UPDATE_CAINFO");
        SettingsDialog::TearDown();
    }
};

TEST_F(ManualUpdateCheck, AConnectionErrorIsReported) {
    // Nothing listens on port 1 of the loopback.
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", "https://127.0.0.1:1/support/software");
    // With no parent window the check still shows its messages. -1 means that no answer was
    // obtained; 0 and 1 are kept for a check that was completed.
    EXPECT_EQ(SDLG_CheckForUpdate(g_hInstance, nullptr), -1);
    ASSERT_EQ(apptest::Boxes().size(), 1u);
    EXPECT_EQ(apptest::Boxes()[0].text, L"Error occured during connection.");
    EXPECT_TRUE(apptest::Boxes()[0].type & MB_ICONERROR);
}

TEST_F(ManualUpdateCheck, ClosingTheWaitEndsSilently) {
    // Keeps the check waiting, so that the wait dialog stays open until the step closes it.
    tlstest::SilentServer silent;
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", silent.Url());
    std::wstring text;
    apptest::InDialog({[&text](HWND d) {
        // Control 11 of the wait dialog holds its text.
        text = Text(GetDlgItem(d, 11));
        apptest::Shot(d, "app_update_wait");
        // Posted and not sent, so the step can return before the dialog is closed under it.
        PostMessageW(d, WM_CLOSE, 0, 0);
        return true;
    }});
    EXPECT_EQ(SDLG_CheckForUpdate(g_hInstance, nullptr), -1);
    EXPECT_EQ(text, L"Please wait...");
    // The result is -1 as after a connection error, so the missing message box is what tells the
    // two cases apart.
    EXPECT_TRUE(apptest::Boxes().empty());
}

// Two checks against the same server: a page whose newest version equals this program's, and one
// that also lists a later version.
TEST_F(ManualUpdateCheck, TheNewestVersionDecidesWhatIsShown) {
    REQUIRE_OPENSSL();
    tlstest::Fixture f;
    ASSERT_TRUE(f.certs.ok);
    f.Serve("/support/same", tlstest::Page("<a href=\"VELTAR_v3.5.15.exe\">"));
    // The later version stands second, so taking the first link would find nothing new. Versions
    // compare part by part: 3.6.2 is above 3.5.15 because 6 is greater than 5, although 15 is
    // greater than 2.
    f.Serve("/support/newer", tlstest::Page("<a href=\"VELTAR_v3.5.15.exe\"> <a href=\"VELTAR_v3.6.2.exe\">"));
    tlstest::TlsServer server(f.www, f.tmp.file("good"));
    ASSERT_NE(server.port(), 0);
    // Names the test's own certificate authority, so the certificate of the loopback server can be
    // verified.
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());

    // The same version as this program's: nothing newer.
    vtest::ScopedEnv same("VELTAR_UPDATE_URL", server.Url("/support/same"));
    EXPECT_EQ(SDLG_CheckForUpdate(g_hInstance, nullptr), 0);
    ASSERT_EQ(apptest::Boxes().size(), 1u);
    EXPECT_EQ(apptest::Boxes()[0].text, L"No new version available.");

    // A newer one is offered; "Download" opens the page.
    vtest::ScopedEnv path("PATH", opener_.bin.path());
    // Set on top of the address above. The objects go in reverse order at the end of the test, so
    // the variable is put back step by step.
    vtest::ScopedEnv newer("VELTAR_UPDATE_URL", server.Url("/support/newer"));
    std::wstring offer;
    // Drops the message of the first check, so that the empty list expected below speaks for the
    // second one.
    apptest::Boxes().clear();
    dtest::Drive([&offer] {
        HWND d = apptest::ActiveDialog();
        // The wait dialog can be the active one first. The Download button marks the dialog with
        // the offer, and until it is there the step is tried again.
        if (!d || !IsWindowVisible(d) || !GetDlgItem(d, IDC_UPD_DOWNLOAD)) return false;
        offer = Text(GetDlgItem(d, IDC_MSG_TEXT));
        apptest::Click(d, IDC_UPD_DOWNLOAD);
        return true;
    });
    EXPECT_EQ(SDLG_CheckForUpdate(g_hInstance, nullptr), 1);
    // The link has three parts, 3.6.2, and the offer shows four: the missing last part becomes 0.
    EXPECT_EQ(offer, L"New version VELTAR 3.6.2.0 is available!");
    EXPECT_TRUE(apptest::Boxes().empty());
    // Download opens the address of the page that was checked, not the link to the installer on
    // it.
    EXPECT_EQ(opener_.Opened(), server.Url("/support/newer"));
}

TEST_F(ManualUpdateCheck, TheNetworkPageRunsIt) {
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", "https://127.0.0.1:1/support/software");
    apptest::InDialog({[](HWND d) {
                           ShowPage(d, 6);
                           return true;
                       },
                       [](HWND d) {
                           if (!IsWindowVisible(Page(d, IDD_SET_NETWORK))) return false;
                           apptest::Click(Page(d, IDD_SET_NETWORK), IDC_SDLG_CHECKNOW);
                           return true;
                       },
                       [](HWND d) {
                           // Back in the settings dialog once the check's wait has ended.
                           if (apptest::Boxes().empty() || !Page(d, IDD_SET_NETWORK)) return false;
                           apptest::Click(d, IDCANCEL);
                           return true;
                       }});
    // The failed check does not close the settings dialog or change its result; the 0 comes from
    // Cancel.
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(apptest::Boxes().size(), 1u);
    EXPECT_EQ(apptest::Boxes()[0].text, L"Error occured during connection.");
}

}  // namespace

namespace {

TEST_F(ManualUpdateCheck, TheHelpMenuCommandRunsIt) {
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", "https://127.0.0.1:1/support/software");
    HWND main = MakeMain();
    // The command runs the whole check before SendMessageW returns, so the message box can be
    // looked up at once.
    SendMessageW(main, WM_COMMAND, IDM_CHECKUPDATE, 0);
    ASSERT_EQ(apptest::Boxes().size(), 1u);
    EXPECT_EQ(apptest::Boxes()[0].text, L"Error occured during connection.");
}

}  // namespace
