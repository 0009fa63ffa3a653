/*
 * Runs the modal method settings dialog on a working copy of the caller's method, and provides
 * helpers that fit, switch and scroll dialog pages. OnInit copies the method, creates the page
 * windows on that copy and selects a list item; the list's change notification then shows the
 * matching page. On OK, Confirm has the pages write their input into the copy, logs the
 * differences and copies back the sections the run state allows, while Cancel drops the copy.
 * g_frame carries this state from message to message, so the dialog must not be opened twice at
 * once.
 */
#include "methoddlg/method_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/device_list.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/control_page.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/method_changes.h"
#include "methoddlg/method_pages.h"
#include "methoddlg/method_services.h"
#include "methoddlg/other_page.h"
#include "model/analysis_settings.h"
#include "model/control_engine.h"
#include "model/method.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

constexpr int kList = 11, kTitle = 12, kBar = 13, kHelp = 23, kOk = 24;

// The sections copied back in each run state: everything but the run state
// itself while offline; without the device list while the devices are
// initialised; without devices and control while an analysis runs.
constexpr uint32_t kOfflineSections = 0xFFFE;
// Confirm uses the same mask for the log and for the copy, so both cover the same sections. 0x176
// and 0x166 differ in the single bit 0x10, and bit 0 is clear in all three masks.
constexpr uint32_t kReadySections = 0x176;
constexpr uint32_t kRunningSections = 0x166;

// An entry without a proc still gets its item in the list, but no page window is created for it.
struct PageEntry {
    const wchar_t* label;
    int templateId;
    DLGPROC proc;
};

// The control page joins slot 3 with its own template; "Process" has none.
const PageEntry kPages[MDL_PAGE_COUNT] = {
    {L"Info", IDD_MDL_INFO, MDL_InfoPageProc},
    {L"Analysis", IDD_MDL_ANALYSIS, MDL_AnalysisPageProc},
    {L"Devices", IDD_MDL_DEVICES, MDL_DevicesPageProc},
    {L"Control", IDD_MDL_CONTROL, MDL_ControlPageProc},
    {L"Process", 0, nullptr},
    {L"Other", IDD_MDL_OTHER, MDL_OtherPageProc},
};

// Indexed by list item, so the order has to follow kPages.
const DWORD kHelpTopics[MDL_PAGE_COUNT] = {MDL_HELP_FRAME,   MDL_HELP_ANALYSIS, MDL_HELP_DEVICES,
                                           MDL_HELP_CONTROL, MDL_HELP_PROCESS,  MDL_HELP_OTHER};

// Set from outside through MDL_SetStation and independent of the dialog's life; OnInit and
// OnDestroy leave it alone.
MdlStation g_station{nullptr, nullptr, -1};

// One dialog at a time: the state lives from WM_INITDIALOG to WM_DESTROY.
struct FrameState {
    HWND dialog = nullptr;
    // The caller's record, not owned here. Confirm is the place where the dialog's edits reach it.
    MethodRecord* station = nullptr;
    // Owned: allocated in OnInit, cleared and freed in OnDestroy. The pages hold pointers into it.
    MethodRecord* copy = nullptr;
    ItemList* names = nullptr;
    // A slot stays null for an entry without a page or when creating the window failed, so each
    // loop over the slots tests for null.
    HWND pages[MDL_PAGE_COUNT] = {};
    HIMAGELIST images = nullptr;
};
FrameState g_frame;

// Layout and TrackPosition divide by these factors, so a zero or negative scale is replaced by 1.
void Scale(double* sx, double* sy) {
    UTL_GetScreenScale(sx, sy);
    if (*sx <= 0) *sx = 1.0;
    if (*sy <= 0) *sy = 1.0;
}

// The value a page receives as lParam of WM_INITDIALOG: its own section of the copy for Info,
// Analysis and Other, the whole record for the rest.
void* PageParam(int index, MethodRecord* copy) {
    switch (index) {
        case MDL_PAGE_INFO: return &copy->info;
        case MDL_PAGE_ANALYSIS: return &copy->analysis;
        case MDL_PAGE_OTHER: return &copy->others;
        default: return copy;
    }
}

int SelectedItem(HWND list) {
    const int n = ListView_GetItemCount(list);
    for (int i = 0; i < n; ++i)
        if (ListView_GetItemState(list, i, LVIS_SELECTED)) return i;
    return -1;
}

// Besides marking the item this switches the page, because the list answers the new state with
// LVN_ITEMCHANGED, which MDL_MethodDlgProc turns into MDL_SelectPage.
void SelectItem(HWND dialog, int index) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendDlgItemMessageW(dialog, kList, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// Takes the client size in pixels, computes in unscaled units and scales each result. At a scale
// of 1.25 a width of 800 becomes W = 640, so the title is 550 units wide and gets 687 pixels.
void Layout(HWND dialog, int w, int h) {
    double sx, sy;
    Scale(&sx, &sy);
    auto move = [&](int id, double x, double y, double cx, double cy) {
        HWND c = GetDlgItem(dialog, id);
        if (c) MoveWindow(c, int(x * sx), int(y * sy), int(cx * sx), int(cy * sy), FALSE);
    };
    const double W = w / sx, H = h / sy;
    move(kList, 4, 4, 70, H - 8);
    move(kTitle, 82, 4, W - 90, 20);
    move(kBar, 78, 24, W - 82, 3);
    move(kHelp, 78, H - 28, 75, 24);
    move(kOk, W - 158, H - 28, 75, 24);
    move(IDCANCEL, W - 79, H - 28, 75, 24);
    // Hidden pages are resized as well, so a later page switch needs no layout. They end at H -
    // 32, four units above the buttons. Nothing is repainted until the single InvalidateRect at
    // the end.
    for (HWND page : g_frame.pages)
        if (page) MoveWindow(page, int(78 * sx), int(31 * sy), int((W - 82) * sx), int((H - 63) * sy), FALSE);
    InvalidateRect(dialog, nullptr, TRUE);
}

// Returns the dialog result, or -1 when a page refuses its input. The pages commit first; the
// station's method is not touched until all of them have agreed.
int Confirm(HWND dialog) {
    for (int i = 0; i < MDL_PAGE_COUNT; ++i) {
        if (!g_frame.pages[i]) continue;
        int code = 0;
        // The page reports an error by writing a non-zero code through lParam. Bringing that page
        // to the front shows the user where input is wanted, and -1 keeps the dialog open.
        SendMessageW(g_frame.pages[i], MDLM_COMMIT, 0, reinterpret_cast<LPARAM>(&code));
        if (code) {
            SelectItem(dialog, i);
            return -1;
        }
    }
    MethodRecord* station = g_frame.station;
    MethodRecord* copy = g_frame.copy;
    int result = MDL_RESULT_ACCEPTED;
    switch (station->state) {
        case MSTATE_OFFLINE:
            // Logging has to come before the copy; afterwards both records would be equal and no
            // difference would be found.
            MDL_LogMethodChanges(station, copy, kOfflineSections);
            MTH_CopySections(copy, station, kOfflineSections, 0);
            break;
        case MSTATE_READY:
        case MSTATE_PAUSED: {
            const int paused = station->state == MSTATE_PAUSED;
            // The control run is stopped before its section is overwritten. In the paused state it
            // is left as it is, and MTH_CopySections is told so by its last argument.
            if (!paused) CTL_Stop(&station->control);
            MDL_LogMethodChanges(station, copy, kReadySections);
            MTH_CopySections(copy, station, kReadySections, paused);
            // The device list is not part of kReadySections, so changed device values take their
            // own way: they are carried into the station's presets, the method is marked as
            // modified, and the result tells the caller that a prepare step is due.
            if (DEV_PresetsDiffer(&copy->devices, &station->devices)) {
                station->modified = 1;
                DEV_CopyValuesToPresets(&copy->devices, &station->devices);
                result = MDL_RESULT_PREPARE;
            }
            break;
        }
        default:
            MDL_LogMethodChanges(station, copy, kRunningSections);
            MTH_CopySections(copy, station, kRunningSections, 0);
            break;
    }
    return result;
}

BOOL OnInit(HWND dialog, MethodRecord* station) {
    // Starts from an empty state, so that OnDestroy finds null pointers for anything not created
    // yet when this function gives up early.
    g_frame = FrameState{};
    g_frame.dialog = dialog;
    g_frame.station = station;
    // Zeroed memory gives MTH_CopySections an empty record to copy into.
    g_frame.copy = static_cast<MethodRecord*>(std::calloc(1, sizeof(MethodRecord)));
    if (!g_frame.copy) {
        EndDialog(dialog, 0);
        return FALSE;
    }
    // The full mask includes bit 0, the run state, which none of the masks used for copying back
    // contains.
    MTH_CopySections(station, g_frame.copy, 0xFFFF, 0);
    if (station->state == MSTATE_READY) DEV_CopyPresetsToValues(&station->devices, &g_frame.copy->devices);
    // The list is filled before the pages are created, because MDL_GetDeviceNameList already has
    // to deliver it while they initialise.
    g_frame.names = LST_Create(ANL_UserFieldProc);
    MDL_ListDeviceNames(g_frame.names, &g_frame.copy->devices);
    TR_TranslateDialog(dialog);

    double sx, sy;
    Scale(&sx, &sy);
    HWND list = GetDlgItem(dialog, kList);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    (void)ListView_SetExtendedListViewStyle(list, LVS_EX_BORDERSELECT);
    g_frame.images = ImageList_Create(int(48 * sx), int(32 * sy), ILC_MASK | ILC_COLOR32, MDL_PAGE_COUNT, 0);
    for (int i = 0; i < MDL_PAGE_COUNT; ++i) {
        // Page i takes icon resource 30 + i, and its list item below refers to image i, so the
        // icons have to be added in page order.
        HICON icon = LoadIconW(MDL_Instance(), MAKEINTRESOURCEW(30 + i));
        if (icon) ImageList_AddIcon(g_frame.images, icon);
    }
    (void)ListView_SetImageList(list, g_frame.images, LVSIL_NORMAL);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT;
    column.fmt = LVCFMT_CENTER;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // Items are a 48 x 32 icon over a label; the tighter vertical spacing
    // of the original layout lets the labels overlap the next icon here.
    (void)ListView_SetIconSpacing(list, int(62 * sx), int(64 * sy));
    for (int i = 0; i < MDL_PAGE_COUNT; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.iImage = i;
        // LVITEMW wants a writable pointer, but inserting an item only reads the text.
        item.pszText = const_cast<LPWSTR>(TR_GetTextW(kPages[i].label));
        (void)ListView_InsertItem(list, &item);
    }
    SendDlgItemMessageW(dialog, kTitle, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEVICE_DEFAULT_FONT)), 0);

    for (int i = 0; i < MDL_PAGE_COUNT; ++i) {
        if (!kPages[i].proc) continue;
        HWND page = CreateDialogParamW(MDL_Instance(), MAKEINTRESOURCEW(kPages[i].templateId), dialog, kPages[i].proc,
                                       reinterpret_cast<LPARAM>(PageParam(i, g_frame.copy)));
        if (!page) continue;
        // Gives the page its template number as control id, so it can be found with GetDlgItem
        // like any other child.
        SetWindowLongPtrW(page, GWL_ID, kPages[i].templateId);
        ShowWindow(page, SW_HIDE);
        g_frame.pages[i] = page;
    }
    const uint16_t state = station->state;
    // Outside the offline state the devices page is told how far it may be edited: 1 while ready
    // or paused, 0 otherwise. The control page gets its message only in the remaining states, in
    // which Confirm does not copy the control section back either.
    if (state != MSTATE_OFFLINE && g_frame.pages[MDL_PAGE_DEVICES])
        SendMessageW(g_frame.pages[MDL_PAGE_DEVICES], MDLM_ENABLE, 0,
                     (state == MSTATE_READY || state == MSTATE_PAUSED) ? 1 : 0);
    if (state != MSTATE_OFFLINE && state != MSTATE_READY && state != MSTATE_PAUSED && g_frame.pages[MDL_PAGE_CONTROL])
        SendMessageW(g_frame.pages[MDL_PAGE_CONTROL], MDLM_ENABLE, 0, 0);

    // The remainder keeps a stored number inside the list: with six pages 8 selects item 2. The
    // pages must exist by now, since the selection shows one of them at once.
    SelectItem(dialog, static_cast<int>(station->setupPage % MDL_PAGE_COUNT));
    // Works together with the FALSE returned at the end; with TRUE the dialog manager would set
    // the focus to its own choice.
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    // Position and size are kept in unscaled units, and these defaults serve when there are no
    // settings. SetWindowPos also passes through TrackPosition, which enforces the minimum size.
    WindowPosition pos = {150, 150, 650, 520, 0};
    if (const ProgramSettings* settings = SET_GetCurrent()) pos = settings->MethodDialogPosition;
    SetWindowPos(dialog, nullptr, int(pos.x * sx), int(pos.y * sy), int(pos.width * sx), int(pos.height * sy),
                 SWP_NOZORDER);
    RECT rc{};
    GetClientRect(dialog, &rc);
    // Called directly because no WM_SIZE arrives when the window already had the wanted size.
    Layout(dialog, rc.right, rc.bottom);
    ShowWindow(dialog, SW_SHOW);
    return FALSE;
}

// The dialog gets WM_DESTROY before its children do. Destroying the pages here, first of all, lets
// them finish while the copy and the name list they use still exist.
void OnDestroy() {
    for (HWND& page : g_frame.pages) {
        if (page) DestroyWindow(page);
        page = nullptr;
    }
    if (g_frame.images) ImageList_Destroy(g_frame.images);
    if (g_frame.names) LST_Destroy(g_frame.names);
    if (g_frame.copy) {
        MTH_Clear(g_frame.copy);
        std::free(g_frame.copy);
    }
    // From here on the accessors such as MDL_GetWorkingCopy return null instead of freed memory.
    g_frame = FrameState{};
}

// Skips the page that sent the message, so it does not get its own request back. The pages receive
// a zero lParam, which means that a relayed MDLM_COMMIT offers no place for an error code, unlike
// the one from Confirm.
void Relay(UINT message, WPARAM wParam, HWND except) {
    for (HWND page : g_frame.pages)
        if (page && page != except) SendMessageW(page, message, wParam, 0);
}

// Runs before the new position takes effect, so raising cx and cy here enforces the minimum: 812 x
// 650 pixels at a scale of 1.25. The flags must be checked first, because the fields of a
// suppressed move or resize carry no valid values.
void TrackPosition(HWND dialog, WINDOWPOS* pos) {
    double sx, sy;
    Scale(&sx, &sy);
    const int minW = int(650 * sx), minH = int(520 * sy);
    if (!(pos->flags & SWP_NOSIZE)) {
        pos->cx = std::max(pos->cx, minW);
        pos->cy = std::max(pos->cy, minH);
    }
    ProgramSettings* settings = SET_GetCurrent();
    // The bounds of a maximised window are not stored, which preserves the last normal position
    // and size.
    if (!settings || IsZoomed(dialog)) return;
    if (!(pos->flags & SWP_NOMOVE)) {
        settings->MethodDialogPosition.x = int(pos->x / sx);
        settings->MethodDialogPosition.y = int(pos->y / sy);
    }
    if (!(pos->flags & SWP_NOSIZE)) {
        settings->MethodDialogPosition.width = int(pos->cx / sx);
        settings->MethodDialogPosition.height = int(pos->cy / sy);
    }
}

}  // namespace

// Copies the structure, so the caller's may go away, but what its pointers refer to must stay
// alive. Null restores the empty station.
void MDL_SetStation(const MdlStation* station) { g_station = station ? *station : MdlStation{nullptr, nullptr, -1}; }
const MdlStation* MDL_GetStation() { return &g_station; }

// Without a user list there is nothing to ask and the answer is 1.
int MDL_HasRight(uint32_t bits) { return g_station.users ? USR_HasRight(g_station.users, bits) : 1; }

HINSTANCE MDL_Instance() { return GetModuleHandleW(nullptr); }

// The folder from the settings has priority and is read anew on each call. The module's own folder
// is looked up once and then kept in the static buffer.
const wchar_t* MDL_ProgramFolder() {
    const ProgramSettings* settings = SET_GetCurrent();
    if (settings && settings->ProgramFolder[0]) return settings->ProgramFolder;
    static wchar_t folder[MAX_PATH];
    if (!folder[0]) UTL_GetModuleDirW(folder, MAX_PATH);
    return folder;
}

void MDL_ShowHelp(DWORD topic) { UTL_ShowContextHelp(MDL_ProgramFolder(), MDL_HELP_FILE, topic); }

MethodRecord* MDL_GetWorkingCopy() { return g_frame.copy; }
ItemList* MDL_GetDeviceNameList() { return g_frame.names; }
HWND MDL_GetFrameWindow() { return g_frame.dialog; }
MethodRecord* MDL_GetStationMethod() { return g_frame.station; }

// 2 while offline or when no dialog is open, 1 while ready or paused, 0 in the other states.
int MDL_SetupLevel() {
    if (!g_frame.station) return 2;
    switch (g_frame.station->state) {
        case MSTATE_OFFLINE: return 2;
        case MSTATE_READY:
        case MSTATE_PAUSED: return 1;
        default: return 0;
    }
}

// Blocks until the dialog is closed and returns what was passed to EndDialog: a result of Confirm
// after OK, 0 after Cancel. -1 stands for a null method and is also what DialogBoxParamW returns
// on failure.
INT_PTR MDL_RunMethodDialog(HWND owner, MethodRecord* method) {
    if (!method) return -1;
    // The page list, the tabs, progress bars and tooltips of the dialog and
    // its device dialogs.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    return DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_METHOD), owner, MDL_MethodDlgProc,
                           reinterpret_cast<LPARAM>(method));
}

INT_PTR CALLBACK MDL_MethodDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return OnInit(dialog, reinterpret_cast<MethodRecord*>(lParam));
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom != kList || hdr->code != LVN_ITEMCHANGED) return FALSE;
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // A change of selection is reported for the item that loses it as well as for the one
            // that gains it; only the second may switch the page.
            if (!(nm->uNewState & LVIS_SELECTED) || nm->iItem < 0) return FALSE;
            if (nm->iItem < MDL_PAGE_COUNT) {
                SetDlgItemTextW(dialog, kTitle, TR_GetTextW(kPages[nm->iItem].label));
                MDL_SelectPage(nm->iItem, MDL_PAGE_COUNT, g_frame.pages);
            }
            return TRUE;
        }
        case WM_COMMAND:
            // Commands from menus and accelerators come with a zero lParam; just those sent by a
            // control are handled.
            if (!lParam) return FALSE;
            switch (LOWORD(wParam)) {
                case kOk: {
                    const int result = Confirm(dialog);
                    // The result travels as wParam of WM_CLOSE to EndDialog. Closing by the title
                    // bar gives wParam 0 and so counts as a cancel.
                    if (result >= 0) PostMessageW(dialog, WM_CLOSE, static_cast<WPARAM>(result), 0);
                    return TRUE;
                }
                case IDCANCEL: PostMessageW(dialog, WM_CLOSE, 0, 0); return TRUE;
                case kHelp: SendMessageW(dialog, WM_HELP, 0, 0); return TRUE;
                default: return FALSE;
            }
        case WM_HELP: {
            const int sel = SelectedItem(GetDlgItem(dialog, kList));
            MDL_ShowHelp(sel >= 0 && sel < MDL_PAGE_COUNT ? kHelpTopics[sel] : MDL_HELP_FRAME);
            return TRUE;
        }
        // Here lParam is the window of the page that sent the message, or zero to reach all pages.
        case MDLM_RELOAD:
        case MDLM_COMMIT: Relay(message, wParam, reinterpret_cast<HWND>(lParam)); return TRUE;
        case WM_SIZE: {
            ProgramSettings* settings = SET_GetCurrent();
            // The stored state is 2 for minimised, 1 for maximised and 0 for normal. A minimised
            // window has no client area worth laying out, so the controls stay where they are.
            if (wParam == SIZE_MINIMIZED) {
                if (settings) settings->MethodDialogPosition.state = 2;
                return TRUE;
            }
            if (settings) settings->MethodDialogPosition.state = wParam == SIZE_MAXIMIZED ? 1 : 0;
            Layout(dialog, LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        }
        case WM_WINDOWPOSCHANGING: TrackPosition(dialog, reinterpret_cast<WINDOWPOS*>(lParam)); return FALSE;
        case WM_CLOSE: EndDialog(dialog, static_cast<INT_PTR>(wParam)); return TRUE;
        case WM_DESTROY: OnDestroy(); return FALSE;
        default: return FALSE;
    }
}

// ---- Page helpers -------------------------------------------------------------------

void MDL_SelectPage(int index, int count, HWND* pages) {
    // The other pages are hidden before the chosen one appears, so two never overlap. An index
    // without a page window, as for "Process", leaves the area empty. MDLM_PAGESHOWN is sent on
    // each call, even for a page that was already visible.
    if (!pages) return;
    for (int i = 0; i < count; ++i) {
        if (!pages[i] || i == index) continue;
        ShowWindow(pages[i], SW_HIDE);
    }
    if (index >= 0 && index < count && pages[index]) {
        ShowWindow(pages[index], SW_SHOW);
        SendMessageW(pages[index], MDLM_PAGESHOWN, 0, 0);
        InvalidateRect(pages[index], nullptr, TRUE);
    }
}

// Returns the index as confirmation, or -1 for an index out of range, in which case the visible
// page stays.
int MDL_ShowTabPage(int index, int count, HWND* pages) {
    if (count == 0 || index >= count || index < 0 || !pages) return -1;
    MDL_SelectPage(index, count, pages);
    return index;
}

namespace {

struct Bounds {
    RECT r;
    // False until the first child has been measured; its rectangle is then taken as it is, and
    // later ones are joined to it.
    bool any;
};

BOOL CALLBACK ChildBoundsProc(HWND child, LPARAM lParam) {
    auto* b = reinterpret_cast<Bounds*>(lParam);
    HWND parent = GetParent(child);
    RECT r{}, pr{};
    GetWindowRect(child, &r);
    GetWindowRect(parent, &pr);
    // Relative to the parent's top-left corner, so a scrolled page measures
    // the same as an unscrolled one.
    OffsetRect(&r, -pr.left, -pr.top);
    if (!b->any) {
        b->r = r;
        b->any = true;
    } else {
        UnionRect(&b->r, &b->r, &r);
    }
    return TRUE;
}

// EnumChildWindows returns only after the last callback, so passing the address of a local is
// fine. A window without children gives an empty rectangle at 0, 0.
RECT ChildBounds(HWND window) {
    Bounds b{{0, 0, 0, 0}, false};
    EnumChildWindows(window, ChildBoundsProc, reinterpret_cast<LPARAM>(&b));
    return b.r;
}

// Screen to client coordinates; the 2 makes MapWindowPoints convert both corners of the rectangle.
RECT RectInClient(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

// Works from the inside out: the extent of the pages' children sets the tab size, the tab sets the
// page rectangle, the buttons follow the tab's edges, and the window is sized last. Returns 0 only
// for a missing dialog.
int MDL_FitTabPages(HWND dialog, HWND tab, int pageCount, HWND* pages, int buttonCount, const MdlButtonAlign* buttons,
                    const MdlFitLimits* limits) {
    if (!dialog) return 0;
    double sx, sy;
    Scale(&sx, &sy);
    RECT wr{}, cr{};
    GetWindowRect(dialog, &wr);
    GetClientRect(dialog, &cr);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    // Widths of the window frame on each side, added back at the end. A window of 816 x 639 with a
    // client area of 800 x 600 starting at 8, 31 has 8 on the right and 8 at the bottom.
    const int frameLeft = origin.x - wr.left, frameTop = origin.y - wr.top;
    const int frameRight = (wr.right - wr.left) - frameLeft - cr.right;
    const int frameBottom = (wr.bottom - wr.top) - frameTop - cr.bottom;

    const int extraLeft = limits ? limits->extraLeft : 0;
    const int extraHeight = limits ? std::max(0, limits->extraHeight) : 0;
    RECT content{0, 0, 0, 0};
    for (int i = 0; i < pageCount; ++i) {
        if (!pages || !pages[i]) continue;
        const RECT r = ChildBounds(pages[i]);
        UnionRect(&content, &content, &r);
    }
    // At scale 1 and without limits, content 400 wide and 300 high gives R = 421 and B = 321. With
    // tab labels of T = 22 the tab ends at 343, and the page becomes 408 x 309, a little larger
    // than its content.
    int R = content.right + int(21 * sx) + extraLeft;
    const int B = content.bottom + int(14 * sx) + int(7 * sy);
    const int tabLeft = extraLeft + int(7 * sx), tabTop = int(7 * sy);
    if (limits) R = std::max(R, limits->minRight);

    // The tab's place before the move is what the buttons are measured against. Without a tab
    // control, old and new rectangle differ only by extraHeight at the bottom.
    RECT oldTab{tabLeft, tabTop, R, B};
    int T = 0;
    if (tab) {
        oldTab = RectInClient(dialog, tab);
        RECT items{};
        GUI_GetTabItemsRect(tab, &items);
        T = (items.bottom - items.top) + int(2 * sy);
        const LRESULT rows = SendMessageW(tab, TCM_GETROWCOUNT, 0, 0);
        MoveWindow(tab, tabLeft, tabTop, R - tabLeft, (extraHeight + T + B) - tabTop, FALSE);
        // The new width can wrap the labels into another number of rows, which changes T, so the
        // labels are measured again and the tab is moved a second time.
        if (SendMessageW(tab, TCM_GETROWCOUNT, 0, 0) != rows) {
            GUI_GetTabItemsRect(tab, &items);
            T = (items.bottom - items.top) + int(2 * sy);
            MoveWindow(tab, tabLeft, tabTop, R - tabLeft, (extraHeight + T + B) - tabTop, FALSE);
        }
    }
    const RECT newTab = tab ? RectInClient(dialog, tab) : RECT{tabLeft, tabTop, R, extraHeight + T + B};
    const RECT pageRect{newTab.left + int(2 * sx), newTab.top + T + extraHeight + int(2 * sy), R - int(4 * sx),
                        newTab.bottom - int(3 * sy)};
    for (int i = 0; i < pageCount; ++i)
        if (pages && pages[i])
            MoveWindow(pages[i], pageRect.left, pageRect.top, pageRect.right - pageRect.left,
                       pageRect.bottom - pageRect.top, FALSE);

    int D = 0;
    for (int i = 0; i < buttonCount && buttons; ++i) {
        HWND b = GetDlgItem(dialog, buttons[i].id);
        if (!b) continue;
        RECT r = RectInClient(dialog, b);
        int dx, dy;
        // Bits 0 and 1 choose the horizontal edge, bits 2 and 3 the vertical one. Each button
        // moves by as much as its edge did and so keeps its distance; centred ones move by the
        // mean of both edges. A tab growing from 7..307 to 7..407 shifts them by 50.
        switch (buttons[i].flags & 3) {
            case MDL_ALIGN_RIGHT: dx = newTab.right - oldTab.right; break;
            case MDL_ALIGN_HCENTER: dx = ((newTab.left + newTab.right) - (oldTab.left + oldTab.right)) / 2; break;
            default: dx = newTab.left - oldTab.left; break;
        }
        switch (buttons[i].flags & 12) {
            case MDL_ALIGN_BOTTOM: dy = newTab.bottom - oldTab.bottom; break;
            case MDL_ALIGN_VCENTER: dy = ((newTab.top + newTab.bottom) - (oldTab.top + oldTab.bottom)) / 2; break;
            default: dy = newTab.top - oldTab.top; break;
        }
        OffsetRect(&r, dx, dy);
        MoveWindow(b, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        // D is how far the lowest button reaches below the tab, 0 when none does: a button ending
        // at 375 under a tab ending at 343 gives 32.
        D = std::max(D, static_cast<int>(r.bottom - newTab.bottom));
    }
    int clientH = newTab.bottom + D + int(7 * sy);
    if (limits) clientH = std::max(clientH, limits->minClientHeight);
    const int clientW = R + int(7 * sx);
    SetWindowPos(dialog, nullptr, 0, 0, clientW + frameLeft + frameRight, clientH + frameTop + frameBottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
    return 1;
}

namespace {

// The scroll position counts the pixels hidden at the left or top. With a range up to content -
// client, 300 pixels of client and 420 of content give positions 0 to 120.
void FitBar(HWND page, int bar, int client, int content) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(page, bar, &si);
    if (client < content) {
        const int max = content - client;
        // After the page has grown, the old position can lie beyond the new range. From position
        // 100 with a new maximum of 60 the children move back by 40. This has to happen before
        // nPos is overwritten.
        if (si.nPos > max && si.nMax > max) {
            if (bar == SB_HORZ) ScrollWindow(page, si.nPos - max, 0, nullptr, nullptr);
            else ScrollWindow(page, 0, si.nPos - max, nullptr, nullptr);
            si.nPos = max;
        }
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = max;
        si.nPage = 1;
        SetScrollInfo(page, bar, &si, TRUE);
        ShowScrollBar(page, bar, TRUE);
    } else {
        // All content fits, so the children return to their unscrolled place before the bar is
        // reset and hidden.
        if (si.nPos) {
            if (bar == SB_HORZ) ScrollWindow(page, si.nPos, 0, nullptr, nullptr);
            else ScrollWindow(page, 0, si.nPos, nullptr, nullptr);
        }
        si.fMask = SIF_POS;
        si.nPos = 0;
        SetScrollInfo(page, bar, &si, FALSE);
        ShowScrollBar(page, bar, FALSE);
    }
}

}  // namespace

// Mode 0 fits the horizontal bar, 1 the vertical one, 3 both; other values are ignored.
void MDL_FitPageScrollBars(HWND page, int mode) {
    if (!page || (mode != 0 && mode != 1 && mode != 3)) return;
    double sx, sy;
    Scale(&sx, &sy);
    RECT cr{};
    GetClientRect(page, &cr);
    RECT content = ChildBounds(page);
    SCROLLINFO h{}, v{};
    h.cbSize = v.cbSize = sizeof h;
    h.fMask = v.fMask = SIF_POS;
    GetScrollInfo(page, SB_HORZ, &h);
    GetScrollInfo(page, SB_VERT, &v);
    // The children are measured where they stand, so the scrolled-away part
    // counts back in.
    const int width = content.right + h.nPos + int(10 * sx);
    // Children ending at 250 on a page scrolled down by 50 really reach to 300, plus a margin of
    // 10 at scale 1.
    const int height = content.bottom + v.nPos + int(10 * sy);
    if (mode == 0 || mode == 3) FitBar(page, SB_HORZ, cr.right, width);
    if (mode == 1 || mode == 3) FitBar(page, SB_VERT, cr.bottom, height);
}

void MDL_ScrollPage(HWND page, UINT message, WPARAM wParam) {
    if (!page || (message != WM_HSCROLL && message != WM_VSCROLL)) return;
    const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(page, bar, &si);
    int pos = si.nPos;
    const int code = LOWORD(wParam);
    const int high = static_cast<short>(HIWORD(wParam));
    // The highest position a thumb can be dragged to under a page size above 1. FitBar sets a page
    // of 1, which makes it equal to nMax.
    const int last = si.nMax - std::max(0, static_cast<int>(si.nPage) - 1);
    switch (code) {
        case SB_LINEUP: pos -= 1; break;
        case SB_LINEDOWN: pos += 1; break;
        case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
        // Uses nTrackPos, which has 32 bits, where the high word of wParam has only 16.
        case SB_THUMBTRACK: pos = si.nTrackPos >= last ? si.nMax : si.nTrackPos; break;
        case SB_TOP: pos = si.nMin; break;
        case SB_BOTTOM: pos = si.nMax; break;
        // Two codes besides the SB_ ones: 20 jumps to the position in the high word, 21 moves by
        // it. The high word is read as signed, so 21 can go either way.
        case 20: pos = high; break;
        case 21: pos += high; break;
        default: return;
    }
    pos = std::clamp(pos, si.nMin, si.nMax);
    const int old = si.nPos;
    if (pos == old) return;
    si.fMask = SIF_POS;
    si.nPos = pos;
    SetScrollInfo(page, bar, &si, TRUE);
    // The content moves against the position: going from 10 to 30 shifts the children by -20.
    if (bar == SB_HORZ) ScrollWindow(page, old - pos, 0, nullptr, nullptr);
    else ScrollWindow(page, 0, old - pos, nullptr, nullptr);
}

// Made for EnumChildWindows; TRUE keeps the enumeration going to the next child.
BOOL CALLBACK MDL_DisableChildProc(HWND child, LPARAM) {
    EnableWindow(child, FALSE);
    return TRUE;
}

// Serves pages that need nothing but translated texts and scroll bars that follow their size.
// WM_CLOSE is consumed here, so the default dialog handling does not act on it.
INT_PTR CALLBACK MDL_ScrollPageProc(HWND page, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: TR_TranslateDialog(page); return TRUE;
        case WM_SIZE: MDL_FitPageScrollBars(page, 3); return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL: MDL_ScrollPage(page, message, wParam); return TRUE;
        case WM_CLOSE: return TRUE;
        default: return FALSE;
    }
}
