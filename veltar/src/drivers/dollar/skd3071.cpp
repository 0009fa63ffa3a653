// The SKD3071.x fixed-wavelength UV detector: one data query answers
// whichever of absorbance, sample or reference beam the detector's mode
// selects, tagged by its second character, and the driver routes the value
// to the record the tag names. No remote takeover; the lamp choice leads
// the start-up.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#endif
#include "platform/core/winerror.h"

namespace {

// Runs a detector whose single data command may answer with a different quantity from the one
// asked for. Reads go through Query, which looks up command and parser by record index in kQueries
// and hands them to DOL_TimedQueryParsed. A data reply tagged for another record is stored there
// by ParseData, while the asked read reports a refusal. Init and Deinit refresh the lamp record
// first and then decide by it and by the start/stop choices kept in the same array. The panel and
// the start-up page are mostly tables for the shared DOL window code.
enum Param {
    LAMP = 0,
    STATUS,
    LIFETIME,
    ABS,
    SAMPLE,
    REFERENCE,
    // Also the number of readings in front of it (6), and used as such for the size of kParams.
    // The names from here to D_LAMP must keep the order of kDollarStartStopRows from its second
    // row on.
    I_LAMP,
    I_MABS,
    I_AZERO,
    I_AZDELAY,
    D_LAMP,
    PARAM_COUNT
};

constexpr double kLampWaitMs = 30000;

const wchar_t kDescription[] =
    L"SKD3071.x is small simple unit for use in analytical, preparative and FLASH liquid chromatography "
    L"applications based on measurement of absorption of UV radiation of 254nm. The unit is easy for operating, "
    L"reference and sample signal are available for detector diagnostics. Work hours of lamp are counted using "
    L"build in counter.\r\n\r\n"
    L"There is possible to control the unit using keyboard, external logic signals or using RS-232. The output "
    L"signal available in digital and analogue form on the output connector. The detector is equipped with an "
    L"interference filter 254 nm to reduce the others spectral lines of mercury lamp. Very interesting are the "
    L"small dimensions of unit.";

constexpr DeviceInfo kInfo = {.id = L"SKD3071.x", .version = L"2.4", .title = L"Fixed Wavelength UV Detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};

// The position is the record index, so these rows must follow the enum from LAMP to REFERENCE.
const DRV_ParamRow kParams[I_LAMP] = {
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = DRV_READING | DRV_PF_SPARE4 | DPF_NOUNITCONV,
     .type = DVT_UINT},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
};

struct Commands {
    const char* lamp;
    const char* mode;
    const char* lifeTime;
    const char* data;
    const char* ident;
    const char* identMark;
    const char* lampOn;
    const char* lampOff;
};
// Filled by position, so the strings must stand in the order of the fields in Commands; two
// swapped ones would still compile.
constexpr Commands kCmd = {"$?L\r", "$?M\r", "$?T\r", "$?D\r", "$?IT\r", "$SKD3071", "$LON\r", "$LOFF\r"};

const wchar_t* const kActionNames[] = {L"Autozero", L"Set ABS mode", L"Set SAMPLE mode", L"Set REF mode"};
// Paired by position with kActionNames, and ACT_AUTOZERO and ACT_ABS point into it. kActionCount
// must match the length of both tables.
const char* const kActions[] = {"$Z\r", "$MA\r", "$MS\r", "$MR\r"};
constexpr int kActionCount = 4;
enum { ACT_AUTOZERO = 0, ACT_ABS = 1 };


int ParseLamp(DeviceContext*, const char* reply, double* n) { return DOL_ParseReply(reply, DOLK_SWITCH, 1, n); }

int ParseMode(DeviceContext*, const char* reply, double* n) {
    // Only a reply without "$" is an error. The tags A, S and R give 1, 2 and 3, and another one
    // gives 0; the panel uses that number as an index into kModeTexts.
    if (reply[0] != '$') return 2;
    const char tag = reply[1];
    *n = tag == 'A' ? 1 : tag == 'S' ? 2 : tag == 'R' ? 3 : 0;
    return 0;
}

// The hours are all the digits behind the letter after "$": a count, so no sign.
int ParseLifeTime(DeviceContext*, const char* reply, double* n) {
    // The refusal "$N" returns 1, to keep it apart from a reply that makes no sense, which returns
    // 2.
    if (std::strcmp(reply, "$N") == 0) return 1;
    int32_t hours = 0;
    // Tested from left to right, so a short reply stops before reply[2] is read behind its end.
    // "$T1234" gives 1234 hours; "$T-5" fails on the sign.
    if (reply[0] != '$' || !reply[1] || reply[2] < '0' || reply[2] > '9' ||
        DOL_ReadInteger(reply + 2, nullptr, &hours))
        return 2;
    *n = hours;
    return 0;
}

// The data reply goes to the record its tag names; asked for another one,
// the asked record keeps its value and is refused.
template <int Asked>
int ParseData(DeviceContext* dev, const char* reply, double* n) {
    if (std::strcmp(reply, "$N") == 0) return 1;
    if (reply[0] != '$') return 2;
    int target;
    double scale;
    // The tag picks both the record and the scale: "$A125" is 125 mAU, whereas "$S985" is 98.5 %,
    // since the beams come in tenths. A bare "$" ends in the default case, so reply + 2 below
    // stays inside the string.
    switch (reply[1]) {
        case 'A': target = ABS, scale = 1; break;
        case 'S': target = SAMPLE, scale = 0.1; break;
        case 'R': target = REFERENCE, scale = 0.1; break;
        default: return 2;
    }
    int32_t number = 0;
    if (DOL_ReadInteger(reply + 2, nullptr, &number)) return 2;
    const double value = number * scale;
    // A matching tag hands the value back to the query code, which called the parser for the asked
    // record.
    if (target == Asked) {
        *n = value;
        return 0;
    }
    // The value belongs to another record and is put there directly, with the time held by the
    // asked record. Asked for ABS, a reply of "$R1000" sets REFERENCE to 100.0 and returns 1, so
    // the caller does not take it for an absorbance.
    ParamRecord& other = dev->params[target];
    DRV_PutReading(&other, value, dev->params[Asked].time);
    return 1;
}

struct Query {
    const char* command;
    DollarParser parse;
};
// Indexed by record from LAMP to REFERENCE. The last three send the same command and differ in the
// parser alone, which knows the record that was asked for.
const Query kQueries[] = {
    {kCmd.lamp, ParseLamp},      {kCmd.mode, ParseMode},           {kCmd.lifeTime, ParseLifeTime},
    {kCmd.data, ParseData<ABS>}, {kCmd.data, ParseData<SAMPLE>},   {kCmd.data, ParseData<REFERENCE>},
};

// Uses the index without a check: the caller must keep it within LAMP to REFERENCE, the six
// entries of kQueries.
int Query(DeviceContext* dev, int index, int mode, double* value, double* time) {
    return DOL_TimedQueryParsed(dev, index, kQueries[index].command, kQueries[index].parse, mode, value, time);
}

}  // namespace

int SKD3071_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Works in two stages. The lamp query shows that a detector of this kind is there, and the
// identification query then supplies name, version and number if the unit knows it.
int SKD3071_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    double lamp = 0;
    // A reply is not enough: it must also parse as a switch state, otherwise another instrument on
    // the line would be taken for this one.
    if (DOL_Exchange(dev, kCmd.lamp) != 0 || DOL_ParseReply(dev->link.rxText, DOLK_SWITCH, 1, &lamp) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Failure here does not mean an absent detector, as the lamp reply has just shown there is
    // one; the unit gets a general name and "n/a" for the rest.
    if (DOL_ExchangeOnce(dev, kCmd.ident) != 0) {
        // An older unit that does not report its version.
        const char* const fields[4] = {"SKD3071.x", "n/a", "n/a", "n/a"};
        DRV_SetIdentity(dev, fields, model, second, firmware, serial);
        return 1;
    }
    const char* reply = dev->link.rxText;
    // Looked for anywhere in the reply. A unit that answers without this mark is turned away, even
    // though its lamp reply was good.
    if (!std::strstr(reply, kCmd.identMark)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Without the stop character it takes the rest of the text, so a last field with no dash
    // behind it is still read.
    auto upTo = [](const char* from, char stop) {
        const char* end = std::strchr(from, stop);
        return end ? std::string(from, end) : std::string(from);
    };
    // Starts behind the "$". A reply such as "$SKD3071.2-SW1.4-SN0123" would give the name
    // SKD3071.2, version 1.4 and number 0123; a part that is not found falls back to its default.
    const char* dash = std::strchr(reply + 1, '-');
    const std::string name = dash ? std::string(reply + 1, dash) : std::string("SKD3071.x");
    const char* sw = std::strstr(reply, "SW");
    const char* sn = std::strstr(reply, "SN");
    const std::string version = sw ? upTo(sw + 2, '-') : "n/a";
    const std::string number = sn ? std::string(sn + 2) : "n/a";
    // These pointers reach into the local strings above, so the strings must outlive the
    // DRV_SetIdentity call.
    const char* const fields[4] = {name.c_str(), "n/a", version.c_str(), number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int SKD3071_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Asks for absorbance whatever mode the detector is in. If it is in SAMPLE or REF mode, the
    // reply updates that record instead and this call returns nonzero.
    return Query(dev, ABS, mode == 1 ? 1 : 0, value, time);
}

int SKD3071_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // The mask drops the upper bits and also makes a negative index large: -1 becomes 65535, which
    // fails the range test below.
    const int i = index & 0xFFFF;
    return i <= REFERENCE ? Query(dev, i, 1, nullptr, nullptr) : 1;
}

int SKD3071_Write(DeviceContext* dev, int index, const ParamValue* value) {
    // LAMP is the one record that can be written; others, and a null value, are refused with 1
    // before anything is sent.
    if (!DRV_HasParams(dev) || !value || (index & 0xFFFF) != LAMP) return 1;
    return DOL_Command(dev, value->u ? kCmd.lampOn : kCmd.lampOff);
}

int SKD3071_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    // An index of 4 or more sends nothing and returns 0, just like a command that succeeded.
    return i < kActionCount ? DOL_Command(dev, kActions[i]) : 0;
}

int SKD3071_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, kActions[ACT_AUTOZERO]);
}

// Later steps rest on the lamp: without the lamp choice the start-up ends after the first query,
// and the autozero needs the lamp to be on. Errors come from a failed identification, lamp command
// or autozero command; other failures still end with 0.
int SKD3071_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    auto text = DRV_Text;
    ParamRecord* p = dev->params;
    DEV_SetProgress(0, text(L"Identify device"), progress);
    if (SKD3071_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // Brings the LAMP record up to date for the tests below. If the detector does not answer, the
    // start-up stops here with 0 and sends no command.
    if (Query(dev, LAMP, 1, nullptr, nullptr)) return 0;
    if (!DRV_Flag(dev, I_LAMP)) {
        DEV_SetProgress(100, text(L"Done"), progress);
        return 0;
    }
    bool pollFailed = false;
    if (!p[LAMP].val.u) {
        DEV_SetProgress(10, text(L"Setting lamp on"), progress);
        const int r = DOL_Command(dev, kCmd.lampOn);
        if (r) return r;
        // The callback asks the lamp again on each round: 1 ends the wait as failed, 0 as done,
        // and DOL_WAIT_MORE keeps it going for up to 30000 ms. It refreshes the record the
        // autozero test reads later.
        pollFailed = DOL_Poll(progress, {kLampWaitMs, 10, 30, L"Wait for lamp"}, [&] {
            if (Query(dev, LAMP, 1, nullptr, nullptr)) return 1;
            return p[LAMP].val.u ? 0 : DOL_WAIT_MORE;
        }) != 0;
    }
    if (DRV_Flag(dev, I_MABS)) {
        DEV_SetProgress(60, text(L"Setting mode"), progress);
        // The result is ignored, so a refused mode change does not keep the autozero from running.
        DOL_Command(dev, kActions[ACT_ABS]);
    }
    // Looks at the record and not at pollFailed: a wait that ended with the lamp still off skips
    // the autozero.
    if (DRV_Flag(dev, I_AZERO) && p[LAMP].val.u) {
        DEV_SetProgress(70, text(L"Autozero"), progress);
        DOL_AutozeroDelay(dev, progress, I_AZDELAY, 70, 30);
        const int r = DOL_Command(dev, kActions[ACT_AUTOZERO]);
        if (r) return r;
    }
    // After a failed wait the progress is left short of "Done", though the result is still 0 and
    // the mode command may have been sent.
    if (pollFailed) return 0;
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

int SKD3071_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Deinitiation"), progress);
    // The lamp may have been switched since the last reading, so its state is asked anew; with no
    // answer nothing is switched and 0 is returned.
    if (Query(dev, LAMP, 1, nullptr, nullptr)) return 0;
    // The off command goes out when the choice is set and the lamp is lit, so a lamp that is
    // already off gets no command.
    if (DRV_Flag(dev, D_LAMP) && dev->params[LAMP].val.u) {
        DEV_SetProgress(0, text(L"Setting lamp off"), progress);
        DOL_Command(dev, kCmd.lampOff);
    }
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

int SKD3071_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.timeout = 300});
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 100, 500);
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DRV_InitParams(dev, 0, kParams, I_LAMP);
    // Starts at the second shared row, because this detector has no remote choice. The count is 10
    // - 6 + 1 = 5, from I_LAMP to D_LAMP inclusive.
    DRV_InitParams(dev, I_LAMP, kDollarStartStopRows + 1, D_LAMP - I_LAMP + 1);
    // Nonzero means failure here, whereas DRV_AllocParams above reports it by false. The
    // operations are set after both have succeeded.
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SKD3071_Info;
    ops.OpIdentify = SKD3071_Identify;
    ops.OpInit = SKD3071_Init;
    ops.OpDeinit = SKD3071_Deinit;
    ops.OpAction = SKD3071_Action;
    ops.OpRead = SKD3071_Read;
    ops.OpWrite = SKD3071_Write;
    ops.OpAutozero = SKD3071_Autozero;
    ops.OpGetSignal = SKD3071_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpStartStopPage = SKD3071_StartStopPageProc;
    ops.OpPanel = SKD3071_PanelProc;
#endif
    return 0;
}

// ---- Start-up/stop page ----------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The ids 6, 7, 8 and 10 are plain numbers that now equal the records in the last column. A record
// added in front of I_LAMP would shift the records but not these ids, nor those in the two tables
// below.
const DollarBox kPageBoxes[] = {
    {6, L"Set lamp on", 18, 33, 150, 20, I_LAMP},
    {7, L"Set ABS mode", 18, 55, 150, 20, I_MABS},
    {8, L"Autozero after [s]", 18, 77, 100, 20, I_AZERO},
    {10, L"Set lamp off", 272, 33, 150, 20, D_LAMP},
};
const int kPageFollowers[] = {7, 8, 10};
// The 4 and the 3 are the lengths of kPageBoxes and kPageFollowers. Id 6, the lamp box, stands in
// the leading place and 7, 8 and 10 follow it.
const DollarStartStopLayout kPage = {kPageBoxes, 4, 98, 96, 9, 120, 77, I_AZDELAY, 6, kPageFollowers, 3, 8};
DRV_PageSlot g_pageDevice;

}  // namespace

INT_PTR SKD3071_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_pageDevice, kPage);
}

#endif

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 1},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 2},
    {L"Measure parameters", DUI_PANEL_RIGHT | 4, 3},
};
// Rows must fall inside their group: the measure group starts at right-hand row 4 with three rows,
// which ABS, SAMPLE and REFERENCE fill as 4, 5 and 6.
const DollarPanelControl kPanelControls[] = {
    {LAMP, 0}, {STATUS, DUI_PANEL_RIGHT | 0}, {LIFETIME, DUI_PANEL_RIGHT | 1}, {ABS, DUI_PANEL_RIGHT | 4},
    {SAMPLE, DUI_PANEL_RIGHT | 5}, {REFERENCE, DUI_PANEL_RIGHT | 6},
};
// Indexed by the number ParseMode returns: 0 for an unknown tag, then A, S and R as 1, 2 and 3.
const wchar_t* const kModeTexts[] = {L"Lamp off", L"ABS mode", L"SAM mode", L"REF mode"};
const DollarPanelText kPanelTexts[] = {{STATUS, kModeTexts, 4}};

// Timer 1 reads the six readings round robin, timer 2 only refreshes them.
void Skd3071Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    // The remainder is the record index itself, LAMP to REFERENCE: a count of 8 gives 2, the life
    // time.
    const int record = dev->panelTicks % 6;
    if (timer == 1) DEV_PostRead(dev, SKD3071_Read, record, panel, DUIM_UPDATECONTROL);
    else if (timer == 2) DOL_PanelRefresh(panel, dev, record);
    else return;
    // Both timers advance the same counter, while another timer has returned before this line and
    // leaves the round as it was.
    dev->panelTicks = dev->panelTicks + 1;
}

// The lengths 3, 6 and 1 belong to the group, control and text tables and must be changed along
// with them.
const DollarPanelLayout kPanel = {kPanelGroups, 3, kPanelControls, 6, 3, nullptr, 0, -1, kPanelTexts, 1,
                                  SKD3071_Read, Skd3071Tick};

}  // namespace

INT_PTR SKD3071_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
