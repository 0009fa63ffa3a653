// The detectors' start-up/stop pages under offscreen Qt: each built from its
// driver's table and compared with its reference picture, the boxes toggled
// by real clicks with the enabling rule following, and the values stored
// back into the start-up and stop keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_pages.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QTest>

namespace {

struct PageCase {
    const char* name;
    DriverCreateFn create;
    int master;                 // the box the others follow
    std::vector<int> followers;
    std::vector<int> always;    // boxes enabled whatever the master says
    int azero, edit;            // 0: none
    int delayRecord;
    std::vector<std::pair<int, int>> boxRecords;  // box id, record
};

class DollarPagesTest : public wtest::GuiTest, public ::testing::WithParamInterface<PageCase> {
protected:
    void TearDown() override {
        GuiTest::TearDown();
        if (dev_) DEV_Free(dev_);
    }
    HWND Open(const PageCase& c) {
        dev_ = DEV_Create(c.create);
        EXPECT_NE(dev_, nullptr);
        EXPECT_NE(dev_->ops.OpStartStopPage, nullptr);
        HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 120,
                                             dev_->ops.OpStartStopPage, reinterpret_cast<LPARAM>(dev_));
        EXPECT_NE(page, nullptr);
        windows_.push_back(page);
        wtest::Settle(20);
        return page;
    }
    void Click(HWND page, int id) {
        QWidget* w = W(GetDlgItem(page, id));
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    static bool Checked(HWND page, int id) { return SendDlgItemMessageW(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != 0; }
    DeviceContext* dev_ = nullptr;
};

TEST_P(DollarPagesTest, BuiltToItsTableFollowsTheMasterAndStores) {
    const PageCase& c = GetParam();
    HWND page = Open(c);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), std::string("dollar_start_stop_") + c.name));
    for (auto [box, record] : c.boxRecords)
        EXPECT_EQ(Checked(page, box), dev_->params[record].val.u != 0) << c.name << " box " << box;
    ASSERT_TRUE(Checked(page, c.master)) << "the master box defaults to on";
    for (int id : c.followers) EXPECT_TRUE(Enabled(page, id)) << id;
    if (c.edit) {
        EXPECT_FALSE(Enabled(page, c.edit)) << "the delay waits for the autozero box";
    }

    Click(page, c.master);
    EXPECT_FALSE(Checked(page, c.master));
    for (int id : c.followers) EXPECT_FALSE(Enabled(page, id)) << id;
    for (int id : c.always) EXPECT_TRUE(Enabled(page, id)) << id;
    Click(page, c.master);
    if (c.azero) {
        Click(page, c.azero);
        EXPECT_TRUE(Checked(page, c.azero));
        if (c.edit) {
            EXPECT_TRUE(Enabled(page, c.edit));
            ASSERT_EQ(UTL_SetValidatedValue(GetDlgItem(page, c.edit), 70000, 0), 0);
        }
    }
    SendMessageW(page, DOL_PAGE_STORE, 0, 0);
    for (auto [box, record] : c.boxRecords)
        EXPECT_EQ(dev_->params[record].val.u, Checked(page, box) ? 1u : 0u) << c.name << " box " << box;
    if (c.edit) {
        EXPECT_EQ(dev_->params[c.delayRecord].val.u, 60000u) << "the delay is held to its maximum";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Detectors, DollarPagesTest,
    ::testing::Values(
        PageCase{"morvelin", MORVELIN_Create, 17, {18, 19, 20, 22}, {23}, 20, 21, 21,
                 {{17, 17}, {18, 18}, {19, 19}, {20, 20}, {22, 22}, {23, 23}}},
        PageCase{"gresk", GRESK_Create, 9, {10, 11, 13}, {}, 11, 12, 12, {{9, 9}, {10, 10}, {11, 11}, {13, 13}}},
        PageCase{"z3150", Z3150_Create, 9, {10, 11}, {13}, 11, 12, 12, {{9, 9}, {10, 10}, {11, 11}, {13, 13}}},
        PageCase{"kran", KRAN_Create, 15, {17}, {19}, 17, 18, 18, {{15, 15}, {17, 17}, {19, 19}}},
        PageCase{"skd3071", SKD3071_Create, 6, {7, 8, 10}, {}, 8, 9, 9, {{6, 6}, {7, 7}, {8, 8}, {10, 10}}},
        PageCase{"skd3084", SKD3084_Create, 14, {15, 16, 17}, {}, 0, 0, 0, {{14, 14}, {15, 15}, {16, 16}, {17, 17}}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
