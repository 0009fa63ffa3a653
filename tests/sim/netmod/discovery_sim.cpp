/*
 * Plays the modules' part in a LAN search, listening on two UDP ports and answering from each
 * module's own address. Start takes a machine-wide lock, binds the ports and launches one thread,
 * in which Run records each datagram, Answer queues the replies with a due time and SendDue sends
 * those whose time has come. The mutex guards the module lists, queries, queue and counter that
 * this thread shares with the test's calls, and the condition variable wakes waiting calls after
 * each pass.
 */
#include "sim/netmod/discovery_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace vsim::netmod {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Takes address and port in host byte order; port 0 lets the kernel pick one. On failure nothing
// stays open, otherwise the caller owns the descriptor.
int BindUdp(uint32_t address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // On Linux, UDP sockets that all set this option may bind the same port, so a failing bind is
    // not enough to keep two simulators apart; the file lock in Start does that.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Each datagram carries the time it arrived, which a reader held up
    // on a busy machine does not move (AgeMs).
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// How long ago the datagram arrived, by the stamp the kernel gave it (the
// real-time clock), or 0 without one.
double AgeMs(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at{}, now{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        clock_gettime(CLOCK_REALTIME, &now);
        // The nanosecond part may be negative and still adds up: from 10.9 s to 11.1 s is 1000 -
        // 800 = 200 ms. A clock set back in between would give a negative age, which becomes 0.
        const double age = (now.tv_sec - at.tv_sec) * 1e3 + (now.tv_nsec - at.tv_nsec) / 1e6;
        return age > 0 ? age : 0;
    }
    return 0;
}

bool Loopback(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A datagram from a module's own address to the station's search socket.
void SendFrom(const std::string& from, const std::string& to, uint16_t toPort, const std::string& bytes) {
    in_addr src{};
    if (!Loopback(from) || inet_pton(AF_INET, from.c_str(), &src) != 1) return;
    // Binding to the module's address is what makes it the sender the station sees.
    const int fd = BindUdp(ntohl(src.s_addr), 0);
    if (fd < 0) return;
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(toPort);
    if (inet_pton(AF_INET, to.c_str(), &d.sin_addr) == 1)
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&d), sizeof d);
    close(fd);
}

}  // namespace

DiscoverySim::DiscoverySim() = default;

DiscoverySim::~DiscoverySim() { Stop(); }

double DiscoverySim::NowMs() const {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count() - startMs_;
}

Gen1Module LoopbackGen1(const char* address, const char* net, const char* model) {
    Gen1Module m;
    m.address = address;
    m.id.netName = net;
    m.id.type = model;
    m.id.model = model;
    m.id.mac[5] = static_cast<uint8_t>(address[8]);
    return m;
}

void DiscoverySim::AddGen1(const Gen1Module& m) {
    std::lock_guard<std::mutex> hold(mu_);
    gen1_.push_back(m);
}

void DiscoverySim::AddGen2(const Gen2Module& m) {
    std::lock_guard<std::mutex> hold(mu_);
    gen2_.push_back(m);
}

void DiscoverySim::AnswerAnySender(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    anySender_ = on;
}

bool DiscoverySim::Start(int waitMs) {
    if (thread_.joinable()) return false;
    lock_ = open("/tmp/veltar_discovery_port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Tries without blocking every 20 ms so that waitMs can bound the wait; with 0 the lock is
    // tried once.
    while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= until) {
            CloseFd(lock_);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // NowMs subtracts startMs_, so it must be 0 here for the next line to read the raw clock, also
    // on a restart.
    startMs_ = 0;
    startMs_ = NowMs();
    sock1_ = BindUdp(INADDR_ANY, kGen1SearchPort);
    sock2_ = BindUdp(INADDR_ANY, kGen2SearchPort);
    // Stop also clears up a partial start: it skips the join when there is no thread and closes
    // just the descriptors that are open.
    if (sock1_ < 0 || sock2_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Stop();
        return false;
    }
    stop_ = false;
    thread_ = std::thread(&DiscoverySim::Run, this);
    return true;
}

// May be called repeatedly or without a start, since CloseFd leaves -1 behind. The byte in the
// pipe ends the poll at once, and the join comes before the closing because Run still uses those
// descriptors. The caller must not hold mu_, which Run may need to finish its pass.
void DiscoverySim::Stop() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    CloseFd(sock1_);
    CloseFd(sock2_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
    CloseFd(lock_);  // gives the ports to the next test
}

std::vector<DiscoveryQuery> DiscoverySim::Queries() const {
    std::lock_guard<std::mutex> hold(mu_);
    return queries_;
}

bool DiscoverySim::WaitForQueries(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return queries_.size() >= n; });
}

size_t DiscoverySim::AnswersSent() const {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
}

// An empty queue counts as idle even before a query has been read, so wait with WaitForQueries
// first. Run keeps mu_ from recording a query until its answers are queued, so once the query is
// visible its pending answers are too.
bool DiscoverySim::WaitIdle(int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return due_.empty(); });
}

// Needs mu_ held, as Run does. Queries turned away here still show up in Queries, because Run
// records them first.
void DiscoverySim::Answer(const DiscoveryQuery& q) {
    if (!anySender_ && !Loopback(q.from)) return;
    const double now = NowMs();
    if (q.port == kGen1SearchPort) {
        Frame rq;
        if (TakeFrame(Proto::A, kMagicRequestA, q.bytes, kMaxDataA, rq) != 1 || !rq.crcOk || rq.cmd != kCmdFind)
            return;
        for (const Gen1Module& m : gen1_) {
            if (!m.answer) continue;
            std::string bytes = EncodeA(kMagicReplyA, rq.seq, kCmdFind, Gen1Description(m.id, m.dataSize));
            if (m.badCrc) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
            due_.push_back(Due{now + m.delayMs, m.address, q.from, q.fromPort, bytes});
        }
        return;
    }
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // it at once. The whole datagram must match, with no extra bytes.
    const bool addressQuery = q.bytes == std::string("\x00\x01\x00\xF6", 4);
    const bool nameQuery = q.bytes == std::string("\x00\x01\x00\xE2", 4);
    for (const Gen2Module& m : gen2_) {
        if (addressQuery && m.addressAnswer)
            due_.push_back(Due{now + m.delayMs, m.address, q.from, q.fromPort, Gen2AddressAnswer(m.id)});
        if (nameQuery && m.nameAnswer)
            due_.push_back(Due{now + m.delayMs, m.address, q.from, q.fromPort, Gen2NameAnswer(m.id)});
    }
}

void DiscoverySim::SendDue() {
    const double now = NowMs();
    for (auto it = due_.begin(); it != due_.end();) {
        if (it->at > now) {
            ++it;
            continue;
        }
        SendFrom(it->from, it->to, it->toPort, it->bytes);
        ++sent_;
        it = due_.erase(it);
    }
}

void DiscoverySim::Run() {
    char buf[2048];
    while (!stop_) {
        pollfd p[3] = {{sock1_, POLLIN, 0}, {sock2_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The 5 ms limit also paces delayed answers, as nothing else wakes the thread when one
        // falls due.
        const int ready = poll(p, 3, 5);
        if (stop_) break;
        std::lock_guard<std::mutex> hold(mu_);
        // When poll times out or fails, ready is not positive and the sockets are skipped. A pass
        // reads one datagram per socket; if more are waiting, the next poll returns at once.
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            iovec io{buf, sizeof buf};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(p[i].fd, &msg, 0);
            if (n < 0) continue;
            DiscoveryQuery q;
            q.port = i == 0 ? kGen1SearchPort : kGen2SearchPort;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            q.from = text;
            q.fromPort = ntohs(from.sin_port);
            q.bytes.assign(buf, size_t(n));
            // When it came, not when this thread got to it: the gap between
            // two paced queries is the sender's.
            q.ms = NowMs() - AgeMs(msg);
            queries_.push_back(q);
            Answer(q);
        }
        SendDue();
        changed_.notify_all();
    }
}

}  // namespace vsim::netmod
