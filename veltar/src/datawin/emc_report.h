// The RF immunity report: an RF generator steps through frequencies while a
// device under test is recorded. One reading of the device's signal per
// frequency step, a straight line of signal over frequency, a tolerance band
// of 1.35 times the smaller residual extreme either side, four passes that
// drop the readings outside the band; "PASSED" when every step stays inside,
// "FAILED" when one lies outside, "UNSPEC" when no line can be fitted.
#pragma once

#include <cstdint>

#include "datawin/calib_protocol.h"
#include "platform/core/winuser.h"

struct StrBufW;

// Result words of the report (CalibProtocol.failed).
#define EMC_PASSED 0u
#define EMC_FAILED 1u
#define EMC_UNSPEC 2u

int SVT_FindHm8135Checked(const MeasData* md, int* generator, int16_t* generatorPlot, int n, int* other,
                          int16_t* otherPlot);
// 0 (also when not evaluable), 6, 14, 1168.
int SVT_BuildEmcReport(MeasData* md, int n, CalibProtocol* protocol);
// Least-squares line over the included rows (x frequency, y signal) and the
// residual extremes (above >= 0, below <= 0). 1, or 0 when no line.
int SVT_FitEmcLine(const CalibSignal* signal, double* slope, double* intercept, double* above, double* below);
// Flags every row outside [line + lower, line + upper] as excluded. 1, 0 for no rows.
int SVT_ExcludeOutsideBand(CalibSignal* signal, double slope, double intercept, double upper, double lower);
// "PASSED", "FAILED" or "UNSPEC".
const wchar_t* SVT_EmcResultText(uint32_t result);
// The copied text. 0, or 6 for a protocol without tables.
int SVT_EmcClipboardText(const CalibProtocol* protocol, StrBufW* buf);

// The tool: n is the data window's selected tab (-1 none). 6 without a
// record, else 0 ("Invalid input data." with source "o_HM8135" when the
// record does not fit).
int SVT_EmcReport(HINSTANCE instance, HWND dataWindow, int n, MeasData* md);
INT_PTR CALLBACK SVT_EmcReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// One page per table with the dialog's graph; deletes the DC. 0, 6, or the
// system's error of a failed page or document step.
int SVT_PrintEmcReport(HWND dialog, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                       MeasData* md, CalibProtocol* protocol);
