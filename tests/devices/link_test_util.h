// What the link and transaction tests share: a link with the device
// context's defaults, and a communication log in a temporary folder whose
// lines a test can read back.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "support/test_support.h"

namespace linktest {

inline CommLink DefaultLink(int comPort = 5) {
    CommLink l;
    std::memset(&l, 0, sizeof l);
    l.type = COML_SERIAL;
    l.timeout = 1000;
    l.terminator = 13;
    l.kinds = COMK_SERIAL;
    l.reserved = 1;
    l.logStyle = COMLOG_TEXT;
    l.comPort = comPort;
    l.baud = 9600;
    l.dataBits = 8;
    l.inQueue = l.outQueue = 1024;
    l.port = 1000;
    l.connectTimeout = 3500;
    l.tcpFlags = 1;
    return l;
}

inline CommLink TcpLink(uint16_t port) {
    CommLink l = DefaultLink();
    l.type = COML_TCP;
    std::wcscpy(l.host, L"127.0.0.1");
    l.port = port;
    l.connectTimeout = 2000;
    return l;
}

// Maps COM<n> to a device path for the platform's port table.
inline void MapPort(int n, const std::string& path) {
    const std::string table = "COM" + std::to_string(n) + "=" + path;
    setenv("VELTAR_COMPORTS", table.c_str(), 1);
}

inline void MapPorts(const std::vector<std::pair<int, std::string>>& ports) {
    std::string table;
    for (const auto& p : ports) table += "COM" + std::to_string(p.first) + "=" + p.second + ";";
    setenv("VELTAR_COMPORTS", table.c_str(), 1);
}

// A loopback port where nothing listens: bound once, then released.
inline uint16_t DeadPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The fields of one log record, split at tabs: no., error, time, port, oper,
// sent, received.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "link tests");
    }
    void TearDown() override { COM_Shutdown(); }

    // The records written so far (header lines left out).
    std::vector<std::vector<std::string>> Records() {
        COM_FlushLog();
        std::istringstream in(vtest::ReadFileBytes(tmp.file("comm.log")));
        std::vector<std::vector<std::string>> out;
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            if (++n <= 3) continue;  // header, empty line, column line
            if (!line.empty() && line != "\r") out.push_back(Fields(line));
        }
        return out;
    }
    std::string Header() {
        COM_FlushLog();
        std::string text = vtest::ReadFileBytes(tmp.file("comm.log"));
        return text.substr(0, text.find('\n'));
    }

    vtest::TempDir tmp;
};

}  // namespace linktest
