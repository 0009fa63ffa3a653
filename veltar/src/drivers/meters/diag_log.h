// The diagnostic event log: a module-wide list of time-stamped messages
// that can be written to a file on demand. Nothing in the program feeds it;
// it is kept for tracing a driver by hand.
#pragma once

#include <cstdint>

// One message as added: its time (ms of the program clock) and its text.
struct DiagRecord {
    double time;
    const char* text;  // may be null
};

// One message as the list holds it: the text, NUL-terminated, follows the
// record in the same allocation.
struct DiagEntry {
    double time;
    char* text;  // null when added without a text
};

// 1 when the list exists; the base time of the dump is now.
int DIAG_Open();
// Frees every entry and the list; 0 when it was never opened.
int DIAG_Close();
// Appends {now, text}; the list's append result.
int DIAG_Add(const char* text);
// Formats (at most 1023 bytes kept) and adds. Formatting buffers are the
// calling thread's own.
int DIAG_Printf(const char* format, ...);
// Writes the list to "<prefix>_diag_<yyyymmdd>_<hhmmss>.log" in the current
// folder (prefix null: "app"); the dump's result, 0 when the file cannot be
// made.
int DIAG_Dump(const wchar_t* prefix);
// The item callback of the list: copy, free, print and compare entries.
int DIAG_ItemProc(void** slot, int op, void* arg);
// The time of the last open (ms), which the dump counts from.
double DIAG_BaseTime();
