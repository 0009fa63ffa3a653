// What the settings pages and on-line panels of the "#"-line pumps share:
// the "Error" readout beside the status, the status word's display, the
// check boxes of the start-up page and the limited flow edit.
#pragma once

#include <cstdint>

#include "drivers/common/ui/drv_page_slot.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

// The id of the panel's "Error" readout.
#define HASH_ERROR_READOUT 60
// The page's own message: limit the flow edit to the chosen model.
#define HASH_LIMIT_FLOW (WM_USER + 80)

// The read-only one-line readout captioned "Error" at a panel row.
void HASH_CreateErrorReadout(HWND panel, uint32_t row);
// The status word's answer (result of its read): the state text (or the
// number value >> 4 above numberAbove) into the status control and "%02X"
// of the error code into the readout, each only when it changed; both
// controls take the result as their status.
void HASH_ShowStatus(HWND panel, const DeviceContext* dev, int statusIndex, uint32_t result,
                     const wchar_t* const* states, uint32_t numberAbove);
// The right column of a "#" pump's panel: "Status parameters" with the
// status record and the "Error" readout, then from row 4 "Measure
// parameters" with the measured records.
void HASH_CreatePumpReadouts(HWND panel, DeviceContext* dev, int statusIndex, const int* measured, int measuredCount);
// What a "#" pump's panel does besides its own controls and poll: the status
// word's answer shown by HASH_ShowStatus, the readout given back before the
// window goes, all else to the common panel body.
INT_PTR HASH_PumpPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev,
                           int statusIndex, const wchar_t* const* states, uint32_t numberAbove);
// Sets the flow edit's range and decimals.
void HASH_LimitFlowEdit(HWND page, const DeviceContext* dev, int flowIndex, double minimum, double maximum,
                        int decimals);

// The writable-parameters page of a "#" pump: the group "Writable
// parameters" with the Model list at row 0 and the other records below it.
// HASH_LIMIT_FLOW calls limit with the list's selection (-1: none); a new
// selection limits again; DUIM_SETUPLEVEL enables the list; DUIM_SHOWSETTINGS
// shows the Model, limits, then shows the other records. `slot` is the
// driver's own variable keeping the page's device (one such page at a time).
struct HashPumpPage {
    int model;
    const int* others;
    int otherCount;
    void (*limit)(HWND page, DeviceContext* dev, long selection);
};
INT_PTR HASH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                           const HashPumpPage& layout);
// The device a panel keeps in its window's user data, and the keeping of
// the device given at WM_INITDIALOG (returned).
DeviceContext* HASH_WindowDevice(HWND window);
DeviceContext* HASH_KeepWindowDevice(HWND window, LPARAM device);
// The start-up/stop page: "Start-up parameters" with the start record and
// "Stop parameters" with the stop record, each control of controlClass with
// its caption (0 and null: by the record's kind and name); `slot` as above.
INT_PTR HASH_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                               int start, int stop, int controlClass, const wchar_t* startCaption,
                               const wchar_t* stopCaption);
