// Pressure/temperature sensors on one Modbus RTU bus: up to four subdevices
// (rows A-D of the subdevice table), each giving a pressure in MPa and a
// temperature in °C. The driver frames the reads itself (functions 03 and
// 04) and checks each reply's header and CRC-16.
#pragma once

#include <cstdint>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "platform/core/winuser.h"

enum ModbusParam {
    MODB_DELAY = 1,
    MODB_TABLE = 3,
    MODB_PRESSURE = 31,  // + row
    MODB_TEMPERATURE = 41,
    MODB_T_ALL = 81,
    MODB_PARAM_COUNT = 82
};

#define MODB_SUBDEVICES 4
#define MODB_MAX_REGS 40
// The subdevice table as the record's block: four rows of address (u32),
// type (u32), label (24 UTF-16LE units) and 16 reserved bytes, little-endian.
#define MODB_ROW_BYTES 72
#define MODB_TABLE_BYTES (MODB_ROW_BYTES * MODB_SUBDEVICES)
#define MODB_LABEL_CHARS 24
#define MODB_TYPE_DCT531 1

// The block of "t_all": what identification learnt of each subdevice.
struct ModbusState {
    wchar_t serial[MODB_SUBDEVICES][32];
    uint32_t pressureUnit[MODB_SUBDEVICES];
    uint32_t temperatureUnit[MODB_SUBDEVICES];
};

struct ModbusSubdevice {
    uint32_t address;
    uint32_t type;
    wchar_t label[MODB_LABEL_CHARS];
};

int MODB_Info(DeviceContext* dev, DeviceInfo* out);
int MODB_Create(DeviceContext* dev, int reserved);

// ---- Bus layer ---------------------------------------------------------------
// The request lies in link->txText; the reply is read into link->rxText.
// What the line held before the request is dropped (MODB_DropStale), and
// behind a failed read the line settles for a quiet span of the time-out.
int MODB_Transact(DeviceContext* dev, uint32_t requestLength, uint32_t replyLength, uint32_t* received);
// RTU frames carry no transaction number: a reply that comes after its
// request's time-out would pass for the answer to the next request of the
// same slave and function. Whatever the line holds goes, logged as "drop";
// settleMs > 0 (behind a failed exchange, whose reply may still be on its
// way): the line is listened to and dropped until it has been quiet that
// long (a unit that keeps talking is not waited out beyond four spans).
// portApi: link->handle is the port of the framework's serial open.
void MODB_DropStale(CommLink* link, bool portApi, uint32_t settleMs);
int MODB_ReadHoldingRegs(DeviceContext* dev, uint8_t slave, uint16_t first, uint16_t count, uint16_t* values);
int MODB_ReadInputRegs(DeviceContext* dev, uint8_t slave, uint16_t first, uint16_t count, uint16_t* values);
int MODB_ReadSetup(DeviceContext* dev, int subdevice);
int MODB_ReadAll(DeviceContext* dev, int subdevice);
int MODB_ReadValues(DeviceContext* dev, int subdevice);
double MODB_PressureToMPa(uint32_t unit, double value);
double MODB_TemperatureToC(uint32_t unit, double value);
uint16_t MODB_Crc16(const void* data, uint32_t length);
// The 8-byte read request (function 03 or 04).
void MODB_BuildRead(uint8_t slave, uint8_t function, uint16_t first, uint16_t count, unsigned char* out);
// Checks a reply of count registers: 0, 13 (short or another header), 23 (CRC).
int MODB_CheckReply(const unsigned char* reply, uint32_t length, uint8_t slave, uint8_t function, uint16_t count,
                    uint16_t* values);

// Rows of the subdevice table (row 0-3); false without a table.
bool MODB_GetSubdevice(const DeviceContext* dev, int row, ModbusSubdevice* out);
bool MODB_SetSubdevice(DeviceContext* dev, int row, uint32_t address, uint32_t type, const wchar_t* label);
ModbusState* MODB_State(DeviceContext* dev);

// The "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR MODB_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR MODB_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
