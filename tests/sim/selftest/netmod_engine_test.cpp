// The module engine under every model: the same module on its pty and on a
// loopback port, the line check of the pty, the reply and stream faults,
// the output stall, the module clock and the records.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sim/netmod/module_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// A module that pushes a numbered packet (cmd 0x0144, u32 counter) every
// period of its clock from Go() on, as the streaming models do once asked.
class Ticker : public ModuleSim {
public:
    explicit Ticker(Proto p, double periodMs = 20) : ModuleSim(p), period_(periodMs) {}
    // Stopped here while OnTickLocked and the members of this class still exist. Left to the base
    // destructor, a tick could come after they are gone.
    ~Ticker() override { Stop(); }
    void Go() {
        // The tick reads next_ under the module's lock, so it is set under the same lock.
        auto hold = Locked();
        next_ = NowLocked();
    }

protected:
    void OnTickLocked(double now) override {
        // A negative time means that Go() has not been called, and nothing is pushed however far
        // the clock moves.
        if (next_ < 0) return;
        // The loop makes up for each period passed since the last tick: a single step of 100 ms at
        // a period of 20 gives five packets. The period must be above zero, or the loop would not
        // end.
        while (next_ <= now) {
            std::string d;
            PutNum(proto(), d, counter_++, 4);
            // The counter was raised while writing the data, so the header number is one ahead of
            // it: the first packet carries 0 in its data and 1 in its header. The header keeps the
            // low 16 bits alone.
            PushLocked(0x0144, d, uint16_t(counter_));
            // The next time is counted from the last due time and not from now, so coarse clock
            // steps do not shift the rhythm.
            next_ += period_;
        }
    }

private:
    double period_;
    double next_ = -1;
    uint32_t counter_ = 0;
};

enum class Carrier { Tcp, Pty };

struct Way {
    Proto proto;
    Carrier carrier;
};

class EveryWay : public ::testing::TestWithParam<Way> {
protected:
    bool Start(ModuleSim& m) {
        return GetParam().carrier == Carrier::Tcp ? m.Start("127.0.0.2", 0) : m.StartPty(115200);
    }
};

TEST_P(EveryWay, ServiceCommandsAnswerAlikeOnThePtyAndTheLoopback) {
    const Proto p = GetParam().proto;
    ModuleSim m(p);
    m.SetAdvSpec("ADV");
    ASSERT_TRUE(Start(m));
    FrameTalk talk(m);
    ASSERT_TRUE(talk.ok());
    const Frame r = talk.Ask(4, "", 7);
    EXPECT_TRUE(r.crcOk) << Hex(r.bytes);
    EXPECT_EQ(r.seq, 7);
    // The text is filled up with zero bytes to a fixed 20: 3 letters and 17 zeros.
    EXPECT_EQ(r.data, std::string("ADV") + std::string(17, '\0'));
    EXPECT_EQ(talk.Ask(0x0777).cmd, kStatusInvalid);
    // The unknown command was refused but is still recorded, in the order of arrival.
    EXPECT_EQ(m.Commands(), (std::vector<uint16_t>{4, 0x0777}));
    EXPECT_EQ(m.Count(4), 1u);
    const std::vector<Heard> log = m.Log();
    ASSERT_EQ(log.size(), 2u);
    // A TCP connection has no line rate, so its entries show 0; on the pty the rate of the port is
    // noted.
    EXPECT_EQ(log[0].baud, GetParam().carrier == Carrier::Pty ? 115200u : 0u);
    EXPECT_EQ(m.Received(), log[0].frame.bytes + log[1].frame.bytes);
}

TEST_P(EveryWay, PushedFramesGoOutOnTheModuleClock) {
    Ticker m(GetParam().proto, 20);
    m.UseManualClock(0);
    ASSERT_TRUE(Start(m));
    FrameTalk talk(m);
    ASSERT_TRUE(talk.ok());
    m.Go();
    // A step of zero still runs the tick, and the packet due at this very moment goes out.
    m.AdvanceClock(0);
    EXPECT_EQ(talk.Drain().size(), 1u);  // the first packet falls due at once
    m.AdvanceClock(100);
    std::vector<Frame> got = talk.Drain();
    // The packets of 20, 40, 60, 80 and 100 ms; the one of 0 ms was taken above.
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(GetNum(GetParam().proto, got[i].data, 0, 4), GetNum(GetParam().proto, got[i - 1].data, 0, 4) + 1);
    EXPECT_EQ(got.back().cmd, 0x0144);
}

INSTANTIATE_TEST_SUITE_P(Netmod, EveryWay,
                         ::testing::Values(Way{Proto::A, Carrier::Tcp}, Way{Proto::A, Carrier::Pty},
                                           Way{Proto::B, Carrier::Tcp}, Way{Proto::B, Carrier::Pty}),
                         [](const auto& info) {
                             return std::string(info.param.proto == Proto::A ? "A" : "B") +
                                    (info.param.carrier == Carrier::Tcp ? "Tcp" : "Pty");
                         });

TEST(NetmodPty, OnlyAPortAtTheModulesRateIsHeardAndItsRatesAreKept) {
    ModuleSim m(Proto::A);
    ASSERT_TRUE(m.StartPty(921600));
    test::ExpectDeafAt(m, {115200, 230400}, 6);
    FrameTalk right(m, 921600);
    EXPECT_EQ(right.Ask(6).cmd, 6);
    // The rates at which nothing was heard are kept as well, in the order in which they were
    // tried.
    EXPECT_EQ(m.PortRates(), (std::vector<unsigned>{115200, 230400, 921600}));
    // Mismatches are counted in bytes. A frame of this protocol without data is 12 bytes long, and
    // two such requests at wrong rates make 24.
    EXPECT_EQ(m.LineMismatches(), 24u);
    EXPECT_EQ(m.RequestCount(), 1u);
}

TEST(NetmodPty, PushedFramesReachAPortAtAnotherRateAsNoise) {
    Ticker m(Proto::A, 10);
    m.UseManualClock(0);
    ASSERT_TRUE(m.StartPty(57600));
    FrameTalk wrong(m, 9600);
    m.Go();
    m.AdvanceClock(30);
    const std::string noise = wrong.DrainRaw();
    // Packets fall due at 0, 10, 20 and 30 ms, and each is 12 bytes of frame around 4 of data. The
    // noise keeps the length of what was sent, but every byte has its top bit set.
    ASSERT_EQ(noise.size(), 4u * 16u);
    for (unsigned char c : noise) EXPECT_GE(c, 0x80);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.Start("127.0.0.2", 0)); }
    ModuleSim m{Proto::B};
};

TEST_F(Faults, ReplyFaultsLieAboutTheDataInAWellFormedFrame) {
    // The length 4 is given because the data begins with a zero byte. The first two bytes serve as
    // a count of 3 for the case that falsifies it.
    m.On(0x0300, [](const Frame&) -> std::optional<Reply> { return Reply::Data(std::string("\x00\x03\xAA\xBB", 4)); });
    struct Case {
        const char* name;
        FrameFault fault;
        std::string data;
        uint16_t cmd = 0x0300;
    };
    // The count case overwrites bytes 0 and 1, high byte first, so 3 becomes 9 while the data
    // stays as long as it was. The patch at offset 5 lies beyond the four bytes, and the gap at
    // offset 4 is filled with zero.
    const Case cases[] = {
        {"short data", FrameFault::ShortData(1), std::string("\x00", 1)},
        {"extra data", FrameFault::ExtraData("ZZ"), std::string("\x00\x03\xAA\xBBZZ", 6)},
        {"count lies", FrameFault::PatchNum(0, 9, 2), std::string("\x00\x09\xAA\xBB", 4)},
        {"patch past the end", FrameFault::Patch(5, "Q"), std::string("\x00\x03\xAA\xBB\x00Q", 6)},
        {"another command", FrameFault::Command(0x0302), std::string("\x00\x03\xAA\xBB", 4), 0x0302},
    };
    FrameTalk talk(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.SetFault(0x0300, FrameFault(c.fault).Times(1));
        talk.Request(0x0300);
        // Next takes whatever frame comes, since one of the cases answers under a command that was
        // not asked for.
        const Frame r = talk.Next();
        // The CRC is made after the data has been changed, so it holds, and the lie can be found
        // in the contents alone.
        EXPECT_TRUE(r.crcOk);
        EXPECT_EQ(r.cmd, c.cmd);
        EXPECT_EQ(Hex(r.data), Hex(c.data));
    }
}

TEST_F(Faults, GarbledAndCombinedFaultsSpoilTheBytes) {
    FrameTalk talk(m);
    m.SetFault(6, FrameFault::Garbled().Times(1));
    talk.Request(6);
    // Waits until the module has taken the request, so the drain does not run before there is
    // anything to answer.
    ASSERT_TRUE(m.WaitForRequests(1));
    const std::string noise = talk.DrainRaw();
    ASSERT_EQ(noise.size(), 32u);
    for (unsigned char c : noise) EXPECT_GE(c, 0x80);
    // Both faults act on the same reply: it comes late and its CRC is wrong. Times(1) stands at
    // the end and covers the pair.
    m.SetFault(6, FrameFault::Late(100).And(FrameFault::BadCrc()).Times(1));
    const double asked = m.RealNowMs();
    talk.Request(6);
    ASSERT_TRUE(m.WaitForRequests(2));
    const std::vector<Frame> late = talk.Drain();
    EXPECT_GE(m.RealNowMs() - asked, 100);
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(late[0].bytes.size(), 32u);
    EXPECT_FALSE(late[0].crcOk);
}

TEST(NetmodStream, StreamFaultsDropSpoilOrCutPushedFrames) {
    Ticker m(Proto::A, 10);
    m.UseManualClock(0);
    ASSERT_TRUE(m.Start("127.0.0.2", 0));
    FrameTalk talk(m);
    // A TCP connect can succeed before the other side has accepted it. Packets pushed before that
    // would have no connection to go to, and the counts below would be short.
    ASSERT_TRUE(m.WaitOpen(1));
    m.SetStreamFault(0x0144, FrameFault::Silent().Times(2));
    m.Go();
    m.AdvanceClock(40);
    std::vector<Frame> got = talk.Drain();
    // Five packets fell due (0 .. 40 ms); the first two never left.
    ASSERT_EQ(got.size(), 3u);
    // Dropped packets still used up the numbers 0 and 1, so the first one seen carries 2.
    EXPECT_EQ(GetLe(got.front().data, 0, 4), 2u);
    m.SetStreamFault(0x0144, FrameFault::BadCrc().Times(1));
    m.AdvanceClock(10);
    got = talk.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].crcOk);
    m.SetStreamFault(0x0144, FrameFault::ResetAfter(6).Times(1));
    m.AdvanceClock(10);
    // The frame is cut after 6 bytes and the connection is reset, so the receiver holds a piece
    // that will not be completed.
    EXPECT_EQ(talk.DrainRaw().size(), 6u);
    talk.Raw(5000);  // returns as soon as the reset is seen
    EXPECT_TRUE(talk.Ended());
    // The module has noticed the end too and counts no open connection.
    EXPECT_TRUE(m.WaitOpen(0));
}

TEST(NetmodStream, AStallHoldsTheOutputOrDropsIt) {
    Ticker m(Proto::B, 10);
    m.UseManualClock(0);
    ASSERT_TRUE(m.Start("127.0.0.2", 0));
    FrameTalk talk(m);
    ASSERT_TRUE(m.WaitOpen(1));
    m.Go();
    m.AdvanceClock(0);
    // Takes the packet due at the start, so the bursts below hold just what the later steps make.
    ASSERT_EQ(talk.Drain().size(), 1u);
    // Held: what falls due comes at once when the stall is over, in order.
    double stalled = m.RealNowMs();
    m.StallOutput(60);
    m.AdvanceClock(200);
    const std::vector<Frame> burst = talk.Drain();
    EXPECT_GE(m.RealNowMs() - stalled, 60);
    // 200 ms at a period of 10 make 20 packets. The loop below checks that they left in the order
    // they were made, with none lost.
    ASSERT_EQ(burst.size(), 20u);
    for (size_t i = 1; i < burst.size(); ++i) EXPECT_EQ(GetBe(burst[i].data, 0, 4), GetBe(burst[i - 1].data, 0, 4) + 1);
    // Dropped: the packets made during the stall are gone, the counter jumps.
    m.StallOutput(60, true);
    stalled = m.RealNowMs();  // read after: the stall is surely over 60 ms from here
    m.AdvanceClock(200);
    EXPECT_TRUE(talk.Drain().empty());
    // Sleeps for what is left of 61 ms since the stall was set, just past its 60. If that time has
    // already gone by, the duration is negative and the call returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(61) -
                                std::chrono::duration<double, std::milli>(m.RealNowMs() - stalled));
    m.AdvanceClock(10);
    const std::vector<Frame> after = talk.Drain();
    ASSERT_EQ(after.size(), 1u);
    // Twenty packets were made and dropped during the stall and one more was made after it, so the
    // counter is 21 further on.
    EXPECT_EQ(GetBe(after.front().data, 0, 4), GetBe(burst.back().data, 0, 4) + 21);
}

TEST(NetmodClock, RunsScaledOrUnderTheTestsHand) {
    ModuleSim m(Proto::B);
    m.UseManualClock(1000);
    EXPECT_EQ(m.ModuleNowMs(), 1000);
    m.AdvanceClock(250);
    EXPECT_EQ(m.ModuleNowMs(), 1250);
    // Ends the manual control: the module's time now runs by itself, 50 ms for each real one.
    m.SetClockScale(50);
    // Real time read on both sides of each module reading bounds the
    // module's time however the thread is held up between the readings.
    const double before0 = m.RealNowMs(), mod0 = m.ModuleNowMs(), after0 = m.RealNowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double before1 = m.RealNowMs(), mod1 = m.ModuleNowMs(), after1 = m.RealNowMs();
    // The inner real readings give the shortest time that can have passed and the outer ones the
    // longest. With 10 ms between them the module must have moved at least 500 ms; 1e-6 allows for
    // rounding.
    EXPECT_GE(mod1 - mod0, (before1 - after0) * 50 - 1e-6);
    EXPECT_LE(mod1 - mod0, (after1 - before0) * 50 + 1e-6);
    // A sleep lasts at least as long as asked, so this bound holds whatever the readings were and
    // would catch a clock that stands still.
    EXPECT_GT(mod1 - mod0, 10 * 50 - 1e-6);
}

}  // namespace
}  // namespace vsim::netmod
