// The trigger-table page shared by the serial and loop starters.
#include "drivers/virtual/ui/starter_pages.h"

#if VELTAR_DRIVER_PAGES

#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "devices/ui/settings_pages.h"
#include "devices/ui/trigger_table.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/translate.h"

namespace {
// Fills a trigger-table settings page and an on-line panel whose geometry comes from a
// StarterPanel. Both store the device with their window during WM_INITDIALOG and look it up again
// on later messages. On the page, settings go from the parameter records into the table at
// creation and back on DUIM_READSETTINGS. On the panel, the timer peeks at the record statuses and
// sends DUIM_UPDATECONTROL to the panel itself; the inputs record is drawn here and what is not
// handled here goes on to DUI_PanelProc.
constexpr int kTriggerTable = 60;
constexpr int kInLabels = 5000;
// Both ids are bases to which the input number is added, so a panel can hold at most 20 inputs
// before label ids run into box ids.
constexpr int kInBoxes = 5020;

void PanelChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, 20, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
}

// Bit i drives box i: a value of 5 checks boxes 0 and 2 and clears the others. Clearing matters as
// much as checking, since the same boxes are reused for every new value.
void BoxesFromBits(HWND panel, int count, uint32_t bits) {
    for (int i = 0; i < count; ++i)
        CheckDlgButton(panel, kInBoxes + i, (bits >> i) & 1u ? BST_CHECKED : BST_UNCHECKED);
}
}  // namespace

INT_PTR STM_TriggerPageProc(HWND page, UINT message, WPARAM, LPARAM lParam, int firstRow, int rows, int groupRows) {
    switch (message) {
        case WM_INITDIALOG: {
            DeviceContext* dev = VIRT_KeepDevice(page, lParam);
            if (!dev) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Configuration of inputs"), 0, 0, 2, groupRows, 4000);
            if (DRV_HasParams(dev)) {
                if (HWND table = DUI_CreateTriggerTable(page, kTriggerTable, rows, nullptr, 0, 0))
                    DUI_ShowTriggerTable(table, &dev->params[firstRow], rows);
            }
            return FALSE;
        }
        case DUIM_READSETTINGS: {
            DeviceContext* dev = VIRT_WindowDevice(page);
            // The table was only created if the device had its parameters at that time, so storing
            // checks for them again before it touches params.
            if (DRV_HasParams(dev)) DUI_ReadTriggerTable(GetDlgItem(page, kTriggerTable), &dev->params[firstRow], rows);
            return TRUE;
        }
        default: return FALSE;
    }
}

INT_PTR STM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const StarterPanel& layout) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            // The lookup above the switch ran before the window had its device, so dev is taken
            // afresh from lParam here.
            dev = VIRT_KeepDevice(panel, lParam);
            const bool table = DRV_HasParams(dev);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, layout.groupRows);
            if (table) DUI_CreatePanelControl(panel, layout.inputsIndex, dev, 0);
            for (int i = 0; i < layout.inputCount && (table || layout.labelsWithoutDevice); ++i) {
                // Multiplying before dividing spreads the rounding over the row: with 5 inputs,
                // input 4 starts 832 / 5 = 166 pixels in, while four steps of 208 / 5 = 41 would
                // reach only 164.
                const int x = layout.labelDx ? layout.labelX0 + layout.labelDx * i
                                             : layout.labelX0 + i * 208 / layout.inputCount;
                wchar_t text[16];
                std::swprintf(text, 16, L"In%d", i + 1);
                PanelChild(panel, L"STATIC", text, SS_LEFT, kInLabels + i, x, 52, layout.labelWidth);
                if (!table) continue;
                // The caption is the weight of the input's bit (1, 2, 4, 8 and so on), so the
                // captions of the checked boxes add up to the number in the inputs control.
                std::swprintf(text, 16, L"%d", 1 << i);
                // BS_CHECKBOX, unlike the automatic style, does not toggle on a click; the state
                // changes only through BoxesFromBits.
                PanelChild(panel, L"BUTTON", text, BS_CHECKBOX | WS_TABSTOP, kInBoxes + i, x, 68, layout.labelWidth);
                UTL_SetReadOnlyEdit(GetDlgItem(panel, kInBoxes + i));
            }
            if (table) {
                BoxesFromBits(panel, layout.inputCount, static_cast<uint32_t>(dev->params[layout.inputsIndex].val.d));
                const uint32_t row = layout.secondRow;
                if (layout.secondGroup) DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(layout.secondGroup), row, 1);
                DUI_CreatePanelControl(panel, layout.secondIndex, dev, row);
            }
            break;
        }
        case WM_TIMER:
            // A hidden panel skips the refresh, and the message then goes on to DUI_PanelProc.
            if (DRV_HasParams(dev) && IsWindowVisible(panel)) {
                for (int r : {layout.inputsIndex, layout.secondIndex})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (static_cast<int>(wParam) == layout.inputsIndex && DRV_HasParams(dev)) {
                HWND control = GetDlgItem(panel, layout.inputsIndex);
                // The status is set before the text comparison, so it also changes while the
                // number stays the same.
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                const double v = dev->params[layout.inputsIndex].val.d;
                wchar_t text[32];
                std::swprintf(text, 32, L"%.0f", v);
                // Text and boxes are rewritten together and only when the number differs, which
                // spares needless redrawing on each timer tick.
                if (UTL_WindowTextDiffers(control, text)) {
                    SetWindowTextW(control, text);
                    BoxesFromBits(panel, layout.inputCount, static_cast<uint32_t>(v));
                }
                return TRUE;
            }
            break;
        case WM_DESTROY:
            // Undoes UTL_SetReadOnlyEdit for each box. The boxes are missing when the panel was
            // built without parameters, hence the lookup; DUI_PanelProc still gets the message
            // afterwards.
            for (int i = 0; i < layout.inputCount; ++i)
                if (HWND box = GetDlgItem(panel, kInBoxes + i)) UTL_ClearReadOnlyEdit(box);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
