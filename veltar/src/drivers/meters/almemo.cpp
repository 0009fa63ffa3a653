// The ALMEMO 2490-2 and 2190-2 digital thermometers. One "s" exchange gives
// both channels, so the measurement timer's call for whichever enabled
// signal comes first makes it, and the other signal takes what it left.
#include "drivers/meters/almemo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Reads two temperatures and two sensor texts from a serial thermometer with short text commands,
// removes the echo from each reply and stores what it finds in the records. Init has to run before
// measuring: it identifies the model and notes in T_FIRSTSIGNAL the first enabled signal.
// ALMEMO_GetSignal and ALMEMO_ReadSensorInfo compare their channel with that number; the one that
// matches does the exchange and fills both channels' records, the other only answers from its
// record. The A and B records must stay next to each other, since the loops reach B as A + 1.
enum Param { MODEL = 0, TEMP_A, TEMP_B, INFO_A, INFO_B, T_FIRSTSIGNAL, T_ALL = 10, PARAM_COUNT };

constexpr DeviceInfo kInfo = {.id = L"ALMEMO2490", .name = L"ALMEMO", .version = L"2.7",
                              .title = L"Digital thermometer",
                              .description = L"Support models: ALMEMO 2490-2, ALMEMO 2190-2.", .maker = L"Ahlborn",
                              .typeMask = DEVT_THERMOMETER};
// Replies end with character 3 (ETX). ALMEMO_ValueAfter counts it as a line end too, so it can't
// become part of a number.
constexpr DRV_Link kLink = {.timeout = 2000, .terminator = 3, .logStyle = COMLOG_TEXT,
                            .serial = {.moreBauds = {19200, 38400, 57600}}};

// Size of a sensor text including its closing zero. On Windows, where wchar_t has 2 bytes, the row
// asks for 256 bytes, which hold 127 characters.
constexpr size_t kInfoChars = 128;
const wchar_t kNoInfo[] = L"--- no info ---";
// Rows stand at their Param numbers. The four empty ones fill 6 to 9 so that t_all lands on T_ALL
// = 10; dropping one would shift it. The order of the Model texts must match the kind that
// ALMEMO_Identify stores: 0 for A2490, 1 for A2190.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_LIST, .texts = L"A2490-2\0A2190-2\0"},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1, .suffix = L" A"},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_SIGNAL | DPF_SIGNALOFF | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1, .suffix = L" B"},
    {.name = L"Sensor info", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_TEXT, .texts = kNoInfo,
     .suffix = L" A", .textBytes = kInfoChars * sizeof(wchar_t)},
    {.name = L"Sensor info", .flags = DPF_RECORDED, .type = DVT_TEXT, .texts = kNoInfo, .suffix = L" B",
     .textBytes = kInfoChars * sizeof(wchar_t)},
    {.name = L"t_firstsignal", .type = DVT_UINT},
    {},
    {},
    {},
    {},
    {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = 8},
};

constexpr size_t kLongReply = 1000;

int NoAction(DeviceContext*, int) { return 0; }
// Answers 1, as ALMEMO_Read does for an index it doesn't know: no record here can be written to
// the instrument.
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }
int AlwaysValid(DeviceContext*, int) { return 1; }

// Leaves the reply in link->rxText, where the next exchange overwrites it, so callers must use or
// copy it first. The echo is removed only after a successful exchange.
int Exchange(CommLink* link, const char* command) {
    std::snprintf(link->txText, sizeof link->txText, "%s", command);
    const int r = COM_TransactRetry(link);
    if (r == 0) ALMEMO_StripEcho(link->rxText, command);
    return r;
}

// Into reply (kLongReply bytes): first, then second when given.
int CommandInto(CommLink* link, const char* first, const char* second, char* reply) {
    // Both replies go into the same buffer, so on 0 it holds the last command's reply. The first
    // link error ends the loop and the second command isn't sent.
    const char* const commands[] = {first, second};
    for (const char* command : commands) {
        if (!command) break;
        std::snprintf(link->txText, sizeof link->txText, "%s", command);
        const int r = COM_TransactInto(link, kLongReply - 3, reply);
        if (r) return r;
        ALMEMO_StripEcho(reply, command);
    }
    return 0;
}

// The text up to the first CR or LF.
std::string FirstLine(const char* text) { return std::string(text, std::strcspn(text, "\r\n")); }

// Leading blanks gone and every run of blanks made one.
std::string Squeezed(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // The empty test drops leading blanks, the back test shortens a run to its first blank. A
        // trailing run leaves one blank: "  A  B  " becomes "A B ". Only the blank counts; line
        // ends stay for FirstLine.
        if (*p == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += *p;
    }
    return out;
}

// Copies until the first character below 32, so a line end or the closing zero stops it, or until
// the record is full. Without the unsigned cast, a degree sign (0xB0) would be negative where char
// is signed and would end the text early.
void StoreText(ParamRecord& rec, const char* from) {
    auto* text = static_cast<wchar_t*>(rec.val.blob.data);
    if (!text || rec.val.blob.len < sizeof(wchar_t)) return;
    // One place is kept for the closing zero: 256 bytes with 2-byte characters leave 256 / 2 - 1 =
    // 127. The length test above keeps this subtraction from going below 0.
    const size_t room = rec.val.blob.len / sizeof(wchar_t) - 1;
    size_t n = 0;
    // The instrument's text is 8-bit (the degree sign among it).
    for (; n < room && static_cast<unsigned char>(from[n]) >= 32; ++n) text[n] = static_cast<unsigned char>(from[n]);
    text[n] = 0;
}

uint32_t FirstSignal(const DeviceContext* dev) { return dev->params[T_FIRSTSIGNAL].val.u; }

}  // namespace

// Turns "t0\r\nA2490" into "A2490"; a reply that doesn't start with the command and CR LF stays as
// it is. reply[n + 1] is looked at only once reply[n] is a CR, so the test doesn't run past the
// closing zero. The parts overlap, hence memmove, and the + 1 takes the zero along.
void ALMEMO_StripEcho(char* reply, const char* command) {
    const size_t n = std::strlen(command);
    if (std::strncmp(reply, command, n) != 0 || reply[n] != '\r' || reply[n + 1] != '\n') return;
    std::memmove(reply, reply + n + 2, std::strlen(reply + n + 2) + 1);
}

// Answers 1 for a value and 0 for none, the reverse of the link results. Only the first place
// where the label stands is tried.
int ALMEMO_ValueAfter(const char* text, const char* label, double* value) {
    const char* at = std::strstr(text, label);
    if (!at) return 0;
    // The value runs from the blanks behind the label to the blank in front
    // of its unit (or the line's end), and is a number with its point all of
    // it ("+021.35"): one garbled behind its first digits is no reading.
    const char* number = at + std::strlen(label);
    number += std::strspn(number, " ");
    // The search ends at this line's end, so a channel without a value can't take the number of
    // the next line. A null end means no field and is tested before the number is read.
    const char* end = DRV_NumberFieldEnd(number, number + std::strcspn(number, "\r\n\x03"));
    constexpr DRV_RealForm kValue = {.minIntegers = 1, .minDecimals = 1, .exponent = 0};
    return end && DRV_ReadReal(number, end, kValue, value) == 0 ? 1 : 0;
}

// The second command goes out only after the first has succeeded, and its reply replaces the first
// one's. After "f1", "t0" the caller therefore reads the answer to "t0".
int ALMEMO_Command(CommLink* link, const char* first, const char* second) {
    if (!link) return ERROR_INVALID_HANDLE;
    int r = Exchange(link, first);
    if (r == 0 && second) r = Exchange(link, second);
    return r;
}

int ALMEMO_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int ALMEMO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    // Both exchanges must succeed, but only the second reply is looked at, as it overwrites the
    // first in rxText. No answer and an unknown model both clear the identity and give 0.
    if (Exchange(link, "t0") != 0 || Exchange(link, "t0") != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    uint32_t kind;
    if (std::strstr(link->rxText, "A2490")) kind = 0;
    else if (std::strstr(link->rxText, "A2190")) kind = 1;
    else {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The records may not exist yet, so the model is kept only if they do. ALMEMO_Init relies on
    // it to decide whether to send the settings.
    if (DRV_HasParams(dev)) dev->params[MODEL].val.u = kind;
    // Copied now, because the "f1" and "f2" exchanges below overwrite rxText. If one of those
    // fails, its field stays "n/a" and the identification still counts.
    const std::string device = FirstLine(Squeezed(link->rxText).c_str());
    std::string type = "n/a";
    if (ALMEMO_Command(link, "f1", "t0") == 0) {
        type = FirstLine(link->rxText);
        if (type.rfind("AMR ", 0) == 0) type.erase(0, 4);
    }
    std::string number = "n/a";
    if (ALMEMO_Command(link, "f2", "t0") == 0) number = FirstLine(link->rxText);
    // The pointers lead into the strings above, which must not change before DRV_SetIdentity has
    // returned.
    const char* const fields[4] = {type.c_str(), "n/a", device.c_str(), number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int ALMEMO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    // Any signal other than 1 uses channel A. In modes other than 1 nothing is sent: the record's
    // value and time are copied out and the result is 0.
    ParamRecord& rec = p[signal == 1 ? TEMP_B : TEMP_A];
    int result = 0;
    if (mode == 1) {
        if (signal == FirstSignal(dev)) {
            const double before = CLK_NowMs();
            const int r = Exchange(&dev->link, "s");
            // The midpoint of the exchange dates both channels: sent at 1000 ms and answered at
            // 1080 ms gives 1040 for A and B alike.
            const double t = (before + CLK_NowMs()) / 2;
            DRV_PutTime(&p[TEMP_A], t);
            DRV_PutTime(&p[TEMP_B], t);
            if (r) {
                result = r;
            } else {
                // The blank in front belongs to the label: it keeps the "00:" inside a figure such
                // as 12:00:30 from being taken for channel A.
                const char* const labels[] = {" 00:", " 01:"};
                for (int k = 0; k < 2; ++k) {
                    double v = 0;
                    ParamRecord& channel = p[TEMP_A + k];
                    if (ALMEMO_ValueAfter(dev->link.rxText, labels[k], &v)) {
                        DRV_PutValue(&channel, v);
                        DRV_PutStatus(&channel, 0);
                    } else {
                        // A channel that can't be read keeps its last value and shows the failure
                        // in its status alone; the other channel is still taken.
                        DRV_PutStatus(&channel, DRV_UNEXPECTED);
                    }
                }
                // The answer is the asked channel's own. If A is read and B is missing, signal 0
                // gives 0 and the later call for signal 1 gives DRV_UNEXPECTED.
                result = static_cast<int>(rec.status);
            }
        } else {
            result = static_cast<int>(rec.status);
        }
    }
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return result;
}

int ALMEMO_ReadSensorInfo(DeviceContext* dev, int channel) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    ParamRecord& rec = p[channel == 1 ? INFO_B : INFO_A];
    // Same rule as in ALMEMO_GetSignal: only the first enabled channel asks, the other answers
    // with the status already in its record.
    if (static_cast<uint32_t>(channel) != FirstSignal(dev)) return static_cast<int>(rec.status);
    std::vector<char> reply(kLongReply);
    const double before = CLK_NowMs();
    const int r = CommandInto(&dev->link, "f4", "P15", reply.data());
    const double t = (before + CLK_NowMs()) / 2;
    DRV_PutTime(&p[INFO_A], t);
    DRV_PutTime(&p[INFO_B], t);
    if (r) return r;
    const char* const labels[] = {"00:", "01:"};
    for (int k = 0; k < 2; ++k) {
        const char* at = std::strstr(reply.data(), labels[k]);
        ParamRecord& info = p[INFO_A + k];
        if (at) {
            // Skips the three characters of the label. StoreText stops at the line's end, so the
            // next channel's line isn't copied along.
            StoreText(info, at + 3);
            DRV_PutStatus(&info, 0);
        } else {
            DRV_PutStatus(&info, DRV_UNEXPECTED);
        }
    }
    return static_cast<int>(rec.status);
}

int ALMEMO_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // Only the low 16 bits are the index, so 0x10001 also reads TEMP_A. The values go to the
    // records, hence the null outputs.
    switch (index & 0xFFFF) {
    case TEMP_A: return ALMEMO_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    case TEMP_B: return ALMEMO_GetSignal(dev, 1, 1, nullptr, nullptr, nullptr);
    case INFO_A: return ALMEMO_ReadSensorInfo(dev, 0);
    case INFO_B: return ALMEMO_ReadSensorInfo(dev, 1);
    default: return 1;
    }
}

int ALMEMO_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (ALMEMO_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // Stays 0 when there are no signals or all are disabled. With A disabled and B enabled it
    // becomes 1, and B's calls then make the exchanges.
    uint32_t first = 0;
    for (uint32_t i = 0; dev->signals && i < dev->signalCount; ++i) {
        if (!dev->signals[i].disabled) {
            first = i;
            break;
        }
    }
    dev->params[T_FIRSTSIGNAL].val.u = first;
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    // MODEL was set by the identification above, so this can't move ahead of it. The settings go
    // only to the A2490; their results are dropped, so a failed one doesn't fail the start-up.
    if (dev->params[MODEL].val.u == 0) {
        ALMEMO_Command(&dev->link, "X", nullptr);
        ALMEMO_Command(&dev->link, "N1", nullptr);
        ALMEMO_Command(&dev->link, "f5", "k1");
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int ALMEMO_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int ALMEMO_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_THERMOMETER, 0x000000FF, 250, 500, 500);
    dev->readAllAtOnce = 1;
    // The operations are set only once the records exist; if this fails, the function returns
    // before installing them.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = ALMEMO_Info;
    ops.OpIdentify = ALMEMO_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = ALMEMO_Init;
    ops.OpDeinit = ALMEMO_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = ALMEMO_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = ALMEMO_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = ALMEMO_PanelProc;
#endif
    return 0;
}
