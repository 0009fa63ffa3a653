// The clock and sleep of a driver's rules, and the time scale that lets tests
// run them in milliseconds.
//
// A rule duration is a time the driver waits out on purpose: a lamp wait, a
// poll pass, an autozero delay, a settle wait, a silence that ends a stream
// ("10 s without data"). Drivers never call Sleep, CLK_NowMs or a timed wait
// for those; they call DRV_Sleep(DRV_Ms(n)), compare DRV_NowMs() differences
// with DRV_Ms(n), and wait on their stream's stop event with DRV_WaitStop.
// The program runs with scale 1 and the real clock, so nothing changes there;
// a test sets a scale such as 0.01 (a 15 s silence becomes 150 ms) and keeps
// the same code path and the same assertions.
//
// Not scaled: time stamps of data (CLK_NowMs, the program clock the signals
// are plotted on), and upper bounds of waits for something that normally
// comes at once (the 5000 ms join of a stream thread, a reply time-out of the
// link, which has its own test scale in devices/comm_port).
#pragma once

#include <cstdint>

// The rule clock in ms: CLK_NowMs unless a test installed its own.
double DRV_NowMs();
// Waits ms on the rule clock's sleep (Sleep unless a test installed its own).
void DRV_Sleep(uint32_t ms);
// A rule's duration in ms under the process-wide time scale, rounded; a
// positive duration never drops below 1 ms (a zero wait would turn a poll
// loop into a spin), none (0 or less) stays 0.
uint32_t DRV_Ms(double ms);

// ---- For tests ---------------------------------------------------------------------------
// The factor DRV_Ms applies (1.0 in the program). Values at or below 0 put
// 1.0 back.
void DRV_SetTimeScale(double scale);
double DRV_TimeScale();
// A clock and sleep of the test's own (a simulated clock that a sleep moves
// on); null puts the real one back.
typedef double (*DrvClockFn)();
typedef void (*DrvSleepFn)(uint32_t ms);
void DRV_SetClock(DrvClockFn now, DrvSleepFn sleep);
