/*
 * Plays the converter as a set of named values, texts and command handlers that Model builds for
 * the DollarSim engine. Handlers change those values or answer through Reply, and the tick reads
 * the same values to form and send the frames that have fallen due. Frame and Answer are static,
 * so a test can build the bytes it expects with the code the unit itself uses. DigitalIoSim and
 * the tick share one TimedInputs, which is how SetInputs reaches a unit already built.
 */
#include "sim/unit/digital_io_sim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace vsim {

namespace {

const double kRates[8] = {5, 10, 20, 50, 100, 200, 500, 1000};
// Bounds the burst of one tick. Frames left over stay due, because next_due moves only past frames
// already made.
constexpr int kMostFramesPerTick = 4000;

bool Hex(const std::string& s, size_t digits) {
    if (s.size() != digits) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

uint8_t Sum(const std::string& s) {
    unsigned sum = 0;
    for (unsigned char c : s) sum += c;
    return uint8_t(sum & 0xFF);
}

// The unit's clock now, in whole ms modulo 65536.
uint16_t ClockAt(DollarCall& c, double at) {
    // Parts of a ms are dropped, not rounded: 65535 set 3.7 ms ago gives 65538, which then reads
    // 2.
    const long v = std::lround(std::floor(c.Get("clock_set") + (at - c.Get("clock_at")) + c.Get("clock_ahead")));
    // The second modulo brings a negative sum into range, as for a time before the last "$T": -1
    // reads 65535.
    return uint16_t(((v % 65536) + 65536) % 65536);
}

void Reply(DollarCall& c, const std::string& text) {
    std::string a = DigitalIoSim::Answer(text);
    if (c.Int("spoil_replies") > 0) {
        c.Set("spoil_replies", c.Get("spoil_replies") - 1);
        // Changes only the check byte, so the text stays right and the sum is sure to be wrong.
        a.back() = char(a.back() ^ 0x55);
    }
    c.Send(a);
}

}  // namespace

double DigitalIoSim::RateOf(int index) { return kRates[index & 7]; }

std::string DigitalIoSim::Frame(uint16_t clockMs, int rate, int inputs, int outputs) {
    std::string f;
    f += '!';
    f += char(clockMs >> 8);
    f += char(clockMs & 0xFF);
    f += char(rate & 7);
    f += char(inputs & 0xFF);
    f += char(outputs & 0xFF);
    // Sum sees the six bytes so far, not itself: clock 0x1234, rate 1, inputs 5, outputs 0 give
    // 0x6D.
    f += char(Sum(f));
    return f;
}

std::string DigitalIoSim::Answer(const std::string& text) {
    std::string a = "$" + text + "\r";
    a += char(Sum(a));
    return a;
}

namespace {

DollarModel Model(const std::shared_ptr<TimedInputs>& shared) {
    DollarModel m;
    m.name = "BREMO88";
    m.line.baud = 115200;
    m.unknown.reset();
    m.values = {{"rate", 1},          {"outputs", 0},      {"inputs", 0},       {"streaming", 1},
                {"clock_set", 0},     {"clock_at", 0},     {"clock_ahead", 0},  {"spoil_every", 0},
                {"spoil_replies", 0}, {"answer_ident", 1}, {"filter_max", 255}, {"frames", 0},
                {"next_due", 0},      {"time_sets", 0}};
    m.texts = {{"identity", "BREMO88-B-SW1.12-SN8802"}, {"filters", "00000000000000000000000000000000"}};
    m.commands = {
        {"$T", "xxxx",
         [](DollarCall& c) -> DollarReply {
             c.Set("clock_set", double(std::strtol(c.arg().c_str(), nullptr, 16)));
             c.Set("clock_at", c.Now());
             c.Set("time_sets", c.Get("time_sets") + 1);
             return std::nullopt;
         }},
        {"$S", "x",
         [](DollarCall& c) -> DollarReply {
             c.Set("rate", double(std::strtol(c.arg().c_str(), nullptr, 16) & 7));
             // Starts the new rate at once; otherwise a due time set at 5 frames/s could hold it
             // back up to 200 ms.
             c.Set("next_due", c.Now());
             return std::nullopt;
         }},
        {"$O", "xx",
         [](DollarCall& c) -> DollarReply {
             c.Set("outputs", double(std::strtol(c.arg().c_str(), nullptr, 16)));
             return std::nullopt;
         }},
        {"$FLT", "*",
         [](DollarCall& c) -> DollarReply {
             // A wrong length or a non-hex digit leaves the held filters as they were and gets no
             // answer.
             if (!Hex(c.arg(), 16)) return std::nullopt;
             std::string took;
             for (size_t i = 0; i < 16; i += 2) {
                 // With filter_max 100, "FF" is taken as 100 and answered as "64".
                 const long v = std::min(std::strtol(c.arg().substr(i, 2).c_str(), nullptr, 16), c.Int("filter_max"));
                 took += DollarFormat("%02lX", v);
             }
             c.SetText("filters", took);
             Reply(c, "FLT" + took);
             return std::nullopt;
         }},
        {"$?IT", "",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("answer_ident")) Reply(c, c.Text("identity"));
             return std::nullopt;
         }},
    };
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0; };
    m.tick = [shared](DollarCall& c) {
        if (!c.Int("streaming")) {
            // Keeps the due time up with the clock during silence, so that resuming sends no
            // backlog.
            c.Set("next_due", std::max(c.Get("next_due"), c.Now()));
            return;
        }
        const std::function<int(double)> fn = shared ? shared->Get() : nullptr;
        const int rate = int(c.Int("rate")) & 7;
        std::string out;
        double due = c.Get("next_due");
        long frames = c.Int("frames");
        const long spoil = c.Int("spoil_every");
        for (int n = 0; due <= c.Now() && n < kMostFramesPerTick; ++n) {
            // Clock and inputs are taken at the frame's due time, so frames sent together in one
            // tick still read one period apart. The outputs are those held now.
            std::string f = DigitalIoSim::Frame(ClockAt(c, due), rate, fn ? fn(due) : int(c.Int("inputs")),
                                                int(c.Int("outputs")));
            ++frames;
            // The count runs on across ticks: with 4, frames 4, 8, 12 and so on are spoiled.
            if (spoil > 0 && frames % spoil == 0) f.back() = char(f.back() ^ 0x55);
            out += f;
            due += 1000.0 / kRates[rate];
        }
        c.Set("next_due", due);
        c.Set("frames", double(frames));
        if (!out.empty()) c.Send(out);
    };
    return m;
}

}  // namespace

DollarModel DigitalIoModel() { return Model(nullptr); }

DigitalIoSim::DigitalIoSim() : DigitalIoSim(std::make_shared<TimedInputs>()) {}

// The base is built before the member, so Model has its copy of the pointer before shared_ takes
// the original.
DigitalIoSim::DigitalIoSim(std::shared_ptr<TimedInputs> shared) : DollarSim(Model(shared)), shared_(std::move(shared)) {}

void DigitalIoSim::SetInputs(std::function<int(double)> bits) {
    shared_->Set(std::move(bits));
}

}  // namespace vsim
