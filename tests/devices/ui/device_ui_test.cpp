// The panel's arrows and edited values on the test driver: the stepped
// value clamped into the record's limits, its write result reaching the
// panel's parent and the read-back reaching the panel.
#include <gtest/gtest.h>

#include <memory>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "testdrivers/test_driver.h"
#include "foundation/clock.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QDir>
#include <QPixmap>

namespace {

// Runs when the unique_ptr is reset or destroyed with a device in it; the close has to come before
// the free, because both calls take the same pointer.
struct DeviceDeleter {
    void operator()(DeviceContext* dev) const {
        DEV_Close(dev);
        DEV_Free(dev);
    }
};

class DeviceUiTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        tdrv::Reset();
        dev_.reset(DEV_Create(tdrv::CreateDetector));
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(DEV_Open(dev_.get()), 0);
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
        panel_ = Make(WS_CHILD | WS_VISIBLE, 0, 0, 380, 260, owner_);
        // The parameter index doubles as the control id, so a call that is given the panel and an
        // index can find its edit. Parameters outside this list keep a null entry in edits_ and
        // have no control on the panel.
        for (int index : {int(tdrv::kInt), int(tdrv::kUint), int(tdrv::kDouble), int(tdrv::kText), int(tdrv::kUint64)})
            edits_[index] = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 10, 10 + 30 * index, 100, 22, panel_,
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(index)), nullptr, nullptr);
        // The validation type sits in the high word. kText gets no validation, and the refusal
        // tests rely on that for an edit without a number.
        ASSERT_EQ(UTL_SetValidation(edits_[tdrv::kInt], VNT_INT << 16), 0);
        ASSERT_EQ(UTL_SetValidation(edits_[tdrv::kUint], VNT_UINT << 16), 0);
        ASSERT_EQ(UTL_SetValidation(edits_[tdrv::kDouble], (VNT_DOUBLE << 16) | 2), 0);
        ASSERT_EQ(UTL_SetValidation(edits_[tdrv::kUint64], VNT_UINT << 16), 0);
    }
    void TearDown() override {
        dev_.reset();
        GuiTest::TearDown();
    }
    ParamRecord& Rec(int index) { return dev_->params[index]; }
    // Waits for the write's result at the owner and the read-back at the panel.
    bool WaitResults(int writes) {
        // The counts run from the start of the test, so callers pass the total number of writes so
        // far, not 1. Both windows are checked because the result and the read-back arrive at
        // different ones.
        return wtest::RunUntil([&] {
            return wtest::Count(owner_, OCM_RESULT) >= writes && wtest::Count(panel_, DUIM_UPDATECONTROL) >= writes;
        });
    }
    // Keeps overwriting the match while walking the log, so the newest message wins. The result
    // points into the log itself and is null when nothing matched.
    const wtest::Seen* Last(HWND h, UINT msg) {
        const wtest::Seen* found = nullptr;
        for (const wtest::Seen& s : wtest::Log())
            if (s.hwnd == h && s.msg == msg) found = &s;
        return found;
    }
    std::unique_ptr<DeviceContext, DeviceDeleter> dev_;
    HWND owner_ = nullptr, panel_ = nullptr;
    HWND edits_[tdrv::kParamCount] = {};
};

TEST_F(DeviceUiTest, ArrowsStepWriteAndReadBack) {
    struct Case {
        int index;
        uint32_t shownLo, shownHi;
        int direction;
        double step;
        double expect;  // the value written, read from the record afterwards
    };
    EditValue onePointFive{};
    onePointFive.d = 1.5;
    EditValue twoPointTwo{};
    twoPointTwo.d = 2.2;
    // Traced: -3 with step 2.7 goes down by 2 to -5; 7 - 20 would be -13 and stops at 0; 2.2 + 1.0
    // = 3.2 is cut to the maximum 2.5. The integer cases use the low word alone, so -3 is passed
    // as its 32-bit pattern with a high word of 0.
    const Case cases[] = {
        {tdrv::kInt, 3, 0, +1, 1.0, 4},
        {tdrv::kInt, static_cast<uint32_t>(-3), 0, -1, 2.7, -5},   // step truncated to 2
        {tdrv::kInt, 10, 0, +1, 1.0, 10},                          // at the limit: stays there
        {tdrv::kUint, 6, 0, -1, 1.0, 5},
        {tdrv::kUint, 7, 0, -1, 20.0, 0},                          // floor 0, which this record accepts
        {tdrv::kDouble, onePointFive.words[0], onePointFive.words[1], +1, 0.25, 1.75},
        {tdrv::kDouble, twoPointTwo.words[0], twoPointTwo.words[1], +1, 1.0, 2.5},
    };
    int writes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The step starts from the number in the edit, not from the record: the second case shows
        // -3 while the record still holds 4 from the first, and expects -5.
        UTL_SetValidatedValue(edits_[c.index], c.shownLo, c.shownHi);
        EXPECT_EQ(DEV_StepParamValue(panel_, c.index, dev_.get(), c.direction, c.step), 1);
        ++writes;
        // A return of 1 above means the request was accepted; the record is compared after the
        // write has come back. The assert also keeps Last() from returning null below. A step that
        // ends on the old value, 10 to 10, still counts as a write.
        ASSERT_TRUE(WaitResults(writes));
        const wtest::Seen* result = Last(owner_, OCM_RESULT);
        EXPECT_EQ(result->wParam, static_cast<WPARAM>(c.index));
        EXPECT_EQ(result->lParam, 0);  // the driver took it
        EXPECT_EQ(Last(panel_, DUIM_UPDATECONTROL)->wParam, static_cast<WPARAM>(c.index));
        const ParamRecord& r = Rec(c.index);
        const double got = r.type == DVT_DOUBLE ? r.val.d : r.type == DVT_INT ? r.val.i : double(r.val.u);
        EXPECT_DOUBLE_EQ(got, c.expect);
    }
    EXPECT_EQ(wtest::Count(panel_, OCM_RESULT), 0);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "device_panel_arrows"));
}

TEST_F(DeviceUiTest, ArrowsRefuseWhatCannotBeStepped) {
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kUint64, dev_.get(), 1, 1.0), 0);   // recorded, not writable
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kText, dev_.get(), 1, 1.0), 0);     // no number
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kBool, dev_.get(), 1, 1.0), 0);     // no edit at all
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kParamCount, dev_.get(), 1, 1.0), 0);
    EXPECT_EQ(DEV_StepParamValue(panel_, -1, dev_.get(), 1, 1.0), 0);
    EXPECT_EQ(DEV_StepParamValue(nullptr, tdrv::kInt, dev_.get(), 1, 1.0), 0);
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kInt, nullptr, 1, 1.0), 0);
    SetWindowTextW(edits_[tdrv::kDouble], L"N/A");
    EXPECT_EQ(DEV_StepParamValue(panel_, tdrv::kDouble, dev_.get(), 1, 1.0), 0);
    // Writes finish later, so a count taken at once would be 0 even if a request had been queued.
    // The pause gives such a request time to show up.
    wtest::Settle(50);
    EXPECT_EQ(wtest::Count(owner_, OCM_RESULT), 0);
}

TEST_F(DeviceUiTest, EditedValuesDifferOnlyWhenTheNumberDoes) {
    ParamValue out{};
    HWND d = edits_[tdrv::kDouble];
    EditValue v{};
    v.d = 1.0;  // the record's value
    UTL_SetValidatedValue(d, v.words[0], v.words[1]);
    // 0 means the edit shows what the record already holds; 1 means a different number, which is
    // then placed in out.
    EXPECT_EQ(DUI_ReadEditedValue(d, &Rec(tdrv::kDouble), &out), 0);
    v.d = 1.25;
    UTL_SetValidatedValue(d, v.words[0], v.words[1]);
    ASSERT_EQ(DUI_ReadEditedValue(d, &Rec(tdrv::kDouble), &out), 1);
    EXPECT_DOUBLE_EQ(out.d, 1.25);
    // A display conversion of factor 1000 is undone on the way back.
    ParamRecord scaled = Rec(tdrv::kDouble);
    // scaled is a copy, so the device's own record keeps its conversion. Shown 1000 / 1000 gives
    // the record's 1.0 and no change; shown 1500 gives 1.5.
    scaled.conversion.valid = 1;
    scaled.conversion.factor = 1000.0;
    scaled.conversion.offset = 0.0;
    v.d = 1000.0;
    UTL_SetValidatedValue(d, v.words[0], v.words[1]);
    EXPECT_EQ(DUI_ReadEditedValue(d, &scaled, &out), 0);
    v.d = 1500.0;
    UTL_SetValidatedValue(d, v.words[0], v.words[1]);
    ASSERT_EQ(DUI_ReadEditedValue(d, &scaled, &out), 1);
    EXPECT_DOUBLE_EQ(out.d, 1.5);
    SetWindowTextW(d, L"---");
    EXPECT_EQ(DUI_ReadEditedValue(d, &Rec(tdrv::kDouble), &out), 0);

    HWND u = edits_[tdrv::kUint];
    UTL_SetValidatedValue(u, 10, 0);
    EXPECT_EQ(DUI_ReadEditedValue(u, &Rec(tdrv::kUint), &out), 0);
    UTL_SetValidatedValue(u, 11, 0);
    ASSERT_EQ(DUI_ReadEditedValue(u, &Rec(tdrv::kUint), &out), 1);
    EXPECT_EQ(out.u, 11u);
    EXPECT_EQ(DUI_ReadEditedValue(edits_[tdrv::kText], &Rec(tdrv::kText), &out), 0);  // not validated
    // The edit still shows 11 against the record's 10, which would count as a change, so the 0
    // here comes from the missing pointer.
    EXPECT_EQ(DUI_ReadEditedValue(u, nullptr, &out), 0);
    EXPECT_EQ(DUI_ReadEditedValue(u, &Rec(tdrv::kUint), nullptr), 0);
}

}  // namespace
