// The SKD3070 UV detector: a two-byte command ("$" and a letter, no CR) that
// answers its absorbance as four characters and a CR.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "drivers/dollar/ui/dollar_pages.h"
#endif

namespace {

// Reads a one-signal detector by asking for its absorbance and taking the four-character reply as
// a whole number. The same query serves as identification, since the driver has no command that
// asks for a name. SKD3070_Create sets up one record and the table of operations; Init then
// identifies the unit and sends the stop command before measurement. Read and the signal call
// share one path through DOL_TimedQueryParsed and ParseReading, and the panel merely shows what
// that path has left in record 0.
const char kQueryAbs[] = "$D";
const char kStopAutoAbs[] = "$E";

const wchar_t kDescription[] =
    L"SKD3070 is is small simple unit for use in analytical and preparative liquid chromatography applications "
    L"based on measurement of absorption of UV radiation of 254nm. The unit is easy for operating, reference and "
    L"sample signal is available for detector diagnostics and lamp live reading.The detector is equipped with an "
    L"interference filter 254 nm to reduce the others spectral lines of mercury lamp.\r\n\r\n"
    L"Note: Device does not send negative value.";

constexpr DeviceInfo kInfo = {.id = L"SKD3070", .version = L"2.2", .title = L"UV Detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR};
constexpr DRV_Link kLink = {.timeout = 400, .serial = {.baud = 2400, .moreBauds = {9600}}};

// The only reply the detector gives: four characters of a decimal number.
bool IsReading(const char* reply) { return std::strlen(reply) == 4; }

// All four characters are the number (digits, or a sign and three): a
// garbled one among them makes no reading rather than the digits before it.
int ParseReading(DeviceContext*, const char* reply, double* number) {
    // The length test comes first, so that reply + 4 is the terminator and the number has to fill
    // the reply. "1234" gives 1234.0, while "12a4" and "123" both give DRV_UNEXPECTED and leave
    // *number alone.
    int32_t n = 0;
    if (!IsReading(reply) || DOL_ReadInteger(reply, reply + 4, &n)) return DRV_UNEXPECTED;
    *number = static_cast<double>(n);
    return 0;
}

// An action is accepted without effect (0), while a write is refused (1): the detector has nothing
// to set, so a caller must not take a write for done.
int NoAction(DeviceContext*, int) { return 0; }
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }

// Sends the command without waiting for a reply. The text goes into the link's own transmit
// buffer, which is where COM_SendText takes it from.
int StopAutoAbs(DeviceContext* dev) {
    std::strcpy(dev->link.txText, kStopAutoAbs);
    return COM_SendText(&dev->link);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Compared with 1 and not with 0, because SKD3070_Identify can also return an error code,
    // which is nonzero too.
    if (SKD3070_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(50, DRV_Text(L"Stopping auto abs."), progress);
    // Its result is not looked at: a failed send does not stop the start-up.
    StopAutoAbs(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

int SKD3070_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The signal number and the queue are ignored, as there is one record and no queue. Mode 1 is
// passed on as 1 and whatever else as 0.
int SKD3070_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DOL_TimedQueryParsed(dev, 0, kQueryAbs, ParseReading, mode == 1 ? 1 : 0, value, time);
}

int SKD3070_Read(DeviceContext* dev, int index) {
    // The low 16 bits alone name the record, so 0x10000 still means record 0, while 1 is refused
    // with 1.
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != 0) return 1;
    return SKD3070_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
}

int SKD3070_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // No reply to the absorbance query ends with 0 here, before the identity texts are touched; a
    // reply of the wrong form clears them below.
    if (!DOL_AskTwice(dev, kQueryAbs)) return 0;
    const char* reply = dev->link.rxText;
    // Both tests are needed: the length turns away "12345", a good integer of five characters, and
    // the integer test turns away "12a4", which has the right length.
    if (!IsReading(reply) || !UTL_IsIntegerTextA(reply)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The reply holds a number and no name, so the identity is built from fixed text and then
    // copied out to the caller's fields.
    DOL_BuildIdList("$SKD3070", "$SKD3070", L"SKD3070", dev->id, DEV_ID_LEN);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

int SKD3070_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 100, 500);
    static const DRV_ParamRow kAbsorbance = {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
                                             .flags = DPF_SIGNAL | DPF_INITREAD | DRV_PF_SPARE200,
                                             .type = DVT_DOUBLE, .style = 1};
    // Has to succeed before the operations are set, because Read and the signal call work on
    // record 0.
    if (DRV_BuildParams(dev, &kAbsorbance, 1)) return ERROR_OUTOFMEMORY;
    dev->actionCount = 0;
    dev->ops.OpInfo = SKD3070_Info;
    dev->ops.OpIdentify = SKD3070_Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpAction = NoAction;
    dev->ops.OpRead = SKD3070_Read;
    dev->ops.OpWrite = NoWrite;
    // Left null because the driver has no autozero command to send; the caller must test the
    // pointer before use.
    dev->ops.OpAutozero = nullptr;
    dev->ops.OpGetSignal = SKD3070_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpPanel = SKD3070_PanelProc;
#endif
    return 0;
}

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const DollarPanelGroup kPanelGroups[] = {{L"Measure parameters", 0, 1}};
const DollarPanelControl kPanelControls[] = {{0, 0}};
// The two 1s are the lengths of the group and control tables above and must follow them.
const DollarPanelLayout kPanel = {kPanelGroups, 1, kPanelControls, 1, -1, nullptr, 0, -1, nullptr, 0, SKD3070_Read};

}  // namespace

// The panel never reaches the detector: the measurement timer's readings are
// redisplayed while the panel shows.
INT_PTR SKD3070_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == WM_TIMER) {
        // A tick of another timer, of a hidden panel or without records goes to the default
        // handler and is not counted in panelTicks.
        if ((wParam != 1 && wParam != 2) || !IsWindowVisible(panel) || !DRV_HasParams(dev))
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        // Record 0 is the absorbance. This shows the stored value again and sends nothing on the
        // line.
        DOL_PanelRefresh(panel, dev, 0);
        dev->panelTicks = dev->panelTicks + 1;
        return TRUE;
    }
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
