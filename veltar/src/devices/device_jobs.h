// The jobs of a device's request worker: the codes of the queue items that
// DEV_Open's worker runs, and the worker's handler and overflow callback.
//
// A job is one MsgQueue item: p0 the job code, p1 the DeviceContext, p2 the
// argument, p3 the window that receives the result (or null), p4 the message
// word (message number in the low 16 bits).
//
// So far the worker runs DJOB_CALL; the posting functions and the other jobs
// with their argument records join them here.
#pragma once

#include <cstdint>

#define DJOB_GETSIGNAL 10
#define DJOB_CALL 16
#define DJOB_CALLDATA 17
#define DJOB_READ 18
#define DJOB_WRITE 19
#define DJOB_ACTION 20
#define DJOB_CALLINDEX 21

// The request worker's handler: 1 for a job code, 0 for anything else (the
// queue's own start and stop messages among them).
int DEV_JobProc(intptr_t code, intptr_t device, intptr_t argument, intptr_t window, intptr_t message,
                int origin);
// The request worker's overflow callback for a dropped job.
void DEV_JobDropProc(intptr_t code, intptr_t device, intptr_t argument, uint32_t count, uint32_t ageMs);
