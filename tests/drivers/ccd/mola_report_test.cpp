// The MOLA detectors' device report: items into entries (sections, sources,
// ranges, repeated names), the RTF lines and document, the decoders of the
// error and log fields, and the report read from a simulated detector with
// the board items completed from its memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "drivers/ccd/mola_test_util.h"
#include "sim/ccd/ccd_sim.h"

namespace {

// Follows the device report from its text to RTF: items separated by semicolons are parsed into a
// list of ReportEntry, and the report builder and the field decoders look entries up there and
// append to a string buffer. Entries and Buffer own the list and the buffer for one scope. One
// test lets a simulated detector fill the list through the device's eventList, and the last checks
// the decoding of a single memory block by itself.
struct Entries {
    Entries() : list(LST_Create(MOLA_ReportEntryProc)) {}
    ~Entries() { LST_Destroy(list); }
    const ReportEntry* At(uint32_t i) const {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(list, i), &data);
        return static_cast<const ReportEntry*>(data);
    }
    ItemList* list;
};

struct Buffer {
    Buffer() : buf(UTL_CreateStrBufW(L"")) {}
    ~Buffer() { UTL_FreeStrBufW(buf); }
    std::wstring Text() const {
        // One more place for the terminator; the resize below then cuts the string at the first
        // null, so that comparisons see only the text.
        std::wstring out(size_t(UTL_GetStrBufLenW(buf)) + 1, L'\0');
        UTL_CopyStrBufTextW(buf, out.data(), int(out.size()));
        out.resize(std::wcslen(out.c_str()));
        return out;
    }
    StrBufW* buf;
};

TEST(MolaReport, ItemsFindTheirSectionsAndSources) {
    // The first letter of the prefix gives the source (R, F, C) and the second the section (F, G,
    // P). An unknown prefix such as XQ is still cut from the name, but the entry ends up as other,
    // without a source.
    struct Case {
        const char* item;
        uint32_t section, source;
    } cases[] = {
        {"RF_MODE:abc", REF_CONFIG, REF_RAM},
        {"FG_MODE:abc", REF_GENERAL, REF_FRAM},
        {"MODE:abc", REF_OTHER, REF_NOSOURCE},
        {"CP_MODE:abc", REF_PARAMS, REF_CODE},
        {"XQ_MODE:abc", REF_OTHER, REF_NOSOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Entries e;
        // Eight items first, so that this one is past the general ones.
        ASSERT_EQ(MOLA_ParseReportText("A:1;B:2;C:3;D:4;E:5;F:6;G:7", e.list), 7);
        // Parsing appends to the list and returns its total, so one more item gives 8 and the new
        // entry has index 7.
        ASSERT_EQ(MOLA_ParseReportText(c.item, e.list), 8);
        const ReportEntry* r = e.At(7);
        EXPECT_STREQ(r->name, L"MODE");
        EXPECT_STREQ(r->text, L"abc");
        EXPECT_EQ(r->flags, c.section | c.source);
        // G:7 has no prefix and is still general, whereas a MODE without prefix in eighth place is
        // REF_OTHER: the position decides for the first items.
        EXPECT_NE(e.At(6)->flags & REF_GENERAL, 0u);
    }
    Entries e;
    // Without a colon the whole item is the name and the text stays empty.
    MOLA_ParseReportText("ONLYNAME", e.list);
    EXPECT_STREQ(e.At(0)->name, L"ONLYNAME");
    EXPECT_STREQ(e.At(0)->text, L"");
}

TEST(MolaReport, RangesAndRepeatedNamesAreMarked) {
    Entries e;
    MOLA_ParseReportText("XYr" "A:1;B:2;C:3;D:4;E:5;F:6;G:7;RM_TEMP:25.5[10_20];RM_V:0x10[0x0_0x20];X:1;X:2;Y:1;Y:1",
                         e.list);
    // Thirteen items make twelve entries: the second Y:1 repeats both name and value and is
    // dropped, while X:1 and X:2 differ and both stay, marked.
    ASSERT_EQ(LST_Count(e.list), 12u);
    const ReportEntry* temp = MOLA_FindEntry(e.list, L"TEMP");
    ASSERT_NE(temp, nullptr);
    EXPECT_STREQ(temp->text, L"25.5  [10 to 20]");
    // 25.5 lies outside 10 to 20, so the entry is marked; V below is 0x10, within 0x0 to 0x20, and
    // only carries the range flag.
    EXPECT_EQ(temp->flags & (REF_RANGE | REF_MARKED), REF_RANGE | REF_MARKED);
    const ReportEntry* v = MOLA_FindEntry(e.list, L"V");
    EXPECT_EQ(v->flags & (REF_RANGE | REF_MARKED), REF_RANGE);
    EXPECT_NE(e.At(9)->flags & REF_MARKED, 0u);  // X:1
    EXPECT_NE(e.At(10)->flags & REF_MARKED, 0u); // X:2
    EXPECT_EQ(MOLA_FindEntry(e.list, L"Y")->flags & REF_MARKED, 0u);
    // TEMP and the two X entries; the report's total line shows the same 3 in colour.
    EXPECT_EQ(MOLA_CountEntries(e.list, REF_MARKED), 3);

    Buffer b;
    // No device is needed here, the report is built from the list alone.
    ASSERT_EQ(MOLA_BuildDeviceReport(nullptr, b.buf, e.list), 1);
    const std::wstring rtf = b.Text();
    EXPECT_NE(rtf.find(L"{\\b\\i Total Items:}\\tab 12 / {\\cf1\\b 3}\\par\n"), std::wstring::npos);
    EXPECT_NE(rtf.find(L"{\\cf1\\b TEMP: \\tab 25.5  [10 to 20] \\tab(Ram)\\par}"), std::wstring::npos);
    EXPECT_EQ(rtf.find(L"Configuration"), std::wstring::npos);  // a section without entries is left out
    EXPECT_NE(rtf.find(L"\\par {\\b Parameters}\\par\n"), std::wstring::npos);
    EXPECT_NE(rtf.find(L"\\par {\\b Other values}\\par\n{A: \\tab 1 \\tab(?)\\par}"), std::wstring::npos);
    EXPECT_TRUE(rtf.ends_with(L"\\par}"));
}

TEST(MolaReport, LongValuesBreakEveryEightItems) {
    std::string value;
    // 21 items of 13 letters and 20 commas make 293 characters. Breaks are expected after items 8
    // and 16, so the third piece starts with the item of q's.
    for (int i = 0; i < 21; ++i) value += (i ? "," : "") + std::string(13, char('a' + i));
    ASSERT_GT(value.size(), 200u);
    Entries e;
    MOLA_ParseReportText(("FG_LIST:" + value).c_str(), e.list);
    Buffer b;
    EXPECT_EQ(MOLA_RtfEntries(b.buf, e.list, REF_GENERAL), 1);
    const std::wstring text = b.Text();
    std::wstring piece1, piece2;
    for (int i = 0; i < 8; ++i) piece1 += std::wstring(13, wchar_t(L'a' + i)) + L",";
    for (int i = 8; i < 16; ++i) piece2 += std::wstring(13, wchar_t(L'a' + i)) + L",";
    EXPECT_TRUE(text.starts_with(L"{LIST: \\tab " + piece1 + L"\\par \\tab "));
    EXPECT_NE(text.find(L" \\tab " + piece2 + L"\\par \\tab " + std::wstring(13, L'q')), std::wstring::npos);
    EXPECT_TRUE(text.ends_with(L" \\tab(Fram)\\par}"));
}

TEST(MolaReport, EmptyReportSaysNoData) {
    Entries e;
    Buffer b;
    ASSERT_EQ(MOLA_BuildDeviceReport(nullptr, b.buf, e.list), 1);
    const std::wstring rtf = b.Text();
    EXPECT_EQ(rtf.rfind(L"{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(rtf.find(L"\\red250\\green140\\blue0;}"), std::wstring::npos);
    EXPECT_NE(rtf.find(L"{\\qc\\fs20\\b Device report \\par\\par}\n"), std::wstring::npos);
    // An empty list is no failure: the call returns 1 and the document is complete, with this line
    // in place of the sections.
    EXPECT_TRUE(rtf.ends_with(L"{\\cf1\\b No data!}\\par}"));
    EXPECT_EQ(MOLA_BuildDeviceReport(nullptr, nullptr, e.list), 0);
}

// Runs one decoder on a fresh list and buffer. Decoders return 1 even when their field is absent,
// so callers have to tell the outcomes apart by the text.
std::wstring Decode(const char* report, int (*decoder)(StrBufW*, ItemList*)) {
    Entries e;
    MOLA_ParseReportText(report, e.list);
    Buffer b;
    EXPECT_EQ(decoder(b.buf, e.list), 1);
    return b.Text();
}

TEST(MolaReport, ErrorFieldsDecode) {
    // Only the lost-transmit bit: no error.
    EXPECT_EQ(Decode("RS_ERRORS:0x0000000000200000", MOLA_RtfActualErrors),
              L"\\par{\\b\\i Decode actual errors}\\par\n   - No errors\\par\n");
    // Bytes count from the left and bits from the lowest: 01 in byte 0 is error 0, and 02 in byte
    // 7 is 7 * 8 + 1 = 57. The 0x in front may be left out.
    EXPECT_EQ(Decode("RS_ERRORS:0100000000000002", MOLA_RtfActualErrors),
              L"\\par{\\b\\i Decode actual errors}\\par\n   0100000000000002\\par \n"
              L"   - error 0: not used\\par\n   - error 57: Leakage!\\par\n");
    // An absent field leaves the text empty, without even the heading.
    EXPECT_EQ(Decode("RS_OTHER:1", MOLA_RtfActualErrors), L"");
    // In this layout the first byte is the status and the errors after it count from 1, so bit 0
    // of the next byte is error 1.
    EXPECT_EQ(Decode("RS_ERRORS:0x0101000000", MOLA_RtfActualErrorsQoz),
              L"\\par{\\b\\i Decode actual errors}\\par\n   - status 1: Init lamp\\par\n   - error 1: ERR0 bit0: Bad "
              L"block of ignition voltage generator, disconnected D2 lamp or bad D2 lamp.\\par\n");
    // Each x starts a record. The all-zero first one is skipped but keeps its number, so the other
    // is shown as 2). Its 02 in the second error byte gives 8 + 1 + 1 = 10.
    const std::wstring history = Decode("FS_ERRORS_HISTORY:x0000000000x0300020000", MOLA_RtfErrorHistoryQoz);
    EXPECT_NE(history.find(L"2) 0x0300020000\\par \n   - status 3: Autozero\\par\n   - error 10: "), std::wstring::npos);
    EXPECT_EQ(history.find(L"1)"), std::wstring::npos);
    EXPECT_EQ(Decode("FS_ERRORS_HISTORY:x0000000000", MOLA_RtfErrorHistoryQoz),
              L"\\par{\\b\\i Decode error history}\\par\n   - No errors\\par\n");
}

TEST(MolaReport, LogsDecodeNewestFirst) {
    // An action at 1:00:00, an error a second later with the lamp byte 0x51,
    // and an empty action record that is left out.
    const std::wstring text =
        Decode("FS_ACTIONS_LOG:0x00000E1000A0000101000000,0x000000000000000000000000;"
               "FS_ERRORS_LOG:0x00000E11020305510100000000000000",
               MOLA_RtfErrorActionLog);
    // The error comes first, although the actions precede it in the report, because it is later:
    // 0xE11 is 3601 seconds against 3600. Numbers run through both logs, with e or a telling which
    // one an entry came from. In the error record 02 and 03 are the two states, 05 gives the .020
    // and 51 is the lamp byte; in the action 0xA0 is 160.
    EXPECT_EQ(text,
              L"\\par{\\b\\i Decode error and action history}\\par\n"
              L"1e) 00000E11020305510100000000000000\\par \n   - dev. time: 1:00:01.020\\par\n"
              L"   - prev. state 2: Meas. mode\\par\n   - state 3: Autozero\\par\n   - D2: ???, TG: on\\par\n"
              L"   - error 0: not used\\par\n"
              L"\\par 2a) 00000E1000A0000101000000\\par \n   - dev. time: 1:00:00.000\\par\n"
              L"   - prev. state 0: Idle\\par\n   - action 160: Power on (from: automatic)\\par\n"
              L"   - data: Power on\\par\n");
    // Unlike the decoder of the actual errors, this one writes its heading even when the report
    // has no log field.
    EXPECT_EQ(Decode("FS_OTHER:1", MOLA_RtfErrorActionLog),
              L"\\par{\\b\\i Decode error and action history}\\par\n   - No log entry\\par\n");
    const uint8_t exposure[4] = {0x01, 0x2C, 0x80, 0};
    // 0x012C is 300 hundredths of a millisecond, and 0x80 is pixel 128. The same bytes under other
    // codes give dashes or plain hex.
    EXPECT_STREQ(MOLA_ActionDataText(0xB0, exposure), L"Exposure 3.00ms, max. at 128px");
    EXPECT_STREQ(MOLA_ActionDataText(0xD0, exposure), L"---");
    EXPECT_STREQ(MOLA_ActionDataText(0x33, exposure), L"0x012C8000");
    EXPECT_STREQ(MOLA_ActionDataText(0xA0, nullptr), L"---");
}

class MolaReportRead : public drvtest::DriverFixture {
protected:
    void TearDown() override {
        // The link belongs to dev, so its buffers are freed while dev still exists, ahead of the
        // base TearDown. dev is null if the test ended before creating it.
        if (dev) COM_FreeBuffers(&dev->link);
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        // The simulator is made in the test body, so there may be none yet.
        if (sim) sim->Stop();
    }
    std::unique_ptr<vsim::ccd::CcdSim> sim;
};

TEST_F(MolaReportRead, BoardItemsAreCompletedFromTheMemory) {
    sim = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
    ASSERT_TRUE(sim->Start());
    Create(MOLA_Create, 3, sim->path(), false);
    molatest::OpenPolled(dev);
    // A failed ASSERT inside the helper leaves only the helper; without this check the test would
    // go on with a port that is not open.
    if (HasFatalFailure()) return;
    MolaPrivate* mp = MOLA_Private(dev);
    Entries e;
    mp->eventList = e.list;
    EXPECT_EQ(MOLA_ReadParam(dev, 96), 0);
    // Reading the parameter sends the report query first, then reads two memory blocks for the
    // board items.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#ZIv", "#FMr07C0", "#FMr07C1"}));
    const std::wstring ziv(static_cast<const wchar_t*>(dev->params[96].val.blob.data));
    EXPECT_NE(ziv.find(L"FG_BOARD_SERIAL_NUMBER:00042;FG_BOARD_TEST_DATE:2021/06/15;"), std::wstring::npos);
    EXPECT_EQ(ziv.rfind(L"ZIv", 0), 0u);
    const ReportEntry* serial = MOLA_FindEntry(e.list, L"BOARD_SERIAL_NUMBER");
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->text, L"00042");
    EXPECT_GT(LST_Count(e.list), 10u);

    // A wrong check byte leaves the dashes; a refused report empties the list.
    sim->SetFault("#FMr", vsim::DollarFault::BadSum());
    // Only the memory reads fail here, so the report still counts as read, and the serial number
    // from the first read must not linger.
    EXPECT_EQ(MOLA_ReadParam(dev, 96), 0);
    EXPECT_STREQ(MOLA_FindEntry(e.list, L"BOARD_SERIAL_NUMBER")->text, L"-----");
    sim->SetFault("#ZIv", vsim::DollarFault::Refused());
    // A refusal returns 1 and leaves no entries, so values of an earlier read cannot pass for
    // current ones.
    EXPECT_EQ(MOLA_ReadParam(dev, 96), 1);
    EXPECT_EQ(LST_Count(e.list), 0u);
    // dev lives on until TearDown, while e destroys the list at the end of this body, so the
    // borrowed pointer is cleared first.
    mp->eventList = nullptr;
}

TEST(MolaMemory, BlocksAreCheckedByTheirNumberAndCheckByte) {
    uint8_t data[16];
    // Block 0x0001, 16 bytes 0..15; the check byte makes the sum of all 19 zero.
    std::string body = "FMr0001";
    uint8_t bytes[19] = {0x00, 0x01};
    for (int i = 0; i < 16; ++i) bytes[2 + i] = uint8_t(i);
    uint8_t crc = 0;
    for (int i = 0; i < 18; ++i) {
        crc ^= bytes[i];
        // A CRC-8 taken low bit first, with 0x8C as the reflected polynomial and zero as the start
        // value. It covers the two bytes of the block number and the 16 data bytes, but not the
        // letters FMr.
        for (int b = 0; b < 8; ++b) crc = crc & 1 ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", i);
        body += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", crc);
    // The length counts the two hex digits of the check byte as well: 7 + 32 + 2 = 41 characters.
    EXPECT_EQ(MOLA_DecodeMemoryReply((body + hex).c_str(), uint32_t(body.size() + 2), 1, data), 0);
    EXPECT_EQ(data[15], 15);
    std::snprintf(hex, sizeof hex, "%02X", crc ^ 1);
    EXPECT_EQ(MOLA_DecodeMemoryReply((body + hex).c_str(), uint32_t(body.size() + 2), 1, data), 23);
    // The check byte is still wrong here, yet the result is 2 and not 23: the block number is
    // compared before the check byte. A refusal gives 1, and a reply cut short gives 2 too.
    EXPECT_EQ(MOLA_DecodeMemoryReply((body + hex).c_str(), uint32_t(body.size() + 2), 2, data), 2);
    EXPECT_EQ(MOLA_DecodeMemoryReply("FMrERR", 6, 1, data), 1);
    EXPECT_EQ(MOLA_DecodeMemoryReply("FMr0001AB", 9, 1, data), 2);
}

}  // namespace
