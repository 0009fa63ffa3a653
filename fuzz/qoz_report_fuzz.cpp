// A detector's report as the report read records it (the "ZIv" reply, then
// the display unit's "XRr" reply after the first line end) and as a
// measured-data file keeps it ("ZIV data"), parsed into report entries and
// rendered as the RTF device report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\n');
    const std::string ziv = text.substr(0, cut);
    const std::string xr = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    // The block as large as the record's, and a small one for the cuts.
    for (size_t cap : {size_t(QOZ_ZIV_BYTES), size_t(16)}) {
        std::vector<char> block(cap, '\0');
        QOZ_StoreReportReply(block.data(), cap, ziv.c_str());
        QOZ_AppendDisplayItems(block.data(), cap, xr.c_str());
        if (block[cap - 1] != '\0') __builtin_trap();
        ItemList* list = LST_Create(QOZ_ReportItemProc);
        QOZ_ParseReportItems(block.data(), list);
        StrBufW* buf = UTL_CreateStrBufW(L"");
        QOZ_BuildDeviceReport(nullptr, buf, list);
        UTL_FreeStrBufW(buf);
        LST_Destroy(list);
    }
    return 0;
}
