// The ping tester: a device without an instrument that sends one ICMP echo
// request to a configured host each time it is measured and delivers the
// round-trip time (-1 on failure) with running statistics.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/sockets.h"

enum PingParam {
    PING_HOST = 1,
    PING_TIMEOUT = 4,
    PING_STATUS = 8,
    PING_TIME = 10,
    PING_MIN = 15,
    PING_MAX = 16,
    PING_AVER = 17,
    PING_LOST = 18,
    PING_TOTAL = 19,
    PING_T_ALL = 20,
    PING_PARAM_COUNT = 21
};

// The host a new device pings until the user sets another.
#define PING_DEFAULT_HOST L"1.1.1.1"
#define PING_REQUEST_SIZE 40
#define PING_DATA_SIZE 32

// The value of "t_all".
struct PingStats {
    int32_t seq;       // low 16 bits: the next sequence number
    int32_t answered;  // since the last reset
    int32_t lost;
    double sum;        // of the answered echo times, ms
    double min, max;   // -1 after a reset
};

int PING_Info(DeviceContext* dev, DeviceInfo* out);
int PING_Create(DeviceContext* dev, int reserved);
// The Communication page (the link's index and its "Test"), the
// "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR PING_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PING_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PING_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// One echo: 0 with *rtt (ms) or a negative code (-3 no socket, -4 time-outs
// not set, -7 unknown host, -10 send failed, -11 no or a short reply, -12
// not an echo reply, -13 another identifier, -14 other data).
int PING_Echo(const wchar_t* host, uint32_t timeoutMs, uint16_t seq, double* rtt);
// The 40-byte request as sent.
void PING_BuildRequest(uint16_t id, uint16_t seq, unsigned char* out);
// Checks a received datagram against the request: 0 or -11 .. -14.
int PING_CheckReply(const unsigned char* reply, int length, uint16_t id);
// Tests replace how the echo's socket is opened (null: the normal way).
typedef SOCKET (*PingSocketOpener)(uint16_t id, int* kind, uint16_t* replyId);
void PING_SetSocketOpener(PingSocketOpener opener);
