// The RF-10AXL's scan window: the spectrum of the last scan as a plot, the
// scan's settings, and its export as text or as a metafile.
#pragma once

#include "devices/device_context.h"
#include "platform/gui/winuser_dlg.h"

// Created hidden, without owner, for the device's panel; null on failure.
HWND RF10AXL_CreateScanWindow(DeviceContext* dev);
