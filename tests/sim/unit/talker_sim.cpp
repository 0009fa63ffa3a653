/*
 * Plays a fixed byte string at a steady period, on a pseudo-terminal or over TCP. SendEvery only
 * stores the schedule; the ticks collect what has come due and send it, with a mutex between the
 * two. WaitSent polls the count of sent bytes until it is reached or time runs out.
 */
#include "sim/unit/talker_sim.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace vsim {

struct TalkerSchedule {
    std::mutex lock;
    std::string bytes;
    int periodMs = 0;
    int left = 0;
    std::chrono::steady_clock::time_point next;

    // Replaces whatever was left of an earlier schedule; the first send is due at once.
    void Set(const std::string& b, int period, int times) {
        std::lock_guard<std::mutex> hold(lock);
        bytes = b;
        periodMs = std::max(1, period);
        left = times;
        next = std::chrono::steady_clock::now();
    }
    // What is due now (bounded: a late tick catches up at most 1000 sends).
    std::string Due() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        const auto now = std::chrono::steady_clock::now();
        for (int n = 0; left > 0 && next <= now && n < 1000; ++n) {
            out += bytes;
            --left;
            // Steps from the due time, not from now, so late ticks do not stretch the period: with
            // 10 ms, a first tick at 25 ms sends three copies and leaves the next due at 30.
            next += std::chrono::milliseconds(periodMs);
        }
        return out;
    }
};

namespace {

bool WaitFor(const std::function<size_t()>& sent, size_t bytes, int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (sent() < bytes) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

DollarModel TalkerModel(const std::shared_ptr<TalkerSchedule>& s) {
    DollarModel m;
    m.name = "TALKER";
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.talksUnasked = true;
    m.tick = [s](DollarCall& c) {
        const std::string out = s->Due();
        if (!out.empty()) c.Send(out);
    };
    return m;
}

}  // namespace

TalkerSim::TalkerSim() : TalkerSim(std::make_shared<TalkerSchedule>()) {}

TalkerSim::TalkerSim(std::shared_ptr<TalkerSchedule> s) : DollarSim(TalkerModel(s)), schedule_(std::move(s)) {
    CheckLine(false);
}

void TalkerSim::SendEvery(const std::string& bytes, int periodMs, int times) { schedule_->Set(bytes, periodMs, times); }

bool TalkerSim::WaitSent(size_t bytes, int limitMs) const {
    return WaitFor([this] { return Sent().size(); }, bytes, limitMs);
}

TalkerTcpSim::TalkerTcpSim() : schedule_(std::make_shared<TalkerSchedule>()) {}

// Stops while schedule_ and this class's OnTick still exist; in the base destructor both would be
// gone.
TalkerTcpSim::~TalkerTcpSim() { Stop(); }

void TalkerTcpSim::SendEvery(const std::string& bytes, int periodMs, int times) {
    schedule_->Set(bytes, periodMs, times);
}

bool TalkerTcpSim::WaitSent(size_t bytes, int limitMs) const {
    return WaitFor([this] { return Sent().size(); }, bytes, limitMs);
}

void TalkerTcpSim::OnTick() {
    // Due times still pass meanwhile: with a 10 ms period, a first connection seen after 50 ms
    // gets six copies at once, if that many are left.
    if (NewestLocked() < 0) return;  // nobody listens yet: the schedule waits
    const std::string out = schedule_->Due();
    if (!out.empty()) QueueLocked(-1, out);
}

}  // namespace vsim
