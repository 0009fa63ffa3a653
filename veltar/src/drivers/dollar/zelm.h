// The ZELM detector's tables and operations, shared with its twins (the
// VORNATIN driver and the simulated ZELM-DEMO detector), which differ only in
// the points their own files name.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"

struct DeviceContext;
union ParamValue;
struct DataQueue;

// Parameter indexes of the ZELM table.
enum ZelmParam {
    ZELM_LAMP = 0,
    ZELM_SOUND,
    ZELM_DRIFT,
    ZELM_STATUS,
    ZELM_ERROR,
    ZELM_LIFETIME,
    ZELM_CONTROL,
    ZELM_ABS,
    ZELM_SAMPLE,
    ZELM_REFERENCE,
    ZELM_I_REMOTE,
    ZELM_I_LAMP,
    ZELM_I_MABS,
    ZELM_I_AZERO,
    ZELM_I_AZDELAY,
    ZELM_D_LAMP,
    ZELM_D_LOCAL,
    ZELM_PARAM_COUNT
};
#define ZELM_ACTION_COUNT 6

// Records 0-9 (the readings and settings before the start-up keys).
extern const DRV_ParamRow kZelmParams[ZELM_I_REMOTE];
// The queries of records 0-9, in record order.
extern const DollarQuery kZelmQueries[10];
// The sequences' commands, with the given identification prefix and model.
DollarDetector ZELM_Detector(const char* prefix, const wchar_t* model);

// Link, device defaults and both tables (with extraParams zeroed records
// after the ZELM ones); 14 when a table cannot be had.
int ZELM_BuildTables(DeviceContext* dev, bool setLogStyle, int extraParams = 0);

// What a twin on the ZELM's operations changes: its identification and
// sequences' commands, and the results of a read or write of an index that
// has no command.
struct ZelmVariant {
    DollarDetector detector;
    int readMissing;
    int writeMissing;
};
// The tables (ZELM_BuildTables), the variant (DRV_SetVariant) and the shared
// operations that read it, with the twin's info function. 0 or 14.
int ZELM_CreateVariant(DeviceContext* dev, const ZelmVariant& variant, DriverInfoFn info, bool setLogStyle);
// The action names and command texts, by action index.
extern const wchar_t* const kZelmActionNames[ZELM_ACTION_COUNT];
extern const char* const kZelmActions[ZELM_ACTION_COUNT];

// The switches; `missing` is the result of an index without a routine.
int ZELM_ReadWith(DeviceContext* dev, int index, int missing);
int ZELM_WriteWith(DeviceContext* dev, int index, const ParamValue* value, int missing);
int ZELM_Action(DeviceContext* dev, int index);
int ZELM_Autozero(DeviceContext* dev);
int ZELM_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

#if VELTAR_DRIVER_PAGES
#include "drivers/dollar/ui/dollar_pages.h"
// The ZELM panel's groups, controls, texts and 18-tick poll table, which the
// twins show with their own poll cycles.
extern const DollarPanelLayout kZelmPanel;
INT_PTR ZELM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ZELM_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ZELM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The ZELM panel with a ten-tick cycle, one record a tick, that reads the
// unmeasured Sample and Reference (and, on the off-line timer, the status and
// the error code) and spares a hidden panel; the VORNATIN's and the
// BRASKON's.
INT_PTR ZELM_TenTickPanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VORNATIN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR BRASKON_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ZELMDEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
