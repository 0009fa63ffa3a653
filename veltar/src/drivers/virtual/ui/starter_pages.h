// The settings pages of the starter units whose inputs are their trigger
// rows in order (no input column).
#pragma once

#if VELTAR_DRIVER_PAGES

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

// The trigger table of `rows` inputs ("t_confi0" at record `firstRow`) in a
// "Configuration of inputs" group of groupRows rows; the table is read back
// on storing. Answers FALSE to everything else: such a page has no other
// settings.
INT_PTR STM_TriggerPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, int firstRow, int rows,
                            int groupRows);

// The on-line panel of a starter: "Measure parameters" with the "Inputs"
// control, one label "In<n>" and one read-only box per input under it, and a
// second record (the voltage or the measured rate), either in that group or
// in a "Status parameters" group of its own.
struct StarterPanel {
    int inputsIndex;
    int inputCount;
    int groupRows;
    int labelX0, labelDx, labelWidth;  // labelDx 0: x = labelX0 + i * 208 / inputCount
    int labelsWithoutDevice;
    int secondIndex;
    uint32_t secondRow;
    const wchar_t* secondGroup;  // null: in the measure group
};
INT_PTR STM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const StarterPanel& layout);

#endif
