// The ping tester on loopback (answered), on an address of the TEST-NET
// block that never answers (lost), and with echo sockets that cannot be
// opened: readings, statistics, result codes and communication-log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "drivers/virtual/ping_tester.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

namespace {

using testkit::MessageWindow;

constexpr const wchar_t* kSilentHost = L"192.0.2.77";

// The echo socket towards the silent host, which never answers, with its
// receiving side closed: the receive then ends at once as its time-out
// would, as the links' silence probe ends a wait on a peer known quiet.
// Where the socket cannot be closed so (and with VELTAR_NO_QUIET) the
// receive waits its time-out.
SOCKET OpenTowardsSilentHost(uint16_t id, int* kind, uint16_t* replyId) {
    const SOCKET s = COM_OpenEchoSocket(id, kind, replyId);
    if (s == INVALID_SOCKET || std::getenv("VELTAR_NO_QUIET")) return s;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("192.0.2.77");
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) shutdown(s, SD_RECEIVE);
    return s;
}

bool CanPing() {
    int kind = 0;
    uint16_t id = 0;
    const SOCKET s = COM_OpenEchoSocket(1, &kind, &id);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

class PingTesterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "ping tests");
        dev = DEV_Create(PING_Create);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        PING_SetSocketOpener(nullptr);
        if (dev->initialised) DEV_Deinit(dev, nullptr);
        DEV_Free(dev);
        COM_Shutdown();
    }
    void SetHost(const wchar_t* host, uint32_t timeoutMs = 1000) {
        ParamValue v{};
        v.blob.len = static_cast<uint32_t>((std::wcslen(host) + 1) * sizeof(wchar_t));
        v.blob.data = const_cast<wchar_t*>(host);
        ASSERT_EQ(DEV_SetParamValue(dev, PING_HOST, &v), 0);
        dev->params[PING_TIMEOUT].val.u = timeoutMs;
    }
    int Tick(double* value = nullptr) { return dev->ops.OpGetSignal(dev, 1, 0, value, nullptr, nullptr); }
    double D(int index) { return dev->params[index].val.d; }
    int I(int index) { return dev->params[index].val.i; }
    uint32_t U(int index) { return dev->params[index].val.u; }
    // The log's transfer lines, each split at its tabs.
    std::vector<std::vector<std::string>> LogLines() {
        COM_FlushLog();
        const std::string text = vtest::ReadFileBytes(tmp.file("comm.log"));
        std::vector<std::vector<std::string>> rows;
        size_t at = 0;
        int line = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string row = text.substr(at, end - at);
            at = end + 2;
            if (++line <= 3) continue;
            std::vector<std::string> f;
            size_t p = 0;
            for (size_t tab; (tab = row.find('\t', p)) != std::string::npos; p = tab + 1) f.push_back(row.substr(p, tab - p));
            f.push_back(row.substr(p));
            rows.push_back(f);
        }
        return rows;
    }

    vtest::TempDir tmp;
    DeviceContext* dev = nullptr;
};

TEST_F(PingTesterTest, DescribesItsTablesAndLink) {
    DeviceInfo info{};
    ASSERT_EQ(PING_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PING-DEVICE");
    EXPECT_STREQ(info.title, L"Ping tester");
    EXPECT_EQ(info.typeMask, 0x1010000u);
    EXPECT_EQ(dev->paramCount, 21);
    EXPECT_STREQ(dev->link.userId, L"#1");
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(dev->minInterval, 250);
    EXPECT_EQ(dev->params[PING_TIMEOUT].min.u, 100u);
    EXPECT_EQ(dev->params[PING_TIMEOUT].max.u, 5000u);
    EXPECT_EQ(D(PING_TIME), -1.0);
    EXPECT_EQ(dev->params[PING_TIME].flags, 0x200100u);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[PING_HOST].val.blob.data), PING_DEFAULT_HOST);
    ASSERT_EQ(dev->signalCount, 1);
    EXPECT_STREQ(dev->actions[0].label, L"Reset statistics");
    EXPECT_EQ(dev->ops.OpWrite(dev, PING_HOST, nullptr), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, PING_MIN), 1);
    // The link's handle is the number of its id.
    std::wcscpy(dev->link.userId, L"#7");
    dev->link.errors = 4;
    EXPECT_EQ(dev->ops.OpOpen(dev), 0);
    EXPECT_EQ(dev->link.handle, 7u);
    EXPECT_EQ(dev->link.errors, 0u);
    EXPECT_EQ(dev->ops.OpClose(dev), 0);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(dev->ops.OpOpen(nullptr), ERROR_INVALID_HANDLE);
}

TEST(PingRequest, LayoutChecksumAndReplyChecks) {
    unsigned char req[PING_REQUEST_SIZE];
    PING_BuildRequest(0x1234, 0xBEEF, req);
    EXPECT_EQ(req[0], 8);
    EXPECT_EQ(req[1], 0);
    EXPECT_EQ(req[4], 0x34);
    EXPECT_EQ(req[5], 0x12);
    EXPECT_EQ(req[6], 0xEF);
    EXPECT_EQ(req[7], 0xBE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(req + 8), 21), "Here is my ping text.");
    for (int i = 29; i < PING_REQUEST_SIZE; ++i) EXPECT_EQ(req[i], 0);
    EXPECT_EQ(COM_InetChecksum(req, PING_REQUEST_SIZE), 0) << "the stored checksum makes the sum come out";

    // A reply with a 20-byte IP header in front.
    std::vector<unsigned char> reply(20 + PING_REQUEST_SIZE, 0);
    reply[0] = 0x45;
    std::memcpy(reply.data() + 20, req, PING_REQUEST_SIZE);
    reply[20] = 0;
    struct Case {
        const char* name;
        int at;
        unsigned char value;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"answer", -1, 0, 60, 0},
        {"datagram socket form, no IP header", -2, 0, 40, 0},
        {"short", -1, 0, 59, -11},
        {"tiny", -1, 0, 19, -11},
        {"request, not reply", 20, 8, 60, -12},
        {"another identifier", 24, 0x35, 60, -13},
        {"other data", 30, 'X', 60, -14},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> r = reply;
        if (c.at >= 0) r[static_cast<size_t>(c.at)] = c.value;
        if (c.at == -2) r.erase(r.begin(), r.begin() + 20);
        EXPECT_EQ(PING_CheckReply(r.data(), c.length, 0x1234), c.expected) << c.name;
    }
}

TEST_F(PingTesterTest, LoopbackAnswersAndTheStatisticsRun) {
    if (!CanPing()) GTEST_SKIP() << "unavailable here: no ICMP socket allowed here";
    SetHost(L"127.0.0.1");
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, nullptr), 0);
    EXPECT_EQ(dev->link.handle, 1u);
    EXPECT_STREQ(dev->id, L"PING-DEVICE");
    // A raw socket sees every echo reply of the host: another test pinging
    // at the same moment may answer first (-13, counted as lost).
    double value = -5;
    int ticks = 0;
    while (U(PING_TOTAL) < 3 && ticks < 20) {
        ASSERT_EQ(Tick(&value), 0);
        ++ticks;
        if (I(PING_STATUS) != 0) {
            EXPECT_EQ(I(PING_STATUS), -13);
        }
    }
    EXPECT_GE(value, 0);
    EXPECT_EQ(I(PING_STATUS), 0);
    EXPECT_EQ(U(PING_TOTAL), 3u);
    EXPECT_EQ(U(PING_LOST), static_cast<uint32_t>(ticks - 3));
    EXPECT_GE(D(PING_MIN), 0);
    EXPECT_LE(D(PING_MIN), D(PING_AVER));
    EXPECT_LE(D(PING_AVER), D(PING_MAX));
    EXPECT_LT(D(PING_MAX), 1000);
    EXPECT_GT(dev->params[PING_TIME].time, 0);
    EXPECT_EQ(dev->params[PING_LOST].time, dev->params[PING_TIME].time);

    // Each echo writes what it sent and what came back, in hex, host with port 0.
    const auto rows = LogLines();
    ASSERT_GE(rows.size(), 6u);
    ASSERT_GE(rows[0].size(), 7u);
    EXPECT_EQ(rows[0][4], "icmp_w");
    EXPECT_NE(rows[0][3].find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(rows[0][5].substr(0, 4), "0800");
    EXPECT_NE(rows[0][5].find("48657265"), std::string::npos);  // "Here"
    EXPECT_EQ(rows[1][4], "icmp_r");
    EXPECT_FALSE(rows[1][6].empty());

    // "Ping" and a read of "Ping time" each send one more echo; the sequence
    // number runs on.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, PING_TIME), 0);
    EXPECT_EQ(static_cast<const PingStats*>(dev->params[PING_T_ALL].val.blob.data)->seq, ticks + 2);

    // A reset keeps the records until the next echo, which starts afresh.
    const double oldMax = D(PING_MAX);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(D(PING_MAX), oldMax);
    const uint32_t total = U(PING_TOTAL);
    EXPECT_GE(total, 3u);
    do ASSERT_EQ(Tick(&value), 0);
    while (I(PING_STATUS) == -13);
    EXPECT_EQ(U(PING_TOTAL), 1u);
    EXPECT_EQ(D(PING_MIN), value);
    EXPECT_EQ(D(PING_MAX), value);
    EXPECT_EQ(D(PING_AVER), value);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(dev->link.handle, 0u);
}

TEST_F(PingTesterTest, SilentHostCountsLostRequestsOncePerTick) {
    if (!CanPing()) GTEST_SKIP() << "unavailable here: no ICMP socket allowed here";
    // The record's shortest time-out: nothing ever answers from that block,
    // and the socket knows it.
    SetHost(kSilentHost, 100);
    PING_SetSocketOpener(OpenTowardsSilentHost);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    double value = 0;
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(Tick(&value), 0) << "the reading's own status";
        EXPECT_EQ(value, -1);
        // -13 when another test's loopback reply reached the raw socket first.
        EXPECT_TRUE(I(PING_STATUS) == -11 || I(PING_STATUS) == -13) << I(PING_STATUS);
        EXPECT_EQ(U(PING_LOST), static_cast<uint32_t>(i));
    }
    // No answer yet: the statistics of answered requests say so.
    EXPECT_EQ(D(PING_MIN), -1);
    EXPECT_EQ(D(PING_AVER), -1);
    EXPECT_EQ(U(PING_TOTAL), 0u);
    // A request line and a reply line a tick; a receive that timed out is
    // logged with its result as the error.
    const auto rows = LogLines();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][4], "icmp_w");
    EXPECT_NE(rows[0][3].find("192.0.2.77"), std::string::npos);
    EXPECT_EQ(rows[3][4], "icmp_r");
    if (I(PING_STATUS) == -11) {
        EXPECT_NE(rows[3][1].find("-11"), std::string::npos) << rows[3][1];
    }
}

TEST_F(PingTesterTest, FailuresGiveTheirCodes) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // An empty host text is neither a name nor a dotted address.
    SetHost(L"");
    if (CanPing()) {
        EXPECT_EQ(PING_Echo(L"", 100, 0, nullptr), -7);
        ASSERT_EQ(Tick(), 0);
        EXPECT_EQ(I(PING_STATUS), -7);
        EXPECT_EQ(D(PING_TIME), -1);
    }
    // Neither kind of ICMP socket may be opened.
    PING_SetSocketOpener([](uint16_t, int*, uint16_t*) -> SOCKET { return INVALID_SOCKET; });
    SetHost(L"127.0.0.1");
    EXPECT_EQ(PING_Echo(L"127.0.0.1", 100, 0, nullptr), -3);
    ASSERT_EQ(Tick(), 0);
    EXPECT_EQ(I(PING_STATUS), -3);
    EXPECT_EQ(U(PING_LOST), CanPing() ? 2u : 1u);
    EXPECT_EQ(dev->ops.OpGetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
