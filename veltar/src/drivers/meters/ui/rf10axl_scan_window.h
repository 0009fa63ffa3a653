// The RF-10AXL's scan window: its last scan's spectrum as a plot, the
// scan's settings, and its export as text or as a metafile.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "drivers/meters/rf10axl.h"
#include "platform/gui/winuser_dlg.h"

// Created hidden, without owner, for the device's panel; null on failure.
HWND RF10AXL_CreateScanWindow(DeviceContext* dev);
// The scan window of an RF-10AXL panel; null for another window.
HWND RF10AXL_ScanWindowOf(HWND panel);
// What "Export to TXT" (metafile 0) or "Export to EMF" (1) writes once the
// save dialog gave a path. 0; 2 when the file cannot be written; 6 for a
// window without its data.
int RF10AXL_ScanWindowExport(HWND window, const wchar_t* path, int metafile);
// The scan the window shows and its graph's title. 1; 0 without data.
int RF10AXL_ScanWindowPoints(HWND window, uint32_t* count, RF10AXLScanInfo* info, const wchar_t** title);
