// The LC-7080 system controller. It measures nothing and is never asked
// anything: a receive thread listens on UDP port 50001 and each datagram's
// messages become station actions and marks, acknowledged in one datagram.
#include "drivers/meters/lc7080.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/sockets.h"
#include "devices/station_messages.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/text_conv.h"
#include "platform/core/sound.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"
#include "platform/core/winuser.h"

namespace {

constexpr uint32_t kJoinMs = 5000;
constexpr size_t kDatagramSize = 1024;
constexpr int32_t kMarkFractionStart = 4, kMarkFractionEnd = 5, kMarkFractionNext = 6;
constexpr int32_t kMarkRecycleStart = 8, kMarkRecycleEnd = 9;

constexpr DeviceInfo kInfo = {.id = L"LC-7080",
                              .name = L"LaboACE",
                              .version = L"1.4",
                              .title = L"LC System",
                              .description = L"LaboACE is system controller. Models LC-7080 and LC-5060 are supported.",
                              .maker = L"Japan Analytical Industry Co., Ltd.",
                              .typeMask = DEVT_SYSTEM | DEVT_NOSEARCH};

// The host is the address of the interface to listen on; 0.0.0.0 listens
// on every one.
constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_TCP,
                            .timeout = 300,
                            .terminator = '/',
                            .logStyle = COMLOG_TEXT,
                            .tcp = {.host = L"0.0.0.0", .port = LC7080_LISTEN_PORT, .connectTimeout = 3500,
                                    .flags = 0x5}};

// The position of a text is the value it stands for: LC7080_UpdateStatus puts 2 for a run, shown
// as Run, and 1 otherwise, shown as Ready. The literal's own terminator follows the last \0 and so
// closes the list.
constexpr const wchar_t kStatusTexts[] = L"Not ready\0" L"Ready\0" L"Run\0";
constexpr const wchar_t kRecycleTexts[] = L"Off\0" L"On\0";
constexpr const wchar_t kCollectTexts[] = L"Waste\0" L"Collect\0";
const wchar_t* const kActionNames[] = {L"Make autozero", L"Make a test"};

// The driver's state, the block of "t_all". The receive thread and the
// user-interface thread (the panel's run messages) both change it; each
// field is read and written whole.
struct Lc7080State {
    uint32_t running;
    uint32_t paused;
    uint32_t recycling;
    uint32_t collecting;
    // Numbers the recycles of a run from 1; the start and end marks of one recycle carry the same
    // number.
    uint32_t recycleCount;
    uint32_t tube;
    // Set by a collect-on message and kept set through the whole collection, so that each later
    // tube also gives a mark; a collect-off message clears it.
    uint32_t collectPending;
    // When collecting was switched on. The start mark is sent later, at the first tube, but
    // carries this time.
    double collectTime;
};

// The receive thread's handles live in the driver's own area, which a copy
// of the device's settings never takes along.
struct Area {
    DRV_Stream receiver;
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

// The state sits in the blob of a parameter record, so it exists only once the parameters are
// built. Null comes back for a short parameter list, another record type or a blob too small, and
// callers must check for it.
Lc7080State* StateOf(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= LC7080_T_ALL) return nullptr;
    ParamRecord& rec = dev->params[LC7080_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(Lc7080State)) return nullptr;
    return static_cast<Lc7080State*>(rec.val.blob.data);
}

template <typename T>
T Get(T& field) {
    // Relaxed access keeps a field from being seen half written but orders nothing between fields:
    // the other thread may see a new tube together with an old collecting flag.
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void Set(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

SOCKET SocketOf(const DeviceContext* dev) {
    // A handle of 0 means closed throughout this driver and is turned into the value the socket
    // calls use for no socket.
    return dev->link.handle ? static_cast<SOCKET>(dev->link.handle) : INVALID_SOCKET;
}

// Marks reach the station window synchronously, so the mark is in place
// before the next message is handled.
void SendMark(DeviceContext* dev, UINT message, int32_t kind, uint32_t id, const wchar_t* english, double t) {
    // Without a window the mark is dropped, but the callers change their state all the same.
    if (!dev->notifyWnd) return;
    MarkNotice notice{kind, static_cast<int32_t>(id), t, DRV_Text(english)};
    // The notice lives on this stack frame. SendMessageW returns after the window has handled it,
    // so the pointer stays valid; a posted message would outlive it.
    SendMessageW(dev->notifyWnd, message, reinterpret_cast<WPARAM>(&notice), 0);
}

void SetRecycle(DeviceContext* dev, Lc7080State* s, bool on, double t) {
    if (Get(s->paused)) return;
    // Only a change of state gives a mark: on, on, off yields one start and one end, both numbered
    // 1, and the next on starts number 2. The count is raised before the mark is sent, so that the
    // mark carries the new number.
    if (on && !Get(s->recycling)) {
        Set(s->recycleCount, Get(s->recycleCount) + 1);
        Set(s->recycling, 1u);
        SendMark(dev, APPM_RECYCLEMARK, kMarkRecycleStart, Get(s->recycleCount), L"Recycle", t);
    } else if (!on && Get(s->recycling)) {
        Set(s->recycling, 0u);
        SendMark(dev, APPM_RECYCLEMARK, kMarkRecycleEnd, Get(s->recycleCount), L"Recycle", t);
    }
}

// Switching on only arms the collection; SetTube opens the fraction. With on at 1000 ms, tube 3 at
// 1400, tube 4 at 9000 and off at 12000, the marks are start (tube 3, time 1000), next (tube 4,
// time 9000) and end (tube 4, time 12000).
void SetCollect(DeviceContext* dev, Lc7080State* s, bool on, double t) {
    if (Get(s->paused)) return;
    if (on) {
        // The fraction starts with the tube the needle moves to next.
        if (!Get(s->collecting)) {
            Set(s->collectTime, t);
            Set(s->collectPending, 1u);
        }
        return;
    }
    if (Get(s->collecting)) {
        Set(s->collecting, 0u);
        SendMark(dev, APPM_FRACTIONMARK, kMarkFractionEnd, Get(s->tube), L"Collection", t);
    }
    // Cleared even when no fraction was open: an on followed by an off with no tube between them
    // leaves no marks, and a later tube starts nothing.
    Set(s->collectPending, 0u);
}

void SetTube(DeviceContext* dev, Lc7080State* s, uint32_t n, double t) {
    if (Get(s->paused)) return;
    // Kept whether or not anything is collected, so the tube readout follows the controller
    // outside fractions too.
    Set(s->tube, n);
    if (!Get(s->collectPending)) return;
    if (Get(s->collecting)) {
        SendMark(dev, APPM_FRACTIONMARK, kMarkFractionNext, n, L"Collection", t);
    } else {
        Set(s->collecting, 1u);
        SendMark(dev, APPM_FRACTIONMARK, kMarkFractionStart, n, L"Collection", Get(s->collectTime));
    }
}

// A decimal number in bytes[from..to): blanks, a sign, digits.
// A field's number, all of the field between its separators: false for an
// empty field, one past 32 bits or one garbled behind its first digits.
bool Number(const char* bytes, size_t from, size_t to, int32_t* out) {
    long long n = 0;
    // A non-zero result is the failure; *out then keeps its old value. The limits passed in make
    // the narrowing below lossless.
    if (DRV_ReadWholeDecimal(bytes + from, bytes + to, INT32_MIN, INT32_MAX, &n)) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// ---- Receive thread -------------------------------------------------------------------------

DWORD Receiver(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || DRV_StopAsked()) return 0;
    // Taken once for the life of the thread. A later change of the link's handle goes unnoticed
    // here, so the thread must be stopped before Close releases the socket.
    const SOCKET s = SocketOf(dev);
    if (s == INVALID_SOCKET) return 0;
    char datagram[kDatagramSize];
    std::string reply;
    // With nothing waiting a round takes about 20 ms, 1 here and 19 below; while datagrams are
    // queued only the 1 ms wait separates them. Both waits also end the loop when a stop is asked
    // for.
    while (!DRV_WaitStop(1)) {
        // One time for the whole datagram: all its messages, their marks and the status records
        // share it.
        const double t = CLK_NowMs();
        if (COM_TcpReadable(s) != 1) {
            if (DRV_WaitStop(19)) break;
            continue;
        }
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = recvfrom(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) continue;
        COM_LogLine(&dev->link, 0, datagram, static_cast<uint32_t>(n), nullptr, 0, "r", -1);
        reply.resize(kDatagramSize * 4);
        // The string is first opened to its full room, then cut to the length written. When no
        // message was acted on it ends up empty and nothing is sent.
        reply.resize(LC7080_HandleDatagram(dev, datagram, static_cast<size_t>(n), t, reply.data(), reply.size()));
        if (reply.empty()) continue;
        // Only the port is replaced; the address stays the sender's, so the answer reaches
        // whichever controller wrote, not the port it wrote from.
        from.sin_port = htons(LC7080_ACK_PORT);
        sendto(s, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        COM_LogLine(&dev->link, 0, reply.data(), static_cast<uint32_t>(reply.size()), nullptr, 0, "w", -1);
    }
    return 0;
}

// ---- Operations -----------------------------------------------------------------------------

int Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    link->handle = 0;
    link->logStyle = COMLOG_TEXT;
    link->dynBuffers = 0;
    char address[128] = "";
    ICV_WideToUtf8(link->host, address, sizeof address);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return ERROR_FILE_NOT_FOUND;
    if (!COM_BindUdp(s, address, LC7080_LISTEN_PORT)) {
        closesocket(s);
        return ERROR_FILE_NOT_FOUND;
    }
    if (const int r = COM_AllocBuffers(link)) {
        closesocket(s);
        return r;
    }
    // Stored last, once the bind and the buffers have succeeded. Every failure above closes the
    // socket itself, because Close would find a handle of 0 and have nothing to release.
    link->handle = static_cast<uintptr_t>(s);
    COM_LogLine(link, 0, nullptr, 0, nullptr, 0, "listen", -1);
    return 0;
}

int Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_FreeBuffers(&dev->link);
    // The handle doubles as the open flag, so closing twice, or after a failed Open, does not
    // close a socket again.
    if (dev->link.handle) {
        closesocket(SocketOf(dev));
        COM_LogLine(&dev->link, 0, nullptr, 0, nullptr, 0, "c", -1);
    }
    dev->link.handle = 0;
    return 0;
}

// Nothing is sent and the identity is fixed text. The 1 therefore says only that dev is not null,
// not that a controller is present on the network.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const char* const fields[4] = {"LC-7080", "n/a", "1.0", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int Valid(DeviceContext*, int) { return 1; }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    Lc7080State* s = StateOf(dev);
    if (!s) return ERROR_OUTOFMEMORY;
    DEV_SetProgress(20, DRV_Text(L"Setting parameters"), progress);
    // Reset and published before the receiver starts; done afterwards, this could wipe out a
    // message the thread had already handled.
    for (uint32_t* field : {&s->running, &s->paused, &s->recycling, &s->collecting, &s->recycleCount, &s->tube})
        Set(*field, 0u);
    LC7080_UpdateStatus(dev, CLK_NowMs());
    if (DRV_StreamStart(dev, &AreaOf(dev)->receiver, Receiver) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    Lc7080State* s = StateOf(dev);
    if (!s) return ERROR_OUTOFMEMORY;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Done is shown whatever comes of the stop, so a failure is visible only in the returned code.
    const int r = DRV_StreamStop(dev, &AreaOf(dev)->receiver, kJoinMs);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    // The low 16 bits choose the action, so 0x10000 selects the same one as 0.
    switch (index & 0xFFFF) {
    case 0:
        Beep(5000, 20);
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

// Values are never fetched from or sent to the controller on request; LC7080_UpdateStatus fills
// the readouts as messages arrive.
int NoRead(DeviceContext*, int) { return 1; }
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }

}  // namespace

// ---- Messages ---------------------------------------------------------------------------------

int LC7080_ParseMessage(const char* b, size_t n, LC7080Message* out, size_t* length) {
    if (!b || !out || n == 0 || b[0] != '@') return 0;
    // The end is found first and the commas are sought only before it, so a short message cannot
    // borrow fields from the next one. In "@504,0/@505,0,0,1/" the slash stands at 6, the second
    // comma is missing and the result is 0.
    const void* found = std::memchr(b, '/', n);
    if (!found) return 0;
    const size_t slash = static_cast<size_t>(static_cast<const char*>(found) - b);
    if (slash < 2) return 0;
    size_t commas[3];
    size_t from = 1;
    for (size_t& c : commas) {
        const void* comma = std::memchr(b + from, ',', slash - from);
        if (!comma) return 0;
        c = static_cast<size_t>(static_cast<const char*>(comma) - b);
        from = c + 1;
    }
    // For "@504,0,10,1/" the commas are at 4, 6 and 9 and the slash at 11, giving 504, 0, 10, 1
    // and a length of 12. A fourth comma would fall into the last field and fail it. *out is
    // written only after all four fields have been read.
    LC7080Message m;
    if (!Number(b, 1, commas[0], &m.code) || !Number(b, commas[0] + 1, commas[1], &m.ack) ||
        !Number(b, commas[1] + 1, commas[2], &m.sub) || !Number(b, commas[2] + 1, slash, &m.value))
        return 0;
    *out = m;
    if (length) *length = slash + 1;
    return 1;
}

int LC7080_HandleMessage(DeviceContext* dev, const LC7080Message* m, double t) {
    Lc7080State* s = StateOf(dev);
    // A message whose ack field is not 0 is itself an acknowledgement; answering it could set the
    // two sides acknowledging each other without end.
    if (!s || !m || m->ack != 0) return 0;
    if (m->code == 504 && m->sub == 10) {
        // This asks the station to start or stop and does not set the running flag itself;
        // LC7080_StartRun and LC7080_EndRun do that.
        DEV_RunTriggerActions(dev, m->value ? TRIGA_START : TRIGA_STOP, t);
        return 1;
    }
    // During a pause this and the two cases below change nothing but still return 1, so the
    // controller gets its acknowledgement.
    if (m->code == 505 && m->sub == 0) {
        SetRecycle(dev, s, m->value != 0, t);
        return 1;
    }
    if (m->code == 506 && m->sub == 0) {
        SetCollect(dev, s, m->value != 0, t);
        return 1;
    }
    if (m->code == 506 && m->sub == 1) {
        SetTube(dev, s, static_cast<uint32_t>(m->value), t);
        return 1;
    }
    return 0;
}

size_t LC7080_HandleDatagram(DeviceContext* dev, const char* bytes, size_t n, double t, char* reply, size_t size) {
    size_t written = 0;
    size_t at = 0;
    // A parsed length never exceeds the bytes left, so n - at cannot wrap. The first malformed
    // message ends the loop: what follows it is dropped, while acknowledgements already written
    // stand.
    while (bytes && n - at > 2 && bytes[at] == '@') {
        LC7080Message m;
        size_t length = 0;
        if (!LC7080_ParseMessage(bytes + at, n - at, &m, &length)) break;
        if (LC7080_HandleMessage(dev, &m, t)) {
            char ack[64];
            const int k = std::snprintf(ack, sizeof ack, "@%d,%d,%d,%d/", m.code, 1, m.sub, m.value);
            // An acknowledgement goes in whole or not at all, although its message has already
            // been acted on. For "@505,0,0,1/@505,1,0,1/" the reply is the single "@505,1,0,1/",
            // as the second message is ignored.
            if (k > 0 && reply && written + static_cast<size_t>(k) <= size) {
                std::memcpy(reply + written, ack, static_cast<size_t>(k));
                written += static_cast<size_t>(k);
            }
            LC7080_UpdateStatus(dev, t);
        }
        at += length;
    }
    return written;
}

// ---- Run state ----------------------------------------------------------------------------------

void LC7080_EndRun(DeviceContext* dev, double t) {
    Lc7080State* s = StateOf(dev);
    if (!s) return;
    Set(s->running, 0u);
    // Must come before the two calls below: SetCollect and SetRecycle return at once while paused,
    // and an open fraction or recycle would then get no end mark.
    Set(s->paused, 0u);
    SetCollect(dev, s, false, t);
    SetRecycle(dev, s, false, t);
    // Cleared after the end marks have been sent, since those carry the tube and the recycle
    // number.
    Set(s->tube, 0u);
    Set(s->recycleCount, 0u);
}

void LC7080_StartRun(DeviceContext* dev, double t) {
    Lc7080State* s = StateOf(dev);
    if (!s) return;
    // Closes whatever the previous run left open, with end marks at the new run's start time.
    LC7080_EndRun(dev, t);
    Set(s->running, 1u);
    for (uint32_t* field : {&s->collecting, &s->tube, &s->recycling, &s->recycleCount, &s->paused}) Set(*field, 0u);
}

void LC7080_SetPaused(DeviceContext* dev, int paused) {
    // Messages arriving during a pause are not kept for later: a collection that was on stays on
    // until a later off message or the end of the run.
    if (Lc7080State* s = StateOf(dev)) Set(s->paused, paused ? 1u : 0u);
}

void LC7080_UpdateStatus(DeviceContext* dev, double t) {
    Lc7080State* s = StateOf(dev);
    if (!s) return;
    // StateOf has checked that the list reaches past LC7080_T_ALL, the highest index, so the four
    // lower records written below exist.
    ParamRecord* p = dev->params;
    const std::pair<int, uint32_t> values[] = {{LC7080_STATUS, Get(s->running) ? 2u : 1u},
                                               {LC7080_RECYCLE, Get(s->recycling)},
                                               {LC7080_COLLECT, Get(s->collecting)},
                                               {LC7080_TUBE, Get(s->tube)}};
    for (auto [index, value] : values) {
        DRV_PutWord(&p[index], value);
        DRV_PutTime(&p[index], t);
    }
}

uint32_t LC7080_Tube(DeviceContext* dev) {
    Lc7080State* s = StateOf(dev);
    return s ? Get(s->tube) : 0;
}

// ---- Registry ---------------------------------------------------------------------------------

int LC7080_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int LC7080_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.kinds = COMK_TCP;
    DRV_SetDevice(dev, DEVT_SYSTEM | DEVT_NOSEARCH, 0x000000FF, 100, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    constexpr uint32_t kStatusFlags = DPF_RECORDED | DRV_PF_SPARE4;
    // Rows are placed by parameter number; the numbers not named below stay as empty rows.
    DRV_ParamRow rows[LC7080_PARAM_COUNT] = {};
    rows[LC7080_STATUS] = {.name = L"Status", .flags = kStatusFlags, .type = DVT_UINT, .guit = DPK_READOUT,
                           .texts = kStatusTexts};
    rows[LC7080_RECYCLE] = {.name = L"Recycle", .flags = kStatusFlags, .type = DVT_UINT, .guit = DPK_READOUT,
                            .texts = kRecycleTexts};
    rows[LC7080_COLLECT] = {.name = L"Collect", .flags = kStatusFlags, .type = DVT_UINT, .guit = DPK_READOUT,
                            .texts = kCollectTexts};
    rows[LC7080_TUBE] = {.name = L"Tube", .flags = kStatusFlags, .type = DVT_UINT, .guit = DPK_READOUT};
    // The blob is sized from the struct, and StateOf refuses a smaller one, so a field added to
    // Lc7080State needs no change here.
    rows[LC7080_T_ALL] = {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB,
                          .textBytes = sizeof(Lc7080State)};
    if (DRV_BuildParams(dev, rows, LC7080_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 2)) return ERROR_OUTOFMEMORY;
    // Zeroed bytewise so that no stream handle holds a stray value before Init; Area must
    // therefore stay plain data.
    std::memset(static_cast<void*>(AreaOf(dev)), 0, sizeof(Area));

    DeviceOps& ops = dev->ops;
    ops.OpInfo = LC7080_Info;
    ops.OpOpen = Open;
    ops.OpClose = Close;
    ops.OpIdentify = Identify;
    ops.OpValidate = Valid;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = NoRead;
    ops.OpWrite = NoWrite;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = LC7080_PanelProc;
#endif
    return 0;
}
