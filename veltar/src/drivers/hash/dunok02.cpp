// DUNOK02, an internal test unit on the diode-array electronics of the
// VRELM06 family: it names itself as that detector, speaks its "#" line and
// measures nothing the station records. It is driven for its lamp, factory
// mode, gain, exposure and filter, and read for whole transmission scans of
// up to 256 points, which its scan window shows and exports.
#include "drivers/hash/dunok.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/vrelm06_commands.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;
constexpr uint32_t kReadingFlags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD;

constexpr DeviceInfo kInfo = {.id = L"DUNOK02",
                              .version = L"2.2",
                              .title = L"Not specified",
                              .description = L"DUNOK02 - device for TAVO internal usage.",
                              .maker = DOL_MAKER,
                              .flags = 1,
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.timeout = 300,
                            .terminator = 10,
                            .serial = {.baud = 38400, .inQueue = 2048, .outQueue = 512, .moreBauds = {19200}}};

// The DUNOK02_ indexes pick these rows, so the order has to follow them. The i_ rows steer init
// and d_lamp steers deinit: by default the lamp is lit at init, no autozero is made, and the lamp
// is left as it is at the end. The two blob rows get their memory by textBytes, which ReadScan
// checks before use.
const DRV_ParamRow kParams[DUNOK02_PARAM_COUNT] = {
    {.name = L"Model", .type = DVT_UINT},
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis},
    {.name = L"Status", .flags = kReadingFlags, .type = DVT_UINT, .style = kEmphasis},
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = kReadingFlags | DPF_NOUNITCONV,
     .type = DVT_DOUBLE},
    {.name = L"t_config", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .value = 0x302},
    {.name = L"t_eabs", .type = DVT_UINT},
    {.name = L"t_eint", .type = DVT_UINT},
    {.name = L"t_buffer", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = DUNOK02_REPLY_BYTES},
    {.name = L"t_scandata", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = DUNOK02_SCAN_BYTES},
    {.name = L"t_scansize", .type = DVT_UINT},
    {.name = L"i_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_mabs", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_azero", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"i_azdelay", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"d_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
};

// Actions 6 and 7 carry the names of 4 and 5 although they set the exposure.
const wchar_t* const kActions[] = {L"Autozero",         L"Make a beep",        L"Set factory mode",
                                   L"Unset factory mode", L"Set minimum gain", L"Set auto gain",
                                   L"Set minimum gain", L"Set auto gain",      L"Set filter on",
                                   L"Set filter off"};

// Tells the shared VRL_ functions which of this device's records hold lamp and status; the other
// members keep what Vrelm06Layout gives them.
Vrelm06Layout Layout() {
    Vrelm06Layout l;
    l.lamp = DUNOK02_LAMP;
    l.status = DUNOK02_STATUS;
    return l;
}
const Vrelm06Layout kLayout = Layout();

// Checks neither the device nor its records, so callers must have passed DRV_HasParams first.
uint32_t Word(const DeviceContext* dev, int index) { return dev->params[index].val.u; }

// A command whose good reply begins with `accepted`; the code and "ERR" is
// the refusal, at the start or (anywhere) anywhere in the reply.
int Command(DeviceContext* dev, const char* command, const char* accepted, bool anywhere = false) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = HSH_Exchange(dev, command);
    if (r) return r;
    const char* reply = dev->link.rxText;
    // Skips the "#" and takes the three letters of the code: "#LPwT\n" gives "LPwERR".
    const std::string refusal = std::string(command + 1, 3) + "ERR";
    // The refusal has to be tested before the good reply: "LPwERR" also begins with "LPw" and
    // would otherwise pass as accepted.
    if (anywhere ? std::strstr(reply, refusal.c_str()) != nullptr
                 : std::strncmp(reply, refusal.c_str(), refusal.size()) == 0)
        return DRV_REFUSED;
    return std::strncmp(reply, accepted, std::strlen(accepted)) == 0 ? 0 : DRV_UNEXPECTED;
}

// The switches echoed with their letter: factory mode ('F' after "#M") and
// the filter ("#DLw").
int Factory(DeviceContext* dev, bool on) {
    // Switching on sends "#MFwT\n" and expects "MFwT". The echoed letter is part of the test, so a
    // reply of "MFwF" counts as unexpected.
    char command[16], accepted[8];
    std::snprintf(command, sizeof command, "#M%cw%c\n", 'F', on ? 'T' : 'F');
    std::snprintf(accepted, sizeof accepted, "MFw%c", on ? 'T' : 'F');
    return Command(dev, command, accepted);
}
int Filter(DeviceContext* dev, bool on) {
    char command[16], accepted[8];
    std::snprintf(command, sizeof command, "#DLw%c\n", on ? 'T' : 'F');
    std::snprintf(accepted, sizeof accepted, "DLw%c", on ? 'T' : 'F');
    return Command(dev, command, accepted);
}
// Gain ('G') or exposure ('E'), minimum ('M') or automatic ('A').
int Level(DeviceContext* dev, char what, char how) {
    // 'G' with 'M' sends "#GMw\n" and expects a reply beginning "GMw"; the reply carries no level
    // to compare.
    char command[16], accepted[8];
    std::snprintf(command, sizeof command, "#%c%cw\n", what, how);
    std::snprintf(accepted, sizeof accepted, "%c%cw", what, how);
    return Command(dev, command, accepted);
}
// Only the code "LPw" is required, not the T or F after it, and a refusal counts wherever it
// stands in the reply.
int Lamp(DeviceContext* dev, bool on) { return Command(dev, on ? "#LPwT\n" : "#LPwF\n", "LPw", true); }
int Zero(DeviceContext* dev) { return Command(dev, "#ZRw\n", "ZRw"); }

int ReadLife(DeviceContext* dev) {
    // The parser yields two numbers, and only the second goes to the Life time record; the first
    // is dropped. The index lives on the stack, which is enough because the read finishes within
    // this call.
    const int record = DUNOK02_LIFE;
    const HashRead read{"#LLr\n", &record, 1, [](const char* reply, double* values) {
                            double lamps = 0;
                            return VRL_ParseLamps(reply, &lamps, &values[0]);
                        }};
    return HSH_ReadRecords(dev, read, 1, nullptr, nullptr);
}

// Stores the bits lowest byte first whatever the host's order: 1.0 ends in F0 3F. GetDouble
// reverses it, and the two must change together. Copying through an integer also spares the blob
// any alignment.
void PutDouble(uint8_t* at, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}
double GetDouble(const uint8_t* at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// Exactly `digits` hexadecimal digits at p; -1 when one is not.
long long HexField(const char* p, int digits) {
    // Stops at the first character that is no digit, a terminating zero included, so a short
    // string is not read past its end. "0FF" gives 255. The callers ask for at most six digits,
    // far from an overflow.
    long long v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}
// A group of a value: all its characters hexadecimal digits, or -1.
double HexGroup(const char* p, uint32_t digits) {
    // Summed as a double because a group can be 15 digits wide; up to 13 digits (52 bits) the
    // value is exact, beyond that it may be rounded. No digits at all give 0.
    double v = 0;
    for (uint32_t i = 0; i < digits; ++i) {
        const int d = HexValue(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The scan reply is longer than the link's reply text: it is read into
// "t_buffer", which the exchange's transaction cannot be handed.
thread_local char* t_reply = nullptr;
thread_local DWORD t_replySize = 0;
// The exchange passes on only the link, so the target comes from the two thread-local variables
// above. They are kept per thread so that scans of two devices on two threads do not write into
// each other's buffer.
int TransactIntoReply(CommLink* link) { return COM_TransactInto(link, t_replySize, t_reply); }

// Fetches one scan: the reply goes into t_buffer, is parsed into a local copy and only then laid
// out in t_scandata. Expects the caller to have checked that the device has its records, as
// DUNOK02_Read does.
int ReadScan(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    ParamRecord& buffer = p[DUNOK02_T_BUFFER];
    ParamRecord& scan = p[DUNOK02_T_SCANDATA];
    auto* record = static_cast<uint8_t*>(scan.val.blob.data);
    auto* reply = static_cast<char*>(buffer.val.blob.data);
    // Both blobs are tested before anything is sent. The offsets written below count on the full
    // DUNOK02_SCAN_BYTES, and the reply needs room for at least one character and its end.
    if (!record || scan.val.blob.len < DUNOK02_SCAN_BYTES || !reply || buffer.val.blob.len < 2)
        return ERROR_INVALID_HANDLE;
    record[1] = 0;
    // Both texts are emptied before the exchange: an empty reply afterwards means the answer is in
    // the link's text, and an old one left there would be taken for it.
    dev->link.rxText[0] = 0;
    const double before = CLK_NowMs();
    reply[0] = 0;
    t_reply = reply;
    t_replySize = buffer.val.blob.len;
    int r = DOL_ExchangeWith(dev, "#SPr\n", TransactIntoReply);
    // A stand-in for the unit (tests, fuzzing) answers into the link's text.
    if (r == 0 && reply[0] == 0) UTL_CopyTextA(reply, buffer.val.blob.len, dev->link.rxText);
    // The middle of the exchange stands for the moment of the scan: sent at 1000 and answered at
    // 1300 gives 1150. It is set for a failed exchange too.
    DRV_PutTime(&buffer, (before + CLK_NowMs()) / 2);
    if (r == 0) {
        size_t length = strnlen(reply, buffer.val.blob.len);
        while (length && (reply[length - 1] == '\n' || reply[length - 1] == '\r')) --length;
        // Parsed aside, so a refused or damaged reply leaves the points and the count of the
        // previous scan as they were.
        Dunok02Scan parsed;
        r = DUNOK02_ParseScan(reply, length, &parsed);
        // The reply itself is in t_buffer, so the link's text gets a short form of the outcome,
        // here and after a good scan.
        if (r == DRV_REFUSED) UTL_CopyTextA(dev->link.rxText, sizeof dev->link.rxText, "SPrERR");
        if (r == 0) {
            // Indexes, values and classes lie in three separate runs, eight bytes a point in the
            // first two and one in the third: point 2 is at +16, +16 and +2. The parser has
            // already kept the count within DUNOK02_SCAN_POINTS.
            for (uint32_t k = 0; k < parsed.count; ++k) {
                PutDouble(record + DUNOK02_SCAN_INDEXES + 8 * k, parsed.indexes[k]);
                PutDouble(record + DUNOK02_SCAN_VALUES + 8 * k, parsed.values[k]);
                record[DUNOK02_SCAN_CLASSES + k] = 0;
            }
            // DUNOK02_ScanPoint goes by this count, so it is set after the points it covers.
            DRV_PutWord(&p[DUNOK02_T_SCANSIZE], parsed.count);
            UTL_CopyTextA(dev->link.rxText, sizeof dev->link.rxText, "SPr...");
        }
    }
    DRV_PutStatus(&scan, static_cast<uint32_t>(r));
    return r;
}

}  // namespace

// ---- The scan -------------------------------------------------------------------------------------

int DUNOK02_ParseScan(const char* reply, size_t length, Dunok02Scan* out) {
    if (!reply || !out) return DRV_UNEXPECTED;
    // Tested before the length, since a refusal is only six characters long and would otherwise be
    // called unexpected.
    if (length >= 6 && std::strncmp(reply, "SPrERR", 6) == 0) return DRV_REFUSED;
    // The head is "SPrX", three digits, "Y", three digits, "Z", one digit and ":", 14 characters
    // in all. The length is tested first, so the fixed positions can be read.
    if (length <= 34 || std::strncmp(reply, "SPr", 3) != 0 || reply[3] != 'X' || reply[7] != 'Y' ||
        reply[11] != 'Z' || reply[13] != ':')
        return DRV_UNEXPECTED;
    const long long first = HexField(reply + 4, 3), last = HexField(reply + 8, 3), width = HexField(reply + 12, 1);
    // Keeps the points within the arrays of the result. "SPrX000Y0FFZ4:" means points 0 to 255
    // with 4 digits each: n is 256 and data 1024.
    if (first < 0 || last < 0 || width < 0 || first > last || last >= DUNOK02_SCAN_POINTS) return DRV_UNEXPECTED;
    const size_t n = static_cast<size_t>(last - first + 1);
    const size_t data = n * static_cast<size_t>(width);
    // The second ":" follows the data, then six digits of sum up to offset 20 + data; the length
    // asked for goes eight characters beyond that. For 1024 characters of data the colon is at
    // 1038 and the reply must have at least 1053.
    if (length < data + 29 || reply[14 + data] != ':') return DRV_UNEXPECTED;
    const long long sum = HexField(reply + 15 + data, 6);
    long long computed = 0;
    // The sum is over the character codes, not the digits' values: "0A" adds 48 + 65 = 113, sent
    // as 000071. Codes from 0x80 up count as negative, and only the low 24 bits are compared.
    for (size_t i = 0; i < data; ++i) computed += static_cast<signed char>(reply[14 + i]);
    if (sum < 0 || sum != (computed & 0xFFFFFF)) return DRV_UNEXPECTED;
    // A group that is no number fails the scan, even under its right sum.
    for (size_t k = 0; k < n; ++k)
        if (HexGroup(reply + 14 + k * static_cast<size_t>(width), static_cast<uint32_t>(width)) < 0)
            return DRV_UNEXPECTED;
    // Filled only after every test has passed, so a failed parse leaves the result untouched. The
    // indexes count on from the first point: a scan starting at 16 gives 16, 17, 18.
    for (size_t k = 0; k < n; ++k) {
        out->indexes[k] = static_cast<double>(first + static_cast<long long>(k));
        out->values[k] = HexGroup(reply + 14 + k * static_cast<size_t>(width), static_cast<uint32_t>(width));
    }
    out->count = static_cast<uint32_t>(n);
    return 0;
}

// Gives one stored point, or false with the outputs untouched. Each output may be null when the
// caller does not want it.
bool DUNOK02_ScanPoint(const DeviceContext* dev, uint32_t k, double* index, double* value, uint8_t* cls) {
    if (!DRV_HasParams(dev) || dev->paramCount < DUNOK02_PARAM_COUNT) return false;
    const ParamRecord& scan = dev->params[DUNOK02_T_SCANDATA];
    const auto* record = static_cast<const uint8_t*>(scan.val.blob.data);
    if (!record || scan.val.blob.len < DUNOK02_SCAN_BYTES) return false;
    // The stored count is cut to the record's capacity, so a wrong one cannot lead past the blob.
    // Before the first scan it is 0 and there is no point to give.
    if (k >= std::min<uint32_t>(dev->params[DUNOK02_T_SCANSIZE].val.u, DUNOK02_SCAN_POINTS)) return false;
    if (index) *index = GetDouble(record + DUNOK02_SCAN_INDEXES + 8 * k);
    if (value) *value = GetDouble(record + DUNOK02_SCAN_VALUES + 8 * k);
    if (cls) *cls = record[DUNOK02_SCAN_CLASSES + k];
    return true;
}

const wchar_t* DUNOK02_StateName(uint32_t word) {
    static const wchar_t* const kNames[9] = {L"Idle",          L"Init lamp",     L"Meas. mode",
                                             L"Autozero",      L"Scanning abs.", L"Scanning int.",
                                             L"User cal.",     L"Self test",     L"Factory cal."};
    // The state is the top byte of the status word: 0x03000000 gives 3, "Autozero". The lower 24
    // bits play no part, and callers have to expect null from 9 up.
    const uint32_t state = word >> 24;
    return state < 9 ? kNames[state] : nullptr;
}

// whole-file test: drivers/hash/hash_saves_test.cpp HashSaves.ScanExportIsWrittenWhole
int DUNOK02_ExportScan(const wchar_t* file, uint32_t count, const double* indexes, const double* values) {
    if (!file) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(file, true, [&](FILE* f) {
        // Keeps the point as decimal sign whatever the user's locale: index 16 with 0.5 is written
        // as 16, a tab and 0.500000000000.
        CNumericLocaleScope numbers;
        PLT_fprintf(f, "Index\t%s\n", "Transmition");
        // When either array is missing the file holds just its heading.
        for (uint32_t k = 0; k < count && indexes && values; ++k)
            PLT_fprintf(f, "%.0f\t%.12lf\n", indexes[k], values[k]);
        return true;
    });
}

// ---- Operations ---------------------------------------------------------------------------------------

int DUNOK02_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DUNOK02_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_AskTwice(dev, "#DTr\n")) return 0;
    // The whole reply must match, so another model of the family is turned down here.
    if (std::strcmp(dev->link.rxText, "DTrVRELM06DAD") != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Copied before the next exchange, which overwrites the link's text.
    std::string fields[4] = {dev->link.rxText + 3};
    static const char* const kMore[3] = {"#HWr\n", "#SWr\n", "#SNr\n"};
    // A reply counts when it repeats the code of its question: "SNr123" gives "123". A failed
    // exchange, another code or a refusal yields "n/a" and does not spoil the identification.
    for (int i = 0; i < 3; ++i) {
        // Unlike the filter detectors, a refusal names nothing.
        const bool named = HSH_Exchange(dev, kMore[i]) == 0 && std::strncmp(dev->link.rxText, kMore[i] + 1, 3) == 0 &&
                           std::strncmp(dev->link.rxText + 3, "ERR", 3) != 0;
        fields[1 + i] = named ? dev->link.rxText + 3 : "n/a";
    }
    const char* const texts[4] = {fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str()};
    DRV_SetIdentity(dev, texts, model, second, firmware, serial);
    return 1;
}

int DUNOK02_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index) {
        case DUNOK02_LAMP: return VRL_ReadLamp(dev, kLayout, 1, nullptr, nullptr);
        case DUNOK02_STATUS: return VRL_ReadStatus(dev, kLayout, 1, nullptr, nullptr);
        case DUNOK02_LIFE: return ReadLife(dev);
        case DUNOK02_T_SCANDATA: return ReadScan(dev);
        default: return 1;
    }
}

// The lamp is the only record that can be written; a null value switches it off.
int DUNOK02_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev || index != DUNOK02_LAMP) return 1;
    return Lamp(dev, value && value->u != 0);
}

// The cases follow the order of kActions, so a name added or moved there needs the same change
// here. An unknown index does nothing and returns 0.
int DUNOK02_Action(DeviceContext* dev, int index) {
    if (!dev) return 0;
    switch (index) {
        case 0: return Zero(dev);
        case 1: return VRL_Beep(dev, 1);
        case 2: return Factory(dev, true);
        case 3: return Factory(dev, false);
        case 4: return Level(dev, 'G', 'M');
        case 5: return Level(dev, 'G', 'A');
        case 6: return Level(dev, 'E', 'M');
        case 7: return Level(dev, 'E', 'A');
        case 8: return Filter(dev, true);
        case 9: return Filter(dev, false);
        default: return 0;
    }
}

int DUNOK02_Autozero(DeviceContext* dev) { return Zero(dev); }

// Identifies the unit, ends its subscriptions, brings up the lamp, makes the autozero if asked and
// sets factory mode last. Only some failures stop it: a wrong unit, a code left in write while
// lighting the lamp, and a failed autozero.
int DUNOK02_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DUNOK02_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // Data still arriving unasked could fall between the questions and replies that follow, so
    // both subscriptions end first. Their results are not looked at.
    VRL_Subscription(dev, "AB", 'u');
    VRL_Subscription(dev, "IT", 'u');
    // When the lamp cannot be read, init ends here with 0 and leaves out lamp, autozero and
    // factory mode.
    if (VRL_ReadLamp(dev, kLayout, 1, nullptr, nullptr)) return 0;
    if (Word(dev, DUNOK02_I_LAMP)) {
        if (!Word(dev, DUNOK02_LAMP)) {
            int write = 0;
            // Only a code left in write ends the init. Whether the lamp came on is seen from its
            // record afterwards.
            VRL_LampOnAndWait(dev, kLayout, progress, &write);
            if (write) return write;
        }
        // The lamp record is looked at again, because the wait above may have ended with the lamp
        // still off, and then no autozero is made.
        if (Word(dev, DUNOK02_I_AZERO) && Word(dev, DUNOK02_LAMP)) {
            DEV_SetProgress(60, DRV_Text(L"Autozero"), progress);
            const uint32_t delay = Word(dev, DUNOK02_I_AZDELAY);
            // The delay is in seconds: 5 gives 5000 ms before DRV_Ms. Multiplying as a double
            // keeps a large delay from wrapping in 32 bits.
            const double wait = delay ? DRV_Ms(delay * 1000.0) : 0;
            const double t0 = DRV_NowMs();
            // With no delay the loop does not run, so the division by wait below cannot meet a
            // zero. A cancelled progress ends only the waiting; the autozero is still sent.
            while (DRV_NowMs() - t0 < wait && DEV_ProgressGoesOn(progress)) {
                DRV_Sleep(DRV_Ms(250));
                // Held to wait because the last sleep can overshoot; the bar then stops at 100.
                // Halfway through, it stands at 60 + 20 = 80.
                const double elapsed = std::min(DRV_NowMs() - t0, wait);
                DEV_SetProgress(60 + static_cast<int>(40 * elapsed / wait), DRV_Text(L"Autozero"), progress);
            }
            if (const int r = Zero(dev)) return r;
        }
    }
    // A unit that does not take factory mode still counts as initialised; only the final "Done" is
    // missing.
    if (Factory(dev, true) == 0) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DUNOK02_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // The result is not looked at, so the lamp is still dealt with when this fails.
    Factory(dev, false);
    // Goes by the lamp's last known state and does not ask the unit again.
    if (Word(dev, DUNOK02_D_LAMP) && Word(dev, DUNOK02_LAMP) == 1) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        Lamp(dev, false);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DUNOK02_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, 0, 0x0000FF, 25, 100, 500);
    if (DRV_BuildParams(dev, kParams, DUNOK02_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // The count comes from the table itself, so a name added there is built without a change here.
    if (DRV_BuildActions(dev, kActions, static_cast<int>(std::size(kActions)))) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOK02_Info;
    ops.OpIdentify = DUNOK02_Identify;
    ops.OpAction = DUNOK02_Action;
    ops.OpInit = DUNOK02_Init;
    ops.OpDeinit = DUNOK02_Deinit;
    ops.OpRead = DUNOK02_Read;
    ops.OpWrite = DUNOK02_Write;
    ops.OpAutozero = DUNOK02_Autozero;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOK02_ScanParamPageProc;
    ops.OpStartStopPage = DUNOK02_StartStopPageProc;
    ops.OpPanel = DUNOK02_PanelProc;
#endif
    return 0;
}
