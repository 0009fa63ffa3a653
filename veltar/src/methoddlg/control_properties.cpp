/*
 * Lets the user choose and order the columns of a method's time table in a modal dialog. Opening
 * it copies the control configuration into a scratch configuration and lists the sources a column
 * may bind to; the commands then change the scratch alone. A change to the set or order of columns
 * refills the list box and then shows one column's details, in that order, because refilling drops
 * the selection. OK copies the scratch back and has the rows checked, while closing or cancelling
 * leaves the working copy as it was. All handlers share one state object that lives from
 * WM_INITDIALOG to WM_DESTROY.
 */
#include "methoddlg/control_properties.h"

#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/control_sources.h"
#include "methoddlg/devices_page.h"
#include "model/control_config.h"
#include "model/control_validation.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Control ids of the dialog template; they must match the resource, since controls are reached by
// these numbers alone.
constexpr int kFunctions = 12, kAdd = 13, kColumns = 15, kState = 16, kType = 18, kMode = 19, kName = 21,
              kVisible = 22, kFormat = 30, kPrecision = 32, kUp = 33, kDown = 34, kRemove = 35, kOk = 36;
// A COLORREF is laid out 0x00BBGGRR, so 0x00CC00 is green and 0x0000CC is red.
constexpr COLORREF kValid = 0x00CC00, kInvalid = 0x0000CC;

// Everything one open dialog owns or points to. The scratch configuration and the brush are
// released in WM_DESTROY; the working copy belongs to the caller and may be null.
struct PropsState {
    MethodRecord* copy = nullptr;
    ControlConfig scratch{};
    // Parallel to the entries of the kFunctions combo box: entry i there stands for sources[i].
    std::vector<MdlControlSource> sources;
    // Verdict on the column shown last, kept because WM_CTLCOLORSTATIC needs it whenever the state
    // text is repainted.
    bool valid = false;
    HBRUSH white = nullptr;
};
// There is a single instance, so only one such dialog can be open at a time. It is null outside
// the dialog's life, which the message handlers test.
PropsState* g_props = nullptr;

// Gives null for a missing list or an index past its end, so a column left over from another
// device setup can be looked up without a prior check.
DeviceContext* Device(const DeviceList* devices, uint32_t index) {
    return devices && index < static_cast<uint32_t>(devices->count) ? devices->items[index] : nullptr;
}

// Rebuilds a full SignalRef from the two stored indexes so that the shared formatter can name it.
// An actions source has no parameter record; its param stays null, and the formatter recognises it
// by the index instead.
std::wstring SourceName(const DeviceList* devices, const MdlControlSource& s) {
    DeviceContext* dev = Device(devices, s.device);
    if (!dev) return L"";
    SignalRef ref{};
    ref.deviceIndex = s.device;
    ref.device = dev;
    ref.paramIndex = s.property;
    ref.param = s.property < dev->paramCount ? &dev->params[s.property] : nullptr;
    ref.number = -1;
    wchar_t name[MDL_SOURCE_NAME_LEN];
    MDL_FormatSourceName(name, MDL_SOURCE_NAME_LEN, &ref, 1);
    return name;
}

// Position in the source list of what a column binds to, or -1. For a property the value type must
// agree as well: a column stored with type 3 whose property now has type 1 is not found, and
// Details then reports it as invalid. An actions column matches on the indexes alone.
int FindSource(const TableColumn& c) {
    if (!g_props) return -1;
    for (size_t i = 0; i < g_props->sources.size(); ++i) {
        const MdlControlSource& s = g_props->sources[i];
        if (s.device != c.didx || s.property != c.fidx) continue;
        if (s.property != CTL_ACTION_COLUMN) {
            DeviceContext* dev = Device(&g_props->copy->devices, s.device);
            if (!dev || dev->params[s.property].type != c.vartype) continue;
        }
        return static_cast<int>(i);
    }
    return -1;
}

int Selected(HWND dialog) {
    const LRESULT sel = SendDlgItemMessageW(dialog, kColumns, LB_GETCURSEL, 0, 0);
    return sel == LB_ERR ? -1 : static_cast<int>(sel);
}

// Up needs a predecessor and Down a successor: with 3 columns and the last one (2) selected, Up
// and Remove are enabled and Down is not.
void Buttons(HWND dialog) {
    const int sel = Selected(dialog);
    const int n = static_cast<int>(g_props->scratch.columnCount);
    EnableWindow(GetDlgItem(dialog, kRemove), sel >= 0);
    EnableWindow(GetDlgItem(dialog, kUp), sel > 0);
    EnableWindow(GetDlgItem(dialog, kDown), sel >= 0 && sel < n - 1);
}

// List position j must stay equal to column index j, because the selection is used directly as an
// index into scratch.columns. The reset clears the selection, so callers follow up with Details to
// set it again.
void FillList(HWND dialog) {
    HWND list = GetDlgItem(dialog, kColumns);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (uint32_t j = 0; j < g_props->scratch.columnCount; ++j) {
        const TableColumn& c = g_props->scratch.columns[j];
        const int s = FindSource(c);
        // A column without a matching source is still listed, by its one-based device number and
        // stored description: didx 2 with "Flow" reads "3::Flow".
        const std::wstring text = s >= 0 ? SourceName(&g_props->copy->devices, g_props->sources[s])
                                         : PLT_FormatW(L"%lu::%s", static_cast<unsigned long>(c.didx + 1), c.descr);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    Buttons(dialog);
}

// Selects column k and loads its values into the controls. LB_SETCURSEL sends no LBN_SELCHANGE, so
// this does not call itself again through Command.
void Details(HWND dialog, uint32_t k) {
    ControlConfig& cfg = g_props->scratch;
    const int ids[] = {kType, kMode, kName, kVisible, kFormat, kPrecision};
    if (!cfg.columnCount) {
        SetDlgItemTextW(dialog, kState, TR_GetTextW(L"No function configured!"));
        g_props->valid = false;
        for (int id : ids) EnableWindow(GetDlgItem(dialog, id), FALSE);
        Buttons(dialog);
        InvalidateRect(GetDlgItem(dialog, kState), nullptr, TRUE);
        return;
    }
    // An index past the end falls back to the last column; the count is known to be above zero
    // here, so the subtraction cannot wrap.
    if (k >= cfg.columnCount) k = cfg.columnCount - 1;
    SendDlgItemMessageW(dialog, kColumns, LB_SETCURSEL, k, 0);
    const TableColumn& c = cfg.columns[k];
    const wchar_t* state;
    // A missing source is tested first, so the uniqueness check only decides for columns that
    // still bind to something.
    if (FindSource(c) < 0) {
        state = L"Function is INVALID!!!";
        g_props->valid = false;
    } else if (CTL_IsColumnUnique(k, &cfg)) {
        state = L"Function is valid!";
        g_props->valid = true;
    } else {
        state = L"Function COLLIDATES with other function!!!";
        g_props->valid = false;
    }
    SetDlgItemTextW(dialog, kState, TR_GetTextW(state));
    // Repaints the state text after valid has been set, so that its colour is taken from the new
    // verdict.
    InvalidateRect(GetDlgItem(dialog, kState), nullptr, TRUE);
    // The combo box holds types 0 to 7 in numeric order; for a larger value, -1 clears the
    // selection.
    SendDlgItemMessageW(dialog, kType, CB_SETCURSEL, c.vartype <= 7 ? c.vartype : static_cast<WPARAM>(-1), 0);
    SendDlgItemMessageW(dialog, kMode, CB_SETCURSEL, c.varmode ? 1 : 0, 0);
    EnableWindow(GetDlgItem(dialog, kMode), c.fidx != CTL_ACTION_COLUMN);
    SetDlgItemTextW(dialog, kName, c.descr);
    EnableWindow(GetDlgItem(dialog, kName), TRUE);
    CheckDlgButton(dialog, kVisible, c.varhidden ? BST_UNCHECKED : BST_CHECKED);
    EnableWindow(GetDlgItem(dialog, kVisible), TRUE);
    // varprec packs two values: the upper two bits select the number format, the lower six hold
    // the precision. For example 0x83 gives format 2 and precision 3.
    SendDlgItemMessageW(dialog, kFormat, CB_SETCURSEL, c.varprec >> 6, 0);
    SetDlgItemInt(dialog, kPrecision, c.varprec & 0x3F, FALSE);
    Buttons(dialog);
}

// Builds a column from the chosen source and appends it. Sources exist only when a working copy
// was given, so the copy can be dereferenced once the index has passed the range check.
void Add(HWND dialog) {
    const LRESULT chosen = SendDlgItemMessageW(dialog, kFunctions, CB_GETCURSEL, 0, 0);
    if (chosen == CB_ERR || static_cast<size_t>(chosen) >= g_props->sources.size()) return;
    const MdlControlSource& s = g_props->sources[static_cast<size_t>(chosen)];
    DeviceContext* dev = Device(&g_props->copy->devices, s.device);
    if (!dev) return;
    TableColumn col{};
    col.didx = s.device;
    col.fidx = s.property;
    std::wstring descr;
    // An actions column has no parameter record to copy from, so its type and value list are set
    // by hand and the device itself is passed as guid.
    if (s.property == CTL_ACTION_COLUMN) {
        descr = PLT_FormatW(L"%.*s_%s", 64, DEV_GetTypeShortName(dev->typeMask), TR_GetTextW(L"Set operation"));
        col.vartype = DVT_UINT;
        col.guit = DPK_LIST;
        col.guid = dev;
    } else {
        const ParamRecord& p = dev->params[s.property];
        descr = PLT_FormatW(L"%.*s%.*s", 64, TR_TranslateDevText(p.label), 8, p.suf);
        col.vartype = p.type;
        col.varmode = (p.flags & 0x20u) ? CTL_MODE_GRADIENT : 0;
        col.varprec = static_cast<uint8_t>(DPF_GETDECIMALS(p.flags));
        col.flags = p.flags;
        col.guit = p.guit;
        col.guid = p.guid;
    }
    UTL_CopyFieldW(col.descr, CTL_DESCR_READ + 1, descr.c_str());
    // A property can be controlled by one column at most; a second one is refused with a message
    // before anything is inserted.
    if (!CTL_IsPropertyFree(&g_props->scratch, s.device, s.property)) {
        MessageBoxW(dialog, TR_GetTextW(L"Function already exists."), TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
        return;
    }
    if (CTL_InsertColumn(&g_props->scratch, 0xFFFFFFFFu, &col) != 0) return;
    FillList(dialog);
    // The new column was appended, so it is the last one and becomes the selection.
    Details(dialog, g_props->scratch.columnCount - 1);
}

void Init(HWND dialog, MethodRecord* copy) {
    g_props = new PropsState;
    g_props->copy = copy;
    g_props->white = CreateSolidBrush(0xFFFFFF);
    CTL_Init(&g_props->scratch);
    TR_TranslateDialog(dialog);
    // Works on a copy so that Cancel needs no undo.
    if (copy) CTL_Copy(&copy->control, &g_props->scratch, 0);
    g_props->sources = MDL_ListControlSources(copy ? &copy->devices : nullptr);
    // Adds one entry per source in list order, which Add relies on. Without a working copy the
    // list is empty, so copy is not dereferenced in the loop.
    for (const MdlControlSource& s : g_props->sources) {
        const std::wstring name = SourceName(&copy->devices, s);
        SendDlgItemMessageW(dialog, kFunctions, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SendDlgItemMessageW(dialog, kFunctions, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(dialog, kColumns, LB_SETHORIZONTALEXTENT, 340, 0);
    // The order of these texts is the numeric order of the value types, as Details selects an
    // entry by vartype.
    const wchar_t* types[] = {L"Boolean", L"Integer32", L"Unsigned interger32", L"Double",
                              L"Integer64", L"Unsigned integer64", L"Handle", L"Memory"};
    for (const wchar_t* t : types)
        SendDlgItemMessageW(dialog, kType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(t)));
    for (const wchar_t* t : {L"Stairs", L"Gradient"})
        SendDlgItemMessageW(dialog, kMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(t)));
    for (const wchar_t* t : {L"Fixed point", L"Automatic", L"Scientific (small)", L"Scientific (big)"})
        SendDlgItemMessageW(dialog, kFormat, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(t)));
    for (int id : {kType, kMode, kFormat, kPrecision}) EnableWindow(GetDlgItem(dialog, id), FALSE);
    FillList(dialog);
    Details(dialog, 0);
}

// The selection is read once, before a command changes the list; -1 means that nothing is
// selected, and the cases that index a column test for it.
void Command(HWND dialog, WORD id, WORD code) {
    ControlConfig& cfg = g_props->scratch;
    const int sel = Selected(dialog);
    switch (id) {
        case kAdd: Add(dialog); break;
        case kColumns:
            if (code == LBN_SELCHANGE && sel >= 0) Details(dialog, static_cast<uint32_t>(sel));
            break;
        case kMode:
            if (code == CBN_SELENDOK && sel >= 0)
                cfg.columns[sel].varmode = SendDlgItemMessageW(dialog, kMode, CB_GETCURSEL, 0, 0) == 1 ? 1 : 0;
            break;
        case kName:
            // The name is stored when the edit field loses the focus, not at each keystroke.
            if (code == EN_KILLFOCUS && sel >= 0) {
                wchar_t text[CTL_DESCR_READ + 1] = {};
                GetDlgItemTextW(dialog, kName, text, CTL_DESCR_READ + 1);
                UTL_CopyFieldW(cfg.columns[sel].descr, CTL_DESCR_READ + 1, text);
            }
            break;
        case kVisible:
            if (sel >= 0) {
                // The handler flips the check mark itself, so the box must not toggle on its own.
                // A box that was checked means the column was visible and is now hidden.
                const bool wasChecked = IsDlgButtonChecked(dialog, kVisible) == BST_CHECKED;
                cfg.columns[sel].varhidden = wasChecked ? 1 : 0;
                CheckDlgButton(dialog, kVisible, wasChecked ? BST_UNCHECKED : BST_CHECKED);
            }
            break;
        case kUp:
        case kDown: {
            if (sel < 0) break;
            // The selection travels with the moved column: Up on column 2 swaps it with 1 and then
            // selects 1.
            const int other = id == kUp ? sel - 1 : sel + 1;
            if (other < 0 || other >= static_cast<int>(cfg.columnCount)) break;
            CTL_SwapColumns(&cfg, static_cast<uint32_t>(sel), static_cast<uint32_t>(other));
            FillList(dialog);
            Details(dialog, static_cast<uint32_t>(other));
            break;
        }
        case kRemove:
            if (sel < 0) break;
            CTL_RemoveColumn(&cfg, static_cast<uint32_t>(sel));
            FillList(dialog);
            Details(dialog, cfg.columnCount ? cfg.columnCount - 1 : 0);
            break;
        case kOk:
            if (g_props->copy) {
                // The rows are checked in the working copy after the new columns are in place,
                // since the check has to see the final layout.
                CTL_Copy(&cfg, &g_props->copy->control, 0);
                CTL_CheckAllRows(&g_props->copy->control, &g_props->copy->devices);
            }
            // Ends with 0 just as Cancel does, so the result does not tell the caller whether
            // anything was applied.
            EndDialog(dialog, 0);
            break;
        case IDCANCEL: EndDialog(dialog, 0); break;
        default: break;
    }
}

}  // namespace

// Collects the sources in a temporary list whose nodes own their records, then keeps just the two
// indexes. The result therefore outlives the list, but its indexes fit only the device list it was
// made from.
std::vector<MdlControlSource> MDL_ListControlSources(const DeviceList* devices) {
    std::vector<MdlControlSource> out;
    ItemList* list = LST_Create(MDL_CopySourceRecord);
    if (!list) return out;
    MDL_ListSources(list, devices, DPF_PROGRAM, 1);
    for (ItemNode* node = list->first; node; node = node->next)
        if (const auto* ref = static_cast<const SignalRef*>(node->data))
            out.push_back(MdlControlSource{ref->deviceIndex, ref->paramIndex});
    LST_Destroy(list);
    return out;
}

INT_PTR CALLBACK MDL_ControlPropertiesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: Init(dialog, reinterpret_cast<MethodRecord*>(lParam)); return TRUE;
        case WM_COMMAND:
            if (g_props) Command(dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            // Colours the state text alone; other static controls get the default handling. The
            // returned brush stays owned by the dialog state, so it must live as long as the
            // window can repaint.
            if (g_props && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kState)) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, g_props->valid ? kValid : kInvalid);
                SetBkColor(dc, 0xFFFFFF);
                return reinterpret_cast<INT_PTR>(g_props->white);
            }
            return FALSE;
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_DESTROY:
            // Each way of closing ends here, so the scratch columns, the brush and the state are
            // freed in one place. Clearing the pointer makes later messages skip the freed state.
            if (g_props) {
                CTL_Clear(&g_props->scratch, 0);
                DeleteObject(g_props->white);
                delete g_props;
                g_props = nullptr;
            }
            return FALSE;
        default: return FALSE;
    }
}
