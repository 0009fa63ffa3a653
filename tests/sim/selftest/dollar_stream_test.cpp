// The simulated streaming detectors against their protocol: SKD3083.6 and
// SKD3083.7 send their readings unasked, one CR line each.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;

// A streamer held silent until the test lets it go, on the test's clock.
class StreamTest : public ::testing::Test {
protected:
    // The initialisers run in the order the members are declared. Prepare() needs a constructed
    // sim, and has to silence the stream and stop the clock before Start(), or the unit could send
    // lines before the test has set its values.
    explicit StreamTest(std::string_view model) : sim(model), started(Prepare()) {}
    bool Prepare() {
        sim.Set("streaming", 0);
        sim.UseManualClock(0);
        return sim.Start();
    }
    void SetUp() override {
        // ASSERT_ macros return from the function they stand in, which a constructor does not
        // allow, so the result of the start is kept in a member and checked here.
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    std::vector<std::string> Lines(size_t n) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) out.push_back(port.Line());
        return out;
    }
    // Keep this order: the port opens the path of a simulator that has already been started, so it
    // must come after "started", whose initialiser starts it.
    DollarSim sim;
    bool started;
    PortTalk port{sim};
};

class Skd3083_6Test : public StreamTest {
protected:
    Skd3083_6Test() : StreamTest("SKD3083.6") {}
};

TEST_F(Skd3083_6Test, SendsOneLinePerCellAndTheReferenceEveryPeriod) {
    sim.Set("a", 1.5);
    // The sign takes the place of the first digit, so the number stays nine characters wide:
    // 0001.5000 and -000.0125. The value for "d" is rounded to four decimals, 1234.5679.
    sim.Set("b", -0.0125);
    sim.Set("d", 1234.56789);
    sim.Set("streaming", 1);
    // Moving the clock by nothing still lets a round that is due now go out.
    sim.AdvanceClock(0);
    EXPECT_EQ(Lines(5), (std::vector<std::string>{"A10001.5000\r", "A2-000.0125\r", "A30000.0000\r",
                                                  "A41234.5679\r", "AR0512.5000\r"}));
    sim.Set("state", 1);
    // With 2, every second round carries the reference: the first round had it, the one at 200 ms
    // has only four lines, and the one at 400 ms ends with "UR" again. That makes the three rounds
    // counted below.
    sim.Set("ref_every", 2);
    sim.AdvanceClock(199);
    EXPECT_EQ(port.Collect(100), "");
    sim.AdvanceClock(1);
    EXPECT_EQ(Lines(4), (std::vector<std::string>{"U10001.5000\r", "U2-000.0125\r", "U30000.0000\r",
                                                  "U41234.5679\r"}));
    sim.AdvanceClock(200);
    EXPECT_EQ(Lines(5).back(), "UR0512.5000\r");
    EXPECT_EQ(sim.Int("rounds"), 3);
    // It takes no commands: whatever comes is only recorded.
    port.Write("$?IT\r");
    EXPECT_EQ(port.Collect(100), "");
    EXPECT_EQ(sim.Received(), "$?IT\r");
}

TEST_F(Skd3083_6Test, StallsBadLinesAndSplitLinesOnRequest) {
    // The faults before the stream: from its switch on, the detector's own
    // thread may send the round due now at any moment.
    sim.Set("bad_lines", 2);
    sim.Set("split_lines", 1);
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    // The two bad lines replace those of cells 1 and 2 and name a cell 5, which the unit does not
    // have; the round still has five lines.
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"A50000.0000\r", "A50000.0000\r", "A30000.0000\r"}));
    // Takes the last two lines of the round, so that the log holds all five, each in two writes:
    // ten in all.
    Lines(2);
    const std::vector<std::string> writes = sim.Writes();
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes[0], "A500");
    EXPECT_EQ(writes[1], "00.0000\r");
    // A stall: nothing more, however long; then it goes on from now.
    sim.Set("streaming", 0);
    sim.AdvanceClock(5000);
    EXPECT_EQ(port.Collect(100), "");
    sim.Set("streaming", 1);
    sim.Set("split_lines", 0);
    // The stall lasted 25 periods of 200 ms, yet just one round follows: missed rounds are not
    // made up.
    sim.AdvanceClock(0);
    EXPECT_EQ(Lines(5).size(), 5u);
    EXPECT_EQ(port.Collect(100), "");
}

TEST_F(Skd3083_6Test, ShortLinesAndARunWithoutCrOnRequest) {
    sim.Set("a", 2);
    sim.Set("short_lines", 1);
    sim.Set("junk_bytes", 1100);
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    // Read by count, because the run has no CR: Line() would return it joined to the "A12" behind
    // it.
    const std::string junk = port.Read(1100);
    EXPECT_EQ(junk, std::string(1100, 'J'));
    EXPECT_EQ(port.Line(), "A12\r");
    EXPECT_EQ(port.Line(), "A20000.0000\r");
}

TEST_F(Skd3083_6Test, APortAtAnotherRateHearsNoise) {
    // Line settings belong to the terminal, not to the descriptor, so the rate set here, after the
    // fixture's port was opened, is the one the unit finds.
    PortTalk fast(sim, {19200});
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    const std::string bytes = fast.Collect(200);
    ASSERT_FALSE(bytes.empty());
    for (unsigned char b : bytes) EXPECT_GE(b, 0x80u);
}

class Skd3083_7Test : public StreamTest {
protected:
    Skd3083_7Test() : StreamTest("SKD3083.7") {}
};

TEST_F(Skd3083_7Test, SendsWholeNumbersWithItsOwnStateLetters) {
    sim.Set("c", 123);
    sim.Set("a", -45);
    sim.Set("state", 2);
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    // Six characters without decimals, the sign again counted in: -45 gives -00045.
    EXPECT_EQ(Lines(5), (std::vector<std::string>{"U1-00045\r", "U2000000\r", "U3000123\r", "U4000000\r",
                                                  "UR000513\r"}));
    // The letters differ between the models: state 1 is "A" here but "U" on the SKD3083.6. Reading
    // all five lines leaves the next pass to start on a fresh round.
    for (const auto& [state, letter] : std::vector<std::pair<int, char>>{{0, 'X'}, {1, 'A'}, {3, 'Z'}}) {
        sim.Set("state", state);
        sim.AdvanceClock(200);
        EXPECT_EQ(Lines(5)[0][0], letter);
    }
}

class StarterTest : public StreamTest {
protected:
    StarterTest() : StreamTest("SKD3083.x-SM") {}
};

TEST_F(StarterTest, SendsEightByteFramesWithItsMillisecondCounter) {
    sim.AdvanceClock(250);  // held silent until now: starts from here
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    // Frames are due every 5 ms from 250, so these 4 ms bring no second one. The two hex digits
    // after "*G" are the low byte of the time the frame was due, not of the clock when it is sent:
    // 250 is FA; at 259 the frame due at 255 says FF; 260 wraps to 04.
    sim.AdvanceClock(4);
    EXPECT_EQ(port.Read(8), "*GFA2" "00\r");
    sim.Set("inputs", 1);
    sim.AdvanceClock(5);
    EXPECT_EQ(port.Read(8), "*GFF2" "08\r");
    sim.Set("inputs", 3);
    sim.Set("state", 4);
    sim.AdvanceClock(5);
    // Behind the counter come the state digit and the inputs times eight in hex: 1 gives 08, 3
    // gives 18 and 2 gives 10.
    EXPECT_EQ(port.Read(8), "*G044" "18\r");
    sim.Set("inputs", 2);
    sim.AdvanceClock(15);
    // The clock goes from 264 to 279, past 265, 270 and 275; each frame carries its own time, 09,
    // 0E and 13.
    EXPECT_EQ(port.Read(24), "*G094" "10\r*G0E4" "10\r*G134" "10\r");
    EXPECT_EQ(sim.Int("frames"), 6);
}

TEST_F(StarterTest, FramesOfBadLengthOrOtherTypeAndStalls) {
    sim.Set("bad_frames", 1);  // before the stream, which may send at once
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    EXPECT_EQ(port.Read(7), "*G0020\r");
    // Can be set while streaming, since no frame falls due until the clock moves.
    sim.Set("long_frames", 1);
    sim.AdvanceClock(5);
    EXPECT_EQ(port.Read(9), "*G05200" "0\r");
    sim.Set("other_frames", 1);
    sim.AdvanceClock(5);
    // The "*S" frame is extra: it goes ahead of the regular one and shows the same counter, 0A for
    // 10 ms.
    EXPECT_EQ(port.Read(16), "*S0A200\r*G0A2" "00\r");
    sim.Set("streaming", 0);
    sim.AdvanceClock(20000);
    EXPECT_EQ(port.Collect(100), "");
}

TEST_F(StarterTest, APortAtTheDetectorsRateHearsNoise) {
    PortTalk slow(sim, {9600});
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    const std::string bytes = slow.Collect(200);
    ASSERT_FALSE(bytes.empty());
    // Without a "*" in the noise, a reader finds no start of a frame.
    EXPECT_EQ(bytes.find('*'), std::string::npos);
}

}  // namespace
}  // namespace vsim
