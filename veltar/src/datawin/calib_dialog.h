// The calibration protocol dialog ("Print the calibration protocol") shared
// by the oven and the two A/D converter protocols, its printed page, and the
// tools' entries. Each tool gives its table columns, row texts, clipboard
// text and printed table; the dialog, the print set-up and the page frame
// around them are common.
#pragma once

#include <cstdint>
#include <functional>

#include "datawin/calib_protocol.h"

// Messages the protocol dialog sends itself.
#define CPM_REFRESH (WM_USER + 100)   // wParam: index of the table to show
#define CPM_READBACK (WM_USER + 101)
#define CPM_COPY (WM_USER + 102)
#define CPM_PRINT (WM_USER + 103)

struct FontSpec;
struct StrBufW;

// One column of a printed table: header, width in units, and the cell text.
struct CalibPrintColumn {
    const wchar_t* header;
    double units;
};

struct CalibPage;

// What a protocol tool adds to the common dialog and page.
struct CalibTool {
    const wchar_t* deviceName;  // the page title's "Calibration Protocol of <name>"; null: the device model
    // List view columns (header, width at 96 dpi, LVCFMT_ alignment).
    int (*columns)(const CalibProtocol* p, const wchar_t** headers, int* widths, int* formats, int max);
    // The sub-item texts of one row (column 1 on; column 0 is the number).
    void (*rowTexts)(const CalibProtocol* p, const CalibSignal* s, const CalibRow* r, wchar_t texts[][64], int count);
    int (*clipboard)(const CalibProtocol* p, StrBufW* buf);
    // Printed columns (the first, "No.", included) and the cell text of column c > 0.
    int (*printColumns)(const CalibProtocol* p, CalibPrintColumn* cols, int max);
    void (*printCell)(const CalibProtocol* p, const CalibRow* r, int column, wchar_t* text, int size);
    // Extra info line after "Serial Number" (label, value) or null.
    void (*extraLine)(const CalibProtocol* p, const wchar_t** label, wchar_t* value, int size);
    void (*init)(HWND dialog, CalibProtocol* p);  // the tool's own set-up, may be null
    void (*more)(HWND dialog, CalibProtocol* p);  // "More...", may be null
    // A table layout of the tool's own in place of the frame's (from y, the
    // y below it returned), or null.
    int (*printTable)(const CalibPage& pg, int y, const CalibProtocol* p, const CalibSignal& s);
};

// The common dialog procedure; the tool comes with the protocol.
INT_PTR CalibProtocolDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const CalibTool* tool);
// Prints the protocol on one page per table (the frame's layout); deletes
// the DC. 0, 6 for missing arguments, or the system's error of a failed
// page or document step.
int CalibPrintProtocol(HWND owner, HDC dc, const uint32_t margins[4], MeasData* md, CalibProtocol* p,
                       const CalibTool* tool);

// A printed page's box in printer pixels; sx/sy turn 96-dpi sizes into pixels.
struct CalibPage {
    HDC dc;
    int dpiX, dpiY;
    int left, right, top, bottom;
    int sx(int v) const { return MulDiv(v, dpiX, 96); }
    int sy(int v) const { return MulDiv(v, dpiY, 96); }
    // The rules under the page header and above the footer.
    int headerRule() const { return top + sy(14); }
    int footerRule() const { return bottom - sy(14); }
};
// The page frame (header, maker line, total result, footer) around body,
// one page per table; body draws from y and returns the y below its content.
// Deletes the DC. 0, 6, or the error of a failed page or document step.
int CalibPrintFrame(HDC dc, const uint32_t margins[4], MeasData* md, CalibProtocol* p, const wchar_t* docName,
                    const std::function<int(uint32_t, const CalibPage&, int)>& body);
// The total result's colours (red when failed, else green) for
// WM_CTLCOLORSTATIC of its static; the brush to return.
INT_PTR CalibResultColors(HDC dc, const CalibProtocol* p);
// Puts text on the clipboard and confirms with "Data copied to the clipboard.".
void CalibCopyText(HWND owner, const wchar_t* text);
// The default printer in portrait, then the print dialog; the printer DC
// when the user confirms, else null. The records stay in the protocol until
// CalibReleasePrintSetup.
HDC CalibPrintSetup(HWND owner, CalibProtocol* p);
void CalibReleasePrintSetup(CalibProtocol* p);
// An Arial font of the 96-dpi height and weight scaled to the DC.
HFONT CalibPrintFont(HDC dc, int height, int weight);

// The tools (instance, data window, record).
int SVT_OvenCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md);
int SVT_GantroCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md);
int SVT_WezoCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md);
// "New constants": the old and the fitted constants in dialog 4002, or
// "Calibration constants are not valid for input data.". 0.
int SVT_ShowNewOvenConstants(HINSTANCE instance, HWND owner, CalibProtocol* p);
// Template 4002; the creation parameter is the text. "Copy to clipboard"
// copies the new word's eight hex digits.
INT_PTR CALLBACK SVT_ConstantsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SVT_OvenProtocolDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SVT_GantroProtocolDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SVT_WezoProtocolDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int SVT_PrintOvenProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                          MeasData* md, CalibProtocol* p);
int SVT_PrintGantroProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                            MeasData* md, CalibProtocol* p);
int SVT_PrintWezoProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                          MeasData* md, CalibProtocol* p);
// One label-and-value line of a printed protocol (colon at 160/96 inch,
// value at 170/96 inch right of x). 1.
int SVT_PrintLabelValue(HDC dc, int x, int y, const wchar_t* label, const wchar_t* value, int dpiX,
                        const FontSpec* valueFont);
