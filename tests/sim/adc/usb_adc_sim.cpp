/*
 * Plays a streaming A/D converter on the line-instrument engine. Key bytes change the range and
 * rate values, and the tick turns the instrument time that has passed into binary frames. Both
 * work on next_due: a rate key restarts it, the tick moves it on sample by sample. A test's signal
 * function reaches the tick through Shared; without one, each sample is signal_mv.
 */
#include "sim/adc/usb_adc_sim.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vsim {

namespace {

const double kRates[8] = {5, 10, 20, 50, 100, 200, 500, 1000};
const double kScale[4] = {0.00001, 0.0001, 0.001, 0.001};
// Each full scale divided by its kScale entry is 12,500,000 counts, so a held magnitude fits in 24
// bits.
const double kFullScale[4] = {125, 1250, 12500, 12500};
constexpr int kMostFramesPerTick = 4000;

}  // namespace

// The signal function lives outside the model so that a test can set it
// after the model has been handed to the engine; the engine calls it under
// its own lock, the test sets it under this one.
struct UsbAdcSim::Shared {
    std::mutex lock;
    std::function<double(double)> signal;
};

// An unknown code gives 0, which the tick takes as "no sampling"; it must be ruled out before
// dividing by the rate.
double UsbAdcSim::RateOf(int code) { return code >= 0 && code <= 7 ? kRates[code] : 0; }

std::string UsbAdcSim::DataFrame(uint16_t counterMs, int range, int rate, double mv) {
    range &= 3;
    bool over = false;
    if (std::fabs(mv) > kFullScale[range]) {
        over = true;
        mv = std::copysign(kFullScale[range], mv);
    }
    const uint32_t magnitude = uint32_t(std::min<long long>(std::llround(std::fabs(mv) / kScale[range]), 0xFFFFFF));
    // The sign bit stays clear when the value rounds to zero. Range 1, rate 3 and -12.5 mV give
    // magnitude 125000 and state 0x53.
    const int state = (rate & 15) | range << 4 | (mv < 0 && magnitude > 0 ? 0x40 : 0) | (over ? 0x80 : 0);
    std::string f;
    f += '!';
    f += static_cast<char>(counterMs >> 8);
    f += static_cast<char>(counterMs & 0xFF);
    f += static_cast<char>(state);
    f += static_cast<char>(magnitude >> 16);
    f += static_cast<char>((magnitude >> 8) & 0xFF);
    f += static_cast<char>(magnitude & 0xFF);
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    f += static_cast<char>(sum & 0xFF);
    return f;
}

std::string UsbAdcSim::IdentFrame(const std::string& text) {
    std::string f = "$" + text + "\r";
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    f += static_cast<char>(sum & 0xFF);
    return f;
}

namespace {

// The tick captures keep so that the raw signal and lock pointers stay valid as long as the engine
// holds the model.
DollarModel Model(const std::shared_ptr<void>& keep, std::function<double(double)>* signal, std::mutex* lock) {
    DollarModel m;
    m.name = "GANTRO1000";
    m.line.baud = 115200;
    // No command lines: every byte the converter takes is a single character.
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.keyCodes = "XABC01234567";
    m.values = {{"range", 2},        {"rate", 1},         {"signal_mv", 0}, {"counter_start", 0},
                {"streaming", 1},    {"answer_query", 1}, {"spoil_every", 0}, {"frames", 0},
                {"next_due", 0}};
    m.texts = {{"identity", "GANTRO1000-V2-SW1.07-SN4711"}};
    m.key = [](DollarCall& c, char k) {
        if (k == 'X') {
            if (c.Int("answer_query")) c.Send(UsbAdcSim::IdentFrame(c.Text("identity")));
        } else if (k >= 'A' && k <= 'C') {
            c.Set("range", k - 'A');
        } else {
            // Sampling starts over at the new rate.
            c.Set("rate", k - '0');
            // Key '3' at 200 ms sets 50 S/s and puts the next sample at 220 ms.
            c.Set("next_due", c.Now() + 1000.0 / UsbAdcSim::RateOf(k - '0'));
        }
    };
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0 && UsbAdcSim::RateOf(int(c.Int("rate"))) > 0; };
    m.tick = [keep, signal, lock](DollarCall& c) {
        const double rate = UsbAdcSim::RateOf(int(c.Int("rate")));
        if (!c.Int("streaming") || rate <= 0) {
            // Moves the due time along during silence, so that resuming does not send a backlog.
            c.Set("next_due", std::max(c.Get("next_due"), c.Now()));
            return;
        }
        std::function<double(double)> fn;
        if (lock) {
            std::lock_guard<std::mutex> hold(*lock);
            // Copied under the lock but called after its release, so the function may itself call
            // SetSignal without a deadlock.
            fn = *signal;
        }
        std::string out;
        double due = c.Get("next_due");
        long frames = c.Int("frames");
        const long spoil = c.Int("spoil_every");
        // Samples beyond the cap are not lost: next_due stays in the past and the next tick goes
        // on from there.
        for (int n = 0; due <= c.Now() && n < kMostFramesPerTick; ++n) {
            // Sampled at the due time, not at the tick's time, so values don't depend on when
            // ticks run.
            const double mv = fn ? fn(due) : c.Get("signal_mv");
            const long counter = std::lround(std::floor(c.Get("counter_start") + due));
            // The double modulo also wraps a negative count: 65600 gives 64, -1 gives 65535.
            std::string f = UsbAdcSim::DataFrame(uint16_t(((counter % 65536) + 65536) % 65536), int(c.Int("range")),
                                                 int(c.Int("rate")), mv);
            ++frames;
            if (spoil > 0 && frames % spoil == 0) f.back() = static_cast<char>(f.back() ^ 0x55);
            out += f;
            due += 1000.0 / rate;
        }
        c.Set("next_due", due);
        c.Set("frames", double(frames));
        if (!out.empty()) c.Send(out);
    };
    return m;
}

}  // namespace

DollarModel UsbAdcModel() { return Model(nullptr, nullptr, nullptr); }

UsbAdcSim::UsbAdcSim() : UsbAdcSim(std::make_shared<Shared>()) {}

// The base is built before shared_, so Model reads the pointer before it is moved from.
UsbAdcSim::UsbAdcSim(std::shared_ptr<Shared> shared)
    : DollarSim(Model(shared, &shared->signal, &shared->lock)), shared_(std::move(shared)) {}

void UsbAdcSim::SetSignal(std::function<double(double)> mv) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->signal = std::move(mv);
}

}  // namespace vsim
