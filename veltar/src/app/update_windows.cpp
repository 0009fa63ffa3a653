// The new-version message and the download page (see update_windows.h).
#include "app/update_windows.h"

#include <cstring>

#include "app/app_globals.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/shell.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "services/update_check.h"
#include "services/user_settings.h"
#include "../../resources/resource.h"
#include "../../resources/methoddlg_res.h"

int UPD_OpenDownloadPage() {
    char url[1024] = {};
    if (!UPD_GetPageUrl(url, sizeof url)) return 0;
    // The address may come from the environment or the settings: only a
    // web page is handed to the desktop, never a file or another scheme.
    if (std::strncmp(url, "https://", 8) != 0) return 0;
    const std::wstring wide = PLT_Utf8ToWide(url);
    // ShellExecuteW reports success as a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32
               ? 1
               : 0;
}

std::wstring UPD_NewVersionText(uint32_t version) {
    const int major = static_cast<int>(version >> 24), minor = static_cast<int>((version >> 16) & 0xFF);
    const std::wstring number =
        (version & 0xFFFF) ? PLT_FormatW(L"%s %d.%d.%d.%d", APP_PRODUCT_NAME, major, minor,
                                         static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF))
                           : PLT_FormatW(L"%s %d.%d", APP_PRODUCT_NAME, major, minor);
    return PLT_FormatW(TR_GetTextW(L"New version %s is available!"), number.c_str());
}

INT_PTR CALLBACK UPD_NewVersionDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            TR_TranslateDialog(dialog);
            SetDlgItemTextW(dialog, IDC_MSG_TEXT, UPD_NewVersionText(static_cast<uint32_t>(lParam)).c_str());
            SendDlgItemMessageW(dialog, IDC_MSG_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)), 0);
            UTL_CenterOnMonitor(dialog);
            MessageBeep(MB_ICONASTERISK);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_UPD_DOWNLOAD:
                case IDC_UPD_NONOTIFY:
                // The button's id is the dialog's result, which APP_UpdateResult compares with the
                // same ids.
                case IDCANCEL: EndDialog(dialog, LOWORD(wParam)); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
    }
}

namespace {

constexpr UINT_PTR kWaitTimer = 1;
constexpr int kWaitText = 11, kWaitBar = 12;
// The check sets it when its thread ends, possibly after the dialog has
// gone, so it cannot live in the dialog.
std::atomic<int32_t> g_waitDone{0};
double g_waitStart = 0;

// Ends the dialog once a check has been started. The check is detached from the window first,
// because its thread may still be running when the user cancels or the time is up.
void EndWait(HWND dialog, INT_PTR result) {
    UPD_StartCheck(nullptr, 0, nullptr);  // a result still coming finds no window
    EndDialog(dialog, result);
}

}  // namespace

INT_PTR CALLBACK UPD_WaitDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            // Cleared before the start, not after it, so that a check that ends at once does not
            // have its mark wiped out.
            g_waitDone = 0;
            // The check answers with UPD_WAITM_RESULT, the version in wParam and an error in
            // lParam. If it cannot start, the dialog ends with -1 before any timer exists.
            if (UPD_StartCheck(dialog, UPD_WAITM_RESULT, &g_waitDone) != 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            TR_TranslateDialog(dialog);
            SetDlgItemTextW(dialog, kWaitText, TR_GetTextW(L"Please wait..."));
            SendDlgItemMessageW(dialog, kWaitBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendDlgItemMessageW(dialog, kWaitBar, PBM_SETSTEP, 1, 0);
            SendDlgItemMessageW(dialog, kWaitBar, PBM_SETPOS, 0, 0);
            g_waitStart = CLK_NowMs();
            SetTimer(dialog, kWaitTimer, 200, nullptr);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        case WM_TIMER: {
            if (wParam != kWaitTimer) return FALSE;
            // The bar fills over the 20 s the check is given.
            const double tenths = (CLK_NowMs() - g_waitStart) / 100.0;
            // At 10 s there are 100 tenths and the bar stands at 50; at 20 s it reaches 100. From
            // 20.1 s on, the dialog sends itself the message the check would have sent, with a
            // timeout error, so both endings share one path.
            if (tenths < 201)
                SendDlgItemMessageW(dialog, kWaitBar, PBM_SETPOS, static_cast<WPARAM>(tenths / 2), 0);
            else
                SendMessageW(dialog, UPD_WAITM_RESULT, 0, UPD_ERR_TIMEOUT);
            return TRUE;
        }
        case UPD_WAITM_RESULT:
            // Stopped before anything else, so that no later tick can report a timeout for a check
            // that has already been answered.
            KillTimer(dialog, kWaitTimer);
            SendDlgItemMessageW(dialog, kWaitBar, PBM_SETPOS, 100, 0);
            Sleep(100);
            // An error becomes -1. The version passes through uint32_t so that a set top bit is
            // not carried on as a sign: with a 64-bit INT_PTR, 0xFFFFFFFF stays positive and
            // differs from -1.
            EndWait(dialog, lParam != 0 ? -1 : static_cast<INT_PTR>(static_cast<uint32_t>(wParam)));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) != IDCANCEL) return FALSE;
            KillTimer(dialog, kWaitTimer);
            // Ends with 0, the same result as a page that named no version, so a cancelled wait is
            // not reported as an error.
            EndWait(dialog, 0);
            return TRUE;
        case WM_CLOSE:
            KillTimer(dialog, kWaitTimer);
            EndWait(dialog, 0);
            return TRUE;
        default: return FALSE;
    }
}

// The result is saved whatever it is, before the decision whether to show anything, so failed
// checks and old versions are recorded too.
int APP_UpdateResult(uint32_t version, int result) {
    UPD_SaveResult(g_settings.UserFolder, L"lastcfg.xml", result, version);
    // Packed versions compare as plain numbers because the major part has the highest byte:
    // 0x02010000 is above 0x0200FFFF. An equal version is not offered.
    if (result != 0 || version <= UPD_PROGRAM_VERSION) return 0;
    const INT_PTR answer = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_NEWVERSION), nullptr,
                                           UPD_NewVersionDlgProc, static_cast<LPARAM>(version));
    // Cancel falls through both branches and changes no setting, so automatic checks stay as they
    // were.
    if (answer == IDC_UPD_DOWNLOAD) {
        UPD_OpenDownloadPage();
    } else if (answer == IDC_UPD_NONOTIFY) {
        g_settings.CheckLatestVersion = 0;
        SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_NETWORK | SETG_MERGE);
    }
    return static_cast<int>(answer);
}
