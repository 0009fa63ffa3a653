// The ZANTO isocratic pump and its twin built for another firm (the
// HVR2010_2100 pump), which differ only in their texts, their model table
// and the result of a write that has no command.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

// One model: the largest flow, its step and decimals, the pressure limits'
// maxima, and the code that names it in the identification text.
struct ZantoTypeRow {
    double flowMax, flowStep;
    int flowDecimals;
    double lowMax, highMax;
    const char* code;
};

struct ZantoVariant {
    const wchar_t* model;      // the model field when the reply has no "-"
    const char* identPrefix;   // what the identification text must hold
    const wchar_t* typeTexts;  // the Type list
    const ZantoTypeRow* rows;  // by Type; any other Type takes row 0
    uint32_t rowCount;
    const uint32_t* search;    // the Types whose codes are looked for, in order
    uint32_t searchCount;
    double highMin;            // the High press. limit's minimum
    int writeMissing;          // a write without a command, table or context
};

// The twin's variant.
extern const ZantoVariant kHvrVariant;

// The pump's tables and operations for one variant, with the info function
// of its registry row.
int ZANTO_CreateVariant(DeviceContext* dev, DriverInfoFn info, const ZantoVariant& variant);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
#include "platform/core/winuser.h"
// The pages and the panel, which the twin shares (its Type table applies).
INT_PTR ZANTO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ZANTO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ZANTO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
