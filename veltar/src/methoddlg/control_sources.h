// How the control pages name and list what they can bind to: a device's
// signal or property ("2::Pump::COM3::Flow::[ml/min]") or the device's
// actions ("2::Pump::COM3::Set operation"). The fraction table, the action
// table and the control properties dialog share these names so that one
// source reads the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

struct DeviceList;
struct ItemList;
struct SignalRef;

// A SignalRef whose paramIndex is this stands for the device's actions.
#define MDL_SOURCE_ACTIONS 0xFFFFu
// Room a source name needs, terminator included.
#define MDL_SOURCE_NAME_LEN 320

// The name of a source into text (size characters). With displayUnit the
// property's display unit is shown, else the unit the device delivers. 1
// when named; 0 for a record without a property (text empty).
int MDL_FormatSourceName(wchar_t* text, size_t size, const SignalRef* source, int displayUnit);

// Item callback of a source list: every node holds its own copy of the
// SignalRef, freed with the node.
int MDL_CopySourceRecord(void** slot, int op, void* arg);

// Appends one record per property of every device (device order, then
// property order) whose flags hold all bits of mask; withActions adds one
// record per device that has actions. The number of records appended.
int MDL_ListSources(ItemList* list, const DeviceList* devices, uint32_t mask, int withActions);

// Position of the first record of that device and property whose property
// has the value type and all mask bits (an actions record matches on the
// indexes alone); -1 when none.
int MDL_FindSource(ItemList* list, uint32_t deviceIndex, uint32_t paramIndex, uint32_t valueType, uint32_t mask);
