/*
 * Builds and runs the windows that drivers describe in tables: a page of writable parameters, a
 * page of start-up and stop keys, and an on-line panel. The two pages obtain their device through
 * the driver's slot on every message, while the panel keeps it in its window's user data from
 * WM_INITDIALOG on. On the parameter page and the panel a control's id is its record number, which
 * links lists, edits and update messages to records. Timer ticks on the panel post reads or resend
 * stored values, and both reach the controls as DUIM_UPDATECONTROL. Messages not handled here go
 * to the generic procedures, except on the start and stop page, which answers for itself.
 */
#include "drivers/dollar/ui/dollar_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_jobs.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"

namespace {

// The largest number the delay edit accepts.
constexpr uint32_t kMaxDelay = 60000;

// Creates a visible child control. For a child window the menu argument carries the control id.
// The GUI font has to be set by message, since a new control otherwise draws in the system font.
// Positions are unscaled pixels; the page scales its children once all exist.
HWND Child(HWND page, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id, int x, int y,
           int w, int h) {
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, page,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

bool Checked(HWND page, int id) { return SendDlgItemMessageW(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Enables the followers by the master's mark, and the edit only while both the master and the
// azero box are checked. Only the enabling changes: a disabled box keeps its mark, which is still
// stored and reappears unchanged when the master is checked again.
void ApplyRule(HWND page, const DollarStartStopLayout& layout) {
    if (!layout.master) return;
    const bool master = Checked(page, layout.master);
    for (int i = 0; i < layout.followerCount; ++i) EnableWindow(GetDlgItem(page, layout.followers[i]), master);
    if (layout.editId) EnableWindow(GetDlgItem(page, layout.editId), master && Checked(page, layout.azero));
}

// Tells the table's own boxes from other controls, so that only they are toggled by a click.
bool IsBox(const DollarStartStopLayout& layout, int id) {
    for (int i = 0; i < layout.boxCount; ++i)
        if (layout.boxes[i].id == id) return true;
    return false;
}

void ApplyRange(HWND page, DeviceContext* dev, const DollarModelRange& range) {
    if (!dev || !dev->params) return;
    // Gives -1 while nothing is selected. The rule below then takes maxFirst, since only entry 1
    // selects maxSecond; a driver's own apply receives the -1 and must cope with it.
    const LRESULT model = SendDlgItemMessageW(page, range.modelRecord, CB_GETCURSEL, 0, 0);
    if (range.apply) {
        range.apply(page, dev, static_cast<int>(model));
        return;
    }
    ParamValue minimum{}, maximum{};
    minimum.d = range.minimum;
    maximum.d = model == 1 ? range.maxSecond : range.maxFirst;
    DUI_SetupNumberEditEx(GetDlgItem(page, range.wavelengthRecord), &dev->params[range.wavelengthRecord], &minimum,
                          &maximum, nullptr);
}

}  // namespace

// Builds one control for each entry of rows. Without a range, everything after creation is left to
// the generic settings page; with one, the messages that touch the model list are handled here
// first.
INT_PTR DOL_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot, const int* rows,
                      int count, const DollarModelRange* range) {
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        auto* dev = kept;
        if (dev && dev->params) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, count, 4000);
            for (int i = 0; i < count; ++i)
                DUI_CreateParamControl(page, rows[i], dev, 0, nullptr, 0, static_cast<uint32_t>(i));
            // Has to follow the loop, because it reads the model list and limits an edit that the
            // loop creates.
            if (range) ApplyRange(page, dev, *range);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    if (range) {
        switch (message) {
            // Lets other code have the limits worked out again from the list's present selection.
            case DOL_PAGE_RANGE:
                ApplyRange(page, kept, *range);
                return TRUE;
            case WM_COMMAND:
                // Only a changed selection is taken; the list's other notifications go on to the
                // generic page.
                if (LOWORD(wParam) == range->modelRecord && HIWORD(wParam) == CBN_SELCHANGE) {
                    ApplyRange(page, kept, *range);
                    return TRUE;
                }
                break;
            case DUIM_SETUPLEVEL:
                // Level 0 locks the model list. The message ends here, so on a page with a range
                // the generic procedure does not see it.
                EnableWindow(GetDlgItem(page, range->modelRecord), wParam != 0);
                return TRUE;
            case DUIM_SHOWSETTINGS:
                if (!kept || !kept->params) return TRUE;
                // The order matters: the model is shown first, the range is then taken from the
                // list, and only then do the other values appear, each under the limits of the
                // shown model. The loop skips the model because it is already done.
                DUI_ShowParamValue(page, range->modelRecord, kept);
                ApplyRange(page, kept, *range);
                for (int i = 0; i < count; ++i)
                    if (rows[i] != range->modelRecord) DUI_ShowParamValue(page, rows[i], kept);
                return TRUE;
            default:
                break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, kept);
}

// Null until WM_INITDIALOG has stored the device, so messages that arrive earlier must allow for
// that.
DeviceContext* DOL_PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Sends the same message that a posted read names, with the record's stored status, so both take
// one path through DOL_Panel. The device must have records and the index must be one of them.
void DOL_PanelRefresh(HWND panel, DeviceContext* dev, int record) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(record),
                 static_cast<LPARAM>(dev->params[record].status));
}

void DOL_PanelRefreshOrRead(HWND panel, DeviceContext* dev, int record, int signal,
                            int (*read)(DeviceContext*, int)) {
    // A signal number past the device's count counts as not measured: with one signal, number 1
    // leads to a read.
    const bool measured = signal < dev->signalCount && dev->signals && !dev->signals[signal].disabled;
    if (measured) DOL_PanelRefresh(panel, dev, record);
    else DEV_PostRead(dev, read, record, panel, DUIM_UPDATECONTROL);
}

void DOL_PanelTick(HWND panel, DeviceContext* dev, const DollarPanelLayout& layout) {
    const int n = dev->panelTicks;
    if (n % 2 == 0 && layout.signalRecord >= 0) DOL_PanelRefresh(panel, dev, layout.signalRecord);
    if (layout.pollLength > 0) {
        // Entries from 0 up are records to read. Those from -100 down name a record to refresh:
        // -102 gives -100 + 102 = 2. Anything between, such as -1, leaves the tick idle.
        const int entry = layout.poll[n % layout.pollLength];
        if (entry >= 0) {
            DEV_PostRead(dev, layout.read, entry, panel, DUIM_UPDATECONTROL);
        } else if (entry <= -100) {
            DOL_PanelRefresh(panel, dev, -100 - entry);
        }
    }
    dev->panelTicks = n + 1;
}

// Creates the controls from the layout, drives the poll cycle and shows listed records as words.
// Whatever breaks out of the switch, creation included, continues in the generic panel procedure.
INT_PTR DOL_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const DollarPanelLayout& layout) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (dev && dev->params) {
                for (int i = 0; i < layout.groupCount; ++i) {
                    const DollarPanelGroup& g = layout.groups[i];
                    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(g.caption), g.row, g.rows);
                }
                for (int i = 0; i < layout.controlCount; ++i)
                    DUI_CreatePanelControl(panel, layout.controls[i].record, dev, layout.controls[i].row);
                if (layout.operationRow >= 0)
                    DUI_CreateOperationBox(panel, dev, static_cast<uint32_t>(layout.operationRow));
            }
            break;
        case WM_TIMER:
            if (dev && dev->params) {
                // A driver's own tick replaces the whole table cycle, including the signal's
                // refresh and the advance of the tick count, unless it calls DOL_PanelTick itself.
                if (layout.tick) layout.tick(panel, dev, wParam);
                else DOL_PanelTick(panel, dev, layout);
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL: {
            if (!dev || !dev->params) break;
            const int index = static_cast<int>(wParam);
            for (int i = 0; i < layout.textCount; ++i) {
                const DollarPanelText& t = layout.texts[i];
                if (t.record != index) continue;
                const uint32_t value = dev->params[index].val.u;
                // This break ends the search, not the message: the generic procedure then shows
                // the number. With 8 texts, a value of 9 takes this way; the unsigned comparison
                // also turns away very large values.
                if (value >= static_cast<uint32_t>(t.count) || !t.texts[value]) break;
                HWND control = GetDlgItem(panel, index);
                // The status is set even when the text stays the same, as it may change alone.
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                const wchar_t* text = TR_TranslateDevText(t.texts[value]);
                // Rewriting an equal text would only repaint the control on each poll.
                if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

INT_PTR DOL_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                          const DollarStartStopLayout& layout) {
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = kept;
            // Without records there is nothing to bind, so the page stays empty.
            if (!dev || !dev->params) return FALSE;
            auto text = [](const wchar_t* english) { return TR_TranslateDevText(english); };
            Child(page, L"Button", text(L"Start-up parameters"), BS_GROUPBOX, 0, DOL_PAGE_START_GROUP, 8, 10, 250,
                  layout.startHeight);
            Child(page, L"Button", text(L"Stop parameters"), BS_GROUPBOX, 0, DOL_PAGE_STOP_GROUP, 262, 10, 250,
                  layout.stopHeight);
            for (int i = 0; i < layout.boxCount; ++i) {
                const DollarBox& b = layout.boxes[i];
                HWND box = Child(page, L"Button", text(b.caption), BS_CHECKBOX | WS_TABSTOP, 0, b.id, b.x, b.y, b.w,
                                 b.h);
                SendMessageW(box, BM_SETCHECK, dev->params[b.record].val.u ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            if (layout.editId) {
                HWND edit = Child(page, L"Edit", L"", ES_RIGHT | WS_TABSTOP | WS_DISABLED, WS_EX_CLIENTEDGE,
                                  layout.editId, layout.editX, layout.editY, 70, 20);
                // The high word carries the value type and the low word the flags; the limit
                // follows as its own argument.
                UTL_SetValidation(edit, (static_cast<uint32_t>(VNT_UINT) << 16) | VSF_MAXSET, static_cast<int>(kMaxDelay));
                UTL_SetValidatedValue(edit, dev->params[layout.editRecord].val.u, 0);
            }
            // Must come after the boxes have their marks, which it reads, and after the edit
            // exists.
            ApplyRule(page, layout);
            // Runs last, because it scales only the children that exist by now.
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (IsBox(layout, id)) {
                // The boxes do not toggle themselves.
                SendDlgItemMessageW(page, id, BM_SETCHECK, Checked(page, id) ? BST_UNCHECKED : BST_CHECKED, 0);
                // Other boxes enable nothing, so only these two call for the rule again.
                if (id == layout.master || id == layout.azero) ApplyRule(page, layout);
                return TRUE;
            }
            return layout.editId && id == layout.editId ? TRUE : FALSE;
        }
        // Copies the page into the records. Disabled boxes are stored by their marks as well.
        case DOL_PAGE_STORE: {
            DeviceContext* dev = kept;
            if (!dev || !dev->params) return TRUE;
            for (int i = 0; i < layout.boxCount; ++i)
                dev->params[layout.boxes[i].record].val.u = Checked(page, layout.boxes[i].id) ? 1u : 0u;
            if (layout.editId) {
                int32_t delay = 0;
                // The delay is taken only if the edit yields a valid number; otherwise the record
                // keeps its former value.
                if (UTL_GetValidatedValue(GetDlgItem(page, layout.editId), &delay) == 0)
                    dev->params[layout.editRecord].val.u = static_cast<uint32_t>(delay);
            }
            return TRUE;
        }
        case WM_DESTROY:
            // The parent receives WM_DESTROY before its children are destroyed, so the edit still
            // exists here.
            if (layout.editId) UTL_RemoveValidation(GetDlgItem(page, layout.editId));
            return TRUE;
        case WM_CLOSE:
            return TRUE;
        default:
            return FALSE;
    }
}

#endif
