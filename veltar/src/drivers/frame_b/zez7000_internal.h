// What the files of the ZEZ7000 driver share and nobody else needs.
#pragma once

#include <cstdint>
#include <initializer_list>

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
// 13 (a reply status the library does not know) as 1.
int CommandResult(int r);
// One exchange: the midpoint of its clock readings, the reply's length, and
// 1 when fewer than need bytes came.
int Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid, uint16_t* got);
void Stamp(DeviceContext* dev, std::initializer_list<int> records, double time, int r);
void PutLe32(uint8_t* p, uint32_t v);
uint32_t GetLe32(const uint8_t* p);
// The wide list of "Rack A"/"Rack B", rebuilt from the block's texts.
wchar_t* RackList(DeviceContext* dev);
void RefreshRackList(DeviceContext* dev);
void SetText(DeviceContext* dev, int index, const wchar_t* text);
bool OwnRack(DeviceContext* dev);
bool Monitor(DeviceContext* dev);
// Forgets a pending timed sample and stops its timer.
void CancelSample(DeviceContext* dev);

}  // namespace nvf
