// The analysis settings of a method (who and what is measured, autostop,
// external start and mark inputs, automatic saving) with their "Analysis"
// element of the method file, and the data-file name template: "%i_%C_%T_%2A"
// and its kin are expanded from counters, the start time, the current time,
// the method, the sample, the analyst and user fields ("%{name}").
//
// Results are Windows error numbers unless a comment says otherwise.
#pragma once

#include <cstdint>

#include "foundation/dates.h"

struct ItemList;
struct XmlElement;
struct XmlElementList;
struct SeqRunInfo;

#define ANL_SAMPLEID_LEN 64
#define ANL_DESCRIPTION_LEN 800
#define ANL_ANALYST_LEN 128
#define ANL_NOTE_LEN 1024
#define ANL_DIRECTORY_LEN 260
#define ANL_MASK_LEN 250

#define ANL_USERFIELD_NAME_LEN 64
#define ANL_USERFIELD_VALUE_LEN 32

// Both the default data folder (relative to the program folder) and the
// default template are stored in method files as they stand.
#define ANL_DEFAULT_DIRECTORY L"data/"
#define ANL_DEFAULT_MASK L"%i_%C_%T_%2A"

struct AnalysisSettings {
    wchar_t SampleID[ANL_SAMPLEID_LEN];
    wchar_t Description[ANL_DESCRIPTION_LEN];
    wchar_t Analyst[ANL_ANALYST_LEN];
    wchar_t Note[ANL_NOTE_LEN];
    int32_t AutostopEnable;
    double AutostopTime;     // minutes
    int32_t ExStartEnable;
    int32_t ExStartMode;     // 0 start only, 1 start and restart, 2 start and stop
    int32_t MarkEnable;
    int32_t MarkMode;
    int32_t AutoFile;        // save every analysis under a name made from Mask
    wchar_t Directory[ANL_DIRECTORY_LEN];  // data folder; relative = below the program folder
    wchar_t Mask[ANL_MASK_LEN];            // file-name template
    uint32_t MaxRuns;        // analyses run one after another with automatic naming
    int32_t ConfirmConf;
    int32_t ConfirmFile;
    int32_t OverWrite;
    int32_t ShowDataWindow;
    // Template counters when no sequence runs; always 0 here.
    uint32_t vial;
    uint32_t injection;
    uint32_t sample;
    SeqRunInfo* runInfo;     // the running sequence's injection, or null (borrowed)
};

// A user-defined template field: "%{name}" is replaced by value.
struct UserField {
    wchar_t name[ANL_USERFIELD_NAME_LEN];
    wchar_t value[ANL_USERFIELD_VALUE_LEN];
};

// What the template expander reads.
struct FileNameContext {
    int32_t V, I, N, X, A, B;   // vial, injection, sample, station, analysis, number of analyses
    LocalTimeTz now;            // lower-case date and time codes
    LocalTimeTz start;          // upper-case date and time codes
    const wchar_t* methodName;  // %e (null: empty)
    const wchar_t* sampleId;    // %i
    const wchar_t* analyst;     // %a
    ItemList* userFields;       // of UserField, or null
};

// Item callback of UserField lists: a whole copy on insert, freed on removal.
int ANL_UserFieldProc(void** slot, int op, void* arg);

// 1; 0 for null.
int ANL_InitSettings(AnalysisSettings* settings);
int ANL_ClearSettings(AnalysisSettings* settings);
// Texts, autostop, external start, mark and the AutoFile part; the target's
// counters and sequence pointer end up zero. 0; 6 for null.
int ANL_CopySettings(const AnalysisSettings* from, AnalysisSettings* to);
// 1 when either is null or anything the user sets differs; else 0.
int ANL_CompareSettings(const AnalysisSettings* a, const AnalysisSettings* b);
// 1 valid, 0 not, with *error 0, ERROR_FILE_NOT_FOUND (data folder missing),
// ERROR_INVALID_HANDLE (null record) or ERROR_INVALID_NAME (sample id or
// analyst unusable in a file name). With AutoFile on a MaxRuns of 0 becomes 1.
int ANL_Validate(AnalysisSettings* settings, int* error);

// The "Analysis" element among `elements` (the method root's children). 11
// when there is none; 13 or 14 when a text does not convert, and the record
// is then left as it was. 0; 6 for a null argument.
int ANL_ReadXml(const char* encoding, XmlElementList* elements, AnalysisSettings* settings);
// Appends "Analysis" to parent; the first XML error, else 0.
int ANL_WriteXml(const char* encoding, XmlElement* parent, const AnalysisSettings* settings);

// Expands template into out (MAX_PATH characters, cut to fit). 1; 0 for a
// null argument.
int ANL_ExpandTemplate(const wchar_t* templ, wchar_t* out, const FileNameContext* context);
// directory (may be null) + the expanded template, made safe as a path below
// the directory ('\' of the template names a sub-folder; any separator in a
// method name, sample id, analyst or user field becomes '_'), + extension unless already there, into out (MAX_PATH; may
// be the same buffer as directory; may be null). Refreshes context->now.
// 1; 0 for a null template or context, or when the directory and extension
// leave no room for a name (out is then untouched).
int ANL_BuildPath(const wchar_t* directory, const wchar_t* templ, const wchar_t* extension,
                  FileNameContext* context, wchar_t* out);
// ANL_BuildPath with a context made from the arguments; start null = now.
int ANL_MakeDataPath(const wchar_t* directory, const wchar_t* templ, const wchar_t* extension, int32_t V,
                     int32_t I, int32_t N, int32_t X, int32_t A, int32_t B, const LocalTimeTz* start,
                     const wchar_t* methodName, const wchar_t* sampleId, const wchar_t* analyst,
                     ItemList* userFields, wchar_t* out);
