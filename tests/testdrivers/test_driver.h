// A small driver for the framework's tests: a detector with one parameter of
// each value type, a list, a range, a signal, two actions, and operations
// that count their calls. Rows for a test registry are built from it.
#pragma once

#include <atomic>

#include "devices/device_context.h"
#include "devices/device_params.h"

namespace tdrv {

// Parameter indexes of the test driver's table.
enum Param {
    kBool,      // adjustable bool
    kInt,       // adjustable int in [-10, 10]
    kUint,      // adjustable uint in [5, 50], zero allowed
    kDouble,    // adjustable double in [0.5, 2.5], pressure in "MPa", a signal
    kInt64,     // adjustable int64 in [-1e12, 1e12]
    kUint64,    // recorded uint64, no limits
    kHex,       // adjustable hex
    kBlob,      // adjustable blob of 4 bytes
    kText,      // adjustable text "abc"
    kList,      // adjustable list of three texts
    kRange,     // adjustable range in [{1,2}, {100,200}]
    kInternal,  // internal text the driver owns (8 bytes)
    kReading,   // read-only double signal, starts off
    kParamCount
};

// Counters and switches shared by all test devices; Reset() before each test.
struct Calls {
    std::atomic<int> open{0}, close{0}, validate{0}, read{0}, write{0}, autozero{0};
    std::atomic<int> openResult{0};      // what OpOpen answers
    std::atomic<int> validateAnswer{1};  // what OpValidate answers
};
Calls& Counters();
void Reset();

// The private state the driver keeps in the driver area (after the
// framework's words).
struct State {
    void* scratch;
    double lastWrite;
    int written;
};

// Info and create functions of the test rows.
int InfoDetector(DeviceContext* dev, DeviceInfo* out);   // "TDET", category none
int CreateDetector(DeviceContext* dev, int reserved);
int InfoVirtual(DeviceContext* dev, DeviceInfo* out);    // "TVIRT", virtual, no-search
int CreateVirtual(DeviceContext* dev, int reserved);
int InfoSerial(DeviceContext* dev, DeviceInfo* out);     // "TSER", opened by the framework on its serial link
int CreateSerial(DeviceContext* dev, int reserved);
int InfoInternal(DeviceContext* dev, DeviceInfo* out);   // "TINT", category "TAVO_INTERNAL", null name
int InfoNoId(DeviceContext* dev, DeviceInfo* out);       // null id and name
int InfoHidden(DeviceContext* dev, DeviceInfo* out);     // answers 0
int CreateFailing(DeviceContext* dev, int reserved);     // allocates its tables, then answers 14
int CreateNoOps(DeviceContext* dev, int reserved);       // sets nothing at all

// A registry of the rows above, ended by the terminating row.
extern const DriverRegistryEntry kRegistry[];

// Installs kRegistry for the lifetime of the object and puts the previous one back.
class RegistryScope {
public:
    explicit RegistryScope(const DriverRegistryEntry* table = kRegistry);
    ~RegistryScope();
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;

private:
    const DriverRegistryEntry* previous_;
};

}  // namespace tdrv
