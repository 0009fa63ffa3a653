/*
 * Drives a small spectral detector by polling: a text request goes out, the reply lands in the
 * link's receive buffer and is decoded from there into the device's parameter records.
 * DUNOKQOZ_Create builds the record table and installs the operations, Identify finds the baud
 * rate and the model, and Init sets up lamp, range and report list before measuring. A measurement
 * in GetSignal pulls one spectrum through ReadSpectrum into a shared block and averages it over
 * two wavelength zones with ZoneMean. The next query may overwrite the receive buffer, so each
 * reply must be decoded before another request is sent.
 */
#include "drivers/ccd/dunok_qoz.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

#ifndef DPS_EMPHASIS
#define DPS_EMPHASIS 0x1u  // the on-line panel's emphasised readout
#endif

// The QOZ command functions and panel helpers address these records by the QOZ indexes.
static_assert(int(DUNOKQOZ_PARAM_COUNT) == int(QOZ_PARAM_COUNT));
// Takes both as int, so that enumerators of two different enum types can be compared.
constexpr bool SameIndex(int a, int b) { return a == b; }
// Equal counts alone would not catch two swapped records. A shifted index would let a shared QOZ
// function read or write another parameter's record.
static_assert(SameIndex(DUNOKQOZ_P_LAMP, QOZ_P_LAMP) && SameIndex(DUNOKQOZ_P_BAND_WIDTH, QOZ_P_BAND_WIDTH) &&
              SameIndex(DUNOKQOZ_P_TIME_CONSTANT, QOZ_P_TIME_CONSTANT) &&
              SameIndex(DUNOKQOZ_P_LIFE_TIME, QOZ_P_LIFE_TIME) && SameIndex(DUNOKQOZ_P_LAMPS, QOZ_P_LAMPS) &&
              SameIndex(DUNOKQOZ_P_LAMP_AT_POWER_ON, QOZ_P_LAMP_AT_POWER_ON) &&
              SameIndex(DUNOKQOZ_P_DEVICE_TIME, QOZ_P_DEVICE_TIME) && SameIndex(DUNOKQOZ_P_STATUS, QOZ_P_STATUS) &&
              SameIndex(DUNOKQOZ_P_ERROR, QOZ_P_ERROR) &&
              SameIndex(DUNOKQOZ_P_AUTOZERO_AT_INJECTION, QOZ_P_AUTOZERO_AT_INJECTION) &&
              SameIndex(DUNOKQOZ_P_INITIAL_LAMP, QOZ_P_INITIAL_LAMP) && SameIndex(DUNOKQOZ_P_FINAL_LAMP, QOZ_P_FINAL_LAMP));

namespace {

constexpr DeviceInfo kInfo = {
    .id = L"DUNOK-QOZ",
    .name = L"DUNOK-QOZ",
    .version = L"1.0",
    .title = L"Not specified",
    .description = L"QOZ for testing purposes. Supports QOZ/QOZ18/MOLA models.",
    .maker = L"Tavo",
    .url = nullptr,
    .typeMask = 0,
    .flags = 1,
    .category = L"TAVO_INTERNAL",
};

// The terminator 10 is the line feed that also ends the requests. The timeout is in milliseconds
// and holds for every query that does not set its own, as Identify and TimedQuery do for a while.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 1200,
    .retries = 0,
    .terminator = 10,
    .serial = {.baud = 115200, .dataBits = 8, .parity = 0, .stopBits = 0, .handshake = 0, .inQueue = 8192,
               .outQueue = 1024, .moreBauds = {57600}},
    .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500},
};

// Text sizes are given for 16-bit characters and scaled to the platform's wchar_t: 34 bytes are 17
// characters, which take 34 bytes where wchar_t has two bytes and 68 where it has four.
constexpr uint32_t TextBytes(uint32_t utf16Bytes) { return utf16Bytes / 2 * sizeof(wchar_t); }
// The row's default is a double, so the two packed halves travel as one number; a double holds any
// 32-bit word exactly.
constexpr double Range(uint32_t from, uint32_t to) { return double(DPK_RANGE_MAKE(from, to)); }

// Entries are separated by zero characters, and the literal's own closing zero makes the empty
// entry that ends the list. Write sends the chosen number unchanged, so the order is that of the
// numbers and not of the durations: 2 is 1 s, 7 is 0.2 s and 8 is 0.1 s. Sorting the list would
// select wrong time constants.
const wchar_t kTimeConstants[] =
    L"0.5 s\0" L"0.75 s\0" L"1 s\0" L"2 s\0" L"4 s\0" L"8 s\0" L"16 s\0" L"0.2 s\0" L"0.1 s\0";
const wchar_t kDisabledEnabled[] = L"Disabled\0Enabled\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kShowText[] = L"None\0Wavelength\0Value\0Both\0";
const wchar_t kShowGrids[] = L"None\0X\0Y\0Both\0";
// Deinit relies on these positions: 0 leaves the lamp alone, 1 is off and 2 is on.
const wchar_t kLampChange[] = L"Don't change\0Off\0On\0";

#define U DVT_UINT
#define D DVT_DOUBLE
#define TEXT16 TextBytes(34)
// In index order; rows without a name stay cleared.
const DRV_ParamRow kRows[DUNOKQOZ_PARAM_COUNT] = {
    {},
    {L"Lamp", nullptr, nullptr, 0x808, DVT_BOOL, DPK_SWITCH, DPS_EMPHASIS},
    {L"Zone", L"length", L"nm", 0x3, U, DPK_RANGE, 0, nullptr, Range(200, 300), 0, 0, L" 1"},
    {L"Zone", L"length", L"nm", 0x3, U, DPK_RANGE, 0, nullptr, Range(300, 400), 0, 0, L" 2"},
    {},
    {},
    {L"Band width", L"length", L"nm", 0x38C3, U, 0, 0, nullptr, 8, 2, 15},
    {L"Time constant", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kTimeConstants, 2},
    {L"Status", nullptr, nullptr, 0x801, U, DPK_READOUT, DPS_EMPHASIS},
    {L"Error", nullptr, nullptr, 0x1, U, DPK_HEX},
    {L"Life time", L"time", L"h", 0x220805, D},
    {L"No. of lamps", nullptr, nullptr, 0x5, U},
    {L"Signal", L"absorbance", L"mAU", 0x4200B00, D, 0, 0, nullptr, 0, 0, 0, L" A"},
    {L"Signal", L"absorbance", L"mAU", 0x200300, D, 0, 0, nullptr, 0, 0, 0, L" B"},
    {}, {}, {}, {}, {}, {}, {}, {}, {},
    {L"Autozero at injection", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kDisabledEnabled, 0},
    {L"Lamp at power-on", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kOffOn, 0},
    {}, {}, {}, {}, {}, {},
    {L"Scan range", L"length", L"nm", 0x803, U},
    {L"Show text by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowText, 2},
    {L"Show grids by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowGrids, 0},
    {L"Initial lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3},
    {L"Final lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3},
    {L"Available range", L"length", L"nm", 0x801, U, DPK_RANGE, 0, nullptr, Range(190, 410)},
    // The advanced text under the record name the family's drivers share.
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
    {},
    {L"t_report", nullptr, nullptr, 0x4000, DVT_HEX},
    {L"ZIV data", nullptr, nullptr, 0x1, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, QOZ_ZIV_BYTES},
    {},
    {L"t_online", nullptr, nullptr, 0, DVT_HEX},
    {L"t_all", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, DUNOKQOZ_ALL_BYTES},
};
#undef TEXT16
#undef U
#undef D

// The position is the index that DUNOKQOZ_Action tests, so both must change together.
const wchar_t* const kActions[DUNOKQOZ_ACTION_COUNT] = {L"Autozero", L"Make a beep"};

// Kept short because a wrong baud rate is met with silence: four unanswered tries wait about 4 x
// 350 = 1400 ms in place of 4 x 1200 = 4800 ms.
constexpr uint32_t kIdentifyTimeoutMs = 350;
constexpr uint32_t kLongTimeoutMs = 3000;  // spectra and reports take this long
// An index outside the table that DUNOKQOZ_Read takes as another name for the status record.
constexpr int kStatusPseudo = 0x7FFF;
// The control id that DUNOKQOZ_Event puts into the WM_COMMAND message for the on-line panel.
constexpr WPARAM kScanButton = 5101;
// Longest identification text kept, without its closing zero; the buffers below are sized from it.
constexpr int kIdTextChars = 63;

// True only with the full table in place, so that callers may use any index below
// DUNOKQOZ_PARAM_COUNT without further checks.
bool Ready(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= DUNOKQOZ_PARAM_COUNT; }

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// Gives the record's blob as a T, or null when the table or the blob is missing or the blob is too
// small to hold one. The block stays the record's; callers must not free it.
template <typename T>
T* Block(DeviceContext* dev, int index) {
    if (!Ready(dev)) return nullptr;
    const ParamRecord& p = dev->params[index];
    if (!p.val.blob.data || p.val.blob.len < sizeof(T)) return nullptr;
    return static_cast<T*>(p.val.blob.data);
}

// The query of a read: its time, the mean of the clocks around it, goes to
// every record given, whether or not a reply came.
int TimedQuery(DeviceContext* dev, const char* request, ParamRecord* const* recs, int count, uint32_t timeout = 0) {
    CommLink* link = &dev->link;
    const uint32_t saved = link->timeout;
    // Zero keeps the link's own timeout. The old value is put back right after the query, whatever
    // its result, so a long wait does not spread to later commands.
    if (timeout) link->timeout = timeout;
    const double t0 = CLK_NowMs();
    const int r = QOZ_Query(link, request);
    // With the clock at 1000 before and 1040 after the exchange, the records get 1020. With a
    // count of 0 the record list is not touched and may be null.
    const double t = (t0 + CLK_NowMs()) / 2;
    link->timeout = saved;
    for (int i = 0; i < count; ++i) DRV_PutTime(recs[i], t);
    return r;
}

// The text after a reply's letters, or false for a failed query or other letters.
bool Answer(CommLink* link, const char* request, const char* letters, char* out, size_t size) {
    if (QOZ_Query(link, request) != 0 || !Begins(link->rxBuf, letters)) return false;
    // Skips exactly three characters, so the expected letters must be three long. The precision
    // cuts the text at 63 characters, which with the closing zero fills the callers' 64-byte
    // buffers.
    std::snprintf(out, size, "%.*s", kIdTextChars, link->rxBuf + 3);
    return true;
}

// Compares beginnings only, so a name with anything after one of these heads is accepted too. The
// comparison is case-sensitive.
bool AcceptedName(const char* name) {
    for (const char* head : {"DUNOKQ", "QOZ18DAD", "QOZ14DAD", "MOLA18DAD"})
        if (Begins(name, head)) return true;
    return false;
}

}  // namespace

DunokQozScan* DUNOKQOZ_Scan(DeviceContext* dev) { return Block<DunokQozScan>(dev, DUNOKQOZ_P_SCANDATA); }

double* DUNOKQOZ_All(DeviceContext* dev) {
    if (!Ready(dev)) return nullptr;
    const ParamRecord& p = dev->params[DUNOKQOZ_P_ALL];
    // Compares with the block's byte size, as a double pointer says nothing of its length: 88
    // bytes are eleven doubles, which covers the elements 1 to 4 that GetSignal writes.
    return p.val.blob.data && p.val.blob.len >= DUNOKQOZ_ALL_BYTES ? static_cast<double*>(p.val.blob.data) : nullptr;
}

ItemList* DUNOKQOZ_ReportList(DeviceContext* dev) {
    // The record holds the list as a bare handle. Init creates the list and Deinit destroys it, so
    // outside that span the result is null and callers must test it.
    return Ready(dev) ? static_cast<ItemList*>(DEV_GetHandleParam(&dev->params[DUNOKQOZ_P_REPORT])) : nullptr;
}

// ---- Registry row and create ----------------------------------------------------------------------

int DUNOKQOZ_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DUNOKQOZ_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, 0, 0x0000FF, 250, 800, 500);
    dev->readAllAtOnce = 1;
    if (!DRV_AllocParams(dev, DUNOKQOZ_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // The rows can only be applied once the table exists, and the group settings below change
    // records that these rows have set up.
    for (int i = 0; i < DUNOKQOZ_PARAM_COUNT; ++i) DRV_InitParams(dev, i, &kRows[i], 1);
    dev->params[DUNOKQOZ_P_SIGNAL].group = 2;
    dev->params[DUNOKQOZ_P_SIGNAL + 1].group = 2;
    if (DRV_BuildActions(dev, kActions, DUNOKQOZ_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    // Comes last, so a create that fails earlier returns without installing the operations.
    DUNOKQOZ_SetOperations(dev);
    return 0;
}

int DUNOKQOZ_Search(DeviceContext* dev, ItemList* results) { return DLA_FindModules(dev, results, nullptr, 0, "WEXAR7"); }

// The link is the QOZ's: text log, buffers of 1024 and 8192 bytes.
int DUNOKQOZ_Open(DeviceContext* dev) { return QOZ_Open(dev); }

int DUNOKQOZ_Close(DeviceContext* dev) { return QOZ_Close(dev); }

// ---- Identification ---------------------------------------------------------------------------------

int DUNOKQOZ_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    // Runs with or without a parameter table, which is why the record accesses below test the
    // table themselves instead of requiring Ready at the start.
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    const uint32_t saved = link->timeout;
    link->timeout = kIdentifyTimeoutMs;
    bool found = false;
    // On a TCP link the rate means nothing and the four rates are four tries.
    for (uint32_t rate : {57600u, 115200u, 230400u, 460800u}) {
        // The rate is set before the link is closed and opened again, so that the new opening uses
        // it. On success the loop stops here and link->baud keeps the rate that answered.
        link->baud = rate;
        COM_Close(link);
        // A link that cannot be opened ends the search at once, without trying the remaining
        // rates.
        if (DUNOKQOZ_Open(dev) != 0) break;
        if (QOZ_Query(link, "#DTr\n") == 0 && Begins(link->rxBuf, "DTr")) {
            found = true;
            break;
        }
    }
    // Restored before the remaining queries, so only the rate search runs with the short timeout.
    link->timeout = saved;
    // Room for the name, a dash, the variant and the closing zero: 63 + 1 + 63 + 1 = 128 bytes.
    char name[2 * kIdTextChars + 2] = "";
    if (found) std::snprintf(name, sizeof name, "%.*s", kIdTextChars, link->rxBuf + 3);
    // Silence and a foreign name end alike: the identity is cleared, so no earlier one stays on
    // the device, and 0 is returned.
    if (!found || !AcceptedName(name)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The record has index 40, so the table must have more than 40 entries; the same holds for
    // index 38 below.
    if (dev->params && dev->paramCount > 40) QOZ_CmdTextRead(dev, "EXr", DUNOKQOZ_P_OEM_NAME);
    if (dev->params && dev->paramCount > 38) QOZ_CmdTextRead(dev, "LNr", DUNOKQOZ_P_LAMP_ID);
    char variant[kIdTextChars + 1];
    // The variant is optional. With a variant "A" the name "MOLA18DAD" becomes "MOLA18DAD-A"; with
    // no answer or an "ERR" reply it stays as it is.
    if (Answer(link, "#MDr\n", "MDr", variant, sizeof variant) && !Begins(variant, "ERR"))
        std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "-%s", variant);
    char items[3][kIdTextChars + 1];
    const char* const requests[3][2] = {{"#HWr\n", "HWr"}, {"#SWr\n", "SWr"}, {"#SNr\n", "SNr"}};
    for (int i = 0; i < 3; ++i)
        if (!Answer(link, requests[i][0], requests[i][1], items[i], sizeof items[i]) || Begins(items[i], "ERR"))
            std::snprintf(items[i], sizeof items[i], "n/a");
    const char* const fields[4] = {name, items[0], items[1], items[2]};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    // The result is ignored: a failed reading of the device time does not undo the identification.
    if (Ready(dev)) QOZ_CmdRTr(dev, nullptr, nullptr);
    return 1;
}

// ---- Initiation and deinitiation -------------------------------------------------------------------

int DUNOKQOZ_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (!DUNOKQOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // Both streams are switched off before the polling below begins, since every reply is expected
    // to belong to the request just sent.
    QOZ_SetStreamMode(dev, 0, 0);
    QOZ_SetStreamMode(dev, 1, 0);
    // Created only when there is none, so a second Init without a Deinit keeps the existing list
    // instead of losing its pointer.
    if (!DUNOKQOZ_ReportList(dev))
        DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], LST_Create(DUNOKQOZ_ReportEntryProc));

    int32_t lamp = 0;
    if (QOZ_CmdLPr(dev, 1, &lamp, nullptr) != 0) return 0;
    bool lampReadFailed = false;
    if (const int r = QOZ_ApplyInitialLamp(dev, progress, lamp, Word(dev, DUNOKQOZ_P_INITIAL_LAMP), &lampReadFailed))
        return r;

    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    // Must come before the next two steps: the available range is read, copied to the scan range
    // and sent to the detector. A scan range set before Init is therefore replaced by the full
    // range.
    DUNOKQOZ_CmdWRr(dev, 1, 0, nullptr, nullptr);
    DRV_PutWord(&dev->params[DUNOKQOZ_P_SCAN_RANGE], Word(dev, DUNOKQOZ_P_AVAILABLE_RANGE));
    DUNOKQOZ_CmdWSw(dev, Word(dev, DUNOKQOZ_P_SCAN_RANGE));
    DUNOKQOZ_ReadReport(dev);
    if (!lampReadFailed) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DUNOKQOZ_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Any value but "Off" that is not "Don't change" lights the lamp.
    if (const uint32_t final = Word(dev, DUNOKQOZ_P_FINAL_LAMP)) {
        DEV_SetProgress(10, DRV_Text(final == 1 ? L"Setting lamp off" : L"Setting lamp on"), progress);
        // "Off" is number 1 in the list, so 1 sends 0 and 2 sends 1.
        QOZ_CmdLPw(dev, final != 1);
    }
    // The record is cleared straight after the list is destroyed. Otherwise ReportList would hand
    // out a dangling pointer, and the next Init would take it for a live list.
    if (ItemList* list = DUNOKQOZ_ReportList(dev)) LST_Destroy(list);
    DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], nullptr);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// ---- The framework's reads, writes, actions and events --------------------------------------------

int DUNOKQOZ_Read(DeviceContext* dev, int index) {
    // Results go into the records; the return value is only a status. That is why the value and
    // time outputs of the commands below are null.
    if (!Ready(dev)) return 1;
    if (index == kStatusPseudo) index = DUNOKQOZ_P_STATUS;
    switch (index) {
        case DUNOKQOZ_P_LAMP: return QOZ_CmdLPr(dev, 1, nullptr, nullptr);
        // The zones exist only in this driver, so there is nothing to ask the detector and the
        // stored status is returned.
        case 2: case 3: return int(DRV_PeekStatus(&dev->params[index]));
        case DUNOKQOZ_P_BAND_WIDTH: return QOZ_CmdNumberRead(dev, "BW", 1, nullptr, nullptr);
        case DUNOKQOZ_P_TIME_CONSTANT: return QOZ_CmdNumberRead(dev, "TC", 1, nullptr, nullptr);
        case DUNOKQOZ_P_STATUS: return DUNOKQOZ_ReadStatus(dev, 1, nullptr, nullptr);
        case DUNOKQOZ_P_LIFE_TIME: return QOZ_CmdLLr(dev, 1, nullptr, nullptr);
        // Index 12 becomes signal 0 and 13 becomes signal 1. Each of these reads fetches a whole
        // spectrum and refreshes both signals.
        case 12: case 13: return DUNOKQOZ_GetSignal(dev, 1, uint32_t(index - DUNOKQOZ_P_SIGNAL), nullptr, nullptr, nullptr);
        case 14: case 15: return ERROR_INVALID_PARAMETER;
        case DUNOKQOZ_P_LAMP_AT_POWER_ON: return QOZ_CmdNumberRead(dev, "AL", 1, nullptr, nullptr);
        case DUNOKQOZ_P_SCAN_RANGE: return DUNOKQOZ_CmdWRr(dev, 1, 1, nullptr, nullptr);
        case DUNOKQOZ_P_AVAILABLE_RANGE: return DUNOKQOZ_CmdWRr(dev, 1, 0, nullptr, nullptr);
        case DUNOKQOZ_P_ADV_SPEC: return QOZ_CmdTextRead(dev, "ASr", index);
        case DUNOKQOZ_P_LAMP_ID: return QOZ_CmdTextRead(dev, "LNr", index);
        case DUNOKQOZ_P_DEVICE_TIME: return QOZ_CmdRTr(dev, nullptr, nullptr);
        case DUNOKQOZ_P_OEM_NAME: return QOZ_CmdTextRead(dev, "EXr", index);
        case DUNOKQOZ_P_SCANDATA: return DUNOKQOZ_ReadSpectrum(dev, 1, nullptr, nullptr, nullptr, nullptr);
        case DUNOKQOZ_P_REPORT: return DUNOKQOZ_ReadReport(dev);
        default: return 1;
    }
}

int DUNOKQOZ_Write(DeviceContext* dev, int index, const ParamValue* value) {
    // A missing table or value returns 0 without sending anything, the same result as for an index
    // that has no case here.
    if (!Ready(dev) || !value) return 0;
    switch (uint16_t(index)) {
        case DUNOKQOZ_P_LAMP: return QOZ_CmdLPw(dev, value->u != 0);
        case 2: case 3: DRV_PutWord(&dev->params[index], value->u); return 0;
        case DUNOKQOZ_P_BAND_WIDTH: return QOZ_CmdNumberWrite(dev, "BW", double(value->u));
        case DUNOKQOZ_P_TIME_CONSTANT: return QOZ_CmdNumberWrite(dev, "TC", double(value->u));
        case DUNOKQOZ_P_LAMP_AT_POWER_ON: return QOZ_CmdNumberWrite(dev, "AL", double(value->u));
        case DUNOKQOZ_P_SCAN_RANGE: return DUNOKQOZ_CmdWSw(dev, value->u);
        default: return 0;
    }
}

int DUNOKQOZ_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return 0;
    if (index == 0) return QOZ_CmdZRw(dev);
    if (index == 1) return QOZ_CmdSGw(dev, 2);
    return 0;
}

int DUNOKQOZ_Autozero(DeviceContext* dev) { return dev ? QOZ_CmdZRw(dev) : ERROR_INVALID_HANDLE; }

int DUNOKQOZ_Event(DeviceContext* dev, int code, int arg) {
    switch (uint32_t(code)) {
        case DEVE_SPECTRUM:
            // The panel is optional: without a window handle in the record the event still counts
            // as handled. SendMessageW returns only after the panel has processed the message, so
            // the caller waits for it.
            if (Ready(dev))
                if (auto panel = reinterpret_cast<HWND>(DEV_GetHandleParam(&dev->params[DUNOKQOZ_P_ONLINE])))
                    SendMessageW(panel, WM_COMMAND, kScanButton, 1);
            return 1;
        case DEVE_LAMPS:
            if (Ready(dev)) QOZ_CmdLPw(dev, arg);
            return 1;
        // The query forms only tell whether the event is supported; they send nothing to the panel
        // or the detector.
        case uint32_t(DEVE_QUERY) | DEVE_SPECTRUM: return dev ? 1 : 0;
        case uint32_t(DEVE_QUERY) | DEVE_LAMPS: return 1;
        default: return 0;
    }
}

// ---- Zone signals ----------------------------------------------------------------------------------

int DUNOKQOZ_ZoneMean(const double* x, const double* y, int count, uint32_t zone, double* mean, double* firstX,
                      double* lastX) {
    // Expects wavelengths in ascending order, since the search runs forward once and stops at the
    // first point past the end.
    if (!x || !y) return 1;
    const uint32_t a = DPK_RANGE_FROM(zone), b = DPK_RANGE_TO(zone);
    // Sorts the two halves, so a zone of 300 to 200 gives the same mean as 200 to 300.
    const uint32_t start = a < b ? a : b, end = a < b ? b : a;
    // Cuts off the fraction, so the end takes in its whole nanometre: for zone 200 to 300, the
    // points 199.6, 200.4, 300.9 and 301.2 give 199, 200, 300 and 301, and the middle two are
    // averaged. Values at or below zero become 0, as converting a negative double to an unsigned
    // type is undefined.
    auto whole = [](double v) { return v <= 0 ? 0u : uint32_t(v); };
    int i = 0;
    while (i < count && whole(x[i]) < start) ++i;
    if (i >= count) return 1;
    // The first point found counts even when it lies beyond the end.
    const int first = i;
    // Taking one point before the loop also keeps the divisor i - first at 1 or more. With zone
    // 200 to 210 and a first point at 250, the result is that single point's value.
    double sum = y[i++];
    while (i < count && whole(x[i]) <= end) sum += y[i++];
    if (mean) *mean = sum / (i - first);
    if (firstX) *firstX = x[first];
    if (lastX) *lastX = x[i - 1];
    return 0;
}

int DUNOKQOZ_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Only the low 16 bits name the signal; 0x10001 is signal 1.
    signal &= 0xFFFFu;
    if (signal > 1) return ERROR_INVALID_PARAMETER;
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* signals[2] = {&dev->params[DUNOKQOZ_P_SIGNAL], &dev->params[DUNOKQOZ_P_SIGNAL + 1]};
    int res = 0;
    // Any other mode skips the measurement and returns what the records hold, with result 0.
    if (mode == 1) {
        int count = 0;
        const double *x = nullptr, *y = nullptr;
        const int read = DUNOKQOZ_ReadSpectrum(dev, 1, &count, &x, &y, nullptr);
        // ReadSpectrum stamps this record even when the query fails, so both signals carry the
        // time of the attempt.
        const double t = dev->params[DUNOKQOZ_P_SCANDATA].time;
        // Too few points outweigh the read's own status: 99 points give ERROR_INVALID_DATA, while
        // from 100 on the read's result counts. After a failed read the count is still that of the
        // last good spectrum, so the failure itself normally comes through.
        const uint32_t status = count < DUNOKQOZ_MIN_POINTS ? uint32_t(ERROR_INVALID_DATA) : uint32_t(read);
        // One spectrum serves both signals, so both records get the same time and status whichever
        // signal was asked for.
        for (ParamRecord* s : signals) {
            DRV_PutTime(s, t);
            DRV_PutStatus(s, status);
        }
        res = int(status);
        if (res == 0) {
            double* all = DUNOKQOZ_All(dev);
            for (int z = 0; z < 2; ++z) {
                double mean = 0, firstX = 0, lastX = 0;
                if (DUNOKQOZ_ZoneMean(x, y, count, Word(dev, DUNOKQOZ_P_ZONE + z), &mean, &firstX, &lastX) == 0) {
                    if (all) {
                        // Zone 0 fills elements 1 and 2, zone 1 fills 3 and 4; element 0 is not
                        // written here.
                        all[1 + 2 * z] = firstX;
                        all[2 + 2 * z] = lastX;
                    }
                } else {
                    // No point reaches the zone's start. The signal reads 0, and the wavelengths
                    // in the "t_all" block stay those of the last zone that had points.
                    mean = 0.0;
                }
                DRV_PutReading(signals[z], mean, t);
            }
        }
    }
    // Filled after a failed measurement as well, from whatever the record then holds, so the
    // caller must check the result first.
    if (value) *value = DRV_PeekValue(signals[signal]);
    if (time) *time = signals[signal]->time;
    return res;
}

// ---- Ranges -------------------------------------------------------------------------------------

int DUNOKQOZ_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time) {
    return QOZ_ReadRange(dev, fetch, selector, 0, value, time);
}

int DUNOKQOZ_CmdWSw(DeviceContext* dev, uint32_t range) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    char request[24];
    // A range of 190 to 410 is sent as "#WSwX190Y410"; shorter numbers are padded with zeros to
    // three digits.
    std::snprintf(request, sizeof request, "#WSwX%03uY%03u\n", unsigned(DPK_RANGE_FROM(range)),
                  unsigned(DPK_RANGE_TO(range)));
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "WSwERR")) return DRV_REFUSED;
    // The reply has X at position 3, three digits from 4, Y at 7 and the second number from 8. The
    // length test comes first so that rx[7] lies within the text.
    if (!Begins(rx, "WSwX") || std::strlen(rx) < 8 || rx[7] != 'Y') return DRV_UNEXPECTED;
    int32_t from = 0, to = 0;
    if (CCDD_FieldDecimal(rx + 4, 3, &from) || CCDD_FieldDecimal(rx + 8, 0, &to)) return DRV_UNEXPECTED;
    // Stores the range the detector sent back, not the one requested, so the record shows what the
    // detector reports.
    DRV_PutWord(&dev->params[DUNOKQOZ_P_SCAN_RANGE], DPK_RANGE_MAKE(uint32_t(from) & 0xFFFFu, uint32_t(to)));
    return 0;
}

// ---- Spectra -------------------------------------------------------------------------------------

int DUNOKQOZ_DecodeSpectrum(const char* rx, int kind, double* x, double* y, uint8_t* flags, int* count) {
    if (!rx || !x || !y || !flags || !count) return ERROR_INVALID_HANDLE;
    const size_t len = std::strlen(rx);
    // The length test keeps the comparison at offset 3 within the text. A refusal is recognised
    // before the general length test, which would otherwise report it as an unexpected reply.
    if (len >= 6 && std::strncmp(rx + 3, "ERR", 3) == 0) return DRV_REFUSED;
    if (len <= 34) return DRV_UNEXPECTED;
    // The block holds 1000 points; a reply that announces more is refused
    // rather than written past the arrays.
    const int first = int(UTL_ParseHexLenA(rx + 4, 3)), last = int(UTL_ParseHexLenA(rx + 8, 3));
    // Both ends count: 000 to 3E7 is 999 - 0 + 1 = 1000 points and fits, while 000 to 3E8 is 1001
    // and is refused.
    if (last - first + 1 > QOZ_SCAN_POINTS) return DRV_UNEXPECTED;
    // Every decoder fault is folded into one code, so callers need not know the decoder's own
    // numbers.
    return MOLA_DecodeScanReply(rx, uint32_t(len), kind, 0, 0xFFF, x, y, flags, count) == 0 ? 0 : DRV_UNEXPECTED;
}

int DUNOKQOZ_ReadSpectrum(DeviceContext* dev, int fetch, int* count, const double** x, const double** y,
                          const uint8_t** flags) {
    DunokQozScan* scan = DUNOKQOZ_Scan(dev);
    if (!scan) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[DUNOKQOZ_P_SCANDATA];
    ParamRecord* size = &dev->params[DUNOKQOZ_P_SCANSIZE];
    // Without a fetch this stored status is the result, so a caller reusing the old spectrum
    // learns whether its last read went well.
    int res = int(DRV_PeekStatus(rec));
    if (fetch == 1) {
        // Any requested kind other than 1 or 2 is read as 0, absorbance. The kind stored next, the
        // request and the decoding all use this one value and so stay in step.
        const int kind = scan->requestedKind == 1 ? 1 : scan->requestedKind == 2 ? 2 : 0;
        scan->storedKind = uint8_t(kind);
        const char* request = kind == 1 ? "#SIr\n" : kind == 2 ? "#SPr\n" : "#SAr\n";
        res = TimedQuery(dev, request, &rec, 1, kLongTimeoutMs);
        if (res == 0) {
            int n = 0;
            res = DUNOKQOZ_DecodeSpectrum(dev->link.rxBuf, kind, scan->x, scan->y, scan->flag, &n);
            // The count changes only after a successful decode; a failed query or reply leaves the
            // previous one in place.
            if (res == 0) DRV_PutWord(size, uint32_t(n));
        }
        DRV_PutStatus(rec, uint32_t(res));
    }
    if (count) *count = int(DRV_PeekWord(size));
    // These arrays are the block itself, so the next fetch overwrites what the caller sees. Copy
    // the points to keep them.
    if (x) *x = scan->x;
    if (y) *y = scan->y;
    if (flags) *flags = scan->flag;
    return res;
}

// ---- Status --------------------------------------------------------------------------------------

int DUNOKQOZ_LowestBit(uint32_t word) {
    // Bits are numbered from 1, so that 0 can mean none: 0x600 has bits 9 and 10 set and gives 10.
    // The shift binds tighter than the &.
    for (int b = 0; b < 32; ++b)
        if (word >> b & 1u) return b + 1;
    return 0;
}

int DUNOKQOZ_ReadStatus(DeviceContext* dev, int fetch, uint32_t* state, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* recs[2] = {&dev->params[DUNOKQOZ_P_STATUS], &dev->params[DUNOKQOZ_P_ERROR]};
    int res = 0;
    if (fetch == 1) {
        res = TimedQuery(dev, "#SXr\n", recs, 2);
        if (res == 0) {
            uint32_t code = 0, word = 0;
            res = QOZ_DecodeStatus(dev->link.rxBuf, false, &code, &word);
            if (res == 0) {
                // Must be taken before the new word is stored, as the record is the only memory of
                // the previous condition.
                const int before = DUNOKQOZ_LowestBit(DRV_PeekWord(recs[1]));
                DRV_PutWord(recs[0], code);
                DRV_PutWord(recs[1], word);
                // A condition that stays set is told once; a new lowest one again.
                const int lowest = DUNOKQOZ_LowestBit(word);
                // Word 0x200 is reported as 10, and a repeat stays silent. 0x300 then reports 9,
                // and a return to 0x200 reports 10 again. Going from 0x200 to 0x600 reports
                // nothing, since the lowest bit is the same.
                if (word && lowest != before) {
                    // These five numbers are reported with level 2, all others with 3.
                    const bool warning = lowest == 10 || lowest == 11 || lowest == 12 || lowest == 26 || lowest == 32;
                    DEV_ReportError(dev, warning ? 2 : 3, lowest, DUNOKQOZ_ErrorBitText(lowest));
                }
            }
            for (ParamRecord* r : recs) DRV_PutStatus(r, uint32_t(res));
        }
    }
    if (state) *state = DRV_PeekWord(recs[0]);
    if (time) *time = recs[0]->time;
    return res;
}

// ---- Report --------------------------------------------------------------------------------------

int DUNOKQOZ_ReadReport(DeviceContext* dev) {
    ItemList* list = DUNOKQOZ_ReportList(dev);
    // The list exists only between Init and Deinit, so a read outside that span ends here without
    // a query. A list also implies a full table, which the record access below relies on.
    if (!list) return ERROR_INVALID_HANDLE;
    // Emptied before the query, so a failed read leaves an empty list and not the items of an
    // earlier report.
    LST_Clear(list);
    const int r = TimedQuery(dev, "#ZIv\n", nullptr, 0, kLongTimeoutMs);
    if (r) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "ZIvERR")) return DRV_REFUSED;
    if (!Begins(rx, "ZIv")) return DRV_UNEXPECTED;
    ParamRecord& ziv = dev->params[DUNOKQOZ_P_ZIV_DATA];
    if (auto* text = static_cast<char*>(ziv.val.blob.data); text && ziv.val.blob.len >= 2) {
        // One byte is kept for the closing zero: a 100-byte block takes up to 99 characters, and a
        // larger one never more than 8190.
        const size_t cap = ziv.val.blob.len - 1 < 8190 ? ziv.val.blob.len - 1 : 8190;
        std::snprintf(text, cap + 1, "%s", rx);
    }
    // Parses the received reply behind its three letters, not the stored copy, so a copy cut short
    // loses no items.
    DUNOKQOZ_ParseReportText(rx + 3, list);
    return 0;
}

const wchar_t* DUNOKQOZ_ErrorBitText(int number) { return QOZ_ErrorBitText(number); }
const wchar_t* DUNOKQOZ_ErrorText(int number) { return QOZ_ErrorText(number); }
const wchar_t* DUNOKQOZ_StateText(uint32_t code) { return QOZ_StateText(code); }
int DUNOKQOZ_ReportEntryProc(void** slot, int op, void* arg) { return QOZ_ReportItemProc(slot, op, arg); }
int DUNOKQOZ_ParseReportText(const char* text, ItemList* list) { return QOZ_ParseReportItems(text, list); }
int DUNOKQOZ_BuildDeviceReport(DeviceContext* dev, StrBufW* buf, ItemList* list) {
    return QOZ_BuildDeviceReport(dev, buf, list);
}

void DUNOKQOZ_SetOperations(DeviceContext* dev) {
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOKQOZ_Info;
    ops.OpSearch = DUNOKQOZ_Search;
    ops.OpOpen = DUNOKQOZ_Open;
    ops.OpClose = DUNOKQOZ_Close;
    ops.OpIdentify = DUNOKQOZ_Identify;
    // Accepts whatever it is asked about; the preset operation below likewise does nothing and
    // returns 0.
    ops.OpValidate = [](DeviceContext*, int) { return 1; };
    ops.OpInit = DUNOKQOZ_Init;
    ops.OpDeinit = DUNOKQOZ_Deinit;
    ops.OpAction = DUNOKQOZ_Action;
    ops.OpRead = DUNOKQOZ_Read;
    ops.OpWrite = DUNOKQOZ_Write;
    ops.OpPreset = [](DeviceContext*, int, const ParamValue*) { return 0; };
    ops.OpEvent = DUNOKQOZ_Event;
    ops.OpAutozero = DUNOKQOZ_Autozero;
    ops.OpGetSignal = DUNOKQOZ_GetSignal;
#if VELTAR_DRIVER_PAGES
    // Set only when the driver pages are built in; otherwise these three entries are left as they
    // were.
    ops.OpParamPage = DUNOKQOZ_ParamPage;
    ops.OpStartStopPage = DUNOKQOZ_StartStopPage;
    ops.OpPanel = DUNOKQOZ_Panel;
#endif
}
