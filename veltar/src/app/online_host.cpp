// The window of the devices' on-line panels (see online_host.h).
#include "app/online_host.h"

#include <vector>

#include "devices/device_context.h"
#include "devices/signals.h"
#include "devices/ui/online_panel.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/winuser_dlg.h"

namespace {

constexpr wchar_t kClass[] = L"VeltarOnlineHost";

// Allocated by APP_CreateOnlineWindow, held in the window's user data and freed on WM_NCDESTROY.
// Devices without a panel are left out, so a position in panels is not a device index.
struct Host {
    std::vector<HWND> panels;
};

// Null while CreateWindowExW is still sending its first messages, and null again once WM_NCDESTROY
// has cleared it, so callers must check.
Host* HostOf(HWND hwnd) { return reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case OCM_READY:
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
        case OCM_PAUSED:
        case OCM_RESUMED:
        case OCM_ENABLE:
            if (Host* host = HostOf(hwnd))
                for (HWND panel : host->panels)
                    if (IsWindow(panel)) SendMessageW(panel, msg, wParam, lParam);
            return 0;
        // Closing only hides the window; the panels live on and still get the run events.
        case WM_CLOSE: ShowWindow(hwnd, SW_HIDE); return 0;
        case WM_NCDESTROY: {
            Host* host = HostOf(hwnd);
            // Cleared before the panels go, so a message that arrives meanwhile finds no state
            // rather than freed memory. Child windows are already destroyed at this point, and
            // IsWindow passes over them.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (host)
                for (HWND panel : host->panels)
                    if (IsWindow(panel)) DestroyWindow(panel);
            delete host;
            break;
        }
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND APP_CreateOnlineWindow(HWND owner, DeviceList* devices) {
    // Registration runs on the first call only and its result is kept, so after a failure each
    // later call returns null too.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = kClass;
        return RegisterClassExW(&wc);
    }();
    if (!atom || !devices) return nullptr;
    HWND host = CreateWindowExW(0, kClass, TR_GetTextW(L"On-line configuration"), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 560, 400, owner, nullptr, nullptr, nullptr);
    if (!host) return nullptr;
    auto* state = new Host;
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    for (int i = 0; i < devices->count; ++i) {
        DeviceContext* dev = devices->items ? devices->items[i] : nullptr;
        if (!dev || !dev->ops.OpPanel) continue;
        HWND panel = UTL_CreateDialogTemplate(nullptr, host, 0, DEV_GetLabel(dev), 0, 0, 260, 160,
                                              reinterpret_cast<DLGPROC>(dev->ops.OpPanel),
                                              reinterpret_cast<LPARAM>(dev));
        if (panel) state->panels.push_back(panel);
    }
    return host;
}
