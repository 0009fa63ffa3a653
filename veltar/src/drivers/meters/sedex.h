// The SEDEX evaporative light-scattering detector: a short ASCII command
// language without a line end (every command ends with "A"), and, once
// subscribed, 12-byte data packets ten times a second on the same byte
// stream. A reader thread cuts the stream into messages, hands the waited-for
// reply to the command and turns packets into points of three signals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;

int SEDEX_Info(DeviceContext* dev, DeviceInfo* out);
int SEDEX_Create(DeviceContext* dev, int reserved);

// The records the operations, pages and panel address by index.
enum SedexParam {
    SEDEX_MODEL = 0,
    SEDEX_SAMPLE_RATE = 2,
    SEDEX_FILTER = 4,
    SEDEX_SET_TEMPERATURE = 11,
    SEDEX_OFFSET = 13,
    SEDEX_GAIN = 14,
    SEDEX_LIGHT = 21,
    SEDEX_VALVE = 22,
    SEDEX_STATUS = 31,
    SEDEX_LIGHT_TIME = 33,
    SEDEX_DEVICE_TIME = 34,
    SEDEX_SIGNAL = 41,
    SEDEX_TEMPERATURE = 42,
    SEDEX_PRESSURE = 43,
    SEDEX_TOTAL_PACKETS = 71,
    SEDEX_LOST_PACKETS = 72,
    SEDEX_FREQUENCY = 73,
    SEDEX_SYNC = 74,
    SEDEX_T_SUBS = 75,
    SEDEX_T_ALL = 80,
    SEDEX_PARAM_COUNT = 81,
};
enum SedexAction { SEDEX_ACT_AUTOZERO, SEDEX_ACT_EXIT_REMOTE, SEDEX_ACT_STANDBY, SEDEX_ACT_WAKEUP, SEDEX_ACT_TEST };

// The driver's state, the block of "t_all". The reader thread writes the
// stream's fields while the worker and the panel read them: those go
// through atomic accesses.
struct SedexState {
    void* panelWnd;
    void* pageWnd;
    double lastPacketTime;  // PC time of the last decoded packet
    double streamTime;      // PC time of the last subscription change
    uint32_t streamOn;
    double autozeroTime;
    uint32_t scanMode;  // 1 only while a device-time query waits
    uint32_t resync;    // the next packet re-anchors the time base
    uint16_t lastCounter;
    double packetTime;  // reconstructed time of the last packet
    uint32_t packets;
    uint32_t freqPackets;
    double freqTime;
};

// What the message scanner found in a run of bytes: a whole message of
// `length` bytes at `offset` with its two-character code; or found 0 with
// offset where an incomplete message begins (the length when none does).
struct SedexScan {
    int found;
    char code[2];
    size_t offset;
    size_t length;
};
void SEDEX_ScanMessage(uint32_t mode, const uint8_t* bytes, size_t length, SedexScan* out);

// One 12-byte stream packet ("ST") into the signal records and queues at the
// PC time now. The state block of the device is updated.
void SEDEX_DecodePacket(DeviceContext* dev, const uint8_t* packet, double now);

// The list index of a filter reply in ms, and the ms a list index sends.
uint32_t SEDEX_FilterIndex(int ms);
int SEDEX_FilterMs(uint32_t index);

// The name of a Status value, translated unless raw.
const wchar_t* SEDEX_StateName(uint32_t state, int raw);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
INT_PTR SEDEX_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEDEX_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
