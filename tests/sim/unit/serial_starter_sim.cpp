/*
 * Turns the instrument clock into a stream of sample bytes. Each tick sends the samples due since
 * the last one and stores its progress in the model's own values, so changes to the rate or the
 * streaming switch count from the next tick. The input function lives in an object shared by the
 * model and the simulator.
 */
#include "sim/unit/serial_starter_sim.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vsim {

namespace {

constexpr int kMostSamplesPerTick = 4000;

}  // namespace

namespace {

DollarModel Model(const std::shared_ptr<TimedInputs>& shared) {
    DollarModel m;
    m.name = "BREMO30";
    m.line.baud = 115200;
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.values = {{"rate", 250}, {"inputs", 0}, {"streaming", 1}, {"junk_every", 0}, {"burst_ms", 0}, {"samples", 0},
                {"next_due", 0}, {"tick_ms", 1}};
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0 && c.Get("rate") > 0; };
    m.tick = [shared](DollarCall& c) {
        const double rate = c.Get("rate");
        if (!c.Int("streaming") || rate <= 0) {
            // Silence drags the due time along with the clock, so streaming resumes without a
            // backlog.
            c.Set("next_due", std::max(c.Get("next_due"), c.Now()));
            return;
        }
        const std::function<int(double)> fn = shared ? shared->Get() : nullptr;
        std::string out;
        double due = c.Get("next_due");
        // A line that holds the bytes: nothing until the burst period in
        // which the oldest one came due is over.
        const double burst = c.Get("burst_ms");
        // With burst_ms 16 and a sample due at 20, ticks before 32 send nothing, as both times
        // fall in period 1.
        if (burst > 0 && std::floor(c.Now() / burst) <= std::floor(due / burst)) return;
        long samples = c.Int("samples");
        const long junk = c.Int("junk_every");
        // Samples beyond the cap stay due for the next tick.
        for (int n = 0; due <= c.Now() && n < kMostSamplesPerTick; ++n) {
            const int bits = fn ? fn(due) : int(c.Int("inputs"));
            out += char(0x90 | (bits & 7));
            ++samples;
            if (junk > 0 && samples % junk == 0) out += 'A';
            due += 1000.0 / rate;
        }
        c.Set("next_due", due);
        c.Set("samples", double(samples));
        if (!out.empty()) c.Send(out);
    };
    return m;
}

}  // namespace

DollarModel SerialStarterModel() { return Model(nullptr); }

SerialStarterSim::SerialStarterSim() : SerialStarterSim(std::make_shared<TimedInputs>()) {}

// The base is built first, so the model copies the pointer before it is moved.
SerialStarterSim::SerialStarterSim(std::shared_ptr<TimedInputs> shared)
    : DollarSim(Model(shared)), shared_(std::move(shared)) {}

void SerialStarterSim::SetInputs(std::function<int(double)> bits) {
    shared_->Set(std::move(bits));
}

}  // namespace vsim
