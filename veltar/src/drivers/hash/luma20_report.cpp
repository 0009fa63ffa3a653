// The LUMA20's description of itself as an RTF document: the stored-record
// items in the grammar and sections the VIVO7000 uses (parsed, counted and
// listed and written by its functions), with this unit's own fault sets (six
// bytes of errors), its texts and its log entries (which carry the LED state
// and translated state names).
#include "devices/device_context.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

namespace {

// Six bytes of errors, a log entry's from byte 8 on, and the LED state in
// each log entry.
const NVDM7ReportKind kLumaReport = {6, 8, LUMA20_ErrorText, LUMA20_WarningText, LUMA20_StateText,
                                     LUMA20_LedStateText};

}  // namespace

int LUMA20_ParseReport(const char* text, ItemList* list) { return NVDM7_ParseReport(text, list); }
int LUMA20_CountReportItems(ItemList* list, uint32_t mask) { return NVDM7_CountReportItems(list, mask); }
int LUMA20_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t mask) {
    return NVDM7_WriteReportSection(buf, list, mask);
}
int LUMA20_WriteReportHead(StrBufW* buf, DeviceContext* dev, const wchar_t* title, int total, int alerts) {
    return NVDM7_WriteReportHead(buf, dev, title, total, alerts);
}

int LUMA20_DecodeErrors(StrBufW* buf, ItemList* list) { return NVDM7_DecodeErrorsOf(buf, list, kLumaReport); }
int LUMA20_DecodeWarnings(StrBufW* buf, ItemList* list) { return NVDM7_DecodeWarningsOf(buf, list, kLumaReport); }
int LUMA20_DecodeErrorLog(StrBufW* buf, ItemList* list) { return NVDM7_DecodeErrorLogOf(buf, list, kLumaReport); }

int LUMA20_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list) {
    return NVDM7_BuildReportOf(dev, buf, list, kLumaReport);
}

int LUMA20_SaveReport(DeviceContext* dev, const wchar_t* path) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return 1;
    return NVDM7_SaveReportOf(dev, path, s->storedRecords, LUMA20_StoredRecordProc, kLumaReport);
}
