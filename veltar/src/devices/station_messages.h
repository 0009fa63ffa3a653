// The messages that devices, their workers and timers, the control engine,
// the sequence runner and other threads send to the station's main window,
// and the records some of them carry.
//
// Who frees what:
//  - APPM_EXTSTART, APPM_EXTSTOP, APPM_EXTMARK, APPM_PAUSEREQ and
//    APPM_RESUMEREQ carry in lParam a malloc'd double (the event time in ms
//    of the program clock) or null for "now"; the receiver takes it with
//    DEV_TakeEventTime, which frees it.
//  - APPM_EXTMARK's wParam is the mark label, a constant text of the sender
//    (or null for the default label); it is not copied.
//  - APPM_DEVICEERROR, APPM_FRACTIONMARK and APPM_RECYCLEMARK are sent
//    synchronously with a record on the sender's stack, valid only during
//    the call.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;

#define APPM_CONTROLTICK 1036     // control engine's 20 ms tick (posted); 0, 0
#define APPM_UPDATERESULT 1038    // update check: packed version, error
#define APPM_SIGNALDATA 1054      // DeviceContext*, signal index with new data
#define APPM_DEVICEDATA 1056      // DeviceContext*, first enabled signal: all enabled signals are new
#define APPM_DEVICEERROR 1057     // 0, DeviceErrorReport* (sent synchronously)
#define APPM_EXTSTART 1065        // 0, heap double or null
#define APPM_EXTSTOP 1066         // 0, heap double or null
#define APPM_EXTMARK 1067         // label or null, heap double or null
#define APPM_FRACTIONMARK 1068    // MarkNotice* (sent synchronously), 0
#define APPM_RECYCLEMARK 1069     // MarkNotice* (sent synchronously), 0
#define APPM_AUTOZERO 1070        // 0, 0
#define APPM_BEEP 1071            // frequency in Hz, duration in ms
#define APPM_MAKECW 1072          // 0, 0
#define APPM_MAKENEXT 1073        // 0, 0
#define APPM_PAUSEREQ 1075        // 0, heap double or null
#define APPM_RESUMEREQ 1076       // 0, heap double or null
#define APPM_SIGNALSCHANGED 1077  // DeviceContext*, 0
#define APPM_CRITICALSTOP 1078    // 0, 0
#define APPM_METHODMODIFIED 1079  // 0, 0
#define APPM_SEQREQUEST 1104      // SEQREQ_ code, per code

// A device error as the main window is told of it.
struct DeviceErrorReport {
    DeviceContext* device;
    SYSTEMTIME time;       // local time of the report
    int32_t severity;      // 2, 3 or 4; the larger the graver
    int32_t code;          // a Windows error number or the driver's own code
    const wchar_t* text;   // may be null
};

// A fraction or recycle mark to be inserted.
struct MarkNotice {
    int32_t kind;          // mark flags; the receiver ORs in 4 (fraction) or 8 (recycle)
    int32_t id;
    double time;           // ms of the program clock
    const wchar_t* label;  // null: the default label
};
