/*
 * Plays a scripted instrument behind a pseudo-terminal or a loopback TCP port, on its own thread.
 * Run gathers incoming bytes in pending_, cuts them at the terminator and passes each command to
 * Handle, which picks a table entry and answers through WriteAll. ioLock_ covers writing and
 * closing the descriptors, logLock_ the command list, while the waiting methods poll counters that
 * Handle raises. Start one transport per object; Stop ends the thread before it closes anything.
 */
#include "sim/instrument_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vsim {

namespace {

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// used_ runs parallel to table_ and counts how often each entry has been taken.
InstrumentSim::InstrumentSim(std::vector<SimEntry> table, char commandTerminator)
    : table_(std::move(table)), used_(table_.size(), 0), term_(commandTerminator) {}

InstrumentSim::~InstrumentSim() { Stop(); }

bool InstrumentSim::StartPty() {
    // The slave end stays open here too, so the port under test can close and reopen the path
    // without a hangup at the master.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
    // No echo or line editing before the port under test sets its own mode:
    // an echo would hand the simulator its own replies as commands.
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    char name[256] = {};
    if (ttyname_r(slave_, name, sizeof name) != 0) return false;
    path_ = name;
    // Keeps a child process started by a test from inheriting this end and holding it open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Writes that would block are retried, and given up on Stop().
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread(&InstrumentSim::Run, this);
    return true;
}

bool InstrumentSim::StartTcp() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return false;
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname reads it back below, before the thread
    // starts.
    a.sin_port = 0;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&InstrumentSim::Run, this);
    return true;
}

void InstrumentSim::Stop() {
    stop_ = true;
    // Joined before ioLock_ is taken: the thread needs that lock itself, so holding it here could
    // block both for ever.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(ioLock_);
    for (int* fd : {&client_, &listen_, &master_, &slave_}) {
        // Each descriptor becomes -1 after this, so the destructor's Stop after an explicit one
        // closes nothing twice.
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void InstrumentSim::Send(const std::string& bytes) { WriteAll(bytes); }

std::vector<std::string> InstrumentSim::Commands() const {
    std::lock_guard<std::mutex> hold(logLock_);
    return commands_;
}

bool InstrumentSim::WaitForCommands(size_t n, int limitMs) const {
    // The limit adds up the sleeps only, so the real wait can be somewhat longer. With a limit of
    // 0 the last line still checks once.
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (count_.load() >= n) return true;
        SleepMs(2);
    }
    return count_.load() >= n;
}

// Unlike count_, which rises before an entry's delay, replied_ rises after the last write, so this
// also waits out delays and split gaps.
bool InstrumentSim::WaitForReplies(size_t n, int limitMs) const {
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (replied_.load() >= n) return true;
        SleepMs(2);
    }
    return replied_.load() >= n;
}

bool InstrumentSim::WaitDelivered(int limitMs) {
    for (int waited = 0;; waited += 2) {
        int unacknowledged = 0;
        {
            std::lock_guard<std::mutex> hold(ioLock_);
            // For a TCP socket SIOCOUTQ gives the bytes the peer has not yet acknowledged. Without
            // a client, as on a pseudo-terminal, there is nothing to ask and the answer is true at
            // once.
            if (client_ < 0 || ioctl(client_, SIOCOUTQ, &unacknowledged) != 0) return true;
        }
        if (unacknowledged == 0) return true;
        if (waited >= limitMs) return false;
        SleepMs(2);
    }
}

void InstrumentSim::WriteAll(const std::string& bytes) {
    // Held for the whole text, so a Send from a test cannot land inside a reply. A split reply
    // takes the lock twice, and a Send may fall between its halves.
    std::lock_guard<std::mutex> hold(ioLock_);
    const int fd = master_ >= 0 ? master_ : client_;
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        // Either call may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
        // vanished peer into an error instead of SIGPIPE, and MSG_DONTWAIT lets the loop look at
        // stop_ when the peer does not read.
        const ssize_t n = master_ >= 0 ? write(fd, bytes.data() + done, bytes.size() - done)
                                       : send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // A port that is not read any more must not keep the simulator
            // (and Stop()) waiting for ever.
            if (stop_) return;
            SleepMs(1);
        } else {
            // Any other error drops the rest of the text without telling the caller.
            return;
        }
    }
}

void InstrumentSim::CloseClient(bool reset) {
    std::lock_guard<std::mutex> hold(ioLock_);
    if (client_ >= 0) {
        if (reset) {
            linger l{1, 0};  // an abortive close: the peer sees a reset
            setsockopt(client_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(client_);
        client_ = -1;
    }
    // There is no listener behind a pseudo-terminal, so after this Run only idles until Stop.
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    pending_.clear();
}

void InstrumentSim::Handle(const std::string& command) {
    {
        std::lock_guard<std::mutex> hold(logLock_);
        commands_.push_back(command);
    }
    const SimEntry* entry = nullptr;
    // The first entry that fits and is not used up wins. An entry with times 1 followed by one
    // with times -1 for the same command answers once, then leaves the rest to the second. A "*"
    // entry takes any command, so entries below it are reached only once it is used up.
    for (size_t i = 0; i < table_.size(); ++i) {
        const SimEntry& e = table_[i];
        if ((e.command == command || e.command == "*") && (e.times < 0 || used_[i] < e.times)) {
            ++used_[i];
            entry = &e;
            break;
        }
    }
    // Counted only now, so a test that saw the count also sees the reply on its way.
    if (!entry || entry->act == SimEntry::Act::Drop) {
        ++count_;
        ++replied_;
        return;
    }
    if (entry->act == SimEntry::Act::Hangup) {
        CloseClient(true);
        ++count_;
        ++replied_;
        return;
    }
    ++count_;
    std::string reply = entry->reply;
    if (entry->garble) {
        // Keeps one line end so the reader still gets a complete line; every other byte ends up at
        // 0x80 or above, 'A' (0x41) as 0x9B. In "\r\n" only the '\n' survives.
        const size_t keep = (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) ? 1 : 0;
        for (size_t i = 0; i + keep < reply.size(); ++i)
            reply[i] = static_cast<char>((static_cast<unsigned char>(reply[i]) ^ 0x5A) | 0x80);
    }
    SleepMs(entry->delayMs);
    // A split at 0 or at the reply's length or beyond would leave an empty half, so the reply goes
    // out whole.
    if (entry->splitAt > 0 && entry->splitAt < reply.size()) {
        WriteAll(reply.substr(0, entry->splitAt));
        SleepMs(entry->splitGapMs);
        WriteAll(reply.substr(entry->splitAt));
    } else {
        WriteAll(reply);
    }
    ++replied_;
}

void InstrumentSim::Run() {
    char buf[4096];
    while (!stop_) {
        int fd;
        bool accepting = false;
        {
            // Only the choice of descriptor is locked, not the poll, so a Send from a test is not
            // held up. The listener is polled only while no client is connected: one client at a
            // time.
            std::lock_guard<std::mutex> hold(ioLock_);
            fd = master_ >= 0 ? master_ : client_;
            if (fd < 0 && listen_ >= 0) {
                fd = listen_;
                accepting = true;
            }
        }
        if (fd < 0) {
            SleepMs(5);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The 10 ms limit makes the loop look at stop_ and the descriptors again even when nothing
        // arrives.
        if (poll(&p, 1, 10) <= 0) continue;
        if (accepting) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard<std::mutex> hold(ioLock_);
                client_ = c;
                // An unfinished command from the previous client must not become the start of this
                // one's first.
                pending_.clear();
            }
            continue;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (master_ >= 0) {
                    SleepMs(2);  // the port side is closed for now; it may open again
                } else {
                    // Back to listening, so the next connection can be accepted.
                    CloseClient(false);
                }
            }
            continue;
        }
        pending_.append(buf, size_t(n));
        size_t at;
        while ((at = pending_.find(term_)) != std::string::npos) {
            const std::string command = pending_.substr(0, at);
            // Removed before Handle, which may clear pending_ on a hangup; the search then finds
            // nothing and the loop ends. With '\r' as terminator, "A\rB\rC" gives A and B, and C
            // waits for more bytes.
            pending_.erase(0, at + 1);
            Handle(command);
        }
    }
}

}  // namespace vsim
