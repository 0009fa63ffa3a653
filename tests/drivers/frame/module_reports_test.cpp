// Bit sets, code and text items and the RTF reports of the module libraries,
// against texts written out from their formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/station_messages.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/common/drv_describe.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/ethernet_adc.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/message_box.h"
#include "testdrivers/recording_window.h"

namespace {

// Holds one string buffer for the length of a scope, so a fatal assertion that leaves the test
// early still frees it. Hand out b and don't copy the Buf itself: both copies would free the same
// buffer.
struct Buf {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    ~Buf() { UTL_FreeStrBufW(b); }
    std::wstring text() { return UTL_GetStrBufTextW(b); }
};

// Text callback for the bit formatters: bits 0 to 4 have a text, bits from 5 up give null, which
// lets a test set bits that have no text. The strings are static, so the returned pointers stay
// valid after the call.
const wchar_t* Texts(int bit) {
    static const std::wstring texts[] = {L"zero", L"one", L"two", L"three", L"four"};
    return bit < 5 ? texts[bit].c_str() : nullptr;
}

// Shared by RecordBox and the tests, because a plain function handler has no context argument to
// carry a vector. It keeps its contents between tests, so clear it before use.
std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
// Stands in for the real message box: it keeps the body text, drops caption and flags, and returns
// 1 at once, so no window waits for a user.
int RecordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text);
    return 1;
}

}  // namespace

TEST(ModuleBits, NumbersAndLists) {
    // Bits number on through the words: word 0 holds bits 0 and 2, and bit 31 of word 1 counts as
    // 32 + 31 = 63.
    const uint32_t bits[2] = {0x00000005, 0x80000000};
    wchar_t out[256];
    EXPECT_EQ(DLA_FormatBitNumbers(bits, out, 10), 3);
    EXPECT_STREQ(out, L"63,2,0");
    // The limit cuts the text, not the result: two numbers are written and the rest becomes "...",
    // yet all three set bits are counted.
    EXPECT_EQ(DLA_FormatBitNumbers(bits, out, 2), 3);
    EXPECT_STREQ(out, L"63,2,...");
    // Without an output buffer the call just counts.
    EXPECT_EQ(DLA_FormatBitNumbers(bits, nullptr, 2), 3);
    Buf list;
    // The list writer runs from the lowest bit up, the reverse of DLA_FormatBitNumbers.
    EXPECT_EQ(DLA_WriteBitList(list.b, bits, 10), 3);
    EXPECT_EQ(list.text(), L"0,2,63");
    EXPECT_EQ(DLA_HighestBit(bits), 63);
    EXPECT_EQ(DLA_TestBit(bits, 2), 1);
    EXPECT_EQ(DLA_TestBit(bits, 1), 0);
    // Bit 64 lies one past the two words and reads as clear.
    EXPECT_EQ(DLA_TestBit(bits, 64), 0);

    const uint32_t none[2] = {0, 0};
    EXPECT_EQ(DLA_FormatBitNumbers(none, out, 10), 0);
    EXPECT_STREQ(out, L"None");
    EXPECT_EQ(DLA_HighestBit(none), -1);
    Buf empty;
    EXPECT_EQ(DLA_WriteBitList(empty.b, none, 10), 0);
    // This appends to the buffer that already holds "None", hence the joined text expected below.
    EXPECT_EQ(DLA_WriteFlagBits(empty.b, &none[0], 0), 0);
    EXPECT_EQ(empty.text(), L"None0x00000000");
    // A missing buffer or bit set gives -1, which keeps it apart from the 0 of an empty set.
    EXPECT_EQ(DLA_WriteBitList(nullptr, bits, 1), -1);
    EXPECT_EQ(DLA_FormatBitNumbers(nullptr, out, 1), -1);

    // Filled with 7 beforehand to show that loading replaces the whole set. The three bytes go in
    // lowest first, 0x01 + (0x80 << 8) + (0x02 << 16) = 0x028001, and the word they don't reach
    // becomes 0.
    uint32_t loaded[2] = {7, 7};
    const uint8_t raw[3] = {0x01, 0x80, 0x02};
    DLA_LoadBitSet(loaded, raw, 3);
    EXPECT_EQ(loaded[0], 0x028001u);
    EXPECT_EQ(loaded[1], 0u);
    // The Old functions take a single 32-bit word, so the same top bit is 31 here, not 63, and the
    // next call sees just bits 0 and 2.
    EXPECT_EQ(DLB_OldHighestBit(&bits[1]), 31);
    EXPECT_EQ(DLB_OldFormatBitNumbers(&bits[0], out, 10), 2);
    EXPECT_STREQ(out, L"2,0");
}

TEST(ModuleBits, TextsOfBothGenerations) {
    // 0x12 sets bits 1 and 4.
    const uint32_t bits[2] = {0x12, 0};
    Buf a;
    // A null prefix falls back to "ERR", and the caller chooses the separator. The DLB form below
    // takes its prefix from the caller, joins with a comma and puts no space after the colon.
    EXPECT_EQ(DLA_FormatBitTexts(nullptr, a.b, bits, Texts, L"; "), 2);
    EXPECT_EQ(a.text(), L"ERR01: one; ERR04: four");
    Buf b;
    EXPECT_EQ(DLB_FormatBitTexts(L"W", b.b, bits, Texts), 2);
    EXPECT_EQ(b.text(), L"W01:one, W04:four");
    const uint32_t zero = 0;
    EXPECT_EQ(DLB_OldFormatBitTexts(nullptr, b.b, &zero, Texts), 0);
    EXPECT_EQ(DLB_OldFormatBitTexts(nullptr, b.b, nullptr, Texts), -1);
}

TEST(ModuleBits, MessageBoxes) {
    // The handler is global to the process. It is put back before the ASSERT below, since a fatal
    // assertion returns at once and would leave RecordBox installed for later tests.
    const PLT_MessageBoxHandler previous = PLT_SetMessageBoxHandler(RecordBox);
    Boxes().clear();
    // Bits 1, 4 and 32 are set; Texts knows the first two.
    const uint32_t bits[2] = {0x12, 0x1};
    EXPECT_EQ(DLA_ShowBitTexts(nullptr, bits, L"Errors", Texts), 1);
    const uint32_t far[2] = {0, 0x10};
    EXPECT_EQ(DLA_ShowBitTexts(nullptr, far, L"Errors", Texts), 1);  // set, but no texts
    const uint32_t none[2] = {0, 0};
    EXPECT_EQ(DLA_ShowBitTexts(nullptr, none, L"Errors", Texts), 1);
    // Without a text function the call returns 0 and opens no box, so five calls leave four
    // entries.
    EXPECT_EQ(DLA_ShowBitTexts(nullptr, bits, L"Errors", nullptr), 0);
    EXPECT_EQ(DLA_ShowErrorsWarnings(nullptr, L"State", bits, Texts, none, Texts), 1);
    PLT_SetMessageBoxHandler(previous);
    ASSERT_EQ(Boxes().size(), 4u);
    // The highest bit comes first, and bit 32 is left out because it has no text.
    EXPECT_EQ(Boxes()[0], L"4 - four\r\n1 - one\r\n");
    EXPECT_EQ(Boxes()[1], L"");
    EXPECT_EQ(Boxes()[2], L"None");
    // The combined box lists from the lowest bit up and keeps bit 32 with an empty text. An empty
    // warning set still gets its heading and "None".
    EXPECT_EQ(Boxes()[3], L"Errors:\r\n 01: one\r\n 04: four\r\n 32: \r\n\r\nWarnings:\r\n None");
}

TEST(ModuleBits, NewBitsAreReportedOnce) {
    std::vector<int> codes;
    // Takes the device error messages and leaves the others to the window's default handling. The
    // code is copied out during the call, so the report need not outlive it.
    testkit::MessageWindow station([&](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != APPM_DEVICEERROR) return std::nullopt;
        codes.push_back(reinterpret_cast<const DeviceErrorReport*>(l)->code);
        return 0;
    });
    // A bare zeroed context without a driver. It is declared after the window it notifies, so it
    // is freed first, while that window still exists.
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free);
    DEV_InitContext(dev.get());
    dev->notifyWnd = station.hwnd();
    // Bits 0 and 1 were seen and bits 1 and 2 are set now, so bit 2 is the one new bit and its
    // number is the code sent. The seen set then becomes 0x6: bit 0 is dropped from it as well as
    // bit 2 added.
    uint32_t seen[2] = {0x3, 0};
    const uint32_t now[2] = {0x6, 0};
    EXPECT_EQ(DLA_ReportNewBits(dev.get(), now, seen, nullptr, Texts), 1);
    EXPECT_EQ(codes, std::vector<int>{2});
    EXPECT_EQ(seen[0], 0x6u);
    EXPECT_EQ(DLA_ReportNewBits(dev.get(), now, seen, nullptr, Texts), 0);
    EXPECT_EQ(DLA_ReportNewBits(nullptr, now, seen, nullptr, Texts), 0);
}

TEST(ModuleReports, CodeTextItems) {
    ItemList* list = LST_Create(DLA_CodeTextItemProc);
    // A length of -1 takes the whole text and 3 takes the first three characters. The last row has
    // no text.
    DLA_CodeTextItem rows[] = {{DLA_ROW_BOLD, -1, const_cast<wchar_t*>(L"Title"), 7},
                               {0, 3, const_cast<wchar_t*>(L"abcdef"), 0},
                               {0, -1, nullptr, 0}};
    for (DLA_CodeTextItem& r : rows) LST_Append(list, &r);
    // d starts as null so that an index without stored data comes back as null.
    auto item = [&](uint32_t i) {
        void* d = nullptr;
        LST_GetData(LST_NodeAt(list, i), &d);
        return static_cast<DLA_CodeTextItem*>(d);
    };
    ASSERT_NE(item(0), nullptr);
    EXPECT_STREQ(item(0)->text, L"Title");
    // The stored item holds the real length in place of the -1 it was appended with.
    EXPECT_EQ(item(0)->textLen, 5);
    EXPECT_EQ(item(0)->extra, 7u);
    EXPECT_STREQ(item(1)->text, L"abc");
    EXPECT_EQ(item(2), nullptr);  // an item without text is refused
    LST_Destroy(list);
}

TEST(ModuleReports, ReportRows) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free);
    DEV_InitContext(dev.get());
    struct Case {
        uint32_t flags;
        const wchar_t* text;
        const wchar_t* rtf;
    };
    // Tabs in the text become \tab, line feeds become \par and the control character 1 is dropped.
    // With SPLIT the first tab closes the formatted group, so "k" alone is bold and the values
    // follow in a plain group. With TABSTOPS the text is a list of positions, not printed text.
    const Case cases[] = {
        {0x1000050, L"a\tb", L"{\\b\\ul\\par a\\tab b\\par}\n"},
        {DLA_ROW_CENTER | DLA_ROW_FS20, L"T", L"{\\qc\\fs20 T\\par}\n"},
        {DLA_ROW_PARBEFORE, L"x\ny", L"{\\par x\\par y\\par}\n"},
        {DLA_ROW_BOLD | DLA_ROW_SPLIT | DLA_ROW_PARAFTER, L"k\tv\tw", L"{\\b k}{\\tab v\\tab w\\par\\par}\n"},
        {0, L"plain\x01", L"{plain\\par}\n"},
        {DLA_ROW_TABSTOPS, L"1000\t2500", L"\\pard\\tx1000\\tx2500\n"},
    };
    for (const Case& c : cases) {
        Buf out;
        DLA_CodeTextItem row{c.flags, -1, const_cast<wchar_t*>(c.text), 0};
        DLA_DefaultReportRowProc(dev.get(), out.b, 0, &row);
        EXPECT_EQ(out.text(), c.rtf) << c.text;
    }
    Buf out;
    // Tab stops without a text fall back to 3000 and 7000.
    DLA_CodeTextItem row{DLA_ROW_TABSTOPS, -1, nullptr, 0};
    DLA_DefaultReportRowProc(dev.get(), out.b, 0, &row);
    EXPECT_EQ(out.text(), L"\\pard\\tx3000\\tx7000\n");
}

TEST(ModuleReports, LogListDocument) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free);
    DEV_InitContext(dev.get());
    ItemList* log = DLA_NewLogList();
    DLA_LogEntry late{}, early{};
    uint8_t* e = late.bytes;
    e[0] = 7;
    // Year, month, day, hour, minute and second, one byte each, printed as 7.3.2024  08:05:09.
    e[2] = 24, e[3] = 3, e[4] = 7, e[5] = 8, e[6] = 5, e[7] = 9;
    // Low byte first: 0x0E10 = 3600. With the 500 ms below the row shows 3600.5 / 3600 = 1.00014
    // hours, and the early entry shows 16.5 / 3600 = 0.00458.
    e[8] = 0x10, e[9] = 0x0E;  // 3600 s
    e[16] = 0xF4, e[17] = 0x01;  // 500 ms
    // The report prints these two the other way round, 3 before 2.
    e[18] = 2, e[19] = 3;
    e[28] = 0x05;                // errors 0 and 2
    // The last of the eight warning bytes, 36 to 43: its top bit is 7 * 8 + 7 = 63.
    e[43] = 0x80;                // warning 63
    e[44] = 0x12;                // events
    e[48] = 0xAB;                // details
    early = late;
    early.bytes[0] = 6;
    early.bytes[9] = 0;          // 16 s
    // Appended in the wrong order on purpose, so that the row order checked below must come from
    // LST_Sort.
    LST_Append(log, &late);
    LST_Append(log, &early);
    LST_Sort(log, 0);
    ItemList* comp = DLA_NewCompLogList();
    DLA_CompLogEntry c{};
    c.bytes[0] = 1;
    c.bytes[2] = 24, c.bytes[3] = 1, c.bytes[4] = 2;
    c.bytes[8] = 0x10, c.bytes[9] = 0x0E;
    c.bytes[22] = 4;
    // Eleven bytes without a terminator; the zeroed entry ends the text. The percent sign must
    // come through as plain text, and byte 0xE9 must arrive as U+00E9.
    std::memcpy(c.bytes + 24, "Lamp 100% \xe9", 11);
    LST_Append(comp, &c);
    Buf out;
    ASSERT_EQ(DLA_BuildLogReport(dev.get(), out.b, log, comp, DLA_LOGOPT_EVENTBITS, nullptr, 0), 1);
    const std::wstring doc = out.text();
    EXPECT_EQ(doc.rfind(L"{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(doc.find(L"{\\qc\\fs20\\b Device log list \\par\\par}\n"), std::wstring::npos);
    EXPECT_NE(doc.find(L"{\\b\\i Total Items:}\\tab 2\\par\n"), std::wstring::npos);
    const size_t first = doc.find(L"6\\tab 3\\tab 2\\tab 0.00458");
    const size_t second = doc.find(L"7\\tab 3\\tab 2\\tab 1.00014\\tab 7.3.2024  08:05:09\\tab 0,2\\tab 63\\tab 1,4\\tab "
                                   L"f:000000ABh \\par\n");
    EXPECT_NE(first, std::wstring::npos);
    EXPECT_NE(second, std::wstring::npos);
    // The entry numbered 6 must stand before 7, though it was appended last.
    EXPECT_LT(first, second);
    EXPECT_NE(doc.find(L"1\\tab 4\\tab 1.00000\\tab 2.1.2024  00:00:00\\tab Lamp 100% \u00e9 \\par\n"),
              std::wstring::npos);
    EXPECT_EQ(doc.substr(doc.size() - 6), L"\\par\n}");
    // DLA_FreeList takes the address of the pointer and clears it, so a repeated call finds null
    // and returns 0.
    DLA_FreeList(&log);
    DLA_FreeList(&comp);
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(DLA_FreeList(&log), 0);
}

TEST(ModuleReports, InfoReportOfADevice) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(W28_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    // The report joins the first two into the device name, WEZO2800-1.2. The third serves as
    // firmware version and again in the driver line, and the fourth is the serial number.
    const char* const ids[4] = {"WEZO2800", "1.2", "3.4", "123"};
    DRV_SetIdentity(dev.get(), ids, nullptr, nullptr, nullptr, nullptr, "");
    ItemList* rows = LST_Create(DLA_CodeTextItemProc);
    DLA_CodeTextItem row{DLA_ROW_BOLD, -1, const_cast<wchar_t*>(L"Checked"), 0};
    LST_Append(rows, &row);
    DLA_InfoReportLists lists{};
    lists.reportRows = rows;
    // The parameter list ends at -1.
    const int32_t indices[] = {W28_RANGE_A, W28_ANALOG_OUT, -1};
    Buf out;
    ASSERT_EQ(DLA_BuildInfoReport(dev.get(), out.b, indices, &lists), 1);
    const std::wstring doc = out.text();
    EXPECT_NE(doc.find(L"{\\qc\\fs20\\b Device info list \\par\\par}\n\\fs18\n\\pard\\tx2300\n"), std::wstring::npos);
    // The match stops at the open bracket, so what follows it in the driver line stays unchecked.
    EXPECT_NE(doc.find(L"{\\b\\i Device Name:}\\tab WEZO2800-1.2\\par\n{\\b\\i Serial Number:}\\tab 123\\par\n"
                       L"{\\b\\i Firmware Version:}\\tab 3.4\\par\n{\\b\\i Software Driver:}\\tab WEZO2800 v3.4 ("),
              std::wstring::npos);
    // The item count belongs to the log report and must not appear here.
    EXPECT_EQ(doc.find(L"Total Items"), std::wstring::npos);
    EXPECT_NE(doc.find(L"{\\b Parameters}\\par Range A: \\tab "), std::wstring::npos);
    EXPECT_NE(doc.find(L"Analog output: \\tab "), std::wstring::npos);
    // The caller's own rows come last, directly before the end of the document.
    EXPECT_NE(doc.find(L"\\par\n{\\b Checked\\par}\n\\par\n}"), std::wstring::npos);
    EXPECT_EQ(DLA_BuildInfoReport(dev.get(), out.b, nullptr, nullptr), 0);
    LST_Destroy(rows);
}

TEST(ModuleReports, SecondGenerationInfoReport) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(W28_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    const int32_t indices[] = {W28_ANALOG_OUT, -1};
    Buf out;
    ASSERT_EQ(DLB_BuildInfoReport(dev.get(), out.b, indices, nullptr), 1);
    const std::wstring doc = out.text();
    // This generation sets its own tab stops, and before the font size, where the first sets them
    // after it. Null for the extra lists is accepted.
    EXPECT_NE(doc.find(L"\\pard\\tx3000\\tx5000\n\\fs18\n{\\b Parameters}\\par Analog output: \\tab "), std::wstring::npos);
    EXPECT_EQ(doc.substr(doc.size() - 6), L"\\par\n}");
}
