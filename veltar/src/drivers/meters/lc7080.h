// The LC system controller LC-7080 (also LC-5060): it reports run events in
// short UDP text messages to port 50001; the driver acknowledges each one it
// acted on to the sender's port 50002 and turns them into the station's run
// start and stop, fraction marks and recycle marks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;

int LC7080_Info(DeviceContext* dev, DeviceInfo* out);
int LC7080_Create(DeviceContext* dev, int reserved);

enum Lc7080Param {
    LC7080_STATUS = 11,
    LC7080_RECYCLE = 13,
    LC7080_COLLECT = 14,
    LC7080_TUBE = 15,
    LC7080_T_ALL = 32,
    LC7080_PARAM_COUNT = 33,
};

#define LC7080_LISTEN_PORT 50001
#define LC7080_ACK_PORT 50002

// One message: "@" code "," ack "," sub "," value "/".
struct LC7080Message {
    int32_t code, ack, sub, value;
};

// The message at the start of bytes[0..n): 1 with its length, 0 when no
// whole message stands there ('@' in front, each field a number all of it).
int LC7080_ParseMessage(const char* bytes, size_t n, LC7080Message* out, size_t* length);
// Acts on one message at the ms time t; 1 when it was acted on (and so must
// be acknowledged), 0 when ignored.
int LC7080_HandleMessage(DeviceContext* dev, const LC7080Message* m, double t);
// The acknowledgements of every message of a datagram acted on, back to
// back, at time t; the length written into reply (at most size bytes).
size_t LC7080_HandleDatagram(DeviceContext* dev, const char* bytes, size_t n, double t, char* reply, size_t size);

// The run as the on-line configuration window reports it.
void LC7080_StartRun(DeviceContext* dev, double t);
void LC7080_EndRun(DeviceContext* dev, double t);
void LC7080_SetPaused(DeviceContext* dev, int paused);
void LC7080_UpdateStatus(DeviceContext* dev, double t);
// The tube number the controller reported last (0: home).
uint32_t LC7080_Tube(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
INT_PTR LC7080_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
