// The MOLA detectors' spectrum recordings: one row per spectrum into a CSV
// text, an ASC text for another chromatography program, or a MAT file whose
// "data" matrix grows a column per spectrum. The row count of ASC and MAT is
// patched in place when the recording stops.
#pragma once

#include <sys/types.h>

#include <clocale>
#include <cstdint>
#include <cstdio>

#include "platform/core/win32.h"

struct DeviceContext;

struct MolaRecording {
    int32_t active;
    int32_t format;  // 0 none, 1 CSV, 2 ASC, 3 MAT; kept after a stop
    wchar_t fileName[260];
    const wchar_t* model;
    const wchar_t* serial;
    FILE* file;
    SYSTEMTIME startDate;
    int32_t channels;
    double rate;
    double from, to;
    uint32_t rows;
    double startTime;
    off_t patchPosition;
    HANDLE recordingEvent;  // set while recording
    HANDLE missedEvent;     // set by the scan window for a spectrum it could not hand over
    locale_t numbers;       // the starting thread's numeric locale, for rows written elsewhere
};

// A recording from "Record format" and "Scan range": 0; 1 without a format
// or while one is active; 2 when the file cannot be made; 6 for null.
int MOLA_RecStartFromSettings(DeviceContext* dev);
// 0, or 2 when the file cannot be made (the recording stays inactive).
int MOLA_RecStart(MolaRecording* rec, int format, int channels, double rate, double from, double to,
                  const wchar_t* model, const wchar_t* serial);
// 1 when a row was written; the missing channels are written as 0.
int MOLA_RecWriteRow(MolaRecording* rec, int count, const double* values);
// Closes the file with its final row count; both events reset. 0.
int MOLA_RecStop(MolaRecording* rec);
int MOLA_RecStopIfActive(DeviceContext* dev);
// The two events, made by init and closed by deinit.
void MOLA_RecCreateEvents(MolaRecording* rec);
void MOLA_RecCloseEvents(MolaRecording* rec);
