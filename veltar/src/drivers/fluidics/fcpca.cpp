// The FCPC-A CPC system. The records follow the system through the reads
// only: a write never stores its value, so what the panel shows is what the
// system last said. The driver never keeps a run request while the system
// is in local control or reports an error, so a rotor stopped at the
// machine does not start again by itself when control comes back.
#include "drivers/fluidics/fcpca.h"

#include <cstdio>
#include <initializer_list>

#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/fluidics/modbus_master.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"FCPC-A", .version = L"1.2", .title = L"FCPC system",
                              .description = L"FCPC system.", .maker = L"KROMATON", .typeMask = DEVT_OTHER};
constexpr DRV_Link kLink = {.timeout = 200,
                            .terminator = 10,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 19200, .parity = 2 /* even */, .moreBauds = {9600, 38400, 57600}}};

constexpr uint32_t kSwitch = DPF_ADJUSTABLE | DPF_PROGRAM;
const DRV_ParamRow kParams[FCPCA_PARAM_COUNT] = {
    {.name = L"Station address", .flags = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 1,
     .min = 0, .max = 255},
    {.name = L"Rotation", .flags = kSwitch | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Speed", .quantity = L"frequency", .unit = L"RPM",
     .flags = kSwitch | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .min = 0,
     .max = 3000},
    {.name = L"Valve position", .flags = kSwitch | DPF_INITWRITE, .type = DVT_BOOL, .guit = DPK_SWITCH,
     .texts = L"Ascend\0Descend\0"},
    {.name = L"Error", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Control", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT, .texts = L"Local\0Remote\0"},
    {.name = L"t_maxspeed", .quantity = L"frequency", .unit = L"RPM", .type = DVT_UINT, .value = 3000},
    {.name = L"t_regb", .type = DVT_UINT},
};
const wchar_t* const kActions[] = {L"Make a test"};

// Bits of the control image and of the control word.
constexpr uint32_t kRunRequest = 0x1;
constexpr uint32_t kDescending = 0x4;
constexpr uint16_t kAscendingWord = 0x8;
// Bits of the status word.
constexpr uint16_t kRemote = 0x0200;
constexpr uint16_t kRotating = 0x0400;
constexpr uint16_t kErrorBits = 0xF9FF;

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

bool HasRecords(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= FCPCA_PARAM_COUNT; }

uint8_t Station(DeviceContext* dev) { return static_cast<uint8_t>(P(dev, FCPCA_STATION).val.u & 0xFF); }

// The system's registers at the device's station address.
int ReadReg(DeviceContext* dev, uint16_t reg, uint16_t* value) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    return FCPCA_ReadRegister(&dev->link, Station(dev), reg, value);
}

int WriteReg(DeviceContext* dev, uint16_t reg, uint16_t value) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    return FCPCA_WriteRegister(&dev->link, Station(dev), reg, value);
}

// One register read stamped on a record: the midpoint of the exchange as its
// time, the result as its status.
int TimedRead(DeviceContext* dev, uint16_t reg, uint16_t* value, double* midpoint) {
    const double before = CLK_NowMs();
    const int r = ReadReg(dev, reg, value);
    *midpoint = (before + CLK_NowMs()) / 2;
    return r;
}

// The same read only the identification repeats and the list shows.
void ReadNumberText(DeviceContext* dev, uint16_t reg, char* out, size_t size) {
    uint16_t v = 0;
    if (ReadReg(dev, reg, &v) == 0)
        std::snprintf(out, size, "%d", static_cast<int>(v));
    else
        std::snprintf(out, size, "n/a");
}

}  // namespace

int FCPCA_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int FCPCA_ReadRegister(CommLink* link, uint8_t station, uint16_t reg, uint16_t* value) {
    uint16_t v = 0;
    const int r = MBM_ReadRegisters(link, MBM_PORT, station, reg, 1, &v);
    if (r == 0 && value) *value = v;
    return r;
}

int FCPCA_WriteRegister(CommLink* link, uint8_t station, uint16_t reg, uint16_t value) {
    return MBM_WriteRegister(link, MBM_PORT, station, reg, value);
}

int FCPCA_WriteControl(DeviceContext* dev) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t image = P(dev, FCPCA_T_REGB).val.u;
    const uint16_t word = static_cast<uint16_t>((image & kRunRequest) + ((image & kDescending) ? 4 : kAscendingWord));
    return WriteReg(dev, FCPCA_REG_CONTROL, word);
}

int FCPCA_ReadStatus(DeviceContext* dev) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    uint16_t word = 0;
    double t = 0;
    const int r = TimedRead(dev, FCPCA_REG_STATUS, &word, &t);
    ParamRecord& error = P(dev, FCPCA_ERROR);
    ParamRecord& control = P(dev, FCPCA_CONTROL);
    ParamRecord& rotation = P(dev, FCPCA_ROTATION);
    for (ParamRecord* rec : {&error, &control, &rotation}) {
        rec->time = t;
        rec->status = static_cast<uint32_t>(r);
    }
    if (r == 0) {
        error.val.u = word & kErrorBits;
        control.val.u = (word & kRemote) ? 1 : 0;
        rotation.val.u = (word & kRotating) ? 1 : 0;
    }
    uint32_t& image = P(dev, FCPCA_T_REGB).val.u;
    if (!(control.val.u == 1 && error.val.u == 0) && (image & kRunRequest)) {
        image &= ~kRunRequest;
        FCPCA_WriteControl(dev);
    }
    return r;
}

namespace {

// 0 and 0xFFFF are what an unset limit reads: no limit to go by.
bool IsLimit(uint16_t v) { return v != 0 && v != 0xFFFF; }

// One register into a word record, stamped with the read; a value the
// record cannot take is refused with 2 and leaves it as it was.
int ReadRecord(DeviceContext* dev, uint16_t reg, int index, bool (*valid)(uint16_t) = nullptr) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    uint16_t v = 0;
    double t = 0;
    int r = TimedRead(dev, reg, &v, &t);
    if (r == 0 && valid && !valid(v)) r = DRV_UNEXPECTED;
    ParamRecord& rec = P(dev, index);
    DRV_PutTime(&rec, t);
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    if (r == 0) DRV_PutWord(&rec, v);
    return r;
}

}  // namespace

int FCPCA_ReadSpeed(DeviceContext* dev) { return ReadRecord(dev, FCPCA_REG_SPEED, FCPCA_SPEED); }

int FCPCA_ReadMaxSpeed(DeviceContext* dev) {
    return ReadRecord(dev, FCPCA_REG_MAXSPEED, FCPCA_T_MAXSPEED, IsLimit);
}

int FCPCA_ReadValve(DeviceContext* dev) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    uint16_t word = 0;
    const int r = ReadReg(dev, FCPCA_REG_CONTROL, &word);
    ParamRecord& valve = P(dev, FCPCA_VALVE);
    DRV_PutTime(&valve, P(dev, FCPCA_ROTATION).time);
    DRV_PutStatus(&valve, static_cast<uint32_t>(r));
    if (r == 0) {
        // Both valve bits or neither: the valve is between positions, and the
        // record keeps the last one it was seen in.
        const uint16_t bits = word & 0xC;
        if (bits == 4) DRV_PutWord(&valve, 1);
        if (bits == 8) DRV_PutWord(&valve, 0);
    }
    return r;
}

int FCPCA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    // The first request after the port opened may meet a line that is still
    // settling; only the second answer counts.
    ReadReg(dev, FCPCA_REG_STATUS, nullptr);
    if (ReadReg(dev, FCPCA_REG_STATUS, nullptr) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    char fw[16];
    char sn[16];
    ReadNumberText(dev, FCPCA_REG_FIRMWARE, fw, sizeof fw);
    ReadNumberText(dev, FCPCA_REG_SERIAL, sn, sizeof sn);
    const char* const fields[4] = {"FCPC-A", "K0020", fw, sn};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    if (FCPCA_ReadMaxSpeed(dev) == 0) {
        const uint32_t max = P(dev, FCPCA_T_MAXSPEED).val.u;
        ParamRecord& speed = P(dev, FCPCA_SPEED);
        speed.max.u = max;
        if (speed.val.u > max) speed.val.u = max;
    }
    return 1;
}

int FCPCA_Read(DeviceContext* dev, int index) {
    if (!HasRecords(dev)) return 1;
    switch (index & 0xFFFF) {
        case FCPCA_ROTATION:
        case FCPCA_ERROR: return FCPCA_ReadStatus(dev);
        case FCPCA_SPEED: return FCPCA_ReadSpeed(dev);
        case FCPCA_VALVE: return FCPCA_ReadValve(dev);
        default: return 1;
    }
}

int FCPCA_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasRecords(dev) || !value) return 1;
    uint32_t& image = P(dev, FCPCA_T_REGB).val.u;
    switch (index & 0xFFFF) {
        case FCPCA_ROTATION:
            image = value->u ? (image | kRunRequest) : (image & ~kRunRequest);
            return FCPCA_WriteControl(dev);
        case FCPCA_VALVE:
            image = value->u ? (image | kDescending) : (image & ~kDescending);
            return FCPCA_WriteControl(dev);
        case FCPCA_SPEED: return WriteReg(dev, FCPCA_REG_SPEED, static_cast<uint16_t>(value->u & 0xFFFF));
        default: return 1;
    }
}

const wchar_t* FCPCA_ErrorText(uint32_t error) {
    if (error & 0x2) return L"Emergency stop";
    if (error & 0x1) return L"Door open";
    if (!(error & 0x100)) return L"None";
    static const wchar_t* const kBits[] = {L"Lock", L"Rotation", L"Speed reached", L"Speed controller",
                                           L"Overspeed", L"Overpressure"};
    for (int bit = 7; bit >= 2; --bit)
        if (error & (1u << bit)) return kBits[bit - 2];
    return L"None";
}

int FCPCA_Validate(DeviceContext* dev, int index) {
    if (index == -1 && HasRecords(dev)) P(dev, FCPCA_SPEED).max.u = P(dev, FCPCA_T_MAXSPEED).val.u;
    return 1;
}

int FCPCA_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (!FCPCA_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    // The run request starts cleared; the valve keeps the method's side.
    P(dev, FCPCA_T_REGB).val.u = P(dev, FCPCA_VALVE).val.u == 1 ? kDescending : 0;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int FCPCA_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int FCPCA_Action(DeviceContext*, int) { return 0; }

int FCPCA_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] |= COM_BaudToMask(115200);
    DRV_SetDevice(dev, DEVT_OTHER, 0x0000FF, 100, 300, 500);
    if (const int r = DRV_BuildParams(dev, kParams, FCPCA_PARAM_COUNT)) return r;
    if (const int r = DRV_BuildActions(dev, kActions, 1)) return r;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = FCPCA_Info;
    ops.OpIdentify = FCPCA_Identify;
    ops.OpValidate = FCPCA_Validate;
    ops.OpInit = FCPCA_Init;
    ops.OpDeinit = FCPCA_Deinit;
    ops.OpAction = FCPCA_Action;
    ops.OpRead = FCPCA_Read;
    ops.OpWrite = FCPCA_Write;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = FCPCA_ParamPageProc;
    ops.OpPanel = FCPCA_PanelProc;
#endif
    return 0;
}
