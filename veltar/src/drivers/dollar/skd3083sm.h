// The frames of the SKD3083.x-SM starter-and-marker box and how a batch of
// them becomes timed points and start, stop and mark events; the driver's
// reader thread runs these on what it reads, and tests and the fuzz target
// run them on bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DataBlock;
struct DRV_FrameScanner;

// One decoded "G" frame.
struct SmFrame {
    uint32_t counter;  // the box's millisecond tick, 0-255
    uint32_t state;    // the detector's state digit
    uint32_t word;     // the input word: bit 0 start/stop, bit 1 mark
};

// The box's frame for the kit's frame scanner (drivers/common/drv_frame_scan.h):
// 8 bytes from the start byte "*" (type, ..., CR at offset 7). A start
// without its CR is no frame (the scan resynchronises one byte further).
#define SKD3083SM_FRAME_START '*'
long SKD3083SM_CheckFrame(const uint8_t* bytes, size_t n, void* context);
// Takes every whole frame the scanner holds: "G" frames go to out, other
// types and "G" frames whose counter, state digit or input byte do not have
// their form are skipped whole; an unfinished frame stays for the next read.
void SKD3083SM_TakeFrames(DRV_FrameScanner* scanner, std::vector<SmFrame>& out);

enum SmEventKind { SME_START, SME_STOP, SME_MARK };
struct SmEvent {
    SmEventKind kind;
    double time;
};

// What carries over from one batch to the next.
struct SmTiming {
    uint32_t lastCounter = 0;
    double lastTime = 0;
    uint32_t lastWord = 0;
    bool anchored = false;  // a batch has been timed before
    double rates[10] = {};
    int rateCount = 0;
};

// Times a batch of frames that arrived at t: the last frame's time follows
// from the previous batch's by the counter unless that lies 100 ms or more
// away from t, when t is taken; earlier frames step back by their counter
// differences. block (count n, arrays of n) receives the times and the
// points (multiplier while the mark input is set, else 0); events the edges
// of the inputs; *frequency the mean rate of the last ten batches (left
// alone when this batch gives none). The timing moves on to this batch.
void SKD3083SM_TimeBatch(SmTiming& timing, const std::vector<SmFrame>& frames, double t, double multiplier,
                         DataBlock* block, std::vector<SmEvent>& events, double* frequency);
