// The rCPC, iCPC and LabCPC systems. The model and its optional units are
// found by probing the slave addresses; every status sweep reads all units
// and watches the two conditions that harm the column: a rotor turning
// without the pump for a minute (the liquid heats up), and a pressure above
// the method's limit.
#include "drivers/fluidics/icpc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/fluidics/modbus_master.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"ICPC", .version = L"1.7", .title = L"CPC system",
                              .description = L"CPC system. Supported models: rCPC, iCPC, LabCPC.",
                              .maker = L"RotaChrom", .typeMask = DEVT_OTHER};
constexpr DRV_Link kLink = {
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 500,
    .terminator = 10,
    .logStyle = COMLOG_HEX,
    .serial = {.baud = 19200, .parity = 2 /* even */},
    .tcp = {.host = L"192.168.1.254", .port = 10001, .connectTimeout = 3500}};

// Slave addresses.
constexpr uint8_t kRCpcRotor = 1;
constexpr uint8_t kICpcRotor = 2;
// Only the iCPC has this drive. Identification therefore accepts an iCPC only when both its rotor
// address and this one answer.
constexpr uint8_t kPumpDrive = 3;
constexpr uint8_t kTransmitter = 4;
constexpr uint8_t kController = 5;
constexpr uint8_t kLabCpcRotor = 6;

// Registers of the drives.
constexpr uint16_t kScale = 0x0005;
constexpr uint16_t kSetup = 0x0200;
constexpr uint16_t kCommand = 0x2000;
constexpr uint16_t kFrequency = 0x2001;
constexpr uint16_t kSpecial = 0x2002;
// First of the four consecutive status registers a sweep reads from a drive: fault and warning
// bytes, state bits, set frequency, output frequency. TakeDrive depends on exactly this order.
constexpr uint16_t kDriveStatus = 0x2100;
constexpr uint16_t kRun = 18;
constexpr uint16_t kStop = 1;
// Registers of the transmitter and the controller.
constexpr uint16_t kPressureValues = 17;
constexpr uint16_t kPressureUnit = 22;
constexpr uint16_t kTransmitterId = 32;
// The first identification register must hold this value before the unit at the transmitter's
// address counts as the pressure sensor; an answer alone is not enough.
constexpr uint16_t kTransmitterMark = 0x00BC;
constexpr uint16_t kControllerId = 4001;
// The sweep reads six registers from here and uses two of them: the measured temperature at 4003 +
// 3 = 4006 and the setpoint at 4003 + 5 = 4008. The setpoint is written elsewhere, at
// kControllerSetpoint.
constexpr uint16_t kControllerValues = 4003;
constexpr uint16_t kControllerInfo = 4014;
constexpr uint16_t kControllerRun = 4027;
constexpr uint16_t kControllerSetpoint = 4084;

const wchar_t kStateTexts[] = L"Don't change\0Run\0Stop\0";
// Indexed by the low two bits of a drive's state register, so the order is fixed by the hardware:
// 0 stopped, 1 stopping, 2 starting, 3 running.
const wchar_t kDriveStates[] = L"Stopped\0Stopping\0Starting\0Running\0";
constexpr uint32_t kSwitch = DPF_PROGRAM | DPF_INITREAD;
constexpr uint32_t kSetPoint = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN |
                               DPF_HASMAX | DPF_MAKEDECIMALS(1);
constexpr uint32_t kSignal = DPF_RECORDED | DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;
constexpr uint32_t kSignal1 = kSignal | DPF_MAKEDECIMALS(1);
constexpr uint32_t kStateList = DPF_ADJUSTABLE;
constexpr uint32_t kUnitTextBytes = 32 * sizeof(wchar_t);
// The block is larger than what is used: StateBlock touches only the first 16 bytes, and State()
// refuses a block shorter than that.
constexpr uint32_t kStateBlockBytes = 48;

// A row's position is its record number, so the empty rows are placeholders that keep later
// numbers in place; removing one would shift every record after it, along with the literal numbers
// in kSweepRecords and ICPC_Read. In the "Temp. input" texts a terminator in front of a digit is
// spelled \000, because \0 followed by 4 would be read as the single octal character \04 and merge
// two entries.
const DRV_ParamRow kParams[ICPC_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = L"rCPC\0iCPC\0LabCPC\0",
     .value = ICPC_ICPC},
    {.name = L"Rotation", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Speed", .quantity = L"frequency", .unit = L"RPM", .flags = kSetPoint, .type = DVT_DOUBLE,
     .value = 500, .min = 150, .max = 1500},
    {.name = L"Pump", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Flow", .quantity = L"flow", .unit = L"l/min", .flags = kSetPoint | DPF_NOUNITCONV,
     .type = DVT_DOUBLE, .value = 1.0, .min = 0.1, .max = 6.0},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"bar",
     .flags = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .value = 10.0,
     .min = 0.1, .max = 100.0},
    {.name = L"Temp. control", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kSetPoint,
     .type = DVT_DOUBLE, .value = 25.0, .min = 20.0, .max = 50.0},
    {},
    {},
    {.name = L"Rotor status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT,
     .style = 1, .texts = kDriveStates},
    {.name = L"Pump status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT,
     .style = 1, .texts = kDriveStates},
    {.name = L"Temp. status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT,
     .style = 1, .texts = L"Stopped\0Running\0"},
    {.name = L"Rotor error", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Pump error", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {},
    {.name = L"Actual speed", .quantity = L"frequency", .unit = L"RPM", .flags = kSignal1, .type = DVT_DOUBLE},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"l/min", .flags = kSignal1 | DPF_NOUNITCONV,
     .type = DVT_DOUBLE},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"bar", .flags = kSignal | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kSignal1, .type = DVT_DOUBLE},
    {.name = L"Pres. temper", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kSignal1,
     .type = DVT_DOUBLE},
    {.name = L"Rotor freq.", .quantity = L"frequency", .unit = L"Hz", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Pump freq.", .quantity = L"frequency", .unit = L"Hz", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Rotor warning", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Pump warning", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {},
    {},
    {},
    {},
    {},
    {},
    {.name = L"Initial rotor state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"Final rotor state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"Initial pump state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"Final pump state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"Initial temp. state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"Final temp. state", .flags = kStateList, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {},
    {},
    {},
    {.name = L"Options", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_BITS,
     .texts = L"Pressure sensor\0Therm. controller\0"},
    {.name = L"Rotor coef.", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
    {.name = L"Pump coef.", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE},
    {.name = L"Sensor press. unit", .flags = DPF_RECORDED, .type = DVT_TEXT, .texts = L"bar",
     .textBytes = kUnitTextBytes},
    {.name = L"Temp. unit", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT,
     .texts = L"\u00B0C\0\u00B0F\0PU\0"},
    {.name = L"Temp. input", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT,
     .texts = L"Pt100\0Pt1000\0TC J\0TC T\0TC K\0TC S\0TC R\0TC B\0TC E\0TC N\0TC L\0"
              L"0-20mA\0004-20mA\0000-5V\0000-10V\0"},
    {.name = L"t_all", .type = DVT_BLOB, .textBytes = kStateBlockBytes},
};
const wchar_t* const kActions[] = {L"Reset", L"External fault"};

// The records one status sweep refreshes, in the order it stamps them.
constexpr int kSweepRecords[] = {10, 11, 13, 14, 1, 2, 21, 16, 23, 3, 4, 22, 17, 24, 18, 20, 6, 7, 12, 19};

// No bounds or null check here: every entry point has to pass HasRecords before it, or a helper it
// calls, indexes a record.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
bool HasRecords(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= ICPC_PARAM_COUNT; }

// A preparation copies these settings' presets on its own thread while the
// writes it posted run on the request worker: read through the kit's peek.
uint32_t Model(DeviceContext* dev) { return DRV_PeekWord(&P(dev, ICPC_MODEL)); }
uint32_t Options(DeviceContext* dev) { return DRV_PeekWord(&P(dev, ICPC_OPTIONS)); }
// The option bits alone never decide: these three tests also look at the model, so an option left
// set for a model that cannot have the unit causes no bus traffic. A LabCPC, for example, has no
// controller even with the controller bit set, and only an iCPC can have the pressure sensor.
bool WithPump(DeviceContext* dev) { return Model(dev) == ICPC_ICPC; }
bool WithPressure(DeviceContext* dev) { return WithPump(dev) && (Options(dev) & ICPC_OPT_PRESSURE); }
bool WithThermo(DeviceContext* dev) { return Model(dev) != ICPC_LABCPC && (Options(dev) & ICPC_OPT_THERMO); }

// A model number outside the list falls back to the rCPC address, so callers always get a usable
// slave address.
uint8_t RotorAddress(uint32_t model) {
    switch (model) {
        case ICPC_ICPC: return kICpcRotor;
        case ICPC_LABCPC: return kLabCpcRotor;
        default: return kRCpcRotor;
    }
}

// The internal block: the pump state a pause saved, and the rotor watch.
struct StateBlock {
    // Points into the blob of the "t_all" record and owns nothing. Layout: the saved pump state in
    // bytes 0 to 3, the rotor watch's time as a double in bytes 8 to 15. The accessors copy with
    // memcpy because the bytes are a raw buffer, with no typed object to point at. The accessors
    // don't test for null, so check the block through its bool conversion first.
    unsigned char* bytes;
    explicit operator bool() const { return bytes != nullptr; }
    uint32_t savedPump() const {
        uint32_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    void setSavedPump(uint32_t v) { std::memcpy(bytes, &v, sizeof v); }
    double watch() const {
        double v;
        std::memcpy(&v, bytes + 8, sizeof v);
        return v;
    }
    void setWatch(double v) { std::memcpy(bytes + 8, &v, sizeof v); }
};

StateBlock State(DeviceContext* dev) {
    // Returns an empty block when the record is missing, has another type or holds fewer than 16
    // bytes, which is the end of the watch time (8 + 8).
    if (!HasRecords(dev)) return {nullptr};
    ParamRecord& rec = P(dev, ICPC_T_ALL);
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < 16) return {nullptr};
    return {static_cast<unsigned char*>(rec.val.blob.data)};
}

// A register value from a setpoint: truncated toward zero, and kept inside
// the register so that a scale of zero (a drive never identified) or a
// setpoint beyond the register sends a bound instead of an undefined word.
uint16_t ToWord(double v) {
    // Written as a negated comparison so that a NaN also ends here and becomes 0; a plain v <= 0
    // test would let it through to the cast.
    if (!(v > 0)) return 0;
    if (v >= 65535.0) return 0xFFFF;
    return static_cast<uint16_t>(v);
}

// The transmitter and the controller send two's complement values: 0xFFFF is -1, which at a tenth
// of a degree per count means -0.1, not 6553.5.
int16_t Signed(uint16_t v) { return static_cast<int16_t>(v); }

double FromFahrenheit(double f) { return (f - 32) * 5 / 9; }

// One register read, repeated once when it fails: 0 when either answered.
int Probe(DeviceContext* dev, uint8_t address, uint16_t first, uint16_t count, uint16_t* values) {
    // The repeat keeps one lost reply from making a fitted unit look absent. An address with no
    // unit behind it costs two failed reads.
    if (ICPC_ReadRegisters(dev, address, first, count, values) == 0) return 0;
    return ICPC_ReadRegisters(dev, address, first, count, values);
}

// The rotor addresses are told apart by a plausible scale, not just by an answer: 1 to 1600, which
// at 0.1 per count gives a coefficient of 0.1 to 160. Since 0 is refused, an identified rotor
// never has a zero coefficient. The value is written even when the result is false, so use it only
// after true.
bool ProbeScale(DeviceContext* dev, uint8_t address, uint16_t* value) {
    return Probe(dev, address, kScale, 1, value) == 0 && *value >= 1 && *value <= 1600;
}

}  // namespace

int ICPC_ReadTcInfo(DeviceContext* dev) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    uint16_t v[3] = {};
    const double before = CLK_NowMs();
    const int r = ICPC_ReadRegisters(dev, kController, kControllerInfo, 3, v);
    // The midpoint of the exchange is the best estimate of when the unit sampled its registers;
    // the status sweep stamps its records the same way.
    const double t = (before + CLK_NowMs()) / 2;
    for (int index : {ICPC_TEMP_UNIT, ICPC_TEMP_INPUT}) {
        DRV_PutTime(&P(dev, index), t);
        DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(r));
    }
    // On a failure the two records keep their earlier values, but carry the new time and the error
    // as their status.
    if (r == 0) {
        DRV_PutWord(&P(dev, ICPC_TEMP_UNIT), v[0]);
        DRV_PutWord(&P(dev, ICPC_TEMP_INPUT), v[1]);
    }
    return r;
}

namespace {

// The controller probe: ICPC_OPT_THERMO when one answers, 0 when none does,
// -1 when one answers but its settings cannot be read.
int ProbeController(DeviceContext* dev) {
    uint16_t id = 0;
    // Any identifier from 100 to 999 is accepted as a controller. The three outcomes matter to
    // ICPC_Identify: with 0 the system is simply one without a controller, while -1 makes the
    // whole identification fail, since temperatures could not be interpreted without the unit
    // setting.
    if (Probe(dev, kController, kControllerId, 1, &id) != 0 || id < 100 || id > 999) return 0;
    return ICPC_ReadTcInfo(dev) == 0 ? static_cast<int>(ICPC_OPT_THERMO) : -1;
}

void SetUnitText(DeviceContext* dev, uint16_t code) {
    ParamRecord& rec = P(dev, ICPC_SENSOR_UNIT);
    // The text is written in place into the record's own buffer, so its capacity in characters is
    // the byte length divided by the size of wchar_t.
    if (rec.type != DVT_TEXT || !rec.val.blob.data || rec.val.blob.len < sizeof(wchar_t)) return;
    ICPC_PressureUnitText(code, static_cast<wchar_t*>(rec.val.blob.data), rec.val.blob.len / sizeof(wchar_t));
}

void Report(DeviceContext* dev, int severity, int code, const wchar_t* text) {
    DEV_ReportError(dev, severity, code, DRV_Text(text));
}

// The four status registers of a drive into its records; a new fault is
// reported once.
struct DriveRecords {
    // Record numbers that let TakeDrive serve both drives. The two tables below are filled by
    // position, so a new field has to go into the same place in each.
    int error, warning, running, setpoint, frequency, actual, status, coefficient;
};
constexpr DriveRecords kRotorRecords = {ICPC_ROTOR_ERROR, ICPC_ROTOR_WARNING, ICPC_ROTATION, ICPC_SPEED,
                                        ICPC_ROTOR_FREQ,  ICPC_ACTUAL_SPEED,  ICPC_ROTOR_STATUS, ICPC_ROTOR_COEF};
constexpr DriveRecords kPumpRecords = {ICPC_PUMP_ERROR, ICPC_PUMP_WARNING, ICPC_PUMP,       ICPC_FLOW,
                                       ICPC_PUMP_FREQ,  ICPC_ACTUAL_FLOW,  ICPC_PUMP_STATUS, ICPC_PUMP_COEF};

// Decodes one drive's four registers. With regs[0] = 0x0208 the fault is 8 and the warning 2.
// Frequencies come in hundredths of a hertz and the coefficient turns them into RPM or l/min: 5000
// is 50.00 Hz, and with a rotor coefficient of 30 that gives 1500 RPM. The setpoint record is
// overwritten too, so it shows what the drive holds rather than what was last asked for.
void TakeDrive(DeviceContext* dev, const DriveRecords& d, const uint16_t* regs) {
    // Must be read before the record is overwritten below; it is what limits the report to a
    // change of fault. A fault that clears and comes back, or changes to another code, is reported
    // again.
    const uint32_t previousFault = P(dev, d.error).val.u;
    const uint32_t fault = regs[0] & 0xFF;
    const double coefficient = P(dev, d.coefficient).val.d;
    P(dev, d.error).val.u = fault;
    P(dev, d.warning).val.u = regs[0] >> 8;
    // Bit 1 is set in the states 2 (starting) and 3 (running), so a drive that is still slowing
    // down (1) already counts as switched off here.
    P(dev, d.running).val.u = (regs[1] >> 1) & 1;
    P(dev, d.setpoint).val.d = regs[2] * 0.01 * coefficient;
    P(dev, d.frequency).val.d = regs[3] * 0.01;
    P(dev, d.actual).val.d = P(dev, d.frequency).val.d * coefficient;
    P(dev, d.status).val.u = regs[1] & 3;
    if (fault != 0 && fault != previousFault) Report(dev, 3, static_cast<int>(fault), ICPC_FaultText(fault));
}

// Maps a choice from the state lists to a switch value: Run gives 1, anything else 0. "Don't
// change" would therefore stop the unit, so callers have to filter out ICPC_STATE_KEEP first.
int SetState(DeviceContext* dev, int (*set)(DeviceContext*, uint32_t), uint32_t state) {
    return set(dev, state == ICPC_STATE_RUN ? 1 : 0);
}

}  // namespace

// ---- Texts ---------------------------------------------------------------------------------------

const wchar_t* ICPC_FaultText(uint32_t code) {
    // Indexed directly by the code, 0 to 35, which is why code 33 keeps its "Reserved" entry:
    // without it, 34 and 35 would show the wrong texts. The sparse codes above that are handled by
    // the switch, and the gaps, such as 36 to 39, give the unknown text.
    static const wchar_t* const kFaults[] = {
        L"No fault",
        L"Over-current (oc)",
        L"Over-voltage (ov)",
        L"IGBT Overheat (oH1)",
        L"Power Board Overheat (oH2)",
        L"Overload (oL)",
        L"Overload1 (oL1)",
        L"Overload2 (oL2)",
        L"External fault (EF)",
        L"Current exceeds during accel (ocA)",
        L"Current exceeds during decel (ocd)",
        L"Current exceeds during steady (ocn)",
        L"Ground Fault (GFF)",
        L"Low voltage (Lv)",
        L"Phase-Loss (PHL)",
        L"Base Block",
        L"Auto accel/decel failure (CFA)",
        L"Software/password protection (codE)",
        L"Power Board CPU WRITE failure (cF1.0)",
        L"Power Board CPU READ failure (cF2.0)",
        L"CC, OC Hardware protection failure (HPF1)",
        L"OV Hardware protection failure (HPF2)",
        L"GFF Hardware protection failure (HPF3)",
        L"OC Hardware protection failure (HPF4)",
        L"U-phase fault (cF3.0)",
        L"V-phase fault (cF3.1)",
        L"W-phase fault (cF3.2)",
        L"DCBUS fault (cF3.3)",
        L"IGBT Overheat (cF3.4)",
        L"Power Board Overheat (cF3.5)",
        L"Control Board CPU WRITE failure (cF1.1)",
        L"Control Board CPU WRITE failure (cF2.1)",
        L"ACI signal fault (AErr)",
        L"Reserved",
        L"Motor PTC overheat protection (PtC1)",
        L"PG feedback signal fault (PGEr)",
    };
    constexpr const wchar_t* kUnknown = L"Unknown fault (ERR?)!";
    if (code < sizeof kFaults / sizeof kFaults[0]) return kFaults[code];
    switch (code) {
        case 40: return L"Communication time-out fault of control and power board (CP10)";
        case 41: return L"dEb fault (dEb)";
        case 42: return L"Abnormal Communication Loop (ACL)";
        case 66: return L"U phase output phase loss (oPHL1)";
        case 67: return L"V phase output phase loss (oPHL2)";
        case 68: return L"W phase output phase loss (oPHL3)";
        default: return kUnknown;
    }
}

const wchar_t* ICPC_WarningText(uint32_t code) {
    // These numbers are the drive's warning byte, not the code in brackets: 7, for example, is the
    // warning the drive displays as cF10.
    switch (code) {
        case 0: return L"No warning";
        case 1: return L"Communication command fault (cF01)";
        case 2: return L"Communication address fault (cF02)";
        case 3: return L"Communication data fault (cF03)";
        case 4: return L"Communication format fault (cF04)";
        case 6: return L"Motor drive is busy (cF06)";
        case 7: return L"Communication timeout (cF10)";
        case 8: return L"OL2 warning (AoL2)";
        case 9: return L"Motor auto-tuning (AUE)";
        case 11: return L"Copyinng parameter(s) fails (SE1)";
        case 12: return L"Parameter(s) copied cannot be written in (SE2)";
        case 13: return L"Motor drive PTC overheating warning (PtC2)";
        case 14: return L"Warning on abnormal PG (PGEr)";
        case 15: return L"Warning on PID abnormal feedback signal (FbE)";
        case 16: return L"Parameter(s) is/are being written into the motor drive (SAvE)";
        case 23: return L"Warning on USB card's communication timeout (PE10)";
        case 24: return L"Warning on analog input signal card (AoFF)";
        case 28: return L"Warning on output phase loss (oPHL)";
        default: return L"Unknown warning (WRN?)";
    }
}

void ICPC_PressureUnitText(uint32_t code, wchar_t* out, size_t size) {
    if (!out || size == 0) return;
    static const struct {
        uint32_t code;
        const wchar_t* text;
    } kUnits[] = {{1, L"InH2O"},  {2, L"InHg"},    {3, L"FtH2O"},  {4, L"mmH2O"},   {5, L"mmHg"},
                  {6, L"psi"},    {7, L"bar"},     {8, L"mbar"},   {9, L"g/cm^2"},  {10, L"kg/cm^2"},
                  {11, L"Pa"},    {12, L"kPa"},    {13, L"torr"},  {14, L"atm"},    {171, L"mH2O (\u00B0C)"},
                  {237, L"MPa"},  {238, L"InH2O (\u00B0C)"},       {239, L"mmH2O (\u00B0C)"}};
    for (const auto& u : kUnits) {
        if (u.code == code) {
            std::swprintf(out, size, L"%ls", u.text);
            return;
        }
    }
    // A code outside the table still yields a readable text with its number, so 99 becomes
    // "Unknown (99)".
    std::swprintf(out, size, L"Unknown (%d)", static_cast<int>(code));
}

void ICPC_ModelText(uint32_t model, uint32_t options, wchar_t* out, size_t size) {
    if (!out || size == 0) return;
    static const wchar_t* const kModels[] = {L"rCPC", L"iCPC", L"LabCPC"};
    const wchar_t* name = model < 3 ? kModels[model] : L"";
    // The units are filtered by model as in WithPressure and WithThermo, so the text never names
    // one the driver would ignore. With both option bits set, an iCPC reads "iCPC [PS+TC]", an
    // rCPC "rCPC [TC]" and a LabCPC just "LabCPC".
    const bool ps = model == ICPC_ICPC && (options & ICPC_OPT_PRESSURE);
    const bool tc = model != ICPC_LABCPC && (options & ICPC_OPT_THERMO);
    if (options == 0 || (!ps && !tc)) {
        std::swprintf(out, size, L"%ls", name);
        return;
    }
    std::swprintf(out, size, L"%ls [%ls%ls%ls]", name, ps ? L"PS" : L"", ps && tc ? L"+" : L"", tc ? L"TC" : L"");
}

// ---- Bus -------------------------------------------------------------------------------------------

int ICPC_Transact(CommLink* link, uint32_t requestLength, uint32_t replyLength, uint32_t* received) {
    return MBM_Transact(link, MBM_LINK, requestLength, replyLength, received);
}

int ICPC_ReadRegisters(DeviceContext* dev, uint8_t address, uint16_t first, uint16_t count, uint16_t* values) {
    // The null test has to come first because the call takes the address of a member of dev. The
    // same holds for the two write wrappers below.
    if (!dev) return ERROR_INVALID_HANDLE;
    return MBM_ReadRegisters(&dev->link, MBM_LINK, address, first, count, values);
}

int ICPC_WriteRegister(DeviceContext* dev, uint8_t address, uint16_t reg, uint16_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return MBM_WriteRegister(&dev->link, MBM_LINK, address, reg, value);
}

int ICPC_WriteRegisters(DeviceContext* dev, uint8_t address, uint16_t first, uint16_t count, const uint16_t* values) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return MBM_WriteRegisters(&dev->link, MBM_LINK, address, first, count, values);
}

// ---- Control ----------------------------------------------------------------------------------------

int ICPC_SetRotation(DeviceContext* dev, uint32_t on) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    const int r = ICPC_WriteRegister(dev, RotorAddress(Model(dev)), kCommand, on ? kRun : kStop);
    if (r) return r;
    // The record changes only after the drive has accepted the command, so a failed write leaves
    // the last known state visible and the next sweep corrects it if needed.
    P(dev, ICPC_ROTATION).val.u = on ? 1 : 0;
    // Starting the rotor restarts the watch. Otherwise the sweep would measure from an old time
    // and could stop a rotor that has only just been switched on without the pump.
    if (StateBlock st = State(dev); on && st) st.setWatch(DRV_NowMs());
    return 0;
}

int ICPC_SetSpeed(DeviceContext* dev, double rpm) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    const double coefficient = P(dev, ICPC_ROTOR_COEF).val.d;
    // Inverse of the scaling in TakeDrive. For 500 RPM and a coefficient of 30, 500 * 100 / 30 =
    // 1666.67 is sent as 1666 (16.66 Hz), and the next sweep reads that back as 499.8 RPM. Without
    // a positive coefficient no frequency can be computed, and 0 is sent.
    const uint16_t word = coefficient > 0 ? ToWord(std::trunc(rpm * 100 / coefficient)) : 0;
    const int r = ICPC_WriteRegister(dev, RotorAddress(Model(dev)), kFrequency, word);
    if (r == 0) P(dev, ICPC_SPEED).val.d = rpm;
    return r;
}

int ICPC_SetPump(DeviceContext* dev, uint32_t on) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    // A model without a pump reports success here, so methods and callers need no model test of
    // their own; nothing is sent and no record changes.
    if (!WithPump(dev)) return 0;
    const int r = ICPC_WriteRegister(dev, kPumpDrive, kCommand, on ? kRun : kStop);
    if (r == 0) P(dev, ICPC_PUMP).val.u = on ? 1 : 0;
    return r;
}

int ICPC_SetFlow(DeviceContext* dev, double flow) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    if (!WithPump(dev)) return 0;
    const double coefficient = P(dev, ICPC_PUMP_COEF).val.d;
    // Same scaling as for the rotor, with the pump's coefficient in l/min per hertz. At 0.05, a
    // flow of 1.5 l/min gives 1.5 * 100 / 0.05 = 3000, or 30.00 Hz.
    const uint16_t word = coefficient > 0 ? ToWord(std::trunc(flow * 100 / coefficient)) : 0;
    const int r = ICPC_WriteRegister(dev, kPumpDrive, kFrequency, word);
    if (r == 0) P(dev, ICPC_FLOW).val.d = flow;
    return r;
}

int ICPC_SetTempControl(DeviceContext* dev, uint32_t on) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    if (!WithThermo(dev)) return 0;
    const int r = ICPC_WriteRegister(dev, kController, kControllerRun, on ? 1 : 0);
    if (r == 0) P(dev, ICPC_TEMP_CONTROL).val.u = on ? 1 : 0;
    return r;
}

int ICPC_SetTemperature(DeviceContext* dev, double celsius) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    if (!WithThermo(dev)) return 0;
    double sent = celsius;
    double stored = celsius;
    if (P(dev, ICPC_TEMP_UNIT).val.u != 0) {
        sent = celsius * 9 / 5 + 32;
        stored = FromFahrenheit(sent);
    }
    // Half away from zero, then the register's signed 16 bits.
    const long tenths = std::lround(sent * 10);
    const auto word = static_cast<uint16_t>(static_cast<int16_t>(tenths));
    const int r = ICPC_WriteRegister(dev, kController, kControllerSetpoint, word);
    if (r == 0) P(dev, ICPC_TEMPERATURE).val.d = stored;
    return r;
}

// ---- Status sweep ------------------------------------------------------------------------------------

int ICPC_PollStatus(DeviceContext* dev, uint32_t* rotorStatus, double* time) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    StateBlock st = State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    // Shared by all the reads of the sweep and sized for the longest, the controller's six
    // registers. Each read overwrites the one before, so its values have to be stored before the
    // next.
    uint16_t regs[6] = {};
    const double before = CLK_NowMs();
    // The rotor is read first and decides the rest: if it does not answer, the other units are not
    // asked, and the records keep their old values with the error as their status.
    int result = ICPC_ReadRegisters(dev, RotorAddress(Model(dev)), kDriveStatus, 4, regs);
    const double t = (before + CLK_NowMs()) / 2;
    if (result == 0) {
        // Taken before TakeDrive overwrites the record, so that a rotor started outside this
        // driver, at its own panel for example, also begins with a fresh watch time.
        const uint32_t wasRunning = P(dev, ICPC_ROTATION).val.u;
        TakeDrive(dev, kRotorRecords, regs);
        if (!wasRunning && P(dev, ICPC_ROTATION).val.u) st.setWatch(DRV_NowMs());

        if (WithPump(dev)) {
            // The pump's result replaces the rotor's. If the pump drive does not answer, the
            // sensor and the controller are skipped and every swept record gets the error, the
            // rotor's fresh values included.
            result = ICPC_ReadRegisters(dev, kPumpDrive, kDriveStatus, 4, regs);
            if (result == 0) {
                TakeDrive(dev, kPumpRecords, regs);
                if (P(dev, ICPC_ROTATION).val.u) {
                    if (P(dev, ICPC_PUMP).val.u) {
                        // As long as the pump runs, each sweep moves the watch time forward, so
                        // the time measured below counts from the last sweep that saw both
                        // running.
                        st.setWatch(DRV_NowMs());
                    } else if (DRV_NowMs() - st.watch() > DRV_Ms(ICPC_ROTOR_WATCH_MS)) {
                        // The watch time is left alone here. If the stop command fails, the
                        // rotation record stays set and the next sweep that still finds the rotor
                        // turning without the pump tries again.
                        ICPC_SetRotation(dev, 0);
                        Report(dev, 3, ICPC_CODE_ROTOR_TIMEOUT, L"Rotor timeout!");
                    }
                }
            }
        } else {
            // Zeros make sure that a model without a pump shows no readings left from an earlier
            // model. The coefficient is not touched.
            for (int index : {ICPC_PUMP_ERROR, ICPC_PUMP, ICPC_PUMP_WARNING}) DRV_PutWord(&P(dev, index), 0);
            for (int index : {ICPC_PUMP_FREQ, ICPC_ACTUAL_FLOW}) DRV_PutValue(&P(dev, index), 0);
        }

        if (result == 0 && WithPressure(dev)) {
            // The three registers hold the pressure first and the transmitter's temperature last,
            // both signed and in hundredths: 1001 is 10.01 bar. A failure here does not change the
            // sweep's result.
            if (ICPC_ReadRegisters(dev, kTransmitter, kPressureValues, 3, regs) == 0) {
                DRV_PutValue(&P(dev, ICPC_PRESSURE), Signed(regs[0]) * 0.01);
                DRV_PutValue(&P(dev, ICPC_PRES_TEMPER), Signed(regs[2]) * 0.01);
            }
            // The comparison is strict, so with a limit of 10.0 bar a reading of 10.00 goes on and
            // 10.01 stops the pump. Once the stop is accepted the pump record is 0, which keeps
            // the next sweeps from reporting the same event again.
            if (P(dev, ICPC_PUMP).val.u == 1 && P(dev, ICPC_PRESSURE).val.d > P(dev, ICPC_HIGH_LIMIT).val.d) {
                ICPC_SetPump(dev, 0);
                Report(dev, 4, ICPC_CODE_PRESSURE, L"Pressure over high limit!");
            }
        }

        if (result == 0) {
            if (WithThermo(dev)) {
                // Read once so that setpoint and measured value are converted alike. The unit
                // comes from ICPC_ReadTcInfo during identification, not from the sweep.
                const bool fahrenheit = P(dev, ICPC_TEMP_UNIT).val.u != 0;
                if (ICPC_ReadRegisters(dev, kController, kControllerValues, 6, regs) == 0) {
                    double setpoint = Signed(regs[5]) * 0.1;
                    double measured = Signed(regs[3]) * 0.1;
                    if (fahrenheit) {
                        setpoint = FromFahrenheit(setpoint);
                        measured = FromFahrenheit(measured);
                    }
                    DRV_PutValue(&P(dev, ICPC_TEMPERATURE), setpoint);
                    DRV_PutValue(&P(dev, ICPC_TEMP_MEASURED), measured);
                }
                uint16_t run = 0;
                // The run state is a separate read from the temperatures, so either can fail
                // without losing the other, and neither affects the result of the sweep.
                if (ICPC_ReadRegisters(dev, kController, kControllerRun, 1, &run) == 0) {
                    DRV_PutWord(&P(dev, ICPC_TEMP_STATUS), run);
                    DRV_PutWord(&P(dev, ICPC_TEMP_CONTROL), run ? 1 : 0);
                }
            } else {
                for (int index : {ICPC_TEMP_STATUS, ICPC_TEMP_CONTROL}) DRV_PutWord(&P(dev, index), 0);
                for (int index : {ICPC_TEMPERATURE, ICPC_TEMP_MEASURED}) DRV_PutValue(&P(dev, index), 0);
            }
        }
    }
    // All the records get the same time, that of the rotor read, even though the other units were
    // read slightly later. One result covers them all, so a reader can treat the sweep as a single
    // sample.
    for (int index : kSweepRecords) {
        DRV_PutTime(&P(dev, index), t);
        DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(result));
    }
    // Also filled in after a failed read, with the last status stored; check the return value
    // before using it.
    if (rotorStatus) *rotorStatus = P(dev, ICPC_ROTOR_STATUS).val.u;
    if (time) *time = t;
    return result;
}

// ---- Operations -----------------------------------------------------------------------------------------

int ICPC_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int ICPC_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*CPC*|*NVCM*", 1, "WEXAR7");
}

int ICPC_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int ICPC_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int ICPC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    uint16_t v = 0;
    int found = -1;
    int options = 0;
    // The order settles the model: the rCPC's address is tried first, then the LabCPC's, then the
    // iCPC's, and the first rotor with a plausible scale wins. A coefficient is the scale times
    // 0.1, so 300 gives 30 RPM per hertz.
    if (ProbeScale(dev, kRCpcRotor, &v)) {
        found = ICPC_RCPC;
        P(dev, ICPC_ROTOR_COEF).val.d = v * 0.1;
        options = ProbeController(dev);
    } else if (ProbeScale(dev, kLabCpcRotor, &v)) {
        found = ICPC_LABCPC;
        P(dev, ICPC_ROTOR_COEF).val.d = v * 0.1;
    } else if (ProbeScale(dev, kICpcRotor, &v)) {
        // Kept aside because the pump probe reuses v. The rotor's coefficient is stored only once
        // the pump has answered as well, since without it this is not taken for an iCPC.
        const double rotor = v * 0.1;
        if (Probe(dev, kPumpDrive, kScale, 1, &v) == 0) {
            found = ICPC_ICPC;
            P(dev, ICPC_ROTOR_COEF).val.d = rotor;
            // The pump's scale counts in thousandths where the rotor's counts in tenths: 50 gives
            // 0.05 l/min per hertz.
            P(dev, ICPC_PUMP_COEF).val.d = v * 0.001;
            uint16_t id[3] = {};
            if (Probe(dev, kTransmitter, kTransmitterId, 3, id) == 0 && id[0] == kTransmitterMark) {
                uint16_t unit = 0;
                // The unit text is only informative. A failure to read it leaves the old text, and
                // the sensor still counts as present.
                if (ICPC_ReadRegisters(dev, kTransmitter, kPressureUnit, 1, &unit) == 0) SetUnitText(dev, unit);
                options = ICPC_OPT_PRESSURE;
            }
            const int thermo = ProbeController(dev);
            // The -1 must not be combined with the pressure bit: all its bits are set, so it would
            // hide the failure among options. It is passed on as it is and tested below.
            options = thermo < 0 ? -1 : options | thermo;
        }
    }
    // Returns 0 for "nothing found" and 1 for success, the reverse of the error codes used
    // elsewhere in this driver. Model and options stay unchanged on this path.
    if (found < 0 || options < 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    P(dev, ICPC_MODEL).val.u = static_cast<uint32_t>(found);
    P(dev, ICPC_OPTIONS).val.u = static_cast<uint32_t>(options);
    wchar_t text[32];
    ICPC_ModelText(static_cast<uint32_t>(found), static_cast<uint32_t>(options), text, 32);
    // The model texts are plain ASCII.
    char narrow[32];
    size_t i = 0;
    for (; i + 1 < sizeof narrow && text[i]; ++i) narrow[i] = static_cast<char>(text[i] & 0x7F);
    narrow[i] = 0;
    const char* const fields[4] = {narrow, "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int ICPC_Validate(DeviceContext* dev, int index) {
    // Only index -1, the check of the whole table, adapts the records; a change of a single one is
    // accepted without further work.
    if (index != -1 || !HasRecords(dev)) return 1;
    // Adds or removes just the given bits and leaves a record's other flags alone, so repeating
    // the validation, or changing the model back and forth, always ends in the right state.
    const auto set = [dev](int record, uint32_t bits, bool on) {
        uint32_t& flags = P(dev, record).flags;
        flags = on ? (flags | bits) : (flags & ~bits);
    };
    const bool pump = WithPump(dev);
    const bool thermo = WithThermo(dev);
    set(ICPC_PUMP, DPF_PROGRAM, pump);
    set(ICPC_FLOW, DPF_PROGRAM | DPF_INITWRITE, pump);
    set(ICPC_ACTUAL_FLOW, DPF_SIGNAL, pump);
    set(ICPC_PRESSURE, DPF_SIGNAL, WithPressure(dev));
    set(ICPC_TEMP_CONTROL, DPF_PROGRAM, thermo);
    set(ICPC_TEMPERATURE, DPF_PROGRAM | DPF_INITWRITE, thermo);
    // The transmitter's temperature is read with the pressure, so its
    // signal goes with the pressure sensor.
    set(ICPC_PRES_TEMPER, DPF_SIGNAL, WithPressure(dev));
    // The LabCPC's rotor works in a higher range, 500 to 3000 RPM, than the 150 to 1500 in the
    // table. Both branches write the limits, so a change back to another model restores them.
    const bool lab = Model(dev) == ICPC_LABCPC;
    P(dev, ICPC_SPEED).min.d = lab ? 500 : 150;
    P(dev, ICPC_SPEED).max.d = lab ? 3000 : 1500;
    return 1;
}

int ICPC_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // ICPC_Identify overwrites both records with what it finds. The method's values are saved
    // first, to be compared with the findings and to be put back if the initialization is refused.
    const uint32_t methodModel = Model(dev);
    const uint32_t methodOptions = Options(dev);
    const auto restore = [&] {
        P(dev, ICPC_MODEL).val.u = methodModel;
        P(dev, ICPC_OPTIONS).val.u = methodOptions;
    };
    if (!ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr)) {
        restore();
        return ERROR_FILE_INVALID;
    }
    // The hardware has to be the method's model and have at least the units the method uses. A
    // method without the controller runs on a system that has one, but a method that needs the
    // pressure sensor is refused when none was found.
    if (Model(dev) != methodModel || (methodOptions & ~Options(dev)) != 0) {
        restore();
        return ERROR_INVALID_PARAMETER;
    }
    // Goes back to the method's choice, so a unit that is fitted but not selected is neither read
    // nor controlled during the run.
    P(dev, ICPC_OPTIONS).val.u = methodOptions;

    const uint16_t setup[2] = {3, 3};
    int setupResult;
    if (WithPump(dev)) {
        // An iCPC has two drives, and each needs the setup in its own registers, 0x0200 and
        // 0x0201. The other models have just the rotor's drive.
        ICPC_WriteRegisters(dev, kICpcRotor, kSetup, 2, setup);
        setupResult = ICPC_WriteRegisters(dev, kPumpDrive, kSetup, 2, setup);
    } else {
        setupResult = ICPC_WriteRegisters(dev, RotorAddress(Model(dev)), kSetup, 2, setup);
    }
    bool stepped = false;
    // The states are applied in the order rotor, pump, temperature control, and the first failure
    // ends the initialization with its error, leaving the later units as they were.
    if (const uint32_t s = P(dev, ICPC_INIT_ROTOR).val.u; s != ICPC_STATE_KEEP) {
        DEV_SetProgress(70, DRV_Text(L"Setting rotor"), progress);
        if (const int r = SetState(dev, ICPC_SetRotation, s)) return r;
        stepped = true;
    }
    if (const uint32_t s = P(dev, ICPC_INIT_PUMP).val.u; WithPump(dev) && s != ICPC_STATE_KEEP) {
        DEV_SetProgress(80, DRV_Text(L"Setting pump"), progress);
        if (const int r = SetState(dev, ICPC_SetPump, s)) return r;
        stepped = true;
    }
    if (const uint32_t s = P(dev, ICPC_INIT_TEMP).val.u; WithThermo(dev) && s != ICPC_STATE_KEEP) {
        DEV_SetProgress(90, DRV_Text(L"Setting temp. control"), progress);
        if (const int r = SetState(dev, ICPC_SetTempControl, s)) return r;
        stepped = true;
    }
    if (!stepped && setupResult != 0) return 0;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int ICPC_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (const uint32_t s = P(dev, ICPC_FINAL_ROTOR).val.u; s != ICPC_STATE_KEEP) {
        DEV_SetProgress(70, DRV_Text(L"Setting rotor"), progress);
        if (const int r = SetState(dev, ICPC_SetRotation, s)) return r;
    }
    // A LabCPC has neither a pump nor a controller, so only its rotor has a final state. As in
    // ICPC_Init, the first write that fails ends the sequence.
    if (Model(dev) != ICPC_LABCPC) {
        if (const uint32_t s = P(dev, ICPC_FINAL_PUMP).val.u; WithPump(dev) && s != ICPC_STATE_KEEP) {
            DEV_SetProgress(80, DRV_Text(L"Setting pump"), progress);
            if (const int r = SetState(dev, ICPC_SetPump, s)) return r;
        }
        if (const uint32_t s = P(dev, ICPC_FINAL_TEMP).val.u; (Options(dev) & ICPC_OPT_THERMO) && s != ICPC_STATE_KEEP) {
            DEV_SetProgress(90, DRV_Text(L"Setting temp. control"), progress);
            if (const int r = SetState(dev, ICPC_SetTempControl, s)) return r;
        }
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int ICPC_Action(DeviceContext* dev, int index) {
    if (!HasRecords(dev) || !dev->actions || dev->actionCount < 2) return 0;
    switch (index & 0xFFFF) {
        case 0: {
            if (!WithPump(dev)) return ICPC_WriteRegister(dev, RotorAddress(Model(dev)), kSpecial, 2);
            // Both drives are reset even if the first write fails. The larger of the two results
            // is returned, compared as unsigned, so any error wins over a success: 0 and 121 give
            // 121.
            const auto rotor = static_cast<uint32_t>(ICPC_WriteRegister(dev, kICpcRotor, kSpecial, 2));
            const auto pump = static_cast<uint32_t>(ICPC_WriteRegister(dev, kPumpDrive, kSpecial, 2));
            return static_cast<int>(rotor > pump ? rotor : pump);
        }
        case 1: return ICPC_WriteRegister(dev, RotorAddress(Model(dev)), kSpecial, 1);
        default: return 0;
    }
}

int ICPC_Read(DeviceContext* dev, int index) {
    if (!HasRecords(dev)) return 1;
    switch (index & 0xFFFF) {
        // The same numbers as in kSweepRecords. Reading any of them runs a whole sweep and
        // refreshes all, so a record added to one list has to be added to the other.
        case 1: case 2: case 3: case 4: case 6: case 7: case 10: case 11: case 12: case 13: case 14:
        case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24:
            return ICPC_PollStatus(dev, nullptr, nullptr);
        default: return 1;
    }
}

int ICPC_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasRecords(dev) || !value) return 1;
    // Switches arrive as integers and setpoints as doubles in the same value, so the record number
    // decides which member is meant. For a switch only the low 16 bits count.
    const uint32_t word = value->u & 0xFFFF;
    switch (index & 0xFFFF) {
        case ICPC_ROTATION: return ICPC_SetRotation(dev, word);
        case ICPC_SPEED: return ICPC_SetSpeed(dev, value->d);
        case ICPC_PUMP: return ICPC_SetPump(dev, word);
        case ICPC_FLOW: return ICPC_SetFlow(dev, value->d);
        case ICPC_TEMP_CONTROL: return ICPC_SetTempControl(dev, word);
        case ICPC_TEMPERATURE: return ICPC_SetTemperature(dev, value->d);
        default: return 1;
    }
}

int ICPC_CriticalStop(DeviceContext* dev, uint32_t) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    // Stops the flow and with it the source of pressure, but leaves the rotor turning. If the pump
    // stays off, the rotor watch in ICPC_PollStatus stops the rotor later.
    return WithPump(dev) ? ICPC_SetPump(dev, 0) : 0;
}

int ICPC_Pause(DeviceContext* dev, uint32_t resume) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    if (!WithPump(dev)) return 0;
    StateBlock st = State(dev);
    if (!st) return 0;
    if (resume == 0) {
        // Saved before the stop, because ICPC_SetPump clears the very record it is taken from. On
        // resuming, the pump starts only if it was running at the pause; the flow setpoint is not
        // touched in between.
        st.setSavedPump(P(dev, ICPC_PUMP).val.u);
        return ICPC_SetPump(dev, 0);
    }
    return st.savedPump() ? ICPC_SetPump(dev, 1) : 0;
}

int ICPC_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time, DataQueue** queue) {
    if (!HasRecords(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t ch = channel & 0xFFFF;
    int index;
    switch (ch) {
        case 1: index = ICPC_ACTUAL_FLOW; break;
        case 2: index = ICPC_PRESSURE; break;
        case 3: index = ICPC_TEMP_MEASURED; break;
        case 4: index = ICPC_PRES_TEMPER; break;
        default: index = ICPC_ACTUAL_SPEED; break;
    }
    // The framework numbers only the signals the validation left on: an
    // rCPC's temperature is its second signal, not the flow it has no pump
    // for. The fixed numbering holds where the table does not say.
    if (dev->signals && ch < dev->signalCount) {
        // Example: on an rCPC with a controller, channel 1 is the measured temperature, and the
        // switch above would have chosen the flow. An entry outside the range from "Actual speed"
        // to "Pres. temper" is ignored, and the fixed choice stays.
        const int pidx = dev->signals[ch].pidx;
        if (pidx >= ICPC_ACTUAL_SPEED && pidx <= ICPC_PRES_TEMPER) index = pidx;
    }
    ParamRecord& rec = P(dev, index);
    int result = 0;
    // Only mode 1 adds a point to the record's queue; other modes just return the latest values.
    // The point gets the current time, while the time handed back is that of the last sweep. No
    // mode reads the bus here.
    if (mode == 1) {
        DataBlock block{};
        if (DEV_NewDataBlock(1, &block) != 0) {
            result = ERROR_INVALID_DATA;
        } else {
            block.times[0] = CLK_NowMs();
            block.values[0] = rec.val.d;
            const DataQueueUse use(&rec);
            // A block that did not get into the queue still belongs to this function and has to be
            // freed here. The error is returned, but the outputs below are filled in all the same.
            if (!use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) {
                DEV_FreeDataBlock(&block);
                result = ERROR_INVALID_DATA;
            }
        }
    }
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (queue) *queue = rec.queue;
    return result;
}

int ICPC_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    CommLink& l = dev->link;
    // The masks limit what the user may choose for the serial line; the defaults in kLink, 19200
    // baud with even parity, are among the choices. The baud mask is cleared first because the
    // loop only adds bits.
    l.allowed[0] = 0;
    for (uint32_t baud : {4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) l.allowed[0] |= COM_BaudToMask(baud);
    l.allowed[1] = COM_DataBitsToMask(8);
    l.allowed[2] = COM_ParityToMask(0) | COM_ParityToMask(1) | COM_ParityToMask(2);
    l.allowed[3] = COM_StopBitsToMask(0) | COM_StopBitsToMask(2);
    l.allowed[4] = COM_HandshakeToMask(0);
    DRV_SetDevice(dev, DEVT_OTHER, 0, 500, 500, 500);
    // The tables are built before the operations are assigned, so a failure here returns with none
    // of this driver's operations installed.
    if (const int r = DRV_BuildParams(dev, kParams, ICPC_PARAM_COUNT)) return r;
    if (const int r = DRV_BuildActions(dev, kActions, 2)) return r;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = ICPC_Info;
    ops.OpSearch = ICPC_Search;
    ops.OpOpen = ICPC_Open;
    ops.OpClose = ICPC_Close;
    ops.OpIdentify = ICPC_Identify;
    ops.OpValidate = ICPC_Validate;
    ops.OpInit = ICPC_Init;
    ops.OpDeinit = ICPC_Deinit;
    ops.OpAction = ICPC_Action;
    ops.OpRead = ICPC_Read;
    ops.OpWrite = ICPC_Write;
    ops.OpCriticalStop = ICPC_CriticalStop;
    ops.OpPause = ICPC_Pause;
    ops.OpGetSignal = ICPC_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = ICPC_ParamPageProc;
    ops.OpStartStopPage = ICPC_StartStopPageProc;
    ops.OpPanel = ICPC_PanelProc;
#endif
    return 0;
}
