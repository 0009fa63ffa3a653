// The temperature test chamber CTS T-40/50, on a serial line (framed ASCII)
// or TCP (the same commands bare): actual temperature and set point as
// signals, running state and error as status; in the control mode it also
// switches, pauses and continues the chamber and sends the set point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

int CTST40_Info(DeviceContext* dev, DeviceInfo* info);
int CTST40_Create(DeviceContext* dev, int variant);

// The serial frame of a command text: STX, 0x81, the bytes with bit 7 set,
// the check byte, ETX. Its length (0 when it does not fit in size).
size_t CTST40_FrameCommand(const char* text, uint8_t* out, size_t size);
// The text of a framed reply of n bytes into text (NUL-terminated): 0, or 11
// (ERROR_BAD_FORMAT) for a reply shorter than 4 bytes, without STX 0x81 in
// front or ETX behind, or with a wrong check byte.
int CTST40_UnframeReply(const uint8_t* bytes, size_t n, char* text, size_t size);
// The text a reply of n bytes goes on as (NUL-terminated): framed (the
// serial line) as CTST40_UnframeReply takes it, bare (the network port) the
// bytes as they came, 11 (ERROR_BAD_FORMAT) when they do not fit. Either way
// 13 (ERROR_INVALID_DATA), text empty, when a NUL byte lies among them: the
// text would end there.
int CTST40_ReplyText(int framed, const uint8_t* bytes, size_t n, char* text, size_t size);
// The text of the reply to "A0" (either link): "A0 ", the actual
// temperature, then the set point, blank-separated, and nothing more; a reply
// of the temperature alone gives it as the set point too. Each is a number
// with its point and decimal ("025.0", "-05.0"). 0 with both; 2
// (DRV_UNEXPECTED) without "A0 " in front, without a temperature, with a
// further token, or when a token is no such number or no finite value, the
// outputs then unchanged.
int CTST40_ParseTemperatures(const char* reply, double* actual, double* setPoint);
// The text of the reply to "S": "S", the running flag ('1' running), the
// error flag ('1' an error is present), and from character 9 on the error's
// number, at least 10 characters. 0 with both (the error 0 without its
// flag); 2 (DRV_UNEXPECTED) for a reply without "S" in front, a shorter one,
// or one whose error number does not fill it to its end.
int CTST40_ParseStatus(const char* reply, uint32_t* running, uint32_t* error);

#if VELTAR_DRIVER_PAGES
INT_PTR CTST40_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CTST40_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CTST40_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
