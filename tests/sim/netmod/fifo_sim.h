// The sample FIFOs of the simulated second-generation modules: one per
// channel, filled by the module clock at the channel's rate and emptied by
// the station's read commands, oldest sample first. Every sample made gets
// the next sequence number (16 bits, wrapping); samples lost (skipped on
// purpose, or pushed out of a full FIFO) leave a gap in the numbers, as a
// module's own FIFO does.
//
// The same FIFO serves every chunk format of these modules: the module FIFO
// commands 0x0F00.. (FifoChunkB: sequence, count, rate, type, divisor,
// offset, samples), the temperature and pressure FIFOs (u16 sequence, count,
// rate, i16 samples) and the detector's absorbance FIFO (float samples);
// the model that owns a FIFO writes its own header around Take().
//
// Knobs a test turns (through the model that owns the FIFO):
//   Skip(n)            the next n samples are lost: the sequence jumps by n
//   SetNextSequence(s) numbering goes on from s (65534: a wrap two samples on)
//   Storm(k)           the next k chunks carry made-up sequence numbers
//   LieCount(d, k)     the next k chunks announce d samples more than they hold
//   SetCapacity(n)     a FIFO not read in time loses its oldest samples
//   Pause(on)          no samples are made (a module not measuring)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/netmod/frames.h"

namespace vsim::netmod {

// Sample type codes of the chunks; the low two bits give the size, 1 << (type & 3).
enum SampleCode : uint8_t {
    kU8 = 0, kU16 = 1, kU32 = 2, kU64 = 3, kI8 = 4, kI16 = 5, kI32 = 6, kI64 = 7, kF32 = 10, kF64 = 11
};

struct FifoSignal {
    uint8_t type = kI16;
    int32_t divisor = 100;  // raw units per physical unit
    int32_t offset = 0;     // raw value of physical zero
    double rate = 10;       // samples per second (module clock)
    // The physical value at a module time (ms); none: 0. A NaN or infinity
    // of a float type travels as it is.
    std::function<double(double ms)> value;
};

class SampleFifo {
public:
    struct Chunk {
        uint16_t seq = 0;             // of the first sample
        uint16_t count = 0;           // as announced
        std::vector<uint64_t> raw;    // as held: the sample bits, low bytes
    };

    SampleFifo() = default;
    explicit SampleFifo(FifoSignal s) : signal_(std::move(s)) {}

    const FifoSignal& signal() const { return signal_; }
    // A new signal; numbering and time go on.
    void SetSignal(FifoSignal s);
    void SetRate(double rate);

    void Clear(double now);     // empty; numbering from 0; sampling from now
    void Produce(double now);   // the samples that fell due up to now
    Chunk Take(size_t most);    // at most `most` samples, oldest first

    size_t Size() const { return held_.size(); }
    uint16_t NextSequence() const { return next_; }
    uint64_t Made() const { return made_; }
    uint64_t Lost() const { return lost_; }

    void Skip(uint32_t n) { skip_ += n; }
    void SetNextSequence(uint16_t seq) { next_ = seq; }
    void Storm(int chunks) { storm_ += chunks; }
    void LieCount(int delta, int chunks) {
        lie_ = delta;
        lieChunks_ = chunks;
    }
    void SetCapacity(size_t samples) { capacity_ = samples; }
    void Pause(bool on) { paused_ = on; }

    // The raw sample of a physical value, and its bytes in the given order.
    uint64_t Raw(double value) const;
    static size_t SampleSize(uint8_t type) { return size_t(1) << (type & 3); }
    static void PutSample(Proto p, std::string& out, uint8_t type, uint64_t raw);
    // The physical value a raw sample stands for, as the station computes it.
    double Physical(uint64_t raw) const;

private:
    struct Sample {
        uint16_t seq;
        uint64_t raw;
    };
    FifoSignal signal_;
    std::deque<Sample> held_;
    double nextDue_ = -1;  // module ms of the next sample; -1: from the first Produce
    uint16_t next_ = 0;
    uint64_t made_ = 0, lost_ = 0;
    uint32_t skip_ = 0;
    int storm_ = 0;
    int lie_ = 0, lieChunks_ = 0;
    size_t capacity_ = 4096;
    bool paused_ = false;
    uint32_t prng_ = 0x2545F491;
};

}  // namespace vsim::netmod
