// What the files of the ZEZ7000 driver share and nobody else needs.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"

struct ItemList;

namespace nvf {

// Beside the records: the two log lists, which a record's word cannot hold.
struct Area {
    ItemList* log;
    ItemList* compLog;
};
inline Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }
inline ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

bool HasTables(const DeviceContext* dev);
// The wide list of "Rack A"/"Rack B", rebuilt from the block's texts.
wchar_t* RackList(DeviceContext* dev);
void RefreshRackList(DeviceContext* dev);
void SetText(DeviceContext* dev, int index, const wchar_t* text);
bool OwnRack(DeviceContext* dev);
bool Monitor(DeviceContext* dev);
// Forgets a pending timed sample and stops its timer.
void CancelSample(DeviceContext* dev);

}  // namespace nvf
