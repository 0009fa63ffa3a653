/*
 * Serves the identification and the sample FIFOs of a second-generation module, and keeps the
 * error bits and logs its models build on. Samples are made by the tick and again just before a
 * read, so a chunk is current to the moment of the request. Methods ending in Locked take no lock
 * and count on the caller's; the public ones take it and then touch the same members. FifoTestSim
 * at the end is a module with 16 channels of differing sample types.
 */
#include "sim/netmod/gen2_module.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vsim::netmod {

namespace {

constexpr uint16_t kCmdIdent = 0x0000;
constexpr uint16_t kCmdFifoRead = 0x0F00;
constexpr uint16_t kCmdFifoClear = 0x0F01;
constexpr uint16_t kCmdFifoRate = 0x0F02;
constexpr uint16_t kCmdFifoSetRate = 0x0F03;

// Link up, static address, a connection established, 127.0.0.2/8, the
// module's MAC: what the drivers' network-info lists show.
std::string DefaultNetStatus() {
    std::string s(34, '\0');
    s[0] = 1;
    s[2] = 1;
    Overwrite(s, 4, std::string("\x7F\x00\x00\x02", 4));
    Overwrite(s, 8, std::string("\xFF\x00\x00\x00", 4));
    Overwrite(s, 12, std::string("\x7F\x00\x00\x01", 4));
    Overwrite(s, 16, std::string("\x00\x50\xC2\x44\x55\x66", 6));
    return s;
}

}  // namespace

// Commands are registered in stages: identification in any case, the FIFO commands only with
// channels and fifoCommands, the rate commands only if rateCommands is set as well.
Gen2ModuleSim::Gen2ModuleSim(Gen2Options o)
    : ModuleSim(Proto::B), ident_(o.ident), fifos_(o.fifoChannels), chunkLimit_(o.chunkLimit) {
    SetBoards(o.boards);
    SetNetStatus(DefaultNetStatus());
    On(kCmdIdent, [this](const Frame&) -> std::optional<Reply> {
        return Reply::Data(Gen2IdentityReply(ident_, identSize_));
    });
    if (fifos_.empty() || !o.fifoCommands) return;
    // The channel is the low four bits of the first byte, so 0x13 means channel 3 and no more than
    // 16 channels can be reached. The handlers copy this lambda, because the local one ends with
    // the constructor.
    auto channel = [this](const Frame& rq) -> long {
        if (rq.data.empty()) return -1;
        const size_t ch = static_cast<uint8_t>(rq.data[0]) & 0x0F;
        return ch < fifos_.size() ? long(ch) : -1;
    };
    On(kCmdFifoRead, [this, channel](const Frame& rq) -> std::optional<Reply> {
        const long ch = channel(rq);
        if (ch < 0) return Reply::Status(kStatusInvalid);
        return Reply::Data(ChunkLocked(unsigned(ch)));
    });
    On(kCmdFifoClear, [this](const Frame& rq) -> std::optional<Reply> {
        const double now = NowLocked();
        // An empty request counts as 0xFF, all channels. That value has to be tested before
        // masking, as its low four bits would name channel 15.
        const uint8_t which = rq.data.empty() ? 0xFF : static_cast<uint8_t>(rq.data[0]);
        if (which == 0xFF)
            ClearFifosLocked(now);
        else if ((which & 0x0F) < fifos_.size())
            fifos_[which & 0x0F].Clear(now);
        // Counts each clear command, also one for a channel the module does not have, which is
        // answered as if done.
        ++clears_;
        return Reply::Data("");
    });
    if (!o.rateCommands) return;
    On(kCmdFifoRate, [this, channel](const Frame& rq) -> std::optional<Reply> {
        const long ch = channel(rq);
        if (ch < 0) return Reply::Status(kStatusInvalid);
        std::string d;
        // Sent as a whole number, halves rounded away from zero: a rate of 2.5 reads as 3.
        PutBe(d, uint64_t(std::lround(fifos_[size_t(ch)].signal().rate)), 2);
        return Reply::Data(d);
    });
    On(kCmdFifoSetRate, [this, channel](const Frame& rq) -> std::optional<Reply> {
        const long ch = channel(rq);
        if (ch < 0 || rq.data.size() < 3) return Reply::Status(kStatusInvalid);
        SampleFifo& f = fifos_[size_t(ch)];
        // Samples due up to now are made at the old rate first; the new one applies from here on.
        f.Produce(NowLocked());
        f.SetRate(double(GetBe(rq.data, 1, 2)));
        return Reply::Data("");
    });
}

// The handlers and the tick use fifos_, so they must end before the members do.
Gen2ModuleSim::~Gen2ModuleSim() { Stop(); }

void Gen2ModuleSim::SetIdent(const Gen2Ident& id) {
    auto hold = Locked();
    ident_ = id;
}

Gen2Ident Gen2ModuleSim::Ident() const {
    auto hold = Locked();
    return ident_;
}

void Gen2ModuleSim::SetIdentReplySize(size_t bytes) {
    auto hold = Locked();
    identSize_ = bytes;
}

size_t Gen2ModuleSim::FifoChannels() const {
    auto hold = Locked();
    return fifos_.size();
}

void Gen2ModuleSim::SetFifoSignal(unsigned ch, FifoSignal s) {
    auto hold = Locked();
    fifos_.at(ch).SetSignal(std::move(s));
}

FifoSignal Gen2ModuleSim::FifoSignalOf(unsigned ch) const {
    auto hold = Locked();
    return fifos_.at(ch).signal();
}

void Gen2ModuleSim::SkipSamples(unsigned ch, uint32_t n) {
    auto hold = Locked();
    // Settles the samples already due, so the gap falls at the present moment and not in front of
    // them.
    fifos_.at(ch).Produce(NowLocked());
    fifos_.at(ch).Skip(n);
}

void Gen2ModuleSim::SetNextSequence(unsigned ch, uint16_t seq) {
    auto hold = Locked();
    // Without this, samples already due but not yet made would take the new numbers.
    fifos_.at(ch).Produce(NowLocked());
    fifos_.at(ch).SetNextSequence(seq);
}

// Calls add up: 2 and then 3 give five such chunks. LieInCount instead replaces what an earlier
// call left.
void Gen2ModuleSim::StormSequences(unsigned ch, int chunks) {
    auto hold = Locked();
    fifos_.at(ch).Storm(chunks);
}

void Gen2ModuleSim::LieInCount(unsigned ch, int delta, int chunks) {
    auto hold = Locked();
    fifos_.at(ch).LieCount(delta, chunks);
}

void Gen2ModuleSim::SetFifoCapacity(unsigned ch, size_t samples) {
    auto hold = Locked();
    fifos_.at(ch).SetCapacity(samples);
}

void Gen2ModuleSim::PauseFifo(unsigned ch, bool on) {
    auto hold = Locked();
    // The time up to now is settled under the old state, both when pausing and when resuming.
    fifos_.at(ch).Produce(NowLocked());
    fifos_.at(ch).Pause(on);
}

// The limit is for the sample bytes alone; the 16 header bytes of a chunk come on top.
void Gen2ModuleSim::SetChunkLimit(size_t bytes) {
    auto hold = Locked();
    chunkLimit_ = bytes;
}

// The level as of the last tick or read; samples due since then are not counted.
size_t Gen2ModuleSim::FifoLevel(unsigned ch) const {
    auto hold = Locked();
    return fifos_.at(ch).Size();
}

uint16_t Gen2ModuleSim::NextSequence(unsigned ch) const {
    auto hold = Locked();
    return fifos_.at(ch).NextSequence();
}

uint64_t Gen2ModuleSim::SamplesMade(unsigned ch) const {
    auto hold = Locked();
    return fifos_.at(ch).Made();
}

int Gen2ModuleSim::FifoClears() const {
    auto hold = Locked();
    return clears_;
}

void Gen2ModuleSim::SetErrors(uint64_t bits) {
    auto hold = Locked();
    errors_ = bits;
}

void Gen2ModuleSim::SetWarnings(uint64_t bits) {
    auto hold = Locked();
    warnings_ = bits;
}

uint64_t Gen2ModuleSim::Errors() const {
    auto hold = Locked();
    return errors_;
}

uint64_t Gen2ModuleSim::Warnings() const {
    auto hold = Locked();
    return warnings_;
}

// Sets the device time at module time 0, not at the present: 100 set at 5000 ms reads as 105.
void Gen2ModuleSim::SetDeviceSeconds(uint32_t seconds) {
    auto hold = Locked();
    secondsAtZero_ = seconds;
}

std::vector<Gen2LogEntry> Gen2ModuleSim::DeviceLog() const {
    auto hold = Locked();
    return LogLocked();
}

std::vector<Gen2CompLogEntry> Gen2ModuleSim::ComponentLog() const {
    auto hold = Locked();
    return CompLogLocked();
}

void Gen2ModuleSim::OnTickLocked(double now) {
    for (SampleFifo& f : fifos_) f.Produce(now);
}

void Gen2ModuleSim::ClearFifosLocked(double now) {
    for (SampleFifo& f : fifos_) f.Clear(now);
}

uint32_t Gen2ModuleSim::DeviceSecondsLocked() const {
    // Part seconds are dropped, so 2999 ms is 2 s. The max keeps a negative time out of the
    // unsigned cast, where it would be undefined.
    return secondsAtZero_ + uint32_t(std::max(0.0, NowLocked()) / 1000);
}

// The entry records the error and warning bits as they stand, so a model must change them before
// it logs. Changing the bits adds no entry by itself.
void Gen2ModuleSim::AddLogLocked(uint8_t state, uint8_t prevState, uint32_t events) {
    std::vector<Gen2LogEntry>& log = LogLocked();
    Gen2LogEntry e;
    // Numbering follows the last entry, starting at 1 in an empty log, and wraps from 65535 to 0.
    e.id = uint16_t(log.empty() ? 1 : log.back().id + 1);
    e.state = state;
    e.prevState = prevState;
    e.seconds = DeviceSecondsLocked();
    e.errors = errors_;
    e.warnings = warnings_;
    e.events = events;
    log.push_back(e);
}

void Gen2ModuleSim::AddCompLogLocked(uint16_t operation, const std::string& text) {
    std::vector<Gen2CompLogEntry>& log = CompLogLocked();
    Gen2CompLogEntry e;
    e.id = uint16_t(log.empty() ? 1 : log.back().id + 1);
    e.operation = operation;
    e.seconds = DeviceSecondsLocked();
    e.text = text;
    log.push_back(e);
}

std::string Gen2ModuleSim::ChunkLocked(unsigned ch) {
    SampleFifo& f = fifos_.at(ch);
    f.Produce(NowLocked());
    const FifoSignal& s = f.signal();
    const size_t size = SampleFifo::SampleSize(s.type);
    // The limit divided by the sample size gives whole samples: 1000 bytes hold 125 of 8 bytes. A
    // limit below one sample yields a chunk without samples.
    const SampleFifo::Chunk c = f.Take(chunkLimit_ / size);
    std::string d;
    PutBe(d, c.seq, 2);
    // The announced count, which LieInCount can make differ from the samples appended below.
    PutBe(d, c.count, 2);
    PutBe(d, uint64_t(std::lround(s.rate)), 2);
    d += char(s.type);
    d += '\0';
    PutBe(d, uint32_t(s.divisor), 4);
    // A negative offset travels as two's complement: -5 becomes FF FF FF FB.
    PutBe(d, uint32_t(s.offset), 4);
    for (uint64_t raw : c.raw) SampleFifo::PutSample(Proto::B, d, s.type, raw);
    return d;
}

// ---- the FIFO test module ------------------------------------------------------

FifoSignal FifoTestSim::DefaultSignal(unsigned ch) {
    struct Kind {
        uint8_t type;
        int32_t divisor;
    };
    static const Kind kinds[8] = {{kI16, 100}, {kU16, 10}, {kI32, 1000}, {kF32, 1},
                                  {kU8, 1},    {kI8, 1},   {kU32, 100},  {kF64, 1}};
    // Channels 8 to 15 repeat the types of 0 to 7 and differ from them only in period.
    const Kind k = kinds[ch % 8];
    FifoSignal s;
    s.type = k.type;
    s.divisor = k.divisor;
    s.offset = 0;
    s.rate = 10;
    // From 10 s on channel 0 to 25 s on channel 15, so the channels' curves can be told apart.
    const double period = 10000.0 + 1000.0 * ch;
    // Swings between 10 and 90, which even the 8-bit types hold at divisor 1. The period is
    // captured by value because the function outlives this call.
    s.value = [period](double ms) { return 50 + 40 * std::sin(2 * std::numbers::pi * ms / period); };
    return s;
}

namespace {

Gen2Options FifoTestOptions() {
    Gen2Options o;
    o.ident = Gen2Ident{"NVT7000", "FIFO", "0016", 150, 0};
    // As many as the four-bit channel number can address; the constructor below sets a signal for
    // each.
    o.fifoChannels = 16;
    o.rateCommands = true;
    return o;
}

}  // namespace

FifoTestSim::FifoTestSim() : Gen2ModuleSim(FifoTestOptions()) {
    for (unsigned ch = 0; ch < 16; ++ch) SetFifoSignal(ch, DefaultSignal(ch));
}

// The base destructor calls Stop again, so Stop has to bear a second call.
FifoTestSim::~FifoTestSim() { Stop(); }

}  // namespace vsim::netmod
