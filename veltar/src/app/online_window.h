// The "Devices on-line configuration" window: one tab per device whose
// driver has an on-line panel, the quick-command buttons that apply rows of
// the method's time table at once, the status text of the last panel
// command and the line that names the device of the current tab. It lives
// while the devices are ready; the run events (OCM_READY, OCM_RUNSTARTED,
// OCM_PAUSED, OCM_RESUMED, OCM_RUNENDED) and OCM_ENABLE that the run
// control sends it are passed on to every panel.
#pragma once

#include "platform/core/mmsystem.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceList;
struct ControlConfig;

#define OCM_SHOWDEVICE (WM_USER + 87)

#define IDC_ONLINE_TAB 11
#define IDC_ONLINE_STATUS 12
#define IDC_ONLINE_DEVICE 13
#define IDC_QUICK_GROUP 20000
#define IDC_QUICK_FIRST 20011
#define IDC_QUICK_LAST 20100

INT_PTR CALLBACK APP_OnlineDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The window, modeless, owned by owner, for the list's devices; hidden
// until the user shows it. Null when it cannot be made.
HWND APP_CreateOnlineWindow(HWND owner, DeviceList* devices);

int APP_BuildQuickCommands(HWND window, ControlConfig* control, int* width, int* height);
int APP_EnableQuickCommands(HWND window, ControlConfig* control, int enable);
int APP_RemoveQuickCommands(HWND window);
void CALLBACK APP_StatusTimerProc(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
