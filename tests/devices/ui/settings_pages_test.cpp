// Settings pages built from a parameter table with one record of every
// presentation kind: the controls on their grid cells, list contents, the
// coupling of range edits, and values going back into the records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/triggers.h"
#include "devices/ui/edge_icons.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel_table.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QDir>
#include <QPixmap>

namespace {

// The values serve as index into params_ and as control id at once. kRange is therefore control id
// 0, which lookups must accept as a valid id. kCount gives the size of the table.
enum Kind { kRange, kList, kSwitch, kCheck, kInt, kDouble, kText, kTrigger, kBits, kHidden, kInfo, kCount };

// Texts follow one another, each with its own terminator, and an empty text ends the list. The
// explicit \0 after "High" together with the literal's own terminator makes that end.
const wchar_t kThree[] = L"Low\0Medium\0High\0";
const wchar_t kFive[] = L"A\0B\0C\0D\0E\0";

class SettingsPageTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Sets the text pointer to null as well, which SetText relies on: it frees the old buffer
        // before it allocates a new one.
        for (ParamRecord& p : params_) p = ParamRecord{};
        // No driver is involved: the context is zeroed memory with just the table and its length
        // filled in. It is released with free and never goes through DEV_Close or DEV_Free.
        dev_ = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
        dev_->params = params_;
        dev_->paramCount = kCount;
        const uint32_t adj = DPF_ADJUSTABLE;
        DEV_InitParam(&params_[kRange], L"Window", L"", L"", adj | DPF_HASMIN | DPF_HASMAX, DVT_UINT);
        params_[kRange].guit = DPK_RANGE;
        // Range records pack both halves into one number, limits included: "from" runs from 1 to
        // 100 and "to" from 2 to 200. That is why 12 and 150 are both accepted when the page is
        // read.
        params_[kRange].min.u = DPK_RANGE_MAKE(1, 2);
        params_[kRange].max.u = DPK_RANGE_MAKE(100, 200);
        params_[kRange].val.u = DPK_RANGE_MAKE(10, 20);
        DEV_InitParam(&params_[kList], L"Speed", L"", L"", adj | DPF_HASMAX, DVT_UINT);
        params_[kList].guit = DPK_LIST;
        params_[kList].guid = kThree;
        params_[kList].max.u = 1;
        // The value lies above the maximum of 1; ListsAndShownValues expects it to be pulled down
        // to 1 in the record.
        params_[kList].val.u = 2;
        DEV_InitParam(&params_[kSwitch], L"Lamp", L"", L"", adj, DVT_BOOL);
        params_[kSwitch].guit = DPK_SWITCH;
        params_[kSwitch].val.u = 1;
        DEV_InitParam(&params_[kCheck], L"Beep", L"", L"", adj, DVT_BOOL);
        params_[kCheck].guit = DPK_CHECK;
        params_[kCheck].val.u = 1;
        DEV_InitParam(&params_[kInt], L"Gain", L"", L"", adj | DPF_HASMIN | DPF_HASMAX, DVT_INT);
        params_[kInt].min.i = -10;
        params_[kInt].max.i = 10;
        params_[kInt].val.i = 3;
        DEV_InitParam(&params_[kDouble], L"Flow", L"", L"ml/min", adj | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2),
                      DVT_DOUBLE);
        params_[kDouble].min.d = 0.5;
        params_[kDouble].max.d = 2.5;
        params_[kDouble].val.d = 1.25;
        DEV_InitParam(&params_[kText], L"Name", L"", L"", adj, DVT_TEXT);
        SetText(L"abc");
        DEV_InitParam(&params_[kTrigger], L"Input 1", L"", L"", adj, DVT_UINT);
        params_[kTrigger].guit = DPK_TRIGGER;
        params_[kTrigger].val.u = TRIGW_MAKE(0, 3, 0, 0);  // stored edge 0, action "stop"
        DEV_InitParam(&params_[kBits], L"Channels", L"", L"", adj, DVT_UINT);
        params_[kBits].guit = DPK_BITS;
        params_[kBits].guid = kFive;
        // 0x15 is binary 10101, so the boxes A, C and E start checked.
        params_[kBits].val.u = 0x15;
        // Build makes no control for this record. It shows that reading a page skips absent
        // controls, and the radio button test uses its three texts.
        DEV_InitParam(&params_[kHidden], L"Mode", L"", L"", adj, DVT_UINT);
        params_[kHidden].guit = DPK_LIST;
        params_[kHidden].guid = kThree;
        params_[kHidden].val.u = 2;
        DEV_InitParam(&params_[kInfo], L"Table", L"", L"", adj, DVT_BLOB);
        params_[kInfo].guit = DPK_INFO;
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 560, 420);
        page_ = Make(WS_CHILD | WS_VISIBLE, 0, 0, 540, 400, owner_);
        // Start-up with the main window: the edge icons exist from then on.
        ASSERT_EQ(DUI_InitFramework(owner_), 1);
    }
    void TearDown() override {
        if (IsWindow(page_)) {
            // The page is a plain test window, so its messages are handed to the settings
            // procedure by hand. This happens while dev_ and its records still exist.
            DUI_SettingsPageProc(page_, WM_DESTROY, 0, 0, dev_);
            DestroyWindow(page_);
        }
        // Frees whatever buffer the record holds by now. Reading the page can replace it, as "pump
        // two" needs more room than "abc", so the replacement has to come from malloc as well.
        std::free(params_[kText].val.blob.data);
        std::free(dev_);
        GuiTest::TearDown();
    }
    void SetText(const wchar_t* text) {
        std::free(params_[kText].val.blob.data);
        // The length is in bytes and includes the terminator: "abc" counts as four characters.
        const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        params_[kText].val.blob.data = std::malloc(bytes);
        std::memcpy(params_[kText].val.blob.data, text, bytes);
        params_[kText].val.blob.len = static_cast<uint32_t>(bytes);
    }
    // Builds the page as a driver does at WM_INITDIALOG.
    void Build() {
        // The last two arguments of the control calls are grid column and row. A null label takes
        // the caption from the record's name, and the bit boxes start in row 4 with three to a
        // row, so five of them also use row 5.
        ASSERT_EQ(DUI_CreateGroupBox(page_, L"Settings", 0, 0, 2, 7, 4000), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kRange, dev_, 0, nullptr, 0, 0), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kList, dev_, 0, nullptr, 0, 1), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kSwitch, dev_, 0, nullptr, 0, 2), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kCheck, dev_, 0, nullptr, 0, 3), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kInt, dev_, 0, nullptr, 1, 0), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kDouble, dev_, 0, nullptr, 1, 1), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kText, dev_, DUC_TEXT, L"Name", 1, 2), 1);
        ASSERT_EQ(DUI_CreateParamControl(page_, kTrigger, dev_, 0, nullptr, 1, 3), 1);
        ASSERT_EQ(DUI_CreateBitChecks(page_, kBits, dev_, 500, 3, 0, 4), 1);
        EXPECT_EQ(DUI_SettingsPageProc(page_, WM_INITDIALOG, 0, 0, dev_), 1);
    }
    RECT Rect(int id) {
        RECT r{};
        // A missing control is noted as a failure but does not end the test; the id in the message
        // tells which one it was.
        EXPECT_NE(GetDlgItem(page_, id), nullptr) << id;
        UTL_GetChildRect(page_, GetDlgItem(page_, id), &r);
        return r;
    }
    std::wstring Text(int id) {
        wchar_t buf[128] = {};
        GetWindowTextW(GetDlgItem(page_, id), buf, 128);
        return buf;
    }
    // CB_GETLBTEXT copies without knowing the buffer's size, so entries must stay shorter than 128
    // characters.
    std::wstring Item(int id, int k) {
        wchar_t buf[128] = {};
        SendMessageW(GetDlgItem(page_, id), CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(buf));
        return buf;
    }
    LRESULT Sel(int id) { return SendMessageW(GetDlgItem(page_, id), CB_GETCURSEL, 0, 0); }
    // Delivers the focus loss directly to the page procedure, so the tests do not depend on which
    // window really has the focus.
    void LeaveEdit(int id) {
        DUI_SettingsPageProc(page_, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS),
                             reinterpret_cast<LPARAM>(GetDlgItem(page_, id)), dev_);
    }

    ParamRecord params_[kCount];
    DeviceContext* dev_ = nullptr;
    HWND owner_ = nullptr, page_ = nullptr;
};

TEST_F(SettingsPageTest, ControlsSitOnTheGrid) {
    Build();
    struct Case {
        int id;
        RECT expect;
    };
    // Columns are 254 pixels apart and rows 22, with the edits of row 0 at top 36. The trigger in
    // column 1, row 3 is thus at 254 + 144 = 398 and 3 * 22 + 36 = 102. A range fills the same 108
    // pixels as a single edit: 45 + 18 + 45.
    const Case cases[] = {
        {4000, {10, 10, 10 + 504, 10 + 7 * 22 + 40}},          // group box, two columns
        {kRange + 1000, {18, 38, 18 + 122, 38 + 20}},          // label
        {kRange, {144, 36, 144 + 45, 36 + 21}},                // "from"
        {kRange + 3000, {189, 38, 189 + 18, 38 + 20}},         // "---"
        {kRange + 2000, {207, 36, 207 + 45, 36 + 21}},         // "to"
        {kInt, {254 + 144, 36, 254 + 144 + 108, 36 + 21}},     // edit in the second column
        {kCheck, {18, 3 * 22 + 36, 18 + 234, 3 * 22 + 36 + 21}},
        {kTrigger, {254 + 144, 3 * 22 + 36, 254 + 144 + 65, -1}},
        {kTrigger + 2000, {254 + 210, 3 * 22 + 36, 254 + 210 + 42, -1}},
        // Five bit boxes in rows of three: 78 pixels each, the last one two slots wide.
        {500, {18, 4 * 22 + 36, 18 + 78, 4 * 22 + 36 + 21}},
        {501, {96, 4 * 22 + 36, 96 + 78, 4 * 22 + 36 + 21}},
        {502, {174, 4 * 22 + 36, 174 + 78, 4 * 22 + 36 + 21}},
        {503, {18, 5 * 22 + 36, 18 + 78, 5 * 22 + 36 + 21}},
        {504, {96, 5 * 22 + 36, 96 + 156, 5 * 22 + 36 + 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const RECT r = Rect(c.id);
        EXPECT_EQ(r.left, c.expect.left);
        EXPECT_EQ(r.top, c.expect.top);
        EXPECT_EQ(r.right, c.expect.right);
        // A negative bottom leaves the height unchecked, which the two lists of the trigger use.
        if (c.expect.bottom >= 0) {
            EXPECT_EQ(r.bottom, c.expect.bottom);
        }
    }
    EXPECT_EQ(Text(kRange + 1000), L"Window:");
    EXPECT_EQ(Text(kText + 1000), L"Name:");
    EXPECT_EQ(Text(kDouble + 1000), L"Flow [ml/min]:");
    EXPECT_EQ(Text(kCheck), L"Beep");  // captioned, no label of its own
    EXPECT_EQ(GetDlgItem(page_, kCheck + 1000), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "device_settings_page"));
}

TEST_F(SettingsPageTest, ListsAndShownValues) {
    Build();
    // DPF_HASMAX with max 1 offers two of three texts; the value 2 is pulled to 1.
    EXPECT_EQ(SendMessageW(GetDlgItem(page_, kList), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(Item(kList, 1), L"Medium");
    // The record itself is corrected, not just the selection shown.
    EXPECT_EQ(params_[kList].val.u, 1u);
    EXPECT_EQ(Sel(kList), 1);
    // A switch without texts.
    EXPECT_EQ(SendMessageW(GetDlgItem(page_, kSwitch), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(Item(kSwitch, 0), L"Off");
    EXPECT_EQ(Item(kSwitch, 1), L"On");
    EXPECT_EQ(Sel(kSwitch), 1);
    // The trigger: all ten actions, stored edge 0 shown as "down".
    EXPECT_EQ(SendMessageW(GetDlgItem(page_, kTrigger), CB_GETCOUNT, 0, 0), 10);
    EXPECT_EQ(Item(kTrigger, 8), L"crit. stop");
    // The action is stored as 3 and is also entry 3 of the list, so action numbers and list
    // positions agree.
    EXPECT_EQ(Sel(kTrigger), 3);
    EXPECT_EQ(Sel(kTrigger + 2000), 0);
    EXPECT_EQ(Text(kRange), L"10");
    EXPECT_EQ(Text(kRange + 2000), L"20");
    EXPECT_EQ(Text(kInt), L"3");
    EXPECT_EQ(Text(kDouble), L"1.25");
    EXPECT_EQ(Text(kText), L"abc");
    EXPECT_EQ(IsDlgButtonChecked(page_, kCheck), BST_CHECKED);
    const UINT bits[] = {BST_CHECKED, BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, BST_CHECKED};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(IsDlgButtonChecked(page_, 500 + k), bits[k]) << k;
    EXPECT_EQ(Text(503), L"D");
}

TEST_F(SettingsPageTest, EdgeListsShowTheFrameworksIcons) {
    // A null window is refused, and the icons made in SetUp are still there afterwards.
    EXPECT_EQ(DUI_InitFramework(nullptr), 0);
    ASSERT_NE(DUI_GetEdgeImageList(), nullptr);
    EXPECT_EQ(ImageList_GetImageCount(DUI_GetEdgeImageList()), 3);
    // Three icons have the indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(DUI_GetEdgeIcon(3), nullptr);
    Build();
    HWND edges = GetDlgItem(page_, kTrigger + 2000);
    for (int k = 0; k < 3; ++k) {
        HICON icon = DUI_GetEdgeIcon(k);
        ASSERT_NE(icon, nullptr);
        int w = 0, h = 0;
        ASSERT_TRUE(GUI_GetIconSize(icon, &w, &h, nullptr));
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        // Every entry of the edge list carries its icon handle as item data, in the order of the
        // icon indices.
        EXPECT_EQ(SendMessageW(edges, CB_GETITEMDATA, k, 0), reinterpret_cast<LRESULT>(icon));
    }
    // Items as high as a sixth of the screen's vertical resolution.
    MEASUREITEMSTRUCT mi{};
    // The answer comes back in the structure, while the return value is 0. At 96 dots per inch the
    // height is 96 / 6 = 16, the height of the icons.
    EXPECT_EQ(DUI_SettingsPageProc(page_, WM_MEASUREITEM, kTrigger + 2000, reinterpret_cast<LPARAM>(&mi), dev_), 0);
    HDC dc = GetDC(page_);
    EXPECT_EQ(mi.itemHeight, UINT(GetDeviceCaps(dc, LOGPIXELSY) / 6));
    ReleaseDC(page_, dc);
}

TEST_F(SettingsPageTest, RangeHalvesFollowEachOtherAtIndexZero) {
    Build();
    // Leaving "to" at 5 while "from" shows 9 sets "from" to 5.
    SetWindowTextW(GetDlgItem(page_, kRange), L"9");
    SetWindowTextW(GetDlgItem(page_, kRange + 2000), L"5");
    LeaveEdit(kRange + 2000);
    EXPECT_EQ(Text(kRange), L"5");
    // Leaving "from" at 9 while "to" shows 5 sets "to" to 9.
    SetWindowTextW(GetDlgItem(page_, kRange), L"9");
    SetWindowTextW(GetDlgItem(page_, kRange + 2000), L"5");
    LeaveEdit(kRange);
    EXPECT_EQ(Text(kRange + 2000), L"9");
    EXPECT_EQ(Text(kRange), L"9");
}

TEST_F(SettingsPageTest, ShownValuesReadBackIntoTheRecords) {
    Build();
    // Hiding a parameter also hides its label, which is looked up at index + 1000.
    ASSERT_EQ(DUI_ShowParamControl(page_, kList, dev_, SW_HIDE), 1);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, kList + 1000)));
    SetWindowTextW(GetDlgItem(page_, kRange), L"12");
    SetWindowTextW(GetDlgItem(page_, kRange + 2000), L"150");
    SendMessageW(GetDlgItem(page_, kSwitch), CB_SETCURSEL, 0, 0);
    CheckDlgButton(page_, kCheck, BST_UNCHECKED);
    SetWindowTextW(GetDlgItem(page_, kInt), L"-7");
    SetWindowTextW(GetDlgItem(page_, kDouble), L"2.05");
    SetWindowTextW(GetDlgItem(page_, kText), L"pump two");
    SendMessageW(GetDlgItem(page_, kTrigger), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);  // no action
    CheckDlgButton(page_, 501, BST_CHECKED);
    CheckDlgButton(page_, 502, BST_UNCHECKED);
    EXPECT_EQ(DUI_SettingsPageProc(page_, DUIM_READSETTINGS, 0, 0, dev_), 1);
    // Both numbers come back packed into the one record value, "from" first.
    EXPECT_EQ(params_[kRange].val.u, DPK_RANGE_MAKE(12, 150));
    EXPECT_EQ(params_[kSwitch].val.u, 0u);
    EXPECT_EQ(params_[kCheck].val.u, 0u);
    EXPECT_EQ(params_[kInt].val.i, -7);
    EXPECT_DOUBLE_EQ(params_[kDouble].val.d, 2.05);
    EXPECT_STREQ(static_cast<const wchar_t*>(params_[kText].val.blob.data), L"pump two");
    // Eight characters and the terminator, so the stored length grew along with the text.
    EXPECT_EQ(params_[kText].val.blob.len, 9 * sizeof(wchar_t));
    // No action chosen: action none with the shown edge "down" read back as edge 1.
    EXPECT_EQ(params_[kTrigger].val.u, TRIGW_MAKE(1, 0, 0, 0));
    EXPECT_EQ(params_[kHidden].val.u, 2u);  // never built: skipped
    uint32_t bits = 0;
    ASSERT_EQ(DUI_ReadBitChecks(page_, kBits, dev_, 500, &bits), 1);
    // From 10101, box 501 sets bit 1 and box 502 clears bit 2, which gives 10011 or 0x13.
    EXPECT_EQ(bits, 0x13u);
    // And back: the records shown again.
    params_[kInt].val.i = 4;
    EXPECT_EQ(DUI_SettingsPageProc(page_, DUIM_SHOWSETTINGS, 0, 0, dev_), 1);
    EXPECT_EQ(Text(kInt), L"4");
    // The trigger now holds action 0 from the read above, so the list goes from no selection to
    // its first entry.
    EXPECT_EQ(Sel(kTrigger), 0);
}

TEST_F(SettingsPageTest, BadInputChangesNothing) {
    // A null device or an index past the table creates nothing.
    EXPECT_EQ(DUI_CreateParamControl(page_, 0, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(DUI_CreateParamControl(page_, kCount, dev_, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(DUI_CreateBitChecks(page_, -1, dev_, 500, 3, 0, 0), 0);
    EXPECT_EQ(DUI_CreateRadioGroup(page_, kCount, dev_, 600, 3, 0, 0), 0);
    // Has to come before Build, while the page has no children of its own.
    EXPECT_EQ(GetWindow(page_, GW_CHILD), nullptr);
    Build();
    // An edit without a number and a list without selection leave their records.
    SetWindowTextW(GetDlgItem(page_, kInt), L"");
    SendMessageW(GetDlgItem(page_, kList), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(DUI_ReadParamValue(page_, kInt, dev_), 0);
    EXPECT_EQ(DUI_ReadParamValue(page_, kList, dev_), 0);
    EXPECT_EQ(params_[kInt].val.i, 3);
    // 1 and not the initial 2, because building the page had already pulled the value down to the
    // maximum.
    EXPECT_EQ(params_[kList].val.u, 1u);
    EXPECT_EQ(DUI_ReadParamValue(page_, kHidden, dev_), 0);
    EXPECT_EQ(DUI_ShowParamValue(page_, kCount, dev_), 0);
}

TEST_F(SettingsPageTest, RadioGroupsAndButtons) {
    params_[kHidden].val.u = 1;
    // Button ids count up from 600 with the value, so value 1 checks 601. With two buttons to a
    // row the third one, 602, starts the second row at top 22 + 36 = 58.
    ASSERT_EQ(DUI_CreateRadioGroup(page_, kHidden, dev_, 600, 2, 0, 0), 1);
    EXPECT_EQ(IsDlgButtonChecked(page_, 601), BST_CHECKED);
    EXPECT_EQ(Rect(602).left, 18);
    EXPECT_EQ(Rect(602).top, 22 + 36);
    // CheckDlgButton changes a single button and leaves its neighbours alone, so the old choice is
    // cleared by hand.
    CheckDlgButton(page_, 601, BST_UNCHECKED);
    CheckDlgButton(page_, 602, BST_CHECKED);
    // Starts at a value that no button stands for, so a 2 afterwards must have been written by the
    // read.
    uint32_t chosen = 9;
    ASSERT_EQ(DUI_ReadRadioGroup(page_, kHidden, dev_, 600, &chosen), 1);
    EXPECT_EQ(chosen, 2u);
    ASSERT_EQ(DUI_CreateParamButton(page_, 700, dev_, nullptr, 1, 2, 1, 3), 1);
    // A button without a caption shows "---". Its place is slot 1 of column 1: 254 + 78 + 18 =
    // 350, one slot being 78 pixels wide.
    EXPECT_EQ(Text(700), L"---");
    EXPECT_EQ(Rect(700).left, 254 + 78 + 18);
    EXPECT_EQ(Rect(700).right - Rect(700).left, 78);
}

// Three columns: a flow in hundredths, a name of four UTF-16LE units and a
// mode from a value list; rows labelled from "A".
const wchar_t kTable[] = L"C3;A|Flow [ml/min];4;100;%.2f|Name;8;1;%s|Mode;2;1;%.0f;CB:Off,On";

// Builds the 14 bytes of one row with the low byte first. The flow is shifted as an unsigned
// number, so -25 becomes E7 FF FF FF. The name is cut or filled with zeros to exactly four units,
// which means a name of four has no terminator.
std::string Row(int32_t flow, std::u16string name, uint16_t mode) {
    std::string r;
    for (int i = 0; i < 4; ++i) r.push_back(char((uint32_t(flow) >> (8 * i)) & 0xFF));
    name.resize(4);
    for (char16_t c : name) {
        r.push_back(char(c & 0xFF));
        r.push_back(char(c >> 8));
    }
    r.push_back(char(mode & 0xFF));
    r.push_back(char(mode >> 8));
    return r;
}

class InfoTableTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
        // Set after the base SetUp, which clears all records.
        params_[kInfo].guid = kTable;
    }
    void TearDown() override {
        // The base goes first, so the page with the table is destroyed before the block is freed.
        // The base frees the text record's buffer but not this one.
        SettingsPageTest::TearDown();
        std::free(params_[kInfo].val.blob.data);
    }
    void SetBlock(const std::string& bytes) {
        std::free(params_[kInfo].val.blob.data);
        // The extra byte keeps the allocation from being empty. An empty block thus has a real
        // pointer with length 0 and differs from a record without a block, which DUI_ShowInfoTable
        // refuses.
        params_[kInfo].val.blob.data = std::malloc(bytes.size() + 1);
        std::memcpy(params_[kInfo].val.blob.data, bytes.data(), bytes.size());
        params_[kInfo].val.blob.len = uint32_t(bytes.size());
    }
    std::string Block() {
        // Built with an explicit length, because the rows contain zero bytes that would end a
        // plain C string.
        return std::string(static_cast<const char*>(params_[kInfo].val.blob.data), params_[kInfo].val.blob.len);
    }
    HWND Table() { return GetDlgItem(page_, kInfo); }
    uint32_t Rows() {
        uint32_t rows = 0, cols = 0;
        // The table writes both sizes through the pointers in wParam and lParam; rows stays 0 if
        // there is no table to answer.
        SendMessageW(Table(), VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&cols));
        return rows;
    }
    TableCell Get(uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        // Cleared first, so a cell the table does not have comes back with a null data pointer.
        TableCell cell{};
        SendMessageW(Table(), VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell;
    }
    void Set(uint32_t column, uint32_t row, TableCell cell) {
        TableCellPos pos{column, row};
        SendMessageW(Table(), VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    }
};

TEST_F(InfoTableTest, RowsOfTheBlockShownAndReadBack) {
    SetBlock(Row(150, u"ab", 0) + Row(-25, u"cd", 1) + Row(300, u"\U0001F600", 0));
    // Here the top byte of the column holds the width in columns and that of the row the height in
    // rows: two columns wide and four rows high, starting at column 0, row 6. That gives 2 * 254 -
    // 20 = 488 by 4 * 22 = 88 pixels.
    ASSERT_EQ(DUI_CreateParamControl(page_, kInfo, dev_, 0, nullptr, 0 | (2u << 24), 6 | (4u << 24)), 1);
    RECT r = Rect(kInfo);
    EXPECT_EQ(r.left, 18);
    EXPECT_EQ(r.top, 6 * 22 + 36);
    EXPECT_EQ(r.right - r.left, 2 * 254 - 20);
    EXPECT_EQ(r.bottom - r.top, 4 * 22);
    // A new table starts with 20 rows and takes the block's row count when the values are shown.
    EXPECT_EQ(Rows(), 20u);
    ASSERT_EQ(DUI_ShowParamValue(page_, kInfo, dev_), 1);
    EXPECT_EQ(Rows(), 3u);  // as many rows as the block holds
    TableRowInfo ri{};
    SendMessageW(Table(), VSLM_TABLE_GETROW, 2, reinterpret_cast<LPARAM>(&ri));
    // Row labels count up from the "A" of the descriptor, so row index 2 is "C".
    EXPECT_STREQ(ri.header, L"C");
    EXPECT_DOUBLE_EQ(Get(0, 0).value.v.d, 1.5);
    EXPECT_DOUBLE_EQ(Get(0, 1).value.v.d, -0.25);
    EXPECT_STREQ(static_cast<const wchar_t*>(Get(1, 1).value.data), L"cd");
    EXPECT_STREQ(static_cast<const wchar_t*>(Get(1, 2).value.data), L"\U0001F600");
    // A column with a value list holds the position in that list, here 1 for "On".
    EXPECT_EQ(Get(2, 1).value.v.i, 1);
    TableColumnInfo ci{};
    SendMessageW(Table(), VSLM_TABLE_GETCOL, 0, reinterpret_cast<LPARAM>(&ci));
    EXPECT_STREQ(ci.header, L"Flow [ml/min]");
    SendMessageW(Table(), VSLM_TABLE_REDRAW, 0, 0);
    UpdateWindow(Table());
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "device_info_table"));

    TableCell flow{};
    // 2.257 * 100 = 225.7 is stored as 225; rounding would have given 226.
    flow.value.v.d = 2.257;  // truncated to hundredths
    Set(0, 1, flow);
    TableCell name{};
    name.value.data = const_cast<wchar_t*>(L"wxyz");  // cut to three characters and a terminator
    Set(1, 0, name);
    TableCell mode{};
    mode.value.v.i = 0;
    Set(2, 1, mode);
    EXPECT_EQ(DUI_SettingsPageProc(page_, DUIM_READSETTINGS, 0, 0, dev_), 1);
    // The edited cells differ and the others come back byte for byte, including the surrogate
    // pair, which takes two of the four name units.
    EXPECT_EQ(Block(), Row(150, u"wxy", 0) + Row(225, u"cd", 0) + Row(300, u"\U0001F600", 0));
}

TEST_F(InfoTableTest, DamagedBlocksShowWholeRowsOnly) {
    // The kind is given explicitly and column and row carry no size in their top bytes.
    ASSERT_EQ(DUI_CreateParamControl(page_, kInfo, dev_, DUC_TABLE, nullptr, 0, 6), 1);
    EXPECT_EQ(DUI_ShowInfoTable(page_, kInfo, dev_), 0);  // no block yet
    struct Case {
        std::string bytes;
        uint32_t rows;
    };
    std::string lone = Row(1, u"a", 0);
    // Bytes 0 to 3 are the flow and 4 to 5 the "a", so 6 and 7 are the second unit of the name.
    // With the low byte first they now read 0xD800.
    lone[6] = char(0x00);
    lone[7] = char(0xD8);  // a high surrogate with nothing after it
    // The row count is the length divided by 14 with the rest dropped: 17 and 15 bytes both give
    // one row.
    const Case cases[] = {
        {Row(1, u"a", 0) + "\x01\x02\x03", 1},  // truncated second row
        {std::string(15, '\x01'), 1},              // odd length
        {lone, 1},
        {"", 0},
    };
    for (const Case& c : cases) {
        SetBlock(c.bytes);
        ASSERT_EQ(DUI_ShowInfoTable(page_, kInfo, dev_), 1);
        EXPECT_EQ(Rows(), c.rows);
    }
    // The last case left the table without rows, so there is no cell to ask and the pointer stays
    // null.
    EXPECT_STREQ(static_cast<const wchar_t*>(Get(1, 0).value.data), nullptr);
    SetBlock(lone);
    DUI_ShowInfoTable(page_, kInfo, dev_);
    // The unpaired surrogate is shown as the replacement character U+FFFD, and the "a" before it
    // is kept.
    EXPECT_STREQ(static_cast<const wchar_t*>(Get(1, 0).value.data), L"a\uFFFD");
    // A read leaves the bytes past the whole rows alone.
    SetBlock(Row(7, u"q", 1) + "\x05");
    // The table has to show the block before it is read back, since the read takes its values from
    // the cells.
    DUI_ShowInfoTable(page_, kInfo, dev_);
    EXPECT_EQ(DUI_ReadInfoTable(page_, kInfo, dev_), 1);
    EXPECT_EQ(Block(), Row(7, u"q", 1) + "\x05");
    // Not a table record, or no table: nothing.
    EXPECT_EQ(DUI_ShowInfoTable(page_, kInt, dev_), 0);
    EXPECT_EQ(DUI_ReadInfoTable(page_, kInfo, nullptr), 0);
    // Without a usable descriptor the columns are unknown, so no control is created.
    params_[kInfo].guid = L"not a descriptor";
    EXPECT_EQ(DUI_CreateParamControl(page_, kInfo, dev_, DUC_TABLE, nullptr, 1, 6), 0);
}

}  // namespace
