// The slot in which a settings page procedure keeps its device: each message
// gets the device of its own page, none before that page's WM_INITDIALOG
// (the previous page's device may be freed by then) nor for another page,
// and none once its page is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devices/device_context.h"

#if VELTAR_DRIVER_PAGES

#include "drivers/common/ui/drv_page_slot.h"

namespace {

HWND Page(uintptr_t n) { return reinterpret_cast<HWND>(n * 0x100); }

LPARAM Param(DeviceContext* dev) { return reinterpret_cast<LPARAM>(dev); }

TEST(PageSlot, EachMessageGetsTheDeviceOfItsOwnPageOnly) {
    DeviceContext first{}, second{};
    const HWND a = Page(1), b = Page(2);
    DRV_PageSlot slot;
    struct Step {
        HWND page;
        UINT message;
        DeviceContext* given;  // lParam of WM_INITDIALOG
        DeviceContext* wanted;
    };
    const Step steps[] = {
        {a, WM_SETFONT, nullptr, nullptr},  // before any page was set up
        {a, WM_INITDIALOG, &first, &first},
        {a, WM_COMMAND, nullptr, &first},
        {a, WM_DESTROY, nullptr, &first},  // its controls are released with it
        {a, WM_NCDESTROY, nullptr, &first},
        {a, WM_COMMAND, nullptr, nullptr},  // gone: forgotten
        {b, WM_SETFONT, nullptr, nullptr},
        {b, WM_INITDIALOG, &second, &second},
        {a, WM_COMMAND, nullptr, nullptr},  // a page the slot was not set for
        {b, WM_USER + 9, nullptr, &second},
        {a, WM_SETFONT, nullptr, nullptr},  // a new page while b is open
        {a, WM_INITDIALOG, &first, &first},
        {b, WM_DESTROY, nullptr, nullptr},
        {a, WM_COMMAND, nullptr, &first},
        {a, WM_INITDIALOG, nullptr, nullptr},  // set up without a device
        {a, WM_COMMAND, nullptr, nullptr},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        const LPARAM lParam = s.message == WM_INITDIALOG ? Param(s.given) : 0;
        EXPECT_EQ(DRV_PageDevice(slot, s.page, s.message, lParam), s.wanted);
    }
}

TEST(PageSlot, ThePageIsForgottenOnlyWithItsLastMessage) {
    DeviceContext dev{};
    const HWND page = Page(3);
    DRV_PageSlot slot;
    EXPECT_EQ(DRV_PageDevice(slot, page, WM_INITDIALOG, Param(&dev)), &dev);
    EXPECT_EQ(DRV_PageDevice(slot, page, WM_DESTROY, 0), &dev);
    EXPECT_EQ(DRV_PageKept(slot, page), &dev);
    EXPECT_EQ(DRV_PageDevice(slot, page, WM_NCDESTROY, 0), &dev);
    EXPECT_EQ(DRV_PageKept(slot, page), nullptr);
    EXPECT_EQ(slot.page, nullptr);
    EXPECT_EQ(slot.dev, nullptr);
}

}  // namespace

#endif
