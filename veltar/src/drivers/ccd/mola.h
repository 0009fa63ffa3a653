// The MOLA family: the small UV-VIS CCD detectors (MOLA18, MOLA20, QOZ18,
// QOZ20, QOZ25) and three internal test set-ups built on them. Eight rows
// share one create builder; each row's create changes a few start values.
// The family's private record lives in the block of its internal parameter
// "t_all", so the framework frees it with the table.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola_record.h"

struct DeviceContext;

// Parameter indexes the family's code names.
enum MolaParam : int {
    MOLA_P_MODEL = 0,
    MOLA_P_LAMP = 1,
    MOLA_P_ABSORBANCE = 35,  // A-D: 35-38
    MOLA_P_INTENSITY = 40,   // A-D: 40-43
    MOLA_P_BASE_MODEL = 60,
    MOLA_P_SCAN_RANGE = 61,
    MOLA_P_TOTAL_PACKETS = 88,
    MOLA_P_LOST_PACKETS = 89,
    MOLA_P_SYNC = 95,
    MOLA_P_V_D2 = 100,
    MOLA_P_I_D2 = 101,
    MOLA_P_DIAG_INTENSITY_A = 106,
    MOLA_P_SHT_CLOSE = 110,
    MOLA_P_SHT_OPEN = 111,
    MOLA_P_ALL = 141,
    MOLA_PARAM_COUNT = 142,
};
static_assert(MOLA_P_TOTAL_PACKETS == CCDD_PARAM_TOTAL_PACKETS && MOLA_P_LOST_PACKETS == CCDD_PARAM_LOST_PACKETS,
              "the link publishes into the family's table");

#define MOLA_ACTION_COUNT 14
#define MOLA_SIGNAL_COUNT 18
// The block of "t_all": the private record with the scan window's display
// state, whose pointers and wide file name are wider here than the stored
// tables' 67896 bytes allow.
#define MOLA_PRIVATE_BYTES 68608

// "Base model" values.
enum : uint32_t { MOLA_BASE_QOZ18 = 0, MOLA_BASE_MOLA18, MOLA_BASE_QOZ20, MOLA_BASE_MOLA20, MOLA_BASE_QOZ25 };

// The family's private record, in the order its owners rely on; the scan
// window's display state follows the recording.
struct MolaPrivate {
    void* panelWindow;
    void* eventList;
    void* scanWindow;
    int32_t noIoBoard, qozBoard;
    uint32_t firmware;
    double statusTime;
    uint32_t statusWord;
    double streamWordTime;
    uint32_t streamWord;
    int32_t deviceState;
    int32_t statusIndex;
    uint32_t errorWord, prevErrorWord;
    uint8_t prevErrorSet[8];
    uint32_t absFlags, intFlags;
    double wavelength[4];
    int32_t display[3], ioConfig[4], threshold[2], driftLimit[3];
    double samplePeriod;
    uint32_t absSampleCount;
    double absSampleTime;
    int32_t scanWanted, scanKind;
    double scanX[CCDD_SPECTRUM_POINTS];
    double scanY[CCDD_SPECTRUM_POINTS];
    uint8_t scanFlag[CCDD_SPECTRUM_POINTS];
    int32_t scanCount;
    uint32_t spectrumSeq;
    double spectrumTime;
    double autozeroTime, darkTime;
    uint32_t statusCount, absPacketCount, spectrumCount;
    uint32_t rateMarkCount[3];
    double rateMarkTime[3];
    uint32_t badSpectrumLines;
    // Stepped by the status lines on the reader thread and by the posted jobs
    // on the worker.
    std::atomic<int32_t> shutterTestOn, shutterTestRunning, shutterDataReady;
    double shutterTestStart, shutterTestEnd;
    int32_t shutterRepeatCount;
    double diagValue[13];
    uint32_t debugPeriod;
    double diagPushTime[14];
    double deviceAge;
    int32_t runPaused;
    MolaRecording recording;
    ScanView scanView;
};
static_assert(sizeof(MolaPrivate) <= MOLA_PRIVATE_BYTES, "the private record fits the block of \"t_all\"");

// The record in the block of "t_all"; null without it.
MolaPrivate* MOLA_Private(DeviceContext* dev);

// What a registry row changes in the operations all rows share; each row's
// create sets its own (DRV_SetVariant), the plain detectors the first.
struct MolaVariant {
    bool shutterTest;        // arms the shutter test at init and ends it at deinit
    int spectrumPointBytes;  // characters a spectrum point takes on the line
    bool lampSignals;        // validation keeps the lamp's test signals (V_d2, I_d2, Intensity A)
};
extern const MolaVariant kMolaPlainRow;
const MolaVariant& MOLA_Variant(const DeviceContext* dev);

// Model rules ("Model" list index; any other value reads as DAD400-1).
int MOLA_ModelWavelengths(uint32_t model);  // 0 for the fixed-wavelength models
int MOLA_ModelUpperNm(uint32_t model);
int MOLA_LowerNm(uint32_t baseModel);       // 190 on the QOZ20 and MOLA20, else 200
bool MOLA_HasShutter(uint32_t baseModel);

// 0, or 14 when the parameter or the action table cannot be had.
int MOLA_BuildContext(DeviceContext* dev);

int MOLA_InfoMola(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoQoz18(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoQoz20(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoQoz25(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoMola20(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoQoz18LampTest(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoMolaLampTest(DeviceContext* dev, DeviceInfo* out);
int MOLA_InfoMolaShtTest(DeviceContext* dev, DeviceInfo* out);

int MOLA_Create(DeviceContext* dev, int reserved);
int MOLA_CreateQoz18(DeviceContext* dev, int reserved);
int MOLA_CreateQoz20(DeviceContext* dev, int reserved);
int MOLA_CreateQoz25(DeviceContext* dev, int reserved);
int MOLA_CreateMola20(DeviceContext* dev, int reserved);
int MOLA_CreateQoz18LampTest(DeviceContext* dev, int reserved);
int MOLA_CreateMolaLampTest(DeviceContext* dev, int reserved);
int MOLA_CreateMolaShtTest(DeviceContext* dev, int reserved);

// ---- Operations ---------------------------------------------------------------
// The link with the family's log style and buffers, then COM_Open's result;
// 6 for null. Close: 0 after COM_Close.
int MOLA_Open(DeviceContext* dev);
int MOLA_Close(DeviceContext* dev);
// 1 when a known detector answered (on a serial link at the first of its
// rates that does), 0 otherwise; fills "Det name", "OEM name", the device's
// identification list and, with a null model output, "Model" and "Base model".
int MOLA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The "Model" list index of a detector name (0 also for unknown names); the
// base model is written only for a known prefix.
int MOLA_ParseModelName(const wchar_t* name, uint32_t* baseModel);
// Identify (1006 when nothing known answers, 87 for another model than the
// method's), start the reader, set the lamp as asked, the start values and
// the streams on. A failed lamp read ends it early with 0.
int MOLA_Init(DeviceContext* dev, DeviceProgress* progress);
// Lamp as asked, streams off, the reader stopped; 1460 when it did not end.
int MOLA_Deinit(DeviceContext* dev, DeviceProgress* progress);
// The item procedure of the 20-byte report entries: copy, free, and order
// by the big-endian number at byte 4, then by byte 10.
int MOLA_EventEntryProc(void** slot, int op, void* arg);
// How often a spectrum can come over the link beside the other streams, in
// whole ms (400 when the link has no room for spectra).
uint32_t MOLA_SpectrumPeriodMs(DeviceContext* dev);
// Stores a start value into the private record without traffic; 0, 6 without it.
int MOLA_Preset(DeviceContext* dev, int index, const ParamValue* value);

// ---- Commands used by the operations -------------------------------------------
// The stream word: S, A, I, Q in bytes 0-3. 0, 1 for "MSwERR", 2 for other
// letters or the transaction's error; a word of 0 drains the link afterwards.
int MOLA_CmdMSw(DeviceContext* dev, uint32_t word);
// "Lamp": exactly "LPrT" or "LPrF"; fetch other than 1 only returns the stored value.
int MOLA_CmdLPr(DeviceContext* dev, int fetch, int32_t* value, double* time);
// A text read ("DOr", "LNr", "EXr", "ASr") into the DVT_TEXT record index.
int MOLA_CmdTextRead(DeviceContext* dev, const char* mnemonic, int index);
// "User specification": the text's first 16 characters (blanks for the rest
// and for what the detector cannot show), the echo stored as a read.
int MOLA_CmdEXw(DeviceContext* dev, const wchar_t* text);
// "Lamp" on or off: exactly "LPwT"/"LPwF" back, "LPwERR" anywhere gives 1.
int MOLA_CmdLPw(DeviceContext* dev, int32_t on);
// The time-out guard ("DHw") and the F mode ("MFw").
int MOLA_CmdDHw(DeviceContext* dev, int32_t on);
int MOLA_CmdMFw(DeviceContext* dev, int32_t on);
// "Device time" in hours from the detector's seconds.
int MOLA_CmdRTr(DeviceContext* dev, double* hours, double* time);

// ---- The operations the framework calls by index ------------------------------------
// Every operation slot of the family's rows.
void MOLA_SetOperations(DeviceContext* dev);
// The LAN modules in front of the family's detectors ("WEXAR7").
int MOLA_Search(DeviceContext* dev, ItemList* results);
// Flags, limits and signal labels in step with "Model" and "Base model" (index -1 only); 1.
int MOLA_Validate(DeviceContext* dev, int index);
// The command of the index: its result; 1 for an index without a read.
int MOLA_ReadParam(DeviceContext* dev, int index);
// The command of the index with the value: its result; 0 for an index without a write.
int MOLA_WriteParam(DeviceContext* dev, int index, const ParamValue* value);
// The 14 actions; 0 for any other index.
int MOLA_RunAction(DeviceContext* dev, int index);
int MOLA_Autozero(DeviceContext* dev);
// The absorbance signals A-D (0-3) and the diagnostic ones (4-17): stored
// value, time and queue; the record's read status, 87 for another index.
int MOLA_GetChannelValue(DeviceContext* dev, int fetch, uint32_t index, double* value, double* time,
                         DataQueue** fifo);
// Show the spectrum (the panel's "Scan..."), lamps on or off, and their queries.
int MOLA_Event(DeviceContext* dev, int code, int arg);
// The absorbance signals' dynamic names from the device's name format; 1.
int MOLA_UpdateSignalNames(DeviceContext* dev);
// Scanning on or off, posted to the open scan window; 6 without one.
int MOLA_PostScanCommand(DeviceContext* dev, int on);
int MOLA_StartShutterTest(DeviceContext* dev);
int MOLA_ResetDetector(DeviceContext* dev);
int MOLA_SelfTest(DeviceContext* dev);

// ---- The rest of the command set ------------------------------------------------------
// The single-number commands by their two letters ("BW", "TC", "SF", "OD",
// "OT", "OM", "OO", "AL", "BM", "NR", "LM", "RK", "RS", "LU"): read (fetch
// other than 1 only hands out the stored value) and write with the
// command's scaling and gates. The parameter index of letters, and back.
int MOLA_CmdNumberRead(DeviceContext* dev, const char* letters, int fetch, double* value, double* time);
int MOLA_CmdNumberWrite(DeviceContext* dev, const char* letters, double value);
int MOLA_NumberIndex(const char* letters);
const char* MOLA_NumberAt(int index);
// The same commands by name, the value in its record's type. "Band width",
// "Time constant" and "Sample rate" (code) take the fetch flag; the others
// always ask the detector.
int MOLA_CmdBWr(DeviceContext* dev, int fetch, int32_t* value, double* time);
int MOLA_CmdBWw(DeviceContext* dev, int32_t value);
int MOLA_CmdTCr(DeviceContext* dev, int fetch, int32_t* value, double* time);
int MOLA_CmdTCw(DeviceContext* dev, int32_t value);
int MOLA_CmdSFr(DeviceContext* dev, int fetch, int32_t* value, double* time);
int MOLA_CmdSFw(DeviceContext* dev, int32_t value);
int MOLA_CmdODr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdODw(DeviceContext* dev, int32_t value);
int MOLA_CmdOTr(DeviceContext* dev, double* value, double* time);
int MOLA_CmdOTw(DeviceContext* dev, double value);
int MOLA_CmdOMr(DeviceContext* dev, double* value, double* time);
int MOLA_CmdOMw(DeviceContext* dev, double value);
int MOLA_CmdOOr(DeviceContext* dev, double* value, double* time);
int MOLA_CmdOOw(DeviceContext* dev, double value);
int MOLA_CmdALr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdALw(DeviceContext* dev, int32_t value);
int MOLA_CmdBMr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdBMw(DeviceContext* dev, int32_t value);
int MOLA_CmdNRr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdNRw(DeviceContext* dev, int32_t value);
int MOLA_CmdLMr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdLMw(DeviceContext* dev, int32_t value);
int MOLA_CmdRKr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdRKw(DeviceContext* dev, int32_t value);
int MOLA_CmdRSr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdRSw(DeviceContext* dev, int32_t value);
int MOLA_CmdLUr(DeviceContext* dev, int32_t* value, double* time);
int MOLA_CmdLUw(DeviceContext* dev, int32_t value);
// The wavelengths of all the model's channels; the given channel's value.
int MOLA_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
// "WLw" with the private record's wavelengths; the names follow when dynamic.
int MOLA_WriteWavelengths(DeviceContext* dev);
// The intensities with their sum; only channel 0 asks the detector.
int MOLA_CmdIXr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
// "Available range" (selector 0, "WRr") or "Scan range" ("WSr"), clamped.
int MOLA_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time);
// "Scan range" kept inside the model's limits, the end above the start.
int MOLA_CmdWSw(DeviceContext* dev, uint32_t range);
int MOLA_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time);
// Group reads and writes; a null member keeps its stored value.
int MOLA_CmdDSr(DeviceContext* dev, int32_t* brightness, int32_t* channel, int32_t* style);
int MOLA_CmdDSw(DeviceContext* dev, const int32_t* brightness, const int32_t* channel, const int32_t* style);
int MOLA_CmdFGr(DeviceContext* dev, int32_t out[4]);
int MOLA_CmdFGw(DeviceContext* dev, const int32_t* din1, const int32_t* din2, const int32_t* dout1,
                const int32_t* dout2);
int MOLA_CmdFTr(DeviceContext* dev, int32_t* s1, int32_t* s2);
int MOLA_CmdFTw(DeviceContext* dev, const int32_t* s1, const int32_t* s2);
int MOLA_CmdFSw(DeviceContext* dev, uint32_t outputs);
int MOLA_CmdPLr(DeviceContext* dev, int32_t* slope, int32_t* zone, int32_t* mask);
int MOLA_CmdPLw(DeviceContext* dev, const int32_t* slope, const int32_t* zone, const int32_t* mask);
// "AO table": ratio and offset of each channel (8 values), "AGr" then "AOr".
int MOLA_CmdAGr(DeviceContext* dev, int32_t* table);
int MOLA_CmdAGw(DeviceContext* dev, const int32_t* table);
// Commands without a parameter.
int MOLA_CmdZRw(DeviceContext* dev);
int MOLA_CmdGDw(DeviceContext* dev);
int MOLA_CmdSGw(DeviceContext* dev, int sound);
int MOLA_CmdHCw(DeviceContext* dev);
int MOLA_CmdBEw(DeviceContext* dev);
int MOLA_CmdTSw(DeviceContext* dev);
int MOLA_CmdDRw(DeviceContext* dev);
int MOLA_CmdHSw(DeviceContext* dev, int open);
// Shutter open or closed in the F mode; 1 on a detector without one.
int MOLA_Shutter(DeviceContext* dev, int open);
// The scan the private record asks for into its arrays (3000 ms to answer).
int MOLA_CmdScanRead(DeviceContext* dev, int* count, const double** x, const double** y, const uint8_t** flags);
// The self-description into "ZIV data" (the board's serial number and test
// date completed from its memory) and into the report entries.
int MOLA_CmdZIv(DeviceContext* dev);
// A 16-byte memory block with its check byte: 0, 1 refused, 2 another block
// or a broken reply, 23 a wrong check byte. The caller gets up to 16 bytes.
int MOLA_CmdFMr(DeviceContext* dev, uint16_t block, uint8_t* out, uint32_t outLen);
int MOLA_DecodeMemoryReply(const char* rx, uint32_t len, uint16_t block, uint8_t data[16]);
// A scan reply's points (kind 0 absorbance, 1 intensity, 2 pixels) inside
// lo..hi into the arrays (CCDD_SPECTRUM_POINTS each): 0 with *count, or 2 for
// any fault of its layout, limits or sum.
int MOLA_DecodeScanReply(const char* rx, uint32_t len, int kind, int lo, int hi, double* x, double* y, uint8_t* flags,
                         int* count);

// ---- What the settings pages send ----------------------------------------------------
// "#MFwT"/"#MFwF" with 60 ms after the reply: 1 for "MFwERR" anywhere, 0
// with *state 1 or 0 for exactly "MFwT" or "MFwF", 2 for any other reply,
// the transaction's error unchanged; 6 without a device.
int MOLA_CmdMFwChecked(DeviceContext* dev, int on, int* state);
// One placeholder of the dynamic signal names for channel 0..3: kind 0
// "{ch}", 1 "{wl}", 2 "{dl}", 3 "{sn}". 1 done; 0 for any other channel or
// kind, or without buffer or device.
int MOLA_SignalNameField(DeviceContext* dev, int channel, int kind, wchar_t* buffer, int length);

// ---- The shutter test ------------------------------------------------------------------
// The table of one test step as "t_sht" keeps it.
struct MolaShutterTable {
    uint32_t rows, cols;
    uint32_t leading;  // leading rows with at least one value other than 0
    uint32_t values[40];
};
// "TSr": 0, 1 refused, 2 any fault of layout, size or sum.
int MOLA_DecodeShutterTable(const char* rx, uint32_t len, MolaShutterTable* out);
int MOLA_CmdTSr(DeviceContext* dev, MolaShutterTable* out);
// The jobs the status records post ("Continue_SHT", "Read_SHT_signals",
// "Clear FMode").
int MOLA_ContinueShutterTest(DeviceContext* dev);
int MOLA_ReadShutterSignals(DeviceContext* dev);
int MOLA_ClearFMode(DeviceContext* dev);
// The step a status record of an initialised device drives (deviceState is
// the record's, oldLamp "Lamp" before it).
void MOLA_ShutterTestStep(DeviceContext* dev, int deviceState, uint32_t oldLamp, double now);
