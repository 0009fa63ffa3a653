// A detector's stored report text ("ZIV data" of a measured-data file) parsed
// into report entries and rendered as the RTF device report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ItemList* list = LST_Create(QOZ_ReportItemProc);
    QOZ_ParseReportItems(text.c_str(), list);
    StrBufW* buf = UTL_CreateStrBufW(L"");
    QOZ_BuildDeviceReport(nullptr, buf, list);
    UTL_FreeStrBufW(buf);
    LST_Destroy(list);
    return 0;
}
