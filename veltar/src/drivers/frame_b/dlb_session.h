// A frame-B device that talks unasked (a sample stream, events) beside its
// replies: the kit's frame session (drivers/common/drv_session.h) on frame
// protocol B. The reply's data a request hands out stay big-endian, as
// DLB_Transact leaves them, for the drivers' swaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/common/drv_session.h"

struct DeviceContext;

// The scanner's check of a reply frame at bytes[0..n): its length,
// DRV_FRAME_MORE or DRV_FRAME_BAD. context: the uint32_t largest data length
// taken (null: DLB_MAX_DATA). Never reads past n.
long DLB_ScanCheck(const uint8_t* bytes, size_t n, void* context);

// The receive thread on dev's open link. 0 or 6 (nothing started).
int DLB_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_SessionHooks& hooks);
// One exchange with the dataLen bytes at data: through the session while it
// runs (one attempt: the thread never loses a reply to a drain), otherwise
// DLB_Transact with its repeats and the link's time-out. On success up to
// replyCap bytes of the reply's data go to reply (DRV_SessionTransact).
int DLB_SessionTransact(DeviceContext* dev, DRV_FrameSession* session, uint16_t cmd, const void* data,
                        uint16_t dataLen, void* reply, uint32_t replyCap, uint16_t* replyLen);
