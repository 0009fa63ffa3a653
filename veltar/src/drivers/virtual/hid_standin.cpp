/*
 * Plays the unit inside the program: one simulated HID device is registered and a thread pushes a
 * report to it at every period. All state sits in one static object, whose lock carries the stop
 * flag between the threads and whose condition variable both paces the thread and cuts its wait
 * short. Starting is refused unless the environment selects the simulated backend. Stopping joins
 * the thread before the unit is removed, since the thread pushes to that unit's id.
 */
#include "drivers/virtual/hid_standin.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/virtual/hid_starter.h"
#include "platform/core/hid.h"

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr int kReportLength = 9;
constexpr int kMeasurement = 3;

struct StandIn {
    // A process that ends without stopping it still ends the thread first.
    ~StandIn() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    int id = 0;
    std::thread thread;
};

StandIn& Unit() {
    static StandIn unit;
    return unit;
}

// One measurement report: id byte, kind, the ms counter modulo 256 and the
// analog input (both big-endian), the two digital inputs.
std::string Report(long ms, int millivolts) {
    std::string r(kReportLength, '\0');
    r[1] = static_cast<char>(kMeasurement);
    // At 1234 ms the counter is 210, so byte 2 is 0 and byte 3 is 0xD2. Bytes 4 and 5, the inputs,
    // stay 0.
    const unsigned counter = static_cast<unsigned>(ms % 256);
    r[2] = static_cast<char>(counter >> 8);
    r[3] = static_cast<char>(counter & 0xFF);
    r[6] = static_cast<char>((millivolts >> 8) & 0xFF);
    r[7] = static_cast<char>(millivolts & 0xFF);
    return r;
}

void Run(StandIn& unit) {
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::unique_lock<std::mutex> hold(unit.lock);
    while (!unit.stop) {
        // Counted from the previous due time, not from now, so late wake-ups do not add up.
        next += kPeriod;
        if (unit.wake.wait_until(hold, next, [&] { return unit.stop; })) break;
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const int mv = static_cast<int>(std::lround(300.0 + 50.0 * std::sin(ms / 5000.0)));
        PLT_HidSimPush(unit.id, Report(ms, mv));
    }
}

}  // namespace

bool B30H_StartStandIn() {
    const char* backend = std::getenv("VELTAR_HID");
    if (!backend || std::strcmp(backend, "sim") != 0) return false;
    StandIn& unit = Unit();
    std::lock_guard<std::mutex> hold(unit.lock);
    if (unit.id) return true;
    PLT_HidSimUnit u;
    u.vendorId = B30H_VENDOR;
    u.productId = B30H_PRODUCT;
    u.product = L"BREMO30HID";
    u.manufacturer = L"Tavo";
    u.serial = L"SIM-0001";
    u.inputLength = kReportLength;
    unit.id = PLT_HidSimAdd(u);
    // Back to 0, so that a later start tries again.
    if (unit.id <= 0) {
        unit.id = 0;
        return false;
    }
    unit.stop = false;
    unit.thread = std::thread(Run, std::ref(unit));
    return true;
}

void B30H_StopStandIn() {
    StandIn& unit = Unit();
    {
        std::lock_guard<std::mutex> hold(unit.lock);
        if (!unit.id) return;
        unit.stop = true;
    }
    // The lock is released by now: the thread needs it to leave its wait, and joining under it
    // would never end.
    unit.wake.notify_all();
    unit.thread.join();
    PLT_HidSimUnplug(unit.id);
    unit.id = 0;
}
