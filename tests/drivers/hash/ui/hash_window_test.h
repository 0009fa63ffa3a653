// A "#" driver's page or panel on its simulated instrument: the unit of
// sim/hash on the pty mapped to COM3, the driver's context (opened with its
// request worker when asked), the window built from the driver's procedure,
// the panel's ticks given by the test, and the picture compared with its
// reference.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "sim/hash/hash_models.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QPixmap>
#include <QWidget>

namespace hashui {

using drvtest::Cmds;

#pragma push_macro("signals")
#undef signals
// Signals of the device as the station's signal table holds them while a
// method runs: measured, or left to the panel.
struct MethodSignals {
    std::vector<SignalRecord> records;
    DeviceContext* dev;
    SignalRecord* kept;
    uint16_t keptCount;
    MethodSignals(DeviceContext* d, std::initializer_list<int> indexes, bool measured)
        : dev(d), kept(d->signals), keptCount(d->signalCount) {
        for (int i : indexes) {
            SignalRecord r{};
            r.pidx = static_cast<uint16_t>(i);
            r.disabled = measured ? 0u : 1u;
            records.push_back(r);
        }
        dev->signals = records.data();
        dev->signalCount = static_cast<uint16_t>(records.size());
    }
    ~MethodSignals() {
        dev->signals = kept;
        dev->signalCount = keptCount;
    }
};
#pragma pop_macro("signals")

// The kit's panel fixture on a unit of sim/hash, with the names the "#"
// family's window tests use.
class WindowTest : public drvtest::PanelFixture {
protected:
    // The unit and the driver's context on its port; configure (when given)
    // sets the records before the device is opened.
    void Start(const char* unit, DriverCreateFn create, const std::function<void(DeviceContext*)>& configure = {},
               bool open = true) {
        sim_ = StartOn(std::make_unique<vsim::HashSim>(unit), create, configure, open);
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(dev, nullptr);
    }
    // The window of proc in place of the one before.
    void Open(DLGPROC proc, int cx, int cy) {
        if (IsWindow(window_)) DestroyWindow(window_);
        ASSERT_NE(PanelFixture::Open(proc, cx, cy), nullptr);
    }
    std::wstring Text(int id) const { return PanelFixture::Text(window_, id); }
    bool Has(int id) { return GetDlgItem(window_, id) != nullptr; }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }

    vsim::HashSim* sim_ = nullptr;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>& dev_ = dev;
};

}  // namespace hashui
