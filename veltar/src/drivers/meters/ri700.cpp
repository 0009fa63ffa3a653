// The RI-700II and RI-700LA refractive-index detectors on their slash
// commands: a query's reply repeats it without the slash, then 't' and the
// value; a setting's reply is "OK_" and the command. The line is serial or
// the serial port of the maker's network module, found by its LAN search.
#include "drivers/meters/ri700.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"RI-700II", .name = L"RI-700series", .version = L"1.8",
                              .title = L"Refractive Index Detector",
                              .description = L"RI-700II and RI-700LA are refractive index detectors.",
                              .maker = L"Japan Analytical Industry Co., Ltd.", .typeMask = DEVT_DETECTOR,
                              .flags = 1};

// 38400 8N1, or the module's TCP port.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 300,
                            .retries = 0,
                            .terminator = 10,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 38400},
                            .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500, .flags = 0x5}};

// Each list is a run of NUL-ended texts closed by an empty one; the literal's own final NUL
// supplies that second terminator. A text's position is the value stored in the record, so Off and
// On must stay at 0 and 1, the digits the detector sends and takes.
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kPolarities[] = L"Negative\0Positive\0";
const wchar_t kDisabledEnabled[] = L"Disabled\0Enabled\0";
// RI700_Prepare and RI700_Deinit test these positions as numbers: 0 leaves the heater alone, 1
// switches it on and 2 switches it off. Reordering the texts would change what a stored setting
// does.
const wchar_t kHeatStates[] = L"Don't change\0Heat\0Do not heat\0";
constexpr uint32_t kEmphasis = 1;

// A row's position is its Ri700Param number. The two empty rows hold places 2 and 5, which the
// enumeration skips; removing one would shift each later row away from its index.
const DRV_ParamRow kParams[RI700_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT},
    {.name = L"Heat", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL,
     .guit = DPK_SWITCH, .style = kEmphasis, .texts = kOffOn},
    {},
    {.name = L"Polarity", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD,
     .type = DVT_UINT, .guit = DPK_LIST, .texts = kPolarities, .value = 1},
    {.name = L"Purge", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .texts = kOffOn},
    {},
    {.name = L"Autozero at injection", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kDisabledEnabled},
    {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT, .style = kEmphasis},
    {.name = L"Error", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Ref. index", .quantity = L"voltage", .unit = L"mV",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE,
     .style = kEmphasis},
    {.name = L"Initial heat state", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kHeatStates, .value = 1},
    {.name = L"Final heat state", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kHeatStates},
};

const wchar_t* const kActionNames[] = {L"Set autozero"};

// No bounds check: the caller must have built parameter records and pass an Ri700Param value.
// Read, Write and the lifecycle functions test DRV_HasParams before they get here.
ParamRecord& Rec(DeviceContext* dev, int index) { return dev->params[index]; }

// One exchange: the command and CR out (pending input discarded), the reply
// up to LF in. The reply text stays in the link's reply buffer.
int Exchange(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf) return ERROR_INVALID_HANDLE;
    // A command longer than the buffer would be cut, not overrun. The callers' commands are a few
    // characters long, and CR is added here, so they pass the bare text.
    PLT_snprintf(link->txBuf, link->txSize, "%s\r", command);
    return COM_QueryText(link);
}

// A missing receive buffer reads as an empty reply, so the prefix tests below fail in the ordinary
// way instead of following a null pointer.
const char* Reply(const DeviceContext* dev) { return dev->link.rxBuf ? dev->link.rxBuf : ""; }

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A switch or list read: "x?t1" or "x?t0".
int ReadFlag(DeviceContext* dev, int index, const char* command) {
    ParamRecord& rec = Rec(dev, index);
    // The record is stamped with the middle of the exchange, the best guess at when the detector
    // took the reading: sent at 1000 ms and answered at 1040 ms gives 1020. The stamp moves even
    // when the exchange fails, while value and status then keep what they had.
    const double t0 = CLK_NowMs();
    int r = Exchange(dev, command);
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (r) return r;
    char prefix[8];
    // Skipping the slash and adding 't' turns "/t?" into "t?t", the head the reply must carry
    // before its digit.
    PLT_snprintf(prefix, sizeof prefix, "%st", command + 1);
    uint32_t flag = 0;
    r = RI700_FlagReply(Reply(dev), prefix, &flag);
    if (r == 0) DRV_PutWord(&rec, flag);
    DRV_PutStatus(&rec, uint32_t(r));
    return r;
}

// A setting: "/x1" or "/x0" confirmed by "OK_x1" or "OK_x0"; the record
// takes the state the reply confirms.
int SetFlag(DeviceContext* dev, int index, char letter, int value) {
    char command[16];
    // The value goes out as given, so callers reduce switches to 0 or 1 first. Another number
    // would be sent, but its confirmation would fail the flag test and leave the record alone.
    PLT_snprintf(command, sizeof command, "/%c%d", letter, value);
    const int r = Exchange(dev, command);
    if (r) return r;
    char prefix[8];
    PLT_snprintf(prefix, sizeof prefix, "OK_%c", letter);
    uint32_t flag = 0;
    // The confirmation has the same shape as a switch reply, so the same parser serves: for "/t1"
    // the prefix is "OK_t" and the digit behind it is the state stored.
    if (RI700_FlagReply(Reply(dev), prefix, &flag)) return DRV_UNEXPECTED;
    Rec(dev, index).val.u = flag;
    return 0;
}

}  // namespace

int RI700_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// A reply's value ends at its line end: a flag or number with anything else
// before it is garbled.
int RI700_FlagReply(const char* reply, const char* prefix, uint32_t* flag) {
    const size_t n = std::strlen(prefix);
    // The tests run in this order so that nothing past the terminator is read: reply[n] exists
    // once the prefix matched, and reply[n + 1] once reply[n] was a digit. The rest must be CR and
    // LF alone, so "t?t1\r\n" passes and "t?t12\r\n" fails on the '2'.
    if (!StartsWith(reply, prefix) || (reply[n] != '1' && reply[n] != '0') || std::strspn(reply + n + 1, "\r\n") !=
                                                                                   std::strlen(reply + n + 1))
        return DRV_UNEXPECTED;
    *flag = reply[n] == '1' ? 1 : 0;
    return 0;
}

int RI700_ValueReply(const char* reply, const char* prefix, long* value) {
    if (!StartsWith(reply, prefix)) return DRV_UNEXPECTED;
    const char* number = reply + std::strlen(prefix);
    // The number ends at the first CR or LF, or at the terminator. "is?t-12345\r\n" gives -12345,
    // while a second line after the line end makes the whole reply unexpected.
    const char* end = number + std::strcspn(number, "\r\n");
    long long v = 0;
    // The limits are those of 32 bits, so the later cast to long loses nothing even where long is
    // 32 bits wide. The caller's value is written only after both tests passed.
    if (DRV_ReadWholeDecimal(number, end, INT32_MIN, INT32_MAX, &v) || std::strspn(end, "\r\n") != std::strlen(end))
        return DRV_UNEXPECTED;
    *value = static_cast<long>(v);
    return 0;
}

// Use the returned pointer, not the buffer: the named codes return literals and leave the buffer
// untouched.
const wchar_t* RI700_ErrorText(uint32_t code, wchar_t* buffer, size_t size) {
    if (code == 0) return L"None";
    if (code == 1) return L"Signal over";
    if (code == 2) return L"Temp. cont";
    PLT_snwprintf(buffer, size, L"%d", int(code));
    return buffer;
}

int RI700_Search(DeviceContext* dev, ItemList* list) {
    return DLA_FindModules(dev, list, L"RI-700*", 0, "WEXAR7");
}

int RI700_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int RI700_Close(DeviceContext* dev) {
    if (dev) COM_Close(&dev->link);
    return 0;
}

int RI700_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = Rec(dev, RI700_REF_INDEX);
    int r = 0;
    // Mode 1 asks the detector; any other mode hands out the record's last value and time without
    // traffic and returns 0.
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        r = Exchange(dev, "/is?");
        DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
        if (r == 0) {
            long thousandths = 0;
            r = RI700_ValueReply(Reply(dev), "is?t", &thousandths);
            // The reply counts in thousandths of a millivolt: "is?t12345" becomes 12.345 mV,
            // matching the three decimals of the record.
            if (r == 0) DRV_PutValue(&rec, double(thousandths) * 0.001);
            DRV_PutStatus(&rec, uint32_t(r));
        }
    }
    // The outputs are filled after a failure too, with the previous value, so the result decides
    // whether the reading is new. Either pointer may be null, as RI700_Read passes them.
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return r;
}

// The letters are those the setters send: 't' for heat, 'a' for purge, 'p' for polarity. Query and
// setting of one record must keep the same letter.
int RI700_ReadHeat(DeviceContext* dev) { return ReadFlag(dev, RI700_HEAT, "/t?"); }
int RI700_ReadPurge(DeviceContext* dev) { return ReadFlag(dev, RI700_PURGE, "/a?"); }
int RI700_ReadPolarity(DeviceContext* dev) { return ReadFlag(dev, RI700_POLARITY, "/p?"); }

// One exchange feeds two records: Error takes the code and Status takes 0 or 1 from it, both with
// the same time. "es?t2" gives Error 2 and Status 1; "es?t0" clears both.
int RI700_ReadError(DeviceContext* dev) {
    const double t0 = CLK_NowMs();
    int r = Exchange(dev, "/es?");
    const double t = (t0 + CLK_NowMs()) / 2;
    DRV_PutTime(&Rec(dev, RI700_ERROR), t);
    DRV_PutTime(&Rec(dev, RI700_STATUS), t);
    if (r) return r;
    long code = 0;
    r = RI700_ValueReply(Reply(dev), "es?t", &code);
    if (r == 0 && code < 0) r = DRV_UNEXPECTED;  // no code the record can hold
    if (r == 0) {
        DRV_PutWord(&Rec(dev, RI700_ERROR), uint32_t(code));
        DRV_PutWord(&Rec(dev, RI700_STATUS), code ? 1 : 0);
    }
    DRV_PutStatus(&Rec(dev, RI700_ERROR), uint32_t(r));
    DRV_PutStatus(&Rec(dev, RI700_STATUS), uint32_t(r));
    return r;
}

// Any nonzero argument becomes 1, because the number is printed into the command as it stands.
int RI700_SetHeat(DeviceContext* dev, int on) { return SetFlag(dev, RI700_HEAT, 't', on ? 1 : 0); }
int RI700_SetPurge(DeviceContext* dev, int on) { return SetFlag(dev, RI700_PURGE, 'a', on ? 1 : 0); }
int RI700_SetPolarity(DeviceContext* dev, int value) { return SetFlag(dev, RI700_POLARITY, 'p', value); }

int RI700_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = Exchange(dev, "/zs");
    if (r) return r;
    return StartsWith(Reply(dev), "OK_zs") ? 0 : DRV_UNEXPECTED;
}

// The action number sits in the low 16 bits. Number 0 is the autozero, the one entry of
// kActionNames; other numbers do nothing and count as success.
int RI700_Action(DeviceContext* dev, int index) {
    return (index & 0xFFFF) == 0 ? RI700_Autozero(dev) : 0;
}

// Returns 1 for records without a query of their own. Status is one of these, since reading Error
// refreshes it.
int RI700_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case RI700_HEAT:
            return RI700_ReadHeat(dev);
        case RI700_POLARITY:
            return RI700_ReadPolarity(dev);
        case RI700_PURGE:
            return RI700_ReadPurge(dev);
        case RI700_ERROR:
            return RI700_ReadError(dev);
        case RI700_REF_INDEX:
            return RI700_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        default:
            return 1;
    }
}

int RI700_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case RI700_HEAT:
            return RI700_SetHeat(dev, value->u != 0);
        case RI700_POLARITY:
            return RI700_SetPolarity(dev, int(value->u));
        case RI700_PURGE:
            return RI700_SetPurge(dev, value->u != 0);
        default:
            return 1;
    }
}

int RI700_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The outcome of this first exchange is dropped; the second one decides whether a detector is
    // there, so a reply spoilt by earlier traffic on the line does no harm.
    Exchange(dev, "/is?");
    if (Exchange(dev, "/is?") != 0 || !StartsWith(Reply(dev), "is?t")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The model preset here stays when the identity query fails or is too short. A detector that
    // answers "/is?" is therefore still accepted, just without the other three fields.
    char fields[4][16] = {"RI-700II", "", "", ""};
    const char* out[4] = {fields[0], nullptr, nullptr, nullptr};
    // The identity's length leaves out the line's CR LF: an identity one
    // character short would otherwise give a serial number ending in CR.
    if (Exchange(dev, "/dtid?") == 0 && StartsWith(Reply(dev), "dtid?tRI") &&
        std::strcspn(Reply(dev) + 6, "\r\n") > 12) {
        const char* text = Reply(dev) + 6;
        // The widths add up to 13, which the length test above guarantees. "RI700AB123456" splits
        // into "RI700", "AB", "123" and "456".
        static const int kWidths[4] = {5, 2, 3, 3};
        // The offset is advanced before the index, so it grows by the width of the field just
        // copied; swapping the two steps would misplace each later field and read past kWidths.
        for (int i = 0, at = 0; i < 4; at += kWidths[i], ++i) {
            std::memcpy(fields[i], text + at, size_t(kWidths[i]));
            fields[i][kWidths[i]] = 0;
            out[i] = fields[i];
        }
    }
    DRV_SetIdentity(dev, out, model, second, firmware, serial);
    return 1;
}

int RI700_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Compared with 1 and not with 0, because the identification returns 1 for found, 0 for not
    // found and an error code for a null device.
    if (RI700_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int RI700_Prepare(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_Prepare(dev, 3, progress);
    const uint32_t initial = Rec(dev, RI700_INITIAL_HEAT).val.u;
    if (initial != 0) {
        ParamValue v{};
        // By the list kHeatStates, 1 means heat and the remaining choice, 2, means do not heat.
        // The write is posted with RI700_Write as its handler, so it takes the same path as a
        // user's change of the Heat record.
        v.u = initial == 1 ? 1 : 0;
        DEV_PostWriteEx(dev, RI700_Write, RI700_HEAT, &v, nullptr, 0, 3);
    }
    return 0;
}

int RI700_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    const uint32_t final = Rec(dev, RI700_FINAL_HEAT).val.u;
    if (final != 0) {
        DEV_SetProgress(50, DRV_Text(L"Setting heat"), progress);
        // Called directly, unlike the posted write of RI700_Prepare. Its result is dropped: a
        // detector that no longer answers does not make the shutdown fail.
        RI700_SetHeat(dev, final == 1);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int RI700_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 100, 500);
    // Records come before actions and operations. If either build fails, the function returns
    // before the operation table is filled, so the caller must not use the device after a nonzero
    // result.
    if (DRV_BuildParams(dev, kParams, RI700_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 1)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = RI700_Info;
    ops.OpSearch = RI700_Search;
    ops.OpOpen = RI700_Open;
    ops.OpClose = RI700_Close;
    ops.OpIdentify = RI700_Identify;
    ops.OpInit = RI700_Init;
    ops.OpDeinit = RI700_Deinit;
    ops.OpPrepare = RI700_Prepare;
    ops.OpAction = RI700_Action;
    ops.OpRead = RI700_Read;
    ops.OpWrite = RI700_Write;
    ops.OpAutozero = RI700_Autozero;
    ops.OpGetSignal = RI700_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = RI700_ParamPageProc;
    ops.OpStartStopPage = RI700_StartStopPageProc;
    ops.OpPanel = RI700_PanelProc;
#endif
    return 0;
}
