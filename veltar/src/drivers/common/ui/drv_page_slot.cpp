#include "drivers/common/ui/drv_page_slot.h"

DeviceContext* DRV_PageDevice(DRV_PageSlot& slot, HWND page, UINT message, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        slot.page = page;
        slot.dev = reinterpret_cast<DeviceContext*>(lParam);
        return slot.dev;
    }
    DeviceContext* dev = DRV_PageKept(slot, page);
    if (!dev) return nullptr;
    // The page's last message: its own controls were released at
    // WM_DESTROY with the device still in the slot.
    if (message == WM_NCDESTROY) slot = DRV_PageSlot{};
    return dev;
}

DeviceContext* DRV_PageKept(const DRV_PageSlot& slot, HWND page) { return page == slot.page ? slot.dev : nullptr; }
