// A frame-A device that talks unasked (a sample stream) beside its replies:
// the kit's frame session (drivers/common/drv_session.h) on frame protocol A.
// The driver starts it after identification, sends every request through
// DLA_SessionTransact and gets the frames no request waits for in its
// `unasked` hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/common/drv_session.h"

struct DeviceContext;

// The scanner's check of a reply frame at bytes[0..n): its length,
// DRV_FRAME_MORE or DRV_FRAME_BAD. context: the uint32_t largest data length
// taken (null: DLA_MAX_DATA). Never reads past n.
long DLA_ScanCheck(const uint8_t* bytes, size_t n, void* context);

// The receive thread on dev's open link. 0 or 6 (nothing started).
int DLA_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_SessionHooks& hooks);
// One register exchange with the dataLen bytes at data: through the session
// while it runs, otherwise DLA_Transact with the link's time-out (where a
// status reply gives its mapped result). On success up to replyCap bytes of
// the reply's data go to reply (DRV_SessionTransact).
int DLA_SessionTransact(DeviceContext* dev, DRV_FrameSession* session, uint16_t cmd, const void* data,
                        uint16_t dataLen, void* reply, uint32_t replyCap, uint16_t* replyLen);
