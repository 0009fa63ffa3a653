#include "drivers/hash/ui/stream_panel.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/translate.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Controls marked so stay enabled when the on-line window disables a panel.
const wchar_t kPropEnable[] = L"PROPENABLE";

}  // namespace

void HASH_CreateBytePanel(HWND panel, DeviceContext* dev, const HashBytePanel& layout) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 1);
    DUI_CreatePanelControl(panel, layout.commandByte, dev, 0);
    DUI_CreateOperationBox(panel, dev, 3);
    // The operator sends the byte while the panel is otherwise disabled.
    for (int id : {layout.commandByte, DUI_OPSET_ID})
        if (HWND c = GetDlgItem(panel, id)) SetPropW(c, kPropEnable, reinterpret_cast<HANDLE>(1));
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0,
                         layout.measureRows);
    for (int i = 0; i < 2; ++i)
        DUI_CreatePanelControl(panel, layout.readings[i], dev, DUI_PANEL_RIGHT | layout.readingRows[i]);
}

bool HASH_BytePanelMessage(HWND panel, UINT message, WPARAM wParam, DeviceContext* dev, const HashBytePanel& layout) {
    switch (message) {
        case WM_TIMER:
            // The reader thread keeps the records; the panel only shows them.
            if (IsWindowVisible(panel))
                for (int i : layout.readings)
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[i])));
            return true;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == layout.commandByte) return true;
            if (id != DUI_OPSET_ID || HIWORD(wParam) != BN_CLICKED) return false;
            if (dev->actions && dev->actionCount > 0) {
                uint32_t byte = dev->params[layout.commandByte].val.u;
                if (HWND edit = GetDlgItem(panel, layout.commandByte); edit && UTL_GetValidatedValue(edit, &byte) == 0)
                    dev->params[layout.commandByte].val.u = byte;
                const LRESULT sel = SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_GETCURSEL, 0, 0);
                if (sel >= 0) DEV_PostAction(dev, layout.action, static_cast<int>(sel), GetParent(panel), OCM_RESULT);
            }
            return true;
        }
        case WM_DESTROY:
            for (int id : {layout.commandByte, DUI_OPSET_ID})
                if (HWND c = GetDlgItem(panel, id)) RemovePropW(c, kPropEnable);
            return false;
        default: return false;
    }
}

#endif
