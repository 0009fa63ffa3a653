// A driver under test on any simulated instrument: the test's own folder
// (configuration, communication log), the driver's context on a COM number
// mapped to the simulator's port, the log read back, and the kit's clock put
// back after each test. A family's fixture adds its simulator (see
// tests/drivers/dollar/dollar_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "support/test_support.h"

namespace drvtest {

// Posts a mark behind every job the device's worker holds; the check turns
// true once the worker reached it (empty when the post failed). The mark's
// ticket goes over an atomic, which orders the jobs' record writes before a
// test's reads.
std::function<bool()> MarkBehindJobs(DeviceContext* dev);

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Frees the device, then StopSimulator(), then shuts the links down.
    void TearDown() override;
    // The family's simulator stops after the device is freed.
    virtual void StopSimulator() {}

    // The driver's context with its link on COM `com`, which is mapped to
    // path; openPort opens it (false: the framework's open does it).
    void Create(DriverCreateFn create, int com, const std::string& path, bool openPort);
    // The communication log's records (header left out), split at tabs.
    std::vector<std::vector<std::string>> LogRecords();

    // True once the request worker has run every job posted before (false
    // after timeoutMs): what those jobs wrote into the records may then be
    // read here. Messages the worker sends meanwhile are served.
    bool AfterJobs(int timeoutMs = 5000);

    const ParamRecord& Param(int index) const { return dev->params[index]; }
    // OpWrite of a number, as a double or a word by the record's type.
    int Write(int index, double value);
    void SetFlag(int index, uint32_t value) { dev->params[index].val.u = value; }

    vtest::TempDir tmp;
    DeviceContext* dev = nullptr;
};

// The kit's time scale for one scope (drivers/common/drv_clock.h): rule
// durations shrink by the factor, the code path stays.
class TimeScale {
public:
    explicit TimeScale(double scale);
    ~TimeScale();
    TimeScale(const TimeScale&) = delete;
    TimeScale& operator=(const TimeScale&) = delete;
};

// A rule clock for one scope that passes in full during everything the
// driver does but skips most of each of its sleeps: a sleep of n ms takes
// n x factor of real time and moves the clock on by n. Rule durations, poll
// counts and their ratio to the exchanges stay as in the program, measured
// on DRV_NowMs(); only the waiting is shortened.
class FastClock {
public:
    explicit FastClock(double factor);
    ~FastClock();
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;
};

// A rule clock for one scope that stands still until the test moves it on
// (the rule sleeps stay real, and short at the test's scale): a period or a
// silence on it ends exactly when the test says, however slow the machine.
class StillClock {
public:
    StillClock();
    ~StillClock();
    StillClock(const StillClock&) = delete;
    StillClock& operator=(const StillClock&) = delete;
    void Advance(double ms);
};

// The links' reply time-outs for one scope (devices/comm_link.h), at least
// floorMs; the open port of dev takes the shortened time-out at once.
class ReplyTimeScale {
public:
    ReplyTimeScale(DeviceContext* dev, double scale, uint32_t floorMs = kReplyFloorMs);
    ~ReplyTimeScale();
    ReplyTimeScale(const ReplyTimeScale&) = delete;
    ReplyTimeScale& operator=(const ReplyTimeScale&) = delete;

    // Below this a reply from a simulator on a loaded machine (two cores,
    // sanitizers) may come late for no fault of the driver.
    static constexpr uint32_t kReplyFloorMs = 200;

private:
    DeviceContext* dev_;
};

}  // namespace drvtest
