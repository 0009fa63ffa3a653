/*
 * Simulates the gauge as one GaugeState that two carriers, a serial port and a TCP port, feed with
 * bytes and tick. Feed cuts requests out of the bytes, Handle reads or changes the registers, and
 * Feed then applies any fault before the reply goes out or is put off. Tick sends the replies put
 * off and, while the stream is on, gathers due samples into frames. The GaugeUnit methods set and
 * read the same state from the test's side, so its lock guards carriers and test alike.
 */
#include "sim/unit/gauge_sim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/unit/unit_faults.h"

namespace vsim {

using netmod::EncodeA;
using netmod::Field;
using netmod::Frame;
using netmod::FrameFault;
using netmod::GetLe;
using netmod::PutLe;

const double GaugeUnit::kRates[10] = {2, 5, 10, 20, 50, 100, 200, 400, 800, 1200};

namespace {

// Caps the samples of one frame; the rest stay due and go into the following frames.
constexpr size_t kMostSamplesPerFrame = 1000;

void PutFloat(std::string& out, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutLe(out, bits, 4);
}

// Only ever lengthens: bytes already longer than size are returned whole.
std::string Padded(std::string bytes, size_t size) {
    bytes.resize(std::max(bytes.size(), size), '\0');
    return bytes;
}

}  // namespace

// Bytes out: now, or later (a late or split reply) from the tick.
using GaugeEmit = std::function<void(const std::string&)>;

// All the unit holds, shared by GaugeUnit and its carrier. Handle, Feed, Tick and Out expect the
// caller to hold lock, while TalksUnasked takes it itself and so must not be called with it held.
struct GaugeState {
    struct Later {
        double due;
        std::string bytes;
    };
    mutable std::mutex lock;
    // Signalled for each request recorded; WaitForRequests sleeps on it.
    mutable std::condition_variable changed;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    GaugeIdentity identity;
    std::vector<GaugeBoard> boards{{"MAIN", "BAROVEL-MB", 217, 3}, {"DISPLAY", "BAROVEL-DB", 105, 2}};
    std::vector<std::string> report = std::vector<std::string>(8);
    uint8_t deviceState = 4;
    uint32_t errors = 0, warnings = 0, extraFlags = 0;
    unsigned inputs = 0;
    bool output = false;
    std::function<double(double)> pressure;
    // Keyed by the write register; the read register is one lower. The sizes given here are fixed
    // for good, since a write is cut or padded to them, and Rate and Unit rely on byte 0 being
    // there. The explicit lengths keep the zero bytes that would otherwise end the literals.
    std::map<uint16_t, std::string> blocks{{273, std::string("\x02\0\0\0", 4)},
                                           {275, std::string(8, '\0')},
                                           {277, std::string("\x01\0\0\0", 4)},
                                           {279, std::string("\x01\0\0\0\0\0\0\0", 8)}};
    // While unset, byte 16 of a stream frame follows the rate block.
    std::optional<uint8_t> frameRateByte;
    int framePeriodMs = 50;
    bool streamAlways = false;
    bool streaming = false;
    uint32_t counter = 0;
    double nextSample = -1;  // ms of the next due sample; -1: not started
    double nextFrame = 0;
    int spoil = 0;
    std::string strayOut;
    std::optional<uint16_t> unknownStatus = netmod::kStatusInvalid;
    NumberedFaults<FrameFault> faults;
    // Sent from the front only, so an entry waits for those ahead of it even if it is due sooner.
    std::vector<Later> later;
    std::vector<Frame> requests;
    std::string strayIn;
    // Bytes received but not yet a whole frame; they wait here for the next Feed.
    std::string in;
    std::map<uint16_t, int> counts;
    uint32_t frames = 0, samples = 0;
    uint16_t streamSeq = 0;

    // The unit's clock: real, or running clockScale times faster from
    // clockBase on (samples, frame periods, late and split replies).
    double clockScale = 1;
    double clockBase = 0;
    double RealMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    double realBase = 0;
    // Scales only the real time since realBase. With scale 10 set at 200 ms, 50 real ms later the
    // unit reads 200 + 50 * 10 = 700.
    double Now() const { return clockBase + (RealMs() - realBase) * clockScale; }
    uint8_t Rate() const { return uint8_t(blocks.at(273)[0]); }
    uint8_t Unit() const { return uint8_t(blocks.at(275)[0]); }
    uint32_t Flags() const {
        // Output high with input 1 closed gives 0x300000, before any extra flags.
        return extraFlags | (output ? 1u << 20 : 0) | (inputs & 1 ? 1u << 21 : 0) | (inputs & 2 ? 1u << 22 : 0);
    }
    float Pressure(double ms) const { return float(pressure ? pressure(ms) : 0.0); }
    std::optional<netmod::Reply> Handle(const Frame& rq);
    void Feed(const std::string& bytes, const GaugeEmit& emit);
    void Tick(const GaugeEmit& emit);
    void Out(const std::string& bytes, const GaugeEmit& emit);
    // Its stream, and the rest of a late or split reply its tick sends.
    bool TalksUnasked() {
        std::lock_guard<std::mutex> hold(lock);
        return streaming || streamAlways || !later.empty();
    }
};

// Carries out one request and gives its reply, or nullopt for none. A reply with a status stands
// for a refusal; one with data, even empty, makes Feed echo the register as the command word.
std::optional<netmod::Reply> GaugeState::Handle(const Frame& rq) {
    using netmod::Reply;
    const uint16_t reg = rq.cmd;
    ++counts[reg];
    // Gives -1 when the request is too short to hold an index, which the range checks of 18 and
    // 353 then refuse.
    const auto index = [&]() -> long { return rq.data.size() >= 2 ? long(GetLe(rq.data, 0, 2)) : -1; };
    switch (reg) {
    case 0: {
        std::string d = Field(identity.name, 16) + Field(identity.variant, 4) + Field(identity.model, 16) +
                        Field(identity.serial, 8);
        PutLe(d, identity.firmware, 2);
        d += std::string(4, '\0');
        PutLe(d, identity.revision, 2);
        // The fields fill 52 bytes; padding brings the record to its fixed 64.
        return Reply::Data(Padded(d, 64));
    }
    case 18: {
        const long i = index();
        if (i < 0 || size_t(i) >= boards.size()) return Reply::Status(netmod::kStatusInvalid);
        const GaugeBoard& b = boards[size_t(i)];
        std::string d = Field(b.name, 16) + Field(b.unit, 28);
        PutLe(d, b.firmware, 2);
        d += std::string(4, '\0');
        PutLe(d, b.revision, 2);
        return Reply::Data(Padded(d, 60));
    }
    case 256: {
        std::string d;
        d += char(deviceState);
        d += char(Rate());
        d += char(Unit());
        d += '\0';
        PutLe(d, errors, 4);
        PutLe(d, warnings, 4);
        PutLe(d, Flags(), 4);
        d += std::string(8, '\0');
        // The bytes before it come to 24, which puts the pressure where a reader of the status
        // expects it.
        PutFloat(d, Pressure(Now()));
        return Reply::Data(Padded(d, 40));
    }
    case 272:
    case 274:
    case 276:
    case 278:
        return Reply::Data(blocks.at(uint16_t(reg + 1)));
    case 273:
    case 275:
    case 277:
    case 279: {
        std::string& b = blocks.at(reg);
        // A long write is cut and a short one zeroes the rest: one byte 02 to register 275 leaves
        // 02 and seven zeros.
        b = Padded(rq.data.substr(0, b.size()), b.size());
        return Reply::Data("");
    }
    case 281:
        output = !rq.data.empty() && rq.data[0] != 0;
        return Reply::Data("");
    case 289:
        streaming = !rq.data.empty() && rq.data[0] != 0;
        return Reply::Data("");
    case 304:
    case 305:
    case 306:
    case 307:
    case 312:
    case 318:
        return Reply::Data("");
    case 352: {
        std::string d;
        for (size_t s = 0; s < 8; ++s) PutLe(d, s < report.size() ? report[s].size() : 0, 2);
        return Reply::Data(d + std::string(4, '\0'));
    }
    case 353: {
        const long s = index();
        if (s < 0 || s > 7) return Reply::Status(netmod::kStatusInvalid);
        return Reply::Data(size_t(s) < report.size() ? report[size_t(s)] : std::string());
    }
    default:
        // Takes back the count made on entry, so Count stays 0 for registers the unit does not
        // have.
        --counts[reg];
        if (!unknownStatus) return std::nullopt;
        return Reply::Status(*unknownStatus);
    }
}

void GaugeState::Out(const std::string& bytes, const GaugeEmit& emit) {
    // Stray bytes go out once, ahead of whatever is sent next: a reply, a late part or a stream
    // frame.
    if (!strayOut.empty()) emit(std::exchange(strayOut, std::string()));
    emit(bytes);
}

// Takes bytes in pieces of any size and works off each whole request in them. A fault alters the
// reply only: the request has been carried out by then, so a silenced write still changes its
// register.
void GaugeState::Feed(const std::string& bytes, const GaugeEmit& emit) {
    in += bytes;
    for (;;) {
        Frame rq;
        const int got = netmod::TakeFrame(netmod::Proto::A, netmod::kMagicRequestA, in, netmod::kMaxDataA, rq);
        if (got == 0) break;
        // Drops a single byte and tries again, so a request right behind noise is still found.
        if (got < 0) {
            strayIn += in[0];
            in.erase(0, 1);
            continue;
        }
        in.erase(0, rq.bytes.size());
        requests.push_back(rq);
        changed.notify_all();
        // Recorded and signalled above, but it uses up no fault and is not counted for its
        // register.
        if (!rq.crcOk) continue;
        const FrameFault* f = faults.Take(rq.cmd);
        std::optional<netmod::Reply> reply = Handle(rq);
        if (!reply || (f && f->silent)) continue;
        if (f && f->status) reply = netmod::Reply::Status(*f->status);
        const uint16_t seq = uint16_t(f && f->wrongSequence ? rq.seq + 1 : rq.seq);
        // The command word of the reply is the status if there is one, otherwise the register
        // asked.
        std::string out = EncodeA(netmod::kMagicReplyA, seq, reply->status.value_or(rq.cmd), reply->data,
                                  f ? f->lengthField : std::nullopt);
        // Changed after encoding, so only the check at the end is wrong. Truncation and stray
        // bytes come later and work on the finished frame.
        if (f && f->badCrc) out.back() = char(out.back() ^ 0x5A);
        if (f && f->truncateAt) out.resize(std::min(out.size(), *f->truncateAt));
        if (f && !f->stray.empty()) out = f->stray + out;
        const double now = Now();
        // The split position counts any stray bytes put in front. With splitAt 3, delayMs 100 and
        // splitGapMs 20, three bytes go at 100 ms and the rest at 120 ms of the unit's clock. A
        // position at or past the end does not split.
        if (f && f->splitAt > 0 && f->splitAt < out.size()) {
            later.push_back({now + f->delayMs, out.substr(0, f->splitAt)});
            later.push_back({now + f->delayMs + f->splitGapMs, out.substr(f->splitAt)});
        } else if (f && f->delayMs > 0) {
            later.push_back({now + f->delayMs, out});
        } else {
            Out(out, emit);
        }
    }
}

void GaugeState::Tick(const GaugeEmit& emit) {
    const double now = Now();
    // Comes before the stream check, so late replies go out with the stream off too.
    while (!later.empty() && later.front().due <= now) {
        Out(later.front().bytes, emit);
        later.erase(later.begin());
    }
    // An index above 9 is timed as 9, though the frame still carries the byte as written.
    const double rate = GaugeUnit::kRates[std::min<int>(Rate(), 9)];
    if (!(streaming || streamAlways)) {
        // Forgets the schedule, so a restarted stream begins afresh instead of sending the samples
        // of the pause.
        nextSample = -1;
        return;
    }
    if (nextSample < 0) {
        // At 100 samples/s and 50 ms frames, a stream started at 0 sends the samples of 10, 20,
        // 30, 40 and 50 ms in its first frame.
        nextSample = now + 1000.0 / rate;
        nextFrame = now + framePeriodMs;
    }
    if (now < nextFrame) return;
    // Counted from now, not from the old due time, so a late tick causes no run of frames. No
    // sample is lost by it, as nextSample keeps its own steps.
    nextFrame = now + framePeriodMs;
    std::vector<float> values;
    // The frame carries the counter of its first sample, so it is noted before the new samples are
    // added.
    const uint32_t first = counter;
    while (nextSample <= now && values.size() < kMostSamplesPerFrame) {
        values.push_back(Pressure(nextSample));
        nextSample += 1000.0 / rate;
    }
    counter += uint32_t(values.size());
    samples += uint32_t(values.size());
    ++frames;
    // Sent even when no sample fell due: at 2 samples/s most 50 ms frames hold the header alone,
    // with the counter of the sample to come.
    std::string f = GaugeUnit::StreamFrame(streamSeq++, deviceState, Rate(), Unit(), errors, warnings, Flags(),
                                           frameRateByte.value_or(Rate()), first, values);
    if (spoil > 0) {
        --spoil;
        f.back() = char(f.back() ^ 0x5A);
    }
    Out(f, emit);
}

// Builds the header and samples from its arguments alone, so a test can form the frame it expects.
// The rate byte beside the state and the one at byte 16 are separate arguments and may differ.
std::string GaugeUnit::StreamFrame(uint16_t seq, uint8_t state, uint8_t rate, uint8_t unit, uint32_t errors,
                                   uint32_t warnings, uint32_t flags, uint8_t rateByte, uint32_t counter,
                                   const std::vector<float>& samples) {
    std::string d;
    d += char(state);
    d += char(rate);
    d += char(unit);
    d += '\0';
    PutLe(d, errors, 4);
    PutLe(d, warnings, 4);
    PutLe(d, flags, 4);
    d += char(rateByte);
    d += std::string(3, '\0');
    PutLe(d, counter, 4);
    for (float v : samples) PutFloat(d, v);
    return EncodeA(netmod::kMagicReplyA, seq, kStreamRegister, d);
}

// ---- knobs -------------------------------------------------------------------

#define GAUGE_LOCKED std::lock_guard<std::mutex> hold(state_->lock)

void GaugeUnit::SetIdentity(const GaugeIdentity& id) { GAUGE_LOCKED; state_->identity = id; }
void GaugeUnit::SetBoards(std::vector<GaugeBoard> boards) { GAUGE_LOCKED; state_->boards = std::move(boards); }
void GaugeUnit::SetReport(std::vector<std::string> sections) {
    GAUGE_LOCKED;
    // Missing sections become empty and those past the eighth are dropped.
    sections.resize(8);
    state_->report = std::move(sections);
}
void GaugeUnit::SetDeviceState(uint8_t s) { GAUGE_LOCKED; state_->deviceState = s; }
void GaugeUnit::SetErrors(uint32_t bits) { GAUGE_LOCKED; state_->errors = bits; }
void GaugeUnit::SetWarnings(uint32_t bits) { GAUGE_LOCKED; state_->warnings = bits; }
void GaugeUnit::SetInputs(unsigned bits) { GAUGE_LOCKED; state_->inputs = bits; }
void GaugeUnit::SetExtraFlags(uint32_t bits) { GAUGE_LOCKED; state_->extraFlags = bits; }
void GaugeUnit::SetPressure(std::function<double(double)> fn) { GAUGE_LOCKED; state_->pressure = std::move(fn); }
void GaugeUnit::SetRateIndex(uint8_t index) {
    GAUGE_LOCKED;
    state_->blocks.at(273)[0] = char(index);
    // Makes the next tick start the sample schedule again at the new rate, without the due time of
    // the old one.
    state_->nextSample = -1;
}
void GaugeUnit::SetFrameRateByte(std::optional<uint8_t> byte) { GAUGE_LOCKED; state_->frameRateByte = byte; }
// At least 1 ms, so a zero or negative period cannot be set.
void GaugeUnit::SetFramePeriodMs(int ms) { GAUGE_LOCKED; state_->framePeriodMs = std::max(1, ms); }
void GaugeUnit::SetClockScale(double factor) {
    GAUGE_LOCKED;
    // Now must be read before realBase and clockScale change, as it depends on both; this way the
    // clock runs on without a jump. A factor of zero or less counts as 1.
    state_->clockBase = state_->Now();
    state_->realBase = state_->RealMs();
    state_->clockScale = factor > 0 ? factor : 1;
}
void GaugeUnit::SetStreamAlways(bool on) { GAUGE_LOCKED; state_->streamAlways = on; }
void GaugeUnit::SetCounter(uint32_t next) { GAUGE_LOCKED; state_->counter = next; }
// Moves the counter but not the number of samples sent, so SamplesSent still tells what went out.
void GaugeUnit::SkipSamples(uint32_t n) { GAUGE_LOCKED; state_->counter += n; }
void GaugeUnit::SpoilFrames(int n) { GAUGE_LOCKED; state_->spoil = n; }
// Adds to stray bytes still waiting; they leave only when something else is sent.
void GaugeUnit::SendStray(const std::string& bytes) { GAUGE_LOCKED; state_->strayOut += bytes; }
void GaugeUnit::SetUnknownStatus(std::optional<uint16_t> s) { GAUGE_LOCKED; state_->unknownStatus = s; }
void GaugeUnit::SetFrameFault(int reg, const FrameFault& fault) { GAUGE_LOCKED; state_->faults.Set(reg, fault); }
void GaugeUnit::ClearFrameFaults() { GAUGE_LOCKED; state_->faults.Clear(); }

std::vector<Frame> GaugeUnit::Requests() const { GAUGE_LOCKED; return state_->requests; }
size_t GaugeUnit::RequestCount() const { GAUGE_LOCKED; return state_->requests.size(); }
// Counts all requests since the start, those with a bad CRC too, and returns false when the time
// runs out first. The wait releases the lock, so Feed can record meanwhile.
bool GaugeUnit::WaitForRequests(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> hold(state_->lock);
    return state_->changed.wait_for(hold, std::chrono::milliseconds(limitMs),
                                    [&] { return state_->requests.size() >= n; });
}
std::string GaugeUnit::StrayBytes() const { GAUGE_LOCKED; return state_->strayIn; }
// Knows only the write registers: 272 gives an empty string, 273 the block.
std::string GaugeUnit::Block(uint16_t reg) const {
    GAUGE_LOCKED;
    auto it = state_->blocks.find(reg);
    return it == state_->blocks.end() ? std::string() : it->second;
}
bool GaugeUnit::Output() const { GAUGE_LOCKED; return state_->output; }
bool GaugeUnit::Streaming() const { GAUGE_LOCKED; return state_->streaming; }
int GaugeUnit::Count(uint16_t reg) const {
    GAUGE_LOCKED;
    auto it = state_->counts.find(reg);
    return it == state_->counts.end() ? 0 : it->second;
}
uint32_t GaugeUnit::StreamFrames() const { GAUGE_LOCKED; return state_->frames; }
uint32_t GaugeUnit::SamplesSent() const { GAUGE_LOCKED; return state_->samples; }

#undef GAUGE_LOCKED

// ---- carriers ----------------------------------------------------------------

namespace {

// The callbacks each hold the shared pointer, so the state lives as long as the model does.
DollarModel GaugeModel(const std::shared_ptr<GaugeState>& st) {
    DollarModel m;
    m.name = "BAROVEL1";
    m.line.baud = 115200;
    // Frames, not lines: every byte goes to the frame reader.
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.keyCodes = AllByteKeys();
    m.key = [st](DollarCall& c, char b) {
        std::lock_guard<std::mutex> hold(st->lock);
        // Bytes come one at a time; the state keeps the unfinished frame between calls.
        st->Feed(std::string(1, b), [&c](const std::string& bytes) { c.Send(bytes); });
    };
    m.talksUnasked = true;
    // Takes no lock here, because TalksUnasked locks the state itself and the mutex cannot be
    // taken twice.
    m.talksWhen = [st](DollarCall&) { return st->TalksUnasked(); };
    m.tick = [st](DollarCall& c) {
        std::lock_guard<std::mutex> hold(st->lock);
        st->Tick([&c](const std::string& bytes) { c.Send(bytes); });
    };
    return m;
}

}  // namespace

GaugeSim::GaugeSim() : GaugeSim(std::make_shared<GaugeState>()) {}

// Both bases get the same state, so what a test sets through GaugeUnit is what the port plays.
GaugeSim::GaugeSim(std::shared_ptr<GaugeState> st) : DollarSim(GaugeModel(st)), GaugeUnit(st) {}

GaugeTcpSim::GaugeTcpSim() : GaugeUnit(std::make_shared<GaugeState>()) {}

// Stops while state_ and the overrides still exist: GaugeUnit, the later base, is destroyed before
// TcpSim.
GaugeTcpSim::~GaugeTcpSim() { Stop(); }

// Replies sent at once go to the connection that asked, while put-off ones go where OnTick sends
// them. All connections share the unit's one input buffer.
void GaugeTcpSim::OnBytes(int conn, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->Feed(bytes, [this, conn](const std::string& out) { QueueLocked(conn, out); });
}

bool GaugeTcpSim::TalksUnaskedLocked() const { return state_->TalksUnasked(); }

// Sends the stream and put-off replies to the newest connection. The state ticks even with none
// open: the bytes are dropped, but the counter runs on, so a client connecting later finds it
// advanced.
void GaugeTcpSim::OnTick() {
    const int conn = NewestLocked();
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->Tick([this, conn](const std::string& out) {
        if (conn > 0 && OpenLocked(conn)) QueueLocked(conn, out);
    });
}

}  // namespace vsim
