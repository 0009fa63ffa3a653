// The "$"-line simulator's engine: framing, records, faults, the line
// check, and that nothing can make it hang. A small model of its own keeps
// these tests apart from the instruments' tables.
#include "sim/dollar/dollar_sim.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/quiet_peers.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;

// "$INC" counts and says "$Y"; "$B" + two digits echoes them; "$BC" is a
// longer head than "$B"; "$?N" reads the count; "0".."3" are keys.
DollarModel Bench() {
    DollarModel m;
    m.name = "BENCH";
    m.line.baud = 4800;
    m.keyCodes = "0123";
    m.values = {{"count", 0}, {"keys", 0}};
    m.commands = {
        {"$INC", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("count", c.Get("count") + 1);
             return std::string("$Y");
         }},
        {"$B", "dd", [](DollarCall& c) -> DollarReply { return "$B:" + c.arg(); }},
        {"$BC", "", [](DollarCall&) -> DollarReply { return std::string("$BC!"); }},
        {"$X", "x*", [](DollarCall& c) -> DollarReply { return "$X:" + c.arg(); }},
        {"$?N", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%ld", c.Int("count")); }},
        {"$Q", "", [](DollarCall&) -> DollarReply { return std::nullopt; }},
    };
    m.key = [](DollarCall& c, char) { c.Set("keys", c.Get("keys") + 1); };
    return m;
}

class DollarSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Start()); }
    DollarSim sim{Bench()};
};

TEST_F(DollarSimTest, CommandsAreMatchedByTheLongestHeadWhoseFormFits) {
    PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    const std::vector<test::Exchange> script = {
        {"$B12", "$B:12"},  {"$B1", "$N"},     {"$B123", "$N"}, {"$BX2", "$N"}, {"$BC", "$BC!"},
        {"$XF", "$X:F"},    {"$Xa19z", "$X:a19z"}, {"$X", "$N"}, {"$ZZ", "$N"},  {"$", "$N"},
    };
    test::RunScript(port, script);
}

TEST_F(DollarSimTest, RecordsEveryByteAndFramesLinesKeysAndNoise) {
    PortTalk port(sim);
    port.Write("xy$?N\r\n1$INC$INC\r2$Q\r9");
    EXPECT_EQ(port.Line(), "$0\r");
    EXPECT_EQ(port.Line(), "$Y\r");
    ASSERT_TRUE(sim.WaitForCommands(3));
    ASSERT_TRUE(sim.WaitForKeys(2));
    // The unfinished "$INC" before the second "$" is noise, as are the bytes
    // that are no keys; "$Q" is known and says nothing.
    EXPECT_EQ(sim.Received(), "xy$?N\r\n1$INC$INC\r2$Q\r9");
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"$?N", "$INC", "$Q"}));
    EXPECT_EQ(sim.Keys(), "12");
    EXPECT_EQ(sim.Int("keys"), 2);
    EXPECT_EQ(sim.Stray(), "xy\n$INC9");
    EXPECT_EQ(sim.Int("count"), 1);
    EXPECT_EQ(port.Collect(100), "");
    const std::vector<DollarEvent> log = sim.Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].kind, DollarEvent::Kind::Key);
    EXPECT_EQ(log[2].reply, "$Y\r");
    EXPECT_TRUE(log[4].known);
    EXPECT_EQ(log[4].reply, "");
    EXPECT_LE(log[0].ms, log[4].ms);
}

TEST_F(DollarSimTest, UnknownStateNamesThrow) {
    EXPECT_THROW(sim.Get("cuont"), std::out_of_range);
    EXPECT_THROW(sim.Set("cuont", 1), std::out_of_range);
    EXPECT_THROW(sim.Text("id"), std::out_of_range);
    EXPECT_THROW(DollarSim("NO-SUCH-UNIT"), std::invalid_argument);
}

// Each fault on "$INC": the bytes that come back and whether the count moved.
struct FaultCase {
    const char* name;
    DollarFault fault;
    std::string bytes;
    int count;
};

TEST_F(DollarSimTest, FaultsShapeTheReplyAndDecideWhetherTheCommandTookEffect) {
    const std::string nul("$\0Y\r", 4);
    // Garbling turns each byte into noise above 0x7F and keeps the CR.
    std::string noise;
    for (char c : std::string("$Y")) noise += char((static_cast<unsigned char>(c) ^ 0x5A) | 0x80);
    const std::vector<FaultCase> cases = {
        {"silent", DollarFault::Silent(), "", 0},
        {"silent but taken", DollarFault::Silent().TakeEffect(true), "", 1},
        {"refused", DollarFault::Answer("$N"), "$N\r", 0},
        {"out of range", DollarFault::Answer("$RNG"), "$RNG\r", 0},
        {"odd line", DollarFault::Answer("X12"), "X12\r", 0},
        {"odd line, taken", DollarFault::Answer("$YES").TakeEffect(true), "$YES\r", 1},
        {"garbled", DollarFault::Garbled(), noise + "\r", 1},
        {"NUL inside", DollarFault::WithNul(1), nul, 1},
        {"no CR", DollarFault::NoCr(), "$Y", 1},
        {"over-long", DollarFault::OverLong(1500), "$Y" + std::string(1498, 'X') + "\r", 1},
        {"a stream of bytes behind", DollarFault::Stream(3000), "$Y\r" + std::string(3000, 'X'), 1},
        {"a stream of lines behind", DollarFault::Stream(10, "$7"), "$Y\r$7\r$7\r$7\r$7\r", 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Set("count", 0);
        sim.SetFault("$INC", c.fault);
        PortTalk port(sim);
        const size_t before = sim.CommandCount();
        port.Write("$INC\r");
        ASSERT_TRUE(sim.WaitForCommands(before + 1));
        ASSERT_TRUE(sim.WaitIdle());
        // What is expected, then a short look that nothing follows it.
        const std::string got = c.bytes.empty() ? "" : port.Read(c.bytes.size());
        EXPECT_EQ(got + port.Collect(50), c.bytes);
        EXPECT_EQ(sim.Int("count"), c.count);
    }
}

TEST_F(DollarSimTest, SplitRepliesGoOutInTwoWrites) {
    sim.SetFault("$B", DollarFault::Split(3, 100));
    PortTalk port(sim);
    EXPECT_EQ(port.Ask("$B42\r"), "$B:42");
    const std::vector<std::string> writes = sim.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "$B:");
    EXPECT_EQ(writes[1], "42\r");
}

TEST_F(DollarSimTest, LateRepliesComeAfterTheirDelayWhileLaterCommandsWait) {
    sim.SetFault("$INC", DollarFault::Late(400).Times(1));
    PortTalk port(sim);
    const auto sent = std::chrono::steady_clock::now();
    port.Write("$INC\r$?N\r");
    // The command takes effect at once; its reply, and the one queued
    // behind it, only after the delay (which can only be longer, never
    // shorter, on a busy machine).
    ASSERT_TRUE(sim.WaitForCommands(2));
    EXPECT_EQ(sim.Int("count"), 1);
    EXPECT_EQ(port.Line(), "$Y\r");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(400));
    EXPECT_EQ(port.Line(), "$1\r");
}

TEST_F(DollarSimTest, FaultsCountTheirMatchesAndPreferTheExactCommand) {
    sim.SetFault("$INC", DollarFault::Answer("$N").Skip(1).Times(1));
    sim.SetFault("$B", DollarFault::Answer("$B?"));
    sim.SetFault("$B77", DollarFault::Answer("$B!"));
    sim.SetFault("", DollarFault::Answer("$ALL").Times(1));
    PortTalk port(sim);
    // The catch-all is used up at once; "$INC" then passes once, is refused
    // once, and passes again.
    const std::vector<test::Exchange> script = {
        {"$?N", "$ALL"}, {"$INC", "$Y"},  {"$INC", "$N"}, {"$INC", "$Y"},
        {"$B12", "$B?"}, {"$B77", "$B!"}, {"$?N", "$2"},
    };
    test::RunScript(port, script);
    sim.ClearFaults();
    EXPECT_EQ(port.Ask("$B12\r"), "$B:12");
}

TEST_F(DollarSimTest, AnswersOnlyAPortSetLikeTheInstrumentsLine) {
    struct LineCase {
        const char* name;
        DollarLine line;
        const char* why;
    };
    const std::vector<LineCase> cases = {
        {"rate", {9600, 1, false, false}, "baud 9600"},
        {"stop bits", {4800, 2, false, false}, "2 stop bits"},
        {"RTS/CTS", {4800, 1, true, false}, "RTS/CTS"},
        {"XON/XOFF", {4800, 1, false, true}, "XON/XOFF"},
    };
    size_t mismatches = 0;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        PortTalk port(sim, c.line);
        ASSERT_TRUE(port.ok());
        const size_t before = sim.CommandCount();
        port.Write("$INC\r");
        ASSERT_TRUE(sim.WaitForCommands(before + 1));
        EXPECT_EQ(port.Collect(80), "");
        EXPECT_EQ(sim.LineMismatches(), ++mismatches);
        EXPECT_NE(sim.LastMismatch().find(c.why), std::string::npos) << sim.LastMismatch();
    }
    EXPECT_EQ(sim.Int("count"), 0);
    PortTalk right(sim);
    EXPECT_EQ(right.Ask("$INC\r"), "$Y");
    EXPECT_FALSE(sim.Log().front().lineOk);
    EXPECT_TRUE(sim.Log().back().lineOk);
}

TEST_F(DollarSimTest, AnEchoingPortGetsNoAnswer) {
    PortTalk port(sim);
    termios2 t{};
    ASSERT_EQ(ioctl(port.fd(), TCGETS2, &t), 0);
    t.c_lflag |= ECHO;
    ASSERT_EQ(ioctl(port.fd(), TCSETS2, &t), 0);
    port.Write("$INC\r");
    ASSERT_TRUE(sim.WaitForCommands(1));
    EXPECT_EQ(sim.LineMismatches(), 1u);
    EXPECT_EQ(sim.Int("count"), 0);
    // A lenient instrument answers whatever the port is set to.
    sim.CheckLine(false);
    t.c_lflag &= ~ECHO;
    ASSERT_EQ(ioctl(port.fd(), TCSETS2, &t), 0);
    EXPECT_EQ(port.Ask("$INC\r"), "$Y");
}

TEST_F(DollarSimTest, ARateChangeOfTheInstrumentMovesWhatItAnswers) {
    sim.SetLine({9600});
    PortTalk slow(sim, {4800});
    slow.Write("$INC\r");
    EXPECT_EQ(slow.Collect(150), "");
    PortTalk fast(sim, {9600});
    EXPECT_EQ(fast.Ask("$INC\r"), "$Y");
}

TEST_F(DollarSimTest, UnaskedBytesGoOutAfterQueuedReplies) {
    PortTalk port(sim);
    sim.SetFault("$INC", DollarFault::Late(200));
    port.Write("$INC\r");
    ASSERT_TRUE(sim.WaitForCommands(1));
    sim.Send("$STREAM\r");
    EXPECT_EQ(port.Line(), "$Y\r");
    EXPECT_EQ(port.Line(), "$STREAM\r");
    EXPECT_EQ(sim.Sent(), "$Y\r$STREAM\r");
}

TEST_F(DollarSimTest, AReplyLargerThanThePtyHoldsIsDroppedWhenNobodyReads) {
    sim.SetStallLimitMs(200);
    // Far more than the pty buffers (some 640 KiB on Linux).
    sim.SetFault("$INC", DollarFault::OverLong(2 << 20).Times(1));
    {
        PortTalk port(sim);
        port.Write("$INC\r");
        ASSERT_TRUE(sim.WaitForCommands(1));
        ASSERT_TRUE(sim.WaitIdle(10000));
    }
    EXPECT_GT(sim.DroppedBytes(), 0u);
    EXPECT_LT(sim.Sent().size(), size_t(2 << 20));
    // The instrument goes on answering; the port side drops the old bytes.
    PortTalk port(sim);
    ioctl(port.fd(), TCFLSH, TCIFLUSH);
    EXPECT_EQ(port.Ask("$?N\r"), "$1");
}

TEST(DollarSimStop, ReturnsPromptlyWhateverIsPending) {
    // A reply due in a minute, and one far larger than the pty holds.
    DollarSim sim{Bench()};
    ASSERT_TRUE(sim.Start());
    sim.SetFault("$INC", DollarFault::Late(60000));
    sim.SetFault("$B", DollarFault::OverLong(2 << 20));
    PortTalk port(sim);
    port.Write("$INC\r$B01\r");
    ASSERT_TRUE(sim.WaitForCommands(2));
    auto stopped = std::async(std::launch::async, [&] { sim.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sim.Stop();  // again: nothing left to do
}

TEST(DollarSimStop, StopsBeforeAndWithoutStart) {
    DollarSim never{Bench()};
    never.Stop();
    DollarSim twice{Bench()};
    ASSERT_TRUE(twice.Start());
    EXPECT_FALSE(twice.Start());
    twice.Stop();
    twice.Stop();
}

TEST_F(DollarSimTest, AnOccupiedPortCannotBeTakenByTheProgram) {
    ASSERT_TRUE(sim.OccupyPort());
    auto lockable = [&] {
        const int fd = open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return ok;
    };
    EXPECT_FALSE(lockable());
    sim.FreePort();
    EXPECT_TRUE(lockable());
}

TEST_F(DollarSimTest, ADrivenValueFollowsTheInstrumentClock) {
    sim.UseManualClock(1000);
    sim.Drive("count", [](double ms) { return ms / 100; });
    sim.AdvanceClock(500);
    EXPECT_EQ(sim.Int("count"), 15);
    PortTalk port(sim);
    EXPECT_EQ(port.Ask("$?N\r"), "$15");
    EXPECT_DOUBLE_EQ(sim.InstrumentNowMs(), 1500);
}

TEST(DollarModels, EveryNamedModelStartsAndKnowsItsName) {
    for (const std::string& name : DollarModelNames()) {
        SCOPED_TRACE(name);
        DollarSim sim(name);
        EXPECT_EQ(sim.model().name, name);
        ASSERT_TRUE(sim.Start());
        EXPECT_FALSE(sim.path().empty());
    }
    EXPECT_EQ(DollarModelNames(), (std::vector<std::string>{
                                       "SKD3070", "ZELM", "VORNATIN", "ZANTO", "SKP5050", "SKP5100", "SKO202",
                                       "MORVELIN", "DRAV2600", "GRESK", "Z3150", "KRAN", "SOLKA", "RIZUVI_ZERE", "SKD3083.6", "SKD3083.7", "SKD3083.x-SM", "SKD3084", "SKD3071.x", "VIRKA", "RQ10+", "HVR2010_2100", "BRASKON", "SELKOTE", "ZOV-ARORUZ", "ZOV-ARORUZ#19200", "ZOV-ARORUZ#38400", "PULDO-MOSK", "GANTRO1000", "KORMEL", "BREMO30", "BREMO88",
                                   }));
}

// "#" lines end with LF and are answered with LF; a unit that also takes a
// second line form frames either and ends every reply with its own end.
TEST(DollarFramingTest, HashLinesAndASecondLineForm) {
    DollarModel m;
    m.name = "HASH";
    m.lead = '#';
    m.end = '\n';
    m.unknown = std::nullopt;
    m.commands = {
        {"#FLr", "", [](DollarCall&) -> DollarReply { return std::string("FLr0500"); }},
        {"#FLw", "dddd", [](DollarCall& c) -> DollarReply { return "FLw" + c.arg(); }},
        {"$?L", "", [](DollarCall&) -> DollarReply { return std::string("$ON"); }},
    };
    {
        DollarSim sim(m);
        ASSERT_TRUE(sim.Start());
        PortTalk port(sim);
        port.Write("x#FLr\n#FLw0250\n$?L\r#FL");
        EXPECT_EQ(port.Line(), "FLr0500\n");
        EXPECT_EQ(port.Line(), "FLw0250\n");
        sim.SetFault("#FLr", DollarFault::NoCr());
        port.Write("r\n");
        EXPECT_EQ(port.Collect(150), "FLr0500");
        EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"#FLr", "#FLw0250", "#FLr"}));
        // A "$" line means nothing to a "#"-only unit: noise.
        EXPECT_EQ(sim.Stray(), "x$?L\r");
    }
    m.lead = '$';
    m.end = '\r';
    m.altLead = '#';
    m.altEnd = '\n';
    DollarSim both(m);
    ASSERT_TRUE(both.Start());
    PortTalk port(both);
    EXPECT_EQ(port.Ask("$?L\r"), "$ON");
    EXPECT_EQ(port.Ask("#FLr\n"), "FLr0500");
    port.Write("$?L\n#FLr\r");
    EXPECT_EQ(port.Collect(150), "");
}

}  // namespace
}  // namespace vsim

// What the simulator tells the program's waits (sim/quiet_peers.h): quiet
// for good only when it has taken every byte sent to it, holds nothing back
// for later, and does not talk unasked.
namespace vsim {
namespace {

TEST_F(DollarSimTest, ItIsKnownQuietOnlyWithEverythingTakenAndNothingHeldBack) {
    EXPECT_EQ(QuietPeerMs(sim.path()), kQuietForever) << "nothing sent, nothing to say";
    QuietPeerSent(sim.path(), 5);
    EXPECT_EQ(QuietPeerMs(sim.path()), 0) << "five bytes sent that it has not read";
    PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    port.Write("$INC\r");
    ASSERT_TRUE(sim.WaitForCommands(1));
    ASSERT_TRUE(sim.WaitIdle());
    EXPECT_EQ(QuietPeerMs(sim.path()), kQuietForever) << "the five read and answered";

    // A late reply: quiet until it is due, and a wait that skips moves it
    // up with the line, never past it.
    sim.SetFault("$INC", DollarFault::Late(400).Times(1));
    QuietPeerSent(sim.path(), 5);
    const auto written = std::chrono::steady_clock::now();
    port.Write("$INC\r");
    ASSERT_TRUE(sim.WaitForCommands(2));
    const double held = QuietPeerMs(sim.path());
    EXPECT_GT(held, 0);
    EXPECT_LE(held, 400);
    EXPECT_EQ(QuietPeerSkip(sim.path(), 100), 100);
    EXPECT_LE(QuietPeerMs(sim.path()), held - 100) << "moved ahead with the line";
    EXPECT_LE(QuietPeerSkip(sim.path(), 10000), held - 100) << "only as far as the reply";
    const double due = QuietPeerMs(sim.path());  // the woken unit may have written it already
    EXPECT_TRUE(due == 0 || due == kQuietForever) << "the reply is due: " << due;
    EXPECT_EQ(port.Line(), "$Y\r");
    const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
    EXPECT_LT(tookMs, 350) << "a reply due 400 ms after its command, brought forward";
    ASSERT_TRUE(sim.WaitIdle());
    EXPECT_EQ(QuietPeerMs(sim.path()), kQuietForever);

    EXPECT_EQ(QuietPeerSkip(sim.path(), 50), 50) << "nothing held back: the line holds still";

    sim.Hang();
    EXPECT_EQ(QuietPeerMs(sim.path()), kQuietForever) << "a hung unit says nothing";
    sim.Revive();
    sim.HideSilences();
    EXPECT_EQ(QuietPeerMs(sim.path()), 0) << "hidden for a test that times the waits";
    EXPECT_EQ(QuietPeerSkip(sim.path(), 50), 0);
    const std::string path = sim.path();
    sim.Stop();
    EXPECT_EQ(QuietPeerMs(path), 0) << "gone: nothing is known";
    EXPECT_EQ(QuietPeerSkip(path, 50), 0);
}

TEST(DollarSimQuiet, AUnitThatTalksUnaskedIsNeverKnownQuiet) {
    DollarModel m = Bench();
    m.talksUnasked = true;
    m.tick = [](DollarCall&) {};
    DollarSim sim(m);
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(QuietPeerMs(sim.path()), 0);
    EXPECT_EQ(QuietPeerSkip(sim.path(), 50), 0) << "it keeps its own time";
}

TEST(DollarSimQuietDeathTest, ATickThatTalksWithoutSayingSoStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DollarModel m = Bench();
    m.tick = [](DollarCall& c) { c.Send("$T\r"); };
    EXPECT_DEATH(
        {
            DollarSim sim(m);
            sim.Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        "BENCH sends unasked from its tick");
}

}  // namespace
}  // namespace vsim
