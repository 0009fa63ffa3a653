// The maker's internal digital source ("PULDO-MOSK"): a serial unit that puts
// out a programmable voltage of -20000..+20000 mV, spoken to in "#" lines
// ended by a line feed. The test device drives the same unit with the
// set-voltage command after the same identity check.
#pragma once

#include <cstddef>

#include "devices/device_context.h"

#define DSRC_SET_VOLTAGE 0
#define DSRC_PARAM_COUNT 1

// The identity query and the answer that names the unit.
#define DSRC_IDENTITY_QUERY "#DNr\n"
#define DSRC_IDENTITY "DNrPULDO_MOSK"

int DSRC_Info(DeviceContext* dev, DeviceInfo* out);
int DSRC_Create(DeviceContext* dev, int reserved);
// The "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR DSRC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DSRC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The set-voltage command of value mV with its line feed ("#VGw+01500\n"),
// sign always, zero-padded to six characters, no decimals.
void DSRC_FormatSetVoltage(double mV, char* out, size_t size);
// A voltage reply (as received, without its line feed) to the command whose
// three letters are given ("VGr", "VGw"): 0 with *mV, 1 refused ("ERR"), 2
// any other answer.
int DSRC_ParseVoltageReply(const char* reply, const char* letters, double* mV);
