// The fixture of the second-generation drivers' page tests: a device of the
// driver with its signals, the windows a test opened (destroyed last
// first), message boxes recorded instead of shown, and clicks as a user
// makes them. Include it after the device headers: it brings Qt, whose
// "signals" keyword would clash with the device context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"

#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QTest>

namespace gen2ui {

struct Box {
    std::wstring text, caption;
};
inline std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}
inline int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    Boxes().push_back({text ? text : L"", caption ? caption : L""});
    return IDOK;
}

template <DriverCreateFn Create>
class PagesTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        dev.reset(DEV_Create(Create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
    }
    void TearDown() override {
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
            if (IsWindow(*it)) DestroyWindow(*it);
        GuiTest::TearDown();
        PLT_SetMessageBoxHandler(oldBox_);
        dtest::StopDrivers();
        dev.reset();
    }
    // A page, panel or window of the driver, made visible and settled.
    HWND Open(DLGPROC proc, int cx, int cy) {
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        wtest::Settle(20);
        return w;
    }
    void Click(HWND window, int id) {
        QWidget* w = W(GetDlgItem(window, id));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    std::wstring Text(HWND window, int id) {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }

    PLT_MessageBoxHandler oldBox_ = nullptr;
    std::vector<HWND> windows_;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace gen2ui
