// The VIVO7000's stored-record report: items parsed from the unit's text
// (prefixes, limits, repeated names), the RTF document (head, sections, the
// decoded fault sets and log) byte for byte, saved and read back, and the
// whole and part readouts against the simulated unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "support/test_support.h"

namespace {

// Owns one item list for a scope: it is created with the driver's own item procedure and destroyed
// on exit, so pointers from At() must not outlive the List. Items are indexed from 0 in the order
// they were parsed.
struct List {
    ItemList* list = LST_Create(NVDM7_StoredRecordProc);
    ~List() { LST_Destroy(list); }
    const ReportItem* At(uint32_t i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(list, i), &data);
        return static_cast<const ReportItem*>(data);
    }
};

// Builds the report and narrows each wide character to one byte, so that it can be compared with
// plain literals and with the saved file; this keeps only characters that fit in a byte. The
// return code is checked with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::string Document(DeviceContext* dev, ItemList* list) {
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    EXPECT_EQ(NVDM7_BuildReport(dev, buf, list), 1);
    std::string out;
    for (const wchar_t* w = UTL_GetStrBufTextW(buf); *w; ++w) out.push_back(static_cast<char>(*w));
    UTL_FreeStrBufW(buf);
    return out;
}

TEST(Vivo7000Report, ItemsTakeTheirSectionStorageAndLimits) {
    List l;
    ASSERT_EQ(NVDM7_ParseReport("ZIvRG_Model:X1;FS_Serial:4762", l.list), 2);
    EXPECT_STREQ(l.At(0)->name, L"Model");
    EXPECT_EQ(l.At(0)->flags, RIF_GENERAL | RIF_RAM);
    // FS gives the SYSTEM and FRAM bits; GENERAL is added because the item is among the first
    // seven.
    EXPECT_EQ(l.At(1)->flags, RIF_SYSTEM | RIF_GENERAL | RIF_FRAM);
    List m;
    // Seven items get "General"; the eighth does not.
    ASSERT_EQ(NVDM7_ParseReport("a:1;b:1;c:1;d:1;e:1;f:1;g:1;FP_Offset:12.5[10_20];FP_Gain:25[10_20];Foo", m.list), 10);
    EXPECT_EQ(m.At(0)->flags, RIF_OTHER | RIF_GENERAL | RIF_UNKNOWNMEM);
    // The bracketed limits move out of the number and are shown as a range. 12.5 lies within 10 to
    // 20, so the exact flag check below has no RIF_ALERT.
    EXPECT_STREQ(m.At(7)->value, L"12.5  [10 to 20]");
    EXPECT_EQ(m.At(7)->flags, RIF_LIMITED | RIF_PARAMS | RIF_FRAM);
    EXPECT_EQ(m.At(8)->flags & RIF_ALERT, RIF_ALERT) << "25 is above 20";
    // A last entry with neither colon nor semicolon still counts as an item, with an empty value.
    EXPECT_STREQ(m.At(9)->name, L"Foo");
    EXPECT_STREQ(m.At(9)->value, L"");
    // The same name twice: other values mark both, the same value merges.
    List g;
    ASSERT_EQ(NVDM7_ParseReport("FP_Gain:1;RC_Gain:2", g.list), 2);
    EXPECT_TRUE(g.At(0)->flags & RIF_ALERT);
    EXPECT_TRUE(g.At(1)->flags & RIF_ALERT);
    List e;
    ASSERT_EQ(NVDM7_ParseReport("FP_Gain:1;RC_Gain:1", e.list), 1);
    // The merged item joins the flags of both sources: PARAMS and FRAM from FP, CALIB and RAM from
    // RC. The exact comparison also shows that equal values raise no alert.
    EXPECT_EQ(e.At(0)->flags, RIF_PARAMS | RIF_CALIB | RIF_GENERAL | RIF_FRAM | RIF_RAM);
    EXPECT_EQ(NVDM7_ParseReport(nullptr, e.list), 0);
}

TEST(Vivo7000Report, DocumentBytes) {
    DeviceContext* dev = DEV_Create(NVDM7_Create);
    const char* const fields[4] = {"NVDM7-VARA7200", "2", "1.25", "7000123"};
    DRV_SetIdentity(dev, fields, nullptr, nullptr, nullptr, nullptr);
    List empty;
    // The head stops before the item total, the first line that depends on the list, so both
    // documents below can share it. Name and suffix are joined as NVDM7-VARA7200-2.
    const std::string head =
        "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft Sans Serif;}"
        "{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl ;\\red250\\green0\\blue0;\\red0\\green250"
        "\\blue0;\\red0\\green0\\blue250;\\red100\\green100\\blue100;}\n{\\qc\\fs20\\b Device report \\par\\par}\n"
        "\\fs18\n\\pard\\tx2300\n{\\b\\i Device Name:}\\tab NVDM7-VARA7200-2\\par\n{\\b\\i Serial Number:}\\tab 7000123"
        "\\par\n{\\b\\i Firmware Version:}\\tab 1.25\\par\n";
    EXPECT_EQ(Document(dev, empty.list),
              head + "{\\b\\i Total Items:}\\tab 0\\par\n\\par\n\\pard\\tx3000\\tx7000\n\\fs18\n{\\cf1\\b No data!}\\par}");
    List l;
    // 52 characters with two # marks. The report breaks the line after the first # and ends the
    // value at the second, after 48 characters, so "tail" does not appear in the row.
    const std::string longValue = "abc#defghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ#tail";
    NVDM7_ParseReport(("PP_Offset:25[10_20];RS_ERRORS:06000000;RS_WARNINGS:0000;FZ_ERWG_LOG:"
                       "0x00008CA0020200000000000800000000,0x00000000000000000000000000000000;IP_Long:" +
                       longValue + ";Foo:{x}")
                          .c_str(),
                      l.list);
    const std::string doc = Document(dev, l.list);
    EXPECT_EQ(doc.substr(0, head.size()), head);
    // Six items were parsed and one is marked: Offset, whose 25 exceeds its upper limit of 20.
    EXPECT_NE(doc.find("{\\b\\i Total Items:}\\tab 6 / {\\cf1\\b 1}\\par\n"), std::string::npos);
    EXPECT_NE(doc.find("{\\cf1\\b Offset: \\tab 25  [10 to 20] \\tab(?)\\par}"), std::string::npos) << doc;
    EXPECT_NE(doc.find("{Long: \\tab abc#\\par  \\tab defghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ# \\tab(?)\\par}"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("{Foo: \\tab \\{x\\} \\tab(?)\\par}"), std::string::npos) << "braces of a value escaped";
    // The first byte, 06, has bits 1 and 2 set, which gives errors 1 and 2. A number with no text
    // of its own is still listed, as "Unknown error!".
    EXPECT_NE(doc.find("\\par{\\b\\i Decode actual errors}\\par\n   06000000\\par \n   - error 1: Some basic power "
                       "supply voltage is out of range!\\par\n   - error 2: Unknown error!\\par\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\\par{\\b\\i Decode actual warnings}\\par\n   - No warnings\\par\n"), std::string::npos);
    // The entry opens with the device time in seconds: 0x8CA0 is 36000, and divided by 3600 that
    // is 10 hours. The two 02 bytes after it are the previous and the current state.
    EXPECT_NE(doc.find("\\par{\\b\\i Decode error/warning log}\\par\n1) 00008CA0020200000000000800000000\\par \n"
                       "   - dev. time: 10.0000 h\\par\n   - prev. state 2: Meas. mode\\par\n   - state 2: Meas. mode"
                       "\\par\n   - error 11: Power supply +5.5VDD out of limit!\\par\n"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("2) "), std::string::npos) << "an entry without faults is not shown";
    EXPECT_EQ(doc.substr(doc.size() - 6), "\\par\n}");
    // Saved one byte a character, LF as CR LF, and read back.
    NVDM7_State(dev)->storedRecords = l.list;
    vtest::TempDir tmp;
    // Saving returns 0 on success, unlike NVDM7_BuildReport, which returns 1.
    ASSERT_EQ(NVDM7_SaveReport(dev, tmp.wfile(L"report.rtf").c_str()), 0);
    std::string crlf;
    for (char c : doc) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("report.rtf")), crlf);
    // Detached before the device is freed, so that the state keeps no pointer to a list that l
    // will destroy.
    NVDM7_State(dev)->storedRecords = nullptr;
    EXPECT_EQ(NVDM7_SaveReport(dev, L"/nonexistent/dir/report.rtf"), 1);
    DEV_Free(dev);
}

class Vivo7000ReportTest : public hashtest::DriverTest {
protected:
    // Stops a running stream first, then destroys the list the test put into the state. The base
    // teardown comes last because both steps still reach through dev.
    void TearDown() override {
        if (dev && SLNK_Streaming(dev)) SLNK_Stop(dev);
        if (dev && NVDM7_State(dev)) LST_Destroy(NVDM7_State(dev)->storedRecords);
        hashtest::DriverTest::TearDown();
    }
};

TEST_F(Vivo7000ReportTest, WholeAndPartReadouts) {
    StartHash("VARA7200", NVDM7_Create, false);
    ASSERT_EQ(SLNK_Open(dev), 0);
    NVDM7State& s = *NVDM7_State(dev);
    s.storedRecords = LST_Create(NVDM7_StoredRecordProc);
    ASSERT_EQ(NVDM7_Read(dev, NVDM7_ZIV_DATA), 0);
    const int whole = static_cast<int>(LST_Count(s.storedRecords));
    EXPECT_GT(whole, 30);
    // The parameter keeps the unit's raw text, prefix included; only the parsed items lose it.
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(dev->params[NVDM7_ZIV_DATA].val.blob.data)).substr(0, 12),
              L"ZIvRG_Model:");
    // Part by part: three parts, then the unit's end.
    sim->Set("parts", 3);
    s.reportPart = 0;
    // Marks where the part reads begin, so that the commands of the whole read above are left out
    // of the comparison.
    const size_t n = sim->CommandCount();
    int r = 0;
    // Reads go on while they return 0. Parts 00 to 02 do so, and the request for 03 returns 2, the
    // end, and sets reportPart back to 0. The cap of 12 keeps the loop finite if the end never
    // comes.
    for (int i = 0; i < 12 && (r = NVDM7_Read(dev, NVDM7_CRR_PART)) == 0; ++i) {
    }
    EXPECT_EQ(r, 2);
    EXPECT_EQ(Since(n), (Cmds{"#ZIv00", "#ZIv01", "#ZIv02", "#ZIv03"}));
    EXPECT_EQ(s.reportPart, 0u);
    const uint32_t once = LST_Count(s.storedRecords);
    // A second refresh replaces each part in place.
    for (int i = 0; i < 12 && NVDM7_Read(dev, NVDM7_CRR_PART) == 0; ++i) {
    }
    // The refresh started again at part 0, so an unchanged count means that no part was appended a
    // second time.
    EXPECT_EQ(LST_Count(s.storedRecords), once);
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZIvERR"));
    // An error answer fails the read and also empties the list, so records from the earlier reads
    // do not remain as if they were current.
    EXPECT_EQ(NVDM7_ReadReport(dev), 1);
    EXPECT_EQ(LST_Count(s.storedRecords), 0u);
}

}  // namespace
