// The second-generation library's service commands against a simulated
// module: description texts into text records of four-byte characters,
// board records, the network status block, both logs read in chunks (with
// the replies that lie about their counts), beeps, and the RTF lists the
// logs are written as.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "devices/property_values.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"
#include "sim/netmod/module_sim.h"

using vsim::netmod::FifoTestSim;
using vsim::netmod::FrameFault;
using vsim::netmod::Gen2CompLogEntry;
using vsim::netmod::Gen2LogEntry;

namespace {

// Ties each test's setup to one object: the base starts the simulated module on a loopback port
// with a bare context, then Open connects the link. The connect sits in a void method because
// ASSERT_EQ returns from the function it is in and so can't stand in a constructor. A failed open
// is recorded, but the test body still runs.
struct Module : gen2test::OnLoopback<FifoTestSim> {
    Module() { Open(); }
};

// The module's reset reaches this end of the connection a moment after the
// module dropped it: the next request is sent once it is here.
bool ResetArrived(const CommLink& link) {
    // A reset makes the socket ready for poll, so a result of 1 means that this end has seen it,
    // whichever event bit came back. With nothing in five seconds poll gives 0 and the caller's
    // assertion fails instead of hanging.
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(link.handle);
    p.events = POLLIN;
    return WSAPoll(&p, 1, 5000) == 1;
}

// A context with a text record of `chars` characters (terminator included)
// at index 1 and a 32-byte block at index 2.
void AddRecords(DeviceContext* dev, uint32_t chars) {
    // The sizes are in bytes, so 9 characters become 36 bytes where wchar_t has four. The first
    // row is there to put the text at index 1 and the block at index 2. The assertion below leaves
    // this helper and not the calling test.
    const DRV_ParamRow rows[] = {{.name = L"Zero"},
                                 {.name = L"User's specification", .type = DVT_TEXT,
                                  .textBytes = chars * static_cast<uint32_t>(sizeof(wchar_t))},
                                 {.name = L"Network", .type = DVT_BLOB, .textBytes = 32}};
    ASSERT_EQ(DRV_BuildParams(dev, rows, 3), 0);
}

// Builds a log with ids from 1, one minute apart, where each previous state is the state of the
// entry before, modulo 4. For i = 1 that gives id 2, state 1, previous state 0 and, with the
// default start, 160 seconds.
std::vector<Gen2LogEntry> Entries(int n, uint32_t firstSeconds = 100) {
    std::vector<Gen2LogEntry> v;
    for (int i = 0; i < n; ++i) {
        Gen2LogEntry e;
        e.id = static_cast<uint16_t>(i + 1);
        e.state = static_cast<uint8_t>(i % 4);
        e.prevState = static_cast<uint8_t>((i + 3) % 4);
        e.seconds = firstSeconds + static_cast<uint32_t>(i) * 60;
        // Bits 0 and 33 land in different 32-bit halves, so a read that drops or swaps a half
        // shows up as something other than 1 and 2 in the two error words.
        e.errors = i == 1 ? (1ull << 33) | 1 : 0;
        e.warnings = i == 2 ? 1ull << 5 : 0;
        e.events = 0x89000000u | static_cast<uint32_t>(i);
        v.push_back(e);
    }
    return v;
}

// Gives the ids in list order, which is what the sorting checks compare. The cast holds for device
// log lists; a component log has another record type.
std::vector<uint16_t> Ids(ItemList* list) {
    std::vector<uint16_t> ids;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        ids.push_back(static_cast<const DLB_LogEntry*>(n->data)->id);
    return ids;
}

// Frees the list when the test leaves its scope, also when an ASSERT returns early. It must not be
// copied, since both copies would free the same list.
struct ListPtr {
    ItemList* list;
    ~ListPtr() { DLB_FreeList(&list); }
};

}  // namespace

TEST(Gen2Commands, DescriptionTextsFitTheRecordOfWideCharacters) {
    Module m;
    // Room for 8 characters and the terminator: the copy stops there, however
    // wide a character is.
    AddRecords(m.get(), 9);
    // The text has 17 characters, more than the 8 that fit the record, so the full text is
    // expected in the caller's buffer and the cut one in the record. The zeroed 21st element keeps
    // the buffer terminated after a read of 20.
    m.module.SetUserSpec("Oven \xe9 left bench");
    wchar_t out[21] = {};
    ASSERT_EQ(DLB_ReadUserSpec(m.get(), 1, out, 20), 0);
    EXPECT_EQ(std::wstring(out), L"Oven \u00e9 left bench");
    const auto* block = static_cast<const wchar_t*>(m->params[1].val.blob.data);
    EXPECT_EQ(std::wstring(block, 8), L"Oven \u00e9 l");
    EXPECT_EQ(block[8], L'\0');

    ASSERT_EQ(DLB_WriteUserSpec(m.get(), 0xFFFF, L"Bench 4\u00e9", 8), 0);
    EXPECT_EQ(m.module.UserSpec(), std::string("Bench 4\xe9", 8) + std::string(12, '\0'));
    EXPECT_EQ(m.module.Requests().back().data.size(), 20u);
    m.module.SetAdvSpec("ADV");
    // Three characters are asked for and three compared, because the buffer was used for the
    // longer text before.
    ASSERT_EQ(DLB_ReadAdvSpec(m.get(), 0, out, 3), 0);
    EXPECT_EQ(std::wstring(out, 3), L"ADV");

    EXPECT_EQ(DLB_WriteUserSpec(m.get(), 0, nullptr, 3), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DLB_WriteUserSpec(nullptr, 0, L"x", 1), ERROR_INVALID_HANDLE);
    // One byte less than the 20-byte field is enough to refuse the reply. Of the two statuses that
    // follow, 0x8001 is reported as busy, which a caller can tell apart from the general failure
    // given for 0x8002.
    m.module.SetFault(DLB_CMD_USERSPEC, FrameFault::ShortData(19));
    EXPECT_EQ(DLB_ReadUserSpec(m.get(), 1, out, 20), ERROR_INVALID_FUNCTION);
    m.module.SetFault(DLB_CMD_USERSPEC, FrameFault::Status(0x8002));
    EXPECT_EQ(DLB_ReadUserSpec(m.get(), 1, out, 20), ERROR_INVALID_FUNCTION);
    m.module.SetFault(DLB_CMD_USERSPEC, FrameFault::Status(0x8001));
    EXPECT_EQ(DLB_ReadUserSpec(m.get(), 1, out, 20), ERROR_BUSY);
}

TEST(Gen2Commands, BoardRecordsAndTheNetworkStatus) {
    Module m;
    AddRecords(m.get(), 21);
    uint8_t rec[DLB_BOARD_SIZE] = {};
    ASSERT_EQ(DLB_ReadBoardInfo(m.get(), 0, rec), 0);
    // The request carries the board number as a single byte. The length is given to std::string
    // because a zero byte would otherwise end the literal.
    EXPECT_EQ(m.module.Requests().back().data, std::string(1, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 4), "MAIN");
    uint16_t fw = 0, hw = 0;
    // The fields are copied out in host order, so these checks pass on a little-endian host only
    // if the read has already swapped the bytes: unswapped, 01 F4 would come out as 62465.
    std::memcpy(&fw, rec + 44, 2);
    std::memcpy(&hw, rec + 50, 2);
    EXPECT_EQ(fw, 500);  // the bytes 01 F4: shown as 5.00
    EXPECT_EQ(hw, 0x0102);
    EXPECT_EQ(DLB_ReadBoardInfo(m.get(), 7, rec), ERROR_INVALID_OPERATION);
    m.module.SetFault(DLB_CMD_BOARD, FrameFault::ShortData(59));
    EXPECT_EQ(DLB_ReadBoardInfo(m.get(), 1, nullptr), ERROR_INVALID_FUNCTION);

    std::string status(34, '\0');
    // The bytes run from A0 to C1, all different and none zero, so a shifted, shortened or partial
    // copy can't pass for the right one.
    for (size_t i = 0; i < status.size(); ++i) status[i] = static_cast<char>(0xA0 + i);
    m.module.SetNetStatus(status);
    uint8_t out[DLB_ETHERNET_SIZE] = {};
    // The record's block holds 32 bytes: it gets nothing, out all 34.
    ASSERT_EQ(DLB_ReadEthernetInfo(m.get(), 2, out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 34), status);
    EXPECT_EQ(std::string(static_cast<const char*>(m->params[2].val.blob.data), 32), std::string(32, '\0'));
}

// Checks the layout of the block by offset: the main board's number fills bytes 16 to 43 and the
// display's 60 to 87, with the next board's firmware text starting right at 88. A 28-character
// number leaves no room for a terminator, so a reader must stop at the field's width.
TEST(Gen2Commands, TheBoardsBlockKeepsWholeUniqueNumbers) {
    Module m;
    const DRV_ParamRow rows[] = {{.name = L"Zero"},
                                 {.name = L"Boards info", .type = DVT_BLOB, .textBytes = DLB_BOARDS_BLOCK}};
    ASSERT_EQ(DRV_BuildParams(m.get(), rows, 2), 0);
    // Unique numbers as long as their fields, and a name that fills its own.
    const std::string main = "MB-2026-0001-ABCDEFGHIJKLMNO";
    const std::string display = "DB-2026-0002-PQRSTUVWXYZ0123";
    ASSERT_EQ(main.size(), 28u);
    m.module.SetBoards({{.name = "MAIN", .unique = main, .firmware = 512, .hardware = 0x0A0B},
                        {.name = "DISPLAY", .unique = display, .firmware = 301, .hardware = 0x0001},
                        {.name = "ETHERNET", .unique = "", .firmware = 1234}});
    ASSERT_EQ(DLB_FillBoardsBlock(m.get(), 1), 0);
    const auto* block = static_cast<const char*>(m->params[1].val.blob.data);
    EXPECT_EQ(std::string(block + 16, 28), main);
    EXPECT_EQ(std::string(block + 60, 28), display);
    // Hardware is written as four hex digits and firmware as hundredths, so 0x0A0B becomes 0A0B
    // and 512 becomes 5.12. Zeros fill the rest of each 8-byte field.
    EXPECT_EQ(std::string(block, 8), std::string("0A0B") + std::string(4, '\0'));
    EXPECT_EQ(std::string(block + 8, 8), std::string("5.12") + std::string(4, '\0'));
    EXPECT_EQ(std::string(block + 88, 8), std::string("12.34") + std::string(3, '\0'));
    StrBufW* info = UTL_CreateStrBufW(nullptr);
    ASSERT_EQ(DEV_FormatInfoList(info, DLB_BoardsDescriptor, block, DLB_BOARDS_BLOCK), 1);
    const std::wstring shown = UTL_GetStrBufTextW(info);
    UTL_FreeStrBufW(info);
    // The separator straight after the 28th character shows that the formatter ended at the field
    // and did not run on into the next one.
    EXPECT_NE(shown.find(L"MainBoardUN: MB-2026-0001-ABCDEFGHIJKLMNO;"), std::wstring::npos) << shown;
}

// A module that resets its connection (an abortive close) is reached again on
// the next request, which goes out as it was built.
TEST(Gen2Commands, AResetConnectionIsOpenedAgainForTheNextRequest) {
    Module m;
    ASSERT_EQ(DLB_Beep(m.get(), 3), 0);
    for (uint8_t kind : {4, 5}) {
        m.module.Reset();
        // Both waits are needed: the first sees the module drop its connection, the second sees
        // the reset reach this end. A request sent between the two could go into a connection that
        // is already dead.
        ASSERT_TRUE(m.module.WaitOpen(0));
        ASSERT_TRUE(ResetArrived(m->link));
        EXPECT_EQ(DLB_Beep(m.get(), kind), 0) << int(kind);
    }
    // Each beep appears once and in order, so no request was lost or sent twice over a reconnect.
    // Three accepted connections are the first open plus one for each of the two resets.
    EXPECT_EQ(m.module.Beeps(), (std::vector<unsigned>{3, 4, 5}));
    EXPECT_EQ(m.module.Accepted(), 3u);
}

TEST(Gen2Commands, BeepAndSilence) {
    Module m;
    ASSERT_EQ(DLB_Beep(m.get(), 3), 0);
    ASSERT_EQ(DLB_Beep(m.get(), 4), 0);
    EXPECT_EQ(m.module.Beeps(), (std::vector<unsigned>{3, 4}));
    EXPECT_EQ(m.module.Requests()[0].data, std::string("\x03", 1));
    ASSERT_EQ(DLB_StopErrorSound(m.get()), 0);
    EXPECT_EQ(m.module.StopSounds(), 1);
    EXPECT_EQ(DLB_StopErrorSound(nullptr), ERROR_INVALID_HANDLE);
}

// Twenty entries in chunks of eight come as 8, 8 and 4. The short last chunk returns
// ERROR_FILE_NOT_FOUND, which here means the end of the log: its four records are in the list all
// the same.
TEST(Gen2Commands, ALogIsReadInChunksUntilOneComesShort) {
    Module m;
    m.module.SetLog(Entries(20));
    ListPtr log{DLB_NewLogList()};
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 1), 0);
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 0), 0);
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LST_Count(log.list), 20u);
    const auto rq = m.module.Requests();
    ASSERT_EQ(rq.size(), 3u);
    // Both numbers are big-endian 16-bit values, the first record wanted and then the count. The
    // second request starts at 8 and the third at 16, each going on after the records already
    // taken.
    EXPECT_EQ(rq[1].data, std::string("\x00\x08\x00\x08", 4));
    EXPECT_EQ(rq[2].data, std::string("\x00\x10\x00\x08", 4));
    const auto* second = static_cast<const DLB_LogEntry*>(LST_Walk(log.list, LSTW_INDEX, 1)->data);
    EXPECT_EQ(second->id, 2);
    EXPECT_EQ(second->seconds, 160u);
    EXPECT_EQ(second->errors[0], 1u);
    EXPECT_EQ(second->errors[1], 2u);
    EXPECT_EQ(second->events, 0x89000001u);
    EXPECT_EQ(second->state, 1);
    EXPECT_EQ(second->prevState, 0);
    // A fresh start clears the list first.
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 1), 0);
    EXPECT_EQ(LST_Count(log.list), 8u);
}

TEST(Gen2Commands, LogChunksThatLieAreRefusedAndTheListKeptSorted) {
    Module m;
    // The helper's times are overwritten to 500, 500 and 10 for ids 1, 2 and 3. The equal pair
    // makes the id decide between them, and the late oldest entry has to move to the front.
    std::vector<Gen2LogEntry> entries = Entries(3, 500);
    entries[2].seconds = 10;  // the oldest comes last
    entries[1].seconds = 500;
    m.module.SetLog(entries);
    ListPtr log{DLB_NewLogList()};
    struct Case {
        const char* name;
        FrameFault fault;
        int want;
    };
    // The offsets follow the reply's layout: first index at byte 0, count at byte 2, records of 28
    // bytes from byte 4. A whole reply of three is 88 bytes, so the cut at 70 leaves two full
    // records and 10 bytes of the third.
    const Case cases[] = {
        {"count says 4, three records", FrameFault::PatchNum(2, 4, 2), ERROR_INVALID_FUNCTION},
        {"count says 0, three records", FrameFault::PatchNum(2, 0, 2), ERROR_INVALID_FUNCTION},
        {"first is not the one asked for", FrameFault::PatchNum(0, 1, 2), ERROR_INVALID_FUNCTION},
        {"header cut", FrameFault::ShortData(3), ERROR_INVALID_FUNCTION},
        {"a record cut", FrameFault::ShortData(4 + 2 * 28 + 10), ERROR_INVALID_FUNCTION},
        {"unknown status", FrameFault::Status(0x8003), ERROR_INVALID_FUNCTION},
        {"busy", FrameFault::Status(0x8001), ERROR_BUSY},
    };
    for (const Case& c : cases) {
        m.module.SetFault(DLB_CMD_LOG, c.fault);
        EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 1), c.want) << c.name;
        // A refused reply must add nothing, not even the records that arrived complete before the
        // cut.
        EXPECT_EQ(LST_Count(log.list), 0u) << c.name;
    }
    m.module.ClearFaults();
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, 8, 1), ERROR_FILE_NOT_FOUND);
    // Time first, then id.
    EXPECT_EQ(Ids(log.list), (std::vector<uint16_t>{3, 1, 2}));
    // A negative wanted counts as one: three came, so more may follow.
    EXPECT_EQ(DLB_ReadLog(m.get(), log.list, -5, 1), 0);
}

// The wanted count decides whether a reply is short, not how much is requested: the caller wants
// two, yet the second request asks for eight from index 2. Two records satisfy the first call, and
// the second finds none left and reports the end.
TEST(Gen2Commands, TheComponentLogKeepsItsTexts) {
    Module m;
    Gen2CompLogEntry a{1, 7, 3600, "Heater test passed"};
    Gen2CompLogEntry b{2, 9, 7200, std::string(119, 'x')};
    m.module.SetCompLog({a, b});
    ListPtr cmp{DLB_NewCompLogList()};
    EXPECT_EQ(DLB_ReadCompLog(m.get(), cmp.list, 2, 1), 0);
    EXPECT_EQ(DLB_ReadCompLog(m.get(), cmp.list, 2, 0), ERROR_FILE_NOT_FOUND);
    ASSERT_GE(LST_Count(cmp.list), 2u);
    const auto* first = static_cast<const DLB_CompLogEntry*>(LST_Walk(cmp.list, LSTW_FIRST, 0)->data);
    EXPECT_STREQ(first->text, "Heater test passed");
    EXPECT_EQ(first->operation, 7);
    EXPECT_EQ(m.module.Requests()[1].data, std::string("\x00\x02\x00\x08", 4));
}

// Needs no module, as the reports are written from lists filled by hand on a bare context. The
// values are picked to be traced in the text: 5400 seconds is 1.500 hours, error word 0x3 is bits
// 0 and 1, and bit 0 of the second warning word is number 32.
TEST(Gen2Commands, LogListsAsRtf) {
    DeviceContext* dev = static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext)));
    gen2test::DevicePtr owner(dev, DEV_Free);
    DEV_InitContext(dev);
    ListPtr log{DLB_NewLogList()};
    ListPtr cmp{DLB_NewCompLogList()};
    DLB_LogEntry e{};
    e.id = 4;
    e.state = 2;
    e.prevState = 1;
    e.seconds = 5400;
    e.errors[0] = 0x3;
    e.warnings[1] = 0x1;
    e.events = 0x89000207u;
    LST_Append(log.list, &e);
    DLB_CompLogEntry c{};
    c.id = 9;
    c.operation = 12;
    c.seconds = 1800;
    std::strcpy(c.text, "Valve \xe9");
    LST_Append(cmp.list, &c);
    StrBufW* out = UTL_CreateStrBufW(nullptr);
    ASSERT_EQ(DLB_BuildLogReport(dev, out, log.list, cmp.list, 0, nullptr, 0), 1);
    const std::wstring doc = UTL_GetStrBufTextW(out);
    EXPECT_EQ(doc.rfind(L"{\\rtf1", 0), 0u);
    const size_t at = doc.find(L"\\pard\\tx800");
    ASSERT_NE(at, std::wstring::npos);
    // Cuts out the device log from its tab stops to the end of the row holding the event details.
    // The 5 is the length of the closing paragraph mark with its newline, so the cut includes it.
    const std::wstring rows = doc.substr(at, doc.find(L"\\par\n", doc.find(L"f:89000207h")) + 5 - at);
    EXPECT_EQ(rows,
              L"\\pard\\tx800\\tx2000\\tx3200\\tx4300\\tx5900\\tx7500\\tx8700\n\\fs18\n"
              L"{\\ul\\b ID\\tab State\\tab Prev. state\\tab Time [h]\\tab Errors\\tab Warnings\\tab Events\\tab "
              L"Details}\\par\n\\fs18\n"
              L"4\\tab 2\\tab 1\\tab 1.500\\tab 0,1\\tab 32\\tab 0x89000207\\tab f:89000207h \\par\n");
    EXPECT_NE(doc.find(L"{\\ul\\b ID\\tab Operation\\tab Time [h]\\tab Text}\\par\n\\fs18\n"
                       L"9\\tab 12\\tab 0.500\\tab Valve \u00e9 \\par\n"),
              std::wstring::npos);
    EXPECT_EQ(doc.substr(doc.size() - 11), L"\\par\n\\par\n}");

    // The whole-document device log: states as numbers, events as bits, no details.
    ASSERT_EQ(DLB_BuildDeviceLogReport(dev, out, log.list), 1);
    const std::wstring only = UTL_GetStrBufTextW(out);
    EXPECT_NE(only.find(L"Warnings\\tab Events}\\par"), std::wstring::npos);
    // The event word 0x89000207 splits into 0x207, which is bits 0, 1, 2 and 9, and 0x89000000,
    // which is bits 24, 27 and 31.
    EXPECT_NE(only.find(L"4\\tab 2\\tab 1\\tab 1.500\\tab 0,1\\tab 32\\tab 0,1,2,9,24,27,31 \\par\n"), std::wstring::npos);
    EXPECT_EQ(only.find(L"Component"), std::wstring::npos);
    UTL_FreeStrBufW(out);
}
