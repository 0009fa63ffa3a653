// What the headers of the module drivers name without needing: the window
// handle of the platform layer and the records a driver's operations take
// by pointer. One place, so the two generations of module drivers declare
// them alike.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;
struct DataQueue;
struct ItemList;
struct StrBufW;
union ParamValue;
