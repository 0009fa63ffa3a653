// The maker's two CCD test devices behind its Ethernet module, DUNOK-RI (one
// edge a scan, three estimators of its position) and VANTU-RI (up to three
// peaks, two positions each): one body of code, two registry rows. They
// stream frame-A scan and auxiliary packets unasked; the station evaluates
// every scan, records raw scans in four file formats and can play a CSV
// record back in place of the device's samples.
//
// What the tests, fuzz targets and benchmark reach is declared here: the
// records, the working block (`ScanState`, the value of "t_scan"), the
// record-file writer (`RecordState`, the value of "t_record"), the packet
// decoders, the evaluations and the record and play files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "devices/driver_registry.h"
#include "platform/core/win32.h"

struct DataQueue;
struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;
struct ItemList;
union ParamValue;

// ---- Records ------------------------------------------------------------------------------------
enum {
    RI_MULTIPLIER = 0,
    RI_OFFSET = 1,
    RI_UNIT = 2,
    RI_DECIMALS = 3,
    RI_TIME_CONSTANT = 4,
    RI_EDGE = 10,
    RI_X_AXIS = 11,
    RI_Y_AXIS = 12,
    RI_FILTER = 13,
    RI_REGRESSION = 14,
    RI_RECORD_FORMAT = 15,
    RI_RECORD_FROM = 16,
    RI_RECORD_TO = 17,
    RI_NORMALIZE = 18,
    RI_BUTTONS = 19,
    RI_PLAY_FILE = 20,
    RI_TOTAL_SCANS = 25,
    RI_FREQUENCY = 26,
    RI_TRANSMIT = 27,
    RI_SYNC = 28,
    RI_SIGNAL = 31,          // first signal record (A, or 1A)
    DUNOKRI_TEMPERATURE = 35,
    VANTURI_TEMPERATURE = 37,
    RI_COMMAND = 41,
    RI_T_SCAN = 42,
    RI_T_ONLINE = 43,
    RI_T_EVENT = 44,
    RI_T_THREAD = 45,
    RI_T_EVENTRST = 46,
    RI_T_RECORD = 47,
    RI_PARAM_COUNT = 48
};
#define RI_ACTION_COUNT 20
enum {
    RI_ACT_AUTOZERO = 0,
    RI_ACT_ORIGIN = 1,
    RI_ACT_RESET = 2,
    RI_ACT_COMMAND = 3,
    RI_ACT_BUTTON = 4,  // 4..14: button rows 1..11
    RI_ACT_RUN_RECORD = 15,
    RI_ACT_STOP_RECORD = 16,
    RI_ACT_START_PLAY = 17,
    RI_ACT_STOP_PLAY = 18,
    RI_ACT_ERROR = 19
};

#define RI_MAX_SAMPLES 8192
#define RI_MAX_SIGNALS 6
#define RI_MAX_PEAKS 8
#define RI_PEAK_SLOTS 3
#define RI_CURVE_POINTS 517
#define RI_PARABOLA_POINTS 512
#define RI_PLAY_LINE 65536
#define RI_RECEIVE_BUFFER 65536
// Frame A: the reply magic's first byte, the largest data length taken.
#define RI_FRAME_START 0xE1
#define RI_MAX_DATA 0x800C
#define RI_SCAN_PACKET 0x0400
#define RI_AUX_PACKET 0x0420

// The button table: 11 rows of a name (32 UTF-16LE units) and a hex command
// (128 units), as the method file keeps them.
#define RI_BUTTON_ROWS 11
#define RI_BUTTON_NAME_BYTES 64
#define RI_BUTTON_COMMAND_BYTES 256
#define RI_BUTTON_ROW_BYTES (RI_BUTTON_NAME_BYTES + RI_BUTTON_COMMAND_BYTES)
#define RI_COMMAND_BYTES 1024
#define RI_HEX_MAX_BYTES 508

// ---- Packets --------------------------------------------------------------------------------------
// A scan packet's fields as decoded (little-endian on the wire); n samples.
struct ScanPacket {
    uint32_t counter;
    float period;  // ms
    float xFrom;
    float xTo;
    uint32_t n;
    float samples[RI_MAX_SAMPLES];
};
struct AuxPacket {
    uint32_t counter;
    float period;
    float values[4];  // Temperature A, B, two further values
};
// The data of a scan packet (len bytes) into out. false for fewer than 16
// bytes; at most RI_MAX_SAMPLES - 1 samples are taken.
bool RI_DecodeScanPacket(const uint8_t* data, uint32_t len, ScanPacket* out);
// An auxiliary packet; false for fewer than 24 bytes.
bool RI_DecodeAuxPacket(const uint8_t* data, uint32_t len, AuxPacket* out);

// ---- Working block -------------------------------------------------------------------------------
struct RiFilter {
    int32_t started;
    double k;
    double last;
};

// The play file: a CSV record opened for playback.
struct RiPlayFile {
    FILE* file;
    int32_t playing;   // 1 steps through the lines, 0 holds the first one
    uint32_t channels;
    double from, to, rate;
    uint32_t lines;    // data lines counted when opening
    int32_t current;   // lines read since the last rewind; -1 after opening
    off_t dataStart;
    int32_t firstLine, lastLine;  // VANTU-RI's play range, 0 = no bound
    char line[RI_PLAY_LINE];
};

struct PeakRecord {
    int32_t index;
    double x, y;
    double centre, level, height, width;
    int32_t valleyLeft, valleyRight;
    double vertexX, vertexY;
    double a, b, c;
    int32_t lo, hi;
    double fitLevel;
    int32_t state;  // 0 found, 1 half-height width known, 2 parabola fitted
};

// The value of "t_scan": zero-filled at create, arrays of RI_MAX_SAMPLES.
// The reader thread writes the arrays and results without a lock; the scan
// lock guards processed, corrected and reference; the filter lock the
// filters, zero offsets and raw signal values. The locks are made at init.
// The channel texts the scan window draws over its graph, one a channel
// whose estimate was found, each in the channel's colour.
struct RiTextBox {
    wchar_t text[128];
    uint32_t colour;  // COLORREF
};
struct RiTextBoxList {
    uint32_t count;
    RiTextBox entries[RI_MAX_SIGNALS];
};

struct ScanState {
    uint32_t bytes, scans, auxPackets;
    double scanRate, byteRate, packetRate;
    uint32_t n;
    double x[RI_MAX_SAMPLES], smoothed[RI_MAX_SAMPLES], raw[RI_MAX_SAMPLES];
    double processed[RI_MAX_SAMPLES], corrected[RI_MAX_SAMPLES], reference[RI_MAX_SAMPLES];
    std::mutex* scanLock;
    int32_t resync;
    double timeBase;
    uint32_t lastCounter;
    int32_t edgeNotFound, centroidNotComputed, sigmoidNotFitted;
    double signal[RI_MAX_SIGNALS];
    double edgeValue, meanSlope, sigmoidValue;
    double rawSignal[RI_MAX_SIGNALS], zero[RI_MAX_SIGNALS];
    std::mutex* filterLock;
    RiFilter filter[RI_MAX_SIGNALS];
    uint32_t resyncCount;
    double slope[RI_MAX_SAMPLES], intercept[RI_MAX_SAMPLES], r2[RI_MAX_SAMPLES];
    double tangent[4];         // x1, x2, y1, y2
    double centroidRegion[4];  // x at lo, x at hi, slope at lo, slope at hi
    uint32_t sigmoidPoints;
    double sigmoidX[RI_MAX_SAMPLES], sigmoidY[RI_MAX_SAMPLES];
    double sigmoidRegion[4];   // x at d, x at e, slope at d, slope at e
    RiPlayFile play;
    ScanPacket packet;  // the device's packet, or the play packet in its place
    // VANTU-RI's peaks
    int32_t slotFlags[RI_PEAK_SLOTS][2];
    double slotVertexY[RI_PEAK_SLOTS], slotLevel[RI_PEAK_SLOTS];
    double valley[RI_PEAK_SLOTS][4];  // x left, x right, smoothed left, smoothed right
    uint32_t peakCount;
    int32_t peakIndex[RI_MAX_PEAKS];
    PeakRecord peaks[RI_MAX_PEAKS];
    uint32_t curveCount;
    uint32_t curvePoints[RI_PEAK_SLOTS];
    double curveX[RI_PEAK_SLOTS][RI_CURVE_POINTS], curveY[RI_PEAK_SLOTS][RI_CURVE_POINTS];
    double previous[RI_MAX_SAMPLES], difference[RI_MAX_SAMPLES];
    uint32_t previousCount, differenceCount;
    double aux[4];
    int32_t auxResync;
    double auxTimeBase;
    uint32_t auxLastCounter;
    RiTextBoxList textBoxes;  // filled by the scan window for its graph's paint
};

// The value of "t_record".
struct RecordState {
    int32_t active;
    int32_t format;  // 0 CSV, 1 MAT, 2 ASC, 3 DAT
    wchar_t path[260];
    FILE* file;
    SYSTEMTIME start;
    uint32_t channels;
    double rate, from, to;
    uint32_t lines;
    off_t countPos;
    HANDLE runEvent;  // manual-reset: the reader thread writes lines while set
    HANDLE ackEvent;  // manual-reset: set by the reader thread on a scan it did not write
    const wchar_t* prefix;  // "dunokri" or "vanturi"
};

ScanState* RI_Scan(DeviceContext* dev);
RecordState* RI_Record(DeviceContext* dev);

// ---- Registry and operations -----------------------------------------------------------------
int DUNOKRI_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOKRI_Create(DeviceContext* dev, int reserved);
int VANTURI_Info(DeviceContext* dev, DeviceInfo* out);
int VANTURI_Create(DeviceContext* dev, int reserved);

int DUNOKRI_Search(DeviceContext* dev, ItemList* out);
int DUNOKRI_Open(DeviceContext* dev);
int DUNOKRI_Close(DeviceContext* dev);
int DUNOKRI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int VANTURI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOKRI_Validate(DeviceContext* dev, int index);
int DUNOKRI_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOKRI_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOKRI_Action(DeviceContext* dev, int index);
int DUNOKRI_Read(DeviceContext* dev, int index);
int DUNOKRI_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOKRI_Event(DeviceContext* dev, int code, int query);
int DUNOKRI_Autozero(DeviceContext* dev);
int DUNOKRI_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

// The hex command text (pairs of hex digits, a frame-A request without its
// CRC) with its CRC appended, written to the link. 13 for fewer than two
// characters or four bytes; else the write's result.
int DUNOKRI_SendHexCommand(DeviceContext* dev, const wchar_t* text);
// The command of button row 0..10: 6 without the table, 0 for an empty
// command, 87 for another row.
int DUNOKRI_SendButton(DeviceContext* dev, int row);
// Row `row` of the button table into name and command (either may be null).
bool RI_ButtonRow(const DeviceContext* dev, int row, wchar_t* name, size_t nameSize, wchar_t* command,
                  size_t commandSize);
bool RI_SetButtonRow(DeviceContext* dev, int row, const wchar_t* name, const wchar_t* command);
// "Command" as text, and set from text.
bool RI_CommandText(const DeviceContext* dev, wchar_t* out, size_t size);
bool RI_SetCommandText(DeviceContext* dev, const wchar_t* text);
// "Play file" := path (the settings page stores it relative to the program
// folder); the text grows to fit. false without the table or memory.
bool RI_SetPlayPath(DeviceContext* dev, const wchar_t* path);
// The hex bytes of a command text (without CRC); how many (at most max).
size_t RI_ParseHex(const wchar_t* text, uint8_t* out, size_t max);

#if VELTAR_DRIVER_PAGES
// The settings page and on-line panel of both rows, and the play file's
// open dialog (path: in the stored path, out the chosen one): the result of
// the dialog.
INT_PTR DUNOKRI_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOKRI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int DUNOKRI_OpenPlayFileDlg(HINSTANCE instance, HWND owner, wchar_t* path, int size);
// The scan window of either row (an in-memory dialog, lParam the device),
// made hidden by the panel; its private messages answer 1.
INT_PTR DUNOKRI_ScanDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND RI_CreateScanWindow(DeviceContext* dev);
// The scan window of an on-line panel (null for any other window).
HWND RI_ScanWindowOf(HWND panel);
#define RI_SCAN_REFRESH (WM_USER + 101)
#define RI_SCAN_RUN (WM_USER + 102)
#define RI_SCAN_ZOOM (WM_USER + 103)  // wParam 0 fix, > 0 in, < 0 out
#define RI_SCAN_SAVE (WM_USER + 104)
#define RI_SCAN_SEND (WM_USER + 108)
#endif
// The scan as text: optional scale and offset lines, "Index\tSignal", then a
// line a point. 0, 6 without a name or with a count but no arrays, 2 when
// the file cannot be created.
int DUNOKRI_ExportScanText(const wchar_t* file, uint32_t count, const double* x, const double* y, const double* scale,
                           const double* offset);

// ---- Stream ----------------------------------------------------------------------------------------
DWORD DUNOKRI_ReaderThread(LPVOID dev);
void DUNOKRI_DispatchFrame(DeviceContext* dev, double time, uint16_t command, uint32_t dataLen, const uint8_t* data);
void DUNOKRI_OnScanPacket(DeviceContext* dev, double time, uint32_t dataLen, const uint8_t* data);
void DUNOKRI_OnAuxPacket(DeviceContext* dev, double time, uint32_t dataLen, const uint8_t* data);
// One scan's evaluation, signal output and record hook.
void DUNOKRI_EvaluateScan(DeviceContext* dev, ScanState* s, double scanTime, uint32_t n, uint32_t counter,
                          const float* samples);
void VANTURI_EvaluateScan(DeviceContext* dev, ScanState* s, double scanTime, uint32_t n, uint32_t counter,
                          const float* samples);
int DUNOKRI_EdgeCentroidFalling(uint32_t n, const double* x, const double* slope, uint32_t peak, double threshold,
                                uint32_t gap, int* lo, int* hi, double* centroid, double* meanSlope);
int DUNOKRI_EdgeCentroidRising(uint32_t n, const double* x, const double* slope, uint32_t peak, double threshold,
                               uint32_t gap, int* lo, int* hi, double* centroid, double* meanSlope);
// NaN -> 0 (1), infinities -> +-1000000 (3), others stay (0).
int DUNOKRI_CleanSample(double* value);
// The smoothing factor of a "Time constant" entry (clamped to 6).
double RI_FilterFactor(uint32_t entry);
// The window length of a "Regresion" entry and the row of a "CCD Filter"
// entry (weights null for a plain average).
uint32_t RI_RegressionWindow(uint32_t entry);
uint32_t RI_FilterRow(uint32_t entry, const double** weights);
// The list texts (double-NUL) of the shared lists.
const wchar_t* RI_FilterTexts();
const wchar_t* RI_RegressionTexts();
const wchar_t* RI_TimeConstantTexts();

// One pass of the reader's frame cutter over buf[0..held): frames go to
// DUNOKRI_DispatchFrame at time `now` (dev may be null: only counted),
// passed-over bytes are logged on dev's link. The bytes kept move to the
// front; their count. frames: complete good frames found.
size_t RI_CutFrames(DeviceContext* dev, uint8_t* buf, size_t held, double now, uint32_t* frames);

// ---- Record file -------------------------------------------------------------------------------------
int DUNOKRI_RunRecord(DeviceContext* dev);
int DUNOKRI_RecordStart(RecordState* state, int format, uint32_t channels, double rate, double from, double to);
int DUNOKRI_RecordStop(RecordState* state);
int DUNOKRI_RecordWriteLine(RecordState* state, uint32_t count, uint32_t counter, const float* values);
int DUNOKRI_RecordOpenFile(RecordState* state);
int DUNOKRI_RecordWriteHeader(RecordState* state);
int DUNOKRI_RecordClose(RecordState* state);
// Reads a record file's header and positions it at its data. 1 valid (the
// play file replaced), 0 not (any open play file closed and cleared).
int DUNOKRI_OpenPlayFile(const wchar_t* path, RiPlayFile* play);
// The folder record files go to (ends with a separator); tests set their own.
const wchar_t* RI_RecordFolder(wchar_t* out, size_t size);
void RI_SetRecordFolder(const wchar_t* folder);

// ---- Playback ------------------------------------------------------------------------------------------
int DUNOKRI_PlayRewind(RiPlayFile* play);
int VANTURI_PlaySeekLine(RiPlayFile* play, int n);
int DUNOKRI_PlayReadLine(RiPlayFile* play, uint32_t maxValues, uint32_t* count, float* values);
int DUNOKRI_PlayClose(RiPlayFile* play);
// The play flag, as the actions and the scan window set it: 1 when no play
// file is open.
int RI_SetPlaying(DeviceContext* dev, bool on);
