// The lifecycle wait dialogs on real threads and real window timers: an
// empty list, a failing second device that cancels the third and takes all
// down, a cancel that wins over a later failure, the combined progress and
// the keep-alive reads of a device that finished early.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "app/wait_dialogs.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "support/reference_image.h"
// Qt last: its "signals" keyword would clash with the device framework.
#include <QImage>
#include <QPixmap>

namespace {

// What one scripted device does in its initiation.
struct Script {
    int result = 0;           // returned after the wait
    double waitMs = 0;        // how long the initiation takes (cancel ends it early)
    int holdPercent = -1;     // the percent shown while waiting
    std::atomic<int> inits{0}, deinits{0}, keepAlives{0};
};

Script* ScriptOf(DeviceContext* dev) { return *DEV_DriverState<Script*>(dev); }

int Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    out->id = L"WAITDEV";
    out->typeMask = DEVT_DETECTOR | DEVT_VIRTUAL;
    return 1;
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    Script* s = ScriptOf(dev);
    ++s->inits;
    const double t0 = CLK_NowMs();
    if (s->holdPercent >= 0) DEV_SetProgress(s->holdPercent, L"hold", progress);
    while (CLK_NowMs() - t0 < s->waitMs && DEV_ProgressGoesOn(progress)) Sleep(5);
    return s->result;
}

int Deinit(DeviceContext* dev, DeviceProgress*) {
    ++ScriptOf(dev)->deinits;
    return 0;
}

int Read(DeviceContext* dev, int index) {
    if (index == 0x7FFF) ++ScriptOf(dev)->keepAlives;
    return 0;
}

int Create(DeviceContext* dev, int) {
    dev->typeMask = DEVT_DETECTOR | DEVT_VIRTUAL;
    dev->params = static_cast<ParamRecord*>(std::calloc(1, sizeof(ParamRecord)));
    dev->paramCount = 1;
    DEV_InitParam(&dev->params[0], L"x", nullptr, nullptr, DPF_RECORDED, DVT_UINT);
    dev->ops.OpInfo = Info;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpRead = Read;
    return 0;
}

HWND g_dialog = nullptr;
// The init dialog, with its window noted for the test.
INT_PTR Spy(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) g_dialog = dialog;
    return APP_InitDlgProc(dialog, message, wParam, lParam);
}

class WaitDialogsTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        g_dialog = nullptr;
    }
    void TearDown() override {
        for (DeviceContext* d : devices_) DEV_Free(d);
        GuiTest::TearDown();
    }
    DeviceList List(std::vector<Script*> scripts) {
        items_.clear();
        for (Script* s : scripts) {
            DeviceContext* d = DEV_Create(Create);
            *DEV_DriverState<Script*>(d) = s;
            devices_.push_back(d);
            items_.push_back(d);
        }
        return DeviceList{static_cast<int32_t>(items_.size()), items_.data(), 0};
    }
    // Runs fn on the dialog's thread every 20 ms while the dialog is open.
    static void OnTick(void (*fn)()) {
        tick_ = fn;
        SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
            if (g_dialog && IsWindow(g_dialog) && tick_) tick_();
        });
    }
    static inline void (*tick_)() = nullptr;
    std::vector<DeviceContext*> devices_, items_;
};

TEST_F(WaitDialogsTest, EmptyOrMissingListEndsAtOnce) {
    DeviceList empty{0, nullptr, 0};
    EXPECT_EQ(APP_RunWaitDialog(APP_InitDlgProc, &empty, nullptr), 0);
    EXPECT_EQ(APP_RunWaitDialog(APP_DeinitDlgProc, nullptr, nullptr), ERROR_INVALID_HANDLE);
    std::atomic<int32_t> go{1};
    EXPECT_EQ(APP_DeviceJobWorker(nullptr), 0u);
    WaitJob job{&empty, APP_InitDeviceThread, &go, nullptr, nullptr};
    EXPECT_EQ(APP_DeviceJobWorker(&job), 0u);
}

TEST_F(WaitDialogsTest, SecondDeviceFailingCancelsTheThirdAndDeinitialisesAll) {
    Script first, second, third;
    second.waitMs = 150;
    second.result = ERROR_FILE_INVALID;
    third.waitMs = 10000;  // ends only when cancelled
    DeviceList list = List({&first, &second, &third});
    const double t0 = CLK_NowMs();
    EXPECT_EQ(APP_RunWaitDialog(APP_InitDlgProc, &list, nullptr), 0x02000000 | ERROR_FILE_INVALID);
    EXPECT_LT(CLK_NowMs() - t0, 3000);
    for (Script* s : {&first, &second, &third}) EXPECT_EQ(s->inits, 1);
    // The two that initiated are deinitiated; the failed one was closed by the framework.
    EXPECT_EQ(first.deinits, 1);
    EXPECT_EQ(third.deinits, 1);
    for (DeviceContext* d : items_) EXPECT_EQ(d->initialised, 0u);
}

TEST_F(WaitDialogsTest, TwoFailuresInOnePassReportTheEarlierDevice) {
    Script a, b;
    // b ends within the same 50 ms pass as a, never before it.
    a.waitMs = 100;
    b.waitMs = 130;
    a.result = 5;
    b.result = 87;
    DeviceList list = List({&a, &b});
    EXPECT_EQ(APP_RunWaitDialog(APP_InitDlgProc, &list, nullptr), 0x01000000 | 5);
}

TEST_F(WaitDialogsTest, CancelReturns995EvenWhenADeviceThenFails) {
    Script slow;
    slow.waitMs = 10000;
    slow.result = 5;  // what it answers when the cancel ends its wait
    DeviceList list = List({&slow});
    OnTick([] { PostMessageW(g_dialog, WM_CLOSE, 0, 0); });
    EXPECT_EQ(APP_RunWaitDialog(Spy, &list, nullptr), ERROR_OPERATION_ABORTED);
    OnTick(nullptr);
    EXPECT_EQ(slow.deinits, 0);  // it never initiated
}

TEST_F(WaitDialogsTest, ProgressIsTheAverageOfTheDevices) {
    Script a, b;
    a.waitMs = b.waitMs = 900;
    a.holdPercent = 40;
    b.holdPercent = 61;
    DeviceList list = List({&a, &b});
    static int seen = -1;
    static QImage picture;
    seen = -1;
    OnTick([] {
        const int pos = static_cast<int>(SendMessageW(GetDlgItem(g_dialog, APP_WAIT_BAR_ID), PBM_GETPOS, 0, 0));
        if (pos == 50 && seen != 50) {
            seen = pos;
            picture = PLT_GetWindowWidget(g_dialog)->grab().toImage();
        }
    });
    EXPECT_EQ(APP_RunWaitDialog(Spy, &list, nullptr), 0);
    OnTick(nullptr);
    EXPECT_EQ(seen, 50);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(vtest::MatchesReference(picture, "app/wait_dialog"));
    // Both were initiated and stay so.
    for (DeviceContext* d : items_) {
        EXPECT_EQ(d->initialised, 1u);
        DEV_Deinit(d, nullptr);
    }
}

TEST_F(WaitDialogsTest, AnEarlyDeviceIsKeptAliveOnceASecond) {
    Script quick, slow;
    slow.waitMs = 2600;
    DeviceList list = List({&quick, &slow});
    EXPECT_EQ(APP_RunWaitDialog(APP_InitDlgProc, &list, nullptr), 0);
    Sleep(100);  // the last posted read reaches the worker
    EXPECT_GE(quick.keepAlives, 2);
    EXPECT_LE(quick.keepAlives, 3);
    EXPECT_EQ(slow.keepAlives, 0);
    for (DeviceContext* d : items_) DEV_Deinit(d, nullptr);
}

}  // namespace
