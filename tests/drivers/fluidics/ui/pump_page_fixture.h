// A pump's pages and panel on its simulated unit (sim/fluidics/pumps.h)
// under offscreen Qt: the panel fixture of the driver kit with the pump's
// line simulator, typing as the user does and pictures against the
// references.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/fluidics/pumps.h"

namespace fluidui {
// Before Qt comes in: its "signals" keyword would hide the member.
inline void SetMeasured(DeviceContext* dev, int signal, bool measured) {
    dev->signals[signal].disabled = measured ? 0u : 1u;
}
}  // namespace fluidui

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QTest>
#include <QWidget>

namespace fluidui {

using drvtest::Cmds;

class PumpPageTest : public drvtest::PanelFixture {
protected:
    // The pump of create on its simulator, opened with its request worker.
    vsim::DollarSim* Start(vsim::DollarModel model, DriverCreateFn create) {
        sim = StartOn(std::make_unique<vsim::DollarSim>(std::move(model)), create);
        return sim;
    }
    ::testing::AssertionResult Matches(const char* name) {
        return vtest::MatchesReference(W(window_)->grab().toImage(), name, {.perChannel = 24, .badFraction = 0.0005});
    }
    // Text put into edit id while it has the focus, then the focus taken to
    // edit next, so that the edit reports it was left.
    void TypeAndLeave(int id, const char* text, int next) {
        HWND edit = GetDlgItem(window_, id);
        ASSERT_NE(edit, nullptr) << id;
        SetFocus(edit);
        wtest::Settle(5);
        const std::string narrow(text);
        SetWindowTextW(edit, std::wstring(narrow.begin(), narrow.end()).c_str());
        SetFocus(GetDlgItem(window_, next));
        wtest::Settle(20);
    }
    // The start-up/stop page opened: both groups, each with the list of its
    // record (start, stop) offering `items` pump states.
    void OpenStateLists(int start, int stop, LRESULT items) {
        Open(dev->ops.OpStartStopPage, 270, 40);
        EXPECT_NE(GetDlgItem(window_, 4000), nullptr);
        EXPECT_NE(GetDlgItem(window_, 4025), nullptr);
        for (int record : {start, stop}) {
            HWND list = GetDlgItem(window_, record);
            ASSERT_NE(list, nullptr) << record;
            EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), items) << record;
        }
    }
    double Shown(int id) const { return UTL_GetValidatedDouble(GetDlgItem(window_, id)); }
    bool Visible(int id) const { return IsWindowVisible(GetDlgItem(window_, id)) != 0; }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    // Commands the simulator heard while fn ran, waiting for expected of them.
    template <class Fn>
    Cmds During(Fn fn, size_t expected) {
        const size_t before = sim->Commands().size();
        fn();
        wtest::RunUntil([&] { return sim->Commands().size() >= before + expected; }, 4000);
        wtest::Settle(100);
        const Cmds all = sim->Commands();
        return Cmds(all.begin() + static_cast<long>(before), all.end());
    }
    // A record refreshed on the panel from its stored value and status.
    void Refresh(int record) {
        SendMessageW(window_, DUIM_UPDATECONTROL, static_cast<WPARAM>(record),
                     static_cast<LPARAM>(dev->params[record].status));
    }

    vsim::DollarSim* sim = nullptr;
};

}  // namespace fluidui
