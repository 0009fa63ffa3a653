// What every simulated second-generation module (frame B) has beside the
// service commands of ModuleSim: its identification, its signal FIFOs, its
// own entries in the two logs, its boards and network status, its error
// and warning bits and the seconds it has run. The module models build on
// it: nvo7000_sim.h (the column oven and the sample concentrator),
// nvd7000_sim.h (UV detector), zez7000_sim.h (fraction collector),
// nvp7000_sim.h (gradient pump); FifoTestSim below is a module with sixteen
// FIFOs for the FIFO test device.
//
// Commands (big-endian):
//   0x0000 identification: Gen2IdentityReply, 50 bytes (SetIdentReplySize
//          for another length; a name of another model: SetIdent)
//   0x0F00 FIFO read: byte channel; reply u16 sequence of the first sample,
//          u16 count, u16 rate (Hz), byte sample type, byte 0, i32 divisor,
//          i32 offset, count samples big-endian; at most the chunk limit of
//          sample bytes (1000; SetChunkLimit); status 0x8006 for a channel
//          it does not have
//   0x0F01 FIFO clear: byte 0xFF (every channel) or a channel: emptied,
//          numbering from 0, sampling from now
//   0x0F02 rate: byte channel; u16 rate (Hz)        } only where the model
//   0x0F03 set rate: byte channel, u16 rate; no data } takes them (rateCommands)
//   Channel bytes are taken with their low four bits.
//
// The logs: what the test sets with SetLog/SetCompLog, then every entry
// the module adds itself (a model's state changes, its events), with ids
// counting on and the module's device seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/netmod/fifo_sim.h"
#include "sim/netmod/module_sim.h"

namespace vsim::netmod {

struct Gen2Options {
    Gen2Ident ident;
    size_t fifoChannels = 0;
    size_t chunkLimit = 1000;   // sample bytes of one FIFO chunk
    bool rateCommands = false;  // 0x0F02 / 0x0F03
    bool fifoCommands = true;   // 0x0F00 / 0x0F01 (a model with a FIFO command of its own: false)
    std::vector<Gen2Board> boards = {{"MAIN", "0001-00A1-0042", 500, 0, 0x0102},
                                     {"DISPLAY", "0001-00D2-0017", 210, 0, 0x0101},
                                     {"ETHERNET", "0001-00E3-0099", 610, 0, 0x0100}};
};

class Gen2ModuleSim : public ModuleSim {
public:
    explicit Gen2ModuleSim(Gen2Options options);
    ~Gen2ModuleSim() override;

    void SetIdent(const Gen2Ident& id);
    Gen2Ident Ident() const;
    void SetIdentReplySize(size_t bytes);

    // FIFO channels (see fifo_sim.h for what each knob does).
    size_t FifoChannels() const;
    void SetFifoSignal(unsigned ch, FifoSignal s);
    FifoSignal FifoSignalOf(unsigned ch) const;
    void SkipSamples(unsigned ch, uint32_t n);
    void SetNextSequence(unsigned ch, uint16_t seq);
    void StormSequences(unsigned ch, int chunks);
    void LieInCount(unsigned ch, int delta, int chunks = 1);
    void SetFifoCapacity(unsigned ch, size_t samples);
    void PauseFifo(unsigned ch, bool on);
    void SetChunkLimit(size_t bytes);
    size_t FifoLevel(unsigned ch) const;  // samples waiting
    uint16_t NextSequence(unsigned ch) const;
    uint64_t SamplesMade(unsigned ch) const;
    int FifoClears() const;

    // Error and warning bits (64 each) the model reports in its status.
    void SetErrors(uint64_t bits);
    void SetWarnings(uint64_t bits);
    uint64_t Errors() const;
    uint64_t Warnings() const;
    // Seconds the module has run (its device time) when the clock reads 0.
    void SetDeviceSeconds(uint32_t seconds);

    // The logs as they stand (the test's entries and the module's own).
    std::vector<Gen2LogEntry> DeviceLog() const;
    std::vector<Gen2CompLogEntry> ComponentLog() const;

protected:
    void OnTickLocked(double now) override;
    SampleFifo& FifoLocked(unsigned ch) { return fifos_.at(ch); }
    void ClearFifosLocked(double now);
    // A device-log entry of the module's own (id counts on, time now).
    void AddLogLocked(uint8_t state, uint8_t prevState, uint32_t events);
    void AddCompLogLocked(uint16_t operation, const std::string& text);
    uint32_t DeviceSecondsLocked() const;
    const Gen2Ident& IdentLocked() const { return ident_; }
    // The FIFO chunk of frame B for a channel's samples.
    std::string ChunkLocked(unsigned ch);

    uint64_t errors_ = 0, warnings_ = 0;

private:
    Gen2Ident ident_;
    size_t identSize_ = 50;
    std::vector<SampleFifo> fifos_;
    size_t chunkLimit_;
    int clears_ = 0;
    uint32_t secondsAtZero_ = 123456;
};

// A second-generation module with sixteen FIFOs and the rate commands,
// which the FIFO test device reads: channel n (0-15) carries a signal of its
// own, of every sample type in turn (A i16 / 100, B u16, C i32 / 1000,
// D f32, E u8, F i8, G u32, H f64, then again), rates 10 Hz.
class FifoTestSim : public Gen2ModuleSim {
public:
    FifoTestSim();
    ~FifoTestSim() override;
    // The default signal of a channel (what it carries at module time ms).
    static FifoSignal DefaultSignal(unsigned ch);
};

}  // namespace vsim::netmod
