// The system device in a station of test devices: the offer of signals and
// the Selection list, the signal taps feeding its worker, the outputs it
// pushes compared with the engine's own results, and its run actions
// reaching a recording station window.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/system_device.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/test_driver.h"

namespace {

using testkit::MessageWindow;

// The multi-string as a vector.
std::vector<std::wstring> Entries(const wchar_t* list) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

struct Received {
    UINT msg;
    std::wstring label;
    double time;
};

class SystemDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The worker's passes at their 1 ms floor and its start-up pause at a
        // hundredth; the preparation's posts at a tenth.
        DRV_SetTimeScale(0.01);
        DEV_SetPaceScale(0.1);
        tdrv::Reset();
        for (int i = 0; i < 2; ++i) {
            DeviceContext* d = DEV_Create(tdrv::CreateDetector);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(DEV_AddToList(d, &list), 0);
        }
        sys = DEV_Create(SYSD_Create);
        ASSERT_NE(sys, nullptr);
        ASSERT_EQ(DEV_AddToList(sys, &list), 0);
    }
    void TearDown() override {
        if (sys && sys->initialised) DEV_Deinit(sys, nullptr);
        DEV_ClearList(&list);
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    uint32_t& U(int index) { return sys->params[index].val.u; }
    double& D(int index) { return sys->params[index].val.d; }
    SysState* State() { return SYSD_GetState(sys); }
    // A function choice changed while the worker runs, as the request worker
    // writes it.
    void Choose(int index, uint32_t choice) {
        ParamValue v{};
        v.u = choice;
        ASSERT_EQ(sys->ops.OpWrite(sys, index, &v), 0);
    }
    int32_t Held(int output) { return std::atomic_ref<int32_t>(State()->held[output]).load(); }

    // Feeds points of the station signal to the system devices that want it,
    // as the station does after storing them.
    void Feed(int32_t key, const std::vector<double>& t, const std::vector<double>& v) {
        DeviceContext** taps = DEV_GetSignalTaps(&list, key);
        ASSERT_NE(taps, nullptr);
        DEV_FeedSignalTaps(taps, key, static_cast<int>(t.size()), const_cast<double*>(t.data()),
                           const_cast<double*>(v.data()));
        std::free(taps);
    }
    // Pops the output's blocks until n points came (at most 5 s).
    std::vector<std::pair<double, double>> Collect(int output, size_t n, double waitMs = 5000) {
        std::vector<std::pair<double, double>> got;
        const double end = CLK_NowMs() + waitMs;
        while (got.size() < n && CLK_NowMs() < end) {
            MessageWindow::Pump();
            DataQueueUse use(&sys->params[SYSD_OUT_MATH + output]);
            DataBlock b{};
            if (use.queue() && DEV_PopDataBlock(use.queue(), &b)) {
                for (uint32_t k = 0; k < b.count; ++k) got.emplace_back(b.times[k], b.values[k]);
                DEV_FreeDataBlock(&b);
            } else {
                Sleep(1);
            }
        }
        return got;
    }

    DeviceList list{};
    DeviceContext* sys = nullptr;
    std::vector<Received> got;
    MessageWindow window{[this](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTMARK || msg == APPM_EXTSTART || msg == APPM_EXTSTOP) {
            const auto* label = reinterpret_cast<const wchar_t*>(w);
            got.push_back({msg, label ? label : L"", DEV_TakeEventTime(reinterpret_cast<double*>(l))});
            return 0;
        }
        return std::nullopt;
    }};
};

TEST_F(SystemDeviceTest, DescribesItsTablesAndSlots) {
    DeviceInfo info{};
    ASSERT_EQ(SYSD_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SYS-DEVICE");
    EXPECT_STREQ(info.version, L"1.6");
    EXPECT_EQ(info.typeMask, 0x3010000u);
    EXPECT_EQ(SYSD_Info(nullptr, nullptr), 0);
    EXPECT_EQ(sys->paramCount, 49);
    EXPECT_EQ(sys->link.type, COML_USERID);
    EXPECT_STREQ(sys->link.userId, L"0");
    EXPECT_EQ(sys->interval2, 500);
    EXPECT_STREQ(sys->params[SYSD_CONST_TH].suf, L" th");
    EXPECT_EQ(sys->params[SYSD_CONST_TH].flags, 0x30000Bu);
    EXPECT_EQ(D(SYSD_CONST_F), 10.0);
    EXPECT_EQ(U(SYSD_CONST_N), 5u);
    EXPECT_EQ(sys->params[SYSD_CONST_N].max.u, 8192u);
    EXPECT_EQ(sys->params[10].label[0] + sys->params[47].label[0], 0);  // unnamed indices stay cleared
    EXPECT_EQ(Entries(sys->params[SYSD_MATHFN].guid).size(), 27u);
    EXPECT_EQ(Entries(sys->params[SYSD_FILTERD_FN].guid)[5], L"Median(D,m)");
    EXPECT_EQ(Entries(sys->params[SYSD_SELECT_A + 4].guid), (std::vector<std::wstring>{L"---"}));
    EXPECT_STREQ(static_cast<const wchar_t*>(sys->params[SYSD_QUANTITY_M + 2].val.blob.data), L"voltage");
    EXPECT_STREQ(sys->actions[3].label, L"Pause");
    // Four signals, only "Math" enabled to start with.
    ASSERT_EQ(sys->signalCount, 4);
    EXPECT_EQ(sys->signals[0].disabled, 0u);
    EXPECT_NE(sys->signals[1].disabled, 0u);
    EXPECT_EQ(sys->ops.OpAutozero, nullptr);
    EXPECT_NE(sys->ops.OpTapFeed, nullptr);
    wchar_t model[64], second[64];
    EXPECT_EQ(sys->ops.OpIdentify(sys, model, second, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"SYS-DEVICE");
    EXPECT_STREQ(second, L"demo");
    EXPECT_EQ(sys->ops.OpIdentify(nullptr, model, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SystemDeviceTest, ValidateCopiesQuantityAndUnitIntoTheOutputs) {
    const wchar_t* q = L"pressure";
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>((std::wcslen(q) + 1) * sizeof(wchar_t));
    v.blob.data = const_cast<wchar_t*>(q);
    ASSERT_EQ(DEV_SetParamValue(sys, SYSD_QUANTITY_M + 1, &v), 0);
    const wchar_t* u = L"kPa-long-unit";
    v.blob.len = static_cast<uint32_t>((std::wcslen(u) + 1) * sizeof(wchar_t));
    v.blob.data = const_cast<wchar_t*>(u);
    ASSERT_EQ(DEV_SetParamValue(sys, SYSD_UNIT_M + 1, &v), 0);
    EXPECT_EQ(sys->ops.OpValidate(sys, -1), 1);
    EXPECT_STREQ(sys->params[SYSD_OUT_MATH + 1].quant, L"pressure");
    EXPECT_STREQ(sys->params[SYSD_OUT_MATH + 1].unit, L"kPa-lon");
    EXPECT_STREQ(sys->params[SYSD_OUT_MATH].unit, L"mV");
    EXPECT_EQ(sys->ops.OpValidate(nullptr, -1), 1);
}

TEST_F(SystemDeviceTest, OfferBuildsTheSelectionListAndWantedFixesTheScale) {
    ASSERT_EQ(DEV_SetSignalLabel(list.items[1], 0, L"Second pressure"), 1);
    list.items[0]->signals[0].my = 2;
    list.items[0]->signals[0].oy = 5;
    ASSERT_EQ(DEV_OfferSignals(&list), 0);
    // Two test detectors with two signals each, then the system device's own four.
    EXPECT_EQ(State()->offeredCount, 8);
    const auto entries = Entries(sys->params[SYSD_SELECT_A].guid);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0], L"---");
    EXPECT_EQ(entries[1], std::wstring(list.items[0]->signals[0].name));
    EXPECT_EQ(entries[2], L" (" + std::wstring(list.items[0]->signals[1].name) + L")");  // disabled
    EXPECT_EQ(entries[3], L"Second pressure");
    EXPECT_EQ(State()->offeredKey[2], static_cast<uint32_t>(DEV_MakeSignalKey(1, 0)));

    U(SYSD_SELECT_A) = 1;
    U(SYSD_SELECT_A + 2) = 1;
    U(SYSD_SELECT_A + 1) = 3;
    U(SYSD_SELECT_A + 3) = 40;  // beyond the offer: nothing
    EXPECT_EQ(DEV_WantsSignal(sys, DEV_MakeSignalKey(0, 0)), 1);
    EXPECT_EQ(State()->inputScale[0].my, 2);
    EXPECT_EQ(State()->inputScale[2].oy, 5);
    EXPECT_EQ(State()->inputScale[1].my, 1);
    EXPECT_EQ(DEV_WantsSignal(sys, DEV_MakeSignalKey(1, 0)), 1);
    EXPECT_EQ(DEV_WantsSignal(sys, DEV_MakeSignalKey(0, 1)), 0);

    // A full offer ends at 32 signals.
    ASSERT_EQ(sys->ops.OpTapBegin(sys, 40), 1);
    EXPECT_EQ(State()->inputScale[0].my, 1);
    SignalTapEntry e{};
    int taken = 0;
    for (int i = 0; i < 33; ++i) {
        e.key = static_cast<uint32_t>(i);
        std::swprintf(e.signal.name, DEV_SIGNAL_NAME_LEN, L"Signal %d", i + 1);
        taken += sys->ops.OpTapAdd(sys, &e);
    }
    EXPECT_EQ(taken, 32);
    const auto full = Entries(sys->params[SYSD_SELECT_A].guid);
    ASSERT_EQ(full.size(), 33u);
    EXPECT_EQ(full.back(), L"Signal 32");
}

TEST_F(SystemDeviceTest, LongNamesStopTheListWithinItsBuffer) {
    ASSERT_EQ(sys->ops.OpTapBegin(sys, 32), 1);
    SignalTapEntry e{};
    for (int i = 0; i < 32; ++i) {
        e.key = static_cast<uint32_t>(i);
        std::wstring name(60, static_cast<wchar_t>(L'a' + i % 26));
        std::wcscpy(e.signal.label, name.c_str());
        ASSERT_EQ(sys->ops.OpTapAdd(sys, &e), 1);
    }
    const auto entries = Entries(sys->params[SYSD_SELECT_A].guid);
    // "---" and 61 characters an entry within 1014: 16 entries fit.
    EXPECT_EQ(entries.size(), 17u);
    const wchar_t* list = sys->params[SYSD_SELECT_A].guid;
    EXPECT_EQ(list[SYSD_LIST_CHARS - 1], 0);
}

TEST_F(SystemDeviceTest, WorkerComputesMathFilterAndMeasureFromTappedSignals) {
    for (int s = 1; s < 4; ++s) sys->signals[s].disabled = 0;
    list.items[1]->signals[0].my = 10;
    ASSERT_EQ(DEV_OfferSignals(&list), 0);
    const int32_t keyA = DEV_MakeSignalKey(0, 0), keyB = DEV_MakeSignalKey(1, 0);
    U(SYSD_SELECT_A) = 1;      // A: first detector
    U(SYSD_SELECT_A + 1) = 3;  // B: second detector, scale 10
    U(SYSD_SELECT_A + 2) = 1;  // C: first detector again
    U(SYSD_SELECT_A + 4) = 3;  // E: second detector
    U(SYSD_MATHFN) = 5;        // A+B
    U(SYSD_FILTERC_FN) = 1;    // SMA(C,n)
    U(SYSD_CONST_N) = 2;
    U(SYSD_MEASFN) = 0;        // E
    ASSERT_EQ(DEV_WantsSignal(sys, keyA), 1);
    ASSERT_EQ(DEV_WantsSignal(sys, keyB), 1);

    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(sys, window.hwnd(), 0, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const double t0 = CLK_NowMs() + 1000;
    // A every 100 ms, B every 150 ms, in blocks that arrive out of step.
    Feed(keyA, {t0, t0 + 100, t0 + 200}, {1, 2, 3});
    Feed(keyB, {t0 + 50}, {0.5});
    Feed(keyB, {t0 + 200, t0 + 350}, {2, 3.5});
    Feed(keyA, {t0 + 300, t0 + 400}, {4, 5});

    const auto math = Collect(0, 6);
    ASSERT_EQ(math.size(), 6u);
    // The union of both axes up to B's last point, A interpolated at B's times
    // and B before its first point at its first value; B scaled by 10.
    const std::vector<std::pair<double, double>> want = {
        {t0, 1 + 5}, {t0 + 50, 1.5 + 5}, {t0 + 100, 2 + 10}, {t0 + 200, 3 + 20}, {t0 + 300, 4 + 30},
        {t0 + 350, 4.5 + 35}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(math[i].first, want[i].first) << i;
        EXPECT_NEAR(math[i].second, want[i].second, 1e-9) << i;
    }
    const auto filter = Collect(1, 5);
    ASSERT_EQ(filter.size(), 5u);
    EXPECT_EQ(filter[0].second, 1);
    EXPECT_EQ(filter[1].second, 1.5);
    EXPECT_EQ(filter[4].second, 4.5);
    const auto meas = Collect(3, 3);
    ASSERT_EQ(meas.size(), 3u);
    EXPECT_EQ(meas[2].second, 35);

    // Idle passes put the last values into the records.
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekValue(&sys->params[SYSD_OUT_MATH + 3]) == 35; }, 3000));
    double value = 0, time = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(sys->ops.OpGetSignal(sys, 1, 1, &value, &time, &fifo), 0);
    EXPECT_EQ(value, 4.5);
    EXPECT_EQ(time, t0 + 400);
    EXPECT_EQ(fifo, sys->params[SYSD_OUT_MATH + 1].queue);
    EXPECT_EQ(sys->ops.OpGetSignal(sys, 1, 4, &value, &time, &fifo), ERROR_INVALID_PARAMETER);

    // Division by zero holds the last valid value and flags it. A's point
    // at 400 ms, which waited, comes first against B interpolated there.
    Choose(SYSD_MATHFN, 8);  // A/B
    Feed(keyA, {t0 + 500}, {6});
    Feed(keyB, {t0 + 500}, {0});
    const auto held = Collect(0, 2);
    ASSERT_EQ(held.size(), 2u);
    const double b400 = (3.5 - 3.5 * 50 / 150) * 10;
    EXPECT_NEAR(held[0].second, 5 / b400, 1e-9);
    EXPECT_EQ(held[1].first, t0 + 500);
    EXPECT_NEAR(held[1].second, 5 / b400, 1e-9);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Held(0) == 1; }, 3000));

    EXPECT_EQ(DEV_Deinit(sys, &progress), 0);
    for (DataQueue* q : State()->inputQueue) EXPECT_EQ(q, nullptr);
    EXPECT_EQ(State()->stream.thread, nullptr);
}

TEST_F(SystemDeviceTest, TwoInputFunctionWaitsWhileBIsNotSelected) {
    ASSERT_EQ(DEV_OfferSignals(&list), 0);
    U(SYSD_SELECT_A) = 1;
    U(SYSD_MATHFN) = 6;  // A-B, B "---"
    ASSERT_EQ(DEV_WantsSignal(sys, DEV_MakeSignalKey(0, 0)), 1);
    ASSERT_EQ(DEV_Init(sys, window.hwnd(), 0, nullptr), 0);
    // Initiating again replaces the worker and its queues.
    ASSERT_EQ(sys->ops.OpInit(sys, nullptr), 0);
    const double t0 = CLK_NowMs() + 1000;
    Feed(DEV_MakeSignalKey(0, 0), {t0}, {1});
    Feed(DEV_MakeSignalKey(0, 0), {t0 + 100}, {2});
    // One block waits in the slot, the other in A's queue; nothing comes out.
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return DEV_CountQueuedPoints(State()->inputQueue[0]) == 1; }, 3000));
    EXPECT_TRUE(Collect(0, 1, 20 * DRV_Ms(10)).empty());  // twenty passes
    EXPECT_EQ(DEV_CountQueuedPoints(State()->inputQueue[0]), 1u);
    EXPECT_EQ(DEV_Deinit(sys, nullptr), 0);
}

TEST_F(SystemDeviceTest, RemovedInputDeviceLeavesTheSelectionEmpty) {
    ASSERT_EQ(DEV_OfferSignals(&list), 0);
    U(SYSD_SELECT_A) = 7;  // the system device's own "Filter" D... after the removal beyond the offer
    ASSERT_EQ(DEV_RemoveFromList(0, &list), 0);
    ASSERT_EQ(DEV_OfferSignals(&list), 0);
    EXPECT_EQ(State()->offeredCount, 6);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(DEV_WantsSignal(sys, k), 0);
    EXPECT_EQ(DEV_WantsSignal(sys, DEV_MakeSignalKey(1, 3)), 0);
    // A feed for a key nobody selects is taken and ignored.
    ASSERT_EQ(DEV_Init(sys, window.hwnd(), 0, nullptr), 0);
    double t = CLK_NowMs() + 100, v = 1;
    EXPECT_EQ(sys->ops.OpTapFeed(sys, DEV_MakeSignalKey(0, 0), 1, &t, &v), 1);
    EXPECT_EQ(DEV_CountQueuedPoints(State()->inputQueue[0]), 0u);
    EXPECT_EQ(DEV_Deinit(sys, nullptr), 0);
}

TEST_F(SystemDeviceTest, ActionsReachTheStationWindow) {
    vtest::ScopedEnv quiet("VELTAR_SOUND_DEVICE", "none");
    EXPECT_EQ(sys->ops.OpAction(sys, 0), 1);  // no notify window yet
    EXPECT_EQ(sys->ops.OpAction(sys, 2), 1);
    sys->notifyWnd = window.hwnd();
    const double before = CLK_NowMs();
    EXPECT_EQ(sys->ops.OpAction(sys, 0), 0);
    EXPECT_EQ(sys->ops.OpAction(sys, 1), 1);
    EXPECT_EQ(sys->ops.OpAction(sys, 2), 0);
    EXPECT_EQ(sys->ops.OpAction(sys, 3), 0);
    EXPECT_EQ(sys->ops.OpAction(sys, 4), 0);
    EXPECT_EQ(sys->ops.OpAction(sys, 9), 0);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return got.size() == 3; }, 3000));
    EXPECT_EQ(got[0].msg, static_cast<UINT>(APPM_EXTMARK));
    EXPECT_EQ(got[0].label, L"SYSDEV mark");
    EXPECT_EQ(got[1].msg, static_cast<UINT>(APPM_EXTSTART));
    EXPECT_EQ(got[2].msg, static_cast<UINT>(APPM_EXTSTOP));
    for (const Received& r : got) EXPECT_GE(r.time, before);
    sys->notifyWnd = nullptr;
}

TEST_F(SystemDeviceTest, FunctionChoicesAreWrittenWhileRunning) {
    ParamValue v{};
    v.u = 0x10003;
    EXPECT_EQ(sys->ops.OpWrite(sys, SYSD_MATHFN, &v), 0);
    EXPECT_EQ(U(SYSD_MATHFN), 3u);
    EXPECT_EQ(sys->ops.OpWrite(sys, SYSD_CONST_X, &v), 1);
    sys->params[SYSD_MEASFN].status = 2;
    EXPECT_EQ(sys->ops.OpRead(sys, SYSD_MEASFN), 2);
    EXPECT_EQ(sys->ops.OpRead(sys, SYSD_OUT_MATH), 1);
    EXPECT_EQ(sys->ops.OpEvent(sys, 9, 0), 0);
}

}  // namespace
