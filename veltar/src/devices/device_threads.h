// Threads that run on a device context. A driver's reader or stream thread
// reads the context, its link and its records until it ends; if it outlives
// its stop (a deinitiation that gave up waiting after its time-out, or a
// device freed without deinitiation), freeing the context under it would let
// it run on freed memory. So a driver registers each such thread here while
// it runs, and DEV_Free sets the thread's stop event and waits for it to end
// before it frees anything. A thread is never killed.
#pragma once

#include "platform/core/win32.h"

struct DeviceContext;

// Keeps copies of the thread's handle and of its stop event for the device
// (the caller keeps its own handles). 0, 6 for a null argument or when the
// handles cannot be copied.
int DEV_AttachThread(DeviceContext* dev, HANDLE thread, HANDLE stopEvent);
// The thread has ended and was joined by its driver: the device forgets it.
// 1 when it was attached.
int DEV_DetachThread(DeviceContext* dev, HANDLE thread);
// DEV_Free's two steps: set the stop events of the device's attached
// threads (how many); then, once the link they may be blocked on is closed,
// wait for each to end and forget it (how many were joined).
int DEV_SignalThreads(DeviceContext* dev);
int DEV_JoinThreads(DeviceContext* dev);
