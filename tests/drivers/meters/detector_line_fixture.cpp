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
    sim = std::make_unique<vsim::DollarSim>(std::move(model));
    ASSERT_TRUE(sim->Start());
    Create(create, kComPort, sim->path(), openPort);
}

void DetectorTest::FastRuleClock(double factor) {
    fastClock.emplace(factor);
    sim->UseClock(DRV_NowMs);
}

}  // namespace metertest
