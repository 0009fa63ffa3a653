// The link API against a scripted instrument on a pty (serial) and on a
// loopback TCP server.
#include "devices/comm_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "devices/link_test_util.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"
#include "sim/instrument_sim.h"

using linktest::DefaultLink;
using vsim::InstrumentSim;
using vsim::SimEntry;

namespace {

// Fixture for tests that need an open link. It holds one scripted instrument and one link to it,
// and the logging base class supplies the log that Header() and Records() read back. Tests that
// need unusual link settings fill in sim and link themselves instead of calling a Start method.
class LinkTest : public linktest::LoggedTest {
protected:
    // The order matters: the pty must run before its path can be mapped to port 5, and the mapping
    // must stand before COM_Open looks the port up.
    void StartSerial(std::vector<SimEntry> table) {
        sim = std::make_unique<InstrumentSim>(std::move(table));
        ASSERT_TRUE(sim->StartPty());
        linktest::MapPort(5, sim->path());
        link = DefaultLink(5);
        ASSERT_EQ(COM_Open(&link), 0);
    }
    void StartTcp(std::vector<SimEntry> table) {
        sim = std::make_unique<InstrumentSim>(std::move(table));
        ASSERT_TRUE(sim->StartTcp());
        link = linktest::TcpLink(sim->port());
        ASSERT_EQ(COM_Open(&link), 0);
    }
    void TearDown() override {
        // The link is closed before the instrument stops, and the log's own teardown comes last.
        // Some tests never start an instrument or have already dropped it, so sim may be null
        // here.
        COM_Close(&link);
        if (sim) sim->Stop();
        LoggedTest::TearDown();
    }
    // Waits until the port holds n bytes from the instrument.
    void WaitAvailable(int n) {
        // Polls up to 2500 times with 2 ms pauses, so it gives up after about five seconds. A
        // closed link reports -1, which counts as too few bytes and ends in the assertion.
        for (int i = 0; i < 2500 && COM_Available(&link) < n; ++i) Sleep(2);
        ASSERT_GE(COM_Available(&link), n);
    }
    // Call this after COM_Open when the link uses dynamic buffers, because txBuf points to the
    // allocated block only from then on.
    void SetCommand(const char* text) { std::strcpy(link.txBuf, text); }

    std::unique_ptr<InstrumentSim> sim;
    // Starts as a link that was never opened, so TearDown can close it even in tests that use only
    // a local link.
    CommLink link = DefaultLink();
};

TEST(CommLinkBuffers, LargeSizesGetOneBlockSmallOnesTheInlineBuffers) {
    CommLink l = DefaultLink();
    l.dynBuffers = 1;
    l.txSize = 16396;
    l.rxSize = 1024;
    ASSERT_EQ(COM_AllocBuffers(&l), 0);
    EXPECT_EQ(l.dynBuffers, 1);
    // The receive part follows the send part in the same block. 16396 + 1024 bytes and 4 spare
    // ones make 17424, so index rxSize + 3 below is offset 17423, the last byte of the block.
    EXPECT_EQ(l.rxBuf - l.txBuf, 16396);
    // The whole block, spare bytes included, is the link's: the sanitizer
    // would stop an access beyond 17424 bytes.
    l.rxBuf[l.rxSize + 3] = 'x';
    EXPECT_EQ(l.txBuf[0], 0);
    EXPECT_EQ(COM_FreeBuffers(&l), 0);
    EXPECT_EQ(l.txBuf, nullptr);
    EXPECT_EQ(l.rxBuf, nullptr);

    // dynBuffers is a request going in and an answer coming out. 256 and 512 bytes fit the inline
    // buffers, so the flag falls back to 0 and the sizes are raised to the inline capacities, 512
    // and 1024.
    CommLink s = DefaultLink();
    s.dynBuffers = 1;
    s.txSize = 256;
    s.rxSize = 512;
    ASSERT_EQ(COM_AllocBuffers(&s), 0);
    EXPECT_EQ(s.dynBuffers, 0);
    EXPECT_EQ(s.txSize, 512u);
    EXPECT_EQ(s.rxSize, 1024u);
    EXPECT_EQ(s.txBuf, s.txText);
    EXPECT_EQ(s.rxBuf, s.rxText);

    // A second allocation does not leak the first block.
    CommLink twice = DefaultLink();
    // No pointer is compared here; a block lost by the second call would show only under a leak
    // checker.
    twice.dynBuffers = 1;
    twice.txSize = 4000;
    twice.rxSize = 4000;
    ASSERT_EQ(COM_AllocBuffers(&twice), 0);
    ASSERT_EQ(COM_AllocBuffers(&twice), 0);
    COM_FreeBuffers(&twice);
}

TEST_F(LinkTest, PortThatDoesNotExistFailsWithTheSystemError) {
    setenv("VELTAR_COMPORTS", "", 1);
    CommLink l = DefaultLink(77);
    EXPECT_EQ(COM_Open(&l), ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle at 0 but has already filled in the port name, so messages
    // can name the port. Closing such a link is no error.
    EXPECT_EQ(l.handle, 0u);
    EXPECT_STREQ(l.userId, L"COM77");
    EXPECT_EQ(COM_IsOpen(&l), 0);
    EXPECT_EQ(COM_Close(&l), 0);
}

// The refusal must not disturb the first owner: the second link keeps handle 0 while the first one
// stays open.
TEST_F(LinkTest, PortInUseIsRefused) {
    StartSerial({});
    CommLink second = DefaultLink(5);
    EXPECT_EQ(COM_Open(&second), ERROR_ACCESS_DENIED);
    EXPECT_EQ(second.handle, 0u);
    EXPECT_EQ(COM_IsOpen(&link), 1);
}

TEST_F(LinkTest, RefusedTcpConnectionReportsAfterTheConnectTimeOut) {
    // Nothing listens on this port, so the open must fail. The short connect time-out keeps the
    // test quick.
    CommLink l = linktest::TcpLink(linktest::DeadPort());
    l.connectTimeout = 30;
    EXPECT_EQ(COM_Open(&l), ERROR_CONNECTION_INVALID);
    EXPECT_EQ(l.handle, 0u);
    // For TCP the display name is host and port, and like the COM name it is set although the open
    // failed.
    const std::wstring expected = L"127.0.0.1:" + std::to_wstring(l.port);
    EXPECT_EQ(std::wstring(l.userId), expected);
}

TEST_F(LinkTest, QueryStripsTheTerminatorAndLogsTheLine) {
    StartSerial({{"ID?", "OK\r"}});
    SetCommand("ID?\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "OK");
    EXPECT_EQ(link.errors, 0u);

    EXPECT_EQ(Header(), "Communication log file created by link tests\r");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const auto& f = records[0];
    // The fields are number, error, time, port, operation, command and response. f[2] is the time,
    // which changes from run to run and is therefore not compared.
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(f[1], "0");
    EXPECT_EQ(f[3], "COM5/9600");
    EXPECT_EQ(f[4], "wr");
    EXPECT_EQ(f[5], "ID?\\r");
    // The log shows the terminator as an escape, although COM_Query has removed it from rxBuf: the
    // record holds what came over the line.
    EXPECT_EQ(f[6], "OK\\r");
}

TEST_F(LinkTest, ReplySplitOverTwoReadsIsJoined) {
    SimEntry e{"V?", "12.5\r"};
    // The instrument sends "12", pauses 20 ms and then sends ".5\r". The query must not end at the
    // pause, because no terminator has come yet.
    e.splitAt = 2;
    e.splitGapMs = 20;
    StartSerial({e});
    SetCommand("V?\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "12.5");
}

TEST_F(LinkTest, ReadUntilCountsUpToTheLastTerminatorOfTheChunk) {
    StartSerial({});
    sim->Send(std::string("AB\rC"));
    // All four bytes must be waiting, so that one read takes them as a single chunk. The count
    // then stops behind the CR at 3 and leaves out the C.
    WaitAvailable(4);
    char buf[64] = {};
    uint32_t got = 0;
    EXPECT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, 1000), 0);
    EXPECT_EQ(got, 3u);

    sim->Send("AB");
    WaitAvailable(2);
    std::thread later([&] {
        Sleep(20);
        sim->Send(std::string("D\rE\r"));
    });
    // The first chunk "AB" has no terminator, so the read goes on. The next chunk holds two, and
    // the count runs to the last one: 6 bytes, not the 4 of "ABD\r". The C from before does not
    // come back, as it was taken off the line with its chunk.
    EXPECT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, 2000), 0);
    later.join();
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, got), "ABD\rE\r");
}

TEST_F(LinkTest, ReadsWithATimeOut) {
    StartSerial({});
    char buf[16];
    // Starts at a value no read could give, so the check below proves that a timed-out read sets
    // the count to zero.
    uint32_t got = 99;
    EXPECT_EQ(COM_ReadExact(&link, buf, 4, &got, 20), ERROR_TIMEOUT);
    EXPECT_EQ(got, 0u);
    // With a time-out of 0 and nothing waiting, the exact and the partial read return success,
    // while the read for a terminator still reports a time-out.
    EXPECT_EQ(COM_ReadExact(&link, buf, 4, &got, 0), 0);
    EXPECT_EQ(COM_ReadSome(&link, buf, 4, &got, 0), 0);
    EXPECT_EQ(COM_ReadUntil(&link, buf, 4, &got, 0), ERROR_TIMEOUT);

    sim->Send("xy");
    WaitAvailable(2);
    // A partial read returns as soon as something is there: 2 bytes, although the buffer holds 16.
    EXPECT_EQ(COM_ReadSome(&link, buf, sizeof buf, &got, 1000), 0);
    EXPECT_EQ(got, 2u);
    sim->Send("abcdef");
    EXPECT_EQ(COM_ReadExact(&link, buf, 6, &got, 2000), 0);
    EXPECT_EQ(std::string(buf, got), "abcdef");
}

// A stream reader asks for the rest of its frame: the read waits through the
// pieces until that much came, takes what else is waiting, and on its
// time-out hands over what it has.
TEST_F(LinkTest, ReadAtLeastWaitsForTheBytesStillNeeded) {
    StartSerial({});
    char buf[16] = {};
    uint32_t got = 0;
    sim->Send("abc");
    WaitAvailable(3);
    std::thread later([&] {
        Sleep(20);
        sim->Send("de");
        Sleep(20);
        sim->Send("fgh");
    });
    EXPECT_EQ(COM_ReadAtLeast(&link, buf, sizeof buf, 6, &got, 5000), 0);
    later.join();
    ASSERT_GE(got, 6u) << "not before the sixth byte";
    uint32_t more = 0;
    // The last piece may be read in parts, so 6, 7 or 8 bytes are all correct results. The rest is
    // fetched here to compare the text as a whole.
    if (got < 8) EXPECT_EQ(COM_ReadExact(&link, buf + got, 8 - got, &more, 2000), 0);
    EXPECT_EQ(std::string(buf, got + more), "abcdefgh");

    sim->Send("xy");
    WaitAvailable(2);
    EXPECT_EQ(COM_ReadAtLeast(&link, buf, sizeof buf, 4, &got, 30), ERROR_TIMEOUT);
    EXPECT_EQ(std::string(buf, got), "xy") << "what came before the time-out";
    sim->Send("0123456789");
    WaitAvailable(10);
    // The caller asks for at least 100 bytes but offers room for 4. The demand is cut to the
    // buffer size; otherwise the read could only end by its time-out.
    EXPECT_EQ(COM_ReadAtLeast(&link, buf, 4, 100, &got, 2000), 0) << "never more than the buffer holds";
    EXPECT_EQ(std::string(buf, got), "0123");
}

TEST_F(LinkTest, QueryTextWithAnEmptyCommandOnlyReadsTheNextReply) {
    StartSerial({});
    sim->Send("X1\r");
    WaitAvailable(3);
    SetCommand("");
    // COM_QueryText leaves the terminator in rxBuf, unlike COM_Query. The reply that was already
    // waiting is read and not thrown away, and the instrument sees no command.
    ASSERT_EQ(COM_QueryText(&link), 0);
    EXPECT_STREQ(link.rxBuf, "X1\r");
    EXPECT_EQ(sim->CommandCount(), 0u);
}

TEST_F(LinkTest, ConsecutiveErrorCounter) {
    StartTcp({{"PING", "PONG\r"}, {"BYE", "", SimEntry::Act::Hangup}});
    link.timeout = 20;
    SetCommand("NOP\r");  // the instrument ignores it
    // Each failed transaction adds one to the count. A good write does not reset it, since it
    // proves nothing about the instrument; the answered PING below does.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(COM_QueryText(&link), ERROR_TIMEOUT);
    EXPECT_EQ(link.errors, 5u);
    SetCommand("NOP\r");
    EXPECT_EQ(COM_WriteText(&link), 0);
    EXPECT_EQ(link.errors, 5u);  // a good write leaves the count alone
    link.timeout = 2000;
    SetCommand("PING\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "PONG");
    EXPECT_EQ(link.errors, 0u);

    SetCommand("BYE\r");
    EXPECT_EQ(COM_WriteText(&link), 0);
    // The eight commands are five NOP queries, one NOP write, PING and BYE. Waiting for the last
    // one makes sure the instrument has received BYE before the next write has to fail.
    ASSERT_TRUE(sim->WaitForCommands(8));
    SetCommand("PING\r");
    EXPECT_EQ(COM_WriteText(&link), ERROR_WRITE_FAULT);
    EXPECT_EQ(link.errors, 1u);

    // The counter can be preset and simply goes on from there, without a ceiling at 10000. A null
    // link is accepted and answered with 0.
    COM_SetErrors(&link, 10000);
    EXPECT_EQ(COM_WriteText(&link), ERROR_WRITE_FAULT);
    EXPECT_EQ(link.errors, 10001u);
    EXPECT_EQ(COM_SetErrors(nullptr, 3), 0);
}

TEST_F(LinkTest, TcpQueryAndItsLogLine) {
    StartTcp({{"PING", "PONG\r"}});
    SetCommand("PING\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "PONG");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // A TCP link is logged as host and port, where a serial link shows port and baud rate.
    EXPECT_EQ(records[0][3], "127.0.0.1:" + std::to_string(sim->port()));
    EXPECT_EQ(records[0][6], "PONG\\r");
}

TEST_F(LinkTest, TcpConnectionResetMidTransaction) {
    StartTcp({{"BYE", "", SimEntry::Act::Hangup}});
    link.timeout = 50;
    SetCommand("BYE\r");
    const int r = COM_Query(&link);
    // The connection ends without a reply, and the query reports this as a time-out, not as a
    // connection error. The log marks the failed result with a star: ERROR_TIMEOUT is 1460.
    EXPECT_EQ(r, ERROR_TIMEOUT);
    EXPECT_EQ(link.errors, 1u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], "*1460");
    EXPECT_EQ(records[0][6], "");
}

TEST_F(LinkTest, OverLongReplyFillsTheBufferAndNoMore) {
    StartSerial({{"DUMP", std::string(3000, 'x')}});
    SetCommand("DUMP\r");
    // A full buffer ends the read, and the reply is reported as cut.
    ASSERT_EQ(COM_QueryText(&link), ERROR_MORE_DATA);
    // strlen can be 1024 only if the NUL stands behind the last of the rxSize bytes, so the buffer
    // needs room beyond rxSize.
    EXPECT_EQ(std::strlen(link.rxBuf), 1024u);
}

TEST_F(LinkTest, OverLongReplyIntoDynamicBuffers) {
    sim = std::make_unique<InstrumentSim>(std::vector<SimEntry>{{"DUMP", std::string(3000, 'y')}});
    ASSERT_TRUE(sim->StartPty());
    linktest::MapPort(5, sim->path());
    link = DefaultLink(5);
    // The sizes must be set before COM_Open, because opening allocates the buffers. That is why
    // StartSerial, which opens at once with the defaults, is not used here.
    link.dynBuffers = 1;
    link.txSize = 600;
    link.rxSize = 2000;
    ASSERT_EQ(COM_Open(&link), 0);
    ASSERT_EQ(link.dynBuffers, 1);
    SetCommand("DUMP\r");
    ASSERT_EQ(COM_QueryText(&link), ERROR_MORE_DATA);
    EXPECT_EQ(std::strlen(link.rxBuf), 2000u);
}

TEST_F(LinkTest, GarbageReplies) {
    SimEntry noise{"G", "RUBBISH\r"};
    // Garbling changes the text bytes but leaves the terminator intact, so the first reply still
    // ends normally. The second has no terminator at all and can end only by the time-out.
    noise.garble = true;
    SimEntry endless{"H", "RUBBISH"};
    endless.garble = true;
    StartSerial({noise, endless});
    SetCommand("G\r");
    ASSERT_EQ(COM_Query(&link), 0);
    ASSERT_EQ(std::strlen(link.rxBuf), 7u);
    // The cast is needed because plain char may be signed, and a byte from 0x80 up would then
    // compare as negative.
    for (int i = 0; i < 7; ++i) EXPECT_GE(static_cast<unsigned char>(link.rxBuf[i]), 0x80);
    link.timeout = 30;
    SetCommand("H\r");
    EXPECT_EQ(COM_Query(&link), ERROR_TIMEOUT);
    // A timed-out query still hands over the bytes that came.
    EXPECT_EQ(std::strlen(link.rxBuf), 7u);
    EXPECT_EQ(link.errors, 1u);
}

TEST_F(LinkTest, DrainDiscardsWhatWaits) {
    StartSerial({});
    sim->Send(std::string(3000, 'z'));
    WaitAvailable(1);
    EXPECT_EQ(COM_DrainLink(&link), 0);
    // A null buffer of size 0 is allowed, and draining again after the first drain is no error.
    EXPECT_EQ(COM_Drain(&link, nullptr, 0), 0);
    EXPECT_EQ(COM_DrainTimed(&link), 0);
}

TEST_F(LinkTest, WriteBufferBeyondItsSizeIsRefused) {
    StartSerial({});
    // The refusal counts as a link error like a failed transfer.
    EXPECT_EQ(COM_WriteBuffer(&link, link.txSize + 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(link.errors, 1u);
    // Without a NUL in the buffer, COM_WriteText has to stop at txSize by itself.
    std::memset(link.txBuf, 'A', link.txSize);  // no NUL anywhere
    EXPECT_EQ(COM_WriteText(&link), 0);
    EXPECT_EQ(COM_WriteBuffer(&link, 3), 0);
}

TEST_F(LinkTest, LoggedReadsAndWrites) {
    StartSerial({});
    // In hex style each byte becomes two digits: "CR\r" is logged as 43 52 0D.
    link.logStyle = COMLOG_HEX;
    uint32_t n = 0;
    EXPECT_EQ(COM_WriteLogged(&link, "CR\r", 3, &n), 0);
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(sim->WaitForCommands(1));
    sim->Send("OK\r");
    char buf[16];
    EXPECT_EQ(COM_ReadLineLogged(&link, buf, sizeof buf, &n, 2000), 0);
    // The line read counts the terminator: "OK\r" gives 3.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(COM_ReadExactLogged(&link, buf, 2, &n, 20), ERROR_TIMEOUT);
    char reply[16];
    sim->Send("");
    EXPECT_EQ(COM_WriteReadLogged(&link, "Q\r", 2, reply, sizeof reply, &n, 20), ERROR_TIMEOUT);
    const auto records = Records();
    // One record per call, failed ones included. The combined call makes a single "wr" record, and
    // the two time-outs bring the error count to 2.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0][4], "w");
    EXPECT_EQ(records[0][5], "43520D");
    EXPECT_EQ(records[1][4], "r");
    EXPECT_EQ(records[1][6], "4F4B0D");
    EXPECT_EQ(records[2][1], "*1460");
    EXPECT_EQ(records[3][4], "wr");
    EXPECT_EQ(link.errors, 2u);
}

TEST_F(LinkTest, CallsOnAClosedOrMissingLink) {
    CommLink l = DefaultLink();
    uint32_t n = 0;
    char buf[4];
    EXPECT_EQ(COM_Write(&l, "x", 1, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_Read(&l, buf, 4, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_Query(&l), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_Open(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_ApplySettings(&l), ERROR_INVALID_HANDLE);
    // -1 keeps a closed link apart from an open one with nothing waiting, which would give 0.
    EXPECT_EQ(COM_Available(&l), -1);
}

TEST_F(LinkTest, ReopenAndApplySettings) {
    StartSerial({{"ID?", "OK\r"}});
    // The new rate is only a field until it is applied. COM_Reopen takes its settings from the
    // same fields, so the log shows 19200 afterwards.
    link.baud = 19200;
    EXPECT_EQ(COM_ApplySettings(&link), 0);
    ASSERT_EQ(COM_Reopen(&link), 0);
    SetCommand("ID?\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "OK");
    EXPECT_EQ(Records().at(0).at(3), "COM5/19200");
}

}  // namespace

namespace {

// A reopen that fails (the adapter was pulled) leaves the link's buffers in
// place, so a driver's next command write does not crash; transfers refuse
// the closed link until a later reopen succeeds.
TEST_F(LinkTest, FailedReopenKeepsTheBuffersAndRefusesTransfers) {
    for (int dyn = 0; dyn < 2; ++dyn) {
        SCOPED_TRACE(dyn ? "dynamic buffers" : "inline buffers");
        sim = std::make_unique<InstrumentSim>(std::vector<SimEntry>{{"ID?", "OK\r"}});
        ASSERT_TRUE(sim->StartPty());
        linktest::MapPort(5, sim->path());
        link = DefaultLink(5);
        link.dynBuffers = dyn;
        link.txSize = dyn ? 4000 : 0;
        link.rxSize = dyn ? 4000 : 0;
        ASSERT_EQ(COM_Open(&link), 0);
        // The port now leads nowhere, so the reopen fails after the link had been working.
        linktest::MapPort(5, "/nonexistent/tty");
        EXPECT_NE(COM_Reopen(&link), 0);
        // These must be fatal checks, as SetCommand writes through txBuf right after them.
        ASSERT_NE(link.txBuf, nullptr);
        ASSERT_NE(link.rxBuf, nullptr);
        SetCommand("ID?\r");  // what a driver does next
        EXPECT_EQ(COM_Query(&link), ERROR_INVALID_HANDLE);
        EXPECT_EQ(COM_IsOpen(&link), 0);
        linktest::MapPort(5, sim->path());
        ASSERT_EQ(COM_Reopen(&link), 0);
        SetCommand("ID?\r");
        ASSERT_EQ(COM_Query(&link), 0);
        EXPECT_STREQ(link.rxBuf, "OK");
        // The port must be free before the next pass opens it again. After the last pass TearDown
        // finds a closed link and no instrument.
        COM_Close(&link);
        sim->Stop();
        sim.reset();
    }
}

}  // namespace

namespace {

// The end of a reply that came after its time-out is not taken for the next
// reply: the link waits for the line to go quiet and drops it, and the log
// shows what was dropped.
TEST_F(LinkTest, LateTailOfATimedOutReplyIsNotJoinedToTheNext) {
    SimEntry slow{"A", "45.678\r"};
    // "45." comes at once and "678\r" 150 ms later. The link gives up after 120 ms, so the tail
    // arrives about 30 ms after the time-out.
    slow.splitAt = 3;
    slow.splitGapMs = 150;
    StartSerial({slow, {"B", "OK\r"}});
    link.timeout = 120;
    SetCommand("A\r");
    ASSERT_EQ(COM_Query(&link), ERROR_TIMEOUT);
    SetCommand("B\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "OK");
    const auto records = Records();
    // Three records for two queries: the failed A, the dropped tail as a record of its own, and B.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[1][4].find("drop"), std::string::npos) << records[1][4];
    EXPECT_NE(records[1][6].find("678"), std::string::npos) << records[1][6];
}

// A device still sending an over-long reply: the cut reply is reported, and
// the next query gets its own answer, not the rest of the old one.
TEST_F(LinkTest, OverLongReplyStillArrivingIsDroppedBeforeTheNextQuery) {
    SimEntry dump{"DUMP", std::string(3000, 'x') + "\r"};
    // The first 1100 bytes overfill the 1024-byte buffer and end the query. 76 bytes of that piece
    // and the 1901 that follow 40 ms later must be gone before B is answered.
    dump.splitAt = 1100;
    dump.splitGapMs = 40;
    StartSerial({dump, {"B", "OK\r"}});
    link.timeout = 200;
    SetCommand("DUMP\r");
    ASSERT_EQ(COM_Query(&link), ERROR_MORE_DATA);
    EXPECT_EQ(std::strlen(link.rxBuf), 1024u);
    SetCommand("B\r");
    ASSERT_EQ(COM_Query(&link), 0);
    EXPECT_STREQ(link.rxBuf, "OK");
}

// A reply larger than the pty can hold, never read: the simulator still stops.
TEST_F(LinkTest, SimulatorStopsWhileAHugeReplyIsUnread) {
    StartSerial({{"BIG", std::string(1 << 20, 'b')}});
    SetCommand("BIG\r");
    ASSERT_EQ(COM_WriteText(&link), 0);
    // Makes sure the instrument has taken the command, so that it has its reply to send when Stop
    // is called.
    ASSERT_TRUE(sim->WaitForCommands(1));
    sim->Stop();  // returns instead of waiting for a reader
}

}  // namespace
