/*
 * Supplies a test detector whose parameter table covers the value types and whose operations
 * answer from shared switches. Build does the common work, and the create functions then choose
 * which info, open and close operations a row has. Call counts and answers sit in one global Calls
 * for all devices, while the number of accepted writes and the last double are kept per device in
 * the driver area. Reset touches only the global part. RegistryScope swaps these rows into the
 * framework for the length of a test.
 */
#include "testdrivers/test_driver.h"

#include <cwchar>

#include "devices/device_signals.h"
#include "platform/core/winerror.h"
#include "testdrivers/driver_tables.h"

namespace tdrv {

namespace {

Calls g_calls;

static_assert(sizeof(State) <= DEV_DRIVER_AREA_SIZE, "the test driver's state fits the driver area");

// Each text ends with a null, and the implicit null after the last one forms the empty text that
// closes the list. The table keeps a pointer to this array, so it needs static storage.
const wchar_t kListTexts[] = L"Low\0Medium\0High\0";

int Open(DeviceContext*) {
    ++g_calls.open;
    // A test sets openResult to a nonzero code to make the opening of a detector fail.
    return g_calls.openResult.load();
}
int Close(DeviceContext*) {
    ++g_calls.close;
    return 0;
}
int Validate(DeviceContext*, int) {
    ++g_calls.validate;
    return g_calls.validateAnswer.load();
}
int Read(DeviceContext* dev, int index) {
    ++g_calls.read;
    if (index < 0 || index >= dev->paramCount) return 1;
    ParamRecord& rec = dev->params[index];
    // Only kReading gets a value, always 1.5. Other parameters keep theirs and just receive the
    // fixed time and a status of 0, so tests can compare exact results.
    if (index == kReading) rec.val.d = 1.5;
    rec.time = 1000.0;
    rec.status = 0;
    return 0;
}
// The answers differ by cause: 1 for a null value or bad index, 87 for a parameter that is not
// writable, 2 for a value the limit check refuses. Otherwise the answer is that of
// DEV_SetParamValue.
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    ++g_calls.write;
    if (!value || index < 0 || index >= dev->paramCount) return 1;
    ParamRecord& rec = dev->params[index];
    if (!(rec.flags & DPF_WRITABLE)) return 87;
    // The limit check works on a copy, because clamping may change the value it is given; a
    // refused write thus leaves the record as it was. Blobs and texts skip the check.
    ParamRecord probe = rec;
    probe.val = *value;
    if (rec.type != DVT_BLOB && rec.type != DVT_TEXT && !DEV_ClampParam(&probe)) return 2;
    State* st = DEV_DriverState<State>(dev);
    // Counts writes that passed the checks, whereas g_calls.write above also includes the refused
    // ones.
    st->written++;
    if (rec.type == DVT_DOUBLE) st->lastWrite = value->d;
    return DEV_SetParamValue(dev, index, value);
}
int Autozero(DeviceContext*) {
    ++g_calls.autozero;
    return 7;
}
int Identify(DeviceContext* dev, wchar_t* model, wchar_t*, wchar_t*, wchar_t*) {
    static const wchar_t kId[] = L"TD-1\0rev B\0fw 2.0\0SN42\0";
    // Copies the whole array, 24 characters with the embedded nulls and the closing one; a string
    // copy would stop after "TD-1".
    std::wmemcpy(dev->id, kId, sizeof(kId) / sizeof(kId[0]));
    if (model) std::wcscpy(model, L"TD-1");
    return 1;
}

int FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* name, uint32_t typeMask, const wchar_t* category) {
    return testkit::FillInfo(out, id, name, L"1.2", typeMask, L"Test device", L"For tests\r\nonly", L"Veltar",
                             category);
}

// The common part of the test rows: tables, timing and operations.
int Build(DeviceContext* dev, uint32_t typeMask) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Keeps only the kind bits. Flags such as DEVT_VIRTUAL are reported by the info functions
    // instead.
    dev->typeMask = typeMask & DEVT_KIND_MASK;
    dev->link.kinds = COMK_SERIAL | COMK_TCP;
    dev->link.timeout = 500;
    dev->link.retries = 2;
    dev->link.port = 4001;
    dev->minInterval = 100;
    dev->interval = 250;
    dev->interval2 = 500;
    dev->color = 0xFF;
    dev->frameFlags = 1;

    ParamRecord* p = testkit::NewParams(dev, kParamCount);
    if (!p) return ERROR_OUTOFMEMORY;
    // Shared by the parameters that have both limits; each of them sets its min and max after
    // DEV_InitParam.
    const uint32_t adj = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX;
    DEV_InitParam(&p[kBool], L"Lamp", L"", L"", DPF_ADJUSTABLE, DVT_BOOL);
    DEV_InitParam(&p[kInt], L"Offset", L"", L"", adj, DVT_INT);
    p[kInt].min.i = -10;
    p[kInt].max.i = 10;
    // DPF_ZEROOK admits 0 although the minimum is 5, so 0 and 5 to 50 are valid while 3 is not.
    DEV_InitParam(&p[kUint], L"Period", L"", L"ms", adj | DPF_ZEROOK, DVT_UINT);
    p[kUint].min.u = 5;
    p[kUint].max.u = 50;
    p[kUint].val.u = 10;
    DEV_InitParamSuffix(&p[kDouble], L"Pressure", L" A", L"pressure", L"MPa",
                        adj | DPF_SIGNAL | DPF_FIFO | DPF_MAKEDECIMALS(2), DVT_DOUBLE);
    p[kDouble].min.d = 0.5;
    p[kDouble].max.d = 2.5;
    p[kDouble].val.d = 1.0;
    DEV_InitParam(&p[kInt64], L"Counter", L"", L"", adj, DVT_INT64);
    p[kInt64].min.i64 = -1000000000000LL;
    p[kInt64].max.i64 = 1000000000000LL;
    DEV_InitParam(&p[kUint64], L"Total", L"", L"", DPF_RECORDED, DVT_UINT64);
    DEV_InitParam(&p[kHex], L"Mask", L"", L"", DPF_ADJUSTABLE | DPF_HASMAX, DVT_HEX);
    p[kHex].val.u = 0xDEADBEEF;
    DEV_InitParam(&p[kBlob], L"Table", L"", L"", DPF_ADJUSTABLE, DVT_BLOB);
    p[kBlob].val.blob.data = testkit::NewBlock("\x01\x02\x03\x04", 4);
    // An early return leaves the tables and blocks allocated so far attached to dev; nothing is
    // released here.
    if (!p[kBlob].val.blob.data) return ERROR_OUTOFMEMORY;
    p[kBlob].val.blob.len = 4;
    DEV_InitParam(&p[kText], L"Note", L"", L"", DPF_ADJUSTABLE, DVT_TEXT);
    // NewText stores the length itself through the pointer, while the blob above needs its length
    // set by hand.
    p[kText].val.blob.data = testkit::NewText(L"abc", &p[kText].val.blob.len);
    if (!p[kText].val.blob.data) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[kList], L"Speed", L"", L"", DPF_ADJUSTABLE, DVT_UINT);
    p[kList].guit = DPK_LIST;
    p[kList].guid = kListTexts;
    DEV_InitParam(&p[kRange], L"Window", L"", L"", adj, DVT_UINT);
    p[kRange].guit = DPK_RANGE;
    // A range packs its two ends into one unsigned value, and the limits apply end by end: the
    // start 10 lies within 1 to 100 and the end 20 within 2 to 200.
    p[kRange].min.u = DPK_RANGE_MAKE(1, 2);
    p[kRange].max.u = DPK_RANGE_MAKE(100, 200);
    p[kRange].val.u = DPK_RANGE_MAKE(10, 20);
    DEV_InitParam(&p[kInternal], L"t_cfg", L"", L"", DPF_INTERNAL, DVT_TEXT);
    p[kInternal].val.blob.data = testkit::NewText(L"cfg1234", &p[kInternal].val.blob.len);
    if (!p[kInternal].val.blob.data) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[kReading], L"Absorbance", L"absorbance", L"AU",
                  DPF_RECORDED | DPF_SIGNAL | DPF_SIGNALOFF | DPF_HIDDENSIGNAL | DPF_SIGNALFLAG, DVT_DOUBLE);
    p[kReading].formerIndex = 3;

    ActionRecord* a = testkit::NewActions(dev, 2);
    if (!a) return ERROR_OUTOFMEMORY;
    DEV_InitAction(&a[0], L"Autozero", DAF_PREPARE);
    DEV_InitActionSuffix(&a[1], L"Purge", L" B", DAF_READALL);

    DEV_DriverState<State>(dev)->written = 0;
    dev->ops.OpClose = Close;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpValidate = Validate;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
    // Presets share the write function, so they add to the same counters and follow the same
    // checks.
    dev->ops.OpPreset = Write;
    dev->ops.OpAutozero = Autozero;
    return 0;
}

}  // namespace

Calls& Counters() { return g_calls; }

// Restores the answers as well as the counts: opening succeeds with 0 and validation answers 1.
// The written count in a device's State is not affected.
void Reset() {
    g_calls.open = 0;
    g_calls.close = 0;
    g_calls.validate = 0;
    g_calls.read = 0;
    g_calls.write = 0;
    g_calls.autozero = 0;
    g_calls.openResult = 0;
    g_calls.validateAnswer = 1;
}

int InfoDetector(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"TDET", L"Test detector", DEVT_DETECTOR, nullptr);
}
int InfoVirtual(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"TVIRT", L"Another virtual", DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH, L"");
}
int InfoSerial(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"TSER", L"serial meter", DEVT_MULTIMETER, nullptr);
}
int InfoInternal(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"TINT", nullptr, DEVT_PUMP, L"TAVO_INTERNAL");
}
int InfoNoId(DeviceContext*, DeviceInfo* out) { return FillInfo(out, nullptr, nullptr, 0, nullptr); }
// Leaves out untouched and answers 0, so its row in the registry offers no description although
// its create function works.
int InfoHidden(DeviceContext*, DeviceInfo*) { return 0; }

// The only create function here that installs Open, so openResult and the open counter matter just
// for devices made by it.
int CreateDetector(DeviceContext* dev, int) {
    const int err = Build(dev, DEVT_DETECTOR);
    if (err) return err;
    dev->ops.OpInfo = InfoDetector;
    dev->ops.OpOpen = Open;
    return 0;
}

int CreateVirtual(DeviceContext* dev, int) {
    const int err = Build(dev, DEVT_DETECTOR);
    if (err) return err;
    dev->ops.OpInfo = InfoVirtual;
    dev->ops.OpClose = nullptr;  // the framework neither opens nor closes a link
    return 0;
}

int CreateSerial(DeviceContext* dev, int) {
    const int err = Build(dev, DEVT_MULTIMETER);
    if (err) return err;
    dev->ops.OpInfo = InfoSerial;
    dev->ops.OpClose = nullptr;
    return 0;
}

// Fails only after Build has succeeded, which hands the caller an error together with a device
// that already owns its parameters, blocks and actions.
int CreateFailing(DeviceContext* dev, int) {
    const int err = Build(dev, DEVT_DETECTOR);
    if (err) return err;
    return ERROR_OUTOFMEMORY;
}

// Answers 6, the value of ERROR_INVALID_HANDLE, for a null device, as Build does.
int CreateNoOps(DeviceContext* dev, int) { return dev ? 0 : 6; }

// Ordinary rows are mixed with odd ones, a row that answers 0, one without a name and one without
// an id, so code that walks the table meets them before the last valid row.
const DriverRegistryEntry kRegistry[] = {
    {InfoDetector, CreateDetector},
    {InfoHidden, CreateDetector},
    {InfoInternal, CreateNoOps},
    {InfoVirtual, CreateVirtual},
    {InfoNoId, CreateNoOps},
    {InfoSerial, CreateSerial},
    {nullptr, nullptr},
};

// DEV_SetRegistry hands back the table it replaces, which the destructor reinstalls. Nested scopes
// therefore have to end in reverse order, and a table passed in must outlive its scope.
RegistryScope::RegistryScope(const DriverRegistryEntry* table) : previous_(DEV_SetRegistry(table)) {}
RegistryScope::~RegistryScope() { DEV_SetRegistry(previous_); }

}  // namespace tdrv
