// Command ids of the station's main window (the low word of WM_COMMAND) and
// the stop statuses that the program puts into the high word of the run
// commands. A high word of 0 is a command of the user; any other value is set
// only by the program itself. They sit with the model because the records
// store the stop statuses and the time table's actions post the commands
// (through the method dialog's action callback) from below the window.
#pragma once

// ---- File -----------------------------------------------------------------------------
#define IDM_FILE_LOAD 10011
#define IDM_FILE_SAVEAS 10012
#define IDM_FILE_CLOSE 10013
#define IDM_FILE_IMPORT 10016
#define IDM_FILE_EXPORT 10017
#define IDM_PRINT 10025
#define IDM_PAGESETUP 10026
#define IDM_SAVESETTINGS 10027
#define IDM_SETTINGS 10028
#define IDM_EXIT 10029
#define IDM_SAVECURRENT 10304

// ---- Method and run control --------------------------------------------------------------
#define IDM_METHOD_NEW 10201
#define IDM_METHOD_SETUP 10202
#define IDM_METHOD_LOAD 10203     // high word 30: load the pending path without a dialog
#define IDM_METHOD_SAVE 10204
#define IDM_METHOD_SAVEAS 10205
#define IDM_METHOD_PAGE 10220     // 10220..10226: setup page = id - 10220
#define IDM_INIT 10241            // initiate when offline, else deinitiate; high word RUNST_
#define IDM_RUN 10242             // high word RUNST_
#define IDM_STOP 10243            // high word: the requested stop status (RUNST_)
#define IDM_ABORT 10244
#define IDM_ONLINECFG 10245
#define IDM_PREPARE 10246
#define IDM_SPECTRUM 10247
#define IDM_PAUSE 10248           // high word 2 and a note in lParam: from the time table
#define IDM_CRITSTOP 10251
#define IDM_ONESIGPERDEV 10261

// ---- Data, devices, sequence -------------------------------------------------------------
#define IDM_DATA_SHOW 10302
#define IDM_DATA_HIDE 10303
#define IDM_ADDMARK 10305
#define IDM_AUTOZERO 10306
#define IDM_PLAYSOUND 10307       // high word: the sound event
#define IDM_TESTOP 10308
#define IDM_MAKECW 10309
#define IDM_PLOTSZERO 10310
#define IDM_PLOTSRESET 10311
#define IDM_SNAPSHOT 10312        // high word 10: asked for by the control program
#define IDM_LAMPSON 10313
#define IDM_LAMPSOFF 10314
#define IDM_RECYCLEEDIT 10315
#define IDM_MAKENEXT 10316
#define IDM_SEQ_NEW 10401
#define IDM_SEQ_LOAD 10402
#define IDM_SEQ_SAVE 10403
#define IDM_SEQ_SAVEAS 10404
#define IDM_SEQ_SHOW 10408
#define IDM_SEQ_HIDE 10409
#define IDM_SEQ_START 10410
#define IDM_SEQ_STOP 10411
#define IDM_SEQ_RESET 10412

// ---- Security and help -----------------------------------------------------------------------
#define IDM_USERS 10701
#define IDM_NEWPASSWORD 10702
#define IDM_LOGOUT 10703
#define IDM_LOCK 10704
#define IDM_UNLOCK 10705
#define IDM_HELP 10801
#define IDM_CHECKUPDATE 10803
#define IDM_ABOUT 10804

// ---- Graph -------------------------------------------------------------------------------------
#define IDM_GRAPH_REFRESH 11011
#define IDM_GRAPH_CLEAR 11012
#define IDM_GRAPH_PROPERTIES 11013
#define IDM_GRAPH_PLOTS 11014
#define IDM_XAXISMODE 11024
#define IDM_YAXISMODE 11025
#define IDM_ZOOMPREV 11032
#define IDM_ZOOMDEFAULT 11033
#define IDM_ZOOMNEXT 11034
#define IDM_ZOOMRESET 11035
#define IDM_GRAPH_SAVEEMF 11050   // high word 10: automatic name
#define IDM_HIDEMENU 12005

// ---- Stop statuses ------------------------------------------------------------------------------
// Stored with measured data and in the backup file; a backup file whose
// status is below RUNST_AUTOSTOPPED marks an analysis that ended abnormally.
#define RUNST_NONE 0
#define RUNST_RUNNING 1
#define RUNST_AUTOSTOPPED 2
#define RUNST_RESTARTED 3
#define RUNST_MANUAL 4
#define RUNST_INTERRUPTED 5
#define RUNST_EXTSTOPPED 6
#define RUNST_REPEATED 7
#define RUNST_INTSTOPPED 8
#define RUNST_ABORTED 9
#define RUNST_CLOSING 10
#define RUNST_PAUSED 11
#define RUNST_UNKNOWN 12
