// What the second generation's settings pages build alike: the start/stop
// page's groups, each with the one record the device sets at that moment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

struct DLB_StartStopGroup {
    const wchar_t* caption;  // English; shown translated
    int column;
    int row;
    int record;  // -1: the group stays empty
};

// The groups in the page's grid, one cell each; a group's control id is
// 4000 + 25 per column + its row, as the page's layout expects.
void DLB_CreateStartStopGroups(HWND page, DeviceContext* dev, const DLB_StartStopGroup* groups, size_t count);
