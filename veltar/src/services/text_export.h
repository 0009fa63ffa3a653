// Text exports of a measured-data record: the "Text file" with its commented
// information header, two-column text and CSV, and the multi-detector text
// (*.chr). The data window's export dialog sets the record's export
// selection (MeasData::exportSel and bit CH_EXPORT_SELECTED of each plot's
// flags) and calls one entry; the writers only read the record.
//
// Lines end in CR LF; texts of the record are written as UTF-8. cLocale 1
// writes the numbers with the "C" numeric locale (restored afterwards), any
// other value with the calling thread's. interval is the resampling step in
// minutes; 0 or less writes the stored points.
//
// Results: 0; 6 path or record missing; 2 the file cannot be created; 123
// the path does not convert; 112 disk full; 29 another write error. The
// file is written under a temporary name and renamed into place, so a
// failed export leaves no partial file under the target name.
#pragma once

#include <cstdint>

#include "foundation/dates.h"

struct MeasData;

#define EXP_CHR_MAX_CHANNELS 12

// One channel of the multi-detector text. The arrays are borrowed.
struct ChrChannel {
    const wchar_t* xTitle;   // always "Minutes"
    const wchar_t* yTitle;   // the plot's quantity
    const wchar_t* xUnit;    // always "min"
    const wchar_t* yUnit;    // the plot's unit
    int32_t resample;        // 1: points resampled at rate
    double rate;             // Hz
    uint32_t count;
    const double* x;         // minutes
    const double* y;
};

// What the multi-detector writer reads; texts are borrowed.
struct ChrExport {
    const wchar_t* dataFile;    // the record's origin
    const wchar_t* method;
    const wchar_t* sampleId;
    const wchar_t* sampleName;  // the analysis description
    const wchar_t* userName;    // the analyst
    LocalTimeTz inject;
    uint32_t channelCount;
    ChrChannel channels[EXP_CHR_MAX_CHANNELS];
    int32_t cLocale;
    int32_t underscores;
};

int EXP_WriteInfoText(const wchar_t* path, const MeasData* record, int cLocale, double interval);
// separator: TAB for two-column text, ';' for CSV.
int EXP_WriteTwoColumnText(const wchar_t* path, const MeasData* record, int cLocale, double interval,
                           wchar_t separator);
int EXP_WriteChrText(const wchar_t* path, const MeasData* record, int cLocale, int underscores, double interval);
int EXP_WriteMultiChannelText(const wchar_t* path, const ChrExport* chr);

// In place: every blank becomes '_'. Returns text.
char* EXP_SpacesToUnderscores(char* text);
// Resampling callback: prints "%.12lf\t%.12lf\n" to the FILE* given as
// user; 0 (stop) without a file or when the write fails, else 1.
int EXP_PrintPairCallback(int32_t index, double x, double y, void* user);

// Selection helpers shared by the exports.
// 1 when the plot is selected: the plots word and the plot's own flag set.
int EXP_IsPlotSelected(const MeasData* record, uint32_t index);
