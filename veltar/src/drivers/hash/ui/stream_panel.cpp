/*
 * Serves any panel that a HashBytePanel describes: the layout comes in with each call, so nothing
 * about a particular device is kept here. HASH_CreateBytePanel has to run first, because
 * HASH_BytePanelMessage finds the controls by the record indexes used there and removes the window
 * properties set there. Readings go from the parameter records to the controls on a timer tick;
 * the command byte goes the other way, from its edit to its record and out through a posted
 * action.
 */
#include "drivers/hash/ui/stream_panel.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Controls marked so stay enabled when the on-line window disables a panel.
const wchar_t kPropEnable[] = L"PROPENABLE";

}  // namespace

void HASH_CreateBytePanel(HWND panel, DeviceContext* dev, const HashBytePanel& layout) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 1);
    // The record's index doubles as the control's id, which is how GetDlgItem finds the edit here
    // and in HASH_BytePanelMessage.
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
        // A hidden panel skips the updates, yet the tick still counts as handled.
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
                // Starts from the stored byte. The record changes only when the edit exists and
                // its text validates; otherwise the earlier byte stays in force.
                uint32_t byte = dev->params[layout.commandByte].val.u;
                if (HWND edit = GetDlgItem(panel, layout.commandByte); edit && UTL_GetValidatedValue(edit, &byte) == 0)
                    dev->params[layout.commandByte].val.u = byte;
                const LRESULT sel = SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_GETCURSEL, 0, 0);
                // CB_GETCURSEL gives -1 when no operation is selected, and then nothing is posted.
                // The byte is stored before this point, so the action finds it in the record.
                if (sel >= 0) DEV_PostAction(dev, layout.action, static_cast<int>(sel), GetParent(panel), OCM_RESULT);
            }
            return true;
        }
        case WM_DESTROY:
            // Properties have to be removed before their window goes; at WM_DESTROY the child
            // controls still exist. False lets the caller do its own cleanup as well.
            for (int id : {layout.commandByte, DUI_OPSET_ID})
                if (HWND c = GetDlgItem(panel, id)) RemovePropW(c, kPropEnable);
            return false;
        default: return false;
    }
}

void HASH_SetTextWhenDiffers(HWND control, const wchar_t* text) {
    if (!control) return;
    wchar_t shown[260] = {};
    // At most 259 characters are fetched, so a longer text compares as different and is set on
    // each call.
    GetWindowTextW(control, shown, 260);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
}

void HASH_ShowFaultSet(HWND panel, DeviceContext* dev, int record, size_t bytes, const wchar_t* title,
                       const wchar_t* (*text)(uint32_t),
                       int (*show)(HWND, const uint8_t*, size_t, const wchar_t*, const wchar_t* (*)(uint32_t))) {
    const ParamRecord& rec = dev->params[record];
    if (!rec.val.blob.data || rec.val.blob.len < bytes) return;
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t caption[260];
    PLT_swprintf(caption, 260, L"%s (SN %s)", TR_TranslateDevText(title), items[3]);
    // A copy loaded byte by byte: the reader thread stores the set meanwhile.
    uint8_t copy[8] = {};
    const auto* from = static_cast<const uint8_t*>(rec.val.blob.data);
    // Each byte is read whole, but the set may mix old and new bytes if the reader stores in
    // between. The cast is there because atomic_ref takes a non-const object; the byte is only
    // loaded.
    for (size_t i = 0; i < bytes && i < sizeof copy; ++i)
        copy[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(from[i])).load(std::memory_order_relaxed);
    show(panel, copy, bytes < sizeof copy ? bytes : sizeof copy, caption, text);
}

#endif
