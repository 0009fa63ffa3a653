/*
 * Plays a fixed list of expected requests and replies on the master side of a pseudo-terminal,
 * while the driver under test opens the other side by its path. A background thread polls the
 * master and hands each chunk to the matcher, which pairs bytes with steps under the lock and
 * sends the replies after releasing it. The query methods that read progress take the same lock,
 * so a test may call them while the thread runs. Stopping joins the thread before the terminal is
 * destroyed, because the thread uses the terminal without a lock.
 */
#include "drivers/kit/scripted_link.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "support/test_support.h"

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
    pty_ = std::make_unique<vtest::Pty>();
    if (!pty_->ok()) return false;
    // Raw from the start: an echo would hand the script its own replies.
    termios t{};
    if (tcgetattr(pty_->slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(pty_->slave, TCSANOW, &t);
    }
    thread_ = std::thread(&ScriptedLink::Run, this);
    return true;
}

const std::string& ScriptedLink::path() const {
    static const std::string none;
    return pty_ ? pty_->path : none;
}

void ScriptedLink::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.reset();
}

void ScriptedLink::Run() {
    char buf[1024];
    while (!stop_) {
        pollfd p{pty_->master, POLLIN, 0};
        // The 10 ms limit lets the loop look at the stop flag even when the driver is silent;
        // without it, joining could hang.
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(pty_->master, buf, sizeof buf);
        if (n > 0) Take(buf, static_cast<size_t>(n));
    }
}

void ScriptedLink::Take(const char* bytes, size_t n) {
    std::vector<ScriptStep> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        received_.append(bytes, n);
        pending_.append(bytes, n);
        // A step is judged only once as many bytes as it expects are in, so "I2\r" arriving as "I"
        // and "2\r" still matches on the second call. A wrong request of another length shifts the
        // comparison of the steps after it.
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
    // Sent without the lock, so a delay doesn't block the queries. The step counter has already
    // moved on, so the script can count as done before its last reply is out.
    for (const ScriptStep& s : answers) {
        if (s.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
        pty_->Send(s.reply);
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
