// The modules' side of the LAN search: UDP sockets bound to 0.0.0.0 on the
// search ports (51455 for the first generation, 30718 for the second) that
// take the search broadcasts and let every simulated module answer from its
// own loopback address, as modules on one network would.
//
// A search socket bound to 127.0.0.1 that broadcasts (to 255.255.255.255 or
// 127.255.255.255) reaches these sockets over the loopback; the answers go
// back to the address and port the query came from. By default only queries
// from 127.x.y.z are answered, so nothing leaves the machine.
//
// The ports are fixed: every test that runs a DiscoverySim must hold the
// CTest resource lock "veltar_discovery_port" (RESOURCE_LOCK property), and
// the modules' own addresses (127.0.0.2 ...) with a fixed device port belong
// under the same lock. Test programs also run whole, side by side, outside
// CTest, so Start() first takes a machine-wide file lock
// (/tmp/veltar_discovery_port.lock), waiting for it up to `waitMs`; Stop()
// gives it back. Keep the simulator running for the whole search, so the
// station's own search ports (51454, 28672) are covered too.
//
// How a test drives it:
//   vsim::netmod::DiscoverySim lan;
//   lan.AddGen1({.address = "127.0.0.2", .id = {...}});
//   lan.AddGen2({.address = "127.0.0.3", .id = {.deviceName = "Tavo;WEZO2800"}});
//   ASSERT_TRUE(lan.Start());                      // false: a port is taken
//   ... run the search ...
//   EXPECT_EQ(lan.Queries().size(), 1u);
//
// First generation: a query is a frame-A request of cmd 0x0900 (12 bytes with
// a good CRC); each module answers with a frame-A reply, the query's
// sequence, cmd 0x0900, its Gen1Description (192 bytes, or `dataSize`).
// Second generation: 00 01 00 F6 gets each module's address answer (30
// bytes), 00 01 00 E2 its name answer (130 bytes), unless switched off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/netmod/frames.h"

namespace vsim::netmod {

constexpr uint16_t kGen1SearchPort = 51455;  // the modules listen here
constexpr uint16_t kGen1ReplyPort = 51454;   // the station's search socket
constexpr uint16_t kGen2SearchPort = 30718;
constexpr uint16_t kGen2ReplyPort = 28672;

struct Gen1Module {
    std::string address = "127.0.0.2";  // answers come from here
    Gen1Identity id;
    size_t dataSize = 192;   // 191: one byte short of a valid answer
    bool badCrc = false;     // the answer's CRC spoilt
    int delayMs = 0;         // before answering
    bool answer = true;
};

// A first-generation module answering from a loopback address such as
// "127.0.0.2", named net, of the given model (type and model alike); its MAC
// ends in the address's ninth character, so modules at other addresses differ.
Gen1Module LoopbackGen1(const char* address, const char* net, const char* model);

struct Gen2Module {
    std::string address = "127.0.0.3";
    Gen2Identity id;
    bool addressAnswer = true;
    bool nameAnswer = true;
    int delayMs = 0;
};

struct DiscoveryQuery {
    uint16_t port = 0;         // the search port it came to
    std::string from;          // sender address
    uint16_t fromPort = 0;
    std::string bytes;
    double ms = 0;             // since Start()
};

class DiscoverySim {
public:
    DiscoverySim();
    ~DiscoverySim();
    DiscoverySim(const DiscoverySim&) = delete;
    DiscoverySim& operator=(const DiscoverySim&) = delete;

    // Modules may be added before or after Start().
    void AddGen1(const Gen1Module& m);
    void AddGen2(const Gen2Module& m);
    // Answer queries from any sender, not only loopback ones.
    void AnswerAnySender(bool on);

    // False when the lock did not come within waitMs or a port is taken.
    bool Start(int waitMs = 60000);
    void Stop();

    std::vector<DiscoveryQuery> Queries() const;
    bool WaitForQueries(size_t n, int limitMs = 5000) const;
    // Answers sent (datagrams), all modules together.
    size_t AnswersSent() const;
    // Until no answer waits to go out (late ones included).
    bool WaitIdle(int limitMs = 5000) const;

private:
    struct Due {
        double at;
        std::string from;  // module address
        std::string to;
        uint16_t toPort;
        std::string bytes;
    };
    void Run();
    void Answer(const DiscoveryQuery& q);
    void SendDue();
    double NowMs() const;

    std::vector<Gen1Module> gen1_;
    std::vector<Gen2Module> gen2_;
    bool anySender_ = false;
    int lock_ = -1;
    int sock1_ = -1;
    int sock2_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    double startMs_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<DiscoveryQuery> queries_;
    std::vector<Due> due_;
    size_t sent_ = 0;
};

}  // namespace vsim::netmod
