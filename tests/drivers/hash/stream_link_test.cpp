// The streaming "#" link: the line splitter and the line checksum on bytes of
// the test's own, then the reader and the locked transaction on a context of
// the test's own (two statistics records and a dispatcher that keeps what it
// gets) against the simulated VIVO7000, which streams while it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/stream_link.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"

namespace {

// ---- Lines and checksums ---------------------------------------------------------------------

std::vector<std::string> Split(const std::string& bytes, SlnkScan* scan) {
    std::vector<std::string> lines;
    *scan = SLNK_SplitLines(
        bytes.data(), static_cast<uint32_t>(bytes.size()),
        [](void* out, const char* line, uint32_t n) { static_cast<std::vector<std::string>*>(out)->emplace_back(line, n); },
        &lines);
    return lines;
}

TEST(StreamLines, SplitterCountsLinesFragmentsAndKeepsTheTail) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        uint32_t fragments, consumed;
    };
    const Case cases[] = {
        {"one line", "CDrA0\n", {"CDrA0\n"}, 0, 6},
        {"CR LF between lines", "RXs1\n\r\nSTs0\n", {"RXs1\n", "STs0\n"}, 2, 12},
        {"three bytes are a fragment", "ab\nabc\n", {"abc\n"}, 3, 7},
        {"lone LFs", "\n\n\n", {}, 3, 3},
        {"unfinished tail kept", "RXs1\nRXs2:12", {"RXs1\n"}, 0, 5},
        {"nothing whole", "RXs300:A", {}, 0, 0},
        {"NUL inside a line", std::string("AB\0C\n", 5), {std::string("AB\0C\n", 5)}, 0, 5},
    };
    for (const Case& c : cases) {
        SlnkScan scan;
        EXPECT_EQ(Split(c.bytes, &scan), c.lines) << c.name;
        EXPECT_EQ(scan.lines, c.lines.size()) << c.name;
        EXPECT_EQ(scan.fragments, c.fragments) << c.name;
        EXPECT_EQ(scan.consumed, c.consumed) << c.name;
    }
}

TEST(StreamLines, ChecksumIsTheByteSumInFourHexDigits) {
    struct Case {
        std::string line;  // span, separator, sum
        uint32_t span;
        int ok;
    };
    // "A" + "B" = 0x41 + 0x42 = 0x83.
    const Case cases[] = {
        {"AB:0083", 2, 1},
        {"AB:0083\n", 2, 1},
        {"AB:83", 2, 1},       // fewer digits read as far as they go
        {"AB:0084", 2, 0},
        {"AB:00", 2, 0},
        {"ab:00C3", 2, 1},
        {"ab:00c3", 2, 1},     // either case
        {":0000", 0, 1},       // an empty span sums to 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SLNK_LineSumOk(c.line.c_str(), c.span), c.ok) << c.line;
    }
    // The sum wraps at 65536: 600 x 0xFF = 153000 = 2 x 65536 + 21928 (0x55A8).
    EXPECT_EQ(SLNK_LineSumOk((std::string(600, '\xFF') + ":55A8").c_str(), 600), 1);
    EXPECT_EQ(SLNK_LineSumOk((std::string(600, '\xFF') + ":5DA2").c_str(), 600), 0);
    EXPECT_EQ(SLNK_LineSumOk(nullptr, 0), 0);
}

// ---- A context of the test's own on the simulated detector -----------------------------------

enum { TOTAL = 0, LOST, PARAM_COUNT };

struct Seen {
    std::mutex m;
    std::vector<std::string> lines;
    int keepAlives = 0;
    void Add(const char* line, uint32_t n) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(line, n);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m);
        lines.clear();
        keepAlives = 0;
    }
};
Seen g_seen;

int Dispatch(DeviceContext*, const char* line, uint32_t n) {
    g_seen.Add(line, n);
    return 0;
}
int KeepAlive(DeviceContext*, int) {
    std::lock_guard<std::mutex> lock(g_seen.m);
    ++g_seen.keepAlives;
    return 0;
}

const SlnkHooks kHooks = {.dispatch = Dispatch, .totalRecord = TOTAL, .lostRecord = LOST, .action = KeepAlive};

int CreateProbe(DeviceContext* dev, int) {
    const DRV_ParamRow rows[PARAM_COUNT] = {
        {.name = L"Total packets", .flags = DPF_RECORDED, .type = DVT_UINT},
        {.name = L"Lost packets", .flags = DPF_RECORDED, .type = DVT_UINT},
    };
    const DRV_Link link = {.kinds = COMK_SERIAL | COMK_TCP, .timeout = 500, .terminator = 10, .serial = {.baud = 57600}};
    DRV_ApplyLink(dev, link);
    if (DRV_BuildParams(dev, rows, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    SLNK_Bind(dev, &kHooks);
    dev->ops.OpOpen = SLNK_Open;
    dev->ops.OpClose = [](DeviceContext* d) { return COM_Close(&d->link); };
    return 0;
}

class StreamLinkTest : public hashtest::DriverTest {
protected:
    void SetUp() override {
        hashtest::DriverTest::SetUp();
        g_seen.Clear();
        StartHash("VIVO7000", CreateProbe, false);
        ASSERT_EQ(SLNK_Open(dev), 0);
    }
    void TearDown() override {
        if (dev && SLNK_Streaming(dev)) SLNK_Stop(dev);
        hashtest::DriverTest::TearDown();
    }
    int Send(const char* command) {
        std::snprintf(dev->link.txBuf, dev->link.txSize, "%s", command);
        return SLNK_Transact(&dev->link, dev->link.timeout);
    }
    std::string Reply() const { return dev->link.rxBuf; }
    // The streams the unit sends: S, X, Y, Z bits, fast.
    void Stream(int mask, double speed = 1) {
        sim->Set("speed", speed);
        ASSERT_EQ(Send(mask ? "#MSwS10000X10000Y10000Z00000\n" : "#MSwS00000X00000Y00000Z00000\n"), 0);
        sim->Set("stream_mask", mask);
    }
    template <typename F>
    bool WaitFor(F done, int ms = 3000) {
        for (int i = 0; i < ms; i += 5) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    uint32_t Count(int record) const { return DRV_PeekWord(&dev->params[record]); }
    // The reader empties the port as it starts and writes its counts after
    // every pass: once they are written, what the unit sends reaches it.
    void StartReader() {
        DRV_PutWord(&dev->params[TOTAL], kUnwritten);
        ASSERT_EQ(SLNK_Start(dev), 0);
        ASSERT_TRUE(WaitFor([&] { return Count(TOTAL) != kUnwritten; }));
    }
    static constexpr uint32_t kUnwritten = 0xFFFFFFFFu;
};

TEST_F(StreamLinkTest, WithoutAReaderTheTransactionIsThePlainQuery) {
    EXPECT_FALSE(SLNK_Streaming(dev));
    EXPECT_EQ(Send("#CDr\n"), 0);
    EXPECT_EQ(Reply().substr(0, 4), "CDrA");
    // No "???" mapping on the plain query: the reply is simply there.
    EXPECT_EQ(Send("#QQr\n"), 0);
    EXPECT_EQ(Reply(), "???");
    bool plain = false;
    for (const auto& rec : LogRecords())
        for (const auto& field : rec) plain = plain || field == "wr";
    EXPECT_TRUE(plain) << "logged as the link query";
}

TEST_F(StreamLinkTest, RepliesAreHandedOverWhileDataLinesGoToTheDispatcher) {
    StartReader();
    EXPECT_TRUE(SLNK_Streaming(dev));
    // A data line right before the reply the transaction waits for.
    sim->Set("data_before_reply", 1);
    ASSERT_EQ(Send("#CDr\n"), 0);
    EXPECT_EQ(Reply().substr(0, 4), "CDrA") << Reply();
    ASSERT_TRUE(WaitFor([] { return !g_seen.Lines().empty(); }));
    const auto lines = g_seen.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 3), "RXs");
    EXPECT_EQ(lines[0].back(), '\n') << "the dispatcher gets the line with its LF";
    EXPECT_TRUE(WaitFor([&] { return Count(TOTAL) == 2; })) << "the reply and the data line";
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
    // "???" from the unit is 9.
    EXPECT_EQ(Send("#QQr\n"), 9);
    // While streaming at full rate every command still gets its own reply.
    Stream(0xF, 4);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Send(i % 2 ? "#TCr\n" : "#SFr\n"), 0) << i;
        EXPECT_EQ(Reply().substr(0, 3), i % 2 ? "TCr" : "SFr") << i;
    }
    EXPECT_TRUE(WaitFor([] {
        for (const auto& l : g_seen.Lines())
            if (l.rfind("STs", 0) == 0) return true;
        return false;
    }));
    for (const auto& l : g_seen.Lines()) EXPECT_TRUE(l.rfind("R", 0) == 0 || l.rfind("STs", 0) == 0) << l;
    EXPECT_EQ(SLNK_Stop(dev), 0);
    EXPECT_FALSE(SLNK_Streaming(dev));
    // The stop ends the reader by the same path as a failure: the framework
    // hears of it through the error counter.
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
}

TEST_F(StreamLinkTest, NoReplyTimesOutAndALateOneIsADataLine) {
    StartReader();
    const int wait = static_cast<int>(COM_ReplyTimeout(dev->link.timeout));
    sim->SetFault("#CDr", vsim::DollarFault::Late(wait + 150).Times(1));
    EXPECT_EQ(Send("#CDr\n"), ERROR_TIMEOUT);
    EXPECT_EQ(COM_GetErrors(&dev->link), 1u);
    // The late reply finds nobody waiting: it goes to the dispatcher.
    ASSERT_TRUE(WaitFor([] { return !g_seen.Lines().empty(); }));
    EXPECT_EQ(g_seen.Lines()[0].substr(0, 4), "CDrA");
    bool wra = false;
    for (const auto& rec : LogRecords())
        for (const auto& field : rec) wra = wra || field == "wra";
    EXPECT_TRUE(wra);
    // The next exchange is clean again and clears the counter.
    EXPECT_EQ(Send("#TCr\n"), 0);
    EXPECT_EQ(Reply().substr(0, 3), "TCr");
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

TEST_F(StreamLinkTest, FragmentsAreCountedAsLostBytes) {
    StartReader();
    sim->Set("fragments", 3);
    Stream(0x2, 4);
    ASSERT_TRUE(WaitFor([&] { return Count(LOST) >= 6; }));
    EXPECT_EQ(Count(LOST), 6u) << "\"\\r\\n\" before each of three lines";
    EXPECT_EQ(DRV_PeekStatus(&dev->params[LOST]), 0u);
    // A half line runs into the next line, which the dispatcher then gets
    // as one long line; when that next line is a reply, the reply is lost
    // with it (it no longer begins with its letters) and its command times
    // out. Once the half lines are over, every command gets its reply.
    sim->Set("half_lines", 2);
    ASSERT_TRUE(WaitFor([&] { return sim->Int("half_lines") == 0; }));
    for (int i = 0; i < 3; ++i) {
        const int r = Send("#SFr\n");
        EXPECT_TRUE(r == 0 || r == ERROR_TIMEOUT) << r;
    }
    EXPECT_EQ(Send("#SFr\n"), 0);
    EXPECT_EQ(Reply().substr(0, 3), "SFr");
}

TEST_F(StreamLinkTest, SilenceEndsTheReaderOnTheRuleClock) {
    drvtest::TimeScale scale(0.01);  // 15 s of silence: 150 ms
    ASSERT_EQ(SLNK_Start(dev), 0);
    ASSERT_TRUE(WaitFor([&] { return COM_GetErrors(&dev->link) == 10000; }));
    // The handle stays: transactions keep the streaming form, find no
    // reader and time out.
    EXPECT_TRUE(SLNK_Streaming(dev));
    EXPECT_EQ(Send("#CDr\n"), ERROR_TIMEOUT);
    EXPECT_EQ(SLNK_Stop(dev), 0);
    EXPECT_EQ(Send("#CDr\n"), 0) << "polled again after the stop";
}

TEST_F(StreamLinkTest, StopInTheMiddleOfALineDropsTheHalf) {
    StartReader();
    sim->Send("RXs300:A000");
    // Sent, and taken by the reader: nothing left waiting on the port.
    ASSERT_TRUE(sim->WaitIdle());
    ASSERT_TRUE(WaitFor([&] {
        DWORD waiting = 1;
        return COM_GetPending(&dev->link, &waiting) == 0 && waiting == 0;
    }));
    EXPECT_EQ(SLNK_Stop(dev), 0);
    EXPECT_TRUE(g_seen.Lines().empty());
    // A new reader starts with an empty buffer: the rest of the old line is
    // a line of its own, and nothing of the first half.
    StartReader();
    sim->Send("012e3:0000\n");
    ASSERT_TRUE(WaitFor([] { return !g_seen.Lines().empty(); }));
    EXPECT_EQ(g_seen.Lines()[0], "012e3:0000\n");
}

TEST_F(StreamLinkTest, KeepAliveIsPostedToTheWorker) {
    ASSERT_EQ(SLNK_Start(dev), 0);
    // No request worker runs in this test: the post finds none and is
    // dropped, and the reader goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Send("#CDr\n"), 0);
}

TEST_F(StreamLinkTest, TextReadAndWriteKeepTheRecordsRoom) {
    // Read and write of texts through the polled form (no reader), as the
    // offline dialogs use them.
    DeviceContext* d = dev;
    ParamRecord& rec = d->params[TOTAL];
    rec.type = DVT_TEXT;
    rec.val.blob.len = 5 * sizeof(wchar_t);  // four characters
    rec.val.blob.data = std::calloc(1, rec.val.blob.len);
    wchar_t copy[8] = {};
    EXPECT_EQ(SLNK_ReadText(d, TOTAL, "USr", copy, 8), 0);
    EXPECT_STREQ(static_cast<wchar_t*>(rec.val.blob.data), L"Line");
    EXPECT_EQ(std::wstring(copy, 4), L"Line");
    EXPECT_EQ(SLNK_ReadText(d, TOTAL, "XXr", nullptr, 0), 2) << "\"???\" is another echo";
    EXPECT_EQ(rec.status, 2u);
    EXPECT_EQ(SLNK_ReadText(d, PARAM_COUNT, "USr", nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SLNK_ReadText(d, TOTAL, nullptr, nullptr, 0), ERROR_INVALID_HANDLE);
    // Outside calibration mode the unit refuses the write.
    const size_t before = sim->CommandCount();
    EXPECT_EQ(SLNK_WriteText(d, TOTAL, "USw", L"Ab\x1F" L"c", 16), 1);
    const auto cmds = Since(before);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], "#USwAb c            ") << "padded to 16, control characters as spaces";
    std::free(rec.val.blob.data);
    rec.val.blob.data = nullptr;
    rec.type = DVT_UINT;
}

}  // namespace
