// Cutting frames out of a byte stream that arrives in pieces: a buffer, the
// bytes a frame may start with, and a check function that judges the bytes
// at a start byte. Everything between frames (noise, a frame caught midway,
// a frame the check rejects) is skipped one start byte at a time, so the
// scanner finds the next frame after any damage.
//
// The check function is the family's whole knowledge of its frame (header,
// length field, terminator, checksum); each one gets a fuzz target of its
// own. It must never read past n bytes.
//
// Use: DRV_ScanFeed what the link delivered; while DRV_ScanNext gives a
// length, decode buf[0..length) and DRV_ScanConsume(length). A thread that
// decodes its own receive buffer in whole passes calls DRV_ScanHeld.
#pragma once

#include <cstddef>
#include <cstdint>

// The verdict of a check on the n bytes at a start byte: a whole frame of
// that many bytes (1..n), DRV_FRAME_MORE (a frame may still complete), or
// DRV_FRAME_BAD (no frame starts here).
#define DRV_FRAME_MORE 0
#define DRV_FRAME_BAD (-1)
typedef long (*DRV_FrameCheck)(const uint8_t* bytes, size_t n, void* context);

struct DRV_FrameScanner {
    uint8_t* buf;  // the caller's buffer of cap bytes
    size_t cap;
    size_t len;                 // bytes held
    const uint8_t* starts;      // the start bytes; null: any byte may start a frame
    size_t startCount;
    DRV_FrameCheck check;
    void* context;              // handed to check
    uint64_t skipped;           // bytes dropped as no part of a frame so far
};

void DRV_ScanInit(DRV_FrameScanner* s, uint8_t* buf, size_t cap, const uint8_t* starts, size_t startCount,
                  DRV_FrameCheck check, void* context);
// Empties the buffer (after a reset of the link); the skip count stays.
void DRV_ScanClear(DRV_FrameScanner* s);
// Takes as many of the n bytes as the buffer has room for; how many.
size_t DRV_ScanFeed(DRV_FrameScanner* s, const uint8_t* data, size_t n);
// Drops what precedes the next frame and gives that frame's length, the
// frame at buf[0]; 0 while none is complete. A start whose frame cannot
// complete in a full buffer (a lying length) counts as no frame.
size_t DRV_ScanNext(DRV_FrameScanner* s);
// Removes n bytes (a frame handled) from the front.
void DRV_ScanConsume(DRV_FrameScanner* s, size_t n);

// ---- One pass over bytes a stream thread already holds -------------------------------------
// Some units' threads read into a receive buffer of their own and decode it
// whole once per pass; their rest rule is the unit's own. By default the bytes
// kept for the next pass are those from the incomplete frame at the end (none
// when no start byte is left). DRV_SCAN_KEEP_NOISE keeps everything after the
// last frame or rejected start instead, for units whose rest rule counts the
// unjudged bytes as part of the next pass; DRV_SCAN_KEEP_TAIL does so only
// where no start byte follows them (a start that waits is kept from itself
// on). A full buffer is the owner's to handle: a pass never drops a start
// that may still complete.
#define DRV_SCAN_KEEP_NOISE 1u
#define DRV_SCAN_KEEP_TAIL 2u
struct DRV_FrameRule {
    const uint8_t* starts;  // null: any byte may start a frame
    size_t startCount;
    DRV_FrameCheck check;
    void* context;  // handed to check
    uint32_t flags;
};
typedef void (*DRV_FrameSink)(const uint8_t* frame, size_t n, void* context);
// Hands every whole frame of bytes[0..n) to sink, in order, and gives the
// offset from which the bytes are kept (n when none).
size_t DRV_ScanFrames(const DRV_FrameRule& rule, const uint8_t* bytes, size_t n, DRV_FrameSink sink,
                      void* sinkContext);
// DRV_ScanFrames over buf[0..n), then the kept bytes move to buf's front;
// their count.
size_t DRV_ScanHeld(const DRV_FrameRule& rule, uint8_t* buf, size_t n, DRV_FrameSink sink, void* sinkContext);
