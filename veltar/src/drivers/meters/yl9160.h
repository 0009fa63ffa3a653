// The YL9160 diode-array detector on one TCP connection of fixed 824-byte
// little-endian frames: requests set lamps, rate, filter and the eight
// channel wavelengths; a reader thread decodes what the detector sends and
// pushes one point per absorbance channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;

int YL9160_Info(DeviceContext* dev, DeviceInfo* out);
int YL9160_Create(DeviceContext* dev, int reserved);

enum Yl9160Param {
    YL9160_DEUTERIUM = 0,
    YL9160_TUNGSTEN = 1,
    YL9160_FREQUENCY = 2,
    YL9160_RESPONSE = 3,
    YL9160_FILTER_TYPE = 4,
    YL9160_HALF_WIDTH = 5,
    YL9160_WAVELENGTH = 6,  // A..H: 6..13
    YL9160_REFERENCE = 14,
    YL9160_REF_WL = 15,
    YL9160_STATUS = 17,
    YL9160_PACKETS = 18,
    YL9160_DEUTERIUM_TIME = 19,
    YL9160_TUNGSTEN_TIME = 20,
    YL9160_SHUTTER = 21,
    YL9160_ABSORBANCE = 25,  // A..H: 25..32
    YL9160_INTENSITY = 33,   // A..H: 33..40
    YL9160_SET_D_ON = 41,
    YL9160_SET_T_ON = 42,
    YL9160_SET_D_OFF = 43,
    YL9160_SET_T_OFF = 44,
    YL9160_T_SOCKET = 45,
    YL9160_T_EVENT = 46,
    YL9160_T_THREAD = 47,
    YL9160_T_SDATA = 48,
    YL9160_PARAM_COUNT = 49,
};
enum Yl9160Action {
    YL9160_ACT_AUTOZERO,
    YL9160_ACT_RESET_ERROR,
    YL9160_ACT_SET_ERROR,
    YL9160_ACT_SHUTTER_ON,
    YL9160_ACT_SHUTTER_OFF,
    YL9160_ACT_FILTER_ON,
    YL9160_ACT_FILTER_OFF,
    YL9160_ACT_START,
    YL9160_ACT_STOP,
    YL9160_ACT_READ_ALL,
};

#define YL9160_FRAME_SIZE 824
#define YL9160_VALUES 200
#define YL9160_TOO_MANY 1003  // a frame that claims more values than it holds

// The values a reply frame carries, as decoded.
struct Yl9160Status {
    uint32_t command;
    double absorbance[8];
    double lampMinutes[2];
    double lampState[2];
    double halfWidth;
    double state;
    double responseTime;
    double filterType;
    double wavelength[8];
    double frequency;
    double reference;
    double refWavelength;
    double firmware;
};

// Decodes one 824-byte frame into status: 0, 13 (another destination, too
// few values) or YL9160_TOO_MANY.
int YL9160_ParseFrame(const uint8_t* frame, Yl9160Status* status);
// Stores what a frame decoded with result 0 reports into the records.
void YL9160_ApplyFrame(DeviceContext* dev, const Yl9160Status* status);
// The time of the next data frame: one period of the rate further, or now
// when that strays from now by a period and 120 ms.
double YL9160_NextSampleTime(double sampleTime, uint32_t frequencyIndex, double now);
// One frame as the reader thread takes it at time now: decoded, applied,
// and a data or status frame's absorbances queued at the sample time it
// advances. The decoding's result.
int YL9160_TakeFrame(DeviceContext* dev, const uint8_t* frame, double now, double* sampleTime);
// A request frame as sent: command, count and values, the two addresses.
void YL9160_BuildFrame(uint8_t* frame, uint32_t command, const float* values, uint32_t count);
// The communication page's test: a connection of its own to host:port,
// identification through it, closed again. 1 when the detector answered.
int YL9160_TestConnection(DeviceContext* dev, const wchar_t* host, uint16_t port);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
INT_PTR YL9160_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR YL9160_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR YL9160_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR YL9160_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
