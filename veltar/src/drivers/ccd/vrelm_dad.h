// The VRELM DAD diode-array detectors (rows VRELM06DAD, VRELM10DAD and
// VRELM12DAD): one polled "#" line, no reader thread. Every command is one
// query on the device's link; absorbance is fetched by the get-signal
// operation once a measuring tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;
struct ItemList;
struct DataQueue;
union ParamValue;

// ---- Parameter table -------------------------------------------------------------------------
enum : int {
    VRELMDAD_P_MODEL = 0,
    VRELMDAD_P_LAMP = 1,
    VRELMDAD_P_WAVELENGTH = 2,  // A..D: 2..5
    VRELMDAD_P_HALF_WIDTH = 6,
    VRELMDAD_P_TIME_CONSTANT = 7,
    VRELMDAD_P_STATUS = 8,
    VRELMDAD_P_ERROR = 9,
    VRELMDAD_P_LIFE_TIME = 10,
    VRELMDAD_P_LAMPS = 11,
    VRELMDAD_P_ABSORBANCE = 12,  // A..D: 12..15
    VRELMDAD_P_INTENSITY = 16,   // A..D: 16..19
    VRELMDAD_P_ABSORBANCE_W = 20,
    VRELMDAD_P_D_FUNCTION = 21,
    VRELMDAD_P_D_THRESHOLD = 22,
    VRELMDAD_P_AUTOZERO_INJECTION = 23,
    VRELMDAD_P_LAMP_POWER_ON = 24,
    VRELMDAD_P_AO_RATIO = 25,
    VRELMDAD_P_AO_OFFSET = 26,  // A..D: 26..29
    VRELMDAD_P_BRIGHTNESS = 30,
    VRELMDAD_P_SCAN_RANGE = 31,
    VRELMDAD_P_SHOW_TEXT = 32,
    VRELMDAD_P_SHOW_GRIDS = 33,
    VRELMDAD_P_AVAILABLE_RANGE = 34,
    VRELMDAD_P_EABS = 38,
    VRELMDAD_P_EINT = 39,
    VRELMDAD_P_EABSW = 40,
    VRELMDAD_P_BUFFER = 41,
    VRELMDAD_P_SCANDATA = 42,
    VRELMDAD_P_SCANSIZE = 43,
    VRELMDAD_P_FIRST_SIGNAL = 44,
    VRELMDAD_P_REPORT = 45,
    VRELMDAD_P_TYPE_MODEL = 46,
    VRELMDAD_P_DISPLAY = 47,
    VRELMDAD_P_I_LAMP = 48,
    VRELMDAD_P_I_AZERO = 50,
    VRELMDAD_P_I_AZDELAY = 51,
    VRELMDAD_P_D_LAMP = 52,
    VRELMDAD_P_SPARS = 53,
    VRELMDAD_P_ONLINE = 54,
    VRELMDAD_PARAM_COUNT = 55,
};

#define VRELMDAD_ACTION_AUTOZERO 0
#define VRELMDAD_ACTION_BEEP 1

// The stream switch's streams.
#define VRELMDAD_STREAM_ABSORBANCE 0
#define VRELMDAD_STREAM_INTENSITY 1
#define VRELMDAD_STREAM_SPECTRUM 2

// ---- Models --------------------------------------------------------------------------------------
struct VrelmDadModel {
    char letter;
    const wchar_t* text;  // the "Model" list text
    int channels;
    int upperNm;
    uint32_t baud;
    uint32_t spectrumPeriodMs;  // the spectrum window's timer
};
#define VRELMDAD_LOWER_NM 190
// The row of a model index; any index outside 0..8 gets 4 channels, 410 nm,
// 38400 baud and 400 ms (letter '?').
const VrelmDadModel& VRELMDAD_ModelOf(uint32_t index);
// The model of the device's "Model" (the fallback row without a table).
const VrelmDadModel& VRELMDAD_DeviceModel(const DeviceContext* dev);

// ---- Private blocks ----------------------------------------------------------------------------
// The block of "t_spars" (88 bytes as the detector's settings keep it).
struct VrelmDadState {
    double pendingWavelength[4];
    double pendingOffset[4];
    uint32_t reportedErrors;
    uint32_t streamPackets;
    uint32_t streamPending;
    uint32_t streamRejects;
    uint32_t streamTail;
    uint32_t spare;
};
static_assert(sizeof(VrelmDadState) == 88, "the state block keeps its stored size");

#define VRELMDAD_SCAN_POINTS 1000
#define VRELMDAD_KIND_ABSORBANCE 0
#define VRELMDAD_KIND_INTENSITY 1
#define VRELMDAD_KIND_PIXELS 2
#define VRELMDAD_KIND_STREAM 3
// The block of "t_scandata" (18001 bytes allocated): the spectrum now held.
// The arrays keep their natural alignment, as the window reads them through
// plain pointers.
struct VrelmDadScan {
    uint8_t requestedKind;
    uint8_t dataKind;
    double x[VRELMDAD_SCAN_POINTS];
    double value[VRELMDAD_SCAN_POINTS];
    uint8_t flag[VRELMDAD_SCAN_POINTS];
};
#define VRELMDAD_SCAN_BYTES 18001
static_assert(sizeof(VrelmDadScan) <= VRELMDAD_SCAN_BYTES, "the spectrum fits its block");
#define VRELMDAD_BUFFER_BYTES 8192

// The blocks of a device, null when missing.
VrelmDadState* VRELMDAD_State(DeviceContext* dev);
VrelmDadScan* VRELMDAD_Scan(DeviceContext* dev);

// One row of the calibration-register list.
#define VRELMDAD_ROW_HEADING 0x1u
#define VRELMDAD_ROW_DIFFERS 0x10u
struct VrelmDadRegisterRow {
    uint32_t mark;
    wchar_t name[64];
    wchar_t flash[256];
    wchar_t ram[128];
};
// The list's item callback: copies, frees and prints rows; compare answers 0.
int VRELMDAD_RegisterRowProc(void** slot, int op, void* arg);
// The register list of "t_report", null when there is none.
ItemList* VRELMDAD_RegisterList(DeviceContext* dev);

// ---- Registry rows and lifecycle -------------------------------------------------------------------
int VRELMDAD_Info06(DeviceContext* dev, DeviceInfo* out);
int VRELMDAD_Info10(DeviceContext* dev, DeviceInfo* out);
int VRELMDAD_Info12(DeviceContext* dev, DeviceInfo* out);
int VRELMDAD_Create06(DeviceContext* dev, int reserved);
int VRELMDAD_Create10(DeviceContext* dev, int reserved);
int VRELMDAD_Create12(DeviceContext* dev, int reserved);
// Link defaults, the 55 records, two actions and the operations. 0, 6, 14.
int VRELMDAD_BuildContext(DeviceContext* dev);

int VRELMDAD_Search(DeviceContext* dev, ItemList* results);
int VRELMDAD_Open(DeviceContext* dev);
int VRELMDAD_Close(DeviceContext* dev);
int VRELMDAD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* hardware, wchar_t* firmware, wchar_t* serial);
int VRELMDAD_Validate(DeviceContext* dev, int index);
int VRELMDAD_Init(DeviceContext* dev, DeviceProgress* progress);
int VRELMDAD_Deinit(DeviceContext* dev, DeviceProgress* progress);
int VRELMDAD_Action(DeviceContext* dev, int index);
int VRELMDAD_ReadParam(DeviceContext* dev, int index);
int VRELMDAD_WriteParam(DeviceContext* dev, int index, const ParamValue* value);
int VRELMDAD_Preset(DeviceContext* dev, int index, const ParamValue* value);
int VRELMDAD_Event(DeviceContext* dev, int code, int arg);
int VRELMDAD_Autozero(DeviceContext* dev);
int VRELMDAD_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// The signal labels from DeviceContext.dnFormat (signals 0..3).
void VRELMDAD_UpdateSignalNames(DeviceContext* dev);
// Placeholders 0..3: "{ch}", "{wl}", "{dl}", "{sn}".
int VRELMDAD_SignalNameField(DeviceContext* dev, int signal, int placeholder, wchar_t* out, int length);

// ---- Command set ------------------------------------------------------------------------------------
// Reads: fetch 1 queries, any other value hands back the stored value.
int VRELMDAD_CmdLPr(DeviceContext* dev, int fetch, uint32_t* value, double* time);
int VRELMDAD_CmdLPw(DeviceContext* dev, uint32_t on);
int VRELMDAD_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
int VRELMDAD_CmdWLw(DeviceContext* dev, int channel, double wavelength);
int VRELMDAD_CmdHFr(DeviceContext* dev, int fetch, uint32_t* value, double* time);
int VRELMDAD_CmdHFw(DeviceContext* dev, uint32_t value);
int VRELMDAD_CmdTCr(DeviceContext* dev, int fetch, uint32_t* value, double* time);
int VRELMDAD_CmdTCw(DeviceContext* dev, uint32_t value);
// selector 1 "Scan range" ("#WSr"), 0 "Available range" ("#WRr").
int VRELMDAD_CmdRangeRead(DeviceContext* dev, int selector, int fetch, uint32_t* value, double* time);
int VRELMDAD_CmdWSw(DeviceContext* dev, uint32_t range);
int VRELMDAD_CmdITr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
int VRELMDAD_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time);
int VRELMDAD_CmdODr(DeviceContext* dev);
int VRELMDAD_CmdODw(DeviceContext* dev, uint32_t value);
int VRELMDAD_CmdOTr(DeviceContext* dev);
int VRELMDAD_CmdOTw(DeviceContext* dev, double threshold);
int VRELMDAD_CmdALr(DeviceContext* dev);
int VRELMDAD_CmdALw(DeviceContext* dev, uint32_t on);
int VRELMDAD_CmdXGr(DeviceContext* dev);
int VRELMDAD_CmdXGw(DeviceContext* dev, uint32_t value);
int VRELMDAD_CmdXOr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
int VRELMDAD_CmdXOw(DeviceContext* dev, int channel, double offsetMv);
int VRELMDAD_CmdXBr(DeviceContext* dev);
int VRELMDAD_CmdXBw(DeviceContext* dev, uint32_t index);
int VRELMDAD_CmdZRw(DeviceContext* dev);
int VRELMDAD_CmdSGw(DeviceContext* dev, uint32_t sound);

// ---- Spectra and streams ------------------------------------------------------------------------------
int VRELMDAD_CmdSpectrum(DeviceContext* dev, int fetch, uint32_t* count, const double** x, const double** values,
                         const uint8_t** flags);
int VRELMDAD_CmdSAs(DeviceContext* dev);
int VRELMDAD_ReadSpectrumStream(DeviceContext* dev, uint32_t* count, const double** x, const double** values,
                                const uint8_t** flags);
int VRELMDAD_StreamSwitch(DeviceContext* dev, int stream, int on);
int VRELMDAD_CheckFieldLetters(const char* text, unsigned count, int stride, int first);
int VRELMDAD_CheckLetterRun(const char* text, unsigned count, int stride, int first);

// The reply decoder without a device: a polled spectrum reply ("SAr", "SIr"
// or "SPr" by kind) of length bytes checked against the upper limit (pixels:
// 255) and decoded into scan (which keeps what it held on failure). 0 with
// *count points, 1 refused, 2 layout, limit or sum fault.
int VRELMDAD_DecodeSpectrumReply(const char* reply, size_t length, int kind, int upperNm, VrelmDadScan* scan,
                                 uint32_t* count);
// What the stream reader does with the bytes it holds: the packets in
// buffer[0, length) decoded into scan (the last good one stays), counted in
// state; *consumed = where the scan ended (the rest waits for more bytes).
// The number of packets taken.
uint32_t VRELMDAD_ScanStreamBytes(const char* buffer, size_t length, VrelmDadState* state, VrelmDadScan* scan,
                                  uint32_t* points, size_t* consumed);

// ---- Status, errors and the register report ------------------------------------------------------------
int VRELMDAD_CmdSTr(DeviceContext* dev, int fetch, uint32_t* state, double* time);
// The reply without a device: 0 with state and word, 1 refused, 2 other.
int VRELMDAD_ParseStatusReply(const char* reply, uint32_t* state, uint32_t* word);
typedef const wchar_t* (*VrelmDadTextFn)(uint32_t code);
int VRELMDAD_ReportNewErrors(DeviceContext* dev, uint32_t word, uint32_t* last, VrelmDadTextFn text);
const wchar_t* VRELMDAD_ErrorBitText(uint32_t code);
const wchar_t* VRELMDAD_StateText(uint32_t code);
int VRELMDAD_FormatErrorBytes(uint32_t word, int count, wchar_t* out);
// The text of the error list's box ("%s%d - %s\r\n" a set bit); empty for
// none. The caller frees it (std::free); null when memory runs out.
wchar_t* VRELMDAD_ErrorListText(uint32_t word, VrelmDadTextFn text);
// The list in a message box ("None" when no bit is set). 1; 0 without memory.
int VRELMDAD_ShowErrorList(HWND owner, uint32_t word, const wchar_t* caption, VrelmDadTextFn text);
int VRELMDAD_CmdZIv(DeviceContext* dev);
// The rows of a register dump (the text after "ZIv") appended to list. 0.
int VRELMDAD_ParseRegisters(const char* text, ItemList* list);
int VRELMDAD_WriteRegisterReport(ItemList* list, const wchar_t* fileName);

// ---- The spectrum window's helpers ------------------------------------------------------------------------
// The context menu's "Export scan" command, sent as WM_COMMAND to the owner.
#define VRELMDAD_CMD_EXPORT_SCAN 10001
// The pop-up menu "Export scan", a separator, "hide menu" (command 0) at the
// screen point; 1 when the menu was shown (also when dismissed), 0 otherwise.
int VRELMDAD_ShowScanMenu(HWND owner, int x, int y);
// The graph's picture into an enhanced-metafile file; the graph's answer.
int VRELMDAD_SaveGraphEmf(HWND graph, const wchar_t* path);
// The spectrum as text (a header line, then wavelength, value and flag per
// point, numbers with a point). 0, or 2 when the file cannot be created.
int VRELMDAD_ExportScanText(const wchar_t* path, uint32_t count, const double* x, const double* y,
                            const uint8_t* flags, int intensity);

// ---- Settings pages and on-line panel (built with the user-interface layer) -------------------------------------------------
INT_PTR VRELMDAD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELMDAD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The on-line panel; its window is kept in "t_online" while it lives.
INT_PTR VRELMDAD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
