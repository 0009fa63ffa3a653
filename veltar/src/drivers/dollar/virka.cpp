// The VIRKA gradient pump: built to the design of the SKP5050, with its own
// identification (the model codes in the reply set the Type) and a step
// command whose flow factor follows the Type.
#include "devices/device_context.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skp.h"

namespace {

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

const SkpVariant kVirkaVariant = {L"VIRKA", L"3.4", kDescription, L"VIRKA 10\0VIRKA 50\0", "$VVIRKA", "VIRKA",
                                  {&kSkpRow10, &kSkpRow50, &kSkpRow100}, 0, 0x8B, 1.0, 9.99, 39.5, 40.0, 40.0,
                                  SKP5050_Validate, {"010", "050"}, true};

int VIRKA_Info(DeviceContext*, DeviceInfo* out) { return SKP_FillInfo(out, kVirkaVariant); }

int VIRKA_Create(DeviceContext* dev, int) { return SKP_CreateVariant(dev, kVirkaVariant, VIRKA_Info); }
