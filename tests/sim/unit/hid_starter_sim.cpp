/*
 * Plays a HID unit on the platform's simulated backend. Start() lists the unit and launches one
 * thread, which forms a report each period from the two callbacks and the unit's clock and pushes
 * it. The setters only change state under lock_, and the thread picks that up on its next round.
 * The callbacks run with lock_ held, so they must not call the setters, ReportsSent() or
 * WaitReports(). Pushes that succeed are counted, and WaitReports() sleeps on that count.
 */
#include "sim/unit/hid_starter_sim.h"

#include <cmath>
#include <cstdlib>

namespace vsim {

PLT_HidSimUnit HidStarterSim::DefaultUnit() {
    PLT_HidSimUnit u;
    u.vendorId = 0x03EB;
    u.productId = 0x2013;
    u.version = 0x0102;
    u.product = L"BREMO30HID";
    u.manufacturer = L"Tavo";
    u.serial = L"B30H-0042";
    u.inputLength = 9;
    return u;
}

HidStarterSim::HidStarterSim(PLT_HidSimUnit unit) : unit_(std::move(unit)) {}

HidStarterSim::~HidStarterSim() { Stop(); }

// Works in at least 8 bytes so that the fixed indexes exist, then cuts back to a shorter length.
// Kind 3, counter 200, inputs 2 and 1234 mV (0x04D2) give 00 03 00 C8 00 01 04 D2 00.
std::string HidStarterSim::Report(int kind, int counter, int inputs, int mv, size_t length) {
    std::string r(std::max<size_t>(length, 8), '\0');
    r[1] = char(kind);
    r[2] = char((counter >> 8) & 0xFF);
    r[3] = char(counter & 0xFF);
    r[4] = char(inputs & 1 ? 1 : 0);
    r[5] = char(inputs & 2 ? 1 : 0);
    r[6] = char((mv >> 8) & 0xFF);
    r[7] = char(mv & 0xFF);
    r.resize(length);
    return r;
}

bool HidStarterSim::Start() {
    if (id_) return true;
    setenv("VELTAR_HID", "sim", 1);
    start_ = std::chrono::steady_clock::now();
    id_ = PLT_HidSimAdd(unit_);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return id_ > 0;
}

void HidStarterSim::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    // Notified and joined without lock_, because Run() needs the lock to leave its wait.
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (id_) PLT_HidSimUnplug(id_);
}

double HidStarterSim::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void HidStarterSim::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        // The deadline starts as the present, so the first report goes out at once. The
        // notifications for sent reports do not end this wait, only stop_ or the deadline does.
        changed_.wait_until(hold, next, [&] { return stop_; });
        if (stop_) break;
        next += std::chrono::milliseconds(periodMs_);
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // a late wake-up does not make a burst
        // Tested after the deadline has moved on, so a silent unit keeps its pace and uses up no
        // otherKind_ reports.
        if (!streaming_ || !plugged_) continue;
        const double ms = NowMs();
        const int inputs = inputs_ ? inputs_(ms) : 0;
        const double mv = voltage_ ? voltage_(ms) : 0.0;
        const int kind = otherKind_ > 0 ? 2 : 3;
        if (otherKind_ > 0) --otherKind_;
        const long clock = std::lround(std::floor(ms)) + counterOffset_;
        // The double modulo keeps the counter in 0..255 for a negative offset too: clock -3 gives
        // 253.
        const std::string r =
            Report(kind, int(((clock % 256) + 256) % 256), inputs, int(std::lround(std::fmin(std::fmax(mv, 0), 65535))),
                   unit_.inputLength);
        const int id = id_;
        // Released for the push, so setters and waiting tests are not held up by the backend.
        hold.unlock();
        const bool ok = PLT_HidSimPush(id, r);
        hold.lock();
        if (ok) ++sent_;
        changed_.notify_all();
    }
}

void HidStarterSim::SetInputs(std::function<int(double)> bits) {
    std::lock_guard<std::mutex> hold(lock_);
    inputs_ = std::move(bits);
}

void HidStarterSim::SetVoltage(std::function<double(double)> mv) {
    std::lock_guard<std::mutex> hold(lock_);
    voltage_ = std::move(mv);
}

void HidStarterSim::SetPeriodMs(int ms) {
    std::lock_guard<std::mutex> hold(lock_);
    periodMs_ = std::max(1, ms);
}

void HidStarterSim::SetStreaming(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    streaming_ = on;
}

void HidStarterSim::SetCounterOffset(int ms) {
    std::lock_guard<std::mutex> hold(lock_);
    counterOffset_ = ms;
}

void HidStarterSim::SendOtherKind(int reports) {
    std::lock_guard<std::mutex> hold(lock_);
    otherKind_ = reports;
}

void HidStarterSim::Unplug() {
    {
        // The flag falls before the unit goes and rises after it is back in Replug(), so a round
        // that begins in between pushes nothing.
        std::lock_guard<std::mutex> hold(lock_);
        plugged_ = false;
    }
    PLT_HidSimUnplug(id_);
}

void HidStarterSim::Replug() {
    PLT_HidSimReplug(id_);
    std::lock_guard<std::mutex> hold(lock_);
    plugged_ = true;
}

size_t HidStarterSim::ReportsSent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
}

// Counts from the unit's first report, not from this call: for 5 more, pass ReportsSent() + 5.
// False means the limit ran out.
bool HidStarterSim::WaitReports(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return sent_ >= n; });
}

}  // namespace vsim
