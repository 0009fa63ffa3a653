/*
 * Finds the report text stored among a detector's properties, parses it into an item list and
 * shows that list as rich text in a resizable dialog. SVT_ShowZivData owns the list: it creates
 * it, has SVT_DecodeZivData fill it, passes the pointer to the dialog and destroys it after the
 * dialog call returns. The dialog procedure keeps that pointer in DWLP_USER. Display and saving
 * each build the report anew from the same list, so nothing is read back from the edit control.
 */
#include "datawin/decoded_record.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "datawin/service_tools.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/subclass.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "runtime/settings.h"

namespace {

// The controls are created in WM_INITDIALOG with these ids, and Layout and WM_COMMAND look them up
// by the same numbers.
constexpr int kRichEdit = 20;
constexpr int kRefresh = 11;
constexpr int kAutoRefresh = 12;
constexpr int kSave = 13;
constexpr int kButtonW = 100;
constexpr int kButtonH = 20;
constexpr UINT kRtfFilters = 7;  // string of the rich text file filter

// Accepts both spellings in upper or lower case, but the whole label has to match, so a longer
// label such as "ZIV data 2" is passed over.
bool ZivName(const wchar_t* label) { return wcscasecmp(label, L"ZIV data") == 0 || wcscasecmp(label, L"ZIVData") == 0; }

// The block's text: up to its first zero byte or its length.
std::string BlockText(const ParamRecord& p) {
    const char* data = static_cast<const char*>(p.val.blob.data);
    // A block without data gives an empty string, so the parser still receives a valid pointer
    // from c_str().
    if (data == nullptr) return {};
    // strnlen stops at the block's length, so the block needs no terminating zero of its own.
    return std::string(data, strnlen(data, p.val.blob.len));
}

// Keeps a row of buttons along the bottom edge and gives the rest to the report. In a client area
// of 400 x 300 the edit is 400 x 280, the buttons stand at y 280, and their left edges are 0, 100,
// 200 and, counted from the right edge, 300.
void Layout(HWND dialog) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right, h = rc.bottom;
    // The height is held at 0 when the window is lower than the button row; the subtraction alone
    // would turn negative.
    MoveWindow(GetDlgItem(dialog, kRichEdit), 0, 0, w, h > kButtonH ? h - kButtonH : 0, TRUE);
    MoveWindow(GetDlgItem(dialog, kRefresh), 0, h - kButtonH, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, kAutoRefresh), kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, kSave), 2 * kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
}

void ShowReport(HWND dialog, ItemList* entries) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return;
    // When the report can't be built the edit keeps the text it had; the buffer is released either
    // way.
    if (QOZ_BuildDeviceReport(nullptr, buf, entries)) SetDlgItemTextW(dialog, kRichEdit, UTL_GetStrBufTextW(buf));
    UTL_FreeStrBufW(buf);
}

void SaveReport(HWND dialog, ItemList* entries) {
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    int filter = 0;
    // Leaving the file dialog without a choice ends here silently. Otherwise the path belongs to
    // this function and is freed below, whether or not saving worked.
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, settings != nullptr ? settings->Data : nullptr,
                             L"CRRDATA_report.rtf", kRtfFilters, &filter, &path)) {
        return;
    }
    if (!SVT_SaveDeviceReport(path, entries)) {
        AUD_MessageBoxF(dialog, L"File not saved!", nullptr, L"o_ZIVDataSave", MB_ICONERROR);
    }
    std::free(path);
}

}  // namespace

// Devices are searched in index order and their properties in stored order, and the first match
// wins. The outputs are written only on success, and either may be null when the caller doesn't
// need it.
int SVT_FindZivData(const MeasData* md, int* device, int16_t* param) {
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr) return ERROR_INVALID_HANDLE;
    for (uint32_t i = 0; i < md->deviceCount; i++) {
        const DevSnapshot& d = md->devices[i];
        if ((d.model & DEVT_DETECTOR) == 0 || d.properties == nullptr) continue;
        for (uint16_t k = 0; k < d.propertyCount; k++) {
            // The type is tested before the label, so a property of the right name that isn't a
            // block is not taken.
            if (d.properties[k].type == DVT_BLOB && ZivName(d.properties[k].label)) {
                if (device != nullptr) *device = static_cast<int>(i);
                if (param != nullptr) *param = static_cast<int16_t>(k);
                return 0;
            }
        }
    }
    return ERROR_NOT_FOUND;
}

// The protocol must not be null here; SVT_DecodeZivDataChecked is the entry that tests it. When
// the block isn't found, the error is returned before the protocol is touched.
int SVT_DecodeZivData(const MeasData* md, CalibProtocol* protocol) {
    int dev = -1;
    int16_t param = -1;
    int rc = SVT_FindZivData(md, &dev, &param);
    if (rc != 0) return rc;
    const DevSnapshot& d = md->devices[dev];
    // Cleared first because the maker is written only when a driver with a maker text is found;
    // otherwise the previous text would remain.
    protocol->devMaker[0] = L'\0';
    DeviceInfo info{};
    if (d.name != nullptr && DEV_FindDriver(d.name, &info) != nullptr && info.maker != nullptr) {
        // The precision of 99 leaves room for the terminating zero in the 100 characters of the
        // field.
        PLT_snwprintf(protocol->devMaker, 100, L"%.*s", 99, info.maker);
    }
    PLT_snwprintf(protocol->devModel, 100, L"%.*s", 99, d.name != nullptr ? d.name : L"");
    CalibIdItem(d.id, CH_DEVID_LEN, 2, protocol->devFirmware, 32);
    CalibIdItem(d.id, CH_DEVID_LEN, 3, protocol->devSerial, 32);
    // Without an entry list only the device texts are filled and the block isn't parsed.
    if (protocol->reportEntries != nullptr) {
        QOZ_ParseReportItems(BlockText(d.properties[param]).c_str(), protocol->reportEntries);
    }
    return 0;
}

int SVT_DecodeZivDataChecked(const MeasData* md, CalibProtocol* protocol) {
    if (md == nullptr || md->deviceCount == 0 || md->devices == nullptr || protocol == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return SVT_DecodeZivData(md, protocol);
}

int SVT_SaveDeviceReport(const wchar_t* path, ItemList* entries) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return 0;
    // Writing is skipped when building fails. UTL_SaveRtfStrBufW reports success as 0, hence the
    // comparison that turns it into the 1 this function returns.
    int ok = QOZ_BuildDeviceReport(nullptr, buf, entries) && UTL_SaveRtfStrBufW(path, buf) == 0;
    UTL_FreeStrBufW(buf);
    return ok ? 1 : 0;
}

INT_PTR CALLBACK SVT_ReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* entries = reinterpret_cast<ItemList*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            // Without an entry list there is nothing to show, so the dialog ends with -1 before
            // any control is created.
            if (lParam == 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            // The local was read from DWLP_USER before the pointer was stored there, so it is set
            // again for ShowReport below.
            entries = reinterpret_cast<ItemList*>(lParam);
            HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
            HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Richedit", L"",
                                        WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL, 0, 0, 10, 10,
                                        dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRichEdit)), instance,
                                        nullptr);
            UTL_SetReadOnlyEdit(edit);
            const struct {
                int id;
                const wchar_t* text;
                DWORD style;
            } buttons[] = {{kRefresh, L"Refresh", BS_PUSHBUTTON},
                           {kAutoRefresh, L"Auto refresh", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_DISABLED},
                           {kSave, L"Save to file", BS_PUSHBUTTON},
                           {IDCANCEL, L"Close", BS_PUSHBUTTON}};
            HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
            for (const auto& b : buttons) {
                HWND h = CreateWindowExW(0, L"BUTTON", TR_TranslateDevText(b.text), WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style,
                                         0, 0, kButtonW, kButtonH, dialog,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), instance, nullptr);
                SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            }
            SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            // The controls were created with provisional positions and sizes; this gives them
            // their real ones.
            Layout(dialog);
            RECT desk{}, win{};
            GetWindowRect(GetDesktopWindow(), &desk);
            GetWindowRect(dialog, &win);
            // Puts the window near the desktop's top right corner: on a desktop 1920 pixels wide,
            // a window of 400 gets its left edge at 1920 - 10 - 400 = 1510.
            SetWindowPos(dialog, nullptr, desk.right - 10 - (win.right - win.left), desk.top + 25, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
            ShowReport(dialog, entries);
            SetFocus(GetDlgItem(dialog, kRefresh));
            // FALSE tells the dialog manager that the focus was set here, so it stays on the
            // Refresh button.
            return FALSE;
        }
        case WM_SIZE:
            Layout(dialog);
            return TRUE;
        case WM_COMMAND:
            if (lParam == 0) return FALSE;  // commands count only from the controls
            switch (LOWORD(wParam)) {
                case kSave:
                    SaveReport(dialog, entries);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return TRUE;
                default:
                    return TRUE;  // the entries do not change while the window is open
            }
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

int SVT_ShowZivData(HINSTANCE instance, HWND dataWindow, MeasData* md) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    CalibProtocol protocol;
    CalibInitProtocol(&protocol, nullptr);
    protocol.reportEntries = LST_Create(QOZ_ReportItemProc);
    if (md->deviceCount != 0 && md->devices != nullptr && SVT_DecodeZivData(md, &protocol) == 0) {
        wchar_t caption[200];
        PLT_snwprintf(caption, 200, L"Decoded report of %s (SN %s)", protocol.devModel, protocol.devSerial);
        UTL_DialogBoxTemplate(instance, dataWindow, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | DS_MODALFRAME,
                              caption, 0, 0, 400, 300, SVT_ReportDlgProc,
                              reinterpret_cast<LPARAM>(protocol.reportEntries));
    } else {
        SVT_ShowInvalidInput(dataWindow, L"o_ZIVData");
    }
    // The list may go only now, because the dialog reads it for as long as it is open.
    LST_Destroy(protocol.reportEntries);
    return 0;
}

int SVT_ServiceDataStub(HINSTANCE, HWND dataWindow, MeasData* md) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    SVT_ShowInvalidInput(dataWindow, L"o_TAVOSRV01");
    return ERROR_INVALID_DATA;
}
