// The far end of a loopback TCP connection for the frame tests: it collects
// every byte the link sends and writes back exactly the bytes a test scripts
// for each request, so that each case states its bytes on the wire by hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

#include "devices/comm_link.h"

struct DeviceContext;

namespace ftest {

class BytePeer {
public:
    BytePeer();
    ~BytePeer();
    BytePeer(const BytePeer&) = delete;
    BytePeer& operator=(const BytePeer&) = delete;

    uint16_t port() const { return port_; }
    // The next request of `requestLen` bytes is answered with `reply` (empty:
    // silence), after delayMs.
    void Script(size_t requestLen, std::string reply, int delayMs = 0);
    // Everything received so far.
    std::string Received() const;
    // Points a link at this peer (TCP on 127.0.0.1, 1 s connect time-out).
    void Aim(CommLink* link) const;
    // Writes bytes at once, unasked.
    void Send(const std::string& bytes);
    // A link's wait on this peer ends at once while it has read every byte
    // sent to it, answered every request it has all the bytes of and the
    // connection has delivered what it wrote (sim/quiet_peers.h); only for a
    // test that asks, as some time those waits.
    void TellSilences();

private:
    struct Step {
        size_t requestLen;
        std::string reply;
        int delayMs;
    };
    void Run();
    double QuietMs(uint64_t sentToIt) const;
    int listener_ = -1;
    int conn_ = -1;
    int wake_[2] = {-1, -1};  // ends the thread's poll when it is told to stop
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::string received_;
    size_t consumed_ = 0;
    bool replying_ = false;  // a reply on its way out (its delay)
    int quietId_ = 0;
    std::thread thread_;
};

// A device whose link is open to its own peer, set up by a frame library's
// link set-up (a 300 ms link time-out).
struct PeerDevice {
    BytePeer peer;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev;
    PeerDevice(int (*initLink)(CommLink*), uint32_t frameFlags, uint32_t retries);
    ~PeerDevice();
    CommLink* link();
};

// Bytes from hex text ("CD F1 00 00").
std::string Hex(const char* text);
std::string ToHex(const std::string& bytes);

}  // namespace ftest
