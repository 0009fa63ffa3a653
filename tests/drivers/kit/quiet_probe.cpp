#include "drivers/kit/quiet_probe.h"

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

}  // namespace

void UseQuietPeers() {
    static std::once_flag once;
    if (std::getenv("VELTAR_NO_QUIET")) return;
    std::call_once(once, [] { COM_SetSilenceProbe(&kProbe); });
}

}  // namespace drvtest
