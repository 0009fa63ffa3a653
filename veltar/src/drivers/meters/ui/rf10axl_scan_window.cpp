#include "drivers/meters/ui/rf10axl_scan_window.h"

#include "drivers/meters/rf10axl.h"

HWND RF10AXL_CreateScanWindow(DeviceContext*) { return nullptr; }

INT_PTR RF10AXL_ScanWndProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
