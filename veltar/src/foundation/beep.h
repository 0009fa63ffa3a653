// Acoustic signals that never hold up the caller: each tone or pattern plays
// on a short thread of its own through the system's Beep. The main window's
// sound helper falls back to BEEP_PlayAsync for an event without a WAV file.
#pragma once

#include "platform/core/win32.h"

// What BEEP_PlayAsync hands to its thread; allocated with malloc and freed
// by the thread.
struct BeepRequest {
    DWORD frequency;  // Hz
    DWORD duration;   // ms
};

// Starts a thread that plays one tone. 1 when the tone was handed to a new
// thread, 0 when the request could not be allocated or no thread started.
int BEEP_PlayAsync(DWORD frequency, DWORD duration);

// Thread body: plays the tone of a BeepRequest, frees the record, ends.
DWORD BEEP_ThreadProc(LPVOID record);

// Thread bodies of two fixed patterns (the argument is not used):
// three beeps of 3000 Hz for 200 ms with 200 ms pauses;
DWORD BEEP_TripleAlarm(LPVOID unused);
// 3000 Hz for 100 ms, 3500 Hz for 150 ms, 4000 Hz for 200 ms, 50 ms pauses.
DWORD BEEP_RisingTriple(LPVOID unused);
