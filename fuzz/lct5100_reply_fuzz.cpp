// Arbitrary bytes as what the LCT5100 column oven's module answers on its
// bus: the identification reply (with any claimed length, longer or shorter
// than the bytes or negative) read by the driver's identification, and the
// object words of the state, temperature and status reads through a bus of
// the fuzzer's own. The identification list stays closed inside its field,
// recognition needs the oven's text, heat is a truth value, the state word
// a 16-bit word and the temperature finite and within the word's tenths.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/fluidics/lct5100.h"
#include "drivers/fluidics/uln_bus.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
int g_claimed = 0;

// The next two bytes of the input as an object's word; a read fails once the
// input runs out.
void* FuzzOpen(const char*, int, int, int, int) {
    static int token;
    return &token;
}
void FuzzClose(void*) {}
int FuzzIdentify(void*, int, int, int, const void*, int, void* reply, int replySize) {
    std::memcpy(reply, g_data, std::min(g_size, static_cast<size_t>(replySize)));
    return g_claimed;
}
int FuzzRead(void*, int, void* buffer, int size) {
    if (g_size < 2 || size < 2) return -1;
    std::memcpy(buffer, g_data, 2);
    g_data += 2;
    g_size -= 2;
    return 0;
}
int FuzzWrite(void*, int, const void*, int) { return 0; }

const ULN_Backend kFuzzBus = {"fuzz", FuzzOpen, FuzzClose, FuzzIdentify, FuzzRead, FuzzWrite, FuzzWrite};

bool ListClosed(const wchar_t* list, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i)
        if (list[i] == 0 && list[i + 1] == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    static DeviceContext* dev = [] {
        ULN_SetBackend(&kFuzzBus);
        DeviceContext* d = DEV_Create(LCT5100_Create);
        if (d) LCT5100_Connect(d);
        return d;
    }();
    if (!dev) __builtin_trap();
    g_claimed = static_cast<int16_t>(data[0] | (data[1] << 8));
    g_data = data + 2;
    g_size = size - 2;

    wchar_t firmware[DEV_ID_LEN] = {};
    const int found = LCT5100_Identify(dev, nullptr, nullptr, firmware, nullptr);
    if (found != 0 && found != 1) __builtin_trap();
    if (!ListClosed(dev->id, DEV_ID_LEN)) __builtin_trap();
    if (found) {
        const std::string_view text(reinterpret_cast<const char*>(g_data),
                                    std::min({g_size, static_cast<size_t>(128), static_cast<size_t>(g_claimed)}));
        if (g_claimed < 0 || text.find(".mt LCT5100") == std::string_view::npos) __builtin_trap();
        if (std::wcscmp(dev->id, L"LCT5100") != 0) __builtin_trap();
    } else if (dev->id[0] != 0) {
        __builtin_trap();
    }

    for (int index : {LCT_HEAT, LCT_TEMPERATURE, LCT_STATUS_WORD}) {
        const int r = LCT5100_Read(dev, index);
        if (r != 0 && r != 1460) __builtin_trap();
    }
    const ParamRecord* p = dev->params;
    if (p[LCT_HEAT].val.u > 1 || p[LCT_STATE].val.u > 0xFFFF) __builtin_trap();
    const double t = p[LCT_TEMPERATURE].val.d;
    if (!std::isfinite(t) || std::fabs(t) > 3276.8) __builtin_trap();
    if (p[LCT_STATUS_WORD].val.i < 0 || p[LCT_STATUS_WORD].val.i > 0xFFFF) __builtin_trap();
    return 0;
}
