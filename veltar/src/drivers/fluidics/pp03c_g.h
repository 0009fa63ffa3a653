// The PP03 gradient pumps (PP03C-G and its kin) on their register line:
// "P", two register digits, fixed-width upper-case hexadecimal fields, CR;
// answers "OK" or the register and its hexadecimal data. The gradient
// program is an 11-segment block the pump keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/device_context.h"

// The gradient block: 11 segments of {A %, B %, time in 0.1 min as a
// little-endian u16}; C is what A and B leave of 100 %.
#define PP03_SEGMENTS 11
#define PP03_SEGMENT_BYTES 4
#define PP03_TABLE_BYTES (PP03_SEGMENTS * PP03_SEGMENT_BYTES)
static_assert(PP03_TABLE_BYTES == 44, "the gradient block is stored with the method as 44 bytes");

// Parameter records the pages and tests address.
enum Pp03Param {
    PP03_MODEL = 0,
    PP03_PUMP,
    PP03_GRADIENT,
    PP03_SET_FLOW,
    PP03_HIGH_LIMIT,
    PP03_HYSTERESIS,
    PP03_TABLE,
    PP03_PRESSURE,
    PP03_ACTUAL_FLOW,
    PP03_CONC_A,
    PP03_CONC_B,
    PP03_CONC_C,
    PP03_INDEX,
    PP03_TIME,
    PP03_LOCK,
    PP03_INITIAL_STATE,
    PP03_FINAL_STATE,
    PP03_UNLOCK,
    PP03_T_PAUSE,
    PP03_PARAM_COUNT
};

struct Pp03Segment {
    uint32_t a, b;  // %
    uint32_t time;  // 0.1 min
};

// The flow and pressure range of a model (any index outside the table takes
// its last row).
struct Pp03Model {
    const wchar_t* text;
    double flowMin, flowMax, pressureMin, pressureMax;
    int flowDecimals;
};
const Pp03Model& PP03C_G_ModelOf(uint32_t model);

int PP03C_G_Info(DeviceContext* dev, DeviceInfo* out);
int PP03C_G_Create(DeviceContext* dev, int reserved);
// Model limits onto "Set flow" and "High press. limit", segments clamped;
// 1 when nothing needed a correction, else 0.
int PP03C_G_Validate(DeviceContext* dev, int index);
// "P04" starts the pump's gradient program; "P03" (sent twice) stops it.
int PP03C_G_SetGradient(DeviceContext* dev, uint32_t on);
// The 11 segments from the pump into the block / from a block to the pump.
int PP03C_G_ReadTable(DeviceContext* dev);
int PP03C_G_SendTable(DeviceContext* dev, const uint8_t* block);

// Segment n of a block, and a segment written into it.
Pp03Segment PP03C_G_GetSegment(const uint8_t* block, int n);
void PP03C_G_PutSegment(uint8_t* block, int n, const Pp03Segment& s);
// A and B cut to what a segment can hold: each at most 100, B at most 100 - A.
// True when something changed.
bool PP03C_G_ClampSegment(Pp03Segment* s);

// Replies read without the link (the fuzz target reaches them):
// a register's reply "<reg>" + `digits` hex digits: 0 with *count, else 2.
int PP03C_G_ParseRegister(const char* reply, const char* reg, int digits, int32_t* count);
// "P33" + segment + A + B: 0 with the index and the shares cut to 100 %.
int PP03C_G_ParseComposition(const char* reply, uint32_t* index, double* a, double* b, double* c);
// "P23" + segment (2) + A (2) + B (2) + time (4) for segment n: 0 or 2.
int PP03C_G_ParseSegment(const char* reply, int n, Pp03Segment* s);

#if VELTAR_DRIVER_PAGES
// The settings pages and the on-line panel (ui/).
INT_PTR PP03C_G_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PP03C_G_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PP03C_G_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The gradient grid's columns (A, B, C read-only, time) and 11 numbered rows.
void PP03C_G_SetupGradientGrid(HWND grid);
#endif
