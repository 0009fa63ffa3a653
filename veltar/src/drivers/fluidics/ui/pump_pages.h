// The pumps' settings pages and on-line panels, one body for all of them:
// each pump gives its pages and its panel as tables (the records in their
// groups and rows) and hooks for what only it does (its own buttons, its
// poll cycle, the texts it shows for some records, edits whose values hang
// together). Built only with the user-interface layer.
#pragma once

#if VELTAR_DRIVER_PAGES

#include <cstdint>

#include "devices/device_context.h"
#include "drivers/common/ui/drv_page_slot.h"

// A record's control on a settings page: class 0 takes the control from the
// record's kind; a caption replaces the record's label.
struct PumpPageRow {
    int record;
    int controlClass;
    const wchar_t* caption;
};

struct PumpPages {
    // The group "Writable parameters", one record a row.
    const int* writable;
    int writableCount;
    // "Start-up parameters" in the first column, "Stop parameters" in the second.
    PumpPageRow start, stop;
    // An edit of the writable page that the user left: true when the pump
    // worked it out itself (the common handling is skipped).
    bool (*editLeft)(HWND page, DeviceContext* dev, int id);
    // A message of the pump's own to its writable page: true when handled.
    bool (*message)(HWND page, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam);
};

// The pages' procedures; `kept` is the pump's own slot that holds the
// device of its open page (one page of a kind open at a time).
INT_PTR FLU_PumpParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& kept,
                          const PumpPages& pages);
INT_PTR FLU_PumpStartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& kept,
                              const PumpPages& pages);

struct PumpPanelGroup {
    const wchar_t* caption;
    uint32_t row;  // with DUI_PANEL_RIGHT or DUI_PANEL_FULL
    int rows;
};
struct PumpPanelControl {
    int record;
    uint32_t row;
};

struct PumpPanel {
    const PumpPanelGroup* groups;
    int groupCount;
    const PumpPanelControl* controls;
    int controlCount;
    uint32_t operationRow;
    // The pump's controls beyond its records' (before the common body scales
    // the panel); null: none.
    void (*build)(HWND panel, DeviceContext* dev);
    // One tick of the panel's timer `timer` (1 live, 2 idle).
    void (*tick)(HWND panel, DeviceContext* dev, WPARAM timer);
    // A message the pump handles before the common body: true with *result
    // when the common body is not to see it.
    bool (*handle)(HWND panel, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result);
};

INT_PTR FLU_PumpPanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const PumpPanel& layout);

// A pump's three dialog procedures, PREFIX_ParamPageProc,
// PREFIX_StartStopPageProc and PREFIX_PanelProc, on the bodies above with
// its tables; each page kind keeps its own device.
#define FLU_PUMP_PROCEDURES(PREFIX, PAGES, PANEL)                                                      \
    INT_PTR PREFIX##_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {            \
        static DRV_PageSlot s_slot;                                                                    \
        return FLU_PumpParamPage(page, message, wParam, lParam, s_slot, PAGES);                        \
    }                                                                                                  \
    INT_PTR PREFIX##_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {        \
        static DRV_PageSlot s_slot;                                                                    \
        return FLU_PumpStartStopPage(page, message, wParam, lParam, s_slot, PAGES);                    \
    }                                                                                                  \
    INT_PTR PREFIX##_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {               \
        return FLU_PumpPanel(panel, message, wParam, lParam, PANEL);                                   \
    }

// The device a panel keeps in its user data.
DeviceContext* FLU_PanelDevice(HWND panel);
// A record's control refreshed from its stored value and status.
void FLU_PanelRefresh(HWND panel, DeviceContext* dev, int record);
// A record read on the request worker, its control refreshed when it is back.
void FLU_PanelRead(HWND panel, DeviceContext* dev, int record);
// Whether the measurement timer reads signal `signal` (so the panel only shows it).
bool FLU_SignalMeasured(const DeviceContext* dev, int signal);
// A control's status word kept (grey text when non-zero) and its text set
// only when it differs, so that a tick bringing nothing new does not flicker.
// False when the text stayed.
bool FLU_ShowText(HWND control, uint32_t status, const wchar_t* text);
// A write of the pump's own from the panel: the result to the panel's parent.
void FLU_PanelWrite(HWND panel, DeviceContext* dev, int record, const ParamValue& value);
// A push button of the pump's own (default GUI font).
HWND FLU_PanelButton(HWND panel, int id, const wchar_t* text, int x, int y, int w, int h);

// A program table's grid (a pump's gradient, a collector's valve times)
// emptied to columns x rows: selectable column headers, row headers 40 wide
// in a regular font (the rows' texts are the caller's).
void FLU_SetupProgramGrid(HWND grid, int columns, int rows);

#endif
