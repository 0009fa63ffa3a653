// The stand-alone simulator a user tries the station with: `--list` names
// the models of every family it serves, and a started model answers on
// the port that its printed VELTAR_COMPORTS line gives the station, through
// the program's own serial port, until it is stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/serial.h"
#include "sim/dollar/dollar_models.h"
#include "sim/hash/hash_models.h"
#include "support/test_support.h"

namespace {

// The tool as a child process with its standard output on a pipe.
struct Tool {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    explicit Tool(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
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
    // The next line of its output (without the line feed), "" at its end.
    std::string Line() {
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            char buf[256];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return std::exchange(pending, std::string());
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    // Stops it as Ctrl-C does; its exit status.
    int Stop() {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(VeltarSimTool, ListNamesTheModelsOfEveryFamily) {
    Tool tool({"--list"});
    std::vector<std::string> names;
    for (std::string line = tool.Line(); !line.empty(); line = tool.Line()) names.push_back(line.substr(0, line.find(' ')));
    for (const std::string& model : vsim::LineModelNames()) EXPECT_NE(std::find(names.begin(), names.end(), model), names.end()) << model;
    for (const char* other : {"BAROVEL1", "MODBUS-RTU", "WEZO2800"})
        EXPECT_NE(std::find(names.begin(), names.end(), other), names.end()) << other;
    EXPECT_EQ(tool.Stop(), 0);
}

TEST(VeltarSimTool, TheModelAnswersOnThePortItsLineNames) {
    vtest::TempDir tmp;
    Tool tool({"ZELM", "--com", "3"});
    const std::string first = tool.Line();
    EXPECT_EQ(first.rfind("ZELM on /dev/pts/", 0), 0u) << first;
    const std::string line = tool.Line();
    const std::string lead = "start the station with: VELTAR_COMPORTS=\"";
    ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
    const std::string entry = line.substr(lead.size(), line.size() - lead.size() - 1);
    ASSERT_EQ(entry.rfind("COM3=", 0), 0u) << entry;
    vtest::MapComPorts(tmp, {{3, entry.substr(5)}});

    HANDLE port = CreateFileW(L"COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(port, &d));
    d.BaudRate = 9600;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port, &d));
    COMMTIMEOUTS t{50, 0, 2000, 0, 1000};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(port, "$?IT\r", 5, &done, nullptr));
    std::string reply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reply.find('\r') == std::string::npos && std::chrono::steady_clock::now() < until) {
        char buf[64];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(port, buf, sizeof buf, &got, nullptr));
        reply.append(buf, got);
    }
    CloseHandle(port);
    EXPECT_EQ(reply, "$ZELM-A-SW1.2-SN0815\r");
    EXPECT_EQ(tool.Stop(), 0);
    EXPECT_EQ(tool.Line(), "1 commands, 0 key bytes, 0 ignored for line settings");
}

TEST(VeltarSimTool, AnUnknownModelIsRefusedWithTheList) {
    Tool tool({"NO-SUCH-MODEL"});
    int status = 0;
    waitpid(tool.pid, &status, 0);
    tool.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
