// One scan redrawn in the MOLA and in the QOZ scan window, offscreen: the refresh that a
// finished scan read asks for (kind check, flagged points split into their
// markers, four channel labels, the curve handed over by reference, the
// "Error" text) and the paint of the window with its MIN/MAX overlay,
// beside handing the same 601 points straight to a bare graph control of
// the same size and painting it, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/ui/mola_scan_window.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr int kPoints = 601;  // a DAD600 model over 200..800 nm
constexpr int kScanData = 98;
constexpr int kWidth = 820, kHeight = 520;

void StartGui() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const bool ok = PLT_InitGui(nullptr, nullptr) != 0;
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        return ok;
    }();
    (void)started;
}

void Flush(HWND window) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    UpdateWindow(window);
}

struct Scene {
    DeviceContext* dev = nullptr;
    // The driver's buffers and the baseline's copy of the same points.
    void Fill(double* sx, double* sy, uint8_t* flags) {
        for (int i = 0; i < kPoints; ++i) {
            x[i] = sx[i] = 200 + i;
            y[i] = sy[i] = 800 * std::exp(-((i - 250) * (i - 250)) / 4000.0);
            flags[i] = uint8_t(i % 97 == 0 ? 1 + i % 3 : 0);
        }
    }
    HWND scan = nullptr, holder = nullptr, bare = nullptr;
    double x[kPoints], y[kPoints];
    int scanData = kScanData;
    explicit Scene(bool qoz = false) {
        StartGui();
        if (qoz) {
            // A QOZDAD800-S: the scan in the block of "t_scandata".
            dev = DEV_Create(QOZ_Create);
            dev->params[QOZ_P_MODEL].val.u = 11;
            QozScanData* scanBlock = QOZ_ScanData(dev);
            Fill(scanBlock->x, scanBlock->y, scanBlock->flag);
            scanBlock->storedKind = 0;
            dev->params[QOZ_P_SCANSIZE].val.u = kPoints;
            scanData = QOZ_P_SCANDATA;
            scan = QOZ_CreateScanWindow(dev, nullptr);
        } else {
            dev = DEV_Create(MOLA_Create);
            dev->params[MOLA_P_MODEL].val.u = 6;  // DAD600-4
            MolaPrivate* mp = MOLA_Private(dev);
            Fill(mp->scanX, mp->scanY, mp->scanFlag);
            mp->scanCount = kPoints;
            mp->scanKind = 0;
            scan = MOLA_CreateScanWindow(dev, nullptr);
        }
        SetWindowPos(scan, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_SHOWWINDOW);
        // The bare graph is a child of a window of the same size, where the
        // scan window has its own.
        RECT g{};
        HWND own = GetDlgItem(scan, MOLA_SCAN_GRAPH);
        GetWindowRect(own, &g);
        MapWindowPoints(nullptr, scan, reinterpret_cast<POINT*>(&g), 2);
        holder = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                 nullptr, nullptr);
        bare = CreateWindowExW(0, L"VslGraphClass", L"", WS_CHILD | WS_VISIBLE, g.left, g.top, g.right - g.left,
                               g.bottom - g.top, holder, nullptr, nullptr, nullptr);
        GraphPlotInfo plot{};
        plot.mask = VSLGP_VISIBLE | VSLGP_LINE;
        plot.visible = 1;
        plot.lineColor = 0xCC0000;
        plot.lineWidth = 0.6;
        SendMessageW(bare, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&plot));
        // Dressed as the window dresses its graph: no frame, title or legend,
        // the same fixed axes.
        for (int prop : {VSLP_GRAPH_BORDER, VSLP_GRAPH_MARGIN, VSLP_GRAPH_TITLEVISIBLE, VSLP_GRAPH_LEGEND})
            SendMessageW(bare, VSLM_SETPROP, WPARAM(prop), 0);
        GraphAxisInfo axis{};
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        axis.min = 200;
        axis.max = 800;
        SendMessageW(bare, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
        axis.min = -100;
        axis.max = 1200;
        SendMessageW(bare, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
        Flush(scan);
    }

    ~Scene() {
        DestroyWindow(scan);
        DestroyWindow(holder);
        DEV_Free(dev);
    }
};

void ScanWindowRedraw(benchmark::State& state, bool qoz) {
    // Made and taken down within the benchmark: no window may outlive the
    // GUI's own teardown at exit.
    Scene s(qoz);
    HWND graph = GetDlgItem(s.scan, MOLA_SCAN_GRAPH);
    for (auto _ : state) {
        SendMessageW(s.scan, DUIM_UPDATECONTROL, WPARAM(s.scanData), 0);
        Flush(s.scan);
        UpdateWindow(graph);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_ScanWindowRedraw(benchmark::State& state) { ScanWindowRedraw(state, false); }
BENCHMARK(BM_ScanWindowRedraw);
void BM_QozScanWindowRedraw(benchmark::State& state) { ScanWindowRedraw(state, true); }
BENCHMARK(BM_QozScanWindowRedraw);

// Baseline: the same points given to the graph by reference and painted.
void BM_BareGraphRedraw(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        GraphPlotData data{0, kPoints, s.x, s.y};
        SendMessageW(s.bare, VSLM_GRAPH_SETPLOTDATA, 0, reinterpret_cast<LPARAM>(&data));
        SendMessageW(s.bare, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        Flush(s.holder);
        UpdateWindow(s.bare);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_BareGraphRedraw);

}  // namespace
