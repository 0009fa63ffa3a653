// A sequence: sample rows that drive repeated analyses (vial range,
// injections per vial, sample id and description, data-file name template,
// method file and start mode). The record, its rows and their states,
// validation against the method files and the autosampler's vial range,
// editing, and the "*.sxl" file (root "Sequences"). Running it is
// sequence_runner.h.
//
// The station holds one record (owned by the main window, edited in its
// sequence window). Everything here runs on the user-interface thread; the
// runner thread writes only the rows' lock, state and error and the runner
// fields of the record.
//
// Results are Windows error numbers (0 ok, 6 null record) unless a comment
// says otherwise.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct ItemList;
struct ItemNode;
struct XmlElement;
struct XmlElementList;
struct DeviceList;
struct MethodRecord;

#define SEQ_SAMID_LEN 64
#define SEQ_SAMDESCR_LEN 800
#define SEQ_FNAME_LEN 250
#define SEQ_METNAME_LEN 260
#define SEQ_PATH_LEN 260

#define SEQ_FILE_COMMENT "Sequence configuration file created by VELTAR v3.5.15.0"

// How each injection of a row starts (SequenceEntry.smode).
#define SEQMODE_TEST 0    // autosampler of the method, else a start by the user or an input
#define SEQMODE_WAIT 1    // the runner requests the start and waits for it
#define SEQMODE_NOWAIT 3  // no analysis; the injection counts as done at once

// SequenceEntry.lock
#define SEQLOCK_FREE 0
#define SEQLOCK_INUSE 1
#define SEQLOCK_PASSED 2

// SequenceEntry.state ("Invalid" ... "Error" in the sequence window)
#define SEQST_INVALID 0
#define SEQST_VALID 1
#define SEQST_READY 2
#define SEQST_RUNNING 3
#define SEQST_DONE 4
#define SEQST_IGNORED 5
#define SEQST_ERROR 6

// SequenceEntry.error
#define SEQERR_NONE 0
#define SEQERR_SAMPLEID 2    // "Invalid sample ID!"
#define SEQERR_FILENAME 3    // "Invalid filename!"
#define SEQERR_METHOD 4      // "Invalid method name!"
#define SEQERR_AUTOSTOP 5    // "Method is configured without autostop!"
#define SEQERR_ABORTED 8     // "Sequence was aborted!"
#define SEQERR_SKIPPED 9     // "Some injection was skipped!"

struct SequenceEntry {
    int32_t disabled;                      // skipped when the sequence runs
    uint32_t svial, evial;                 // first and last vial
    uint32_t vinjs;                        // injections per vial
    double ivolume;                        // injection volume (stored and shown only)
    wchar_t samid[SEQ_SAMID_LEN];
    wchar_t samdescr[SEQ_SAMDESCR_LEN];
    wchar_t fname[SEQ_FNAME_LEN];          // data-file name template
    wchar_t metname[SEQ_METNAME_LEN];      // method file, relative to the methods folder
    uint32_t smode;                        // SEQMODE_
    int32_t lock;                          // SEQLOCK_
    uint32_t state;                        // SEQST_
    uint32_t error;                        // SEQERR_
};

// The autosampler's vial range (the start of its info record).
struct AutosamplerRange {
    uint32_t first;
    uint32_t last;
};

// The runner's query of the autosampler's state: 0 idle, 1 busy, 2 error
// (with the autosampler's error code).
struct AutosamplerQuery {
    int32_t state;
    int32_t error;
};

// What the run control reads for the data-file name.
struct SeqRunInfo {
    uint32_t V, I, N;            // vial, injection of the vial, injections counted in the row
    wchar_t* sampleId;           // into the running row
    wchar_t* description;
    wchar_t* fileTemplate;
    int32_t valid;
    uint32_t injectionsPerVial;
};

struct SequenceRecord {
    int32_t runnerState;                 // 0 idle, 1 running, 2 finished, 3 stopped
    int32_t ErrorAutoSkip;               // autosampler errors skip the injection without asking
    wchar_t path[SEQ_PATH_LEN];
    int32_t modified;
    ItemList* entries;                   // SequenceEntry rows (SEQ_EntryItemProc)
    // ---- Runner (sequence_runner.h) ----
    int32_t runFlag;                     // 1 go on, 0 stop requested, 2 ended normally
    HANDLE thread;
    HANDLE event;                        // manual-reset; set: the next injection may start
    double startTime;                    // CLK_NowMs at the start
    ItemNode* current;                   // row being run
    HWND notifyWnd;                      // main window
    UINT notifyMsg;                      // APPM_SEQREQUEST
    MethodRecord* method;                // the station's method (borrowed)
    wchar_t methodsFolder[SEQ_PATH_LEN];
    uint32_t entryIndex;                 // index of the current row
    uint32_t entryInjections;            // injections of the current row
    uint32_t injStarted;
    uint32_t V, I, N;
    uint32_t injFailed;                  // failed injections of the current row
    int32_t startFlag;                   // set by the main window when an analysis starts
    uint32_t status;                     // SEQSTATUS_ (sequence_runner.h)
    AutosamplerQuery query;
    uint32_t samplerError;               // error code low 16 bits, decision high 16 bits
    uint32_t statDone, statFailed, statIgnored;
};

// Item callback of the row list: a whole copy on create, freed on free.
int SEQ_EntryItemProc(void** slot, int op, void* arg);

// ---- Record ------------------------------------------------------------------------------
// Zeroes the record and creates the row list. 0; 6; 14.
int SEQ_Init(SequenceRecord* seq);
// Where the runner reports to, the station's method and the methods folder.
int SEQ_Bind(SequenceRecord* seq, HWND window, UINT message, MethodRecord* method, const wchar_t* methodsFolder);
// Stops a running sequence and clears the rows, the runner fields,
// ErrorAutoSkip and the path; the binding and the modified flag stay.
int SEQ_New(SequenceRecord* seq);
// Stops the runner, frees the rows and zeroes the record.
int SEQ_Free(SequenceRecord* seq);

// ---- File ----------------------------------------------------------------------------------
// The "Sequences" element among elements replaces the rows (SEQ_New first).
// 0 also without it (no rows); 13 without "SequenceTable" or for items out
// of order (the rows read so far stay); 14 when a row cannot be stored.
int SEQ_ReadXml(const char* encoding, XmlElementList* elements, SequenceRecord* seq);
// Appends "Sequences" to doc. 0; 13 when a row cannot be read; the XML error.
int SEQ_WriteXml(const char* encoding, XmlElementList* doc, const SequenceRecord* seq);
// The comment line before the root "Sequences"; null for any other element.
const char* SEQ_XmlComment(XmlElement* element, void* arg);
// Reads the file into a scratch record and takes its rows only when it read
// whole, so a damaged file leaves the sequence as it was. The XML reader's
// error (2, 11, 14) or SEQ_ReadXml's; on success the path is stored and the
// modified flag cleared.
int SEQ_Load(const wchar_t* path, SequenceRecord* seq);
// An existing file is replaced only by a complete one. On success the path
// is stored and the modified flag cleared.
int SEQ_Save(const wchar_t* path, SequenceRecord* seq);

// ---- Editing (1 done, 0 refused) ---------------------------------------------------------------
// A copy of the row at index (the last beyond the end; the start vial raised
// by one when appending), or the defaults in an empty list, inserted before
// index. Refused when the row at index is in use.
int SEQ_InsertEntry(SequenceRecord* seq, uint32_t index);
int SEQ_RemoveEntry(SequenceRecord* seq, uint32_t index);
// Every free row. 0 for an empty list.
int SEQ_RemoveAll(SequenceRecord* seq);
// Exchanges the row with the next (down) or previous one when both are free.
int SEQ_MoveEntry(SequenceRecord* seq, uint32_t index, int down);

// ---- Queries --------------------------------------------------------------------------------------
uint32_t SEQ_GetCount(const SequenceRecord* seq);
// The row's lock word; 1 when there is no such row.
int32_t SEQ_IsEntryLocked(const SequenceRecord* seq, uint32_t index);
// Non-zero when the rows differ in anything the user sets; 0 for a null a.
int SEQ_CompareEntries(const SequenceEntry* a, const SequenceEntry* b);
// (evial - svial + 1) x vinjs over all rows; the disabled rows' part into
// *ofDisabled (optional).
uint32_t SEQ_CountInjections(const SequenceRecord* seq, uint32_t* ofDisabled);
// Injections of one row.
uint32_t SEQ_EntryInjections(const SequenceEntry* entry);

// ---- Validation and states ------------------------------------------------------------------------
// Asks the info operation of each autosampler of the list for its vial range.
// 1 at the first that answers 0; else 0 (also for a null range).
int SEQ_QueryAutosamplerRange(const DeviceList* devices, AutosamplerRange* range);
// Loads the method file into a scratch record (all sections). 4 when it does
// not load, 5 when its autostop is off, else 0. range (optional) is narrowed
// by the method's autosampler. copy (optional, an empty record) receives the
// loaded record, which the caller then owns and clears.
int SEQ_CheckMethodFile(const wchar_t* path, MethodRecord* copy, AutosamplerRange* range);
// Checks sample id, file-name template and method and fits the vials into
// the method's autosampler range (which = 3: an end vial below the start
// vial moves the start vial; else the end vial). 1 valid, 0 not.
int SEQ_ValidateEntry(SequenceRecord* seq, SequenceEntry* entry, int which);
// 1 when every row is valid.
int SEQ_ValidateAll(SequenceRecord* seq);
// Queues valid enabled free rows; marks rows left running by a runner that
// no longer runs as aborted.
int SEQ_UpdateEntryState(SequenceEntry* entry, int runnerRunning);
int SEQ_UpdateAllStates(SequenceRecord* seq);
// Frees, validates and queues every row and clears the runner state and the
// statistics. ERROR_INVALID_STATE (5023) while the runner runs.
int SEQ_Reset(SequenceRecord* seq);
// The methods folder form of a row's method file made absolute into out
// (MAX_PATH). Backslashes of a relative name written on Windows name
// sub-folders. The path helper's result (0 ok).
int SEQ_MakeMethodPath(const SequenceRecord* seq, const wchar_t* metname, wchar_t* out);
