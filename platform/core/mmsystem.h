// Multimedia timers and the millisecond clock.
//
// All timers share one timer thread, so callbacks never overlap (a slow one
// delays the others, as on Windows). Periodic timers run at a fixed rate on
// absolute CLOCK_MONOTONIC deadlines; periods missed while a callback ran too
// long are dropped rather than fired in a burst.
#pragma once

#include "platform/core/win32.h"

#ifndef CALLBACK
#define CALLBACK
#endif

typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_INVALPARAM 11
#define TIMERR_NOERROR 0
#define TIMERR_BASE 96
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#define TIMERR_STRUCT (TIMERR_BASE + 33)

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
#define TIME_CALLBACK_EVENT_SET 0x0010
#define TIME_CALLBACK_EVENT_PULSE 0x0020
#define TIME_KILL_SYNCHRONOUS 0x0100

typedef void(CALLBACK* LPTIMECALLBACK)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
typedef TIMECAPS* LPTIMECAPS;

// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD timeGetTime();
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// The kernel's timers are fine-grained already: accepted and ignored.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// A non-zero id, or 0 when the delay is outside timeGetDevCaps' range or the
// flags are unknown. With TIME_CALLBACK_EVENT_SET/PULSE, callback is an
// event handle that is set or pulsed instead of called. Ids are not reused
// until the 32-bit counter wraps.
UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Once it returns, the timer's callback is not running and will not run
// again; called from inside that very callback it returns at once. A thread
// with a message queue serves messages sent to it while it waits, so a
// callback that sends to that thread cannot deadlock the kill.
MMRESULT timeKillEvent(UINT timerId);
