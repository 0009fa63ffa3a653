// The VIRKA gradient pump: built to the design of the SKP5050, with its own
// identification (the model codes in the reply set the Type) and a step
// command whose flow factor follows the Type.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/skp.h"

namespace {

// The columns are laid out with tabs and padding spaces and the lines end in CR LF, so an edited
// row needs the same number of tabs as the heading to stay aligned.
const wchar_t kDescription[] =
    L"With these flow rates, pressure limits and liquid chromatography usage:\r\n"
    L"\r\n"
    L"Pump type\tflow rate             \tpress. limit\tLC usage\r\n"
    L"-----------------\t-----------------------\t--------------------\t------------------------\r\n"
    L"VIRKA 10  \t0.01--10 ml/min\t40 MPa        \tanalytical\r\n"
    L"VIRKA 50  \t0.10--50 ml/min\t28 MPa        \tsemipreparative\r\n"
    L"\r\n"
    L"Quite new concept of electronic controlling, pump drive, pistons suspensions, shape of cams, pressure "
    L"transducer and check valves expand its functions and improve its reliability against previous type SKD "
    L"5100.x.\r\n"
    L"\r\n"
    L"Note: Communication is stable from pump's firmware version 3.03.";

}  // namespace

// The entries go by position: "010" and "VIRKA 10" both stand at index 0, "050" and "VIRKA 50" at
// index 1, so a new model must take the same place in each list. The names form one literal
// separated by NULs; the written final NUL and the literal's own terminator together leave an
// empty string that ends the list.
const SkpVariant kVirkaVariant = {
    .info = {.id = L"VIRKA", .version = L"3.4", .title = L"Gradient pump", .description = kDescription,
             .maker = DOL_MAKER, .typeMask = DEVT_PUMP},
    .typeTexts = L"VIRKA 10\0VIRKA 50\0",
    .identPrefix = "$VVIRKA",
    .modelA = "VIRKA",
    .rows = {&kSkpRow10, &kSkpRow50, &kSkpRow100},
    .fallbackRow = 0,
    .compFlags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE,
    .flowDefault = 1.0, .flowMax = 9.99, .lowMax = 39.5, .highDefault = 40.0, .highMax = 40.0,
    .validate = SKP5050_Validate,
    .codes = {"010", "050"},
    .factorByTypeZero = true,
    .secondNames = {},
    .frontPanel = SKP_FRONT_VIRKA,
};

// Needs no device, because the identity comes from the constant table.
int VIRKA_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kVirkaVariant.info); }

// Passes VIRKA_Info along so that the device reports this identity; the second argument is not
// used.
int VIRKA_Create(DeviceContext* dev, int) { return SKP_CreateVariant(dev, kVirkaVariant, VIRKA_Info); }
