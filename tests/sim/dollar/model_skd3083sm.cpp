// SKD3083.x-SM, the starter-and-marker box of the SKD3083 detectors:
// 38400 8N1. It takes no commands; it sends, unasked and without pause,
// 8-byte frames: "*", the type "G", the tick counter as two hexadecimal
// digits (the box's millisecond clock, wrapping at 256), the detector's state
// as one digit, the input byte as two hexadecimal digits (the input word
// shifted left by three: bit 0 start/stop, bit 1 mark) and CR.
//
// State:
//   streaming        1 sends; 0 the box has fallen silent (a stall)
//   frame_ms         one frame every this many ms of the box's clock; next_ms
//   state            the detector's state digit (0 lamp off, 1 lamp init,
//                    2 ABS mode, 3 autozero, 4 TEST mode, 5 calibration)
//   inputs           the input word (five bits)
//   bad_frames       this many coming frames lose their last data byte (7 bytes)
//   long_frames      this many coming frames carry an extra byte (9 bytes)
//   other_frames     this many coming frames are preceded by a frame of
//                    another type ("*S")
//   frames           how many "G" frames went out
// A port at another rate than 38400 receives the frames as noise.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

// Takes one from a fault count; true while it lasts.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

}  // namespace

DollarModel Skd3083SmModel() {
    DollarModel m;
    m.name = "SKD3083.x-SM";
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.line.baud = 38400;
    m.unknown = std::nullopt;
    m.values = {
        {"streaming", 1},  {"frame_ms", 5},    {"next_ms", 0},      {"state", 2},
        {"inputs", 0},     {"bad_frames", 0},  {"long_frames", 0}, {"other_frames", 0},
        {"frames", 0},
    };
    m.tick = [](DollarCall& c) {
        const double period = std::max(1.0, c.Get("frame_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", c.Now());
            return;
        }
        if (c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now());
        std::string out;
        while (c.Get("next_ms") <= c.Now()) {
            const long tick = std::lround(c.Get("next_ms")) & 0xFF;
            const long state = c.Int("state");
            const char digit = state >= 0 && state <= 9 ? char('0' + state) : '9';
            const long byte = (c.Int("inputs") & 0x1F) << 3;
            std::string frame = DollarFormat("*G%02lX%c%02lX\r", tick, digit, byte);
            if (Use(c, "other_frames")) out += DollarFormat("*S%02lX%c00\r", tick, digit);
            if (Use(c, "bad_frames")) frame.erase(6, 1);
            if (Use(c, "long_frames")) frame.insert(6, 1, '0');
            out += frame;
            c.Set("frames", c.Get("frames") + 1);
            c.Set("next_ms", c.Get("next_ms") + period);
        }
        if (out.empty()) return;
        c.Send(c.PortMatches() ? out : DollarGarble(out));
    };
    return m;
}

}  // namespace vsim
