// A "#"-line driver on its simulated instrument: the "$" family's driver
// fixture with a unit of sim/hash on the pty mapped to COM3.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "drivers/dollar/dollar_test_util.h"
#include "sim/hash/hash_models.h"

namespace hashtest {

class DriverTest : public dollartest::DriverTest {
protected:
    using Cmds = std::vector<std::string>;
    void StartHash(const char* model, DriverCreateFn create, bool openPort = true) {
        sim = std::make_unique<vsim::HashSim>(model);
        ASSERT_TRUE(sim->Start());
        Create(create, dollartest::kComPort, sim->path(), openPort);
    }
    // The device freed and the simulator stopped, for a test that goes on
    // with another unit.
    void FreeDevice() {
        if (dev) DEV_Free(dev);
        dev = nullptr;
        if (sim) sim->Stop();
        sim.reset();
    }
    // The commands framed since the first n.
    Cmds Since(size_t n) const {
        const Cmds all = Commands();
        return n >= all.size() ? Cmds{} : Cmds(all.begin() + static_cast<long>(n), all.end());
    }
    // The commands since the first n once the unit has stopped receiving
    // new ones (the jobs a preparation posted run after it returned: on a
    // loaded machine the worker may not have started them before the unit
    // looks quiet, so they are waited for first).
    Cmds SettledSince(size_t n) {
        AfterJobs();
        Cmds sent;
        for (int wait = 0; wait < 100; ++wait) {
            sim->WaitIdle(200);
            const Cmds now = Since(n);
            if (now == sent && !now.empty()) break;
            sent = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return sent;
    }
    // The commands the unit received, without their line ends.
    Cmds Sent() const {
        Cmds out;
        for (std::string c : Commands()) {
            while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
            out.push_back(c);
        }
        return out;
    }
    static std::string Joined(const Cmds& commands) {
        std::string all;
        for (const std::string& s : commands) all += s + " ";
        return all;
    }
};

}  // namespace hashtest
