// The NVDR7000 refractive-index detector: a first-generation network module
// that pushes status, signal, settings and spectrum packets once subscribed
// (the family of adet.h). Six signals (refractive index, temperature, LED
// voltage, base, two reserves), a thermostat, an LED source, a purge
// function, leakage sensors, digital inputs with trigger actions, a digital
// output with thresholds and a diagnostic scan of its sensor line.
#pragma once

#include <cstdint>

#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/module_decls.h"

enum NvdrParam {
    NVDR_MODEL = 0,
    NVDR_RATE = 4,
    NVDR_TIME_CONSTANT = 5,
    NVDR_SET_TEMP = 6,
    NVDR_POLARITY = 7,
    NVDR_LED_CURRENT = 8,
    NVDR_TOLERANCE = 9,
    NVDR_TEMP_CONTROL = 10,
    NVDR_SCAN_RANGE = ADET_SCAN_RANGE,
    NVDR_KEYLOCK = 15,
    NVDR_SOUND = 16,
    NVDR_LEAKAGE1 = 17,
    NVDR_LEAKAGE2 = 18,
    NVDR_BRIGHTNESS = 19,
    NVDR_PURGE = 25,
    NVDR_AUTOZERO_INJ = 26,
    NVDR_CFG_AIN = 27,
    NVDR_CFG_DIN1 = 28,
    NVDR_CFG_DIN2 = 29,
    NVDR_CFG_DOUT = 30,
    NVDR_THRESHOLD1 = 31,
    NVDR_THRESHOLD2 = 32,
    NVDR_REF_INDEX = ADET_SIGNAL0,
    NVDR_TEMPERATURE = ADET_SIGNAL0 + 1,
    NVDR_LED_VOLTAGE = ADET_SIGNAL0 + 2,
    NVDR_TRANSMIT = 80,
    NVDR_PARAM_COUNT = 115
};

#define NVDR_PORT 10001
#define NVDR_CMD_PURGE 0x0153

int NVDR_Info(DeviceContext* dev, DeviceInfo* out);
int NVDR_Create(DeviceContext* dev, int reserved);
int NVDR_Search(DeviceContext* dev, ItemList* out);
int NVDR_Open(DeviceContext* dev);
int NVDR_Close(DeviceContext* dev);
int NVDR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// 1 unchanged, 0 when the scan range was corrected.
int NVDR_Validate(DeviceContext* dev, int index);
int NVDR_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVDR_Read(DeviceContext* dev, int index);
int NVDR_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVDR_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVDR_OpAutozero(DeviceContext* dev);

// Commands of the module (13 is returned as 1 unless said otherwise).
int NVDR_SendCommand(DeviceContext* dev, uint16_t cmd);
int NVDR_ReadLimits(DeviceContext* dev, uint32_t out[10]);
// Not mapped; 13 for a reply shorter than a board entry.
int NVDR_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]);
int NVDR_ReadMeasureSettings(DeviceContext* dev, uint32_t out[5]);
// image null: the image kept in the state.
int NVDR_WriteMeasureSettings(DeviceContext* dev, const uint8_t* image);
int NVDR_WriteDisplaySettings(DeviceContext* dev, const uint8_t* image);
int NVDR_WriteIoSettings(DeviceContext* dev, const uint8_t* image);
int NVDR_Purge(DeviceContext* dev, uint16_t value);
int NVDR_SetDigitalOutput(DeviceContext* dev, int state);
int NVDR_Autozero(DeviceContext* dev);

// One field of the measurement image; send non-zero writes the image at once.
int NVDR_SetRate(DeviceContext* dev, int send, uint32_t index);
int NVDR_SetTimeConstant(DeviceContext* dev, int send, uint32_t index);
int NVDR_SetTemperature(DeviceContext* dev, int send, double celsius);
int NVDR_SetLedCurrent(DeviceContext* dev, int send, double milliamperes);
int NVDR_SetTolerance(DeviceContext* dev, int send, double celsius);

// The signal packet (28 bytes); now < 0: the program clock now.
int NVDR_OnSignalPacket(DeviceContext* dev, const uint8_t* data, double now = -1);

const wchar_t* NVDR_ErrorText(int bit);
const wchar_t* NVDR_WarningText(int bit);
const wchar_t* NVDR_StateText(uint32_t state);

#if VELTAR_DRIVER_PAGES
INT_PTR NVDR_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDR_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The diagnostic scan window over the module's 4096 points.
INT_PTR CALLBACK NVDR_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif
