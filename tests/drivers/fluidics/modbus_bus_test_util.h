// A CPC driver on the simulated Modbus bus (sim/unit/modbus_sim.h) on a pty
// mapped to COM4, with the slaves of sim/fluidics/cpc.h. The reply time-outs
// shrink to the kit's floor, so a mute unit costs little.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/fluidics/cpc.h"
#include "sim/unit/modbus_sim.h"

namespace fluidtest {

class ModbusBusTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
        ASSERT_TRUE(bus.Start());
    }
    void StopSimulator() override { bus.Stop(); }
    // The device on the bus's port; portApi opens it as the framework's
    // default serial open does, else through the driver's own open.
    void Start(DriverCreateFn create, bool portApi) {
        Create(create, 4, bus.path(), portApi);
        if (!portApi && dev) {
            ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        }
    }
    // The request frames since `from` of them had come.
    std::vector<std::string> FramesSince(size_t from) const {
        std::vector<std::string> out;
        const auto all = bus.Requests();
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].bytes);
        return out;
    }

    vsim::ModbusSim bus;
};

}  // namespace fluidtest
