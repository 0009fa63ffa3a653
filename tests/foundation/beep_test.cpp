#include "foundation/beep.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The tones go to a sound output that is not there, as on a build machine:
// Beep then takes its duration and succeeds without a sound.
class BeepTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VELTAR_SOUND_DEVICE")) old_ = old, had_ = true;
        setenv("VELTAR_SOUND_DEVICE", device(), 1);
    }
    void TearDown() override {
        if (had_)
            setenv("VELTAR_SOUND_DEVICE", old_.c_str(), 1);
        else
            unsetenv("VELTAR_SOUND_DEVICE");
    }
    virtual const char* device() const { return "none"; }

private:
    std::string old_;
    bool had_ = false;
};

// ALSA's null PCM takes the samples as a sound card would.
class BeepOnNullDeviceTest : public BeepTest {
protected:
    const char* device() const override { return "null"; }
};

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}


// Returning at once shows as the tone still playing on a thread of its own
// when the call is back: a call that played the tone itself would come back
// with no such thread left. The tones are long enough that no loaded machine
// lets one end between the call's return and the count.
TEST_F(BeepTest, PlayAsyncReturnsAtOnceAndTheThreadEnds) {
    const int before = vtest::ThreadCount();
    EXPECT_EQ(BEEP_PlayAsync(1000, 1000), 1);
    EXPECT_GT(vtest::ThreadCount(), before) << "the tone plays on its own thread";
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 10000));
}

TEST_F(BeepTest, RequestsInQuickSuccessionEachGetAThread) {
    const int before = vtest::ThreadCount();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(BEEP_PlayAsync(2000 + 100 * i, 1000), 1);
    EXPECT_GE(vtest::ThreadCount(), before + 8) << "eight tones at once, none waiting for another";
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 10000));
}

TEST_F(BeepOnNullDeviceTest, PlayAsyncReturnsAtOnceAndTheThreadEnds) {
    const int before = vtest::ThreadCount();
    EXPECT_EQ(BEEP_PlayAsync(440, 1000), 1);
    EXPECT_EQ(BEEP_PlayAsync(880, 1000), 1);
    EXPECT_GE(vtest::ThreadCount(), before + 2) << "both tones on threads of their own";
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 10000));
}

TEST_F(BeepTest, ThreadProcPlaysTheToneAndFreesTheRecord) {
    auto* request = static_cast<BeepRequest*>(std::malloc(sizeof(BeepRequest)));
    ASSERT_NE(request, nullptr);
    request->frequency = 1500;
    request->duration = 20;
    const auto start = Clock::now();
    EXPECT_EQ(BEEP_ThreadProc(request), 0u);  // a leak here is reported by the sanitizer
    EXPECT_GE(ElapsedMs(start), 20);
    EXPECT_EQ(BEEP_ThreadProc(nullptr), 0u);
}

TEST_F(BeepTest, PatternsTakeTheirTonesAndPauses) {
    // Both patterns at once, so the test takes as long as the longer one.
    long alarmMs = 0, risingMs = 0;
    std::thread alarm([&] {
        const auto start = Clock::now();
        BEEP_TripleAlarm(nullptr);
        alarmMs = ElapsedMs(start);
    });
    std::thread rising([&] {
        const auto start = Clock::now();
        BEEP_RisingTriple(nullptr);
        risingMs = ElapsedMs(start);
    });
    alarm.join();
    rising.join();
    EXPECT_GE(alarmMs, 3 * 200 + 2 * 200);
    EXPECT_LT(alarmMs, 3000);
    EXPECT_GE(risingMs, 100 + 150 + 200 + 2 * 50);
    EXPECT_LT(risingMs, 2500);
}

}  // namespace
