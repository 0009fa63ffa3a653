// The trigger-table page shared by the serial and loop starters.
#include "drivers/virtual/starter_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/ui/settings_pages.h"
#include "devices/ui/trigger_table.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/translate.h"

namespace {
// Shows a starter's trigger words as a table on its settings page and reads the edited table back
// into the same records. WM_INITDIALOG ties the device to the page and creates the table under the
// id kTriggerTable; DUIM_READSETTINGS finds both again through the page and that id.
constexpr int kTriggerTable = 60;
}

INT_PTR STM_TriggerPageProc(HWND page, UINT message, WPARAM, LPARAM lParam, int firstRow, int rows, int groupRows) {
    switch (message) {
        case WM_INITDIALOG: {
            DeviceContext* dev = VIRT_KeepDevice(page, lParam);
            if (!dev) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Configuration of inputs"), 0, 0, 2, groupRows, 4000);
            // Without records the page shows only its group box, and params is not indexed.
            if (ACQ_HasParams(dev)) {
                if (HWND table = DUI_CreateTriggerTable(page, kTriggerTable, rows, nullptr, 0, 0))
                    DUI_ShowTriggerTable(table, &dev->params[firstRow], rows);
            }
            return FALSE;
        }
        case DUIM_READSETTINGS: {
            DeviceContext* dev = VIRT_WindowDevice(page);
            if (ACQ_HasParams(dev)) DUI_ReadTriggerTable(GetDlgItem(page, kTriggerTable), &dev->params[firstRow], rows);
            return TRUE;
        }
        default: return FALSE;
    }
}

#endif
