// A first-generation module and a driver's context whose link is open to it
// (loopback TCP), with a station window that records what the driver tells
// the station: pauses, resumes, fraction marks and device errors.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "testdrivers/recording_window.h"

namespace gen1test {

struct StationEvent {
    UINT msg;
    int kind;   // fraction marks: the mark kind; errors: the code
    int id;     // fraction marks: the position
    std::wstring text;
};

// The station's messages in the order they came.
struct Station {
    std::vector<StationEvent> events;
    testkit::MessageWindow window{[this](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        switch (msg) {
            case APPM_PAUSEREQ:
            case APPM_RESUMEREQ:
            case APPM_EXTMARK:
                DEV_TakeEventTime(reinterpret_cast<double*>(l));
                events.push_back({msg, 0, 0, {}});
                return 0;
            case APPM_FRACTIONMARK: {
                const auto* n = reinterpret_cast<const MarkNotice*>(w);
                events.push_back({msg, n->kind, n->id, {}});
                return 0;
            }
            case APPM_DEVICEERROR: {
                const auto* e = reinterpret_cast<const DeviceErrorReport*>(l);
                events.push_back({msg, e->code, e->severity, e->text ? e->text : L""});
                return 0;
            }
            default: return std::nullopt;
        }
    }};
    std::vector<StationEvent> Of(UINT msg) const {
        std::vector<StationEvent> out;
        for (const StationEvent& e : events)
            if (e.msg == msg) out.push_back(e);
        return out;
    }
};

using DevicePtr = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

// The module first, so that it outlives the device's connection.
template <typename Sim>
struct OnLoopback {
    Sim module;
    DevicePtr dev{nullptr, DEV_Free};

    explicit OnLoopback(DriverCreateFn create) {
        module.UseManualClock(0);
        EXPECT_TRUE(module.Start("127.0.0.1", 0));
        dev.reset(DEV_Create(create));
        CommLink& l = dev->link;
        l.type = COML_TCP;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = module.port();
        l.connectTimeout = 1000;
        l.timeout = 1000;
    }
    ~OnLoopback() {
        if (dev && dev->ops.OpClose) dev->ops.OpClose(dev.get());
        module.Stop();
    }
    DeviceContext* operator->() { return dev.get(); }
    DeviceContext* get() { return dev.get(); }
};

inline int Init(DeviceContext* dev) {
    DeviceProgress progress{1, 0, nullptr};
    return dev->ops.OpInit(dev, &progress);
}

inline int Deinit(DeviceContext* dev) {
    DeviceProgress progress{1, 0, nullptr};
    return dev->ops.OpDeinit(dev, &progress);
}

}  // namespace gen1test
