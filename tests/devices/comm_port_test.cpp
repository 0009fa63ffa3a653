// The port API and the command/response transaction against a scripted
// instrument on a pty.
#include "devices/comm_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/link_test_util.h"
#include "platform/core/serial.h"
#include "sim/instrument_sim.h"

using linktest::DefaultLink;
using vsim::InstrumentSim;
using vsim::SimEntry;

namespace {

// Runs the port API over a real pty and checks three things: the return code, the fields left in
// the link and the lines written to the log. Each test hands Start a table of commands and
// answers; Start brings the instrument up, maps its pty as port 7 and opens the link on it, so it
// has to come before Transact, Port or WaitQueued. Tests then send through the link, or let the
// instrument speak first with Send and wait until its bytes are queued. TearDown closes the link
// before it stops the instrument at the other end.
class PortTest : public linktest::LoggedTest {
protected:
    void Start(std::vector<SimEntry> table, uint32_t timeout = 1000, uint32_t retries = 0) {
        sim = std::make_unique<InstrumentSim>(std::move(table));
        ASSERT_TRUE(sim->StartPty());
        // The order matters: the pty's path is taken once the instrument has started, and port 7
        // must lead to it before the link is opened. Time-out and retries are also set before the
        // open, which passes the time-out on to the port.
        linktest::MapPort(7, sim->path());
        link = DefaultLink(7);
        link.timeout = timeout;
        link.retries = retries;
        ASSERT_EQ(COM_OpenLinkPort(&link), 0);
    }
    void TearDown() override {
        COM_CloseLinkPort(&link);
        if (sim) sim->Stop();
        LoggedTest::TearDown();
    }
    int Transact(const char* command) {
        // The command is copied as it stands, so the caller supplies its "\r".
        std::strcpy(link.txText, command);
        return COM_TransactRetry(&link);
    }
    HANDLE Port() const { return reinterpret_cast<HANDLE>(link.handle); }
    void WaitQueued(DWORD n) {
        DWORD have = 0;
        // Bytes the instrument has sent may not be readable at this end yet, so this polls, for
        // about five seconds at the least (2500 sleeps of 2 ms), before it gives up.
        for (int i = 0; i < 2500; ++i) {
            COM_PortInQueue(Port(), &have);
            if (have >= n) return;
            Sleep(2);
        }
        FAIL() << "only " << have << " bytes came";
    }

    std::unique_ptr<InstrumentSim> sim;
    CommLink link = DefaultLink();
};

TEST_F(PortTest, AnswerWithoutItsTerminatorOneLogLineNoErrors) {
    Start({{"V?", "1.23\r"}});
    // A count left from earlier failures shows that one good transaction sets it back to zero.
    link.errors = 3;
    ASSERT_EQ(Transact("V?\r"), 0);
    EXPECT_STREQ(link.rxText, "1.23");
    EXPECT_EQ(link.errors, 0u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Field 1 is the result, 3 the port and speed, 4 the operation, 5 the text sent with its "\r"
    // escaped, and 6 the reply without its terminator.
    EXPECT_EQ(records[0][1], "0");
    EXPECT_EQ(records[0][3], "COM7/9600");
    EXPECT_EQ(records[0][4], "wri");
    EXPECT_EQ(records[0][5], "V?\\r");
    EXPECT_EQ(records[0][6], "1.23");
}

TEST_F(PortTest, SilentDeviceIsAttemptedRetriesPlusOneTimesAndCountedOnce) {
    Start({}, 30, 2);
    EXPECT_EQ(Transact("V?\r"), ERROR_TIMEOUT);
    // Three attempts failed, but errors counts transactions, not attempts.
    EXPECT_EQ(link.errors, 1u);
    // Each attempt purges first; on a busy machine that may discard a command
    // the instrument had not read yet, so only the attempts are counted here.
    ASSERT_TRUE(sim->WaitForCommands(1));
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& f : records) {
        // 1460 is the value of ERROR_TIMEOUT; a failed attempt is logged with a star before its
        // code, a good one as a plain 0.
        EXPECT_EQ(f[1], "*1460");
        EXPECT_EQ(f[4], "wri");
    }
    EXPECT_EQ(Transact("V?\r"), ERROR_TIMEOUT);
    // Without a success in between, failures add up.
    EXPECT_EQ(link.errors, 2u);
}

TEST_F(PortTest, DefaultRetriesMakeOneAttempt) {
    Start({}, 20, 0);
    EXPECT_EQ(Transact("X\r"), ERROR_TIMEOUT);
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(PortTest, RetryAfterADroppedReplySucceeds) {
    SimEntry dropOnce{"X", "", SimEntry::Act::Drop};
    // This entry serves one X only, after which the second entry for X answers. It therefore has
    // to stand first in the table.
    dropOnce.times = 1;
    Start({dropOnce, {"X", "42\r"}}, 60, 5);
    link.errors = 7;
    ASSERT_EQ(Transact("X\r"), 0);
    EXPECT_STREQ(link.rxText, "42");
    EXPECT_EQ(link.errors, 0u);
    const auto records = Records();
    // A slow machine may time out more than once before the answer arrives, so only the first and
    // last records are fixed.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front()[1], "*1460");
    EXPECT_EQ(records.back()[1], "0");
}

TEST_F(PortTest, RetriesAboveTheByteRangeStillEnd) {
    Start({}, 0, 1000);
    EXPECT_EQ(Transact("Q\r"), ERROR_TIMEOUT);
    // One attempt plus at most 255 retries. The count is capped, not wrapped: 1000 cut down to a
    // byte would be 232 and give 233 records. The zero time-out keeps so many attempts short.
    EXPECT_EQ(Records().size(), 256u);
}

TEST_F(PortTest, BytesAfterTheFirstTerminatorAreNotCounted) {
    Start({{"A", "OK\rEXTRA"}});
    ASSERT_EQ(Transact("A\r"), 0);
    EXPECT_STREQ(link.rxText, "OK");
}

TEST_F(PortTest, ReplySplitOverTwoReads) {
    SimEntry e{"V?", "12.5\r"};
    // "12." comes first and "5\r" 20 ms later, so the read has to go on over a gap well inside the
    // 1000 ms time-out.
    e.splitAt = 3;
    e.splitGapMs = 20;
    Start({e});
    ASSERT_EQ(Transact("V?\r"), 0);
    EXPECT_STREQ(link.rxText, "12.5");
}

// A full buffer ends the read, and a reply without its terminator in it was
// cut: what fitted is kept, but the transaction fails.
TEST_F(PortTest, FullReplyWithoutTerminatorFillsRxTextAndIsCut) {
    Start({{"D", std::string(1024, 'a')}});
    ASSERT_EQ(Transact("D\r"), ERROR_MORE_DATA);
    EXPECT_EQ(std::strlen(link.rxText), 1024u);
    EXPECT_EQ(link.errors, 1u);
}

// The rest of an over-long reply is drained before the next command goes
// out, even while the instrument is still writing it.
TEST_F(PortTest, OverLongReplyIsCutAndTheRestDrainedBeforeTheNextCommand) {
    // Of the 3001 bytes, 1024 are kept. If any of the rest stayed in the line, V? would be
    // answered with b's.
    Start({{"D", std::string(3000, 'b') + "\r"}, {"V?", "1\r"}}, 200);
    ASSERT_EQ(Transact("D\r"), ERROR_MORE_DATA);
    EXPECT_EQ(std::strlen(link.rxText), 1024u);
    ASSERT_EQ(Transact("V?\r"), 0);
    EXPECT_STREQ(link.rxText, "1");
}

TEST_F(PortTest, GarbledReplies) {
    SimEntry g{"G", "1.23\r"};
    g.garble = true;
    SimEntry h{"H", "1.23"};
    h.garble = true;
    Start({g, h}, 1000);
    // Garbling leaves the terminator of G usable, so the transaction succeeds with four characters
    // that do not match the number pattern. Only the pattern check tells the caller that the
    // content is bad.
    ASSERT_EQ(Transact("G\r"), 0);
    ASSERT_EQ(std::strlen(link.rxText), 4u);
    EXPECT_EQ(COM_MatchReply(link.rxText, "9.99"), 0);
    // H never sends a terminator, so its read must run into the time-out; a shorter one saves the
    // wait. The four characters that came are still kept.
    COM_SetLinkTimeout(&link, 30);
    EXPECT_EQ(Transact("H\r"), ERROR_TIMEOUT);
    EXPECT_EQ(std::strlen(link.rxText), 4u);
    EXPECT_EQ(link.errors, 1u);
}

TEST_F(PortTest, DeviceHangsUpMidTransaction) {
    Start({{"BYE", "", SimEntry::Act::Hangup}}, 50);
    EXPECT_NE(Transact("BYE\r"), 0);
    EXPECT_EQ(link.errors, 1u);
}

TEST_F(PortTest, PortThatDoesNotExistOrIsInUse) {
    Start({});
    CommLink other = DefaultLink(7);
    // Start already holds port 7, so a second open is refused and leaves the handle at zero.
    EXPECT_EQ(COM_OpenLinkPort(&other), ERROR_ACCESS_DENIED);
    EXPECT_EQ(other.handle, 0u);
    CommLink missing = DefaultLink(88);
    EXPECT_EQ(COM_OpenLinkPort(&missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(COM_PortProbe(L"COM88"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(COM_PortProbe(L"COM7"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(COM_TransactRetry(nullptr), ERROR_INVALID_HANDLE);
    CommLink closed = DefaultLink(7);
    std::strcpy(closed.txText, "X\r");
    EXPECT_EQ(COM_TransactRetry(&closed), ERROR_INVALID_HANDLE);
    // A link that was never opened still has its failure counted.
    EXPECT_EQ(closed.errors, 1u);
}

TEST_F(PortTest, TimeOutsOfTheOpenPort) {
    Start({}, 250);
    DWORD ms = 0;
    ASSERT_EQ(COM_PortGetReadTimeout(Port(), &ms), 0);
    EXPECT_EQ(ms, 250u);
    // The call returns the time-out it replaces, so a caller can put it back later.
    EXPECT_EQ(COM_SetLinkTimeout(&link, 40), 250u);
    ASSERT_EQ(COM_PortGetReadTimeout(Port(), &ms), 0);
    EXPECT_EQ(ms, 40u);
    EXPECT_EQ(link.timeout, 40u);
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(Port(), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 20u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 100u);

    EXPECT_EQ(COM_PortClose(nullptr), ERROR_INVALID_HANDLE);
    // The close takes the address of a handle, so a null address and a null handle behind a good
    // address are separate cases.
    HANDLE none = nullptr;
    EXPECT_EQ(COM_PortClose(&none), ERROR_INVALID_HANDLE);
}

TEST_F(PortTest, TransactIntoACallersBuffer) {
    Start({{"S", "ABCDEFGHIJK\r"}, {"L", std::string(1500, 'c') + "\r"}}, 200);
    std::unique_ptr<char[]> small(new char[8]);  // exactly 8, so the sanitizer sees an overrun
    std::strcpy(link.txText, "S\r");
    // Eight bytes hold seven characters and the zero, so the eleven-character reply is cut and
    // reported as such.
    ASSERT_EQ(COM_TransactInto(&link, 8, small.get()), ERROR_MORE_DATA);
    EXPECT_STREQ(small.get(), "ABCDEFG");
    EXPECT_STREQ(link.rxText, "ABCDEFG");

    std::unique_ptr<char[]> large(new char[2000]);
    std::strcpy(link.txText, "L\r");
    ASSERT_EQ(COM_TransactInto(&link, 2000, large.get()), 0);
    EXPECT_EQ(std::strlen(large.get()), 1500u);
    // The whole reply fits the caller's buffer but not rxText, which gets a shortened copy: 1023
    // characters, the last three being dots that mark the cut.
    EXPECT_EQ(std::strlen(link.rxText), 1023u);
    EXPECT_EQ(std::string(link.rxText + 1020), "...");
}

TEST_F(PortTest, ReadFixedAndRawReads) {
    Start({}, 30);
    DWORD got = 0;
    EXPECT_EQ(COM_ReadFixed(&link, 2000, &got), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(link.errors, 1u);
    sim->Send("12345678");
    WaitQueued(8);
    // Only the first four of the eight queued bytes are taken; "5678" stays for the raw read
    // below.
    ASSERT_EQ(COM_ReadFixed(&link, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(link.rxText, 4), "1234");
    EXPECT_EQ(link.errors, 0u);
    char buf[8] = {};
    ASSERT_EQ(COM_ReadRaw(&link, buf, 4, &got), 0);
    EXPECT_EQ(std::string(buf, got), "5678");
    EXPECT_EQ(COM_ReadRaw(&link, buf, 4, &got), ERROR_TIMEOUT);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(COM_ReadFixed(&link, 4, &got), ERROR_TIMEOUT);

    const auto records = Records();
    // One record for each of the five reads, the refused one included, which is why the good fixed
    // read is at index 1.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1][4], "rf");
    EXPECT_EQ(records[2][4], "ri");
    EXPECT_EQ(records[2][6], "5678");
}

TEST_F(PortTest, WaitInputSendAndExchange) {
    Start({{"*", "p"}}, 30);
    DWORD count = 0;
    EXPECT_EQ(COM_WaitInput(&link, &count), ERROR_TIMEOUT);
    sim->Send("abc");
    WaitQueued(3);
    ASSERT_EQ(COM_WaitInput(&link, &count), 0);
    EXPECT_EQ(count, 3u);
    // Waiting reports how many bytes are there without reading them: rxText gets the count as
    // text, and all three are still pending afterwards.
    EXPECT_STREQ(link.rxText, "3x");
    EXPECT_EQ(COM_GetPending(&link, &count), 0);
    EXPECT_EQ(count, 3u);
    // Here 1 is the good result, unlike the calls around it that return 0.
    ASSERT_EQ(COM_DrainPort(&link), 1);
    EXPECT_EQ(COM_GetPending(&link, &count), 0);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(COM_SendByte(&link, 0x06), 0);
    // Sending a byte overwrites txText with its printed form, so the next command has to be copied
    // in afresh.
    EXPECT_STREQ(link.txText, "0x06");
    std::strcpy(link.txText, "P\r");
    ASSERT_EQ(COM_SendText(&link), 0);
    ASSERT_TRUE(sim->WaitForCommands(1));
    WaitQueued(1);
    BYTE reply = 0;
    // The byte exchange writes first: the "p" waiting is read back after it.
    ASSERT_EQ(COM_ExchangeByte(&link, 'Z', &reply), 0);
    EXPECT_EQ(reply, 'p');
}

TEST_F(PortTest, DrainPortReadsInChunks) {
    Start({}, 30);
    sim->Send(std::string(1500, 'q'));
    WaitQueued(1500);
    ASSERT_EQ(COM_DrainPort(&link), 1);
    EXPECT_EQ(link.errors, 0u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "ri");
    // One record per chunk: 1500 bytes make 1024 and then 476.
    EXPECT_EQ(records[0][6].size(), 1024u);
    EXPECT_EQ(records[1][6].size(), 476u);
}

TEST_F(PortTest, PolledReads) {
    Start({}, 30);
    char buf[32] = {};
    DWORD got = 0;
    sim->Send("ab;cd");
    WaitQueued(5);
    EXPECT_EQ(COM_PortReadToChar(Port(), buf, sizeof buf, ';', &got), 0);
    // The stop character is handed on with the text, and what follows it stays queued for the next
    // read.
    EXPECT_EQ(std::string(buf, got), "ab;");
    EXPECT_EQ(COM_PortReadExact(Port(), buf, 2, &got), 0);
    EXPECT_EQ(std::string(buf, got), "cd");
    sim->Send("v1.0 1.1 rest");
    WaitQueued(13);
    EXPECT_EQ(COM_PortReadUntilSeq(Port(), buf, sizeof buf, "1.1", 3, &got), 0);
    EXPECT_EQ(std::string(buf, got), "v1.0 1.1");
    // "v1.0 1.1" used eight of the thirteen bytes, so five are left of the twenty asked for. The
    // read times out but still gives them with their count.
    EXPECT_EQ(COM_PortReadExact(Port(), buf, 20, &got), ERROR_TIMEOUT);
    EXPECT_EQ(std::string(buf, got), " rest");
    EXPECT_EQ(COM_PortReadExact(nullptr, buf, 2, &got), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_PortReadExact(Port(), nullptr, 2, &got), 0);
    // The polled read puts the port's time-outs back as it found them.
    DWORD ms = 0;
    ASSERT_EQ(COM_PortGetReadTimeout(Port(), &ms), 0);
    EXPECT_EQ(ms, 30u);
}

// A reply that fills the buffer is cut so that its zero still fits: a
// driver passing `sizeof buf` is never written past.
TEST_F(PortTest, LineReadsKeepTheirZeroInsideTheBuffer) {
    // Both reads end on a full buffer, never on the time-out, which only
    // leaves a loaded machine time to answer the query.
    Start({{"Q", "0123456789ABCDEF\r"}}, 1000);
    // The guard lies directly behind buf, so a write past the end would change its '#' bytes.
    struct {
        char buf[8];
        char guard[8];
    } s;
    std::memset(&s, '#', sizeof s);
    DWORD got = 99;
    sim->Send("abcdefghijkl\r");
    WaitQueued(13);
    // Seven characters and the zero fill the buffer. The plain line read returns 0 for a cut line,
    // while the query below reports ERROR_MORE_DATA.
    EXPECT_EQ(COM_PortReadLine(Port(), s.buf, sizeof s.buf, '\r', &got), 0);
    EXPECT_EQ(got, 7u);
    EXPECT_STREQ(s.buf, "abcdefg");
    EXPECT_EQ(std::string(s.guard, sizeof s.guard), std::string(sizeof s.guard, '#'));

    std::memset(&s, '#', sizeof s);
    EXPECT_EQ(COM_PortQuery(Port(), "Q\r", s.buf, sizeof s.buf, '\r', &got), ERROR_MORE_DATA);
    EXPECT_EQ(got, 7u);
    // The reply begins with its own first digit, so nothing left of the earlier line was taken for
    // the answer.
    EXPECT_STREQ(s.buf, "0123456");
    EXPECT_EQ(std::string(s.guard, sizeof s.guard), std::string(sizeof s.guard, '#'));
}

TEST_F(PortTest, LogTransactWritesASuccessLine) {
    Start({});
    std::strcpy(link.txText, "A\r");
    std::strcpy(link.rxText, "B");
    link.errors = 4;
    EXPECT_EQ(COM_LogTransact(&link), 0);
    // Logging a success does not clear the error count, as a successful transaction would.
    EXPECT_EQ(link.errors, 4u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], "0");
    EXPECT_EQ(records[0][6], "B");
}

// In a pattern '9' takes a digit, '+' either sign, and '?' or '_' accept the letter A here. Text
// and pattern are compared only as far as the shorter one goes, so "OK12" and "O" both match "OK".
// An empty text or an empty pattern matches nothing, not even with "*".
TEST(CommMatch, ReplyPatterns) {
    struct Case {
        const char* text;
        const char* pattern;
        int expected;
    } cases[] = {
        {"+12.5", "+99.9", 1}, {"-12.5", "+99.9", 1}, {"OK", "ER", 0},   {"anything", "*", 1},
        {"", "*", 0},          {"X", "", 0},          {"A7", "?9", 1},   {"A7", "_9", 1},
        {"AZ", "?9", 0},       {"3fX", "FX", 1},      {"zz", "F", 0},    {"OK12", "OK", 1},
        {"O", "OK", 1},        {"c", "F", 1},         {"1.5", "9.9", 1}, {"1,5", "9.9", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(COM_MatchReply(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(COM_MatchReply(nullptr, "*"), 0);
}

TEST(CommMatch, Tail) {
    EXPECT_EQ(COM_MatchTail("abc1.1", 6, "1.1", 3), 1);
    EXPECT_EQ(COM_MatchTail("abc1.2", 6, "1.1", 3), 0);
    // A text shorter than the pattern can still match, but an empty one does not.
    EXPECT_EQ(COM_MatchTail("1", 1, "1.1", 3), 1);
    EXPECT_EQ(COM_MatchTail("", 0, "1.1", 3), 0);
}

}  // namespace
