// The PP03 gradient pumps: flow, pressure limit and hysteresis within the
// model's ranges, pump and gradient program on and off, keyboard lock, the
// 11-segment gradient program loaded and read back, and four signals
// (pressure, actual flow, the shares of A and B). Every order is answered
// "OK": this pump has no refusal, so anything else is unexpected.
#include "drivers/fluidics/pp03c_g.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/bytes.h"
#include "platform/core/winerror.h"

namespace {

// The values are the positions of the entries in kStateTexts, so ApplyPumpState can compare them
// with what the "Initial pump state" and "Final pump state" records hold. Reordering one means
// reordering the other.
enum { STATE_KEEP = 0, STATE_RUN = 1, STATE_STOP = 2 };

constexpr DeviceInfo kInfo = {
    .id = L"PP03C-G",
    .name = L"PP03",
    .version = L"1.6",
    .title = L"Gradient pump",
    .description = L"The SEPARTRIX PP03 is pressure pulseless gradient pump used for preparative HPLC.\r\n"
                   L"Pump type\tflow rate\tpress. limit\r\n"
                   L"PP03B-G\t100--3000 ml/min\t3--70 bar\r\n"
                   L"PP03 A\t25--750 ml/min\t3--250 bar\r\n"
                   L"PP03 B\t50--1500 ml/min\t3--150 bar\r\n"
                   L"PP03 C\t100--3000 ml/min\t3--70 bar\r\n"
                   L"PP03 SA\t0.5--400.0 ml/min\t3--250 bar\r\n"
                   L"PP03 SB\t1--800 ml/min\t3--150 bar\r\n"
                   L"PP03 B-2\t200--2000 ml/min\t3--120 bar",
    .maker = L"Separlab s.r.o.",
    .typeMask = DEVT_PUMP};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

// The row number is the value of the "Model" record, so kModels, kIdReplies and kModelTexts must
// keep the same order. The reply "PP03_SA1" is entry 4 and leads to row 4: 0.5 to 400 ml/min, 3 to
// 250 bar, one decimal in the flow.
const Pp03Model kModels[] = {
    {L"PP03C-G", 100, 3000, 3, 70, 0}, {L"PP03 A", 25, 750, 3, 250, 0},   {L"PP03 B", 50, 1500, 3, 150, 0},
    {L"PP03 C", 100, 3000, 3, 70, 0},  {L"PP03 SA", 0.5, 400, 3, 250, 1}, {L"PP03 SB", 1, 800, 3, 150, 0},
    {L"PP03 B-2", 200, 2000, 3, 120, 0},
};
// Stands in for a model number of 7 or more, so that a stray value in the record can't index past
// kModels.
constexpr Pp03Model kOtherModel = {L"", 100, 3000, 3, 70, 0};
// The identification replies, in model order.
const char* const kIdReplies[] = {"PUMP_P1", "PP03_A1", "PP03_B1", "PP03_C1", "PP03_SA1", "PP03_SB1", "PP03_B2"};

const wchar_t kModelTexts[] = L"PP03C-G\0PP03 A\0PP03 B\0PP03 C\0PP03 SA\0PP03 SB\0PP03 B-2\0";
const wchar_t kStateTexts[] = L"Don't change\0Run\0Stop\0";
const wchar_t kTableDescriptor[] = L"C3|A [%];1;1;%d|B [%];1;1;%d|Time [min];2;10;%.1f\0";

// The minimum and maximum flags make the ranges in the rows count. Validate later replaces the
// numbers for flow and pressure limit with the model's, while the hysteresis keeps its 1 to 15
// bar.
constexpr uint32_t kLimitFlags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kSignalFlags = DPF_SIGNAL | DPF_SIGNALOFF | DPF_INITREAD;

// P() finds records by position, so the rows must follow enum Pp03Param exactly. A row left out
// would still compile, shifting every later record and leaving an empty one at the end.
const DRV_ParamRow kParams[PP03_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Gradient", .flags = DPF_ADJUSTABLE | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = kLimitFlags | DRV_PF_SPARE20 | DPF_PROGRAM, .type = DVT_DOUBLE, .value = 500, .min = 100, .max = 3000},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"bar", .flags = kLimitFlags,
     .type = DVT_DOUBLE, .value = 70, .min = 3, .max = 70},
    {.name = L"Press. hysteresis", .quantity = L"pressure", .unit = L"bar", .flags = kLimitFlags,
     .type = DVT_DOUBLE, .value = 10, .min = 1, .max = 15},
    {.name = L"Gradient table", .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INTERNAL, .type = DVT_BLOB,
     .guit = DPK_INFO, .textBytes = PP03_TABLE_BYTES},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"bar", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = 1},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min", .flags = kSignalFlags, .type = DVT_DOUBLE},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kSignalFlags,
     .type = DVT_DOUBLE, .suffix = L" A"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kSignalFlags,
     .type = DVT_DOUBLE, .suffix = L" B"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .type = DVT_DOUBLE, .suffix = L" C"},
    {.name = L"Index", .type = DVT_UINT},
    {.name = L"Time", .quantity = L"time", .unit = L"min", .flags = DPF_INITREAD | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Lock keyboard", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Unlock keyboard", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"t_pause", .type = DVT_BOOL},
};

const wchar_t* const kActionNames[] = {L"Lock keyboard", L"Unlock keyboard"};
// Paired by position with kActionNames; Action uses the index of the chosen name to pick the order
// here.
const char* const kActions[] = {"P05\r", "P06\r"};

// A register read: its record, command and the size of one count.
struct Register {
    int index;
    // Three characters without the CR, which the senders append. The same text is then compared
    // with the start of a read's reply.
    const char* reg;
    // Applied to reads only: WriteWhole sends whole units and ignores it, so a writable register
    // needs a scale of 1.
    double scale;
};
// The rows for pressure and actual flow must stay, because GetSignal dereferences what FindRead
// returns for them without a null check.
const Register kReads[] = {{PP03_SET_FLOW, "P20", 1},    {PP03_HIGH_LIMIT, "P21", 1}, {PP03_HYSTERESIS, "P22", 1},
                           {PP03_PRESSURE, "P31", 1},    {PP03_ACTUAL_FLOW, "P30", 1}, {PP03_TIME, "P34", 0.1}};
const Register kWrites[] = {{PP03_SET_FLOW, "P10", 1}, {PP03_HIGH_LIMIT, "P11", 1}, {PP03_HYSTERESIS, "P12", 1}};

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

// Null means the record has no plain register of its own; Read turns that into its result 1.
const Register* FindRead(int index) {
    for (const Register& r : kReads)
        if (r.index == index) return &r;
    return nullptr;
}

// Null unless the record holds at least the full 44 bytes. Callers rely on this and walk all 11
// segments without checking a length again.
uint8_t* Block(DeviceContext* dev) {
    const ParamRecord& rec = P(dev, PP03_TABLE);
    return rec.val.blob.data && rec.val.blob.len >= PP03_TABLE_BYTES ? static_cast<uint8_t*>(rec.val.blob.data)
                                                                      : nullptr;
}

// An order or a write: the whole reply "OK" gives 0, anything else 2.
int Order(DeviceContext* dev, const char* command) {
    const int r = DOL_Exchange(dev, command);
    // A link error goes back unchanged, and the receive text is looked at only after a completed
    // exchange, since it would otherwise not belong to this command.
    if (r) return r;
    return std::strcmp(dev->link.rxText, "OK") == 0 ? 0 : DRV_UNEXPECTED;
}

int WriteWhole(DeviceContext* dev, const char* reg, double value) {
    // Adding a half and cutting rounds to the nearest whole unit: 500.4 becomes 500, 500.5 becomes
    // 501. The detour through a signed 64-bit integer matters for negative values, whose direct
    // conversion from double to unsigned is undefined in C++.
    const auto count = static_cast<uint32_t>(static_cast<int64_t>(value + 0.5));
    char command[24];
    // %04X sets a minimum width, so 500 ml/min goes out as "P1001F4". A count above FFFF would
    // take more digits, up to eight, and the buffer has room for those.
    std::snprintf(command, sizeof command, "%s%04X\r", reg, count);
    return Order(dev, command);
}

int SetPump(DeviceContext* dev, bool on) { return Order(dev, on ? "P01\r" : "P00\r"); }

// The status byte: Pump its high digit, Gradient its low digit; one time
// stamp and status for both.
int ReadStatus(DeviceContext* dev, int mode) {
    // Set once a reply reaches the parser. Without it, a query that brought no reply would pass
    // Pump's status on to Gradient as if both had been answered.
    bool parsed = false;
    const int r = DOL_TimedQueryWith(
        dev, PP03_PUMP, "P02\r",
        [&](const char* reply, double* pump) {
            parsed = true;
            int32_t status = 0;
            const int p = PP03C_G_ParseRegister(reply, "P02", 2, &status);
            // Two digits carry both switches: "P0210" gives 16, so Pump is 1 and Gradient 0, while
            // "P0211" gives 1 for both. After a malformed reply neither value is written.
            if (p == 0) {
                *pump = status >> 4;
                DRV_PutWord(&P(dev, PP03_GRADIENT), static_cast<uint32_t>(status & 15));
            }
            return p;
        },
        mode, nullptr, nullptr);
    // Copied after the query has returned, because Gradient is filled on the side and has no timed
    // query of its own to stamp it.
    DRV_PutTime(&P(dev, PP03_GRADIENT), P(dev, PP03_PUMP).time);
    if (parsed) DRV_PutStatus(&P(dev, PP03_GRADIENT), P(dev, PP03_PUMP).status);
    return r;
}

// "P33": the running segment and the shares; index is the record whose
// value is handed back (A or B), the others share its stamp.
int ReadComposition(DeviceContext* dev, int index, int mode, double* value, double* time) {
    bool parsed = false;
    const int r = DOL_TimedQueryWith(
        dev, index, "P33\r",
        [&](const char* reply, double* number) {
            parsed = true;
            uint32_t segment = 0;
            double a = 0, b = 0, c = 0;
            const int p = PP03C_G_ParseComposition(reply, &segment, &a, &b, &c);
            if (p == 0) {
                // One reply refreshes all four records, whichever share was asked for, so a read
                // of A also brings B, C and the segment number up to date.
                DRV_PutValue(&P(dev, PP03_CONC_A), a);
                DRV_PutValue(&P(dev, PP03_CONC_B), b);
                DRV_PutValue(&P(dev, PP03_CONC_C), c);
                DRV_PutWord(&P(dev, PP03_INDEX), segment);
                *number = index == PP03_CONC_A ? a : b;
            }
            return p;
        },
        mode, value, time);
    // Only mode 1 asks the pump. In the other modes the stored value is reported and there is no
    // new stamp to share.
    if (mode != 1) return r;
    // The list includes the queried record itself, for which the copy changes nothing; this saves
    // a special case for A and B.
    for (int i : {PP03_CONC_A, PP03_CONC_B, PP03_CONC_C, PP03_INDEX}) {
        DRV_PutTime(&P(dev, i), P(dev, index).time);
        if (parsed) DRV_PutStatus(&P(dev, i), P(dev, index).status);
    }
    return r;
}

// Sends the bare register and scales its four-digit count: "P34000F" is 15 counts of 0.1, so the
// time record gets 1.5 min. The number is set only when the reply parses.
int ReadRegister(DeviceContext* dev, const Register& reg, int mode, double* value, double* time) {
    char command[8];
    std::snprintf(command, sizeof command, "%s\r", reg.reg);
    return DOL_TimedQueryWith(
        dev, reg.index, command,
        [&](const char* reply, double* number) {
            int32_t count = 0;
            const int p = PP03C_G_ParseRegister(reply, reg.reg, 4, &count);
            if (p == 0) *number = count * reg.scale;
            return p;
        },
        mode, value, time);
}

// The fixed-width field of digits at text[at]: its number, or -1 when a
// character of it is not a hexadecimal digit.
int HexAt(const char* text, int at, int digits) {
    // The caller must have checked the length of the text, since the field's end is computed and
    // not searched for. Fields here have two or four digits, so a value ends at 65535 and can't be
    // confused with -1; an eight-digit field could be.
    uint32_t v = 0;
    return DRV_ReadBareHex(text + at, text + at + digits, &v) ? -1 : static_cast<int>(v);
}

}  // namespace

const Pp03Model& PP03C_G_ModelOf(uint32_t model) {
    return model < std::size(kModels) ? kModels[model] : kOtherModel;
}

// Every number of the pump has its fixed width, so a reply is whole only at
// its length and with a digit in every place of its fields: one cut short,
// run on or garbled is no reading.
int PP03C_G_ParseRegister(const char* reply, const char* reg, int digits, int32_t* count) {
    // Three characters are compared whatever the length of reg, so reg must be a full register
    // name such as "P20".
    if (!reply || !reg || std::strncmp(reply, reg, 3) != 0) return DRV_UNEXPECTED;
    // The test for a positive digit count comes first because the cast to size_t would turn a
    // negative one into a huge number. With two digits the reply must be exactly five characters
    // long.
    if (digits <= 0 || std::strlen(reply) != 3 + static_cast<size_t>(digits)) return DRV_UNEXPECTED;
    const int v = HexAt(reply, 3, digits);
    if (v < 0) return DRV_UNEXPECTED;
    // The output is written only on success, and a null pointer is allowed for a caller that just
    // wants the check.
    if (count) *count = v;
    return 0;
}

int PP03C_G_ParseComposition(const char* reply, uint32_t* index, double* a, double* b, double* c) {
    // Nine characters are the register and three fields of two digits. "P33023C1E" reads as
    // segment 2, A 60 % and B 30 %, which leaves 10 % for C.
    if (!reply || std::strncmp(reply, "P33", 3) != 0 || std::strlen(reply) != 9) return DRV_UNEXPECTED;
    const int segment = HexAt(reply, 3, 2), shareA = HexAt(reply, 5, 2), shareB = HexAt(reply, 7, 2);
    if (segment < 0 || shareA < 0 || shareB < 0) return DRV_UNEXPECTED;
    // The shares borrow the segment clamp, with a time that is not used. A reply with A 80 and B
    // 40 is cut to B 20, so C comes out as 0 and not as -20.
    Pp03Segment s{static_cast<uint32_t>(shareA), static_cast<uint32_t>(shareB), 0};
    PP03C_G_ClampSegment(&s);
    if (index) *index = static_cast<uint32_t>(segment);
    if (a) *a = s.a;
    if (b) *b = s.b;
    if (c) *c = 100.0 - s.a - s.b;
    return 0;
}

int PP03C_G_ParseSegment(const char* reply, int n, Pp03Segment* s) {
    char head[8];
    // The segment number is part of the expected head, so an answer meant for another segment is
    // rejected and can't end up in the wrong row. It is hexadecimal: segment 10 gives "P230A".
    std::snprintf(head, sizeof head, "P23%02X", static_cast<unsigned>(n) & 0xFF);
    if (!reply || std::strncmp(reply, head, 5) != 0 || std::strlen(reply) != 13) return DRV_UNEXPECTED;
    // The length check has already guaranteed 13 characters, so these offsets lie inside the
    // reply. "P23013C1E0019" is segment 1 with A 60, B 30 and time 25, that is 2.5 min. The shares
    // are not clamped here.
    const int a = HexAt(reply, 5, 2), b = HexAt(reply, 7, 2), time = HexAt(reply, 9, 4);
    if (a < 0 || b < 0 || time < 0) return DRV_UNEXPECTED;
    if (s) *s = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(time)};
    return 0;
}

// There is no range check: n must be 0 to 10 and the block 44 bytes long. Segment 2, for example,
// starts at byte 8.
Pp03Segment PP03C_G_GetSegment(const uint8_t* block, int n) {
    const uint8_t* p = block + n * PP03_SEGMENT_BYTES;
    return {p[0], p[1], LoadLE16(p + 2)};
}

// Narrows without checking: the shares keep their low 8 bits and the time its low 16, so the
// longest time is 65535 counts or 6553.5 min. Shares should be clamped before they come here,
// because 256 would be stored as 0.
void PP03C_G_PutSegment(uint8_t* block, int n, const Pp03Segment& s) {
    uint8_t* p = block + n * PP03_SEGMENT_BYTES;
    p[0] = static_cast<uint8_t>(s.a);
    p[1] = static_cast<uint8_t>(s.b);
    // The fixed byte order keeps a stored block readable whatever the byte order of the machine.
    StoreLE16(p + 2, static_cast<uint16_t>(s.time));
}

bool PP03C_G_ClampSegment(Pp03Segment* s) {
    const Pp03Segment was = *s;
    // A is cut first because the limit of B is taken from it. The fields are unsigned, so with A
    // still above 100 the term 100 - A would wrap to a huge number.
    if (s->a > 100) s->a = 100;
    if (s->b > 100) s->b = s->a == 0 ? 100 : 100 - s->a;
    // Catches pairs that are each within 100 but too much together. A 120 and B 30 become A 100
    // after the first step and B 0 here; A 40 and B 200 had already become 40 and 60.
    if (s->a + s->b > 100) s->b = 100 - s->a;
    // The time is never changed, so comparing the two shares is enough.
    return s->a != was.a || s->b != was.b;
}

int PP03C_G_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int PP03C_G_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Without an answer the result is 0 and the stored identity stays. An answer from some other
    // device also gives 0 but clears the identity.
    if (!DOL_AskTwice(dev, "?\r")) return 0;
    const char* reply = dev->link.rxText;
    if (std::strcmp(reply, "PUMP_P1") != 0 && std::strncmp(reply, "PP03_", 5) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {reply + 3, nullptr, nullptr, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    if (DRV_HasParams(dev)) {
        // A reply that starts with "PP03_" but matches no entry keeps 0 and is taken for the first
        // model.
        uint32_t found = 0;
        for (uint32_t i = 0; i < std::size(kIdReplies); ++i)
            if (std::strcmp(reply, kIdReplies[i]) == 0) found = i;
        // Overwrites the user's choice in the record, which is why Init saves it before calling.
        P(dev, PP03_MODEL).val.u = found;
    }
    return 1;
}

int PP03C_G_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    const Pp03Model& m = PP03C_G_ModelOf(P(dev, PP03_MODEL).val.u);
    ParamRecord& flow = P(dev, PP03_SET_FLOW);
    // Only the ranges move here, the flow and limit values themselves are left alone. For model 4
    // the flow range becomes 0.5 to 400 with one decimal.
    flow.min.d = m.flowMin;
    flow.max.d = m.flowMax;
    // The old decimals have to be cleared first; otherwise the bits of the previous model would
    // mix with the new ones.
    flow.flags = (flow.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(m.flowDecimals);
    ParamRecord& limit = P(dev, PP03_HIGH_LIMIT);
    limit.min.d = m.pressureMin;
    limit.max.d = m.pressureMax;
    limit.flags &= ~DPF_DECIMALS;
    bool corrected = false;
    if (uint8_t* block = Block(dev)) {
        for (int n = 0; n < PP03_SEGMENTS; ++n) {
            Pp03Segment s = PP03C_G_GetSegment(block, n);
            if (PP03C_G_ClampSegment(&s)) {
                PP03C_G_PutSegment(block, n, s);
                corrected = true;
            }
        }
    }
    return corrected ? 0 : 1;
}

int PP03C_G_SetGradient(DeviceContext* dev, uint32_t on) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (on) return Order(dev, "P04\r");
    // The pump may miss the first stop while its program switches segments.
    const int r = Order(dev, "P03\r");
    // The repeat is sent only if the first stop was answered "OK"; a link error or any other
    // answer is returned at once.
    return r ? r : Order(dev, "P03\r");
}

int PP03C_G_ReadTable(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return 1;
    uint8_t* block = Block(dev);
    if (!block) return ERROR_INVALID_HANDLE;
    for (int n = 0; n < PP03_SEGMENTS; ++n) {
        char command[8];
        std::snprintf(command, sizeof command, "P23%02X\r", n);
        const int r = DOL_Exchange(dev, command);
        // Segments read so far are already in the block. A failure at segment 4 leaves 0 to 3 from
        // the pump and 4 to 10 as they were.
        if (r) return r;
        Pp03Segment s{};
        if (PP03C_G_ParseSegment(dev->link.rxText, n, &s)) return DRV_UNEXPECTED;
        PP03C_G_PutSegment(block, n, s);
    }
    return 0;
}

int PP03C_G_SendTable(DeviceContext* dev, const uint8_t* block) {
    // No length comes with the block, so the caller must supply all 44 bytes; Write passes its
    // blob pointer straight on.
    if (!DRV_HasParams(dev) || !block) return ERROR_INVALID_HANDLE;
    for (int n = 0; n < PP03_SEGMENTS; ++n) {
        const Pp03Segment s = PP03C_G_GetSegment(block, n);
        char command[24];
        // The masks hold every field to its fixed width, since one extra digit would shift all
        // that follows. Segment 1 with A 60, B 30 and 2.5 min is sent as "P13013C1E0019".
        std::snprintf(command, sizeof command, "P13%02X%02X%02X%04X\r", n, s.a & 0xFF, s.b & 0xFF, s.time & 0xFFFF);
        const int r = Order(dev, command);
        // Stops at the first segment not answered "OK", leaving the earlier ones already sent to
        // the pump.
        if (r) return r;
    }
    return 0;
}

int PP03C_G_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    // Only the low 16 bits select the action; Read and Write treat their index the same way.
    const int i = index & 0xFFFF;
    if (i >= static_cast<int>(std::size(kActions))) return 0;
    return Order(dev, kActions[i]);
}

int PP03C_G_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    switch (i) {
    case PP03_PUMP:
    // Both switches come from one status byte, so reading either record refreshes both.
    case PP03_GRADIENT: return ReadStatus(dev, 1);
    case PP03_TABLE: return PP03C_G_ReadTable(dev);
    case PP03_CONC_A:
    case PP03_CONC_B: return ReadComposition(dev, i, 1, nullptr, nullptr);
    default: break;
    }
    const Register* reg = FindRead(i);
    // C and the segment index also end here with 1: they have no read of their own and are filled
    // along with A or B.
    return reg ? ReadRegister(dev, *reg, 1, nullptr, nullptr) : 1;
}

int PP03C_G_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    if (i == PP03_PUMP) return SetPump(dev, (value->u & 0xFFFF) != 0);
    if (i == PP03_GRADIENT) return PP03C_G_SetGradient(dev, value->u & 0xFFFF);
    if (i == PP03_TABLE) return PP03C_G_SendTable(dev, static_cast<const uint8_t*>(value->blob.data));
    for (const Register& w : kWrites)
        if (w.index == i) return WriteWhole(dev, w.reg, value->d);
    return 1;
}

int PP03C_G_CriticalStop(DeviceContext* dev, uint32_t) {
    // Asks for the device alone and not for its records, so the pump can be stopped even if the
    // records were never built.
    if (!dev) return ERROR_INVALID_HANDLE;
    return SetPump(dev, false);
}

int PP03C_G_Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // Remembers the last known state before the stop, so that code 1 restarts only a pump that
        // was running. The value comes from the record; the pump is not asked.
        P(dev, PP03_T_PAUSE).val.u = P(dev, PP03_PUMP).val.u;
        return SetPump(dev, false);
    }
    if (code == 1 && P(dev, PP03_T_PAUSE).val.u) return SetPump(dev, true);
    return 0;
}

int PP03C_G_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int m = mode == 1 ? 1 : 0;
    // The signal numbers follow the order of the signal rows in kParams: pressure, actual flow, A,
    // B.
    switch (signal & 0xFFFF) {
    case 0: return ReadRegister(dev, *FindRead(PP03_PRESSURE), m, value, time);
    case 1: return ReadRegister(dev, *FindRead(PP03_ACTUAL_FLOW), m, value, time);
    case 2: return ReadComposition(dev, PP03_CONC_A, m, value, time);
    case 3: return ReadComposition(dev, PP03_CONC_B, m, value, time);
    default: return 1;
    }
}

// The pump switched as a start-up or stop state asks; 0 for "Don't change".
static int ApplyPumpState(DeviceContext* dev, uint32_t state) {
    if (state == STATE_KEEP) return 0;
    // Any state other than keep and run counts as a stop, so an unknown value never starts the
    // pump.
    return SetPump(dev, state == STATE_RUN);
}

int PP03C_G_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    const uint32_t chosen = P(dev, PP03_MODEL).val.u;
    if (PP03C_G_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        P(dev, PP03_MODEL).val.u = chosen;
        return ERROR_FILE_INVALID;
    }
    // The connected model differs from the chosen one. The choice is put back and the start ends
    // before any setting is sent, because the limits in the records belong to the chosen model.
    if (P(dev, PP03_MODEL).val.u != chosen) {
        P(dev, PP03_MODEL).val.u = chosen;
        return ERROR_INVALID_PARAMETER;
    }
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    // The answer is ignored on purpose of the flow below: a pump that doesn't take the lock is
    // still set up.
    if (P(dev, PP03_LOCK).val.u) Order(dev, "P05\r");
    // Comes before the pump is switched, so a gradient program still active from earlier is
    // stopped before the pump may start.
    int r = PP03C_G_SetGradient(dev, 0);
    if (r) return r;
    r = ApplyPumpState(dev, P(dev, PP03_INITIAL_STATE).val.u);
    if (r > 1) return r;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PP03C_G_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    const int r = ApplyPumpState(dev, P(dev, PP03_FINAL_STATE).val.u);
    if (r > 1) return r;
    // Reached only after the final state was accepted. If that order fails, the keyboard is left
    // as it is. The unlock's own answer doesn't affect the result.
    if (P(dev, PP03_UNLOCK).val.u) Order(dev, "P06\r");
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PP03C_G_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 300, 500);
    if (DRV_BuildParams(dev, kParams, PP03_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    P(dev, PP03_TABLE).guid = kTableDescriptor;
    // Every segment starts as pure A with no time, which the clamp accepts unchanged. This has to
    // follow DRV_BuildParams, which sets up the records that Block looks into.
    if (uint8_t* block = Block(dev))
        for (int n = 0; n < PP03_SEGMENTS; ++n) PP03C_G_PutSegment(block, n, {100, 0, 0});
    // The count must match both kActionNames and kActions.
    if (DRV_BuildActions(dev, kActionNames, 2)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = PP03C_G_Info;
    ops.OpIdentify = PP03C_G_Identify;
    ops.OpValidate = PP03C_G_Validate;
    ops.OpInit = PP03C_G_Init;
    ops.OpDeinit = PP03C_G_Deinit;
    ops.OpAction = PP03C_G_Action;
    ops.OpRead = PP03C_G_Read;
    ops.OpWrite = PP03C_G_Write;
    ops.OpCriticalStop = PP03C_G_CriticalStop;
    ops.OpPause = PP03C_G_Pause;
    ops.OpGetSignal = PP03C_G_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = PP03C_G_ParamPageProc;
    ops.OpStartStopPage = PP03C_G_StartStopPageProc;
    ops.OpPanel = PP03C_G_PanelProc;
#endif
    return 0;
}
