// The maker's internal test devices that stream unasked, DUNOK01 (4-byte
// binary samples) and DUNOK03 (10-character text frames with the device's
// millisecond counter): registry functions, records, and the decoding their
// reader threads run, which the tests, fuzz targets and benchmarks reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/driver_registry.h"

struct DataBlock;
struct DataQueue;
struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;

// ---- DUNOK01 (dunok01.cpp) -------------------------------------------------------------------
enum { DUNOK01_STATE = 0, DUNOK01_VALUE, DUNOK01_TIME_STEP, DUNOK01_T_EVENT, DUNOK01_T_THREAD, DUNOK01_PARAM_COUNT };
#define DUNOK01_SAMPLE_BYTES 4
#define DUNOK01_BUFFER 4000

int DUNOK01_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOK01_Create(DeviceContext* dev, int reserved);
int DUNOK01_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK01_Validate(DeviceContext* dev, int index);
int DUNOK01_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK01_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK01_Action(DeviceContext* dev, int index);
int DUNOK01_Read(DeviceContext* dev, int index);
int DUNOK01_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK01_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK01_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK01_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The frame check of the sample stream: a sample starts at a byte 0xE0
// (positive) or 0xE1 (negative) and is 4 bytes long.
long DUNOK01_CheckSample(const uint8_t* bytes, size_t n, void* context);
// The sample's value: the big-endian 24-bit magnitude, negated for 0xE1.
double DUNOK01_SampleValue(const uint8_t* bytes);
// One cycle's decoding of the n bytes held: the samples into block (at most
// block->count of them; null only counts), spaced by step ms, the last at
// now. The count; *keepFrom gets the offset of the bytes to carry over (a
// sample still incomplete; n when none).
uint32_t DUNOK01_TakeSamples(const uint8_t* bytes, size_t n, double step, double now, DataBlock* block,
                             size_t* keepFrom);

// ---- DUNOK03 (dunok03.cpp) -------------------------------------------------------------------
enum {
    DUNOK03_MULTIPLIER = 0,
    DUNOK03_OFFSET,
    DUNOK03_UNIT,
    DUNOK03_SIGNAL,
    DUNOK03_FREQUENCY,
    DUNOK03_COMMAND_BYTE,
    DUNOK03_T_EVENT,
    DUNOK03_T_THREAD,
    DUNOK03_PARAM_COUNT
};
#define DUNOK03_FRAME_BYTES 10
#define DUNOK03_BUFFER 30000
#define DUNOK03_RING 15

int DUNOK03_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOK03_Create(DeviceContext* dev, int reserved);
int DUNOK03_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK03_Validate(DeviceContext* dev, int index);
int DUNOK03_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK03_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK03_Action(DeviceContext* dev, int index);
int DUNOK03_Read(DeviceContext* dev, int index);
int DUNOK03_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK03_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK03_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK03_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The frame check: '#' and CR 9 bytes further make a frame of 10.
long DUNOK03_CheckFrame(const uint8_t* bytes, size_t n, void* context);
// The counter and the raw sample of a frame, each read as far as it holds
// hexadecimal digits (DUNOK03_TakeFrames takes no point of a frame whose
// eight digits are not all hexadecimal).
uint32_t DUNOK03_FrameCounter(const uint8_t* frame);
uint32_t DUNOK03_FrameRaw(const uint8_t* frame);

// What the reader keeps from cycle to cycle: the counter and rebuilt time
// of the last point, and the ring of the last cycles for the rate.
struct Dunok03Decoder {
    uint32_t lastCounter = 0;
    double lastTime = 0;
    uint32_t ringPoints[DUNOK03_RING] = {};
    double ringMs[DUNOK03_RING] = {};
    int cycles = 0;
};
// One cycle's frames of the n bytes held into block (null only counts; a
// frame with a byte among its digits that is no hexadecimal digit is none),
// scaled by multiplier and offset and timed by the device's counter, the
// last point's time rebuilt from the previous block's (pulled to now when
// 100 ms or more away). The count; *keepFrom as for DUNOK01.
uint32_t DUNOK03_TakeFrames(const uint8_t* bytes, size_t n, Dunok03Decoder& d, double multiplier, double offset,
                            double now, DataBlock* block, size_t* keepFrom);
// The cycle's points and length into the ring; the rate over it in points a
// second (0 without time).
double DUNOK03_CloseCycle(Dunok03Decoder& d, uint32_t points, double cycleMs);

// ---- DUNOK02 (dunok02.cpp) -------------------------------------------------------------------
enum {
    DUNOK02_MODEL = 0,
    DUNOK02_LAMP,
    DUNOK02_STATUS,
    DUNOK02_LIFE,
    DUNOK02_T_CONFIG,
    DUNOK02_T_EABS,
    DUNOK02_T_EINT,
    DUNOK02_T_BUFFER,
    DUNOK02_T_SCANDATA,
    DUNOK02_T_SCANSIZE,
    DUNOK02_I_LAMP,
    DUNOK02_I_MABS,
    DUNOK02_I_AZERO,
    DUNOK02_I_AZDELAY,
    DUNOK02_D_LAMP,
    DUNOK02_PARAM_COUNT
};
#define DUNOK02_SCAN_POINTS 256
#define DUNOK02_REPLY_BYTES 2048
// The scan record: request id, reply id, the point indexes, the values (both
// doubles, little-endian, unaligned) and one class byte a point.
#define DUNOK02_SCAN_INDEXES 2
#define DUNOK02_SCAN_VALUES (DUNOK02_SCAN_INDEXES + 8 * DUNOK02_SCAN_POINTS)
#define DUNOK02_SCAN_CLASSES (DUNOK02_SCAN_VALUES + 8 * DUNOK02_SCAN_POINTS)
#define DUNOK02_SCAN_BYTES (DUNOK02_SCAN_CLASSES + 2 * DUNOK02_SCAN_POINTS - 1)

int DUNOK02_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOK02_Create(DeviceContext* dev, int reserved);
int DUNOK02_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK02_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK02_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK02_Action(DeviceContext* dev, int index);
int DUNOK02_Read(DeviceContext* dev, int index);
int DUNOK02_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK02_Autozero(DeviceContext* dev);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK02_ScanParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK02_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK02_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// A scan as the reply "#SPr" carries it.
struct Dunok02Scan {
    uint32_t count = 0;
    double indexes[DUNOK02_SCAN_POINTS] = {};
    double values[DUNOK02_SCAN_POINTS] = {};
};
// The scan reply of length bytes (its line end already cut): 0 with *out
// filled, 1 the refusal "SPrERR", 2 any reply out of form (range, width,
// separators, length, checksum, or a group that is not all hexadecimal
// digits).
int DUNOK02_ParseScan(const char* reply, size_t length, Dunok02Scan* out);
// Point k of the scan record (k below "t_scansize"); false past its end.
bool DUNOK02_ScanPoint(const DeviceContext* dev, uint32_t k, double* index, double* value, uint8_t* cls);
// The device state of a status word, untranslated; null above state 8.
const wchar_t* DUNOK02_StateName(uint32_t word);
// The scan written as text: a header, then index and value a line. 0, 2
// when the file cannot be opened.
int DUNOK02_ExportScan(const wchar_t* file, uint32_t count, const double* indexes, const double* values);

// ---- DUNOK04 (dunok04.cpp) -------------------------------------------------------------------
enum {
    DUNOK04_MULTIPLIER = 0,
    DUNOK04_OFFSET = 1,
    DUNOK04_UNIT = 2,
    DUNOK04_DECIMALS = 3,
    DUNOK04_MFUNCTION = 9,
    DUNOK04_COMMAND = 11,
    DUNOK04_BUTTONS = 12,
    DUNOK04_SIGNAL_A = 14,
    DUNOK04_SIGNAL_B = 15,
    DUNOK04_SIGNAL_C = 16,
    DUNOK04_SIGNAL_D = 17,
    DUNOK04_SIGNAL_M = 18,
    DUNOK04_FREQUENCY = 19,
    DUNOK04_RESPONSE = 20,
    DUNOK04_T_EVENT = 23,
    DUNOK04_T_THREAD = 24,
    DUNOK04_PARAM_COUNT = 25
};
#define DUNOK04_SIGNALS 5
#define DUNOK04_BUFFER 19500
#define DUNOK04_BUTTON_ROWS 10
// A row of the button table, UTF-16LE as the table control keeps it: the
// name (31 characters) and the command text with its C escapes (127).
#define DUNOK04_BUTTON_NAME_BYTES 64
#define DUNOK04_BUTTON_COMMAND_BYTES 256
#define DUNOK04_BUTTON_ROW_BYTES (DUNOK04_BUTTON_NAME_BYTES + DUNOK04_BUTTON_COMMAND_BYTES)
// "Command" and the button table hold UTF-16LE texts, as the method keeps them.
// "Response" keeps this many characters of what came outside frames.
#define DUNOK04_RESPONSE_CHARS 99

int DUNOK04_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOK04_Create(DeviceContext* dev, int reserved);
int DUNOK04_Open(DeviceContext* dev);
int DUNOK04_Close(DeviceContext* dev);
int DUNOK04_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK04_Validate(DeviceContext* dev, int index);
int DUNOK04_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK04_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK04_Action(DeviceContext* dev, int index);
int DUNOK04_Read(DeviceContext* dev, int index);
int DUNOK04_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK04_Autozero(DeviceContext* dev);
int DUNOK04_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// The text "Command" holds (null empties it); the buffer grows to fit. 0, 6
// without a table, 14 without memory.
int DUNOK04_SetCommandText(DeviceContext* dev, const wchar_t* text);
// The text "Command" holds.
std::wstring DUNOK04_CommandText(const DeviceContext* dev);
// Row `row` of the button table: its name and its command text (each may be
// null). false for a row outside the table.
bool DUNOK04_ButtonRow(const DeviceContext* dev, int row, std::wstring* name, std::wstring* command);
// "Response" as it stands (the panel's and the tests' view).
std::wstring DUNOK04_Response(DeviceContext* dev);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK04_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK04_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The values of one frame ('#' up to and including its CR or LF, len
// bytes): its count of values (0 for a frame too short for its format
// letter, or whose format is no letter or whose time or data digits are not
// all hexadecimal), the raw values x[0..3] (0 where the format has none) and
// the frame's millisecond field.
uint32_t DUNOK04_DecodeFrame(const uint8_t* frame, size_t len, double x[4], uint32_t* time);
// M from A and B by the math function (any other number: A + B).
double DUNOK04_Math(uint32_t function, double a, double b);

// What the reader keeps from cycle to cycle.
struct Dunok04Decoder {
    uint32_t lastCount = 0;  // values of the last frame decoded
    uint32_t lastRaw = 0;    // its millisecond field (t0)
    double lastTime = 0;     // the rebuilt time of the last point (T)
};
// The settings a cycle decodes with and the signals' values before it.
struct Dunok04Scaling {
    double multiplier = 1, offset = 0;
    uint32_t function = 0;
    double current[DUNOK04_SIGNALS] = {};
};
// One cycle over the n bytes held: frames into the five blocks (A, B, C, D,
// M; each with room for the points or all null to count only), bytes outside
// frames appended to *outside, the points' times rebuilt from the 16-bit
// field against now. The count of points; *keepFrom: where the bytes to
// carry into the next cycle begin (n when none).
uint32_t DUNOK04_TakeFrames(const uint8_t* bytes, size_t n, Dunok04Decoder& d, const Dunok04Scaling& s, double now,
                            DataBlock* blocks, std::string* outside, size_t* keepFrom);
// The escaped bytes appended to text, of which the last 99 characters stay
// once it would reach 100.
void DUNOK04_AppendResponse(std::wstring& text, const uint8_t* bytes, size_t n);
#if VELTAR_DRIVER_PAGES
// The scan window the DUNOK02 panel makes (an in-memory dialog, lParam the
// device); it hides itself at creation and on closing.
INT_PTR DUNOK02_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The scan window of a DUNOK02 panel (null for any other window).
HWND DUNOK02_ScanWindowOf(HWND panel);
#endif
