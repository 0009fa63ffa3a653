// The method dialog's time-table grid, offscreen: opening a control program
// of 1,000 rows in the grid (filled from the configuration and painted),
// scrolling it to the end and sorting it by time, beside the same grid with
// 10 rows. What the grid shows costs the same for both; what differs is the
// work that follows the table's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "methoddlg/time_table_grid.h"
#include "model/control_config.h"
#include "platform/core/resources.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

void StartOnce() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_TABLE);
        return true;
    }();
    (void)started;
}

// Three program columns (double, unsigned, signed) and rows 0.1 min apart,
// their times given in reverse so that the sort has the whole table to move.
struct Program {
    ControlConfig c{};
    explicit Program(uint32_t rows) {
        CTL_Init(&c);
        const struct {
            const wchar_t* name;
            uint32_t type;
        } columns[] = {{L"Flow", DVT_DOUBLE}, {L"Valve", DVT_UINT}, {L"Mode", DVT_INT}};
        for (const auto& k : columns) {
            TableColumn col{};
            std::wcscpy(col.descr, k.name);
            col.vartype = k.type;
            col.varprec = 2;
            CTL_InsertColumn(&c, 0xFFFFFFFFu, &col);
        }
        for (uint32_t i = 0; i < rows; ++i) {
            CTL_InsertRow(&c, i, 0.1 * (rows - i), CTLROW_NORMAL, 0, nullptr);
            const double flow = 0.5 + (i % 7) * 0.25;
            uint64_t cell;
            std::memcpy(&cell, &flow, sizeof cell);
            CTL_SetCell(&c, i, 0, static_cast<uint32_t>(cell), static_cast<uint32_t>(cell >> 32));
            CTL_SetCell(&c, i, 1, i % 4, 0);
        }
    }
    ~Program() { CTL_Clear(&c, 0); }
};

struct Grid {
    HWND hwnd = nullptr;
    ItemList* store = nullptr;
    Grid() {
        StartOnce();
        hwnd = CreateWindowExW(0, L"VslTableClass", L"Time table", WS_POPUP | WS_VISIBLE, 0, 0, 640, 300, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        store = LST_Create(MDL_FreeListItem);
    }
    ~Grid() {
        DestroyWindow(hwnd);
        LST_Destroy(store);
    }
    void Paint() {
        SendMessageW(hwnd, VSLM_TABLE_REDRAW, 0, 0);
        UpdateWindow(hwnd);
    }
};

// Opens the program in the grid, scrolls to the last row and sorts by time,
// each step painted as the page would show it.
template <uint32_t Rows>
void OpenScrollSort(benchmark::State& state) {
    Program program(Rows);
    Grid grid;
    for (auto _ : state) {
        LST_Clear(grid.store);
        MDL_SetAutoSortFlag(0);
        MDL_FillTimeTableGrid(grid.hwnd, &program.c, nullptr, grid.store);
        grid.Paint();
        SendMessageW(grid.hwnd, WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
        grid.Paint();
        MDL_SetAutoSort(grid.hwnd, 1);
        grid.Paint();
    }
    state.SetLabel(std::to_string(Rows) + " rows");
}
void BM_TimeTable_1000Rows(benchmark::State& state) { OpenScrollSort<1000>(state); }
void BM_TimeTable_10Rows(benchmark::State& state) { OpenScrollSort<10>(state); }
BENCHMARK(BM_TimeTable_1000Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeTable_10Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
