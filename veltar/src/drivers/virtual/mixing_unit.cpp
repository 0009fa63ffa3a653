// The mixing unit ("KORMEL"). Every exchange is one "#" command and one
// line back; the reply repeats the command's two letters and its direction,
// followed by the data or by "ERR". The injection timer is a one-shot
// multimedia timer whose callback only clears "State" and posts the stop:
// the valve goes back on the device's worker, never on the timer thread.
// Ending the timer kills the last id it was set with, not "State": the
// callback clears "State" before it touches the device, and only the kill of
// its own id waits for it to be over.
#include "drivers/virtual/mixing_unit.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/mmsystem.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/translate_ui.h"
#include "platform/gui/winuser_ctl.h"
#endif

// The row order is part of the contract: the stored "Model" value indexes this table, and the name
// list in KRM_Create follows the same order. Each code is also what the unit answers to "#PLr":
// the letter gives valve 1's port count and the number valve 2's, so "C06" means 3 and 6 ports.
const KrmModel KRM_MODELS[KRM_MODEL_COUNT] = {
    {3, 6, 0, "C06", L"C06"},  {3, 10, 0, "C10", L"C10"}, {3, 12, 0, "C12", L"C12"},
    {4, 12, 0, "D12", L"D12"}, {4, 6, 0, "D06", L"D06"},
};

namespace {

constexpr size_t kCommandMax = 64;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }
// Guards P, which indexes the records without a bounds check. Code that may run before KRM_Create
// has allocated the records has to ask this first.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= KRM_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
const ParamRecord& P(const DeviceContext* dev, int index) { return dev->params[index]; }

// "State" is shared with the timer thread.
std::atomic_ref<uint32_t> TimerState(DeviceContext* dev) { return std::atomic_ref<uint32_t>(P(dev, KRM_STATE).val.u); }

// Port counts are still needed for a device without parameters or with a model number outside the
// table. Both cases fall back to the first row (3 and 6 ports), so the reference returned is valid
// for every input.
const KrmModel& ModelOf(const DeviceContext* dev) {
    const uint32_t m = HasParams(dev) ? P(dev, KRM_MODEL).val.u : 0;
    return KRM_MODELS[m < KRM_MODEL_COUNT ? m : 0];
}

// The id of the last injection timer, kept after the timer fired: "State"
// is cleared by the callback itself, so it cannot tell whether the callback
// is still at work. Not copied with the settings, so a twin never kills this
// device's timer.
struct KrmDriverState {
    // Zero means that there is no id to kill; EndInjectionTimer tests for it.
    uint32_t lastTimer;
};
std::atomic_ref<uint32_t> LastTimer(DeviceContext* dev) {
    return std::atomic_ref<uint32_t>(DEV_DriverState<KrmDriverState>(dev)->lastTimer);
}

// Called on the timer thread just before the stop is posted, and only for a timer that was not
// cancelled. It is atomic because it can be set while a timer is pending.
std::atomic<void (*)(DeviceContext*)> g_injectionHook{nullptr};

// Kills a running injection timer and clears "State" before any traffic.
// Killing an id again is harmless (ids are not reused) and still waits for a
// callback in progress, so every caller, also a second one at the same time,
// returns only once the callback no longer uses the device.
void EndInjectionTimer(DeviceContext* dev) {
    // The order matters: with "State" at zero first, a callback that starts between these two
    // lines finds nothing to do and leaves. The id stays in the driver state after the kill, so a
    // later caller goes through the same kill.
    TimerState(dev).store(0);
    if (const uint32_t id = LastTimer(dev).load()) timeKillEvent(id);
}

void CALLBACK InjectionTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dev = reinterpret_cast<DeviceContext*>(user);
    // The exchange settles the race with EndInjectionTimer: whichever of the two takes the nonzero
    // value out of "State" wins. If the cancel came first, the callback sees zero and posts no
    // stop.
    if (!dev || TimerState(dev).exchange(0) == 0) return;
    if (auto* hook = g_injectionHook.load()) hook(dev);
    DEV_AutosamplerCommand(dev, DEV_AS_STOP, 0);
    DEV_NotifyExtStart(dev, CLK_NowMs());
}

// The unit's own line: the "#" command form through the link-level query
// (serial or TCP, one attempt), the exchange the "#" line offers for links a
// driver opens itself.
int Exchange(DeviceContext* dev, const char* command) { return HSH_Exchange(dev, command, HSHV_QUERY); }

// Sorts a reply into 0 (data follows), 1 (the unit answered "ERR") or 2 (not the reply to this
// command). For "P1rC" and letters "P1r" the data is "C". The pointer handed back lies inside the
// reply itself, so it has to be used or copied before the next exchange, and it is left untouched
// for results 1 and 2.
int Classify(const char* reply, const char* letters, const char** data) {
    if (!reply || std::strncmp(reply, letters, 3) != 0) return 2;
    if (std::strcmp(reply + 3, "ERR") == 0) return 1;
    if (data) *data = reply + 3;
    return 0;
}

// Every field fills the data to their end: a reply garbled behind its
// first characters, or cut short of them, is not the unit's answer.

// The two "T"/"F" characters of an outputs reply as bits; -1 otherwise.
int DecodeOutputs(const char* data) {
    // The first character is bit 0 and the second bit 1, so "TF" gives 1, "FT" gives 2 and "TT"
    // gives 3. A reply cut short fails in the loop, because its terminating zero is neither "T"
    // nor "F"; data[2] is therefore read only when two characters are there.
    int bits = 0;
    for (int i = 0; i < 2; ++i) {
        if (data[i] == 'T') bits |= 1 << i;
        else if (data[i] != 'F') return -1;
    }
    return data[2] == 0 ? bits : -1;
}

bool Letter(char c) { return c >= 'A' && c <= 'Z'; }

// A valve-1 reply's letter as its port.
bool DecodeLetter(const char* data, uint32_t* out) {
    // Exactly one capital letter is accepted; "C" is 67 - 64 = 3. The port is not compared with
    // the model here, so letters past the valve's last port decode too.
    if (!Letter(data[0]) || data[1] != 0) return false;
    *out = static_cast<uint32_t>(data[0] - 64);
    return true;
}

// Decimal digits to the end of the data.
bool DecodeNumber(const char* data, uint32_t* out) {
    long long v = 0;
    // The first character is tested separately so that an empty string or a leading sign or blank
    // is refused before the shared reader is called. The upper limit makes the narrowing cast
    // below lossless, and *out is written only on success.
    if (data[0] < '0' || data[0] > '9' || DRV_ReadBareDecimal(data, nullptr, 0, UINT32_MAX, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Port counts of a "PLr" reply (letter, then number), limited to 4 and 12.
bool DecodePortLimits(const char* data, uint32_t* ports1, uint32_t* ports2) {
    uint32_t number = 0;
    // "C12" gives 3 and 12, and "F20" is limited to 4 and 12. These limits equal the number of
    // buttons that the page and the panel create, and they keep each count within the one byte
    // that KRM_DecodeReply gives it.
    if (!Letter(data[0]) || !DecodeNumber(data + 1, &number)) return false;
    const int letter = data[0] - 64;
    *ports1 = letter > 4 ? 4 : static_cast<uint32_t>(letter);
    *ports2 = number > 12 ? 12 : number;
    return true;
}

// A status reply's hexadecimal word, its digits to the end of the data.
bool DecodeHex(const char* data, uint32_t* out) { return DRV_ReadBareHex(data, nullptr, out) == 0; }

// ---- Operations ----------------------------------------------------------------------

int KRM_Search(DeviceContext* dev, ItemList* results) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_FindModules(dev, results, L"*KORMEL*|*NVCM*", 0, "WEXAR7");
}

int KRM_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Both link fields are set again at each open, so whatever they held before does not carry
    // over into the new connection.
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int KRM_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// The result is 1 for a unit found and 0 for none, not an error code, apart from the invalid
// handle. Passing a model buffer also matters: with one, KRM_QueryIdentity only reports, while
// with a null pointer it overwrites the "Model" parameter.
int KRM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return KRM_QueryIdentity(dev, model, second, firmware, serial);
}

// KRM_Create leaves the four autosampler operations alone; they come and go here with "Use as
// autosampler". The type bit and the pointers change together, so a device that does not claim to
// be an autosampler has no entry points for one.
void ApplyAutosampler(DeviceContext* dev) {
    DeviceOps& ops = dev->ops;
    if (P(dev, KRM_USE_AS).val.i) {
        dev->typeMask |= DEVT_AUTOSAMPLER;
        ops.OpAsInfo = KRM_AsInfo;
        ops.OpAsState = KRM_AsState;
        ops.OpAsInject = KRM_AsInject;
        ops.OpAsStop = KRM_AsStop;
    } else {
        dev->typeMask &= ~DEVT_AUTOSAMPLER;
        ops.OpAsInfo = nullptr;
        ops.OpAsState = nullptr;
        ops.OpAsInject = nullptr;
        ops.OpAsStop = nullptr;
    }
}

// Corrects the records in place and returns 1 when nothing had to change, 0 when something did.
// Index -1 is the full check, which also covers the model and the autosampler role; with another
// index only the two valve positions are checked.
int KRM_Validate(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    int valid = 1;
    if (index == -1) {
        // The model has to be put right before the port counts below are taken from it. The bound
        // 4 is the last row of KRM_MODELS and has to move when a model is added.
        if (P(dev, KRM_MODEL).val.u > 4) {
            P(dev, KRM_MODEL).val.u = 0;
            valid = 0;
        }
        ApplyAutosampler(dev);
    }
    const uint32_t ports[2] = {KRM_Valve1Ports(dev), KRM_Valve2Ports(dev)};
    for (int v = 0; v < 2; ++v) {
        // Ports count from 1, so 0 becomes 1 and a position past the end becomes the last port.
        // With model C06, valve 2 at 10 becomes 6 and the result is 0.
        uint32_t& pos = P(dev, KRM_VALVE1 + v).val.u;
        if (pos == 0) {
            pos = 1;
            valid = 0;
        } else if (pos > ports[v]) {
            pos = ports[v];
            valid = 0;
        }
    }
    return valid;
}

int KRM_Read(DeviceContext* dev, int index);

// Succeeds only when the unit answers and its model is the one set by the user. A unit of another
// model gives ERROR_INVALID_PARAMETER, and no recognised unit gives ERROR_FILE_INVALID.
int KRM_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Saved because the identity query below, called with a null model, replaces the parameter by
    // what the unit reports. Comparing the two afterwards is the model check.
    const uint32_t model = P(dev, KRM_MODEL).val.u;
    const int known = KRM_QueryIdentity(dev, nullptr, nullptr, nullptr, nullptr);
    if (known == 1 && P(dev, KRM_MODEL).val.u == model) {
        // Fetches the unit's own port limits, which the panel uses to disable buttons and which
        // pull stored positions into range. Its result is ignored, so a failed read does not fail
        // the initialisation.
        KRM_Read(dev, KRM_PORTSHI);
        DEV_SetProgress(100, Text(L"Done"), progress);
        return 0;
    }
    // Puts the user's choice back after the query has overwritten it, so a failed start leaves the
    // settings as they were.
    P(dev, KRM_MODEL).val.u = model;
    return known == 1 ? ERROR_INVALID_PARAMETER : ERROR_FILE_INVALID;
}

int KRM_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    // The pending timer holds a raw pointer to this device and would later post a stop to it. No
    // command is sent here: the valve stays where it is.
    EndInjectionTimer(dev);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int KRM_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    if (!dev->actions || !dev->actionCount) return 0;
    // Only the low 16 bits select the action. The injection actions return 1 when the device is
    // not set up as an autosampler.
    switch (index & 0xFFFF) {
        case KRM_BEEP: {
            char command[kCommandMax];
            std::snprintf(command, sizeof command, "#SGw%d\n", 0);
            return KRM_Command(dev, command, "SGw", nullptr);
        }
        case KRM_TEST: {
            // The test runs under its own timeout, and the old one is put back whatever the
            // result, so that later exchanges do not inherit it.
            const uint32_t timeout = dev->link.timeout;
            dev->link.timeout = KRM_TEST_TIMEOUT_MS;
            const int r = KRM_Command(dev, "#TSw\n", "TSw", nullptr);
            dev->link.timeout = timeout;
            return r;
        }
        case KRM_ABORT: return KRM_AsStop(dev);
        // Port 2 is the lowest one KRM_AsInject accepts, as port 1 is the position the valve
        // returns to afterwards.
        case KRM_INJECT: return KRM_AsInject(dev, 2);
        default: return 0;
    }
}

// The read command of a record and the three letters its reply starts with.
bool ReadCommand(int index, const char** command, const char** letters) {
    // This switch also defines which records can be read at all: KRM_Read refuses an index that
    // gets false here. The letters have to be exactly three characters, the length Classify
    // compares and skips. A new entry needs a matching case in KRM_DecodeReply.
    switch (index) {
        case KRM_VALVE1: *command = "#P1r\n", *letters = "P1r"; return true;
        case KRM_VALVE2: *command = "#P2r\n", *letters = "P2r"; return true;
        case KRM_OUTPUTS: *command = "#OXr\n", *letters = "OXr"; return true;
        case KRM_STATUS: *command = "#STr\n", *letters = "STr"; return true;
        case KRM_PORTSHI: *command = "#PLr\n", *letters = "PLr"; return true;
        default: return false;
    }
}

}  // namespace

// Works on the text alone, without a device or a link. It returns the 0, 1 or 2 of Classify, with
// 2 also for data that does not decode and for an index that has no read command. *value is
// written only for 0, so a caller's old value survives a bad reply.
int KRM_DecodeReply(int index, const char* reply, uint32_t* value) {
    const char* command = nullptr;
    const char* letters = nullptr;
    if (!reply || !value || !ReadCommand(index, &command, &letters)) return 2;
    const char* data = nullptr;
    int r = Classify(reply, letters, &data);
    if (r != 0) return r;
    uint32_t v = 0;
    switch (index) {
        case KRM_VALVE1: r = DecodeLetter(data, &v) ? 0 : 2; break;
        case KRM_VALVE2: r = DecodeNumber(data, &v) ? 0 : 2; break;
        case KRM_OUTPUTS: {
            const int bits = DecodeOutputs(data);
            r = bits < 0 ? 2 : 0;
            v = static_cast<uint32_t>(bits < 0 ? 0 : bits);
            break;
        }
        case KRM_STATUS: r = DecodeHex(data, &v) ? 0 : 2; break;
        case KRM_PORTSHI: {
            uint32_t p1 = 0, p2 = 0;
            r = DecodePortLimits(data, &p1, &p2) ? 0 : 2;
            // Valve 1's limit goes into the low byte and valve 2's into the next one: "D12" gives
            // 4 + 256 * 12 = 3076, or 0xC04. KRM_Read and EnablePanelValves take the two apart
            // again.
            v = p1 + 256 * p2;
            break;
        }
    }
    if (r == 0) *value = v;
    return r;
}

namespace {

// Performs one exchange and stores the result in the record. There are two kinds of failure: a
// link error is returned as it is and leaves value and status alone, while a refused or garbled
// reply (1 or 2) becomes the record's status and keeps the old value.
int KRM_Read(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    index &= 0xFFFF;
    const char* command = nullptr;
    const char* letters = nullptr;
    if (!ReadCommand(index, &command, &letters)) return 1;
    ParamRecord& rec = P(dev, index);
    const double t0 = CLK_NowMs();
    const int link = Exchange(dev, command);
    // The reading is dated to the middle of the exchange, as the unit sampled it somewhere between
    // command and reply: sent at 1000 ms and answered at 1040 ms gives 1020 ms. The time is stored
    // even when the link failed.
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (link) return link;
    uint32_t value = 0;
    const int r = KRM_DecodeReply(index, dev->link.rxText, &value);
    if (r == 0) {
        DRV_PutWord(&rec, value);
        if (index == KRM_PORTSHI) {
            // A model set for more ports than the unit has would be told
            // positions it cannot reach.
            const uint32_t p1 = value & 0xFF, p2 = value >> 8;
            // Only the stored positions are lowered; no command goes out. A "C06" reply arrives as
            // 0x603, so p1 is 3 and p2 is 6, and a stored position 12 for valve 2 becomes 6.
            if (P(dev, KRM_VALVE1).val.u > p1) DRV_PutWord(&P(dev, KRM_VALVE1), p1);
            if (P(dev, KRM_VALVE2).val.u > p2) DRV_PutWord(&P(dev, KRM_VALVE2), p2);
        }
    }
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    return r;
}

int KRM_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !value) return 1;
    // Only the two valves and the outputs can be written; any other index gives 1 without traffic.
    // Positions are cut to 16 bits but not compared with the model.
    switch (index & 0xFFFF) {
        case KRM_VALVE1: return KRM_SetValve(dev, 1, value->u & 0xFFFF);
        case KRM_VALVE2: return KRM_SetValve(dev, 2, value->u & 0xFFFF);
        case KRM_OUTPUTS: return KRM_WriteOutputs(dev, value->u);
        default: return 1;
    }
}

int KRM_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (out) {
        // first vial, last vial, step, vial range selectable: four words.
        const uint32_t words[4] = {2, KRM_Valve2Ports(dev), 1, 1};
        std::memcpy(static_cast<void*>(out), words, sizeof words);
    }
    return 0;
}

}  // namespace

// ---- Line protocol ---------------------------------------------------------------------

int KRM_Command(DeviceContext* dev, const char* command, const char* letters, const char** data) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Link errors and the 1 or 2 of Classify share one return value; only 0 means that the unit
    // accepted the command and, if asked for, that data points at the rest of the reply.
    if (const int r = Exchange(dev, command)) return r;
    return Classify(dev->link.rxText, letters, data);
}

// Moves a valve and takes over the position the unit reports. Valve 1 is addressed by letter and
// valve 2 by a two-digit number: position 3 becomes "#P1wC" or "#P2w03". The position is sent as
// given, so keeping it in range is up to the caller.
int KRM_SetValve(DeviceContext* dev, int valve, uint32_t position) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    char command[kCommandMax];
    if (valve > 2) valve = 2;
    const bool first = valve == 1;
    if (first) std::snprintf(command, sizeof command, "#P1w%c\n", static_cast<char>(64 + (position & 0xFF)));
    else std::snprintf(command, sizeof command, "#P2w%02u\n", position);
    const char* data = nullptr;
    const int link = Exchange(dev, command);
    if (link) return link;
    // A new move of valve 1 ends an injection under way; otherwise its timer would later send the
    // valve to port 1 from wherever this move put it. For this reason KRM_AsInject has to start
    // its timer after calling this function, not before. With no answer from the link the timer
    // keeps running.
    if (first) EndInjectionTimer(dev);
    int r = Classify(dev->link.rxText, first ? "P1w" : "P2w", &data);
    if (r == 0) {
        uint32_t pos = 0;
        // The position comes from the reply and not from the request, so the record shows what the
        // unit says it did.
        if ((first ? DecodeLetter(data, &pos) : DecodeNumber(data, &pos))) P(dev, first ? KRM_VALVE1 : KRM_VALVE2).val.u = pos;
    }
    return r;
}

int KRM_WriteOutputs(DeviceContext* dev, uint32_t value) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    char command[kCommandMax];
    // Bit 0 is the first character and bit 1 the second, the same order DecodeOutputs reads: value
    // 2 is sent as "#OXwFT". Higher bits are dropped.
    std::snprintf(command, sizeof command, "#OXw%c%c\n", (value & 1) ? 'T' : 'F', (value & 2) ? 'T' : 'F');
    const char* data = nullptr;
    int r = KRM_Command(dev, command, "OXw", &data);
    if (r == 0) {
        // As with the valves, the unit's echo is stored instead of the requested value. An echo
        // that does not decode leaves the record alone and counts as a bad reply.
        const int bits = DecodeOutputs(data);
        if (bits < 0) r = 2;
        else P(dev, KRM_OUTPUTS).val.u = static_cast<uint32_t>(bits);
    }
    return r;
}

// Asks for the name first and goes on only if it starts with "KORMEL"; then it collects port code,
// hardware, software and serial texts into dev->id. Returns 1 for a recognised unit and 0
// otherwise. Every answer arrives in the same receive text, so each one is copied out before the
// next query.
int KRM_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    int r = Exchange(dev, "#DNr\n");
    // One more attempt after a pause, for the name query only, since it decides whether there is a
    // unit at all.
    if (r) {
        DRV_Sleep(DRV_Ms(300));
        r = Exchange(dev, "#DNr\n");
    }
    if (r || std::strncmp(dev->link.rxText, "DNrKORMEL", 9) != 0) {
        // An identity left from an earlier unit must not survive a failed search. The caller's
        // text buffers are not written on this path.
        std::memset(dev->id, 0, sizeof dev->id);
        return 0;
    }
    char name[kCommandMax + 1];
    UTL_CopyTextA(name, sizeof name, dev->link.rxText + 3);
    char code[kCommandMax + 1] = "";
    const char* data = nullptr;
    // The raw text such as "C12" is kept instead of the decoded counts, because it is compared
    // with the model codes below. Without an answer the code stays empty.
    if (KRM_Command(dev, "#PLr\n", "PLr", &data) == 0) UTL_CopyTextA(code, sizeof code, data);
    char fields[3][kCommandMax + 1] = {};
    static const char* const kQueries[3][2] = {{"#HWr\n", "HWr"}, {"#SWr\n", "SWr"}, {"#SNr\n", "SNr"}};
    // These three are optional: a query that fails leaves its field empty and the unit still
    // counts as identified.
    for (int i = 0; i < 3; ++i) {
        if (Exchange(dev, kQueries[i][0]) == 0 && std::strncmp(dev->link.rxText, kQueries[i][1], 3) == 0)
            UTL_CopyTextA(fields[i], sizeof fields[i], dev->link.rxText + 3);
    }
    const char* const items[4] = {name, fields[0], fields[1], fields[2]};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, items);
    // A null model pointer is the request to set the parameter as well, which KRM_Init relies on.
    // Three characters are compared, the length of the codes in the table, and a code found in no
    // row selects row 0.
    if (!model && HasParams(dev)) {
        uint32_t index = 0;
        for (uint32_t m = 0; m < KRM_MODEL_COUNT; ++m)
            if (std::strncmp(KRM_MODELS[m].code, code, 3) == 0) {
                index = m;
                break;
            }
        P(dev, KRM_MODEL).val.u = index;
    }
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

uint32_t KRM_Valve1Ports(const DeviceContext* dev) { return ModelOf(dev).valve1Ports; }
uint32_t KRM_Valve2Ports(const DeviceContext* dev) { return ModelOf(dev).valve2Ports; }

// The time in milliseconds that the volume takes at the set flow: 1 ml at 10 ml/min is 60000 * 1 /
// 10 = 6000. Zero means that no injection is possible, and KRM_AsInject refuses on it.
uint32_t KRM_InjectionDelay(const DeviceContext* dev) {
    if (!HasParams(dev)) return 0;
    const double flow = P(dev, KRM_FLOW).val.d;
    // Written as a negated comparison so that a value that is not a number also ends here, and a
    // zero flow never reaches the division. The test for at least 1 ms below works the same way.
    if (!(flow > 0)) return 0;
    const double ms = 60000.0 * P(dev, KRM_VOLUME).val.d / flow;
    if (!(ms >= 1) ) return 0;
    // Converting a double beyond the 32-bit range would be undefined, so the result is capped. The
    // largest volume at the smallest flow in the parameter rows, 6500 ml at 0.1 ml/min, gives
    // 3,900,000,000 ms and still fits.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

const wchar_t* KRM_StatusText(uint32_t status, bool injecting, wchar_t* buffer, int size) {
    // The mode sits in bits 4 to 7, so a status of 0x60 is mode 6; the low four bits play no part
    // in the text. "Injecting" is the driver's own knowledge, passed in by the caller, and shows
    // only when the unit reports mode 0. The buffer is used just for modes without a name, so the
    // result may or may not point to it.
    const uint32_t mode = (status >> 4) & 0xF;
    switch (mode) {
        case 6: return Text(L"User cal.");
        case 0: return injecting ? Text(L"Injecting") : Text(L"Ready");
        case 7: return Text(L"Init dev.");
        case 8: return Text(L"Factory cal.");
        default: std::swprintf(buffer, static_cast<size_t>(size), L"%u", mode); return buffer;
    }
}

// ---- Fraction collector ------------------------------------------------------------------

int KRM_FcStart(DeviceContext* dev, uint32_t vial) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The vial is only remembered here; the valve goes to port 1 and reaches the vial when
    // KRM_FcCollect is called. A vial past the last port leaves the earlier one in place.
    if (vial <= KRM_Valve2Ports(dev)) P(dev, KRM_VIALPOS).val.u = vial;
    P(dev, KRM_COLLECT).val.u = 0;
    return KRM_SetValve(dev, 2, 1);
}

// Switches between the remembered vial and port 1. Stopping a collection does not change the vial,
// so collecting again continues in the same one. A counter that has run past the last port also
// gives port 1.
int KRM_FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (collect) {
        P(dev, KRM_COLLECT).val.u = 1;
        const uint32_t vial = P(dev, KRM_VIALPOS).val.u;
        return KRM_SetValve(dev, 2, vial > KRM_Valve2Ports(dev) ? 1 : vial);
    }
    P(dev, KRM_COLLECT).val.u = 0;
    return KRM_SetValve(dev, 2, 1);
}

// Moves on by one vial, and turns the valve only while collecting. The counter stops one past the
// last port, which marks the vials as used up: on a C06 vial 6 becomes 7, the valve goes to port
// 1, and further calls keep both there.
int KRM_FcNext(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t ports = KRM_Valve2Ports(dev);
    const bool collecting = P(dev, KRM_COLLECT).val.u != 0;
    uint32_t& vial = P(dev, KRM_VIALPOS).val.u;
    if (vial > ports) return collecting ? KRM_SetValve(dev, 2, 1) : 0;
    ++vial;
    if (!collecting) return 0;
    return KRM_SetValve(dev, 2, vial > ports ? 1 : vial);
}

int KRM_FcStop(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    // With the counter at 1, a collect that comes without a new start directs the valve to port 1
    // and not to the last vial.
    P(dev, KRM_VIALPOS).val.u = 1;
    return KRM_SetValve(dev, 2, 1);
}

// ---- Autosampler -------------------------------------------------------------------------

int KRM_AsInfo(DeviceContext* dev, void* record) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (record) {
        // First and last vial. As with the collector, port 1 is the rest position, so a valve with
        // three ports offers vials 2 and 3.
        const uint32_t words[2] = {2, KRM_Valve1Ports(dev)};
        std::memcpy(record, words, sizeof words);
    }
    return 0;
}

// Reports 1 while an injection timer is pending and 0 otherwise. This comes from "State" and not
// from the valve, so a valve moved by hand does not read as an injection.
int KRM_AsState(DeviceContext* dev, void* record) {
    if (!HasParams(dev) || !record) return ERROR_INVALID_HANDLE;
    const uint32_t words[2] = {TimerState(dev).load() ? 1u : 0u, 0};
    std::memcpy(record, words, sizeof words);
    return 0;
}

// Turns valve 1 to the vial's port and starts the timer that brings it back. It returns 1 without
// traffic if the autosampler role is off, the delay is zero, or the vial is not between 2 and the
// last port of valve 1.
int KRM_AsInject(DeviceContext* dev, uint32_t vial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !P(dev, KRM_USE_AS).val.i) return 1;
    const uint32_t delay = KRM_InjectionDelay(dev);
    if (delay == 0 || vial <= 1 || vial > KRM_Valve1Ports(dev)) return 1;
    // The stop of an earlier injection must not cut this one short, so its timer goes before the
    // valve is turned.
    EndInjectionTimer(dev);
    const int r = KRM_SetValve(dev, 1, vial);
    // The loop fills for as long as the volume takes at the flow: a rule wait.
    const UINT id =
        timeSetEvent(DRV_Ms(delay), 50, InjectionTimerProc, reinterpret_cast<DWORD_PTR>(dev), TIME_ONESHOT);
    // The same id is kept twice: this copy lets the timer be killed even after it has fired, and
    // "State" tells whether an injection is running. If timeSetEvent fails, the id is 0 and both
    // read as no timer.
    LastTimer(dev).store(id);
    TimerState(dev).store(id);
    return r;
}

int KRM_AsStop(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !P(dev, KRM_USE_AS).val.i) return 1;
    // KRM_SetValve ends the timer too, but only after the unit has answered. Ending it here makes
    // the abort hold even when the link is down.
    EndInjectionTimer(dev);
    return KRM_SetValve(dev, 1, 1);
}

void KRM_SetInjectionHook(void (*hook)(DeviceContext* dev)) { g_injectionHook.store(hook); }

// ---- Registry row ------------------------------------------------------------------------

int KRM_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    // Only the fraction collector role is announced for the driver as a whole; the autosampler bit
    // belongs to a single device and is added by ApplyAutosampler.
    DOL_FillInfo(out, L"KORMEL", L"3.0", L"Mixing unit",
                 L"KORMEL is a mixing unit with two multi-way solenoid valves. It is controlled through RS232.",
                 DEVT_FRACTION, 0);
    return 1;
}

// These are defaults for a new device. Terminator 10 is the newline that also ends the commands.
// The 300 ms timeout suits short exchanges; KRM_Action replaces it during the unit's test.
constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 300,
                            .terminator = 10,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 19200},
                            .tcp = {.host = L"192.168.1.254", .port = 10001, .connectTimeout = 3500}};

// Sets up a new device in a fixed order: link and device defaults, storage, then the rows,
// suffixes and actions that are written into that storage, and last the operations.
int KRM_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_FRACTION, 255, 100, 500, 500);
    if (!DRV_AllocParams(dev, KRM_PARAM_COUNT) || !DRV_AllocActions(dev, 4)) return ERROR_OUTOFMEMORY;

    // The entries are separated by zero characters, and the literal's own terminator adds the
    // second zero that ends the list.
    static const wchar_t kOffOn[] = L"Off\0On\0";
    // The position in this list is what gets stored as "Model" and used as the index into
    // KRM_MODELS, so both have to be changed together.
    static const wchar_t kModels[] = L"KORMEL-C06\0KORMEL-C10\0KORMEL-C12\0KORMEL-D12\0KORMEL-D06\0";
    // A row's position is its parameter index, so the rows have to stay in the order of the KRM_
    // constants. The port limits start at 0xC04, that is 4 and 12, which leaves all the panel's
    // buttons usable until the unit has been asked.
    static const DRV_ParamRow kRows[] = {
        {L"Valve port", L"logic", L"", 0x88B, DVT_UINT, 0, 0, nullptr, 1, 0, 0},
        {L"Valve port", L"logic", L"", 0x88B, DVT_UINT, 0, 0, nullptr, 1, 0, 0},
        {L"Outputs", L"logic", L"", 0x388B, DVT_UINT, 0, 0, nullptr, 0, 0, 3},
        {L"Status", nullptr, nullptr, 0x805, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"Mark manual change", nullptr, nullptr, 0x3, DVT_BOOL, DPK_LIST, 0, kOffOn, 0, 0, 0},
        {L"Enable Online", nullptr, nullptr, 0x3, DVT_BOOL, DPK_LIST, 0, kOffOn, 0, 0, 0},
        {L"Model", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, kModels, 0, 0, 0},
        {L"t_portshi", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0xC04, 0, 0},
        {L"t_collect", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"t_vialpos", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"State", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"Use as autosampler", nullptr, nullptr, 0x3, DVT_BOOL, 0, 0, nullptr, 0, 0, 0},
        {L"Injection volume", L"volume", L"ml", 0x103003, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0.0, 6500.0},
        {L"Flow rate", L"flow", L"ml/min", 0x103003, DVT_DOUBLE, 0, 0, nullptr, 10.0, 0.1, 10000.0},
    };
    DRV_InitParams(dev, 0, kRows, KRM_PARAM_COUNT);
    // Both valves share one label, and the suffix tells them apart: RecordCaption builds "Valve
    // port 1:" and "Valve port 2:" from it.
    UTL_CopyTextW(P(dev, KRM_VALVE1).suf, 8, L" 1");
    UTL_CopyTextW(P(dev, KRM_VALVE2).suf, 8, L" 2");

    DEV_InitAction(&dev->actions[KRM_BEEP], L"Make a beep", 0);
    DEV_InitAction(&dev->actions[KRM_TEST], L"Make a test", 0);
    DEV_InitAction(&dev->actions[KRM_ABORT], L"Abort injection", 0);
    DEV_InitAction(&dev->actions[KRM_INJECT], L"Make an injection", 0);

    // The autosampler operations are left out on purpose: they follow a setting and are filled in
    // by the full validation.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = KRM_Info;
    ops.OpSearch = KRM_Search;
    ops.OpOpen = KRM_Open;
    ops.OpClose = KRM_Close;
    ops.OpIdentify = KRM_Identify;
    ops.OpValidate = KRM_Validate;
    ops.OpInit = KRM_Init;
    ops.OpDeinit = KRM_Deinit;
    ops.OpAction = KRM_Action;
    ops.OpRead = KRM_Read;
    ops.OpWrite = KRM_Write;
    ops.OpFcInfo = KRM_FcInfo;
    ops.OpFcStart = KRM_FcStart;
    ops.OpFcCollect = KRM_FcCollect;
    ops.OpFcNext = KRM_FcNext;
    ops.OpFcStop = KRM_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = KRM_ParamPageProc;
    ops.OpPanel = KRM_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel ------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Buttons of a valve have consecutive ids, so id - first + 1 is the port: 5118 on the page is port
// 3 of valve 2. A range has to leave room for the 4 or 12 buttons in kButtons. Controls tied to a
// parameter use the parameter index as their id.
constexpr int kPageValve1 = 5100;  // "A".."D"
constexpr int kPageValve2 = 5116;  // "1".."12"
constexpr int kPageOut = 5020;
constexpr int kPageTime = 5000;
constexpr int kPanelValve1 = 5100;
constexpr int kPanelValve2 = 5110;
constexpr int kPanelOut = 5200;
constexpr int kPanelOutEdit = 5012;
constexpr int kPanelStatus = 5014;
constexpr UINT kModelChanged = WM_USER + 83;
constexpr UINT kEnableAutosampler = WM_USER + 85;
constexpr UINT kShowTime = WM_USER + 86;
// The most ports a model can have for each valve. The page and the panel create that many buttons
// and disable the surplus, so changing the model creates no windows.
const int kButtons[2] = {4, 12};

DRV_PageSlot g_pageDevice;

// For a child window the menu argument carries the control id, hence the cast. Positions are in
// unscaled units; both dialogs scale their children once, after the last one has been created.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

void RecordCaption(const ParamRecord& rec, wchar_t* out, int size) {
    std::swprintf(out, static_cast<size_t>(size), L"%ls%ls:", TR_TranslateDevText(rec.label), rec.suf);
}

// On the panel the ampersand makes the letter or digit a keyboard shortcut. Ports 10 to 12 get
// none, because their first digit would repeat the shortcut of port 1.
std::wstring ButtonText(int valve, int i, bool panel) {
    wchar_t b[8];
    if (valve == 0) std::swprintf(b, 8, panel ? L"&%lc" : L"%lc", static_cast<wint_t>(L'A' + i));
    else std::swprintf(b, 8, panel && i < 9 ? L"&%d" : L"%d", i + 1);
    return b;
}

// The checked button of a valve, 1-based; 0 when none is.
uint32_t CheckedPort(HWND w, int first, int count) {
    for (int i = 0; i < count; ++i)
        if (IsDlgButtonChecked(w, first + i) == BST_CHECKED) return static_cast<uint32_t>(i + 1);
    return 0;
}

// The buttons are plain radio buttons that do not clear each other, so this loop does it. A port
// of 0 or above the count clears them all. Only buttons whose state differs are touched, which
// spares needless redrawing on each panel refresh.
void CheckPort(HWND w, int first, int count, uint32_t port) {
    for (int i = 0; i < count; ++i) {
        const UINT want = static_cast<uint32_t>(i + 1) == port ? BST_CHECKED : BST_UNCHECKED;
        if (IsDlgButtonChecked(w, first + i) != want) CheckDlgButton(w, first + i, want);
    }
}

bool EditNumber(HWND w, int id, double* out) {
    wchar_t b[64] = {};
    GetDlgItemTextW(w, id, b, 64);
    wchar_t* end = nullptr;
    *out = std::wcstod(b, &end);
    // When no number could be read, the end pointer still stands at the start; *out is then 0.
    // Text behind a number is ignored.
    return end != b;
}

// The same calculation as KRM_InjectionDelay, but in seconds and from the text being edited: 1 ml
// at 10 ml/min shows "(6.0 s)". The flow limits are those of the parameter row and also keep zero
// out of the division.
void ShowInjectionTime(HWND page) {
    double volume = 0, flow = 0;
    wchar_t text[64];
    if (EditNumber(page, KRM_VOLUME, &volume) && EditNumber(page, KRM_FLOW, &flow) && flow >= 0.1 && flow <= 10000)
        std::swprintf(text, 64, L"(%.1f s)", volume * 60 / flow);
    else
        std::swprintf(text, 64, L"(? s)");
    SetDlgItemTextW(page, kPageTime, text);
}

void ApplyPageModel(HWND page) {
    // The message gives a negative result when nothing is selected; the first model is used then.
    const LRESULT sel = SendDlgItemMessageW(page, KRM_MODEL, CB_GETCURSEL, 0, 0);
    const KrmModel& m = KRM_MODELS[sel >= 0 && sel < KRM_MODEL_COUNT ? sel : 0];
    const int firsts[2] = {kPageValve1, kPageValve2};
    const uint32_t ports[2] = {m.valve1Ports, m.valve2Ports};
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < kButtons[v]; ++i)
            EnableWindow(GetDlgItem(page, firsts[v] + i), static_cast<uint32_t>(i) < ports[v]);
        // A choice that the new model lacks would sit on a disabled button, so it goes back to
        // port 1. KRM_Validate instead takes the last port for a stored position out of range.
        if (CheckedPort(page, firsts[v], kButtons[v]) > ports[v]) CheckPort(page, firsts[v], kButtons[v], 1);
    }
}

void EnableAutosamplerControls(HWND page) {
    const BOOL on = IsDlgButtonChecked(page, KRM_USE_AS) == BST_CHECKED;
    for (int id : {static_cast<int>(KRM_VOLUME), static_cast<int>(KRM_FLOW), kPageTime}) EnableWindow(GetDlgItem(page, id), on);
}

// Forces the typed text into the two bits there are: empty or negative text gives 0, and 7 gives
// 3.
uint32_t OutputsEditValue(HWND w, int id) {
    double v = 0;
    if (!EditNumber(w, id, &v) || v < 0) return 0;
    return v > 3 ? 3u : static_cast<uint32_t>(v);
}

void SetOutputChecks(HWND w, int first, uint32_t value) {
    CheckDlgButton(w, first, (value & 1) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(w, first + 1, (value & 2) ? BST_CHECKED : BST_UNCHECKED);
}

void SetOutputsEdit(HWND w, int id, uint32_t value) {
    wchar_t b[16];
    std::swprintf(b, 16, L"%u", value);
    SetDlgItemTextW(w, id, b);
}

}  // namespace

// Edits settings only and sends nothing to the unit. The controls hold the user's changes until
// DUIM_READSETTINGS copies them into the records. The outputs are shown twice, as two boxes and as
// a number, and each follows the other.
INT_PTR KRM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_pageDevice, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!HasParams(dev)) return FALSE;
            TR_TranslateDialog(page);
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 1, 11, 4000);
            DUI_CreateParamControl(page, KRM_MODEL, dev, 0, nullptr, 0, 0);
            wchar_t caption[128];
            const int groupY[2] = {58, 102};
            const int firsts[2] = {kPageValve1, kPageValve2};
            for (int v = 0; v < 2; ++v) {
                RecordCaption(P(dev, KRM_VALVE1 + v), caption, 128);
                const int rows = v == 0 ? 2 : 3;
                Child(page, L"Button", caption, BS_GROUPBOX, 5010 + v, 15, groupY[v], 240, rows * 22);
                // Six buttons to a row: the eighth, with i = 7, lands in column 1 of row 1, at x =
                // 18 + 39 = 57.
                for (int i = 0; i < kButtons[v]; ++i)
                    Child(page, L"Button", ButtonText(v, i, false).c_str(), BS_RADIOBUTTON | WS_TABSTOP, firsts[v] + i,
                          18 + 39 * (i % 6), groupY[v] + 22 + 22 * (i / 6) - 4, 39, 20);
                CheckPort(page, firsts[v], kButtons[v], P(dev, KRM_VALVE1 + v).val.u);
            }
            RecordCaption(P(dev, KRM_OUTPUTS), caption, 128);
            Child(page, L"Button", caption, BS_GROUPBOX, 5011, 15, 168, 240, 44);
            Child(page, L"Button", L"1", BS_CHECKBOX | WS_TABSTOP, kPageOut, 18, 187, 39, 20);
            Child(page, L"Button", L"2", BS_CHECKBOX | WS_TABSTOP, kPageOut + 1, 57, 187, 39, 20);
            HWND out = Child(page, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_RIGHT, KRM_OUTPUTS, 144, 190, 108, 20);
            DUI_SetupNumberEdit(out, &P(dev, KRM_OUTPUTS));
            SetOutputsEdit(page, KRM_OUTPUTS, P(dev, KRM_OUTPUTS).val.u);
            SetOutputChecks(page, kPageOut, P(dev, KRM_OUTPUTS).val.u);
            DUI_CreateParamControl(page, KRM_MARK, dev, 0, nullptr, 0, 9);
            DUI_CreateParamControl(page, KRM_ONLINE, dev, 0, nullptr, 0, 10);
            DUI_CreateGroupBox(page, Text(L"Autosampler parameters"), 1, 0, 1, 4, 4025);
            DUI_CreateParamControl(page, KRM_USE_AS, dev, DUC_CHECK, nullptr, 1, 0);
            DUI_CreateParamControl(page, KRM_VOLUME, dev, 0, nullptr, 1, 1);
            DUI_CreateParamControl(page, KRM_FLOW, dev, 0, nullptr, 1, 2);
            Child(page, L"Static", L"", 0, kPageTime, 427, 102, 80, 20);
            DUI_ShowSettings(page, dev);
            // The dependent controls are brought in line only after the stored values are on show,
            // as they read the model, the check box and the two numbers from the controls.
            SendMessageW(page, kModelChanged, 0, 0);
            SendMessageW(page, kEnableAutosampler, 0, 0);
            SendMessageW(page, kShowTime, 0, 0);
            // Has to come after the last control has been created, or the later ones would keep
            // their unscaled size.
            UTL_ScaleChildrenToDpi(page);
            return FALSE;
        }
        case kModelChanged: ApplyPageModel(page); return TRUE;
        case kEnableAutosampler: EnableAutosamplerControls(page); return TRUE;
        case kShowTime: ShowInjectionTime(page); return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id >= kPageValve1 && id < kPageValve1 + 4) {
                CheckPort(page, kPageValve1, 4, static_cast<uint32_t>(id - kPageValve1 + 1));
                return TRUE;
            }
            if (id >= kPageValve2 && id < kPageValve2 + 12) {
                CheckPort(page, kPageValve2, 12, static_cast<uint32_t>(id - kPageValve2 + 1));
                return TRUE;
            }
            if (id == kPageOut || id == kPageOut + 1) {
                // A plain check box does not change by itself when clicked, so it is toggled here;
                // the number is then rebuilt from both boxes.
                CheckDlgButton(page, id, IsDlgButtonChecked(page, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
                const uint32_t v = (IsDlgButtonChecked(page, kPageOut) == BST_CHECKED ? 1u : 0u) |
                                   (IsDlgButtonChecked(page, kPageOut + 1) == BST_CHECKED ? 2u : 0u);
                SetOutputsEdit(page, KRM_OUTPUTS, v);
                return TRUE;
            }
            // The boxes follow the number when the field is left, not at each keystroke, so a
            // half-typed value does not flip them.
            if (id == KRM_OUTPUTS && code == EN_KILLFOCUS) {
                SetOutputChecks(page, kPageOut, OutputsEditValue(page, KRM_OUTPUTS));
                return TRUE;
            }
            if ((id == KRM_VOLUME || id == KRM_FLOW) && code == EN_CHANGE) {
                ShowInjectionTime(page);
                return TRUE;
            }
            if (id == KRM_MODEL && code == CBN_SELCHANGE) {
                ApplyPageModel(page);
                return TRUE;
            }
            if (id == KRM_USE_AS) {
                // The shared handler runs first, so that the enabling below follows the check
                // state it leaves behind.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                EnableAutosamplerControls(page);
                return r;
            }
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        }
        case DUIM_READSETTINGS:
            if (!HasParams(dev)) return TRUE;
            DUI_ReadParamValue(page, KRM_MODEL, dev);
            // No checked button gives 0, which is not a port; the stored position is then kept.
            if (const uint32_t p = CheckedPort(page, kPageValve1, 4)) P(dev, KRM_VALVE1).val.u = p;
            if (const uint32_t p = CheckedPort(page, kPageValve2, 12)) P(dev, KRM_VALVE2).val.u = p;
            P(dev, KRM_OUTPUTS).val.u = OutputsEditValue(page, KRM_OUTPUTS);
            for (int index : {KRM_MARK, KRM_ONLINE, KRM_USE_AS, KRM_VOLUME, KRM_FLOW}) DUI_ReadParamValue(page, index, dev);
            return TRUE;
        case DUIM_SHOWSETTINGS:
            if (!HasParams(dev)) return TRUE;
            DUI_ShowParamValue(page, KRM_MODEL, dev);
            // Which buttons may be used depends on the model just put into the list, so this
            // follows it.
            ApplyPageModel(page);
            SetOutputsEdit(page, KRM_OUTPUTS, P(dev, KRM_OUTPUTS).val.u);
            SetOutputChecks(page, kPageOut, P(dev, KRM_OUTPUTS).val.u);
            return TRUE;
        case DUIM_SETUPLEVEL: EnableWindow(GetDlgItem(page, KRM_MODEL), wParam != 0); return TRUE;
        case WM_DESTROY:
            // The parameter controls and the number field were prepared by the shared page code
            // and are released through it. The plain child windows go with the page.
            if (HasParams(dev))
                for (int index : {KRM_MODEL, KRM_OUTPUTS, KRM_MARK, KRM_ONLINE, KRM_USE_AS, KRM_VOLUME, KRM_FLOW})
                    DUI_ReleaseParamControl(page, index, dev);
            return FALSE;
        default: return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
}

namespace {

// Goes by the limits the unit itself reported, not by the model setting. With 0x603, the fourth
// button of valve 1 and the last six of valve 2 are disabled. It never enables a button, so it has
// to run after anything that enables the controls.
void EnablePanelValves(HWND panel, DeviceContext* dev) {
    const uint32_t limits = P(dev, KRM_PORTSHI).val.u;
    const uint32_t ports[2] = {limits & 0xFF, (limits >> 8) & 0xFF};
    const int firsts[2] = {kPanelValve1, kPanelValve2};
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < kButtons[v]; ++i)
            if (static_cast<uint32_t>(i) >= ports[v]) EnableWindow(GetDlgItem(panel, firsts[v] + i), FALSE);
}

// The exchanges are posted to the device, so the window does not wait for the line. The read
// behind the write brings back the unit's real state, which also corrects the display when the
// write was refused.
void PostPanelWrite(HWND panel, DeviceContext* dev, int index, uint32_t value) {
    ParamValue v{};
    v.u = value;
    DEV_PostWrite(dev, KRM_Write, index, &v, GetParent(panel), WM_USER + 6);
    DEV_PostRead(dev, KRM_Read, index, panel, DUIM_UPDATECONTROL);
}

}  // namespace

// Shows the unit's live state and turns clicks into posted writes, reads and actions. The device
// pointer lives in the window's user data and is null before WM_INITDIALOG has stored it; the
// HasParams checks cover messages that arrive earlier. Cases that break out go on to the shared
// panel handler at the end.
INT_PTR KRM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasParams(dev)) return FALSE;
            Child(panel, L"Button", Text(L"Adjustable parameters"), BS_GROUPBOX, 101, 8, 3, 288, 184);
            wchar_t caption[128];
            const int groupY[2] = {25, 69};
            const int firsts[2] = {kPanelValve1, kPanelValve2};
            static const int kX[6] = {18, 62, 107, 152, 196, 241};
            for (int v = 0; v < 2; ++v) {
                RecordCaption(P(dev, KRM_VALVE1 + v), caption, 128);
                Child(panel, L"Button", caption, BS_GROUPBOX, 5000 + v, 13, groupY[v], 278, v == 0 ? 44 : 66);
                for (int i = 0; i < kButtons[v]; ++i)
                    Child(panel, L"Button", ButtonText(v, i, true).c_str(), BS_RADIOBUTTON | WS_TABSTOP,
                          firsts[v] + i, kX[i % 6], groupY[v] + 18 + 22 * (i / 6), 44, 20);
                CheckPort(panel, firsts[v], kButtons[v], P(dev, KRM_VALVE1 + v).val.u);
            }
            EnablePanelValves(panel, dev);
            RecordCaption(P(dev, KRM_OUTPUTS), caption, 128);
            Child(panel, L"Button", caption, BS_GROUPBOX, 5011, 13, 135, 278, 44);
            const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
            for (int i = 0; i < 2; ++i) {
                HWND box = Child(panel, L"Button", i ? L"2" : L"1", BS_CHECKBOX | WS_TABSTOP, kPanelOut + i,
                                 i ? 62 : 18, 156, 44, 20);
                SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            }
            HWND edit = Child(panel, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_RIGHT, kPanelOutEdit, 194, 152, 88, 20);
            DUI_SetupNumberEdit(edit, &P(dev, KRM_OUTPUTS));
            SetOutputsEdit(panel, kPanelOutEdit, P(dev, KRM_OUTPUTS).val.u);
            SetOutputChecks(panel, kPanelOut, P(dev, KRM_OUTPUTS).val.u);
            Child(panel, L"Button", Text(L"Status parameters"), BS_GROUPBOX, 102, 308, 3, 228, 96);
            RecordCaption(P(dev, KRM_STATUS), caption, 128);
            Child(panel, L"Static", caption, 0, 5013, 318, 25, 118, 20);
            HWND status = Child(panel, L"Edit", L"", WS_BORDER, kPanelStatus, 439, 25, 88, 20);
            UTL_SetReadOnlyEdit(status);
            SetPropW(status, L"EMPHASIS", reinterpret_cast<HANDLE>(1));
            if (dev->actions && dev->actionCount) {
                Child(panel, L"Button", Text(L"Make operation"), BS_GROUPBOX, 104, 308, 113, 228, 74);
                HWND list = Child(panel, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 5017, 318, 134,
                                  208, 120);
                DUI_FillActionCombo(list, dev, 0);
                Child(panel, L"Button", Text(L"Set"), BS_PUSHBUTTON | WS_TABSTOP, 5018, 466, 161, 60, 22);
            }
            UTL_ScaleChildrenToDpi(panel);
            // Fills the controls from the stored records before the first timer read. The loop
            // relies on the valves, outputs and status having consecutive indices.
            for (int index = KRM_VALVE1; index <= KRM_STATUS; ++index)
                SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                             static_cast<LPARAM>(P(dev, index).status));
            dev->panelTicks = 0;
            return FALSE;
        }
        case WM_COMMAND: {
            if (!HasParams(dev)) break;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            const int firsts[2] = {kPanelValve1, kPanelValve2};
            for (int v = 0; v < 2; ++v)
                if (id >= firsts[v] && id < firsts[v] + kButtons[v]) {
                    const uint32_t port = static_cast<uint32_t>(id - firsts[v] + 1);
                    // A manual change is marked only when the port differs from the last known
                    // one. A click on the current port still sends the command.
                    if (P(dev, KRM_MARK).val.i && port != P(dev, KRM_VALVE1 + v).val.u)
                        DEV_NotifyDeviceMark(dev, CLK_NowMs(), nullptr);
                    PostPanelWrite(panel, dev, KRM_VALVE1 + v, port);
                    return TRUE;
                }
            if (id == kPanelOut || id == kPanelOut + 1) {
                // The new value is the number in the edit field with the clicked bit flipped: 1
                // and a click on "2" give 1 ^ 2 = 3. The box itself is not toggled here; it is
                // redrawn when the read has come back.
                PostPanelWrite(panel, dev, KRM_OUTPUTS,
                               OutputsEditValue(panel, kPanelOutEdit) ^ (id == kPanelOut ? 1u : 2u));
                return TRUE;
            }
            if (id == kPanelOutEdit && code == EN_KILLFOCUS) {
                PostPanelWrite(panel, dev, KRM_OUTPUTS, OutputsEditValue(panel, kPanelOutEdit));
                return TRUE;
            }
            if (id == 5018) {
                const LRESULT sel = SendDlgItemMessageW(panel, 5017, CB_GETCURSEL, 0, 0);
                // The list position is passed on as the action index, so the list has to keep the
                // order of the device's actions. With nothing selected nothing is sent.
                if (sel >= 0) DEV_PostAction(dev, KRM_Action, static_cast<int>(sel), GetParent(panel), WM_USER + 6);
                return TRUE;
            }
            break;
        }
        case WM_TIMER: {
            if (!HasParams(dev)) break;
            // Spreads the reads over ten ticks: valve 1 at tick 0, valve 2 at 2, outputs at 4 and
            // status at 8. The free ticks leave the line open for commands.
            static const int kRead[10] = {KRM_VALVE1, -1, KRM_VALVE2, -1, KRM_OUTPUTS, -1, -1, -1, KRM_STATUS, -1};
            // The remainder of a negative number is negative in C++, so ten is added before the
            // second one: -3 becomes 7. The index thus stays within the table whatever the counter
            // holds.
            const int index = kRead[((dev->panelTicks % 10) + 10) % 10];
            if (index >= 0) DEV_PostRead(dev, KRM_Read, index, panel, DUIM_UPDATECONTROL);
            ++dev->panelTicks;
            return TRUE;
        }
        case DUIM_UPDATECONTROL: {
            if (!HasParams(dev)) break;
            const int index = static_cast<int>(wParam);
            if (index == KRM_VALVE1 || index == KRM_VALVE2) {
                // Indexing kButtons by the parameter works because the two valves are parameters 0
                // and 1.
                CheckPort(panel, index == KRM_VALVE1 ? kPanelValve1 : kPanelValve2, kButtons[index], P(dev, index).val.u);
                return TRUE;
            }
            if (index == KRM_OUTPUTS) {
                HWND edit = GetDlgItem(panel, kPanelOutEdit);
                DUI_SetControlStatus(edit, static_cast<uint32_t>(lParam));
                // A refresh must not overwrite what the user is typing, so the number is left
                // alone while the field has the focus.
                if (GetFocus() != edit) SetOutputsEdit(panel, kPanelOutEdit, P(dev, KRM_OUTPUTS).val.u);
                SetOutputChecks(panel, kPanelOut, P(dev, KRM_OUTPUTS).val.u);
                return TRUE;
            }
            if (index == KRM_STATUS) {
                HWND text = GetDlgItem(panel, kPanelStatus);
                DUI_SetControlStatus(text, static_cast<uint32_t>(lParam));
                wchar_t buffer[16], now[64] = {};
                // The unit's mode and the driver's own timer are combined here. The text is set
                // only when it differs from the one on show, which avoids flicker at each status
                // read.
                const wchar_t* want = KRM_StatusText(P(dev, KRM_STATUS).val.u, TimerState(dev).load() != 0, buffer, 16);
                GetWindowTextW(text, now, 64);
                if (std::wcscmp(now, want) != 0) SetWindowTextW(text, want);
                return TRUE;
            }
            break;
        }
        case OCM_ENABLE: {
            // "Enable Online" keeps the panel usable by turning a request to disable it into one
            // to enable it. The shared handler may enable the surplus valve buttons too, so they
            // are disabled again right after it.
            const LRESULT r = DUI_PanelProc(panel, message, HasParams(dev) && P(dev, KRM_ONLINE).val.i ? 1 : wParam,
                                            lParam, dev);
            if (HasParams(dev)) EnablePanelValves(panel, dev);
            return r;
        }
        case WM_DESTROY: {
            // A window gets this message before its children are destroyed, so the status field
            // still exists here. A property set with SetPropW has to be removed before its window
            // goes.
            if (HWND status = GetDlgItem(panel, kPanelStatus)) {
                UTL_ClearReadOnlyEdit(status);
                RemovePropW(status, L"EMPHASIS");
            }
            break;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
