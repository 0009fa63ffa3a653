// The start-up/stop page the family's detectors share: two group boxes of
// check boxes bound to the start-up and stop keys, an optional delay edit,
// and one master box that the others follow. Each driver describes its page
// in a table; built only with the user-interface layer.
#pragma once

#if VELTAR_DRIVER_PAGES

#include "drivers/common/ui/drv_page_slot.h"
#include "platform/core/win32.h"
#include "platform/core/winuser.h"

struct DeviceContext;

// A check box bound to a record (its control id is given apart: some
// drivers number them by record, some from 10).
struct DollarBox {
    int id;
    const wchar_t* caption;  // translated when the page is built
    int x, y, w, h;
    int record;
};

struct DollarStartStopLayout {
    const DollarBox* boxes;
    int boxCount;
    int startHeight, stopHeight;  // the groups' heights (pixels before scaling)
    // The delay edit: control id (0: none), position and record.
    int editId, editX, editY, editRecord;
    int master;            // box id the others follow (0: none)
    const int* followers;  // box ids enabled only while the master is checked
    int followerCount;
    int azero;             // box id that, with the master, enables the edit
};

// The page's procedure; `kept` is the driver's own slot holding the page's
// device (one page of a driver open at a time).
INT_PTR DOL_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& kept,
                          const DollarStartStopLayout& layout);

// The writable-parameters page: the group "Writable parameters" with one
// control a record, in rows 0, 1, ...; the generic settings page does the
// rest. With a model range, the wavelength edit's maximum follows the model
// list (control id = the model's record): maxSecond while it shows its
// second entry, else maxFirst; the list follows the setup level and the
// shown values refresh the range after the model.
struct DollarModelRange {
    int modelRecord;
    int wavelengthRecord;
    double minimum, maxFirst, maxSecond;
    // A driver whose model sets more than the wavelength's range: sets the
    // page's ranges itself from the list's selection (-1: none) in place of
    // the above.
    void (*apply)(HWND page, DeviceContext* dev, int selection) = nullptr;
};
INT_PTR DOL_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& kept, const int* rows,
                      int count, const DollarModelRange* range);
#define DOL_PAGE_RANGE (WM_USER + 80)

// The on-line panel of a driver: its groups and controls, its poll table
// (one entry a timer tick, cycling; -1 posts nothing), the measured signal
// refreshed from its record on even ticks, and the records shown as texts.
// The device stays in the window's user data.
struct DollarPanelGroup {
    const wchar_t* caption;
    uint32_t row;  // with DUI_PANEL_RIGHT for the right column
    int rows;
};
struct DollarPanelControl {
    int record;
    uint32_t row;
};
struct DollarPanelText {
    int record;
    const wchar_t* const* texts;  // by value; a null entry or a value past count shows the number
    int count;
};
// A poll entry that refreshes a record's control from its stored value
// instead of reading it.
#define DOL_PANEL_REFRESH(record) (-100 - (record))

struct DollarPanelLayout {
    const DollarPanelGroup* groups;
    int groupCount;
    const DollarPanelControl* controls;
    int controlCount;
    int operationRow;  // -1: no "Make operation" box
    const int* poll;
    int pollLength;
    int signalRecord;  // refreshed on even ticks; -1 none
    const DollarPanelText* texts;
    int textCount;
    int (*read)(DeviceContext* dev, int index);
    // A poll cycle of the driver's own in place of the table (timer is the
    // timer's id); null: the table.
    void (*tick)(HWND panel, DeviceContext* dev, WPARAM timer) = nullptr;
};
INT_PTR DOL_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const DollarPanelLayout& layout);
// One timer tick of a panel's poll cycle: the signal's refresh on even
// ticks, then the entry at ticks modulo the table; the tick count moves on.
void DOL_PanelTick(HWND panel, DeviceContext* dev, const DollarPanelLayout& layout);
// A record's control refreshed from its stored value and status.
void DOL_PanelRefresh(HWND panel, DeviceContext* dev, int record);
// Signal `signal` measured (enabled): its control is refreshed; else its
// record is read (DEV_PostRead with read).
void DOL_PanelRefreshOrRead(HWND panel, DeviceContext* dev, int record, int signal,
                            int (*read)(DeviceContext*, int));
// The device a panel keeps.
DeviceContext* DOL_PanelDevice(HWND panel);

// The group ids and the store message.
#define DOL_PAGE_START_GROUP 100
#define DOL_PAGE_STOP_GROUP 101
#define DOL_PAGE_STORE (WM_USER + 1)

#endif
