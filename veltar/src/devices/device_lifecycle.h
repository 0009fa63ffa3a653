// The lifecycle of a device and the commands over all devices of a station.
//
// A device of the method is initiated (opened, presets sent, the driver's
// initiation, optional preparation, measurement timer), prepared (start-up
// values written) and deinitiated (timer and worker stopped, the driver's
// deinitiation, data queues freed, settings restored, link closed). The
// station runs these steps for all its devices at once, one thread per
// device, each with its own DeviceProgress; each step touches only its own
// device. The setup dialog reads and writes all settings of one device with
// DEV_ReadAllParams / DEV_WriteAllParams; the main window, the control
// program, the fraction collection and the sequence runner command all
// devices or one through the rest.
//
// Results are Windows error numbers; a null device or list gives 6 unless a
// comment says otherwise.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

struct DeviceContext;
struct DeviceList;
union ParamValue;
struct StrBufW;

// Progress and cancel of one device's step; owned by the caller, who sets go
// to 1 and may clear it from another thread to ask the step to stop. The
// step's thread writes percent and text; read them with atomic loads.
struct DeviceProgress {
    int32_t go;
    uint16_t percent;      // 0 to 100
    const wchar_t* text;   // the current step's text, borrowed; never null after DEV_SetProgress
};

// ---- Progress (drivers call these inside OpInit, OpDeinit, OpPrepare) ----------------
// percent and text (null: empty). 1; 0 without a record.
int DEV_SetProgress(int percent, const wchar_t* text, DeviceProgress* progress);
// The percent only. 1; 0 without a record.
int DEV_SetProgressPercent(int percent, DeviceProgress* progress);
// 1 when there is no record or its go flag is set.
int DEV_ProgressGoesOn(const DeviceProgress* progress);

// ---- One device ----------------------------------------------------------------------
// Errors cleared, notify window kept, presets saved, new data queues for
// DPF_FIFO records, DEV_Open, grouped presets (OpPreset), "Init. device" and
// OpInit, with prepare DEV_Prepare mode 1, then the measurement timer. 0 or
// the first error (open, OpInit; the device is then closed and its data
// queues freed); 0 at once when progress is given with go cleared.
int DEV_Init(DeviceContext* dev, HWND notifyWindow, int prepare, DeviceProgress* progress);
// Mode 1: the station's preparation (OpPrepare when the driver has one, else
// the default steps paced at 20 ms); mode 3: drivers' own OpPrepare running
// the default steps (paced at 100 ms). The default steps post the start-up
// writes, the start-up reads and the preparing actions to the worker. 0, or
// OpPrepare's result; 0 at once when go is cleared.
int DEV_Prepare(DeviceContext* dev, int mode, DeviceProgress* progress);
// For tests: the preparation's pacing shortened by a factor (never below
// 1 ms), as the links' reply time-outs are (comm_link.h). The program never
// sets it: the factor is 1 and the paces stay 20 and 100 ms.
void DEV_SetPaceScale(double scale);
// Timer and worker stopped, "Deinit. device" and OpDeinit, data queues freed,
// adjustable values restored from their presets, device closed. The close
// result; 0 when the device is not initialised.
int DEV_Deinit(DeviceContext* dev, DeviceProgress* progress);
// A preset log line, then OpPreset(dev, index, value); 0 when the driver has
// none.
int DEV_PresetParam(DeviceContext* dev, int index, const ParamValue* value);
// The setup dialog's "Read": opens the device, reads every DPF_INITREAD
// record and runs every DAF_READALL action directly, validates, closes.
// *failed (may be null) := the number of failures, each listed in list (may
// be null) as "\n<n>: <name><suffix>". 0; 2 when the device does not
// identify itself (nothing read, *failed := 0); the open error as is
// (*failed untouched); 6 for a null device.
int DEV_ReadAllParams(DeviceContext* dev, int* failed, StrBufW* list);
// The setup dialog's "Write": opens, identifies, validates, writes every
// DPF_INITWRITE record directly (a record whose next neighbour belongs to its
// write group is only preset), closes. Results as DEV_ReadAllParams.
int DEV_WriteAllParams(DeviceContext* dev, int* failed, StrBufW* list);
// OpEvent(dev, DEVE_LOADED, arg). 0.
int DEV_NotifyLoaded(DeviceContext* dev, int arg);

// ---- All devices of a list (jobs posted without a result window) ------------------------
// 0; 6 for a null list.
int DEV_AutozeroAll(DeviceList* list);
int DEV_CriticalStopAll(DeviceList* list);
int DEV_PauseAll(DeviceList* list);
int DEV_ResumeAll(DeviceList* list);
// OpAction with the index to every device with more actions than the index.
int DEV_ActionAll(DeviceList* list, int actionIndex);
// DEVE_SPECTRUM to every device that answers the query.
int DEV_ShowSpectra(DeviceList* list);
// DEVE_LAMPS with 1 (on) or 0 to every device that answers the query.
int DEV_SetAllLamps(DeviceList* list, int on);
// Counts; 0 for a null list.
int DEV_CountAutozero(const DeviceList* list);
int DEV_CountSpectrum(const DeviceList* list);
int DEV_CountLamps(const DeviceList* list);
// Devices answering DEVE_STOPPAUSE with non-zero: the main window pauses all
// devices before deinitiating them when this is not 0.
int DEV_AskStopPause(const DeviceList* list);

// ---- Fraction collector and autosampler -----------------------------------------------------
#define DEV_FC_INFO 1     // data: FractionCollectorInfo*, answered at once
#define DEV_FC_START 2    // data: the first vial
#define DEV_FC_COLLECT 3
#define DEV_FC_WASTE 4
#define DEV_FC_NEXT 5
#define DEV_FC_STOP 6
#define DEV_AS_INFO 1     // arg: the caller's record, answered at once
#define DEV_AS_NONE 2
#define DEV_AS_INJECT 3   // arg: the vial
#define DEV_AS_STOP 4
// Command 1 answers with the driver's result (6 without the slot); commands
// that post answer 0, also when the driver lacks the operation; an unknown
// command 13.
int DEV_FractionCommand(DeviceContext* dev, int command, intptr_t data);
int DEV_AutosamplerCommand(DeviceContext* dev, int command, intptr_t arg);
