/*
 * Simulates a bounded sample buffer. Produce makes the samples that have fallen due by the given
 * time, numbers them with a wrapping 16-bit sequence and drops the oldest beyond capacity; Take
 * hands out the oldest in chunks. Raw turns a physical value into the stored bits and Physical
 * turns them back. Nothing here reads a clock, so the caller's times, in milliseconds, must all
 * come from the same one.
 */
#include "sim/netmod/fifo_sim.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vsim::netmod {

namespace {

bool IsSigned(uint8_t type) { return type >= kI8 && type <= kI64; }

// A shift by 64 bits is undefined, so eight bytes get their own case; two bytes give 0xFFFF.
uint64_t Mask(size_t bytes) { return bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1; }

}  // namespace

void SampleFifo::SetSignal(FifoSignal s) { signal_ = std::move(s); }

void SampleFifo::SetRate(double rate) { signal_.rate = rate; }

void SampleFifo::Clear(double now) {
    held_.clear();
    next_ = 0;
    nextDue_ = now;
}

void SampleFifo::Produce(double now) {
    if (signal_.rate <= 0) return;
    const double period = 1000.0 / signal_.rate;
    if (nextDue_ < 0) nextDue_ = now;
    if (paused_) {
        // While paused, the due time moves on without samples: at 10 Hz, due 0 and now 250 give
        // ceil(2.5) = 3 periods, so the next is due at 300.
        if (nextDue_ < now) nextDue_ += std::ceil((now - nextDue_) / period) * period;
        return;
    }
    if (nextDue_ > now) return;
    // The sample at the due time itself counts too: at 10 Hz with the next due at 0, a call at 250
    // makes three, for 0, 100 and 200.
    uint64_t due = uint64_t(std::floor((now - nextDue_) / period)) + 1;
    // A clock that jumped far ahead: only the newest samples can still be
    // held; the others are made and lost at once.
    if (due > capacity_ + skip_) {
        const uint64_t gone = due - capacity_ - skip_;
        next_ = uint16_t(next_ + gone);
        made_ += gone;
        lost_ += gone;
        held_.clear();
        nextDue_ += double(gone) * period;
        due -= gone;
    }
    for (uint64_t i = 0; i < due; ++i) {
        const double at = nextDue_;
        nextDue_ += period;
        const uint16_t seq = next_++;
        ++made_;
        if (skip_ > 0) {
            --skip_;
            ++lost_;
            continue;
        }
        held_.push_back({seq, Raw(signal_.value ? signal_.value(at) : 0.0)});
        if (held_.size() > capacity_) {
            held_.pop_front();
            ++lost_;
        }
    }
}

SampleFifo::Chunk SampleFifo::Take(size_t most) {
    Chunk c;
    c.seq = held_.empty() ? next_ : held_.front().seq;
    const size_t n = std::min(most, held_.size());
    for (size_t i = 0; i < n; ++i) {
        c.raw.push_back(held_.front().raw);
        held_.pop_front();
    }
    c.count = uint16_t(n);
    if (storm_ > 0 && n > 0) {
        --storm_;
        prng_ = prng_ * 1664525u + 1013904223u;
        c.seq = uint16_t(prng_ >> 16);
    }
    if (lieChunks_ > 0) {
        --lieChunks_;
        c.count = uint16_t(int(n) + lie_);
    }
    return c;
}

uint64_t SampleFifo::Raw(double value) const {
    const uint8_t t = signal_.type;
    if (t == kF32) return FloatBits(float(value));
    if (t == kF64) return std::bit_cast<uint64_t>(value);
    const size_t bytes = SampleSize(t);
    double r = std::round(value * signal_.divisor + signal_.offset);
    // NaN and infinities become 0 before the clamp, because converting a NaN to an integer is
    // undefined.
    if (!std::isfinite(r)) r = 0;
    if (IsSigned(t)) {
        const double hi = std::ldexp(1.0, int(8 * bytes - 1)) - 1;
        r = std::clamp(r, -hi - 1, hi);
        return uint64_t(int64_t(r)) & Mask(bytes);
    }
    const double hi = std::ldexp(1.0, int(8 * bytes)) - 1;
    r = std::clamp(r, 0.0, hi);
    return uint64_t(r) & Mask(bytes);
}

void SampleFifo::PutSample(Proto p, std::string& out, uint8_t type, uint64_t raw) {
    const size_t bytes = SampleSize(type);
    PutNum(p, out, raw & Mask(bytes), int(bytes));
}

double SampleFifo::Physical(uint64_t raw) const {
    const uint8_t t = signal_.type;
    if (t == kF32) return BitsFloat(uint32_t(raw));
    if (t == kF64) return std::bit_cast<double>(raw);
    const size_t bytes = SampleSize(t);
    double v = double(raw & Mask(bytes));
    // Undoes two's complement: a one-byte 0xFF reads as 255, has its top bit set and becomes 255 -
    // 256 = -1.
    if (IsSigned(t) && bytes < 8 && (raw >> (8 * bytes - 1)) & 1) v -= std::ldexp(1.0, int(8 * bytes));
    if (IsSigned(t) && bytes == 8) v = double(int64_t(raw));
    return (v - signal_.offset) / (signal_.divisor ? signal_.divisor : 1);
}

}  // namespace vsim::netmod
