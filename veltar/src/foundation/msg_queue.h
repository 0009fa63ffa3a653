// The message-queue worker: a thread that executes small messages one by one,
// in posting order, through its owner's handler. When the queue backs up, the
// worker discards droppable messages and reports each to an overflow callback.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

// Why the handler is called.
#define MQF_DISCARD 0  // removed without being executed: free only what the item carries
#define MQF_EXECUTE 1  // executed by the worker
#define MQF_STOP 4     // the stop notice of MQ_Destroy, on the destroying thread

// Message codes of the queue itself.
#define MQM_START 1  // first item, posted by MQ_Create with p4 = the creator's context
#define MQM_STOP 2   // given to the handler by MQ_Destroy

// Items at this drop level or below may be dropped under overload.
#define MQL_DROPPABLE 1

// p0 is the message code, p1..p4 its arguments (pointer-sized: they carry
// pointers). The result is not used by the queue.
typedef int (*MsgHandler)(intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, int origin);
// A dropped item's first three words, the number of waiting items and the
// queue's age in ms before the drop. Releases what the words carry.
typedef void (*MsgOverflowProc)(intptr_t p0, intptr_t p1, intptr_t p2, uint32_t count, uint32_t ageMs);

struct MsgQueueItem {
    intptr_t p0, p1, p2, p3, p4;
    double stamp;  // CLK_NowMs at posting
    uint32_t dropLevel;
    MsgQueueItem* next;
};

// While the worker takes a run of items without the posters' lock, it keeps
// the head and the number taken apart from this record; the MQ_ functions
// fold them back before they read or change the head, so first and count
// are exact through them (MQ_GetCount reads the two together).
struct MsgQueue {
    uint32_t count;
    MsgQueueItem* first;
    MsgQueueItem* last;
    MsgHandler handler;
    MsgOverflowProc overflow;
    CRITICAL_SECTION lock;  // guards posting at the tail
    HANDLE thread;
    HANDLE stopEvent;  // auto-reset
    int32_t running;   // 1 from creation until the worker ends
};

MsgQueue* MQ_Create(MsgHandler handler, MsgOverflowProc overflow, intptr_t context);
int MQ_Post(MsgQueue* queue, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, uint32_t dropLevel);
int MQ_PostFront(MsgQueue* queue, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                 uint32_t dropLevel);
// Takes the head item when its drop level is at most limit: copied to out, or
// with out null handed to the handler as MQF_DISCARD. 1 when one was taken.
int MQ_Pop(MsgQueue* queue, MsgQueueItem* out, uint32_t limit);
uint32_t MQ_GetCount(const MsgQueue* queue);
// Newest minus oldest stamp in whole ms; 0 with fewer than two items and when
// the head was posted to the front after the tail.
uint32_t MQ_GetAgeMs(MsgQueue* queue);
uint32_t MQ_CountMessages(MsgQueue* queue, intptr_t code);
int MQ_IsRunning(const MsgQueue* queue);
int MQ_SignalStop(MsgQueue* queue);
// For a queue whose worker has ended: every item to the handler as MQF_DISCARD.
int MQ_Drain(MsgQueue* queue);
// 0, 6 for null, 1460 when the worker did not end in time (its memory is then
// released by the worker when it ends).
int MQ_Destroy(MsgQueue* queue);

// Diagnostics: lines appended to "thread_<n>.log".
void MQ_LogItem(MsgQueue* queue, const char* text, const MsgQueueItem* item);
void MQ_LogText(int32_t id, const char* format, ...);
