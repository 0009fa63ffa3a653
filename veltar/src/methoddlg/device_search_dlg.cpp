/*
 * Runs a device search on a worker thread while a modal dialog polls its progress, then hands the
 * results over on the dialog's own thread. WaitInit starts the worker, WaitTick reads the shared
 * WaitState on a timer, and the tick that sees done joins the worker, moves the found devices and
 * ends the dialog. WM_DESTROY joins and moves again before it frees the state, so an early end
 * leaves no thread running on it. The single-device path goes on from there: MDL_SearchOneDevice
 * offers the results, and MDL_ApplySearchEntry writes the picked one into the device's link.
 */
#include "methoddlg/device_search_dlg.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <thread>

#include "datawin/plot_choice.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_search.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/method_dialog.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

constexpr UINT_PTR kTimer = 1;

// What the worker and the wait dialog share. The worker writes percent,
// name and count through the framework's plain pointers; the dialog reads
// them on its timer and only frees the state after the worker has ended.
struct WaitState {
    // Tells which members count: true uses target and found, false uses one and label.
    bool all = false;
    DeviceList* target = nullptr;      // automatic search: the copy's list
    DeviceList found{0, nullptr};      // automatic search: the devices found so far
    MdlSearchOne one{};
    // 1 lets the search go on, 0 asks it to stop; DEV_SearchAll gets its address.
    int go = 1;
    uint16_t percent = 0;
    // Stays null until the automatic search sets a name; WaitTick then shows only the waiting
    // text.
    const wchar_t* current = nullptr;
    int32_t count = 0;
    // Set as the worker's last step. A reader that sees true also sees the worker's earlier
    // writes, because the atomic store and load order them.
    std::atomic<bool> done{false};
    std::thread worker;
    // The name shown by the single-device search, which never sets current.
    std::wstring label;
};

// One slot for each kind of dialog, null except between WaitInit and WM_DESTROY. A second dialog
// of the same kind must not open meanwhile, as it would take over the slot.
WaitState* g_waitAll = nullptr;
WaitState* g_waitOne = nullptr;

void SearchAllThread(WaitState* s) {
    const ProgramSettings* settings = SET_GetCurrent();
    // The devices go into a list of the search's own: the copy's list is
    // read by the dialog meanwhile and must not be reallocated under it.
    DEV_SearchAll(&s->found, &s->go, &s->percent, &s->current, &s->count,
                  settings ? settings->AutoDetection : nullptr, settings ? settings->DeviceFilter : nullptr);
    s->done = true;
}

// Writes straight into the caller's result list. That needs no list of its own, because
// MDL_SearchOneDevice reads the results only after the modal dialog has returned.
void SearchOneThread(WaitState* s) {
    DEV_SearchDevice(s->one.device, s->one.results, 0, &s->percent, &s->count);
    s->done = true;
}

// Fills slot only once the state exists; after an early -1 it is still null, and the timer and
// destroy branches then do nothing.
BOOL WaitInit(HWND dialog, WaitState*& slot, LPARAM lParam, bool all) {
    if (!lParam) {
        EndDialog(dialog, -1);
        return FALSE;
    }
    auto* s = new (std::nothrow) WaitState;
    if (!s) {
        EndDialog(dialog, -1);
        return FALSE;
    }
    slot = s;
    s->all = all;
    if (all) {
        s->target = reinterpret_cast<DeviceList*>(lParam);
    } else {
        s->one = *reinterpret_cast<MdlSearchOne*>(lParam);
        s->label = DEV_GetLabel(s->one.device);
    }
    TR_TranslateDialog(dialog);
    SetWindowTextW(dialog, TR_GetTextW(L"Searching..."));
    SetDlgItemTextW(dialog, 11, TR_GetTextW(L"Please wait..."));
    HWND bar = GetDlgItem(dialog, 12);
    // The range 0 to 100 lets WaitTick pass percent on as the bar position without scaling.
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageW(bar, PBM_SETSTEP, 1, 0);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    UTL_CenterOnMonitor(dialog);
    ShowWindow(dialog, SW_SHOW);
    s->go = 1;
    // Started after target, one, label and go are set, because the worker reads the state at once
    // and without a lock.
    s->worker = all ? std::thread(SearchAllThread, s) : std::thread(SearchOneThread, s);
    SetTimer(dialog, kTimer, 100, nullptr);
    return TRUE;
}

// Hands each found device to the target list, or frees it when DEV_AddToList refuses it, so none
// is left without an owner. Call it only after the worker has been joined.
void MoveFound(WaitState* s) {
    for (int32_t i = 0; i < s->found.count; ++i)
        if (DEV_AddToList(s->found.items[i], s->target) != 0) DEV_Free(s->found.items[i]);
    std::free(s->found.items);
    // The empty list makes a second call harmless: WM_DESTROY calls this again after WaitTick,
    // finds count 0 and frees a null pointer.
    s->found = DeviceList{0, nullptr};
}

void WaitTick(HWND dialog, WaitState* s) {
    // Read before the other members: if it is true, the text and bar below show the final count
    // and percent. Read last, it could end the dialog on older values.
    const bool ended = s->done.load();
    const wchar_t* name = s->all ? s->current : s->label.c_str();
    wchar_t text[512] = {};
    if (name) {
        PLT_snwprintf(text, 512, TR_GetTextW(L"Searching for \"%s\". Total found %d."), name, s->count);
        std::wcscat(text, L"\r\n");
    }
    std::wcsncat(text, TR_GetTextW(L"Please wait..."), 200);
    SetDlgItemTextW(dialog, 11, text);
    SendDlgItemMessageW(dialog, 12, PBM_SETPOS, s->percent, 0);
    if (!ended) return;
    // Must come before MoveFound, which empties the list that the worker was filling.
    s->worker.join();
    if (s->all) {
        MoveFound(s);
        // Refills the parent's device list here, on the dialog's thread, once the target holds the
        // new devices.
        MDL_FillDeviceList(GetParent(dialog), s->target);
    }
    Sleep(100);
    KillTimer(dialog, kTimer);
    EndDialog(dialog, 0);
}

// The body of both wait dialogs. The slot comes by reference, so that WM_INITDIALOG can set the
// caller's global and WM_DESTROY can clear it.
INT_PTR WaitProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, WaitState*& slot, bool all) {
    switch (message) {
        case WM_INITDIALOG: return WaitInit(dialog, slot, lParam, all);
        case WM_TIMER:
            if (wParam == kTimer && slot) WaitTick(dialog, slot);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) SendMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        case WM_CLOSE:
            // Only lowers the flag and keeps the dialog open. It ends in the first WaitTick after
            // the worker has set done, so the state outlives the thread.
            if (slot) slot->go = 0;
            return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        case WM_DESTROY:
            if (slot) {
                slot->go = 0;
                // Not joinable after a normal end, since WaitTick has joined already. Otherwise
                // this blocks until the worker returns, which must happen before the delete below.
                if (slot->worker.joinable()) slot->worker.join();
                if (slot->all) MoveFound(slot);
                delete slot;
                slot = nullptr;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK MDL_SearchAllWaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WaitProc(dialog, message, wParam, lParam, g_waitAll, true);
}

INT_PTR CALLBACK MDL_SearchOneWaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WaitProc(dialog, message, wParam, lParam, g_waitOne, false);
}

int MDL_SearchOneDevice(HINSTANCE instance, HWND owner, DeviceContext* device) {
    if (!device) return 0;
    ItemList* results = LST_Create(DEV_SearchEntryProc);
    if (!results) return 0;
    // May live on the stack: WaitInit copies it, and the modal call returns before it goes out of
    // scope.
    MdlSearchOne arg{device, results};
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_WAIT), owner, MDL_SearchOneWaitDlgProc,
                    reinterpret_cast<LPARAM>(&arg));
    int applied = 0;
    // The list decides what follows, not the wait dialog's return value, so entries found before
    // the dialog ended are still offered.
    if (LST_Count(results) > 0) {
        const INT_PTR index = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_SEARCHRESULTS), owner,
                                              MDL_SearchResultsDlgProc, reinterpret_cast<LPARAM>(results));
        if (index >= 0) applied = MDL_ApplySearchEntry(static_cast<int>(index), results, device, nullptr);
    } else {
        MessageBoxW(owner, TR_GetTextW(L"No device found."), TR_GetTextW(L"Message"), MB_OK);
    }
    // Comes last because the entries belong to the list, and MDL_ApplySearchEntry reads one of
    // them.
    LST_Destroy(results);
    return applied;
}

int MDL_GetSelectedItem(HWND list) {
    // Starting at -1 includes item 0 in the search.
    return list ? ListView_GetNextItem(list, -1, LVNI_SELECTED) : -1;
}

namespace {

const DeviceSearchEntry* EntryAt(ItemList* results, uint32_t index) {
    ItemNode* node = LST_NodeAt(results, index);
    return node ? static_cast<const DeviceSearchEntry*>(node->data) : nullptr;
}

// Item n of a double-NUL list; "" when it has fewer.
const wchar_t* MultiItem(const wchar_t* multi, int n) {
    const wchar_t* p = multi;
    // Steps over n strings. With "A", "B" and the closing empty string, n = 1 gives "B", while n =
    // 3 stops at the empty string instead of running past the end.
    for (int i = 0; i < n; ++i) {
        if (!*p) return L"";
        p += std::wcslen(p) + 1;
    }
    return p;
}

}  // namespace

void MDL_FillSearchResults(HWND list, ItemList* results) {
    if (!list || !results) return;
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    // Without this a scale of 0 would make every column zero pixels wide.
    if (sx <= 0) sx = 1.0;
    const struct {
        const wchar_t* title;
        int width;
        bool driverText;
    } columns[] = {{L"Index", 40, false},
                   {L"Interface", 120, false},
                   {L"Specification", 120, false},
                   {L"ID", 260, true},
                   {L"Status", 80, true}};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = const_cast<LPWSTR>(columns[i].driverText ? TR_TranslateDevText(columns[i].title)
                                                             : TR_GetTextW(columns[i].title));
        // Widths are given for scale 1: at 1.5 the ID column gets 260 * 1.5 = 390 pixels.
        c.cx = static_cast<int>(columns[i].width * sx);
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
    const uint32_t count = LST_Count(results);
    // Row n stands for entry n, which lets the picked row serve as the index for
    // MDL_ApplySearchEntry; only the shown number starts at 1.
    for (uint32_t n = 0; n < count; ++n) {
        const DeviceSearchEntry* e = EntryAt(results, n);
        if (!e) continue;
        wchar_t text[256];
        // Sets one cell of row n, which must have been inserted before. The list view keeps its
        // own copy, so text can be reused for the next cell.
        auto set = [&](int sub, const wchar_t* s) {
            LVITEMW item{};
            item.iSubItem = sub;
            item.pszText = const_cast<LPWSTR>(s);
            SendMessageW(list, LVM_SETITEMTEXTW, n, reinterpret_cast<LPARAM>(&item));
        };
        PLT_snwprintf(text, 256, L"%u", n + 1);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(n);
        item.pszText = text;
        (void)ListView_InsertItem(list, &item);
        if (e->linkType == COML_TCP) PLT_snwprintf(text, 256, L"%.64s", e->host);
        else if (e->linkType == COML_USERID) PLT_snwprintf(text, 256, L"%.64s", e->userId);
        else PLT_snwprintf(text, 256, L"COM%d", e->comPort);
        set(1, text);
        set(2, e->settings);
        // Takes only the first string of the double-NUL list, as %s stops at its NUL.
        PLT_snwprintf(text, 256, L"%.120s", e->id);
        const wchar_t* serial = MultiItem(e->id, 3);
        // The 6 counts " (SN:" and ")". An id of 20 characters and a serial of 8 give 34 and fit;
        // an id of 110 gives 124, and the serial is left out.
        if (std::wcslen(text) + std::wcslen(serial) + 6 <= 119) {
            wchar_t suffix[160];
            PLT_snwprintf(suffix, 160, L" (SN:%s)", serial);
            std::wcscat(text, suffix);
        }
        set(3, text);
        const wchar_t* status = e->state == 1 ? L"Online" : e->state == 2 ? L"Used" : e->state == 3 ? L"Unreach" : L"Unknown";
        set(4, TR_TranslateDevText(status));
    }
    if (count) {
        LVITEMW state{};
        // Selects the first row, so that a choice exists before the user clicks.
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
}

int MDL_ApplySearchEntry(int index, ItemList* results, DeviceContext* device, DeviceSearchEntry* copy) {
    if (index < 0 || !results || !device) return 0;
    const DeviceSearchEntry* e = EntryAt(results, static_cast<uint32_t>(index));
    if (!e) return 0;
    CommLink& link = device->link;
    if (e->linkType == COML_TCP) {
        link.type = COML_TCP;
        UTL_CopyTextW(link.host, 65, e->host);
    } else if (e->linkType == COML_USERID) {
        link.type = COML_USERID;
        UTL_CopyTextW(link.userId, 64, e->userId);
    } else {
        link.type = COML_SERIAL;
        link.comPort = e->comPort;
        // Conversion stops at the first character that is not a digit: "19200,8" gives 19200. Text
        // without a leading number gives 0.
        link.baud = static_cast<uint32_t>(std::wcstoul(e->settings, nullptr, 10));
    }
    // Written only on success; a caller that gets 0 finds its copy unchanged.
    if (copy) *copy = *e;
    return 1;
}

INT_PTR CALLBACK MDL_SearchResultsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            if (!lParam) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            TR_TranslateDialog(dialog);
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            HWND list = GetDlgItem(dialog, 11);
            (void)ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
            MDL_FillSearchResults(list, reinterpret_cast<ItemList*>(lParam));
            // Leaves the switch instead of returning, so DW_ListChoiceMessage sees WM_INITDIALOG
            // too, after the rows are in.
            break;
        }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        default: break;
    }
    return DW_ListChoiceMessage(dialog, message, wParam, lParam);
}
