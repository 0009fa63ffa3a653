// The signal FIFOs of the second-generation modules: a module samples some
// of its signals itself and keeps them per channel until the driver fetches
// them as chunks (big-endian: u16 sequence of the first sample, u16 count,
// u16 rate in Hz, byte sample type, a reserved byte, i32 divisor, i32
// offset, then the samples). The driver stamps every sample on CLK_NowMs
// from the chunk's sequence number and the rate, so the time base follows
// the module's own sampling clock rather than the moment of the read.
//
// The drivers differ in their channels, the chunk size they accept, their
// rate table and where their time base lies in a hidden parameter block;
// a DLB_FifoLayout carries those, and each driver keeps its own named
// copies of the functions around it.
#pragma once

#include <cstdint>

struct DeviceContext;

#define DLB_CMD_FIFO_READ 0x0F00
#define DLB_CMD_FIFO_CLEAR 0x0F01
#define DLB_CMD_FIFO_RATE 0x0F02
#define DLB_CMD_FIFO_SETRATE 0x0F03
#define DLB_FIFO_HEADER 16u

// A chunk's header in host order, made in place over the reply's first 16
// bytes; the samples follow it, converted to host order.
struct FifoChunk {
    uint16_t sequence;  // of the first sample; counts samples, wraps at 65536
    uint16_t count;
    uint16_t rate;      // Hz
    uint8_t type;       // SampleType; 1 << (type & 3) bytes a sample
    uint8_t reserved;
    int32_t divisor;    // raw units per physical unit
    int32_t offset;     // raw value of physical zero
};
static_assert(sizeof(FifoChunk) == DLB_FIFO_HEADER, "the header lies over the reply's first bytes");

const uint8_t* DLB_ChunkSamples(const FifoChunk* chunk);

// One channel's time base.
struct FifoState {
    double nextTime;   // ms stamp the channel's next sample will carry
    uint16_t nextSeq;  // sequence the next chunk should start with
    int32_t lost;      // samples missed so far
};

struct DLB_FifoLayout {
    uint32_t channels;
    uint32_t channelMask;  // bits of the channel byte sent
    uint32_t chunkLimit;   // most sample bytes in one chunk
    uint32_t stateParam;   // the hidden parameter whose block holds the time base
    uint32_t timeAt, seqAt, lostAt;  // byte offsets of the three arrays
    const uint16_t* rates = nullptr;  // rate table (Hz) by list index; null: no rate commands
    uint32_t rateCount = 0;
};

// The time base of one channel inside the driver's hidden block; 0 when the
// block is missing or too short.
int DLB_LoadFifoState(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, FifoState* out);
int DLB_StoreFifoState(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, const FifoState* in);
// Every channel: nextTime := now, nextSeq := 0, lost := 0.
void DLB_ResetFifoStates(DeviceContext* dev, const DLB_FifoLayout* layout, double now);

// Checks a reply and converts it in place: 0, or 1 when it is shorter than
// the header, its length is not the header plus count samples, or the
// samples exceed limit bytes, or the rate is 0 (a chunk no time can be
// given to).
int DLB_DecodeFifoChunk(uint8_t* data, uint32_t len, uint32_t limit, FifoChunk** chunk);

// The stamps of a chunk's samples: advances the time base past them (a
// gap counts as lost samples; a time base more than a second away from the
// request time is moved to it) and gives the first sample's stamp and the
// step between samples.
void DLB_StampChunk(FifoState* state, const FifoChunk* chunk, double requestTime, double* first, double* step);

// One read command; on success *chunk points into the link's receive
// buffer (valid until the next transaction), *requestTime is the clock just
// before the request went out.
int DLB_ReadFifo(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, FifoChunk** chunk,
                 double* requestTime);
// A decoded chunk's samples to parameter p: the time base advanced, p's
// value set to the last sample, and unless signal s is disabled one
// DataBlock queued (dropped silently when none can be had). 0, or 6 without
// the record or the time base.
int DLB_DeliverChunk(DeviceContext* dev, const DLB_FifoLayout* layout, const FifoChunk* chunk, double requestTime,
                     int channel, int signalIndex, int paramIndex);
// Reads a channel and delivers its samples to parameter p (value, time,
// status) and, unless signal s is disabled, as one DataBlock into p's queue.
int DLB_ReadFifoChannel(DeviceContext* dev, const DLB_FifoLayout* layout, int channel, int signalIndex,
                        int paramIndex);
// Clears every FIFO of the module; the time base restarts only on success.
int DLB_ClearFifo(DeviceContext* dev, const DLB_FifoLayout* layout);

// The index of the first table rate at least `rate` (0 for 1 Hz or less),
// capped at the table's last index.
uint32_t DLB_FifoRateIndex(const DLB_FifoLayout* layout, uint32_t rate);
// The module's rate of a channel (command 0x0F02): 0, 1 short reply, or the
// transaction's error (13 as 1).
int DLB_ReadFifoRate(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, uint16_t* rate);
// Sends the table rate at min(index, last); 13 as 1.
int DLB_SetFifoRate(DeviceContext* dev, const DLB_FifoLayout* layout, uint32_t channel, uint32_t index);
