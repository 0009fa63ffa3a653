// What the NVP7000 sources share: record access, the settings image, the
// link's request and reply data, and the driver's own state.
#pragma once

#include <cstdint>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/nvp7000.h"

struct ItemList;

namespace nvp {

// What the driver keeps beside its records: the two log lists, which do not
// fit a record's word.
struct Area {
    ItemList* log;
    ItemList* compLog;
    // Whether "Dig. inputs" holds a level the pump reported since the
    // initiation, so that its change can be an edge.
    bool inputsKnown;
};
inline Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

inline bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVP_PARAM_COUNT; }
inline ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

inline uint8_t* Block(DeviceContext* dev, int index, uint32_t need) {
    ParamRecord& r = P(dev, index);
    return r.val.blob.data && r.val.blob.len >= need ? static_cast<uint8_t*>(r.val.blob.data) : nullptr;
}
inline uint8_t* Settings(DeviceContext* dev) {
    return HasTables(dev) ? Block(dev, NVP_T_SETALL, NVP_SETTINGS_BYTES) : nullptr;
}

inline const uint8_t* Reply(DeviceContext* dev) { return DLB_ReplyData(&dev->link); }
inline uint8_t* Request(DeviceContext* dev) { return DLB_RequestData(&dev->link); }

template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The model row of an index; row 0 for one beyond the table.
inline const NvpModel& ModelRow(uint32_t m) { return NvpModelTable[m < 12 ? m : 0]; }
// The number of components the "Components" value stands for (1 to 4).
inline uint32_t ComponentCount(uint32_t components) { return (components < 3 ? components : 3) + 1; }

// The pressure rates of "Pressure rate", Hz by list index.
extern const uint16_t kPressureRates[9];

// Clears the log lists.
void FreeLists(DeviceContext* dev);

}  // namespace nvp
