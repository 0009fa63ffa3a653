/*
 * Brings a simulated instrument up ahead of its driver and checks what the driver's reader thread
 * delivers. Start runs the simulator first, because the context is created on the path it yields,
 * and then opens the port if asked. The streaming variant undoes the shortened reply time-outs its
 * base has just set, and deinitialises the device before the base tears down.
 */
#include "drivers/meters/lab_meter_fixture.h"

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "platform/core/winerror.h"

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

void StreamMeterTest::SetUp() {
    MeterTest::SetUp();
    COM_SetReplyTimeScale(1.0, 0);
}

void StreamMeterTest::TearDown() {
    // A test that failed early or only opened the port has nothing to deinitialise.
    if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
    MeterTest::TearDown();
}

std::vector<DataBlock> StreamMeterTest::TakeBlocks(int record) {
    std::vector<DataBlock> blocks;
    DataQueueUse use(&dev->params[record]);
    DataBlock b{};
    while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) blocks.push_back(b);
    return blocks;
}

void StreamMeterTest::ExpectSilenceEndsTheReader(int record, int threadRecord, std::initializer_list<int> failed) {
    drvtest::TimeScale scale(0.02);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Queued(record) >= 1; }));
    sim->Set("streaming", 0);
    const double t0 = DRV_NowMs();
    ASSERT_EQ(WaitForSingleObject(DEV_GetHandleParam(&dev->params[threadRecord]), 20000), WAIT_OBJECT_0);
    const double took = DRV_NowMs() - t0;
    // The last block may have come shortly before t0, hence a lower bound under 15 s. The 1000 is
    // added outside DRV_Ms, as real milliseconds of slack for a loaded machine.
    EXPECT_GT(took, DRV_Ms(14000));
    EXPECT_LT(took, DRV_Ms(15000) + 1000);
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
    for (int r : failed) EXPECT_EQ(dev->params[r].status, static_cast<uint32_t>(ERROR_TIMEOUT)) << r;
    EXPECT_EQ(dev->ops.OpRead(dev, record), ERROR_TIMEOUT);
}

}  // namespace labmeters
