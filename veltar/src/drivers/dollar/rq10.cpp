// The RQ10+ sample concentrator: the SKO202 oven's later form, whose readings
// come with their heads ("$TA", "$TS", "$CS") and whose identification is the
// family's, asked after the unit's unasked temperature lines are switched off.
#include <cstdio>
#include <cstring>

#include "devices/comm_reply.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/sko202.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#endif

namespace {

// Runs the concentrator on the records, actions and deinitiation of the SKO202 driver and supplies
// its own commands and reply parsers. Queries for the temperatures and the calibration constant go
// through Query, which pairs a command with the parser that checks the reply's head. RQ10_Identify
// switches the unasked temperature lines off before it asks for the identification, and Init
// builds on it. The panel is the shared one with its own read and tick routines put in.
const wchar_t kDescription[] =
    L"RQ10+ is used for concentrating dissolved samples by solvent evaporation using introduction of controlled "
    L"gas flow above the level of the solution with temperature control.\r\n\r\n"
    L"Main features are:\r\n"
    L" - treatment of up to 12 samples\r\n"
    L" - temperature range from ambient up to 99 C\r\n"
    L" - gas supply to each vial equipped with a valve\r\n"
    L" - adjustable height\r\n"
    L" - unit is controlled by keyboard or using RS232.";

// The command table.
const char kIdent[] = "$?IT\r";
const char kSetQuery[] = "$?TS\r";
const char kTempQuery[] = "$?TA\r";
const char kCalibQuery[] = "$?CS\r";
// Handed unfilled to SKO202_WriteWith, so a changed format must still take exactly one double.
const char kSetTemp[] = "$TS%03.0f\r";
// Takes "ON" or "OFF". The head is the same "$TA" that begins a temperature reply.
const char kDebug[] = "$TA%s\r";

constexpr DeviceInfo kInfo = {.id = L"RQ10+", .version = L"2.3", .title = L"Sample Concetrator",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_OVEN};

const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

// Each reply is its head and a number that fills the rest of it: a reply
// cut or garbled behind the number's first digits is no reading.
int ParseTemp(DeviceContext*, const char* reply, double* number) {
    int32_t tenths = 0;
    // The number counts tenths: "$TA253" gives 253 and so 25.3. On a wrong head or an unreadable
    // number the result is 2 and the caller's number stays untouched.
    if (std::strncmp(reply, "$TA", 3) != 0 || DOL_ReadInteger(reply + 3, nullptr, &tenths)) return 2;
    *number = tenths * 0.1;
    return 0;
}

int ParseSet(DeviceContext*, const char* reply, double* number) {
    // A bare "$N" gets a result of its own, 1, apart from the 2 for a reply that can't be read.
    if (std::strcmp(reply, "$N") == 0) return 1;
    int32_t tenths = 0;
    // The head matters because the unit can send "$TA" lines unasked: without this check such a
    // line could be taken for the set temperature.
    if (std::strncmp(reply, "$TS", 3) != 0 || DOL_ReadInteger(reply + 3, nullptr, &tenths)) return 2;
    *number = tenths * 0.1;
    return 0;
}

// The constant is hexadecimal and is not scaled: "$CS1F" gives 31.
int ParseCalib(DeviceContext*, const char* reply, double* number) {
    uint32_t constant = 0;
    if (std::strncmp(reply, "$CS", 3) != 0 || DRV_ReadBareHex(reply + 3, nullptr, &constant)) return 2;
    *number = constant;
    return 0;
}

// Checks the device for all the queries here, so RQ10_GetSignal and ReadCalib can pass it on
// unchecked.
int Query(DeviceContext* dev, int index, const char* command, DollarParser parse, int mode, double* value,
          double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_TimedQueryParsed(dev, index, command, parse, mode, value, time);
}

int ReadCalib(DeviceContext* dev) { return Query(dev, SKO_CALIB, kCalibQuery, ParseCalib, 1, nullptr, nullptr); }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Only 1 means the unit was recognised; 0 and the error codes alike end initiation.
    if (RQ10_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, Text(L"Stop debugging"), progress);
    // The results of this command and of the calibration read are not looked at: once the unit is
    // identified, initiation succeeds even if the constant could not be read.
    RQ10_SetDebugMode(dev, 0);
    ReadCalib(dev);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // The high 16 bits of the index are ignored, so 0x10000 + SKO_SET reads the set temperature
    // too.
    switch (index & 0xFFFF) {
        case SKO_SET: return Query(dev, SKO_SET, kSetQuery, ParseSet, 1, nullptr, nullptr);
        case SKO_TEMP: return RQ10_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case SKO_STATUS: return SKO202_ReadStatus(dev);
        case SKO_CALIB: return ReadCalib(dev);
        default: return 1;
    }
}

// The checks and the choice of record are left to the shared routine; this unit adds just its
// command format.
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    return SKO202_WriteWith(dev, index, value, kSetTemp);
}

}  // namespace

int RQ10_SetDebugMode(DeviceContext* dev, int on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Its debug output is the temperature sent unasked, from right behind
    // the answer to "on" until the answer to "off".
    COM_LinkTalksUnasked(&dev->link);
    char command[16];
    // The link was marked above before the command goes out, because the first unasked line can
    // follow directly on the answer to "on". The longer command, "$TAOFF" with its carriage return
    // and terminator, takes 8 of the 16 bytes.
    std::snprintf(command, sizeof command, kDebug, on ? "ON" : "OFF");
    return DOL_Command(dev, command);
}

int RQ10_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Must come before the question, or a temperature line could arrive in place of the answer.
    // Its result is not used: a unit that doesn't respond shows up in the identification itself.
    RQ10_SetDebugMode(dev, 0);
    return DOL_Identify(dev, kIdent, "$RQ10+", L"RQ10+", model, second, firmware, serial);
}

// Serves the framework's measurement and Read's temperature alike; any mode but 1 is passed on as
// 0.
int RQ10_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    return Query(dev, SKO_TEMP, kTempQuery, ParseTemp, mode == 1 ? 1 : 0, value, time);
}

int RQ10_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int RQ10_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.timeout = 2000});
    DRV_SetDevice(dev, DEVT_OVEN, 0x0000FF, 500, 500, 500);
    // Builds the tables that the SKO_ indexes refer to. A failure is returned as it came, before
    // any operation is assigned.
    const int r = SKO202_BuildTables(dev);
    if (r) return r;
    dev->ops.OpInfo = RQ10_Info;
    dev->ops.OpIdentify = RQ10_Identify;
    dev->ops.OpInit = Init;
    // Deinitiation and actions are taken over from the SKO202 unchanged, while the operations that
    // talk with this unit's own commands are replaced.
    dev->ops.OpDeinit = SKO202_Deinit;
    dev->ops.OpAction = SKO202_Action;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
    dev->ops.reserved7 = nullptr;
    dev->ops.OpGetSignal = RQ10_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = SKO202_ParamPageProc;
    dev->ops.OpPanel = RQ10_PanelProc;
#endif
    return 0;
}

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Six steps on either timer, shown or hidden: the temperature (read only
// while nobody measures it), the status with its error byte, the set
// temperature; a read at most every second tick.
void Tick(HWND panel, DeviceContext* dev, WPARAM) {
    // The unsigned cast keeps the remainder within 0 to 5 even if the counter were negative. The
    // odd steps do nothing, which leaves the line a tick of rest between reads.
    switch (static_cast<uint32_t>(dev->panelTicks) % 6) {
        case 0: DOL_PanelRefreshOrRead(panel, dev, SKO_TEMP, 0, Read); break;
        case 2: DEV_PostRead(dev, Read, SKO_STATUS, panel, DUIM_UPDATECONTROL); break;
        case 4: DEV_PostRead(dev, Read, SKO_SET, panel, DUIM_UPDATECONTROL); break;
        default: break;
    }
    // Idle steps count as well; without that the round would stop at the first of them.
    dev->panelTicks = dev->panelTicks + 1;
}

}  // namespace

INT_PTR RQ10_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == DUIM_UPDATECONTROL && DRV_HasParams(dev) && static_cast<int>(wParam) == SKO_STATUS) {
        // The status query brings the error byte, which takes its result too.
        DUI_PanelProc(panel, message, wParam, lParam, dev);
        // When SKO202_ShowError gives 0, the error control gets the ordinary update with the same
        // result, so it doesn't keep showing an older state.
        if (!SKO202_ShowError(panel, dev, static_cast<uint32_t>(lParam)))
            DUI_PanelProc(panel, message, SKO_ERROR, lParam, dev);
        return TRUE;
    }
    // DRV_HasParams stands before SKO202_ShowError in the chain, so the latter runs just for a
    // device with records and for this control. If it gives 0, the message goes on to the shared
    // panel below.
    if (message == DUIM_UPDATECONTROL && DRV_HasParams(dev) && static_cast<int>(wParam) == SKO_ERROR &&
        SKO202_ShowError(panel, dev, static_cast<uint32_t>(lParam)))
        return TRUE;
    // A copy of the SKO202 layout, so that putting in this unit's read and tick leaves the shared
    // one as it is for the oven.
    DollarPanelLayout layout = kSkoPanel;
    layout.read = Read;
    layout.tick = Tick;
    return DOL_Panel(panel, message, wParam, lParam, layout);
}

#endif
