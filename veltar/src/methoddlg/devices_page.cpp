/*
 * Runs the page on which the devices of the working copy are added, removed, reordered, searched
 * for and set up. Init lists the drivers, and the page procedure hands user actions to handlers
 * that change the copy's device list directly, sharing the static g_page. Before a removal, a move
 * or a setup the frame gets MDLM_COMMIT. Remove and Move adjust the control configuration by
 * device index before the list itself changes, while Configure compares signal lists taken before
 * and after the setup. The handlers then refill the list box and derive the button states from
 * counts and selections.
 */
#include "methoddlg/devices_page.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/device_info_dlg.h"
#include "methoddlg/device_search_dlg.h"
#include "methoddlg/device_setup.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/method_services.h"
#include "model/control_validation.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "services/user_settings.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

enum {
    kAvailable = 14, kLoaded = 15, kAdd = 16, kRemove = 17, kSearch = 18, kInfo = 21, kSort = 22, kConfigure = 23,
    kUp = 24, kDown = 25, kRemoveAll = 26
};

// One static instance serves the page, so two device pages cannot be open at once. The two
// selections mirror LB_GETCURSEL, with -1 for none. A level of 2 allows full editing, 1 the setup
// of existing devices and 0 neither; the driver information does not depend on it.
struct PageState {
    MethodRecord* copy = nullptr;
    DriverInfoFn* drivers = nullptr;
    int driverCount = 0;
    int availableSel = -1;
    int loadedSel = -1;
    int level = 2;
};
PageState g_page;

// ---- "AutoDetection" marks (a multi-string of driver ids) --------------------------------

std::vector<std::wstring> Marks() {
    std::vector<std::wstring> out;
    const ProgramSettings* s = SET_GetCurrent();
    if (!s || !s->AutoDetection) return out;
    // Each step skips one string and its terminator until an empty string ends the block, so
    // "A\0B\0\0" gives A and B. The results are copies, which lets StoreMarks free the block they
    // came from.
    for (const wchar_t* p = s->AutoDetection; *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

// Ignores case, as SetMark does, so two spellings of an id count as one mark.
bool IsMarked(const wchar_t* id) {
    for (const std::wstring& m : Marks())
        if (wcscasecmp(m.c_str(), id) == 0) return true;
    return false;
}

// The new block is complete before the old one is freed, so a failed allocation leaves the marks
// as they were. An empty vector gives a block of one zero, which Marks reads as no marks.
void StoreMarks(const std::vector<std::wstring>& marks) {
    ProgramSettings* s = SET_GetCurrent();
    if (!s) return;
    // One extra character for the empty string that ends the block: the marks "AB" and "C" need 1
    // + 3 + 2 = 6. calloc has already zeroed it, so the loop need not write it.
    size_t n = 1;
    for (const auto& m : marks) n += m.size() + 1;
    auto* block = static_cast<wchar_t*>(std::calloc(n, sizeof(wchar_t)));
    if (!block) return;
    wchar_t* p = block;
    for (const auto& m : marks) {
        std::wcscpy(p, m.c_str());
        p += m.size() + 1;
    }
    std::free(s->AutoDetection);
    s->AutoDetection = block;
    SET_SaveUser(s->UserSettingsPath, s, SETG_AUTODETECT | SETG_MERGE);
}

// Drops the entries that equal id apart from case and then appends one if on is set. Marking twice
// therefore leaves a single entry, moved to the end.
void SetMark(const wchar_t* id, bool on) {
    std::vector<std::wstring> marks = Marks();
    std::vector<std::wstring> kept;
    for (const auto& m : marks)
        if (wcscasecmp(m.c_str(), id) != 0) kept.push_back(m);
    if (on) kept.emplace_back(id);
    StoreMarks(kept);
}

// An index outside the driver array gives a zeroed record.
DeviceInfo InfoOf(int index) {
    DeviceInfo info{};
    if (index >= 0 && index < g_page.driverCount) DEV_CallInfo(g_page.drivers[index], &info);
    return info;
}

// Room for a driver's name and type: 190 pixels at scale 1, 285 at 1.5. A scale of zero or below
// counts as 1.
int ListWidth() {
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    return static_cast<int>(190 * (sx > 0 ? sx : 1.0));
}

// Points into the working copy, so it can be used only between Init and WM_DESTROY, while
// g_page.copy is set.
DeviceList* Devices() { return &g_page.copy->devices; }

void RefreshNames() {
    if (ItemList* names = MDL_GetDeviceNameList()) MDL_ListDeviceNames(names, Devices());
}

// Needed after a change of a count, a selection or the level, because the buttons do not follow
// these by themselves.
void Update(HWND page) {
    MDL_UpdateDeviceButtons(page, g_page.driverCount, g_page.availableSel, Devices()->count, g_page.loadedSel,
                            g_page.level);
}

// The selection is read back, so loadedSel holds what the list box really selected and not what
// was asked for.
void SelectLoaded(HWND page, int index) {
    SendDlgItemMessageW(page, kLoaded, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    g_page.loadedSel = static_cast<int>(SendDlgItemMessageW(page, kLoaded, LB_GETCURSEL, 0, 0));
}

// A device new to the list is validated at once, as the page's OK would
// validate it: its default model settles which records it has (a pump model
// without a volume counter has no "Mode" to program), so the control pages
// offer only what the stored method will accept.
void Settle(DeviceContext* dev) {
    // The order matters: the signals have to be flagged from the records as validation left them.
    DEV_Validate(dev, -1);
    DEV_ReflagSignals(dev);
}

// Common ending for adding, removing and searching. The box is refilled first because the
// selection is read from it, and Update needs both the new count and that selection.
void CommonTail(HWND page) {
    MDL_FillDeviceList(page, Devices());
    DEV_OfferSignals(Devices());
    g_page.loadedSel = static_cast<int>(SendDlgItemMessageW(page, kLoaded, LB_GETCURSEL, 0, 0));
    Update(page);
    RefreshNames();
}

// SendMessageW returns after the frame has dealt with the message, so a commit is over before the
// caller changes the copy. Here lParam is the sending page, whereas the page procedure below takes
// the lParam of MDLM_COMMIT as an int pointer; the two must not be mixed up.
void ToFrame(HWND page, UINT message) {
    if (HWND frame = GetParent(page)) SendMessageW(frame, message, 0, reinterpret_cast<LPARAM>(page));
}

// No is the default button, so Enter alone keeps the device.
bool AskRemove(HWND page, const wchar_t* text) {
    return MessageBoxW(page, TR_GetTextW(text), TR_GetTextW(L"Warning"),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) == IDYES;
}

// The search mark is part of the line's text, so the line is deleted and inserted anew. Deleting
// the selected line loses the selection, which the caller has to set again.
void ReplaceDriverLine(HWND page, int index) {
    HWND list = GetDlgItem(page, kAvailable);
    SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    MDL_InsertDriverItem(list, index, reinterpret_cast<void* const*>(g_page.drivers), nullptr, ListWidth());
}

// Answers WM_VKEYTOITEM: -1 leaves the key to the list box, -2 says it was handled. The index is
// the caret position from HIWORD, so a key works on the caret's line even while
// g_page.availableSel is still -1.
LRESULT OnVKey(HWND page, WPARAM wParam) {
    const int key = LOWORD(wParam);
    const int sel = HIWORD(wParam);
    if (sel < 0 || sel >= g_page.driverCount) return -1;
    const DeviceInfo info = InfoOf(sel);
    // Drivers with DEVT_NOSEARCH can lose a mark but not gain one: for them Insert and Space both
    // end in SetMark with false.
    const bool noSearch = info.typeMask & DEVT_NOSEARCH;
    LRESULT answer = -1;
    int next = sel;
    switch (key) {
        case VK_INSERT:
            SetMark(info.id, !noSearch);
            // Steps on to the next line, so repeated keys mark a run of drivers. The last line
            // keeps the selection: of 5 drivers, index 3 goes to 4 and 4 stays.
            next = sel + 1 < g_page.driverCount ? sel + 1 : sel;
            answer = -2;
            break;
        case VK_DELETE:
            SetMark(info.id, false);
            next = sel + 1 < g_page.driverCount ? sel + 1 : sel;
            break;
        case VK_SPACE:
            SetMark(info.id, !(IsMarked(info.id) || noSearch));
            // Handled here: the toolkit's list would take the blank as the
            // start of a type-ahead search and move the selection.
            answer = -2;
            break;
        default: return -1;
    }
    ReplaceDriverLine(page, sel);
    SendDlgItemMessageW(page, kAvailable, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
    g_page.availableSel = next;
    Update(page);
    return answer;
}

// The new device belongs to this function until DEV_AddToList returns 0, after which the list
// holds it; otherwise it is freed here.
void Add(HWND page) {
    if (g_page.availableSel < 0) return;
    const DeviceInfo info = InfoOf(g_page.availableSel);
    DeviceContext* dev = DEV_CreateByName(info.id);
    if (!dev) return;
    // The port is chosen against the devices already listed, so this comes before the insertion.
    DEV_MakePortUnique(Devices(), dev);
    Settle(dev);
    if (DEV_AddToList(dev, Devices()) != 0) {
        DEV_Free(dev);
        return;
    }
    // The lines of the loaded list contain the link text, so it is brought up to date before
    // CommonTail fills them.
    DEV_UpdateLinkText(dev);
    CommonTail(page);
}

void Remove(HWND page) {
    const int sel = g_page.loadedSel;
    if (sel < 0 || sel >= Devices()->count) return;
    ToFrame(page, MDLM_COMMIT);
    ControlConfig* control = &g_page.copy->control;
    // A device that the control configuration does not use is removed without a question. After a
    // No, the device list and the control configuration keep the device.
    if (CTL_UsesDevice(control, Devices(), static_cast<uint32_t>(sel)) &&
        !AskRemove(page, L"Device is used in control. Do you want to remove it?"))
        return;
    // The control configuration refers to devices by index, so it is adjusted while the list still
    // has the device at sel. Once the list has closed the gap, sel would mean the next device.
    CTL_RemoveDevice(control, Devices(), static_cast<uint32_t>(sel));
    DEV_RemoveFromList(sel, Devices());
    ToFrame(page, MDLM_RELOAD);
    CommonTail(page);
}

// false when the user keeps the devices.
bool ClearAll(HWND page) {
    // Neither the list box nor g_page.loadedSel is touched here, so a caller that gets true must
    // refresh both. The question is asked once for the whole list, and just when the control
    // configuration has content.
    ToFrame(page, MDLM_COMMIT);
    ControlConfig* control = &g_page.copy->control;
    if (CTL_HasContent(control) && !AskRemove(page, L"Devices are used in control. Do you want to remove them?"))
        return false;
    CTL_RemoveAllDevices(control);
    DEV_ClearList(Devices());
    ToFrame(page, MDLM_RELOAD);
    return true;
}

void Search(HWND page) {
    bool any = false;
    for (int i = 0; i < g_page.driverCount && !any; ++i) any = IsMarked(InfoOf(i).id);
    if (!any) {
        MessageBoxW(page,
                    TR_GetTextW(L"No device is selected for search.\n\nUse INSERT key to add selection.\nUse DELETE key "
                                L"to remove selection.\nUse SPACEBAR key to toggle selection.\n"),
                    TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
        return;
    }
    // A search starts from an empty list. The box is emptied already here because the wait dialog
    // is modal and CommonTail runs only after it has closed.
    if (Devices()->count > 0) {
        if (!ClearAll(page)) return;
        MDL_FillDeviceList(page, Devices());
        g_page.loadedSel = -1;
        Update(page);
    }
    DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_WAIT), page, MDL_SearchAllWaitDlgProc,
                    reinterpret_cast<LPARAM>(Devices()));
    // Devices found by the search did not pass through Add, so they are settled here.
    for (int32_t i = 0; i < Devices()->count; ++i)
        if (DeviceContext* dev = Devices()->items[i]) Settle(dev);
    CommonTail(page);
}

void Configure(HWND page) {
    const int sel = g_page.loadedSel;
    if (sel < 0 || sel >= Devices()->count || g_page.level < 1) return;
    ToFrame(page, MDLM_COMMIT);
    // The setup edits the device in place and can switch signals on or off, which renumbers those
    // behind them. The old numbering must therefore be recorded before the dialog opens. If either
    // list cannot be created, the control configuration is left as it is.
    ItemList* before = LST_Create(MDL_SignalRefProc);
    ItemList* after = LST_Create(MDL_SignalRefProc);
    if (before) MDL_ListSignals(before, Devices());
    DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_SETUP), page, MDL_DeviceSetupDlgProc,
                    reinterpret_cast<LPARAM>(Devices()->items[sel]));
    if (after) MDL_ListSignals(after, Devices());
    if (before && after && MDL_ReconcileControlSignals(&g_page.copy->control, before, after)) ToFrame(page, MDLM_RELOAD);
    if (before) LST_Destroy(before);
    if (after) LST_Destroy(after);
    MDL_FillDeviceList(page, Devices());
    SelectLoaded(page, sel);
    RefreshNames();
    if (g_page.level == 2) DEV_OfferSignals(Devices());
    Update(page);
}

// delta is -1 for up and 1 for down; a target outside the list ends the call silently.
void Move(HWND page, int delta) {
    const int sel = g_page.loadedSel;
    const int other = sel + delta;
    DeviceList* list = Devices();
    if (sel < 0 || other < 0 || other >= list->count) return;
    ToFrame(page, MDLM_COMMIT);
    // Both sides swap the same two indices. The control configuration goes first because it is
    // handed the list in its old order.
    CTL_SwapDevices(&g_page.copy->control, list, static_cast<uint32_t>(sel), static_cast<uint32_t>(other));
    std::swap(list->items[sel], list->items[other]);
    DEV_NameSignals(list);
    ToFrame(page, MDLM_RELOAD);
    MDL_FillDeviceList(page, list);
    DEV_OfferSignals(list);
    // The refill restored the old position, which now belongs to the neighbour. Selecting other
    // keeps the moved device selected: moving index 2 up ends with index 1.
    SelectLoaded(page, other);
    Update(page);
}

void ShowInfo(HWND page, int index) {
    if (index < 0 || index >= g_page.driverCount) return;
    DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_DEVINFO), page, MDL_DeviceInfoDlgProc,
                    reinterpret_cast<LPARAM>(g_page.drivers[index]));
}

void Reload(HWND page) {
    MDL_FillDeviceList(page, Devices());
    g_page.loadedSel = static_cast<int>(SendDlgItemMessageW(page, kLoaded, LB_GETCURSEL, 0, 0));
    Update(page);
    RefreshNames();
    // Comes after Update, which would enable buttons again for a user without the device right.
    if (!MDL_HasRight(USRA_DEVICES)) EnumChildWindows(page, MDL_DisableChildProc, 0);
}

BOOL Init(HWND page, MethodRecord* copy) {
    g_page = PageState{};
    g_page.copy = copy;
    TR_TranslateDialog(page);
    // The single tab stop, in dialog units and not pixels, puts the search or demo tag behind each
    // line's tab into a column of its own.
    const int stops = 115;
    SendDlgItemMessageW(page, kAvailable, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stops));
    const ProgramSettings* s = SET_GetCurrent();
    // The array is kept for the life of the page and given back in WM_DESTROY.
    g_page.driverCount = DEV_ListDrivers(&g_page.drivers, s ? s->DeviceFilter : nullptr);
    HWND list = GetDlgItem(page, kAvailable);
    for (int i = 0; i < g_page.driverCount; ++i)
        MDL_InsertDriverItem(list, i, reinterpret_cast<void* const*>(g_page.drivers), nullptr, ListWidth());
    SendDlgItemMessageW(page, kSort, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"Sort by name")));
    SendDlgItemMessageW(page, kSort, CB_SETCURSEL, 0, 0);
    // Goes to this page's own procedure, which fills the loaded list and sets the buttons, so
    // g_page has to be complete by now.
    SendMessageW(page, MDLM_RELOAD, 0, 0);
    return FALSE;
}

}  // namespace

// The unnamed parameter is ignored; the marks come from the settings through IsMarked.
int MDL_InsertDriverItem(HWND list, int index, void* const* drivers, const wchar_t*, int width) {
    if (!list || !drivers) return ERROR_INVALID_HANDLE;
    DeviceInfo info{};
    DEV_CallInfo(reinterpret_cast<DriverInfoFn>(drivers[index]), &info);
    const wchar_t* name = info.name ? info.name : info.id ? info.id : L"???";
    std::wstring type = TR_GetTextW(DEV_GetTypeName(info.typeMask & DEVT_KIND_MASK));
    const int nameWidth = UTL_GetTextWidth(list, name, -1);
    // Shortens the type, not the name, by one character at a time until both fit with the dots. It
    // stops at one character even if the line is still too wide. The brackets and the tag are not
    // counted in the width.
    if (nameWidth + UTL_GetTextWidth(list, type.c_str(), -1) > width) {
        std::wstring base = type;
        while (base.size() > 1) {
            base.pop_back();
            type = base + L"...";
            if (nameWidth + UTL_GetTextWidth(list, type.c_str(), -1) <= width) break;
        }
    }
    const wchar_t* tag = L"";
    // A virtual driver reads demo even when it is marked, and DEVT_NOSEARCH hides a mark that is
    // still stored.
    if (info.typeMask & DEVT_VIRTUAL) tag = L"demo";
    else if (IsMarked(info.id) && !(info.typeMask & DEVT_NOSEARCH)) tag = L"search";
    wchar_t text[256];
    PLT_snwprintf(text, 256, L"%s (%.*s%s)\t%s", name, static_cast<int>(type.size()), type.c_str(), L"",
                  *tag ? TR_GetTextW(tag) : L"");
    SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return 0;
}

int MDL_FillDeviceList(HWND page, const DeviceList* devices) {
    HWND list = page ? GetDlgItem(page, kLoaded) : nullptr;
    if (!list || !devices) return ERROR_INVALID_HANDLE;
    // The selection is kept by position, not by device: after a removal it falls on the successor,
    // or on nothing if the list has become too short. Callers read LB_GETCURSEL afterwards.
    const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (int32_t i = 0; i < devices->count; ++i) {
        const DeviceContext* dev = devices->items[i];
        const wchar_t* label = DEV_GetLabel(dev);
        wchar_t text[256];
        // The shown number counts from 1, unlike the indices used in the code, and the driver's
        // name stands in for an empty label.
        PLT_snwprintf(text, 256, L"%lu::%.*s (%s)", static_cast<uint32_t>(i + 1), 64,
                      label[0] ? label : DEV_GetDriverName(dev), DEV_GetLinkText(dev, 0));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    if (sel >= 0 && sel < devices->count) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    return 0;
}

void MDL_UpdateDeviceButtons(HWND page, int drivers, int availableSel, int devices, int loadedSel, int level) {
    // With 3 devices, selection 0 enables Down alone, 1 enables both directions and 2 Up alone.
    // Level 1 leaves the loaded list and Configure usable.
    const bool full = level == 2;
    auto en = [page](int id, bool on) { EnableWindow(GetDlgItem(page, id), on); };
    en(kAdd, full && drivers > 0 && availableSel >= 0);
    en(kRemove, full && devices > 0 && loadedSel >= 0);
    en(kRemoveAll, full && devices > 0);
    en(kSearch, full && drivers > 0);
    en(kInfo, drivers > 0 && availableSel >= 0);
    en(kConfigure, level >= 1 && devices > 0 && loadedSel >= 0);
    en(kUp, full && devices >= 2 && loadedSel > 0);
    en(kDown, full && devices >= 2 && loadedSel >= 0 && loadedSel < devices - 1);
    en(kLoaded, level >= 1);
}

int MDL_SignalRefProc(void** slot, int op, void* arg) { return LST_BlobItemOp(slot, op, arg, sizeof(SignalRef)); }

int MDL_ListSignals(ItemList* list, const DeviceList* devices) {
    if (!list || !devices) return 0;
    // Disabled signals take no number. If device 0 has its signals on, off, on and device 1 has
    // one signal, the numbers are 0, 1 and 2, the last in device 1. MDL_GetSignalConversion counts
    // the same way, and the two must stay in step.
    int number = 0;
    for (int32_t d = 0; d < devices->count; ++d) {
        DeviceContext* dev = devices->items[d];
        for (uint16_t s = 0; s < dev->signalCount; ++s) {
            const SignalRecord& sig = dev->signals[s];
            if (sig.disabled) continue;
            SignalRef ref{};
            ref.deviceIndex = static_cast<uint32_t>(d);
            ref.device = dev;
            ref.paramIndex = sig.pidx;
            // A parameter index past the device's parameters still yields an entry and a number,
            // with param null.
            ref.param = sig.pidx < dev->paramCount ? &dev->params[sig.pidx] : nullptr;
            ref.number = number;
            UTL_CopyTextW(ref.name, 82, sig.label[0] ? sig.label : sig.name);
            if (!LST_Append(list, &ref)) break;
            ++number;
        }
    }
    return number;
}

int MDL_FindSignalRef(ItemList* list, uint32_t deviceIndex, uint32_t paramIndex, int32_t* number) {
    if (!list) return 0;
    const uint32_t n = LST_Count(list);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* ref = static_cast<const SignalRef*>(LST_NodeAt(list, i)->data);
        // The low 16 bits of both indices decide, so 0x10002 matches 2.
        if (!ref || (ref->deviceIndex & 0xFFFF) != (deviceIndex & 0xFFFF) ||
            (ref->paramIndex & 0xFFFF) != (paramIndex & 0xFFFF))
            continue;
        if (number) *number = ref->number;
        return 1;
    }
    return 0;
}

int MDL_ReconcileControlSignals(ControlConfig* config, ItemList* before, ItemList* after) {
    if (!config || !before || !after) return 0;
    int changed = 0;
    FractionConfig& f = config->fraction;
    // SID is a number over all devices. The old list turns it into a device and parameter index,
    // and the new list turns these into the present number: if signal 0 was switched off, 2
    // becomes 1. -1 means no signal.
    if (f.SID != -1) {
        const uint32_t n = LST_Count(before);
        for (uint32_t i = 0; i < n; ++i) {
            const auto* ref = static_cast<const SignalRef*>(LST_NodeAt(before, i)->data);
            if (!ref || ref->number != f.SID) continue;
            int32_t now = -1;
            if (MDL_FindSignalRef(after, ref->deviceIndex, ref->paramIndex, &now) && now != f.SID) {
                f.SID = now;
                changed = 1;
            }
            break;
        }
    }
    for (IoBinding* set : {config->inputs, config->outputs})
        for (int i = 0; i < CTL_IO_COUNT; ++i) {
            IoBinding& b = set[i];
            // Bindings store a device and a parameter index instead of a number, so renumbering
            // does not affect them and they are checked just for existence. Only enable is
            // cleared; the rest of the binding stays.
            if (b.enable && !MDL_FindSignalRef(after, b.didx, b.fidx, nullptr)) {
                b.enable = 0;
                changed = 1;
            }
        }
    return changed;
}

INT_PTR CALLBACK MDL_DevicesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return Init(page, reinterpret_cast<MethodRecord*>(lParam));
        case MDLM_RELOAD: Reload(page); return TRUE;
        case MDLM_ENABLE:
            // A nonzero wParam gives full editing whatever lParam says; otherwise lParam decides
            // between 1 and 0.
            g_page.level = wParam ? 2 : lParam ? 1 : 0;
            Update(page);
            return TRUE;
        // The handlers change the copy at once, so this step stores nothing and just checks the
        // list. The int behind lParam is written for a refusal alone, so the sender has to preset
        // it; the pointer may be null.
        case MDLM_COMMIT: {
            if (!MDL_HasRight(USRA_DEVICES)) return TRUE;
            if (!DEV_ValidateList(Devices())) {
                wchar_t text[512];
                PLT_snwprintf(text, 512,
                              TR_GetTextW(L"Number of devices overtakes allowed maximum %d or they are not configured "
                                          L"correctly (the same ports)!\nPlease, recheck device's configuration."),
                              MDL_MAX_DEVICES);
                MessageBoxW(page, text, TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
                if (int* result = reinterpret_cast<int*>(lParam)) *result = 11;
            }
            return TRUE;
        }
        case WM_VKEYTOITEM:
            if (reinterpret_cast<HWND>(lParam) != GetDlgItem(page, kAvailable)) return -1;
            return OnVKey(page, wParam);
        case WM_COMMAND: {
            if (!lParam) return FALSE;
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            switch (id) {
                case kAvailable:
                    if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
                        if (g_page.driverCount > 0) {
                            // A double click takes over the selection first, so the dialog opened
                            // next concerns the clicked line.
                            g_page.availableSel = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), LB_GETCURSEL, 0, 0));
                            Update(page);
                        }
                        if (code == LBN_DBLCLK) ShowInfo(page, g_page.availableSel);
                    }
                    return TRUE;
                case kLoaded:
                    if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
                        if (Devices()->count > 0) {
                            g_page.loadedSel = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), LB_GETCURSEL, 0, 0));
                            Update(page);
                        }
                        if (code == LBN_DBLCLK) Configure(page);
                    }
                    return TRUE;
                case kAdd: Add(page); return TRUE;
                case kRemove: Remove(page); return TRUE;
                case kRemoveAll:
                    if (ClearAll(page)) CommonTail(page);
                    return TRUE;
                case kSearch: Search(page); return TRUE;
                case kInfo: ShowInfo(page, g_page.availableSel); return TRUE;
                case kConfigure: Configure(page); return TRUE;
                case kUp: Move(page, -1); return TRUE;
                case kDown: Move(page, 1); return TRUE;
                default: return FALSE;
            }
        }
        case WM_SIZE: MDL_FitPageScrollBars(page, 1); return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL: MDL_ScrollPage(page, message, wParam); return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            // The driver array belongs to the page and is freed here; the devices belong to the
            // working copy and stay.
            DEV_FreeDriverList(&g_page.drivers);
            g_page = PageState{};
            return FALSE;
        default: return FALSE;
    }
}
