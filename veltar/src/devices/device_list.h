// The devices of a method, and so of a station: the list operations that the
// method, its dialog and the main window use, and the "Devices" element of
// the method file, which stores every device by its driver id with its link,
// timing, adjustable parameter values and signal settings.
//
// Ownership: a DeviceList owns its contexts and its array of pointers (both
// from the C allocator). An empty list has count 0 and no array.
//
// Results are Windows error numbers unless a comment says otherwise.
#pragma once

#include <cstdint>

// DeviceList itself is declared beside the station signal functions, which
// take it; it is the record described here.
#include "devices/signals.h"

struct DeviceContext;
struct ItemList;
struct XmlElement;

// A list with more devices than this cannot be used by a station.
#define DEV_LIST_MAX 15
// Highest serial port number a device may be given.
#define DEV_MAX_COMPORT 256

// ---- Membership ---------------------------------------------------------------------
// Appends the device (the array grows by one slot) and renames all signals.
// 0; 6 for a null argument; 14 no memory (the list is as it was).
int DEV_AddToList(DeviceContext* dev, DeviceList* list);
// Frees the device at index, closes the gap and renames the signals.
// 0; 6; 13 for an index not below the count.
int DEV_RemoveFromList(int index, DeviceList* list);
// DEV_RemoveFromList at the device's index; 6 when it is not in the list.
int DEV_RemoveDevice(DeviceContext* dev, DeviceList* list);
// Frees every device and the array; count 0. 0, 6.
int DEV_ClearList(DeviceList* list);
// The device's index; -1 when it is absent or an argument is null.
int DEV_IndexInList(const DeviceContext* dev, const DeviceList* list);
// The device at index when its typeMask shares a bit with typeMask; else
// null (also for a bad index).
DeviceContext* DEV_GetDeviceOfType(int index, uint32_t typeMask, const DeviceList* list);
// Devices whose typeMask shares a bit with typeMask.
int DEV_CountOfType(const DeviceList* list, uint32_t typeMask);
// 1 and *index of the first device whose link error counter exceeds limit;
// else 0 (*index untouched).
int DEV_FindFailingDevice(const DeviceList* list, uint32_t limit, int* index);
// Sets every link error counter to 0. 1; 0 for an empty or null list.
int DEV_ClearErrorCounters(DeviceList* list);

// ---- Copies and comparisons -----------------------------------------------------------
// Clears target, then re-creates every source device whose driver is known
// (by its driver id), appends it and copies its settings. A device whose
// driver cannot be created is skipped. 0, 6, or the first error.
int DEV_CopyList(const DeviceList* source, DeviceList* target);
// 1 when anything the user sets differs; 0 when equal or an argument is null.
int DEV_ListsDiffer(const DeviceList* a, const DeviceList* b);
// For every adjustable parameter of every device of b: preset := the value of
// the same parameter of a. Devices whose parameter tables differ in length
// are skipped. 0; 6 for a null list or different device counts.
int DEV_CopyValuesToPresets(const DeviceList* a, DeviceList* b);
// For every adjustable parameter of b: value := the preset of the same
// parameter of a. 0, 6.
int DEV_CopyPresetsToValues(const DeviceList* a, DeviceList* b);
// 1 when some adjustable parameter of b has a preset that differs from the
// value of the same parameter of a.
int DEV_PresetsDiffer(const DeviceList* a, const DeviceList* b);
// 1 when the list can be used: at most DEV_LIST_MAX devices, no null entry
// and no two devices on the same serial port or TCP address (user-id links
// may share their id). Raises intervals below the minimum, validates every
// device and re-flags its signals on the way. 0 for a null list.
int DEV_ValidateList(DeviceList* list);

// ---- Serial port numbers ---------------------------------------------------------------
// The numbers 1..highest of the serial ports present on the machine, as
// (void*)(intptr_t)n items; the caller destroys the list (LST_Destroy).
ItemList* DEV_ListPresentPorts(int highest);
// 1 when port is an item of ports.
int DEV_PortInList(ItemList* ports, int port);
// The lowest port number from 1 that no serial device of the list uses (0
// when all DEV_MAX_COMPORT are taken); stored in dev's link when dev is given.
int DEV_FirstFreePort(const DeviceList* list, DeviceContext* dev);
// Moves dev's link address (serial port, TCP host, or the last digit of a
// user id) up until no device of the list with the same link kind has it.
// 1 unique; 0 when the address cannot be moved further.
int DEV_MakePortUnique(const DeviceList* list, DeviceContext* dev);

// ---- The "Devices" element of method files -----------------------------------------------
// encoding: the document's ("UTF-8" when null).
// Appends "Devices" to parent. 0; 6 for a null parent or list; or the first
// error of the XML builder (the element is then incomplete).
int DEV_WriteDevicesXml(const char* encoding, XmlElement* parent, const DeviceList* list);
// Rebuilds the list from the "Devices" child of parent. 0 also when there is
// none (the list is then left as it was). Devices of unknown drivers are
// dropped. 13 when a label cannot be converted, 14 no memory, 11 for bad hex
// text of a block, or 11 when the result fails DEV_ValidateList (the list is
// then empty); 6 for a null argument.
int DEV_ReadDevicesXml(const char* encoding, XmlElement* parent, DeviceList* list);
