// The module signal FIFOs: chunk decoding, the time base and delivery of
// the samples to a signal parameter's queue.
#include "drivers/frame_b/dlb_fifo.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_b/dlb_frame.h"
#include "foundation/byte_order.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// How far, in milliseconds, the computed time of a chunk's last sample may lie from the request
// time after a gap in the sequence before the request time replaces it.
constexpr double kResyncMs = 1000.0;

int CommandResult(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Finds the blob that holds the FIFO states, or answers null when the layout does not fit the
// device. The blob carries three arrays with one entry per channel: 8-byte times, 2-byte sequence
// numbers and 4-byte loss counts. Each must fit for the full number of channels, not just the one
// asked for: 4 channels with timeAt 16 need at least 48 bytes. Loading and storing rely on this
// check for their bounds.
uint8_t* StateBlock(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel) {
    if (!dev || !layout || channel >= layout->channels || !dev->params || layout->stateParam >= dev->paramCount)
        return nullptr;
    ParamRecord& rec = dev->params[layout->stateParam];
    if (rec.type != DVT_BLOB || !rec.val.blob.data) return nullptr;
    const uint32_t end = layout->channels;
    if (rec.val.blob.len < layout->timeAt + 8 * end || rec.val.blob.len < layout->seqAt + 2 * end ||
        rec.val.blob.len < layout->lostAt + 4 * end)
        return nullptr;
    return static_cast<uint8_t*>(rec.val.blob.data);
}

}  // namespace

const uint8_t* DLB_ChunkSamples(const FifoChunk* chunk) {
    return chunk ? reinterpret_cast<const uint8_t*>(chunk) + DLB_FIFO_HEADER : nullptr;
}

// Answers 1 for success and 0 for failure, the reverse of the error codes the reading functions
// return. On failure *out is left untouched.
int DLB_LoadFifoState(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, FifoState* out) {
    const uint8_t* block = StateBlock(dev, layout, channel);
    if (!block || !out) return 0;
    // The arrays may lie at any byte of the block, hence the copies.
    std::memcpy(&out->nextTime, block + layout->timeAt + 8 * channel, 8);
    std::memcpy(&out->nextSeq, block + layout->seqAt + 2 * channel, 2);
    std::memcpy(&out->lost, block + layout->lostAt + 4 * channel, 4);
    return 1;
}

// The counterpart of the load, with the same offsets and the same 1 for success; a change to one
// needs the same change in the other.
int DLB_StoreFifoState(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, const FifoState* in) {
    uint8_t* block = StateBlock(dev, layout, channel);
    if (!block || !in) return 0;
    std::memcpy(block + layout->timeAt + 8 * channel, &in->nextTime, 8);
    std::memcpy(block + layout->seqAt + 2 * channel, &in->nextSeq, 2);
    std::memcpy(block + layout->lostAt + 4 * channel, &in->lost, 4);
    return 1;
}

void DLB_ResetFifoStates(DeviceContext* dev, const DLB_FifoLayout* layout, double now) {
    if (!layout) return;
    const FifoState fresh{now, 0, 0};
    for (uint32_t ch = 0; ch < layout->channels; ++ch) DLB_StoreFifoState(dev, layout, ch, &fresh);
}

// Decodes in place: the header is rebuilt over the reply's own bytes and the samples behind it are
// converted where they lie. Hence a reply may be decoded only once, and the chunk is valid only
// while the buffer keeps its contents. The length checks come before anything is written, so a
// refused reply stays as it was.
int DLB_DecodeFifoChunk(uint8_t* data, uint32_t len, uint32_t limit, FifoChunk** chunk) {
    if (!data || len < DLB_FIFO_HEADER) return ERROR_INVALID_FUNCTION;
    const uint16_t count = DLB_Get16(data + 2);
    const uint16_t rate = DLB_Get16(data + 4);
    const uint8_t type = data[6];
    // The low two bits of the type give the sample width as a power of two: 100 samples of type 2
    // take 100 << 2 = 400 bytes. The length must match exactly, and limit counts sample bytes
    // without the header.
    const uint32_t size = static_cast<uint32_t>(count) << (type & 3);
    if (len != size + DLB_FIFO_HEADER || size > limit) return ERROR_INVALID_FUNCTION;
    // The modules never send a rate of 0; a chunk that does has no time
    // base to be stamped on and is refused rather than divided by.
    if (rate == 0) return ERROR_INVALID_FUNCTION;
    // The fields are gathered in a local copy first, since the chunk is then built over the bytes
    // they are read from.
    FifoChunk h{};
    h.sequence = DLB_Get16(data);
    h.count = count;
    h.rate = rate;
    h.type = type;
    h.reserved = data[7];
    h.divisor = static_cast<int32_t>(DLB_Get32(data + 8));
    h.offset = static_cast<int32_t>(DLB_Get32(data + 12));
    FifoChunk* made = new (data) FifoChunk(h);
    UTL_SwapSampleBytes(count, type, std::endian::native == std::endian::little, data + DLB_FIFO_HEADER);
    if (chunk) *chunk = made;
    return 0;
}

// Gives a chunk its times and moves the state on to the sample expected next. The rate must not be
// 0, which DLB_DecodeFifoChunk ensures. In order, the times follow from the rate alone: at rate
// 100 the step is 10 ms, so 5 samples from nextTime 5000 end at 5040, and nextTime becomes 5050.
// The request time matters only after a gap.
void DLB_StampChunk(FifoState* state, const FifoChunk* chunk, double requestTime, double* first, double* step) {
    const double g = 1000.0 / chunk->rate;
    const double t = state->nextTime;
    double last;
    if (chunk->sequence == state->nextSeq) {
        last = t + g * (chunk->count - 1);
    } else {
        // The 16-bit subtraction carries over the wrap of the counter: 65534 expected and 3
        // received make a gap of 5.
        const uint16_t gap = static_cast<uint16_t>(chunk->sequence - state->nextSeq);
        // A storm of made-up sequence numbers must not overflow the count.
        state->lost = static_cast<int32_t>(static_cast<uint32_t>(state->lost) + gap);
        state->nextSeq = chunk->sequence;
        // Lost samples keep their share of time. With nextTime 5000, a step of 10, a gap of 5 and
        // 5 samples, the last lies at 5090 and the first at 5050. A request time of 7000 is more
        // than a second away, so the last sample moves there and the first to 6960.
        last = t + g * (chunk->count + gap - 1);
        if (std::fabs(last - requestTime) > kResyncMs) last = requestTime;
    }
    state->nextTime = last + g;
    state->nextSeq = static_cast<uint16_t>(chunk->sequence + chunk->count);
    if (first) *first = state->nextTime - g * chunk->count;
    if (step) *step = g;
}

// The chunk handed back lies in the link's reply buffer, so it has to be used before the next
// exchange on this link.
int DLB_ReadFifo(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, FifoChunk** chunk,
                 double* requestTime) {
    if (!dev || !layout || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint8_t* rq = DLB_RequestData(&dev->link);
    if (!rq) return ERROR_INVALID_HANDLE;
    rq[0] = static_cast<uint8_t>(channel & layout->channelMask);
    // Taken before the exchange, so the transfer does not count; DLB_StampChunk gives this time to
    // the newest sample when it has to resynchronise.
    const double sent = CLK_NowMs();
    uint16_t got = 0;
    const int r = DLB_Transact(&dev->link, DLB_CMD_FIFO_READ, 1, &got, dev->link.timeout);
    if (r) return CommandResult(r);
    FifoChunk* c = nullptr;
    if (DLB_DecodeFifoChunk(DLB_ReplyData(&dev->link), got, layout->chunkLimit, &c)) return ERROR_INVALID_FUNCTION;
    if (chunk) *chunk = c;
    if (requestTime) *requestTime = sent;
    return 0;
}

// Stamps the chunk, keeps its newest value in the record and queues the whole chunk. The state is
// stored before the samples are converted, so the sequence and time base also advance for a
// disabled signal or a record without a queue.
int DLB_DeliverChunk(DeviceContext* dev, const DLB_FifoLayout* layout, const FifoChunk* chunk, double requestTime,
                     int channel, int signalIndex, int paramIndex) {
    if (!dev || !layout || !chunk || !dev->params || paramIndex < 0 || paramIndex >= dev->paramCount ||
        channel < 0)
        return ERROR_INVALID_HANDLE;
    // An empty chunk leaves the state alone; further down, count - 1 would wrap to a huge index.
    if (chunk->count == 0) return 0;
    FifoState st{};
    if (!DLB_LoadFifoState(dev, layout, static_cast<uint32_t>(channel), &st)) return ERROR_INVALID_HANDLE;
    double first = 0, step = 0;
    DLB_StampChunk(&st, chunk, requestTime, &first, &step);
    DLB_StoreFifoState(dev, layout, static_cast<uint32_t>(channel), &st);
    ParamRecord& p = dev->params[paramIndex];
    const uint8_t* samples = DLB_ChunkSamples(chunk);
    // A divisor of 0 would turn every value into an infinity; the raw
    // numbers are the better reading then.
    const double scale = chunk->divisor ? 1.0 / chunk->divisor : 1.0;
    double last = 0;
    // Only the newest sample is needed for the record's current value, which is set even when the
    // signal is disabled.
    UTL_ConvertSample(chunk->count - 1u, chunk->type, samples, scale, chunk->offset, &last);
    p.val.d = last;
    const bool disabled =
        signalIndex >= 0 && signalIndex < dev->signalCount && dev->signals && dev->signals[signalIndex].disabled;
    DataBlock block{};
    if (!disabled && p.queue && DEV_NewDataBlock(chunk->count, &block) == 0) {
        UTL_ConvertSamples(chunk->count, chunk->type, samples, scale, chunk->offset, block.values);
        for (uint32_t i = 0; i < chunk->count; ++i) block.times[i] = first + i * step;
        // After a successful push the block belongs to the queue; after a failed one it is still
        // ours to free.
        if (DEV_PushDataBlock(p.queue, &block)) DEV_FreeDataBlock(&block);
    }
    return 0;
}

// One polling step for a channel: read, deliver, then note the outcome in the record. The status
// is written for failed reads as well, whereas bad arguments return before the record is touched.
int DLB_ReadFifoChannel(DeviceContext* dev, const DLB_FifoLayout* layout, int channel, int signalIndex,
                        int paramIndex) {
    if (!dev || !layout || !dev->params || paramIndex < 0 || paramIndex >= dev->paramCount || channel < 0 ||
        static_cast<uint32_t>(channel) >= layout->channels)
        return ERROR_INVALID_HANDLE;
    FifoChunk* chunk = nullptr;
    double sent = 0;
    int r = DLB_ReadFifo(dev, layout, static_cast<uint32_t>(channel), &chunk, &sent);
    if (r == 0) r = DLB_DeliverChunk(dev, layout, chunk, sent, channel, signalIndex, paramIndex);
    ParamRecord& p = dev->params[paramIndex];
    DRV_PutStatus(&p, static_cast<uint32_t>(r));
    FifoState st{};
    // The time noted is that of the next expected sample, not of the last one received; after a
    // failed read it is the state's earlier value.
    if (DLB_LoadFifoState(dev, layout, static_cast<uint32_t>(channel), &st)) DRV_PutTime(&p, st.nextTime);
    return r;
}

int DLB_ClearFifo(DeviceContext* dev, const DLB_FifoLayout* layout) {
    if (!dev || !layout || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint8_t* rq = DLB_RequestData(&dev->link);
    if (!rq) return ERROR_INVALID_HANDLE;
    rq[0] = 0xFF;
    const int r = DLB_Transact(&dev->link, DLB_CMD_FIFO_CLEAR, 1, nullptr, dev->link.timeout);
    if (r) return CommandResult(r);
    // Done only once the module has accepted the clearing. Sequence numbers are then expected from
    // 0 again; otherwise the next chunk would be counted as a gap.
    DLB_ResetFifoStates(dev, layout, CLK_NowMs());
    return 0;
}

// Picks the first rate that is not below the one asked for, which needs a table in ascending
// order. From 100, 500, 1000 a rate of 200 gives index 1, and 2000 gives the last, 2. Without a
// table the answer is 0 too.
uint32_t DLB_FifoRateIndex(const DLB_FifoLayout* layout, uint32_t rate) {
    if (!layout || !layout->rates || layout->rateCount == 0) return 0;
    for (uint32_t i = 0; i < layout->rateCount; ++i)
        if (layout->rates[i] >= rate) return i;
    return layout->rateCount - 1;
}

int DLB_ReadFifoRate(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, uint16_t* rate) {
    if (!dev || !layout || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint8_t* rq = DLB_RequestData(&dev->link);
    if (!rq) return ERROR_INVALID_HANDLE;
    rq[0] = static_cast<uint8_t>(channel & layout->channelMask);
    uint16_t got = 0;
    const int r = DLB_Transact(&dev->link, DLB_CMD_FIFO_RATE, 1, &got, dev->link.timeout);
    if (r) return CommandResult(r);
    // The rate takes two bytes; a shorter reply would leave stale buffer contents to be read as
    // one.
    if (got < 2) return ERROR_INVALID_FUNCTION;
    if (rate) *rate = DLB_Get16(DLB_ReplyData(&dev->link));
    return 0;
}

int DLB_SetFifoRate(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, uint32_t index) {
    if (!dev || !layout || !layout->rates || layout->rateCount == 0 || !dev->link.rxBuf)
        return ERROR_INVALID_HANDLE;
    uint8_t* rq = DLB_RequestData(&dev->link);
    if (!rq) return ERROR_INVALID_HANDLE;
    // An index past the table selects the last rate instead of failing.
    const uint32_t at = index < layout->rateCount ? index : layout->rateCount - 1;
    rq[0] = static_cast<uint8_t>(channel & layout->channelMask);
    // The rate itself is sent, not its index: two bytes behind the channel byte, which makes the 3
    // data bytes of the request.
    DLB_Put16(rq + 1, layout->rates[at]);
    return CommandResult(DLB_Transact(&dev->link, DLB_CMD_FIFO_SETRATE, 3, nullptr, dev->link.timeout));
}
