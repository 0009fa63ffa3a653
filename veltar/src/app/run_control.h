// Run control of one analysis: the handlers of the commands that change the
// run state. The main window hands them every WM_COMMAND with lParam 0 whose
// id APP_IsRunCommand names, after its lock rule has let it through. The run
// state lives in g_method.state and changes only here, on the user-interface
// thread.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct SeqRunInfo;

// Program-wide values of the run control.
extern int32_t g_analysisCounter;  // +1 at every run start (template counter A)
extern int32_t g_seriesRunCount;   // runs started in the current series
extern int32_t g_pauseRequests;    // outstanding external pause requests
extern uint32_t g_timerTicks;      // main-timer ticks since the devices got ready
extern SeqRunInfo g_runInfo;       // counters and template of the analysis being saved

// 1 for IDM_INIT, IDM_PREPARE, IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_ABORT,
// IDM_CRITSTOP, IDM_SPECTRUM and the acquisition commands IDM_ADDMARK,
// IDM_SNAPSHOT, IDM_AUTOZERO, IDM_TESTOP, IDM_MAKECW, IDM_MAKENEXT,
// IDM_LAMPSON, IDM_LAMPSOFF, IDM_PLOTSZERO, IDM_PLOTSRESET, IDM_ONESIGPERDEV.
int APP_IsRunCommand(int id);
// Handles one of those commands; the result is the window procedure's
// (IDM_STOP: -1 when the user kept the analysis going).
LRESULT APP_RunCommand(HWND hwnd, WPARAM wParam, LPARAM lParam);
// The run-state refresh after every change of the run state.
void APP_RunStateRefresh(HWND hwnd);
// Waits ms on the user-interface thread while serving the messages other
// threads send meanwhile, so a device worker that reports synchronously
// never waits on this thread's pause.
void APP_WaitServingSent(DWORD ms);
// True once a termination request (a desktop logout, a service stop) came:
// from then on nothing may wait for an answer, since nobody is left to give
// one and the session ends the process when it waits too long.
bool APP_TerminationRequested();
// At the close after a termination request, where nobody is asked about
// unsaved data: the last run's record, whose save failed and which nobody
// saved or closed since, goes with the station. The trail and the process
// log say so, and the backup, the run's only copy, is marked as a run that
// did not end, so that the next start warns about it. Nothing otherwise.
void APP_KeepUnsavedRunForNextStart();
// The backup file of the running analysis (the station's BackupFilePath).
const wchar_t* APP_BackupPath();
// The folder of the method's data files, made absolute against the program
// folder, with a trailing separator.
void APP_MethodDataFolder(wchar_t (&out)[MAX_PATH]);
// g_runInfo for the analysis at hand: the running sequence's row, else the
// method's counters, sample id, description and file template.
void APP_FillRunInfo();
// The path under which the last analysis was saved ("" when none).
const wchar_t* APP_LastSavedPath();
