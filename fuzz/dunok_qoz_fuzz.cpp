// The DUNOK-QOZ test driver's readers of detector output: spectra of the
// three kinds without model limits (never more points than the block
// holds), the zones averaged over what was decoded, and the report text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/ccd/dunok_qoz.h"
#include "foundation/item_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* rx = reply.c_str();
    static double x[QOZ_SCAN_POINTS], y[QOZ_SCAN_POINTS];
    static uint8_t flags[QOZ_SCAN_POINTS];
    for (int kind : {0, 1, 2}) {
        int count = 0;
        if (DUNOKQOZ_DecodeSpectrum(rx, kind, x, y, flags, &count) != 0) continue;
        if (count < 1 || count > QOZ_SCAN_POINTS) __builtin_trap();
        const uint32_t zone = size >= 4 ? uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                              uint32_t(data[3]) << 24
                                        : 0;
        double mean = 0, first = 0, last = 0;
        DUNOKQOZ_ZoneMean(x, y, count, zone, &mean, &first, &last);
    }
    ItemList* list = LST_Create(DUNOKQOZ_ReportEntryProc);
    DUNOKQOZ_ParseReportText(rx, list);
    LST_Destroy(list);
    return 0;
}
