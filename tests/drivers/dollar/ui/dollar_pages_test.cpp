// The detectors' start-up/stop pages under offscreen Qt: each built from its
// driver's table and compared with its reference picture, the boxes toggled
// by real clicks with the enabling rule following, and the values stored
// back into the start-up and stop keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "drivers/hash/prsk.h"
#include "drivers/hash/vrelm06.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QTest>

namespace {

// Opens driver settings pages on freshly created devices and checks them in two table-driven
// suites and two single tests. A shared fixture creates the device, opens the page found in one
// slot of its operations, and frees the device once the windows are torn down. The tests address
// controls by id, and in these tables a control's id is also the number of the record behind it in
// dev_->params. They drive the pages with mouse clicks or window messages, and they look at stored
// values after a store message has been sent.
struct PageCase {
    const char* name;
    DriverCreateFn create;
    int master;                 // the box the others follow
    // Where a page has an autozero box, that box is listed here too, so switching the master off
    // must grey it as well.
    std::vector<int> followers;
    std::vector<int> always;    // boxes enabled whatever the master says
    int azero, edit;            // 0: none
    // Read when edit is nonzero; rows without a delay edit leave it at 0, and the test then never
    // looks at it.
    int delayRecord;
    std::vector<std::pair<int, int>> boxRecords;  // box id, record
};

// A page of a new device of the driver, opened on its own.
class PageTest : public wtest::GuiTest {
protected:
    // The order matters: the page received the device pointer as its creation parameter, so the
    // base teardown runs before the device is freed. The null test covers a test that ended before
    // a device existed.
    void TearDown() override {
        GuiTest::TearDown();
        if (dev_) DEV_Free(dev_);
    }
    // The member pointer picks which page of the driver to open, so one helper serves
    // start-up/stop and parameter pages alike. A driver without that page yields nullptr with no
    // failure reported here, so callers have to assert on the result. The window goes into
    // windows_ for the base fixture, and the wait lets it be shown before a test grabs its
    // picture.
    HWND OpenPage(DriverCreateFn create, DevDialogProc DeviceOps::*slot) {
        dev_ = DEV_Create(create);
        EXPECT_NE(dev_, nullptr);
        if (!dev_ || !(dev_->ops.*slot)) return nullptr;
        HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 120, dev_->ops.*slot,
                                             reinterpret_cast<LPARAM>(dev_));
        EXPECT_NE(page, nullptr);
        windows_.push_back(page);
        wtest::SettleShown(page, 20);
        return page;
    }
    DeviceContext* dev_ = nullptr;
};

class DollarPagesTest : public PageTest, public ::testing::WithParamInterface<PageCase> {
protected:
    HWND Open(const PageCase& c) { return OpenPage(c.create, &DeviceOps::OpStartStopPage); }
    // The click lands 6 pixels from the left edge at half the control's height, so the point does
    // not depend on how wide the control is. The assertion leaves this helper alone; the calling
    // test carries on after a missing control.
    void Click(HWND page, int id) {
        QWidget* w = W(GetDlgItem(page, id));
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    // A state other than BST_CHECKED counts as off.
    static bool Checked(HWND page, int id) { return SendDlgItemMessageW(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != 0; }
};

// Runs one row through a full round: defaults, master off, master on again, autozero on, store.
// For "morvelin", clicking box 17 off must grey 18, 19, 20 and 22 while 23 stays enabled; after
// the second click, box 20 is switched on, which frees delay edit 21.
TEST_P(DollarPagesTest, BuiltToItsTableFollowsTheMasterAndStores) {
    const PageCase& c = GetParam();
    HWND page = Open(c);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), std::string("dollar_start_stop_") + c.name));
    for (auto [box, record] : c.boxRecords)
        EXPECT_EQ(Checked(page, box), dev_->params[record].val.u != 0) << c.name << " box " << box;
    ASSERT_TRUE(Checked(page, c.master)) << "the master box defaults to on";
    for (int id : c.followers) EXPECT_TRUE(Enabled(page, id)) << id;
    // Rows with edit 0 have no delay field; ids 0 would otherwise be looked up as a control.
    if (c.edit) {
        EXPECT_FALSE(Enabled(page, c.edit)) << "the delay waits for the autozero box";
    }

    Click(page, c.master);
    EXPECT_FALSE(Checked(page, c.master));
    for (int id : c.followers) EXPECT_FALSE(Enabled(page, id)) << id;
    for (int id : c.always) EXPECT_TRUE(Enabled(page, id)) << id;
    // The master has to be on again before the next step, because the autozero box follows it and
    // a greyed box would not take the click.
    Click(page, c.master);
    if (c.azero) {
        Click(page, c.azero);
        EXPECT_TRUE(Checked(page, c.azero));
        if (c.edit) {
            EXPECT_TRUE(Enabled(page, c.edit));
            // 70000 lies above the limit, yet the call is expected to return 0. The limit is
            // checked further down, in the stored record, not through this return code.
            ASSERT_EQ(UTL_SetValidatedValue(GetDlgItem(page, c.edit), 70000, 0), 0);
        }
    }
    SendMessageW(page, DOL_PAGE_STORE, 0, 0);
    // Stricter than the check at the start: there any nonzero record meant a checked box, here the
    // store must have written exactly 1 or 0.
    for (auto [box, record] : c.boxRecords)
        EXPECT_EQ(dev_->params[record].val.u, Checked(page, box) ? 1u : 0u) << c.name << " box " << box;
    if (c.edit) {
        EXPECT_EQ(dev_->params[c.delayRecord].val.u, 60000u) << "the delay is held to its maximum";
    }
}

// Values follow the field order of the case struct. "gresk" and "z3150" share their ids but differ
// in the rule: box 13 follows the master on the first and is independent of it on the second. The
// name serves both as test name and as the end of the picture's name, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Detectors, DollarPagesTest,
    ::testing::Values(
        PageCase{"morvelin", MORVELIN_Create, 17, {18, 19, 20, 22}, {23}, 20, 21, 21,
                 {{17, 17}, {18, 18}, {19, 19}, {20, 20}, {22, 22}, {23, 23}}},
        PageCase{"gresk", GRESK_Create, 9, {10, 11, 13}, {}, 11, 12, 12, {{9, 9}, {10, 10}, {11, 11}, {13, 13}}},
        PageCase{"z3150", Z3150_Create, 9, {10, 11}, {13}, 11, 12, 12, {{9, 9}, {10, 10}, {11, 11}, {13, 13}}},
        PageCase{"kran", KRAN_Create, 15, {17}, {19}, 17, 18, 18, {{15, 15}, {17, 17}, {19, 19}}},
        PageCase{"skd3071", SKD3071_Create, 6, {7, 8, 10}, {}, 8, 9, 9, {{6, 6}, {7, 7}, {8, 8}, {10, 10}}},
        PageCase{"skd3084", SKD3084_Create, 14, {15, 16, 17}, {}, 0, 0, 0, {{14, 14}, {15, 15}, {16, 16}, {17, 17}}},
        PageCase{"zelm", ZELM_Create, 10, {11, 12, 13, 15}, {16}, 13, 14, 14,
                 {{10, 10}, {11, 11}, {12, 12}, {13, 13}, {15, 15}, {16, 16}}},
        PageCase{"zanto", ZANTO_Create, 11, {12, 13, 14}, {}, 0, 0, 0, {{11, 11}, {12, 12}, {13, 13}, {14, 14}}},
        PageCase{"vornatin", VORNATIN_Create, 10, {11, 12, 13, 15}, {16}, 13, 14, 14,
                 {{10, 10}, {11, 11}, {12, 12}, {13, 13}, {15, 15}, {16, 16}}},
        // The "#" filter detectors keep the same page on their own records.
        PageCase{"vrelm06dual", VRELM06DUAL_Create, 15, {16, 17}, {19}, 17, 18, 18,
                 {{15, 15}, {16, 16}, {17, 17}, {19, 19}}},
        PageCase{"vrelm06single", VRELM06SINGLE_Create, 13, {14, 15}, {17}, 15, 16, 16,
                 {{13, 13}, {14, 14}, {15, 15}, {17, 17}}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The writable-parameters pages: one control a record in the Part's rows,
// and where the model limits the wavelength, the limit following the list.
struct ParamPageCase {
    const char* name;
    DriverCreateFn create;
    std::vector<int> rows;
    // Zero cannot mean "none" here as it does in the start-up/stop table, because the model list
    // itself is control 0 on "morvelin" and "skd3084".
    int model, wavelength;  // -1: no model range
    // Upper wavelength limits for the untouched page and for list entry 1. The second may be lower
    // (800 to 600) or higher (360 to 600), so both directions are covered.
    double maxFirst, maxSecond;
};

class DollarParamPagesTest : public PageTest, public ::testing::WithParamInterface<ParamPageCase> {
protected:
    // The wavelength edit's value after asking it to hold `wanted`.
    double Held(HWND page, int id, double wanted) {
        // The setter takes a value as two 32-bit words, so the double's eight bytes are copied
        // into two words in memory order. The getter writes a whole double, which is why only one
        // direction needs the split.
        uint32_t words[2];
        std::memcpy(words, &wanted, sizeof words);
        EXPECT_EQ(UTL_SetValidatedValue(GetDlgItem(page, id), words[0], words[1]), 0);
        double held = 0;
        EXPECT_EQ(UTL_GetValidatedValue(GetDlgItem(page, id), &held), 0);
        return held;
    }
};

TEST_P(DollarParamPagesTest, HoldsItsRecordsAndTheModelsRange) {
    const ParamPageCase& c = GetParam();
    HWND page = OpenPage(c.create, &DeviceOps::OpParamPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), std::string("dollar_params_") + c.name));
    for (int row : c.rows) EXPECT_NE(GetDlgItem(page, row), nullptr) << c.name << " record " << row;
    // Pages without a model range are done after the picture and the presence of their controls.
    if (c.model < 0) return;
    EXPECT_EQ(Held(page, c.wavelength, 5000.0), c.maxFirst);
    HWND list = GetDlgItem(page, c.model);
    // Setting the selection by message does not raise CBN_SELCHANGE, so the notification is sent
    // by hand; without it the page would not learn of the new model.
    SendMessageW(list, CB_SETCURSEL, 1, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(c.model, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    EXPECT_EQ(Held(page, c.wavelength, 5000.0), c.maxSecond) << "the second model's limit at once";
    // The lower limit is tested with the second model selected: 100 is raised to 190 in both rows
    // that get this far.
    EXPECT_EQ(Held(page, c.wavelength, 100.0), 190.0);
    // Level 0 must lock the model list and level 1 must release it again.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(list));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(list));
}

// The order inside rows is free, since the test asks only whether each control exists.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DollarParamPagesTest,
    ::testing::Values(ParamPageCase{"morvelin", MORVELIN_Create, {0, 8, 4, 5, 6, 7}, 0, 8, 800.0, 600.0},
                      ParamPageCase{"gresk", GRESK_Create, {1, 2}, -1, -1, 0, 0},
                      ParamPageCase{"kran", KRAN_Create, {1, 2, 5, 3, 6, 7, 8}, -1, -1, 0, 0},
                      ParamPageCase{"skd3083sm", SKD3083SM_Create, {1}, -1, -1, 0, 0},
                      ParamPageCase{"skd3084", SKD3084_Create, {0, 3, 4, 5}, 0, 3, 360.0, 600.0},
                      ParamPageCase{"zelm", ZELM_Create, {1, 2}, -1, -1, 0, 0},
                      ParamPageCase{"zelm_demo", ZELMDEMO_Create, {1, 2}, -1, -1, 0, 0},
                      ParamPageCase{"drav2600", DRAV2600_Create, {4, 5, 6, 7, 8}, -1, -1, 0, 0},
                      ParamPageCase{"vrelm06dual", VRELM06DUAL_Create, {1, 2, 3}, -1, -1, 0, 0},
                      ParamPageCase{"vrelm06single", VRELM06SINGLE_Create, {1, 2, 3, 4}, -1, -1, 0, 0},
                      ParamPageCase{"vrelm06lamptest", VRELM06LAMPTEST_Create, {1}, -1, -1, 0, 0},
                      ParamPageCase{"prsk", PRSK_Create, {2}, -1, -1, 0, 0}),
    [](const ::testing::TestParamInfo<ParamPageCase>& info) { return std::string(info.param.name); });

// TEST_F on the parameterized fixture gives this test no parameter, so GetParam must not be called
// and the ids are written out.
TEST_F(DollarPagesTest, TestDetectorsPageIsBuiltFromTheGenericBlocks) {
    HWND page = OpenPage(AAASAMPLE_Create, &DeviceOps::OpStartStopPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "dollar_start_stop_zov_aroruz"));
    EXPECT_TRUE(Checked(page, 8));
    EXPECT_TRUE(Checked(page, 9));
    EXPECT_FALSE(Checked(page, 10));
    EXPECT_TRUE(Checked(page, 11));
    // Box 8 is the master here: 9 and 10 are greyed with it, 11 stays free.
    Click(page, 8);
    EXPECT_FALSE(Checked(page, 8));
    EXPECT_FALSE(Enabled(page, 9));
    EXPECT_FALSE(Enabled(page, 10));
    EXPECT_TRUE(Enabled(page, 11));
    // This page stores on DUIM_READSETTINGS, where the table-driven pages use DOL_PAGE_STORE.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev_->params[8].val.u, 0u);
    EXPECT_EQ(dev_->params[11].val.u, 1u);
    Click(page, 8);
    EXPECT_TRUE(Enabled(page, 9));
}

}  // namespace

namespace {

// SELKOTE's page: the ids one higher, the remote and local boxes only shown.
TEST_F(DollarPagesTest, SelkoteShowsButNeverStoresRemoteAndLocal) {
    HWND page = OpenPage(SELKOTE_Create, &DeviceOps::OpStartStopPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "dollar_start_stop_selkote"));
    EXPECT_FALSE(Enabled(page, 11));
    EXPECT_FALSE(Enabled(page, 17));
    ASSERT_TRUE(Checked(page, 11)) << "i_remote defaults to on";
    for (int id : {12, 13, 14, 16}) EXPECT_TRUE(Enabled(page, id)) << id;
    // The default of box 13 is remembered rather than assumed, so the test needs only that a click
    // reverses it.
    const bool abs = Checked(page, 13);
    Click(page, 13);
    EXPECT_NE(Checked(page, 13), abs);
    // Whatever the boxes say, the two keys keep their values.
    SendDlgItemMessageW(page, 11, BM_SETCHECK, BST_UNCHECKED, 0);
    SendDlgItemMessageW(page, 17, BM_SETCHECK, BST_CHECKED, 0);
    // Taken after the boxes were forced and before the store, so a store that copied box 11 or 17
    // could change these values and be noticed.
    const uint32_t remote = dev_->params[11].val.u, local = dev_->params[17].val.u;
    SendMessageW(page, DOL_PAGE_STORE, 0, 0);
    // Box 13 proves that the store message did its work: had it been checked at first, the click
    // cleared it and the record must now be 0.
    EXPECT_EQ(dev_->params[13].val.u, abs ? 0u : 1u);
    EXPECT_EQ(dev_->params[11].val.u, remote);
    EXPECT_EQ(dev_->params[17].val.u, local);
}

}  // namespace
