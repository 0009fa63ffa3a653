// The DIGIMATIC electronic dial indicator. Its interface unit answers the
// request "1" with the current reading; the indicator itself has no other
// commands the driver uses, so the resolution and keyboard records only
// keep the user's choice.
#include "drivers/meters/digimatic.h"

#include <cstdio>
#include <cstring>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Drives an indicator that is asked for one reading at a time. Each exchange goes through Request,
// which leaves the reply in the link's receive text; DIGIMATIC_GetSignal parses it into the
// DEFLECTION record and hands value and time out from there, and DIGIMATIC_Read is the same
// measurement without outputs. DIGIMATIC_Create must run first, as it sets up the link, the
// records and the operation table. Opening the port then waits for the unit to settle, and
// initiation succeeds only if the unit identifies itself.
enum Param { MODEL = 0, RESOLUTION, DEFLECTION, STATUS, LOCK, UNLOCK, PARAM_COUNT };

constexpr DeviceInfo kInfo = {.id = L"DIGIMATIC", .version = L"1.0", .title = L"Electronic indicator",
                              .description = L"", .maker = L"Mitutoyo / Mahr", .typeMask = DEVT_OTHER,
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.timeout = 500, .logStyle = COMLOG_TEXT};

// Rows stand in the order of enum Param, because the code reaches a record by that index. The
// resolution texts are two literals on purpose: written as one, the \0 and the 0 of "0.001" would
// merge into a single octal escape and the entry would read ".001".
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = L"DIGIMATIC\0"},
    {.name = L"Resolution", .quantity = L"length", .unit = L"mm",
     .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = L"0.01\0" L"0.001\0"},
    {.name = L"Deflection", .quantity = L"length", .unit = L"mm",
     .flags = DPF_RECORDED | DPF_SIGNAL | DPF_INITREAD | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Lock keyboard", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"Unlock keyboard", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
};
const wchar_t* const kActions[] = {L"Lock keyboard", L"Unlock keyboard"};

constexpr double kSettleMs = 300;
constexpr double kInch = 25.4;

int NoAction(DeviceContext*, int) { return 0; }
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }
int AlwaysValid(DeviceContext*, int) { return 1; }

// Callers read link.rxText straight after a 0 from here, since the next exchange reuses that
// buffer.
int Request(DeviceContext* dev) {
    std::snprintf(dev->link.txText, sizeof dev->link.txText, "1\r");
    return COM_TransactRetry(&dev->link);
}

}  // namespace

int DIGIMATIC_ParseReading(const char* reply, double* mm) {
    if (!reply || std::strncmp(reply, "01A", 3) != 0) return 0;
    // The reading fills the rest of the reply: its sign, digits and point
    // ("+012.345"). One garbled or cut behind its first digits is none.
    constexpr DRV_RealForm kReading = {.sign = true, .minIntegers = 1, .minDecimals = 1, .exponent = 0};
    double v = 0;
    // The null end pointer goes with the rule that the number must fill the reply. On failure mm
    // keeps what the caller had in it.
    if (DRV_ReadReal(reply + 3, nullptr, kReading, &v) != 0) return 0;
    // A decimal point as the seventh character: four decimals, an
    // indicator set to inches.
    if (std::strlen(reply) > 6 && reply[6] == '.') v *= kInch;
    *mm = v;
    return 1;
}

int DIGIMATIC_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DIGIMATIC_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = COM_OpenLinkPort(&dev->link);
    if (r == 0) {
        // The interface unit wakes with the port's lines; what it says
        // meanwhile is no reading.
        DRV_Sleep(DRV_Ms(kSettleMs));
        // The purge has to follow the wait: done before it, bytes arriving while the unit wakes
        // would still be queued and be taken for the first reply.
        COM_PortPurge(reinterpret_cast<HANDLE>(dev->link.handle));
    }
    return r;
}

int DIGIMATIC_Close(DeviceContext* dev) { return dev ? COM_CloseLinkPort(&dev->link) : ERROR_INVALID_HANDLE; }

int DIGIMATIC_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[DEFLECTION];
    int result = 0;
    // Mode 1 measures now. Other modes skip the port and hand out the value and time already in
    // the record, with result 0.
    if (mode == 1) {
        const double before = CLK_NowMs();
        result = Request(dev);
        // The reading is dated to the middle of the exchange: asked at 1000 ms and answered by
        // 1040 ms, it gets 1020 ms.
        DRV_PutTime(&rec, (before + CLK_NowMs()) / 2);
        if (result == 0) {
            double mm = 0;
            // A reply that does not parse leaves the earlier deflection in the record and puts
            // DRV_UNEXPECTED beside it as the status.
            if (DIGIMATIC_ParseReading(dev->link.rxText, &mm)) DRV_PutValue(&rec, mm);
            else result = DRV_UNEXPECTED;
            DRV_PutStatus(&rec, static_cast<uint32_t>(result));
        }
    }
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return result;
}

int DIGIMATIC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (Request(dev) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Two exchanges must succeed, and only the second reply's text is looked at. "01" is enough
    // here, while a reading needs "01A", so a unit can be identified by a reply that carries no
    // measurement.
    if (Request(dev) != 0 || std::strncmp(dev->link.rxText, "01", 2) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"Digimatic", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int DIGIMATIC_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Testing for exactly 1 matters because Identify reports success as 1; both its 0 and an error
    // code end up as ERROR_FILE_INVALID.
    if (DIGIMATIC_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DIGIMATIC_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DIGIMATIC_Read(DeviceContext* dev, int index) {
    // The low 16 bits of index select the record. Only the deflection can be read from the device;
    // other records give 1 without touching the port.
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != DEFLECTION) return 1;
    return DIGIMATIC_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
}

int DIGIMATIC_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OTHER, 0x000000FF, 200, 250, 500);
    // The records are built before the operation table is filled, so a failed allocation returns
    // with none of the operations below set.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActions, 2)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DIGIMATIC_Info;
    ops.OpOpen = DIGIMATIC_Open;
    ops.OpClose = DIGIMATIC_Close;
    ops.OpIdentify = DIGIMATIC_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = DIGIMATIC_Init;
    ops.OpDeinit = DIGIMATIC_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = DIGIMATIC_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = DIGIMATIC_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DIGIMATIC_ParamPageProc;
    ops.OpStartStopPage = DIGIMATIC_StartStopPageProc;
    ops.OpPanel = DIGIMATIC_PanelProc;
#endif
    return 0;
}
