/*
 * Plays the controller's side of a UDP text exchange: it sends messages to the station and
 * collects what comes back. Start opens the socket and a wake pipe, then a thread in Run, which
 * appends each datagram to received_ under mu_ and signals changed_. Sending happens on the
 * caller's thread over the same socket. Readers get copies taken under mu_, so they never hold up
 * the thread for long. ServeLc7080 drives one such object from standard input.
 */
#include "sim/meters/lc7080_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vsim::meters {

// Four ints of at most 11 characters and five separators need 50 bytes with the terminating zero,
// so 64 is enough.
std::string Lc7080Text(const Lc7080Message& m) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "@%d,%d,%d,%d/", m.code, m.ack, m.sub, m.value);
    return buf;
}

std::vector<Lc7080Message> Lc7080Parse(const std::string& bytes) {
    std::vector<Lc7080Message> out;
    size_t at = 0;
    while ((at = bytes.find('@', at)) != std::string::npos) {
        const size_t end = bytes.find('/', at);
        // An unclosed message at the end is dropped; nothing is kept for the next datagram.
        if (end == std::string::npos) break;
        const std::string body = bytes.substr(at + 1, end - at - 1);
        Lc7080Message m;
        char tail = 0;
        // The trailing %c catches leftovers: "506,0,1,3" converts 4 items, "506,0,1,3x" 5 and
        // "506,0,1" 3, so only the first is taken.
        if (std::sscanf(body.c_str(), "%d,%d,%d,%d%c", &m.code, &m.ack, &m.sub, &m.value, &tail) == 4)
            out.push_back(m);
        at = end + 1;
    }
    return out;
}

namespace {

bool Bind(int fd, const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Takes dotted numeric addresses only; a host name fails here.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

Lc7080Sim::Lc7080Sim() = default;

Lc7080Sim::~Lc7080Sim() { Stop(); }

bool Lc7080Sim::Start(const std::string& station, uint16_t stationPort, const std::string& ownAddress,
                      uint16_t ownPort) {
    Stop();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Stop copes with a half-finished start: it skips descriptors still at -1 and a thread that
    // never ran.
    if (!Bind(fd_, ownAddress, ownPort) || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Stop();
        return false;
    }
    // With ownPort 0 the system picks the port, so the real number is read back.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    ownPort_ = ntohs(a.sin_port);
    station_ = station;
    stationPort_ = stationPort;
    // Must come before the thread: the Stop above left the flag true, and Run would return at
    // once.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The order matters: the flag goes first so that the woken loop sees it, then the byte, and the
// descriptors are closed only after the join, because Run polls them until then. A second call
// finds nothing left to close.
void Lc7080Sim::Stop() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void Lc7080Sim::Send(const std::vector<Lc7080Message>& messages) {
    std::string bytes;
    for (const Lc7080Message& m : messages) bytes += Lc7080Text(m);
    SendRaw(bytes);
}

// With no socket or an unusable station address, nothing is sent or recorded.
void Lc7080Sim::SendRaw(const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(stationPort_);
    if (fd_ < 0 || inet_pton(AF_INET, station_.c_str(), &to.sin_addr) != 1) return;
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::lock_guard<std::mutex> hold(mu_);
    sent_.push_back(bytes);
}

std::vector<std::string> Lc7080Sim::Sent() const {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
}

std::vector<Lc7080Datagram> Lc7080Sim::Received() const {
    std::lock_guard<std::mutex> hold(mu_);
    return received_;
}

std::vector<Lc7080Message> Lc7080Sim::Acknowledged() const {
    std::vector<Lc7080Message> out;
    for (const Lc7080Datagram& d : Received())
        for (const Lc7080Message& m : Lc7080Parse(d.bytes)) out.push_back(m);
    return out;
}

// n is the total since construction, as Start does not clear the list; to wait for a new datagram,
// pass the earlier count plus one. False when the limit runs out first.
bool Lc7080Sim::WaitForDatagrams(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return received_.size() >= n; });
}

void Lc7080Sim::Run() {
    char buf[2048];
    while (!stop_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A timeout or the wake byte leads back to the loop condition, which looks at stop_.
        if (poll(fds, 2, 200) <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // An empty datagram gives 0 and is kept; only a failed read is skipped.
        if (n < 0) continue;
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::lock_guard<std::mutex> hold(mu_);
        received_.push_back(Lc7080Datagram{address, ntohs(from.sin_port), std::string(buf, size_t(n))});
        changed_.notify_all();
    }
}

int ServeLc7080(int argc, char** argv) {
    std::string station = "127.0.0.1", own = "127.0.0.1";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--station") {
            station = argv[i + 1];
        } else if (opt == "--address") {
            own = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: LC-7080 [--station ADDRESS] [--address OWN]\n");
            return 2;
        }
    }
    Lc7080Sim c;
    if (!c.Start(station, Lc7080Sim::kStationPort, own, Lc7080Sim::kOwnPort)) {
        std::fprintf(stderr, "cannot take UDP port %u on %s\n", unsigned(Lc7080Sim::kOwnPort), own.c_str());
        return 1;
    }
    std::printf("LC-7080 on %s port %u, sending to %s port %u\n", own.c_str(), unsigned(Lc7080Sim::kOwnPort),
                station.c_str(), unsigned(Lc7080Sim::kStationPort));
    std::printf("type: start | stop | recycle on|off | collect on|off | tube N | @code,ack,sub,value/...\n");
    std::fflush(stdout);
    char line[512];
    size_t shown = 0;
    while (std::fgets(line, sizeof line, stdin)) {
        std::string cmd(line);
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
        int n = 0;
        if (cmd == "start") {
            c.RunStart();
        } else if (cmd == "stop") {
            c.RunStop();
        } else if (cmd == "recycle on" || cmd == "recycle off") {
            c.Recycle(cmd == "recycle on");
        } else if (cmd == "collect on" || cmd == "collect off") {
            c.Collect(cmd == "collect on");
        } else if (std::sscanf(cmd.c_str(), "tube %d", &n) == 1) {
            c.Tube(n);
        } else if (!cmd.empty() && cmd[0] == '@') {
            c.SendRaw(cmd);
        } else if (!cmd.empty()) {
            std::printf("?\n");
        }
        // shown is the number already printed, so this waits up to 300 ms for one more. A later
        // answer is printed after the next input line, and an empty line is enough to fetch it.
        c.WaitForDatagrams(shown + 1, 300);
        const std::vector<Lc7080Datagram> got = c.Received();
        for (; shown < got.size(); ++shown) std::printf("ack: %s\n", got[shown].bytes.c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace vsim::meters
