// The two CCD test devices' tables and operations: registration, the link
// preset, the records, the wake-up probe, the hex commands of the button
// table, the actions, and the start and end of the reader thread. The
// settings live only in the records: nothing is written to the device but
// the probe and the commands the user sends.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <atomic>
#include <new>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// Time limit that DUNOKRI_Deinit gives DRV_StreamStop for ending the reader thread; a stop that
// fails comes back from there as ERROR_TIMEOUT.
constexpr uint32_t kJoinMs = 5000;
// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;
// Four decimals are only the starting value: DUNOKRI_Validate replaces these bits with the
// "Floating points" setting on every signal record.
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4);
// DUNOKRI_Validate passes over the temperature records, so their two decimals stay as set here.
constexpr uint32_t kTempFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(2);
// The "Scan..." button of the on-line panel.
constexpr WPARAM kScanButton = 5121;

constexpr DeviceInfo kDunokInfo = {.id = L"DUNOK-RI",
                                   .version = L"1.1",
                                   .title = L"Not specified",
                                   .description = L"",
                                   .maker = L"Tavo",
                                   .category = L"TAVO_INTERNAL"};
constexpr DeviceInfo kVantuInfo = {.id = L"VANTU-RI",
                                   .version = L"1.2",
                                   .title = L"Not specified",
                                   .description = L"",
                                   .maker = L"Tavo",
                                   .category = L"TAVO_INTERNAL"};

// The maker's network the module sits on by default; port 10001 is the
// module's own. Bit 2 lets the user edit the port.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 1000,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 230400, .inQueue = 65536, .outQueue = 1024},
                            .tcp = {.host = L"192.168.1.120", .port = 10001, .connectTimeout = 3500, .flags = 0x4}};
// 9600 .. 3500000 as offered beside the default.
constexpr uint32_t kMoreBauds = 0x7EFC0;

// Ended by two NULs, as every text a record names: the data file stores
// them as lists.
const wchar_t kButtonDescriptor[] = L"C2;;1|Button name;64;1;%s|Command (hex-string);256;1;%s\0";
// The written \0 and the literal's own terminator make the two NULs that end the list. The record
// stores the position of the chosen text, here 0 for falling and 1 for rising, so reordering a
// list changes what stored settings mean.
const wchar_t kEdgeTexts[] = L"Falling edge\0Rising edge\0";
const wchar_t kXTexts[] = L"Normal\0Reverse\0";
const wchar_t kYTexts[] = L"Normal\0Upside down\0";
// The order has to match the numbering of RecordState::format, 0 CSV to 3 DAT.
const wchar_t kFormatTexts[] = L"CSV\0MAT (Matlab)\0ASC (Clarity)\0DAT (Gnuplot)\0";
const wchar_t kOnOff[] = L"Off\0On\0";

struct Button {
    const wchar_t* name;
    const wchar_t* command;
};
// Preset for the first rows of the button table; the rows after them start without a preset.
// Commands are written without their CRC, which DUNOKRI_SendHexCommand appends: the 16 digits of
// "Autozero" are 8 bytes and go out as 12.
const Button kButtons[] = {{L"Autozero", L"CDF1000000000120"},
                           {L"Lamp ON", L"CDF104000000012101000000"},
                           {L"Lamp OFF", L"CDF104000000012100000000"},
                           {L"Status", L"CDF1000000000100"}};

// The signal records start at RI_SIGNAL (31) and must end before the temperature records. Three
// signals take 31..33 with temperatures at 35 and 36; the six of the other row take 31..36, right
// up to its temperatures at 37 and 38. A further signal there would collide with them and exceed
// RI_MAX_SIGNALS.
const RiVariant kDunok = {.kind = RiKind::Edge,
                          .signals = 3,
                          .temperature = DUNOKRI_TEMPERATURE,
                          .model = "DUNOKRI",
                          .filePrefix = L"dunokri",
                          .evaluate = DUNOKRI_EvaluateScan};
const RiVariant kVantu = {.kind = RiKind::Peaks,
                          .signals = 6,
                          .temperature = VANTURI_TEMPERATURE,
                          .model = "VANTURI",
                          .filePrefix = L"vanturi",
                          .evaluate = VANTURI_EvaluateScan};

// The records for the reader's event and thread. Start and stop of the stream are given the same
// pair.
constexpr DRV_StreamRecords kShown = {RI_T_EVENT, RI_T_THREAD};

// Builds the whole record table of one variant, each row placed by its enum value so that the
// order of the assignments does not matter. Numbers the enum leaves out, such as 5..9 or 21..24,
// keep an empty row, because the table is indexed directly and must have RI_PARAM_COUNT entries.
std::vector<DRV_ParamRow> Rows(const RiVariant& v) {
    std::vector<DRV_ParamRow> rows(RI_PARAM_COUNT);
    const uint32_t list = DPF_ADJUSTABLE;
    rows[RI_MULTIPLIER] = {.name = L"Multiplier", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(7), .type = DVT_DOUBLE,
                           .value = 1.0};
    rows[RI_OFFSET] = {.name = L"Offset", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE};
    rows[RI_UNIT] = {.name = L"Unit", .flags = DPF_ADJUSTABLE, .type = DVT_TEXT, .texts = L"mV",
                     .textBytes = 10 * sizeof(wchar_t)};
    rows[RI_DECIMALS] = {.name = L"Floating points", .flags = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX,
                         .type = DVT_UINT, .value = 3, .min = 0, .max = 8};
    // The value is a list position, not seconds; RI_FilterFactor turns it into the smoothing
    // factor of the signal filters.
    rows[RI_TIME_CONSTANT] = {.name = L"Time constant", .quantity = L"time", .unit = L"s", .flags = DRV_SETTING,
                              .type = DVT_UINT, .guit = DPK_LIST, .texts = RI_TimeConstantTexts(), .value = 2};
    rows[RI_EDGE] = {.name = L"Edge detection", .flags = list, .type = DVT_UINT, .guit = DPK_LIST, .texts = kEdgeTexts};
    rows[RI_X_AXIS] = {.name = L"CCD x-axis", .flags = list, .type = DVT_UINT, .guit = DPK_LIST, .texts = kXTexts};
    rows[RI_Y_AXIS] = {.name = L"CCD y-axis", .flags = list, .type = DVT_UINT, .guit = DPK_LIST, .texts = kYTexts};
    rows[RI_FILTER] = {.name = L"CCD Filter", .flags = list | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST,
                       .texts = RI_FilterTexts()};
    // Also a list position: RI_RegressionWindow gives the window length that belongs to entry 5.
    rows[RI_REGRESSION] = {.name = L"Regresion", .flags = list | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST,
                           .texts = RI_RegressionTexts(), .value = 5};
    rows[RI_RECORD_FORMAT] = {.name = L"Record format", .flags = list, .type = DVT_UINT, .guit = DPK_LIST,
                              .texts = kFormatTexts};
    // The limit 8191 is the last index of an array of RI_MAX_SAMPLES (8192) values; the same holds
    // for "Record to".
    rows[RI_RECORD_FROM] = {.name = L"Record from", .flags = list | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
                            .min = 0, .max = 8191};
    rows[RI_RECORD_TO] = {.name = L"Record to", .flags = list | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
                          .value = 4095, .min = 0, .max = 8191};
    rows[RI_NORMALIZE] = {.name = L"Normalize", .flags = list | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST,
                          .texts = kOnOff};
    // One flat block of 11 rows of 64 + 256 bytes, 3520 in all. RI_ButtonRow and RI_SetButtonRow
    // are the access to it and convert to and from UTF-16LE.
    rows[RI_BUTTONS] = {.name = L"Button table", .flags = DPF_ADJUSTABLE | DPF_INTERNAL, .type = DVT_BLOB,
                        .guit = DPK_INFO, .textBytes = RI_BUTTON_ROWS * RI_BUTTON_ROW_BYTES};
    // Room for 260 characters to begin with; RI_SetPlayPath enlarges the block for a longer path.
    rows[RI_PLAY_FILE] = {.name = L"Play file", .flags = DPF_ADJUSTABLE, .type = DVT_TEXT, .texts = L"",
                          .textBytes = 260 * sizeof(wchar_t)};
    rows[RI_TOTAL_SCANS] = {.name = L"Total scans", .flags = DPF_RECORDED, .type = DVT_UINT};
    rows[RI_FREQUENCY] = {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
                          .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE};
    rows[RI_TRANSMIT] = {.name = L"Transmit", .quantity = L"speed", .unit = L"kB/s",
                         .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE};
    rows[RI_SYNC] = {.name = L"Sync", .flags = DPF_RECORDED, .type = DVT_UINT};
    static const wchar_t* const kEdgeSuffix[] = {L" A", L" B", L" C"};
    static const wchar_t* const kPeakSuffix[] = {L" 1A", L" 1B", L" 2A", L" 2B", L" 3A", L" 3B"};
    // On the peak device the third peak's two signals (k 4 and 5, " 3A" and " 3B") start with
    // DPF_SIGNALOFF set; the edge device's three signals all start without it.
    for (int k = 0; k < v.signals; ++k) {
        const bool peaks = v.kind == RiKind::Peaks;
        rows[RI_SIGNAL + k] = {.name = L"Signal", .quantity = L"signal", .unit = L"",
                               .flags = kSignalFlags | (peaks && k >= 4 ? DPF_SIGNALOFF : 0u), .type = DVT_DOUBLE,
                               .style = kEmphasis, .suffix = peaks ? kPeakSuffix[k] : kEdgeSuffix[k]};
    }
    rows[v.temperature] = {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
                           .flags = kTempFlags, .type = DVT_DOUBLE, .style = kEmphasis, .suffix = L" A"};
    rows[v.temperature + 1] = {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
                               .flags = kTempFlags | DPF_SIGNALOFF, .type = DVT_DOUBLE, .style = kEmphasis,
                               .suffix = L" B"};
    rows[RI_COMMAND] = {.name = L"Command", .flags = DPF_RECORDED, .type = DVT_TEXT, .texts = L"",
                        .textBytes = 512 * sizeof(wchar_t)};
    // The block is raw zeroed memory in which no constructor runs. That is why ScanState holds its
    // mutexes as pointers, made in StartThread, and why a member that needs construction cannot
    // simply be added to it.
    rows[RI_T_SCAN] = {.name = L"t_scan", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(ScanState)};
    // Read back as a window handle by DUNOKRI_Event, which sends the panel its "Scan..." command;
    // 0 means no panel.
    rows[RI_T_ONLINE] = {.name = L"t_online", .type = DVT_HEX};
    rows[RI_T_EVENT] = {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX};
    rows[RI_T_THREAD] = {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX};
    rows[RI_T_EVENTRST] = {.name = L"t_eventrst", .flags = DPF_INTERNAL, .type = DVT_HEX};
    rows[RI_T_RECORD] = {.name = L"t_record", .flags = DPF_INTERNAL, .type = DVT_BLOB,
                         .textBytes = sizeof(RecordState)};
    return rows;
}

// The working blocks hold pointers, locks and files: never saved.
static_assert((DPF_INTERNAL & DPF_RECORDED) == 0);

// A UTF-16LE text of at most bytes / 2 units, up to its terminator; units
// beyond the BMP are kept as they come (the table holds names and hex).
void FromUtf16(const uint8_t* p, size_t bytes, wchar_t* out, size_t size) {
    size_t n = 0;
    // Stops one short of size to leave room for the terminator, so a field filled to its last unit
    // still gives an ended text if the caller has one element more than the field has units. With
    // size 0 nothing is written.
    for (size_t i = 0; i + 1 < bytes && n + 1 < size; i += 2) {
        const uint32_t u = p[i] | (uint32_t{p[i + 1]} << 8);
        if (!u) break;
        out[n++] = static_cast<wchar_t>(u);
    }
    if (size) out[n] = 0;
}
// Clears the whole field first, so a shorter text leaves nothing of the former one behind and a
// null text empties the field.
void ToUtf16(uint8_t* p, size_t bytes, const wchar_t* text) {
    std::memset(p, 0, bytes);
    size_t at = 0;
    // Asking for 4 free bytes instead of 2 keeps the last unit zero. A 64-byte name therefore
    // takes at most 31 characters and a 256-byte command 127; what is longer is cut.
    for (const wchar_t* c = text; c && *c && at + 4 <= bytes; ++c, at += 2) {
        uint32_t u = static_cast<uint32_t>(*c);
        // A character beyond 16 bits becomes the single replacement unit U+FFFD instead of a
        // surrogate pair, so one wchar_t always fills exactly one unit.
        if (u > 0xFFFF) u = 0xFFFD;
        p[at] = static_cast<uint8_t>(u & 0xFF);
        p[at + 1] = static_cast<uint8_t>(u >> 8);
    }
}

// Shared body of both Create functions. The records must exist before the button presets, the file
// prefix and the filter factors are written into their blocks. The operations table is filled
// last, so a failed allocation returns before any operation has been set here.
int CreateAs(DeviceContext* dev, const RiVariant& v) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] |= kMoreBauds;
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    DRV_SetVariant(dev, &v);
    const std::vector<DRV_ParamRow> rows = Rows(v);
    // A block that cannot be had leaves its record without one.
    if (!DRV_AllocParams(dev, RI_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DRV_InitParams(dev, 0, rows.data(), RI_PARAM_COUNT);
    if (!DRV_AllocActions(dev, RI_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    static const wchar_t* const kNames[] = {L"Make autozero", L"Make origin", L"Make a reset", L"Make command"};
    for (int i = 0; i < 4; ++i) DEV_InitAction(&dev->actions[i], kNames[i], 0);
    for (int i = 0; i < RI_BUTTON_ROWS; ++i) {
        wchar_t suffix[8];
        PLT_swprintf(suffix, 8, L" %d", i + 1);
        DEV_InitActionSuffix(&dev->actions[RI_ACT_BUTTON + i], L"Send button", suffix, 0);
    }
    DEV_InitAction(&dev->actions[RI_ACT_RUN_RECORD], L"Run record", 0);
    DEV_InitAction(&dev->actions[RI_ACT_STOP_RECORD], L"Stop record", 0);
    DEV_InitAction(&dev->actions[RI_ACT_START_PLAY], L"Start play", 0);
    DEV_InitAction(&dev->actions[RI_ACT_STOP_PLAY], L"Stop play", 0);
    DEV_InitAction(&dev->actions[RI_ACT_ERROR], L"Make an error", 0);
    dev->params[RI_BUTTONS].guid = kButtonDescriptor;
    // Rows whose block could not be allocated make RI_SetButtonRow return false, which is passed
    // over: the device then works without button commands.
    for (size_t i = 0; i < std::size(kButtons); ++i)
        RI_SetButtonRow(dev, static_cast<int>(i), kButtons[i].name, kButtons[i].command);
    if (RecordState* r = RI_Record(dev)) r->prefix = v.filePrefix;
    // Writes the factors directly, since neither the filter lock nor the reader thread exists yet.
    // StartThread computes them again from the setting as it stands then.
    if (ScanState* s = RI_Scan(dev))
        for (RiFilter& f : s->filter) f.k = RI_FilterFactor(dev->params[RI_TIME_CONSTANT].val.u);
    // Both devices use the same operations except for Info and Identify; what else differs between
    // them is taken from the variant at run time.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = v.kind == RiKind::Edge ? DUNOKRI_Info : VANTURI_Info;
    ops.OpSearch = DUNOKRI_Search;
    ops.OpOpen = DUNOKRI_Open;
    ops.OpClose = DUNOKRI_Close;
    ops.OpIdentify = v.kind == RiKind::Edge ? DUNOKRI_Identify : VANTURI_Identify;
    ops.OpValidate = DUNOKRI_Validate;
    ops.OpInit = DUNOKRI_Init;
    ops.OpDeinit = DUNOKRI_Deinit;
    ops.OpAction = DUNOKRI_Action;
    ops.OpRead = DUNOKRI_Read;
    ops.OpWrite = DUNOKRI_Write;
    ops.OpEvent = DUNOKRI_Event;
    ops.OpAutozero = DUNOKRI_Autozero;
    ops.OpGetSignal = DUNOKRI_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOKRI_ParamPageProc;
    ops.OpPanel = DUNOKRI_PanelProc;
#endif
    return 0;
}

// The probe's wait for a scan packet among what arrives.
bool HoldsScanPacket(std::vector<uint8_t>& buf, size_t& held) {
    // Returns true once a complete good frame with the scan command is in the buffer. Otherwise it
    // drops what cannot begin a frame, moves the rest to the front and updates held, so that the
    // next read can append to it.
    size_t at = 0;
    while (at < held) {
        const auto* e = static_cast<const uint8_t*>(std::memchr(buf.data() + at, RI_FRAME_START, held - at));
        if (!e) {
            held = 0;
            return false;
        }
        at = static_cast<size_t>(e - buf.data());
        const size_t left = held - at;
        // The length is passed as 16 bits while the buffer holds up to 65560, so it is capped
        // first: 65536 bytes cast without the cap would become 0.
        const int r = DLA_CheckFrame(e, static_cast<uint16_t>(std::min<size_t>(left, 0xFFFF)), RI_MAX_DATA);
        // A 1 means that the frame has begun but is not complete; the search stops and its bytes
        // are kept for the next call.
        if (r == 1) break;
        // The command stands little-endian in bytes 6 and 7: 00 04 reads as 0x0400, a scan packet.
        if (r == 0 && (e[6] | (e[7] << 8)) == RI_SCAN_PACKET) return true;
        // Moves on by one byte after a false start, and also after a good frame of another
        // command, whose remaining bytes are then searched too.
        ++at;
    }
    // Keep the bytes from the frame still arriving.
    if (at) {
        std::memmove(buf.data(), buf.data() + at, held - at);
        held -= at;
    }
    return false;
}

// Wakes the device and waits for proof that it streams: 1 when a complete scan packet arrives, 0
// on a failed write, a read error, a full buffer or after 10 seconds.
int Probe(DeviceContext* dev) {
    uint32_t written = 0;
    int r = COM_WriteLogged(&dev->link, "4762", 4, &written);
    if (r) return 0;
    // 65560 bytes are twice RI_MAX_DATA (32780), so a large packet can still fit when the data
    // starts in the middle of another one.
    std::vector<uint8_t> buf(65560);
    const double sent = DRV_NowMs();
    // Throws away what had already arrived, each read overwriting the last, so that old data does
    // not count as the answer. The device streams unasked and reads may never come back empty,
    // hence the limit of one second.
    for (;;) {
        uint32_t got = 0;
        if (COM_Read(&dev->link, buf.data(), static_cast<uint32_t>(buf.size()), &got) || !got) break;
        if (DRV_NowMs() - sent > DRV_Ms(1000)) break;
    }
    size_t held = 0;
    const double from = DRV_NowMs();
    while (DRV_NowMs() - from < DRV_Ms(10000)) {
        DRV_Sleep(DRV_Ms(200));
        // A full buffer without a scan packet ends the probe; going on would ask for a read of
        // zero bytes.
        if (held >= buf.size()) return 0;
        uint32_t got = 0;
        r = COM_ReadExactLogged(&dev->link, buf.data() + held, static_cast<uint32_t>(buf.size() - held), &got, 0);
        // A timeout is normal here, as the read asks for all the free room. The bytes it did
        // deliver are counted and searched.
        if (r && r != ERROR_TIMEOUT) return 0;
        held += got;
        if (HoldsScanPacket(buf, held)) return 1;
    }
    return 0;
}

// Gives all filters the factor of a "Time constant" entry. Without a filter lock, before
// StartThread or after FreeResources, it writes directly. Only k changes, so a running filter goes
// on from its last value.
void SetFilters(ScanState* s, uint32_t entry) {
    if (!s || !s->filterLock) {
        if (s)
            for (RiFilter& f : s->filter) f.k = RI_FilterFactor(entry);
        return;
    }
    std::lock_guard<std::mutex> lock(*s->filterLock);
    for (RiFilter& f : s->filter) f.k = RI_FilterFactor(entry);
}

// Releases what StartThread made, in any state of completion: null handles are skipped and
// deleting a null pointer does nothing. Every pointer is cleared, so a second call is harmless,
// and SetFilters and DUNOKRI_Autozero go back to working without a lock.
void FreeResources(DeviceContext* dev) {
    auto close = [](HANDLE& h) {
        if (h) CloseHandle(h);
        h = nullptr;
    };
    ParamRecord& reset = dev->params[RI_T_EVENTRST];
    // The handle lives in the record's value, so a copy is closed and the record cleared
    // afterwards; from then on RI_ACT_RESET finds null and does nothing.
    HANDLE rst = DEV_GetHandleParam(&reset);
    close(rst);
    DEV_SetHandleParam(&reset, nullptr);
    if (RecordState* r = RI_Record(dev)) {
        close(r->runEvent);
        close(r->ackEvent);
    }
    if (ScanState* s = RI_Scan(dev)) {
        delete s->scanLock;
        delete s->filterLock;
        s->scanLock = nullptr;
        s->filterLock = nullptr;
        DUNOKRI_PlayClose(&s->play);
    }
}

// Prepares everything the reader thread uses and starts the thread last. Any failure on the way
// undoes the whole through FreeResources.
int StartThread(DeviceContext* dev) {
    ScanState* s = RI_Scan(dev);
    RecordState* r = RI_Record(dev);
    if (!s || !r) return ERROR_INVALID_HANDLE;
    // Auto-reset, unlike the two record events below: one "Make a reset" is used up by the first
    // wait it releases.
    HANDLE reset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DEV_SetHandleParam(&dev->params[RI_T_EVENTRST], reset);
    r->runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    r->ackEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The nothrow form turns lack of memory into a null pointer, so the one check below covers
    // events and locks alike.
    s->scanLock = new (std::nothrow) std::mutex;
    s->filterLock = new (std::nothrow) std::mutex;
    if (!reset || !r->runEvent || !r->ackEvent || !s->scanLock || !s->filterLock) {
        FreeResources(dev);
        return ERROR_INVALID_HANDLE;
    }
    const uint32_t entry = dev->params[RI_TIME_CONSTANT].val.u;
    // No lock is needed as the reader is not running yet. Clearing started drops the smoothing
    // history of an earlier run.
    for (RiFilter& f : s->filter) {
        f.started = 0;
        f.k = RI_FilterFactor(entry);
    }
    // A play file left from before is closed first. With an empty path none is opened after it,
    // and RI_SetPlaying then answers 1.
    DUNOKRI_PlayClose(&s->play);
    const auto* path = static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data);
    if (path && *path) {
        wchar_t full[MAX_PATH] = {};
        // A file that cannot be played leaves the device's own samples; the
        // record tells why.
        const bool played = UTL_AbsPathFromModule(path, full) == 0 && DUNOKRI_OpenPlayFile(full, &s->play);
        DRV_PutStatus(&dev->params[RI_PLAY_FILE], played ? 0 : ERROR_INVALID_DATA);
        if (!played) COM_LogLine(&dev->link, ERROR_INVALID_DATA, nullptr, 0, nullptr, 0, "_play_file_not_valid", -1);
    }
    // FreeResources also closes the play file that may just have been opened.
    if (DRV_StreamStart(dev, &RI_StateOf(dev)->reader, DUNOKRI_ReaderThread, kShown)) {
        FreeResources(dev);
        return ERROR_INVALID_HANDLE;
    }
    return 0;
}

// A signal's record by the framework's signal number; -1 for none.
int SignalParam(const DeviceContext* dev, uint32_t signal) {
    const RiVariant& v = RI_VariantOf(dev);
    if (signal < static_cast<uint32_t>(v.signals)) return RI_SIGNAL + static_cast<int>(signal);
    // The two temperatures follow the signals in the framework's numbering. With 3 signals, number
    // 3 gives 35 + 3 - 3 = 35, number 4 gives 36 and number 5 gives -1; with 6 signals, number 6
    // gives 37.
    if (signal < static_cast<uint32_t>(v.signals) + 2) return v.temperature + static_cast<int>(signal) - v.signals;
    return -1;
}

}  // namespace

// ---- Shared internals -------------------------------------------------------------------------------

const RiVariant& RI_VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, kDunok); }

RiState* RI_StateOf(DeviceContext* dev) { return DEV_DriverState<RiState>(dev); }

// Guards every direct params[RI_...] access in this driver: once it is true, all indexes below
// RI_PARAM_COUNT exist. It says nothing about the blocks, which still have to be checked for null
// and length.
bool RI_HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= RI_PARAM_COUNT; }

// The block belongs to its record and is not to be freed by callers. Null when the table is
// missing or the block is absent or too short, which callers have to test for.
ScanState* RI_Scan(DeviceContext* dev) {
    if (!RI_HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[RI_T_SCAN];
    return r.val.blob.data && r.val.blob.len >= sizeof(ScanState) ? static_cast<ScanState*>(r.val.blob.data)
                                                                   : nullptr;
}

RecordState* RI_Record(DeviceContext* dev) {
    if (!RI_HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[RI_T_RECORD];
    return r.val.blob.data && r.val.blob.len >= sizeof(RecordState) ? static_cast<RecordState*>(r.val.blob.data)
                                                                     : nullptr;
}

// ---- Button table and commands ------------------------------------------------------------------------

bool RI_ButtonRow(const DeviceContext* dev, int row, wchar_t* name, size_t nameSize, wchar_t* command,
                  size_t commandSize) {
    if (!RI_HasTable(dev) || row < 0 || row >= RI_BUTTON_ROWS) return false;
    const ParamRecord& rec = dev->params[RI_BUTTONS];
    const auto* block = static_cast<const uint8_t*>(rec.val.blob.data);
    const size_t at = static_cast<size_t>(row) * RI_BUTTON_ROW_BYTES;
    // The whole row must lie inside the block: the last row, 10, starts at 3200 and needs a length
    // of 3520.
    if (!block || rec.val.blob.len < at + RI_BUTTON_ROW_BYTES) return false;
    if (name) FromUtf16(block + at, RI_BUTTON_NAME_BYTES, name, nameSize);
    if (command) FromUtf16(block + at + RI_BUTTON_NAME_BYTES, RI_BUTTON_COMMAND_BYTES, command, commandSize);
    return true;
}

bool RI_SetButtonRow(DeviceContext* dev, int row, const wchar_t* name, const wchar_t* command) {
    if (!RI_HasTable(dev) || row < 0 || row >= RI_BUTTON_ROWS) return false;
    ParamRecord& rec = dev->params[RI_BUTTONS];
    auto* block = static_cast<uint8_t*>(rec.val.blob.data);
    const size_t at = static_cast<size_t>(row) * RI_BUTTON_ROW_BYTES;
    if (!block || rec.val.blob.len < at + RI_BUTTON_ROW_BYTES) return false;
    ToUtf16(block + at, RI_BUTTON_NAME_BYTES, name);
    ToUtf16(block + at + RI_BUTTON_NAME_BYTES, RI_BUTTON_COMMAND_BYTES, command);
    return true;
}

bool RI_CommandText(const DeviceContext* dev, wchar_t* out, size_t size) {
    if (!RI_HasTable(dev) || !out || !size) return false;
    const ParamRecord& rec = dev->params[RI_COMMAND];
    const auto* text = static_cast<const wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    out[0] = 0;
    // A record without a block reads as an empty text and still counts as success; false is left
    // for a missing table or output buffer.
    if (!text || !room) return true;
    // The search for the end is bounded by the block, as a stored text may lack its terminator,
    // and the copy by the output less one element for its own.
    const size_t n = std::min(wcsnlen(text, room), size - 1);
    std::wmemcpy(out, text, n);
    out[n] = 0;
    return true;
}

// Works within the block made at create and does not enlarge it, unlike RI_SetPlayPath. A null
// text empties the command.
bool RI_SetCommandText(DeviceContext* dev, const wchar_t* text) {
    if (!RI_HasTable(dev)) return false;
    ParamRecord& rec = dev->params[RI_COMMAND];
    auto* buf = static_cast<wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    if (!buf || !room) return false;
    UTL_CopyTextW(buf, room, text ? text : L"");
    return true;
}

bool RI_SetPlayPath(DeviceContext* dev, const wchar_t* path) {
    if (!RI_HasTable(dev)) return false;
    ParamRecord& rec = dev->params[RI_PLAY_FILE];
    // Size in bytes with the terminator: a path of 10 characters needs 11 * sizeof(wchar_t).
    const size_t need = (std::wcslen(path ? path : L"") + 1) * sizeof(wchar_t);
    if (!rec.val.blob.data || rec.val.blob.len < need) {
        // Enlarges only, never shrinks. A null block makes realloc allocate a new one; on failure
        // the old block and its text stay. The path must not point into this record's own block,
        // which realloc may move.
        void* grown = std::realloc(rec.val.blob.data, need);
        if (!grown) return false;
        rec.val.blob.data = grown;
        rec.val.blob.len = static_cast<uint32_t>(need);
    }
    UTL_CopyTextW(static_cast<wchar_t*>(rec.val.blob.data), rec.val.blob.len / sizeof(wchar_t), path ? path : L"");
    return true;
}

size_t RI_ParseHex(const wchar_t* text, uint8_t* out, size_t max) {
    size_t n = 0;
    if (!text) return 0;
    // Checking both characters of a pair keeps the step of two from passing the terminator. An odd
    // last digit is dropped, so "CDF" gives the one byte CD.
    for (const wchar_t* p = text; p[0] && p[1] && n < max; p += 2)
        out[n++] = static_cast<uint8_t>(UTL_ParseHexLenW(p, 2));
    return n;
}

int DUNOKRI_SendHexCommand(DeviceContext* dev, const wchar_t* text) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!text || !text[0] || !text[1]) return ERROR_INVALID_DATA;
    // 508 command bytes and 4 of CRC make at most 512.
    uint8_t bytes[RI_HEX_MAX_BYTES + 4];
    const size_t n = RI_ParseHex(text, bytes, RI_HEX_MAX_BYTES);
    if (n < 4) return ERROR_INVALID_DATA;
    const uint32_t crc = DLA_Crc(bytes, static_cast<int>(n));
    // The CRC covers all n bytes and follows them low byte first: 0x11223344 is sent as 44 33 22
    // 11.
    for (int i = 0; i < 4; ++i) bytes[n + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    uint32_t written = 0;
    return COM_WriteLogged(&dev->link, bytes, static_cast<uint32_t>(n + 4), &written);
}

int DUNOKRI_SendButton(DeviceContext* dev, int row) {
    if (!RI_HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (row < 0 || row >= RI_BUTTON_ROWS) return ERROR_INVALID_PARAMETER;
    // One element more than the field's 128 units, so that even a completely filled field is read
    // whole and ended.
    wchar_t command[RI_BUTTON_COMMAND_BYTES / 2 + 1];
    if (!RI_ButtonRow(dev, row, nullptr, 0, command, std::size(command))) return ERROR_INVALID_HANDLE;
    if (!command[0]) return 0;
    return DUNOKRI_SendHexCommand(dev, command);
}

// ---- Operations ------------------------------------------------------------------------------------------

int DUNOKRI_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kDunokInfo); }
int VANTURI_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kVantuInfo); }
int DUNOKRI_Create(DeviceContext* dev, int) { return CreateAs(dev, kDunok); }
int VANTURI_Create(DeviceContext* dev, int) { return CreateAs(dev, kVantu); }

int DUNOKRI_Search(DeviceContext* dev, ItemList* out) { return DLA_FindModules(dev, out, nullptr, 0, "WEXAR*"); }

int DUNOKRI_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.logStyle = COMLOG_HEX;
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}

int DUNOKRI_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 when the probe hears a scan packet and 0 when not. The names are fixed texts, nothing
// of them is read from the device. The call can block for several seconds while Probe waits.
int DUNOKRI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!Probe(dev)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"DUNOKRI", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// Reports the fixed identity without any exchange over the link, so DUNOKRI_Init goes on to start
// the stream whether or not data is arriving.
int VANTURI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const char* const fields[4] = {"VANTURI", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// Carries the "Unit" and "Floating points" settings over to the signal records and leaves the
// temperatures alone. The index is not used, and the answer is 1 in every case.
int DUNOKRI_Validate(DeviceContext* dev, int) {
    if (!RI_HasTable(dev)) return 1;
    const ParamRecord& unit = dev->params[RI_UNIT];
    const auto* text = static_cast<const wchar_t*>(unit.val.blob.data);
    const size_t room = unit.val.blob.len / sizeof(wchar_t);
    wchar_t taken[8] = {};
    // At most 7 characters are copied into the zeroed array of 8, which leaves the terminator in
    // place.
    if (text && room) std::wmemcpy(taken, text, std::min<size_t>({wcsnlen(text, room), 7}));
    const uint32_t decimals = dev->params[RI_DECIMALS].val.u & 15;
    for (int k = 0; k < RI_VariantOf(dev).signals; ++k) {
        ParamRecord& rec = dev->params[RI_SIGNAL + k];
        UTL_CopyTextW(rec.unit, std::size(rec.unit), taken);
        // Replaces only the decimals bits and keeps the other flags; with the default setting of 3
        // a signal goes from four decimals to three.
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
    }
    return 1;
}

int DUNOKRI_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!RI_HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Goes through the operations table so that each device uses its own Identify. Only 1 counts
    // as success; an error code such as ERROR_INVALID_HANDLE is not 1 either and ends the start
    // here.
    if (dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 33, StartThread);
}

int DUNOKRI_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!RI_HasTable(dev)) return ERROR_INVALID_HANDLE;
    // The record is stopped first, while the reader can still set ackEvent and before
    // FreeResources closes the record's events.
    if (RecordState* r = RI_Record(dev)) DUNOKRI_RecordStop(r);
    const int result = DRV_StreamStop(dev, &RI_StateOf(dev)->reader, kJoinMs, kShown);
    FreeResources(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return result ? ERROR_TIMEOUT : 0;
}

// Asks the device for nothing: for settings and measured values it returns the status last stored
// in the record. Other indexes, the temperatures among them, answer 1.
int DUNOKRI_Read(DeviceContext* dev, int index) {
    if (!RI_HasTable(dev)) return 1;
    const int signals = RI_VariantOf(dev).signals;
    const bool setting = index == RI_TIME_CONSTANT || (index >= RI_EDGE && index <= RI_REGRESSION) ||
                         index == RI_NORMALIZE;
    const bool measured = (index >= RI_TOTAL_SCANS && index <= RI_SYNC) ||
                          (index >= RI_SIGNAL && index < RI_SIGNAL + signals);
    if (setting || measured) return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
    return 1;
}

// Takes only the settings that evaluation uses and answers 1 for any other index. A null value is
// stored as 0.
int DUNOKRI_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!RI_HasTable(dev)) return 1;
    const bool plain = (index >= RI_EDGE && index <= RI_REGRESSION) || index == RI_NORMALIZE;
    if (index != RI_TIME_CONSTANT && !plain) return 1;
    uint32_t word = value ? value->u : 0;
    if (index == RI_TIME_CONSTANT) {
        // Clamped before it is stored, so the record and the filters agree: an entry of 9 is kept
        // as 6.
        word = std::min<uint32_t>(word, 6);
        SetFilters(RI_Scan(dev), word);
    }
    ParamRecord& rec = dev->params[index];
    DRV_PutWord(&rec, word);
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, 0);
    return 0;
}

// Makes the latest raw value of each signal its new zero offset. Restarting the filters drops the
// smoothing history that belongs to the old offset. All six slots are set, whichever device it is.
int DUNOKRI_Autozero(DeviceContext* dev) {
    ScanState* s = RI_Scan(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // An empty lock object is held when the filter lock does not exist, which is the case while
    // the stream is not started.
    std::unique_lock<std::mutex> lock;
    if (s->filterLock) lock = std::unique_lock<std::mutex>(*s->filterLock);
    for (int k = 0; k < RI_MAX_SIGNALS; ++k) {
        s->zero[k] = s->rawSignal[k];
        s->filter[k].started = 0;
    }
    return 0;
}

int DUNOKRI_Action(DeviceContext* dev, int index) {
    if (!RI_HasTable(dev) || !dev->actions) return 0;
    switch (index) {
        case RI_ACT_AUTOZERO: return DUNOKRI_Autozero(dev);
        // Takes back an autozero by clearing the offsets; unlike DUNOKRI_Autozero it lets the
        // filters run on.
        case RI_ACT_ORIGIN: {
            ScanState* s = RI_Scan(dev);
            if (!s) return ERROR_INVALID_HANDLE;
            std::unique_lock<std::mutex> lock;
            if (s->filterLock) lock = std::unique_lock<std::mutex>(*s->filterLock);
            for (double& z : s->zero) z = 0;
            return 0;
        }
        case RI_ACT_RESET:
            // Before the stream is started the handle is null and the action does nothing, yet
            // returns 0.
            if (HANDLE h = DEV_GetHandleParam(&dev->params[RI_T_EVENTRST])) SetEvent(h);
            return 0;
        case RI_ACT_COMMAND: {
            wchar_t text[RI_COMMAND_BYTES];
            RI_CommandText(dev, text, std::size(text));
            return DUNOKRI_SendHexCommand(dev, text);
        }
        case RI_ACT_RUN_RECORD: return DUNOKRI_RunRecord(dev);
        case RI_ACT_STOP_RECORD: return DUNOKRI_RecordStop(RI_Record(dev));
        case RI_ACT_START_PLAY: return RI_SetPlaying(dev, true);
        case RI_ACT_STOP_PLAY: return RI_SetPlaying(dev, false);
        case RI_ACT_ERROR:
            DEV_ReportError(dev, 4, 5, L"Extremly critical CCD error used for testing purpose!");
            return 0;
        default:
            // Actions 4..14 stand for button rows 0..10, so action 4 sends the first row. An
            // unknown index is ignored with 0.
            if (index >= RI_ACT_BUTTON && index < RI_ACT_BUTTON + RI_BUTTON_ROWS)
                return DUNOKRI_SendButton(dev, index - RI_ACT_BUTTON);
            return 0;
    }
}

int DUNOKRI_Event(DeviceContext* dev, int code, int) {
    // A query only answers whether the event is supported and must not open anything;
    // DEVE_SPECTRUM is the one that is.
    if ((code & DEVE_QUERY) != 0) return (code & ~DEVE_QUERY) == DEVE_SPECTRUM ? 1 : 0;
    if (code != DEVE_SPECTRUM || !RI_HasTable(dev)) return 0;
    auto panel = reinterpret_cast<HWND>(static_cast<uintptr_t>(dev->params[RI_T_ONLINE].val.u64));
    if (!panel) return 0;
    // SendMessageW returns only after the panel has handled the command, so the caller waits for
    // it.
    SendMessageW(panel, WM_COMMAND, kScanButton, 1);
    return 1;
}

int DUNOKRI_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!RI_HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int index = SignalParam(dev, signal);
    if (index < 0) return ERROR_INVALID_PARAMETER;
    return DRV_HandOutSignal(&dev->params[index], value, time, fifo);
}

// Only sets the flag that lets playback step through the lines; opening and closing the play file
// is left to StartThread and FreeResources.
int RI_SetPlaying(DeviceContext* dev, bool on) {
    ScanState* s = RI_Scan(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->play.file) return 1;
    // Atomic because the flag can change while the reader thread runs. Relaxed order is enough, as
    // no other data is handed over with it.
    std::atomic_ref<int32_t>(s->play.playing).store(on ? 1 : 0, std::memory_order_relaxed);
    return 0;
}
