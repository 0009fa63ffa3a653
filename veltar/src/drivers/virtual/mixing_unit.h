// The mixing unit ("KORMEL"): two multi-way valves and two digital outputs
// on the "#" line protocol, over RS232 or the maker's Ethernet module. It is
// a fraction collector (valve 2: port 1 waste, ports 2..N fractions) and,
// with "Use as autosampler" on, an autosampler whose vials are the ports 2..N
// of valve 1 (a timed injection, then an external start).
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "platform/core/winuser.h"

enum KormelParam {
    KRM_VALVE1 = 0,
    KRM_VALVE2 = 1,
    KRM_OUTPUTS = 2,
    KRM_STATUS = 3,
    KRM_MARK = 4,
    KRM_ONLINE = 5,
    KRM_MODEL = 6,
    KRM_PORTSHI = 7,
    KRM_COLLECT = 8,
    KRM_VIALPOS = 9,
    KRM_STATE = 10,
    KRM_USE_AS = 11,
    KRM_VOLUME = 12,
    KRM_FLOW = 13,
    KRM_PARAM_COUNT = 14
};

enum KormelAction { KRM_BEEP = 0, KRM_TEST = 1, KRM_ABORT = 2, KRM_INJECT = 3 };

struct KrmModel {
    uint16_t valve1Ports;
    uint16_t valve2Ports;
    uint16_t zero;
    char code[4];
    wchar_t wideCode[32];
};
#define KRM_MODEL_COUNT 5
extern const KrmModel KRM_MODELS[KRM_MODEL_COUNT];
// The reply time-out of the self test; the link's own comes back after it.
#define KRM_TEST_TIMEOUT_MS 5000

int KRM_Info(DeviceContext* dev, DeviceInfo* out);
int KRM_Create(DeviceContext* dev, int reserved);

// One "#" exchange: 0 with *data after the reply's three letters, 1 refused
// ("ERR"), 2 an unexpected reply, or the link's error.
int KRM_Command(DeviceContext* dev, const char* command, const char* letters, const char** data);
// A read's reply (as received, without its line feed) for record index: 0
// with *value, 1 refused ("ERR"), 2 not that record's answer. The port limits'
// value is the valve-1 ports plus 256 times the valve-2 ports.
int KRM_DecodeReply(int index, const char* reply, uint32_t* value);
int KRM_SetValve(DeviceContext* dev, int valve, uint32_t position);
int KRM_WriteOutputs(DeviceContext* dev, uint32_t value);
int KRM_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// Port counts of the configured model.
uint32_t KRM_Valve1Ports(const DeviceContext* dev);
uint32_t KRM_Valve2Ports(const DeviceContext* dev);
// The injection time in ms for the set volume and flow, cut toward zero.
uint32_t KRM_InjectionDelay(const DeviceContext* dev);
// The panel's text for a status word (high nibble), busy while injecting.
const wchar_t* KRM_StatusText(uint32_t status, bool injecting, wchar_t* buffer, int size);

int KRM_FcStart(DeviceContext* dev, uint32_t vial);
int KRM_FcCollect(DeviceContext* dev, uint32_t collect);
int KRM_FcNext(DeviceContext* dev);
int KRM_FcStop(DeviceContext* dev);
int KRM_AsInfo(DeviceContext* dev, void* record);
int KRM_AsState(DeviceContext* dev, void* record);
int KRM_AsInject(DeviceContext* dev, uint32_t vial);
int KRM_AsStop(DeviceContext* dev);
// Tests hold a firing injection timer here: called on the timer thread once
// the callback has taken the injection, before it uses the device. Null for
// none.
void KRM_SetInjectionHook(void (*hook)(DeviceContext* dev));
// The "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR KRM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR KRM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
