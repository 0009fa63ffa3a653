// The acquisition view on a real graph control: plots built from a method
// with the demo detector, points stored in run minutes with the origin and
// order rules and the growth steps, the axes following the run clock, the
// clock across pauses, marks with their numbers, colours, comments and
// spans, the status text, the panel's value texts, the live points of an
// initiated demo detector, and minutes of its ready-state points fed fast
// on a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/acq_view.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "foundation/colors.h"
#include "model/method.h"
#include "platform/core/winerror.h"
#include "platform/gui/window_test_support.h"
#include "runtime/settings.h"
#include "support/reference_image.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device framework.
#include <QImage>
#include <QPixmap>
#undef signals  // the device context's signal table, not Qt's keyword

namespace {

class AcqViewTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        // Another test's program start may have registered them already, and a
        // call stops at the first class registered before: one at a time.
        for (uint32_t cls : {VSLR_GRAPH, VSLR_RECTS}) VSL_RegisterVistrelCtrls(nullptr, cls);
        graph = CreateWindowExW(0, L"VslGraphClass", L"", WS_POPUP | WS_VISIBLE, 0, 0, 480, 300, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(graph, nullptr);
        windows_.push_back(graph);
        view = AcqView{};
        view.statusTextIndex = -1;
        ACQ_SetGraph(&view, graph);
        ACQ_TakeGraphSettings(&view, &settings);
        ASSERT_EQ(MTH_Init(&method), 0);
    }
    void TearDown() override {
        ACQ_Free(&view);
        MTH_Clear(&method);
        GuiTest::TearDown();
    }
    // The method gets one demo detector.
    DeviceContext* AddDemo() {
        DeviceContext* d = DEV_Create(DEMO_Create);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(DEV_AddToList(d, &method.devices), 0);
        return d;
    }
    int PlotCount() { return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0)); }
    int MarkCount() { return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_GETMARKCOUNT, 0, 0)); }
    GraphAxisInfo XAxis() {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&a));
        return a;
    }
    void SetXAxis(double mn, double mx) {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        a.min = mn;
        a.max = mx;
        SendMessageW(graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&a));
    }
    // The run clock at run minute m now.
    void RunAt(double minutes) {
        view.clockRunning = 1;
        view.status = 0;
        view.runStart = CLK_NowMs() - minutes * 60000.0;
        view.pausedTotal = 0;
    }
    std::wstring Text(uint32_t plot, double now) {
        wchar_t t[96] = L"";
        ACQ_FormatValueText(&view, plot, now, t, 96);
        return t;
    }
    HWND graph = nullptr;
    AcqView view{};
    ProgramSettings settings{};
    MethodRecord method{};
};

TEST_F(AcqViewTest, BuildsOnePlotPerEnabledSignal) {
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    EXPECT_EQ(view.plotCount, 0u);
    EXPECT_EQ(PlotCount(), 0);
    EXPECT_GE(view.statusTextIndex, 0);  // the status text is there without plots

    DeviceContext* d = AddDemo();
    d->signals[1].my = 2;  // a scaled signal
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    ASSERT_EQ(view.plotCount, 2u);
    EXPECT_EQ(PlotCount(), 2);
    EXPECT_STREQ(view.plots[0].legend, L"Signal A");
    EXPECT_STREQ(view.plots[0].unit, L"mAU");
    EXPECT_STREQ(view.plots[0].quantity, L"absorbance");
    EXPECT_EQ(view.plots[0].type, 1u);
    EXPECT_EQ(view.channels[1].paramIndex, 22);
    EXPECT_EQ(view.channels[0].decimals, 3);
    GraphPlotInfo info{};
    info.mask = VSLGP_NAME | VSLGP_SCALE;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 1, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.name, L"Signal B*");
    EXPECT_EQ(info.scale.yScale, 2.0);
    EXPECT_EQ(ACQ_FindSignalPlot(&view, d, 1), &view.plots[1]);
    EXPECT_EQ(ACQ_FindParamPlot(&view, d, DEMO_SIGNAL_A), &view.plots[0]);
    EXPECT_EQ(ACQ_FindSignalPlot(&view, nullptr, 1), nullptr);

    // A disabled signal gets no plot.
    d->signals[0].disabled = 1;
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    ASSERT_EQ(view.plotCount, 1u);
    EXPECT_STREQ(view.plots[0].label, L"Signal");
    EXPECT_STREQ(view.plots[0].suffix, L" B");

    // A user label becomes the legend.
    DEV_SetSignalLabel(d, 1, L"Abs 280nm");
    EXPECT_EQ(ACQ_RefreshLegends(&view, &settings, &method), 1);
    EXPECT_STREQ(view.plots[0].legend, L"Abs 280nm");
    EXPECT_EQ(ACQ_RefreshLegends(&view, &settings, &method), 0);
}

TEST_F(AcqViewTest, FractionAndModuleWindowsShowTheirPlots) {
    DeviceContext* d = AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    view.runStart = 1000.7;
    view.pausedTotal = 500;
    const double t = 2000, v = 3;
    ACQ_AppendPoints(&view, &view.plots[1], 1, &t, &v);
    FractionConfig& fc = method.control.fraction;
    fc.SID = 1;
    ASSERT_EQ(ACQ_GetFractionSignal(&view, &method.devices, &fc), 0);
    EXPECT_EQ(fc.window.count, 1u);
    EXPECT_EQ(fc.window.values, view.plots[1].y);
    EXPECT_EQ(fc.window.t0, 1500u);
    fc.SID = 2;  // no such signal
    ACQ_GetFractionSignal(&view, &method.devices, &fc);
    EXPECT_EQ(fc.window.count, 0u);
    EXPECT_EQ(fc.window.times, nullptr);
    method.control.inputs[0] = IoBinding{1, 0, DEMO_SIGNAL_B, 0, 0};
    method.control.inputs[1] = IoBinding{1, 3, DEMO_SIGNAL_A, 0, 0};  // no device 3
    ASSERT_EQ(ACQ_GetModuleInputs(&view, &method.devices, &method.control), 0);
    EXPECT_EQ(method.control.inputWindows[0].count, 1u);
    EXPECT_EQ(method.control.inputWindows[1].count, 0u);
    EXPECT_EQ(method.control.inputWindows[2].count, 0u);  // disabled
    (void)d;
}

TEST_F(AcqViewTest, PointsBeforeTheOriginOrOutOfOrderAreDropped) {
    AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    view.runStart = 100000.0;
    view.pausedTotal = 0;
    PlotRecord* p = &view.plots[0];
    const double t[] = {90000, 100000, 106000, 106000, 103000, 112000};
    const double v[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 6, t, v), 0);
    ASSERT_EQ(p->count, 3u);
    EXPECT_EQ(p->x[0], 0.0);  // at the origin: kept as the first point
    EXPECT_DOUBLE_EQ(p->x[1], 0.1);
    EXPECT_DOUBLE_EQ(p->x[2], 0.2);
    EXPECT_EQ(p->y[2], 6);
    // A later point at the origin is not after it.
    const double again = 100000;
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 1, &again, v), 0);
    EXPECT_EQ(p->count, 3u);
}

TEST_F(AcqViewTest, ArraysGrowByTheNewCountPlusAThousand) {
    AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    view.runStart = 0;
    PlotRecord* p = &view.plots[0];
    std::vector<double> t(6001), v(6001);
    for (size_t i = 0; i < t.size(); ++i) t[i] = 1000.0 + static_cast<double>(i), v[i] = static_cast<double>(i);
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 1, t.data(), v.data()), 0);
    EXPECT_EQ(p->capacity, 1001u);
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 999, t.data() + 1, v.data() + 1), 0);
    EXPECT_EQ(p->capacity, 1001u);
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 1, t.data() + 1000, v.data() + 1000), 0);  // the 1001st
    EXPECT_EQ(p->capacity, 2002u);
    ASSERT_EQ(ACQ_AppendPoints(&view, p, 5000, t.data() + 1001, v.data() + 1001), 0);
    EXPECT_EQ(p->capacity, 8002u);
    ASSERT_EQ(p->count, 6001u);
    for (uint32_t i = 0; i < p->count; ++i) ASSERT_EQ(p->y[i], static_cast<double>(i));
    // The graph draws the view's arrays, not a copy.
    GraphPlotInfo info{};
    info.mask = VSLGP_DATA;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.data.x, p->x);
    EXPECT_EQ(info.data.count, p->count);
}

TEST_F(AcqViewTest, MovingWindowAndGrowingAxis) {
    AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    view.moveMode = 1;
    view.moveStep = 1;
    view.moveMin = 5;
    SetXAxis(0, 10);
    RunAt(9.0);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_EQ(XAxis().min, 0.0);
    EXPECT_EQ(XAxis().max, 10.0);
    RunAt(10.2);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_NEAR(XAxis().min, 1.2, 1e-3);
    EXPECT_NEAR(XAxis().max, 11.2, 1e-3);
    // A narrow axis is widened to the minimum width at its first move.
    SetXAxis(0, 2);
    RunAt(2.5);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_NEAR(XAxis().max - XAxis().min, 5.0, 1e-3);
    EXPECT_EQ(XAxis().min, 0.0);  // moved right so that it starts at 0
    // Zoomed: nothing moves.
    SetXAxis(3, 4);
    RunAt(30);
    ACQ_FollowAxes(&view, 1, 0, 1);
    EXPECT_EQ(XAxis().min, 3.0);
    EXPECT_EQ(XAxis().max, 4.0);

    view.moveMode = 0;
    view.resizeParam = 2;
    RunAt(0);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_EQ(XAxis().min, 0.0);
    EXPECT_NEAR(XAxis().max, 0.001, 1e-4);
    RunAt(3.0);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_NEAR(XAxis().max, 6.0, 1e-3);
    RunAt(5.0);
    ACQ_FollowAxes(&view, 1, 0, 0);
    EXPECT_NEAR(XAxis().max, 6.0, 1e-3);
}

TEST_F(AcqViewTest, ClockExcludesPausesAndMarksTakeThePauseMoment) {
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    ACQ_ClearData(&view);
    ACQ_StartClock(&view);
    view.runStart -= 60000;  // one minute of run time
    ACQ_PauseClock(&view);
    const double paused = ACQ_RunMinutes(&view, CLK_NowMs());
    Sleep(120);
    EXPECT_DOUBLE_EQ(ACQ_RunMinutes(&view, CLK_NowMs() + 50000), paused);
    EXPECT_GT(ACQ_PausedMinutes(&view, CLK_NowMs()), 0.0019);
    ASSERT_EQ(ACQ_AddMark(graph, &view, ACQ_RunMinutes(&view, CLK_NowMs()), MARK_MANUAL, 0, L"Manual", 3, &settings,
                          nullptr),
              0);
    EXPECT_DOUBLE_EQ(view.marks[0].time, paused);
    // Stopping while paused closes the pause at the stop.
    ACQ_StopClock(&view);
    view.status = 4;  // the main window sets the stop status
    EXPECT_GE(ACQ_PausedMinutes(&view, 0) * 60000.0, 120.0);
    EXPECT_EQ(view.clockRunning, 0);
    EXPECT_EQ(ACQ_SetStartTime(&view, 0), 1);
    EXPECT_EQ(view.pausedTotal, 0.0);
    EXPECT_EQ(ACQ_SetStartTime(nullptr, 5), 0);
}

TEST_F(AcqViewTest, MarksAreNumberedColouredAndCommented) {
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    settings.MarkFCColorMode = 0;
    const std::wstring longLabel(70, L'x');
    MarkRecord pair{};
    ASSERT_EQ(ACQ_AddMark(graph, &view, 1.0, MARK_FRACSTART, 123, longLabel.c_str(), 3, &settings, &pair), 0);
    EXPECT_EQ(std::wstring(view.marks[0].comment), std::wstring(58, L'x') + L"-123");
    EXPECT_EQ(view.marks[0].color, settings.MarkFCColor[0]);
    EXPECT_EQ(pair.type, static_cast<uint32_t>(MARK_FRACSTART));
    ACQ_AddMark(graph, &view, 1.5, MARK_FRACNEXT, 124, L"F", 3, &settings, &pair);
    ACQ_AddMark(graph, &view, 2.0, MARK_FRACNEXT, 125, L"F", 3, &settings, &pair);
    ACQ_AddMark(graph, &view, 2.5, MARK_FRACEND, 125, L"F", 3, &settings, &pair);
    EXPECT_EQ(view.marks[1].color, UTL_BlendColors(settings.MarkFCColor[1], 0, 0.9));
    EXPECT_EQ(view.marks[2].color, settings.MarkFCColor[2]);
    EXPECT_EQ(view.marks[3].color, settings.MarkFCColor[2]);
    EXPECT_EQ(view.fractionColour, 3u);
    EXPECT_STREQ(view.marks[3].comment, L"");
    ACQ_AddMark(graph, &view, 3.0, MARK_EXTERNAL, 0, nullptr, 3, &settings, nullptr);
    ACQ_AddMark(graph, &view, 3.1, MARK_EXTERNAL, 0, L"Inject", 3, &settings, nullptr);
    EXPECT_EQ(view.marks[5].param, 2u);
    EXPECT_STREQ(view.marks[5].comment, L"Inject-2");
    EXPECT_EQ(MarkCount(), 6);

    // Spans: an end after a start of its family draws one; without it none.
    GraphMarkInfo info{};
    MarkRecord end{};
    end.type = MARK_FRACEND;
    end.time = 4;
    MarkRecord none{};
    ACQ_BuildMarkObject(2, &end, &none, &settings, &info);
    EXPECT_FALSE(info.mask & VSLGM_STRIP);
    MarkRecord rstart{};
    rstart.type = MARK_RECSTART;
    rstart.time = 1;
    MarkRecord rpair{};
    ACQ_BuildMarkObject(2, &rstart, &rpair, &settings, &info);
    MarkRecord rnext{};
    rnext.type = MARK_RECNEXT;
    rnext.time = 2;
    ACQ_BuildMarkObject(2, &rnext, &rpair, &settings, &info);
    EXPECT_TRUE(info.mask & VSLGM_STRIP);
    EXPECT_EQ(info.stripStart, 1.0);
    EXPECT_EQ(rpair.time, 2.0);  // the next span starts here
    // Show mode 6: fraction and recycle marks hidden, others shown.
    ACQ_BuildMarkObject(6, &rnext, &rpair, &settings, &info);
    EXPECT_EQ(info.visible, 0);
    EXPECT_FALSE(info.mask & VSLGM_STRIP);
    ACQ_BuildMarkObject(6, &view.marks[4], nullptr, &settings, &info);
    EXPECT_EQ(info.visible, 1);
    ACQ_BuildMarkObject(4, &view.marks[0], nullptr, &settings, &info);
    EXPECT_STREQ(info.data.label, L"F123:1.000");
}

TEST_F(AcqViewTest, ValueTextsAndStopStatusTexts) {
    DeviceContext* d = AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    RunAt(1.0);
    const double now = CLK_NowMs();
    EXPECT_EQ(Text(0, now), L"n/a mAU");
    const double t[] = {now - 20000, now - 1000};
    const double v[] = {1.5, 537.7304};
    ACQ_AppendPoints(&view, &view.plots[0], 1, t, v);
    EXPECT_EQ(Text(0, now), L"n/a mAU");  // 20 s old
    ACQ_AppendPoints(&view, &view.plots[0], 1, t + 1, v + 1);
    EXPECT_EQ(Text(0, now), L"537.730 mAU");
    EXPECT_EQ(Text(0, now + 15000), L"n/a mAU");
    // A list signal: beyond the last text, and below -1, the last text.
    view.channels[1].kind = DPK_LIST;
    view.channels[1].listTexts = d->params[DEMO_STATUS].guid;
    double lt = now - 500, lv = 7;
    ACQ_AppendPoints(&view, &view.plots[1], 1, &lt, &lv);
    EXPECT_EQ(Text(1, now), L"Unknown mAU");
    view.plots[1].y[0] = 0.5;
    EXPECT_EQ(Text(1, now), L"Idle mAU");
    view.plots[1].y[0] = -1.5;
    EXPECT_EQ(Text(1, now), L"Unknown mAU");

    EXPECT_STREQ(ACQ_GetStopStatusText(2), L"(autostopped)");
    EXPECT_STREQ(ACQ_GetStopStatusText(4), L"(manually stopped)");
    EXPECT_STREQ(ACQ_GetStopStatusText(12), L"(unknown)");
    EXPECT_STREQ(ACQ_GetStopStatusText(10), L"");
    EXPECT_STREQ(ACQ_GetStopStatusText(11), L"");
}

// The timer writes the value texts every tick; a text that is already shown
// must not make the panel paint and be copied out again.
TEST_F(AcqViewTest, ValueTextsRepaintThePanelOnlyWhenOneChanged) {
    AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    HWND panel = CreateWindowExW(0, L"VslRectsClass", L"", WS_POPUP | WS_VISIBLE, 0, 320, 480, 40, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    windows_.push_back(panel);
    for (uint32_t i = 0; i < view.plotCount; ++i) SendMessageW(panel, VSLM_RECTS_INSERTBOX, static_cast<WPARAM>(-1), 0);
    RunAt(1.0);
    const double t = CLK_NowMs() - 1000, v = 12.5;
    ACQ_AppendPoints(&view, &view.plots[0], 1, &t, &v);
    auto valueOf = [&](WPARAM i) {
        RectsBox b{};
        SendMessageW(panel, VSLM_RECTS_GETBOX, i, reinterpret_cast<LPARAM>(&b));
        return std::wstring(b.value);
    };
    auto pending = [&] { return GetUpdateRect(panel, nullptr, FALSE) != FALSE; };
    struct Step {
        double value;  // NaN: no new point
        bool repaint;
    };
    const Step steps[] = {{NAN, true}, {NAN, false}, {NAN, false}, {13.75, true}, {13.75, false}};
    for (const Step& s : steps) {
        if (!std::isnan(s.value)) {
            const double at = CLK_NowMs() - 500;
            ACQ_AppendPoints(&view, &view.plots[0], 1, &at, &s.value);
        }
        EXPECT_EQ(ACQ_FillValueTexts(&view, panel), 0);
        EXPECT_EQ(pending(), s.repaint) << s.value;
        UpdateWindow(panel);
    }
    EXPECT_EQ(valueOf(0), Text(0, CLK_NowMs()));
    // A change made by someone else is still drawn by the next fill.
    SendMessageW(panel, VSLM_SETPROP, VSLP_RECTS_ROWS, 2);
    ACQ_FillValueTexts(&view, panel);
    EXPECT_TRUE(pending());
}

TEST_F(AcqViewTest, LiveDemoSignalsReachThePlotsAndTheGraphShowsThem) {
    DeviceContext* d = AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    ASSERT_EQ(DEV_Init(d, nullptr, 1, nullptr), 0);
    ParamValue rate{};
    rate.d = 100;
    ASSERT_EQ(d->ops.OpWrite(d, DEMO_RATE, &rate), 0);
    ACQ_ClearData(&view);
    ACQ_StartClock(&view);
    DEMO_ClockStart(d, view.runStart - 2.9 * 60000);  // the detector is at minute 2.9 of its peak program
    for (int i = 0; i < 10; ++i) {
        Sleep(60);
        ACQ_StoreSignalData(&view, &view.plots[0]);
        ACQ_StoreSignalData(&view, &view.plots[1]);
    }
    DEV_Deinit(d, nullptr);
    ASSERT_GT(view.plots[0].count, 30u);
    EXPECT_NEAR(static_cast<double>(view.plots[1].count), static_cast<double>(view.plots[0].count), 12);
    for (uint32_t i = 1; i < view.plots[0].count; ++i) ASSERT_GT(view.plots[0].x[i], view.plots[0].x[i - 1]);
    EXPECT_GT(view.plots[0].y[view.plots[0].count - 1], 1.0);  // on the flank of the peak at minute 3

    uint16_t state = MSTATE_READY;
    ASSERT_EQ(ACQ_ShowStatus(&view, &state, 1), 1);
    GraphTextInfo text{};
    wchar_t buffer[32] = L"";
    text.mask = VSLGT_VISIBLE | VSLGT_DATA;
    text.data.text = buffer;
    text.data.length = 32;
    SendMessageW(graph, VSLM_GRAPH_GETTEXT, static_cast<WPARAM>(view.statusTextIndex), reinterpret_cast<LPARAM>(&text));
    EXPECT_EQ(text.visible, 1);
    EXPECT_STREQ(buffer, L"READY");
    // Fixed data for the picture: two gaussian flanks and the status.
    for (int k = 0; k < 2; ++k) {
        PlotRecord& p = view.plots[k];
        p.count = 0;
        for (int i = 0; i < 200; ++i) {
            p.x[i] = i * 0.005;
            p.y[i] = (k + 1) * 100 * std::exp(-std::pow((i - 100) / 25.0, 2));
        }
        p.count = 200;
        GraphPlotData data{0, p.count, p.x, p.y};
        SendMessageW(graph, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&data));
    }
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, 0);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(graph)->grab().toImage(), "app/acq_view_ready"));
    state = MSTATE_RUNNING;
    ACQ_ShowStatus(&view, &state, 1);
    text.visible = -1;
    SendMessageW(graph, VSLM_GRAPH_GETTEXT, static_cast<WPARAM>(view.statusTextIndex), reinterpret_cast<LPARAM>(&text));
    EXPECT_EQ(text.visible, 0);
}

}  // namespace

namespace {

// The demo detector's clock for the preview test: it stands still until the
// test moves it on, so minutes of points take no real time.
std::atomic<double> g_previewNow{0};
std::atomic<int> g_previewReads{0};
std::thread::id g_previewThread;
double PreviewNow() {
    if (std::this_thread::get_id() != g_previewThread) g_previewReads.fetch_add(1);
    return g_previewNow.load();
}

class ReadyPreviewTest : public AcqViewTest {
protected:
    void SetUp() override {
        AcqViewTest::SetUp();
        DRV_SetTimeScale(0.01);  // the generator's passes 1 ms apart
        g_previewThread = std::this_thread::get_id();
        g_previewNow = CLK_NowMs();
        DEMO_SetClock(PreviewNow);
    }
    void TearDown() override {
        DEMO_SetClock(nullptr);
        DRV_SetTimeScale(1.0);
        AcqViewTest::TearDown();
    }
    // Moves the detector's clock on and waits for a whole generator pass.
    static void Step(double ms) {
        g_previewNow.store(g_previewNow.load() + ms);
        const int from = g_previewReads.load();
        const double end = CLK_NowMs() + 5000;
        while (g_previewReads.load() - from < 3 && CLK_NowMs() < end) Sleep(1);
    }
};

// Five minutes of the ready state fed through the initiated demo detector's
// own generator and queues, as the station takes them: every point is kept
// in time order, 0.1 s apart, out to minute 5 (nothing wraps or starts
// again). What the preview draws from them is the detector's idle signal:
// a 0.003 mAU wave with a 2-minute period under +-0.005 mAU of noise, so the
// y axis scaled to it spans about +-0.008 mAU and, once thousands of points
// share the width, the noise fills a band whose edges follow the wave.
TEST_F(ReadyPreviewTest, MinutesOfTheDemosIdleSignalAreKeptInTimeOrder) {
    DeviceContext* d = AddDemo();
    ASSERT_EQ(ACQ_Build(&view, &settings, &method), 0);
    ASSERT_EQ(DEV_Init(d, nullptr, 1, nullptr), 0);
    ASSERT_EQ(DEMO_GetState(d)->lampOn.load(), 1);  // "Initial lamp state" On
    ACQ_ClearData(&view);
    ACQ_StartClock(&view);
    view.runStart = view.pauseStart = view.lastResume = g_previewNow.load();
    DEMO_ClockReady(d, g_previewNow.load());
    for (int second = 0; second < 300; ++second) {
        Step(1000);
        ACQ_StoreSignalData(&view, &view.plots[0]);
        ACQ_StoreSignalData(&view, &view.plots[1]);
    }
    Step(0);
    ACQ_StoreSignalData(&view, &view.plots[0]);
    ACQ_StoreSignalData(&view, &view.plots[1]);
    DEV_Deinit(d, nullptr);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const PlotRecord& p = view.plots[k];
        EXPECT_NEAR(static_cast<double>(p.count), 3000.0, 2.0);
        ASSERT_GT(p.count, 2u);
        EXPECT_NEAR(p.x[p.count - 1], 5.0, 0.01);
        for (uint32_t i = 1; i < p.count; ++i) {
            ASSERT_NEAR(p.x[i] - p.x[i - 1], 0.1 / 60.0, 1e-6) << "point " << i;
            ASSERT_NEAR(p.y[i], 0.003 * std::sin(std::numbers::pi * p.x[i]), 0.0051) << "point " << i;
        }
    }
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 2, MAKELPARAM(0, 20));
    GraphAxisInfo y{};
    y.mask = VSLGA_MIN | VSLGA_MAX;
    SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    EXPECT_GT(y.min, -0.0095);
    EXPECT_LT(y.min, -0.0065);
    EXPECT_GT(y.max, 0.0065);
    EXPECT_LT(y.max, 0.0095);
}

}  // namespace
