// The P6000 preparative pump on its 16-byte frames: "!", address "%02u",
// command "%03u", six data characters, a decimal checksum "%03u" and LF; the
// pump acknowledges with "#" and reports its pressure on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/device_context.h"

#define P6000_FRAME_BYTES 16
// The frame of the pump's unasked pressure reports.
#define P6000_REPORT_ADDRESS 30
#define P6000_REPORT_COMMAND 90
// A number at or past this sends a frame without data.
#define P6000_NO_DATA 1000000L

// The flow (ml/min) and pressure (MPa) a model allows; any other index
// takes the P1000's.
void P6000_ModelRange(uint32_t model, double* flow, double* pressure);

int P6000_Info(DeviceContext* dev, DeviceInfo* out);
int P6000_Create(DeviceContext* dev, int reserved);

// The frame into the link's command buffer, then its 16 bytes out; data is
// at most six characters (null: six blanks). The write's result.
int P6000_SendFrame(CommLink* link, unsigned address, unsigned command, const char* data);
// One frame or acknowledgement from the link: 1 a frame (address, command and
// the six data characters with a NUL after them in data[7]), 0 "#", 13 a
// frame that does not start with "!" or ends without LF, 23 a checksum
// mismatch, or the link's error.
int P6000_ReceiveFrame(CommLink* link, unsigned* address, unsigned* command, char* data);
// The 15 bytes after "!" read as a frame: 1, 13 or 23 as P6000_ReceiveFrame.
int P6000_CheckFrame(const uint8_t* frame, unsigned* address, unsigned* command, char* data);
// A number in a frame's field: blanks, a sign and decimal digits.
long P6000_FieldNumber(const char* field, size_t n);

// A command to the learned address and the wait for "#" (pressure reports
// taken on the way): 0, 13 another frame, 1460 no answer within 1000 ms, or a
// receive error. number >= P6000_NO_DATA sends no data.
int P6000_Command(DeviceContext* dev, unsigned command, long number);
// A query and the wait for the frame of its command: 0 with *answered set
// when it came (its number and text, text of 7 characters), 0 without an
// answer on "#", 1460, or a receive error. Outputs may be null.
int P6000_Query(DeviceContext* dev, unsigned command, long* number, char* text, bool* answered);
// A pressure report's number (0.01 MPa) into "Pressure" and, unless its
// signal is off, its data queue.
void P6000_TakeReport(DeviceContext* dev, long number);
// A report frame's six data characters: their number as P6000_TakeReport
// takes it; a field without one only marks "Pressure" failed (status 2),
// its value, time and data queue as they were.
void P6000_TakeReportField(DeviceContext* dev, const char* data);

#if VELTAR_DRIVER_PAGES
// The settings pages and the on-line panel (ui/).
INT_PTR P6000_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR P6000_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR P6000_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
