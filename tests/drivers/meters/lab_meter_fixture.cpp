#include "drivers/meters/lab_meter_fixture.h"

#include "devices/comm_link.h"
#include "devices/comm_port.h"

namespace labmeters {

void MeterTest::SetUp() {
    DriverFixture::SetUp();
    // A tenth of each driver's reply time-out (the fixture puts it back).
    COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
}

void MeterTest::Start(vsim::DollarModel model, DriverCreateFn create, bool open) {
    sim = std::make_unique<vsim::DollarSim>(std::move(model));
    ASSERT_TRUE(sim->Start());
    Create(create, kComPort, sim->path(), false);
    if (!open) return;
    ASSERT_EQ(dev->ops.OpOpen ? dev->ops.OpOpen(dev) : COM_OpenLinkPort(&dev->link), 0);
}

}  // namespace labmeters
