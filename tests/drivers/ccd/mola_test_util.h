// What the MOLA tests share: a created device's link opened on its polled
// path with the buffers the family's open gives it, without the open itself.
#pragma once

#include <gtest/gtest.h>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "drivers/ccd/mola.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/ccd/ccd_sim.h"

#include <memory>

namespace molatest {

inline void OpenPolled(DeviceContext* dev) {
    dev->link.dynBuffers = 1;
    dev->link.txSize = 1024;
    dev->link.rxSize = 16384;
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    if (!dev->link.txBuf) {
        ASSERT_EQ(COM_AllocBuffers(&dev->link), 0);
    }
}

// A MOLA18 row on its simulated detector (of the given model) through the
// polled path, with the private record at hand.
class PolledMola : public drvtest::DriverFixture {
protected:
    void StartMola(uint32_t model) {
        sim = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
        sim->Set("model", model);
        ASSERT_TRUE(sim->Start());
        Create(MOLA_Create, 3, sim->path(), false);
        dev->link.baud = 57600;
        OpenPolled(dev);
        if (HasFatalFailure()) return;
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
        mp->firmware = 0x160;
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

}  // namespace molatest
