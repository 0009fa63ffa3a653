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
// length, decode buf[0..length) and DRV_ScanConsume(length).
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
