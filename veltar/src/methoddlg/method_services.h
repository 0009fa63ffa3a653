// Services of the method settings dialog that the model and the main window
// call: the action callback of time-table rows and quick commands, and the
// device-name list behind the "%{label}" fields of file-name templates.
#pragma once

#include <cstdint>

// Window-system handles, opaque here; the platform declares the same
// typedef and defines PLT_HAS_WINDOW_HANDLES.
#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

struct ItemList;
struct DeviceList;

// Action codes of a time-table row ("Imsg").
#define MDL_ACTION_NONE 0
#define MDL_ACTION_MARK 1        // external mark labelled with the row's note
#define MDL_ACTION_AUTOZERO 2
#define MDL_ACTION_SOUND 3
#define MDL_ACTION_TESTOP 4
#define MDL_ACTION_SAVEEMF 21    // graph picture under an automatic name
#define MDL_ACTION_SNAPSHOT 22
#define MDL_ACTION_PAUSE 28      // the note goes with the pause
#define MDL_ACTION_STOP 29
#define MDL_ACTION_STOPDEINIT 30 // stop, then deinitiate

// Posts what the action code asks for to window. The note is posted as a
// pointer, not copied: it lives in the time table. 0 for code 0 or no
// window; 1 for every other code (unknown codes post nothing).
int MDL_PostControlAction(HWND window, uint32_t actionCode, const wchar_t* note);

// Empties list (a UserField list made with ANL_UserFieldProc) and appends
// {label or driver name, serial number or "{DEV-SN}"} for every device.
// 0; 6 for a null list; 87 for a list without an item callback (it would
// keep pointers to this function's stack); 14 when an item cannot be added.
int MDL_ListDeviceNames(ItemList* list, const DeviceList* devices);

// Removes from a double-NUL list of driver ids every id that the driver
// registry does not list for the category (a multi-string; null: drivers
// without category), compared without regard to case, and every repeat; a
// leading empty item goes too. The list shrinks in place; when no driver
// passes the category it stays as it is. 0; 6 for a null list.
int MDL_FilterKnownDeviceIds(wchar_t* ids, const wchar_t* category);
