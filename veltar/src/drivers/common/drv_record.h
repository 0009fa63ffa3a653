// Record files of scanning detectors: every scan a row of a text file or a
// column of a MAT file's "data" matrix. The families keep their own record
// state and hand-over between threads; what the files look like is here, once.
//
// Numbers are written in the numeric locale in force on the calling thread:
// a family that records in "C" or in its starting thread's locale sets it
// around the call (CNumericLocaleScope of foundation/numbers.h, DRV_RowLocale).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <locale.h>

#include "platform/core/win32.h"

// What a record file's header says of the recording.
struct DRV_RecordHeader {
    const SYSTEMTIME* start;  // the local time the recording began
    int32_t channels;         // values a scan
    double rate;              // scans a second
    double from, to;          // the scan's range
    bool microvolts = false;  // "#Signal_level: uV", MAT field "siglevel"
};

// The text header of a recording whose rows begin with the minutes since its
// start ("#Time[min]"; rate "%.2f", range "%.3g").
void DRV_WriteTimeHeader(FILE* f, const DRV_RecordHeader& h);
// The text header of a recording whose rows begin with their index ("#Index";
// rate and range "%.6f").
void DRV_WriteIndexHeader(FILE* f, const DRV_RecordHeader& h);
// The ASC spectrum header of another chromatography program. Answers where the
// number of spectra stands, for DRV_FinishRecordFile.
off_t DRV_WriteAscHeader(FILE* f, const DRV_RecordHeader& h, const wchar_t* fileName);
// The MAT stream header, the "info" struct and an empty "data" matrix of
// channels rows. Answers where the matrix header stands, for DRV_FinishRecordFile.
off_t DRV_WriteMatHeader(FILE* f, const DRV_RecordHeader& h, const char* creator, const char* version);

// Rows: n of the values (channels at most); the rest of the row is 0.
void DRV_WriteTimeRow(FILE* f, double minutes, uint32_t channels, uint32_t n, const double* values);
void DRV_WriteIndexRow(FILE* f, uint32_t index, const char* valueFormat, uint32_t channels, uint32_t n,
                       const double* values);
void DRV_WriteAscRow(FILE* f, uint32_t channels, uint32_t n, const double* values);
// One column of the MAT "data" matrix, little-endian doubles.
void DRV_WriteMatColumn(FILE* f, uint32_t channels, uint32_t n, const double* values);

// A recording's format as the detectors number it (1 text, 2 ASC, 3 MAT):
// makes an unknown one text, moves a pixel range of an ASC file to begin at
// 0, and answers the file's ending.
const wchar_t* DRV_RecordFormatFile(int* format, double* from, double* to);

enum DRV_RecordKind { DRV_RECORD_TEXT, DRV_RECORD_ASC, DRV_RECORD_MAT };
// Writes the count of rows where the header left room for it (ASC, MAT) and
// closes the file.
void DRV_FinishRecordFile(FILE* f, DRV_RecordKind kind, off_t countAt, uint32_t channels, uint32_t rows);

// ---- A recording by index (a row or MAT column a scan) --------------------------------------
// "<folder><prefix>_YYYYMMDD_HHMMSS.mat" (MAT) or ".csv" after the start time.
void DRV_RecordFileName(wchar_t* out, size_t size, const wchar_t* folder, const wchar_t* prefix,
                        const SYSTEMTIME& start, bool mat);
// The file opened new: binary and read back for MAT (its count is patched).
FILE* DRV_OpenRecordFile(const wchar_t* name, bool mat);
// The MAT header, answering where its matrix header stands; or the index
// text header in the recording's numbers, answering keep.
off_t DRV_WriteIndexRecordHeader(FILE* f, bool mat, const DRV_RecordHeader& h, locale_t numbers, off_t keep);
// One scan: a MAT column, or a text row in the recording's numbers.
void DRV_WriteIndexRecordScan(FILE* f, bool mat, locale_t numbers, uint32_t index, const char* valueFormat,
                              uint32_t channels, uint32_t n, const double* values);
// The calling thread's numeric locale copied for a new recording's rows (the
// former copy freed); DRV_DropRowLocale frees it.
void DRV_KeepRowLocale(locale_t* numbers);
void DRV_DropRowLocale(locale_t* numbers);
// A stop's wait for the writing thread's acknowledgement (stopped set): at
// most 3 s on the rule clock, looking every pollMs.
void DRV_AwaitRecordStop(HANDLE stopped, double pollMs);

// The locale a recording started under, on the thread that writes a row.
class DRV_RowLocale {
public:
    explicit DRV_RowLocale(locale_t numbers) : old_(numbers ? uselocale(numbers) : nullptr) {}
    ~DRV_RowLocale() {
        if (old_) uselocale(old_);
    }
    DRV_RowLocale(const DRV_RowLocale&) = delete;
    DRV_RowLocale& operator=(const DRV_RowLocale&) = delete;

private:
    locale_t old_;
};
