// The MOLA shutter test on the simulated detector: the table of a step and
// its faults, and the steps the status records drive, whose jobs run on the
// device's own request worker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/ccd/ccd_sim.h"

namespace {

TEST(MolaShutterTable, LayoutsAndSums) {
    MolaShutterTable t{};
    // Two rows of a 2-digit and a 3-digit column; the second row empty.
    const std::string data = "0A00B" "00000";
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    char tail[16];
    std::snprintf(tail, sizeof tail, ":%08X:", sum);
    const std::string good = "TSrR02C02Z2Z3:" + data + tail;
    ASSERT_EQ(MOLA_DecodeShutterTable(good.c_str(), uint32_t(good.size()), &t), 0);
    EXPECT_EQ(t.rows, 2u);
    EXPECT_EQ(t.cols, 2u);
    EXPECT_EQ(t.leading, 1u);
    EXPECT_EQ(t.values[0], 10u);
    EXPECT_EQ(t.values[1], 11u);
    std::string badSum = good;
    badSum[badSum.size() - 2] ^= 1;
    const std::string tooBig = "TSrR07C07Z1Z1Z1Z1Z1Z1Z1:" + std::string(49, '0') + ":00000930:";
    const struct {
        std::string reply;
        int result;
    } cases[] = {
        {badSum, 2}, {"TSrERR", 1}, {tooBig, 2}, {good.substr(0, good.size() - 1), 2},
        {"TSrR02C02Z2Z9:" + data + tail, 2}, {"TSrX02C02Z2Z3:" + data + tail, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(MOLA_DecodeShutterTable(c.reply.c_str(), uint32_t(c.reply.size()), &t), c.result);
    }
}

class MolaShutter : public drvtest::DriverFixture {
protected:
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    bool WaitFor(size_t n) { return sim->WaitForCommands(n, 5000); }
    std::unique_ptr<vsim::ccd::CcdSim> sim;
};

TEST_F(MolaShutter, StatusRecordsDriveTheStepsThroughTheWorker) {
    sim = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
    ASSERT_TRUE(sim->Start());
    Create(MOLA_CreateMolaShtTest, 3, sim->path(), false);
    ASSERT_EQ(DEV_Open(dev), 0);
    MolaPrivate* mp = MOLA_Private(dev);
    ASSERT_NE(mp, nullptr);
    dev->params[120].val.u = 2;  // two steps a series

    // The lamp coming on arms the series; an idle detector starts a step.
    DRV_PutWord(&dev->params[MOLA_P_LAMP], 1);
    MOLA_ShutterTestStep(dev, 0, 0, 1000);
    EXPECT_EQ(mp->shutterTestOn, 1);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#MFwT", "#TSw"}));
    for (int i = 0; i < 100 && mp->shutterTestRunning != 1; ++i) Sleep(10);
    ASSERT_EQ(mp->shutterTestRunning, 1);

    MOLA_ShutterTestStep(dev, 20, 1, 1100);  // moving
    EXPECT_EQ(mp->shutterTestRunning, 2);
    MOLA_ShutterTestStep(dev, 20, 1, 1200);
    EXPECT_EQ(mp->shutterTestRunning, 2);
    MOLA_ShutterTestStep(dev, 0, 1, 1500);  // the first step of two ended
    EXPECT_EQ(mp->shutterTestRunning, 0);
    EXPECT_EQ(mp->shutterRepeatCount, 1);
    EXPECT_EQ(mp->shutterTestEnd, 1500);
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(sim->Commands()[2], "#TSr");
    for (int i = 0; i < 100 && mp->shutterDataReady; ++i) Sleep(10);
    EXPECT_EQ(mp->shutterDataReady, 0);
    // The step's last row: 6 rows from 35 and 42 ms up.
    EXPECT_DOUBLE_EQ(dev->params[MOLA_P_SHT_CLOSE].val.d, 40);
    EXPECT_DOUBLE_EQ(dev->params[MOLA_P_SHT_OPEN].val.d, 47);
    const auto* table = static_cast<const uint32_t*>(dev->params[123].val.blob.data);
    EXPECT_EQ(table[0], 6u);
    EXPECT_EQ(table[1], 2u);
    EXPECT_EQ(table[2], 6u);

    // The lamp going off ends the series; a detector left in the F mode is
    // taken out of it.
    DRV_PutWord(&dev->params[MOLA_P_LAMP], 0);
    MOLA_ShutterTestStep(dev, 8, 1, 1600);
    EXPECT_EQ(mp->shutterTestOn, 0);
    ASSERT_TRUE(WaitFor(4));
    EXPECT_EQ(sim->Commands()[3], "#MFwF");
    DEV_Close(dev);
}

}  // namespace
