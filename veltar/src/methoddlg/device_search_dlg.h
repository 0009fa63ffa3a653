// The searches for instruments that start from the method settings dialog:
// the automatic search of the devices page (every marked driver, found
// devices appended to the working copy's list) and the single-device search
// of the communication page (one driver, the user picks one result whose
// link settings go into the device). Both run the device framework's search
// on a worker thread behind a wait dialog with progress and cancel.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;
struct DeviceList;
struct ItemList;
struct DeviceSearchEntry;

// lParam of MDL_SearchOneWaitDlgProc.
struct MdlSearchOne {
    DeviceContext* device;
    ItemList* results;  // of DeviceSearchEntry (DEV_SearchEntryProc)
};

// Template 2032, lParam = the DeviceList to append to. Ends with 0 after
// the search, -1 without an argument.
INT_PTR CALLBACK MDL_SearchAllWaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Template 2032, lParam = MdlSearchOne.
INT_PTR CALLBACK MDL_SearchOneWaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The single-device search with its result choice: 1 when a found entry
// was applied to device, else 0 ("No device found." when nothing answered).
int MDL_SearchOneDevice(HINSTANCE instance, HWND owner, DeviceContext* device);

// Template 2045, lParam = the result list. Ends with the chosen index or -1.
INT_PTR CALLBACK MDL_SearchResultsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void MDL_FillSearchResults(HWND list, ItemList* results);
// Index of the first selected item of a list view, -1 when none.
int MDL_GetSelectedItem(HWND list);
// Puts the link settings of entry index into device (serial: port and the
// baud rate at the start of the settings text). 1; 0 for a missing argument,
// a negative index or no such entry.
int MDL_ApplySearchEntry(int index, ItemList* results, DeviceContext* device, DeviceSearchEntry* copy);
