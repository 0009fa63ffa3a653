// The frames of the SKD3083.x-SM starter-and-marker box and how a batch of
// them becomes timed points and start, stop and mark events; the driver's
// reader thread runs these on what it reads, and tests and the fuzz target
// run them on bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DataBlock;

// One decoded "G" frame.
struct SmFrame {
    uint32_t counter;  // the box's millisecond tick, 0-255
    uint32_t state;    // the detector's state digit
    uint32_t word;     // the input word: bit 0 start/stop, bit 1 mark
};

// Scans len bytes for 8-byte frames ("*", type, ..., CR at offset 7),
// resynchronising one byte further where the CR is missing; "G" frames go
// to out, other types are skipped whole. Returns where the scan stopped:
// the bytes from there on are an unfinished frame for the next read.
size_t SKD3083SM_ScanFrames(const char* bytes, size_t len, std::vector<SmFrame>& out);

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
