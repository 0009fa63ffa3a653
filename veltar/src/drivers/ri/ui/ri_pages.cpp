// The CCD test devices' settings page (evaluation settings, the button
// table, scaling, the play file with its file dialog, recording) and on-line
// panel (settings, measured values and counters, the button table's
// buttons). Neither talks to the device: the page stores values, the panel
// posts actions to the request worker.
#include "drivers/ri/ri.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_ctl.h"

namespace {

constexpr int kBrowse = 5100;
// Shares 5100 with kBrowse without a clash: that button is a child of the settings page, these are
// children of the panel, and each window has its own procedure.
constexpr int kFirstButton = 5100;
// Has to stay outside kFirstButton up to kFirstButton + RI_BUTTON_ROWS - 1, or one click would
// both post a row's action and show the scan window.
constexpr int kScanButton = 5121;
// Action "Send button" of row 1 is action 4: id - 5096.
constexpr int kButtonAction = 5096;

// The records the page reads back on DUIM_READSETTINGS and releases on WM_DESTROY. A control added
// in BuildPage needs its record here as well, or its value is not stored and its control not
// released.
const int kPageRecords[] = {RI_TIME_CONSTANT, RI_EDGE,       RI_X_AXIS,     RI_Y_AXIS,        RI_FILTER,
                            RI_REGRESSION,    RI_NORMALIZE,  RI_BUTTONS,    RI_MULTIPLIER,    RI_OFFSET,
                            RI_UNIT,          RI_DECIMALS,   RI_PLAY_FILE,  RI_RECORD_FORMAT, RI_RECORD_FROM,
                            RI_RECORD_TO};
// Packs a cell count into the top byte and the starting cell into the rest: Span(7, 9) is
// 0x07000009, seven cells from cell 9.
constexpr uint32_t Span(int cells, int at) { return (static_cast<uint32_t>(cells) << 24) | static_cast<uint32_t>(at); }

// Gives an empty string for a null control or an empty text. The buffer is zeroed and one
// character longer than the text, so it ends in a terminator even if nothing is copied.
std::wstring WindowText(HWND control) {
    const int n = control ? GetWindowTextLengthW(control) : 0;
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, 0);
    if (n > 0) GetWindowTextW(control, text.data(), n + 1);
    return text.data();
}

// A text record replaced by its edit's text, in a block of the text's length.
void StoreText(HWND page, DeviceContext* dev, int index) {
    // The control's id is the record's index. Without the edit the record keeps its text.
    HWND edit = GetDlgItem(page, index);
    if (!edit) return;
    const std::wstring text = WindowText(edit);
    wchar_t* copy = nullptr;
    // The copy is made before the old block is released, so a failed allocation leaves the record
    // as it was.
    const size_t bytes = UTL_DupStringW(text.c_str(), &copy, 0);
    if (!bytes || !copy) return;
    ParamRecord& rec = dev->params[index];
    // The record owns its block and is freed with std::free. A pointer taken earlier from
    // val.blob.data dangles after this, so callers must fetch it again. The length stored below is
    // in bytes, not characters.
    std::free(rec.val.blob.data);
    rec.val.blob.data = copy;
    rec.val.blob.len = static_cast<uint32_t>(bytes);
}

// The page keeps its device once for the driver: the setup shows one
// device's page at a time.
DRV_PageSlot g_pageDevice;

// Lays out three columns of controls, each with its record's index as its id. WM_INITDIALOG calls
// this only for a device with a parameter table, since the controls are made from its records.
void BuildPage(HWND page, DeviceContext* dev) {
    DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 7, 4000);
    const int left[] = {RI_TIME_CONSTANT, RI_EDGE, RI_X_AXIS, RI_Y_AXIS, RI_FILTER, RI_REGRESSION, RI_NORMALIZE};
    for (uint32_t row = 0; row < 7; ++row) DUI_CreateParamControl(page, left[row], dev, 0, nullptr, 0, row);
    DUI_CreateGroupBox(page, TR_TranslateDevText(L"Button table"), 0, 9, 3, 7, 4009);
    DUI_CreateParamControl(page, RI_BUTTONS, dev, 0, nullptr, Span(3, 0), Span(7, 9));
    DUI_ShowParamValue(page, RI_BUTTONS, dev);
    DUI_CreateGroupBox(page, TR_TranslateDevText(L"Scaling parameters"), 1, 0, 1, 4, 4025);
    // The row number doubles as the record index, so records 0 to 3 fill rows 0 to 3 of the second
    // column. Renumbering the first four records changes what this box shows.
    for (uint32_t row = 0; row < 4; ++row) DUI_CreateParamControl(page, static_cast<int>(row), dev, 0, nullptr, 1, row);
    DUI_CreateGroupBox(page, TR_TranslateDevText(L"Play record file"), 1, 6, 2, 1, 4031);
    DUI_CreateParamControl(page, RI_PLAY_FILE, dev, 0, nullptr, 1, 6);
    if (HWND edit = GetDlgItem(page, RI_PLAY_FILE)) {
        // ES_LEFT is zero, so clearing the other two alignment bits is what moves the text to the
        // left, where the start of a path can be read.
        SetWindowLongPtrW(edit, GWL_STYLE, (GetWindowLongPtrW(edit, GWL_STYLE) & ~(ES_RIGHT | ES_CENTER)) | ES_LEFT);
        // The edit is placed by hand to leave room for the button: it ends at 398 + 314 = 712, and
        // "..." starts at 720.
        SetWindowPos(edit, nullptr, 398, 168, 314, 21, SWP_NOZORDER);
    }
    HWND browse = CreateWindowExW(0, L"BUTTON", L"...", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 720, 168,
                                  40, 21, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBrowse)), nullptr, nullptr);
    if (browse) SendMessageW(browse, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    DUI_CreateGroupBox(page, TR_TranslateDevText(L"Record parameters"), 2, 0, 1, 4, 4050);
    const int right[] = {RI_RECORD_FORMAT, RI_RECORD_FROM, RI_RECORD_TO};
    for (uint32_t row = 0; row < 3; ++row) DUI_CreateParamControl(page, right[row], dev, 0, nullptr, 2, row);
}

// "..." starts from the stored path, not from an edit not yet applied.
void Browse(HWND page, DeviceContext* dev) {
    if (!RI_HasTable(dev)) return;
    const auto* stored = static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data);
    wchar_t path[MAX_PATH] = {};
    // A nonzero result means the path could not be made absolute. The dialog then starts from an
    // empty name.
    if (!stored || UTL_AbsPathFromModule(stored, path) != 0) path[0] = 0;
    if (!DUNOKRI_OpenPlayFileDlg(nullptr, page, path, MAX_PATH)) return;
    wchar_t relative[MAX_PATH] = {};
    // A path that cannot be expressed relative to the module is kept in full.
    if (UTL_RelPathToModule(path, relative) != 0) UTL_CopyTextW(relative, MAX_PATH, path);
    // Changes just the edit. The record follows when DUIM_READSETTINGS runs StoreText, so leaving
    // the page without applying keeps the old file.
    SetDlgItemTextW(page, RI_PLAY_FILE, relative);
}

// ---- Panel ---------------------------------------------------------------------------------------

struct PanelRecord {
    DeviceContext* dev;
    HWND scan;
};

PanelRecord* PanelOf(HWND panel) { return reinterpret_cast<PanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Lists the signal records, which follow one another from RI_SIGNAL, and then the variant's two
// neighbouring temperature records. Three signals give five entries. BuildPanel and Refresh share
// this list, so what is shown is also updated.
std::vector<int> MeasuredRecords(const DeviceContext* dev) {
    const RiVariant& v = RI_VariantOf(dev);
    std::vector<int> out;
    for (int k = 0; k < v.signals; ++k) out.push_back(RI_SIGNAL + k);
    out.push_back(v.temperature);
    out.push_back(v.temperature + 1);
    return out;
}

void BuildPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 6);
    const int settings[] = {RI_TIME_CONSTANT, RI_EDGE, RI_X_AXIS, RI_Y_AXIS, RI_FILTER, RI_REGRESSION};
    for (uint32_t row = 0; row < 6; ++row) DUI_CreatePanelControl(panel, settings[row], dev, row);
    DUI_CreateOperationBox(panel, dev, 8);
    std::vector<int> measured = MeasuredRecords(dev);
    for (int i : {RI_TOTAL_SCANS, RI_FREQUENCY, RI_TRANSMIT, RI_SYNC}) measured.push_back(i);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0,
                         static_cast<int>(measured.size()));
    for (size_t row = 0; row < measured.size(); ++row)
        DUI_CreatePanelControl(panel, measured[row], dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(row));
    // The button group spans the full width, so it has to begin below the measured column, which
    // grows with the number of signals.
    const uint32_t top = RI_VariantOf(dev).kind == RiKind::Peaks ? 14 : 11;
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Advance buttons"), DUI_PANEL_FULL | top, 6);
    // Button 0 opens the scan window and button k stands for table row k - 1. Three go on a line
    // and each line takes two rows: k = 4 shows row 3 in column 1 at top + 2 with id 5103, which
    // WM_COMMAND turns into action 7.
    for (int k = 0; k <= RI_BUTTON_ROWS; ++k) {
        wchar_t name[RI_BUTTON_NAME_BYTES / 2 + 1] = {};
        const wchar_t* text = TR_TranslateDevText(L"Scan...");
        if (k > 0) {
            // The caption is read once, while the panel is built; Refresh does not renew it. A row
            // that cannot be read or has no name shows <EMPTY>.
            if (!RI_ButtonRow(dev, k - 1, name, std::size(name), nullptr, 0)) name[0] = 0;
            text = name[0] ? name : L"<EMPTY>";
        }
        DUI_CreatePanelButton(panel, k == 0 ? kScanButton : kFirstButton + k - 1, text, k % 3, 3,
                              DUI_PANEL_FULL | (top + 2 * static_cast<uint32_t>(k / 3)), 0);
    }
}

// Sends each shown record's index and current status to the panel. The message has no case in
// DUNOKRI_PanelProc and so ends up in DUI_PanelProc.
void Refresh(HWND panel, DeviceContext* dev) {
    std::vector<int> order = MeasuredRecords(dev);
    for (int i : {RI_TIME_CONSTANT, RI_EDGE, RI_X_AXIS, RI_Y_AXIS, RI_FILTER, RI_REGRESSION, RI_TOTAL_SCANS,
                  RI_FREQUENCY, RI_TRANSMIT, RI_SYNC})
        order.push_back(i);
    for (int i : order)
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                     static_cast<LPARAM>(DRV_PeekStatus(&dev->params[i])));
}

}  // namespace

// The path is both input and output, and size counts characters. Returns nonzero once a file is
// chosen, and zero on bad arguments, cancel or a dialog error.
int DUNOKRI_OpenPlayFileDlg(HINSTANCE instance, HWND owner, wchar_t* path, int size) {
    if (!path || size <= 0) return 0;
    // The dialog wants pairs of strings closed by an empty one. The zeros are added as single
    // characters because a plain literal would be cut at the first; c_str() supplies the last.
    const std::wstring filter = std::wstring(L"Text file") + L" (*.csv)" + L'\0' + L"*.csv" + L'\0' + L"All files" +
                                L" (*.*)" + L'\0' + L"*.*" + L'\0';
    wchar_t folder[MAX_PATH] = {};
    // A path that fails the check is emptied, as the dialog would otherwise take it as its initial
    // name. Only then is a start folder set; a good path brings its own.
    if (!path[0] || !UTL_CheckPath(path, 1)) {
        path[0] = 0;
        if (UTL_GetModuleDirW(folder, MAX_PATH) == 0) {
            const size_t len = std::wcslen(folder);
            // Appended without a separator, so this counts on the module folder ending in one.
            UTL_CopyTextW(folder + len, MAX_PATH - len, L"methods/");
        } else {
            folder[0] = 0;
        }
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = instance;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path;
    ofn.nMaxFile = static_cast<DWORD>(size);
    ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
    ofn.lpstrDefExt = L"csv";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
    return GetOpenFileNameW(&ofn);
}

// Null for a null panel, before WM_INITDIALOG, after WM_DESTROY, and when the window could not be
// created.
HWND RI_ScanWindowOf(HWND panel) {
    const PanelRecord* record = panel ? PanelOf(panel) : nullptr;
    return record ? record->scan : nullptr;
}

INT_PTR DUNOKRI_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_pageDevice, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (RI_HasTable(dev)) BuildPage(page, dev);
            break;
        case DUIM_READSETTINGS:
            if (RI_HasTable(dev)) {
                // The two text records are left out here because StoreText replaces their blocks
                // to fit the new text.
                for (int i : kPageRecords)
                    if (i != RI_UNIT && i != RI_PLAY_FILE) DUI_ReadParamValue(page, i, dev);
                StoreText(page, dev, RI_UNIT);
                StoreText(page, dev, RI_PLAY_FILE);
            }
            return TRUE;
        case DUIM_SETUPLEVEL:
            for (int id : {static_cast<int>(RI_UNIT), static_cast<int>(RI_DECIMALS), static_cast<int>(RI_PLAY_FILE),
                           kBrowse})
                if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam != 0);
            // A dialog procedure's return value only says that the message was handled; the sender
            // gets its answer from DWLP_MSGRESULT.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == kBrowse && HIWORD(wParam) == BN_CLICKED) {
                Browse(page, dev);
                return TRUE;
            }
            break;
        case WM_DESTROY:
            if (RI_HasTable(dev))
                for (int i : kPageRecords) DUI_ReleaseParamControl(page, i, dev);
            return FALSE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR DUNOKRI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelRecord* record = PanelOf(panel);
    DeviceContext* dev = record ? record->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            record = new PanelRecord{dev, nullptr};
            // Stored even for a device without a table, so WM_DESTROY finds the record and deletes
            // it.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
            if (!RI_HasTable(dev)) break;
            // Publishes the panel's handle in the device's table; WM_DESTROY sets it back to 0, so
            // it does not outlive the window.
            dev->params[RI_T_ONLINE].val.u64 = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(panel));
            BuildPanel(panel, dev);
            record->scan = RI_CreateScanWindow(dev);
            break;
        }
        case WM_TIMER:
            // The reader keeps the records; the panel only shows them.
            if (RI_HasTable(dev)) Refresh(panel, dev);
            return TRUE;
        case WM_COMMAND:
            // A high word of 0 is BN_CLICKED, so other notifications of the controls pass by.
            if (RI_HasTable(dev) && HIWORD(wParam) == 0) {
                const int id = LOWORD(wParam);
                if (id >= kFirstButton && id < kFirstButton + RI_BUTTON_ROWS)
                    DEV_PostAction(dev, DUNOKRI_Action, id - kButtonAction, GetParent(panel), OCM_RESULT);
                // The size and position arguments are ignored because of the flags: the window
                // appears where it was last left, in front.
                if (id == kScanButton && record->scan)
                    SetWindowPos(record->scan, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
            }
            break;
        case WM_DESTROY: {
            // The common procedure goes first, while the record and the device entry are still in
            // place. The scan window, the published handle and the record follow. Clearing
            // GWLP_USERDATA keeps later messages from reaching freed memory.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (record && record->scan) DestroyWindow(record->scan);
            if (RI_HasTable(dev)) dev->params[RI_T_ONLINE].val.u64 = 0;
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            delete record;
            return r;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
