// The FCPC-A centrifugal partition chromatography system: one Modbus slave
// (modbus_master.h, port dialect) with a control word, a speed setpoint and
// a status word.
#pragma once

#include <cstdint>

#include "devices/comm_link.h"
#include "devices/driver_registry.h"
#include "platform/core/winuser.h"

enum FcpcaParam {
    FCPCA_STATION = 0,
    FCPCA_ROTATION,
    FCPCA_SPEED,
    FCPCA_VALVE,
    FCPCA_ERROR,
    FCPCA_CONTROL,
    FCPCA_T_MAXSPEED,
    FCPCA_T_REGB,
    FCPCA_PARAM_COUNT
};

// Registers of the system.
enum : uint16_t {
    FCPCA_REG_CONTROL = 4,
    FCPCA_REG_SPEED = 6,
    FCPCA_REG_SERIAL = 10,
    FCPCA_REG_FIRMWARE = 11,
    FCPCA_REG_MAXSPEED = 12,
    FCPCA_REG_STATUS = 15,
};

int FCPCA_Info(DeviceContext* dev, DeviceInfo* out);
int FCPCA_Create(DeviceContext* dev, int reserved);
int FCPCA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int FCPCA_Validate(DeviceContext* dev, int index);
int FCPCA_Init(DeviceContext* dev, DeviceProgress* progress);
int FCPCA_Deinit(DeviceContext* dev, DeviceProgress* progress);
int FCPCA_Action(DeviceContext* dev, int index);
int FCPCA_Read(DeviceContext* dev, int index);
int FCPCA_Write(DeviceContext* dev, int index, const ParamValue* value);

// One register of the station: 0, 2 (another station, function or count, a
// differing echo), 23 (CRC), 6 (no port) or the port's error (1460).
int FCPCA_ReadRegister(CommLink* link, uint8_t station, uint16_t reg, uint16_t* value);
int FCPCA_WriteRegister(CommLink* link, uint8_t station, uint16_t reg, uint16_t value);
int FCPCA_ReadStatus(DeviceContext* dev);
int FCPCA_ReadSpeed(DeviceContext* dev);
int FCPCA_ReadMaxSpeed(DeviceContext* dev);
int FCPCA_ReadValve(DeviceContext* dev);
// Register 4 from the control image "t_regb".
int FCPCA_WriteControl(DeviceContext* dev);
// The English text of the panel's error readout for an error word (the
// device catalogue translates "None", "Emergency stop" and "Door open").
const wchar_t* FCPCA_ErrorText(uint32_t error);

// The writable-parameters page and the on-line panel (built with the
// user-interface layer, in ui/).
INT_PTR FCPCA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FCPCA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
