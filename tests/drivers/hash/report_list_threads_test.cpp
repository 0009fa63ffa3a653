// The VIVO7000's and the LUMA20's stored records are refilled by the request
// worker (a read clears the list, asks the unit and parses the reply) while
// the report window builds its document from them, or saves it, on the GUI
// thread. A document is the one of the list before a reply or after it,
// never of a list half parsed or of records freed under the builder.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "support/list_refill_race.h"
#include "support/test_support.h"

namespace {

std::string StoredReportShown(int (*build)(DeviceContext*, StrBufW*, ItemList*), DeviceContext* dev, ItemList* list) {
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    EXPECT_EQ(build(dev, buf, list), 1);
    std::string out = vtest::DocumentText(buf);
    UTL_FreeStrBufW(buf);
    return out;
}

// Errors, warnings and a log entry, so the decoders walk the list too, and a
// name given twice, which the parse merges into the record already there.
const char kStoredReply[] =
    "ZIvRG_Model:X1;FS_Serial:4762;PP_Offset:25[10_20];FP_Gain:1;RC_Gain:1;RS_ERRORS:060000000001;"
    "RS_WARNINGS:0102;FZ_ERWG_LOG:0x00008CA0020200000000000800000000,0x00000E10020003030000000000000001;"
    "IP_Long:abc#defghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ#tail;Foo:{x}";

TEST(StoredReportLists, ADocumentBuiltWhileTheWorkerRefillsTheListIsTheOldOrTheNewOne) {
    struct Case {
        const char* name;
        int (*create)(DeviceContext*, int);
        ItemProc proc;
        int (*parse)(const char* text, ItemList* list);
        // The document as the window shows it, or as it saves it.
        std::string (*document)(DeviceContext* dev, ItemList* list, const vtest::TempDir& tmp);
    };
    const Case cases[] = {
        {"VIVO7000 shown", NVDM7_Create, NVDM7_StoredRecordProc, NVDM7_ParseReport,
         [](DeviceContext* dev, ItemList* list, const vtest::TempDir&) {
             return StoredReportShown(NVDM7_BuildReport, dev, list);
         }},
        {"VIVO7000 saved", NVDM7_Create, NVDM7_StoredRecordProc, NVDM7_ParseReport,
         [](DeviceContext* dev, ItemList* list, const vtest::TempDir& tmp) {
             NVDM7_State(dev)->storedRecords = list;
             EXPECT_EQ(NVDM7_SaveReport(dev, tmp.wfile(L"r.rtf").c_str()), 0);
             NVDM7_State(dev)->storedRecords = nullptr;
             return vtest::ReadFileBytes(tmp.file("r.rtf"));
         }},
        {"LUMA20 shown", LUMA20_Create, LUMA20_StoredRecordProc, LUMA20_ParseReport,
         [](DeviceContext* dev, ItemList* list, const vtest::TempDir&) {
             return StoredReportShown(LUMA20_BuildReport, dev, list);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        DeviceContext* dev = DEV_Create(c.create);
        ASSERT_NE(dev, nullptr);
        ItemList* list = LST_Create(c.proc);
        EXPECT_EQ(vtest::MixedDocumentsWhileRefilled(
                      list, [&] { c.parse(kStoredReply, list); }, [&] { return c.document(dev, list, tmp); }),
                  0);
        LST_Destroy(list);
        DEV_Free(dev);
    }
}

}  // namespace
