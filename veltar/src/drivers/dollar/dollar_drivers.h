// The registry functions of the "$"-line drivers, and the operations that
// tests and other families reach by name.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

// An Info function reports through out, and a Create function readies the device it is given.
// BRASKON_Info shows that the device argument may go unused, and BRASKON_Create passes its Info on
// as a pointer, so these signatures have to stay as they are for a driver to fit the shared
// creation.
int SKD3070_Info(DeviceContext* dev, DeviceInfo* out);
int SKD3070_Create(DeviceContext* dev, int reserved);
// Written in the form of the OpGetSignal slot. In a driver that answers through DOL_TimedQuery,
// mode 1 sends the query and any other mode returns the stored value and time; signal and fifo are
// there for the slot's sake even where a driver has one signal and no queue, as the BRASKON does.
int SKD3070_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                      DataQueue** fifo);
int SKD3070_Read(DeviceContext* dev, int index);
// The four text outputs come without sizes, so the caller has to bring buffers large enough for
// the fields. The shared DOL_Identify answers 1 for an identified unit and 0 for a silent or
// foreign one, the reverse of operations where 0 is success, so check the convention before
// testing the result.
int SKD3070_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// Declared without CALLBACK, so on 32-bit x86 with the default calling convention it is not
// interchangeable with a Windows dialog procedure, which is __stdcall.
INT_PTR SKD3070_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

int ZELM_Info(DeviceContext* dev, DeviceInfo* out);
int ZELM_Create(DeviceContext* dev, int reserved);
int VORNATIN_Info(DeviceContext* dev, DeviceInfo* out);
int VORNATIN_Create(DeviceContext* dev, int reserved);
int ZELMDEMO_Info(DeviceContext* dev, DeviceInfo* out);
int ZELMDEMO_Create(DeviceContext* dev, int reserved);
int ZANTO_Info(DeviceContext* dev, DeviceInfo* out);
int ZANTO_Create(DeviceContext* dev, int reserved);
// All four outputs are wchar_t*, so the compiler does not notice two of them swapped; the order is
// model, second, firmware, serial.
int ZANTO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int ZANTO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int SKP5050_Info(DeviceContext* dev, DeviceInfo* out);
int SKP5050_Create(DeviceContext* dev, int reserved);
int SKP5100_Info(DeviceContext* dev, DeviceInfo* out);
int SKP5100_Create(DeviceContext* dev, int reserved);
int SKO202_Info(DeviceContext* dev, DeviceInfo* out);
int SKO202_Create(DeviceContext* dev, int reserved);
int SKO202_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// The gradient pump built to the SKP5050's design.
int VIRKA_Info(DeviceContext* dev, DeviceInfo* out);
// Only the registry pair is declared for this pump, so its operations cannot be reached by name
// through this header.
int VIRKA_Create(DeviceContext* dev, int reserved);
// The MORVELIN detector's twin built for another firm (an internal row).
int DRAV2600_Info(DeviceContext* dev, DeviceInfo* out);
int DRAV2600_Create(DeviceContext* dev, int reserved);
int DRAV2600_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// Gets the index and no value, unlike the Write functions, which are handed a ParamValue. Whatever
// is to be judged must therefore be reached through the device.
int DRAV2600_Validate(DeviceContext* dev, int index);
int DRAV2600_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                       DataQueue** fifo);
// The sample concentrator, the oven's later form.
int RQ10_Info(DeviceContext* dev, DeviceInfo* out);
int RQ10_Create(DeviceContext* dev, int reserved);
int RQ10_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int RQ10_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// "$TAON\r" or "$TAOFF\r": the unit's unasked temperature lines.
int RQ10_SetDebugMode(DeviceContext* dev, int on);
// The ZANTO pump's twin built for another firm (an internal row).
int HVR_Info(DeviceContext* dev, DeviceInfo* out);
int HVR_Create(DeviceContext* dev, int reserved);
int HVR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The pumps on the "#" line.
int SOLKA_Info(DeviceContext* dev, DeviceInfo* out);
int SOLKA_Create(DeviceContext* dev, int reserved);
int SOLKA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SOLKA_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// Pages and panels (builds with the user-interface layer).
INT_PTR SOLKA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The page and panel prototypes stand outside any #if, so they are visible in builds without the
// user-interface layer too. A use has to sit under a guard such as VELTAR_DRIVER_PAGES in
// braskon.cpp, or the absent definition shows up only when linking.
INT_PTR SOLKA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SOLKA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR COLWASH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR COLWASH_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR COLWASH_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int COLWASH_Info(DeviceContext* dev, DeviceInfo* out);
int COLWASH_Create(DeviceContext* dev, int reserved);
int COLWASH_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The get-signal operation of the 10P model: the pressure query.
int COLWASH_QueryPressure(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                          DataQueue** fifo);
// The detectors of the ZELM kind.
int BRASKON_Info(DeviceContext* dev, DeviceInfo* out);
// Returns 0 on success or the code of the shared ZELM creation. On success it has also replaced
// the flags of three records and installed BRASKON_GetSignal; the reserved argument is ignored.
int BRASKON_Create(DeviceContext* dev, int reserved);
// Mode 1 queries the absorbance; any other mode returns the last stored one with its time. value
// and time may each be null, and signal and fifo are not looked at. Without parameter records the
// result is ERROR_INVALID_HANDLE.
int BRASKON_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                      DataQueue** fifo);
int SELKOTE_Info(DeviceContext* dev, DeviceInfo* out);
int SELKOTE_Create(DeviceContext* dev, int reserved);
// The filter's wavelength, a timed query of the Wavelength record.
int SELKOTE_QueryWavelength(DeviceContext* dev, int mode, double* value, double* time);
INT_PTR SELKOTE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SELKOTE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

int MORVELIN_Info(DeviceContext* dev, DeviceInfo* out);
int MORVELIN_Create(DeviceContext* dev, int reserved);
int MORVELIN_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int MORVELIN_Validate(DeviceContext* dev, int index);
// In the shared sequences of dollar_line.cpp progress works in both directions: they report
// percentages into it and ask it whether to go on, so a wait can be ended early.
int MORVELIN_Init(DeviceContext* dev, DeviceProgress* progress);
int MORVELIN_Deinit(DeviceContext* dev, DeviceProgress* progress);
int MORVELIN_Action(DeviceContext* dev, int index);
int MORVELIN_Read(DeviceContext* dev, int index);
// The value comes by pointer to const, so the routine can read the caller's ParamValue but not
// hand a corrected value back through it.
int MORVELIN_Write(DeviceContext* dev, int index, const ParamValue* value);
int MORVELIN_Event(DeviceContext* dev, int code, int arg);
// DOL_SetPumpOps leaves the autozero slot null, so a driver that wants an operation of this kind
// has to fill the slot after any such call.
int MORVELIN_Autozero(DeviceContext* dev);
int MORVELIN_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                       DataQueue** fifo);

int GRESK_Info(DeviceContext* dev, DeviceInfo* out);
int GRESK_Create(DeviceContext* dev, int reserved);
int GRESK_Read(DeviceContext* dev, int index);
// The GRESK's twin: the same operations on its variant.
int Z3150_Info(DeviceContext* dev, DeviceInfo* out);
// Since the twin works with the GRESK's operations, a change to GRESK_Read has to be checked on
// both units; the start-up/stop page and the panel are declared for each of them separately.
int Z3150_Create(DeviceContext* dev, int reserved);

int KRAN_Info(DeviceContext* dev, DeviceInfo* out);
int KRAN_Create(DeviceContext* dev, int reserved);
int KRAN_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int KRAN_Init(DeviceContext* dev, DeviceProgress* progress);
int KRAN_Deinit(DeviceContext* dev, DeviceProgress* progress);
int KRAN_Read(DeviceContext* dev, int index);
int KRAN_Write(DeviceContext* dev, int index, const ParamValue* value);
int KRAN_Action(DeviceContext* dev, int index);
int KRAN_Autozero(DeviceContext* dev);
int KRAN_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

// Two models share this driver. Info, Create, the line parser and the panel exist once for each,
// with the suffix 6 or 7, while Identify, Init, Deinit, Read and GetSignal are common, so a change
// to one of those reaches both models.
int SKD3083_Info6(DeviceContext* dev, DeviceInfo* out);
int SKD3083_Create6(DeviceContext* dev, int reserved);
int SKD3083_Info7(DeviceContext* dev, DeviceInfo* out);
int SKD3083_Create7(DeviceContext* dev, int reserved);
int SKD3083_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SKD3083_Init(DeviceContext* dev, DeviceProgress* progress);
int SKD3083_Deinit(DeviceContext* dev, DeviceProgress* progress);
int SKD3083_Read(DeviceContext* dev, int index);
int SKD3083_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// One streamed line: 1 when it is a reading of the model (state letter,
// channel "1".."4" or "R", a value), with the state code, the channel (0-3,
// 4 for the reference) and the value into the outputs given.
int SKD3083_ParseLine6(const char* line, uint32_t* state, int* channel, double* value);
// The channel comes out counted from zero: "1" gives 0, "4" gives 3 and "R" gives 4, so an array
// indexed by it needs five places. The parser takes only text, which lets a test feed it lines
// without a device.
int SKD3083_ParseLine7(const char* line, uint32_t* state, int* channel, double* value);

// This model has operations declared under its own name and does not use the common SKD3083 ones
// above, despite the shared start of the names.
int SKD3083SM_Info(DeviceContext* dev, DeviceInfo* out);
int SKD3083SM_Create(DeviceContext* dev, int reserved);
int SKD3083SM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SKD3083SM_Init(DeviceContext* dev, DeviceProgress* progress);
int SKD3083SM_Deinit(DeviceContext* dev, DeviceProgress* progress);
int SKD3083SM_Read(DeviceContext* dev, int index);
int SKD3083SM_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                        DataQueue** fifo);
// Listens for count frames (0 counts as 1) after a pause of count x 10 ms:
// 1 when that many follow one another, else 0.
int SKD3083SM_CheckFrames(DeviceContext* dev, int count);

int SKD3084_Info(DeviceContext* dev, DeviceInfo* out);
int SKD3084_Create(DeviceContext* dev, int reserved);
int SKD3084_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SKD3084_Validate(DeviceContext* dev, int index);
int SKD3084_Init(DeviceContext* dev, DeviceProgress* progress);
int SKD3084_Deinit(DeviceContext* dev, DeviceProgress* progress);
int SKD3084_Action(DeviceContext* dev, int index);
int SKD3084_Read(DeviceContext* dev, int index);
int SKD3084_Write(DeviceContext* dev, int index, const ParamValue* value);
int SKD3084_Autozero(DeviceContext* dev);
int SKD3084_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

int SKD3071_Info(DeviceContext* dev, DeviceInfo* out);
int SKD3071_Create(DeviceContext* dev, int reserved);
int SKD3071_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SKD3071_Init(DeviceContext* dev, DeviceProgress* progress);
int SKD3071_Deinit(DeviceContext* dev, DeviceProgress* progress);
int SKD3071_Action(DeviceContext* dev, int index);
int SKD3071_Read(DeviceContext* dev, int index);
int SKD3071_Write(DeviceContext* dev, int index, const ParamValue* value);
int SKD3071_Autozero(DeviceContext* dev);
int SKD3071_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

int AAASAMPLE_Info(DeviceContext* dev, DeviceInfo* out);
int AAASAMPLE_Create(DeviceContext* dev, int reserved);
int AAASAMPLE_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// Has the same signature as AAASAMPLE_Identify, so the compiler accepts either where the other is
// meant, and a mix-up shows only at run time.
int AAASAMPLE_IdentifyExchange(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                               wchar_t* serial);
// The query functions lack the signal and fifo arguments, so they cannot be placed in the
// OpGetSignal slot directly; COLWASH_QueryPressure has both and can. Their mode, value and time
// match the tail of DOL_TimedQuery, where mode 1 asks the unit and null outputs are allowed.
int AAASAMPLE_QueryLamp(DeviceContext* dev, int mode, double* value, double* time);
int AAASAMPLE_QueryStatus(DeviceContext* dev, int mode, double* value, double* time);
int AAASAMPLE_QueryLifeTime(DeviceContext* dev, int mode, double* value, double* time);
int AAASAMPLE_QueryControl(DeviceContext* dev, int mode, double* value, double* time);
int AAASAMPLE_QueryReference(DeviceContext* dev, int mode, double* value, double* time);
int AAASAMPLE_SetLamp(DeviceContext* dev, int on);
int AAASAMPLE_SetTestMode(DeviceContext* dev);
int AAASAMPLE_SetAbsMode(DeviceContext* dev);
int AAASAMPLE_SetRemote(DeviceContext* dev);
int AAASAMPLE_SetLocal(DeviceContext* dev);
int AAASAMPLE_Beep(DeviceContext* dev, int tone);
// A "#MDw" reply: "MDwERR" at the start 1, "MDw" 0, anything else 2.
int AAASAMPLE_ClassifyModeReply(DeviceContext* dev);
int AAASAMPLE_Init(DeviceContext* dev, DeviceProgress* progress);
int AAASAMPLE_Deinit(DeviceContext* dev, DeviceProgress* progress);
int AAASAMPLE_Action(DeviceContext* dev, int index);
int AAASAMPLE_Read(DeviceContext* dev, int index);
int AAASAMPLE_Write(DeviceContext* dev, int index, const ParamValue* value);
int AAASAMPLE_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                        DataQueue** fifo);

// The start-up/stop pages (built only with the user-interface layer).
INT_PTR MORVELIN_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR GRESK_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Z3150_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR KRAN_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3071_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3084_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The writable-parameters pages (built only with the user-interface layer).
INT_PTR MORVELIN_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR GRESK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR KRAN_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3083SM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3084_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DRAV2600_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// A panel procedure among the pages: both kinds have the same signature, so only the name tells
// them apart and a mix-up compiles.
INT_PTR DRAV2600_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The on-line panels (built only with the user-interface layer).
INT_PTR KRAN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR AAASAMPLE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR GRESK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Z3150_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3071_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR MORVELIN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The panels of the two models are separate procedures although most operations are common, so a
// device has to be given the one of its own model.
INT_PTR SKD3083_PanelProc6(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3083_PanelProc7(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3083SM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKD3084_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR AAASAMPLE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
