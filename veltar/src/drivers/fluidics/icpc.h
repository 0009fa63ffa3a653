// The rCPC, iCPC and LabCPC centrifugal partition chromatography systems:
// the driver is the Modbus master (modbus_master.h, link dialect) of their
// RS-485 line of motor drives, pressure transmitter and temperature
// controller, reached by serial port or through a LAN control module.
#pragma once

#include <cstdint>

#include "devices/comm_link.h"
#include "devices/driver_registry.h"
#include "platform/core/winuser.h"

struct ItemList;

enum IcpcParam {
    ICPC_MODEL = 0,
    ICPC_ROTATION = 1,
    ICPC_SPEED = 2,
    ICPC_PUMP = 3,
    ICPC_FLOW = 4,
    ICPC_HIGH_LIMIT = 5,
    ICPC_TEMP_CONTROL = 6,
    ICPC_TEMPERATURE = 7,
    ICPC_ROTOR_STATUS = 10,
    ICPC_PUMP_STATUS = 11,
    ICPC_TEMP_STATUS = 12,
    ICPC_ROTOR_ERROR = 13,
    ICPC_PUMP_ERROR = 14,
    ICPC_ACTUAL_SPEED = 16,
    ICPC_ACTUAL_FLOW = 17,
    ICPC_PRESSURE = 18,
    ICPC_TEMP_MEASURED = 19,
    ICPC_PRES_TEMPER = 20,
    ICPC_ROTOR_FREQ = 21,
    ICPC_PUMP_FREQ = 22,
    ICPC_ROTOR_WARNING = 23,
    ICPC_PUMP_WARNING = 24,
    ICPC_INIT_ROTOR = 31,
    ICPC_FINAL_ROTOR = 32,
    ICPC_INIT_PUMP = 33,
    ICPC_FINAL_PUMP = 34,
    ICPC_INIT_TEMP = 35,
    ICPC_FINAL_TEMP = 36,
    ICPC_OPTIONS = 40,
    ICPC_ROTOR_COEF = 41,
    ICPC_PUMP_COEF = 42,
    ICPC_SENSOR_UNIT = 43,
    ICPC_TEMP_UNIT = 44,
    ICPC_TEMP_INPUT = 45,
    ICPC_T_ALL = 46,
    ICPC_PARAM_COUNT = 47
};

enum IcpcModel { ICPC_RCPC = 0, ICPC_ICPC = 1, ICPC_LABCPC = 2 };
// Bits of "Options".
#define ICPC_OPT_PRESSURE 0x1u
#define ICPC_OPT_THERMO 0x2u
// States of the start-up and stop lists.
enum { ICPC_STATE_KEEP = 0, ICPC_STATE_RUN = 1, ICPC_STATE_STOP = 2 };
// What the driver reports to the station beside the drives' fault codes.
#define ICPC_CODE_PRESSURE 101
#define ICPC_CODE_ROTOR_TIMEOUT 102
// The rotor may run without the pump this long (ms on the rule clock).
#define ICPC_ROTOR_WATCH_MS 60000

int ICPC_Info(DeviceContext* dev, DeviceInfo* out);
int ICPC_Create(DeviceContext* dev, int reserved);
int ICPC_Search(DeviceContext* dev, ItemList* results);
int ICPC_Open(DeviceContext* dev);
int ICPC_Close(DeviceContext* dev);
int ICPC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int ICPC_Validate(DeviceContext* dev, int index);
int ICPC_Init(DeviceContext* dev, DeviceProgress* progress);
int ICPC_Deinit(DeviceContext* dev, DeviceProgress* progress);
int ICPC_Action(DeviceContext* dev, int index);
int ICPC_Read(DeviceContext* dev, int index);
int ICPC_Write(DeviceContext* dev, int index, const ParamValue* value);
int ICPC_CriticalStop(DeviceContext* dev, uint32_t data);
int ICPC_Pause(DeviceContext* dev, uint32_t resume);
int ICPC_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time, DataQueue** queue);

// The bus. One exchange of the request in link->txText (no retry); then
// the register functions: 0, 6, 13, 23, 87 (more than 20 registers) or the
// transport's error.
int ICPC_Transact(CommLink* link, uint32_t requestLength, uint32_t replyLength, uint32_t* received);
int ICPC_ReadRegisters(DeviceContext* dev, uint8_t address, uint16_t first, uint16_t count, uint16_t* values);
int ICPC_WriteRegister(DeviceContext* dev, uint8_t address, uint16_t reg, uint16_t value);
int ICPC_WriteRegisters(DeviceContext* dev, uint8_t address, uint16_t first, uint16_t count, const uint16_t* values);

// Display unit and input type of the temperature controller, stamped.
int ICPC_ReadTcInfo(DeviceContext* dev);
// One read of every unit; the outputs (each may be null) get "Rotor status"
// and its read time.
int ICPC_PollStatus(DeviceContext* dev, uint32_t* rotorStatus, double* time);
int ICPC_SetRotation(DeviceContext* dev, uint32_t on);
int ICPC_SetSpeed(DeviceContext* dev, double rpm);
int ICPC_SetPump(DeviceContext* dev, uint32_t on);
int ICPC_SetFlow(DeviceContext* dev, double flow);
int ICPC_SetTempControl(DeviceContext* dev, uint32_t on);
int ICPC_SetTemperature(DeviceContext* dev, double celsius);

// The drives' fault and warning texts, and the transmitter's pressure unit
// text ("Unknown (%d)" for a code not in its table) into out.
const wchar_t* ICPC_FaultText(uint32_t code);
const wchar_t* ICPC_WarningText(uint32_t code);
void ICPC_PressureUnitText(uint32_t code, wchar_t* out, size_t size);
// The model text of the identification list ("iCPC [PS+TC]").
void ICPC_ModelText(uint32_t model, uint32_t options, wchar_t* out, size_t size);

// The writable-parameters page, the start-up and stop page and the on-line
// panel (built with the user-interface layer, in ui/).
INT_PTR ICPC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ICPC_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ICPC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
