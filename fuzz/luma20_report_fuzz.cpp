// Arbitrary bytes as the LUMA20's stored-record text (the reply to "#ZIv"):
// parsed into report items, then rendered as the RTF device report with the
// error and warning sets and the log entries decoded. The parser never reads
// past the text, every item keeps its value's length, and the document ends
// with its closing brace.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DeviceContext* dev = DEV_Create(LUMA20_Create);
    if (!dev) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    ItemList* list = LST_Create(LUMA20_StoredRecordProc);
    if (!list) return 0;
    LUMA20_ParseReport(text.c_str(), list);
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        void* item = nullptr;
        LST_GetData(n, &item);
        const auto* r = static_cast<const ReportItem*>(item);
        if (!r || !r->value || std::wcslen(r->value) != static_cast<size_t>(r->valueLength)) __builtin_trap();
    }
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    if (buf && LUMA20_BuildReport(dev, buf, list) == 1) {
        const int n = UTL_GetStrBufLenW(buf);
        if (n <= 0 || buf->text[n - 1] != L'}') __builtin_trap();
    }
    UTL_FreeStrBufW(buf);
    LST_Destroy(list);
    return 0;
}
