// The sequence runner: works through the ready rows of a SequenceRecord on a
// thread of its own. For each row it makes the row's method the station's
// method and brings the devices to ready; for every vial and injection it
// gets one analysis started (by requesting the start, by waiting for a start
// by the user or an input, or through the autosampler), counts it and waits
// until the main window reports that the analysis ended and was saved.
//
// The runner touches neither the user interface, the method nor the
// devices: it sends APPM_SEQREQUEST with a SEQREQ_ code to the main window
// and watches the method's run state, the record's start flag and its
// manual-reset event, which the main window sets after every analysis.
// SEQ_Start and SEQ_Stop run on the user-interface thread.
#pragma once

#include <cstdint>

#include "model/sequence.h"

// wParam of APPM_SEQREQUEST (lParam per code).
#define SEQREQ_INIT 0          // 0: initialise the devices when offline
#define SEQREQ_START 1         // 0: start an analysis
#define SEQREQ_ABORT 2         // 0: abort the running analysis
#define SEQREQ_DEINIT 3        // 0: deinitialise the devices
#define SEQREQ_LOADMETHOD 4    // malloc'd copy of the method path, freed by the receiver
#define SEQREQ_INJECT 5        // the vial: SEQ_AutosamplerInject on the station's devices
#define SEQREQ_QUERYSAMPLER 6  // AutosamplerQuery*: SEQ_CallAutosamplerQuery
#define SEQREQ_SAMPLERERROR 7  // uint32_t*: show the error of the low word, write the decision (1-4) into the high word
#define SEQREQ_STARTED 10      // 0 (sent by SEQ_Start)
#define SEQREQ_SAMPLERSTOP 11  // 0: SEQ_AutosamplerStop (sent by SEQ_Stop)
#define SEQREQ_REFRESH 12      // 0: refresh the sequence window and the information panel
#define SEQREQ_FINISHED 13     // 0, or 1067 when stopped

// SequenceRecord.status
#define SEQSTATUS_NONE 0
#define SEQSTATUS_WAITSAMPLER 1  // before the injection, and until idle after it
#define SEQSTATUS_REQUESTED 2
#define SEQSTATUS_INJECTING 3
#define SEQSTATUS_INJECTED 4
#define SEQSTATUS_ERROR 5

// The user's decisions on an autosampler error (high word of the error word).
#define SEQDEC_RETRY 1
#define SEQDEC_CONTINUE 2
#define SEQDEC_SKIP 3
#define SEQDEC_ABORT 4

// 0; 6 null; 13 no rows; 14 thread not created; or the event's system error.
int SEQ_Start(SequenceRecord* seq);
// Ends the runner (it stops within one 100 ms step), marks the rows not
// finished as aborted and tells the main window. 0; 6.
int SEQ_Stop(SequenceRecord* seq);
// 1 while the runner state is running.
int SEQ_IsRunning(const SequenceRecord* seq);
// The main window's report that an analysis started. 1; 0 for null.
int SEQ_SignalStart(SequenceRecord* seq);
// The running row's counters and texts for the data-file name. 1 filled;
// 0 with info->valid 0 when no row runs.
int SEQ_GetRunInfo(SequenceRecord* seq, SeqRunInfo* info);
// Injections per vial of the running row; 0 when none runs.
uint32_t SEQ_GetRunInjections(const SequenceRecord* seq);

// The clock (ms) of the runner's autosampler limits: 60 s busy or idle and
// the 20 s in which an error before injecting is asked again. Null puts
// CLK_NowMs back. Lets the limits be exercised without waiting for them.
using SeqClockFn = double (*)();
void SEQ_SetClock(SeqClockFn clock);

// ---- Autosampler commands (run by the main window for the runner) ---------------------------
// The first autosampler with an inject operation gets the inject command.
// Its result; 1 when there is none; 6 for null.
int SEQ_AutosamplerInject(const DeviceList* devices, uint32_t vial);
// The same with the stop operation.
int SEQ_AutosamplerStop(const DeviceList* devices);
// Asks the autosamplers' state operation until one answers 0 (1); 0 when
// none did.
int SEQ_CallAutosamplerQuery(const DeviceList* devices, AutosamplerQuery* query);
// 1 when the station's method has an autosampler that tells its vial range.
int SEQ_MethodHasAutosampler(const SequenceRecord* seq);
// The decision taken without asking: skip for errors 4 and 5, else abort.
uint32_t SEQ_DefaultSamplerDecision(uint32_t errorWord);
// English text of a runner autosampler error (1-6, others unknown).
const wchar_t* SEQ_SamplerErrorText(uint32_t error);
