// The ping tester ("PING-DEVICE"). Each measurement sends one ICMP echo on
// the device's request worker and waits for the first datagram at most the
// "Timeout"; the reading is the round-trip time, -1 when the echo failed,
// and the statistics of the answered requests run beside it. The link is a
// number only: opening and closing the device touch no port.
#include "drivers/virtual/ping_tester.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
#include "foundation/translate.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"
#if VELTAR_DRIVER_PAGES
#include <algorithm>

#include "devices/device_messages.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#endif

namespace {

// Payload of every echo request, 21 characters sent without the terminating zero. PING_CheckReply
// compares replies against a request built from this same text, so a change here alters both sides
// together. The text must fit behind the 8-byte ICMP header within PING_REQUEST_SIZE.
const char kPingText[] = "Here is my ping text.";
constexpr int kReceiveBytes = 1024;
constexpr size_t kHostBytes = 128;

// Null means that PING_Echo opens its socket through COM_OpenEchoSocket; any other value replaces
// that call. It is atomic because it can be set while a request worker is loading it.
std::atomic<PingSocketOpener> g_opener{nullptr};

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// The count check is what makes P() usable: once it holds, any PING_ index below PING_PARAM_COUNT
// lies inside dev->params. P() itself checks nothing, so callers go through here first.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= PING_PARAM_COUNT; }

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

// Gives a pointer into the "t_all" record's own block, not a copy, so a write through it changes
// the device's state. Null when the parameters are missing, the record is not a blob or its block
// is shorter than PingStats; callers have to allow for that.
PingStats* Stats(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    const ParamRecord& rec = dev->params[PING_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(PingStats)) return nullptr;
    return static_cast<PingStats*>(rec.val.blob.data);
}


// The ICMP identifier field has 16 bits, so only the low half of the process id is kept: 70000
// becomes 4464. PING_Echo puts it into the request and uses it to recognise the reply.
uint16_t ProcessId16() { return static_cast<uint16_t>(GetCurrentProcessId() & 0xFFFFu); }

// Minimum and maximum of -1 mean "no reply yet". The sequence counter is left alone, so requests
// go on counting across a reset; only PING_Init sets it back to 0.
void ResetStats(PingStats* s) {
    s->answered = s->lost = 0;
    s->sum = 0;
    s->min = s->max = -1;
}

// The log line of one transfer: the host with port 0 and the bytes in hex.
void LogIcmp(const char* host, int result, const void* sent, uint32_t sentLen, const void* got, uint32_t gotLen,
             const char* oper) {
    // A throwaway link that exists only to give COM_LogLine a host and a style; the device's own
    // link is not involved. Its zero initialisation also supplies the terminator, as the copy
    // below stops one element short of the array's end.
    CommLink l{};
    l.type = COML_TCP;
    l.logStyle = COMLOG_HEX;
    l.port = 0;
    for (size_t i = 0; host[i] && i + 1 < sizeof l.host / sizeof l.host[0]; ++i)
        l.host[i] = static_cast<wchar_t>(static_cast<unsigned char>(host[i]));
    COM_LogLine(&l, result, sent, sentLen, got, gotLen, oper, COMLOG_HEX);
}

// ---- Operations ---------------------------------------------------------------------

int PING_FillIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return VIRT_FillIdentity(dev, "PING-DEVICE", model, second, firmware, serial);
}

int PING_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return PING_FillIdentity(dev, model, second, firmware, serial);
}

// The number after the first character of the link's id ("#1" -> 1).
int LinkIndex(const DeviceContext* dev) {
    // The first character is skipped whatever it is. An empty id gives 0, and so does one with no
    // digits behind its first character.
    return dev->link.userId[0] ? static_cast<int>(std::wcstol(dev->link.userId + 1, nullptr, 10)) : 0;
}

int PING_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The handle is just the index from the link's id, "#3" giving 3. No socket is held between
    // measurements: PING_Echo opens and closes its own for each request.
    dev->link.handle = static_cast<uintptr_t>(LinkIndex(dev));
    dev->link.errors = 0;
    return 0;
}

int PING_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.handle = 0;
    return 0;
}

int PING_Validate(DeviceContext*, int) { return 1; }

int PING_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Only an answer of exactly 1 counts as identified. The null arguments mean that the texts are
    // not wanted here, just the result.
    if (PING_FillIdentity(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // A fresh start clears the sequence counter as well as the statistics. A missing statistics
    // block does not fail the initialisation.
    if (PingStats* s = Stats(dev)) {
        s->seq = 0;
        ResetStats(s);
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int PING_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// Mode 1 takes a new measurement and blocks until the echo is answered or fails; any other mode
// just hands out the last stored reading. Without a statistics block mode 1 sends nothing either
// and falls through to the stored reading. The three output pointers may each be null, which
// PING_Read and PING_Action rely on.
int PING_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    PingStats* s = Stats(dev);
    if (mode == 1 && s) {
        // Taken once before the echo, so all seven records carry the same time, that of the
        // request's start and not of its reply.
        const double now = CLK_NowMs();
        for (int index : {PING_TIME, PING_STATUS, PING_MIN, PING_MAX, PING_AVER, PING_LOST, PING_TOTAL})
            DRV_PutTime(&P(dev, index), now);
        // Only the low 16 bits go into the packet, so the number sent wraps from 65535 to 0. The
        // counter moves on before the result is known, so a lost request uses up its number too.
        const uint16_t seq = static_cast<uint16_t>(s->seq & 0xFFFF);
        ++s->seq;
        const auto* host = static_cast<const wchar_t*>(P(dev, PING_HOST).val.blob.data);
        double rtt = 0;
        const int r = PING_Echo(host ? host : L"", P(dev, PING_TIMEOUT).val.u, seq, &rtt);
        double reading;
        // A failed echo raises the lost count and leaves minimum, maximum and sum untouched.
        // Replies of 10 and 30 ms, a loss and a reply of 20 ms give minimum 10, maximum 30, sum 60
        // over 3 answers, average 20 and 1 lost.
        if (r < 0) {
            ++s->lost;
            reading = -1;
        } else {
            reading = rtt;
            // The first reply has to set both ends: compared with the -1 left by ResetStats, no
            // round-trip time would ever become the minimum.
            if (s->answered == 0) {
                s->min = s->max = rtt;
            } else {
                if (rtt < s->min) s->min = rtt;
                if (rtt > s->max) s->max = rtt;
            }
            ++s->answered;
            s->sum += rtt;
        }
        DRV_PutValue(&P(dev, PING_TIME), reading);
        // Holds PING_Echo's result, 0 or a negative code. The cast keeps the bit pattern, and the
        // parameter is declared DVT_INT, so -11 can be read back as -11.
        DRV_PutWord(&P(dev, PING_STATUS), static_cast<uint32_t>(r));
        DRV_PutValue(&P(dev, PING_MIN), s->min);
        DRV_PutValue(&P(dev, PING_MAX), s->max);
        // The test for zero answers avoids a division by zero and shows -1, in line with the
        // minimum and maximum.
        DRV_PutValue(&P(dev, PING_AVER), s->answered ? s->sum / s->answered : -1);
        DRV_PutWord(&P(dev, PING_LOST), static_cast<uint32_t>(s->lost));
        // Receives the answered requests alone; those without a valid reply are counted in
        // PING_LOST.
        DRV_PutWord(&P(dev, PING_TOTAL), static_cast<uint32_t>(s->answered));
        // The record status is 0 even after a failed echo. A loss shows as a reading of -1 and as
        // the code in PING_STATUS, not as an error of the read itself.
        for (int index : {PING_TIME, PING_STATUS, PING_MIN, PING_MAX, PING_AVER, PING_LOST, PING_TOTAL})
            DRV_PutStatus(&P(dev, index), 0);
    }
    const ParamRecord& rec = P(dev, PING_TIME);
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (fifo) *fifo = nullptr;
    return static_cast<int>(rec.status);
}

int PING_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0: {
            PingStats* s = Stats(dev);
            if (!s) return ERROR_INVALID_HANDLE;
            // Clears the statistics block only. The parameter records keep their old figures until
            // the next measurement copies the new ones over.
            ResetStats(s);
            return 0;
        }
        case 1: return PING_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        default: return 0;
    }
}

int PING_Read(DeviceContext* dev, int index) {
    // Only the ping time can be read on request; the other results are refreshed as a by-product
    // of that measurement. The upper 16 bits of the index are ignored.
    if ((index & 0xFFFF) != PING_TIME) return 1;
    return PING_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
}

int PING_Write(DeviceContext*, int, const ParamValue*) { return 1; }

int PING_Event(DeviceContext*, int, int) { return 0; }

// Gives the record a new zeroed block of the stated capacity. An earlier block is not released, so
// the record must not own one yet. The text with its terminator has to fit into chars, because the
// stored length is taken from the text itself.
int SetText(ParamRecord& rec, const wchar_t* text, size_t chars) {
    void* block = std::calloc(chars, sizeof(wchar_t));
    if (!block) return ERROR_OUTOFMEMORY;
    UTL_CopyTextW(static_cast<wchar_t*>(block), static_cast<int>(chars), text);
    // The length in bytes covers the terminator but not the spare room: a text of 9 characters
    // counts as 10 units, however large the block is.
    rec.val.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
    rec.val.blob.data = block;
    return 0;
}

}  // namespace

// ---- Echo ---------------------------------------------------------------------------------

void PING_SetSocketOpener(PingSocketOpener opener) { g_opener.store(opener); }

// Writes exactly PING_REQUEST_SIZE bytes to out. Type 8 with code 0 is an ICMP echo request;
// payload bytes beyond the text stay zero.
void PING_BuildRequest(uint16_t id, uint16_t seq, unsigned char* out) {
    std::memset(out, 0, PING_REQUEST_SIZE);
    out[0] = 8;
    out[1] = 0;
    StoreLE16(out + 4, id);
    StoreLE16(out + 6, seq);
    std::memcpy(out + 8, kPingText, sizeof kPingText - 1);
    // The checksum has to be computed last, over the finished packet and with its own field still
    // zero from the memset. The result is copied in memory order, without a byte swap.
    const uint16_t sum = COM_InetChecksum(out, PING_REQUEST_SIZE);
    std::memcpy(out + 2, &sum, 2);
}

// Returns 0 for the awaited reply, -11 when the datagram is too short, -12 when it is no echo
// reply, -13 for a foreign identifier and -14 for a different payload. The length checks come
// first, since the later ones read at offsets behind the IP header.
int PING_CheckReply(const unsigned char* p, int n, uint16_t id) {
    if (!p || n <= 19) return -11;
    // The low four bits of the first byte give the IPv4 header length in 32-bit words: 0x45 means
    // 20 bytes, 0x46 means 24. A reply delivered without an IP header starts with its ICMP type 0,
    // which gives h = 0, so the same offsets fit that case too.
    const int h = 4 * (p[0] & 0x0F);
    if (n <= h + 7 || n < h + PING_REQUEST_SIZE) return -11;
    if (p[h] != 0) return -12;
    if (LoadLE16(p + h + 4) != id) return -13;
    unsigned char request[PING_REQUEST_SIZE];
    // Identifier and sequence number can be 0 here because only the payload of this packet is
    // compared, and that depends on neither.
    PING_BuildRequest(0, 0, request);
    if (std::memcmp(p + h + 8, request + 8, PING_DATA_SIZE) != 0) return -14;
    return 0;
}

// Blocks the caller for one complete exchange and writes *rtt only on success. Besides the codes
// of PING_CheckReply it returns -3 for no socket, -4 for refused time-outs, -7 for a host that
// cannot be converted or resolved and -10 for a failed send. A silent host gives -11, the same
// code as a datagram that is too short.
int PING_Echo(const wchar_t* host, uint32_t timeoutMs, uint16_t seq, double* rtt) {
    const uint16_t id = ProcessId16();
    // Starting values for the opener, which may change both: the kind of socket it obtained and
    // the identifier that replies will carry.
    int kind = COM_ECHO_RAW;
    uint16_t replyId = id;
    const PingSocketOpener opener = g_opener.load();
    const SOCKET s = opener ? opener(id, &kind, &replyId) : COM_OpenEchoSocket(id, &kind, &replyId);
    if (s == INVALID_SOCKET) return -3;
    int result = 0;
    char name[kHostBytes] = {};
    char dotted[32] = {};
    unsigned char request[PING_REQUEST_SIZE];
    unsigned char reply[kReceiveBytes];
    // The loop runs once. It lets each failure break out to the single closesocket below, so a new
    // step must leave by break and not by return.
    do {
        // Winsock takes these time-outs as a DWORD in milliseconds. Send and receive each get the
        // full value, so the two waits can add up, and resolving the name comes on top.
        const DWORD ms = timeoutMs;
        if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
            result = -4;
            break;
        }
        // At most 127 bytes of the name; a character cut in half makes no name.
        if (ICV_WideToUtf8(host ? host : L"", name, sizeof name) < 0 || COM_Resolve(name, dotted, sizeof dotted)) {
            result = -7;
            break;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(dotted);
        PING_BuildRequest(id, seq, request);
        const double t0 = CLK_NowMs();
        const int sent = sendto(s, reinterpret_cast<const char*>(request), PING_REQUEST_SIZE, 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != PING_REQUEST_SIZE) {
            LogIcmp(name, -10, request, PING_REQUEST_SIZE, nullptr, 0, "icmp_w");
            result = -10;
            break;
        }
        LogIcmp(name, 0, request, PING_REQUEST_SIZE, nullptr, 0, "icmp_w");
        const int n = recvfrom(s, reinterpret_cast<char*>(reply), kReceiveBytes, 0, nullptr, nullptr);
        if (n <= 0) {
            LogIcmp(name, -11, nullptr, 0, nullptr, 0, "icmp_r");
            result = -11;
            break;
        }
        LogIcmp(name, 0, nullptr, 0, reply, static_cast<uint32_t>(n), "icmp_r");
        const double t1 = CLK_NowMs();
        // On a datagram socket the identifier in the reply may differ from the one written into
        // the request, so the opener's replyId is the one compared; other kinds of socket use the
        // process's own.
        result = PING_CheckReply(reply, n, kind == COM_ECHO_DGRAM ? replyId : id);
        if (result == 0 && rtt) *rtt = t1 - t0;
    } while (false);
    closesocket(s);
    return result;
}

// ---- Registry row ---------------------------------------------------------------------------

int PING_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"PING-DEVICE", L"1.0", L"Ping tester", L"Virtual device with ping monitor feature.",
                 DEVT_SYSTEM | DEVT_NOSEARCH, 0);
    return 1;
}

// Fills a device context in a fixed order: the parameter and action arrays must be allocated
// before P() and dev->actions are used, and the operations are entered last. A failed allocation
// ends it early with ERROR_OUTOFMEMORY and no operations set here.
int PING_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.type = COML_USERID, .kinds = COMK_USERID, .timeout = 1000, .terminator = 10,
                        .logStyle = COMLOG_TEXT, .reserved = 0, .userId = L"#1"});
    DRV_SetDevice(dev, DEVT_SYSTEM | DEVT_NOSEARCH, 255, 250, 1000, 500);
    if (!DRV_AllocParams(dev, PING_PARAM_COUNT) || !DRV_AllocActions(dev, 2)) return ERROR_OUTOFMEMORY;

    static const DRV_ParamRow kRows[] = {
        {L"Timeout", L"time", L"ms", 0x3003, DVT_UINT, 0, 0, nullptr, 1000, 0, 0},
        {L"Status", nullptr, nullptr, 0x5, DVT_INT, 0, 0, nullptr, 0, 0, 0},
        {L"Ping time", L"time", L"ms", 0x200100, DVT_DOUBLE, 0, 0, nullptr, -1.0, 0, 0},
        {L"Min. time", L"time", L"ms", 0x200005, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0},
        {L"Max. time", L"time", L"ms", 0x200005, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0},
        {L"Aver. time", L"time", L"ms", 0x200005, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0},
        {L"Lost", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"Total", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
    };
    // Paired with kRows by position, not by parameter number: the third row, "Ping time", belongs
    // to the third entry, PING_TIME. A row added or moved in one table needs the same change in
    // the other.
    static const int kIndex[] = {PING_TIMEOUT, PING_STATUS, PING_TIME, PING_MIN,
                                 PING_MAX,     PING_AVER,   PING_LOST, PING_TOTAL};
    for (size_t i = 0; i < sizeof kIndex / sizeof kIndex[0]; ++i) DRV_InitParams(dev, kIndex[i], &kRows[i], 1);
    // Limits in milliseconds. The value goes unchanged into the socket time-outs, where Winsock
    // takes 0 as "wait without end", so the lower limit has to stay above zero.
    P(dev, PING_TIMEOUT).min.u = 100;
    P(dev, PING_TIMEOUT).max.u = 5000;

    DEV_InitParam(&P(dev, PING_HOST), L"Host (IP)", nullptr, nullptr, 0x3, DVT_TEXT);
    // A buffer of 256 bytes, the room the page's edit gives the host.
    if (SetText(P(dev, PING_HOST), PING_DEFAULT_HOST, 256 / sizeof(char16_t))) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&P(dev, PING_T_ALL), L"t_all", nullptr, nullptr, 0, DVT_BLOB);
    void* stats = std::calloc(1, sizeof(PingStats));
    if (!stats) return ERROR_OUTOFMEMORY;
    // Stats() accepts the record only if this length covers PingStats, so it must be set along
    // with the block.
    P(dev, PING_T_ALL).val.blob.len = sizeof(PingStats);
    P(dev, PING_T_ALL).val.blob.data = stats;

    // The positions are the case numbers in PING_Action: 0 resets, 1 takes a measurement.
    DEV_InitAction(&dev->actions[0], L"Reset statistics", 0);
    DEV_InitAction(&dev->actions[1], L"Ping", 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = PING_Info;
    ops.OpOpen = PING_Open;
    ops.OpClose = PING_Close;
    ops.OpIdentify = PING_Identify;
    ops.OpValidate = PING_Validate;
    ops.OpInit = PING_Init;
    ops.OpDeinit = PING_Deinit;
    ops.OpAction = PING_Action;
    ops.OpRead = PING_Read;
    ops.OpWrite = PING_Write;
    ops.OpEvent = PING_Event;
    ops.OpGetSignal = PING_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpCommPage = PING_CommPageProc;
    ops.OpParamPage = PING_ParamPageProc;
    ops.OpPanel = PING_PanelProc;
#endif
    return 0;
}

// ---- Pages and on-line panel -------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kIndexList = 3;
constexpr int kTestButton = 10;

// For a child window the menu argument of CreateWindowExW carries the control id, by which
// SendDlgItemMessageW and WM_COMMAND identify it later.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// The list's choice as the link's id "#n".
void StoreIndex(HWND page, DeviceContext* dev) {
    if (!HasParams(dev)) return;
    const LRESULT sel = SendDlgItemMessageW(page, kIndexList, CB_GETCURSEL, 0, 0);
    // List positions start at 0 and ids at 1: position 0 becomes "#1", position 9 "#10". With
    // nothing selected the list answers with a negative value, and "#1" is stored.
    const int n = sel < 0 ? 1 : static_cast<int>(std::min<LRESULT>(sel + 1, 10));
    std::swprintf(dev->link.userId, 64, L"#%d", n);
}

}  // namespace

INT_PTR PING_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(page, lParam);
            if (!dev) return FALSE;
            TR_TranslateDialog(page);
            Child(page, L"Button", Text(L"Writable parameters"), BS_GROUPBOX, 1, 8, 10, 272, 77);
            wchar_t label[80];
            std::swprintf(label, 80, L"%ls:", Text(L"Index"));
            Child(page, L"Static", label, 0, 2, 18, 36, 122, 20);
            HWND list = Child(page, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, kIndexList, 150, 33,
                              120, 200);
            for (int i = 1; i <= 10; ++i) {
                wchar_t item[8];
                std::swprintf(item, 8, L"#%d", i);
                SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            }
            // The reverse of StoreIndex, held within the ten entries: "#3" selects position 2, an
            // empty id position 0 and "#50" position 9.
            const int sel = std::max(0, std::min(9, LinkIndex(dev) - 1));
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
            Child(page, L"Button", Text(L"Test"), BS_PUSHBUTTON | WS_TABSTOP, kTestButton, 325, 33, 65, 20);
            // Has to follow the creation of the children, whose positions and sizes above are
            // given unscaled.
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kTestButton && HIWORD(wParam) == BN_CLICKED && dev) {
                // Stores the list's choice in the link first, since PING_Open takes the index from
                // there. The test therefore changes the device's link even if it fails afterwards.
                SendMessageW(page, DUIM_READSETTINGS, 0, 0);
                int found = 0;
                // If the device does not open, found stays 0 and is reported as such. The test
                // asks for the identity only and sends no echo.
                if (DEV_Open(dev) == 0) {
                    found = PING_FillIdentity(dev, nullptr, nullptr, nullptr, nullptr);
                    DEV_Close(dev);
                }
                DEV_ShowIdentifyResult(page, dev, found);
                return TRUE;
            }
            return FALSE;
        case DUIM_READSETTINGS:
            StoreIndex(page, dev);
            return TRUE;
        case WM_CLOSE:
        case DUIM_SHOWSETTINGS: return TRUE;
        case WM_DESTROY: SetWindowLongPtrW(page, GWLP_USERDATA, 0); return FALSE;
        default: return FALSE;
    }
}

INT_PTR PING_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dev = VIRT_KeepDevice(page, lParam);
        // The controls are created only for a device with a full parameter set; the common page
        // procedure gets WM_INITDIALOG in either case.
        if (HasParams(dev)) {
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 2, 2, 4000);
            DUI_CreateParamControl(page, PING_HOST, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, PING_TIMEOUT, dev, 0, nullptr, 0, 1);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    // Answered here, so the common settings procedure does not get to see this message.
    if (message == DUIM_SETUPLEVEL) return TRUE;
    return DUI_SettingsPageProc(page, message, wParam, lParam, VIRT_WindowDevice(page));
}

INT_PTR PING_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = VIRT_KeepDevice(panel, lParam);
            if (HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), 0, 2);
                DUI_CreatePanelControl(panel, PING_TIME, dev, 0);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_RIGHT | 0, 5);
                const int right[] = {PING_STATUS, PING_MIN, PING_MAX, PING_AVER, PING_LOST};
                for (int row = 0; row < 5; ++row)
                    DUI_CreatePanelControl(panel, right[row], dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(row));
            }
            // Leaves the switch instead of returning, so that DUI_PanelProc also handles the
            // initialisation, with the device just kept.
            break;
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
            // Each run starts with empty statistics and leaves none behind. The figures on the
            // panel come from the parameter records and stay until the next measurement.
            if (PingStats* s = Stats(dev)) ResetStats(s);
            break;
        case WM_TIMER:
            // A hidden panel skips the refresh and passes the timer on to DUI_PanelProc; a visible
            // one handles it completely here.
            if (HasParams(dev) && IsWindowVisible(panel)) {
                // These are the six parameters given a control under WM_INITDIALOG. A control
                // added there needs its index here as well, or this timer will not refresh it.
                for (int index : {PING_TIME, PING_STATUS, PING_MIN, PING_MAX, PING_AVER, PING_LOST})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                                 static_cast<LPARAM>(P(dev, index).status));
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
