// The LCT5100 column oven's pages and on-line panel: a Communication page of
// its own (the bus address, a test and a search of the bus instead of port
// settings), the setpoint and start/stop pages, and the panel that reads the
// state often and the status word seldom.
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/lct5100.h"
#include "drivers/virtual/hid_starter.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// The test and search buttons are recognised by these IDs in WM_COMMAND. IDs 1 and 2 are taken by
// the group box and the label of the same page.
constexpr int kAddressEdit = 3;
constexpr int kTestButton = 10;
constexpr int kSearchButton = 11;

// One page of each kind is open at a time; each keeps its device here.
DRV_PageSlot g_commPage;
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Positions and sizes are given unscaled; the page scales all its children together once they
// exist.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    return UTL_CreateChildControl(parent, 0, cls, text, style, x, y, w, h, id);
}

// The address is kept as decimal text in link.userId, so 17 is stored as "17", and WM_INITDIALOG
// turns it back into a number. The device comes from the page's slot, as no message is at hand
// here.
void StoreAddress(HWND page) {
    DeviceContext* dev = DRV_PageKept(g_commPage, page);
    if (!DRV_HasParams(dev)) return;
    const uint32_t address = UTL_GetValidatedUInt(GetDlgItem(page, kAddressEdit));
    PLT_snwprintf(dev->link.userId, std::size(dev->link.userId), L"%u", address);
}

// The entered address is stored first, so that the test uses what the edit shows now. A failed
// connection leaves found at 0, and the result is reported in either case.
void TestAddress(HWND page, DeviceContext* dev) {
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    int found = 0;
    // Zero means connected, and only then is there a connection to close.
    if (LCT5100_Connect(dev) == 0) {
        found = LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr);
        LCT5100_Close(dev);
    }
    DEV_ShowIdentifyResult(page, dev, found);
}

// The list belongs to this function and is destroyed at the end whether or not something was
// found. The dialog only borrows it, and being modal it has ended before that.
void SearchBus(HWND page, DeviceContext* dev) {
    ItemList* list = LST_Create(DEV_SearchEntryProc);
    if (!list) return;
    if (LCT5100_Search(dev, list) > 0) {
        const INT_PTR row = UTL_DialogBoxTemplate(nullptr, page, 0, Text(L"Search result"), 0, 0, 262, 130,
                                                  LCT5100_SearchResultProc, reinterpret_cast<LPARAM>(list));
        // The dialog answers with the row chosen, which is also the position in the list. A
        // negative answer means that nothing was picked and leaves the address alone.
        ItemNode* node = row >= 0 ? LST_NodeAt(list, static_cast<uint32_t>(row)) : nullptr;
        if (node && node->data) {
            const auto* e = static_cast<const DeviceSearchEntry*>(node->data);
            const long address = std::wcstol(e->userId, nullptr, 10);
            // The choice only goes into the edit; link.userId changes when the page next handles
            // DUIM_READSETTINGS, as it does at the start of a test.
            UTL_SetValidatedValue(GetDlgItem(page, kAddressEdit), static_cast<uint32_t>(address), 0);
        }
    } else {
        MessageBoxW(page, Text(L"No device found."), Text(L"Search result"), MB_OK | MB_ICONINFORMATION);
    }
    LST_Destroy(list);
}

// The starter's result rows (the same columns), with the oven's marks for
// items the identification list does not hold.
void FillResults(HWND listView, ItemList* list) {
    // The rows must be filled first, because the loop below reads the finished cells back and
    // replaces only the empty ones.
    B30H_FillDeviceList(listView, list);
    const wchar_t* const missing[3] = {L"???", L"?", L"?"};
    const auto rows = static_cast<int>(SendMessageW(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < rows; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The buffer only has to tell an empty cell from a filled one, so a longer text cut to
            // seven characters does no harm.
            wchar_t text[8] = {};
            LVITEMW cell{};
            // Column 0 is left as it is; the three marks belong to columns 1 to 3.
            cell.iSubItem = c + 1;
            cell.pszText = text;
            cell.cchTextMax = 8;
            SendMessageW(listView, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&cell));
            if (text[0]) continue;
            cell.pszText = const_cast<LPWSTR>(missing[c]);
            SendMessageW(listView, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&cell));
        }
    }
}

// The state word's text and status into the "Status" A readout, the text
// only when it changed.
void ShowState(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND readout = GetDlgItem(panel, LCT_STATE);
    if (!readout) return;
    wchar_t text[32];
    LCT5100_StateText(dev->params[LCT_STATE].val.u, text, std::size(text));
    if (UTL_WindowTextDiffers(readout, text)) SetWindowTextW(readout, text);
    // The status is set even when the text is the same, since it can change on its own.
    DUI_SetControlStatus(readout, status);
}

void ShowStatusWord(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND readout = GetDlgItem(panel, LCT_STATUS_WORD);
    if (!readout) return;
    wchar_t text[16];
    // The word is shown in hexadecimal with at least four digits, so 26 appears as 001A. Even a
    // full 32-bit value takes eight digits and fits the buffer.
    PLT_snwprintf(text, std::size(text), L"%04X", static_cast<unsigned>(dev->params[LCT_STATUS_WORD].val.u));
    if (UTL_WindowTextDiffers(readout, text)) SetWindowTextW(readout, text);
    DUI_SetControlStatus(readout, status);
}

// An index beyond the device's table is dropped without a read. The answer to a posted read comes
// back to the panel as DUIM_UPDATECONTROL with the index in wParam.
void PostRead(HWND panel, DeviceContext* dev, int index) {
    if (index < dev->paramCount) DEV_PostRead(dev, LCT5100_Read, index, panel, DUIM_UPDATECONTROL);
}

// While the signal is measured its value is fresh anyway: only show it.
void RefreshTemperature(HWND panel, DeviceContext* dev) {
    if (dev->paramCount <= LCT_TEMPERATURE) return;
    // The first signal stands for the temperature here. The count and the pointer are both tested
    // before it is touched.
    const bool measured = dev->signalCount > 0 && dev->signals && !dev->signals[0].disabled;
    // The panel gets the same message a finished read would bring, with the stored status, so both
    // ways end in the same update code and no extra read goes to the oven.
    if (measured)
        SendMessageW(panel, DUIM_UPDATECONTROL, LCT_TEMPERATURE,
                     static_cast<LPARAM>(dev->params[LCT_TEMPERATURE].status));
    else
        PostRead(panel, dev, LCT_TEMPERATURE);
}

// The counter advances whether or not the panel is visible, so showing or hiding it changes the
// rhythm without starting the count again.
void Tick(HWND panel, DeviceContext* dev) {
    const int tick = dev->panelTicks++;
    if (IsWindowVisible(panel)) {
        // Each value comes round every ninth tick, and the three are spread three ticks apart:
        // heat on 0, temperature on 3, the status word on 6, then heat again on 9.
        switch (tick % 9) {
            case 0: PostRead(panel, dev, LCT_HEAT); break;
            case 3: RefreshTemperature(panel, dev); break;
            case 6: PostRead(panel, dev, LCT_STATUS_WORD); break;
            default: break;
        }
    } else if (tick % 20 == 0) {
        // A hidden panel asks far less often: heat on ticks 0, 20, 40 and the temperature halfway
        // between, on 10, 30, 50. The status word is not read at all then.
        PostRead(panel, dev, LCT_HEAT);
    } else if (tick % 20 == 10) {
        RefreshTemperature(panel, dev);
    }
}

}  // namespace

// Unlike the setpoint and start/stop pages, this one answers its messages alone and does not pass
// them on to DUI_SettingsPageProc.
INT_PTR LCT5100_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_commPage, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!dev) return FALSE;
            Child(page, L"Button", Text(L"Writable parameters"), BS_GROUPBOX, 1, 8, 10, 272, 77);
            wchar_t label[80];
            PLT_snwprintf(label, std::size(label), L"%s:", Text(L"Address"));
            Child(page, L"Static", label, SS_RIGHT, 2, 18, 36, 122, 20);
            HWND edit = Child(page, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kAddressEdit, 150, 33, 120,
                              20);
            // Both limits are switched on by their flags, which holds the address to the range 1
            // to 64.
            UTL_SetValidation(edit, (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 1, 64);
            // wcstol gives 0 for a text that does not start with a number, which lies below the
            // range set above.
            const long address = std::wcstol(dev->link.userId, nullptr, 10);
            UTL_SetValidatedValue(edit, static_cast<uint32_t>(address), 0);
            Child(page, L"Button", Text(L"Test"), BS_PUSHBUTTON | WS_TABSTOP, kTestButton, 325, 33, 65, 20);
            Child(page, L"Button", Text(L"Search"), BS_PUSHBUTTON | WS_TABSTOP, kSearchButton, 325, 77, 65, 20);
            // The scaling comes last so that it covers every child created above.
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND: {
            // Other notifications, such as those the edit sends while the user types, are turned
            // away before the IDs are compared.
            if (!dev || HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (LOWORD(wParam) == kTestButton) {
                TestAddress(page, dev);
                return TRUE;
            }
            if (LOWORD(wParam) == kSearchButton) {
                SearchBus(page, dev);
                return TRUE;
            }
            return FALSE;
        }
        case DUIM_READSETTINGS:
            StoreAddress(page);
            return TRUE;
        // Nothing is redrawn here: the edit gets the stored address once, in WM_INITDIALOG, and
        // after that changes through typing or a search.
        case DUIM_SHOWSETTINGS:
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            // A window receives WM_DESTROY before its children are destroyed, so the edit can
            // still be found here.
            UTL_RemoveValidation(GetDlgItem(page, kAddressEdit));
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR LCT5100_SearchResultProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // A close from the title bar carries no row and must not pick the first one.
    if (message == WM_CLOSE) {
        // SearchBus takes the negative result as no choice, whereas 0 would mean the first row.
        EndDialog(dialog, -1);
        return TRUE;
    }
    return B30H_ResultDlgProcOf(dialog, message, wParam, lParam, FillResults);
}

INT_PTR LCT5100_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, LCT_SET_TEMPERATURE, dev, 0, nullptr, 0, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR LCT5100_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, Text(L"Start-up parameters"), 0, 0, 1, 2, 4000);
            // Both settings appear as check boxes with captions of their own, one in the start-up
            // group on the left and one in the stop group on the right.
            DUI_CreateParamControl(page, LCT_I_HEAT, dev, DUC_CHECK, Text(L"Set heat on"), 0, 0);
            DUI_CreateGroupBox(page, Text(L"Stop parameters"), 1, 0, 1, 2, 4025);
            DUI_CreateParamControl(page, LCT_D_HEAT, dev, DUC_CHECK, Text(L"Set heat off"), 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR LCT5100_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is stored before the next line reads it, so WM_INITDIALOG gets its device the
    // same way as the later messages.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 2);
                DUI_CreatePanelControl(panel, LCT_HEAT, dev, 0);
                DUI_CreatePanelControl(panel, LCT_SET_TEMPERATURE, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 2);
                DUI_CreatePanelControl(panel, LCT_STATE, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, LCT_TEMPERATURE, dev, DUI_PANEL_RIGHT | 1);
                // The row in the right column is given to the group and again to its control, so
                // the two numbers have to be moved together. The measure group above uses rows 0
                // and 1.
                DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_RIGHT | 4, 1);
                DUI_CreatePanelControl(panel, LCT_STATUS_WORD, dev, DUI_PANEL_RIGHT | 4);
            }
            break;
        case WM_TIMER:
            // Only timers 1 and 2 advance the count; another timer goes to DUI_PanelProc.
            // Returning 1 keeps the common procedure from handling these ticks as well.
            if ((wParam == 1 || wParam == 2) && DRV_HasParams(dev)) {
                Tick(panel, dev);
                return 1;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (!DRV_HasParams(dev)) break;
            // Tick never asks for LCT_STATE. Its readout is renewed from the table together with
            // the heat switch, with the same status, whenever a read of LCT_HEAT is reported.
            if (wParam == LCT_HEAT) {
                DUI_UpdatePanelControl(panel, LCT_HEAT, dev, static_cast<uint32_t>(lParam));
                ShowState(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            // The word needs its own hexadecimal text, so it does not go through the common
            // update. An update for the temperature falls through to DUI_PanelProc.
            if (wParam == LCT_STATUS_WORD) {
                ShowStatusWord(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
