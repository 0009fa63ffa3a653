// The SKD3084 detector's records and the exchanges its front-panel window
// and the tests reach: the status line, the intensities, the display and
// the key characters.
#pragma once

#include <cstddef>

struct DeviceContext;

enum Skd3084Param {
    SKD3084_TYPE = 0,
    SKD3084_LINE,
    SKD3084_LAMP,
    SKD3084_WAVELENGTH,
    SKD3084_RANGE,
    SKD3084_FILTER,
    SKD3084_STATUS,
    SKD3084_ABS,
    SKD3084_SAMPLE,
    SKD3084_REFERENCE,
    SKD3084_EFFECTIVITY,
    SKD3084_DISPLAY,  // 128-byte block: 40 characters, CR LF, 40 characters, NUL
    SKD3084_CHAR,     // writing it sends its low byte as a key
    SKD3084_I_LINE,
    SKD3084_I_ONLINE,
    SKD3084_I_LAMP,
    SKD3084_D_LAMP,
    SKD3084_D_BACK,
    SKD3084_T_RUN,
    SKD3084_PARAM_COUNT
};

// The on-line panel's controls (each readout's label is its id less one).
enum Skd3084PanelControl {
    SKD3084_PNL_LAMP = 12,  // readout, with the "On" and "Off" buttons beside it
    SKD3084_PNL_LAMP_ON = 13,
    SKD3084_PNL_LAMP_OFF = 14,
    SKD3084_PNL_WAVELENGTH = 16,  // validated edit of the wavelength record
    SKD3084_PNL_WAVELENGTH_STEP = 17,
    SKD3084_PNL_RANGE = 19,
    SKD3084_PNL_FILTER = 21,
    SKD3084_PNL_STATUS = 23,
    SKD3084_PNL_LINE = 25,
    SKD3084_PNL_EFFECTIVITY = 27,
    SKD3084_PNL_ABSORBANCE = 29,
    SKD3084_PNL_SAMPLE = 31,
    SKD3084_PNL_REFERENCE = 33,
    SKD3084_PNL_ACTIONS = 34,
    SKD3084_PNL_SET = 35,
    SKD3084_PNL_FRONT_PANEL = 40,
    SKD3084_PNL_ADJUSTABLE_GROUP = 101,
    SKD3084_PNL_STATUS_GROUP = 102,
    SKD3084_PNL_MEASURE_GROUP = 103,
    SKD3084_PNL_OPERATION_GROUP = 104,
};

// "$M": the status line's fields into records 1-7 and 10 with the
// exchange's midpoint; a failed, short or foreign reply sets the status of
// record 6 to 2 and changes nothing else. The exchange's result.
int SKD3084_ReadStatusLine(DeviceContext* dev);
// The fields of a status line of at least 80 characters ("M" at 1), each
// applied where its tag stands, stamped with t; a number field that does not
// have its form there (digits, hexadecimal digits) gives its record status 2
// instead of a value.
void SKD3084_ApplyStatusLine(DeviceContext* dev, const char* line, double t);
// "$I": the sample and reference beams (records 8, 9).
int SKD3084_ReadIntensities(DeviceContext* dev);
// An intensities reply into records 8 and 9 with time t; 1 applied, 0 a
// reply of another form (nothing changed, a gain that is no digit too); a
// beam whose four hexadecimal digits are garbled gets status 2.
int SKD3084_ApplyIntensities(DeviceContext* dev, const char* reply, double t);
// "$D": the display into record 11; 6 without its block.
int SKD3084_ReadDisplay(DeviceContext* dev);
// A display reply of length bytes (NULs shown as "&") into record 11's
// block; status 2 for a reply that is not "$D" and 80 characters. 6
// without the block.
int SKD3084_ApplyDisplay(DeviceContext* dev, const char* reply, size_t length);
// One key character without a line end, no reply awaited: 0, or 2.
int SKD3084_SendKey(DeviceContext* dev, unsigned key);
// The toggles, sent only when the status line shows the other state.
int SKD3084_SetOnline(DeviceContext* dev, unsigned on);
int SKD3084_SetLamp(DeviceContext* dev, unsigned on);
// While a run goes on ("t_run"): on-line and lamp on. 1 (0 without a table).
int SKD3084_EnsureRunReady(DeviceContext* dev);
