// The "Info" and "Analysis" pages typed key by key: the example file name,
// the enabling by the switches, the time unit of the autostop, the
// validation messages, the token menu and the folder browser.
#include <gtest/gtest.h>

#include <QFileDialog>

#include <cwchar>

#include "methoddlg/ui/mdl_ui_support.h"
#include "platform/gui/dialog_driver.h"
#include "runtime/units.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using mdltest::MdlUiTest;
using mdltest::Step;

// Gives null until the frame has this page, so it can be polled while the dialog opens.
HWND Analysis() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_ANALYSIS); }

// Opens on "Analysis" and waits until it shows.
std::vector<Step> OnAnalysis(std::vector<Step> rest) {
    // The first step returns false until the page is visible; the test's own steps are put behind
    // it and so never touch missing controls.
    std::vector<Step> steps{[] { return Analysis() && IsWindowVisible(Analysis()); }};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

class AnalysisPageTest : public MdlUiTest {
protected:
    void SetUp() override {
        MdlUiTest::SetUp();
        // Makes the dialog open on this page, so it has to be set before RunDialog.
        method_.setupPage = 1;
    }
    // Empties the edit first, then types key by key, so the page reacts as it would to a user.
    void Retype(int id, const char* text) {
        HWND edit = GetDlgItem(Analysis(), id);
        SetWindowTextW(edit, L"");
        Type(edit, text);
    }
    // Wraps a function as a step that reports success at once and is therefore run a single time.
    Step Do(std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    }
    Step Ok() {
        return [] {
            QTest::mouseClick(PLT_GetWindowWidget(GetDlgItem(MDL_GetFrameWindow(), 24))->focusProxy(), Qt::LeftButton);
            return true;
        };
    }
};

// Changes the sample ID after the mask, which shows that the example is rebuilt from either field,
// then turns automatic naming off.
TEST_F(AnalysisPageTest, ExampleFollowsTheTypingAndTheSwitch) {
    std::wstring first, second, off;
    bool disabled = false;
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] { Retype(13, "P1"); }),
        Do([&] { Retype(34, "%i-%e-%X-%A"); }),
        mdltest::Pause(2),
        Do([&] { first = ItemText(Analysis(), 39); }),
        Do([&] { Retype(13, "P2"); }),
        mdltest::Pause(2),
        Do([&] {
            second = ItemText(Analysis(), 39);
            Shot(Analysis(), "analysis_page");
            Click(GetDlgItem(Analysis(), 29));
        }),
        mdltest::Pause(2),
        Do([&] {
            off = ItemText(Analysis(), 39);
            // The switch greys the folder, the mask and control 38, while control 43 must stay
            // usable.
            disabled = !IsWindowEnabled(GetDlgItem(Analysis(), 31)) && !IsWindowEnabled(GetDlgItem(Analysis(), 34)) &&
                       !IsWindowEnabled(GetDlgItem(Analysis(), 38)) && IsWindowEnabled(GetDlgItem(Analysis(), 43));
        }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    // The mask "%i-%e-%X-%A" gives P1, Noname, 3 and 04 with its hyphens kept, between the folder
    // "data/" and the ending ".ch".
    EXPECT_EQ(first, L"data/P1-Noname-3-04.ch");
    EXPECT_EQ(second, L"data/P2-Noname-3-04.ch");
    EXPECT_EQ(off, L"");
    EXPECT_TRUE(disabled);
    EXPECT_STREQ(method_.analysis.SampleID, L"P2");
    // Switching automatic naming off clears the example but not the mask, which is stored as
    // typed.
    EXPECT_STREQ(method_.analysis.Mask, L"%i-%e-%X-%A");
    EXPECT_EQ(method_.analysis.AutoFile, 0);
}

TEST_F(AnalysisPageTest, AutostopInTheUsersTimeUnit) {
    // The unit is looked up by its text because the station takes an index into the unit table.
    const int seconds = UNIT_FindTimeUnit(L"s");
    ASSERT_GE(seconds, 0);
    MdlStation station{nullptr, &counter_, seconds};
    MDL_SetStation(&station);
    // Stored in minutes: 10.0 is shown as 600 with seconds as the unit, and the typed 90 comes
    // back as 1.5.
    method_.analysis.AutostopTime = 10.0;
    method_.analysis.AutostopEnable = 0;
    std::wstring shown, label;
    bool enabledAfter = false;
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] {
            shown = ItemText(Analysis(), 21);
            label = ItemText(Analysis(), 20);
            // Control 20 carries the label and is also the switch; clicking it turns the autostop
            // on and enables the edit.
            Click(GetDlgItem(Analysis(), 20));
        }),
        Do([&] {
            enabledAfter = IsWindowEnabled(GetDlgItem(Analysis(), 21));
            Retype(21, "90");
        }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(shown, L"600");
    EXPECT_EQ(label, L"Autostop [s]");
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(method_.analysis.AutostopEnable, 1);
    EXPECT_DOUBLE_EQ(method_.analysis.AutostopTime, 1.5);
}

TEST_F(AnalysisPageTest, LineBreaksBecomeBlanksButTheMethodDescriptionKeepsThem) {
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] {
            // Set as whole texts, the way pasted text could bring line breaks into a field.
            SetDlgItemTextW(Analysis(), 13, L"A\r\nB");
            SetDlgItemTextW(Analysis(), 15, L"one\r\ntwo");
            // Control numbers repeat between pages: 15 is the analysis description on one page and
            // the method description on the other.
            SetDlgItemTextW(GetDlgItem(Frame(), IDD_MDL_INFO), 15, L"col\r\nC18");
            SetDlgItemTextW(GetDlgItem(Frame(), IDD_MDL_INFO), 13, L"x\ny");
        }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    // Each character of the break becomes a blank of its own: two for "\r\n" here, one for the
    // "\n" in the method name below.
    EXPECT_STREQ(method_.analysis.SampleID, L"A  B");
    EXPECT_STREQ(method_.analysis.Description, L"one  two");
    EXPECT_STREQ(method_.info.description, L"col\r\nC18");
    EXPECT_STREQ(method_.info.name, L"x y");
}

// The mask puts the sample ID into the file name, where a slash can't stand. The test answers the
// question first with Yes and then with No.
TEST_F(AnalysisPageTest, AnUnusableSampleIdAsksToCorrectIt) {
    mdltest::Answers() = {IDYES};
    bool stayed = false;
    INT_PTR r = RunDialog(OnAnalysis({
        Do([&] { Retype(13, "a/b"); }),
        Do([&] { Retype(34, "%i_%C"); }),
        Ok(),
        mdltest::Pause(3),
        Do([&] {
            // After Yes the dialog stays open for the correction, so the test has to leave it
            // through Cancel.
            stayed = IsWindowVisible(Analysis());
            Click(GetDlgItem(Frame(), IDCANCEL));
        }),
    }));
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_NE(mdltest::Boxes()[0].text.find(L"for these characters: < > \\ / ? : | \" *."), std::wstring::npos);
    EXPECT_EQ(mdltest::Boxes()[0].caption, L"Warning");
    // The typed text was dropped with Cancel; the method keeps its earlier ID.
    EXPECT_STREQ(method_.analysis.SampleID, L"Sample");

    // "No" takes the name as it is.
    mdltest::Boxes().clear();
    mdltest::Answers() = {IDNO};
    r = RunDialog(OnAnalysis({
        Do([&] { Retype(13, "a/b"); }),
        Do([&] { Retype(34, "%i_%C"); }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(method_.analysis.SampleID, L"a/b");
}

// Unlike the sample ID question, this message does not hold the dialog open: OK still succeeds and
// the folder is stored as typed.
TEST_F(AnalysisPageTest, AMissingFolderOnlyWarns) {
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] { Retype(31, "nowhere/"); }),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text,
              L"Name for automatic filename is not valid.\nCheck directory path! If directory path is right, restart "
              L"application.");
    EXPECT_STREQ(method_.analysis.Directory, L"nowhere/");
}

// Unlike a log that skips separators, this one keeps an entry for every menu position, so the
// indices used below are positions in the menu.
struct MenuSeen {
    std::vector<std::wstring> items;
    std::vector<bool> grey;
    UINT answer = 0;
};
MenuSeen g_menu;

// Records the texts and grey states of the menu and returns the prepared answer in place of a
// user's choice.
UINT AnswerMenu(HMENU menu, UINT, int, int, HWND) {
    g_menu.items.clear();
    g_menu.grey.clear();
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        g_menu.items.push_back(text);
        g_menu.grey.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0);
    }
    return g_menu.answer;
}

TEST_F(AnalysisPageTest, TokenMenuAppendsTheChosenCode) {
    PLT_PopupMenuHook old = PLT_SetPopupMenuHook(AnswerMenu);
    // The menu's commands are character codes: '%' appends "%%" and '{' appends "%{".
    g_menu.answer = L'%';
    std::wstring afterPercent;
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] { Retype(34, "R"); }),
        Do([&] { Click(GetDlgItem(Analysis(), 35)); }),
        mdltest::Pause(2),
        Do([&] {
            afterPercent = ItemText(Analysis(), 34);
            g_menu.answer = L'{';
            Click(GetDlgItem(Analysis(), 35));
        }),
        mdltest::Pause(2),
        Do([&] {
            // Zero stands for no choice, so the mask must stay unchanged.
            g_menu.answer = 0;  // "hide menu"
            Click(GetDlgItem(Analysis(), 35));
        }),
        Ok(),
    }));
    // Put back before the checks, because a failing ASSERT would leave the function early with the
    // hook still installed.
    PLT_SetPopupMenuHook(old);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(afterPercent, L"R%%");
    // The pieces in order: the typed "R", then "%%", then "%{".
    EXPECT_STREQ(method_.analysis.Mask, L"R%%%{");
    ASSERT_EQ(g_menu.items.size(), 33u);
    EXPECT_EQ(g_menu.items[0], L"Year (yyyy)\t%y");
    EXPECT_EQ(g_menu.items[30], L"Device serial number\t%{dev_name}");
    EXPECT_EQ(g_menu.items.back(), L"hide menu");
    for (size_t i = 0; i < g_menu.items.size(); ++i) {
        const bool counter = g_menu.items[i].find(L"Vial") == 0 || g_menu.items[i].find(L"Injection number") == 0 ||
                             g_menu.items[i].find(L"Sample number") == 0;
        // Compared in both directions: the vial, injection and sample number entries must be grey,
        // and no other entry may be.
        EXPECT_EQ(g_menu.grey[i], counter) << i;
    }
}

TEST_F(AnalysisPageTest, FolderBrowserStoresTheFolderBelowTheProgramFolder) {
    const std::string sub = dir_.path() + "/data/run7";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sub)));
    const INT_PTR r = RunDialog(OnAnalysis({
        Do([&] {
            // Set up before the click, since the modal folder dialog holds up the clicking step
            // until it is closed.
            dtest::Drive([sub] {
                QFileDialog* fd = dtest::Modal<QFileDialog>();
                // Returning false asks to be called again, as the dialog may not be open yet.
                if (!fd) return false;
                fd->setDirectory(QString::fromStdString(sub));
                // accept() is protected in QFileDialog but public in QDialog, hence the cast.
                static_cast<QDialog*>(fd)->accept();
                return !fd->isVisible();
            });
            Click(GetDlgItem(Analysis(), 32));
        }),
        mdltest::Pause(3),
        Ok(),
    }));
    EXPECT_EQ(r, 1);
    // The absolute path is cut to the part below the program folder and ends in a slash.
    EXPECT_STREQ(method_.analysis.Directory, L"data/run7/");
}

}  // namespace
