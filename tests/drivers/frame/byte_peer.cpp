/*
 * Plays the far end of a TCP link for tests, on a loopback port the system picks. One thread
 * accepts the connection, gathers what arrives and answers from a queue of scripted steps, each
 * due once enough unclaimed bytes are in. Script, Send and Received may be called from the test's
 * thread meanwhile, as one lock guards the steps, the received bytes and the replying state.
 * PeerDevice joins such a peer to a device context with an open link, and the hex helpers turn
 * frames into text and back.
 */
#include "drivers/frame/byte_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <gtest/gtest.h>

#include "devices/device_context.h"
#include "sim/quiet_peers.h"

namespace ftest {

BytePeer::BytePeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    // The address was bound with port 0, so the real port is known only by asking the socket for
    // it.
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Without a pipe both ends stay -1: poll skips negative descriptors, and the 10 ms time-out
    // still lets the thread see stop_.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
}

// The quiet-peer entry goes first because its callback uses this object. The descriptors are
// closed only after the join, as the thread polls them until then; a scripted delay under way is
// waited out.
BytePeer::~BytePeer() {
    if (quietId_) vsim::RemoveQuietPeer(quietId_);
    stop_ = true;
    changed_.notify_all();
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);  // its poll ends now, not at its next pass
    thread_.join();
    for (const int fd : wake_)
        if (fd >= 0) ::close(fd);
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
}

void BytePeer::Script(size_t requestLen, std::string reply, int delayMs) {
    std::lock_guard<std::mutex> hold(lock_);
    steps_.push_back(Step{requestLen, std::move(reply), delayMs});
}

std::string BytePeer::Received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void BytePeer::Aim(CommLink* link) const {
    link->type = 1;  // COML_TCP
    std::swprintf(link->host, 128, L"127.0.0.1");
    link->port = port_;
    link->connectTimeout = 1000;
}

void BytePeer::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (conn_ >= 0) (void)!::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void BytePeer::TellSilences() {
    if (quietId_) return;
    quietId_ = vsim::AddQuietPeer(vsim::TcpPeerName("127.0.0.1", port_),
                                  [this](uint64_t sent) { return QuietMs(sent); });
}

// Gives 0 while an answer may still come: bytes not yet read (8 sent, 5 received), a step due or
// being answered, or reply bytes the other side's TCP has not acknowledged.
double BytePeer::QuietMs(uint64_t sentToIt) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (received_.size() < sentToIt || replying_) return 0;
    if (!steps_.empty() && received_.size() - consumed_ >= steps_.front().requestLen) return 0;
    int unacked = 0;
    if (conn_ >= 0 && (::ioctl(conn_, SIOCOUTQ, &unacked) != 0 || unacked > 0)) return 0;
    return vsim::kQuietForever;
}

void BytePeer::Run() {
    while (!stop_) {
        pollfd fds[3] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {conn_, POLLIN, 0}};
        const int n = ::poll(fds, conn_ >= 0 ? 3 : 2, 10);
        if (stop_) break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> hold(lock_);
            // A new connection replaces the old one, but received_ and consumed_ run on across
            // both.
            if (conn_ >= 0) ::close(conn_);
            conn_ = c;
            continue;
        }
        if (n > 0 && conn_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t got = ::recv(conn_, buf, sizeof buf, 0);
            std::lock_guard<std::mutex> hold(lock_);
            if (got <= 0) {
                ::close(conn_);
                conn_ = -1;
                continue;
            }
            received_.append(buf, static_cast<size_t>(got));
        }
        // Answer each scripted request once all its bytes are in.
        Step step;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // With 20 bytes received and 8 consumed, 12 are pending: a step of 8 is due, one of 16
            // waits. Each pass answers one step at most.
            if (steps_.empty() || received_.size() - consumed_ < steps_.front().requestLen) continue;
            step = steps_.front();
            steps_.pop_front();
            consumed_ += step.requestLen;
            // Set under the same lock that removes the step, so QuietMs never sees the step gone
            // and no reply pending.
            replying_ = true;
        }
        // Slept without the lock, so other threads can still script, send or read.
        if (step.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        std::lock_guard<std::mutex> hold(lock_);
        if (conn_ >= 0 && !step.reply.empty())
            (void)!::send(conn_, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        replying_ = false;
    }
}

PeerDevice::PeerDevice(int (*initLink)(CommLink*), uint32_t frameFlags, uint32_t retries)
    : dev(static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext))), DEV_Free) {
    DEV_InitContext(dev.get());
    peer.Aim(&dev->link);
    dev->link.timeout = 300;
    dev->link.retries = retries;
    dev->frameFlags = frameFlags;
    dev->frameSeq = 1234;  // the link set-up clears it
    initLink(&dev->link);
    EXPECT_EQ(COM_Open(&dev->link), 0);
}

PeerDevice::~PeerDevice() { COM_Close(&dev->link); }

CommLink* PeerDevice::link() { return &dev->link; }

// Spaces between bytes are optional, but each byte needs two digits: "01 0A" and "010A" both give
// the bytes 1 and 10.
std::string Hex(const char* text) {
    std::string out;
    while (*text) {
        while (*text == ' ') ++text;
        if (!*text) break;
        char pair[3] = {text[0], text[1], 0};
        out.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
        text += 2;
    }
    return out;
}

std::string ToHex(const std::string& bytes) {
    std::string out;
    char b[4];
    // Unsigned, or a byte from 0x80 up could be sign-extended and print as more than two digits.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

}  // namespace ftest
