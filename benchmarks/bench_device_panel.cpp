// The on-line panel's read-back of a 40-control panel, offscreen: every
// control refreshed through DUI_UpdatePanelControl (which sets a text only
// when it differs from the shown one), beside setting the same texts with
// SetWindowTextW every time; each round ends with the painting that the
// changed texts cause. Values are unchanged between rounds, as they
// mostly are between two periodic reads of an idle instrument.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_gui.h"

namespace {

constexpr int kControls = 40;

struct Panel {
    HWND owner = nullptr, panel = nullptr;
    DeviceContext* dev = nullptr;
    Panel() {
        static const bool started = [] {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            return PLT_InitGui(nullptr, nullptr) != 0;
        }();
        (void)started;
        dev = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
        dev->params = static_cast<ParamRecord*>(std::calloc(kControls, sizeof(ParamRecord)));
        dev->paramCount = kControls;
        for (int i = 0; i < kControls; ++i) {
            ParamRecord& r = dev->params[i];
            wchar_t name[16];
            PLT_swprintf(name, 16, L"Value %d", i);
            // Half integers, half doubles; read-outs, as most panel values are.
            DEV_InitParam(&r, name, L"", L"", DPF_RECORDED, i % 2 ? DVT_DOUBLE : DVT_INT);
            if (i % 2)
                r.val.d = 1.25 * i;
            else
                r.val.i = 1000 + i;
        }
        owner = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 560, 500, nullptr, nullptr, nullptr,
                                nullptr);
        panel = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 545, 480, owner, nullptr, nullptr,
                                nullptr);
        for (int i = 0; i < kControls; ++i)
            DUI_CreatePanelControl(panel, i, dev, static_cast<uint32_t>(i / 2) | (i % 2 ? DUI_PANEL_RIGHT : 0u));
        for (int i = 0; i < kControls; ++i) DUI_UpdatePanelControl(panel, i, dev, 0);
    }
    ~Panel() {
        DestroyWindow(owner);
        std::free(dev->params);
        std::free(dev);
    }
};

// What the window system does with the round's changes before the next
// read arrives: the changed edits are painted.
void Repaint(Panel& p) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    UpdateWindow(p.owner);
}

Panel& Shared() {
    static Panel p;
    return p;
}

void BM_PanelReadBack(benchmark::State& state) {
    Panel& p = Shared();
    for (auto _ : state) {
        for (int i = 0; i < kControls; ++i) benchmark::DoNotOptimize(DUI_UpdatePanelControl(p.panel, i, p.dev, 0));
        Repaint(p);
    }
    state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_PanelReadBack);

// Baseline: the same texts formatted and set unconditionally, then painted.
void BM_SetTextEveryTime(benchmark::State& state) {
    Panel& p = Shared();
    wchar_t text[64];
    for (auto _ : state) {
        for (int i = 0; i < kControls; ++i) {
            const ParamRecord& r = p.dev->params[i];
            if (r.type == DVT_DOUBLE)
                PLT_swprintf(text, 64, L"%.*f", 0, r.val.d);
            else
                PLT_swprintf(text, 64, L"%d", r.val.i);
            SetWindowTextW(GetDlgItem(p.panel, i), text);
        }
        Repaint(p);
    }
    state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_SetTextEveryTime);

}  // namespace
