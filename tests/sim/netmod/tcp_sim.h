// The socket side shared by the simulated network units: a listener on a
// loopback address, the connections it accepts, output that waits in a
// queue per connection (written as the peer takes it, never blocking), and a
// record of every byte in and out. A unit derives from it and answers in
// OnBytes; everything runs on one thread of the simulator.
//
// Only loopback addresses are accepted (127.x.y.z): each simulated module
// can sit on an address of its own ("127.0.0.2") and so be told apart by the
// address its answers come from.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vsim::netmod {

class TcpSim {
public:
    TcpSim();
    virtual ~TcpSim();
    TcpSim(const TcpSim&) = delete;
    TcpSim& operator=(const TcpSim&) = delete;

    // Listens on address:port (port 0: a free one, see port()). False when
    // the address is not a loopback one or the port is taken.
    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    // Closes everything; prompt and idempotent. A derived unit calls it in
    // its own destructor (its handlers must not run after it is gone).
    void Stop();

    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    // Connections accepted so far, and how many are open now.
    size_t Accepted() const;
    size_t Open() const;
    // Every open connection: a reset (RST) at once, or an orderly close.
    void Reset();
    void Hangup();
    // Stop (false) or go on (true) accepting: a unit that is switched off
    // refuses connections.
    void SetAccepting(bool on);

    // Bytes sent unasked to the newest open connection.
    void Send(const std::string& bytes);
    // Output a connection does not take for this long is dropped (default 3000 ms).
    void SetStallLimitMs(int ms);

    std::string Received() const;  // every byte from every connection, in order
    std::string Sent() const;      // every byte written
    // Waits (up to limitMs) until pred(), evaluated under the unit's lock, holds.
    bool WaitUntil(const std::function<bool()>& pred, int limitMs = 5000) const;
    bool WaitIdle(int limitMs = 5000) const;  // all output written
    double NowMs() const;  // ms since the unit was made (steady clock)

    // Enters the unit in the table of known silences (sim/quiet_peers.h):
    // a program's wait on it then ends at once while it has taken every byte
    // sent to it, its connections have delivered all it wrote, it holds
    // nothing back and TalksUnaskedLocked says no. Only when a test asks, as
    // some time those waits; Stop() takes it out again.
    void TellSilences();

protected:
    // Called on the unit's thread with mu_ held.
    virtual void OnBytes(int conn, const std::string& bytes) = 0;
    virtual void OnTick() {}
    virtual void OnConnect(int) {}
    virtual void OnClosed(int) {}
    // Whether the unit may send on its own in the state it is in (a stream,
    // output a model holds back for later); with mu_ held. A unit that does
    // not say is never known to be quiet.
    virtual bool TalksUnaskedLocked() const { return true; }

    enum class After { Nothing, Reset, Close };
    // Output for a connection (-1: the newest), after anything still queued
    // for it: the bytes delayMs from now, split in two by splitAt with a
    // pause of gapMs; then, optionally, the connection reset or closed.
    void QueueLocked(int conn, std::string bytes, int delayMs = 0, size_t splitAt = 0, int gapMs = 0,
                     After after = After::Nothing);
    int NewestLocked() const;
    bool OpenLocked(int conn) const;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;

private:
    struct Chunk {
        double due;
        std::string bytes;
        After after = After::Nothing;
    };
    struct Conn {
        int fd = -1;
        std::deque<Chunk> out;
        double lastDue = 0;
        double blockedSince = -1;
    };

    void Run();
    void Wake();
    double QuietMs(uint64_t sentToIt) const;
    void Flush(int id, Conn& c);
    void Drop(int id, bool reset);

    std::string address_;
    uint16_t port_ = 0;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point start_;
    std::map<int, Conn> conns_;
    int nextId_ = 1;
    size_t accepted_ = 0;
    bool accepting_ = true;
    int stallLimitMs_ = 3000;
    std::string received_, sent_;
    int quietId_ = 0;
};

}  // namespace vsim::netmod
