/*
 * Keeps a table from port name to a simulated instrument's callbacks and the count of bytes sent
 * to it. Senders add to the count, and the quiet query passes the total to the peer's function.
 * Since callbacks run with the table's lock held, one that called back into these functions would
 * deadlock.
 */
#include "sim/quiet_peers.h"

#include <map>
#include <mutex>

namespace vsim {

namespace {

struct Peer {
    int id = 0;
    QuietFn quietMs;
    SkipFn skip;
    uint64_t sent = 0;
};

// One lock for the table and the calls: a peer's function runs under it, so
// a peer that goes away waits for its last call to end.
std::mutex g_lock;
std::map<std::string, Peer>& Peers() {
    static auto* peers = new std::map<std::string, Peer>;  // outlives every thread's last write
    return *peers;
}
int g_nextId = 0;

}  // namespace

std::string TcpPeerName(const std::string& address, uint16_t port) {
    return "tcp:" + address + ":" + std::to_string(port);
}

int AddQuietPeer(const std::string& devicePath, QuietFn quietMs, SkipFn skip) {
    std::lock_guard<std::mutex> hold(g_lock);
    Peer& p = Peers()[devicePath];
    // A replacement gets a new id and a zero count, so a late RemoveQuietPeer with the old id
    // matches nothing and leaves it in place.
    p = Peer{++g_nextId, std::move(quietMs), std::move(skip), 0};
    return p.id;
}

void RemoveQuietPeer(int id) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& peers = Peers();
    for (auto it = peers.begin(); it != peers.end(); ++it)
        if (it->second.id == id) {
            peers.erase(it);
            return;
        }
}

void QuietPeerSent(const std::string& devicePath, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& peers = Peers();
    // find, not operator[]: bytes for a path without a peer are dropped, where a default entry
    // would later be asked through an empty quietMs.
    if (auto it = peers.find(devicePath); it != peers.end()) it->second.sent += bytes;
}

double QuietPeerMs(const std::string& devicePath) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& peers = Peers();
    const auto it = peers.find(devicePath);
    return it == peers.end() ? 0 : it->second.quietMs(it->second.sent);
}

double QuietPeerSkip(const std::string& devicePath, double ms) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& peers = Peers();
    const auto it = peers.find(devicePath);
    return it == peers.end() || !it->second.skip ? 0 : it->second.skip(ms);
}

uint64_t QuietPeerSentTo(const std::string& devicePath) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& peers = Peers();
    const auto it = peers.find(devicePath);
    return it == peers.end() ? 0 : it->second.sent;
}

}  // namespace vsim
