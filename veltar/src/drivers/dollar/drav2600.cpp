// The DRAV2600 detector: the MORVELIN detector built for another firm. The
// model is taken from the instrument (800 nm with the secondary lamp, 600 nm
// without), the wavelength and offset records trade places, and the offset
// goes to the instrument during initiation.
#include <cstring>
#include <utility>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/morvelin.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#endif

namespace {

constexpr int kWavelength = MORV_AO_OFFSET;  // the twin's places
constexpr int kOffset = MORV_WAVELENGTH;
constexpr double kSecondaryFromNm = 420.0;

const wchar_t kTypeTexts[] = L"DRAV2600\0";

constexpr DeviceInfo kInfo = {.id = L"DRAV2600", .version = L"2.6", .title = L"HPLC Detector DRAV 2600",
                              .description = L"", .maker = L"Corvane", .typeMask = DEVT_DETECTOR, .flags = 1,
                              .category = DEV_CATEGORY_INTERNAL};

}  // namespace

const MorvelinTwin kDrav2600Twin = {DRAV2600_Identify, true, true, false, true, true, true};

int DRAV2600_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DRAV2600_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    const int r = DOL_Identify(dev, "$?IT\r", "$DRAV", L"DRAV", model, second, firmware, serial);
    if (r != 1 || second || !DRV_HasParams(dev)) return r;
    // The range names the model; a text naming neither is the larger one.
    const char* dash = std::strchr(dev->link.rxText, '-');
    const bool small = dash && !std::strstr(dash + 1, "800") && std::strstr(dash + 1, "600");
    dev->params[MORV_TYPE].val.u = small ? 0 : 1;
    return r;
}

int DRAV2600_Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    ParamRecord* p = dev->params;
    if (index == -1) p[kWavelength].max.d = p[MORV_TYPE].val.u ? 800.0 : 600.0;
    if (p[MORV_TYPE].val.u == 1 && p[MORV_LAMP].val.u == 1 && p[kWavelength].val.d > kSecondaryFromNm &&
        p[MORV_SEC_CONTROL].val.u == 0)
        p[MORV_SEC_LAMP].val.u = 1;
    return 1;
}

// Whatever the signal number: the absorbance.
int DRAV2600_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue** fifo) {
    return MORVELIN_GetSignal(dev, mode, 0, value, time, fifo);
}

int DRAV2600_Create(DeviceContext* dev, int reserved) {
    const int r = MORVELIN_Create(dev, reserved);
    if (r) return r;
    DRV_SetVariant(dev, &kDrav2600Twin);
    ParamRecord* p = dev->params;
    std::swap(p[kWavelength], p[kOffset]);
    p[MORV_TYPE].flags = DPF_RECORDED;
    p[MORV_TYPE].guid = kTypeTexts;
    p[MORV_SAMPLE].flags = 0x100001;
    p[MORV_REFERENCE].flags = 0x100001;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DRAV2600_Info;
    ops.OpIdentify = DRAV2600_Identify;
    ops.OpValidate = DRAV2600_Validate;
    ops.OpEvent = nullptr;
    ops.OpGetSignal = DRAV2600_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DRAV2600_ParamPageProc;
    ops.OpPanel = DRAV2600_PanelProc;
#endif
    return 0;
}

#if VELTAR_DRIVER_PAGES
namespace {
// Sound, drift limiter, filter, then the twin's wavelength and offset; no
// model list: the wavelength keeps its record's range.
const int kPageRows[] = {4, 5, 6, kWavelength, kOffset};
DRV_PageSlot g_paramPage;
}  // namespace

INT_PTR DRAV2600_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 5, nullptr);
}

// The MORVELIN panel knows the twin: its layout by "Type", its swapped
// records and its always-read sample and reference.
INT_PTR DRAV2600_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return MORVELIN_PanelProc(panel, message, wParam, lParam);
}
#endif
