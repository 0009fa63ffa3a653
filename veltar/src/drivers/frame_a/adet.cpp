// The frame-A detectors' shared routines: exchanges through the receive
// thread, initiation and deinitiation around it, actions, the pushed packets
// and the diagnostic scan.
#include "drivers/frame_a/adet.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// What does not fit a record: the receive thread's session, and the lock a
// recording's writer and its stop share.
struct Area {
    // Filled in by DLA_SessionStart in ADET_Init and handed to DRV_SessionStop in ADET_Deinit.
    // ADET_LogTransact tests it to choose its route: through the thread when set, straight over
    // the link when null.
    DRV_FrameSession* session;
    // Created once by ADET_Init and deleted by ADET_Deinit only when the session has stopped.
    // Every user tests it for null and goes on without a lock when there is none.
    std::mutex* recordLock;
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

// There is no range check, so the parameter table must exist and reach index i. ADET_State
// returning non-null proves this for every index up to ADET_T_ALL.
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// Turns only ERROR_INVALID_DATA into ERROR_INVALID_FUNCTION, the code the readers below also give
// for a short reply. Success and link errors pass unchanged.
int NotHandled(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// A zero timeout makes this a poll that never blocks the receive thread, and a null handle counts
// as not set. The events it tests are manual-reset, so looking does not clear them.
bool EventSet(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Failed reads are stamped too: the time moves on and the status holds the error, while the value
// stays the last one read.
void Stamp(DeviceContext* dev, std::initializer_list<int> records, double time, int r) {
    for (int i : records) {
        DRV_PutTime(&P(dev, i), time);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
}

// A group read: its command without data, the midpoint of the exchange as
// every record's time, the result as their status.
int ReadGroup(DeviceContext* dev, uint16_t cmd, uint16_t need, uint8_t* image, uint32_t cap,
              std::initializer_list<int> records, double* mid) {
    // The module's moment of reading is taken as halfway through the exchange. Sent at 1000 ms and
    // answered by 1040 ms, the records get 1020 ms.
    const double before = CLK_NowMs();
    uint16_t got = 0;
    int r = ADET_Transact(dev, cmd, nullptr, 0, image, cap, &got);
    *mid = (before + CLK_NowMs()) / 2;
    r = NotHandled(r);
    // A reply shorter than the caller will decode is made an error here, so callers may read fixed
    // offsets of the image whenever the result is 0.
    if (r == 0 && got < need) r = ERROR_INVALID_FUNCTION;
    Stamp(dev, records, *mid, r);
    return r;
}

void SetWord(DeviceContext* dev, int i, uint32_t v) { DRV_PutWord(&P(dev, i), v); }

// ---- Receive thread hooks ---------------------------------------------------------------

void Unasked(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now) {
    // Two length checks come before anything is handed on: first that a header and four more bytes
    // are there, then that the data length the header claims lies inside the bytes received.
    // Frames failing either are dropped silently, and the dispatcher's result is not used.
    if (length < DLA_HEADER_SIZE + 4) return;
    const FrameAHeader h = DLA_ParseHeader(frame);
    if (length < DLA_HEADER_SIZE + h.dataLen) return;
    ADET_DispatchPacket(dev, h.sequence, h.cmd, h.dataLen, frame + DLA_HEADER_SIZE, now);
}

// Publishes the session's running counts as ordinary readings. The zero statuses matter, because
// ADET_ReadShared answers a read of these records with the stored status alone.
void Counted(DeviceContext* dev, uint32_t packets, uint32_t lost) {
    SetWord(dev, ADET_PACKETS, packets);
    DRV_PutStatus(&P(dev, ADET_PACKETS), 0);
    SetWord(dev, ADET_LOST, lost);
    DRV_PutStatus(&P(dev, ADET_LOST), 0);
}

// The module leaves remote control unless told again; the thread never
// sends itself, the worker does.
void KeepRemote(DeviceContext* dev) { DEV_PostAction(dev, ADET_Action, ADET_ACT_KEEPREMOTE, nullptr, 0); }

// The handle is nulled after closing, so a second call does nothing and the next ADET_Init, which
// creates an event only where the handle is null, makes a new one.
void CloseHandleOf(HANDLE* h) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
}

}  // namespace

// The state lives in the blob of record ADET_T_ALL and not in an object of its own. Null means
// that the table is not built or the blob is too small, so most routines use this call as their
// check that the device is ready.
AdetState* ADET_State(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= ADET_T_ALL) return nullptr;
    ParamRecord& r = P(dev, ADET_T_ALL);
    return r.val.blob.data && r.val.blob.len >= sizeof(AdetState) ? static_cast<AdetState*>(r.val.blob.data)
                                                                   : nullptr;
}

// The variant holds what differs between detectors: limits, decoding and error texts.
// ADET_BuildTables sets it as its last step, so a device whose tables failed to build has not been
// given one here.
const AdetVariant* ADET_VariantOf(const DeviceContext* dev) {
    return dev ? static_cast<const AdetVariant*>(DRV_VariantOf(dev)) : nullptr;
}

int ADET_Transact(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t dataLen, void* reply,
                  uint32_t replyCap, uint16_t* replyLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_SessionTransact(dev, AreaOf(dev)->session, cmd, data, dataLen, reply, replyCap, replyLen);
}

// Whichever route is taken, the reply data is meant for the link's own receive buffer: the session
// route is told to copy it to DLA_ReplyData. That is why both link buffers must exist before
// anything is sent.
int ADET_LogTransact(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t dataLen, uint16_t* replyLen) {
    if (!dev || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    Area* a = AreaOf(dev);
    if (a->session) return ADET_Transact(dev, cmd, data, dataLen, DLA_ReplyData(&dev->link), DLA_MAX_DATA, replyLen);
    return DLA_TransactData(&dev->link, cmd, data, dataLen, replyLen, dev->link.timeout);
}

// For commands whose answer carries nothing of interest: no reply buffer and no length are asked
// for, only the result.
int ADET_SendCommand(DeviceContext* dev, uint16_t cmd) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return NotHandled(ADET_Transact(dev, cmd, nullptr, 0, nullptr, 0, nullptr));
}

// The reply goes to a local buffer first. A failed or short read therefore leaves both the record
// and the caller's buffer as they were, and only the record's status tells of the failure.
int ADET_ReadEthernetInfo(DeviceContext* dev, uint8_t out[32]) {
    if (!ADET_State(dev)) return ERROR_INVALID_HANDLE;
    uint8_t d[32];
    uint16_t got = 0;
    int r = NotHandled(ADET_Transact(dev, ADET_CMD_ETHERNET, nullptr, 0, d, sizeof d, &got));
    if (r == 0 && got < 32) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        ParamRecord& rec = P(dev, ADET_ETHERNET_INFO);
        if (rec.val.blob.data && rec.val.blob.len >= 32) std::memcpy(rec.val.blob.data, d, 32);
        if (out) std::memcpy(out, d, 32);
    }
    DRV_PutStatus(&P(dev, ADET_ETHERNET_INFO), static_cast<uint32_t>(r));
    return r;
}

// With a source the eight switches are stored and then sent; with null the stored ones are sent
// again. They are stored before the exchange, so after a failed send the state holds what was
// asked for, not what the module confirmed.
int ADET_Subscribe(DeviceContext* dev, const uint8_t source[8]) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t data[8];
    for (int i = 0; i < 8; ++i) {
        if (source) ADET_Put(s->subs[i], source[i]);
        data[i] = ADET_Get(s->subs[i]);
    }
    ADET_Put(s->subsTime, CLK_NowMs());
    return NotHandled(ADET_Transact(dev, ADET_CMD_SUBSCRIBE, data, 8, nullptr, 0, nullptr));
}

// Zero for which reads the user text, anything else the advanced one. The caller's buffer receives
// at most DLA_SPEC_LEN characters and no terminator is added, so the caller must bound the text
// itself.
int ADET_ReadSpecText(DeviceContext* dev, int which, wchar_t* out, int outLen) {
    if (!ADET_State(dev)) return ERROR_INVALID_HANDLE;
    char d[DLA_SPEC_LEN];
    uint16_t got = 0;
    int r = NotHandled(ADET_Transact(dev, which ? DLA_CMD_ADVSPEC : DLA_CMD_USERSPEC, nullptr, 0, d, sizeof d, &got));
    if (r == 0 && got < DLA_SPEC_LEN) r = ERROR_INVALID_FUNCTION;
    const int index = which ? ADET_ADV_SPEC : ADET_USER_SPEC;
    if (r == 0) {
        wchar_t* text = nullptr;
        const int chars = DLA_TextRecordChars(dev, static_cast<uint16_t>(index), &text);
        // The step through unsigned char stops sign extension: byte 0xE9 becomes character 0x00E9
        // and not 0xFFE9.
        for (int i = 0; i < chars; ++i) text[i] = static_cast<wchar_t>(static_cast<unsigned char>(d[i]));
        const int n = out ? (outLen < DLA_SPEC_LEN ? outLen : DLA_SPEC_LEN) : 0;
        for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(d[i]));
    }
    DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(r));
    return r;
}

int ADET_ReadDisplaySettings(DeviceContext* dev, uint8_t out[20]) {
    if (!ADET_State(dev)) return ERROR_INVALID_HANDLE;
    uint8_t d[20] = {};
    double t = 0;
    const int r = ReadGroup(dev, 0x0106, 20, d, sizeof d, {15, 16, 17, 18, 19}, &t);
    if (r == 0) {
        // The module's byte order is not the record order, so each byte is picked by hand. The
        // caller's copy gets the whole image, including bytes that no record here shows.
        P(dev, 15).val.u = d[5];
        P(dev, 16).val.u = d[3];
        P(dev, 17).val.u = d[6];
        P(dev, 18).val.u = d[7];
        P(dev, 19).val.u = d[1];
        if (out) std::memcpy(out, d, 20);
    }
    return r;
}

int ADET_ReadIoSettings(DeviceContext* dev, uint8_t out[16]) {
    if (!ADET_State(dev)) return ERROR_INVALID_HANDLE;
    uint8_t d[16] = {};
    double t = 0;
    const int r = ReadGroup(dev, 0x0108, 16, d, sizeof d, {27, 28, 29, 30, 31, 32}, &t);
    if (r == 0) {
        P(dev, 28).val.u = d[0];
        P(dev, 29).val.u = d[1];
        P(dev, 30).val.u = d[2];
        P(dev, 27).val.u = d[3];
        // These two words are signed: 0xFFF6 is stored as -10. The cast to int16_t must stay in
        // front of the widening, or it would read as 65526.
        P(dev, 31).val.i = static_cast<int16_t>(LoadLE16(d + 4));
        P(dev, 32).val.i = static_cast<int16_t>(LoadLE16(d + 6));
        if (out) std::memcpy(out, d, 16);
    }
    return r;
}

int ADET_Beep(DeviceContext* dev, uint16_t kind) {
    uint8_t d[4] = {};
    StoreLE16(d, kind);
    return NotHandled(ADET_Transact(dev, ADET_CMD_BEEP, d, 4, nullptr, 0, nullptr));
}

// The sensor number goes in the first of four bytes and is not checked. The two actions that call
// this pass 1 and 2.
int ADET_ZeroLeakSensor(DeviceContext* dev, uint8_t sensor) {
    const uint8_t d[4] = {sensor, 0, 0, 0};
    return NotHandled(ADET_Transact(dev, ADET_CMD_ZEROLEAK, d, 4, nullptr, 0, nullptr));
}

// ---- Commands the family's detectors share ------------------------------------------------

int ADET_Identify(DeviceContext* dev, const char* stem, wchar_t* model, wchar_t* second, wchar_t* firmware,
                  wchar_t* serial) {
    // The result is a yes or no, not an error code: 1 when the module was recognised, 0 for every
    // failure. ADET_Init relies on this when it tests the variant's identify with a negation.
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!dev || !stem) return 0;
    DRV_ClearIdentity(dev);
    // No pushed packet may come between the identification's frames.
    const uint8_t off[8] = {};
    // Sent directly and not through ADET_Subscribe, so the stored switches stay untouched. The
    // result is ignored, and the identify exchange that follows decides alone.
    ADET_Transact(dev, ADET_CMD_SUBSCRIBE, off, 8, nullptr, 0, nullptr);
    char d[64];
    uint16_t got = 0;
    const int r = ADET_Transact(dev, ADET_CMD_IDENTIFY, nullptr, 0, d, sizeof d, &got);
    // Recognition needs the full 64 bytes and a match of the first five with the stem. The
    // comparison reads five bytes of the stem whatever its length, so it must not be shorter than
    // that.
    if (r || got < 64 || std::memcmp(d, stem, 5) != 0) return 0;
    if (DRV_HasParams(dev) && dev->paramCount > ADET_T_ALL) P(dev, 0).val.u = 0;
    DLA_SetModuleIdentity(dev, reinterpret_cast<const uint8_t*>(d), "n/a", model, second, firmware, serial);
    // The limits are refreshed as a by-product; failing to read them does not undo the
    // identification.
    if (v) v->readLimits(dev, nullptr);
    return 1;
}

// The record keeps the 40 bytes as received, while the caller gets them decoded as ten
// little-endian numbers. Without a parameter table long enough only the caller's copy is made.
int ADET_ReadLimits(DeviceContext* dev, uint32_t out[10]) {
    if (!dev) return ERROR_INVALID_HANDLE;
    uint8_t d[40];
    uint16_t got = 0;
    int r = NotHandled(ADET_Transact(dev, ADET_CMD_LIMITS, nullptr, 0, d, sizeof d, &got));
    if (r == 0 && got < 40) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        if (DRV_HasParams(dev) && dev->paramCount > ADET_LIMITS_INFO) {
            ParamRecord& rec = P(dev, ADET_LIMITS_INFO);
            if (rec.val.blob.data && rec.val.blob.len >= 40) std::memcpy(rec.val.blob.data, d, 40);
        }
        if (out)
            for (int i = 0; i < 10; ++i) out[i] = LoadLE32(d + 4 * i);
    }
    return r;
}

// Unlike its neighbours this one does not pass through NotHandled, so a caller can receive
// ERROR_INVALID_DATA itself, also for a reply below 60 bytes.
int ADET_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]) {
    uint8_t q[4] = {};
    StoreLE16(q, board);
    uint8_t d[60];
    uint16_t got = 0;
    const int r = ADET_Transact(dev, ADET_CMD_BOARD, q, 4, d, sizeof d, &got);
    if (r) return r;
    if (got < 60) return ERROR_INVALID_DATA;
    if (out) std::memcpy(out, d, 60);
    return 0;
}

// Decoding belongs to the variant's applyMeasure, the same routine that handles pushed settings
// packets, so both ways in must carry the same 20-byte layout. Records first to last, both
// included, then get the time and result.
int ADET_ReadMeasureSettings(DeviceContext* dev, int first, int last, uint8_t out[20]) {
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!ADET_State(dev) || !v) return ERROR_INVALID_HANDLE;
    uint8_t d[20] = {};
    const double before = CLK_NowMs();
    uint16_t got = 0;
    int r = NotHandled(ADET_Transact(dev, ADET_CMD_READ_MEASURE, nullptr, 0, d, sizeof d, &got));
    const double t = (before + CLK_NowMs()) / 2;
    if (r == 0 && got < 20) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        v->applyMeasure(dev, d, t);
        if (out) std::memcpy(out, d, 20);
    }
    for (int i = first; i <= last; ++i) {
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    return r;
}

int ADET_WriteImage(DeviceContext* dev, uint16_t cmd, const uint8_t* image, uint16_t size) {
    if (!image) return ERROR_INVALID_HANDLE;
    return NotHandled(ADET_Transact(dev, cmd, image, size, nullptr, 0, nullptr));
}

// Any nonzero state is sent as 1. No record is changed here: ADET_DIG_OUT follows from the next
// status packet.
int ADET_SetDigitalOutput(DeviceContext* dev, int state) {
    uint8_t d[4] = {};
    d[0] = state ? 1 : 0;
    return NotHandled(ADET_Transact(dev, ADET_CMD_OUTPUT, d, 4, nullptr, 0, nullptr));
}

// ---- Creation -----------------------------------------------------------------------------

namespace {
wchar_t g_rateTexts[48];
wchar_t g_tauTexts[96];
// The two text lists are shared by all devices and the rows keep pointers to them, so they are
// static and filled a single time even if several devices are created at once.
std::once_flag g_listsOnce;
}  // namespace

// Each table entry is copied to its own index, so rows must already reach the largest index in the
// table. The list texts are attached after the copying, which would otherwise overwrite them for a
// rate or tau row in the table.
void ADET_FillRows(DRV_ParamRow* rows, const AdetRow* table, size_t tableRows, int rateIndex, int tauIndex) {
    std::call_once(g_listsOnce, [] {
        const int rates[] = {1, 2, 5, 10, 20};
        const int taus[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
        DEV_MakeNumberList(g_rateTexts, 5, rates, 1.0);
        DEV_MakeNumberList(g_tauTexts, 9, taus, 0.001);
    });
    for (size_t k = 0; k < tableRows; ++k) rows[table[k].index] = table[k].row;
    rows[rateIndex].texts = g_rateTexts;
    rows[tauIndex].texts = g_tauTexts;
}

// The parameters are built first because the groups, the top error and the report text are written
// into them. A nonzero result can leave the device partly built, as nothing is taken back here.
int ADET_BuildTables(DeviceContext* dev, const DRV_ParamRow* rows, int count, const AdetRow* table,
                     size_t tableRows, DriverInfoFn info, const ALOG_Module* logs,
                     const wchar_t* const* actionNames, const AdetVariant* variant) {
    if (DRV_BuildParams(dev, rows, count)) return ERROR_OUTOFMEMORY;
    for (size_t k = 0; k < tableRows; ++k) dev->params[table[k].index].group = table[k].group;
    // The record holds a bit number, for which 0 is a real value, so -1 marks the state before any
    // status packet.
    dev->params[ADET_T_TOPERROR].val.i = -1;
    // Eight empty fields of the module's report.
    if (ALOG_InitReportText(&dev->params[ADET_REPORT].val, ALOG_SECTIONS)) return ERROR_OUTOFMEMORY;
    ALOG_Register(info, logs);
    if (DRV_BuildActions(dev, actionNames, ADET_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    // The two leak-sensor actions share their name.
    if (dev->actions && dev->actionCount >= ADET_ACTION_COUNT) {
        DEV_InitActionSuffix(&dev->actions[ADET_ACT_ZEROLEAK1], L"Zero leak sensor", L" 1", 0);
        DEV_InitActionSuffix(&dev->actions[ADET_ACT_ZEROLEAK2], L"Zero leak sensor", L" 2", 0);
    }
    DRV_SetVariant(dev, variant);
    return 0;
}

// Init, Action, Event and GetSignal are always the shared routines; whatever the caller put in
// those members is ignored. A detector that needs its own start-up steps must bring them in
// through the variant.
void ADET_SetOps(DeviceContext* dev, const DeviceOps& own) {
    DRV_SetCoreOps(dev, {own.OpInfo, own.OpIdentify, own.OpValidate, ADET_Init, own.OpDeinit, ADET_Action, own.OpRead,
                         own.OpWrite});
    DeviceOps& ops = dev->ops;
    ops.OpSearch = own.OpSearch;
    ops.OpOpen = own.OpOpen;
    ops.OpClose = own.OpClose;
    ops.reserved7 = nullptr;
    ops.OpPreset = own.OpPreset;
    ops.OpEvent = ADET_Event;
    ops.OpAutozero = own.OpAutozero;
    ops.OpGetSignal = ADET_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = own.OpParamPage;
    ops.OpPanel = own.OpPanel;
#endif
}

// Two kinds of record meet here. Texts, Ethernet data and logs cost an exchange with the module,
// while pushed values are already in their records and only their last status is returned. An
// index outside the shared set gives ERROR_INVALID_FUNCTION without any traffic.
int ADET_ReadShared(DeviceContext* dev, int i) {
    switch (i) {
        case ADET_USER_SPEC: return ADET_ReadSpecText(dev, 0, nullptr, 0);
        case ADET_ADV_SPEC: return ADET_ReadSpecText(dev, 1, nullptr, 0);
        case ADET_ETHERNET_INFO: return ADET_ReadEthernetInfo(dev, nullptr);
        case ADET_REPORT:
        case ADET_T_LOGS: return ALOG_Read(dev, i);
        // This index is no record: reading it sends the keep-remote command.
        case 0x7FFF: return ADET_SendCommand(dev, ADET_CMD_KEEPREMOTE);
        case ADET_DIG_OUT:
        case ADET_STATUS:
        case ADET_SUBS:
        case ADET_SYNC: return static_cast<int>(DRV_PeekStatus(&dev->params[i]));
        default: break;
    }
    if ((i >= ADET_ERRORS && i <= ADET_FLAGS) || (i >= ADET_SIGNAL0 && i < ADET_SIGNAL0 + ADET_SIGNALS) ||
        (i >= ADET_PACKETS && i <= ADET_FREQ_CH))
        return static_cast<int>(DRV_PeekStatus(&dev->params[i]));
    return ERROR_INVALID_FUNCTION;
}

// ---- Operations ---------------------------------------------------------------------------------

int ADET_Init(DeviceContext* dev, DeviceProgress* progress) {
    // Identification runs before the receive thread exists, and the subscription comes last, when
    // the records and counts that the packets change are ready. If the thread fails to start, the
    // events and the lock are kept, and the next call reuses them.
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v) return ERROR_INVALID_HANDLE;
    Area* a = AreaOf(dev);
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (!v->identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    // With nothing marked as seen, errors that are still standing count as new in the first status
    // packet.
    s->seenErrors[0] = s->seenErrors[1] = 0;
    // Clearing these makes the first signal and spectrum packets take the computer's time and the
    // module's sequence number as their starting point.
    s->sigAligned = s->specAligned = 0;
    ALOG_Start(&s->log);
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    ScanRecording& rec = s->recording;
    rec.driverId = v->driverId;
    // Manual-reset and initially clear: the receive thread tests the event for every spectrum, so
    // one test must not use it up.
    if (!rec.onEvent) rec.onEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec.idleEvent) rec.idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!a->recordLock) a->recordLock = new std::mutex;
    // The rates start counting from here.
    s->statusCount = s->signalCount = s->statusMark = s->signalMark = 0;
    s->statusMarkTime = s->signalMarkTime = CLK_NowMs();
    // While the thread reads, every request goes out with sequence 0.
    dev->frameFlags = 0;
    dev->frameSeq = 0;
    DRV_SessionHooks hooks;
    hooks.unasked = Unasked;
    hooks.counted = Counted;
    hooks.keepAlive = KeepRemote;
    hooks.keepAliveMs = 1200;
    hooks.silenceMs = 15000;
    hooks.maxReplyData = v->frameLimit;
    if (DLA_SessionStart(dev, &a->session, hooks) != 0) {
        // Back to the setting for exchanges without the thread, the same as ADET_Deinit leaves
        // behind.
        dev->frameFlags = 1;
        return ERROR_INVALID_HANDLE;
    }
    DRV_Sleep(DRV_Ms(100));
    v->readLimits(dev, nullptr);
    ParamRecord& boards = P(dev, ADET_BOARDS_INFO);
    // Five boards of 60 bytes fill the 300, so board 3 starts at byte 180. The block is cleared
    // first and the read results are ignored, so a board that gives no data leaves zeros and not
    // an earlier module's bytes.
    if (boards.val.blob.data && boards.val.blob.len >= 300) {
        auto* b = static_cast<uint8_t*>(boards.val.blob.data);
        std::memset(b, 0, 300);
        for (uint16_t n = 0; n < 5; ++n) v->readBoard(dev, n, b + 60 * n);
    }
    const int report = ALOG_ReadWholeReport(dev);
    // Counts start before the subscription: the first packets may come
    // before its reply, and their resynchronisation must count.
    DRV_PutWord(&P(dev, ADET_T_TOPERROR), static_cast<uint32_t>(-1));
    SetWord(dev, ADET_SYNC, 0);
    static const uint8_t kAllOn[8] = {1, 1, 1, 0, 0, 0, 0, 0};
    ADET_Subscribe(dev, kAllOn);
    // A failed report reading leaves the progress short of done.
    if (report == 0) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The order matters. The recording ends while the lock still exists, the subscription is switched
// off while the session can still carry the command, and the events and lock go only after the
// thread has ended. A failed stop is returned, but the log is stopped and the progress completed
// all the same.
int ADET_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    Area* a = AreaOf(dev);
    ADET_StopScanRecording(dev);
    static const uint8_t kAllOff[8] = {};
    ADET_Subscribe(dev, kAllOff);
    const int r = DRV_SessionStop(dev, &a->session, 5000);
    dev->frameFlags = 1;
    if (r == 0) {
        // A thread still running may yet test the events; DEV_Free joins it.
        CloseHandleOf(&s->recording.onEvent);
        CloseHandleOf(&s->recording.idleEvent);
        delete a->recordLock;
        a->recordLock = nullptr;
    }
    ALOG_Stop(&s->log);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int ADET_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!dev->actions || !dev->actionCount) return 0;
    // Only the low 16 bits choose the action, so callers may carry something else above them. An
    // unknown index returns 0 and sends nothing.
    switch (index & 0xFFFF) {
        case ADET_ACT_AUTOZERO: return ADET_SendCommand(dev, ADET_CMD_AUTOZERO);
        case ADET_ACT_STOPSOUND: return ADET_SendCommand(dev, ADET_CMD_STOPSOUND);
        case ADET_ACT_BEEP: return ADET_Beep(dev, 3);
        case ADET_ACT_KEEPREMOTE: return ADET_SendCommand(dev, ADET_CMD_KEEPREMOTE);
        case ADET_ACT_SCAN_START: return ADET_RequestScan(dev, 1);
        case ADET_ACT_SCAN_STOP: return ADET_RequestScan(dev, 0);
        case ADET_ACT_ZEROLEAK1: return ADET_ZeroLeakSensor(dev, 1);
        case ADET_ACT_ZEROLEAK2: return ADET_ZeroLeakSensor(dev, 2);
        default: return 0;
    }
}

// The query form only answers whether spectra can be taken. The event itself works by pressing the
// panel's scan button, and SendMessageW waits until the panel has handled it. Without a panel
// nothing happens, yet the answer is still 1.
int ADET_Event(DeviceContext* dev, int code, int) {
    if (code == (DEVE_SPECTRUM | DEVE_QUERY)) return dev ? 1 : 0;
    if (code != DEVE_SPECTRUM) return 0;
    AdetState* s = ADET_State(dev);
    if (s && s->panel) SendMessageW(s->panel, WM_COMMAND, ADET_DIAG_SCAN_BUTTON, 1);
    return 1;
}

int ADET_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const uint32_t i = signal & 0xFFFF;
    // The detectors' signals are their signal records from 61 on, in order:
    // six for most, eleven for the photodiode-array detector.
    if (i >= ADET_MAX_SIGNALS) return ERROR_INVALID_PARAMETER;
    if (!DRV_HasParams(dev) || dev->paramCount <= ADET_T_ALL) return ERROR_INVALID_HANDLE;
    const ParamRecord& rec = P(dev, ADET_SIGNAL0 + static_cast<int>(i));
    // The index limit fits the detector with the most signals. On one with six, index 8 passes
    // that limit but its record lacks the signal flag and is refused here.
    if (!(rec.flags & DPF_SIGNAL)) return ERROR_INVALID_PARAMETER;
    return DRV_HandOutSignal(&rec, value, time, queue);
}

// ---- The stream -------------------------------------------------------------------------------

int ADET_DispatchPacket(DeviceContext* dev, uint16_t, uint16_t cmd, uint16_t dataLen, const uint8_t* data,
                        double now) {
    // Runs on the receive thread for frames nobody asked for. The minimum lengths are checked here
    // so that the handlers can read fixed offsets; only the spectrum handler, whose size varies,
    // checks its own. A negative time means the present moment.
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v || !data) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    int r = 0;
    switch (cmd) {
        case ADET_PKT_STATUS:
            if (dataLen < 40) return ERROR_INVALID_DATA;
            r = ADET_OnStatusPacket(dev, data, now);
            break;
        case ADET_PKT_SIGNAL:
            // Two words and six four-byte floats: 4 + 6 * 4 = 28.
            if (dataLen < 28) return ERROR_INVALID_DATA;
            r = v->onSignal(dev, data, now);
            break;
        case ADET_PKT_SETTINGS:
            if (dataLen < 20) return ERROR_INVALID_DATA;
            r = ADET_OnSettingsPacket(dev, data, now);
            break;
        case ADET_PKT_SPECTRUM: {
            r = ADET_OnSpectrumPacket(dev, data, dataLen, now);
            if (r) return r;
            ScanRecording& rec = s->recording;
            // While onEvent is clear no scan is written, and idleEvent is raised to show it. The
            // test before SetEvent avoids setting it again for every spectrum.
            if (!EventSet(rec.onEvent)) {
                if (rec.idleEvent && !EventSet(rec.idleEvent)) SetEvent(rec.idleEvent);
            } else if (ADET_Get(s->scanActive) > 0 &&
                       s->specCount > 0) {
                // ADET_RecordScanRange and ADET_StopScanRecording take the same lock, so a file
                // cannot be started or stopped by them halfway through a scan being written.
                std::mutex* lock = AreaOf(dev)->recordLock;
                std::unique_lock<std::mutex> hold;
                if (lock) hold = std::unique_lock<std::mutex>(*lock);
                ADET_WriteRecordScan(&rec, s->specCount, s->specIndex, s->spectrum + s->specIndex);
                // True once 100000 scans are written. The messages are posted, not sent, because
                // this thread still holds the record lock: waiting for a window that stops the
                // recording under that lock would block both.
                if (rec.active && rec.written > 99999 && s->scanWindow) {
                    // The file is full: the window stops it and starts the next.
                    PostMessageW(s->scanWindow, SCANWM_RECORD, 0, 0);
                    PostMessageW(s->scanWindow, SCANWM_RECORD, 0, 1);
                }
            }
            break;
        }
        default: return ERROR_UNKNOWN_PROPERTY;
    }
    // A good packet counts as a sign of life and clears the link's error count. Packets that were
    // too short or of unknown kind have returned before this.
    COM_SetErrors(&dev->link, 0);
    return r;
}

int ADET_OnStatusPacket(DeviceContext* dev, const uint8_t* d, double now) {
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v || !d) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    ++s->statusCount;
    // The old inputs must be read before the new ones are stored further down, or the triggers
    // would compare the new state with itself.
    const uint32_t oldInputs = DRV_PeekWord(&P(dev, ADET_DIG_IN));
    static const int kStatusRecords[] = {ADET_STATUS, ADET_ERRORS, ADET_WARNINGS, ADET_ANALOG_IN, ADET_DIG_IN,
                                         ADET_FLAGS};
    for (int i : kStatusRecords) DRV_PutTime(&P(dev, i), now);
    // Both rates are worked out over at least 1500 ms: 3 packets in 1500 ms give 3 * 1000 / 1500 =
    // 2 per second. The signal rate is computed here too, so it stands still when status packets
    // stop.
    if (now - s->statusMarkTime >= 1500) {
        DRV_PutReading(&P(dev, ADET_FREQ_ST), (s->statusCount - s->statusMark) * 1000.0 / (now - s->statusMarkTime),
                       now);
        s->statusMark = s->statusCount;
        s->statusMarkTime = now;
        DRV_PutReading(&P(dev, ADET_FREQ_CH), (s->signalCount - s->signalMark) * 1000.0 / (now - s->signalMarkTime),
                       now);
        s->signalMark = s->signalCount;
        s->signalMarkTime = now;
    }
    SetWord(dev, ADET_STATUS, d[1]);
    uint32_t errors[2], warnings[2];
    DLA_LoadBitSet(errors, d + 4, 4);
    DLA_LoadBitSet(warnings, d + 8, 2);
    for (auto [index, bits] : {std::pair<int, const uint32_t*>{ADET_ERRORS, errors}, {ADET_WARNINGS, warnings}}) {
        ParamRecord& rec = P(dev, index);
        if (rec.val.blob.data && rec.val.blob.len >= 8) {
            auto* w = static_cast<uint32_t*>(rec.val.blob.data);
            // Each word is stored whole, but not the pair: a reader on another thread may see a
            // new first word beside an old second one.
            std::atomic_ref<uint32_t>(w[0]).store(bits[0], std::memory_order_relaxed);
            std::atomic_ref<uint32_t>(w[1]).store(bits[1], std::memory_order_relaxed);
        }
    }
    DRV_PutWord(&P(dev, ADET_T_TOPERROR), static_cast<uint32_t>(DLA_HighestBit(errors)));
    const uint16_t io = LoadLE16(d + 14);
    // Bits 0 and 1 are the inputs, bit 4 the output: 0x0012 gives inputs 2 and output 1.
    SetWord(dev, ADET_DIG_IN, io & 3u);
    SetWord(dev, ADET_DIG_OUT, (io >> 4) & 1u);
    // The module reports the analog input in millivolts.
    DRV_PutReading(&P(dev, ADET_ANALOG_IN), static_cast<int16_t>(LoadLE16(d + 16)) / 1000.0, now);
    SetWord(dev, ADET_FLAGS, LoadLE16(d + 10));
    if (v->onFlags) v->onFlags(dev, LoadLE16(d + 10), now);
    ADET_Put(s->statusTime, now);
    ADET_Put(s->statusSubs, uint32_t{d[3]});
    SetWord(dev, ADET_SUBS, d[3]);
    // Both states are inverted, so a trigger sees an input as active when its bit is 0. Going from
    // 3 to 2, bit 0 of the inverted words changes from 0 to 1 and the first input becomes active.
    const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~static_cast<uint32_t>(io & 3u), &P(dev, ADET_ACT_DIN1), 2,
                                           nullptr);
    // Actions run after the values of this packet are stored, so they see the new state. Their
    // time is cut to whole milliseconds.
    if (mask) DEV_RunTriggerActions(dev, mask, std::floor(now));
    DLA_ReportNewBits(dev, errors, s->seenErrors, nullptr, v->errorText);
    for (int i : kStatusRecords) DRV_PutStatus(&P(dev, i), 0);
    return 0;
}

int ADET_OnSettingsPacket(DeviceContext* dev, const uint8_t* data, double now) {
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v || !data) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    ++s->settingsCount;
    v->applyMeasure(dev, data, now);
    return 0;
}

// Shows the expected and received sequence numbers, the running count and the deviation, for
// example "*** Sync Ch. 12 != 15 (3), 40ms ***".
void ADET_LogSignalSync(DeviceContext* dev, uint32_t expected, uint32_t received, uint32_t sync, double deviation) {
    char line[96];
    const int n = PLT_snprintf(line, sizeof line, "*** Sync Ch. %u != %u (%u), %.0fms ***", expected, received, sync,
                               deviation);
    if (n > 0) COM_LogLine(&dev->link, 0, line, static_cast<uint32_t>(n), nullptr, 0, "i", COMLOG_TEXT);
}

int ADET_OnSignalFloats(DeviceContext* dev, const uint8_t* d, double now, double maxDeviationMs) {
    AdetState* s = ADET_State(dev);
    if (!s || !d) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    ++s->signalCount;
    const uint16_t counter = LoadLE16(d), seq = LoadLE16(d + 2);
    // The counter is 16 bits wide and wraps, and the cast takes the difference modulo 65536: from
    // 65500 to 36 it gives 72.
    const uint16_t diff = static_cast<uint16_t>(counter - s->sigDevTime);
    s->sigDevTime = counter;
    // How far the computer's clock and the module's disagree about this step: last sample at
    // 10000, module step 100, arrival at 10130 gives 30 ms.
    const double deviation = std::fabs(now - s->sigTime - diff);
    // The time base is taken anew for the first packet, for a sequence number other than the
    // expected one and for too large a deviation. The first packet counts as well, so after
    // ADET_Init the count becomes 1 in normal running.
    if (!s->sigAligned || seq != s->sigSeq || deviation > maxDeviationMs) {
        s->sigAligned = 1;
        const uint32_t sync = DRV_PeekWord(&P(dev, ADET_SYNC)) + 1;
        ADET_LogSignalSync(dev, s->sigSeq, seq, sync, deviation);
        s->sigTime = now;
        s->sigSeq = seq;
        DRV_PutWord(&P(dev, ADET_SYNC), sync);
    } else {
        // Samples are spaced by the module's own clock.
        s->sigTime += diff;
    }
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        ParamRecord& rec = P(dev, ADET_SIGNAL0 + i);
        const uint32_t bits = LoadLE32(d + 4 + 4 * i);
        // The module hides a status in values that are not numbers. The low 16 bits of a NaN are
        // the code, so 0x7FC00005 gives 5; plus infinity gives 3 and minus infinity 2. In these
        // cases the sample repeats the record's previous value.
        const float f = std::bit_cast<float>(bits);
        double value = DRV_PeekValue(&rec);
        if (std::isnan(f)) {
            ADET_Put(s->sigStatus[i], static_cast<int32_t>(bits & 0xFFFFu));
        } else if (std::isinf(f)) {
            ADET_Put(s->sigStatus[i], f > 0 ? 3 : 2);
        } else {
            ADET_Put(s->sigStatus[i], 0);
            value = f;
        }
        DRV_PutReading(&rec, value, s->sigTime);
        DRV_PutStatus(&rec, 0);
        // The record is already updated at this point; a missing or disabled signal only keeps the
        // sample out of the queue.
        if (!dev->signals || i >= dev->signalCount || dev->signals[i].disabled) continue;
        DataBlock block{};
        if (DEV_NewDataBlock(1, &block) != 0) continue;
        block.times[0] = s->sigTime;
        block.values[0] = value;
        block.count = 1;
        DataQueueUse use(&rec);
        // A successful push hands the block to the queue. With no queue or a failed push it still
        // belongs to this routine and must be freed here.
        if (!use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
    }
    ++s->sigSeq;
    return 0;
}

int ADET_OnSpectrumPacket(DeviceContext* dev, const uint8_t* d, uint32_t dataLen, double now) {
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v || !d) return ERROR_INVALID_HANDLE;
    // The fixed part takes 12 bytes: four words and a float, with the points behind it.
    if (dataLen <= 11) return ERROR_INVALID_DATA;
    const uint32_t first = LoadLE16(d + 4), n = LoadLE16(d + 6);
    // The sums are made in 32 bits, so two large 16-bit values cannot wrap past the limits. Each
    // point takes two bytes: 100 points need a packet of 212. This check protects the write into
    // the spectrum array below.
    if (n == 0 || first + n > v->maxPoints || first + n > ADET_MAX_POINTS || dataLen < 12 + 2 * n)
        return ERROR_INVALID_DATA;
    if (now < 0) now = CLK_NowMs();
    ++s->spectrumCount;
    const uint16_t seq = LoadLE16(d);
    // Here the module sends the time step itself, whereas a signal packet carries a running
    // counter that has to be subtracted.
    const uint16_t delta = LoadLE16(d + 2);
    const double deviation = std::fabs(now - s->specTime - delta);
    if (!s->specAligned || seq != s->specSeq || deviation > 1500) {
        s->specAligned = 1;
        char line[80];
        const int len = PLT_snprintf(line, sizeof line, "*** Sync Sp. %u != %u, %.0fms ***", unsigned{s->specSeq},
                                     unsigned{seq}, deviation);
        if (len > 0) COM_LogLine(&dev->link, 0, line, static_cast<uint32_t>(len), nullptr, 0, "i", COMLOG_TEXT);
        ADET_Put(s->specTime, now);
        s->specSeq = seq;
    } else {
        ADET_Put(s->specTime, s->specTime + delta);
    }
    // A spectrum also refreshes the value of the second signal, but not its time or status. NaN
    // and infinity are skipped, so the old value stays.
    const float t = LoadLEF32(d + 8);
    if (std::isfinite(t))
        std::atomic_ref<double>(P(dev, ADET_SIGNAL0 + 1).val.d).store(t, std::memory_order_relaxed);
    // Points are stored at their absolute position, so a partial scan leaves the rest of the array
    // with older data. Readers must keep to specIndex and specCount, which are set after the
    // points.
    for (uint32_t k = 0; k < n; ++k) s->spectrum[first + k] = LoadLE16(d + 12 + 2 * k);
    ADET_Put(s->specIndex, first);
    ADET_Put(s->specCount, n);
    ++s->specSeq;
    return 0;
}

// ---- The diagnostic scan --------------------------------------------------------------------

int ADET_Scan(DeviceContext* dev, uint16_t first, uint16_t count) {
    AdetState* s = ADET_State(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    if (!s || !v) return ERROR_INVALID_HANDLE;
    uint32_t f = first, c = count;
    // The count sent is always even. If rounding up runs past the end, the start moves back by
    // one: with 512 points, first 507 and count 5 become 506 and 6, ending exactly at 512. A scan
    // from 0 is never moved.
    if (c & 1u) ++c;
    if (f != 0 && f + c > v->maxPoints) --f;
    uint8_t d[4];
    StoreLE16(d, static_cast<uint16_t>(f));
    StoreLE16(d + 2, static_cast<uint16_t>(c));
    const int r = NotHandled(ADET_Transact(dev, ADET_CMD_SCAN, d, 4, nullptr, 0, nullptr));
    // The flag follows the module: it changes only when the command succeeded, and a count of 0
    // means the scan is off. While it is off, no spectrum is recorded.
    if (r == 0) ADET_Put(s->scanActive, c ? 1 : 0);
    return r;
}

int ADET_ScanRange(DeviceContext* dev) {
    if (!ADET_State(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t range = P(dev, ADET_SCAN_RANGE).val.u;
    const uint32_t from = DPK_RANGE_FROM(range), to = DPK_RANGE_TO(range);
    // Both ends belong to the range, so 10 to 19 asks for 10 points. A reversed range falls back
    // to a single point.
    return ADET_Scan(dev, static_cast<uint16_t>(from), static_cast<uint16_t>(to >= from ? to - from + 1 : 1));
}

int ADET_ScanStop(DeviceContext* dev) { return ADET_Scan(dev, 0, 0); }

// Only posts messages, so 0 means that the request was accepted or that there is no scan window,
// not that a scan is running. On a start, a recording in progress is stopped before the new one
// begins, so the two do not share a file.
int ADET_RequestScan(DeviceContext* dev, int on) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->scanWindow) return 0;
    PostMessageW(s->scanWindow, SCANWM_SCAN, 0, on ? 1 : 0);
    if (on && s->recording.active) PostMessageW(s->scanWindow, SCANWM_RECORD, 0, 0);
    PostMessageW(s->scanWindow, SCANWM_RECORD, 0, on ? 1 : 0);
    return 0;
}

int ADET_RequestRecording(DeviceContext* dev, int on) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (s->scanWindow) PostMessageW(s->scanWindow, SCANWM_RECORD, 0, on ? 1 : 0);
    return 0;
}

// ---- Recordings of a device (the file routines are in adet_record.cpp) ----------------------

int ADET_RecordScanRange(DeviceContext* dev) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t format = P(dev, ADET_RECORD_FORMAT).val.u;
    // The answer 1 means that nothing was started, because no format is chosen or a recording is
    // already running.
    if (format == 0 || s->recording.active) return 1;
    const uint32_t range = P(dev, ADET_SCAN_RANGE).val.u;
    const uint32_t from = DPK_RANGE_FROM(range), to = DPK_RANGE_TO(range);
    if (const AdetVariant* v = ADET_VariantOf(dev)) s->recording.driverId = v->driverId;
    // The receive thread may be handling a spectrum at this moment, so the recording is set up
    // under the lock that its writer takes.
    std::mutex* lock = AreaOf(dev)->recordLock;
    std::unique_lock<std::mutex> hold;
    if (lock) hold = std::unique_lock<std::mutex>(*lock);
    return ADET_StartRecording(&s->recording, static_cast<int>(format), static_cast<int>(to - from + 1), 10.0, from,
                               to, DEV_GetModel(dev), DEV_GetSerial(dev));
}

int ADET_StopScanRecording(DeviceContext* dev) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // A format of 0 means there is nothing to stop, which lets ADET_Deinit call this every time.
    if (!s->recording.format) return 0;
    std::mutex* lock = AreaOf(dev)->recordLock;
    std::unique_lock<std::mutex> hold;
    if (lock) hold = std::unique_lock<std::mutex>(*lock);
    return ADET_StopRecording(&s->recording);
}
