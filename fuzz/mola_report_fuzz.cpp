// A MOLA detector's self-description ("ZIv" reply or a stored "ZIV data")
// parsed into report entries and rendered as the device report of both board
// kinds, with every error and log decoder; and the same bytes read as a
// memory-block reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ItemList* list = LST_Create(MOLA_ReportEntryProc);
    MOLA_ParseReportText(text.c_str(), list);
    StrBufW* buf = UTL_CreateStrBufW(L"");
    MOLA_BuildDeviceReport(nullptr, buf, list);
    MOLA_RtfActualErrorsQoz(buf, list);
    MOLA_RtfErrorHistoryQoz(buf, list);
    UTL_FreeStrBufW(buf);
    LST_Destroy(list);

    uint8_t block[16];
    const uint16_t number = size >= 2 ? uint16_t(data[0] << 8 | data[1]) : 0;
    MOLA_DecodeMemoryReply(text.c_str(), uint32_t(text.size()), number, block);
    return 0;
}
