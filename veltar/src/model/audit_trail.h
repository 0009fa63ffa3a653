// The audit trail: the regulated-laboratory record of what happened in the
// program (start and close, settings, methods, device changes, analyses,
// sequences and every message box the user saw).
//
// Any thread may log an entry. Entries are queued in memory and a flush
// thread (waking every 251 ms, writing every 5000 ms) appends them to one
// ';'-separated text file, UTF-8 with CR LF line ends:
//   "Audit trail text file v1.0", an empty line, the column line
//   "Id;Date & time;Operation;Area;MStatus;Station;Severity;Username;PC_user;
//    PC_name;Source;Description_en;Description;Len;Crc"
// (written once, when the file is created), then one line an entry. The
// English text stands beside its translation; Description is empty when
// there is none. Control characters of a text become spaces (they would
// split the line); a text holding ';' or '"' is written CSV-quoted ("a;b",
// a '"' doubled) and keeps its wording. Len counts the texts, not quotes.
//
// Start-up calls AUD_Init before any other component logs and AUD_Close
// after every other component has stopped, so that their start and stop
// entries are kept.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "foundation/dates.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

// Operations.
#define AUDOP_SYSTEM 1        // program start and close
#define AUDOP_APPLICATION 11  // settings modified, session changes, devices not prepared, ...
#define AUDOP_MESSAGE 15      // message boxes and failures of the audit trail itself
#define AUDOP_SETTINGS 21     // settings files saved
#define AUDOP_METHOD 31       // method loaded, saved, created or changed
#define AUDOP_ANALYSIS 41     // initialisation, start, stop, pause, abort, marks, ...
#define AUDOP_SEQUENCE 51     // sequence loaded, started, stopped, reset, rows added

// Areas; without a source text an entry shows "---", "System", "Device" or
// the area's number in decimal.
#define AUDAREA_NONE 0
#define AUDAREA_SYSTEM 1
#define AUDAREA_DEVICE 2

// Severities.
#define AUDSEV_INFO 0
#define AUDSEV_MESSAGE 1  // message box without warning or error icon
#define AUDSEV_WARNING 2
#define AUDSEV_ERROR 3

// One queued entry: a single heap block holding the record and, behind it,
// its six texts (username, source, pcUser, pcName, descriptionEn,
// description), each zero-terminated; the pointers point into the block.
struct AuditEntry {
    uint32_t crc;        // always 0
    uint32_t id;         // running number from 0 at each start
    LocalTimeTz time;    // local time of logging with the zone offsets
    uint32_t station;    // station of the program settings (0: none)
    uint32_t runState;   // the method's run state at logging time
    uint32_t operation;  // AUDOP_
    uint32_t area;       // AUDAREA_
    uint32_t severity;   // AUDSEV_
    const wchar_t* username;  // always empty
    const wchar_t* source;
    const wchar_t* descriptionEn;
    const wchar_t* description;  // empty when it is the English text itself
    const wchar_t* pcUser;
    const wchar_t* pcName;
    uint32_t len;  // the six texts' lengths in characters plus 6
};

// Starts the trail: queue, lock, stop event and flush thread; stores path
// when non-empty; reads the PC user and computer names (a failure is logged
// as an error entry). 1 when a path was stored and both names were read,
// else 0; the trail runs in any case. A second call while running only
// takes the path.
int AUD_Init(const wchar_t* path);
// Stops the flush thread (waiting up to 5000 ms), writes what is queued and
// frees the queue. Entries that cannot be written even then are reported on
// stderr in the file's line format rather than dropped unseen. 1, or 0 when
// the trail was not running. Logging fails (returns 0) afterwards.
int AUD_Close();

// 1 when path is non-empty and was stored (cut to 259 characters); else 0
// and the old path stays.
int AUD_SetFilePath(const wchar_t* path);
// The start-up file name: folder (the backup folder; a '/' is added when it
// has no trailing separator), the station number, "audit_", the date as
// YYYYMMDD (null: today) and ".csv". The length written, or -1 for a null
// buffer or folder, or when the name does not fit in size characters.
int AUD_MakeFilePath(wchar_t* buffer, size_t size, const wchar_t* folder, uint32_t station,
                     const SYSTEMTIME* date);

// Whether the user-interface language differs from English.
void AUD_SetLocalizedFlag(int flag);
int AUD_GetLocalizedFlag();

// The method's run state (MStatus column) is asked for at logging time, on
// the logging thread, so the procedure must be safe to call from any thread.
// Null (the default) logs 0. Returns the procedure it replaces.
typedef uint32_t (*AUD_RunStateProc)();
AUD_RunStateProc AUD_SetRunStateProc(AUD_RunStateProc proc);

// Queues one entry. source null: the area's default source text; text null:
// the translation of textEn. Non-zero when queued; 0 when the trail is not
// running or memory is short (the entry is then lost).
int AUD_Log(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* textEn,
            const wchar_t* text);
// The English text is formatEn filled with the arguments (Windows printf
// rules); the translated text is the translated format filled with the same
// arguments, or empty when formatEn has no translation.
int AUD_LogF(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* formatEn,
             ...);
int AUD_LogV(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* formatEn,
             va_list args);

// Writes the queued entries (creating the file with its header first) and
// removes them from the queue: the number written. When the file cannot be
// written nothing is removed and 0 is returned; the next flush tries again.
// The file of a day is shared by the stations of one program folder, each
// writing under the file's lock; a flush never waits for another station
// that holds it: the entries then stay queued as well (AUD_GetFileState
// tells which), and the flush thread tries again. The file is synced to the
// disk before this returns (the periodic flush does not wait for that). A
// caller whose entry records a durable result (a stopped run's data file, a
// saved method or sequence) calls it before writing the result, or right
// after an entry that can only follow it, so that no result outlives a
// crash by more than that without its entry.
uint32_t AUD_Flush();

// What the last flush that had entries to write made of them.
#define AUDFILE_WRITTEN 0  // they are in the file
#define AUDFILE_BUSY 1     // another station held the file: they wait
#define AUDFILE_FAILED 2   // the file could not be opened or written: they wait
// The state the last flush left, and through queued (may be null) how many
// entries wait in memory now. Never waits for a flush.
int AUD_GetFileState(uint32_t* queued);
// A fault that has kept entries out of the file for a few flushes in a row
// (AUDFILE_BUSY or AUDFILE_FAILED), for the app to tell the user: given once
// for each such spell, which a flush that writes again ends; 0 otherwise.
// That another station holds the file goes to the process log at once.
int AUD_TakeFileFault();

// Message boxes that log themselves (area AUDAREA_SYSTEM, operation
// AUDOP_MESSAGE) before they show the translated text and caption. The
// severity and the default caption come from the icon: error icon
// AUDSEV_ERROR "Error", warning or question icon AUDSEV_WARNING "Warning",
// others AUDSEV_MESSAGE "Message". The box's result.
int AUD_MessageBox(HWND window, const wchar_t* textEn, const wchar_t* caption, uint32_t type);
// The same with a format; source null gives "System". 0 when the text
// cannot be made.
int AUD_MessageBoxF(HWND window, const wchar_t* formatEn, const wchar_t* caption, const wchar_t* source,
                    uint32_t type, ...);
int AUD_MessageBoxV(HWND window, const wchar_t* formatEn, const wchar_t* caption, const wchar_t* source,
                    uint32_t type, va_list args);

// The queue's item callback (item_list.h operations): create = the packed
// heap copy of an AuditEntry (0 when memory is short); free; print = one
// debug line; compare = 0.
int AUD_EntryItemProc(void** slot, int op, void* arg);

// Read the PC user name (effective user) and the computer name (host name
// up to its first '.', at most 15 characters) into the trail; on failure the
// name is emptied and an error entry is logged. Non-zero on success.
int AUD_ReadPcUser();
int AUD_ReadPcName();
