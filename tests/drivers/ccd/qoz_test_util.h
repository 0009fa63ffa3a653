// What the QOZ tests share: a created QOZ device opened on the simulated
// detector, with the reply time-outs and the kit's sleeps shortened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/qoz.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "sim/ccd/ccd_sim.h"

namespace qoztest {

class QozTest : public drvtest::DriverFixture {
protected:
    // The detector model index on both sides, the link at the detector's
    // rate. Unless only its own rate is asked for, the detector follows
    // 57600 as well, so identification needs no silent tries.
    void Start(long model = 3, unsigned baud = 115200, bool ownRateOnly = false) {
        sim = std::make_unique<vsim::ccd::CcdSim>("QOZ");
        sim->Set("model", double(model));
        if (!ownRateOnly) sim->SetBauds(115200, {57600});
        ASSERT_TRUE(sim->Start());
        Create(QOZ_Create, 3, sim->path(), false);
        dev->params[QOZ_P_MODEL].val.u = uint32_t(model);
        dev->link.baud = baud;
        replies = std::make_unique<drvtest::ReplyTimeScale>(dev, 0.1);
        ASSERT_EQ(QOZ_Open(dev), 0);
        ASSERT_NE(dev->link.txBuf, nullptr);
        sp = QOZ_Spars(dev);
        ASSERT_NE(sp, nullptr);
    }
    void TearDown() override {
        replies.reset();
        if (dev && QOZ_ReportList(dev)) {
            // What deinit frees, for the tests that end without it.
            LST_Destroy(QOZ_ReportList(dev));
            DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], nullptr);
        }
        if (dev) {
            QOZ_Close(dev);
            COM_FreeBuffers(&dev->link);
        }
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The commands the detector heard from the n-th on.
    std::vector<std::string> CommandsFrom(size_t n) const {
        const auto all = sim->Commands();
        return n < all.size() ? std::vector<std::string>(all.begin() + long(n), all.end())
                              : std::vector<std::string>{};
    }
    double Value(int index) const { return DRV_PeekValue(&dev->params[index]); }
    uint32_t Word(int index) const { return DRV_PeekWord(&dev->params[index]); }
    // The stored value as a number, by the record's type.
    double Load(int index) const {
        const ParamRecord& r = dev->params[index];
        return r.type == DVT_DOUBLE ? DRV_PeekValue(&r) : double(DRV_PeekWord(&r));
    }
    uint32_t Status(int index) const { return DRV_PeekStatus(&dev->params[index]); }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    QozSpars* sp = nullptr;
    drvtest::FastClock clock{0.05};
    std::unique_ptr<drvtest::ReplyTimeScale> replies;
};

}  // namespace qoztest
