// The device of a settings page whose procedure keeps it in a program-wide
// variable (the setup dialog shows one device at a time). The variable is a
// slot that holds the page the device was given to as well as the device:
// a new page gets messages before its WM_INITDIALOG (the template's font
// first), and the device kept for the previous page may have been freed
// since (a device taken off the method, then another device's setup
// opened), so those messages get no device; nor does any page but the one
// the slot was set for, and the slot forgets the device when its page goes.
#pragma once

#include "platform/core/winuser.h"

struct DeviceContext;

struct DRV_PageSlot {
    HWND page = nullptr;
    DeviceContext* dev = nullptr;
};

// The device `message` to `page` is for: at WM_INITDIALOG the one in lParam,
// which the slot then keeps for this page; afterwards the kept one for this
// page's messages, its WM_DESTROY and WM_NCDESTROY included (WM_NCDESTROY
// empties the slot); nullptr for any other page or before a WM_INITDIALOG.
DeviceContext* DRV_PageDevice(DRV_PageSlot& slot, HWND page, UINT message, LPARAM lParam);

// The device the slot keeps for `page` (nullptr for any other page), without
// a change: for a look at it before the message goes on to a body that takes
// the slot itself.
DeviceContext* DRV_PageKept(const DRV_PageSlot& slot, HWND page);
