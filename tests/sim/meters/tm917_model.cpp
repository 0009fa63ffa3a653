/*
 * Simulates a meter that talks without being asked: the tick works out which frames have fallen
 * due and sends them. Its state lives in the engine's named values, so a test steers the next
 * frame by writing them. One-shot faults are counters or a cut position that sending a frame uses
 * up.
 */
#include "sim/meters/tm917_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// Takes one from a counter and reports whether there was one to take; at zero or below the counter
// stays as it is.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

}  // namespace

DollarModel Tm917Model() {
    DollarModel m;
    m.name = "TM917";
    m.line.baud = 9600;
    m.framing = DollarFraming::KeysOnly;
    m.unknown = std::nullopt;
    m.values = {{"celsius", 23.45}, {"fahrenheit", 0}, {"decimals", 2},   {"period_ms", 1000},
                {"next_ms", -1},    {"streaming", 1},  {"frames", 0},     {"no_reading", 0},
                {"other_frames", 0}, {"split_at", 0}};
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        const double period = std::max(1.0, c.Get("period_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", -1);
            return;
        }
        // A start, or a lag of over 200 periods, schedules from now instead of sending the whole
        // backlog: at 1000 ms that is 200 s.
        if (c.Get("next_ms") < 0 || c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now() + period);
        while (c.Get("next_ms") <= c.Now()) {
            const bool f = c.Int("fahrenheit") != 0;
            const double shown = f ? c.Get("celsius") * 9 / 5 + 32 : c.Get("celsius");
            const long decimals = std::clamp(c.Int("decimals"), 0L, 3L);
            // 23.45 with 2 decimals becomes 2345, sent as 00002345; the cap keeps the field at
            // eight digits.
            const long digits = std::min(99999999L, std::lround(std::fabs(shown) * std::pow(10.0, double(decimals))));
            std::string frame = "\x02";
            frame += Use(c, "other_frames") ? "42" : "41";
            frame += f ? "02" : "01";
            frame += shown < 0 ? '1' : '0';
            frame += char('0' + decimals);
            frame += Use(c, "no_reading") ? std::string(8, '\x18') : DollarFormat("%08ld", digits);
            frame += '\r';
            const size_t split = size_t(std::max(0L, c.Int("split_at")));
            c.Set("split_at", 0);
            c.Send(c.PortMatches() ? frame : DollarGarble(frame), split, split ? 20 : 0);
            c.Set("frames", c.Get("frames") + 1);
            // Adding to the due time, not to now, keeps late ticks from shifting the rhythm.
            c.Set("next_ms", c.Get("next_ms") + period);
        }
    };
    return m;
}

}  // namespace vsim::meters
