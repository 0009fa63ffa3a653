#include "drivers/kit/quiet_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// The simulators' table of quiet peers, by the name `NameOf` gives a handle.
template <std::string (*NameOf)(uintptr_t)>
void SentTo(uintptr_t handle, uint32_t bytes) {
    const std::string name = NameOf(handle);
    if (!name.empty()) vsim::QuietPeerSent(name, bytes);
}

template <std::string (*NameOf)(uintptr_t)>
double QuietMsOf(uintptr_t handle) {
    const std::string name = NameOf(handle);
    return name.empty() ? 0 : vsim::QuietPeerMs(name);
}

double SkipOnPort(uintptr_t handle, double ms) {
    const std::string name = PathOf(handle);
    return name.empty() ? 0 : vsim::QuietPeerSkip(name, ms);
}

// A loopback peer counts its bytes as delivered once the program's side
// acknowledged them, which a request/reply connection delays by up to 40 ms
// (the acknowledgement waits to ride on the next request). The links ask
// only once they have read all there was, so it is sent now.
double SocketQuietMs(uintptr_t socket) {
    const int on = 1;
    setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    return QuietMsOf<PeerOf>(socket);
}

// Only the serial lines keep a clock of their own (COM_LineNowMs).
const CommSilenceProbe kProbe{SentTo<PathOf>, QuietMsOf<PathOf>, SkipOnPort};
const CommSilenceProbe kSocketProbe{SentTo<PeerOf>, SocketQuietMs, nullptr};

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
