// The SEPAR3 pump unit (heads A and B for the mobile phase, C for the
// sample) on the "$" line, and the reply readings its kin share.
#pragma once

#include <cstdint>

#include "devices/device_context.h"

int SEPAR3_Info(DeviceContext* dev, DeviceInfo* out);
int SEPAR3_Create(DeviceContext* dev, int reserved);
// which: 0 the mobile-phase heads, 1 the sample head; on 0 stops them all.
int SEPAR3_SetPumps(DeviceContext* dev, int which, int on);
int SEPAR3_Validate(DeviceContext* dev, int index);

// A head's running state: 1 "$ON" (whole reply), 0 a reply beginning
// "$OFF", -1 anything else.
int SEP_HeadState(const char* reply);
// A "$" and hexadecimal reply: 0 with *number (times scale); 1 a reply
// beginning "$H" (over range) when overRange is set; 2 anything else ("$"
// followed by anything but hexadecimal digits to its end). signedCount
// reads the digits as a signed 32-bit count (the SEPAR-T kin), otherwise
// unsigned.
int SEP_ParseHex(const char* reply, double scale, bool overRange, double* number, bool signedCount = false);
// The start-up (startUp: identification first, 1006 when it fails) or the
// stop of these units: "$STOP" when record key holds 1 ("Stop"); a result
// above 1 ends it.
struct DeviceProgress;
int SEP_StartOrStop(DeviceContext* dev, DeviceProgress* progress, int key, bool startUp,
                    int (*identify)(DeviceContext*, wchar_t*, wchar_t*, wchar_t*, wchar_t*));

// The records' fixed indexes (pages and panels address them).
namespace separ3 {
enum Param {
    TYPE = 0,
    MF_STATE,
    MF_FLOW,
    SAMPLE_STATE,
    SAMPLE_FLOW,
    HIGH_LIMIT,
    STATUS,
    PRESSURE,
    INITIAL_STATE,
    FINAL_STATE,
    T_MF_PAUSE,
    T_SA_PAUSE,
    PARAM_COUNT
};
}  // namespace separ3

#if VELTAR_DRIVER_PAGES
INT_PTR SEPAR3_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPAR3_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPAR3_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
