#include "sim/unit/serial_server_sim.h"

#include <fcntl.h>
#include <unistd.h>

namespace vsim {

SerialServer::~SerialServer() {
    Stop();
    if (line_ >= 0) close(line_);
}

bool SerialServer::Start(const std::string& address, uint16_t port) {
    if (line_ < 0) {
        line_ = unit_.OpenPort();
        if (line_ < 0) return false;
        // The module polls the line on its own pace; it never waits on it.
        fcntl(line_, F_SETFL, fcntl(line_, F_GETFL) | O_NONBLOCK);
    }
    return TcpSim::Start(address, port);
}

void SerialServer::OnBytes(int, const std::string& bytes) {
    size_t done = 0;
    // A line that takes nothing for a while loses the rest, as a full
    // serial buffer of the module would.
    for (int tries = 0; done < bytes.size() && tries < 200; ++tries) {
        const ssize_t n = write(line_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else
            usleep(500);
    }
}

void SerialServer::OnTick() {
    char buf[4096];
    for (int rounds = 0; rounds < 16; ++rounds) {
        const ssize_t n = read(line_, buf, sizeof buf);
        if (n <= 0) return;
        if (NewestLocked() >= 0) QueueLocked(-1, std::string(buf, size_t(n)));
    }
}

}  // namespace vsim
