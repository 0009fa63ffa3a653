// Drivers for the device-list and device-search tests: a serial instrument
// that identifies itself over its link ("ID?" -> "VT-9,<serial>"), a network
// instrument found by its own search over loopback TCP, a driver whose own
// search reports a fixed, unsorted set of entries, and one that cannot be
// searched at all. Their calls are counted; Reset() before each test.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"

namespace sdrv {

// Parameter indexes of the serial instrument.
enum Param {
    kGain,     // adjustable double, 1.0
    kTag,      // adjustable text the driver owns: 4 characters with the terminator
    kCode,     // adjustable block the driver owns: 4 bytes
    kSignal,   // read-only double signal
    kParamCount
};

struct Calls {
    std::atomic<int> identify{0};
    std::atomic<int> search{0};
    std::atomic<int> close{0};   // OpClose of the network instrument: once per close and once per free
    std::atomic<int> loaded{0};  // DEVE_LOADED events
    std::atomic<int> loadedVersion{-1};
    // The network search waits while this is set (at most 10 s).
    std::atomic<bool> holdSearch{false};
    std::atomic<bool> searchHeld{false};  // the search is waiting now
    std::atomic<uint16_t> netPort{0};     // TCP port that new network devices get
};
Calls& Counters();
void Reset();

int InfoSerial(DeviceContext* dev, DeviceInfo* out);   // "VSER": serial, identifies over the link
int CreateSerial(DeviceContext* dev, int reserved);
int InfoNet(DeviceContext* dev, DeviceInfo* out);      // "VNET": TCP, own search on 127.0.0.1
int CreateNet(DeviceContext* dev, int reserved);
int InfoMixed(DeviceContext* dev, DeviceInfo* out);    // "VMIX": serial + own search of fixed entries
int CreateMixed(DeviceContext* dev, int reserved);
int InfoBlind(DeviceContext* dev, DeviceInfo* out);    // "VBLIND": no serial link, no own search
int CreateBlind(DeviceContext* dev, int reserved);
int InfoHidden(DeviceContext* dev, DeviceInfo* out);   // "VHIDE": like VSER, but never searched
int InfoForeign(DeviceContext* dev, DeviceInfo* out);  // "VCAT": like VSER, category "LAB_X"

// VSER, VNET, VMIX, VBLIND, VHIDE, VCAT and the framework test driver's TDET,
// ended by the terminating row.
extern const DriverRegistryEntry kRegistry[];

}  // namespace sdrv
