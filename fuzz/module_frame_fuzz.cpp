// Arbitrary bytes as a network module's reply frame (both generations, as
// the libraries and the sessions' scanners judge it) and as LAN search
// answers of every family, from an exact-size copy so that a read past the
// datagram is caught. Results stay in their ranges and a
// filled entry's texts are terminated inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/device_search.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_session.h"

namespace {

void CheckEntry(const DeviceSearchEntry& e) {
    if (wcsnlen(e.host, DEV_SEARCH_HOST_LEN) >= DEV_SEARCH_HOST_LEN) __builtin_trap();
    if (wcsnlen(e.settings, DEV_SEARCH_SETTINGS_LEN) >= DEV_SEARCH_SETTINGS_LEN) __builtin_trap();
    if (wcsnlen(e.module, DEV_SEARCH_MODULE_LEN) >= DEV_SEARCH_MODULE_LEN) __builtin_trap();
    if (e.id[DEV_SEARCH_ID_LEN - 1] != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const auto len = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    const int a = DLA_CheckFrame(bytes.get(), len, DLA_MAX_DATA);
    if (a < -1 || a > 1) __builtin_trap();
    const int b = DLB_CheckFrame(bytes.get(), len);
    if (b < -1 || b > 1) __builtin_trap();
    // The sessions' scanner checks: a length within the bytes there are.
    const uint32_t limits[2] = {4096, 0};
    for (const uint32_t limit : limits) {
        void* context = limit ? const_cast<uint32_t*>(&limit) : nullptr;
        for (long (*check)(const uint8_t*, size_t, void*) : {DLA_ScanCheck, DLB_ScanCheck}) {
            const long n = check(bytes.get(), size, context);
            if (n < -1 || n > static_cast<long>(size)) __builtin_trap();
        }
    }
    if (size < 512) {
        DeviceSearchEntry e;
        for (const char* name : {static_cast<const char*>(nullptr), "WEXAR*", "WEXAR7"})
            if (DLA_ParseFindAnswer(bytes.get(), static_cast<int>(size), "127.0.0.2", name, &e)) CheckEntry(e);
        if (DLB_ParseFindAnswer(bytes.get(), static_cast<int>(size), "127.0.0.2", &e)) CheckEntry(e);
        if (DLB_ParseOldFindAnswer(bytes.get(), static_cast<int>(size), "127.0.0.2", &e)) CheckEntry(e);
    }
    return 0;
}
