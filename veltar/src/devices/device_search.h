// Device search: looking for a device of one driver on every serial port of
// the machine and through the driver's own search (network, bus), and the
// automatic detection that adds the connected devices of a selection of
// drivers to a list. Both run on a worker thread of the method dialog and
// report progress through variables that the dialog polls without a lock.
//
// Every probe runs on a thread of its own with a temporary device, so a
// driver sees at most one search per device context. A thread that is still
// busy when the time limit and its grace time have passed is left running:
// it frees its temporary device itself when it ends, and what it finds then
// is dropped.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceList;
struct ItemList;

#define DEV_SEARCH_HOST_LEN 64
#define DEV_SEARCH_USERID_LEN 64
#define DEV_SEARCH_SETTINGS_LEN 100
#define DEV_SEARCH_ID_LEN 120
#define DEV_SEARCH_MODULE_LEN 120

// One device found. Items of an ItemList whose item callback is
// DEV_SearchEntryProc.
struct DeviceSearchEntry {
    int32_t linkType;                           // COML_SERIAL, COML_TCP, COML_USERID
    int32_t comPort;                            // serial port number (network searches put 1)
    wchar_t host[DEV_SEARCH_HOST_LEN];          // TCP devices
    wchar_t userId[DEV_SEARCH_USERID_LEN];      // user-id devices
    wchar_t settings[DEV_SEARCH_SETTINGS_LEN];  // serial "%lu:%d:%s:%s"; network: hardware address
    wchar_t id[DEV_SEARCH_ID_LEN];              // copy of DeviceContext.id
    wchar_t module[DEV_SEARCH_MODULE_LEN];      // module name of a network search
    int32_t state;                              // 1 found on a serial port; network searches: their own
};

// What a search thread gets.
struct DeviceSearchThreadArgs {
    DeviceContext* dev;  // the thread's temporary device, or null when it could not be made
    ItemList* results;
};

// Item callback: create copies the entry (0 without memory), free releases
// it, compare orders by link kind, then serial entries by port number, TCP
// entries by host and user-id entries by user id; other operations answer 1.
int DEV_SearchEntryProc(void** slot, int op, void* arg);

// Searches with dev as the template (its driver and link settings): one
// thread per port of ports when the driver offers serial links, and one for
// the driver's OpSearch. Entries go into results, sorted. percent and found
// (optional) follow the progress. Returns the number of entries in results.
int DEV_SearchPorts(DeviceContext* dev, ItemList* ports, ItemList* results, uint16_t* percent, int32_t* found);
// The same; 0 for a null device, port list or results list.
int DEV_SearchPortsChecked(DeviceContext* dev, ItemList* ports, ItemList* results, uint16_t* percent,
                           int32_t* found);
// Clears results and searches every serial port that can be opened now.
// Returns the number of entries; 0 for a null device or list.
int DEV_SearchDevice(DeviceContext* dev, ItemList* results, int reserved, uint16_t* percent, int32_t* found);
// Automatic detection over the registry: every searchable driver that passes
// the filters (wide multi-strings; an id filter holding "All" admits every
// id) is searched, and each device found is appended to list. Stops before
// the next driver once *go is 0. currentId and currentCount (optional) tell
// the driver being searched and the devices added so far. Returns the
// number of devices added; 0 for a null list.
int DEV_SearchAll(DeviceList* list, int* go, uint16_t* percent, const wchar_t** currentId, int32_t* currentCount,
                  const wchar_t* idFilter, const wchar_t* categoryFilter);

// Thread of one serial port: opens the device, asks it to identify itself
// and appends an entry when it does. 1 when a device was found, else 0.
DWORD DEV_PortSearchThreadProc(void* args);
// Thread of the driver's own search: OpSearch(device, results), 0 without
// device or slot.
DWORD DEV_SearchThreadProc(void* args);

// Time limits of a search in ms: how long the threads are waited for, and
// the grace after that (defaults 60000 and 5000). 0 keeps a value. Meant for
// tests; not to be changed while a search runs.
void DEV_SetSearchTimeLimits(uint32_t limitMs, uint32_t graceMs);
// Search threads that have not ended yet, including those left running.
int DEV_CountSearchThreads();
