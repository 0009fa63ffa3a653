// The SKP5050 and SKP5100 gradient pumps: parameter indexes, the step record
// and the composition rule, shared by the driver and its tests.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;

enum SkpParam {
    SKP_TYPE = 0,
    SKP_LINE,
    SKP_PUMP,
    SKP_COMP,
    SKP_FLOW,
    SKP_LOW,
    SKP_HIGH,
    SKP_CONC_A,
    SKP_CONC_B,
    SKP_CONC_C,
    SKP_STATUS,
    SKP_PURGE,
    SKP_PRESSURE,
    SKP_DISPLAY,
    SKP_CHAR,
    SKP_I_LINE,
    SKP_I_ONLINE,
    SKP_I_PUMP,
    SKP_D_PUMP,
    SKP_D_BACK,
    SKP_T_RUN,
    SKP_T_SPARS,
    SKP_T_PAUSE,
    SKP_PARAM_COUNT
};

// The values the next step command sends (the block of t_spars).
struct SkpStep {
    uint32_t compensation;
    double flow, low, high, a, b, c;
};

// The front-panel keys sent as single bytes.
#define SKP_KEY_PUMP 0x38
#define SKP_KEY_STOP 0x39

// The composition rule on a triple A, B, C with `count` values given from
// index `first` on; 0, or 6 for bad arguments.
int SKP5050_NormalizeConcentrations(double* triple, int first, int count, const double* values);
// The same on the device's step record.
int SKP5050_SetConcentrations(DeviceContext* dev, int first, int count, const double* values);
int SKP5050_SendStep(DeviceContext* dev, const SkpStep* step);
int SKP5050_SetLine(DeviceContext* dev, int online);
int SKP5050_ReadStatusLine(DeviceContext* dev);
int SKP5050_ReadDisplay(DeviceContext* dev, int mode, char* text, double* time);
// The device's step record; null without one.
SkpStep* SKP_Step(DeviceContext* dev);

// ---- The twins ---------------------------------------------------------------------------
// The flow step, the largest flow with its decimals and the pressure limits'
// maxima of one model.
struct SkpTypeRow {
    double flowStep, flowMax;
    int flowDecimals;
    double lowMax, highMax;
};
extern const SkpTypeRow kSkpRow50, kSkpRow10, kSkpRow100;

// The front panels of the pumps of this design, by variant.
enum SkpFrontPanel { SKP_FRONT_5050 = 0, SKP_FRONT_5100, SKP_FRONT_VIRKA };

// What tells the pumps of this design apart.
struct SkpVariant {
    DeviceInfo info;
    const wchar_t* typeTexts;
    const char* identPrefix;  // the marker at the start of the identification reply
    const char* modelA;       // the model field
    const SkpTypeRow* rows[3];
    int fallbackRow;          // the row of any other Type
    uint32_t compFlags;
    double flowDefault, flowMax, lowMax, highDefault, highMax;
    int (*validate)(DeviceContext*, int);
    // Codes after the marker that name Type 0 and Type 1 (searched in that
    // order; neither: Type 0); null: the second field names the Type.
    const char* codes[2];
    // The step command's flow factor: 100 for Type 0 and 10 for any other
    // (true), or by the Type's flow step (false).
    bool factorByTypeZero;
    // The second fields that name Type 0 and Type 1 (null: that Type has
    // none) for a reply without model codes.
    const wchar_t* secondNames[2];
    SkpFrontPanel frontPanel;
};

// The VIRKA pump's variant.
extern const SkpVariant kVirkaVariant;
// The validation of the SKP5050, which the VIRKA shares.
int SKP5050_Validate(DeviceContext* dev, int index);
// A variant's tables and operations; the shared operations read the variant
// (DRV_Variant).
int SKP_CreateVariant(DeviceContext* dev, const SkpVariant& v, DriverInfoFn info);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
#include "platform/core/winuser.h"
// The pages and the panel of every pump of this design.
INT_PTR SKP5050_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKP5050_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKP5050_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
