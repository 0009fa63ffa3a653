// Keeps a control configuration sound against the method's devices: cells
// converted between their stored form and doubles, each time-table column
// bound to its device property (flags, limits and write group copied into
// the column), properties that moved in a newer driver found again by name,
// rows tried on the drivers' own validation, the action table checked, and
// the device references rewritten when devices are exchanged or removed.
//
// CTL_CheckConfig is the whole check run before devices are initialised; the
// method dialog uses the single checks while editing. Everything runs on the
// user-interface thread. The checks answer 1 for valid and 0 otherwise.
#pragma once

#include <cstdint>

struct ControlConfig;
struct DeviceList;
struct DeviceContext;
struct ParamRecord;

// A property that a row sets or that row checking added to its
// concentration group; kept in an ItemList with CTL_GroupItemProc.
struct CtlGroupItem {
    int32_t setByRow;  // 1 set by the row, 0 added as a zero
    uint32_t didx;
    uint32_t pidx;
    int32_t group;
};

// ---- Value conversion ------------------------------------------------------------------
// 0 and 1 signed 32-bit, 3 the double, 4 signed 64-bit, 5 unsigned 64-bit,
// 2 and 6-8 unsigned 32-bit; other types signed 32-bit.
double CTL_CellToDouble(uint32_t type, uint64_t cell);
// Rounded half away from zero into the type (saturating; NaN gives 0);
// doubles rounded to (varprec & 0x3F) decimals when varprec is not 0 and
// its bits 6 and 7 are clear.
uint64_t CTL_DoubleToCell(uint32_t type, double value, uint8_t varprec);

// ---- Column queries for the editor ---------------------------------------------------------
int CTL_IsPropertyFree(const ControlConfig* config, uint32_t device, uint32_t property);
int CTL_IsColumnUnique(uint32_t column, const ControlConfig* config);
// The property a column addresses when it exists, carries DPF_PROGRAM and has
// the column's type; null otherwise.
ParamRecord* CTL_GetColumnParam(const ControlConfig* config, const DeviceList* devices, uint32_t column);
int CTL_IsConcentrationParam(const ParamRecord* param);
// Index of the first concentration parameter at or after start (-1 none);
// *param (optional) := it.
int CTL_NextConcentrationParam(DeviceContext* device, int start, ParamRecord** param);

// ---- Checks -----------------------------------------------------------------------------------
// *badColumn (optional) := the first column that failed to bind.
int CTL_BindColumns(ControlConfig* config, const DeviceList* devices, uint32_t* badColumn);
// Columns whose property lost DPF_PROGRAM or changed its type are moved to a
// parameter of the same name or former index. The number of columns changed.
int CTL_RebindByName(ControlConfig* config, const DeviceList* devices);
// out (optional): the second column of the first duplicate pair.
int CTL_CheckDuplicates(const ControlConfig* config, uint32_t* out);
// Tries cells (one per column) on the drivers and reads back what they
// accept into cells. editedColumn outside the table: every device validated
// on all its properties.
int CTL_CheckRowValues(ControlConfig* config, DeviceList* devices, uint64_t* cells, uint32_t editedColumn);
int CTL_CheckAllRows(ControlConfig* config, DeviceList* devices);
int CTL_CheckTable(ControlConfig* config, DeviceList* devices, uint32_t* badColumn);
int CTL_CheckIO(const ControlConfig* config, const DeviceList* devices);
int CTL_CheckConfig(ControlConfig* config, DeviceList* devices, uint32_t* badColumn);

// ---- Device-list maintenance (before the list itself changes) ----------------------------------
int CTL_SwapDevices(ControlConfig* config, const DeviceList* devices, uint32_t a, uint32_t b);
int CTL_RemoveDevice(ControlConfig* config, const DeviceList* devices, uint32_t index);
int CTL_RemoveAllDevices(ControlConfig* config);
int CTL_UsesDevice(const ControlConfig* config, const DeviceList* devices, uint32_t index);
int CTL_HasContent(const ControlConfig* config);
// Fraction signal indexes count the enabled signals of device 0, then 1, ...
int CTL_SignalOfDevice(int32_t sid, const DeviceList* devices, uint32_t index);
int32_t CTL_RemapSignalOnSwap(int32_t sid, const DeviceList* devices, uint32_t a, uint32_t b);
int32_t CTL_RemapSignalOnRemove(int32_t sid, const DeviceList* devices, uint32_t index);

// Item callback of CtlGroupItem lists: copies on create, frees, prints
// "uu=%d,didx=%u,pidx=%u,g=%d".
int CTL_GroupItemProc(void** slot, int op, void* arg);
