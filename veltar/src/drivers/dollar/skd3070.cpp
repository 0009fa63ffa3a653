// The SKD3070 UV detector: a two-byte command ("$" and a letter, no CR) that
// answers its absorbance as four characters and a CR.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/com_enum.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "drivers/dollar/dollar_pages.h"
#endif

namespace {

const char kQueryAbs[] = "$D";
const char kStopAutoAbs[] = "$E";

const wchar_t kDescription[] =
    L"SKD3070 is is small simple unit for use in analytical and preparative liquid chromatography applications "
    L"based on measurement of absorption of UV radiation of 254nm. The unit is easy for operating, reference and "
    L"sample signal is available for detector diagnostics and lamp live reading.The detector is equipped with an "
    L"interference filter 254 nm to reduce the others spectral lines of mercury lamp.\r\n\r\n"
    L"Note: Device does not send negative value.";

// The only reply the detector gives: four characters of a decimal number.
bool IsReading(const char* reply) { return std::strlen(reply) == 4; }

int NoAction(DeviceContext*, int) { return 0; }
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }

int StopAutoAbs(DeviceContext* dev) {
    std::strcpy(dev->link.txText, kStopAutoAbs);
    return COM_SendText(&dev->link);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, TR_TranslateDevText(L"Identify device"), progress);
    if (SKD3070_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(50, TR_TranslateDevText(L"Stopping auto abs."), progress);
    StopAutoAbs(dev);
    DEV_SetProgress(100, TR_TranslateDevText(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, TR_TranslateDevText(L"Deinitiation"), progress);
    DEV_SetProgress(100, TR_TranslateDevText(L"Done"), progress);
    return 0;
}

}  // namespace

int SKD3070_Info(DeviceContext*, DeviceInfo* out) {
    return DOL_FillInfo(out, L"SKD3070", L"2.2", L"UV Detector",
                        kDescription, DEVT_DETECTOR, 0);
}

int SKD3070_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[0];
    int r = 0;
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        r = DOL_Exchange(dev, kQueryAbs);
        rec.time = (t0 + CLK_NowMs()) * 0.5;
        if (r == 0) {
            if (IsReading(dev->link.rxText)) {
                rec.val.d = static_cast<double>(UTL_ParseIntLenA(dev->link.rxText, 4));
                rec.status = 0;
            } else {
                rec.status = 2;
                r = 2;
            }
        }
    }
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return r;
}

int SKD3070_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != 0) return 1;
    return SKD3070_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
}

int SKD3070_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (DOL_Exchange(dev, kQueryAbs) != 0) {
        std::wmemset(dev->id, 0, DEV_ID_LEN);
        return 0;
    }
    DOL_Exchange(dev, kQueryAbs);
    const char* reply = dev->link.rxText;
    if (!IsReading(reply) || !UTL_IsIntegerTextA(reply)) {
        std::wmemset(dev->id, 0, DEV_ID_LEN);
        return 0;
    }
    DOL_BuildIdList("$SKD3070", "$SKD3070", L"SKD3070", dev->id, DEV_ID_LEN);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

int SKD3070_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.timeout = 400, .serial = {.baud = 2400}});
    dev->link.allowed[0] |= COM_BaudToMask(2400) | COM_BaudToMask(9600);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 100, 500);
    if (!DRV_AllocParams(dev, 1)) return ERROR_OUTOFMEMORY;
    ParamRecord& abs = dev->params[0];
    DEV_InitParam(&abs, L"Absorbance", L"absorbance", L"mAU", DPF_SIGNAL | DPF_INITREAD | 0x200u, DVT_DOUBLE);
    abs.style = 1;
    dev->actionCount = 0;
    dev->ops.OpInfo = SKD3070_Info;
    dev->ops.OpIdentify = SKD3070_Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpAction = NoAction;
    dev->ops.OpRead = SKD3070_Read;
    dev->ops.OpWrite = NoWrite;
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
const DollarPanelLayout kPanel = {kPanelGroups, 1, kPanelControls, 1, -1, nullptr, 0, -1, nullptr, 0, SKD3070_Read};

}  // namespace

// The panel never reaches the detector: the measurement timer's readings are
// redisplayed while the panel shows.
INT_PTR SKD3070_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == WM_TIMER) {
        if ((wParam != 1 && wParam != 2) || !IsWindowVisible(panel) || !DRV_HasParams(dev))
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        DOL_PanelRefresh(panel, dev, 0);
        dev->panelTicks = dev->panelTicks + 1;
        return TRUE;
    }
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
