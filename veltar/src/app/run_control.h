// Run control of one analysis: the handlers of the commands that change the
// run state. The main window hands them every WM_COMMAND with lParam 0 whose
// id APP_IsRunCommand names, after its lock rule has let it through. The run
// state lives in g_method.state and changes only here, on the user-interface
// thread.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct MeasData;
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
// unsaved data: every run's record that holds what no file holds (a run
// whose save failed or was not made, one the user changed since) goes
// under the automatic name of a record nobody saved; one that cannot be
// written is told in the trail and the process log, and while the backup
// still holds that run it is marked as a run that did not end, so that the
// next start warns about it. Nothing otherwise.
void APP_KeepUnsavedRuns();
// The run's record written under path, a name made for it or chosen by the
// user. A file there when looked at is written over only with overwrite,
// else ERROR_FILE_EXISTS (the record stays unsaved, for the caller to name
// it otherwise). A name free when looked at is made only while nothing
// holds it: a file that takes it meanwhile (another station saving into the
// same folder at the same moment) is never written over, the record takes
// the first free name "_01" to "_99" before the extension. path then holds
// the name used. Safe on any thread for records of their own.
int APP_WriteRunRecord(wchar_t (&path)[MAX_PATH], MeasData* md, int overwrite);
// For tests: called with the name of a run's data file that was free when
// looked at, before the file is made, where another station's save may come
// between (null: nothing). Returns the hook it replaces.
typedef void (*APP_SaveMeanwhileHook)(const wchar_t* path);
APP_SaveMeanwhileHook APP_SetSaveMeanwhileHook(APP_SaveMeanwhileHook hook);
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
