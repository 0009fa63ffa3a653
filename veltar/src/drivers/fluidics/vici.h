// The multiposition valve actuators: one driver for the VICI-ACTUATOR and
// NVV7000 rows, on a serial line or the maker's LAN module. The valve is
// also a fraction collector: position 1 drains, the others collect.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "platform/core/win32.h"

struct ItemList;

enum VICI_Param {
    VICI_ADDRESS = 0,
    VICI_TOTAL = 1,
    VICI_STEP = 2,
    VICI_POSITION = 3,
    VICI_ROTATION = 4,
    VICI_PAUSE_MOVE = 5,
    VICI_ENABLE_ONLINE = 6,
    VICI_PAUSE_DELAY = 7,
    VICI_COLLECTION = 8,
    VICI_ACTUAL = 12,
    VICI_T_VIAL = 20,
    VICI_T_MOVING = 21,
    VICI_T_MODEL = 22,
    VICI_PARAM_COUNT = 24
};
// The model families ("t_model").
enum { VICI_FAMILY_IPD = 0, VICI_FAMILY_UAMAIN = 1, VICI_FAMILY_C5X = 2 };

int VICI_Info(DeviceContext* dev, DeviceInfo* out);
int VICI_Create(DeviceContext* dev, int reserved);
int NVV7000_Info(DeviceContext* dev, DeviceInfo* out);
int NVV7000_Create(DeviceContext* dev, int reserved);
// The device both rows build.
int VICI_InitContext(DeviceContext* dev);

int VICI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The position from a "CP" reply (address already taken off): 0 with
// *position (and *positions 2 for an A/B answer when given), 2 for a reply of
// another form. family: the "t_model" value.
int VICI_ParsePosition(const char* reply, int family, int* position, int* positions);
// The number of positions from an "RC" configuration reply: 0 with *count,
// 2 when the reply is not one.
int VICI_ParseConfiguration(const char* reply, int* count);
// The number of positions from an "NP" reply (I-PD and UA_MAIN modules): 0
// with *count (2 for a module that does not know the command), 2 when the
// reply is not one.
int VICI_ParseCount(const char* reply, int* count);
// Reads the position into "Position" and "Actual position" (one sample).
int VICI_ReadActual(DeviceContext* dev);
int VICI_ReadPositions(DeviceContext* dev, int* count, double* time);
int VICI_MoveTo(DeviceContext* dev, int target, int mode);
int VICI_MoveChecked(DeviceContext* dev, int target, int mode);
int VICI_FcStart(DeviceContext* dev, uint32_t first);
int VICI_FcCollect(DeviceContext* dev, uint32_t collect);
int VICI_FcNext(DeviceContext* dev);
int VICI_FcStop(DeviceContext* dev);
// Learns the physical stops of a two-position valve (the link must not be
// open): 0, 1609 open, 2 not identified, 1200 not a two-position valve, or
// a link error.
int VICI_LearnStops(DeviceContext* dev, HWND page);

#if VELTAR_DRIVER_PAGES
INT_PTR VICI_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VICI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
