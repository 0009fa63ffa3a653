// The SKD3084 UV-VIS detector: its whole state comes in one fixed-column
// status line ("$M"); lamp and on-line mode toggle; what has no command
// (wavelength, range, filter, menus) is reached through its front-panel
// keys, single characters sent without a line end.
#include "drivers/dollar/skd3084.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/skd3084_front_panel.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// Milliseconds: 180000 is three minutes, the longest Init polls for the lamp to be reported lit.
constexpr double kLampWaitMs = 180000;
constexpr int kOnlineTries = 3;
// The last field, the filter, lies at offsets 77 to 79 of the status line, so a line of 80
// characters is the shortest one that SKD3084_ApplyStatusLine may index.
constexpr size_t kStatusLength = 80;
// "$D" and 80 characters of display text, two rows of 40.
constexpr size_t kDisplayReply = 82;
// Must hold the converted display: 80 characters, the CR LF put between the rows and a closing NUL
// make 83 bytes.
constexpr size_t kDisplayBlock = 128;
constexpr double kAbsorbanceStep = 1.0 / 262144.0;  // 2^-18 AU
constexpr double kKeyPauseMs = 100;  // before each key of the start-up's escape

const wchar_t kDescription[] =
    L"SKD3084 is a processor version of a SKD3083 detector with a wavelength range of 190--300 nm for SKD3084.1, "
    L"190--600 for SKD3084.2 and a noise level +/-1.25x10-5 AU with an empty cell.\r\n\r\n"
    L"Main features are:\r\n"
    L"  - a wavelength change and sensitivity may be changed by a programme during an analysis.\r\n"
    L"  - an informative scan may be performed during analysis in a selected portion of a spectrum.\r\n"
    L"  - thus obtained scan can be used for determination of an optimum wavelength for particular analysis, or "
    L"for a check for purity of a peak.\r\n"
    L"  - the individual programmes may be stored in a detector memory. All operations may be also performed in a "
    L"manual mode.\r\n"
    L"  - the detector performs automatic wavelength calibration after lamp has been switched on, and the "
    L"switching off the lamp may also be pre-programmed after completion of analysis.\r\n"
    L"  - the detector cell is replaceable from the side of the detector. A standard analytical cell, preparative "
    L"cell, or microcell may be used according to the type of analysis.\r\n"
    L"  - the start can be initiated either from a keyboard or with a switch on.\r\n"
    L"  - it is possible to control the unit using an RS232 interface.\r\n\r\n"
    L"Note: Communication is not stable. Some operations are not fuctioning. When analysis is running a detector "
    L"will be hold at on-line mode.";

constexpr DeviceInfo kInfo = {.id = L"SKD3084", .version = L"2.2", .title = L"UV-VIS detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1,
                              .category = DEV_CATEGORY_INTERNAL};
constexpr DRV_Link kLink = {.timeout = 1000, .serial = {.moreBauds = {2400, 4800}}};

// A NUL-separated list closed by an empty text. The position is the stored value: 0 stands for
// SKD3084.1 and 1 for SKD3084.2, which Identify sets and Validate reads.
const wchar_t kTypeTexts[] = L"SKD3084.1\0SKD3084.2\0";
// Same order as kRanges: the status line's range is stored as an index into that table and shown
// as the text at the same place here.
const wchar_t kRangeTexts[] = L"1.28\0" L"0.64\0" L"0.32\0" L"0.16\0" L"0.08\0" L"0.04\0" L"0.02\0" L"0.01\0" L"0.005\0";
// Same order as kFilters, for the same reason.
const wchar_t kFilterTexts[] = L"0.2 s\0" L"1.0 s\0" L"2.0 s\0";

// The rows stand in the order of the SKD3084_ record numbers, which index dev->params directly;
// moving or inserting a row without changing the numbers makes the code read and write the wrong
// records. The wavelength maximum of 360 suits type 0 and is raised by SKD3084_Validate for type
// 1. The i_ rows steer Init, the d_ rows Deinit, and t_run is set by the panel while a run is on.
const DRV_ParamRow kParams[SKD3084_PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kTypeTexts},
    {.name = L"Line", .flags = DPF_ADJUSTABLE | DPF_INITREAD, .type = DVT_BOOL},
    {.name = L"Lamp", .flags = DPF_ADJUSTABLE | DPF_PROGRAM, .type = DVT_BOOL},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm",
     .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX, .type = DVT_DOUBLE,
     .value = 254.0, .min = 190.0, .max = 360.0},
    {.name = L"Range", .quantity = L"absorbance", .unit = L"AU",
     .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kRangeTexts},
    {.name = L"Filter", .quantity = L"time", .unit = L"s", .flags = DPF_ADJUSTABLE | DPF_INITWRITE, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = kFilterTexts},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"AU", .flags = DPF_SIGNAL | DRV_PF_SPARE200,
     .type = DVT_DOUBLE},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%", .flags = DRV_READING, .type = DVT_DOUBLE},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%", .flags = DPF_RECORDED, .type = DVT_DOUBLE},
    {.name = L"Lamp effectivity", .quantity = L"relative", .unit = L"%", .flags = DPF_RECORDED, .type = DVT_DOUBLE},
    {.name = L"Display", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = kDisplayBlock},
    {.name = L"Char", .type = DVT_UINT},
    {.name = L"i_line", .type = DVT_BOOL},
    {.name = L"i_online", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"d_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"d_back", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"t_run", .type = DVT_BOOL},
};

// The texts sent to the detector, with the mark its identity reply must contain. The online and
// lamp commands name no wanted state: each only toggles, so the callers find out the present state
// first.
struct Commands {
    const char* ident;
    const char* identMark;
    const char* status;
    const char* intensities;
    const char* display;
    const char* autozero;
    const char* online;
    const char* lamp;
    const char* escape;  // the key that leaves any menu
};
constexpr Commands kCmd = {"$V\r", "$V2084", "$M\r", "$I\r", "$D\r", "$X\r", "$O\r", "$L\r", "A"};

// The position of a name is the action's index: SKD3084_Action switches on the same 0 to 3, and
// the panel passes its list selection as that index.
const wchar_t* const kActionNames[] = {L"Set autozero", L"Set On-line mode", L"Set Off-line mode", L"Set ESC"};
constexpr int kActionCount = 4;

// The position is the value stored in the Status record, and kStateTexts holds the panel's wording
// in the same order. A new word also moves the "unknown" value, 9, and the loop bound in
// SKD3084_ApplyStatusLine.
const char* const kStateWords[] = {"STDBY", "WAIT", "READY", "RUN", "EDIT", "FUNC", "SPEC", "SETUP", "ERROR"};
// Each text is exactly the four characters of the status line's range field, which is why the last
// one has no leading zero.
const char* const kRanges[] = {"1.28", "0.64", "0.32", "0.16", "0.08", "0.04", "0.02", "0.01", ".005"};
const char* const kFilters[] = {"0.2", "1.0", "2.0"};
// Indexed by the gain digit of the "$I" reply; readings are divided by it to bring them to the
// scale of gain 0.
const double kGainDivisors[] = {1.0, 3.20339, 9.947369, 31.5};

// The command letter repeated and "$Y" or "$N".
int Acknowledged(DeviceContext* dev, const char* command, const char* yes, const char* no) {
    const int r = DOL_Exchange(dev, command);
    if (r) return r;
    const char* reply = dev->link.rxText;
    return std::strcmp(reply, yes) == 0 ? 0 : std::strcmp(reply, no) == 0 ? 1 : 2;
}

// Records a good reading: value, time and status 0 go together, so an earlier failure mark does
// not outlive it.
void Stamp(ParamRecord& rec, double value, double t) {
    DRV_StoreValue(&rec, value);
    DRV_PutTime(&rec, t);
    DRV_PutStatus(&rec, 0);
}

// A field of n characters that stands for "not available" when all are '#'.
bool Unavailable(const char* field, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (field[i] != '#') return false;
    return true;
}

// The decimal digits that fill a field of n characters, or -1.
long Digits(const char* field, size_t n) {
    long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        v = v * 10 + (field[i] - '0');
    }
    return v;
}

// A field with its tag in place but not its form: the record is told so
// (status 2, time t) and keeps its value.
void Garbled(ParamRecord& rec, double t) {
    DRV_PutStatus(&rec, 2);
    DRV_PutTime(&rec, t);
}

// Compares exactly n characters, so the entries must be n long for a full match: 4 for the ranges,
// 3 for the filters. Returns -1 when nothing fits.
int IndexOf(const char* text, size_t n, const char* const* list, int count) {
    for (int i = 0; i < count; ++i)
        if (std::strncmp(text, list[i], n) == 0) return i;
    return -1;
}

}  // namespace

// Spreads one status line over the records, with t as the time of each. The caller must have
// checked that s has at least kStatusLength characters, because the offsets from 54 up are read
// without a test. A field whose tag letter is not in its place is skipped, and its record keeps
// value, time and status.
void SKD3084_ApplyStatusLine(DeviceContext* dev, const char* s, double t) {
    ParamRecord* p = dev->params;
    const size_t len = std::strlen(s);
    // "l1" at offset 2 means lamp on; another character after the 'l' counts as off.
    if (s[2] == 'l') Stamp(p[SKD3084_LAMP], s[3] == '1' ? 1 : 0, t);
    // Found by its tag, not by offset. The remaining length must cover the tag and three digits, 4
    // + 3 = 7, before they are read.
    if (const char* e = std::strstr(s + 1, "Eff="); e && static_cast<size_t>(s + len - e) >= 7) {
        // "###" sets status 1 and a fresh time but leaves the old value, so a reader has to look
        // at the status as well.
        if (Unavailable(e + 4, 3)) {
            DRV_PutStatus(&p[SKD3084_EFFECTIVITY], 1);
            DRV_PutTime(&p[SKD3084_EFFECTIVITY], t);
        } else if (const long v = Digits(e + 4, 3); v >= 0) {
            Stamp(p[SKD3084_EFFECTIVITY], v, t);
        } else {
            Garbled(p[SKD3084_EFFECTIVITY], t);
        }
    }
    // As above with a two-letter tag and four digits, at least 6 characters: "nm0254" stores 254.
    if (const char* n = std::strstr(s + 1, "nm"); n && static_cast<size_t>(s + len - n) >= 6) {
        if (Unavailable(n + 2, 4)) {
            DRV_PutStatus(&p[SKD3084_WAVELENGTH], 1);
            DRV_PutTime(&p[SKD3084_WAVELENGTH], t);
        } else if (const long v = Digits(n + 2, 4); v >= 0) {
            Stamp(p[SKD3084_WAVELENGTH], v, t);
        } else {
            Garbled(p[SKD3084_WAVELENGTH], t);
        }
    }
    // The on-line flag that SKD3084_SetOnline compares with the wanted state before it toggles.
    if (s[54] == 'o') Stamp(p[SKD3084_LINE], s[55] == '1' ? 1 : 0, t);
    if (s[56] == 's') {
        // 9 is one past the known words and is the panel's "Unknown". It stays when no word fits.
        int state = 9;
        for (int i = 0; i < 9; ++i)
            if (std::strncmp(s + 57, kStateWords[i], std::strlen(kStateWords[i])) == 0) {
                state = i;
                break;
            }
        Stamp(p[SKD3084_STATUS], state, t);
    }
    // The field is matched as text and stored as its index: "r0.16" gives 3, the fourth entry of
    // the range list.
    if (s[71] == 'r') {
        const int range = IndexOf(s + 72, 4, kRanges, 9);
        Stamp(p[SKD3084_RANGE], range < 0 ? 0 : range, t);
    }
    if (s[62] == 'a') {
        uint32_t word = 0;
        // Eight hex digits hold a signed 32-bit count of 2^-18 AU. The cast brings back the sign:
        // 00040000 is 262144 steps, 1.0 AU, and FFFC0000 is -262144 steps, -1.0 AU.
        if (DRV_ReadBareHex(s + 63, s + 71, &word) == 0) Stamp(p[SKD3084_ABS], static_cast<int32_t>(word) * kAbsorbanceStep, t);
        else Garbled(p[SKD3084_ABS], t);
    }
    if (s[76] == 'f') {
        const int filter = IndexOf(s + 77, 3, kFilters, 3);
        Stamp(p[SKD3084_FILTER], filter < 0 ? 0 : filter, t);
    }
}

// The single source of the lamp, line, state, wavelength, range, filter, absorbance and
// effectivity records. It returns only the exchange's result: a line that arrived but is too short
// or of another kind gives 0, marks the Status record with 2 and leaves the others as they were.
int SKD3084_ReadStatusLine(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = DOL_Exchange(dev, kCmd.status);
    // The reading is dated halfway between sending and receiving, which halves the largest error
    // the exchange's duration can cause.
    const double t = (t0 + CLK_NowMs()) * 0.5;
    const char* s = dev->link.rxText;
    // The tests run in this order so that s[1] is looked at only when s[0] is not the terminator,
    // and the length is known before the fixed offsets are used.
    if (r || s[0] == 0 || s[1] != 'M' || std::strlen(s) < kStatusLength) {
        DRV_PutStatus(&dev->params[SKD3084_STATUS], 2);
        return r;
    }
    SKD3084_ApplyStatusLine(dev, s, t);
    return 0;
}

// Expects "$IM", four hex digits, 'R', four hex digits, '*' and a gain digit, at least 14
// characters. Returns 1 when the reply has this frame and 0 when it has not; in that case no
// record is touched.
int SKD3084_ApplyIntensities(DeviceContext* dev, const char* s, double t) {
    if (std::strlen(s) <= 13 || s[1] != 'I' || s[2] != 'M' || s[7] != 'R' || s[12] != '*' || s[13] < '0' ||
        s[13] > '9')
        return 0;
    const int gain = s[13] - '0';
    // Gain digits from 3 to 9 share the last divisor, so the digit can never index past the table.
    const double divisor = gain <= 0 ? kGainDivisors[0] : gain >= 3 ? kGainDivisors[3] : kGainDivisors[gain];
    const struct {
        int record;
        const char* digits;
    } beams[] = {{SKD3084_SAMPLE, s + 3}, {SKD3084_REFERENCE, s + 8}};
    // The beams are judged separately: one may be unavailable (status 1) or malformed (status 2)
    // while the other gets its value. In both cases the old value stays and only status and time
    // change.
    for (const auto& beam : beams) {
        ParamRecord& rec = dev->params[beam.record];
        DRV_PutTime(&rec, t);
        uint32_t raw = 0;
        if (Unavailable(beam.digits, 4)) {
            DRV_PutStatus(&rec, 1);
        } else if (DRV_ReadBareHex(beam.digits, beam.digits + 4, &raw) == 0) {
            // The raw number counts tenths of a percent at gain 0: 03E8 is 1000 and gives 100.0 %.
            // With gain 1 the same digits give 1000 / 3.20339 * 0.1, about 31.2 %.
            DRV_PutValue(&rec, raw / divisor * 0.1);
            DRV_PutStatus(&rec, 0);
        } else {
            DRV_PutStatus(&rec, 2);
        }
    }
    return 1;
}

// A reply that does not fit the frame still returns 0, since the result of
// SKD3084_ApplyIntensities is not passed on; the beam records then keep their earlier time and
// status.
int SKD3084_ReadIntensities(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = DOL_Exchange(dev, kCmd.intensities);
    if (r) return r;
    SKD3084_ApplyIntensities(dev, dev->link.rxText, (t0 + CLK_NowMs()) * 0.5);
    return 0;
}

// Turns a "$D" reply into two text lines in the Display record's own buffer. The length is passed
// in because the reply may contain NUL characters, which strlen would take for its end. A reply of
// the wrong size or start only sets status 2 and keeps the old text; the error return is for a
// missing or too small buffer.
int SKD3084_ApplyDisplay(DeviceContext* dev, const char* reply, size_t length) {
    ParamRecord& rec = dev->params[SKD3084_DISPLAY];
    auto* block = static_cast<char*>(rec.val.blob.data);
    if (!block || rec.val.blob.len < kDisplayReply + 1) return ERROR_INVALID_HANDLE;
    if (length != kDisplayReply || reply[0] != '$' || reply[1] != 'D') {
        DRV_PutStatus(&rec, 2);
        return 0;
    }
    size_t at = 0;
    for (size_t i = 2; i < kDisplayReply; ++i) {
        // Offset 42 is 2 for "$D" plus 40 characters, the start of the second row.
        if (i == 42) {
            block[at++] = '\r';
            block[at++] = '\n';
        }
        // A NUL from the display would cut the text short for whoever reads it as a string, so '&'
        // takes its place.
        block[at++] = reply[i] ? reply[i] : '&';
    }
    block[at] = 0;
    DRV_PutStatus(&rec, 0);
    return 0;
}

// Works in the receive buffer itself: it is filled with a mark before the exchange, and what is
// left of the mark shows how much arrived. The plain string length cannot tell this when the
// display holds NUL characters.
int SKD3084_ReadDisplay(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || !dev->params[SKD3084_DISPLAY].val.blob.data) return ERROR_INVALID_HANDLE;
    // The display may hold NUL characters: a mark behind the room of a good
    // reply tells a whole one from a shorter line.
    constexpr char kUnwritten = '\x7F';
    char* rx = dev->link.rxText;
    // Covers offsets 0 to 83: the 82 of a good reply, its terminator and one byte behind it that
    // must stay untouched.
    std::memset(rx, kUnwritten, kDisplayReply + 2);
    const int r = DOL_ExchangeWith(dev, kCmd.display, COM_TransactRetryBytes);
    if (r) return r;
    // A whole reply puts its terminator at offset 82 and leaves 83 marked. After a shorter one, 82
    // still holds the mark; a longer one overwrites a byte at 82 or 83. Otherwise the string
    // length is handed on, which SKD3084_ApplyDisplay compares with the expected size.
    const bool whole = rx[kDisplayReply] == 0 && rx[kDisplayReply + 1] == kUnwritten;
    return SKD3084_ApplyDisplay(dev, rx, whole ? kDisplayReply : std::strlen(rx));
}

// Sends the low byte of key as one character and awaits no reply, so 0 means only that it was
// sent; a failed send gives 2. Key 0 would leave an empty text, because the formatted character is
// then the terminator.
int SKD3084_SendKey(DeviceContext* dev, unsigned key) {
    if (!dev) return ERROR_INVALID_HANDLE;
    std::snprintf(dev->link.txText, sizeof dev->link.txText, "%c", static_cast<char>(key & 0xFF));
    return COM_SendText(&dev->link) == 0 ? 0 : 2;
}

// Reads the status line first because "$O" toggles: sent to a detector already in the wanted
// state, it would switch it away from it. Returns 0 at once when nothing has to change. The Line
// record is not altered by the acknowledgement; the next status line brings the new state.
int SKD3084_SetOnline(DeviceContext* dev, unsigned on) {
    const int r = SKD3084_ReadStatusLine(dev);
    if (r) return r;
    if (dev->params[SKD3084_LINE].val.u == (on ? 1u : 0u)) return 0;
    return Acknowledged(dev, kCmd.online, "$O$Y", "$O$N");
}

// The same read, compare and toggle as SKD3084_SetOnline, and the Lamp record likewise follows
// with the next status line. Init therefore polls after this call instead of trusting the record.
int SKD3084_SetLamp(DeviceContext* dev, unsigned on) {
    const int r = SKD3084_ReadStatusLine(dev);
    if (r) return r;
    if (dev->params[SKD3084_LAMP].val.u == (on ? 1u : 0u)) return 0;
    // The lamp's toggle is acknowledged with the on-line command's letter.
    return Acknowledged(dev, kCmd.lamp, "$O$Y", "$O$N");
}

// During a run, switches the detector on-line and then its lamp on if the stored records say they
// are off. The results of both switches are dropped: the return value is 1 whenever there is a
// parameter table and 0 without one. Outside a run nothing is sent.
int SKD3084_EnsureRunReady(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return 0;
    if (!dev->params[SKD3084_T_RUN].val.u) return 1;
    if (!dev->params[SKD3084_LINE].val.u) SKD3084_SetOnline(dev, 1);
    if (!dev->params[SKD3084_LAMP].val.u) SKD3084_SetLamp(dev, 1);
    return 1;
}

int SKD3084_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Acknowledged(dev, kCmd.autozero, "$X$Y", "$X$N");
}

int SKD3084_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Returns 1 for a recognised detector and 0 for no answer or a foreign one, the latter also
// clearing the stored identity. Init tests for exactly 1, because a null device gives an error
// code that is neither.
int SKD3084_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, kCmd.ident)) return 0;
    const char* s = dev->link.rxText;
    const size_t len = std::strlen(s);
    if (!std::strstr(s, kCmd.identMark)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    std::string variant = "n/a", version = "n/a";
    // Offset 6 is just behind "$V2084". A reply "$V2084.2 V1.0" would give the variant "2", which
    // ends at the blank or at a 'V', and the version "1.0". Either part stays "n/a" when its mark
    // is absent.
    if (const char* dot = len > 6 ? std::strchr(s + 6, '.') : nullptr) {
        const char* end = dot + 1 + std::strcspn(dot + 1, " V");
        variant.assign(dot + 1, end);
    }
    // Only a call without the second buffer, such as the one in Init, changes the Type record; a
    // call that asks for the texts leaves the chosen type alone.
    if (!second && DRV_HasParams(dev)) dev->params[SKD3084_TYPE].val.u = len > 7 && s[7] == '2' ? 1 : 0;
    // The search starts at offset 2 to pass over the 'V' of the echoed command.
    if (const char* v = len > 2 ? std::strchr(s + 2, 'V') : nullptr) {
        const char* end = v + 1 + std::strcspn(v + 1, " ");
        version.assign(v + 1, end);
    }
    const char* const fields[4] = {"SKD3084", variant.c_str(), version.c_str(), "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// The wavelength limits depend on the Type record, so they are set anew when the whole table is
// validated (index -1): type 1 allows 190 to 600 nm, type 0 only 190 to 360. A call for a single
// record changes nothing, and the result is 1 in both cases.
int SKD3084_Validate(DeviceContext* dev, int index) {
    if (index == -1 && DRV_HasParams(dev)) {
        ParamRecord& wl = dev->params[SKD3084_WAVELENGTH];
        wl.min.d = 190.0;
        wl.max.d = dev->params[SKD3084_TYPE].val.u == 1 ? 600.0 : 360.0;
    }
    return 1;
}

// Mode 1 reads a fresh status line first; other modes hand out the stored absorbance. Value and
// time are filled even when the read failed and are then those of the last good line, so the
// result has to be checked. Either pointer may be null.
int SKD3084_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = mode == 1 ? SKD3084_ReadStatusLine(dev) : 0;
    const ParamRecord& rec = dev->params[SKD3084_ABS];
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return r;
}

// Several records share one exchange: reading one of the status-line group refreshes the whole
// group, and reading one beam refreshes both. Only the low 16 bits of the index choose the record;
// one that cannot be read gives 1.
int SKD3084_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case SKD3084_LINE:
        case SKD3084_LAMP:
        case SKD3084_WAVELENGTH:
        case SKD3084_RANGE:
        case SKD3084_FILTER:
        case SKD3084_ABS:
        case SKD3084_EFFECTIVITY: return SKD3084_ReadStatusLine(dev);
        // Sends nothing: it only clears the failure mark that SKD3084_ReadStatusLine may have left
        // on the Status record.
        case SKD3084_STATUS: DRV_PutStatus(&dev->params[SKD3084_STATUS], 0); return 0;
        case SKD3084_SAMPLE:
        case SKD3084_REFERENCE: return SKD3084_ReadIntensities(dev);
        case SKD3084_DISPLAY: return SKD3084_ReadDisplay(dev);
        default: return 1;
    }
}

// Line and Lamp take their value as a flag, and Char sends it as a key. Both switches read the
// detector's state themselves, so writing the present state again does not toggle it.
int SKD3084_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case SKD3084_LINE: return SKD3084_SetOnline(dev, value->u);
        case SKD3084_LAMP: return SKD3084_SetLamp(dev, value->u);
        case SKD3084_WAVELENGTH:
        case SKD3084_RANGE:
        case SKD3084_FILTER:
            // The detector has no command for these; a run at least finds it
            // on-line with its lamp on.
            SKD3084_EnsureRunReady(dev);
            return 1;
        case SKD3084_CHAR: return SKD3084_SendKey(dev, value->u & 0xFF);
        default: return 1;
    }
}

// The cases follow kActionNames. An index outside them does nothing and gives 0.
int SKD3084_Action(DeviceContext* dev, int index) {
    switch (index & 0xFFFF) {
        case 0: return SKD3084_Autozero(dev);
        case 1: return SKD3084_SetOnline(dev, 1);
        case 2: return SKD3084_SetOnline(dev, 0);
        case 3: return SKD3084_SendKey(dev, static_cast<unsigned char>(kCmd.escape[0]));
        default: return 0;
    }
}

// Identifies the detector, then, if so configured, brings it on-line and lights the lamp, and last
// sends the escape key so that its keyboard is not left in a menu. The lamp step stands inside the
// on-line step: with i_online off, i_lamp has no effect and i_line is not refreshed.
int SKD3084_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Identify device"), progress);
    if (SKD3084_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    bool endedEarly = false;
    if (p[SKD3084_I_ONLINE].val.u) {
        DEV_SetProgress(10, text(L"Setting On-Line mode"), progress);
        int r = SKD3084_ReadStatusLine(dev);
        if (r) return r;
        // Keeps the state found before the switch below; SKD3084_Deinit gives it back when d_back
        // is set. Taken any later, it would record the driver's own on-line mode.
        p[SKD3084_I_LINE].val.u = p[SKD3084_LINE].val.u;
        if (!p[SKD3084_LINE].val.u) {
            // Each attempt reads the status line again before it toggles, so a toggle that worked
            // although its reply was lost is noticed and not undone by the next attempt.
            for (int attempt = 0; attempt < kOnlineTries; ++attempt)
                if ((r = SKD3084_SetOnline(dev, 1)) == 0) break;
            if (r) return r;
        }
        if (p[SKD3084_I_LAMP].val.u && !p[SKD3084_LAMP].val.u) {
            DEV_SetProgress(20, text(L"Setting lamp on"), progress);
            r = SKD3084_SetLamp(dev, 1);
            if (r) return r;
            // The poll ends with 0 when a status line shows the lamp lit and with 1 when a read
            // fails; until then it asks to go on. An early end does not make Init fail: the escape
            // keys are still sent and 0 is returned, only the final "Done" step is left out.
            endedEarly = DOL_Poll(progress, {kLampWaitMs, 20, 30, L"Wait for lamp"}, [&] {
                if (SKD3084_ReadStatusLine(dev)) return 1;
                return p[SKD3084_LAMP].val.u ? 0 : DOL_WAIT_MORE;
            }) != 0;
        }
    }
    DEV_SetProgress(50, text(L"Setting parameters"), progress);
    DEV_SetProgress(75, text(L"Reading all parameters"), progress);
    DEV_SetProgress(90, L"Esc", progress);
    for (int i = 0; i < 3; ++i) {
        DRV_Sleep(DRV_Ms(kKeyPauseMs));
        SKD3084_SendKey(dev, static_cast<unsigned char>(kCmd.escape[0]));
    }
    if (endedEarly) return 0;
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

// Leaves a detector that is off-line as it is. Otherwise the lamp goes off first, if d_lamp asks
// for it, and only then is the on-line mode given up, so the lamp command goes out while the
// detector is still on-line.
int SKD3084_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Deinitiation"), progress);
    SKD3084_ReadStatusLine(dev);
    if (p[SKD3084_LINE].val.u) {
        // A failed read here ends the work with 0, so shutting down is not held up by a detector
        // that no longer answers.
        if (SKD3084_ReadStatusLine(dev)) return 0;
        if (p[SKD3084_D_LAMP].val.u && p[SKD3084_LAMP].val.u) {
            DEV_SetProgress(0, text(L"Setting lamp off"), progress);
            SKD3084_SetLamp(dev, 0);
        }
        if (p[SKD3084_D_BACK].val.u) {
            DEV_SetProgress(50, text(L"Returning control"), progress);
            // With i_line set, meaning the detector was on-line before Init, this finds the wanted
            // state already there and sends no toggle.
            SKD3084_SetOnline(dev, p[SKD3084_I_LINE].val.u);
        }
    }
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

// Sets link, device data, records and actions first and the operations last; when a table cannot
// be built it returns before any operation is hooked up. The page and panel procedures are
// assigned only in builds that have VELTAR_DRIVER_PAGES.
int SKD3084_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0xFF0000, 500, 500, 500);
    dev->panelPeriod1 = 1000;
    dev->panelPeriod2 = 1000;
    if (DRV_BuildParams(dev, kParams, SKD3084_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SKD3084_Info;
    ops.OpIdentify = SKD3084_Identify;
    ops.OpValidate = SKD3084_Validate;
    ops.OpInit = SKD3084_Init;
    ops.OpDeinit = SKD3084_Deinit;
    ops.OpAction = SKD3084_Action;
    ops.OpRead = SKD3084_Read;
    ops.OpWrite = SKD3084_Write;
    ops.OpAutozero = SKD3084_Autozero;
    ops.OpGetSignal = SKD3084_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SKD3084_ParamPageProc;
    ops.OpStartStopPage = SKD3084_StartStopPageProc;
    ops.OpPanel = SKD3084_PanelProc;
#endif
    return 0;
}

// ---- Start-up/stop page ----------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The start-up choices (i_ records) stand in the left column and the shut-down choices (d_
// records) in the right one. The first number is the control's id, which kPageFollowers and kPage
// repeat.
const DollarBox kPageBoxes[] = {
    {14, L"Set On-line mode", 18, 33, 150, 20, SKD3084_I_ONLINE},
    {15, L"Set lamp on", 18, 55, 150, 20, SKD3084_I_LAMP},
    {16, L"Set lamp off", 272, 33, 150, 20, SKD3084_D_LAMP},
    {17, L"Return control", 272, 55, 150, 20, SKD3084_D_BACK},
};
const int kPageFollowers[] = {15, 16, 17};
// The 4 and the 3 are the lengths of the two arrays, given by hand; change them together with the
// arrays.
const DollarStartStopLayout kPage = {kPageBoxes, 4, 76, 76, 0, 0, 0, 0, 14, kPageFollowers, 3, 0};
DRV_PageSlot g_pageDevice;

}  // namespace

INT_PTR SKD3084_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_pageDevice, kPage);
}

#endif

// ---- Writable-parameters page ------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The call in SKD3084_ParamPageProc passes the length as a plain 4, so a row added here needs that
// number raised too.
const int kPageRows[] = {SKD3084_TYPE, SKD3084_WAVELENGTH, SKD3084_RANGE, SKD3084_FILTER};
// The same limits as in SKD3084_Validate: 360 nm for type 0, 600 nm for type 1. Keep the two in
// step, or the page and the record will allow different wavelengths.
const DollarModelRange kPageRange = {SKD3084_TYPE, SKD3084_WAVELENGTH, 190.0, 360.0, 600.0};
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR SKD3084_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 4, &kPageRange);
}

#endif

// ---- On-line panel -------------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The panel's block in its user data: the device and a buffer for the
// readouts' texts.
struct PanelBlock {
    DeviceContext* dev = nullptr;
    wchar_t text[64] = {};
};

// A readout a record is shown in, and its format (null: a text of its own).
struct Readout {
    int record;
    int id;
    int x, y;
    bool emphasis;
    const wchar_t* format;
};
const Readout kReadouts[] = {
    {SKD3084_LAMP, SKD3084_PNL_LAMP, 139, 25, true, nullptr},
    {SKD3084_LINE, SKD3084_PNL_LINE, 439, 25, false, nullptr},
    {SKD3084_STATUS, SKD3084_PNL_STATUS, 439, 47, true, nullptr},
    {SKD3084_EFFECTIVITY, SKD3084_PNL_EFFECTIVITY, 439, 69, false, L"%.1f"},
    {SKD3084_ABS, SKD3084_PNL_ABSORBANCE, 139, 157, true, L"%.3f"},
    {SKD3084_SAMPLE, SKD3084_PNL_SAMPLE, 139, 179, false, L"%.1f"},
    {SKD3084_REFERENCE, SKD3084_PNL_REFERENCE, 139, 201, false, L"%.1f"},
};
// The first nine follow kStateWords; the tenth belongs to the value 9 that SKD3084_ApplyStatusLine
// stores for an unknown word.
const wchar_t* const kStateTexts[] = {L"Standby", L"Wait", L"Ready",  L"Running", L"Edit",
                                      L"Func",    L"Spec", L"Setup",  L"Error",   L"Unknown"};
constexpr double kWavelengthSlack = 0.5;  // nm the edit may differ before it is rewritten

// Null before WM_INITDIALOG has stored the block and again after WM_DESTROY has cleared it, so the
// caller must test it.
PanelBlock* BlockOf(HWND panel) { return reinterpret_cast<PanelBlock*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Creates a visible child with the dialog font; without the message it would be drawn in the old
// system font. Returns null when the window cannot be created.
HWND PanelChild(HWND panel, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w,
                int h) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, panel,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

// A record's label ("name [unit]:") left of its control, whose id it
// precedes by one.
void Label(HWND panel, const ParamRecord& rec, int controlId, int x, int y) {
    wchar_t text[DEV_PARAM_LABEL_LEN];
    DEV_FormatParamLabel(&rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    PanelChild(panel, L"Static", text, SS_LEFT, controlId - 1, x, y + 2, 120, 20);
}

HWND Group(HWND panel, const wchar_t* caption, int id, int x, int y, int w, int h) {
    return PanelChild(panel, L"Button", TR_TranslateDevText(caption), BS_GROUPBOX, id, x, y, w, h);
}

// Needs a device with its parameter table. Positions are unscaled here; the common panel body
// scales the children afterwards, so it has to run after this function.
void BuildPanel(HWND panel, DeviceContext* dev) {
    ParamRecord* p = dev->params;
    Group(panel, L"Adjustable parameters", SKD3084_PNL_ADJUSTABLE_GROUP, 8, 3, 288, 118);
    Group(panel, L"Status parameters", SKD3084_PNL_STATUS_GROUP, 308, 3, 228, 96);
    Group(panel, L"Measure parameters", SKD3084_PNL_MEASURE_GROUP, 8, 135, 228, 96);
    for (const Readout& r : kReadouts) {
        // A label is 120 wide, so starting 121 to the left leaves a gap of one before the readout.
        Label(panel, p[r.record], r.id, r.x - 121, r.y);
        HWND edit = PanelChild(panel, L"Edit", L"", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER, r.id, r.x, r.y, 88, 20);
        UTL_SetReadOnlyEdit(edit);
        // A window property that WM_DESTROY takes off again, as Windows requires of properties an
        // application has set.
        if (r.emphasis) SetPropW(edit, L"EMPHASIS", reinterpret_cast<HANDLE>(1));
    }
    PanelChild(panel, L"Button", TR_TranslateDevText(L"On"), BS_PUSHBUTTON | WS_TABSTOP, SKD3084_PNL_LAMP_ON, 228, 25,
               30, 20);
    PanelChild(panel, L"Button", TR_TranslateDevText(L"Off"), BS_PUSHBUTTON | WS_TABSTOP, SKD3084_PNL_LAMP_OFF, 258,
               25, 30, 20);

    Label(panel, p[SKD3084_WAVELENGTH], SKD3084_PNL_WAVELENGTH, 18, 47);
    HWND wavelength = PanelChild(panel, L"Edit", L"", ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
                                 SKD3084_PNL_WAVELENGTH, 139, 46, 88, 20);
    DUI_SetupNumberEdit(wavelength, &p[SKD3084_WAVELENGTH]);
    // Without the style that lets the up-down write into its buddy, it only reports clicks;
    // StepWavelength changes the edit in answer to UDN_DELTAPOS.
    HWND step = PanelChild(panel, UPDOWN_CLASSW, L"", UDS_ARROWKEYS, SKD3084_PNL_WAVELENGTH_STEP, 228, 46, 15, 20);
    SendMessageW(step, UDM_SETBUDDY, reinterpret_cast<WPARAM>(wavelength), 0);
    // Up heads for the maximum: a positive step is a longer wavelength.
    SendMessageW(step, UDM_SETRANGE32, static_cast<WPARAM>(-1), 1);

    // In both lists the selected position is the record's value, which is why ShowRecord and
    // Command use the index unchanged.
    const struct {
        int record, id, y;
    } lists[] = {{SKD3084_RANGE, SKD3084_PNL_RANGE, 68}, {SKD3084_FILTER, SKD3084_PNL_FILTER, 90}};
    for (const auto& l : lists) {
        Label(panel, p[l.record], l.id, 18, l.y + 1);
        // For a drop-down list the height of 150 includes the opened part, not just the closed
        // field.
        HWND list = PanelChild(panel, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, l.id, 139, l.y, 88,
                               150);
        DUI_FillListCombo(list, &p[l.record]);
    }

    if (dev->actions && dev->actionCount > 0) {
        Group(panel, L"Make operation", SKD3084_PNL_OPERATION_GROUP, 248, 179, 288, 52);
        HWND list = PanelChild(panel, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, SKD3084_PNL_ACTIONS,
                               258, 200, 198, 120);
        DUI_FillActionCombo(list, dev, 0);
        PanelChild(panel, L"Button", TR_TranslateDevText(L"Set"), BS_PUSHBUTTON | WS_TABSTOP, SKD3084_PNL_SET, 466,
                   200, 60, 22);
    }
    PanelChild(panel, L"Button", TR_TranslateDevText(L"Control panel..."), BS_PUSHBUTTON | WS_TABSTOP,
               SKD3084_PNL_FRONT_PANEL, 436, 134, 90, 22);
}

// A write of the record, its result to the on-line window, then a read that
// shows the detector's own value again.
void WriteAndRead(HWND panel, DeviceContext* dev, int record, const ParamValue& value) {
    DEV_PostWrite(dev, SKD3084_Write, record, &value, GetParent(panel), OCM_RESULT);
    DEV_PostRead(dev, SKD3084_Read, record, panel, DUIM_UPDATECONTROL);
}

// An unchanged text is not set again, which spares the control a repaint at each timer tick.
void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

const Readout* ReadoutOf(int record) {
    for (const Readout& r : kReadouts)
        if (r.record == record) return &r;
    return nullptr;
}

// The wavelength the edit shows, in the record's unit; NaN for a field
// without a number.
double ShownWavelength(HWND edit, const ParamRecord& rec) {
    double shown = std::nan("");
    if (GetWindowTextLengthW(edit) == 0 || UTL_GetValidatedValue(edit, &shown) != 0 || std::isnan(shown))
        return std::nan("");
    DEV_ScaleFromDisplay(&rec, &shown);
    return shown;
}

void ShowWavelength(HWND edit, const ParamRecord& rec, double value) {
    DEV_ScaleToDisplay(&rec, &value);
    UTL_SetValidatedDouble(edit, value);
}

// Brings one record onto its control. Input controls are left alone while the user works in them;
// readouts also take the status for their colour. A record without a control on the panel, such as
// Type, is passed over.
void ShowRecord(HWND panel, PanelBlock& block, int record, uint32_t status) {
    const ParamRecord& rec = block.dev->params[record];
    switch (record) {
        case SKD3084_WAVELENGTH: {
            HWND edit = GetDlgItem(panel, SKD3084_PNL_WAVELENGTH);
            // While the edit has the focus, a refresh would overwrite what is being typed.
            if (!edit || GetFocus() == edit) return;
            const double shown = ShownWavelength(edit, rec);
            // The detector reports whole nanometres, so a typed fraction is kept while it is near:
            // 254.4 stays against a reported 254, but 254.6 is replaced. A NaN, an empty or
            // invalid field, is always rewritten.
            if (!std::isnan(shown) && std::fabs(shown - rec.val.d) < kWavelengthSlack) return;
            ShowWavelength(edit, rec, rec.val.d);
            return;
        }
        case SKD3084_RANGE:
        case SKD3084_FILTER: {
            HWND list = GetDlgItem(panel, record == SKD3084_RANGE ? SKD3084_PNL_RANGE : SKD3084_PNL_FILTER);
            // Changing the selection of an opened list would move it under the user's pointer.
            if (!list || SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) return;
            if (SendMessageW(list, CB_GETCURSEL, 0, 0) != static_cast<LRESULT>(rec.val.u))
                SendMessageW(list, CB_SETCURSEL, rec.val.u, 0);
            return;
        }
        default:
            break;
    }
    const Readout* r = ReadoutOf(record);
    if (!r) return;
    HWND control = GetDlgItem(panel, r->id);
    DUI_SetControlStatus(control, status);
    const wchar_t* text = block.text;
    switch (record) {
        case SKD3084_LINE: text = TR_TranslateDevText(rec.val.u ? L"On-Line" : L"Off-Line"); break;
        case SKD3084_LAMP: text = TR_TranslateDevText(rec.val.u ? L"Running" : L"Stopped"); break;
        case SKD3084_STATUS:
            // The bound test keeps a value without a wording from indexing past the table; it is
            // shown as a number.
            if (rec.val.u < std::size(kStateTexts)) text = kStateTexts[rec.val.u];
            else PLT_snwprintf(block.text, std::size(block.text), L"%u", rec.val.u);
            break;
        default: PLT_snwprintf(block.text, std::size(block.text), r->format, rec.val.d); break;
    }
    SetText(control, text);
}

// The wavelength in the edit, written when it differs from the record.
void WriteWavelength(HWND panel, DeviceContext* dev, const double* stepped) {
    HWND edit = GetDlgItem(panel, SKD3084_PNL_WAVELENGTH);
    const ParamRecord& rec = dev->params[SKD3084_WAVELENGTH];
    ParamValue v{};
    if (stepped) v.d = *stepped;
    else if (GetWindowTextLengthW(edit) == 0 || !DUI_ReadEditedValue(edit, &rec, &v)) return;
    // Leaving the field unchanged, or stepping against a limit the record already stands at,
    // causes no traffic.
    if (v.d == rec.val.d) return;
    WriteAndRead(panel, dev, SKD3084_WAVELENGTH, v);
}

// An arrow of the up-down: one nanometre within the record's limits.
void StepWavelength(HWND panel, DeviceContext* dev, int direction) {
    HWND edit = GetDlgItem(panel, SKD3084_PNL_WAVELENGTH);
    const ParamRecord& rec = dev->params[SKD3084_WAVELENGTH];
    double value = ShownWavelength(edit, rec);
    if (std::isnan(value)) value = rec.val.d;
    value = std::clamp(value + direction, rec.min.d, rec.max.d);
    ShowWavelength(edit, rec, value);
    WriteWavelength(panel, dev, &value);
}

// Returns TRUE for a notification it has dealt with and FALSE for the rest. The writes and actions
// are posted as jobs, so the window does not wait for the serial line.
INT_PTR Command(HWND panel, DeviceContext* dev, WPARAM wParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    switch (id) {
        case SKD3084_PNL_LAMP_ON:
        case SKD3084_PNL_LAMP_OFF: {
            if (code != BN_CLICKED) return FALSE;
            ParamValue v{};
            v.u = id == SKD3084_PNL_LAMP_ON ? 1u : 0u;
            WriteAndRead(panel, dev, SKD3084_LAMP, v);
            return TRUE;
        }
        case SKD3084_PNL_RANGE:
        case SKD3084_PNL_FILTER: {
            if (code != CBN_SELCHANGE) return FALSE;
            const LRESULT sel = SendDlgItemMessageW(panel, id, CB_GETCURSEL, 0, 0);
            // A negative index is CB_ERR, no selection; there is nothing to write.
            if (sel < 0) return TRUE;
            ParamValue v{};
            v.u = static_cast<uint32_t>(sel);
            WriteAndRead(panel, dev, id == SKD3084_PNL_RANGE ? SKD3084_RANGE : SKD3084_FILTER, v);
            return TRUE;
        }
        case SKD3084_PNL_WAVELENGTH:
            // A typed wavelength is written when the field loses the focus, not at each keystroke.
            if (code != EN_KILLFOCUS) return FALSE;
            WriteWavelength(panel, dev, nullptr);
            return TRUE;
        case SKD3084_PNL_SET: {
            if (code != BN_CLICKED) return FALSE;
            const LRESULT sel = SendDlgItemMessageW(panel, SKD3084_PNL_ACTIONS, CB_GETCURSEL, 0, 0);
            if (sel >= 0) DEV_PostAction(dev, SKD3084_Action, static_cast<int>(sel), GetParent(panel), OCM_RESULT);
            return TRUE;
        }
        case SKD3084_PNL_FRONT_PANEL:
            if (code != BN_CLICKED) return FALSE;
            SKD3084_OpenFrontPanel(panel, dev);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Runs the panel window, leaving to the common body what it does not handle itself. The device
// comes from the window's block, so it is null before WM_INITDIALOG and after WM_DESTROY; "table"
// guards the messages that touch records.
INT_PTR SKD3084_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelBlock* block = BlockOf(panel);
    DeviceContext* dev = block ? block->dev : nullptr;
    const bool table = DRV_HasParams(dev);
    switch (message) {
        case WM_INITDIALOG: {
            block = new PanelBlock;
            block->dev = dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(block));
            // Without a parameter table no controls are built, but the block stays attached and is
            // freed in WM_DESTROY as usual.
            if (!DRV_HasParams(dev)) return DUI_PanelProc(panel, message, wParam, lParam, nullptr);
            BuildPanel(panel, dev);
            // The common body scales the children, clears the tick count and
            // keeps the brushes of the readouts' colours.
            DUI_PanelProc(panel, message, wParam, lParam, dev);
            // Fills the controls at once from the stored records; otherwise they would stay empty
            // until the first timer tick.
            for (int i = SKD3084_TYPE; i <= SKD3084_EFFECTIVITY; ++i)
                SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                             static_cast<LPARAM>(dev->params[i].status));
            dev->panelTicks = 0;
            return FALSE;
        }
        case WM_COMMAND:
            return table ? Command(panel, dev, wParam) : FALSE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (!table || !hdr || hdr->idFrom != SKD3084_PNL_WAVELENGTH_STEP || hdr->code != UDN_DELTAPOS) return FALSE;
            StepWavelength(panel, dev, reinterpret_cast<const NMUPDOWN*>(lParam)->iDelta > 0 ? 1 : -1);
            return TRUE;
        }
        case WM_TIMER:
            if (!table) break;
            // A hidden panel asks for nothing and so leaves the serial line to the measurement.
            if (IsWindowVisible(panel)) {
                // The status line comes with every measurement; the panel
                // asks only for the beams, and clears a status-line failure.
                DEV_PostRead(dev, SKD3084_Read, SKD3084_STATUS, nullptr, 0);
                DEV_PostRead(dev, SKD3084_Read, SKD3084_SAMPLE, nullptr, 0);
                // The reads above name no window to notify, so this loop is what brings their
                // results to the screen, at this tick or a later one.
                for (int i = SKD3084_TYPE; i <= SKD3084_EFFECTIVITY; ++i)
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                                 static_cast<LPARAM>(dev->params[i].status));
            }
            return TRUE;
        case DUIM_UPDATECONTROL:
            // The controls are not numbered by record: every refresh is
            // handled here, never by the common body.
            if (table && wParam <= SKD3084_EFFECTIVITY)
                ShowRecord(panel, *block, static_cast<int>(wParam), static_cast<uint32_t>(lParam));
            return TRUE;
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
            // The flag SKD3084_EnsureRunReady goes by: only between these two messages does a
            // write of wavelength, range or filter switch the detector on-line with its lamp on.
            if (table) dev->params[SKD3084_T_RUN].val.u = message == OCM_RUNSTARTED ? 1u : 0u;
            return TRUE;
        case WM_DESTROY: {
            // The children still exist when their parent gets WM_DESTROY, so their subclassing and
            // properties can be removed here. When the panel was built without controls, the
            // lookups return null and the loop does nothing.
            for (const Readout& r : kReadouts)
                if (HWND edit = GetDlgItem(panel, r.id)) {
                    UTL_ClearReadOnlyEdit(edit);
                    RemovePropW(edit, L"EMPHASIS");
                }
            if (HWND edit = GetDlgItem(panel, SKD3084_PNL_WAVELENGTH)) UTL_RemoveValidation(edit);
            // Cleared before the delete, so that a message arriving later finds no block instead
            // of a freed one.
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            delete block;
            return DUI_PanelProc(panel, message, wParam, lParam, nullptr);
        }
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
