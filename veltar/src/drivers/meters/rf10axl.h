// The RF-10AXL spectrofluorometric detector: its registry functions, the
// command layer of its ENQ/ACK link, and a spectrum scan that its scan
// window (meters/ui) starts, times, reads out and exports.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/device_context.h"
#include "devices/driver_registry.h"
#include "platform/core/win32.h"

struct CommLink;
struct DeviceProgress;
union ParamValue;

// The records the driver and its scan window share.
enum Rf10axlParam : int {
    RF10AXL_EXCITATION = 0,
    RF10AXL_EMISSION,
    RF10AXL_TIME_CONSTANT,
    RF10AXL_SENSITIVITY,
    RF10AXL_GAIN,
    RF10AXL_OUTPUT_MODE,
    RF10AXL_DATA,
    RF10AXL_SCAN_MODE,
    RF10AXL_SCAN_RANGE,
    RF10AXL_SCAN_GRIDS,
    RF10AXL_SCAN_SPEED,
    RF10AXL_S_STATE,
    RF10AXL_S_FILE,
    RF10AXL_PARAM_COUNT
};

// "s_state": where a scan stands, shared by the window, the scan thread and
// the request worker.
enum : uint32_t {
    RF10AXL_SCAN_IDLE = 0,
    RF10AXL_SCAN_JOB_WAITING = 1,
    RF10AXL_SCAN_STARTED = 2,
    RF10AXL_SCAN_TEXT_READ = 3,
    RF10AXL_SCAN_JOB_FAILED = 8,
};
constexpr uint32_t RF10AXL_SCAN_TEXT_BYTES = 8608;
// 1-nm steps from 200 to 900 nm.
constexpr uint32_t RF10AXL_SCAN_POINTS = 701;

// The scan thread's results beside 0 and 6.
enum : uint32_t {
    RF10AXL_SCAN_CANCELLED = 100,
    RF10AXL_SCAN_START_FAILED = 101,
    RF10AXL_SCAN_READ_FAILED = 102,
};

struct RF10AXLScanInfo {
    uint32_t type;  // 0 EX-scan, otherwise EM-scan
    uint32_t from, to;
    uint32_t wlex, wlem;
    uint32_t count;
    int32_t Limit_u, Limit_d;
    uint32_t speed;
    uint32_t sensitivity;
};

// What the window and the scan thread share: the thread writes state,
// remaining and result, the window reads them until the thread has ended.
struct RF10AXLScanTask {
    HANDLE stop = nullptr;  // manual reset
    DeviceContext* dev = nullptr;
    std::atomic<int32_t> state{0};      // 0..7, -1 when the thread is finished
    std::atomic<int32_t> remaining{0};  // seconds; -1: none to show
    std::atomic<uint32_t> result{0};
};

int RF10AXL_Info(DeviceContext* dev, DeviceInfo* out);
int RF10AXL_Create(DeviceContext* dev, int reserved);

// ---- Command layer ----------------------------------------------------------------------------
int RF10AXL_Send(CommLink* link, const char* command);
int RF10AXL_Query(CommLink* link, const char* command, char* output, uint32_t capacity);
// One answer block (the bytes after STX up to and with ETX, and the check
// byte that followed) appended to the output at *length, cut to capacity - 1
// characters and NUL-terminated. 0; 1 for a wrong check byte; 6.
int RF10AXL_TakeBlock(const unsigned char* block, uint32_t size, unsigned char check, char* output,
                      uint32_t capacity, uint32_t* length);

// ---- Operations -------------------------------------------------------------------------------
int RF10AXL_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int RF10AXL_Init(DeviceContext* dev, DeviceProgress* progress);
int RF10AXL_Deinit(DeviceContext* dev, DeviceProgress* progress);
int RF10AXL_Action(DeviceContext* dev, int index);
int RF10AXL_Autozero(DeviceContext* dev);
int RF10AXL_Read(DeviceContext* dev, int index);
int RF10AXL_Write(DeviceContext* dev, int index, const ParamValue* value);
int RF10AXL_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time,
                      struct DataQueue** queue);

// ---- The scan ---------------------------------------------------------------------------------
uint32_t RF10AXL_ScanState(const DeviceContext* dev);
void RF10AXL_SetScanState(DeviceContext* dev, uint32_t state);
int RF10AXL_ScanJob(DeviceContext* dev, int index);
int RF10AXL_StartScan(DeviceContext* dev);
int RF10AXL_ReadScan(DeviceContext* dev);
int RF10AXL_SetScanMode(DeviceContext* dev, uint32_t mode);
int RF10AXL_SetScanRange(DeviceContext* dev, uint32_t mode, uint32_t range);
int RF10AXL_SetScanSpeed(DeviceContext* dev, uint32_t index);
// The range as it is sent: from clamped to 200..900, to by the rules of a
// range the user left incomplete or reversed.
void RF10AXL_ScanBounds(uint32_t range, uint32_t* from, uint32_t* to);
uint32_t RF10AXL_ScanDuration(uint32_t range, uint32_t speedIndex);
DWORD RF10AXL_ScanThread(void* task);
// The answer to "V": the intensity, 0 when the whole answer is that number
// (blanks in front), else 2 with *value untouched.
int RF10AXL_ParseIntensity(const char* answer, double* value);
// The scan text (0, 6 without one, 13 when it breaks the format: a number
// field that is not its number to its end, blanks in front aside, a type,
// speed or sensitivity that is no digit, a value that is not a number in
// its 8 characters; then no point is written).
int RF10AXL_ParseScan(const char* text, uint32_t capacity, double* wavelengths, double* values, uint32_t* count,
                      RF10AXLScanInfo* info);
int RF10AXL_ExportScan(const wchar_t* path, uint32_t count, const double* wavelengths, const double* values,
                       const RF10AXLScanInfo* info);
// The list texts of the speed and sensitivity indexes; "" beyond the lists.
const char* RF10AXL_SpeedText(uint32_t index);
const char* RF10AXL_SensitivityText(uint32_t index);

#if VELTAR_DRIVER_PAGES
INT_PTR RF10AXL_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RF10AXL_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RF10AXL_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif
