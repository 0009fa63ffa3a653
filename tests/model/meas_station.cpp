/*
 * Sets up what the measured-data tests run against: a window procedure that plays the graph,
 * program settings swapped in for a while, and a method with labelled test detectors beside an
 * acquisition view. AddPlot, Acquire and AddMark grow the view with blocks from the C allocator,
 * and FreeView gives back with free whatever the view still holds. The window procedure reaches
 * the current GraphStub through one file-wide pointer, so only one stub may be alive at a time.
 */
#include "model/meas_station.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "foundation/clock.h"

namespace meastest {
namespace {

GraphStub* g_stub = nullptr;

LRESULT CALLBACK GraphProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages sent while CreateWindowExW runs arrive before g_stub is set, so they must fall
    // through to DefWindowProcW.
    if (g_stub && msg == VSLM_GRAPH_FINDOBJECT) {
        if (wParam != VSLGO_PLOT) return -1;
        // The answer is the position in objects: with ids {100, 101}, an lParam of 101 gives 1. An
        // unknown id gives -1.
        for (size_t i = 0; i < g_stub->objects.size(); ++i)
            if (g_stub->objects[i] == static_cast<uint32_t>(lParam)) return static_cast<LRESULT>(i);
        return -1;
    }
    if (g_stub && msg == VSLM_GRAPH_SETPLOTDATA) {
        g_stub->setData.push_back({wParam, *reinterpret_cast<const GraphPlotData*>(lParam)});
        return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

GraphStub::GraphStub() {
    // The static runs the registration once per process; registering the same class name again
    // would fail.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = GraphProc;
        wc.lpszClassName = L"MeasGraphStub";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    wnd_ = CreateWindowExW(0, L"MeasGraphStub", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_NE(wnd_, nullptr);
    g_stub = this;
}

GraphStub::~GraphStub() {
    // Cleared first, so messages sent during DestroyWindow no longer reach a stub that is going
    // away.
    g_stub = nullptr;
    if (wnd_) DestroyWindow(wnd_);
}

SettingsScope::SettingsScope() : settings_(std::make_unique<ProgramSettings>()) {
    SET_InitRecord(settings_.get());
    previous_ = SET_SetCurrent(settings_.get());
}

SettingsScope::~SettingsScope() {
    // The earlier settings go back before the record is freed, so the current pointer is not left
    // on a freed record.
    SET_SetCurrent(previous_);
    SET_FreeRecord(settings_.get());
}

Station::Station(int devices) : method(std::make_unique<MethodRecord>()) {
    CLK_Init();
    *method = MethodRecord{};
    EXPECT_EQ(MTH_Init(method.get()), 0);
    std::wcscpy(method->path, L"/methods/test.mxl");
    for (int i = 0; i < devices; ++i) {
        DeviceContext* dev = DEV_CreateByName(L"TDET");
        EXPECT_NE(dev, nullptr);
        // EXPECT_NE records the failure and goes on, and the fatal ASSERT forms cannot be used in
        // a constructor, so a null device is skipped here.
        if (!dev) continue;
        wchar_t label[16];
        std::swprintf(label, 16, L"Det%d", i + 1);
        DEV_SetLabel(dev, label);
        // Four strings, each with its own terminator. They are copied by array size because wcscpy
        // would stop after "TD-1".
        static const wchar_t kId[] = L"TD-1\0rev B\0fw 2.0\0SN42\0";
        std::wmemcpy(dev->id, kId, sizeof kId / sizeof kId[0]);
        std::wcscpy(dev->cid, L"COM3:9600:8:None:1");
        EXPECT_EQ(DEV_AddToList(dev, &method->devices), 0);
    }
}

Station::~Station() {
    FreeView();
    MTH_Clear(method.get());
}

void Station::AddPlot(const wchar_t* label, int channel, uint32_t n, double base, uint32_t spare) {
    const uint32_t i = view.plotCount;
    view.plots = static_cast<PlotRecord*>(std::realloc(view.plots, (i + 1) * sizeof(PlotRecord)));
    PlotRecord& p = view.plots[i];
    p = PlotRecord{};
    std::wcscpy(p.label, label);
    std::wcscpy(p.legend, label);
    std::wcscpy(p.quantity, L"voltage");
    std::wcscpy(p.unit, L"mV");
    p.type = 1;
    p.flags = 0x10;
    p.style = VSL_DefaultPlotStyle();
    p.style.lineColor = 0x0000CC + i;
    p.sc_xm = p.sc_ym = 1.0;
    p.graphObject = 100 + i;
    p.viewState = 7;
    p.capacity = n + spare;
    // One block holds both halves. With n = 5 and spare = 3 the capacity is 8, so y starts at x +
    // 8; only x may be passed to free.
    p.x = static_cast<double*>(std::calloc(2 * p.capacity, sizeof(double)));
    p.y = p.x + p.capacity;
    p.count = n;
    for (uint32_t k = 0; k < n; ++k) {
        p.x[k] = k / 60.0;
        p.y[k] = base + k;
    }
    graph.objects.push_back(p.graphObject);
    ++view.plotCount;
    if (channel >= 0) {
        view.channels = static_cast<AcqChannel*>(std::realloc(view.channels, (i + 1) * sizeof(AcqChannel)));
        // Channels pair with plots by index, so plots with a device are added before those without
        // one.
        view.channels[i] = AcqChannel{};
        view.channels[i].device = method->devices.items[channel];
        view.channelCount = i + 1;
    }
}

void Station::Acquire(uint32_t i, uint32_t n) {
    PlotRecord& p = view.plots[i];
    // If 5 points sit in 8 slots and 6 more come, 11 are needed and the capacity becomes 22. The
    // halves are copied separately because the place of y depends on the capacity. Pointers into
    // the old block end here.
    if (p.count + n > p.capacity) {
        const uint32_t cap = (p.count + n) * 2;
        auto* block = static_cast<double*>(std::calloc(2 * cap, sizeof(double)));
        std::memcpy(block, p.x, p.count * sizeof(double));
        std::memcpy(block + cap, p.y, p.count * sizeof(double));
        std::free(p.x);
        p.x = block;
        p.y = block + cap;
        p.capacity = cap;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = p.count + k;
        p.x[at] = at / 60.0;
        p.y[at] = 1000.0 * (i + 1) + at;
    }
    p.count += n;
}

void Station::AddMark(uint32_t type, uint32_t param, double time) {
    const uint32_t j = view.markCount;
    view.marks = static_cast<MarkRecord*>(std::realloc(view.marks, (j + 1) * sizeof(MarkRecord)));
    view.marks[j] = MarkRecord{};
    view.marks[j].type = type;
    view.marks[j].param = param;
    view.marks[j].time = time;
    view.marks[j].color = 0x123456;
    std::swprintf(view.marks[j].comment, CH_COMMENT_LEN, L"mark %u", j);
    ++view.markCount;
}

void Station::FreeView() {
    // A plot whose block was taken over has a null x, which free ignores.
    for (uint32_t i = 0; i < view.plotCount && view.plots; ++i) std::free(view.plots[i].x);
    std::free(view.plots);
    std::free(view.marks);
    std::free(view.channels);
    // The emptied view makes a second call harmless, such as the destructor's after a test's own.
    view = AcqView{};
}

LocalTimeTz Stamp(uint16_t y, uint16_t mo, uint16_t dow, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                  uint16_t ms, int32_t bias, int32_t dst) {
    LocalTimeTz t{};
    // The day of the week comes before the day: 2024, 3, 2, 5 is Tuesday, 5 March 2024.
    t.time = {y, mo, dow, d, h, mi, s, ms};
    t.bias = bias;
    t.daylightBias = dst;
    return t;
}

}  // namespace meastest
