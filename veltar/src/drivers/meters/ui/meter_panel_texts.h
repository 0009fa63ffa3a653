// What the refractive-index and fluorescence detectors' panels share: a
// control's text replaced only when it differs, so a poll tick that brings
// nothing new does not make the control flicker; and the start-up/stop page
// of a detector whose heater is all it sets at start and stop; and the panel
// of a bench meter that shows what it measures and its state.
#pragma once

#include <cstdint>

#include "drivers/common/ui/drv_page_slot.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text);

// "Start-up parameters" with the initial heat record and "Stop parameters"
// with the final one; slot is the page's own (one page of its kind is open at
// a time), keeping the device from WM_INITDIALOG.
INT_PTR MET_HeatStartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                                  int initialHeat, int finalHeat);

// A bench meter's panel: "Measure parameters" with the measured record and
// the state record below it, refreshed on every poll tick while it is shown.
struct MET_MeasurePanel {
    int paramCount;  // records the device's table needs at least
    int value, state;
    // Writes the value's texts; status is the value record's.
    void (*refresh)(HWND panel, DeviceContext* dev, uint32_t status);
    // The panel answers WM_CLOSE itself (the device window keeps it).
    bool keptOnClose;
};
INT_PTR MET_MeasurePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const MET_MeasurePanel& kind);
