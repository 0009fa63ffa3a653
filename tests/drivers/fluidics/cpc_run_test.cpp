// The CPC systems as the station runs them: the framework initiates the
// device and prepares it (its start-up writes and reads through the request
// worker), the control program switches it, and the measurement takes the
// signals the sweeps left.
#include <gtest/gtest.h>

#include <optional>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/fluidics/fcpca.h"
#include "drivers/fluidics/icpc.h"
#include "drivers/fluidics/modbus_bus_test_util.h"
#include "testdrivers/recording_window.h"

namespace {

using testkit::MessageWindow;
using vsim::ModbusSim;

class CpcRun : public fluidtest::ModbusBusTest {
protected:
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        ModbusBusTest::TearDown();
    }
    // Until the bus has heard nothing new for a while: the posted jobs have
    // all gone out, and what they wrote into the records may be read.
    void Settle() {
        size_t last = bus.RequestCount();
        for (int quiet = 0; quiet < 5;) {
            MessageWindow::PumpUntil([] { return false; }, 20);
            const size_t now = bus.RequestCount();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        ASSERT_TRUE(AfterJobs());
    }
    void PostWrite(int index, uint32_t on) {
        ParamValue v{};
        v.u = on;
        ASSERT_EQ(DEV_PostWrite(dev, dev->ops.OpWrite, index, &v, nullptr, 0), 1);
        Settle();
    }

    MessageWindow window{[](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; }};
};

TEST_F(CpcRun, AnICpcIsPreparedSwitchedAndMeasured) {
    vsim::fluidics::AddCpcSystem(bus, vsim::fluidics::CpcModel::ICpc, true, true);
    Create(ICPC_Create, 4, bus.path(), false);
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_PRESSURE | ICPC_OPT_THERMO;
    dev->params[ICPC_INIT_ROTOR].val.u = ICPC_STATE_RUN;
    dev->params[ICPC_FINAL_ROTOR].val.u = ICPC_STATE_STOP;
    dev->params[ICPC_FINAL_PUMP].val.u = ICPC_STATE_STOP;
    ICPC_Validate(dev, -1);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, nullptr), 0);
    Settle();
    // The start-up writes in the drives' and the controller's units.
    EXPECT_EQ(bus.Register(2, 0x2001), 8333);  // 500 RPM at 6 RPM per Hz
    EXPECT_EQ(bus.Register(3, 0x2001), 400);   // 1 l/min at 0.25 l/min per Hz
    EXPECT_EQ(bus.Register(5, 4084), 250);
    EXPECT_EQ(bus.Register(2, 0x2000), 18);    // the rotor started at initiation
    EXPECT_EQ(dev->params[ICPC_ROTATION].val.u, 1u);
    // The control program starts the pump; the next sweep sees it run.
    PostWrite(ICPC_PUMP, 1);
    EXPECT_EQ(bus.Register(3, 0x2000), 18);
    bus.SetRegister(4, 17, 250);
    ASSERT_EQ(DEV_PostRead(dev, dev->ops.OpRead, ICPC_ACTUAL_FLOW, nullptr, 0), 1);
    Settle();
    EXPECT_DOUBLE_EQ(dev->params[ICPC_ACTUAL_FLOW].val.d, 1.0);
    EXPECT_DOUBLE_EQ(dev->params[ICPC_PRESSURE].val.d, 2.5);
    // The measurement takes the sweep's values without a word on the bus.
    const size_t before = bus.RequestCount();
    double value = 0;
    ASSERT_EQ(ICPC_GetSignal(dev, 1, 2, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);
    EXPECT_EQ(bus.RequestCount(), before);
    DataBlock block{};
    ASSERT_EQ(DEV_PopDataBlock(dev->params[ICPC_PRESSURE].queue, &block), 1);
    EXPECT_DOUBLE_EQ(block.values[0], 2.5);
    DEV_FreeDataBlock(&block);
    // Deinitiation leaves the rotor and the pump stopped, as the method says.
    // It ends at its first write that fails, so its writes wait the port's
    // whole reply time-out: a loaded machine may answer later than the
    // shortened one.
    {
        drvtest::ReplyTimeScale full(dev, 1.0, 0);
        DEV_Deinit(dev, nullptr);
    }
    EXPECT_EQ(bus.Register(2, 0x2000), 1);
    EXPECT_EQ(bus.Register(3, 0x2000), 1);
}

TEST_F(CpcRun, AnFcpcARotatesOnlyInRemoteControl) {
    vsim::fluidics::AddFcpcA(bus, 1);
    Create(FCPCA_Create, 4, bus.path(), false);
    dev->params[FCPCA_SPEED].val.u = 1800;
    dev->params[FCPCA_VALVE].val.u = 1;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, nullptr), 0);
    Settle();
    EXPECT_EQ(bus.Register(1, FCPCA_REG_SPEED), 1800);
    EXPECT_EQ(bus.Register(1, FCPCA_REG_CONTROL), 4);  // descending, no run request
    PostWrite(FCPCA_ROTATION, 1);
    EXPECT_EQ(bus.Register(1, FCPCA_REG_CONTROL), 5);
    ASSERT_EQ(DEV_PostRead(dev, dev->ops.OpRead, FCPCA_ROTATION, nullptr, 0), 1);
    Settle();
    EXPECT_EQ(dev->params[FCPCA_ROTATION].val.u, 1u);
    // Switched to local control at the machine: the request is dropped.
    bus.SetRegister(1, FCPCA_REG_STATUS, 0x0400);
    ASSERT_EQ(DEV_PostRead(dev, dev->ops.OpRead, FCPCA_ERROR, nullptr, 0), 1);
    Settle();
    EXPECT_EQ(bus.Register(1, FCPCA_REG_CONTROL), 4);
    EXPECT_EQ(dev->params[FCPCA_T_REGB].val.u, 4u);
}

}  // namespace
