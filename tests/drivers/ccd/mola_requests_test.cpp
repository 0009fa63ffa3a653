// The stream switch and the status requests of a MOLA family device on the
// simulated detectors, through the link's polled path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "drivers/ccd/mola_test_util.h"
#include "drivers/ccd/stream_switch_cases.h"
#include "sim/ccd/ccd_sim.h"

namespace {

class MolaRequests : public drvtest::DriverFixture {
protected:
    void Start(const char* model, DriverCreateFn create, unsigned baud) {
        sim = std::make_unique<vsim::ccd::CcdSim>(model);
        ASSERT_TRUE(sim->Start());
        Create(create, 3, sim->path(), false);
        dev->link.baud = baud;
        molatest::OpenPolled(dev);
        if (HasFatalFailure()) return;
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
    }
    void TearDown() override {
        if (dev) COM_FreeBuffers(&dev->link);
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    MolaPrivate* mp = nullptr;
};

TEST_F(MolaRequests, ReadsTheSubRecordsInTurn) {
    Start("MOLA18", MOLA_Create, 57600);
    mp->statusIndex = 7;
    uint32_t value = 99;
    double time = 0;
    ASSERT_EQ(MOLA_ReadStatus(dev, 1, &value, &time), 0);
    EXPECT_EQ(mp->statusIndex, 0);
    ASSERT_EQ(MOLA_ReadStatus(dev, 1, &value, &time), 0);
    EXPECT_EQ(mp->statusIndex, 1);
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#SYr7", "#SYr0"}));
    EXPECT_EQ(value, dev->params[33].val.u);
    EXPECT_GT(time, 0);
    EXPECT_EQ(mp->statusCount, 2u);
    // A refused record marks "Status" and keeps the turn.
    sim->Set("status_err", 1);
    EXPECT_EQ(MOLA_ReadStatus(dev, 1, nullptr, nullptr), 1);
    EXPECT_EQ(dev->params[33].status, 1u);
    EXPECT_EQ(mp->statusIndex, 1);
    sim->SetFault("#SYr", vsim::DollarFault::Answer("SYr0000"));
    EXPECT_EQ(MOLA_ReadStatus(dev, 1, nullptr, nullptr), ERROR_INVALID_DATA);
}

TEST_F(MolaRequests, SwitchesTheAbsorbanceStream) {
    Start("QOZ", MOLA_CreateQoz18, 115200);
    dev->params[MOLA_P_MODEL].val.u = 3;
    EXPECT_EQ(CCDD_SetStreamMode(dev, 0, 1), 0);
    EXPECT_EQ(mp->absPacketCount, 1u);  // the reply is the first sample
    EXPECT_EQ(CCDD_SetStreamMode(dev, 0, 0), 0);
    sim->SetFault("#AXs", vsim::DollarFault::Refused());
    EXPECT_EQ(CCDD_SetStreamMode(dev, 0, 1), 1);
    sim->SetFault("#AXs", vsim::DollarFault::Answer("ZZs"));
    EXPECT_EQ(CCDD_SetStreamMode(dev, 0, 1), 2);
    const auto cmds = sim->Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "#AXs");
    EXPECT_EQ(cmds[1], "#AXu");
}

// Polled, the detector streams until it reads the switch-off, so lines it
// had on their way come ahead of its answer: they are passed over whichever
// stream is switched, and the answer counts as it would alone.
TEST_F(MolaRequests, PolledSwitchOffPassesOverStreamLinesAheadOfItsAnswer) {
    Start("QOZ", MOLA_CreateQoz18, 115200);
    dev->params[MOLA_P_MODEL].val.u = 3;
    // Room for the lines ahead of the answer on a loaded machine.
    dev->link.timeout = 5000;
    const ccdtest::SwitchOffUnit unit{{"#AXu", "#IXu", "#SAu"}, {"abs_lines", "abs_lines", "spec_lines"}};
    uint32_t bit = 0;
    ccdtest::RunSwitchOffCases(
        *sim, unit, [this](int stream) { return CCDD_SetStreamMode(dev, stream, 0); },
        [&] {
            sim->Set("error_word", double(1u << ++bit));
            EXPECT_EQ(MOLA_CmdSXr(dev, 1, nullptr, nullptr), 0);
            EXPECT_EQ(mp->errorWord, 1u << bit);
            return std::string("#SXr");
        });
}

TEST_F(MolaRequests, ReadsTheQozBoardsErrorWord) {
    Start("QOZ", MOLA_CreateQoz18, 115200);
    mp->qozBoard = 1;
    sim->Set("error_word", double((1u << 0) | (1u << 9)));
    uint32_t state = 0;
    ASSERT_EQ(MOLA_ReadStatus(dev, 1, &state, nullptr), 0);
    EXPECT_EQ(mp->errorWord, (1u << 0) | (1u << 9));
    EXPECT_EQ(mp->prevErrorWord, mp->errorWord);
    EXPECT_EQ(dev->params[33].status, 0u);
    sim->SetFault("#SXr", vsim::DollarFault::BadSum());
    EXPECT_EQ(MOLA_CmdSXr(dev, 1, nullptr, nullptr), 2);
    EXPECT_EQ(mp->errorWord, (1u << 0) | (1u << 9));  // unchanged
    sim->SetFault("#SXr", vsim::DollarFault::Refused());
    EXPECT_EQ(MOLA_CmdSXr(dev, 1, nullptr, nullptr), 1);
    EXPECT_EQ(dev->params[33].status, 1u);
}

}  // namespace
