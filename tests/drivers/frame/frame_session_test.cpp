// The frame session of both protocols over a loopback link whose far end
// scripts the bytes: replies reach the request that waits for them whatever
// the module streams around them, unasked frames and skipped bytes reach the
// driver, a status reply, another sequence or silence give their results,
// and a silent module ends the thread on the rule clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_session.h"
#include "drivers/frame/byte_peer.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_session.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "sim/netmod/module_sim.h"

using vsim::netmod::Proto;

namespace {

struct Family {
    const char* name;
    Proto proto;
    int (*initLink)(CommLink*);
    uint16_t requestMagic;
    uint16_t replyMagic;
    int (*start)(DeviceContext*, DRV_FrameSession**, const DRV_SessionHooks&);
    int (*transact)(DeviceContext*, DRV_FrameSession*, uint16_t, const void*, uint16_t, void*, uint32_t, uint16_t*);
};

const Family kFamilies[] = {
    {"A", Proto::A, DLA_InitLink, DLA_MAGIC_REQ, DLA_MAGIC_REPLY, DLA_SessionStart, DLA_SessionTransact},
    {"B", Proto::B, DLB_InitLink, DLB_MAGIC_REQ, DLB_MAGIC_REPLY, DLB_SessionStart, DLB_SessionTransact},
};

// What the hooks saw; one session at a time.
struct Seen {
    std::mutex lock;
    std::vector<uint16_t> unasked;  // their command words
    uint32_t packets = 0;
    uint32_t lost = 0;
} g_seen;

void Reset() {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    g_seen.unasked.clear();
    g_seen.packets = g_seen.lost = 0;
}

const Family* g_family = nullptr;

DRV_SessionHooks Hooks() {
    DRV_SessionHooks h;
    h.unasked = [](DeviceContext*, const uint8_t* frame, uint32_t, double) {
        const uint16_t cmd = g_family->proto == Proto::A ? DLA_ParseHeader(frame).cmd : DLB_ParseHeader(frame).cmd;
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.unasked.push_back(cmd);
    };
    h.counted = [](DeviceContext*, uint32_t packets, uint32_t lost) {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.packets = packets;
        g_seen.lost = lost;
    };
    return h;
}

template <class F>
bool WaitFor(F done, double limitMs = 2000) {
    const double t0 = CLK_NowMs();
    while (!done()) {
        if (CLK_NowMs() - t0 > limitMs) return false;
        Sleep(1);
    }
    return true;
}

class Session : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        g_family = &GetParam();
        Reset();
    }
    void TearDown() override {
        EXPECT_EQ(DRV_SessionStop(d.dev.get(), &session, 5000), 0);
        EXPECT_EQ(session, nullptr);
        DRV_SetTimeScale(1.0);
    }
    std::string Frame(uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data = "") const {
        return vsim::netmod::Encode(GetParam().proto, magic, seq, cmd, data);
    }
    std::string Reply(uint16_t seq, uint16_t cmd, const std::string& data = "") const {
        return Frame(GetParam().replyMagic, seq, cmd, data);
    }
    std::string Request(uint16_t seq, uint16_t cmd, const std::string& data = "") const {
        return Frame(GetParam().requestMagic, seq, cmd, data);
    }
    void Start(DRV_SessionHooks hooks = Hooks()) { ASSERT_EQ(GetParam().start(d.dev.get(), &session, hooks), 0); }
    // The reply's data (at most 8 bytes) land in `reply`.
    int Transact(uint16_t cmd, const std::string& data, uint16_t* replyLen = nullptr) {
        reply.assign(8, '\xEE');
        return GetParam().transact(d.dev.get(), session, cmd, data.data(), static_cast<uint16_t>(data.size()),
                                   reply.data(), 8, replyLen);
    }
    std::string reply;

    ftest::PeerDevice d{GetParam().initLink, 1, 0};
    DRV_FrameSession* session = nullptr;
};

}  // namespace

TEST_P(Session, RepliesReachTheRequestAndEverythingElseTheDriver) {
    Start();
    ASSERT_TRUE(DRV_SessionRunning(session));
    const std::string data("\x00\x00\x00\x07", 4);
    // Before the reply: a stream frame and bytes that belong to no frame.
    d.peer.Script(12 + 4, Reply(9, 290, std::string(24, '\x01')) + "\x01\x02\x03" + Reply(0, 0x30, data));
    uint16_t got = 0;
    ASSERT_EQ(Transact(0x30, std::string("\x00\x00\x00\x05", 4), &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(reply, data + "\xEE\xEE\xEE\xEE");  // as sent, big-endian data staying so
    EXPECT_EQ(d.peer.Received(), Request(0, 0x30, std::string("\x00\x00\x00\x05", 4)));
    EXPECT_EQ(d.dev->frameSeq, 1u);
    // A reply longer than the caller's room is cut to it.
    d.peer.Script(12, Reply(1, 0x32, "0123456789"));
    ASSERT_EQ(Transact(0x32, "", &got), 0);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(reply, "01234567");
    // Unasked frames between requests go to the driver too.
    d.peer.Send(Reply(10, 290, std::string(24, '\x02')));
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        return g_seen.unasked.size() == 2 && g_seen.packets == 4;
    }));
    std::lock_guard<std::mutex> hold(g_seen.lock);
    EXPECT_EQ(g_seen.unasked, (std::vector<uint16_t>{290, 290}));
    EXPECT_EQ(g_seen.lost, 3u);
    EXPECT_EQ(d.link()->errors, 0u);
}

TEST_P(Session, ReplyResults) {
    struct Case {
        const char* name;
        std::string reply;  // to a request with sequence `seq`
        int want;
        uint32_t errorsAfter;
    };
    const auto Spoilt = [](std::string frame) {
        frame[frame.size() - 1] ^= 0x55;  // the CRC
        return frame;
    };
    // A spoilt or missing reply ends the wait once the thread has taken in
    // all a peer known to say nothing more sent.
    drvtest::UseQuietPeers();
    d.peer.TellSilences();
    Start();
    for (uint16_t seq = 0; seq < 5; ++seq) {
        const Case cases[] = {
            {"echo", Reply(seq, 0x30), 0, 0},
            {"status", Reply(seq, 0x8006), ERROR_INVALID_OPERATION, 0},
            {"other sequence", Reply(static_cast<uint16_t>(seq + 7), 0x30), ERROR_INVALID_BLOCK, 0},
            {"spoilt", Spoilt(Reply(seq, 0x30)), ERROR_TIMEOUT, 1},
            {"silent", "", ERROR_TIMEOUT, 2},
        };
        const Case& c = cases[seq];
        d.peer.Script(12, c.reply);
        EXPECT_EQ(Transact(0x30, ""), c.want) << c.name;
        EXPECT_EQ(d.link()->errors, c.errorsAfter) << c.name;
        EXPECT_EQ(reply, std::string(8, '\xEE')) << c.name;  // nothing handed out but on success
    }
    // Data a caller says it has but does not give.
    EXPECT_EQ(GetParam().transact(d.dev.get(), session, 0x30, nullptr, 4, nullptr, 0, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetParam().transact(nullptr, session, 0x30, nullptr, 0, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);
}

TEST_P(Session, WithoutTheThreadTheLibraryTransacts) {
    const std::string data("\x00\x00\x00\x05", 4);
    d.peer.Script(16, Reply(0, 0x31, data));
    uint16_t got = 0;
    EXPECT_EQ(Transact(0x31, data, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(reply.substr(0, 4), data);
    EXPECT_EQ(d.peer.Received(), Request(0, 0x31, data));
    EXPECT_EQ(GetParam().transact(d.dev.get(), nullptr, 0x30, nullptr, 4, nullptr, 0, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_P(Session, SilenceEndsTheThreadAndMarksTheLink) {
    DRV_SetTimeScale(0.01);  // 15 s of silence in 150 ms
    // The silence passes on a rule clock that the test moves on, a third of
    // it at a time: the thread may end only once the whole silence passed
    // on that clock, however slow the machine.
    drvtest::StillClock clock;
    DRV_SessionHooks hooks = Hooks();
    hooks.silenceMs = 15000;
    ASSERT_TRUE(DRV_AllocParams(d.dev.get(), 1));  // a failed stream marks a device with records
    Start(hooks);
    const double t0 = DRV_NowMs();
    // The thread writes the counter as a whole word.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (std::atomic_ref<uint32_t>(d.link()->errors).load() == 10000u) return true;
            clock.Advance(DRV_Ms(5000));
            return false;
        },
        3000));
    EXPECT_GT(DRV_NowMs() - t0, 100.0);
}

INSTANTIATE_TEST_SUITE_P(Frames, Session, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });
