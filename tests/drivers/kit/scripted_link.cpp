#include "drivers/kit/scripted_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace drvtest {

namespace {

std::string Shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

ScriptedLink::ScriptedLink(std::vector<ScriptStep> script) : script_(std::move(script)) {}

ScriptedLink::~ScriptedLink() { Stop(); }

bool ScriptedLink::Start() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
    // Raw from the start: an echo would hand the script its own replies.
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    char name[256] = {};
    if (ttyname_r(slave_, name, sizeof name) != 0) return false;
    path_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread(&ScriptedLink::Run, this);
    return true;
}

void ScriptedLink::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
}

void ScriptedLink::Run() {
    char buf[1024];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) Take(buf, static_cast<size_t>(n));
    }
}

void ScriptedLink::Take(const char* bytes, size_t n) {
    std::vector<ScriptStep> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        received_.append(bytes, n);
        pending_.append(bytes, n);
        while (step_ < script_.size() && pending_.size() >= script_[step_].expect.size()) {
            const ScriptStep& s = script_[step_];
            const std::string got = pending_.substr(0, s.expect.size());
            if (got != s.expect)
                mismatches_.push_back("step " + std::to_string(step_) + ": expected " + Shown(s.expect) + ", got " +
                                      Shown(got));
            pending_.erase(0, s.expect.size());
            answers.push_back(s);
            ++step_;
        }
        if (step_ == script_.size() && !pending_.empty()) {
            mismatches_.push_back("after the script: " + Shown(pending_));
            pending_.clear();
        }
    }
    for (const ScriptStep& s : answers) {
        if (s.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
        for (size_t at = 0; at < s.reply.size();) {
            const ssize_t w = write(master_, s.reply.data() + at, s.reply.size() - at);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
        }
    }
}

bool ScriptedLink::WaitDone(int limitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (step_ == script_.size()) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string ScriptedLink::Received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

std::vector<std::string> ScriptedLink::Mismatches() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mismatches_;
}

}  // namespace drvtest
