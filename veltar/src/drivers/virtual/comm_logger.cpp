// The communication logger ("LOGGER"). A receive thread polls the link about
// every millisecond, at a priority above normal, and is its only reader; the
// request worker never touches the line (writes only store values), so the
// logger cannot disturb the conversation it records.
#include "drivers/virtual/comm_logger.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#endif

namespace {

// The driver's private words: the stop event and the receive thread.
struct LoggerArea {
    // DRV_StreamStart fills this in and DRV_StreamStop consumes it. Create, Open, Init and Deinit
    // reset the whole area to empty, so a reset belongs before a start or after a stop.
    DRV_Stream stream;
};

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }
// The highest parameter index is LOGR_T_ALL, 20, so a table of at least 21 records makes each
// LoggerParam index valid. P itself checks nothing and relies on this test having passed.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= LOGR_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
LoggerArea* Area(DeviceContext* dev) { return DEV_DriverState<LoggerArea>(dev); }

// Null unless the "t_all" record is a blob with data of at least sizeof(LogrState) bytes. Init,
// Deinit and the receive thread use that null as their sign that Create did not complete the
// device.
LogrState* State(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    ParamRecord& rec = P(dev, LOGR_T_ALL);
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < sizeof(LogrState)) return nullptr;
    return static_cast<LogrState*>(rec.val.blob.data);
}

// Builds the identity from fixed text without touching the line. The id in dev is written first,
// then copied out to the four buffers; Init passes null for all four.
void SetIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    const char* const fields[4] = {"LOGGER", "n/a", "n/a", "n/a"};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, fields);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
}

int LOGR_Search(DeviceContext* dev, ItemList* results) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_FindModules(dev, results, L"*", 0, "WEXAR7");
}

// The link's log style and buffer sizes are set before COM_Open. The receive size equals
// LOGR_READ_BYTES, the most that one poll of the thread asks for.
int LOGR_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink& l = dev->link;
    l.logStyle = COMLOG_TEXT;
    l.dynBuffers = 1;
    l.txSize = 1024;
    l.rxSize = LOGR_READ_BYTES;
    *Area(dev) = LoggerArea{};
    return COM_Open(&l);
}

// The receive thread uses this link until LOGR_Deinit has stopped it, so Deinit has to come before
// Close.
int LOGR_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Succeeds with 1 for any non-null device, so the result does not show that something is connected
// at the other end.
int LOGR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    SetIdentity(dev, model, second, firmware, serial);
    return 1;
}

int LOGR_Validate(DeviceContext*, int) { return 1; }

int LOGR_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!State(dev)) return ERROR_INVALID_HANDLE;
    LoggerArea* a = Area(dev);
    *a = LoggerArea{};
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    SetIdentity(dev, nullptr, nullptr, nullptr, nullptr);
    DEV_SetProgress(33, Text(L"Starting thread"), progress);
    // Any start failure is reported as ERROR_INVALID_HANDLE, whatever DRV_StreamStart returned. On
    // success a->stream.thread holds the handle the next line needs.
    if (DRV_StreamStart(dev, &a->stream, LOGR_ReceiveThread)) return ERROR_INVALID_HANDLE;
    // The thread is already running here, so its first polls may still happen at the priority it
    // was created with.
    SetThreadPriority(a->stream.thread, THREAD_PRIORITY_ABOVE_NORMAL);
    DRV_Sleep(DRV_Ms(100));
    DEV_SetProgress(50, Text(L"Setting parameters"), progress);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int LOGR_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!State(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    LoggerArea* a = Area(dev);
    // A thread that did not end stays with the device, which joins it
    // before it is freed.
    const int result = DRV_StreamStop(dev, &a->stream, LOGR_STOP_WAIT_MS);
    *a = LoggerArea{};
    DEV_SetProgress(100, Text(L"Done"), progress);
    // The area has been cleared by now, so this value is the only trace here of a stop that failed
    // or timed out.
    return result;
}

int LOGR_Action(DeviceContext*, int) { return 0; }

// Fetches nothing, since the thread stores total and rate by itself. It only answers 0 for the
// four listed parameters and 1 for the others, the end character included. The low 16 bits of
// index select the parameter: 0x1000B is taken as 11, LOGR_TOTAL.
int LOGR_Read(DeviceContext* dev, int index) {
    if (!HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case LOGR_MODE:
        case LOGR_FORMAT:
        case LOGR_TOTAL:
        case LOGR_RATE: return 0;
        default: return 1;
    }
}

int LOGR_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasParams(dev) || !value) return 0;
    switch (index & 0xFFFF) {
        case LOGR_MODE:
        case LOGR_FORMAT:
        // Only the low 32 bits are kept, so 0x100000001 is stored as 1. The thread looks at mode
        // and format again for each block it receives, so a change applies from the next block on.
        case LOGR_END_CHAR: P(dev, index & 0xFFFF).val.u = static_cast<uint32_t>(value->u64 & 0xFFFFFFFFu); break;
        default: break;
    }
    // Unknown indexes, a null value and a missing table also give 0, so the caller cannot tell an
    // ignored write from a stored one.
    return 0;
}

// What is waiting on the link, without waiting. A TCP peer that closed its
// end leaves the socket readable with nothing to read, which the plain read
// reports as an empty success: the logger would then poll a dead line for
// ever, so that case ends the reading as a failed one.
int ReadWaiting(CommLink& l, char* buffer, uint32_t* got) {
    int r = COM_Read(&l, buffer, LOGR_READ_BYTES, got);
    // Errors, received bytes, non-TCP links and a socket that is not reported readable are all
    // final here. Only an empty success on a readable TCP socket needs the second look.
    if (r || *got || l.type != COML_TCP || COM_Available(&l) != 1) return r;
    // Bytes may have arrived between the empty read and the COM_Available call, so one more read
    // decides. If it brings data, that data is returned as usual; only a second empty success
    // counts as a closed peer.
    r = COM_Read(&l, buffer, LOGR_READ_BYTES, got);
    return (r == 0 && *got == 0) ? ERROR_BROKEN_PIPE : r;
}

}  // namespace

DWORD WINAPI LOGR_ReceiveThread(void* device) {
    auto* dev = static_cast<DeviceContext*>(device);
    LogrState* st = State(dev);
    // A stop asked before the thread got going ends it here, before it writes to the state block
    // or reads the link.
    if (!st || DRV_StopAsked()) return 0;
    // The first rate period begins when the thread starts. rateBytes and the local total both
    // restart at 0, so the first difference covers this run only.
    st->rateTime = DRV_NowMs();
    st->rateBytes = 0;
    // Wraps after 4 GiB, which the rate survives because the subtraction is unsigned: from
    // 4294967000 to a wrapped 704 still gives 1000 bytes.
    uint32_t total = 0;
    const std::unique_ptr<char[]> buffer(new char[LOGR_READ_BYTES]);
    CommLink& l = dev->link;
    // The 1 ms wait is both the polling interval and the place where a stop request is noticed.
    // ReadWaiting does not wait, so a stop is seen within about one pass.
    while (HasParams(dev) && !DRV_WaitStop(1)) {
        // Taken before the read, so that the stamp belongs to the poll that found the bytes and
        // does not include the time spent logging them.
        const double t = CLK_NowMs();
        uint32_t got = 0;
        const int r = ReadWaiting(l, buffer.get(), &got);
        // An aborted read leaves at once, without the pause and the error count set after the
        // loop; other read errors break out and get both.
        if (r == ERROR_PROCESS_ABORTED) return 0;
        if (r) break;
        if (got) {
            // Mode and format may change while the logger runs.
            const int style = DRV_PeekWord(&P(dev, LOGR_FORMAT)) ? COMLOG_HEX : COMLOG_TEXT;
            l.logStyle = static_cast<uint32_t>(style);
            // The place of the data in the call sets its direction: mode 1, "Log as write", passes
            // it as the first buffer, and mode 0 as the second.
            if (DRV_PeekWord(&P(dev, LOGR_MODE))) COM_LogLine(&l, 0, buffer.get(), got, nullptr, 0, "wa", style);
            else COM_LogLine(&l, 0, nullptr, 0, buffer.get(), got, "ra", style);
            total += got;
            ParamRecord& rec = P(dev, LOGR_TOTAL);
            DRV_PutWord(&rec, total);
            DRV_PutTime(&rec, t);
            DRV_PutStatus(&rec, 0);
        }
        // The rate's period is a rule, and the rate is counted over that
        // period on the same clock (the program clock outside tests), so a
        // test clock that ends a period also sets the time the bytes took;
        // the reading keeps the program clock's time stamp.
        const double ruleT = DRV_NowMs();
        // Tested on every pass, with or without new bytes, so on a quiet line the rate drops to 0
        // at the end of the next period.
        if (ruleT - st->rateTime >= DRV_Ms(LOGR_RATE_PERIOD_MS)) {
            // Divides by the time that really passed, not the nominal period: 3200 bytes in 1600
            // ms give 3200 * 1000 / 1600 = 2000 B/s, so a late pass does not distort the rate.
            DRV_PutReading(&P(dev, LOGR_RATE), (total - st->rateBytes) * 1000.0 / (ruleT - st->rateTime), t);
            st->rateBytes = total;
            st->rateTime = ruleT;
        }
    }
    DRV_Sleep(DRV_Ms(100));
    // Reached after a stop request as well as after a failed read.
    COM_SetErrors(&l, LOGR_ENDED_ERRORS);
    return 0;
}

int LOGR_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"LOGGER", L"1.0", L"Communication logger", L"Logger for data reception.", 0, 0);
    out->category = DEV_CATEGORY_INTERNAL;
    return 1;
}

// Every rate, data size, parity and stop setting the ports know.
constexpr DRV_Link kLink = {
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 300,
    .terminator = 10,
    .serial = {.baud = 115200,
               .inQueue = 16384,
               .outQueue = 1024,
               .allowed = {(1u << COM_BAUD_COUNT) - 1, 0xF, 0x1F, 0x3, 0x1}},
    .tcp = {.host = L"192.168.1.254", .port = 10001, .connectTimeout = 3500, .flags = 0x4}};

int LOGR_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, 0, 0x0000FF, 25, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    *Area(dev) = LoggerArea{};
    // Room for 21 records, of which six are set up below; the numbers in between stay without a
    // description.
    if (!DRV_AllocParams(dev, LOGR_PARAM_COUNT) || !DRV_AllocActions(dev, 1)) return ERROR_OUTOFMEMORY;

    // The position in the list text is the stored value: 0 is "Log as read", 1 is "Log as write".
    // Each entry ends with a zero, and the literal's own final zero closes the list.
    static const DRV_ParamRow kMode = {L"Mode", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0,
                                         L"Log as read\0Log as write\0", 0, 0, 0};
    static const DRV_ParamRow kFormat = {L"Format", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0,
                                           L"Text\0Binary\0", 0, 0, 0};
    static const DRV_ParamRow kEnd = {L"End character", nullptr, nullptr, 0x3, DVT_UINT, DPK_HEX, 0, nullptr, 0, 0, 0};
    static const DRV_ParamRow kTotal = {L"Total bytes", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0};
    static const DRV_ParamRow kRate = {L"Rate", L"frequency", L"B/s", 0x100005, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0};
    DRV_InitParams(dev, LOGR_MODE, &kMode, 1);
    DRV_InitParams(dev, LOGR_FORMAT, &kFormat, 1);
    DRV_InitParams(dev, LOGR_END_CHAR, &kEnd, 1);
    P(dev, LOGR_END_CHAR).min.u = 0;
    P(dev, LOGR_END_CHAR).max.u = 255;
    DRV_InitParams(dev, LOGR_TOTAL, &kTotal, 1);
    DRV_InitParams(dev, LOGR_RATE, &kRate, 1);
    constexpr uint32_t kStateFlags = 0;
    static_assert((kStateFlags & DPF_RECORDED) == 0, "the state block holds no stored layout");
    DEV_InitParam(&P(dev, LOGR_T_ALL), L"t_all", nullptr, nullptr, kStateFlags, DVT_BLOB);
    // Zeroed memory, attached to the record by the two lines that follow. State needs the blob
    // type, the length and the pointer together, so leaving out one of them makes Init refuse the
    // device.
    void* block = std::calloc(1, sizeof(LogrState));
    if (!block) return ERROR_OUTOFMEMORY;
    P(dev, LOGR_T_ALL).val.blob.len = sizeof(LogrState);
    P(dev, LOGR_T_ALL).val.blob.data = block;
    DEV_InitAction(&dev->actions[0], L"Make a test", 0);

    // Filled in last, so a return for lack of memory above leaves the operation table untouched.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = LOGR_Info;
    ops.OpSearch = LOGR_Search;
    ops.OpOpen = LOGR_Open;
    ops.OpClose = LOGR_Close;
    ops.OpIdentify = LOGR_Identify;
    ops.OpValidate = LOGR_Validate;
    ops.OpInit = LOGR_Init;
    ops.OpDeinit = LOGR_Deinit;
    ops.OpAction = LOGR_Action;
    ops.OpRead = LOGR_Read;
    ops.OpWrite = LOGR_Write;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = LOGR_ParamPageProc;
    ops.OpPanel = LOGR_PanelProc;
#endif
    return 0;
}

#if VELTAR_DRIVER_PAGES

INT_PTR LOGR_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            // The device pointer is kept in the window's user data for later messages. Messages
            // that arrive before WM_INITDIALOG find null there and are passed on with a null
            // device.
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasParams(dev)) return FALSE;
            DUI_CreateGroupBox(page, Text(L"Log parameters"), 0, 0, 1, 3, 4000);
            DUI_CreateParamControl(page, LOGR_MODE, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, LOGR_FORMAT, dev, 0, nullptr, 0, 1);
            DUI_CreateParamControl(page, LOGR_END_CHAR, dev, 0, nullptr, 0, 2);
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        case WM_CLOSE:
        case WM_USER + 80: return 1;
        case WM_DESTROY:
            SetWindowLongPtrW(page, GWLP_USERDATA, 0);
            return DUI_SettingsPageProc(page, message, wParam, lParam, nullptr);
        default: return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
}

INT_PTR LOGR_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasParams(dev)) return FALSE;
            DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), 0, 2);
            DUI_CreatePanelControl(panel, LOGR_TOTAL, dev, 0);
            DUI_CreatePanelControl(panel, LOGR_RATE, dev, 1);
            DUI_CreateOperationBox(panel, dev, 4);
            // The index counts from 0, so this picks the second entry. The list has to exist
            // first, hence the call after DUI_CreateOperationBox.
            SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, 1, 0);
            return FALSE;
        case WM_TIMER:
            if (!HasParams(dev)) return FALSE;
            // The thread changes these two records on its own, so the timer sends each control its
            // record's current status to have it updated.
            for (int index : {LOGR_TOTAL, LOGR_RATE})
                SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                             static_cast<LPARAM>(DRV_PeekStatus(&P(dev, index))));
            ++dev->panelTicks;
            return TRUE;
        case WM_DESTROY: {
            // The shared procedure gets the message while the device pointer is still in the user
            // data; clearing it first would take it away from that cleanup.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            return r;
        }
        default: return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
}

#endif
