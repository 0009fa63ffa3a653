// The simulated network modules over a real loopback connection: requests
// written by hand, replies taken apart byte by byte, every fault knob.
#include "sim/netmod/module_sim.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim::netmod {
namespace {

using test::Bytes;
using test::Hex;
using test::TcpTalk;

// One reply frame as the station would read it (12 header and CRC bytes
// plus what the header announces), or whatever came within the time.
Frame ReadReply(TcpTalk& talk, Proto p, int timeoutMs = 2000) {
    Frame f;
    // The header is read on its own first, because the number of bytes still to come is known only
    // from its length field.
    std::string got = talk.Read(8, timeoutMs);
    if (got.size() < 8) {
        f.bytes = got;
        return f;
    }
    // Frame A has its length at 4, little-endian; frame B has it at 2, big-endian.
    const size_t len = size_t(p == Proto::A ? GetLe(got, 4, 2) : GetBe(got, 2, 2));
    // The cap keeps a false length from asking for up to 65535 bytes. The 4 is the CRC.
    got += talk.Read(std::min<size_t>(len, 0x4000) + 4, timeoutMs);
    // When no whole frame came, the raw bytes are kept so that a failing test can print them; the
    // other fields keep their defaults.
    if (TakeFrame(p, ReplyMagic(p), got, 0xFFFF, f) != 1) f.bytes = got;
    return f;
}

// What the module answered to everything it has heard: once it has taken
// `requests` requests and has no output waiting, exactly the bytes it sent
// since `from` (an offset in Sent(), moved on here) are read, or fewer when
// the connection ends first. Nothing waits for a silence.
std::string Answered(TcpTalk& talk, const ModuleSim& m, size_t requests, size_t& from) {
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // order matters: the size of Sent() is final only once the requests are taken and the output
    // is idle.
    EXPECT_TRUE(m.WaitForRequests(requests));
    EXPECT_TRUE(m.WaitIdle());
    const size_t sent = m.Sent().size();
    std::string got = talk.Read(sent - from, 5000);
    // Sent() grows over the life of the module and across connections, so the offset must start at
    // 0 for a new module and be carried from call to call.
    from = sent;
    return got;
}

class ModuleA : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so the tests ask module.port() for it.
    void SetUp() override { ASSERT_TRUE(module.Start("127.0.0.2", 0)); }
    ModuleSim module{Proto::A};
};

TEST_F(ModuleA, AnswersTheHandEncodedModuleQueryWithItsDescription) {
    TcpTalk talk(module.address(), module.port());
    ASSERT_TRUE(talk.ok());
    ASSERT_TRUE(talk.Write(Bytes("CD F1 00 00 00 00 00 09 F9 38 A8 DF")));
    const Frame r = ReadReply(talk, Proto::A);
    // 8 header bytes, 192 of description and 4 of CRC. The length shows in the next check as C0
    // 00.
    ASSERT_EQ(r.bytes.size(), 204u) << Hex(r.bytes);
    EXPECT_EQ(Hex(r.bytes.substr(0, 8)), "E1 98 00 00 C0 00 00 09");
    EXPECT_TRUE(r.crcOk);
    EXPECT_EQ(r.data, Gen1Description(Gen1Identity{}));
    ASSERT_EQ(module.RequestCount(), 1u);
    EXPECT_EQ(Hex(module.Requests()[0].bytes), "CD F1 00 00 00 00 00 09 F9 38 A8 DF");
}

TEST_F(ModuleA, ServiceCommandsEchoSequenceAndCommandAndKeepState) {
    TcpTalk talk(module.address(), module.port());
    module.SetAdvSpec("ADV-1");
    struct Step {
        uint16_t seq, cmd;
        std::string data;
        uint16_t wantCmd;
        std::string wantData;
    };
    // The order matters: the second step reads what the first one stored. The first text converts
    // from a plain literal and so ends at its first zero byte; 17 characters are sent and the
    // module fills them up to 20. Sequences 0xFFFF and 0 are echoed like the others, and an
    // unknown command gets the invalid status with no data.
    const Step steps[] = {
        {1, 7, "Column 7 left bay\0\0\0", 7, ""},
        {2, 6, "", 6, std::string("Column 7 left bay\0\0\0", 20)},
        {3, 4, "", 4, std::string("ADV-1") + std::string(15, '\0')},
        {0xFFFF, 81, Bytes("01 00 00 00"), 81, ""},
        {0, 83, "", 83, ""},
        {5, 0x0777, "", kStatusInvalid, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.cmd);
        ASSERT_TRUE(talk.Write(EncodeA(kMagicRequestA, s.seq, s.cmd, s.data)));
        const Frame r = ReadReply(talk, Proto::A);
        EXPECT_TRUE(r.crcOk) << Hex(r.bytes);
        EXPECT_EQ(r.seq, s.seq);
        EXPECT_EQ(r.cmd, s.wantCmd);
        EXPECT_EQ(r.data, s.wantData);
    }
    EXPECT_EQ(module.UserSpec(), std::string("Column 7 left bay\0\0\0", 20));
    EXPECT_EQ(module.Beeps(), std::vector<unsigned>{1});
    EXPECT_EQ(module.StopSounds(), 1);
}

TEST_F(ModuleA, TheConfigurationQueryWithItsTrailingByteGetsA0900Reply) {
    TcpTalk talk(module.address(), module.port());
    const std::string rq = EncodeA(kMagicRequestA, 0x1234, kCmdConfigQuery, std::string(44, '\x5A')) + "\x77";
    // 8 + 44 + 4 = 56 bytes of frame and the one trailing byte, which lies outside length and CRC
    // and so ends up among the stray bytes.
    ASSERT_EQ(rq.size(), 57u);
    ASSERT_TRUE(talk.Write(rq));
    const Frame r = ReadReply(talk, Proto::A);
    EXPECT_EQ(r.cmd, kCmdFind);
    EXPECT_EQ(r.seq, 0x1234);
    EXPECT_EQ(r.data.size(), 192u);
    ASSERT_TRUE(module.WaitUntil([&] { return true; }));
    EXPECT_EQ(module.Stray(), "\x77");
}

TEST_F(ModuleA, StrayBytesAndRequestsWithABadCrcGetNoAnswer) {
    TcpTalk talk(module.address(), module.port());
    std::string bad = EncodeA(kMagicRequestA, 1, 6, "");
    // With no data the CRC starts at byte 8, so this spoils the CRC and leaves the header intact.
    bad[9] ^= 0x10;
    ASSERT_TRUE(talk.Write("junk" + bad));
    size_t from = 0;
    // The module counts and records a request with a bad CRC although it does not answer, which is
    // why this waits for one request.
    EXPECT_EQ(Answered(talk, module, 1, from), "");
    // The stray byte equals the first byte of the magic. The module must give up the first CD and
    // still find the frame that starts at the second.
    ASSERT_TRUE(talk.Write("\xCD" + EncodeA(kMagicRequestA, 2, 6, "")));
    const Frame r = ReadReply(talk, Proto::A);
    EXPECT_EQ(r.seq, 2);
    const std::vector<Frame> rqs = module.Requests();
    ASSERT_EQ(rqs.size(), 2u);
    EXPECT_FALSE(rqs[0].crcOk);
    EXPECT_TRUE(rqs[1].crcOk);
    EXPECT_EQ(module.Stray(), "junk\xCD");
}

TEST_F(ModuleA, FaultsSpoilTheReplyAsAsked) {
    struct Case {
        const char* name;
        FrameFault fault;
        std::function<void(const std::string& bytes, TcpTalk& talk)> check;
    };
    // The unspoiled reply: command 6 returns the user text, which is 20 zero bytes on a new
    // module. The cases compare against these 32 bytes.
    const std::string good = EncodeA(kMagicReplyA, 9, 6, std::string(20, '\0'));
    const Case cases[] = {
        {"bad crc", FrameFault::BadCrc(),
         [&](const std::string& b, TcpTalk&) {
             ASSERT_EQ(b.size(), good.size());
             EXPECT_EQ(b.substr(0, 28), good.substr(0, 28));
             EXPECT_NE(b.substr(28), good.substr(28));
         }},
        {"length", FrameFault::LengthField(0x4001),
         [&](const std::string& b, TcpTalk&) { EXPECT_EQ(Hex(b.substr(0, 8)), "E1 98 09 00 01 40 06 00"); }},
        {"stray", FrameFault::Stray("ab\x01"), [&](const std::string& b, TcpTalk&) { EXPECT_EQ(b, "ab\x01" + good); }},
        {"sequence", FrameFault::WrongSequence(),
         [&](const std::string& b, TcpTalk&) { EXPECT_EQ(Hex(b.substr(0, 4)), "E1 98 0A 00"); }},
        {"status", FrameFault::Status(kStatusBusy),
         [&](const std::string& b, TcpTalk&) { EXPECT_EQ(Hex(b.substr(0, 8)), "E1 98 09 00 14 00 01 80"); }},
        {"truncated", FrameFault::Truncated(5),
         [&](const std::string& b, TcpTalk& t) {
             EXPECT_EQ(b, good.substr(0, 5));
             // Zero means that the connection is still open: a truncated reply just stops.
             EXPECT_EQ(t.ended(), 0);
         }},
        {"silent", FrameFault::Silent(), [&](const std::string& b, TcpTalk&) { EXPECT_EQ(b, ""); }},
        // Reading on returns as soon as the reset is seen.
        {"reset", FrameFault::Reset(),
         [&](const std::string& b, TcpTalk& t) {
             EXPECT_EQ(b, "");
             EXPECT_EQ(t.Collect(5000), "");
             EXPECT_EQ(t.ended(), ECONNRESET);
         }},
        {"reset after", FrameFault::ResetAfter(10),
         [&](const std::string& b, TcpTalk& t) {
             EXPECT_EQ(b, good.substr(0, 10));
             EXPECT_EQ(t.Collect(5000), "");
             EXPECT_EQ(t.ended(), ECONNRESET);
         }},
    };
    size_t requests = 0, from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the fault of the case before would still be set.
        module.ClearFaults();
        module.SetFault(6, c.fault);
        // Each case has its own connection, since some faults end it or leave half a frame in the
        // stream.
        TcpTalk talk(module.address(), module.port());
        ASSERT_TRUE(talk.Write(EncodeA(kMagicRequestA, 9, 6, "")));
        c.check(Answered(talk, module, ++requests, from), talk);
    }
}

TEST_F(ModuleA, LateSplitAndCountedFaults) {
    TcpTalk talk(module.address(), module.port());
    // The -1 makes the fault apply to any command. Times(1) uses it up with the first reply.
    module.SetFault(-1, FrameFault::Late(100).Times(1));
    double asked = module.RealNowMs();
    ASSERT_TRUE(talk.Write(EncodeA(kMagicRequestA, 1, 6, "")));
    EXPECT_EQ(ReadReply(talk, Proto::A).seq, 1);
    // Only a lower bound is checked, because a busy machine may add any delay on top.
    EXPECT_GE(module.RealNowMs() - asked, 100);
    // Skip lets the reply to 2 pass whole, the fault then splits the reply to 3, and the reply to
    // 4 is whole again. The split reply is 3 + 29 = 32 bytes.
    module.SetFault(6, FrameFault::Split(3, 80).Skip(1).Times(1));
    for (uint16_t seq : {2, 3, 4}) {
        asked = module.RealNowMs();
        ASSERT_TRUE(talk.Write(EncodeA(kMagicRequestA, seq, 6, "")));
        if (seq == 3) {
            EXPECT_EQ(talk.Read(3).size(), 3u);
            EXPECT_EQ(talk.Read(29).size(), 29u);
            EXPECT_GE(module.RealNowMs() - asked, 80);  // the rest came after the gap
        } else {
            EXPECT_EQ(ReadReply(talk, Proto::A).seq, seq);
        }
    }
}

TEST_F(ModuleA, AConnectionThatComesBackIsAnsweredAgainAndAnUnstartedPortRefuses) {
    {
        TcpTalk first(module.address(), module.port());
        ASSERT_TRUE(first.Write(EncodeA(kMagicRequestA, 1, 6, "")));
        EXPECT_EQ(ReadReply(first, Proto::A).seq, 1);
        module.Reset();
        first.Collect(5000);  // returns as soon as the reset is seen
        EXPECT_EQ(first.ended(), ECONNRESET);
    }
    TcpTalk second(module.address(), module.port());
    ASSERT_TRUE(second.Write(EncodeA(kMagicRequestA, 2, 6, "")));
    EXPECT_EQ(ReadReply(second, Proto::A).seq, 2);
    // The reset did not stop the listening port: both connections were accepted on it.
    EXPECT_EQ(module.Accepted(), 2u);
    module.SetAccepting(false);
    TcpTalk refused(module.address(), module.port());
    EXPECT_FALSE(refused.ok());
    module.SetAccepting(true);
    // The port is the same as before the refusal, so a station can reconnect without learning a
    // new one.
    TcpTalk third(module.address(), module.port());
    EXPECT_TRUE(third.ok());
}

class ModuleB : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Start()); }
    ModuleSim module{Proto::B};
};

TEST_F(ModuleB, AnswersServiceCommandsBigEndian) {
    TcpTalk talk(module.address(), module.port());
    Gen2Board main;
    main.firmware = 500;
    Gen2Board second;
    second.name = "PUMP";
    module.SetBoards({main, second});
    ASSERT_TRUE(talk.Write(Bytes("67 1E 00 01 00 05 00 12 01") + std::string(4, '\0')));
    // The CRC above is wrong on purpose: no answer; the module waits for the next.
    size_t from = 0;
    EXPECT_EQ(Answered(talk, module, 1, from), "");
    // The data is the index of the board in one byte. Index 1 is the second board, and index 2
    // lies past the two that were set.
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 5, 18, "\x01")));
    Frame r = ReadReply(talk, Proto::B);
    EXPECT_EQ(Hex(r.bytes.substr(0, 8)), "B3 8F 00 3C 00 05 00 12");
    EXPECT_TRUE(r.crcOk);
    EXPECT_EQ(r.data, EncodeGen2Board(second));
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 6, 18, "\x02")));
    EXPECT_EQ(ReadReply(talk, Proto::B).cmd, kStatusInvalid);
    // Frame B carries the number of beeps in one byte, where frame A sent four.
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 7, 81, "\x03")));
    EXPECT_EQ(ReadReply(talk, Proto::B).cmd, 81);
    EXPECT_EQ(module.Beeps(), std::vector<unsigned>{3});
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 8, 34, "")));
    EXPECT_EQ(ReadReply(talk, Proto::B).data.size(), 34u);
}

TEST_F(ModuleB, ReadsItsLogsInChunksOfAtMostTheAskedCount) {
    std::vector<Gen2LogEntry> log;
    for (uint16_t i = 0; i < 19; ++i) log.push_back(Gen2LogEntry{i, 1, 0, uint32_t(100 * i), 0, 0, 0});
    module.SetLog(log);
    module.SetCompLog({Gen2CompLogEntry{1, 2, 3, "pump head changed"}});
    TcpTalk talk(module.address(), module.port());
    struct Case {
        uint16_t cmd;
        const char* request;
        const char* head;
        size_t records, size;
    };
    // Request and answer both begin with the first record and a count. From 16 with 8 asked, the
    // 19 entries leave 3. From 19 (13 hex) nothing is left, and the answer is a count of 0 rather
    // than an error.
    const Case cases[] = {
        {52, "00 00 00 08", "00 00 00 08", 8, 28},
        {52, "00 10 00 08", "00 10 00 03", 3, 28},
        {52, "00 13 00 08", "00 13 00 00", 0, 28},
        {56, "00 00 00 08", "00 00 00 01", 1, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 1, c.cmd, Bytes(c.request))));
        const Frame r = ReadReply(talk, Proto::B);
        ASSERT_EQ(r.data.size(), 4 + c.records * c.size);
        EXPECT_EQ(Hex(r.data.substr(0, 4)), c.head);
        // The start comes from the answer, so the first record is compared with the entry that the
        // answer claims to begin with.
        if (c.cmd == 52 && c.records > 0) {
            const size_t first = size_t(GetBe(r.data, 0, 2));
            EXPECT_EQ(r.data.substr(4, 28), EncodeGen2Log(log[first]));
        }
    }
}

TEST_F(ModuleB, TestsCanAddTheirOwnCommandsAndSilenceUnknownOnes) {
    module.On(0x0040, [](const Frame& rq) -> std::optional<Reply> { return Reply::Data(rq.data + rq.data); });
    // An empty optional means no reply at all, where an unknown command otherwise gets the invalid
    // status.
    module.SetUnknownStatus(std::nullopt);
    TcpTalk talk(module.address(), module.port());
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 1, 0x0041, "")));
    size_t from = 0;
    EXPECT_EQ(Answered(talk, module, 1, from), "");
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 2, 0x0040, "ab")));
    EXPECT_EQ(ReadReply(talk, Proto::B).data, "abab");
    module.SetFault(0x0040, FrameFault::LengthField(8193));
    ASSERT_TRUE(talk.Write(EncodeB(kMagicRequestB, 3, 0x0040, "ab")));
    // Just the header is read, as the 8193 bytes it announces (20 01) do not follow and ReadReply
    // would wait for them until its time runs out.
    EXPECT_EQ(Hex(talk.Read(8)), "B3 8F 20 01 00 03 00 40");
}

}  // namespace
}  // namespace vsim::netmod
