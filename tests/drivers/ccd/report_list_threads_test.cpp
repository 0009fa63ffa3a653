// The detectors' report lists are refilled by the request worker (each read
// clears the list, asks the detector and parses the reply) while a report
// window builds its document from them on the GUI thread. A document is the
// one of the list before a reply or after it, never of a list half parsed
// or of entries freed under the builder.
#include <gtest/gtest.h>

#include <string>

#include "drivers/ccd/mola_report.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/vrelm_dad.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "support/list_refill_race.h"
#include "support/test_support.h"

namespace {

std::string Built(int (*build)(DeviceContext*, StrBufW*, ItemList*), ItemList* list) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    EXPECT_EQ(build(nullptr, buf, list), 1);
    std::string out = vtest::DocumentText(buf);
    UTL_FreeStrBufW(buf);
    return out;
}

struct Case {
    const char* name;
    ItemProc proc;
    int (*parse)(const char* reply, ItemList* list);
    // The document as the window makes it (written to a file and read back
    // where the window saves it).
    std::string (*document)(ItemList* list, const vtest::TempDir& tmp);
    const char* reply;
};

const Case kCases[] = {
    {"QOZ", QOZ_ReportItemProc, QOZ_ParseReportItems,
     [](ItemList* list, const vtest::TempDir&) { return Built(QOZ_BuildDeviceReport, list); },
     "ZIvGG_1:a;GG_2:b;GG_3:c;GG_4:d;GG_5:e;GG_6:f;GG_7:g;RS_T:25;PP_GAIN:4;CC_K:1.25;XY_NAME:abc;LONE"},
    {"MOLA", MOLA_ReportEntryProc, MOLA_ParseReportText,
     [](ItemList* list, const vtest::TempDir&) { return Built(MOLA_BuildDeviceReport, list); },
     "ZIvSERIAL:123;MODEL:M2;P_GAIN:4;C_K:1.25;ERRORS:0x00000008;ERRORS_LOG:;ACTIONS_LOG:;X_OTHER:7"},
    {"VRELM DAD", VRELMDAD_RegisterRowProc, VRELMDAD_ParseRegisters,
     [](ItemList* list, const vtest::TempDir& tmp) {
         EXPECT_EQ(VRELMDAD_WriteRegisterReport(list, tmp.wfile(L"r.rtf").c_str()), 1);
         return vtest::ReadFileBytes(tmp.file("r.rtf"));
     },
     "MODEL:E;F_CV_ABS:1.5;CV_ABS:1.4;F_LV_ERRORS_ARRAY:0,1;LV_ERRORS:00000008;F_EXTRA:3"},
};

TEST(ReportLists, ADocumentBuiltWhileTheWorkerRefillsTheListIsTheOldOrTheNewOne) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        ItemList* list = LST_Create(c.proc);
        EXPECT_EQ(vtest::MixedDocumentsWhileRefilled(
                      list, [&] { c.parse(c.reply, list); }, [&] { return c.document(list, tmp); }),
                  0);
        LST_Destroy(list);
    }
}

}  // namespace
