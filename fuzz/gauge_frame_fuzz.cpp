// Arbitrary bytes as what the pressure gauge sends, from an exact-size copy
// so that a read past it is caught: as a frame handed to the stream decoder
// (the header's length field is not trusted beyond the bytes there are), or
// as a report section's text stored into the report and turned into rows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/virtual/pressure_gauge.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

DeviceContext* Device() {
    static DeviceContext* dev = DEV_Create(BRV_Create);
    return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 5000) return 0;
    DeviceContext* dev = Device();
    if (!dev) return 0;
    const size_t n = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), data + 1, n);
    if (data[0] & 1) {
        const int r = BRV_HandleFrame(dev, bytes.get(), static_cast<uint32_t>(n), 1000.0 * data[0]);
        if (r != 0 && r != ERROR_INVALID_DATA && r != ERROR_UNKNOWN_PROPERTY) __builtin_trap();
        return 0;
    }
    BRV_SetReportField(dev, data[0] >> 1, reinterpret_cast<const char*>(bytes.get()), static_cast<uint32_t>(n));
    ItemList* rows = LST_Create(DLA_CodeTextItemProc);
    const auto* report = static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data);
    if (rows && BRV_BuildReportList(rows, report) < 0) __builtin_trap();
    LST_Destroy(rows);
    return 0;
}
