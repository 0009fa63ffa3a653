// A frame-A detector's driver against its simulated module on loopback TCP:
// the device context whose link points at the module, the requests the
// module heard by command, the sync lines of the communication log, and the
// little-endian bytes the tests build packets from.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/netmod/adet_sim.h"
#include "testdrivers/recording_window.h"

namespace dettest {

inline std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string F32(float f) { return Le32(std::bit_cast<uint32_t>(f)); }
inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

template <vsim::netmod::AdetKind Kind>
struct KindSim : vsim::netmod::AdetSim {
    KindSim() : AdetSim(Kind) {}
};

template <typename Sim>
class DetectorTest : public drvtest::DriverFixture {
protected:
    // The module started and a device of the driver linked to it.
    void Connect(DriverCreateFn create) {
        DriverFixture::SetUp();
        ASSERT_TRUE(sim.Start("127.0.0.1", 0));
        dev = DEV_Create(create);
        ASSERT_NE(dev, nullptr);
        CommLink& l = dev->link;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = sim.port();
        l.connectTimeout = 1000;
        l.timeout = 1000;
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, &progress);
        if (dev) dev->ops.OpClose(dev);
        DriverFixture::TearDown();
    }
    void StopSimulator() override { sim.Stop(); }
    void Open() { ASSERT_EQ(dev->ops.OpOpen(dev), 0); }
    std::vector<vsim::netmod::Frame> Sent(uint16_t cmd) {
        std::vector<vsim::netmod::Frame> out;
        for (const auto& f : sim.Requests())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    std::vector<std::string> SyncLines() {
        std::vector<std::string> out;
        for (const auto& r : LogRecords())
            for (const auto& f : r)
                if (f.rfind("*** Sync", 0) == 0) out.push_back(f);
        return out;
    }

    // The station's side: the trigger actions and the device errors that
    // came, the actions' times taken.
    std::vector<UINT> actions;
    std::vector<std::wstring> errors;
    testkit::MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTMARK || msg == APPM_EXTSTOP) {
            actions.push_back(msg);
            if (l) DEV_TakeEventTime(reinterpret_cast<double*>(l));
            return 0;
        }
        if (msg == APPM_DEVICEERROR) {
            const auto* e = reinterpret_cast<const DeviceErrorReport*>(l);
            errors.push_back(e && e->text ? e->text : L"");
            return 0;
        }
        return std::nullopt;
    }};
    DeviceProgress progress{1, 0, nullptr};
    Sim sim;
};

}  // namespace dettest
