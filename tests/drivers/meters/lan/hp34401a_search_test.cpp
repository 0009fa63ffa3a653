// The bench multimeters' LAN search in a network of the program's own: a
// portmapper on UDP port 111 answers the broadcast call for the meter at
// 127.0.0.2, whose SCPI port 5025 the search then opens and identifies; a
// meter busy measuring is kept with its state, answers of other kinds are
// not taken, and an address nobody listens on is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_search.h"
#include "devices/sockets.h"
#include "drivers/common/drv_clock.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/meters/hp34401a.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "platform/core/winsock.h"
#include "sim/hash/hash_models.h"
#include "sim/meters/hp34401a_model.h"
#include "sim/netmod/private_net.h"
#include "support/test_support.h"

namespace {

// The portmapper of the test's network: every call that comes to port 111
// is answered from each of `from` with that address's port (0: a refusal of
// the call, which the search must not take).
class Portmapper {
public:
    struct Answer {
        std::string from;
        uint32_t port;
        uint32_t xid = 0x5A5A5A5A;
    };
    explicit Portmapper(std::vector<Answer> answers) : answers_(std::move(answers)) {}
    ~Portmapper() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    bool Start() {
        s_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s_ == INVALID_SOCKET || !COM_BindUdpAny(s_, 111)) return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    int Calls() const { return calls_; }
    std::vector<uint8_t> LastCall() const { return last_; }

private:
    void Run() {
        while (!stop_) {
            if (COM_TcpReadable(s_) != 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            uint8_t call[512];
            sockaddr_in from{};
            int fromLen = sizeof from;
            const int n = recvfrom(s_, reinterpret_cast<char*>(call), sizeof call, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            last_.assign(call, call + n);
            ++calls_;
            for (const Answer& a : answers_) {
                const SOCKET out = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
                COM_BindUdp(out, a.from.c_str(), 0);
                uint8_t reply[28] = {};
                const uint32_t words[7] = {a.xid, 1, 0, 0, 0, 0, a.port};
                for (int i = 0; i < 7; ++i) StoreBE32(reply + 4 * i, words[i]);
                sendto(out, reinterpret_cast<const char*>(reply), sizeof reply, 0,
                       reinterpret_cast<const sockaddr*>(&from), fromLen);
                closesocket(out);
            }
        }
    }
    std::vector<Answer> answers_;
    SOCKET s_ = INVALID_SOCKET;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::vector<uint8_t> last_;
};

std::vector<DeviceSearchEntry> Entries(ItemList* list) {
    std::vector<DeviceSearchEntry> out;
    for (uint32_t i = 0; i < LST_Count(list); ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(list, i), &data);
        out.push_back(*static_cast<DeviceSearchEntry*>(data));
    }
    return out;
}

class Hp34401aSearch : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        std::string why;
        // Before any thread of the test exists: a user namespace is only had
        // by a process of one thread.
        if (!entered_ && !vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
        entered_ = true;
        DriverFixture::SetUp();
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
        scale.emplace(0.05);
    }
    static inline bool entered_ = false;
    vtest::ScopedEnv adapters{"VELTAR_LAN_ADDRESSES", "127.0.0.1"};
    std::optional<drvtest::TimeScale> scale;
};

TEST_F(Hp34401aSearch, FindsAndIdentifiesTheMetersThatAnswer) {
    vsim::HashSim idle{vsim::meters::Hp34401aModel(1)};
    vsim::HashSim busy{vsim::meters::Hp34401aModel(1)};
    ASSERT_TRUE(idle.Start() && idle.ServeTcp("127.0.0.2", 5025));
    ASSERT_TRUE(busy.Start() && busy.ServeTcp("127.0.0.3", 5025));
    busy.Set("measuring", 1);
    busy.SetText("serial", "BUSY1");
    Portmapper portmap({{"127.0.0.2", 1024}, {"127.0.0.3", 1025}, {"127.0.0.4", 1026}, {"127.0.0.5", 0},
                        {"127.0.0.6", 1027, 0x12345678}});
    ASSERT_TRUE(portmap.Start());

    Create(HP34401A_Create, 3, "/dev/null", false);
    // 127.0.0.4 refuses at once; the refusal shows only at the time-out.
    dev->link.connectTimeout = 300;
    ItemList* found = LST_Create(DEV_SearchEntryProc);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(dev->ops.OpSearch(dev, found), 2);
    EXPECT_EQ(portmap.Calls(), 1) << "one probe for the one local address";
    uint8_t expected[HP34401A_RPC_CALL_SIZE];
    HP34401A_BuildPortmapCall(expected);
    EXPECT_EQ(portmap.LastCall(), std::vector<uint8_t>(expected, expected + sizeof expected));

    LST_Sort(found, 0);
    const auto entries = Entries(found);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].host, L"127.0.0.2");
    EXPECT_EQ(entries[0].linkType, COML_TCP);
    EXPECT_EQ(entries[0].comPort, 1);
    EXPECT_STREQ(entries[0].module, L"VXI (1024)");
    EXPECT_STREQ(entries[0].id, L"34465A");
    EXPECT_EQ(entries[0].state, 1);
    EXPECT_STREQ(entries[1].host, L"127.0.0.3");
    EXPECT_STREQ(entries[1].module, L"VXI (1025)");
    EXPECT_EQ(entries[1].state, 2) << "busy measuring";
    LST_Destroy(found);
    // The template keeps its own link.
    EXPECT_EQ(dev->link.type, COML_SERIAL);
}

}  // namespace
