/*
 * Runs a simulated unit as a small TCP server with one thread of its own. Run polls the wake pipe,
 * the listener and the connections, hands events to the OnConnect, OnBytes, OnTick and OnClosed
 * hooks, then lets Flush send what has fallen due. Output goes through QueueLocked as timed
 * chunks, which makes delays, split replies and closing after a reply possible. One mutex guards
 * the shared state and is held during the hooks, so these must use the Locked methods. Other
 * threads change the state under the same mutex and call Wake, and waiters are notified after each
 * pass.
 */
#include "sim/netmod/tcp_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "sim/quiet_peers.h"

namespace vsim::netmod {

namespace {

constexpr int kPassMs = 5;  // the unit's pace: ticks and output checks

// Sets the descriptor to -1, so closing twice does not hit a number the system has given out
// again.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Returns a listening socket, or -1 on failure with bound untouched. The address must be numeric
// IPv4. Port 0 lets the system choose, and bound then tells which port it was.
int Listen(const std::string& address, uint16_t port, uint16_t& bound) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return -1;
    // Loopback only: no simulated unit is ever reachable from outside.
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets the same port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

}  // namespace

TcpSim::TcpSim() : start_(std::chrono::steady_clock::now()) {}

TcpSim::~TcpSim() { Stop(); }

// Refuses while a thread is running. The listener and the pipe must exist before the thread, which
// polls them at once; if the pipe fails, the listener is closed again.
bool TcpSim::Start(const std::string& address, uint16_t port) {
    if (thread_.joinable()) return false;
    listen_ = Listen(address, port, port_);
    if (listen_ < 0) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(listen_);
        return false;
    }
    address_ = address;
    stop_ = false;
    thread_ = std::thread(&TcpSim::Run, this);
    return true;
}

void TcpSim::Stop() {
    // Out of the table first: its question takes this unit's lock.
    if (quietId_) RemoveQuietPeer(quietId_);
    quietId_ = 0;
    // Set before the wake, so the thread sees it when poll returns. The join must come before
    // taking the mutex: the thread may need it to finish its pass, and holding it here would
    // deadlock.
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(mu_);
    // Closed directly, not through Drop, so OnClosed is not called for these connections.
    for (auto& [id, c] : conns_) CloseFd(c.fd);
    conns_.clear();
    CloseFd(listen_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
    changed_.notify_all();
}

void TcpSim::Wake() {
    if (wake_[1] >= 0) {
        const char b = 1;
        // The pipe does not block; when it is full a wake is already pending, so a failed write
        // loses nothing.
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
}

double TcpSim::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

size_t TcpSim::Accepted() const {
    std::lock_guard<std::mutex> hold(mu_);
    return accepted_;
}

size_t TcpSim::Open() const {
    std::lock_guard<std::mutex> hold(mu_);
    return conns_.size();
}

// Takes the first connection again each time, since Drop erases it from the map and an iterator
// would not survive that.
void TcpSim::Reset() {
    std::lock_guard<std::mutex> hold(mu_);
    while (!conns_.empty()) Drop(conns_.begin()->first, true);
    changed_.notify_all();
}

void TcpSim::Hangup() {
    std::lock_guard<std::mutex> hold(mu_);
    while (!conns_.empty()) Drop(conns_.begin()->first, false);
    changed_.notify_all();
}

void TcpSim::SetAccepting(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    if (on == accepting_) return;
    accepting_ = on;
    if (!on) {
        // Closed, so that connecting is refused rather than left pending;
        // shut down first, as the thread's poll may still hold the socket.
        if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
        CloseFd(listen_);
    } else {
        uint16_t bound = 0;
        // Uses the port bound at Start, so a port chosen by the system stays the same after a
        // pause.
        listen_ = Listen(address_, port_, bound);
    }
    Wake();
}

void TcpSim::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    QueueLocked(-1, bytes);
}

void TcpSim::SetStallLimitMs(int ms) {
    std::lock_guard<std::mutex> hold(mu_);
    stallLimitMs_ = ms;
}

std::string TcpSim::Received() const {
    std::lock_guard<std::mutex> hold(mu_);
    return received_;
}

std::string TcpSim::Sent() const {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
}

// pred runs with the mutex held, so it must read members directly: calling Received() or Open()
// inside it would lock the same mutex twice. It is checked again after each pass of the thread,
// and the result is its last value.
bool TcpSim::WaitUntil(const std::function<bool()>& pred, int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), pred);
}

bool TcpSim::WaitIdle(int limitMs) const {
    return WaitUntil(
        [this] {
            // Chunks still waiting for their due time count as work too.
            for (const auto& [id, c] : conns_)
                if (!c.out.empty()) return false;
            return true;
        },
        limitMs);
}

void TcpSim::TellSilences() {
    if (quietId_ || port_ == 0) return;
    quietId_ = AddQuietPeer(TcpPeerName(address_, port_), [this](uint64_t sent) { return QuietMs(sent); });
}

// Gives 0 while something may still be coming: when 12 bytes went to the unit and it has read 8,
// when output is queued, or when sent bytes are unacknowledged. A failed query counts as not quiet
// either.
double TcpSim::QuietMs(uint64_t sentToIt) const {
    std::lock_guard<std::mutex> hold(mu_);
    if (stop_ || received_.size() < sentToIt) return 0;
    for (const auto& [id, c] : conns_) {
        if (!c.out.empty()) return 0;
        // Written but not yet taken in by the program's side of the
        // connection: it is still on its way.
        int unacked = 0;
        if (ioctl(c.fd, SIOCOUTQ, &unacked) != 0 || unacked > 0) return 0;
    }
    return TalksUnaskedLocked() ? 0 : kQuietForever;
}

// Ids grow and the map is ordered, so the last key is the newest connection. Ids must stay above
// 0, as Run uses 0 and -1 for the pipe and the listener.
int TcpSim::NewestLocked() const { return conns_.empty() ? -1 : conns_.rbegin()->first; }

bool TcpSim::OpenLocked(int conn) const { return conns_.count(conn) != 0; }

void TcpSim::QueueLocked(int conn, std::string bytes, int delayMs, size_t splitAt, int gapMs, After after) {
    if (conn < 0) conn = NewestLocked();
    auto it = conns_.find(conn);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    // Not earlier than the chunk queued before, so bytes keep their order: after one due at 150,
    // another queued at 110 without delay is also due at 150.
    double due = std::max(NowMs() + std::max(0, delayMs), c.lastDue);
    // Ten bytes split at 4 with a gap of 30, due at 150, leave as 4 bytes at 150 and 6 at 180. A
    // split at 0 or beyond the end sends one chunk.
    if (splitAt > 0 && splitAt < bytes.size()) {
        c.out.push_back(Chunk{due, bytes.substr(0, splitAt)});
        bytes.erase(0, splitAt);
        due += std::max(0, gapMs);
    }
    // Only the last chunk carries the closing action, so all bytes are handed over first. Empty
    // bytes with an action just close at the due time.
    c.out.push_back(Chunk{due, std::move(bytes), after});
    c.lastDue = due;
    Wake();
}

void TcpSim::Drop(int id, bool reset) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    if (reset) {
        linger l{1, 0};  // an abortive close: the peer sees a reset
        setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    CloseFd(it->second.fd);
    // Erased before the hook, so OnClosed finds the connection already gone. References to it are
    // invalid from here on.
    conns_.erase(it);
    OnClosed(id);
}

void TcpSim::Flush(int id, Conn& c) {
    const double now = NowMs();
    while (!c.out.empty() && c.out.front().due <= now) {
        Chunk& k = c.out.front();
        if (!k.bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that
            // would end the process.
            const ssize_t n = send(c.fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Not taken now: retried on the next pass, dropped when
                // nothing moves for long.
                if (c.blockedSince < 0) c.blockedSince = now;
                if (now - c.blockedSince > stallLimitMs_) {
                    // Gives up the whole queue, including a closing action in it; the connection
                    // itself stays open.
                    c.out.clear();
                    c.blockedSince = -1;
                }
                return;
            }
            c.blockedSince = -1;
            sent_.append(k.bytes, 0, size_t(n));
            // The system may take only part: that part is recorded and removed, and the rest is
            // tried again.
            k.bytes.erase(0, size_t(n));
            if (!k.bytes.empty()) continue;
        }
        // Copied first, as k refers to the chunk that is removed next.
        const After after = k.after;
        c.out.pop_front();
        if (after != After::Nothing) {
            Drop(id, after == After::Reset);
            // Drop has destroyed c, so the loop must not look at it again.
            return;
        }
    }
}

void TcpSim::Run() {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    char buf[16384];
    while (!stop_) {
        fds.clear();
        ids.clear();
        int wait = kPassMs;
        {
            // Held only while the list is built; poll runs without it, so other threads can queue
            // or close meanwhile.
            std::lock_guard<std::mutex> hold(mu_);
            fds.push_back({wake_[0], POLLIN, 0});
            ids.push_back(0);
            if (listen_ >= 0) {
                fds.push_back({listen_, POLLIN, 0});
                ids.push_back(-1);
            }
            const double now = NowMs();
            for (const auto& [id, c] : conns_) {
                short ev = POLLIN;
                if (!c.out.empty()) {
                    // Shortens the wait to the next due chunk, rounded up: 2.3 ms gives 3, so the
                    // thread does not wake just too early and spin.
                    const double until = c.out.front().due - now;
                    if (until <= 0)
                        ev |= POLLOUT;
                    else
                        wait = std::min(wait, int(std::ceil(until)));
                }
                fds.push_back({c.fd, ev, 0});
                ids.push_back(id);
            }
        }
        const int ready = poll(fds.data(), fds.size(), wait);
        if (stop_) break;
        std::lock_guard<std::mutex> hold(mu_);
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            const short rev = fds[i].revents;
            if (!rev) continue;
            if (ids[i] == 0) {
                char sink[64];
                while (read(wake_[0], sink, sizeof sink) > 0) {
                }
            } else if (ids[i] == -1) {
                // SetAccepting may have closed the listener during the poll.
                if (listen_ < 0) continue;
                const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) continue;
                const int one = 1;
                // Sends small pieces at once; otherwise the system could hold back the second part
                // of a split reply and merge it with later data.
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                const int id = nextId_++;
                conns_[id].fd = c;
                ++accepted_;
                OnConnect(id);
            } else if (rev & (POLLIN | POLLHUP | POLLERR)) {
                auto it = conns_.find(ids[i]);
                // Looked up by id, since the connection may have been dropped since the poll and
                // its descriptor number reused.
                if (it == conns_.end()) continue;
                const ssize_t n = recv(it->second.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    const std::string bytes(buf, size_t(n));
                    received_ += bytes;
                    OnBytes(ids[i], bytes);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    Drop(ids[i], false);  // the peer went away
                }
            }
        }
        // Runs on each pass, also when poll timed out, so about every 5 ms or sooner.
        OnTick();
        // The ids are copied because Flush may drop a connection, which would break a loop over
        // the map.
        std::vector<int> open;
        for (const auto& [id, c] : conns_) open.push_back(id);
        for (int id : open) {
            auto it = conns_.find(id);
            if (it != conns_.end()) Flush(id, it->second);
        }
        changed_.notify_all();
    }
}

}  // namespace vsim::netmod
