/*
 * Sets up a UV-VIS detector with up to four channels: its settings table, link defaults, model
 * rules, signal names and the functions the host calls. QOZ_Create fills the device context from
 * the constant rows and installs the operations last. From then on the Model setting steers the
 * rest: QOZ_Validate turns its number into channel count, wavelength limits and record flags, then
 * rebuilds the signal names if naming is on. State lives in the parameter records of the device
 * context, so code that indexes them first checks that the table is there and long enough.
 */
#include "drivers/ccd/qoz.h"

#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

#ifndef DPS_EMPHASIS
#define DPS_EMPHASIS 0x1u  // the on-line panel's emphasised readout
#endif

namespace {

constexpr DeviceInfo kInfo = {
    .id = L"QOZ",
    .name = L"QOZ",
    .version = L"3.0",
    .title = L"QOZ Detector",
    .description =
        L"QOZ is small UV-VIS detector available in many models.\r\n\r\nModels by wavelength range are "
        L"available:\r\nQOZDAD400\t variable at 200--400 nm\r\nQOZDAD600\t variable at 200--600 nm\r\nQOZDAD800\t "
        L"variable at 200--800 nm\r\nQOZFIX600  \t fix at 200--600 nm\r\n\r\nModels by channels are available:\r\n1A\t "
        L"1 channel\r\n2A\t 2 channels\r\n4A\t 4 channels\r\nSA\t 4 channels + continual scanning\r\n\r\nAdded "
        L"support for QOZ18 and MOLA in compatible mode.",
    .maker = L"Tavo",
    .url = nullptr,
    .typeMask = DEVT_DETECTOR,
    .flags = 1,
    .category = nullptr,
};

// The detector takes 115200 or 57600 baud and nothing else.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 300,
    .retries = 0,
    .terminator = 10,
    .serial = {.baud = 115200, .dataBits = 8, .parity = 0, .stopBits = 0, .handshake = 0, .inQueue = 8192,
               .outQueue = 1024, .moreBauds = {57600}},
    .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500},
};

// Texts of 16-bit characters in the stored settings: a stated length of n
// bytes holds n / 2 characters.
constexpr uint32_t TextBytes(uint32_t utf16Bytes) { return utf16Bytes / 2 * sizeof(wchar_t); }
// Packs two wavelengths into one word and passes it through the double columns of the row table. A
// double holds any 32-bit integer exactly, so nothing is lost on the way.
constexpr double Range(uint32_t from, uint32_t to) { return double(DPK_RANGE_MAKE(from, to)); }

// The position in this list is the model number that the QOZ_Model functions calculate with: 0-3,
// 4-7 and 8-11 are the three DAD ranges, each in the order 1, 2, 4, S, and 12-15 are the fixed
// models in pairs. Reordering or inserting an entry breaks that arithmetic. The literal's own
// terminator adds the empty text that ends the list.
const wchar_t kModels[] =
    L"QOZDAD400-1\0QOZDAD400-2\0QOZDAD400-4\0QOZDAD400-S\0QOZDAD600-1\0QOZDAD600-2\0QOZDAD600-4\0QOZDAD600-S\0"
    L"QOZDAD800-1\0QOZDAD800-2\0QOZDAD800-4\0QOZDAD800-S\0QOZFIX400-1\0QOZFIX400-2\0QOZFIX600-1\0QOZFIX600-2\0";
// The value is the position, not the time, and the order is not ascending: 0.2 s and 0.1 s come
// last, as 7 and 8. The default of 2 in the row is 1 s.
const wchar_t kTimeConstants[] =
    L"0.5 s\0" L"0.75 s\0" L"1 s\0" L"2 s\0" L"4 s\0" L"8 s\0" L"16 s\0" L"0.2 s\0" L"0.1 s\0";
// Entry 0 stands for no function. QOZ_SignalNamePart steps through this list to name the fourth
// signal, so the texts also appear in signal names.
const wchar_t kDFunctions[] = L"----\0A+B\0A\u2212B\0(A+B)/2\0(A\u2212B)/2\0max(A,B)\0A/B\0\u2212A\0|A|\0";
const wchar_t kDisabledEnabled[] = L"Disabled\0Enabled\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kRatios[] =
    L"0.05 AU/V\0" L"0.1 AU/V\0" L"0.25 AU/V\0" L"0.5 AU/V\0" L"1 AU/V\0" L"2 AU/V\0" L"3 AU/V\0" L"5 AU/V\0";
// Positions count from 0 and the labels from 1, so the row's default of 3 selects "4 (50%)".
const wchar_t kBrightness[] =
    L"1 (12.5%)\0" L"2 (25%)\0" L"3 (37.5%)\0" L"4 (50%)\0" L"5 (62.5%)\0" L"6 (75%)\0" L"7 (87.5%)\0" L"8 (100%)\0";
const wchar_t kShowText[] = L"None\0Wavelength\0Value\0Both\0";
const wchar_t kShowGrids[] = L"None\0X\0Y\0Both\0";
const wchar_t kLampChange[] = L"Don't change\0Off\0On\0";

// Shorthand for the table, dropped again after it. The three numbers after the list pointer are
// default, minimum and maximum, as in 254, 190, 850 for a wavelength. Wavelength and scan limits
// start at the widest range here; QOZ_Validate replaces them with those of the chosen model.
#define U DVT_UINT
#define D DVT_DOUBLE
// 34 stored bytes are 17 characters, which take 34 bytes in memory where wchar_t has two bytes and
// 68 where it has four.
#define TEXT16 TextBytes(34)
// In index order; the rows without a name (20 and 44) stay cleared.
const DRV_ParamRow kRows[QOZ_PARAM_COUNT] = {
    {L"Model", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kModels, 3},
    {L"Lamp", nullptr, nullptr, 0x808, DVT_BOOL, DPK_SWITCH, DPS_EMPHASIS},
    {L"Wavelength", L"length", L"nm", 0x388B, D, 0, 0, nullptr, 254, 190, 850, L" A"},
    {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 850, L" B"},
    {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 850, L" C"},
    {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 850, L" D"},
    {L"Band width", L"length", L"nm", 0x38C3, U, 0, 0, nullptr, 8, 2, 15},
    {L"Time constant", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kTimeConstants, 2},
    {L"Status", nullptr, nullptr, 0x801, U, DPK_READOUT, DPS_EMPHASIS},
    {L"Error", nullptr, nullptr, 0x1, U, DPK_HEX},
    {L"Life time", L"time", L"h", 0x220805, D},
    {L"No. of lamps", nullptr, nullptr, 0x5, U},
    {L"Absorbance", L"absorbance", L"mAU", 0x4240B00, D, 0, 0, nullptr, 0, 0, 0, L" A"},
    {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" B"},
    {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" C"},
    {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" D"},
    {L"Intensity", L"relative", L"%", 0x4200801, D, 0, 0, nullptr, 0, 0, 0, L" A"},
    {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" B"},
    {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" C"},
    {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" D"},
    {},
    {L"D-function", nullptr, nullptr, 0x88B, U, DPK_LIST, 0, kDFunctions, 0},
    {L"D-threshold", L"absorbance", L"mAU", 0x203883, D, 0, 0, nullptr, 1.0, 0.5, 999.99},
    {L"Autozero at injection", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kDisabledEnabled, 0},
    {L"Lamp at power-on", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kOffOn, 0},
    {L"Analog output ratio", nullptr, nullptr, 0x4000883, U, DPK_LIST, 0, kRatios, 4},
    {L"Analog out. offset", L"voltage", L"mV", 0x4200883, D, 0, 0, nullptr, 0, -250, 250, L" A"},
    {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" B"},
    {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" C"},
    {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" D"},
    {L"Brightness", nullptr, nullptr, 0x4000883, U, DPK_LIST, 0, kBrightness, 3},
    {L"Scan range", L"length", L"nm", 0x3883, U, DPK_RANGE, 0, nullptr, Range(220, 380), Range(190, 190),
     Range(850, 850)},
    {L"Show text by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowText, 2},
    {L"Show grids by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowGrids, 0},
    {L"Initial lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3},
    {L"Final lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3},
    {L"Available range", L"length", L"nm", 0x801, U, DPK_RANGE, 0, nullptr, Range(190, 410)},
    {L"Adv. specification", nullptr, nullptr, 0x801, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TEXT16},
    {L"Lamp ID", nullptr, nullptr, 0x801, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TEXT16},
    {L"Device time", L"time", L"h", 0x320801, D},
    {L"OEM name", nullptr, nullptr, 0x1, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TEXT16},
    {L"t_eabs", nullptr, nullptr, 0, U},
    {L"t_eint", nullptr, nullptr, 0, U},
    {L"t_eabsw", nullptr, nullptr, 0, U},
    {},
    {L"t_scandata", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, QOZ_SCANDATA_BYTES},
    {L"t_scansize", nullptr, nullptr, 0, U},
    {L"t_firstsignal", nullptr, nullptr, 0, U},
    {L"t_report", nullptr, nullptr, 0x4000, DVT_HEX},
    {L"ZIV data", nullptr, nullptr, 0x1, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, QOZ_ZIV_BYTES},
    {L"Display", nullptr, nullptr, 0x1, U},
    {L"t_spars", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, QOZ_SPARS_BYTES},
    {L"t_online", nullptr, nullptr, 0, DVT_HEX},
};
#undef TEXT16
#undef U
#undef D

const wchar_t* const kActions[QOZ_ACTION_COUNT] = {L"Autozero", L"Make a beep"};
const wchar_t kNameHelp[] = L"Channel id (e.g. A, B, ...)\t{ch}";

// A longer table passes too; what matters is that each QOZ_P_ index is within bounds.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= QOZ_PARAM_COUNT; }

// Does no checking of its own, and neither does Flag: callers must have passed HasTable first.
uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// Changes just the given bits, so flags that came from the row table survive repeated validation.
void Flag(DeviceContext* dev, int index, uint32_t bits, bool on) {
    uint32_t& f = dev->params[index].flags;
    f = on ? f | bits : f & ~bits;
}

// Gives a typed view of a block parameter without copying it. The result is null if the table is
// missing, the block could not be allocated or it is shorter than T, so callers must test it. The
// memory belongs to the record and must not be freed through this pointer.
template <typename T>
T* Block(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return nullptr;
    const ParamRecord& p = dev->params[index];
    if (!p.val.blob.data || p.val.blob.len < sizeof(T)) return nullptr;
    return static_cast<T*>(p.val.blob.data);
}

}  // namespace

QozSpars* QOZ_Spars(DeviceContext* dev) { return Block<QozSpars>(dev, QOZ_P_SPARS); }
QozScanData* QOZ_ScanData(DeviceContext* dev) { return Block<QozScanData>(dev, QOZ_P_SCANDATA); }

// This record holds a handle instead of a block, and the cast is unchecked: nothing but an
// ItemList may be stored there. Null without a table.
ItemList* QOZ_ReportList(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    return static_cast<ItemList*>(DEV_GetHandleParam(&dev->params[QOZ_P_REPORT]));
}

// ---- Models ------------------------------------------------------------------------------------

int QOZ_ModelChannels(uint32_t model) {
    // A number outside the list is treated as a one-channel model; QOZ_ModelUpperNm and
    // QOZ_ModelFixed complete that fallback with 410 nm and settable wavelengths.
    if (model > 15) return 1;
    if (model >= 12) return (model == 13 || model == 15) ? 2 : 1;
    // Within a DAD range the remainder is the variant. Model 7, QOZDAD600-S, gives 7 % 4 = 3 and
    // so 4 channels: the scanning variant has as many as the four-channel one.
    static constexpr int kByVariant[4] = {1, 2, 4, 4};
    return kByVariant[model % 4];
}

// Counts the wavelengths a user can set, not those measured: QOZFIX600-2 has 2 channels but
// returns 0.
int QOZ_ModelWavelengths(uint32_t model) { return QOZ_ModelFixed(model) ? 0 : QOZ_ModelChannels(model); }

int QOZ_ModelUpperNm(uint32_t model) {
    if (model > 15) return 410;
    if (model >= 12) return model >= 14 ? 630 : 410;
    // The limits lie somewhat above the figure in the model name. Model 9, QOZDAD800-2, gives 9 /
    // 4 = 2 and so 850. Fixed models have returned by now, which keeps the index at 2 or less.
    static constexpr int kByRange[3] = {410, 630, 850};
    return kByRange[model / 4];
}

bool QOZ_ModelFixed(uint32_t model) { return model >= 12 && model <= 15; }

// Turns a model name into its position in kModels. QOZFIX600-2 gives range 1 and 12 + 2 * 1 + 1 =
// 15; QOZ18DAD800-S gives 4 * 2 + 3 = 11. Null and unrecognised names give 2, the four-channel
// QOZDAD400, so a caller cannot tell a failed parse from that model. The comparison is
// case-sensitive, and text after the variant character is ignored.
int QOZ_ParseModelName(const wchar_t* name) {
    constexpr int kUnknown = 2;
    if (!name) return kUnknown;
    // The bare QOZ has to stay last. Tried earlier, it would match QOZ18 as well and leave
    // "18DAD...", which is neither FIX nor DAD.
    static constexpr const wchar_t* kPrefixes[] = {L"QOZ18", L"MOLA18", L"QOZ14", L"QOZ"};
    const wchar_t* text = nullptr;
    for (const wchar_t* p : kPrefixes) {
        const size_t n = std::wcslen(p);
        if (std::wcsncmp(name, p, n) == 0) {
            text = name + n;
            break;
        }
    }
    if (!text) return kUnknown;
    const bool fixed = std::wcsncmp(text, L"FIX", 3) == 0;
    if (!fixed && std::wcsncmp(text, L"DAD", 3) != 0) return kUnknown;
    text += 3;
    int range = -1;
    static constexpr const wchar_t* kRanges[] = {L"400-", L"600-", L"800-"};
    // Fixed models exist for the first two ranges only, so an 800 among them counts as unknown.
    for (int i = 0; i < (fixed ? 2 : 3); ++i)
        if (std::wcsncmp(text, kRanges[i], 4) == 0) range = i;
    if (range < 0) return kUnknown;
    // Four characters have just matched, so this reads at worst the terminator. A missing or
    // unfamiliar variant then falls to one channel.
    const wchar_t v = text[4];
    if (fixed) return 12 + 2 * range + (v == L'2' ? 1 : 0);
    const int variant = v == L'4' ? 2 : v == L'S' ? 3 : v == L'2' ? 1 : 0;
    return 4 * range + variant;
}

// ---- Registry row and create ----------------------------------------------------------------------

int QOZ_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The table must exist before rows, groups and actions are filled in. Running out of memory for
// the table or the actions returns early, before QOZ_SetOperations, and nothing already set up is
// undone here.
int QOZ_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 25, 100, 500);
    dev->readAllAtOnce = 1;
    dev->dnAvailable = 1;
    // Generated signal names start switched off; QOZ_Validate leaves the labels alone until this
    // is set.
    dev->dnUse = 0;
    // The same text is the fallback in QOZ_UpdateSignalNames for an empty format; keep the two
    // alike.
    UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, L"Abs {wl}");
    dev->dnHelp = kNameHelp;

    if (!DRV_AllocParams(dev, QOZ_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // A block that cannot be had leaves its record without one; the rest of
    // the table is still built.
    for (int i = 0; i < QOZ_PARAM_COUNT; ++i) DRV_InitParams(dev, i, &kRows[i], 1);
    // The A to D records of one quantity share a group number. This, like the loops elsewhere,
    // relies on the four standing next to each other in the table.
    for (int k = 0; k < 4; ++k) {
        dev->params[QOZ_P_WAVELENGTH + k].group = 1;
        dev->params[QOZ_P_ABSORBANCE + k].group = 2;
        dev->params[QOZ_P_INTENSITY + k].group = 3;
        dev->params[QOZ_P_ANALOG_OFFSET + k].group = 4;
    }
    if (DRV_BuildActions(dev, kActions, QOZ_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    QOZ_SetOperations(dev);
    return 0;
}

// ---- Operations without traffic -------------------------------------------------------------------

int QOZ_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*QOZ*|*NVCM*", 0, "WEXAR7");
}

int QOZ_Open(DeviceContext* dev) { return CCDD_OpenLink(dev, 8192); }

int QOZ_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Acts on index -1, the whole table; for a single parameter it returns 1 and changes nothing. It
// adjusts flags and limits to the model but does not touch the values themselves. For model 5,
// QOZDAD600-2, signals A and B stay on, C and D are switched off, and wavelengths may reach 630.
int QOZ_Validate(DeviceContext* dev, int index) {
    if (index != -1 || !HasTable(dev)) return 1;
    const uint32_t model = Word(dev, QOZ_P_MODEL);
    const int channels = QOZ_ModelChannels(model);
    const int settable = QOZ_ModelWavelengths(model);
    const uint32_t upper = uint32_t(QOZ_ModelUpperNm(model));
    const bool fixed = QOZ_ModelFixed(model);
    dev->link.baud = 115200;
    for (int k = 0; k < 4; ++k) {
        Flag(dev, QOZ_P_ABSORBANCE + k, DPF_SIGNAL, k < channels);
        ParamRecord& wl = dev->params[QOZ_P_WAVELENGTH + k];
        // Channels without a settable wavelength drop out of the program and the initial write. On
        // a fixed model that is all four, and the next call marks them against write jobs too.
        Flag(dev, QOZ_P_WAVELENGTH + k, DPF_PROGRAM | DPF_INITWRITE, k < settable);
        Flag(dev, QOZ_P_WAVELENGTH + k, DPF_NOWRITEJOB, fixed);
        // Wavelengths are doubles and use the d member; the scan range and band width below are
        // unsigned and use u. Mixing them up would store a wrong bit pattern.
        wl.min.d = QOZ_LOWER_NM;
        wl.max.d = upper;
        // Follows the channel count, not the settable wavelengths: a fixed two-channel model still
        // has two analog offsets to write.
        Flag(dev, QOZ_P_ANALOG_OFFSET + k, DPF_INITWRITE, k < channels);
    }
    ParamRecord& scan = dev->params[QOZ_P_SCAN_RANGE];
    // A range keeps both ends in one word, so each limit repeats its bound for both of them. Model
    // 5 gets 630 twice as its maximum.
    scan.min.u = DPK_RANGE_MAKE(QOZ_LOWER_NM, QOZ_LOWER_NM);
    scan.max.u = DPK_RANGE_MAKE(upper, upper);
    ParamRecord& band = dev->params[QOZ_P_BAND_WIDTH];
    // Models 8 to 11 accept band widths from 3 to 22, the others 2 to 15. The default of 8 fits
    // both.
    const bool dad800 = model >= 8 && model <= 11;
    band.min.u = dad800 ? 3 : 2;
    band.max.u = dad800 ? 22 : 15;
    // Names can contain settings such as the wavelength, so they are rebuilt from the current
    // values.
    if (dev->dnUse) QOZ_UpdateSignalNames(dev);
    return 1;
}

// Callback for DEV_ExpandSignalName that supplies the text for one placeholder. The placeholder
// number is the position in kPlaceholders, so the cases here and that array must keep the same
// order. Returns 0, with the buffer untouched, for a missing table, a signal outside 0 to 3 or an
// unknown placeholder.
int QOZ_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (!HasTable(dev) || !buffer || length < 1 || signal < 0 || signal > 3) return 0;
    wchar_t text[64] = L"";
    switch (placeholder) {
        case 0: PLT_swprintf(text, 64, L"%c", int(L'A' + signal)); break;
        case 1: {
            const uint32_t fn = Word(dev, QOZ_P_D_FUNCTION);
            // With a D-function selected the fourth signal is a computed one, so it is named after
            // the formula instead of a wavelength.
            if (signal == 3 && fn != 0) {
                const wchar_t* list = dev->params[QOZ_P_D_FUNCTION].guid;
                if (!list) {
                    UTL_CopyTextW(text, 64, L"???");
                } else {
                    // Each step skips one text and its terminator: value 2 passes "----" and "A+B"
                    // and lands on the A minus B entry. A value past the end stops at the closing
                    // empty text and yields an empty name.
                    for (uint32_t i = 0; i < fn && *list; ++i) list += std::wcslen(list) + 1;
                    UTL_CopyTextW(text, 64, list);
                }
            } else {
                // Rounded to whole nanometres, so 254.4 reads "254nm".
                PLT_swprintf(text, 64, L"%.0lfnm", DRV_PeekValue(&dev->params[QOZ_P_WAVELENGTH + signal]));
            }
            break;
        }
        // An empty label falls back to the model name; an empty serial number below falls back to
        // a fixed marker, so the gap stays visible in the name.
        case 2: UTL_CopyTextW(text, 64, *DEV_GetLabel(dev) ? DEV_GetLabel(dev) : DEV_GetModel(dev)); break;
        case 3: UTL_CopyTextW(text, 64, *DEV_GetSerial(dev) ? DEV_GetSerial(dev) : L"<sn>"); break;
        default: return 0;
    }
    UTL_CopyTextW(buffer, size_t(length), text);
    return 1;
}

// Rebuilds the labels of all four signals, including those the model does not have. With the
// default format and 254 nm a signal becomes "Abs 254nm".
int QOZ_UpdateSignalNames(DeviceContext* dev) {
    if (!dev) return 0;
    // The null entry ends the list.
    static const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int k = 0; k < 4; ++k) {
        wchar_t name[65];
        // If the expansion fails, the signal keeps its previous label.
        if (DEV_ExpandSignalName(dev, k, format, kPlaceholders, QOZ_SignalNamePart, name, 65))
            DEV_SetSignalLabel(dev, k, name);
    }
    return 1;
}

// Installs function pointers and nothing else; it needs no parameter table.
void QOZ_SetOperations(DeviceContext* dev) {
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = QOZ_Info, .identify = QOZ_Identify, .validate = QOZ_Validate, .init = QOZ_Init,
                         .deinit = QOZ_Deinit, .action = QOZ_Action, .read = QOZ_Read, .write = QOZ_Write});
    ops.OpSearch = QOZ_Search;
    ops.OpOpen = QOZ_Open;
    ops.OpClose = QOZ_Close;
    ops.OpPreset = QOZ_Preset;
    ops.OpEvent = QOZ_Event;
    ops.OpAutozero = QOZ_OpAutozero;
    ops.OpGetSignal = QOZ_GetSignal;
#if VELTAR_DRIVER_PAGES
    // The user interface pages are compiled in only when VELTAR_DRIVER_PAGES is nonzero; otherwise
    // these three entries are not assigned here.
    ops.OpParamPage = QOZ_ParamPageProc;
    ops.OpStartStopPage = QOZ_StartStopPageProc;
    ops.OpPanel = QOZ_PanelProc;
#endif
}
