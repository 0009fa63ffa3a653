// The HVR2010 and HVR2100 pumps: the ZANTO pump built for another firm, with
// its own marker, model table and code search, and 1 for a write that has no
// command.
#include "devices/device_context.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/zanto.h"

namespace {

const wchar_t kTypeTexts[] = L"HVR 2010\0HVR 2100\0";

// Types 2 and 3 have no list text, but an identification may name Type 2.
const ZantoTypeRow kTypes[] = {
    {10, 0.01, 2, 39.9, 40, "010"},
    {100, 0.1, 1, 14.9, 20, "100"},
    {50, 0.01, 2, 29.9, 30, "050"},
    {5, 0.01, 2, 68.9, 69, "005"},
};
// "005" is never looked for.
const uint32_t kSearch[] = {0, 2, 1};

constexpr DeviceInfo kInfo = {.id = L"HVR2010_2100", .version = L"2.5",
                              .title = L"HPLC Pump Anal. HVR2010 / Prep. HVR2100", .description = L"",
                              .maker = L"Corvane", .typeMask = DEVT_PUMP, .category = DEV_CATEGORY_INTERNAL};

}  // namespace

const ZantoVariant kHvrVariant = {L"HVR", "$HVR", kTypeTexts, kTypes, 4, kSearch, 3, 0.0, 1};

int HVR_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int HVR_Create(DeviceContext* dev, int) { return ZANTO_CreateVariant(dev, HVR_Info, kHvrVariant); }

int HVR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return ZANTO_Identify(dev, model, second, firmware, serial);
}
