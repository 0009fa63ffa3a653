// The command/response transaction against a bare write and read of the same
// bytes on the same channel, in the same run:
//  - pty: a responder thread on the master side answers "V?\r" with
//    "1.23\r"; measured are COM_TransactRetry (port API, polled reads),
//    COM_Query (link API) and a plain write + poll/read loop on the slave;
//  - loopback TCP: a server thread answers the same way; measured are
//    COM_Query over a TCP link and a plain send + poll/recv loop.
// Each iteration is one round trip; items_per_second is transactions a second.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "devices/comm_link.h"
#include "devices/comm_port.h"

namespace {

constexpr char kCommand[] = "V?\r";
constexpr char kReply[] = "1.23\r";
constexpr int kComPort = 41;

// Answers every command ended by a carriage return on fd.
void Respond(int fd, const std::atomic<bool>& stop) {
    char buf[512];
    while (!stop.load(std::memory_order_relaxed)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) return;  // a socket's peer has gone
            continue;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\r') (void)!write(fd, kReply, sizeof kReply - 1);
    }
}

// Writes all of text, then reads until a carriage return: the baseline.
bool BareRoundTrip(int fd) {
    if (write(fd, kCommand, sizeof kCommand - 1) != ssize_t(sizeof kCommand - 1)) return false;
    char buf[64];
    size_t got = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        const ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n <= 0) return false;
        got += size_t(n);
        if (std::memchr(buf, '\r', got)) return true;
        if (got == sizeof buf) return false;
    }
}

struct PtyResponder {
    int master = -1, slave = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;
    PtyResponder() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        char name[256] = {};
        ttyname_r(slave, name, sizeof name);
        path = name;
        const std::string table = "COM" + std::to_string(kComPort) + "=" + path;
        setenv("VELTAR_COMPORTS", table.c_str(), 1);
        thread = std::thread(Respond, master, std::cref(stop));
    }
    ~PtyResponder() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

struct TcpResponder {
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    TcpResponder() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) return;
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                const int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Respond(c, stop);
                close(c);
            }
        });
    }
    ~TcpResponder() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

PtyResponder& Pty() {
    static PtyResponder p;
    return p;
}

TcpResponder& Tcp() {
    static TcpResponder t;
    return t;
}

CommLink SerialLink() {
    CommLink l;
    std::memset(&l, 0, sizeof l);
    l.type = COML_SERIAL;
    l.timeout = 1000;
    l.terminator = 13;
    l.reserved = 1;
    l.logStyle = 1;
    l.comPort = kComPort;
    l.baud = 115200;
    l.dataBits = 8;
    l.inQueue = l.outQueue = 1024;
    return l;
}

// One round trip an iteration, until one fails; items are transactions.
template <class RoundTrip>
void RunRoundTrips(benchmark::State& state, RoundTrip roundTrip, const char* failure) {
    for (auto _ : state) {
        if (!roundTrip()) {
            state.SkipWithError(failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// COM_Query round trips over link, opened and closed here.
void LinkQueries(benchmark::State& state, CommLink link, const char* openFailure) {
    if (COM_Open(&link) != 0) {
        state.SkipWithError(openFailure);
        return;
    }
    RunRoundTrips(
        state,
        [&] {
            std::strcpy(link.txBuf, kCommand);
            return COM_Query(&link) == 0;
        },
        "query failed");
    COM_Close(&link);
}

// The baseline's round trips on an open fd, which is closed afterwards.
void BareRoundTrips(benchmark::State& state, int fd) {
    RunRoundTrips(state, [fd] { return BareRoundTrip(fd); }, "round trip failed");
    close(fd);
}

void BM_PtyTransactRetry(benchmark::State& state) {
    Pty();
    CommLink link = SerialLink();
    if (COM_OpenLinkPort(&link) != 0) {
        state.SkipWithError("port did not open");
        return;
    }
    RunRoundTrips(
        state,
        [&] {
            std::strcpy(link.txText, kCommand);
            return COM_TransactRetry(&link) == 0;
        },
        "transaction failed");
    COM_CloseLinkPort(&link);
}

void BM_PtyLinkQuery(benchmark::State& state) {
    Pty();
    LinkQueries(state, SerialLink(), "port did not open");
}

void BM_PtyBareWriteRead(benchmark::State& state) {
    const std::string path = Pty().path;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("pty did not open");
        return;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    BareRoundTrips(state, fd);
}

void BM_TcpLinkQuery(benchmark::State& state) {
    CommLink link = SerialLink();
    link.type = COML_TCP;
    std::wcscpy(link.host, L"127.0.0.1");
    link.port = Tcp().port;
    link.connectTimeout = 2000;
    LinkQueries(state, link, "no connection");
}

void BM_TcpBareSendRecv(benchmark::State& state) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Tcp().port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        state.SkipWithError("no connection");
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    BareRoundTrips(state, fd);
}

// ---- Waiting on a silent instrument --------------------------------------------------

constexpr int kSilentPort = 42;

double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A pty pair whose master side never answers.
struct SilentPty {
    int master = -1, slave = -1;
    std::string path;
    SilentPty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        char name[256] = {};
        ttyname_r(slave, name, sizeof name);
        path = name;
    }
    ~SilentPty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// CPU time of one query that waits out a 1000 ms time-out on the silent
// line (the counter cpu_ms_per_wait), beside a thread blocked in poll for
// the same second.
void BM_SilentLinkQueryCpu(benchmark::State& state) {
    static SilentPty silent;
    const std::string table = "COM" + std::to_string(kComPort) + "=" + Pty().path + ";COM" +
                              std::to_string(kSilentPort) + "=" + silent.path;
    setenv("VELTAR_COMPORTS", table.c_str(), 1);
    CommLink link = SerialLink();
    link.comPort = kSilentPort;
    if (COM_Open(&link) != 0) {
        state.SkipWithError("port did not open");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        std::strcpy(link.txBuf, kCommand);
        const double c0 = ThreadCpuMs();
        const int rc = COM_Query(&link);
        cpu += ThreadCpuMs() - c0;
        if (rc == 0) {
            state.SkipWithError("a silent line answered");
            break;
        }
    }
    COM_Close(&link);
    state.counters["cpu_ms_per_wait"] = cpu / static_cast<double>(state.iterations());
}

void BM_PollBlockedCpu(benchmark::State& state) {
    static SilentPty silent;
    double cpu = 0;
    for (auto _ : state) {
        pollfd p{silent.slave, POLLIN, 0};
        const double c0 = ThreadCpuMs();
        poll(&p, 1, 1000);
        cpu += ThreadCpuMs() - c0;
    }
    state.counters["cpu_ms_per_wait"] = cpu / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_PtyTransactRetry)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PtyLinkQuery)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PtyBareWriteRead)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TcpLinkQuery)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TcpBareSendRecv)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SilentLinkQueryCpu)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollBlockedCpu)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
