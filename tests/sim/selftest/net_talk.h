// The station's end of a simulated network unit for the simulators' own
// tests: a raw TCP connection or UDP socket on the loopback, bytes out and
// in, nothing of the program's socket code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sim/selftest/port_talk.h"

namespace vsim::test {

inline sockaddr_in Ipv4(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Hex text of bytes ("CD F1 00"), for messages and hand-written frames.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
    }
    return out;
}

inline std::string Bytes(const std::string& hex) {
    std::string out;
    int hi = -1;
    for (char ch : hex) {
        int v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                      : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out += static_cast<char>(hi * 16 + v);
            hi = -1;
        }
    }
    return out;
}

inline int ConnectTcp(const std::string& address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Ipv4(address, port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A TCP connection read like a port (Read, Collect, Line with CR ends);
// reading stops once the unit has closed or reset it (see ended()).
class TcpTalk : public PortTalk {
public:
    TcpTalk(const std::string& address, uint16_t port) : PortTalk(ConnectTcp(address, port), '\r', true) {}
    // Never raises SIGPIPE on a connection the unit has reset.
    bool Write(const std::string& bytes) {
        return ok() && send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
};

class UdpTalk {
public:
    // Bound to address:port (port 0: any), broadcasts allowed.
    UdpTalk(const std::string& address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in a = Ipv4(address, port);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~UdpTalk() {
        if (fd_ >= 0) close(fd_);
    }
    UdpTalk(const UdpTalk&) = delete;
    UdpTalk& operator=(const UdpTalk&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool SendTo(const std::string& address, uint16_t port, const std::string& bytes) {
        const sockaddr_in a = Ipv4(address, port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
               ssize_t(bytes.size());
    }
    struct Datagram {
        std::string from;
        std::string bytes;
    };
    // Every datagram that comes within ms.
    std::vector<Datagram> Collect(int ms) { return Take(SIZE_MAX, ms); }
    // The next n datagrams, or those that came within limitMs.
    std::vector<Datagram> Take(size_t n, int limitMs = 5000) {
        std::vector<Datagram> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            out.push_back({text, std::string(buf, size_t(n))});
        }
        return out;
    }

private:
    int fd_ = -1;
};

}  // namespace vsim::test
