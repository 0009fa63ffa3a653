/*
 * Edits one device in a tabbed dialog whose pages write straight into the DeviceContext passed as
 * lParam. Init builds the pages that the setup level allows, and g_setup keeps them in tab order,
 * so a tab index is also a page index. Data moves by messages: DUIM_SHOWSETTINGS asks a page to
 * show the device, DUIM_READSETTINGS to store its controls, and DSM_RELOAD and DSM_STORE pass
 * these on to all pages. The communication page converts combo box positions to link values
 * through the link's allowed masks, and a successful test or search there reloads all pages.
 */
#include "methoddlg/device_setup.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "methoddlg/device_search_dlg.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/signal_page.h"
#include "model/audit_trail.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

// Matches the five AddPage calls that Init can make; a further page needs a larger value, or
// AddPage drops it silently.
constexpr int kMaxPages = 5;
enum { kTab = 11, kOk = 12, kApply = 13, kRead = 21, kWrite = 22 };

// The state of the one open setup dialog. Only the first count entries of pages are in use, and
// one of them is null when its window could not be created.
struct SetupState {
    DeviceContext* device = nullptr;
    int level = 2;
    int count = 0;
    HWND pages[kMaxPages] = {};
};
SetupState g_setup;

// Sends rather than posts, so all pages have handled the message on return. Store relies on this
// when it validates right afterwards.
void Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    for (int i = 0; i < g_setup.count; ++i)
        if (g_setup.pages[i]) SendMessageW(g_setup.pages[i], message, wParam, lParam);
}

void AddPage(HWND dialog, const wchar_t* label, int templateId, DLGPROC proc) {
    // A null proc means that there is no such page; no tab is added either, which keeps tabs and
    // pages in step.
    if (!proc || g_setup.count >= kMaxPages) return;
    HWND tab = GetDlgItem(dialog, kTab);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(TR_GetTextW(label));
    SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(g_setup.count), reinterpret_cast<LPARAM>(&item));
    HWND page = CreateDialogParamW(MDL_Instance(), MAKEINTRESOURCEW(templateId), dialog, proc,
                                   reinterpret_cast<LPARAM>(g_setup.device));
    // Counted even when creation failed, because the tab already exists and later pages must keep
    // their tab's index. Users of pages therefore test for null.
    g_setup.pages[g_setup.count++] = page;
}

// The pages go first, so that validation and the link text work on the values just entered.
// DSM_STORE alone does neither of these two steps.
void Store(HWND dialog) {
    Broadcast(DUIM_READSETTINGS, 0, 0);
    DEV_Validate(g_setup.device, -1);
    DEV_UpdateLinkText(g_setup.device);
    (void)dialog;
}

void ReadOrWrite(HWND dialog, bool read) {
    if (read) {
        // Page 0 is the communication page, since the Read button shows only at level 2, where
        // Init adds that page first. Storing it makes the read use the link settings on screen;
        // the other pages are about to be reloaded from the device.
        if (g_setup.pages[0]) SendMessageW(g_setup.pages[0], DUIM_READSETTINGS, 0, 0);
    } else {
        // Writing sends what the device structure holds, so all pages have to be stored into it
        // first.
        SendMessageW(dialog, DSM_STORE, 0, 0);
    }
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    int failed = 0;
    // Collects the text that the warning below puts after the number of failed parameters; it may
    // be null, which the uses below allow for.
    StrBufW* list = UTL_CreateStrBufW(L"");
    const int r = read ? DEV_ReadAllParams(g_setup.device, &failed, list) : DEV_WriteAllParams(g_setup.device, &failed, list);
    SetCursor(old);
    // A nonzero result means that the whole transfer failed. The count of failed parameters is
    // looked at only when the transfer itself went through, so at most one of the two messages
    // appears.
    if (r != 0) {
        AUD_MessageBoxF(dialog, read ? L"Reading parameters failed!" : L"Writing parameters failed!", nullptr, L"Method",
                        MB_OK | MB_ICONERROR);
    } else if (failed > 0) {
        AUD_MessageBoxF(dialog,
                        read ? L"Reading of some parameters (%u) weren't succesful.%s"
                             : L"Writing of some parameters (%u) weren't succesful.%s",
                        nullptr, L"Method", MB_OK | MB_ICONWARNING, static_cast<uint32_t>(failed),
                        list && list->text ? list->text : L"");
    }
    if (list) UTL_FreeStrBufW(list);
    // Done after a failed read as well, so the pages show whatever the device holds by then.
    if (read) SendMessageW(dialog, DSM_RELOAD, 0, 0);
}

// Expects a valid device. The setup level decides the pages: 2 gives all that the driver offers, 1
// only the parameters, and a lower level none.
BOOL Init(HWND dialog, DeviceContext* device) {
    g_setup = SetupState{};
    g_setup.device = device;
    // The dialog starts with the device closed; Test opens it again by itself and closes it
    // afterwards.
    DEV_Close(device);
    TR_TranslateDialog(dialog);
    wchar_t title[200];
    PLT_snwprintf(title, 200, L"%s - %s", TR_GetTextW(L"Setup"), DEV_GetDriverName(device));
    SetWindowTextW(dialog, title);
    g_setup.level = MDL_SetupLevel();
    ShowWindow(GetDlgItem(dialog, kRead), g_setup.level == 2 ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dialog, kWrite), g_setup.level == 2 ? SW_SHOW : SW_HIDE);
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    SendDlgItemMessageW(dialog, kTab, TCM_SETPADDING, 0, MAKELPARAM(int(6 * sx), int(8 * sy)));
    const int level = g_setup.level;
    if (level == 2) {
        // A driver with a communication page of its own gets it on the parameters template; others
        // get the built-in page with its own template.
        DevDialogProc comm = DEV_GetCommPageProc(device);
        AddPage(dialog, L"Communication", comm ? IDD_MDL_PARAMS : IDD_MDL_COMM, comm ? comm : MDL_CommPageProc);
    }
    if (level >= 1 && DEV_GetParamPageProc(device)) {
        AddPage(dialog, L"Parameters", IDD_MDL_PARAMS, DEV_GetParamPageProc(device));
        // The page just added is the last one, hence count - 1. It is told 1 at full level and 0
        // at level 1.
        SendMessageW(g_setup.pages[g_setup.count - 1], DUIM_SETUPLEVEL, level == 2 ? 1 : 0, 0);
    }
    if (level == 2 && DEV_GetStartStopPageProc(device))
        AddPage(dialog, L"Initiation", IDD_MDL_STARTSTOP, DEV_GetStartStopPageProc(device));
    if (level == 2 && device->signalCount > 0) AddPage(dialog, L"Record", IDD_MDL_SIGNALS, MDL_SignalPageProc);
    if (level == 2) AddPage(dialog, L"Miscellaneous", IDD_MDL_NAME, MDL_DeviceNamePageProc);
    const MdlButtonAlign buttons[] = {{kOk, MDL_ALIGN_RIGHT | MDL_ALIGN_BOTTOM},
                                      {kApply, MDL_ALIGN_RIGHT | MDL_ALIGN_BOTTOM},
                                      {IDCANCEL, MDL_ALIGN_RIGHT | MDL_ALIGN_BOTTOM},
                                      {kRead, MDL_ALIGN_BOTTOM},
                                      {kWrite, MDL_ALIGN_BOTTOM}};
    // Runs after the last AddPage, because it needs the complete page list to fit the pages to the
    // tab control.
    MDL_FitTabPages(dialog, GetDlgItem(dialog, kTab), g_setup.count, g_setup.pages, 5, buttons, nullptr);
    const int sel = static_cast<int>(SendDlgItemMessageW(dialog, kTab, TCM_GETCURSEL, 0, 0));
    // The tab control reports -1 when nothing is selected; page 0 is taken then.
    MDL_SelectPage(sel < 0 ? 0 : sel, g_setup.count, g_setup.pages);
    UTL_CenterOnMonitor(dialog);
    ShowWindow(dialog, SW_SHOW);
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK MDL_DeviceSetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return Init(dialog, reinterpret_cast<DeviceContext*>(lParam));
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == kTab && hdr->code == TCN_SELCHANGE) {
                const int sel = static_cast<int>(SendDlgItemMessageW(dialog, kTab, TCM_GETCURSEL, 0, 0));
                // The range check keeps a selection of -1 from being used as a page index.
                if (sel >= 0 && sel < g_setup.count) MDL_SelectPage(sel, g_setup.count, g_setup.pages);
            }
            return FALSE;
        }
        case DSM_RELOAD: Broadcast(DUIM_SHOWSETTINGS, wParam, lParam); return TRUE;
        case DSM_STORE: Broadcast(DUIM_READSETTINGS, wParam, lParam); return TRUE;
        case DSM_STOREPAGE:
            // wParam is the page index. It is unsigned, so a negative index passed by mistake
            // becomes very large and is turned away by the same comparison.
            if (wParam < static_cast<WPARAM>(g_setup.count) && g_setup.pages[wParam])
                SendMessageW(g_setup.pages[wParam], DUIM_READSETTINGS, 0, 0);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kOk:
                    Store(dialog);
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case kApply:
                    Store(dialog);
                    EnableWindow(GetDlgItem(dialog, kApply), FALSE);
                    return TRUE;
                // Ends without storing the pages. What Apply, a read, a test or a search has
                // already put into the device stays there.
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
                case kRead: ReadOrWrite(dialog, true); return TRUE;
                case kWrite: ReadOrWrite(dialog, false); return TRUE;
                default: return FALSE;
            }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        case WM_CLOSE: EndDialog(dialog, IDCANCEL); return TRUE;
        case WM_DESTROY:
            // Goes through the pages while g_setup still lists them. Destroying the communication
            // page also clears g_commDevice.
            for (int i = 0; i < g_setup.count; ++i)
                if (g_setup.pages[i]) DestroyWindow(g_setup.pages[i]);
            g_setup = SetupState{};
            return FALSE;
        default: return FALSE;
    }
}

// ---- Communication page -------------------------------------------------------------------

namespace {

enum { kInterface = 11, kTest = 12, kSearch = 13, kPort = 21, kBaud = 22, kData = 23, kParity = 24, kStop = 25,
       kHandshake = 26, kTimeout = 27, kHost = 41, kTcpPort = 42, kUserId = 51 };

// Set in WM_INITDIALOG and cleared in WM_DESTROY of the communication page. StorePage, Test and
// SearchOne use it unchecked and may run only between the two.
DeviceContext* g_commDevice = nullptr;

// The position of a name is its bit in the allowed mask: "9600" is the seventh name and so belongs
// to bit 6. These tables must keep the bit order of the COM_ mask functions; a name put in the
// middle would shift all that follow.
const wchar_t* const kBaudNames[] = {L"110",    L"300",    L"600",     L"1200",    L"2400",    L"4800",   L"9600",
                                     L"19200",  L"38400",  L"57600",   L"115200",  L"230400",  L"250000", L"460800",
                                     L"921600", L"1000000", L"1500000", L"3000000", L"3500000", L"4000000", L"5250000"};
const wchar_t* const kDataNames[] = {L"5", L"6", L"7", L"8"};
const wchar_t* const kParityNames[] = {L"none", L"odd", L"even", L"mark", L"space"};
const wchar_t* const kStopNames[] = {L"1", L"2"};
const wchar_t* const kHandshakeNames[] = {L"none", L"CTS/RTS", L"DSR/DTR", L"Both"};

// Ties a combo box to its names. The row number in kLists is also the index into link->allowed and
// the list argument of ValueBit and SetValue, so all of them share one order.
struct MaskList {
    int id;
    const wchar_t* const* names;
    int count;
    bool translate;
};
const MaskList kLists[5] = {{kBaud, kBaudNames, 21, false},
                            {kData, kDataNames, 4, false},
                            {kParity, kParityNames, 5, true},
                            {kStop, kStopNames, 2, false},
                            {kHandshake, kHandshakeNames, 4, true}};

// Gives the link's current value as a mask bit, ready to be looked up among the allowed bits.
uint32_t ValueBit(int list, const CommLink* link) {
    switch (list) {
        case 0: return COM_BaudToMask(link->baud);
        case 1: return COM_DataBitsToMask(link->dataBits);
        case 2: return COM_ParityToMask(link->parity);
        case 3: return COM_StopBitsToMask(link->stopBits);
        default: return COM_HandshakeToMask(link->handshake);
    }
}

// The reverse of ValueBit: turns one mask bit back into the value and stores it in the link.
void SetValue(int list, CommLink* link, uint32_t bit) {
    switch (list) {
        case 0: link->baud = COM_MaskToBaud(bit); break;
        case 1: link->dataBits = COM_MaskToDataBits(bit); break;
        case 2: link->parity = COM_MaskToParity(bit); break;
        case 3: link->stopBits = COM_MaskToStopBits(bit); break;
        default: link->handshake = COM_MaskToHandshake(bit); break;
    }
}

// The ids from 121 up are further controls of the page that appear and vanish together with the
// serial fields; the two arrays below do the same for their link types.
const int kSerialIds[] = {kPort, kBaud, kData, kParity, kStop, kHandshake, kTimeout,
                          121,   122,   123,   124,     125,   126,        127};
const int kTcpIds[] = {kHost, kTcpPort, 141, 142};
const int kUserIds[] = {kUserId, 151};

void StorePage(HWND page) { MDL_CommPageToLink(page, &g_commDevice->link); }

void Test(HWND page) {
    // Stored first so that the test uses the settings on screen, even before Apply.
    StorePage(page);
    int found = 0;
    if (DEV_Open(g_commDevice) == 0) {
        // found stays 0 both when the link can't be opened and when nothing is identified. The
        // close belongs to the successful open only.
        found = DEV_Identify(g_commDevice, nullptr, nullptr, nullptr, nullptr) ? 1 : 0;
        DEV_Close(g_commDevice);
    }
    // Lets all pages show the device as it is after identification, before the result box appears.
    if (found) SendMessageW(GetParent(page), DSM_RELOAD, 0, 0);
    DEV_ShowIdentifyResult(page, g_commDevice, found);
}

void SearchOne(HWND page) {
    const LRESULT sel = SendDlgItemMessageW(page, kInterface, CB_GETCURSEL, 0, 0);
    // A user-id link has no entry in the interface box, so nothing is selected. The page is then
    // not stored, and the search starts from the link as it stands.
    if (sel >= 0) {
        g_commDevice->link.type = static_cast<int32_t>(sel);
        StorePage(page);
    }
    // Ends here when nothing was applied; the settings stored above remain in the device.
    if (!MDL_SearchOneDevice(MDL_Instance(), page, g_commDevice)) return;
    MDL_ShowCommPage(page, &g_commDevice->link);
    // Asked only when the driver has a parameter page, with No as the default button.
    if (DEV_GetParamPageProc(g_commDevice) &&
        MessageBoxW(page, TR_GetTextW(L"Do you want to read parameters from device?"), TR_GetTextW(L"Message"),
                    MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES) {
        HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        DEV_ReadAllParams(g_commDevice, nullptr, nullptr);
        SetCursor(old);
    }
    // Refreshes the other pages too. It only shows and does not store, so an edited but unstored
    // name, for example, is replaced by the device's label.
    SendMessageW(GetParent(page), DSM_RELOAD, 0, 0);
}

}  // namespace

// Fills the boxes but selects nothing; MDL_ShowCommPage has to follow to set the positions.
int MDL_FillCommLists(HWND page, const CommLink* link) {
    if (!page || !link) return ERROR_INVALID_HANDLE;
    HWND iface = GetDlgItem(page, kInterface);
    SendMessageW(iface, CB_RESETCONTENT, 0, 0);
    // The position in this box is stored as link->type, so the order of the two entries must
    // follow the COML_ values.
    SendMessageW(iface, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"RS232"));
    SendMessageW(iface, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Ethernet"));
    HWND ports = GetDlgItem(page, kPort);
    SendMessageW(ports, CB_RESETCONTENT, 0, 0);
    ItemList* present = CENUM_ListPortNumbers(256, 2);
    // All 256 ports are listed and absent ones only marked, so the position is always the port
    // number minus 1, and a stored port that is unplugged can still be shown. Without a port list
    // all are marked.
    for (int p = 1; p <= 256; ++p) {
        bool here = false;
        // The list carries the port number in the data pointer itself, hence the cast instead of a
        // dereference.
        for (uint32_t i = 0; present && i < LST_Count(present) && !here; ++i)
            here = static_cast<int32_t>(reinterpret_cast<intptr_t>(LST_NodeAt(present, i)->data)) == p;
        wchar_t text[32];
        PLT_snwprintf(text, 32, L"COM%d%s", p, here ? L"" : L" (n/a)");
        SendMessageW(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    if (present) LST_Destroy(present);
    for (int l = 0; l < 5; ++l) {
        HWND combo = GetDlgItem(page, kLists[l].id);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        int n = 0;
        for (int b = 0; b < kLists[l].count; ++b) {
            // Only allowed values enter the box, so a position counts allowed bits, not names.
            // With the mask 0xC for data bits the box holds "7" and "8", and "8" is at position 1
            // although it is bit 3.
            if (!(link->allowed[l] & (1u << b))) continue;
            const wchar_t* name = kLists[l].translate ? TR_GetTextW(kLists[l].names[b]) : kLists[l].names[b];
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
            ++n;
        }
        // With one value or none there is nothing to choose, so the box is disabled.
        EnableWindow(combo, n > 1);
    }
    EnableWindow(GetDlgItem(page, kTimeout), TRUE);
    EnableWindow(GetDlgItem(page, kHost), TRUE);
    EnableWindow(GetDlgItem(page, kTcpPort), (link->tcpFlags & 4) != 0);
    EnableWindow(GetDlgItem(page, kUserId), (link->kinds & COMK_USERID) != 0);
    return 0;
}

// Changes only what is visible; the link gets the new type when the page is stored.
void MDL_ShowLinkControls(HWND page, int type) {
    for (int id : kSerialIds) ShowWindow(GetDlgItem(page, id), type == COML_SERIAL ? SW_SHOW : SW_HIDE);
    for (int id : kTcpIds) ShowWindow(GetDlgItem(page, id), type == COML_TCP ? SW_SHOW : SW_HIDE);
    for (int id : kUserIds) ShowWindow(GetDlgItem(page, id), type == COML_USERID ? SW_SHOW : SW_HIDE);
}

int MDL_ShowCommPage(HWND page, CommLink* link) {
    if (!page || !link) return ERROR_INVALID_HANDLE;
    HWND iface = GetDlgItem(page, kInterface);
    // A user-id link has no entry in this box, and -1 clears the selection. MDL_CommPageToLink
    // takes that as a sign to leave the type alone.
    SendMessageW(iface, CB_SETCURSEL, link->type == COML_USERID ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(link->type), 0);
    // Can be changed only when the link supports both serial and TCP.
    EnableWindow(iface, (link->kinds & COMK_SERIAL) && (link->kinds & COMK_TCP));
    MDL_ShowLinkControls(page, link->type);
    // Corrects the link itself, not just the display: port 0 becomes 1, which selects position 0.
    link->comPort = std::clamp(link->comPort, 1, 256);
    SendDlgItemMessageW(page, kPort, CB_SETCURSEL, static_cast<WPARAM>(link->comPort - 1), 0);
    for (int l = 0; l < 5; ++l) {
        int pos = COM_MaskBitIndex(ValueBit(l, link), link->allowed[l]);
        // A value that is not among the allowed ones is shown as the first allowed one, and the
        // next store writes that one into the link.
        if (pos < 0) pos = 0;
        SendDlgItemMessageW(page, kLists[l].id, CB_SETCURSEL, static_cast<WPARAM>(pos), 0);
    }
    UTL_SetValidatedValue(GetDlgItem(page, kTimeout), link->timeout, 0);
    SetDlgItemTextW(page, kHost, link->host);
    SetDlgItemInt(page, kTcpPort, link->port, FALSE);
    SetDlgItemTextW(page, kUserId, link->userId);
    return 0;
}

// Stores the fields of all link types, not just the visible ones, so entries survive a change of
// the interface.
int MDL_CommPageToLink(HWND page, CommLink* link) {
    if (!page || !link) return ERROR_INVALID_HANDLE;
    const LRESULT iface = SendDlgItemMessageW(page, kInterface, CB_GETCURSEL, 0, 0);
    if (iface >= 0) link->type = static_cast<int32_t>(iface);
    // Positions 0 to 255 become ports 1 to 256: position 4 is COM5.
    link->comPort = static_cast<int32_t>(SendDlgItemMessageW(page, kPort, CB_GETCURSEL, 0, 0) & 0xFF) + 1;
    for (int l = 0; l < 5; ++l) {
        // An empty mask means an empty box, so the link keeps its value.
        if (!link->allowed[l]) continue;
        const int n = static_cast<int>(SendDlgItemMessageW(page, kLists[l].id, CB_GETCURSEL, 0, 0));
        // Takes the position back to a bit by counting allowed bits: position 1 in the mask 0xC is
        // bit 3, which stands for 8 data bits. No selection counts as position 0.
        SetValue(l, link, COM_NthMaskBit(n < 0 ? 0 : n, link->allowed[l]));
    }
    uint32_t timeout = 0;
    UTL_GetValidatedValue(GetDlgItem(page, kTimeout), &timeout);
    // A timeout left at 0 by the read above becomes 100.
    link->timeout = std::clamp<uint32_t>(timeout, 100, 60000);
    // The sizes include the closing NUL, so a host keeps up to 64 characters and the user id below
    // up to 63.
    GetDlgItemTextW(page, kHost, link->host, 65);
    link->port = static_cast<uint16_t>(GetDlgItemInt(page, kTcpPort, nullptr, FALSE));
    GetDlgItemTextW(page, kUserId, link->userId, 64);
    return 0;
}

INT_PTR CALLBACK MDL_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Must precede everything else here, because the calls below and later messages reach
            // the device only through this pointer.
            g_commDevice = reinterpret_cast<DeviceContext*>(lParam);
            TR_TranslateDialog(page);
            UTL_SetValidation(GetDlgItem(page, kTimeout), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 100, 30000);
            // Before MDL_ShowCommPage, which selects positions that exist only once the boxes are
            // filled.
            MDL_FillCommLists(page, &g_commDevice->link);
            MDL_ShowCommPage(page, &g_commDevice->link);
            return TRUE;
        case DUIM_SHOWSETTINGS: MDL_ShowCommPage(page, &g_commDevice->link); return TRUE;
        case DUIM_READSETTINGS: StorePage(page); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kTest: Test(page); return TRUE;
                case kSearch: SearchOne(page); return TRUE;
                case kInterface:
                    // Combo boxes send other notifications under the same id; only a changed
                    // selection switches the visible controls.
                    if (HIWORD(wParam) == CBN_SELCHANGE)
                        MDL_ShowLinkControls(page, static_cast<int>(SendDlgItemMessageW(page, kInterface, CB_GETCURSEL, 0, 0)));
                    return TRUE;
                default: return FALSE;
            }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        // Taken as handled without action, so default processing can't close the page apart from
        // its dialog.
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            // Undoes the UTL_SetValidation of WM_INITDIALOG while the control still exists.
            UTL_RemoveValidation(GetDlgItem(page, kTimeout));
            g_commDevice = nullptr;
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR CALLBACK MDL_DeviceNamePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer. That branch therefore uses lParam, and the
    // later ones test dev first.
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            TR_TranslateDialog(page);
            SendDlgItemMessageW(page, 11, EM_LIMITTEXT, 64, 0);
            SetDlgItemTextW(page, 11, reinterpret_cast<DeviceContext*>(lParam)->label);
            return TRUE;
        case DUIM_SHOWSETTINGS:
            if (dev) SetDlgItemTextW(page, 11, dev->label);
            return TRUE;
        case DUIM_READSETTINGS: {
            if (!dev) return TRUE;
            wchar_t text[64] = {};
            GetDlgItemTextW(page, 11, text, 64);
            // An empty field does not store an empty name but goes to DEV_ResetLabel.
            if (text[0]) DEV_SetLabel(dev, text);
            else DEV_ResetLabel(dev);
            return TRUE;
        }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        case WM_CLOSE: return TRUE;
        default: (void)wParam; return FALSE;
    }
}

// For a page without settings: it ignores the show and store messages, translates its texts, and
// takes WM_CLOSE as handled so that it stays open within its dialog.
INT_PTR CALLBACK MDL_EmptyPageProc(HWND page, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        TR_TranslateDialog(page);
        return TRUE;
    }
    return message == WM_CLOSE;
}
