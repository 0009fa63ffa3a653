// The RI2012 and RI2000 refractive-index detectors on their line protocol:
// one-letter (or three-letter) commands, replies ending with LF. The signal
// is the output voltage; temperature and optical balance are read as
// readings and handed to their own signals as one-point blocks. A reply may
// carry an event marker ("!S" or "!M" and a letter), which the detector
// sends in place of its digital input: it fires the trigger of "DIN1" and
// makes the driver resynchronise and ask again.
#include "drivers/meters/ri2012.h"

#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

const wchar_t kDescription[] = L"Refractive index detector RI2012/RI2000.";
constexpr DeviceInfo kInfo2012 = {.id = L"RI2012", .version = L"1.2", .title = L"RI detector",
                                  .description = kDescription, .maker = L"Schambeck", .typeMask = DEVT_DETECTOR,
                                  .flags = 1};
constexpr DeviceInfo kInfo2000 = {.id = L"RI2000", .name = L"RI2000", .version = L"1.2", .title = L"RI detector",
                                  .description = kDescription, .maker = L"Schambeck", .typeMask = DEVT_DETECTOR,
                                  .flags = 1};

// 9600 8N1, replies ending with LF.
constexpr DRV_Link kLink = {.timeout = 500, .retries = 0, .terminator = 10, .serial = {.baud = 9600}};

// The lists hold NUL-separated texts, and a record's value is the position of its text. Model 0 is
// the RI2012 and 1 the RI2000, the same numbers RI2012_Identify stores. The order matters to the
// code: the initial heat list starts with "On", the final one with "Don't change", so 0 and 1 mean
// different things in the two.
const wchar_t kModels[] = L"RI2012\0RI2000\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kPolarities[] = L"Normal\0Inverse\0";
const wchar_t kStatuses[] = L"Heat off\0Not ready\0Ready\0Purge\0";
const wchar_t kInitialHeat[] = L"On\0Off\0";
const wchar_t kFinalHeat[] = L"Don't change\0Off\0";

constexpr uint32_t kReadingSignal =
    DPF_RECORDED | DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF | DPF_INITREAD | DPF_MAKEDECIMALS(2);
constexpr uint32_t kDefaultTrigger = 0x10011;  // falling edge, a mark, no filter, input 1

// Rows are matched to the RI2012_ record indexes by position alone. The empty rows keep the later
// records at their indexes, so a new record takes the place of an empty row and none is removed.
// The last row, "t_all", is no setting but the storage of the driver's RI2012State.
const DRV_ParamRow kParams[RI2012_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModels},
    {.name = L"Heat", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1, .texts = kOffOn,
     .value = 1},
    {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_DOUBLE, .value = 35, .min = 35, .max = 55},
    {.name = L"Temp. tolerance", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_DOUBLE, .value = 2, .min = 1,
     .max = 10},
    {.name = L"Polarity", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = kPolarities},
    {},
    {.name = L"Action", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_TRIGGER,
     .value = kDefaultTrigger, .suffix = L" DIN1"},
    {},
    {},
    {},
    {.name = L"Status", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1,
     .texts = kStatuses},
    {.name = L"Signal", .quantity = L"voltage", .unit = L"mV",
     .flags = DPF_RECORDED | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kReadingSignal,
     .type = DVT_DOUBLE},
    {.name = L"Optical balance", .quantity = L"balance", .unit = L"%", .flags = kReadingSignal, .type = DVT_DOUBLE},
    {}, {}, {}, {}, {}, {},
    {.name = L"Initial heat state", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kInitialHeat},
    {.name = L"Final heat state", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kFinalHeat},
    {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(RI2012State)},
};

const wchar_t* const kActionNames[] = {L"Autozero", L"Purge on", L"Purge off"};

// The index and the table are not checked here. Callers have first passed DRV_HasParams or got a
// state from RI2012_State, or have just built the table.
ParamRecord& Rec(DeviceContext* dev, int index) { return dev->params[index]; }

// Text longer than the buffer is cut. The source must not lie in txBuf itself, which is why
// RI2012_CheckEvent copies the last command out before it sends another.
void PutCommand(CommLink* link, const char* text) { PLT_snprintf(link->txBuf, link->txSize, "%s", text); }

// For commands whose answer the driver does not read. A 0 says that the text was sent, not that
// the detector obeyed.
int Write(DeviceContext* dev, const char* text) {
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    PutCommand(&dev->link, text);
    return COM_WriteText(&dev->link);
}

// Sends what already stands in txBuf. Clearing stale input is a separate step, done with COM_Purge
// in Resync, RI2012_CheckEvent and RI2012_Identify.
int QueryAgain(DeviceContext* dev) { return COM_QueryTextNoPurge(&dev->link); }

// On 0 the answer is read through Reply, which points into the link's own buffer. Take what is
// needed from it before the next query.
int Query(DeviceContext* dev, const char* text) {
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    PutCommand(&dev->link, text);
    return QueryAgain(dev);
}

const char* Reply(const DeviceContext* dev) { return dev->link.rxBuf ? dev->link.rxBuf : ""; }

// The whole number of a reply after its leading spaces, up to the line's
// end or the blanks in front of an event marker: 0, or 2 when the reply
// holds none (letters only), one past 32 bits, or one garbled behind its
// first digits.
int Number(const char* reply, long* number) {
    // The number ends at the first CR, LF or '!', or at the end of the text. Blanks are dropped
    // from its end only when a marker follows: "  1234  !SE" leaves "  1234" to be read.
    const char* end = reply + std::strcspn(reply, "\r\n!");
    if (*end == '!')
        while (end > reply && end[-1] == ' ') --end;
    // The 32-bit limits make the cast to long lossless on Windows, where long has 32 bits. On
    // failure *number keeps its old value.
    long long n = 0;
    if (DRV_ReadWholeDecimal(reply, end, INT32_MIN, INT32_MAX, &n)) return DRV_UNEXPECTED;
    *number = static_cast<long>(n);
    return 0;
}

// Query "H", a pause when it was answered, and away with whatever else is
// on the line.
void Resync(DeviceContext* dev) {
    // The purge follows even when "H" got no answer, so the next query starts on an empty line
    // either way.
    if (Query(dev, "H") == 0) DRV_Sleep(DRV_Ms(100));
    COM_Purge(&dev->link);
}

// One point of a reading into its signal's queue, unless the signal is
// switched off.
void HandOver(DeviceContext* dev, int index) {
    const ParamRecord& rec = Rec(dev, index);
    // A reading that no signal entry refers to is still handed over; only an entry that is marked
    // disabled stops it.
    for (uint16_t i = 0; i < dev->signalCount && dev->signals; ++i)
        if (dev->signals[i].pidx == index && dev->signals[i].disabled) return;
    DataQueueUse use(&rec);
    if (!use.queue()) return;
    DataBlock block{};
    if (DEV_NewDataBlock(1, &block)) return;
    block.times[0] = rec.time;
    block.values[0] = rec.val.d;
    // A block that was pushed belongs to the queue. One that was refused is still ours and has to
    // be freed here.
    if (DEV_PushDataBlock(use.queue(), &block)) DEV_FreeDataBlock(&block);
}

// Asks for one reading and stores it, its time and its status in the record. On failure the record
// keeps the last good value, and that is also what *value receives, so callers must look at the
// result. HandOver comes last because it copies time and value from the record.
int ReadReading(DeviceContext* dev, int index, const char* command, double* value) {
    ParamRecord& rec = Rec(dev, index);
    const double t0 = CLK_NowMs();
    int r = Query(dev, command);
    // The stamp is the middle of the exchange: sent at 1000 ms and answered at 1040 ms gives 1020
    // ms. It is taken before the event check, so the time spent on triggers and on asking again
    // does not shift it.
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (r == 0) {
        // This may replace the reply with a new one, so Reply is called only afterwards.
        RI2012_CheckEvent(dev);
        double reading = 0;
        r = RI2012_ReadingReply(Reply(dev), &reading);
        if (r == 0) {
            DRV_PutValue(&rec, reading);
            HandOver(dev, index);
        }
    }
    DRV_PutStatus(&rec, uint32_t(r));
    if (value) *value = rec.val.d;
    return r;
}

// The command for the output voltage is a single blank. Unlike ReadReading this pushes nothing
// into a queue; value and time go back to the caller. After a failure both outputs are still
// filled, the value with the last good one.
int ReadSignal(DeviceContext* dev, double* value, double* time) {
    ParamRecord& rec = Rec(dev, RI2012_SIGNAL);
    const double t0 = CLK_NowMs();
    int r = Query(dev, " ");
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (r == 0) {
        RI2012_CheckEvent(dev);
        double mV = 0;
        r = RI2012_SignalReply(Reply(dev), &mV);
        if (r == 0) {
            DRV_PutValue(&rec, mV);
        } else if (r == RI2012_REPLY_OUT_OF_STEP) {
            // An out-of-step line would spoil the following answers too, so it is cleared at once.
            // The special code stays inside the driver: the caller and the record's status see
            // DRV_UNEXPECTED.
            Resync(dev);
            r = DRV_UNEXPECTED;
        }
    }
    DRV_PutStatus(&rec, uint32_t(r));
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return r;
}

// The heating routine's outcome into records 1 and 2.
int ApplyHeat(DeviceContext* dev) {
    RI2012State* s = RI2012_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // A target of 0 means heating off. With the heat off, a new set temperature therefore sends
    // the off command again and is only remembered, to be used when the heat is switched on.
    const int r = RI2012_SetTemperature(dev, s->heat == 1 ? s->setTemp : 0.0);
    const double now = CLK_NowMs();
    if (r == 0) {
        DRV_PutWord(&Rec(dev, RI2012_HEAT), s->heat ? 1 : 0);
        DRV_PutValue(&Rec(dev, RI2012_SET_TEMP), s->setTemp);
    }
    // One routine settles both records, so they share its time and status. After a failure their
    // values stay as they were, while the state already holds what was asked for.
    for (int i : {RI2012_HEAT, RI2012_SET_TEMP}) {
        DRV_PutTime(&Rec(dev, i), now);
        DRV_PutStatus(&Rec(dev, i), uint32_t(r));
    }
    return r;
}

int SetPurge(DeviceContext* dev, int on) {
    const int r = Write(dev, on ? "CP1" : "CP0");
    // The flag is the only source of "Purge" in RI2012_ComputeStatus, so it changes only when the
    // command went out.
    if (r == 0)
        if (RI2012State* s = RI2012_State(dev)) s->purge = on;
    return r;
}

}  // namespace

int RI2012_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo2012); }
int RI2000_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo2000); }

// The state lives in the blob of record "t_all" and is owned by it; the pointer is good only as
// long as the parameter table. The count and length checks give null for a table without that
// record or with a blob too short for the struct, and callers have to test for it.
RI2012State* RI2012_State(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= RI2012_T_ALL) return nullptr;
    const ParamRecord& rec = dev->params[RI2012_T_ALL];
    if (rec.val.blob.len < sizeof(RI2012State)) return nullptr;
    return static_cast<RI2012State*>(rec.val.blob.data);
}

// Looks at the first '!' and, if neither S nor M follows it, at the second, but no further. "!SE"
// and "!MR" are edges, "!SA" is another event. Reading mark[2] stays within the string, since
// mark[1] is then a letter and not the end.
int RI2012_EventKind(const char* reply) {
    const char* mark = std::strchr(reply, '!');
    if (!mark) return RI2012_NO_EVENT;
    if (mark[1] != 'S' && mark[1] != 'M') {
        mark = std::strchr(mark + 1, '!');
        if (!mark || (mark[1] != 'S' && mark[1] != 'M')) return RI2012_NO_EVENT;
    }
    return mark[2] == 'E' || mark[2] == 'R' ? RI2012_EVENT_EDGE : RI2012_EVENT_OTHER;
}

// An answer has 11 to 19 characters, line end included; a longer one is accepted only with a
// marker, at which Number stops. Five blanks, "12345", CR and LF make 12 characters and give
// 12.345 mV. *mV is written only on success.
int RI2012_SignalReply(const char* reply, double* mV) {
    const size_t n = std::strlen(reply);
    if (n <= 10) return DRV_UNEXPECTED;
    if (n >= 20 && !std::strchr(reply, '!')) return RI2012_REPLY_OUT_OF_STEP;
    long microvolts = 0;
    if (Number(reply, &microvolts)) return DRV_UNEXPECTED;
    *mV = microvolts * 0.001;
    return 0;
}

// At least 10 characters are needed, and there is no upper limit as for the signal. A number of
// 35120 gives 35.12.
int RI2012_ReadingReply(const char* reply, double* value) {
    long thousandths = 0;
    if (std::strlen(reply) <= 9 || Number(reply, &thousandths)) return DRV_UNEXPECTED;
    *value = thousandths * 0.001;
    return 0;
}

// To be called after a successful query and before its reply is parsed. Without a marker it does
// nothing. With one, the reply is afterwards the answer to the repeated command, which is not
// checked for a further marker. Events other than an edge fire no trigger but still cost the
// answer, so they are asked again too.
void RI2012_CheckEvent(DeviceContext* dev) {
    const int kind = RI2012_EventKind(Reply(dev));
    if (kind == RI2012_NO_EVENT) return;
    if (kind == RI2012_EVENT_EDGE) {
        const uint32_t actions = DEV_EvalTriggers(1, 0, &dev->params[RI2012_TRIGGER], 1, nullptr);
        if (actions) DEV_RunTriggerActions(dev, actions, CLK_NowMs());
    }
    // The marker took the place of the answer: resynchronise and ask again.
    CommLink* link = &dev->link;
    // The command is copied because the "H" below overwrites txBuf. Sixteen bytes are ample for
    // the driver's commands of one to three letters.
    char command[16];
    PLT_snprintf(command, sizeof command, "%s", link->txBuf);
    if (Query(dev, "H") == 0) DRV_Sleep(DRV_Ms(100));
    COM_Purge(link);
    // The result is not passed on; callers judge the repeated answer by parsing the reply.
    Query(dev, command);
}

// No command carries the temperature itself. "U" is repeated until the degrees it answers with
// equal the target, and target 0 sends "O" for off instead. This blocks for up to 50 steps, each a
// full exchange.
int RI2012_SetTemperature(DeviceContext* dev, double target) {
    if (target != 0) {
        // The limits are tested before rounding: 34.9 is refused although it would round to 35.
        // Inside them 36.4 becomes 36 and 36.5 becomes 37.
        if (target < 35 || target > 55) return ERROR_INVALID_PARAMETER;
        const long wanted = long(target + 0.5);
        // There are 21 whole degrees from 35 to 55, so 50 steps leave room for more than two
        // passes through them.
        for (int step = 0; step < 50; ++step) {
            int r = Query(dev, "U");
            // One repeat is allowed per step. The loop compares the answered degrees instead of
            // counting, so an additional "U" does not upset it.
            if (r) r = Query(dev, "U");
            if (r) return r;
            RI2012_CheckEvent(dev);
            // An unreadable answer is no error here; it merely uses up a step.
            if (long degrees = 0; Number(Reply(dev), &degrees) == 0 && degrees == wanted) return 0;
        }
        return ERROR_TIMEOUT;
    }
    const int r = Query(dev, "O");
    if (r) return r;
    RI2012_CheckEvent(dev);
    return std::strstr(Reply(dev), "OFF\r") ? 0 : DRV_UNEXPECTED;
}

// Sends nothing: the result rests on the last temperature read, so it is only as fresh as that
// reading. Purge outranks heat off, and both outrank the comparison. With 35 set and a tolerance
// of 2, 33.2 is ready (1.8 away) and 32.5 is not (2.5 away); exactly 2 away still counts as ready.
int RI2012_ComputeStatus(DeviceContext* dev) {
    RI2012State* s = RI2012_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = Rec(dev, RI2012_STATUS);
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, 0);
    if (s->purge == 1)
        DRV_PutWord(&rec, 3);
    else if (s->heat == 0)
        DRV_PutWord(&rec, 0);
    else
        DRV_PutWord(&rec, std::fabs(Rec(dev, RI2012_TEMPERATURE).val.d - Rec(dev, RI2012_SET_TEMP).val.d) <=
                                  Rec(dev, RI2012_TOLERANCE).val.d
                              ? 2
                              : 1);
    return 0;
}

int RI2012_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int RI2012_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 for a known detector and 0 for anything else, a silent line included, unlike the other
// operations, where 0 is success. It also writes the model it found into the model record, which
// RI2012_Init relies on and has to undo on a mismatch.
int RI2012_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    Write(dev, "H");
    // The pause lets the detector's answer to "H" arrive before the line is
    // cleared: it follows the detector's pace, not a rule of ours, so a test's
    // time scale leaves it whole (a shortened one let a late "OK" be read as
    // the identification).
    Sleep(200);
    COM_Purge(&dev->link);
    int r = Query(dev, "I");
    if (r) r = Query(dev, "I");
    const char* reply = Reply(dev);
    int found = -1;
    if (r == 0 && std::strncmp(reply, "RI2012", 6) == 0) found = 0;
    if (r == 0 && std::strncmp(reply, "RI2000", 6) == 0) found = 1;
    if (found < 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    if (DRV_HasParams(dev)) Rec(dev, RI2012_MODEL).val.u = uint32_t(found);
    // strtok_r writes into the text it splits, so it works on a copy and the link's buffer stays
    // whole.
    char text[sizeof dev->link.rxText];
    PLT_snprintf(text, sizeof text, "%s", reply);
    const char* pieces[3] = {};
    char* save = nullptr;
    char* piece = strtok_r(text, " \r\n", &save);
    for (int i = 0; i < 3 && piece; ++i, piece = strtok_r(nullptr, " \r\n", &save)) pieces[i] = piece;
    // An answer "RI2012 1.05 1234" gives model "RI2012", firmware "1.05" and serial "1234". The
    // second name is left out, and pieces that did not come stay null.
    const char* const fields[4] = {pieces[0], nullptr, pieces[1], pieces[2]};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int RI2012_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Saved first, because RI2012_Identify overwrites the record with the model it finds. On a
    // mismatch the user's choice is put back and the start fails.
    const uint32_t configured = Rec(dev, RI2012_MODEL).val.u;
    if (RI2012_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (Rec(dev, RI2012_MODEL).val.u != configured) {
        Rec(dev, RI2012_MODEL).val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    DEV_SetProgress(50, DRV_Text(L"Setting heat"), progress);
    // The list starts with "On", so 0 becomes heat 1. Only the state is set; the detector hears of
    // it with the next ApplyHeat.
    if (RI2012State* s = RI2012_State(dev)) s->heat = Rec(dev, RI2012_INITIAL_HEAT).val.u == 0 ? 1 : 0;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int RI2012_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (Rec(dev, RI2012_FINAL_HEAT).val.u == 1) {
        DEV_SetProgress(50, DRV_Text(L"Setting heat"), progress);
        // The result is ignored, so a detector that no longer answers does not keep the shutdown
        // from finishing.
        RI2012_SetTemperature(dev, 0);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The cases follow the order of kActionNames. Only the low 16 bits select the action, and an
// unknown one counts as done.
int RI2012_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    switch (index & 0xFFFF) {
        case 0:
            return Write(dev, "Z");
        case 1:
            return SetPurge(dev, 1);
        case 2:
            return SetPurge(dev, 0);
        default:
            return 0;
    }
}

int RI2012_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Write(dev, "Z");
}

// A 1 means that the record is not one to be read. The status does not fetch a temperature of its
// own, so the temperature has to be read separately to keep it current.
int RI2012_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case RI2012_STATUS:
            return RI2012_ComputeStatus(dev);
        case RI2012_SIGNAL:
            return ReadSignal(dev, nullptr, nullptr);
        case RI2012_TEMPERATURE:
            return ReadReading(dev, RI2012_TEMPERATURE, "T", nullptr);
        case RI2012_BALANCE:
            return ReadReading(dev, RI2012_BALANCE, "B", nullptr);
        default:
            return 1;
    }
}

int RI2012_Write(DeviceContext* dev, int index, const ParamValue* value) {
    RI2012State* s = RI2012_State(dev);
    if (!s || !value) return 1;
    switch (index & 0xFFFF) {
        case RI2012_HEAT:
            // The wish is stored before it is sent and stays in the state even if sending fails,
            // so a later write of either record tries it again.
            s->heat = int32_t(value->u);
            return ApplyHeat(dev);
        case RI2012_SET_TEMP:
            s->setTemp = value->d;
            // The outcome is in the statuses of records 1 and 2.
            ApplyHeat(dev);
            return 0;
        case RI2012_POLARITY: {
            const int r = Write(dev, value->u ? "CN1" : "CN0");
            ParamRecord& rec = Rec(dev, RI2012_POLARITY);
            // Any nonzero value is sent and stored as 1. When sending fails the record keeps its
            // old polarity but still gets the time and the error.
            if (r == 0) DRV_PutWord(&rec, value->u ? 1 : 0);
            DRV_PutTime(&rec, CLK_NowMs());
            DRV_PutStatus(&rec, uint32_t(r));
            return r;
        }
        default:
            return 1;
    }
}

// Stores the wish without sending it or touching the records; the next ApplyHeat uses it.
// Presetting 40 and then writing heat 1 goes straight to 40 degrees. Other records are ignored.
int RI2012_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    RI2012State* s = RI2012_State(dev);
    if (!s || !value) return 0;
    if ((index & 0xFFFF) == RI2012_HEAT) s->heat = int32_t(value->u);
    if ((index & 0xFFFF) == RI2012_SET_TEMP) s->setTemp = value->d;
    return 0;
}

// Only mode 1 on channel 0 asks the detector, and it leaves *queue alone. Every other call returns
// the record's last value, time and queue without traffic. Channels above 2 fall back to the
// voltage signal.
int RI2012_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time,
                     DataQueue** queue) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (mode == 1 && channel == 0) return ReadSignal(dev, value, time);
    const int index = channel == 1 ? RI2012_TEMPERATURE : channel == 2 ? RI2012_BALANCE : RI2012_SIGNAL;
    const ParamRecord& rec = Rec(dev, index);
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (queue) *queue = rec.queue;
    return 0;
}

namespace {

int AnswerValid(DeviceContext*, int) { return 1; }

}  // namespace

int RI2012_CreateShared(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x000000, 50, 100, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    dev->readAllAtOnce = 1;
    // The records must exist before Rec is used below, and the operations are filled in only after
    // both tables were built.
    if (DRV_BuildParams(dev, kParams, RI2012_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // Heat and set temperature share a group, as one ApplyHeat call settles both.
    Rec(dev, RI2012_HEAT).group = 1;
    Rec(dev, RI2012_SET_TEMP).group = 1;
    if (DRV_BuildActions(dev, kActionNames, 3)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = RI2012_Info;
    ops.OpOpen = RI2012_Open;
    ops.OpClose = RI2012_Close;
    ops.OpIdentify = RI2012_Identify;
    ops.OpValidate = AnswerValid;
    ops.OpInit = RI2012_Init;
    ops.OpDeinit = RI2012_Deinit;
    ops.OpAction = RI2012_Action;
    ops.OpRead = RI2012_Read;
    ops.OpWrite = RI2012_Write;
    ops.OpPreset = RI2012_Preset;
    ops.OpAutozero = RI2012_Autozero;
    ops.OpGetSignal = RI2012_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = RI2012_ParamPageProc;
    ops.OpStartStopPage = RI2012_StartStopPageProc;
    ops.OpPanel = RI2012_PanelProc;
#endif
    return 0;
}

int RI2012_Create(DeviceContext* dev, int) { return RI2012_CreateShared(dev); }

// Both changes must follow the shared creation, which fills in the operations and builds the
// records. The model default of 1 is what RI2012_Init compares with the answer, so a connected
// RI2012 is refused unless the user changes the record.
int RI2000_Create(DeviceContext* dev, int) {
    const int r = RI2012_CreateShared(dev);
    if (r) return r;
    dev->ops.OpInfo = RI2000_Info;
    Rec(dev, RI2012_MODEL).val.u = 1;
    return 0;
}
