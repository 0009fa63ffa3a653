// Program entry: the application object and the process set-up that every
// pass of start-up shares, then WinMain. Termination signals close the
// station window through its normal path.
#include <cstdlib>

#include "app/startup.h"
#include "app/station_choice.h"
#include "devices/driver_registry.h"
#include "drivers/virtual/hid_standin.h"
#include "foundation/item_list.h"
#include "platform/core/plt_locale.h"
#include "platform/core/plt_process.h"
#include "platform/core/resources.h"
#include "platform/gui/winuser_gui.h"
#include "services/update_check.h"

int main(int argc, char** argv) {
    // First of all: a logout or service stop while Qt and the fonts load
    // (a second or more on a slow disk) is held until the station window can
    // take it, instead of killing the process by the signal's default.
    PLT_InstallTerminationHandler();
    // Window positions and screen points need X; Wayland sessions run us on XWayland.
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    PLT_InitGui(&argc, argv);
    PLT_InitLocale();
    DEV_SetRegistry(DriverRegistry);
    // Trying the station without the USB-HID unit: the simulated backend
    // gets the program's stand-in for it.
    B30H_StartStandIn();

    // The shell already split the arguments; names with spaces stay whole.
    ItemList* args = LST_Create(LST_WStringItemProc);
    APP_ArgumentsFromArgv(argc, argv, args);
    APP_SetArguments(args);
    const int code = WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT);
    UPD_GlobalCleanup();  // after the last check's thread
    B30H_StopStandIn();
    return APP_ExitStatus(code);
}
