// DUNOK04's Parameters page and on-line panel. Neither talks to the device:
// they store values and post jobs to its request worker, so a command goes
// out on the worker's thread while the reader keeps the link's input.
#include "drivers/hash/dunok.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"

namespace {

constexpr int kFormatText = 1010;
// Record controls use their record index as control id in the same panel, so these two small ids
// must stay clear of the indexes of the records shown there.
constexpr int kCommandEdit = 11;
constexpr int kResponseEdit = 20;
// Row i of the button table is control 5100 + i. Send at 5110 follows directly, so the table has
// room for ten rows before the ids collide.
constexpr int kFirstButton = 5100;
constexpr int kSend = 5110;
constexpr int kClear = 5111;

const wchar_t kProtocolHelp[] =
    L"Protocol format: #<F><TIME><DATA><E>, where:\n"
    L"  F=value format (1 char):\n"
    L"    - 'U'=2x uint32, 'S'=2x int32, 'R'=2x float32\n"
    L"    - 'P'=1x double64\n"
    L"    - 'X'=4x uint16, 'W'=4x int16\n"
    L"    - 'A'=4x uint32, 'B'=4x int32, 'C'=4x float32, 'D'=2x double\n"
    L"  TIME=relative time [ms] (4 hex chars),\n"
    L"  DATA=data according to format (16/32 hex chars, big-endian):\n"
    L"  E=CR or LF.";

// Page controls of these records, released when the page goes.
const int kPageRecords[] = {DUNOK04_MULTIPLIER, DUNOK04_OFFSET, DUNOK04_UNIT, DUNOK04_DECIMALS, DUNOK04_MFUNCTION,
                            DUNOK04_BUTTONS};
// Packs a cell count into the top 8 bits and the first cell into the lower 24: Span(5, 6) is
// 0x05000006, five cells starting at cell 6. The count must stay below 256 and the position below
// 2^24, or the two fields run into each other.
constexpr uint32_t Span(int cells, int at) { return (static_cast<uint32_t>(cells) << 24) | static_cast<uint32_t>(at); }

// For a child window the menu argument of CreateWindowExW is its control id, hence the widening
// casts. Returns null when the window can't be created.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int w,
           int h, int id) {
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A new control starts with the system font, so the dialog font has to be set to match the
    // rest of the page.
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
}

// The reported length can exceed the text actually copied. The buffer is zeroed and the result is
// built up to the first terminator, so a too long estimate adds nothing. A null control gives an
// empty string.
std::wstring WindowText(HWND control) {
    const int n = control ? GetWindowTextLengthW(control) : 0;
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, 0);
    if (n > 0) GetWindowTextW(control, text.data(), n + 1);
    return text.data();
}

// The "Unit" text replaced by the edit's, in a block of its own length.
void StoreUnit(HWND page, DeviceContext* dev) {
    HWND edit = GetDlgItem(page, DUNOK04_UNIT);
    // Without the edit the record keeps its present text.
    if (!edit) return;
    const std::wstring text = WindowText(edit);
    wchar_t* copy = nullptr;
    const size_t bytes = UTL_DupStringW(text.c_str(), &copy, 0);
    // A failed copy leaves here while the old block is still in the record, so the unit text is
    // never lost half way.
    if (!bytes || !copy) return;
    ParamRecord& rec = dev->params[DUNOK04_UNIT];
    // The old block goes to std::free, so whatever is stored in this record has to come from the
    // malloc family.
    std::free(rec.val.blob.data);
    rec.val.blob.data = copy;
    rec.val.blob.len = static_cast<uint32_t>(bytes);
}

// Null until WM_INITDIALOG has stored the pointer, so messages that arrive earlier find no device.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

void BuildPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 3);
    DUI_CreatePanelControl(panel, DUNOK04_MFUNCTION, dev, 0);
    DUI_CreateOperationBox(panel, dev, 5);
    // Two lines of five buttons: i = 7 goes to column 2 of row 9. A row without a name still gets
    // a button, which keeps control ids and table rows in step. The captions are read once here,
    // and the panel's handlers don't renew them.
    for (int i = 0; i < DUNOK04_BUTTON_ROWS; ++i) {
        std::wstring name;
        DUNOK04_ButtonRow(dev, i, &name, nullptr);
        DUI_CreatePanelButton(panel, kFirstButton + i, name.empty() ? L"<EMPTY>" : name.c_str(), i % 5, 5,
                              DUI_PANEL_FULL | (i < 5 ? 7u : 9u), 0);
    }
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Command"), DUI_PANEL_FULL | 13, 1);
    // The edits are placed in pixels but their group boxes by row, so moving a group means
    // changing both by hand.
    Child(panel, L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 18, 310, 424, 21, kCommandEdit);
    DUI_CreatePanelButton(panel, kSend, TR_TranslateDevText(L"Send"), 5, 7, DUI_PANEL_FULL | 13, 0);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Response"), DUI_PANEL_FULL | 16, 2);
    Child(panel, L"Edit", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE, 18, 376, 424, 42,
          kResponseEdit);
    DUI_CreatePanelButton(panel, kClear, TR_TranslateDevText(L"Clear"), 5, 7, DUI_PANEL_FULL | 16, 0);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 6);
    // Relies on the six measured records having consecutive indexes from DUNOK04_SIGNAL_A on, as
    // does the loop in Refresh.
    for (int i = 0; i < 6; ++i)
        DUI_CreatePanelControl(panel, DUNOK04_SIGNAL_A + i, dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(i));
}

// The updates are sent to the panel itself and come back through DUNOK04_PanelProc, with the
// record index in wParam and its status in lParam. The response is picked out there for
// ShowResponse, and the other records go on to the common panel procedure.
void Refresh(HWND panel, DeviceContext* dev) {
    for (int i = DUNOK04_SIGNAL_A; i <= DUNOK04_FREQUENCY; ++i)
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                     static_cast<LPARAM>(DRV_PeekStatus(&dev->params[i])));
    SendMessageW(panel, DUIM_UPDATECONTROL, DUNOK04_MFUNCTION,
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[DUNOK04_MFUNCTION])));
    // The status is a plain 0 because ShowResponse takes the text from the device and ignores
    // lParam.
    SendMessageW(panel, DUIM_UPDATECONTROL, DUNOK04_RESPONSE, 0);
}

void ShowResponse(HWND panel, DeviceContext* dev) {
    HWND edit = GetDlgItem(panel, kResponseEdit);
    const std::wstring text = DUNOK04_Response(dev);
    // Written only when changed: rewriting the same text at each timer tick would flicker and
    // throw away the reader's selection and scroll position.
    if (edit && UTL_WindowTextDiffers(edit, text.c_str())) SetWindowTextW(edit, text.c_str());
}

// What stays usable while the on-line window disables the panel in a run.
void KeepEnabled(HWND panel) {
    // The list mixes an enumerator with other ids, and the cast gives the initializer list a
    // single element type. The command edit and Send are left as the common procedure set them.
    for (int id : {static_cast<int>(DUNOK04_MFUNCTION), DUI_OPLIST_ID, DUI_OPSET_ID})
        if (HWND c = GetDlgItem(panel, id)) EnableWindow(c, TRUE);
    for (int i = 0; i < DUNOK04_BUTTON_ROWS; ++i)
        if (HWND c = GetDlgItem(panel, kFirstButton + i)) EnableWindow(c, TRUE);
}

// True means the message is finished; false hands it on to the common panel procedure.
bool Command(HWND panel, DeviceContext* dev, WPARAM wParam) {
    const int id = LOWORD(wParam);
    // All notifications of the command edit end here, so typing has no effect until Send reads the
    // text.
    if (id == kCommandEdit) return true;
    if (HIWORD(wParam) != BN_CLICKED) return false;
    if (id >= kFirstButton && id < kFirstButton + DUNOK04_BUTTON_ROWS) {
        // Action 1 is taken by Clear below, so table rows start at action 2: the button with id
        // 5103 posts action 5. The outcome comes back to the parent window as OCM_RESULT.
        DEV_PostAction(dev, DUNOK04_Action, 2 + id - kFirstButton, GetParent(panel), OCM_RESULT);
        return true;
    }
    if (id == kSend) {
        // The text has to be stored before the job is posted, because the write itself carries
        // only a zero value.
        DUNOK04_SetCommandText(dev, WindowText(GetDlgItem(panel, kCommandEdit)).c_str());
        ParamValue zero{};
        DEV_PostWrite(dev, DUNOK04_Write, DUNOK04_COMMAND, &zero, GetParent(panel), OCM_RESULT);
        return true;
    }
    if (id == kClear) {
        DEV_PostAction(dev, DUNOK04_Action, 1, GetParent(panel), OCM_RESULT);
        return true;
    }
    return false;
}

}  // namespace

INT_PTR DUNOK04_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Must outlive a single call: WM_DESTROY, for one, carries no device in its lParam, yet its
    // handler needs it.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            // The record count is checked before fixed indexes are used. With too few records the
            // page stays empty.
            if (!DRV_HasParams(dev) || dev->paramCount < DUNOK04_PARAM_COUNT) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Unit parameters"), 0, 0, 1, 4, 4000);
            // The index serves as both record and row, so the first four records must be the ones
            // that belong in this group, in display order.
            for (int i = 0; i < 4; ++i)
                DUI_CreateParamControl(page, i, dev, 0, nullptr, 0, static_cast<uint32_t>(i));
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Button table"), 0, 6, 2, 5, 4006);
            // Two columns from 0 and five rows from 6, the same cells as the group box above.
            DUI_CreateParamControl(page, DUNOK04_BUTTONS, dev, 0, nullptr, Span(2, 0), Span(5, 6));
            DUI_ShowParamValue(page, DUNOK04_BUTTONS, dev);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Protocol info"), 0, 13, 2, 6, 4013);
            Child(page, L"STATIC", kProtocolHelp, SS_LEFT, 0, 18, 324, 488, 120, kFormatText);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Math option"), 1, 0, 1, 4, 4025);
            DUI_CreateParamControl(page, DUNOK04_MFUNCTION, dev, 0, nullptr, 1, 0);
            return FALSE;
        }
        case DUIM_READSETTINGS:
            if (DRV_HasParams(dev)) {
                // The unit is missing from this list because its text needs a block of matching
                // length, which StoreUnit allocates.
                for (int i : {DUNOK04_MULTIPLIER, DUNOK04_OFFSET, DUNOK04_DECIMALS, DUNOK04_MFUNCTION, DUNOK04_BUTTONS})
                    DUI_ReadParamValue(page, i, dev);
                StoreUnit(page, dev);
            }
            return TRUE;
        case DUIM_SETUPLEVEL:
            for (int id : {static_cast<int>(DUNOK04_UNIT), static_cast<int>(DUNOK04_DECIMALS)})
                if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam != 0);
            // A dialog procedure's return value only says that the message was handled; the
            // sender's result has to be put in DWLP_MSGRESULT.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_DESTROY:
            // The released records must match the controls created in WM_INITDIALOG, so a control
            // added there also needs an entry in kPageRecords.
            if (DRV_HasParams(dev))
                for (int i : kPageRecords) DUI_ReleaseParamControl(page, i, dev);
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR DUNOK04_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    // For WM_INITDIALOG this is still false, because the device pointer isn't stored yet.
    const bool ready = DRV_HasParams(dev) && dev->paramCount >= DUNOK04_PARAM_COUNT;
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // Stored before the controls are built, since creating children can already send
            // messages to the panel that look the device up.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            // Tests the device from lParam afresh instead of using the outdated "ready". The
            // message then goes on to the common procedure with the new device.
            if (DRV_HasParams(dev) && dev->paramCount >= DUNOK04_PARAM_COUNT) BuildPanel(panel, dev);
            break;
        case WM_TIMER:
            // The reader keeps the records; the panel only shows them.
            if (ready && IsWindowVisible(panel)) Refresh(panel, dev);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (ready && wParam == DUNOK04_RESPONSE) {
                ShowResponse(panel, dev);
                return TRUE;
            }
            break;
        case OCM_ENABLE: {
            // The common procedure comes first, as it sets the enabled states that KeepEnabled
            // then partly overrides. In the other order the buttons would end up as it left them.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            KeepEnabled(panel);
            return r;
        }
        case WM_COMMAND:
            if (ready && Command(panel, dev, wParam)) return TRUE;
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
