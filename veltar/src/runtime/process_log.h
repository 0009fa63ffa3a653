// The process log: a tab-separated text file of internal events (timer
// starts and stops, device operations, message boxes, whatever a component
// chooses to record) for later diagnosis.
//
// Producers on any thread hand over finished narrow lines; a flush thread
// appends them to the file every 5 seconds, each behind its running number.
// File layout (UTF-8 text, lines ended by a single LF):
//   "Process log file\n\n"
//   "No.\tTime & date\tProcess\tSource\tName\tValue\n"
//   "<no.>\t<hh:mm:ss.mmm dd.mm.yyyy>\t<process>\t<source>\t<name>\t<value>\n"
// The file is created anew at the first flush of a run; when it has grown
// past 500,000,000 bytes it is renamed to "<name>_NN.<ext>" and started again
// (the numbering goes on).
#pragma once

#include <cstdint>

// Starts the queue's flush thread (once; a second call only takes the path
// and switch). A non-empty path replaces the file path. Returns 1 when a
// path was given, else 0. Called once at program start, before any producer.
int PLOG_Start(const wchar_t* path, int enabled);
// Ends the flush thread (waiting up to 5000 ms), writes what is still queued
// when logging is on and drops the rest. Returns 1. The next PLOG_Start
// begins a new run: a new file, numbering from 1.
int PLOG_Stop();

// A non-empty path replaces the file path (cut to 259 characters): 1, or 0
// for a null or empty path.
int PLOG_SetFilePath(const wchar_t* path);
// Returns the new switch (0 or 1).
int PLOG_SetEnabled(int flag);
// Non-zero while process logging is on (settings key "ProcessLogging").
// Components test it before they build a line.
int PLOG_IsEnabled();
// Start-up's one call once the settings and the station are known: the file
// path (PLOG_SetFilePath) and the switch (PLOG_SetEnabled). Returns 1 when
// the path was taken.
int PLOG_Configure(const wchar_t* path, int enabled);

// Queues a copy of one finished event text in the layout above, without its
// number and ending with a line feed. 1, or 0 for null.
int PLOG_QueueLine(const char* text);
// One time-stamped event. Null texts read "internal" (process), "VELTAR"
// (source), "???" (name), "---" (value). Nothing while logging is off.
void PLOG_AddLine(const wchar_t* process, const wchar_t* source, const wchar_t* name, const wchar_t* value);
// PLOG_AddLine with the value formatted from a wide Windows-style format,
// cut to 2047 characters; a null format gives "---". Nothing while logging
// is off.
void PLOG_Printf(const wchar_t* process, const wchar_t* source, const wchar_t* name, const wchar_t* format, ...);

// Writes the queued lines to the file and removes them from the queue;
// returns how many were written. When the file cannot be written nothing is
// removed: the lines wait for the next flush.
uint32_t PLOG_Flush();
// Number of lines waiting in the queue.
uint32_t PLOG_QueuedCount();
