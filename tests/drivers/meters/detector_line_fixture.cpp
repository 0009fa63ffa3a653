/*
 * Puts a simulated instrument in place before the driver that talks to it: the model overload of
 * Start wraps its model in a simulator and passes it to the other, which runs it and creates the
 * driver on its path.
 */
#include "drivers/meters/detector_line_fixture.h"

#include "devices/comm_link.h"
#include "drivers/common/drv_clock.h"

namespace metertest {

void DetectorTest::SetUp() {
    DriverFixture::SetUp();
    // A tenth of each driver's time-out: a silent instrument costs milliseconds.
    COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
}

void DetectorTest::Start(vsim::DollarModel model, DriverCreateFn create, bool openPort) {
    Start(std::make_unique<vsim::DollarSim>(std::move(model)), create, openPort);
}

void DetectorTest::Start(std::unique_ptr<vsim::DollarSim> unit, DriverCreateFn create, bool openPort) {
    sim = std::move(unit);
    ASSERT_TRUE(sim->Start());
    Create(create, kComPort, sim->path(), openPort);
}

// Call it after Start, because the simulator must exist to be given the clock.
void DetectorTest::FastRuleClock(double factor) {
    fastClock.emplace(factor);
    sim->UseClock(DRV_NowMs);
}

}  // namespace metertest
