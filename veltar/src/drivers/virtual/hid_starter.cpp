// The USB-HID starter and marker: table, HID link (open, identify, search,
// reconnection) and the acquisition thread that turns measurement reports
// into blocks of its two signals and edges into station actions.
#include "drivers/virtual/hid_starter.h"

#include <cstring>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/hid_access.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/starter_inputs.h"
#include "drivers/virtual/ui/starter_pages.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/settings_pages.h"
#include "devices/ui/trigger_table.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/virtual/virtual_common.h"
#include "devices/device_messages.h"
#include "foundation/str_util.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

const wchar_t kDescription[] =
    L"BREMO-30 HID is a digital input unit connected to computer through USB interface. No additional driver is "
    L"needed.";
const wchar_t kProduct[] = L"BREMO30HID";

constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;
constexpr uint32_t kThresholdFlags = 0x300B;
constexpr uint32_t kRw = 0x3;

// The rows stand in the order of the record indices, and GetSignal relies on Inputs and Voltage
// being rows 1 and 2. The default thresholds of 800 and 600 mV leave the comparator a 200 mV band
// without switching. The first three trigger words carry their input number, 1 to 3, from bit 16
// up, as B30H_Event fills it in; the last two carry 0 there.
const DRV_ParamRow kRows[B30H_PARAM_COUNT] = {
    {L"t_dummy", nullptr, nullptr, 0, DVT_BOOL, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"Inputs", L"logic", L"", kSignalFlags, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Voltage", L"voltage", L"mV", kSignalFlags, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Share access", nullptr, nullptr, kRw, DVT_BOOL, DPK_LIST, 0, nullptr, 1, 0, 0, nullptr, 0},
    {L"Threshold up", L"voltage", L"mV", kThresholdFlags, DVT_DOUBLE, 0, 0, nullptr, 800.0, 0.0, 4096.0, L" 3", 0},
    {L"Threshold down", L"voltage", L"mV", kThresholdFlags, DVT_DOUBLE, 0, 0, nullptr, 600.0, 0.0, 4096.0, L" 3",
     0},
    {L"t_confi0", nullptr, nullptr, kRw, DVT_UINT, 0, 0, nullptr, 0x12821, 0, 0, nullptr, 0},
    {L"t_confi1", nullptr, nullptr, kRw, DVT_UINT, 0, 0, nullptr, 0x22811, 0, 0, nullptr, 0},
    {L"t_confi2", nullptr, nullptr, kRw, DVT_UINT, 0, 0, nullptr, 0x32800, 0, 0, nullptr, 0},
    {L"t_confi3", nullptr, nullptr, kRw, DVT_UINT, 0, 0, nullptr, 0x2800, 0, 0, nullptr, 0},
    {L"t_confi4", nullptr, nullptr, kRw, DVT_UINT, 0, 0, nullptr, 0x2800, 0, 0, nullptr, 0},
    {},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

constexpr uint32_t kBufferSize = 10000;
constexpr uint32_t kReadSize = 1000;
constexpr uint32_t kReadTimeoutMs = 80;
// With the pause below this gives about 8 s of attempts before the thread gives the unit up.
constexpr int kReconnectAttempts = 16;
constexpr DWORD kReconnectPauseMs = 500;
constexpr double kResyncMs = 100.0;
// A report: id, type 3, counter (2), two inputs, voltage (2).
constexpr uint32_t kReportBytes = 8;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

HANDLE LinkHandle(const DeviceContext* dev) { return reinterpret_cast<HANDLE>(dev->link.handle); }

bool StopSet(HANDLE stop) { return STM_EventSet(stop) != 0; }

// Logs one line as text on a link whose traffic is logged as hex. The style goes back to hex, the
// one B30H_Create sets, and not to whatever it was before.
void LogAttribute(DeviceContext* dev, const char* text) {
    dev->link.logStyle = COMLOG_TEXT;
    COM_LogLine(&dev->link, 0, nullptr, 0, text, static_cast<uint32_t>(std::strlen(text)), "r", COMLOG_TEXT);
    dev->link.logStyle = COMLOG_HEX;
}

// Both signals come from the same report, so they share one status.
void SetStatuses(DeviceContext* dev, uint32_t status) {
    DRV_PutStatus(&dev->params[B30H_INPUTS], status);
    DRV_PutStatus(&dev->params[B30H_VOLTAGE], status);
}

// What one pass of the thread keeps between reads.
struct Acquisition {
    std::unique_ptr<uint8_t[]> buf{new uint8_t[kBufferSize]};
    // Bytes at the start of buf that are not decoded yet. After a successful pass this is less
    // than one report.
    uint32_t held = 0;
    StreamClock clock{0, 0};  // the counter counts milliseconds modulo 256
    // Kept from pass to pass, so that the hysteresis holds across reads. It starts off: a first
    // voltage between the two thresholds reads as off.
    bool comparator = false;
    StarterInputState inputs{};
};

// Turns the whole reports in the buffer into samples; h for the statuses.
uint32_t ProcessRead(DeviceContext* dev, Acquisition* a, uint32_t reportLen, double t0) {
    ParamRecord* p = dev->params;
    DRV_PutTime(&p[B30H_INPUTS], t0);
    DRV_PutTime(&p[B30H_VOLTAGE], t0);
    // Both callers see to it that reportLen is not 0. A remainder is no error: 30 held bytes at 9
    // a report give 3 reports, and 3 bytes wait for the next read.
    const uint32_t n = a->held / reportLen;
    if (reportLen < kReportBytes) {
        // A unit whose reports are shorter than the sample they carry is not
        // this unit: reading on would take the next report's bytes as values.
        a->held = 0;
        SetStatuses(dev, 2);
        return 2;
    }
    if (n == 0) {
        SetStatuses(dev, 0);
        return 0;
    }
    // Made for n samples, the most there can be; count is lowered to the k measurement reports
    // found. When a block cannot be had the bytes stay in the buffer, and the next pass tries them
    // again.
    DataBlock A{}, B{};
    if (DEV_NewDataBlock(n, &A)) {
        SetStatuses(dev, 0);
        return 0;
    }
    if (DEV_NewDataBlock(n, &B)) {
        DEV_FreeDataBlock(&A);
        SetStatuses(dev, 0);
        return 0;
    }
    std::vector<double> counters;
    counters.reserve(n);
    uint32_t k = 0;
    const uint8_t* buf = a->buf.get();
    for (uint32_t r = 0; r < n; ++r) {
        const uint8_t* rep = buf + r * reportLen;
        // Other report types carry no sample. They are passed over here but still removed from the
        // buffer below.
        if (rep[1] != 3) continue;
        // High byte first: 0x01 0x2C is 300.
        const int counter = LoadBE16(rep + 2);
        const double mv = LoadBE16(rep + 6);
        // Switches on at the upper threshold and off only below the lower one. With 800 and 600,
        // the voltages 700, 850, 700, 550 give off, on, on, off. The thresholds are read for each
        // report, so a change takes effect at the next one.
        if (a->comparator) a->comparator = mv >= DRV_PeekValue(&p[B30H_THRESH_DOWN]);
        else a->comparator = mv >= DRV_PeekValue(&p[B30H_THRESH_UP]);
        // Only the low byte is used, which fits the modulus of 256 given to STC_RebuildTimes.
        counters.push_back(counter & 0xFF);
        B.values[k] = mv;
        // Bit 0 is the first input, bit 1 the second and bit 2 the comparator: first input on and
        // voltage high gives 5. Any non-zero input byte counts as on.
        A.values[k] = (rep[4] != 0 ? 1 : 0) | (rep[5] != 0 ? 2 : 0) | (a->comparator ? 4 : 0);
        ++k;
    }
    const uint32_t consumed = n * reportLen;
    // Brings the incomplete last report to the front, where the next read continues it. The two
    // ranges may overlap, hence memmove.
    std::memmove(a->buf.get(), buf + consumed, a->held - consumed);
    a->held -= consumed;
    // Whole reports came but none was a measurement: the blocks are freed and both signals show
    // status 2.
    if (k == 0) {
        DEV_FreeDataBlock(&A);
        DEV_FreeDataBlock(&B);
        SetStatuses(dev, 2);
        return 2;
    }
    A.count = k;
    B.count = k;
    // All reports of one read share the arrival time t0; their own times are rebuilt from the
    // unit's counter. The clock lives in Acquisition because the counter runs on between passes.
    STC_RebuildTimes(&a->clock, counters.data(), A.times, static_cast<int>(k), t0, 256, kResyncMs);
    std::memcpy(B.times, A.times, k * sizeof(double));
    STM_ProcessInputBlock(dev, &A, &p[B30H_CONFI0], B30H_ROWS, B30H_INPUT_COUNT, 1, 1, &a->inputs);
    // The last samples are read before the blocks go to STM_PushBlock. After that call this
    // function neither reads nor frees them.
    DRV_PutReading(&p[B30H_INPUTS], A.values[k - 1], t0);
    DRV_PutReading(&p[B30H_VOLTAGE], B.values[k - 1], t0);
    STM_PushBlock(dev, 0, B30H_INPUTS, &A);
    STM_PushBlock(dev, 1, B30H_VOLTAGE, &B);
    SetStatuses(dev, 0);
    return 0;
}

// The acquisition loop: look for a stop, read what the unit has sent, decode it. It ends on a stop
// or when a lost unit does not come back; a time-out only starts the next round.
DWORD AcqThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    if (!DRV_HasParams(dev) || dev->signalCount < 1) return 0;
    HANDLE stop = DRV_StopEvent();
    if (DRV_StopAsked()) return 0;
    uint32_t reportLen = 0;
    // Falls back to 8 bytes, the shortest report that ProcessRead accepts.
    if (!HIDIO_GetCaps(LinkHandle(dev), nullptr, &reportLen, nullptr) || reportLen == 0) reportLen = 8;
    // Reports queued before the thread ran are old and would be stamped with the present time.
    HIDIO_FlushQueue(LinkHandle(dev));
    auto a = std::make_unique<Acquisition>();
    STM_ResetInputState(&a->inputs, B30H_INPUTS);
    uint32_t h = 0;
    for (;;) {
        if (!DRV_HasParams(dev)) return 0;
        if (WaitForSingleObject(stop, 1) == WAIT_OBJECT_0) break;
        // Taken before the read, which may wait up to 80 ms, so it marks the start of the pass.
        const double t0 = CLK_NowMs();
        uint32_t room = kBufferSize - a->held;
        if (room > kReadSize) room = kReadSize;
        // Little is held as a rule, since ProcessRead leaves less than a report. Only when blocks
        // cannot be made do bytes pile up: at 9995 held there is room for 5, less than a 9-byte
        // report, and the backlog is dropped.
        if (room < reportLen) a->held = 0, room = kReadSize;  // never full of no whole report
        uint32_t got = 0;
        h = HIDIO_Read(LinkHandle(dev), a->buf.get() + a->held, room, &got, kReadTimeoutMs, stop);
        // The stop event ended the read: the thread leaves with the statuses as they are.
        if (h == 1) return 0;
        // The unit was unplugged. After a reconnection the loop goes on with the same clock,
        // comparator and input state. If that fails because of a stop, h is cleared so that the
        // stop is not shown as a link error.
        if (h == ERROR_DEVICE_NOT_CONNECTED) {
            if (B30H_Reconnect(dev)) continue;
            if (StopSet(stop)) h = 0;
            break;
        }
        // A read that timed out ends here as well: a silent unit is no reason to leave the loop,
        // and its bytes are not counted.
        if (h != 0) continue;
        a->held += got;
        h = ProcessRead(dev, a.get(), reportLen, t0);
    }
    // Leaves the error on both signals, because no later pass will update them.
    if (h != 0) {
        SetStatuses(dev, h);
        COM_SetErrors(&dev->link, 10000);
    }
    return 0;
}

// Identifies the unit before the thread starts, so that a link that does not answer is refused
// here and the thread is alone on the handle afterwards.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (!B30H_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DEV_SetProgress(33, Text(L"Starting thread"), progress);
    if (DRV_StreamStart(dev, nullptr, AcqThread, {B30H_EVENT, B30H_THREAD}, DRV_STREAM_MANUAL_RESET))
        return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));  // settle
    // Drops what was queued during the settling time, so that readers begin with fresh samples.
    for (int r : {B30H_INPUTS, B30H_VOLTAGE}) {
        DataQueueUse use(&dev->params[r]);
        if (use.queue()) DEV_ClearDataQueue(use.queue());
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_StreamStopStage(dev, progress, nullptr, 5000, {B30H_EVENT, B30H_THREAD});
}

int Action(DeviceContext*, int) { return 0; }

// Does not touch the link: the thread keeps the values current, and this returns the status it
// left last. Only the low 16 bits of index name the row.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    return i == B30H_INPUTS || i == B30H_VOLTAGE ? static_cast<int>(DRV_PeekStatus(&dev->params[i])) : 1;
}

// Nothing is sent to the unit by row, so each write is answered with 1, as Read answers for rows
// that are not signals.
int Write(DeviceContext*, int, const ParamValue*) { return 1; }

// Signal 0 is row 1, the inputs, and signal 1 is row 2, the voltage; the order of kRows has to
// keep this.
int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev) || signal > 1) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[signal + 1], value, time, fifo);
}

}  // namespace

// Runs given bytes through the same decoding as the thread, pushes and trigger actions included.
// Each call starts from a fresh state: the comparator is off, an incomplete report at the end is
// lost, and bytes beyond the buffer size are ignored.
uint32_t B30H_DecodeReports(DeviceContext* dev, const uint8_t* bytes, uint32_t count, uint32_t reportLen,
                            double t0) {
    if (!DRV_HasParams(dev) || !bytes || reportLen == 0) return 2;
    auto a = std::make_unique<Acquisition>();
    STM_ResetInputState(&a->inputs, B30H_INPUTS);
    a->held = count < kBufferSize ? count : kBufferSize;
    std::memcpy(a->buf.get(), bytes, a->held);
    return ProcessRead(dev, a.get(), reportLen, t0);
}

// Turns an address such as "#3" into the index 2 among the matching units. The first character is
// skipped whatever it is, and text after the number is ignored. An empty text, a missing number or
// one out of range gives the last index.
int B30H_AddressIndex(const wchar_t* userId) {
    if (!userId || !userId[0]) return B30H_MAX_UNITS - 1;
    wchar_t* end = nullptr;
    const long n = std::wcstol(userId + 1, &end, 10);
    if (end == userId + 1 || n < 1 || n > B30H_MAX_UNITS) return B30H_MAX_UNITS - 1;
    return static_cast<int>(n - 1);
}

// Opens the unit that the link's address names. The handle is stored over the old one, so an open
// link has to be closed first, as B30H_Reconnect does. Without records the unit is opened shared.
int B30H_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int shared = DRV_HasParams(dev) ? static_cast<int>(dev->params[B30H_SHARE].val.u) : 1;
    HANDLE h = HIDIO_OpenDevice(B30H_VENDOR, B30H_PRODUCT, kProduct, B30H_AddressIndex(dev->link.userId), shared);
    if (!h) return ERROR_FILE_NOT_FOUND;
    dev->link.handle = reinterpret_cast<uintptr_t>(h);
    COM_SetErrors(&dev->link, 0);  // on the stream thread when it reconnects
    return 0;
}

// May be called again or without an open link: the handle is set to 0 after closing, and 0 is not
// closed.
int B30H_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (dev->link.handle) HIDIO_Close(LinkHandle(dev));
    dev->link.handle = 0;
    return 0;
}

// The model is fixed text, since B30H_Open accepts only units with that product string; version
// and serial number come from the unit. Only the attributes must be readable: without a serial
// number the unit is still identified, with "n/a" in its place.
int B30H_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    uint32_t version = 0;
    if (!dev->link.handle || !HIDIO_GetAttributes(LinkHandle(dev), nullptr, nullptr, &version)) {
        // The identification is a list of strings, so two terminators make it an empty list.
        dev->id[0] = L'\0';
        dev->id[1] = L'\0';
        return 0;
    }
    char versionText[16];
    // The version is written in hex without separators: 0x0102 becomes "102".
    std::snprintf(versionText, sizeof versionText, "%02X", version);
    wchar_t serialText[128 / 2] = {};
    std::string serialNarrow = "n/a";
    if (HIDIO_GetSerialString(LinkHandle(dev), serialText, 128 / 2)) {
        serialNarrow.clear();
        for (const wchar_t* c = serialText; *c; ++c) serialNarrow.push_back(static_cast<char>(*c));
    }
    // The order counts: B30H_FillDeviceList picks items 0, 2 and 3 of this list for its columns.
    const char* const items[4] = {"BREMO30HID", "n/a", versionText, serialNarrow.c_str()};
    DRV_SetIdentity(dev, items, model, second, firmware, serial, "");
    if (COM_IsLogEnabled()) {
        char line[192];
        std::snprintf(line, sizeof line, "Atr_Ver: %X", version);
        LogAttribute(dev, line);
        std::snprintf(line, sizeof line, "Atr_S/N: %s", serialNarrow.c_str());
        LogAttribute(dev, line);
    }
    return 1;
}

// Tries the addresses "#1", "#2" and so on through the device's own link and puts the old address
// back at the end. It stops at the first one that does not open, because the index counts matches
// and a higher one would find nothing either. The link must be closed on entry, as each round
// opens and closes it.
int B30H_FindDevices(DeviceContext* dev, ItemList* list) {
    wchar_t kept[64];
    std::memcpy(kept, dev->link.userId, sizeof kept);
    int found = 0;
    for (int n = 1; n <= B30H_MAX_UNITS; ++n) {
        std::swprintf(dev->link.userId, 64, L"#%u", n);
        if (B30H_Open(dev) != 0) break;
        if (B30H_Identify(dev, nullptr, nullptr, nullptr, nullptr)) {
            found += DRV_AddFoundUnit(dev, list);
        }
        B30H_Close(dev);
    }
    std::memcpy(dev->link.userId, kept, sizeof kept);
    return found;
}

int B30H_Search(DeviceContext* dev, ItemList* list) { return dev && list ? B30H_FindDevices(dev, list) : 0; }

// Closes the lost link and tries to open the same address again, with a pause after each failure.
// A stop is looked for before each attempt, so that ending the thread need not wait for all of
// them. When it returns false the link stays closed.
bool B30H_Reconnect(DeviceContext* dev) {
    COM_SetErrors(&dev->link, COM_GetErrors(&dev->link) + 1);
    B30H_Close(dev);
    // On the unit's thread: its own stop event (none elsewhere).
    HANDLE stop = DRV_StopEvent();
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        if (StopSet(stop)) return false;
        if (B30H_Open(dev) == 0) {
            COM_SetErrors(&dev->link, 0);
            return true;
        }
        DRV_Sleep(DRV_Ms(kReconnectPauseMs));
    }
    return false;
}

// Keeps the lower threshold at or below the upper one; the value just changed wins. Setting the
// upper one to 500 while the lower is 600 moves the lower to 500. The answer is 0 when the other
// value was moved and 1 when nothing was changed.
int B30H_Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    double& up = dev->params[B30H_THRESH_UP].val.d;
    double& down = dev->params[B30H_THRESH_DOWN].val.d;
    if (down <= up) return 1;
    if (index == B30H_THRESH_UP) {
        down = up;
        return 0;
    }
    if (index == B30H_THRESH_DOWN) {
        up = down;
        return 0;
    }
    return 1;
}

// The query form only asks whether the load event is handled. On a load with arg up to 206, those
// of the first three trigger words without an input number get their own: 0x2821 in the first
// becomes 0x12821. Words that name an input are left alone.
int B30H_Event(DeviceContext* dev, int code, int arg) {
    if (code == (DEVE_QUERY | DEVE_LOADED)) return 1;
    if (code != DEVE_LOADED) return 0;
    if (DRV_HasParams(dev) && arg <= 206) {
        for (uint32_t r = 0; r < 3; ++r) {
            uint32_t& w = dev->params[B30H_CONFI0 + r].val.u;
            if (TRIGW_INPUT(w) == 0) w |= (r + 1) << 16;
        }
    }
    return 1;
}

int B30H_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"BREMO30HID", L"3.2", L"USB Starter and Marker", kDescription, DEVT_STARTER, nullptr);
}

int B30H_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.type = COML_USERID, .kinds = COMK_USERID, .logStyle = COMLOG_HEX, .userId = L"#1"});
    DRV_SetDevice(dev, DEVT_STARTER, 255, 10, 10, 500);
    dev->selfTimed = 1;
    // The records come before the operations: when they cannot be built, the device is returned
    // without any of the functions below.
    const int r = DRV_BuildParams(dev, kRows, B30H_PARAM_COUNT);
    if (r) return r;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = B30H_Info;
    ops.OpSearch = B30H_Search;
    ops.OpOpen = B30H_Open;
    ops.OpClose = B30H_Close;
    ops.OpIdentify = B30H_Identify;
    ops.OpValidate = B30H_Validate;
    ops.reserved7 = nullptr;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = Read;
    ops.OpWrite = Write;
    ops.OpEvent = B30H_Event;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = B30H_ParamPageProc;
    ops.OpPanel = B30H_PanelProc;
    ops.OpCommPage = B30H_CommPageProc;
#endif
    return 0;
}

#if VELTAR_DRIVER_PAGES

namespace {

// The parameter controls use their record index as control id, so this id has to stay clear of the
// record indices.
constexpr int kTriggerTable = 60;

// An empty edit or one without a number reads as 0.
double EditNumber(HWND page, int id) {
    wchar_t text[64] = {};
    GetDlgItemTextW(page, id, text, 64);
    return std::wcstod(text, nullptr);
}

// When the lower threshold's edit holds more than the upper one's, the edit
// not being left takes the other's text.
void KeepThresholdsInOrder(HWND page, int left) {
    // The rule of B30H_Validate, applied to the edits while the user types. Leaving the upper edit
    // with 500 while the lower holds 600 puts "500" into the lower one.
    if (EditNumber(page, B30H_THRESH_DOWN) <= EditNumber(page, B30H_THRESH_UP)) return;
    const int other = left == B30H_THRESH_UP ? B30H_THRESH_DOWN : B30H_THRESH_UP;
    wchar_t text[64] = {};
    GetDlgItemTextW(page, left, text, 64);
    SetDlgItemTextW(page, other, text);
}

}  // namespace

// Handles what is special to this page, the trigger table and the threshold pair. Cases that break
// go on to the common settings procedure; those that return TRUE end here.
INT_PTR B30H_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(page, lParam);
            if (!DRV_HasParams(dev)) break;
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 2, 3, 4000);
            DUI_CreateParamControl(page, B30H_SHARE, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, B30H_THRESH_UP, dev, 0, nullptr, 0, 1);
            DUI_CreateParamControl(page, B30H_THRESH_DOWN, dev, 0, nullptr, 0, 2);
            DUI_CreateGroupBox(page, Text(L"Configuration of inputs"), 0, 5, 2, 6, 4005);
            if (HWND table = DUI_CreateTriggerTableEx(page, kTriggerTable, B30H_ROWS, B30H_INPUT_COUNT, nullptr, 0, 5))
                DUI_ShowTriggerTableEx(table, &dev->params[B30H_CONFI0], B30H_ROWS, B30H_INPUT_COUNT);
            break;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) == EN_KILLFOCUS &&
                (LOWORD(wParam) == B30H_THRESH_UP || LOWORD(wParam) == B30H_THRESH_DOWN)) {
                KeepThresholdsInOrder(page, LOWORD(wParam));
                return TRUE;
            }
            break;
        case DUIM_READSETTINGS:
            if (DRV_HasParams(dev))
                DUI_ReadTriggerTableEx(GetDlgItem(page, kTriggerTable), &dev->params[B30H_CONFI0], B30H_ROWS,
                                       B30H_INPUT_COUNT);
            break;
        case DUIM_SETUPLEVEL:
            // Sharing can be changed only at a setup level above 0.
            EnableWindow(GetDlgItem(page, B30H_SHARE), wParam != 0);
            return TRUE;
        case WM_DESTROY:
            DUI_DestroyTriggerTable(GetDlgItem(page, kTriggerTable));
            break;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

constexpr int kIndexCombo = 3;
constexpr int kTestButton = 10;
constexpr int kSearchButton = 11;
// The same number as the search button, without a clash: the list is in the result dialog and the
// button on the page.
constexpr int kResultList = 11;

// One Communication page at a time keeps its device here.
DRV_PageSlot g_commDevice;

// For a child window the menu argument carries the control id. The font is set because a window
// made this way starts with the old system font.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
}

// The combo selection of an address text: its number - 1, 9 above 10, none
// for 0 or no number.
int AddressSelection(const wchar_t* userId) {
    wchar_t* end = nullptr;
    const long n = userId && userId[0] ? std::wcstol(userId + 1, &end, 10) : 0;
    if (!userId || !userId[0] || end == userId + 1 || n <= 0) return -1;
    return n > B30H_MAX_UNITS ? B30H_MAX_UNITS - 1 : static_cast<int>(n - 1);
}

// Without a selection the combo gives -1 and the address becomes "#0", which AddressSelection
// shows again as no selection.
void StoreAddress(HWND page) {
    DeviceContext* dev = DRV_PageKept(g_commDevice, page);
    if (!DRV_HasParams(dev)) return;
    const LRESULT sel = SendDlgItemMessageW(page, kIndexCombo, CB_GETCURSEL, 0, 0);
    std::swprintf(dev->link.userId, 64, L"#%d", static_cast<int>(sel) + 1);
}

void UpdateSelectButton(HWND dialog) {
    EnableWindow(GetDlgItem(dialog, IDOK), B30H_GetSelectedRow(GetDlgItem(dialog, kResultList)) >= 0);
}

}  // namespace

// The first selected row, or -1 without one; -1 is also what a cancelled dialog returns, so
// callers need one test only.
int B30H_GetSelectedRow(HWND listView) {
    const auto count = static_cast<int>(SendMessageW(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (SendMessageW(listView, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) & LVIS_SELECTED) return i;
    return -1;
}

// Builds the columns and one row for each unit found. The address is the row's own text and the
// identification fills the three columns after it. A null list gives an empty table.
void B30H_FillDeviceList(HWND listView, ItemList* list) {
    double sx = 1, sy = 1;
    UTL_GetScreenScale(&sx, &sy);
    const wchar_t* const titles[4] = {L"Index", L"Device name", L"Version", L"Serial number"};
    const int widths[4] = {60, 100, 100, 150};
    for (int c = 0; c < 4; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = static_cast<int>(widths[c] * sx);
        col.pszText = const_cast<LPWSTR>(Text(titles[c]));
        col.iSubItem = c;
        SendMessageW(listView, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    SendMessageW(listView, LVM_DELETEALLITEMS, 0, 0);
    const uint32_t count = list ? LST_Count(list) : 0;
    SendMessageW(listView, LVM_SETITEMCOUNT, count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        auto* e = static_cast<DeviceSearchEntry*>(LST_NodeAt(list, i)->data);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_STATE;
        item.iItem = static_cast<int>(i);
        item.pszText = e->userId;
        // The first row starts selected, so that Select can be used at once.
        item.state = i == 0 ? LVIS_SELECTED : 0;
        item.stateMask = LVIS_SELECTED;
        SendMessageW(listView, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Model, version and serial number; item 1 is left out, being "n/a" for this unit.
        const int fields[3] = {0, 2, 3};
        for (int c = 0; c < 3; ++c) {
            const wchar_t* text = UTL_MultiStrItemW(e->id, fields[c]);
            LVITEMW sub{};
            sub.iSubItem = c + 1;
            sub.pszText = const_cast<LPWSTR>(text ? text : L"");
            SendMessageW(listView, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
        }
    }
}

INT_PTR B30H_SelectDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return B30H_ResultDlgProcOf(dialog, message, wParam, lParam, B30H_FillDeviceList);
}

// The result dialog, with the filling of the list left to the caller so that other column sets can
// use it. It returns the selected row, or -1 when cancelled or opened without a list. The list
// stays the caller's and must outlive the dialog.
INT_PTR B30H_ResultDlgProcOf(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                             void (*fill)(HWND listView, ItemList* list)) {
    switch (message) {
        case WM_INITDIALOG: {
            if (!lParam) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            HWND list = Child(dialog, L"SysListView32", L"",
                              WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, kResultList, 10, 10, 504,
                              194);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
            fill(list, reinterpret_cast<ItemList*>(lParam));
            Child(dialog, L"Button", Text(L"Select"), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 356, 212, 75, 22);
            Child(dialog, L"Button", Text(L"Cancel"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 439, 212, 75, 22);
            // Filling the list sends its change notices before the Select button exists, so the
            // button's state is set once here.
            UpdateSelectButton(dialog);
            // The children are placed in unscaled units, so this has to follow the last of them.
            UTL_ScaleChildrenToDpi(dialog);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lParam);
            if (h && h->idFrom == kResultList && (h->code == LVN_ITEMCHANGED || h->code == LVN_ODSTATECHANGED))
                UpdateSelectButton(dialog);
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                EndDialog(dialog, B30H_GetSelectedRow(GetDlgItem(dialog, kResultList)));
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR B30H_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_commDevice, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!dev) return FALSE;
            TR_TranslateDialog(page);
            Child(page, L"Button", Text(L"Writable parameters"), BS_GROUPBOX, 1, 8, 10, 272, 77);
            wchar_t label[80];
            std::swprintf(label, 80, L"%ls:", Text(L"Index"));
            Child(page, L"Static", label, SS_RIGHT, 2, 18, 36, 122, 20);
            HWND combo = Child(page, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kIndexCombo, 150,
                               33, 120, 20);
            for (int i = 1; i <= B30H_MAX_UNITS; ++i) {
                wchar_t item[8];
                std::swprintf(item, 8, L"#%d", i);
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            }
            // An address without a usable number gives -1, which leaves the combo empty.
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(AddressSelection(dev->link.userId)), 0);
            Child(page, L"Button", Text(L"Test"), BS_PUSHBUTTON | WS_TABSTOP, kTestButton, 325, 33, 65, 20);
            Child(page, L"Button", Text(L"Search"), BS_PUSHBUTTON | WS_TABSTOP, kSearchButton, 325, 77, 65, 20);
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND: {
            if (!dev || HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (LOWORD(wParam) == kTestButton) {
                // Stores the combo's address first, so that the test opens the unit shown on the
                // page and not the one saved before.
                SendMessageW(page, DUIM_READSETTINGS, 0, 0);
                int found = 0;
                if (B30H_Open(dev) == 0) {
                    found = B30H_Identify(dev, nullptr, nullptr, nullptr, nullptr);
                    B30H_Close(dev);
                }
                DEV_ShowIdentifyResult(page, dev, found);
                return TRUE;
            }
            if (LOWORD(wParam) == kSearchButton) {
                ItemList* list = LST_Create(DEV_SearchEntryProc);
                if (!list) return TRUE;
                if (B30H_FindDevices(dev, list) > 0) {
                    const INT_PTR row = UTL_DialogBoxTemplate(nullptr, page, 0, Text(L"Search result"), 0, 0, 262,
                                                              130, B30H_SelectDlgProc, reinterpret_cast<LPARAM>(list));
                    // Only the combo changes here; the address reaches the device when the page's
                    // settings are read next.
                    if (row >= 0) SendDlgItemMessageW(page, kIndexCombo, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
                } else {
                    MessageBoxW(page, Text(L"No device found."), Text(L"Search result"), MB_OK | MB_ICONINFORMATION);
                }
                // The dialog is modal and has ended by now, so nothing uses the entries any more.
                LST_Destroy(list);
                return TRUE;
            }
            return FALSE;
        }
        case DUIM_READSETTINGS:
            StoreAddress(page);
            return TRUE;
        case DUIM_SHOWSETTINGS:
        case WM_CLOSE: return TRUE;
        default: return FALSE;
    }
}

#endif

#if VELTAR_DRIVER_PAGES
INT_PTR B30H_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Names the rows for the shared starter panel, which handles the messages.
    static const StarterPanel kLayout = {B30H_INPUTS, B30H_INPUT_COUNT, 5, 18, 0, 69, 0, B30H_VOLTAGE, 4, nullptr};
    return STM_PanelProc(panel, message, wParam, lParam, kLayout);
}
#endif
