// Arbitrary bytes as the fraction collector's rack-type table (the block a
// method or a data file brings), as one of its module's rack definitions
// and as its status reply, each from an exact-size copy so that a read past
// the input is caught. The table's count may lie: no more than its sixteen
// rows are read, the decoded list stays terminated inside its buffer, and
// rewriting the texts stays inside the block.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame_b/zez7000.h"

namespace {

void Table(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> t(new uint8_t[NVF_RACKTABLE_BYTES]());
    std::memcpy(t.get(), data, size < NVF_RACKTABLE_BYTES ? size : NVF_RACKTABLE_BYTES);
    const int rows = NVF_RackRows(t.get());
    if (rows < 0 || rows > NVF_RACK_ROWS) __builtin_trap();
    for (int r = 0; r < rows; ++r) {
        NvfRackType type{};
        if (!NVF_GetRackType(t.get(), r, &type)) __builtin_trap();
        if (type.name[NVF_RACK_NAME_CHARS] != 0) __builtin_trap();
    }
    const size_t chars = 1 + (size % 300);
    const std::unique_ptr<wchar_t[]> list(new wchar_t[chars]);
    const int texts = NVF_DecodeRackList(t.get(), list.get(), chars);
    if (texts < 0 || texts > rows) __builtin_trap();
    if (chars >= 2 && (list[chars - 1] != 0)) __builtin_trap();
    NVF_FormatRackList(t.get());
    if (t[NVF_RACKTABLE_BYTES - 1] != 0 || t[NVF_RACKTABLE_BYTES - 2] != 0) __builtin_trap();
}

void Definition(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> d(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(d.get(), data, size);
    NvfRackType type{};
    const int r = NVF_RackDefToType(d.get(), static_cast<uint32_t>(size), size & 1 ? 126 : 200, &type);
    if (r == 1 && (type.tubes != type.columns * type.rows || std::isnan(type.volume))) __builtin_trap();
}

void Status(const uint8_t* data, size_t size) {
    static DeviceContext* dev = DEV_Create(NVF_Create);
    if (!dev) return;
    const std::unique_ptr<uint8_t[]> d(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(d.get(), data, size);
    const int r = NVF_DecodeStatus(dev, d.get(), static_cast<uint32_t>(size));
    if ((size < NVF_STATUS_SIZE) != (r != 0)) __builtin_trap();
    const auto* text = static_cast<const wchar_t*>(dev->params[NVF_POSITION].val.blob.data);
    if (r == 0 && std::wcslen(text) >= 16) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Table(data, size);
    Definition(data, size);
    Status(data, size);
    return 0;
}
