// The NVDC7000 conductivity detector: a first-generation network module that
// pushes status, signal, settings and spectrum packets once subscribed. Six
// signals, a thermostat with temperature compensation, leakage sensors,
// digital inputs with trigger actions, a digital output with thresholds and
// a diagnostic scan of its cell signal. The commands, stream and recordings
// it shares with the refractive-index detector are adet.h.
#pragma once

#include <cstdint>

#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/module_decls.h"

enum NvdcParam {
    NVDC_MODEL = 0,
    NVDC_RATE = 4,
    NVDC_TIME_CONSTANT = 5,
    NVDC_SET_TEMP = 6,
    NVDC_POLARITY = 7,
    NVDC_TOLERANCE = 8,
    NVDC_TEMP_CONTROL = 9,
    NVDC_TEMP_REF = 10,
    NVDC_TEMP_COEF = 11,
    NVDC_SCAN_RANGE = ADET_SCAN_RANGE,
    NVDC_KEYLOCK = 15,
    NVDC_SOUND = 16,
    NVDC_LEAKAGE1 = 17,
    NVDC_LEAKAGE2 = 18,
    NVDC_BRIGHTNESS = 19,
    NVDC_AUTOZERO_INJ = 26,
    NVDC_CFG_AIN = 27,
    NVDC_CFG_DIN1 = 28,
    NVDC_CFG_DIN2 = 29,
    NVDC_CFG_DOUT = 30,
    NVDC_THRESHOLD1 = 31,
    NVDC_THRESHOLD2 = 32,
    NVDC_CONDUCTIVITY = ADET_SIGNAL0,
    NVDC_TEMPERATURE = ADET_SIGNAL0 + 1,
    NVDC_TRANSMIT = 80,
    NVDC_DEVICE_TIME = 85,
    NVDC_PARAM_COUNT = 115
};

#define NVDC_PORT 10001

int NVDC_Info(DeviceContext* dev, DeviceInfo* out);
int NVDC_Create(DeviceContext* dev, int reserved);
int NVDC_Search(DeviceContext* dev, ItemList* out);
int NVDC_Open(DeviceContext* dev);
int NVDC_Close(DeviceContext* dev);
int NVDC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVDC_Validate(DeviceContext* dev, int index);
int NVDC_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVDC_Read(DeviceContext* dev, int index);
int NVDC_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVDC_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVDC_OpAutozero(DeviceContext* dev);

// Commands of the module (13 is returned as 1 unless said otherwise).
int NVDC_SendCommand(DeviceContext* dev, uint16_t cmd);
int NVDC_ReadLimits(DeviceContext* dev, uint32_t out[10]);
// Not mapped; 13 for a reply shorter than a board entry.
int NVDC_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]);
int NVDC_ReadMeasureSettings(DeviceContext* dev, uint8_t out[20]);
int NVDC_ReadTempCompSettings(DeviceContext* dev, uint8_t out[20]);
// image null: the image kept in the state.
int NVDC_WriteMeasureSettings(DeviceContext* dev, const uint8_t* image);
int NVDC_WriteTempCompSettings(DeviceContext* dev, const uint8_t* image);
int NVDC_WriteDisplaySettings(DeviceContext* dev, const uint8_t* image);
int NVDC_WriteIoSettings(DeviceContext* dev, const uint8_t* image);
int NVDC_SetDigitalOutput(DeviceContext* dev, int state);
int NVDC_Autozero(DeviceContext* dev);

// One field of an image; send non-zero writes the whole image at once.
int NVDC_SetRate(DeviceContext* dev, int send, uint32_t index);
int NVDC_SetTimeConstant(DeviceContext* dev, int send, uint32_t index);
int NVDC_SetTemperature(DeviceContext* dev, int send, double celsius);
int NVDC_SetTolerance(DeviceContext* dev, int send, double celsius);
int NVDC_SetRefTemperature(DeviceContext* dev, int send, double celsius);
int NVDC_SetTempCoefficient(DeviceContext* dev, int send, double percentPerDegree);

// The signal packet (28 bytes); now < 0: the program clock now.
int NVDC_OnSignalPacket(DeviceContext* dev, const uint8_t* data, double now = -1);

const wchar_t* NVDC_ErrorText(int bit);
const wchar_t* NVDC_WarningText(int bit);
// The module's state as the panel and the logs show it (one shared buffer
// for the unknown states).
const wchar_t* NVDC_StateText(uint32_t state);

#if VELTAR_DRIVER_PAGES
INT_PTR NVDC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The diagnostic scan window; the panel creates it with the device as parameter.
INT_PTR CALLBACK NVDC_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The scan window's context menu at a screen point ("Export scan" comes back
// as WM_COMMAND 10001).
void ADET_ScanMenu(HWND window, int x, int y);
#endif
