// "Setup control properties": which device properties and device actions
// the time table controls, each one a column. Edits a scratch copy of the
// control configuration; OK writes it into the working copy and lets the
// drivers validate every row.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/winuser_dlg.h"

struct DeviceList;

// One function a column can control: a programmable property of a device,
// or (property CTL_ACTION_COLUMN) the device's actions.
struct MdlControlSource {
    uint32_t device;
    uint32_t property;
};
// The programmable properties of every device, then its actions when it has any.
std::vector<MdlControlSource> MDL_ListControlSources(const DeviceList* devices);

// Template 2052, lParam = the working copy (MethodRecord*). Ends with 0.
INT_PTR CALLBACK MDL_ControlPropertiesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
