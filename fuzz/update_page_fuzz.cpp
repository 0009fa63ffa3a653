// Arbitrary bytes as the maker's software page: the receive buffer that the
// transfer fills block by block, then the version-tag scan over it.
#include <cstdint>
#include <cstdlib>

#include "services/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdPage page{static_cast<char*>(malloc(1)), 0};
    if (!page.data) return 0;
    page.data[0] = 0;
    // Blocks of uneven sizes, as the network delivers them.
    for (size_t at = 0; at < size;) {
        const size_t n = 1 + (data[at] % 61);
        const size_t take = n < size - at ? n : size - at;
        if (UPD_AppendBody(reinterpret_cast<char*>(const_cast<uint8_t*>(data + at)), 1, take, &page) != take) break;
        at += take;
    }
    int major = 0, minor = 0, build = 0;
    UPD_ScanVersions(page.data, page.size, &major, &minor, &build);
    UPD_PackVersion(major, minor, build);
    free(page.data);
    return 0;
}
