// The P6000 preparative pump: flow and pressure limits by model, run and
// stop, and the pressure the pump reports on its own, taken into the
// "Pressure" record and its queue by every wait on the link so that no
// command loses one.
#include "drivers/fluidics/p6000.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// The numbers are fixed record positions with gaps between them. Rows gives each gap an empty row,
// so the named records keep their places and PARAM_COUNT must stay one above the highest.
enum Param {
    MODEL = 0,
    PUMP = 4,
    SET_FLOW = 6,
    LOW_LIMIT = 8,
    HIGH_LIMIT = 9,
    STATUS = 15,
    PRESSURE = 16,
    INITIAL_STATE = 17,
    FINAL_STATE = 18,
    ADDRESS = 19,
    T_PAUSE = 20,
    PARAM_COUNT = 21
};
enum { STATE_KEEP = 0, STATE_RUN = 1, STATE_STOP = 2 };
// These go into the frame as three decimal digits. An answer to a query carries the same number
// back, which is how P6000_Query recognises its own.
enum Command : unsigned {
    CMD_ADDRESS = 1,
    CMD_SERIAL_HI = 2,
    CMD_SERIAL_LO = 3,
    CMD_STATUS = 4,
    CMD_FIRMWARE = 6,
    CMD_FLOW = 10,
    CMD_HIGH = 13,
    CMD_LOW = 14,
    CMD_RUN = 15,
    CMD_STOP = 16,
    CMD_REPORTS = 18,
};

constexpr DeviceInfo kInfo = {.id = L"P6000", .version = L"1.2", .title = L"Preparative pump",
                              .description = L"Under developement.", .maker = L"CXTH", .typeMask = DEVT_PUMP};
// The terminator 10 is the line feed that closes a frame.
constexpr DRV_Link kLink = {.timeout = 1000, .terminator = 10};

// The position in this list is the index into kRanges, so both must be extended together and in
// the same order.
const wchar_t kModels[] = L"P0100\0P0300\0P0600\0P1000\0P3000\0";
const wchar_t kStateTexts[] = L"Don't change\0Run\0Stop\0";
constexpr uint32_t kLimitFlags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2);

// Supplies one row at a time because the indexes are sparse. The flow and pressure maxima given
// here match the default model, entry 3 or P1000; P6000_Validate replaces them when another model
// is chosen.
DRV_ParamRow Rows(int index) {
    switch (index) {
    case MODEL:
        return {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModels,
                .value = 3};
    case PUMP:
        return {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH,
                .style = 1};
    case SET_FLOW:
        return {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
                .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DRV_PF_SPARE20 | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN |
                         DPF_HASMAX | DPF_MAKEDECIMALS(1),
                .type = DVT_DOUBLE, .value = 100.0, .min = 0, .max = 999.9};
    case LOW_LIMIT:
        return {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = kLimitFlags,
                .type = DVT_DOUBLE, .value = 0, .min = 0, .max = 10.0};
    case HIGH_LIMIT:
        return {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = kLimitFlags,
                .type = DVT_DOUBLE, .value = 10.0, .min = 0, .max = 10.0};
    case STATUS:
        return {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT,
                .style = 1};
    case PRESSURE:
        return {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa",
                .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1};
    case INITIAL_STATE:
        return {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
                .texts = kStateTexts};
    case FINAL_STATE:
        return {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
                .texts = kStateTexts};
    case ADDRESS: return {.name = L"Address", .type = DVT_UINT};
    case T_PAUSE: return {.name = L"t_pause", .type = DVT_BOOL};
    default: return {};
    }
}

const wchar_t* const kActionNames[] = {L"Purge", L"Stop", L"Test"};

// The flow and pressure a model allows; P0600's flow stops short of 599.9.
struct ModelRange {
    // In ml/min and MPa, the units of the records whose maxima they become.
    double flow, pressure;
};
constexpr ModelRange kRanges[] = {{99.9, 20}, {299.9, 15}, {599.5, 15}, {999.9, 10}, {2999.9, 10}};
// Applies to a model index beyond the list, with the same limits as P1000.
constexpr ModelRange kOtherModel = {999.9, 10};

// How long a command waits for its answer, from the moment it goes out.
constexpr uint32_t kAnswerMs = 1000;

// Indexes without any check, so each public entry has to test DRV_HasParams before it gets here.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

uint32_t Word(const DeviceContext* dev, int index) { return dev->params[index].val.u; }

// The result a write or status read stores: another frame where "#" was due
// counts as a refusal.
uint32_t Reported(int r) { return static_cast<uint32_t>(r == ERROR_INVALID_DATA ? DRV_REFUSED : r); }

// The old digit count is cleared first, because or-ing a new one onto it would mix the two: 1
// combined with 2 would read as 3.
void SetDecimals(ParamRecord& rec, int decimals) {
    rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
}

// The answer wait of commands and queries: frames until `done` says so or the
// time is up. done answers 0 or a result to end with, or -1 to wait on.
template <typename Done>
int AwaitAnswer(DeviceContext* dev, double sentAt, Done done) {
    // The span runs from sentAt and is not restarted by incoming frames, so a steady stream of
    // pressure reports cannot keep a command waiting for ever.
    const double limit = COM_ReplyTimeout(kAnswerMs);
    CommLink* link = &dev->link;
    // The time is looked at only between frames. A receive that has already begun may run on for
    // the link's own time-out.
    while (CLK_NowMs() - sentAt < limit) {
        unsigned address = 0, command = 0;
        char data[8] = {};
        const int r = P6000_ReceiveFrame(link, &address, &command, data);
        // Reports are taken out before `done` sees them. Without this a report arriving between
        // command and answer would be mistaken for the answer, and its pressure would be lost.
        if (r == 1 && address == P6000_REPORT_ADDRESS && command == P6000_REPORT_COMMAND) {
            P6000_TakeReportField(dev, data);
            continue;
        }
        const int end = done(r, command, data);
        // Receive errors are positive codes that `done` hands back, so they end the wait here.
        // Only a frame meant for nobody in particular gives -1 and another round.
        if (end >= 0) return end;
    }
    // Reached only when the whole span has passed without an end; the counter holds at its maximum
    // instead of wrapping to 0.
    if (link->errors < UINT32_MAX) ++link->errors;
    return ERROR_TIMEOUT;
}

// Query 4: state x 100000 + flow x 10 into "Status", "Pump" and "Set flow",
// all three stamped with the exchange's midpoint and its result.
int ReadStatus(DeviceContext* dev) {
    long n = 0;
    bool answered = false;
    const double before = CLK_NowMs();
    const int r = P6000_Query(dev, CMD_STATUS, &n, nullptr, &answered);
    const double time = (before + CLK_NowMs()) / 2;
    // A bare "#" also gives 0 but carries no number. Without the second test it would be stored as
    // state 0 and flow 0.
    if (r == 0 && answered) {
        // With n = 105000 the state is 1 and the remainder 5000 gives 500.0 ml/min. The largest
        // flow of the models, 2999.9, takes 29999 and so stays clear of the state digit.
        DRV_PutWord(&P(dev, STATUS), static_cast<uint32_t>(n / 100000));
        DRV_PutWord(&P(dev, PUMP), P(dev, STATUS).val.u != 0);
        DRV_PutValue(&P(dev, SET_FLOW), static_cast<double>(n % 100000) / 10.0);
    }
    // Time and result are stored on failure too, so the records keep their last values but show
    // that the latest read did not succeed.
    for (int i : {STATUS, PUMP, SET_FLOW}) {
        DRV_PutTime(&P(dev, i), time);
        DRV_PutStatus(&P(dev, i), Reported(r));
    }
    return static_cast<int>(Reported(r));
}

int SetPump(DeviceContext* dev, bool run) { return P6000_Command(dev, run ? CMD_RUN : CMD_STOP, P6000_NO_DATA); }

// The report period code: the measurement period in 50 ms steps.
long ReportCode(const DeviceContext* dev) { return static_cast<long>(dev->interval) * 20 / 1000; }

int WriteLimit(DeviceContext* dev, int index, double value) {
    // Hundredths of a MPa, rounded to the nearest: 7.25 becomes 725, and 7.256 becomes 726.
    const long count = static_cast<long>(value * 100 + 0.5);
    const int r = P6000_Command(dev, index == HIGH_LIMIT ? CMD_HIGH : CMD_LOW, count);
    // The record takes the rounded value the pump was given, 7.26 for an input of 7.256, and only
    // when the pump accepted it. A refusal keeps the old limit and shows in the status alone.
    if (r == 0) DRV_PutValue(&P(dev, index), static_cast<double>(count) / 100.0);
    DRV_PutTime(&P(dev, index), CLK_NowMs());
    DRV_PutStatus(&P(dev, index), Reported(r));
    return static_cast<int>(Reported(r));
}

}  // namespace

// Fields inside a frame have no terminator, so the digits are copied into a zeroed buffer before
// they are parsed. At most 15 characters are taken, which leaves the last byte as the end mark.
long P6000_FieldNumber(const char* field, size_t n) {
    char text[16] = {};
    std::memcpy(text, field, n < sizeof text - 1 ? n : sizeof text - 1);
    return static_cast<long>(DOL_ReadDecimal(text));
}

// f must hold all 16 bytes: "!", two address digits, three command digits, six data characters,
// three checksum digits and the line feed. Success is 1 and not 0, because P6000_ReceiveFrame uses
// 0 for the bare "#".
int P6000_CheckFrame(const uint8_t* f, unsigned* address, unsigned* command, char* data) {
    // f[0] is the "!" that was read first.
    if (f[15] != '\n') return ERROR_INVALID_DATA;
    unsigned sum = 0;
    for (int i = 0; i < 12; ++i) sum += f[i];
    // Digits are checked before they are converted, since other characters minus '0' could add up
    // to a number that happens to match.
    for (int i = 12; i < 15; ++i)
        if (f[i] < '0' || f[i] > '9') return ERROR_CRC;
    const unsigned sent = static_cast<unsigned>((f[12] - '0') * 100 + (f[13] - '0') * 10 + (f[14] - '0'));
    // The sum of the first 12 bytes is compared modulo 256, so a transmitted number from 256 to
    // 999 can never match.
    if (sent != sum % 256) return ERROR_CRC;
    const char* text = reinterpret_cast<const char*>(f);
    if (address) *address = static_cast<unsigned>(P6000_FieldNumber(text + 1, 2));
    if (command) *command = static_cast<unsigned>(P6000_FieldNumber(text + 3, 3));
    // The caller's buffer needs 7 bytes, six characters and the terminator added here.
    if (data) {
        std::memcpy(data, text + 6, 6);
        data[6] = 0;
    }
    return 1;
}

int P6000_SendFrame(CommLink* link, unsigned address, unsigned command, const char* data) {
    // The extra byte is for the terminator set behind the frame in txBuf.
    if (!link || !link->txBuf || link->txSize < P6000_FRAME_BYTES + 1) return ERROR_INVALID_HANDLE;
    char frame[P6000_FRAME_BYTES + 8];
    // Every field is forced to its width: an address of 100 or more becomes 0, the command is
    // reduced modulo 1000, and the data is padded with blanks or cut to six characters. That is
    // why the head must come out as exactly 12.
    const int head = std::snprintf(frame, sizeof frame, "!%02u%03u%-6.6s", address >= 100 ? 0 : address,
                                   command % 1000, data ? data : "");
    if (head != 12) return ERROR_INVALID_PARAMETER;
    // For address 1, command 15 and no data, the head is "!01015" and six blanks. Its bytes add up
    // to 472, which leaves 216 after 256 is taken off, so "216" and a line feed follow.
    unsigned sum = 0;
    for (int i = 0; i < 12; ++i) sum += static_cast<unsigned char>(frame[i]);
    std::snprintf(frame + 12, sizeof frame - 12, "%03u\n", sum % 256);
    // Copied only once the frame is complete, so a formatting failure leaves the link's buffer
    // untouched.
    std::memcpy(link->txBuf, frame, P6000_FRAME_BYTES);
    link->txBuf[P6000_FRAME_BYTES] = 0;
    return COM_WriteBuffer(link, P6000_FRAME_BYTES);
}

int P6000_ReceiveFrame(CommLink* link, unsigned* address, unsigned* command, char* data) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint8_t f[P6000_FRAME_BYTES] = {};
    uint32_t got = 0;
    // The first byte decides how much more to read: "#" is a whole answer by itself, while "!"
    // opens a frame with 15 bytes to follow. Asking for 16 at once would make each acknowledgement
    // wait for the time-out.
    int r = COM_ReadExactLogged(link, f, 1, &got, COM_ReplyTimeout(link->timeout));
    if (r) return r;
    if (f[0] == '#') return 0;
    // Only this one byte has been consumed, so whatever follows it stays on the link for the next
    // call.
    if (f[0] != '!') return ERROR_INVALID_DATA;
    r = COM_ReadExactLogged(link, f + 1, P6000_FRAME_BYTES - 1, &got, COM_ReplyTimeout(link->timeout));
    if (r) return r;
    return P6000_CheckFrame(f, address, command, data);
}

void P6000_TakeReport(DeviceContext* dev, long number) {
    if (!DRV_HasParams(dev)) return;
    ParamRecord& rec = P(dev, PRESSURE);
    // The count is in hundredths: 1234 is stored as 12.34 MPa, stamped with the time it was taken
    // from the link. The record is filled before the sample is pushed, because the push works from
    // the record.
    DRV_PutReading(&rec, static_cast<double>(number) / 100.0, CLK_NowMs());
    DRV_PutStatus(&rec, 0);
    // "Pressure" is the device's only signal.
    DEV_PushParamSample(dev, 0, &rec);
}

void P6000_TakeReportField(DeviceContext* dev, const char* data) {
    if (!DRV_HasParams(dev)) return;
    long long number = 0;
    // The stricter reader is used here and not P6000_FieldNumber, since its failure can be told
    // from a real 0. The end is found with strnlen, so data needs no terminator after six
    // characters.
    if (DRV_ReadDecimal(data, data + strnlen(data, 6), -999999, 999999, &number) == 0) {
        P6000_TakeReport(dev, static_cast<long>(number));
        return;
    }
    // Six blanks (the pump's "no data") or garbage: no pressure of 0.
    DRV_PutStatus(&P(dev, PRESSURE), DRV_UNEXPECTED);
}

// Sends one order and waits for its "#". The result is 0 when the pump accepts, an error from
// sending or receiving, or ERROR_INVALID_DATA when a frame comes instead.
int P6000_Command(DeviceContext* dev, unsigned command, long number) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const double sentAt = CLK_NowMs();
    char data[24] = {};
    // P6000_NO_DATA, like anything above it, leaves the field blank. Other numbers are set to the
    // right, 725 as three blanks and "725", and must fit six characters because P6000_SendFrame
    // keeps only the first six.
    if (number < P6000_NO_DATA) std::snprintf(data, sizeof data, "%6ld", number);
    const int w = P6000_SendFrame(&dev->link, Word(dev, ADDRESS), command, data);
    if (w) return w;
    return AwaitAnswer(dev, sentAt, [](int r, unsigned, const char*) {
        // Pressure reports were filtered out earlier, so any frame that gets here is something
        // other than the expected acknowledgement. Callers that pass the result through Reported
        // see it as DRV_REFUSED.
        if (r == 1) return static_cast<int>(ERROR_INVALID_DATA);
        return r;  // "#" 0, or the receive's error
    });
}

int P6000_Query(DeviceContext* dev, unsigned command, long* number, char* text, bool* answered) {
    // Cleared before the first return, so the caller can rely on it after any failure.
    if (answered) *answered = false;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const double sentAt = CLK_NowMs();
    const int w = P6000_SendFrame(&dev->link, Word(dev, ADDRESS), command, nullptr);
    if (w) return w;
    return AwaitAnswer(dev, sentAt, [&](int r, unsigned got, const char* data) {
        // A bare "#" ends the query with 0 but leaves `answered` false and the outputs untouched.
        // Callers that need the data must therefore test both.
        if (r == 0) return 0;
        if (r != 1) return r;
        // A frame with another command number, such as a late answer to an earlier query, is
        // passed over and the wait goes on.
        if (got != command) return -1;
        if (number) *number = P6000_FieldNumber(data, 6);
        // Seven bytes are copied, terminator included, so text must have room for them.
        if (text) std::memcpy(text, data, 7);
        if (answered) *answered = true;
        return 0;
    });
}

int P6000_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int P6000_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!DRV_HasParams(dev)) return 0;
    DRV_ClearIdentity(dev);
    // The first query goes out with address 0, as the pump's own is not known yet. The number it
    // answers with is used for every later frame.
    P(dev, ADDRESS).val.u = 0;
    long address = 0;
    bool answered = false;
    if (P6000_Query(dev, CMD_ADDRESS, &address, nullptr, &answered) || !answered) return 0;
    P(dev, ADDRESS).val.u = static_cast<uint32_t>(address);
    // Reports are switched off before the remaining queries, and a pump that does not accept this
    // is not identified. Init turns them on again as its last command.
    if (Reported(P6000_Command(dev, CMD_REPORTS, 0))) return 0;

    char firmwareText[8] = {};
    const char* fw = nullptr;
    // Firmware and serial number are optional: a failure here leaves the field null and the pump
    // still counts as identified.
    if (P6000_Query(dev, CMD_FIRMWARE, nullptr, firmwareText, &answered) == 0 && answered) {
        fw = firmwareText;
        while (*fw == ' ') ++fw;
    }
    long hi = 0, lo = 0;
    bool hiOk = false, loOk = false;
    char serialText[32] = {};
    // The serial number comes in two parts and is used only if both were answered. The low part is
    // padded to six digits, so 12 and 345 give "12000345" and not "12345".
    const bool haveSerial = P6000_Query(dev, CMD_SERIAL_HI, &hi, nullptr, &hiOk) == 0 && hiOk &&
                            P6000_Query(dev, CMD_SERIAL_LO, &lo, nullptr, &loOk) == 0 && loOk;
    if (haveSerial)
        std::snprintf(serialText, sizeof serialText, "%u%06u", static_cast<unsigned>(hi), static_cast<unsigned>(lo));
    const char* const fields[4] = {"P6000", nullptr, fw, haveSerial ? serialText : nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

void P6000_ModelRange(uint32_t model, double* flow, double* pressure) {
    // The index is tested before use, so a model number beyond the table gets the fallback limits.
    // Either output may be null.
    const ModelRange range = model < std::size(kRanges) ? kRanges[model] : kOtherModel;
    if (flow) *flow = range.flow;
    if (pressure) *pressure = range.pressure;
}

int P6000_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    ModelRange range{};
    P6000_ModelRange(Word(dev, MODEL), &range.flow, &range.pressure);
    ParamRecord& flow = P(dev, SET_FLOW);
    flow.min.d = 0;
    flow.max.d = range.flow;
    SetDecimals(flow, 1);
    for (int i : {LOW_LIMIT, HIGH_LIMIT}) {
        P(dev, i).min.d = 0;
        P(dev, i).max.d = range.pressure;
        SetDecimals(P(dev, i), 2);
    }
    SetDecimals(P(dev, PRESSURE), 2);
    return 1;
}

int P6000_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Frames are 16 bytes: the link's own buffers hold them.
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int P6000_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int P6000_Action(DeviceContext*, int) { return 0; }

int P6000_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    // All three come from the same status query, so reading any one of them refreshes the others.
    if (i == PUMP || i == SET_FLOW || i == STATUS) return ReadStatus(dev);
    return 1;
}

int P6000_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
    case PUMP: return static_cast<int>(Reported(SetPump(dev, value->u != 0)));
    // The flow goes out in tenths, rounded: 12.34 is sent as 123, or 12.3 ml/min. Unlike
    // WriteLimit this does not touch the record, which takes its value from the next status read.
    case SET_FLOW: return static_cast<int>(Reported(P6000_Command(dev, CMD_FLOW, static_cast<long>(value->d * 10 + 0.5))));
    case LOW_LIMIT: return WriteLimit(dev, LOW_LIMIT, value->d);
    case HIGH_LIMIT: return WriteLimit(dev, HIGH_LIMIT, value->d);
    default: return 1;
    }
}

int P6000_CriticalStop(DeviceContext* dev, uint32_t) { return SetPump(dev, false); }

int P6000_Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // Kept before the stop order, because a status read after it would show the pump as off.
        // It is the last known state, with no new query made.
        P(dev, T_PAUSE).val.u = Word(dev, PUMP);
        return SetPump(dev, false);
    }
    // A resume starts the pump only if it was running when the pause began.
    if (code == 1 && Word(dev, T_PAUSE)) return SetPump(dev, true);
    return 0;
}

int P6000_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue** queue) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int result = 0;
    // Only mode 1 takes reports from the link; other modes hand out what the record already holds
    // and answer 0.
    if (mode == 1) {
        result = 1;
        // The loop runs only while bytes are waiting, so an idle line costs no time-out. Several
        // reports that have piled up are all taken, each into the queue.
        while (COM_Available(&dev->link) > 0) {
            unsigned address = 0, command = 0;
            char data[8] = {};
            const int r = P6000_ReceiveFrame(&dev->link, &address, &command, data);
            // Anything but a good frame stops the loop and its code becomes the result, which is 0
            // for a stray "#". The outputs below are still filled from the last report.
            if (r != 1) {
                result = r;
                break;
            }
            if (address == P6000_REPORT_ADDRESS && command == P6000_REPORT_COMMAND)
                P6000_TakeReportField(dev, data);
        }
    }
    const ParamRecord& rec = P(dev, PRESSURE);
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (queue) *queue = rec.queue;
    return result;
}

int P6000_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (P6000_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    const uint32_t initial = Word(dev, INITIAL_STATE);
    // STATE_RUN starts the pump and any other value except STATE_KEEP stops it. Unlike the reports
    // order below, a failure here ends the initialisation.
    if (initial != STATE_KEEP) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump"), progress);
        const int r = SetPump(dev, initial == STATE_RUN);
        if (r) return r;
    }
    // Reports start only after the pump has been set, so they do not mix with the answers before.
    // The result is not looked at, and a refusal does not fail the initialisation.
    P6000_Command(dev, CMD_REPORTS, ReportCode(dev));
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    // The step through int64_t keeps the low 32 bits of a large time. Converting a double beyond
    // the range of uint32_t directly is undefined.
    dev->initTime = static_cast<uint32_t>(static_cast<int64_t>(CLK_NowMs()));
    return 0;
}

int P6000_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Reports are stopped first, so this is asked for even when the pump order below fails and
    // returns early.
    P6000_Command(dev, CMD_REPORTS, 0);
    const uint32_t final = Word(dev, FINAL_STATE);
    if (final != STATE_KEEP) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump"), progress);
        const int r = SetPump(dev, final == STATE_RUN);
        if (r) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int P6000_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Takes TCP out of the connection kinds of this link and leaves the others as they are.
    dev->link.kinds &= ~COMK_TCP;
    DRV_SetDevice(dev, DEVT_PUMP | DEVT_NOSEARCH, 0xFF0000, 50, 100, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    // All records are allocated in one go and then filled singly, gaps included, because Rows
    // delivers one row per index.
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const DRV_ParamRow row = Rows(i);
        if (DRV_InitParams(dev, i, &row, 1)) return ERROR_OUTOFMEMORY;
    }
    if (DRV_BuildActions(dev, kActionNames, 3)) return ERROR_OUTOFMEMORY;
    // Assigned only after records and actions are in place, so a creation that ran out of memory
    // has set none of these here. Open and Close are the driver's own, because Open changes the
    // link's buffer setting first.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = P6000_Info;
    ops.OpOpen = P6000_Open;
    ops.OpClose = P6000_Close;
    ops.OpIdentify = P6000_Identify;
    ops.OpValidate = P6000_Validate;
    ops.OpInit = P6000_Init;
    ops.OpDeinit = P6000_Deinit;
    ops.OpAction = P6000_Action;
    ops.OpRead = P6000_Read;
    ops.OpWrite = P6000_Write;
    ops.OpCriticalStop = P6000_CriticalStop;
    ops.OpPause = P6000_Pause;
    ops.OpGetSignal = P6000_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = P6000_ParamPageProc;
    ops.OpStartStopPage = P6000_StartStopPageProc;
    ops.OpPanel = P6000_PanelProc;
#endif
    return 0;
}
