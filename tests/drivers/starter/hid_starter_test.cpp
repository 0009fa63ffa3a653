// The USB-HID starter and marker on the simulated HID backend: the search
// and its addresses, identification, a run whose reports become the two
// signals, the comparator input and station actions at the right times,
// reports of another kind, and a unit unplugged during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/virtual/hid_access.h"
#include "drivers/virtual/hid_standin.h"
#include "drivers/virtual/hid_starter.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/hid.h"
#include "platform/core/winerror.h"
#include "sim/unit/hid_starter_sim.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/queued_points.h"

using testkit::MessageWindow;

namespace {

struct Action {
    UINT msg;
    double time;
};

class HidStarter : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver's settle wait and reconnection pauses are rule waits: a
        // tenth here unless a test asks for less. The unit's own report
        // period and the read time-outs stay.
        DRV_SetTimeScale(0.1);
        setenv("VELTAR_HID", "sim", 1);
        PLT_HidSimReset();
        dev.reset(DEV_Create(B30H_Create));
        ASSERT_NE(dev, nullptr);
    }
    // Both signals are off until the user turns them on.
    void BuildSignals() {
        ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
        ASSERT_EQ(dev->signalCount, 2);
        EXPECT_EQ(dev->signals[0].disabled, 1);
        for (int s = 0; s < 2; ++s) dev->signals[s].disabled = 0;
    }
    void TearDown() override {
        dev.reset();
        units.clear();
        PLT_HidSimReset();
        unsetenv("VELTAR_HID");
        DRV_SetTimeScale(1.0);
    }
    vsim::HidStarterSim& AddUnit(PLT_HidSimUnit u = vsim::HidStarterSim::DefaultUnit()) {
        units.push_back(std::make_unique<vsim::HidStarterSim>(u));
        EXPECT_TRUE(units.back()->Start());
        return *units.back();
    }
    using Points = testkit::QueuedPoints;
    Points Take(int record) { return testkit::TakeQueuedPoints(&dev->params[record]); }
    void TakeInto(int record, Points* p) { testkit::TakeQueuedPointsInto(&dev->params[record], p); }
    std::vector<Action> got;
    std::vector<std::unique_ptr<vsim::HidStarterSim>> units;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1});
            return 0;
        }
        return std::nullopt;
    }};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST_F(HidStarter, TableLinkAndInfo) {
    EXPECT_EQ(dev->link.type, static_cast<uint32_t>(COML_USERID));
    EXPECT_STREQ(dev->link.userId, L"#1");
    EXPECT_EQ(dev->interval, 10u);
    EXPECT_EQ(dev->paramCount, B30H_PARAM_COUNT);
    EXPECT_EQ(dev->params[B30H_CONFI0].val.u, 0x12821u);
    EXPECT_EQ(dev->params[B30H_CONFI0 + 2].val.u, 0x32800u);
    EXPECT_EQ(dev->params[11].label[0], L'\0');
    EXPECT_DOUBLE_EQ(dev->params[B30H_THRESH_UP].val.d, 800.0);
    DeviceInfo info{};
    ASSERT_EQ(B30H_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"BREMO30HID");
    EXPECT_EQ(info.typeMask, DEVT_STARTER);
}

TEST_F(HidStarter, ThresholdsStayInOrderAndOldTriggerWordsGetInputs) {
    dev->params[B30H_THRESH_UP].val.d = 500;
    EXPECT_EQ(B30H_Validate(dev.get(), B30H_THRESH_UP), 0);
    EXPECT_DOUBLE_EQ(dev->params[B30H_THRESH_DOWN].val.d, 500);
    dev->params[B30H_THRESH_DOWN].val.d = 900;
    EXPECT_EQ(B30H_Validate(dev.get(), B30H_THRESH_DOWN), 0);
    EXPECT_DOUBLE_EQ(dev->params[B30H_THRESH_UP].val.d, 900);
    EXPECT_EQ(B30H_Validate(dev.get(), -1), 1);

    const uint32_t old[3] = {0x2821, 0x2811, 0x2800};
    for (int r = 0; r < 3; ++r) dev->params[B30H_CONFI0 + r].val.u = old[r];
    EXPECT_EQ(B30H_Event(dev.get(), DEVE_LOADED, 207), 1);
    EXPECT_EQ(dev->params[B30H_CONFI0].val.u, 0x2821u);
    EXPECT_EQ(B30H_Event(dev.get(), DEVE_LOADED, 206), 1);
    EXPECT_EQ(dev->params[B30H_CONFI0].val.u, 0x12821u);
    EXPECT_EQ(dev->params[B30H_CONFI0 + 1].val.u, 0x22811u);
    EXPECT_EQ(dev->params[B30H_CONFI0 + 2].val.u, 0x32800u);
    EXPECT_EQ(B30H_Event(dev.get(), DEVE_QUERY | DEVE_LOADED, 0), 1);
    EXPECT_EQ(B30H_Event(dev.get(), 5, 0), 0);
}

TEST_F(HidStarter, SearchCountsOnlyMatchingUnitsInOrder) {
    PLT_HidSimUnit shortReports = vsim::HidStarterSim::DefaultUnit();
    shortReports.inputLength = 8;
    PLT_HidSimUnit other = vsim::HidStarterSim::DefaultUnit();
    other.productId = 0x2014;
    PLT_HidSimUnit second = vsim::HidStarterSim::DefaultUnit();
    second.hasSerial = false;
    second.version = 0x0207;
    AddUnit(shortReports);
    AddUnit(other);
    AddUnit();
    AddUnit(second);

    ItemList* list = LST_Create(DEV_SearchEntryProc);
    ASSERT_NE(list, nullptr);
    std::wcscpy(dev->link.userId, L"#4");
    EXPECT_EQ(B30H_Search(dev.get(), list), 2);
    ASSERT_EQ(LST_Count(list), 2u);
    auto* first = static_cast<DeviceSearchEntry*>(LST_NodeAt(list, 0)->data);
    auto* last = static_cast<DeviceSearchEntry*>(LST_NodeAt(list, 1)->data);
    EXPECT_STREQ(first->userId, L"#1");
    EXPECT_STREQ(last->userId, L"#2");
    EXPECT_EQ(first->linkType, COML_USERID);
    EXPECT_EQ(first->state, 1);
    EXPECT_STREQ(first->id, L"BREMO30HID");
    EXPECT_STREQ(dev->link.userId, L"#4");  // restored
    LST_Destroy(list);

    std::wcscpy(dev->link.userId, L"#2");
    ASSERT_EQ(B30H_Open(dev.get()), 0);
    wchar_t ids[4][64] = {};
    ASSERT_EQ(B30H_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), 1);
    EXPECT_STREQ(ids[0], L"BREMO30HID");
    EXPECT_STREQ(ids[1], L"n/a");
    EXPECT_STREQ(ids[2], L"207");
    EXPECT_STREQ(ids[3], L"n/a");
    EXPECT_EQ(B30H_Close(dev.get()), 0);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(B30H_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);

    for (const wchar_t* address : {L"#3", L"#0", L"#11", L"#"}) {
        std::wcscpy(dev->link.userId, address);
        EXPECT_EQ(B30H_Open(dev.get()), ERROR_FILE_NOT_FOUND) << address;
    }
    EXPECT_EQ(B30H_AddressIndex(L"#0"), 9);
    EXPECT_EQ(B30H_AddressIndex(L"#11"), 9);
    EXPECT_EQ(B30H_AddressIndex(L"#x"), 9);
    EXPECT_EQ(B30H_AddressIndex(L"#10"), 9);
    EXPECT_EQ(B30H_AddressIndex(L"#3"), 2);
}

TEST_F(HidStarter, ShareAccessDecidesWhetherASecondHandleOpens) {
    AddUnit();
    dev->params[B30H_SHARE].val.u = 0;
    ASSERT_EQ(B30H_Open(dev.get()), 0);
    EXPECT_EQ(HIDIO_OpenDevice(B30H_VENDOR, B30H_PRODUCT, L"BREMO30HID", 0, 1), nullptr);
    B30H_Close(dev.get());
    dev->params[B30H_SHARE].val.u = 1;
    ASSERT_EQ(B30H_Open(dev.get()), 0);
    HANDLE other = HIDIO_OpenDevice(B30H_VENDOR, B30H_PRODUCT, L"BREMO30HID", 0, 1);
    EXPECT_NE(other, nullptr);
    HIDIO_Close(other);
    B30H_Close(dev.get());
}

TEST_F(HidStarter, ReadsEndByTimeOutStopEventOrNullBuffer) {
    vsim::HidStarterSim& unit = AddUnit();
    unit.SetStreaming(false);
    HANDLE h = HIDIO_OpenDevice(B30H_VENDOR, B30H_PRODUCT, nullptr, 0, 1);
    ASSERT_NE(h, nullptr);
    uint8_t buf[100];
    uint32_t got = 7;
    EXPECT_EQ(HIDIO_Read(h, nullptr, 10, &got, 50, nullptr), 0u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(HIDIO_Read(nullptr, buf, 10, &got, 50, nullptr), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    const double t0 = CLK_NowMs();
    EXPECT_EQ(HIDIO_Read(h, buf, sizeof buf, &got, 60, nullptr), static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    EXPECT_GE(CLK_NowMs() - t0, 50);
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(HIDIO_Read(h, buf, sizeof buf, &got, 1000, stop), 1u);
    CloseHandle(stop);
    unit.SetStreaming(true);
    EXPECT_EQ(HIDIO_Read(h, buf, sizeof buf, &got, 1000, nullptr), 0u);
    EXPECT_GE(got, 9u);
    EXPECT_EQ(got % 9, 0u);
    EXPECT_EQ(buf[1], 3);
    HIDIO_Close(h);
}

TEST_F(HidStarter, RunTurnsReportsIntoSignalsAndActions) {
    // The unit reports every 4 ms and the driver's settle wait is a tenth,
    // so the run takes a fraction of the time; the inputs' filter (40 ms) is
    // the unit's setting and stays.
    vsim::HidStarterSim& unit = AddUnit();
    unit.SetPeriodMs(4);
    // The script runs from the end of the initiation (the unit's clock at
    // `from`), however long that took: input 1 falls at 60 ms (start); input
    // 2 carries a 20 ms pulse (too short) and then falls at 160 ms (mark);
    // the voltage ramps up to 1000 mV at 160 ms and down below the lower
    // threshold again.
    auto from = std::make_shared<std::atomic<double>>(1e12);
    unit.SetInputs([from](double ms) {
        const double t = ms - from->load();
        int bits = t < 60 ? 1 : 0;
        if (!(t >= 110 && t < 130) && t < 160) bits |= 2;
        return bits;
    });
    unit.SetVoltage([from](double ms) {
        const double t = ms - from->load();
        return t < 160 ? (t + 40) * 5 : 1000 - (t - 160) * 5;
    });
    dev->params[B30H_CONFI0 + 2].val.u = 0x30000;  // input 3 unfiltered, to see the comparator itself
    double simStart = CLK_NowMs() - unit.NowMs();
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    from->store(unit.NowMs());
    simStart += from->load();
    MessageWindow::PumpUntil([&] { return unit.NowMs() > from->load() + 300; }, 4000);
    Points in = Take(B30H_INPUTS);
    Points mv = Take(B30H_VOLTAGE);
    // The initiation empties the two queues one after the other while the
    // thread runs, and so does the test, so one of them may hold a block
    // more at its front or its back.
    while (!in.t.empty() && !mv.t.empty() && in.t.front() != mv.t.front()) {
        Points& extra = in.t.front() < mv.t.front() ? in : mv;
        extra.t.erase(extra.t.begin());
        extra.v.erase(extra.v.begin());
    }
    while (!in.t.empty() && !mv.t.empty() && in.t.size() != mv.t.size()) {
        Points& extra = in.t.size() > mv.t.size() ? in : mv;
        extra.t.pop_back();
        extra.v.pop_back();
    }
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    MessageWindow::Pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg, static_cast<UINT>(APPM_EXTSTART));
    EXPECT_NEAR(got[0].time, simStart + 100, 60);
    EXPECT_EQ(got[1].msg, static_cast<UINT>(APPM_EXTMARK));
    EXPECT_NEAR(got[1].time, simStart + 200, 60);
    EXPECT_NEAR(got[1].time - got[0].time, 100, 30);
    ASSERT_GT(in.t.size(), 50u);
    ASSERT_EQ(in.t, mv.t);
    // The unit may send two reports within one millisecond after a late
    // wake-up; their times are then equal, never out of order.
    std::vector<double> steps;
    for (size_t i = 1; i < in.t.size(); ++i) {
        EXPECT_GE(in.t[i], in.t[i - 1]) << i;
        steps.push_back(in.t[i] - in.t[i - 1]);
    }
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], 4.0, 0.4);
    // The comparator: on from 800 mV, off again below 600 mV.
    for (size_t i = 0; i < in.t.size(); ++i) {
        const int bit3 = static_cast<int>(in.v[i]) & 4;
        if (mv.v[i] >= 800) {
            EXPECT_EQ(bit3, 4) << mv.v[i];
        }
        if (mv.v[i] < 600) {
            EXPECT_EQ(bit3, 0) << mv.v[i];
        }
    }
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30H_INPUTS]), 0u);
}

TEST_F(HidStarter, ReportsOfAnotherKindGiveUnexpectedReply) {
    vsim::HidStarterSim& unit = AddUnit();
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    MessageWindow::PumpUntil([] { return false; }, 50);
    unit.SendOtherKind(100000);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekStatus(&dev->params[B30H_INPUTS]) == 2; }, 2000));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), B30H_VOLTAGE), 2);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

// A unit that declares reports shorter than the eight bytes a sample takes
// is not read on into the next report's bytes.
TEST_F(HidStarter, ReportsGiveSamplesOnlyWhereTheyHoldAWholeSample) {
    BuildSignals();
    // id, kind 3, counter (2), input 1, input 2, voltage (2)
    const uint8_t reports[] = {0, 3, 0, 1, 1, 0, 0x03, 0x20, 0, 3, 0, 2, 0, 1, 0x02, 0x58};
    ParamRecord& voltage = dev->params[B30H_VOLTAGE];
    EXPECT_EQ(B30H_DecodeReports(dev.get(), reports, sizeof reports, 8, 1000.0), 0u);
    EXPECT_EQ(voltage.val.d, 600.0);
    EXPECT_EQ(voltage.status, 0u);
    for (uint32_t shortLen : {1u, 4u, 7u}) {
        SCOPED_TRACE(shortLen);
        voltage.val.d = -1;
        EXPECT_EQ(B30H_DecodeReports(dev.get(), reports, sizeof reports, shortLen, 1010.0), 2u);
        EXPECT_EQ(voltage.val.d, -1.0) << "a value was taken from the next report's bytes";
        EXPECT_EQ(voltage.status, 2u);
    }
}

TEST_F(HidStarter, UnpluggedUnitIsReopenedOrReported) {
    // Sixteen pauses of 5 ms: each sleep takes at least its time, so the
    // scaled seven seconds (70 ms) still lie well inside them.
    const drvtest::TimeScale scale(0.01);
    vsim::HidStarterSim& unit = AddUnit();
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Running: its reports are queued.
    Points before;
    MessageWindow::PumpUntil([&] { TakeInto(B30H_INPUTS, &before); return !before.t.empty(); }, 2000);
    unit.Unplug();
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) >= 1; }, 2000));
    MessageWindow::PumpUntil([] { return false; }, DRV_Ms(700));
    unit.Replug();
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 0; }, 3000));
    Take(B30H_INPUTS);
    Points after;
    MessageWindow::PumpUntil([&] { TakeInto(B30H_INPUTS, &after); return !after.t.empty(); }, 2000);
    EXPECT_FALSE(after.t.empty());

    unit.Unplug();
    const double t0 = CLK_NowMs();
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 10000; }, 12000));
    EXPECT_GT(CLK_NowMs() - t0, DRV_Ms(7000));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30H_INPUTS]), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

TEST_F(HidStarter, TimesNeverStepBackAfterTheReaderWasHeldUp) {
    vsim::HidStarterSim& unit = AddUnit();
    unit.SetPeriodMs(2);
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // The handle keeps 200 reports here (400 ms of them) rather than the
    // driver's 128 (which would take a second at a period long enough for
    // the rest of a read to lag the resync span).
    ASSERT_TRUE(HidD_SetNumInputBuffers(reinterpret_cast<HANDLE>(dev->link.handle), 200));
    MessageWindow::PumpUntil([] { return false; }, 50);
    // A consumer holds the queue for 460 ms: the reader waits to push while
    // the handle's 200 reports fill up. The first read after takes 111 of
    // them (1000 bytes) and ties its last, 89 reports (178 ms) old, to the
    // clock; the next read's 89 reports then run that far ahead of it and
    // are tied back.
    {
        DataQueueUse use(&dev->params[B30H_VOLTAGE]);
        ASSERT_NE(use.queue(), nullptr);
        EnterCriticalSection(&use.queue()->lock);
        MessageWindow::PumpUntil([] { return false; }, 460);
        LeaveCriticalSection(&use.queue()->lock);
    }
    // Until the reader has caught up with the backlog and read on for a
    // while (its times are tied to the clock of its reads).
    const double released = CLK_NowMs();
    Points mv;
    MessageWindow::PumpUntil(
        [&] {
            TakeInto(B30H_VOLTAGE, &mv);
            return !mv.t.empty() && mv.t.back() > released + 20;
        },
        2000);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    ASSERT_GT(mv.t.size(), 130u);
    for (size_t i = 1; i < mv.t.size(); ++i) EXPECT_GE(mv.t[i], mv.t[i - 1]) << i;
}

TEST_F(HidStarter, StopEndsReconnectionAtOnce) {
    vsim::HidStarterSim& unit = AddUnit();
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    unit.Unplug();
    MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) >= 1; }, 2000);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    EXPECT_LT(CLK_NowMs() - t0, 1000);
}

TEST_F(HidStarter, InitFailsWithoutUnit) {
    EXPECT_NE(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
}

// The program's own stand-in, for trying the station without the unit: on
// the simulated backend it is found, identified and read like the unit, its
// voltage staying below the comparator and its inputs off; on the real
// backend it is never plugged in.
TEST_F(HidStarter, TheProgramsStandInIsReadLikeTheUnit) {
    unsetenv("VELTAR_HID");
    EXPECT_FALSE(B30H_StartStandIn());
    setenv("VELTAR_HID", "sim", 1);
    ASSERT_TRUE(B30H_StartStandIn());
    struct Unplug {
        ~Unplug() { B30H_StopStandIn(); }
    } unplug;
    EXPECT_TRUE(B30H_StartStandIn()) << "a second call plugs in no second unit";
    ItemList* found = LST_Create(DEV_SearchEntryProc);
    EXPECT_EQ(B30H_Search(dev.get(), found), 1);
    LST_Destroy(found);

    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    Points in, mv;
    MessageWindow::PumpUntil([&] {
        TakeInto(B30H_INPUTS, &in);
        TakeInto(B30H_VOLTAGE, &mv);
        return mv.v.size() >= 20;
    }, 4000);
    ASSERT_GE(mv.v.size(), 20u);
    for (double v : mv.v) {
        EXPECT_GE(v, 250.0);
        EXPECT_LE(v, 350.0);
    }
    for (double v : in.v) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(got.empty()) << "no station action of its own";
    DEV_Deinit(dev.get(), nullptr);
    B30H_StopStandIn();
    ItemList* after = LST_Create(DEV_SearchEntryProc);
    EXPECT_EQ(B30H_Search(dev.get(), after), 0) << "unplugged";
    LST_Destroy(after);
}

}  // namespace
