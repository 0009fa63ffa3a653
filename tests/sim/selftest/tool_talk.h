// The stand-alone simulator `veltar_sim` as a user runs it, for the tests
// that start it: a child process whose standard output (and, when asked,
// error output) comes a line at a time, stopped as Ctrl-C stops it; and the
// station's end of what it serves, a COM port mapped the way its printed
// line says or a loopback connection to the address it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/serial.h"
#include "sim/netmod/frames.h"

namespace vsim::test {

struct Tool {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    explicit Tool(std::vector<std::string> args, bool withErrors = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            if (withErrors) dup2(fds[1], 2);
            std::vector<char*> argv{const_cast<char*>(VELTAR_SIM_BINARY)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(VELTAR_SIM_BINARY, argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Tool() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The next line of its output (without the line feed), "" at its end
    // or when none came within timeoutMs (a tool that waits silently).
    std::string Line(int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::string();
            char buf[256];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return std::exchange(pending, std::string());
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    // Its exit status once it ended by itself (-1: killed).
    int Exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Stops it as Ctrl-C does; its exit status.
    int Stop() {
        kill(pid, SIGINT);
        return Exit();
    }
};

// The text behind `lead` in a line that begins with it ("" when it does not).
inline std::string After(const std::string& line, const std::string& lead) {
    return line.rfind(lead, 0) == 0 ? line.substr(lead.size()) : std::string();
}

// A COM port through the program's serial port, set to baud 8N1.
inline HANDLE OpenCom(int number, DWORD baud) {
    const std::wstring name = L"COM" + std::to_wstring(number);
    HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    DCB d{};
    d.DCBlength = sizeof d;
    GetCommState(port, &d);
    d.BaudRate = baud;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    COMMTIMEOUTS t{50, 0, 200, 0, 1000};
    if (!SetCommState(port, &d) || !SetCommTimeouts(port, &t)) {
        CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

// Bytes in and out of whatever the station's end is.
struct Link {
    std::function<bool(const std::string&)> write;
    std::function<std::string()> read;  // what came within a short while
};

inline Link ComLink(HANDLE port) {
    return {[port](const std::string& bytes) {
                DWORD done = 0;
                return WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                       done == bytes.size();
            },
            [port] {
                char buf[512];
                DWORD got = 0;
                if (!ReadFile(port, buf, sizeof buf, &got, nullptr)) return std::string();
                return std::string(buf, got);
            }};
}

inline Link SocketLink(int fd) {
    return {[fd](const std::string& bytes) { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); },
            [fd] {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) return std::string();
                char buf[512];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                return n > 0 ? std::string(buf, size_t(n)) : std::string();
            }};
}

// Everything up to and including `end`, or what came within timeoutMs.
inline std::string ReadUntil(const Link& link, char end, int timeoutMs = 3000) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(end) == std::string::npos && std::chrono::steady_clock::now() < until) got += link.read();
    return got;
}

// The data of a frame-A module's reply to cmd (pushed frames passed over),
// "" when none came.
inline std::string AskFrameA(const Link& link, uint16_t cmd, int timeoutMs = 3000) {
    using namespace netmod;
    if (!link.write(EncodeA(kMagicRequestA, 0, cmd, ""))) return std::string();
    std::string buf;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        buf += link.read();
        for (;;) {
            Frame f;
            const int r = TakeFrame(Proto::A, kMagicReplyA, buf, kMaxDataA, f);
            if (r == 0) break;
            if (r < 0) {
                buf.erase(0, 1);
                continue;
            }
            buf.erase(0, f.bytes.size());
            if (f.cmd == cmd) return f.data;
        }
    }
    return std::string();
}

}  // namespace vsim::test
