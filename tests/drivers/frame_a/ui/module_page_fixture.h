// A first-generation module's device under offscreen Qt with the pages,
// panels and windows a test opens on it, all closed again at its end. It
// brings Qt: include it after the headers of the device framework.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"

namespace frameaui {

class ModulePageTest : public wtest::GuiTest {
protected:
    // The device of the driver with its signals; call from SetUp.
    void Make(DriverCreateFn create) {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH}) VSL_RegisterVistrelCtrls(nullptr, cls);  // 0 when done before
        dev.reset(DEV_Create(create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
    }
    void TearDown() override {
        for (HWND w : opened_)
            if (IsWindow(w)) DestroyWindow(w);
        GuiTest::TearDown();
        dtest::StopDrivers();
        dev.reset();
    }
    // A page or panel of the device, shown.
    HWND Open(DLGPROC proc, int cx, int cy) {
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(w, nullptr);
        opened_.push_back(w);
        wtest::SettleShown(w, 20);
        return w;
    }
    std::wstring Text(HWND window, int id) {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)) != 0; }

    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};

private:
    std::vector<HWND> opened_;
};

}  // namespace frameaui
