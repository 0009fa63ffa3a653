// The window that carries the devices' on-line panels while the devices are
// ready: one panel per device whose driver has one, each fed the run events
// (OCM_READY, OCM_RUNSTARTED, OCM_PAUSED, OCM_RESUMED, OCM_RUNENDED) and
// OCM_ENABLE that the run control sends to this window. It stays hidden
// until the user shows it; drivers that keep a run clock (the demo
// detector) take it from these events.
#pragma once

#include "platform/core/winuser.h"

struct DeviceList;

// A hidden window owned by owner with the panels of the list's devices;
// null when it cannot be made.
HWND APP_CreateOnlineWindow(HWND owner, DeviceList* devices);
