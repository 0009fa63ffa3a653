// VRELM-CCD: the registry row, its tables, the polled commands, the
// identification at either of its two rates, init and deinit, and the
// measurement (four pixels and the first peak of the raw spectrum).
#include "drivers/ccd/vrelm_ccd.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/numerics.h"
#include "foundation/peak_fit.h"
#include "foundation/str_util.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

using vrelmdad::Reply;

// The wait for the two long replies, the spectrum and the register list. The other commands pass
// no timeout of their own.
constexpr uint32_t kLongTimeoutMs = 3000;
constexpr double kModeSettleMs = 350;  // a rule: the detector's exposition or gain settles
constexpr double kRetryMs = 500;       // a rule: before the F mode is left a second time
constexpr uint32_t kEmphasis = 0x1;

constexpr DeviceInfo kInfo = {.id = L"VRELM-CCD",
                              .name = L"VRELM-CCD",
                              .version = L"1.1",
                              .title = L"Not specified",
                              .description = L"Testing VRELM/QOZ CCD.",
                              .maker = L"Tavo",
                              .category = L"TAVO_INTERNAL"};
// Requests end in a line feed, the same character as the terminator 10 here. The serial rate is
// only a start value: the identification sets 57600 and then, if needed, 115200.
constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 300,
                            .terminator = 10,
                            .serial = {.baud = 115200, .inQueue = 8192, .outQueue = 1024},
                            .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500}};

// Each text ends in a null and the literal's own null closes the list. The position of a text is
// the value stored in the record, so this order must match the mode tests and the byMode array in
// VRELMCCD_Measure.
const wchar_t kPeakModes[] = L"By halfwidth\0By maximum\0By area\0By full-area\0By gaussfit\0By gaussfit2\0";
const wchar_t kShowText[] = L"None\0Wavelength\0Value\0Both\0";
const wchar_t kShowGrids[] = L"None\0X\0Y\0Both\0";
// Stored as 0, 1 and 2. Init and deinit compare with 1 for off and 2 for on, and leave the lamp
// alone at 0.
const wchar_t kLampStates[] = L"Don't change\0Off\0On\0";
const wchar_t kExpGain[] = L"Don't change\0Minimal\0Auto\0";
// Compared as prefixes, so whatever a device adds after one of these names does not hinder the
// identification.
const char* const kModels[] = {"VRELM06DAD", "QOZDAD", "QOZ18DAD", "MOLA18DAD"};

// The guard for Rec, which checks neither the pointer nor the index. An entry point that touches
// records must pass this test first.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= VRELMCCD_PARAM_COUNT; }
ParamRecord* Rec(DeviceContext* dev, int index) { return &dev->params[index]; }

// The value is a pixel number, the default for one of the four signals. It can be edited later, so
// the measurement limits it again before it is used.
DRV_ParamRow Index(const wchar_t* suffix, double value) {
    return {.name = L"CCD index", .flags = 0xB, .type = DVT_UINT, .value = value, .suffix = suffix};
}
DRV_ParamRow Signal(const wchar_t* suffix, uint32_t flags) {
    return {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = flags, .type = DVT_DOUBLE,
            .style = kEmphasis, .suffix = suffix};
}

// The time of a read on its records, and its status once a reply came.
void StoreRead(DeviceContext* dev, std::initializer_list<int> records, const Reply& r, int status) {
    // The time moves on even when no reply came, but the status then stays as it was. A refusal or
    // an odd answer did arrive, so it does reach the status.
    for (int index : records) {
        DRV_PutTime(Rec(dev, index), r.time);
        if (r.result == 0) DRV_PutStatus(Rec(dev, index), uint32_t(status));
    }
}

// Looser than RefusedAtStart: the switch commands take the refusal as valid even with other
// characters in front of it.
bool RefusedAnywhere(const Reply& r, const char* letters) {
    return r.text.find(std::string(letters) + "ERR") != std::string::npos;
}
bool RefusedAtStart(const Reply& r, const char* letters) { return r.Begins(std::string(letters) + "ERR"); }

// A switch read: exactly "<letters>T" or "<letters>F".
int SwitchRead(DeviceContext* dev, const char* request, const char* letters, int index, int fetch, uint32_t* value,
               double* time) {
    ParamRecord* rec = Rec(dev, index);
    int result = 0;
    // Only fetch 1 asks the device. With another value the caller gets the last stored state and
    // its time, and the result is 0.
    if (fetch == 1) {
        const Reply r = vrelmdad::Query(dev, request);
        result = r.result;
        if (r.result == 0) {
            const std::string on = std::string(letters) + "T", off = std::string(letters) + "F";
            if (RefusedAnywhere(r, letters)) {
                result = DRV_REFUSED;
            } else if (r.text == on || r.text == off) {
                // The whole text has to match, so "LPrT" gives 1 and "LPrF" gives 0, while a
                // longer "LPrT1" counts as unexpected and leaves the record's value alone.
                DRV_PutWord(rec, r.text == on ? 1 : 0);
            } else {
                result = DRV_UNEXPECTED;
            }
        }
        StoreRead(dev, {index}, r, result);
    }
    // These are filled after a failure too, then with the previous value. A caller has to look at
    // the result to know whether the state is fresh.
    if (value) *value = DRV_PeekWord(rec);
    if (time) *time = rec->time;
    return result;
}

int SwitchWrite(DeviceContext* dev, const char* letters, int index, uint32_t on) {
    char request[16];
    // For the lamp this makes "#LPwT" or "#LPwF" with a line feed: six characters and the null,
    // well within the buffer.
    std::snprintf(request, sizeof request, "#%s%c\n", letters, on ? 'T' : 'F');
    const Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAnywhere(r, letters)) return DRV_REFUSED;
    const std::string t = std::string(letters) + "T", f = std::string(letters) + "F";
    if (r.text != t && r.text != f) return DRV_UNEXPECTED;
    // The record takes the state the device answered, not the one asked for: a request for T
    // answered with F stores 0 and still returns 0. An index of -1 means the switch has no record.
    if (index >= 0) DRV_PutWord(Rec(dev, index), r.text == t ? 1 : 0);
    return 0;
}

// A command without a value: "ERR" at the start refuses, the letters accept.
int Plain(DeviceContext* dev, const char* request, double settleMs = 0) {
    // The three letters after '#' are also the start of the expected answer: "#ZRw" must be
    // answered with "ZRw". A request therefore needs at least four characters.
    const std::string letters(request + 1, 3);
    const Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, letters.c_str())) return DRV_REFUSED;
    if (!r.Begins(letters)) return DRV_UNEXPECTED;
    // The pause comes only after an accepted command. A refused or failed one returns at once, as
    // nothing has to settle.
    if (settleMs > 0) DRV_Sleep(DRV_Ms(settleMs));
    return 0;
}

// Joins the results of two commands. The comparison is unsigned, so a negative code outranks 0 and
// the small positive ones: Larger(0, -1) gives -1.
int Larger(int a, int b) { return static_cast<uint32_t>(a) >= static_cast<uint32_t>(b) ? a : b; }

// Closes and opens the link again at a rate, with the buffers of the open.
bool Reopen(DeviceContext* dev, uint32_t baud) {
    // The rate has to be in the link before the open below. It stays there when the open fails, so
    // dev->link.baud then names the last rate tried.
    dev->link.baud = baud;
    COM_Close(&dev->link);
    return VRELMCCD_Open(dev) == 0;
}

// "#DTr" and what the identification reads after it: the text from 3, or
// "n/a" when the read failed, refused or answered other letters.
std::string Item(DeviceContext* dev, const char* request) {
    const Reply r = vrelmdad::Query(dev, request);
    // Begins has to come before compare: it proves that three characters are there, and compare at
    // position 3 would throw on a shorter text. An answer of the bare letters passes and gives an
    // empty item, not "n/a".
    if (r.result || !r.Begins(std::string(request + 1, 3)) || r.text.compare(3, 3, "ERR") == 0) return "n/a";
    return r.text.substr(3);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// n hex digits at p; -1 when one is no digit.
long Hex(const char* p, int n) {
    // Built from the left: "0FF" goes through 0 and 15 to 255. A terminating null is no digit, so
    // a text that ends early gives -1 and nothing behind its end is read.
    long v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Choice 0 sends nothing. The results of the commands are dropped, so a refused exposure or gain
// setting stops neither init, deinit nor a status read.
void ApplyExpGain(DeviceContext* dev, uint32_t choice) {
    if (choice == 1) VRELMCCD_MinExpGain(dev);
    if (choice == 2) VRELMCCD_AutoExpGain(dev);
}

}  // namespace

// ---- Replies without a device ---------------------------------------------------------

int VRELMCCD_DecodeSpectrum(const char* reply, size_t len, double* x, double* y, uint8_t* flag, uint32_t* count) {
    // The reply is "SPrX", three hex digits for the first pixel, "Y", three for the last, "Z", one
    // for the digits per point, ":", the points, ":" and a six-digit sum. With X000Y0FFZ4 there
    // are 256 points in 1024 characters from position 14, the second colon at 1038 and the sum
    // from 1039. Each output may be null; a given array needs room for up to 256 points.
    if (!reply) return DRV_UNEXPECTED;
    // Tested before the length, since a refusal is far shorter than a spectrum and would otherwise
    // be reported as unexpected.
    if (len >= 6 && std::strncmp(reply + 3, "ERR", 3) == 0) return DRV_REFUSED;
    // The length comes first so that the fixed positions checked after it lie inside the reply.
    if (len <= 34 || std::strncmp(reply, "SPr", 3) != 0 || reply[3] != 'X' || reply[7] != 'Y' || reply[11] != 'Z' ||
        reply[13] != ':')
        return DRV_UNEXPECTED;
    const long first = Hex(reply + 4, 3), last = Hex(reply + 8, 3), width = Hex(reply + 12, 1);
    // Hex gives -1 for a bad digit, which is caught here. The limit of 255 keeps the count at 256
    // or less, and first must not pass last, so data below cannot be negative.
    if (first < 0 || last < 0 || width < 0 || last > 255 || first > last) return DRV_UNEXPECTED;
    const size_t data = static_cast<size_t>(width * (last - first + 1));
    // The announced size is checked against the real length before the second colon, the sum and
    // the points are read at places that depend on it.
    if (len < 29 + data || reply[14 + data] != ':') return DRV_UNEXPECTED;
    uint32_t sum = 0;
    // The characters themselves are added, not the numbers they spell, and each as a signed byte.
    // For the data "0001" that is 48 + 48 + 48 + 49 = 193, so the sum field must read "0000C1".
    for (size_t i = 0; i < data; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(reply[14 + i])));
    // A bad digit in the sum field makes Hex return -1, which never equals the masked sum. Nothing
    // has been written to the outputs so far, so a refused or damaged reply leaves them as they
    // were.
    if (Hex(reply + 15 + data, 6) != static_cast<long>(sum & 0xFFFFFF)) return DRV_UNEXPECTED;
    for (long i = 0; i <= last - first; ++i) {
        // A point that is no hex number counts as 0: the sum held.
        const long v = width ? Hex(reply + 14 + i * width, static_cast<int>(width)) : 0;
        // x is the pixel number sent by the device, not the position in the array: with first = 10
        // the first entry is 10.
        if (x) x[i] = static_cast<double>(first + i);
        if (y) y[i] = v < 0 ? 0 : static_cast<double>(v);
        if (flag) flag[i] = 0;
    }
    if (count) *count = static_cast<uint32_t>(last - first + 1);
    return 0;
}

// Reads the four hex pairs after the state, the first being the lowest byte: "STr0000010000" has
// 01 as its second pair and gives 0x100. A pair that is cut off or no hex adds no bits here;
// VRELMCCD_CmdSTr rejects such replies before it calls this.
uint32_t VRELMCCD_ParseErrorWord(const char* reply, size_t len) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t at = 5 + 2 * static_cast<size_t>(k);
        const long b = at + 2 <= len ? Hex(reply + at, 2) : -1;
        if (b > 0) word |= static_cast<uint32_t>(b) << (8 * k);
    }
    return word;
}

// whole-file test: drivers/ccd/ccd_saves_test.cpp CcdSaves.ScanExportsAreWrittenWhole
int VRELMCCD_ExportScanText(const wchar_t* fileName, uint32_t count, const double* x, const double* y,
                            const uint8_t* flags, int kind) {
    // An empty scan may come without arrays and gives a file with the heading only. Flags may be
    // null at any count and are then written as 0.
    if (!fileName || (count && (!x || !y))) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(fileName, true, [&](FILE* f) {
        // Exports read the same everywhere: '.' decimals whatever the user's
        // locale. Only this thread's: others format numbers meanwhile.
        CNumericLocaleScope numbers;
        // Only the lowest bit of kind matters, and only for this heading. The numbers are written
        // as given, so the caller must pass values in the matching unit.
        PLT_fprintf(f, "Wavelength [nm]\t%s\terror\n", (kind & 1) ? "Intensity [%]" : "Absorbance [mV]");
        for (uint32_t i = 0; i < count; ++i)
            PLT_fprintf(f, "%.0f\t%.12lf\t%u\n", x[i], y[i], flags ? unsigned(flags[i]) : 0u);
        return true;
    });
}

// ---- Blocks -----------------------------------------------------------------------------

VrelmCcdScan* VRELMCCD_Scan(DeviceContext* dev) {
    // The pointer leads into the block held by the record, so it must not be freed, and the next
    // good spectrum overwrites what it shows. It is null when the block is absent or too small.
    if (!HasTable(dev)) return nullptr;
    ParamRecord* r = Rec(dev, VRELMCCD_P_SCANDATA);
    return r->val.blob.data && r->val.blob.len >= sizeof(VrelmCcdScan) ? static_cast<VrelmCcdScan*>(r->val.blob.data)
                                                                        : nullptr;
}

VrelmCcdPeak* VRELMCCD_Peak(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord* r = Rec(dev, VRELMCCD_P_SPARS);
    if (!r->val.blob.data || r->val.blob.len < VRELMCCD_SPARS_BYTES) return nullptr;
    // The peak lies at a fixed offset inside a larger block. The whole block size was checked
    // above, so a smaller one gives null rather than a pointer past its end.
    return reinterpret_cast<VrelmCcdPeak*>(static_cast<uint8_t*>(r->val.blob.data) + VRELMCCD_PEAK_OFFSET);
}

// Null before init has created the list and again after deinit. The record holds only a handle, so
// the list has to be destroyed by hand.
ItemList* VRELMCCD_RegisterList(DeviceContext* dev) {
    return HasTable(dev) ? static_cast<ItemList*>(DEV_GetHandleParam(Rec(dev, VRELMCCD_P_REPORT))) : nullptr;
}

// ---- Commands -----------------------------------------------------------------------------

int VRELMCCD_CmdLPr(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return SwitchRead(dev, "#LPr\n", "LPr", VRELMCCD_P_LAMP, fetch, value, time);
}

int VRELMCCD_CmdLPw(DeviceContext* dev, uint32_t on) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // Writes to the same record that VRELMCCD_CmdLPr reads, so a later call of that one with fetch
    // 0 shows the state confirmed here.
    return SwitchWrite(dev, "LPw", VRELMCCD_P_LAMP, on);
}

int VRELMCCD_CmdDLr(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return SwitchRead(dev, "#DLr\n", "DLr", VRELMCCD_P_FILTER, fetch, value, time);
}

int VRELMCCD_CmdDLw(DeviceContext* dev, uint32_t on) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return SwitchWrite(dev, "DLw", VRELMCCD_P_FILTER, on);
}

int VRELMCCD_CmdMFw(DeviceContext* dev, uint32_t on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // This switch has no record, hence the index -1 and a test for the device only, not for its
    // table.
    return SwitchWrite(dev, "MFw", -1, on);
}

int VRELMCCD_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    int result = 0;
    if (fetch == 1) {
        const Reply r = vrelmdad::Query(dev, "#LLr\n");
        result = r.result;
        if (r.result == 0) {
            if (RefusedAtStart(r, "LLr")) {
                result = DRV_REFUSED;
            } else if (long hours = 0, lamps = 0; r.Begins("LLrL") && r.At(6) == 'H' && r.Number(4, &lamps, 2) == 0 &&
                                                  r.Number(7, &hours) == 0) {
                // Both numbers were parsed before either is stored, so a half-readable answer
                // changes neither record. "LLrL01H123456" gives 1 lamp.
                DRV_PutWord(Rec(dev, VRELMCCD_P_LAMPS), static_cast<uint32_t>(lamps));
                // The device counts in hundredths: 123456 is stored as 1234.56 h. Inside this
                // branch the name hours is the parsed number and hides the pointer parameter,
                // which is meant again after it.
                DRV_PutReading(Rec(dev, VRELMCCD_P_LIFE), static_cast<double>(hours) * 0.01, r.time);
            } else {
                result = DRV_UNEXPECTED;
            }
        }
        StoreRead(dev, {VRELMCCD_P_LIFE, VRELMCCD_P_LAMPS}, r, result);
    }
    if (hours) *hours = DRV_PeekValue(Rec(dev, VRELMCCD_P_LIFE));
    if (time) *time = Rec(dev, VRELMCCD_P_LIFE)->time;
    return result;
}

int VRELMCCD_CmdSTr(DeviceContext* dev, int fetch, uint32_t* state, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    int result = 0;
    if (fetch == 1) {
        const Reply r = vrelmdad::Query(dev, "#STr\n");
        result = r.result;
        if (r.result == 0) {
            if (r.Begins("STrERR")) {
                result = DRV_REFUSED;
            } else if (!r.Begins("STr") || r.text.size() < 13 || Hex(r.text.c_str() + 3, 10) < 0) {
                // The state and the four bytes of the word are hex pairs,
                // all of them: a garbled or missing one is no state or bit.
                result = DRV_UNEXPECTED;
            } else {
                // Must be read before the new word is stored, as the comparison below needs the
                // old one.
                const uint32_t before = DRV_PeekWord(Rec(dev, VRELMCCD_P_ERROR));
                // Bits are numbered from 1, so 0 can stand for no error: the word 0x14 has its
                // lowest set bit at position 2 and gives 3.
                const int lowestBefore = before ? std::countr_zero(before) + 1 : 0;
                const long code = Hex(r.text.c_str() + 3, 2);
                const uint32_t word = VRELMCCD_ParseErrorWord(r.text.c_str(), r.text.size());
                DRV_PutWord(Rec(dev, VRELMCCD_P_STATUS), static_cast<uint32_t>(code));
                DRV_PutWord(Rec(dev, VRELMCCD_P_ERROR), word);
                if (word) {
                    const int lowest = std::countr_zero(word) + 1;
                    // An error that stays is reported once, not at each poll. Only the lowest bit
                    // counts: going from 0x04 to 0x0C reports nothing, going from 0x04 to 0x02
                    // reports 2. Once a word of 0 has been read, the same error is reported again.
                    if (lowest != lowestBefore) DEV_ReportError(dev, 3, lowest, VRELMCCD_ErrorBitText(lowest));
                }
                if (code == 2) {
                    // State 2 sends the mode and the initial exposure and gain again, at each read
                    // that finds it. The call can then block for two settling pauses on top of the
                    // commands. Their results do not change the result of the status read.
                    VRELMCCD_CmdMFw(dev, 1);
                    ApplyExpGain(dev, DRV_PeekWord(Rec(dev, VRELMCCD_P_INITIAL_EXP)));
                }
            }
        }
        // The time moves on also when no reply came.
        for (int index : {VRELMCCD_P_STATUS, VRELMCCD_P_ERROR}) {
            DRV_PutTime(Rec(dev, index), r.time);
            if (r.result == 0) DRV_PutStatus(Rec(dev, index), static_cast<uint32_t>(result));
        }
    }
    if (state) *state = DRV_PeekWord(Rec(dev, VRELMCCD_P_STATUS));
    if (time) *time = Rec(dev, VRELMCCD_P_STATUS)->time;
    return result;
}

int VRELMCCD_CmdSPr(DeviceContext* dev, int fetch, uint32_t* count, const double** x, const double** y,
                    const uint8_t** flags) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    VrelmCcdScan* scan = VRELMCCD_Scan(dev);
    int result = 0;
    if (fetch == 1) {
        // The long timeout makes this a slow call; with fetch other than 1 the last spectrum is
        // handed out without any traffic.
        const Reply r = vrelmdad::Query(dev, "#SPr\n", kLongTimeoutMs);
        ParamRecord* rec = Rec(dev, VRELMCCD_P_SCANDATA);
        DRV_PutTime(rec, r.time);
        result = r.result;
        if (r.result == 0) {
            // Decoded into local arrays first, so a refused or damaged reply leaves the last good
            // spectrum and its size in place.
            double xs[VRELMCCD_PIXELS], ys[VRELMCCD_PIXELS];
            uint8_t fs[VRELMCCD_PIXELS];
            uint32_t n = 0;
            result = VRELMCCD_DecodeSpectrum(r.text.c_str(), r.text.size(), xs, ys, fs, &n);
            if (result == 0 && scan) {
                std::copy_n(xs, n, scan->x);
                std::copy_n(ys, n, scan->y);
                std::copy_n(fs, n, scan->flag);
                // Stored together with the points, because readers take the size from this record
                // and the data from the block.
                DRV_PutWord(Rec(dev, VRELMCCD_P_SCANSIZE), n);
            }
        }
        // Unlike StoreRead, this stores the status also when no reply came, so a failed link shows
        // on the scan record.
        DRV_PutStatus(rec, static_cast<uint32_t>(result));
    }
    // After a failure these still describe the previous spectrum. The pointers lead into the
    // record's block and change with the next good read.
    if (count) *count = DRV_PeekWord(Rec(dev, VRELMCCD_P_SCANSIZE));
    if (x) *x = scan ? scan->x : nullptr;
    if (y) *y = scan ? scan->y : nullptr;
    if (flags) *flags = scan ? scan->flag : nullptr;
    return result;
}

int VRELMCCD_CmdZIv(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    ItemList* list = VRELMCCD_RegisterList(dev);
    if (!list) return ERROR_INVALID_HANDLE;
    // Emptied before the request, so a failure leaves an empty list and not old registers. The
    // stored text is replaced only after a good reply.
    LST_Clear(list);
    const Reply r = vrelmdad::Query(dev, "#ZIv\n", kLongTimeoutMs);
    if (r.result) return r.result;
    if (r.Begins("ZIvERR")) return DRV_REFUSED;
    if (!r.Begins("ZIv")) return DRV_UNEXPECTED;
    // Two bytes less than the block, so that at least two nulls follow the text in it.
    const std::string text = r.text.substr(0, VRELMCCD_ZIV_BYTES - 2);
    ParamRecord* ziv = Rec(dev, VRELMCCD_P_ZIV);
    if (ziv->val.blob.data && ziv->val.blob.len >= VRELMCCD_ZIV_BYTES) {
        char* block = static_cast<char*>(ziv->val.blob.data);
        // Clears the whole block, or a shorter answer would leave the tail of the previous one
        // behind it.
        std::memset(block, 0, ziv->val.blob.len);
        std::memcpy(block, text.data(), text.size());
    }
    // The three command letters are skipped. The list is filled even when the record has no block
    // for the text.
    VRELMCCD_ParseRegisters(text.c_str() + 3, list);
    return 0;
}

int VRELMCCD_CmdZRw(DeviceContext* dev) { return dev ? Plain(dev, "#ZRw\n") : ERROR_INVALID_HANDLE; }

int VRELMCCD_CmdSGw(DeviceContext* dev, int sound) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char request[16];
    // Numbers outside 1 to 3 are moved to the nearer end: 7 sends "#SGw3" and 0 sends "#SGw1".
    std::snprintf(request, sizeof request, "#SGw%d\n", std::clamp(sound, 1, 3));
    return Plain(dev, request);
}

int VRELMCCD_MinExpGain(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The gain command is sent even when the exposure was refused, and the larger of the two codes
    // is returned. With both accepted the call blocks for at least 700 ms.
    const int e = Plain(dev, "#EMw\n", kModeSettleMs);
    return Larger(e, Plain(dev, "#GMw\n", kModeSettleMs));
}

int VRELMCCD_AutoExpGain(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int e = Plain(dev, "#EAw\n", kModeSettleMs);
    return Larger(e, Plain(dev, "#GAw\n", kModeSettleMs));
}

int VRELMCCD_SetPeakMode(DeviceContext* dev, uint32_t mode) {
    if (!HasTable(dev)) return 0;
    ParamRecord* rec = Rec(dev, VRELMCCD_P_PEAK_MODE);
    // Nothing goes to the device: the mode only changes how the next measurement works out the
    // peak. The value is stored without a range check.
    DRV_PutWord(rec, mode);
    DRV_PutTime(rec, CLK_NowMs());
    DRV_PutStatus(rec, 0);
    return 0;
}

// ---- Measurement ---------------------------------------------------------------------------

int VRELMCCD_Measure(DeviceContext* dev, int fetch, uint16_t signal, double* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    int result = 0;
    if (fetch == 1) {
        result = VRELMCCD_CmdSPr(dev, 1, nullptr, nullptr, nullptr, nullptr);
        const uint32_t n = DRV_PeekWord(Rec(dev, VRELMCCD_P_SCANSIZE));
        // The signals need a full spectrum. This replaces the code from the read: if the link
        // fails before a first scan, the caller gets ERROR_INVALID_DATA. With a full scan from
        // earlier the size is still good and the link's own code remains.
        if (n < VRELMCCD_PIXELS) result = ERROR_INVALID_DATA;
        // Taken from the scan record, which the read above has just stamped, so the signals carry
        // the time of their spectrum.
        const double stamp = Rec(dev, VRELMCCD_P_SCANDATA)->time;
        // One spectrum serves all the signals, so they share time and status, also when it failed.
        // The loop relies on their records standing in one row from A to P.
        for (int i = VRELMCCD_P_SIGNAL_A; i <= VRELMCCD_P_SIGNAL_P; ++i) {
            DRV_PutTime(Rec(dev, i), stamp);
            DRV_PutStatus(Rec(dev, i), static_cast<uint32_t>(result));
        }
        VrelmCcdScan* scan = VRELMCCD_Scan(dev);
        if (result == 0 && scan) {
            const double* x = scan->x;
            const double* y = scan->y;
            for (int k = 0; k < 4; ++k) {
                // The stored index may be any unsigned number, so it is held to the last pixel:
                // 300 reads pixel 255.
                const uint32_t at = std::min<uint32_t>(DRV_PeekWord(Rec(dev, VRELMCCD_P_INDEX_A + k)), 255);
                DRV_PutReading(Rec(dev, VRELMCCD_P_SIGNAL_A + k), y[at], stamp);
            }
            double minimum = 0;
            // The lowest value of the spectrum serves as the base for the height until the peak
            // analysis gives a better one.
            NUM_GetSpan(n, y, nullptr, nullptr, &minimum, nullptr);
            const double minHeight = DRV_PeekValue(Rec(dev, VRELMCCD_P_PEAK_HEIGHT));
            int peak = -1;
            if (NUM_FindPeaks(n, y, minHeight, 1.0, 1, &peak) == 1 && peak >= 0) {
                double level = y[peak], position = x[peak];
                // If averaging fails, both values are set again from the peak pixel, whatever the
                // call left in them.
                if (!NUM_AverageEqualX(n, x, y, static_cast<uint32_t>(peak), &level, &position)) {
                    level = y[peak];
                    position = x[peak];
                }
                double height = level - minimum;
                const uint32_t mode = DRV_PeekWord(Rec(dev, VRELMCCD_P_PEAK_MODE));
                double half = 0, centre = 0, area = 0, fullArea = 0, gauss = 0, gauss2 = 0;
                int left = 0, right = 0;
                // Only the output of the chosen mode is passed; the others are null and their
                // variables stay 0. Modes 0 and 1 need none of the four, as centre and position
                // are there anyway.
                const int ok = NUM_AnalysePeak(n, x, y, static_cast<uint32_t>(peak), minHeight, nullptr, &half,
                                               &centre, &left, &right, mode == 2 ? &area : nullptr,
                                               mode == 3 ? &fullArea : nullptr, mode == 4 ? &gauss : nullptr,
                                               mode == 5 ? &gauss2 : nullptr, nullptr, 0);
                VrelmCcdPeak p{};
                p.index = peak;
                if (ok) {
                    // The count marks an analysed peak. Without it the block still gets index,
                    // position, level and height of the raw maximum, but signal P is set to 0.
                    p.count = 1;
                    // From here the height is twice the half height and no longer the distance to
                    // the lowest value.
                    height = 2 * half;
                    // In the order of kPeakModes. In the area modes "position" therefore holds an
                    // area, and this is what signal P then shows.
                    const double byMode[] = {centre, position, area, fullArea, gauss, gauss2};
                    if (mode != 1) {
                        position = byMode[std::min<uint32_t>(mode, 5)];
                        // The level goes down to half height, except for the maximum mode, which
                        // keeps the top. With level 5000 and half 1500 the height is 3000 and the
                        // level becomes 3500.
                        level -= half;
                    }
                    p.leftValley = static_cast<uint32_t>(left);
                    p.rightValley = right;
                    // A valley outside the spectrum leaves its coordinates at the 0 they were set
                    // to. The sign is tested before the cast, which would turn -1 into a huge
                    // number.
                    if (left >= 0 && static_cast<uint32_t>(left) < n) {
                        p.leftX = x[left];
                        p.leftY = y[left];
                    }
                    if (right >= 0 && static_cast<uint32_t>(right) < n) {
                        p.rightX = x[right];
                        p.rightY = y[right];
                    }
                }
                p.position = position;
                p.level = level;
                p.height = height;
                DRV_PutReading(Rec(dev, VRELMCCD_P_SIGNAL_P), p.count == 1 ? position : 0, stamp);
                if (VrelmCcdPeak* kept = VRELMCCD_Peak(dev)) *kept = p;
            }
        }
    }
    // Signals 0 to 3 are A to D and 4 or more is P. With fetch other than 1 this is all that
    // happens: the last value and time are handed out.
    const ParamRecord* rec = Rec(dev, VRELMCCD_P_SIGNAL_A + std::min<uint16_t>(signal, 4));
    if (value) *value = DRV_PeekValue(rec);
    if (time) *time = rec->time;
    return result;
}

// ---- Operations -----------------------------------------------------------------------------

int VRELMCCD_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The same input buffer size as in kLink. Reopen calls this too, so a change of rate keeps the
// size.
int VRELMCCD_Open(DeviceContext* dev) { return CCDD_OpenLink(dev, 8192); }

int VRELMCCD_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int VRELMCCD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    // Every failure leaves through here, so no identity of an earlier device stays behind.
    auto fail = [&] {
        DRV_ClearIdentity(dev);
        return 0;
    };
    // This closes a link that may already be open, whatever its rate was. On success the link
    // stays open at the rate that answered.
    if (!Reopen(dev, 57600)) return fail();
    // The result is not looked at: only the answer to the type request below decides whether the
    // rate fits.
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_SPECTRUM, 0);
    Reply r = vrelmdad::Query(dev, "#DTr\n");
    if (r.result || !r.Begins("DTr")) {
        if (!Reopen(dev, 115200)) return fail();
        VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_SPECTRUM, 0);
        r = vrelmdad::Query(dev, "#DTr\n");
        // Only a failed read ends it here. An answer with other letters goes on and is sorted out
        // by the model names below.
        if (r.result) return fail();
    }
    // substr would throw on a text shorter than three characters. Such an answer gives an empty
    // type, which matches no model.
    const std::string type = r.text.size() > 3 ? r.text.substr(3) : std::string();
    if (std::none_of(std::begin(kModels), std::end(kModels),
                     [&](const char* m) { return type.compare(0, std::strlen(m), m) == 0; }))
        return fail();
    std::string name = type;
    const Reply md = vrelmdad::Query(dev, "#MDr\n");
    // The model is optional: "DTrQOZDAD" and "MDr12" give "QOZDAD-12", and without a good answer
    // the name is the type alone.
    if (md.result == 0 && md.Begins("MDr") && md.text.compare(3, 3, "ERR") != 0) (name += '-').append(md.text, 3);
    const std::string hw = Item(dev, "#HWr\n"), sw = Item(dev, "#SWr\n"), sn = Item(dev, "#SNr\n");
    // These point into the strings above, which have to live until DRV_SetIdentity returns.
    const char* const fields[4] = {name.c_str(), hw.c_str(), sw.c_str(), sn.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    // 1 means identified and 0 means not, the reverse of the commands, where 0 is success. Init
    // therefore compares with 1.
    return 1;
}

int VRELMCCD_Validate(DeviceContext*, int) { return 1; }

int VRELMCCD_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Has to come first: it also finds the rate at which the later commands are understood.
    if (VRELMCCD_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_ABSORBANCE, 0);
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_INTENSITY, 0);
    // A second init without a deinit keeps the existing list. It must be there before the register
    // read near the end, which fails without it.
    if (!VRELMCCD_RegisterList(dev))
        DEV_SetHandleParam(Rec(dev, VRELMCCD_P_REPORT), LST_Create(VRELMCCD_RegisterItemProc));
    VRELMCCD_CmdMFw(dev, 1);
    uint32_t lamp = 0;
    // When the lamp does not answer, init ends here with 0: the lamp, the exposure and gain, and
    // the registers are left as they are.
    if (VRELMCCD_CmdLPr(dev, 1, &lamp, nullptr) != 0) return 0;
    const uint32_t wanted = DRV_PeekWord(Rec(dev, VRELMCCD_P_INITIAL_LAMP));
    // A command is sent only when the lamp differs from the wanted state: 2 with the lamp off, or
    // 1 with it on.
    if ((wanted == 2 && lamp == 0) || (wanted == 1 && lamp == 1)) {
        DEV_SetProgress(20, DRV_Text(wanted == 2 ? L"Setting lamp on" : L"Setting lamp off"), progress);
        // A failed lamp command ends init with its code, unlike the exposure and gain setting and
        // the register read below, whose results are dropped.
        if (const int r = VRELMCCD_CmdLPw(dev, wanted == 2 ? 1 : 0)) return r;
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    ApplyExpGain(dev, DRV_PeekWord(Rec(dev, VRELMCCD_P_INITIAL_EXP)));
    VRELMCCD_Read(dev, VRELMCCD_P_REPORT);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int VRELMCCD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    ApplyExpGain(dev, DRV_PeekWord(Rec(dev, VRELMCCD_P_FINAL_EXP)));
    // One more try after the pause. The result of the second is not looked at, so deinit goes on
    // in any case.
    if (VRELMCCD_CmdMFw(dev, 0) != 0) {
        DRV_Sleep(DRV_Ms(kRetryMs));
        VRELMCCD_CmdMFw(dev, 0);
    }
    const uint32_t final = DRV_PeekWord(Rec(dev, VRELMCCD_P_FINAL_LAMP));
    if (final == 1 || final == 2) {
        DEV_SetProgress(0, DRV_Text(final == 1 ? L"Setting lamp off" : L"Setting lamp on"), progress);
        // Sent without reading the lamp first, unlike in init, so a lamp already in the final
        // state gets the command too.
        VRELMCCD_CmdLPw(dev, final == 2 ? 1 : 0);
    }
    if (ItemList* list = VRELMCCD_RegisterList(dev)) LST_Destroy(list);
    // The handle must go with the list: VRELMCCD_RegisterList would otherwise return a destroyed
    // list, and the next init would not create a new one.
    DEV_SetHandleParam(Rec(dev, VRELMCCD_P_REPORT), nullptr);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int VRELMCCD_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return 0;
    // The numbers follow the order of the action texts in VRELMCCD_Create; both have to change
    // together.
    switch (index) {
        case 0: return VRELMCCD_CmdZRw(dev);
        case 1: return VRELMCCD_MinExpGain(dev);
        case 2: return VRELMCCD_AutoExpGain(dev);
        case 3: return VRELMCCD_CmdSGw(dev, 2);
        default: return 0;
    }
}

int VRELMCCD_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    switch (index) {
        case VRELMCCD_P_LAMP: return VRELMCCD_CmdLPr(dev, 1, nullptr, nullptr);
        case VRELMCCD_P_FILTER: return VRELMCCD_CmdDLr(dev, 1, nullptr, nullptr);
        case VRELMCCD_P_STATUS: return VRELMCCD_CmdSTr(dev, 1, nullptr, nullptr);
        case VRELMCCD_P_LIFE: return VRELMCCD_CmdLLr(dev, 1, nullptr, nullptr);
        // Signal A stands for the whole group: its read takes one spectrum and fills A to D and P.
        case VRELMCCD_P_SIGNAL_A: return VRELMCCD_Measure(dev, 1, 0, nullptr, nullptr);
        case VRELMCCD_P_SIGNAL_A + 1:
        case VRELMCCD_P_SIGNAL_A + 2:
        case VRELMCCD_P_SIGNAL_A + 3:
        // Answered with success but no request, as the read of signal A has filled them. Reading
        // all the signals thus costs one spectrum and not five.
        case VRELMCCD_P_SIGNAL_P: return 0;
        case VRELMCCD_P_SCANDATA: return VRELMCCD_CmdSPr(dev, 1, nullptr, nullptr, nullptr, nullptr);
        case VRELMCCD_P_REPORT: return VRELMCCD_CmdZIv(dev);
        default: return 1;
    }
}

int VRELMCCD_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev) || !value) return 0;
    switch (index) {
        // Any value other than 0 switches on.
        case VRELMCCD_P_LAMP: return VRELMCCD_CmdLPw(dev, value->u != 0);
        case VRELMCCD_P_FILTER: return VRELMCCD_CmdDLw(dev, value->u != 0);
        case VRELMCCD_P_PEAK_MODE: return VRELMCCD_SetPeakMode(dev, value->u);
        case VRELMCCD_P_PEAK_HEIGHT: {
            ParamRecord* rec = Rec(dev, VRELMCCD_P_PEAK_HEIGHT);
            // Kept in the record only; the next measurement uses it both to find the peak and to
            // analyse it.
            DRV_PutReading(rec, value->d, CLK_NowMs());
            DRV_PutStatus(rec, 0);
            return 0;
        }
        default: return 0;
    }
}

int VRELMCCD_Preset(DeviceContext*, int, const ParamValue*) { return 0; }

int VRELMCCD_Event(DeviceContext* dev, int code, int arg) {
    // The codes below have the highest bit set, so as plain int they would be negative. The cast
    // lets them match the unsigned constants.
    switch (static_cast<uint32_t>(code)) {
        case DEVE_SPECTRUM:
            if (HasTable(dev)) {
                const auto panel = static_cast<HWND>(DEV_GetHandleParam(Rec(dev, VRELMCCD_P_ONLINE)));
                // Posted, not sent, so the caller does not wait for the panel. Without a panel the
                // handle is null and the event still counts as handled.
                if (panel) PostMessageW(panel, WM_COMMAND, 5101, 1);
            }
            return 1;
        case DEVE_LAMPS:
            // The command checks the table itself. Its result is dropped, so the event returns 1
            // even when the lamp did not follow.
            VRELMCCD_CmdLPw(dev, arg != 0);
            return 1;
        case 0x8000000Bu: return 1;
        case 0x80000009u: return dev ? 1 : 0;
        default: return 0;
    }
}

int VRELMCCD_Autozero(DeviceContext* dev) { return dev ? VRELMCCD_CmdZRw(dev) : ERROR_INVALID_HANDLE; }

int VRELMCCD_GetSignal(DeviceContext* dev, int fetch, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Only the low 16 bits choose the signal: 0x10002 means 2, signal C. The values 0 to 3 are A
    // to D, and 4 is P.
    if ((signal & 0xFFFF) >= 5) return ERROR_INVALID_PARAMETER;
    return VRELMCCD_Measure(dev, fetch, static_cast<uint16_t>(signal & 0xFFFF), value, time);
}

int VRELMCCD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Both rates must be allowed on the link, since the identification moves between them.
    dev->link.allowed[0] |= COM_BaudToMask(57600) | COM_BaudToMask(115200);
    DRV_SetDevice(dev, 0, 0x0000FF, 250, 300, 500);
    dev->readAllAtOnce = 1;
    // The rows are placed by the same constants that the rest of the driver uses to find its
    // records, so the order of the assignments below does not matter.
    DRV_ParamRow rows[VRELMCCD_PARAM_COUNT] = {};
    rows[VRELMCCD_P_LAMP] = {.name = L"Lamp", .flags = 0x808, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis};
    rows[VRELMCCD_P_FILTER] = {.name = L"CCD filter", .flags = 0x88B, .type = DVT_BOOL, .guit = DPK_LIST};
    const double indexes[4] = {10, 70, 130, 190};
    const wchar_t* const suffixes[4] = {L" A", L" B", L" C", L" D"};
    for (int k = 0; k < 4; ++k) {
        rows[VRELMCCD_P_INDEX_A + k] = Index(suffixes[k], indexes[k]);
        // Signal A carries two more flag bits than B to D, in line with its role as the one that
        // is really read. The two numbers share no bits, so adding them is the same as joining
        // them.
        rows[VRELMCCD_P_SIGNAL_A + k] = Signal(suffixes[k], k == 0 ? 0x100100u + 0x4000800u : 0x100100u);
    }
    rows[VRELMCCD_P_PEAK_MODE] = {.name = L"Peak mode", .flags = 0xB, .type = DVT_UINT, .guit = DPK_LIST,
                                  .texts = kPeakModes};
    rows[VRELMCCD_P_PEAK_HEIGHT] = {.name = L"Peak min. height", .flags = 0x100B, .type = DVT_DOUBLE, .value = 1000.0};
    rows[VRELMCCD_P_STATUS] = {.name = L"Status", .flags = 0x801, .type = DVT_UINT, .guit = DPK_READOUT,
                               .style = kEmphasis};
    rows[VRELMCCD_P_ERROR] = {.name = L"Error", .flags = 0x1, .type = DVT_UINT, .guit = DPK_HEX};
    rows[VRELMCCD_P_LIFE] = {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = 0x220805,
                             .type = DVT_DOUBLE};
    rows[VRELMCCD_P_LAMPS] = {.name = L"No. of lamps", .flags = 0x5, .type = DVT_UINT};
    rows[VRELMCCD_P_SIGNAL_P] = Signal(L" P", 0x4600D00u);
    rows[VRELMCCD_P_SHOW_TEXT] = {.name = L"Show text by", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST,
                                  .texts = kShowText, .value = 2};
    rows[VRELMCCD_P_SHOW_GRIDS] = {.name = L"Show grids by", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST,
                                   .texts = kShowGrids};
    rows[VRELMCCD_P_INITIAL_LAMP] = {.name = L"Initial lamp state", .flags = 0x2003, .type = DVT_UINT,
                                     .guit = DPK_LIST, .texts = kLampStates, .max = 3};
    rows[VRELMCCD_P_FINAL_LAMP] = {.name = L"Final lamp state", .flags = 0x2003, .type = DVT_UINT, .guit = DPK_LIST,
                                   .texts = kLampStates, .max = 3};
    rows[VRELMCCD_P_INITIAL_EXP] = {.name = L"Initial exp/gain", .flags = 0x2003, .type = DVT_UINT, .guit = DPK_LIST,
                                    .texts = kExpGain, .value = 1, .max = 3};
    rows[VRELMCCD_P_FINAL_EXP] = {.name = L"Final exp/gain", .flags = 0x2003, .type = DVT_UINT, .guit = DPK_LIST,
                                  .texts = kExpGain, .max = 3};
    rows[41] = {.name = L"t_eabs", .type = DVT_UINT};
    rows[42] = {.name = L"t_eint", .type = DVT_UINT};
    rows[43] = {.name = L"t_eabsw", .type = DVT_UINT};
    // The size asked for here is what VRELMCCD_Scan checks; a smaller block would make it return
    // null, and spectra would no longer be stored.
    rows[VRELMCCD_P_SCANDATA] = {.name = L"t_scandata", .flags = 0x4000, .type = DVT_BLOB,
                                 .textBytes = sizeof(VrelmCcdScan)};
    rows[VRELMCCD_P_SCANSIZE] = {.name = L"t_scansize", .type = DVT_UINT};
    rows[VRELMCCD_P_REPORT] = {.name = L"t_report", .flags = 0x4000, .type = DVT_HEX};
    rows[VRELMCCD_P_ZIV] = {.name = L"ZIV data", .flags = 0x1, .type = DVT_BLOB, .textBytes = VRELMCCD_ZIV_BYTES};
    rows[VRELMCCD_P_SPARS] = {.name = L"t_spars", .flags = 0x4000, .type = DVT_BLOB,
                              .textBytes = VRELMCCD_SPARS_BYTES};
    // Holds the window handle of the on-line panel. VRELMCCD_Event posts to it when a spectrum
    // arrives.
    rows[VRELMCCD_P_ONLINE] = {.name = L"t_online", .type = DVT_HEX};
    if (DRV_BuildParams(dev, rows, VRELMCCD_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (int i = VRELMCCD_P_SIGNAL_A; i <= VRELMCCD_P_SIGNAL_P; ++i) dev->params[i].group = 1;
    // The position of a text is the index that VRELMCCD_Action receives.
    const wchar_t* const actions[] = {L"Autozero", L"Min. exp/gain", L"Auto exp/gain", L"Make a beep"};
    if (DRV_BuildActions(dev, actions, 4)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = VRELMCCD_Info, .identify = VRELMCCD_Identify, .validate = VRELMCCD_Validate,
                         .init = VRELMCCD_Init, .deinit = VRELMCCD_Deinit, .action = VRELMCCD_Action,
                         .read = VRELMCCD_Read, .write = VRELMCCD_Write});
    ops.OpOpen = VRELMCCD_Open;
    ops.OpClose = VRELMCCD_Close;
    ops.OpPreset = VRELMCCD_Preset;
    ops.OpEvent = VRELMCCD_Event;
    ops.OpAutozero = VRELMCCD_Autozero;
    ops.OpGetSignal = VRELMCCD_GetSignal;
#if VELTAR_DRIVER_PAGES
    // The pages and the panel exist only in builds with VELTAR_DRIVER_PAGES; without it these
    // entries stay as they were.
    ops.OpParamPage = VRELMCCD_ParamPageProc;
    ops.OpStartStopPage = VRELMCCD_StartStopPageProc;
    ops.OpPanel = VRELMCCD_PanelProc;
#endif
    return 0;
}
