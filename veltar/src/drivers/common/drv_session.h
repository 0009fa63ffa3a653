// A session on a request/reply frame protocol whose instrument also sends
// frames unasked (a sample stream, events): one receive thread owns the
// link's input, cuts frames out of it and either hands a frame to the request
// that waits for it or to the driver. Requests come one at a time from any
// thread; each waits for its reply without reading the link itself.
//
// The family (frame_a/dla_session, frame_b/dlb_session) describes its frame in
// a DRV_FrameCodec; the driver gives its hooks. The thread runs on the kit's
// stream helper, so a device is never freed under it.
//
// What the two sides share is kept under one lock: the request buffer is
// filled under it, the thread reads the awaited command under it and keeps a
// reply under it, and a request hands its reply's data to its caller before
// the next request may start; so neither a concurrent request nor a late
// reply can change bytes another side is using. The thread never touches the
// link's reply buffer.
#pragma once

#include <cstdint>

#include "drivers/common/drv_frame_scan.h"

struct CommLink;
struct DeviceContext;
struct DRV_FrameSession;

// The numbers of a frame's header.
struct DRV_FrameHeader {
    uint16_t sequence;
    uint16_t cmd;
    uint16_t dataLen;
};

// What a session needs of a frame protocol.
struct DRV_FrameCodec {
    uint8_t replyStart;   // the first byte of every frame the instrument sends
    uint32_t headerSize;  // bytes before the data
    uint32_t overhead;    // header and trailer bytes around the data
    uint32_t bufSize;     // the largest frame, and the receive buffer
    uint32_t maxData;     // the largest request data
    // A frame at bytes[0..n): its length, DRV_FRAME_MORE or DRV_FRAME_BAD; the
    // context points to the uint32_t largest reply data the session accepts.
    DRV_FrameCheck check;
    DRV_FrameHeader (*header)(const uint8_t* frame);
    // Header and trailer around the dataLen bytes at frame + headerSize, sent.
    int (*send)(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
};

struct DRV_SessionHooks {
    // A whole frame that answers no waiting request; now on the program clock.
    void (*unasked)(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now) = nullptr;
    // After every pass of the receive loop: frames cut so far, bytes skipped as
    // no part of a frame.
    void (*counted)(DeviceContext* dev, uint32_t packets, uint32_t lost) = nullptr;
    // Called every keepAliveMs (program clock) while the thread runs.
    void (*keepAlive)(DeviceContext* dev) = nullptr;
    double keepAliveMs = 0;
    // A rule (drv_clock.h): the thread ends after this long without a byte; 0 never.
    double silenceMs = 0;
    // The largest reply data taken as a frame; 0: the protocol's largest.
    uint32_t maxReplyData = 0;
};

// Starts the receive thread on the open link of dev: it drops what waits on
// the link, then runs until stopped, silent for silenceMs or the link fails,
// and then marks the link failed (DRV_StreamFailed). *session receives the
// session. 0; 6 without a codec, link buffers or a thread (nothing left running).
int DRV_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_FrameCodec* codec,
                     const DRV_SessionHooks& hooks);
// Stops the thread within waitMs (a bound, not scaled) and frees the session,
// *session then null. 0, or 1460 when the thread still runs: the session stays
// (DEV_Free joins the thread later) and *session keeps it.
int DRV_SessionStop(DeviceContext* dev, DRV_FrameSession** session, uint32_t waitMs);
bool DRV_SessionRunning(const DRV_FrameSession* session);

// One request through the thread: the dataLen bytes at data (copied into the
// request buffer under the session's lock) with the device's next sequence
// number, the reply awaited for the link's time-out. On success up to
// replyCap bytes of the reply's data go to reply (may be null); *replyLen
// (optional) gets the data length the reply's header gives, also for a reply
// of another sequence or command. 0; 9 another sequence number; 4317 another
// command (a status reply); 1460 no reply ("wra" logged); the send error; 6
// without a request buffer or with data beyond the protocol; 87 data missing.
// Link errors counted as the transactions do.
int DRV_SessionTransact(DeviceContext* dev, DRV_FrameSession* session, uint16_t cmd, const void* data,
                        uint16_t dataLen, void* reply, uint32_t replyCap, uint16_t* replyLen);

// A family's request through its session while that runs; otherwise, with no
// thread reading the link, the data go into the request buffer, the family's
// own transaction (library) runs with the link's time-out and its reply's
// data are copied out alike. 6 for a null device or data beyond the protocol
// or the buffer, 87 data missing.
typedef int (*DRV_LibraryTransact)(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen,
                                   uint32_t timeoutMs);
int DRV_SessionExchange(DeviceContext* dev, DRV_FrameSession* session, const DRV_FrameCodec* codec,
                        DRV_LibraryTransact library, uint16_t cmd, const void* data, uint16_t dataLen,
                        void* reply, uint32_t replyCap, uint16_t* replyLen);
