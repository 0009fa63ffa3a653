// The SKO202 column oven: set and actual temperature, the status and error
// byte (newer firmware only), and the calibration constant that the oven
// calibration tool later finds in the device snapshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_reply.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/sko202.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/win32.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/ui/window_helpers.h"
#endif

namespace {

// Drives the column oven with short text commands beginning with "$" and stores the answers in
// five records. Init identifies the oven, switches its debug output off where the firmware allows,
// and reads the calibration constant. Later reads pass through Query, which pairs a command with
// the parser for its reply. The firmware number that Identify stores decides through
// HasStatusQuery whether the status word may be asked for, so identification must come first. The
// panel procedure runs a four-step timer cycle on the same records and shows the error byte as
// text.
enum { P_SET = SKO_SET, P_TEMP = SKO_TEMP, P_STATUS = SKO_STATUS, P_ERROR = SKO_ERROR, P_CALIB = SKO_CALIB };
constexpr int kActionCount = 2;
// The oven takes the constant into its memory before it listens again.
constexpr double kCalibWriteWaitMs = 1000;

const wchar_t kDescription[] =
    L"SKO202 is important to achieve better temperature stability of HPLC columns by analysis. Column oven is "
    L"available at four dimensions: SINGLE, SHORT, DOUBLE and LONG.\r\n\r\n"
    L"Main features are:\r\n"
    L" - temperature range from ambient up to 99 C\r\n"
    L" - temperature stability +/-0.1 C\r\n"
    L" - fastening system make easy to install column into heating unit\r\n"
    L" - unit is controlled by keyboard or using RS232.";

// The command table.
const char kIdent[] = "$IT\r";
const char kSetQuery[] = "$?TS\r";
const char kTempQuery[] = "$?TA\r";
const char kStatusQuery[] = "$?STA\r";
const char kCalibQuery[] = "$?CS\r";
// The set temperature goes out in tenths of a degree, so 30.5 becomes "$T305"; the row's maximum
// of 99.9 gives 999 and still fits the three digits.
const char kSetTemp[] = "$T%03.0f\r";
const char kCalibWrite[] = "$CS\r";
// Eight digits padded with zeros, so 0x1A2B goes out as 00001A2B; they follow only after the oven
// has prompted with "$?".
const char kCalibDigits[] = "%08X";
const char kDebugOff[] = "$TAOFF\r";
const char* const kActions[kActionCount] = {"$BEEP\r", "$TST\r"};
const wchar_t* const kActionNames[kActionCount] = {L"Make a beep", L"Display test"};

constexpr DeviceInfo kInfo = {.id = L"SKO202", .version = L"2.4", .title = L"Column Oven", .description = kDescription,
                              .maker = DOL_MAKER, .typeMask = DEVT_OVEN};
constexpr DRV_Link kLink = {.timeout = 3000, .serial = {.baud = 2400}};

// The rows stand in the order of SkoParam, because the code reaches each record by that index; a
// new row needs its enumerator in the same place.
const DRV_ParamRow kParams[SKO_PARAM_COUNT] = {
    {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .value = 30.0, .max = 99.9},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT},
    {.name = L"Error", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Calib. const", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_HEX},
};

const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

// A refusal is not a reading: "$N" keeps the last temperature (and constant)
// instead of reading as 0.
int ParseTemp(DeviceContext*, const char* reply, double* number) {
    // Returning before the number is written is what leaves the old value in place; the 1 marks
    // the refusal, apart from the 2 that the other parsers here use for a garbled reply.
    if (std::strcmp(reply, "$N") == 0) return 1;
    return DOL_ParseReply(reply, DOLK_NUMBER, 0.1, number);
}

int ParseSet(DeviceContext*, const char* reply, double* number) {
    // The factor 0.1 undoes the tenths of the write command, so a number 300 in the reply reads as
    // 30.0.
    return DOL_ParseReply(reply, DOLK_NUMBER, 0.1, number);
}

// The constant is all the hexadecimal digits behind "$CS" (or "$").
int ParseCalib(DeviceContext*, const char* reply, double* number) {
    // This test also protects the pointer steps below: a reply that starts with "$" has at least
    // its terminator at reply + 1.
    if (reply[0] != '$') return 2;
    if (std::strcmp(reply, "$N") == 0) return 1;
    uint32_t constant = 0;
    // The letters must be skipped before the digits are read, because "C" is itself a hexadecimal
    // digit. "$CS00001A2B" is read from its fourth character, "$00001A2B" from its second, and
    // both give 0x1A2B.
    if (DRV_ReadBareHex(std::strstr(reply + 1, "CS") ? reply + 3 : reply + 1, nullptr, &constant)) return 2;
    *number = constant;
    return 0;
}

// The status word holds the error byte above the status byte; one answer
// sets both records.
int ParseStatus(DeviceContext* dev, const char* reply, double* number) {
    // The error record is filled directly here, since the query that calls this parser takes back
    // a single number, the status byte.
    ParamRecord& error = dev->params[P_ERROR];
    int r = 0;
    if (std::strcmp(reply, "$N") == 0) {
        r = 1;
    } else if (uint32_t w = 0; std::strncmp(reply, "$S", 2) != 0 || DRV_ReadBareHex(reply + 2, nullptr, &w)) {
        r = 2;
    } else {
        // For "$S0410" the word is 0x0410, which puts 0x04 into Error and hands 0x10 back as
        // Status.
        DRV_PutWord(&error, (w >> 8) & 0xFF);
        *number = w & 0xFF;
    }
    // Error gets the same result as the query: 0, 1 for a refusal or 2 for a reply of another
    // form. In the last two cases its old value stays.
    DRV_PutStatus(&error, static_cast<uint32_t>(r));
    return r;
}

int Query(DeviceContext* dev, int index, const char* command, DollarParser parse, int mode, double* value,
          double* time) {
    // This null check covers the callers that come here without one of their own, such as
    // SKO202_GetSignal and SKO202_ReadStatus.
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_TimedQueryParsed(dev, index, command, parse, mode, value, time);
}

// Firmware 40 and above has the status query, 39 and below has not. The text comes from the
// identification, so the answer means nothing before Identify has succeeded.
bool HasStatusQuery(const DeviceContext* dev) { return UTL_ParseIntLenW(DEV_GetFirmware(dev), 32) > 39; }

int ReadStatus(DeviceContext* dev) { return SKO202_ReadStatus(dev); }

int ReadCalib(DeviceContext* dev) { return Query(dev, P_CALIB, kCalibQuery, ParseCalib, 1, nullptr, nullptr); }

}  // namespace

int SKO202_ReadStatus(DeviceContext* dev) {
    const int r = Query(dev, P_STATUS, kStatusQuery, ParseStatus, 1, nullptr, nullptr);
    // ParseStatus sets the value and status of Error but not its time, so the time of Status is
    // copied over and the two records stay a pair. This runs after a failed query too, hence the
    // separate check of the device.
    if (dev && dev->params) DRV_PutTime(&dev->params[P_ERROR], dev->params[P_STATUS].time);
    return r;
}

// The write takes two exchanges: the command must be answered by the prompt "$?" before the digits
// may go out. The result is 0, an exchange error, 2 for a missing prompt, or the class of the
// final answer.
int SKO202_WriteCalibConst(DeviceContext* dev, uint32_t constant) {
    int r = DOL_Exchange(dev, kCalibWrite);
    if (r) return r;
    if (std::strcmp(dev->link.rxText, "$?") != 0) {
        r = 2;
    } else {
        r = DOL_ExchangeF(dev, kCalibDigits, constant);
        if (r) return r;
        r = DOL_Classify(dev->link.rxText);
    }
    // The pause is reached after the digits were answered and also when the prompt did not come; a
    // failed exchange has already returned without it.
    DRV_Sleep(DRV_Ms(kCalibWriteWaitMs));
    return r;
}

namespace {

int WriteCalib(DeviceContext* dev, uint32_t constant) { return SKO202_WriteCalibConst(dev, constant); }

// Returns 1 for a recognised oven and 0 for no answer or a foreign one. A null device gives an
// error code instead, which is why Init compares with 1 and does not test for non-zero.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Identified before its debug output is switched off: a temperature line
    // right behind the answer is the oven's own.
    COM_LinkTalksUnasked(&dev->link);
    if (!DOL_AskTwice(dev, kIdent)) return 0;
    const char* reply = dev->link.rxText;
    if (!std::strstr(reply, "$T02")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // A reply "$T02-40-SN123" splits into the model "T02", the firmware "40" and the serial number
    // "123". Without a dash the model is taken as "T02" and the firmware as "n/a".
    const char* body = reply + 1;
    const char* dash = std::strchr(body, '-');
    std::string modelText = dash ? std::string(body, dash) : std::string("T02");
    std::string fw = "n/a";
    if (dash) {
        // The search for the second dash starts two characters on, so dash[1] is checked first;
        // when the dash ends the reply, dash + 2 would lie behind the terminator.
        const char* next = dash[1] ? std::strchr(dash + 2, '-') : nullptr;
        fw = next ? std::string(dash + 1, next) : std::string(dash + 1);
    }
    const char* sn = std::strstr(body, "SN");
    const std::string serialText = sn ? std::string(sn + 2) : std::string("n/a");
    const char* const fields[4] = {modelText.c_str(), "n/a", fw.c_str(), serialText.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// Only a failed identification stops the sequence. The results of the debug command and of the
// calibration read are dropped, so an oven that refuses either of them still starts.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(50, Text(L"Stop debugging"), progress);
    // HasStatusQuery works on the firmware text that Identify has just stored, so this step cannot
    // move ahead of the identification.
    if (HasStatusQuery(dev)) DOL_Command(dev, kDebugOff);
    ReadCalib(dev);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}


// The low 16 bits of the index select the record. Error has no case and returns 1, because its
// value arrives with the Status query.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case P_SET: return Query(dev, P_SET, kSetQuery, ParseSet, 1, nullptr, nullptr);
        case P_TEMP: return SKO202_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        // Older firmware reports success without any traffic, and the record keeps what it had.
        case P_STATUS: return HasStatusQuery(dev) ? ReadStatus(dev) : 0;
        case P_CALIB: return ReadCalib(dev);
        default: return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    return SKO202_WriteWith(dev, index, value, kSetTemp);
}


// Raises the panel period to at least 200, so 100 becomes 200 and 500 stays. The result is 1 even
// then, so the change is not reported as a correction.
int Validate(DeviceContext* dev, int) {
    if (DRV_HasParams(dev) && dev->panelPeriod1 <= 199) dev->panelPeriod1 = 200;
    return 1;
}

}  // namespace

// The caller supplies the format for the set temperature, which must take one double, already
// multiplied by 10; everything else is common to the units that use this switch.
int SKO202_WriteWith(DeviceContext* dev, int index, const ParamValue* value, const char* setFormat) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case P_SET: {
            char command[32];
            std::snprintf(command, sizeof command, setFormat, value->d * 10);
            return DOL_Command(dev, command);
        }
        case P_CALIB: return WriteCalib(dev, value->u);
        default: return 1;
    }
}

// Sends nothing to the oven, so the set temperature last written stays in force after the driver
// stops.
int SKO202_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int SKO202_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    return i < kActionCount ? DOL_Command(dev, kActions[i]) : 0;
}

// Every mode other than 1 is passed on as 0. Read uses mode 1 with null outputs when it wants just
// the record refreshed.
int SKO202_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    return Query(dev, P_TEMP, kTempQuery, ParseTemp, mode == 1 ? 1 : 0, value, time);
}

int SKO202_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int SKO202_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OVEN, 0x0000FF, 250, 2000, 500);
    const int r = SKO202_BuildTables(dev);
    // The operations are installed only after both tables exist; a failure here leaves before any
    // of them is set.
    if (r) return r;
    DRV_SetCoreOps(dev, {.info = SKO202_Info, .identify = Identify, .validate = Validate, .init = Init,
                         .deinit = SKO202_Deinit, .action = SKO202_Action, .read = Read, .write = Write});
    dev->ops.reserved7 = nullptr;
    dev->ops.OpGetSignal = SKO202_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = SKO202_ParamPageProc;
    dev->ops.OpPanel = SKO202_PanelProc;
#endif
    return 0;
}

int SKO202_BuildTables(DeviceContext* dev) {
    if (DRV_BuildParams(dev, kParams, SKO_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    return DRV_BuildActions(dev, kActionNames, kActionCount);
}

// ---- Page and on-line panel --------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

const wchar_t* SKO202_ErrorText(uint32_t error) {
    if (error == 0) return L"No error";
    static const struct {
        uint32_t bit;
        const wchar_t* text;
    } kBits[] = {{0x01, L"Sensor"}, {0x02, L"EEPROM"}, {0x04, L"Range"}, {0x10, L"Temp. Over"}, {0x20, L"Calcul."}};
    // The entries are searched from the lowest bit upwards, so 0x05 gives "Sensor" although the
    // range bit is set too, and 0x08 matches nothing and gives null.
    for (const auto& b : kBits)
        if (error & b.bit) return b.text;
    return nullptr;
}

bool SKO202_ShowError(HWND panel, DeviceContext* dev, uint32_t result) {
    const wchar_t* english = SKO202_ErrorText(dev->params[SKO_ERROR].val.u);
    if (!english) return false;
    HWND control = GetDlgItem(panel, SKO_ERROR);
    DUI_SetControlStatus(control, result);
    const wchar_t* text = TR_TranslateDevText(english);
    // The text is set only when it differs, which spares the control a repaint on each pass of the
    // timer cycle.
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
    return true;
}

namespace {

const int kPageRows[] = {P_SET};
DRV_PageSlot g_paramPage;

const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 1},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 2},
    {L"Measure parameters", DUI_PANEL_RIGHT | 4, 1},
};
// A control's position lies within the range of its group: Status and Error at 0 and 1 on the
// right fill the group of two rows, and Temperature at 4 has its own group.
const DollarPanelControl kPanelControls[] = {
    {P_SET, 0}, {P_STATUS, DUI_PANEL_RIGHT | 0}, {P_ERROR, DUI_PANEL_RIGHT | 1}, {P_TEMP, DUI_PANEL_RIGHT | 4}};
}  // namespace

const DollarPanelLayout kSkoPanel = {kPanelGroups, 3, kPanelControls, 4, 3, nullptr, 0, -1, nullptr, 0, Read};

namespace {

// Four steps on the on-line timer: the set temperature read, the measured
// one redisplayed (the measurement timer keeps it), the status read, and the
// error byte that status query brought redisplayed; the error has no query
// of its own, so reading it would only mark the control as failed. The
// off-line timer redisplays the four.
void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    // The tick modulo 4 serves directly as the record index, which works because Set, Temperature,
    // Status and Error are 0 to 3. The calibration constant, index 4, is outside the cycle.
    const int k = static_cast<int>(static_cast<uint32_t>(dev->panelTicks) & 3u);
    if (timer == 1 && (k == P_SET || k == P_STATUS)) DEV_PostRead(dev, Read, k, panel, DUIM_UPDATECONTROL);
    else DOL_PanelRefresh(panel, dev, k);
    dev->panelTicks = dev->panelTicks + 1;
}

}  // namespace

INT_PTR SKO202_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 1, nullptr);
}

INT_PTR SKO202_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    const bool ready = dev && dev->params;
    switch (message) {
        case OCM_ENABLE:
            // Without the status query no error byte ever arrives, so the control is greyed; the
            // message still goes on to the general procedure below.
            if (ready && !HasStatusQuery(dev)) EnableWindow(GetDlgItem(panel, P_ERROR), FALSE);
            break;
        case WM_TIMER:
            if (!ready || (wParam != 1 && wParam != 2) || !IsWindowVisible(panel)) break;
            Tick(panel, dev, wParam);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (ready && static_cast<int>(wParam) == P_STATUS) {
                // The status query brings the error byte too.
                DUI_PanelProc(panel, message, wParam, lParam, dev);
                SKO202_ShowError(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            // When the byte has no text, ShowError returns false and the message falls through to
            // the general procedure, which shows the number.
            if (ready && static_cast<int>(wParam) == P_ERROR &&
                SKO202_ShowError(panel, dev, static_cast<uint32_t>(lParam)))
                return TRUE;
            break;
        default:
            break;
    }
    if (message == WM_INITDIALOG || message == WM_TIMER) return DOL_Panel(panel, message, wParam, lParam, kSkoPanel);
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
