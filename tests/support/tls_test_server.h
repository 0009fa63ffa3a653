// A loopback HTTPS server for the tests of the update check: throw-away
// certificates made with the openssl command, "openssl s_server -HTTP"
// serving whole responses from a folder, a listener that never answers, and
// a fixture that holds them. Tests skip when openssl is not installed.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

extern char** environ;

namespace tlstest {

inline bool HaveOpenssl() { return std::system("openssl version > /dev/null 2>&1") == 0; }

// Runs a command quietly; its exit status.
inline int Run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

// Throw-away certificates: a test CA, a server certificate for 127.0.0.1
// from it, one from another CA and one from the test CA for a wrong host.
struct Certs {
    std::string dir;
    bool ok = false;
    explicit Certs(const std::string& d) : dir(d) {
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        ok = MakeCa("ca") && MakeCa("other") && MakeServer("good", "ca", "IP:127.0.0.1") &&
             MakeServer("stranger", "other", "IP:127.0.0.1") && MakeServer("wronghost", "ca", "DNS:wrong.example");
    }
    bool MakeCa(const std::string& n) {
        return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" +
                   n + " test CA' -keyout " + dir + "/" + n + ".key -out " + dir + "/" + n + ".crt") == 0;
    }
    bool MakeServer(const std::string& n, const std::string& ca, const std::string& san) {
        const std::string p = dir + "/" + n;
        vtest::WriteFileBytes(p + ".ext", "subjectAltName=" + san +
                                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + n +
                   "' -keyout " + p + ".key -out " + p + ".csr") == 0 &&
               Run("openssl x509 -req -days 2 -in " + p + ".csr -CA " + dir + "/" + ca + ".crt -CAkey " + dir + "/" +
                   ca + ".key -CAcreateserial -out " + p + ".crt -extfile " + p + ".ext") == 0;
    }
    std::string Ca() const { return dir + "/ca.crt"; }
};

// openssl s_server on 127.0.0.1 with a port of the kernel's choice; each
// file under its folder holds a whole HTTP response.
class TlsServer {
public:
    TlsServer(const std::string& root, const std::string& certBase) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
        const std::string cert = certBase + ".crt", key = certBase + ".key";
        const char* argv[] = {"openssl", "s_server", "-HTTP", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                              "-key", key.c_str(), nullptr};
        const int rc = posix_spawnp(&pid_, "openssl", &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        fd_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // "ACCEPT 127.0.0.1:<port>" says it listens.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
            const size_t at = seen.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
                port_ = atoi(seen.c_str() + at + 17);
        }
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
};

// A loopback listener that accepts and then says nothing, so a TLS
// handshake waits until it is given up.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/support/software"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

inline std::string Page(const std::string& body, bool withLength = true) {
    std::string r = "HTTP/1.0 200 ok\r\nContent-Type: text/html\r\n";
    if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

struct Fixture {
    vtest::TempDir tmp;
    std::string www = tmp.file("www");
    Certs certs{tmp.path()};
    Fixture() { std::filesystem::create_directories(www + "/support"); }
    void Serve(const std::string& path, const std::string& response) { vtest::WriteFileBytes(www + path, response); }
};

}  // namespace tlstest

#define REQUIRE_OPENSSL()                                              \
    if (!tlstest::HaveOpenssl()) GTEST_SKIP() << "openssl command not installed"
