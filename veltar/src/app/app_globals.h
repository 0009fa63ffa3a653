// The program-wide records and window handles that start-up owns and the
// main window, the run control and their helpers share. They are touched
// only on the user-interface thread; workers reach them through the main
// window's messages.
#pragma once

#include <cstdint>

#include "model/measured_data.h"
#include "model/method.h"
#include "model/sequence.h"
#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"

struct AcqView;   // the acquisition view (app/acq_view.h)
struct ItemList;

#define APP_VERSION_TEXT L"3.5.15.0"
#define APP_PRODUCT_NAME L"VELTAR"
#define APP_MAIN_CLASS L"VELTARControl"

// Records emptied at the start of every pass of the restart loop and at the end.
extern ProgramSettings g_settings;
extern UserDb g_users;
extern MethodRecord g_method;
extern SequenceRecord g_sequence;
extern MeasData g_runData;
extern AcqView g_acqView;

// Windows of one pass; null while they do not exist.
extern HWND g_hwndMain;
extern HWND g_hwndDataWnd;
extern HWND g_hwndSeqWnd;
extern HWND g_hwndDevErrWnd;
extern HWND g_hwndOnlineWnd;
extern HMENU g_hMainMenu;
extern HINSTANCE g_hInstance;

extern double g_scaleX, g_scaleY;  // screen pixels per 96-dpi pixel
extern int g_wineVersion;          // always 0 here
extern int g_restartPending;       // one more pass of the restart loop is wanted
extern int g_dataWndActive;        // the data window is shown and active

// Main window state.
extern ItemList* g_deviceNames;             // device labels for file-name templates
extern int g_closing;                       // 1 while a close request is handled
extern const wchar_t* g_pendingMethodPath;  // lent to IDM_METHOD_LOAD with high word 30
extern double g_stateRatio;                 // shading of graph and panel by run state

// The accelerator tables of the pass (main window: every shortcut; data
// window: those whose scope includes it).
extern HACCEL g_hAccelMain;
extern HACCEL g_hAccelData;

// A WM_COMMAND high word that a user's hand produced: 0 from menus,
// toolbars and buttons, 1 from accelerators.
inline bool APP_IsUserCommand(WPARAM wParam) { return HIWORD(wParam) <= 1; }
