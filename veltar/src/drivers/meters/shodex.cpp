// The SHODEX-RI10X refractive-index detectors on their two-letter line
// protocol: queries answered with the letters, a comma and the data up to
// the byte 0x1A; set commands answered only when the detector objects (a NAK
// found waiting on the port a moment later). The signal is the raw count
// turned into uRIU with the two calibration constants the detector reports.
#include "drivers/meters/shodex.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

const wchar_t kDescription[] =
    L"Shodex RI-101, RI-102, RI-104 are differential refractive index detectors for use in liquid "
    L"chromatography.\r\n"
    L"\r\n"
    L"Model \tRI range       \tMax. flow  \tLC usage\r\n"
    L"---------------------------------------------------------\r\n"
    L"RI-101\t0.25--512 uRIU \t10 ml/min  \tanalytical\r\n"
    L"RI-102\t2.5--5120 uRIU \t100 ml/min \tpreparative\r\n"
    L"RI-104\t0.25--512 uRIU \t1 ml/min   \tsemi-micro\r\n"
    L"\r\n"
    L"Temperature range:\t 30--50 deg. C";

constexpr DeviceInfo kInfo = {.id = L"SHODEX-RI10X", .version = L"2.3", .title = L"Refractive Index Detector",
                              .description = kDescription, .maker = L"Shodex/SHOWA DENKO K.K.",
                              .typeMask = DEVT_DETECTOR, .flags = 1};

// 9600 baud, 8 data bits, even parity, 2 stop bits.
constexpr DRV_Link kLink = {.timeout = 1800,
                            .retries = 1,
                            .terminator = 0x1A,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 9600, .dataBits = 8, .parity = 2, .stopBits = 2}};

// Each list is a run of zero-terminated names closed by an empty one, which the literal's own
// final zero supplies. A record stores the position of a name, and code tests those positions:
// ParseCount takes model 1, RI-102, as ten times the range. Reordering names changes the numbers,
// not just the display.
const wchar_t kModels[] = L"RI-101\0RI-102\0RI-104\0";
// The literals are split after each \0 because a digit directly behind it would be read as part of
// an octal escape: "125\0500" in one piece would lose the 5 and the first 0 of the second name
// into a single character.
const wchar_t kIntRanges[] = L"125\0" L"500\0";
// The entries double from 0.25, so index i stands for 0.25 times 2 to the i; the default index 11
// gives 512. On the wire this index travels one higher and in hex.
const wchar_t kRecRanges[] = L"0.25\0" L"0.5\0" L"1\0" L"2\0" L"4\0" L"8\0" L"16\0" L"32\0" L"64\0" L"128\0" L"256\0"
                             L"512\0";
const wchar_t kPolarities[] = L"Positive\0Negative\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kResponses[] = L"0.01\0" L"0.25\0" L"0.5\0" L"1\0" L"1.5\0" L"2\0" L"3\0" L"6\0";

constexpr uint32_t kReadBack = DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE | DPF_INITREAD;
constexpr uint32_t kTemperature =
    kReadBack | DPF_PROGRAM | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX;

// The windows Validate holds the two calibration constants to. A value outside its window is
// replaced by the default beside it, so each default has to lie within its own window.
constexpr uint32_t kConstAMin = 260096, kConstAMax = 264192, kConstADefault = 262128;
constexpr uint32_t kConstBMin = 176128, kConstBMax = 180223, kConstBDefault = 178960;

// Rows are matched to the SHODEX_ indexes by position alone, and Rec relies on that. A row
// inserted or moved here without the same change to the index shifts every later record.
const DRV_ParamRow kParams[SHODEX_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModels},
    {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kTemperature,
     .type = DVT_DOUBLE, .value = 30, .min = 30, .max = 50},
    {.name = L"Integ. range", .quantity = L"int. range", .unit = L"uRIU/V", .flags = kReadBack, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = kIntRanges, .value = 1},
    {.name = L"Rec. range", .quantity = L"rec. range", .unit = L"uRIU/FS", .flags = kReadBack, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = kRecRanges, .value = 11},
    {.name = L"Polarity", .flags = kReadBack | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kPolarities},
    {.name = L"Purge", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .texts = kOffOn},
    {.name = L"Response time", .quantity = L"time", .unit = L"s", .flags = kReadBack, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = kResponses, .value = 3},
    {.name = L"Sampling time", .quantity = L"time", .unit = L"s",
     .flags = kReadBack | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .value = 0.1,
     .min = 0.1, .max = 2.0},
    {.name = L"Offset range", .quantity = L"voltage", .unit = L"mV",
     .flags = kReadBack | DPF_PROGRAM | DPF_HASMIN | DPF_HASMAX, .type = DVT_DOUBLE, .min = 0, .max = 500},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD, .type = DVT_INT, .guit = DPK_READOUT},
    {.name = L"Error", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Control", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Ref. index", .quantity = L"refraction", .unit = L"uRIU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Actual temper.", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_DOUBLE},
    {.name = L"Constant", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .value = kConstADefault,
     .suffix = L" A"},
    {.name = L"Constant", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .value = kConstBDefault,
     .suffix = L" B"},
    {.name = L"t_hex", .type = DVT_UINT},
    {.name = L"i_remote", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_azero", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL},
    {.name = L"i_azdelay", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT},
    {.name = L"d_local", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 1},
};

// The position is the action index that SHODEX_RI10X_Action switches on, and Create passes the
// count 3 as a literal, so a new name needs a change in all three places.
const wchar_t* const kActionNames[] = {L"Set autozero", L"Set remote control", L"Set local control"};

// The records a query fills, and how it reads its reply's data (the text
// after the letters and the comma). A parse gives 0 or 2.
struct Query {
    // The two letters serve as the command sent, as the prefix the reply must repeat, and as the
    // key by which SHODEX_RI10X_TakeReply finds the parser.
    const char* letters;
    // Room for six records, all of them used by kCP; a query filling more needs a larger array.
    int records[6];
    int count;
    // Stores values only; RunQuery stamps the time and status of the records around it.
    int (*parse)(DeviceContext* dev, const char* data, size_t length);
};

// The index is not checked here, and the parameter table must have been built by Create.
ParamRecord& Rec(DeviceContext* dev, int index) { return dev->params[index]; }

// The text after the next comma, or null.
const char* AfterComma(const char* p) {
    p = std::strchr(p, ',');
    return p ? p + 1 : nullptr;
}

// A field's number, all of the field up to its comma or the reply's end:
// false when it holds none, one past 32 bits or one garbled behind its
// first digits, which makes the whole reply unexpected rather than a
// reading of 0 or of those digits.
const char* FieldEnd(const char* p) { return p + std::strcspn(p, ",\r\n"); }
bool Hex(const char* p, uint32_t* out) { return DRV_ReadWholeHex(p, FieldEnd(p), out) == 0; }
bool Dec(const char* p, long* out) {
    long long n = 0;
    // The bounds are those of 32 bits, the width of long on Windows, so the cast below cannot cut
    // the number.
    if (DRV_ReadWholeDecimal(p, FieldEnd(p), INT32_MIN, INT32_MAX, &n)) return false;
    *out = static_cast<long>(n);
    return true;
}

// The reply holds exactly `count` fields: a comma more or less is a reply
// garbled into another shape (a comma lost joins two numbers into one, a
// digit turned comma cuts one short).
bool Fields(const char* data, int count) {
    // Parsers call this first because it also proves that the commas exist: AfterComma gives null
    // when one is missing, and the number readers do not test for null. Empty data counts as one
    // field and is left for the number reader to turn down.
    int commas = 0;
    for (const char* p = data; (p = std::strchr(p, ',')) != nullptr; ++p) ++commas;
    return commas == count - 1;
}

int ParseCount(DeviceContext* dev, const char* data, size_t) {
    uint32_t raw = 0;
    if (!Fields(data, 1) || !Hex(data, &raw)) return DRV_UNEXPECTED;
    // Converted to double before the subtraction, so that a count below constant A gives a
    // negative reading instead of wrapping round as an unsigned number would.
    const double count = double(raw);
    const double a = Rec(dev, SHODEX_CONST_A).val.u;
    const double b = Rec(dev, SHODEX_CONST_B).val.u;
    // A zero count per full scale (read from a detector that reported
    // none) would make every value infinite; the reading is not taken.
    if (b == 0) return ERROR_INVALID_DATA;
    // Constant B is the count span of one full scale. With A = 262128, B = 178960 and range index
    // 1, a count of 280024 lies 17896 above A, a tenth of B, and reads 51.2 uRIU; on model index 1
    // the same count reads 512.
    double scale = Rec(dev, SHODEX_INT_RANGE).val.u == 1 ? 512 : 128;
    if (Rec(dev, SHODEX_MODEL).val.u == 1) scale *= 10;
    Rec(dev, SHODEX_REF_INDEX).val.d = (count - a) * scale / b;
    return 0;
}

int ParseTemperatures(DeviceContext* dev, const char* data, size_t) {
    long set = 0, actual = 0;
    if (!Fields(data, 2) || !Dec(data, &set) || !Dec(AfterComma(data), &actual)) return DRV_UNEXPECTED;
    // The detector's set temperature starts at 30 degrees; anything lower is stored as 0, the same
    // value Write sends for a setting below 30, so a written and a read-back setting compare
    // equal.
    Rec(dev, SHODEX_SET_TEMP).val.d = set < 30 ? 0.0 : double(set);
    Rec(dev, SHODEX_ACTUAL_TEMP).val.d = double(actual);
    return 0;
}

int ParseOffset(DeviceContext* dev, const char* data, size_t) {
    long tens = 0;
    if (!Fields(data, 1) || !Dec(data, &tens)) return DRV_UNEXPECTED;
    // The detector counts the offset in steps of 10 mV: a reply of 25 is stored as 250, and Write
    // divides by 10 on the way out.
    Rec(dev, SHODEX_OFFSET).val.d = double(tens) * 10;
    return 0;
}

int ParseSettings(DeviceContext* dev, const char* data, size_t length) {
    // The length is that of the data alone; the 3 adds back the letters and the comma, so the
    // whole reply must have at least 16 characters.
    if (length + 3 < 16) return DRV_UNEXPECTED;
    // Every number the reply has must be one before any is taken.
    const char* p[5] = {data};
    // Collects the start of up to five fields and stops at the first missing comma, leaving the
    // remaining pointers null. Those nulls are what the checks below use to tell which fields the
    // reply has.
    for (int i = 1; i < 5 && p[i - 1]; ++i) p[i] = AfterComma(p[i - 1]);
    uint32_t integration = 0, recorder = 0;
    long purge = 0, response = 0;
    if (!Hex(p[0], &integration) || (p[1] && !Hex(p[1], &recorder)) || (p[3] && !Dec(p[3], &purge)) ||
        (p[4] && !Dec(p[4], &response)))
        return DRV_UNEXPECTED;
    Rec(dev, SHODEX_INT_RANGE).val.u = integration;
    if (!p[1]) return 0;
    // The detector numbers the recorder ranges from 1, in hex, while the list starts at 0: a field
    // of "c" is 12 and selects index 11, 512 uRIU/FS. The integration range above it has no such
    // shift.
    Rec(dev, SHODEX_REC_RANGE).val.u = recorder - 1;
    if (!p[2]) return 0;
    // Any other character in this field leaves the polarity as it was; it does not make the reply
    // unexpected.
    if (*p[2] == '+') Rec(dev, SHODEX_POLARITY).val.u = 0;
    if (*p[2] == '-') Rec(dev, SHODEX_POLARITY).val.u = 1;
    if (!p[3]) return 0;
    Rec(dev, SHODEX_PURGE).val.u = purge ? 1 : 0;
    if (!p[4]) return 0;
    // Numbered from 1 as well, but in decimal: 4 selects index 3, a response of 1 s.
    Rec(dev, SHODEX_RESPONSE).val.u = uint32_t(response - 1);
    return 0;
}

int ParseErrors(DeviceContext* dev, const char* data, size_t) {
    uint32_t word = 0;
    if (!Fields(data, 1) || !Hex(data, &word)) return DRV_UNEXPECTED;
    Rec(dev, SHODEX_ERROR).val.u = word;
    // Bit 7 of the error word is not an error but the remote control state. A word of 0x81 sets
    // Control to 1 and still carries the leak bit in the stored word.
    Rec(dev, SHODEX_CONTROL).val.u = (word >> 7) & 1;
    return 0;
}

int ParseConstants(DeviceContext* dev, const char* data, size_t) {
    uint32_t a = 0, b = 0;
    // The constants are the first and third fields; the second has to be there but is not read. A
    // reply with 3FFF0 first and 2BB10 third gives the default pair 262128 and 178960. Both are
    // parsed before either is stored, so a garbled reply cannot leave a mixed pair.
    if (!Fields(data, 3) || !Hex(data, &a) || !Hex(AfterComma(AfterComma(data)), &b)) return DRV_UNEXPECTED;
    Rec(dev, SHODEX_CONST_A).val.u = a;
    Rec(dev, SHODEX_CONST_B).val.u = b;
    return 0;
}

const Query kDC = {"DC", {SHODEX_REF_INDEX}, 1, ParseCount};
const Query kCT = {"CT", {SHODEX_SET_TEMP, SHODEX_ACTUAL_TEMP}, 2, ParseTemperatures};
const Query kCB = {"CB", {SHODEX_OFFSET}, 1, ParseOffset};
// Status is listed although ParseSettings stores no value for it: its record takes only the time
// and the outcome of the exchange, which is what reading Status reports.
const Query kCP = {"CP",
                   {SHODEX_INT_RANGE, SHODEX_REC_RANGE, SHODEX_POLARITY, SHODEX_PURGE, SHODEX_RESPONSE, SHODEX_STATUS},
                   6,
                   ParseSettings};
const Query kER = {"ER", {SHODEX_ERROR, SHODEX_CONTROL}, 2, ParseErrors};
const Query kDM = {"DM", {SHODEX_CONST_A, SHODEX_CONST_B}, 2, ParseConstants};

// How a reply to the query of letters is taken: 1 for a NAK, 2 for a reply
// of other letters, else 0.
int Classify(const char* letters, const char* reply) {
    // Tested before the letters, since a NAK does not repeat them. In the next line the third
    // character is looked at only once the first two have matched, so a shorter or empty reply is
    // never read past its end.
    if (static_cast<unsigned char>(reply[0]) == 0x15) return DRV_REFUSED;
    if (std::strncmp(reply, letters, 2) != 0 || reply[2] != ',') return DRV_UNEXPECTED;
    return 0;
}

// The exchange of one query into the link's reply text: 0, 1 for a NAK, 2
// for a reply of other letters, or the link's failure.
int Exchange(DeviceContext* dev, const char* letters) {
    // The reply stays in the link's rxText, where the caller reads it; the next exchange on the
    // link replaces it.
    CommLink* link = &dev->link;
    PLT_snprintf(link->txText, sizeof link->txText, "%s\n", letters);
    const int r = COM_TransactRetry(link);
    Sleep(5);
    return r ? r : Classify(letters, link->rxText);
}

// SHODEX_RI10X_TakeReply searches this list. A query defined above but left out here would have
// its letters checked and return 0 without its values ever being stored.
const Query* const kQueries[] = {&kDC, &kCT, &kCB, &kCP, &kER, &kDM};

// The path of every polled value: exchange the letters, stamp the records with the time, let
// SHODEX_RI10X_TakeReply check and parse the text, then give all records of the query the same
// status. A NAK or an unexpected reply still goes through the last two steps, so it shows in the
// statuses.
int RunQuery(DeviceContext* dev, const Query& q) {
    const double t0 = CLK_NowMs();
    const int r = Exchange(dev, q.letters);
    // The moment halfway between sending and receiving stands for the time of the measurement.
    // With a retry inside the exchange the interval covers both tries.
    const double t = (t0 + CLK_NowMs()) / 2;
    for (int i = 0; i < q.count; ++i) DRV_PutTime(&Rec(dev, q.records[i]), t);
    // A failure of the link itself ends here, before the receive buffer is parsed, so no value is
    // taken from text that does not belong to this query.
    if (r != 0 && r != DRV_REFUSED && r != DRV_UNEXPECTED) return r;
    const int result = SHODEX_RI10X_TakeReply(dev, q.letters, dev->link.rxText);
    for (int i = 0; i < q.count; ++i) DRV_PutStatus(&Rec(dev, q.records[i]), uint32_t(result));
    return result;
}

// A set command: written without awaiting a reply, then checked for an
// objection.
int SetCommand(DeviceContext* dev, const char* format, ...) {
    CommLink* link = &dev->link;
    va_list args;
    va_start(args, format);
    PLT_vsnprintf(link->txText, sizeof link->txText, format, args);
    va_end(args);
    const int r = COM_SendText(link);
    if (r) return r;
    return SHODEX_RI10X_CheckNoAnswer(dev);
}

}  // namespace

int SHODEX_RI10X_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int SHODEX_RI10X_TakeReply(DeviceContext* dev, const char* letters, const char* reply) {
    if (!DRV_HasParams(dev) || !letters || !reply) return ERROR_INVALID_HANDLE;
    // Classified here again, although Exchange has done so, because this function can be called
    // with a reply from elsewhere. Only a reply that passes is known to have the three characters
    // skipped below.
    const int r = Classify(letters, reply);
    if (r) return r;
    for (const Query* q : kQueries)
        if (std::strcmp(q->letters, letters) == 0) return q->parse(dev, reply + 3, std::strlen(reply + 3));
    return 0;
}

const wchar_t* SHODEX_RI10X_ErrorText(uint32_t word) {
    static const struct {
        uint32_t bit;
        const wchar_t* text;
    } kBits[] = {{0x100, L"Termistor burned"}, {0x10, L"Null gas over"}, {0x8, L"Null gas home"},
                 {0x4, L"Heat"},               {0x2, L"Intensity"},       {0x1, L"Leak"}};
    // The first matching entry wins, so the order is a ranking: 0x18 gives "Null gas over" and
    // hides the home error. Bits without an entry, such as the control bit 0x80, do not count, and
    // a word of 0x80 alone reads "None".
    for (const auto& b : kBits)
        if (word & b.bit) return b.text;
    return L"None";
}

int SHODEX_RI10X_CheckNoAnswer(DeviceContext* dev) {
    // The detector's objection, when it has one, comes at its own pace.
    Sleep(55);
    DWORD waiting = 0;
    COM_GetPending(&dev->link, &waiting);
    // Any waiting byte counts as an objection; its content is not looked at. A silent port is the
    // only sign of success a set command has.
    return waiting ? DRV_REFUSED : 0;
}

int SHODEX_RI10X_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = RunQuery(dev, kER);
    // On the first try a refusal or an odd reply is tolerated, since it still shows that something
    // answers; only a link failure ends the search at once. The decision falls on the second reply
    // below.
    if (r != 0 && r != DRV_REFUSED && r != DRV_UNEXPECTED) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    DRV_Sleep(DRV_Ms(100));
    RunQuery(dev, kER);
    const char* reply = dev->link.rxText;
    // The reply must be "ER," and exactly six more characters. This is a check on shape only; the
    // error word in it may report a fault without spoiling the identification.
    if (std::strncmp(reply, "ER,", 3) != 0 || std::strlen(reply) != 9) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    char version[64] = "n/a";
    if (Exchange(dev, "CV") == 0) {
        const char* p = dev->link.rxText + 3;
        // Skips six commas behind "CV,", which leads to the seventh field, taken up to the
        // carriage return. When a comma or the return is missing, the version stays "n/a" and the
        // device still counts as identified.
        for (int commas = 0; p && commas < 6; ++commas) p = AfterComma(p);
        const char* cr = p ? std::strchr(p, '\r') : nullptr;
        if (cr) {
            const size_t n = std::min<size_t>(size_t(cr - p), sizeof version - 1);
            std::memcpy(version, p, n);
            version[n] = 0;
        }
    }
    const char* const fields[4] = {"SHODEX-RI10X", nullptr, version, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int SHODEX_RI10X_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    uint32_t& a = Rec(dev, SHODEX_CONST_A).val.u;
    uint32_t& b = Rec(dev, SHODEX_CONST_B).val.u;
    // Out-of-window constants are put back to their defaults rather than rejected, so validation
    // returns 1 either way. This also keeps B away from 0, by which ParseCount would have to
    // divide.
    if (a < kConstAMin || a > kConstAMax) a = kConstADefault;
    if (b < kConstBMin || b > kConstBMax) b = kConstBDefault;
    return 1;
}

int SHODEX_RI10X_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int r = 0;
    // Only mode 1 asks the detector; other modes hand out the last stored reading with its own
    // time. The value and time are filled in even when the query fails, so the caller has to look
    // at the return.
    if (mode == 1) r = RunQuery(dev, kDC);
    const ParamRecord& rec = Rec(dev, SHODEX_REF_INDEX);
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return r;
}

int SHODEX_RI10X_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // Only the low 16 bits hold the record index.
    const int i = index & 0xFFFF;
    switch (i) {
        case SHODEX_SET_TEMP:
            return RunQuery(dev, kCT);
        case SHODEX_INT_RANGE:
        case SHODEX_REC_RANGE:
        case SHODEX_POLARITY:
        case SHODEX_PURGE:
            // One CP reply fills all of these records, so reading any of them refreshes the others
            // too.
            RunQuery(dev, kCP);
            return int(Rec(dev, i).status);
        case SHODEX_OFFSET:
            return RunQuery(dev, kCB);
        case SHODEX_STATUS:
            return RunQuery(dev, kCP);
        case SHODEX_ERROR:
            return RunQuery(dev, kER);
        case SHODEX_CONTROL:
            RunQuery(dev, kER);
            return int(Rec(dev, i).status);
        case SHODEX_REF_INDEX:
            return SHODEX_RI10X_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case SHODEX_ACTUAL_TEMP:
            RunQuery(dev, kCT);
            return int(Rec(dev, i).status);
        // The DM reply brings both constants, so constant B is filled by this read and has no case
        // of its own.
        case SHODEX_CONST_A:
            return RunQuery(dev, kDM);
        default:
            return 1;
    }
}

int SHODEX_RI10X_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case SHODEX_SET_TEMP: {
            char text[32];
            // Rounded to whole degrees, with 0 for anything below 30: 37.4 is sent as "TS,37" and
            // 25 as "TS,0".
            UTL_SprintfDotA(text, sizeof text, "TS,%.0f\n", value->d < 30 ? 0.0 : value->d);
            return SetCommand(dev, "%s", text);
        }
        case SHODEX_INT_RANGE:
            return SetCommand(dev, "IG,%x\n", value->u);
        case SHODEX_REC_RANGE:
            // The shift by one undoes that of ParseSettings: index 11 goes out as "RG,c". The
            // response time below is shifted alike but sent in decimal, and the integration range
            // goes out unshifted.
            return SetCommand(dev, "RG,%x\n", value->u + 1);
        case SHODEX_POLARITY:
            return SetCommand(dev, "PL,%c\n", value->u == 0 ? '+' : '-');
        case SHODEX_PURGE:
            return SetCommand(dev, "SV,%c\n", value->u ? '1' : '0');
        case SHODEX_RESPONSE:
            return SetCommand(dev, "RP,%u\n", value->u + 1);
        case SHODEX_SAMPLING:
            // Sent in tenths of a second: 0.5 s becomes "SS,5".
            return SetCommand(dev, "SS,%u\n", unsigned(value->d * 10));
        case SHODEX_OFFSET:
            return SetCommand(dev, "BL,%u\n", unsigned(value->d / 10));
        default:
            return 1;
    }
}

int SHODEX_RI10X_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    PLT_snprintf(link->txText, sizeof link->txText, "AZ\n");
    const int r = COM_SendText(link);
    if (r) return r;
    // The objection is looked for before the pause, and its result kept across it; the pause of a
    // second follows whether or not the detector refused.
    const int check = SHODEX_RI10X_CheckNoAnswer(dev);
    DRV_Sleep(DRV_Ms(1000));
    return check;
}

int SHODEX_RI10X_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    switch (index & 0xFFFF) {
        case 0:
            return SHODEX_RI10X_Autozero(dev);
        case 1:
            return SetCommand(dev, "IR,1\n");
        case 2:
            return SetCommand(dev, "IR,0\n");
        default:
            return 0;
    }
}

int SHODEX_RI10X_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Identify returns 1 for a detector found and 0 otherwise, not an error code, hence the
    // comparison with 1.
    if (SHODEX_RI10X_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    const bool remote = DRV_Flag(dev, SHODEX_I_REMOTE);
    if (remote) {
        DEV_SetProgress(10, DRV_Text(L"Setting remote control"), progress);
        RunQuery(dev, kER);
        if (Rec(dev, SHODEX_CONTROL).status) {
            DRV_Sleep(DRV_Ms(500));
            RunQuery(dev, kER);
            if (Rec(dev, SHODEX_CONTROL).status) return int(Rec(dev, SHODEX_CONTROL).status);
        }
        // The remote command is sent only when the error word shows local control, so a detector
        // already under remote control is left alone.
        if (Rec(dev, SHODEX_CONTROL).val.u == 0) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                SetCommand(dev, "IR,1\n");
                RunQuery(dev, kER);
                if (Rec(dev, SHODEX_CONTROL).status == 0) break;
                if (attempt == 2) return int(Rec(dev, SHODEX_CONTROL).status);
            }
        }
    }
    DEV_SetProgress(40, DRV_Text(L"Reading all parameters"), progress);
    // The constants are needed before the first reading can be converted. A second failure is not
    // fatal: the parser stores nothing from a bad reply, so the values already in the records stay
    // in use.
    if (RunQuery(dev, kDM)) {
        DRV_Sleep(DRV_Ms(50));
        RunQuery(dev, kDM);
    }
    if (remote && DRV_Flag(dev, SHODEX_I_AZERO)) {
        DEV_SetProgress(60, DRV_Text(L"Autozero"), progress);
        const uint32_t delayMs = Rec(dev, SHODEX_I_AZDELAY).val.u * 1000;
        // The delay is given in seconds and waited in steps of 250 ms, so that clearing the
        // progress flag ends it within a step; without a progress object it runs in full. A delay
        // of 0 skips the loop and with it the division by delayMs.
        for (uint32_t elapsed = 0; elapsed < delayMs && (!progress || progress->go);) {
            DRV_Sleep(DRV_Ms(250));
            elapsed += 250;
            // Maps the wait onto 60 to 100 percent: with a delay of 10 s, 2.5 s elapsed shows 70.
            DEV_SetProgressPercent(int(60 + 40.0 * std::min(elapsed, delayMs) / delayMs), progress);
        }
        const int r = SHODEX_RI10X_Autozero(dev);
        if (r) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int SHODEX_RI10X_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Local control is given back only when the remote option is on as well. The command's result
    // is not examined, so a refusal does not stop the deinitiation.
    if (DRV_Flag(dev, SHODEX_I_REMOTE) && DRV_Flag(dev, SHODEX_D_LOCAL)) {
        DEV_SetProgress(0, DRV_Text(L"Setting local control"), progress);
        SetCommand(dev, "IR,0\n");
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int SHODEX_RI10X_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 200, 500);
    // The table has to exist before the Rec calls below, which write straight into its records.
    if (DRV_BuildParams(dev, kParams, SHODEX_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // The constants' windows, kept for the validation; never shown.
    Rec(dev, SHODEX_CONST_A).min.u = kConstAMin;
    Rec(dev, SHODEX_CONST_A).max.u = kConstAMax;
    Rec(dev, SHODEX_CONST_B).min.u = kConstBMin;
    Rec(dev, SHODEX_CONST_B).max.u = kConstBMax;
    // In seconds; 60000 becomes 60,000,000 ms in Init, well within 32 bits.
    Rec(dev, SHODEX_I_AZDELAY).max.u = 60000;
    if (DRV_BuildActions(dev, kActionNames, 3)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SHODEX_RI10X_Info;
    ops.OpIdentify = SHODEX_RI10X_Identify;
    ops.OpValidate = SHODEX_RI10X_Validate;
    ops.OpInit = SHODEX_RI10X_Init;
    ops.OpDeinit = SHODEX_RI10X_Deinit;
    ops.OpAction = SHODEX_RI10X_Action;
    ops.OpRead = SHODEX_RI10X_Read;
    ops.OpWrite = SHODEX_RI10X_Write;
    ops.OpAutozero = SHODEX_RI10X_Autozero;
    ops.OpGetSignal = SHODEX_RI10X_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SHODEX_RI10X_ParamPageProc;
    ops.OpStartStopPage = SHODEX_RI10X_StartStopPageProc;
    ops.OpPanel = SHODEX_RI10X_PanelProc;
#endif
    return 0;
}
