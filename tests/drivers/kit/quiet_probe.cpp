#include "drivers/kit/quiet_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "devices/comm_link.h"
#include "platform/core/serial.h"
#include "sim/quiet_peers.h"

namespace drvtest {

namespace {

std::string PathOf(uintptr_t handle) {
    std::string path;
    PLT_CommDevicePath(reinterpret_cast<HANDLE>(handle), path);
    return path;
}

void Sent(uintptr_t handle, uint32_t bytes) {
    const std::string path = PathOf(handle);
    if (!path.empty()) vsim::QuietPeerSent(path, bytes);
}

double QuietMs(uintptr_t handle) {
    const std::string path = PathOf(handle);
    return path.empty() ? 0 : vsim::QuietPeerMs(path);
}

const CommSilenceProbe kProbe{Sent, QuietMs};

// A TCP link's peer by the far end of its socket.
std::string PeerOf(uintptr_t socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return {};
    return vsim::TcpPeerName(text, ntohs(a.sin_port));
}

void SocketSent(uintptr_t socket, uint32_t bytes) {
    const std::string peer = PeerOf(socket);
    if (!peer.empty()) vsim::QuietPeerSent(peer, bytes);
}

double SocketQuietMs(uintptr_t socket) {
    const std::string peer = PeerOf(socket);
    return peer.empty() ? 0 : vsim::QuietPeerMs(peer);
}

const CommSilenceProbe kSocketProbe{SocketSent, SocketQuietMs};

}  // namespace

void UseQuietPeers() {
    static std::once_flag once;
    if (std::getenv("VELTAR_NO_QUIET")) return;
    std::call_once(once, [] {
        COM_SetSilenceProbe(&kProbe);
        COM_SetSocketSilenceProbe(&kSocketProbe);
    });
}

}  // namespace drvtest
