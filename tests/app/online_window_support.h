// What the on-line configuration window's tests share: the end of a test,
// which takes the window and its stand-in main window down before the
// devices they show.
#pragma once

#include <cstdlib>

#include "app_test_support.h"
#include "devices/device_list.h"
#include "methoddlg/method_services.h"

namespace apptest {

// The windows go and the method goes off line; the list's array is freed,
// its devices are the test's own to free afterwards.
inline void CloseOnlineWindow(HWND window, DeviceList* devices) {
    if (window && IsWindow(window)) DestroyWindow(window);
    if (g_hwndMain) DestroyWindow(g_hwndMain);
    g_hwndMain = nullptr;
    g_method.state = MSTATE_OFFLINE;
    Pump(5);
    std::free(devices->items);
    *devices = DeviceList{};
}

}  // namespace apptest
