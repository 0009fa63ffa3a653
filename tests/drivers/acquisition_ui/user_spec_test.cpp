// The dialog of the user's own text of a first-generation module against a
// simulated module: the text read, edited in the modal dialog and written
// back, "Cancel" leaving it, and the refusal while the device is in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_reports.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "sim/netmod/module_sim.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QPixmap>

namespace {

// DLA_SetupUserSpec runs here over a local TCP connection, on a context wired by hand to three
// small operations instead of a driver's. The dialog is modal and the call returns only after it
// closes, so each test that expects a dialog must call Answer first. The results are then read
// from the simulated module, while g_opens counts how often the link was opened.
int g_opens = 0;

int OpenModule(DeviceContext* dev) {
    ++g_opens;
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}
int CloseModule(DeviceContext* dev) {
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}
// Reports success without filling in the texts. The operation has to be present, as the last test
// shows by removing it.
int IdentifyModule(DeviceContext*, wchar_t*, wchar_t*, wchar_t*, wchar_t*) { return 1; }

class UserSpec : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Port 0 lets the system choose a free port, so the link's port can be filled in only
        // after the start.
        ASSERT_TRUE(module.Start("127.0.0.1", 0));
        dev.reset(static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))));
        DEV_InitContext(dev.get());
        dev->link.type = COML_TCP;
        std::wcscpy(dev->link.host, L"127.0.0.1");
        dev->link.port = module.port();
        dev->link.connectTimeout = 1000;
        dev->link.timeout = 500;
        dev->ops.OpOpen = OpenModule;
        dev->ops.OpClose = CloseModule;
        dev->ops.OpIdentify = IdentifyModule;
        // The counter is shared by all tests in the process and would otherwise carry over.
        g_opens = 0;
    }
    // Answers the dialog: the text shown, then `typed` and the button.
    void Answer(const wchar_t* typed, int button, std::wstring* shown, const char* picture = nullptr) {
        // The lambda runs later, after Answer has returned, so it copies its arguments. `shown` is
        // copied as a pointer, and the caller's string must live until the dialog is answered.
        // False means that the dialog with its edit, control 11, is not up yet.
        dtest::Drive([=] {
            HWND dlg = GetActiveWindow();
            if (!dlg || !GetDlgItem(dlg, 11)) return false;
            wchar_t text[64] = {};
            GetDlgItemTextW(dlg, 11, text, 64);
            *shown = text;
            if (picture) {
                // The edit's caret blinks: whether it is drawn depends on when the picture is taken.
                EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(dlg)->grab().toImage(), picture,
                                                    {.badFraction = 0.001}));
            }
            if (typed) SetDlgItemTextW(dlg, 11, typed);
            // Sends what a press of the button would send.
            SendMessageW(dlg, WM_COMMAND, static_cast<WPARAM>(button), 0);
            return true;
        });
    }
    // Declared before `dev` and so destroyed after it: the module still exists when the context is
    // freed.
    vsim::netmod::ModuleSim module{vsim::netmod::Proto::A};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(UserSpec, ReadEditedAndWrittenBack) {
    module.SetUserSpec("Column oven 3");
    std::wstring shown;
    Answer(L"Lab 9", IDOK, &shown, "acquisition_user_spec_dialog");
    EXPECT_EQ(DLA_SetupUserSpec(nullptr, dev.get()), 0);
    EXPECT_EQ(shown, L"Column oven 3");
    // The module's field holds 20 bytes: the 5 typed and 15 zeros. The zeros show that the tail of
    // the longer old text, "n oven 3", was wiped.
    EXPECT_EQ(module.UserSpec(), std::string("Lab 9") + std::string(15, '\0'));
    // One opening serves both the reading and the writing, and the link is closed again
    // afterwards.
    EXPECT_EQ(g_opens, 1);
    EXPECT_FALSE(COM_IsOpen(&dev->link));
}

TEST_F(UserSpec, CancelLeavesTheText) {
    module.SetUserSpec("Keep");
    std::wstring shown;
    Answer(L"Other", IDCANCEL, &shown);
    EXPECT_EQ(DLA_SetupUserSpec(nullptr, dev.get()), 0);
    // The length 5 is given because the literal alone would stop at its NUL. Cancelling still
    // returns 0, so it does not count as an error.
    EXPECT_EQ(module.UserSpec().substr(0, 5), std::string("Keep\0", 5));
}

TEST_F(UserSpec, RefusedWhileTheLinkIsOpen) {
    ASSERT_EQ(OpenModule(dev.get()), 0);
    // An equal count afterwards proves that the refusal came before any request was sent.
    const size_t before = module.RequestCount();
    EXPECT_EQ(DLA_SetupUserSpec(nullptr, dev.get()), ERROR_INVALID_HANDLE_STATE);
    EXPECT_EQ(module.RequestCount(), before);
    CloseModule(dev.get());
    // The link is closed by now, so this refusal comes from the missing identify operation alone.
    dev->ops.OpIdentify = nullptr;
    EXPECT_EQ(DLA_SetupUserSpec(nullptr, dev.get()), ERROR_INVALID_HANDLE_STATE);
    EXPECT_EQ(DLA_SetupUserSpec(nullptr, nullptr), ERROR_INVALID_HANDLE);
}
