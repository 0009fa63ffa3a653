/*
 * Streams reading lines by the model's clock. Each tick sends, in one call, all the lines that
 * have fallen due since the last, with next_ms holding the time of the next one.
 */
#include "sim/meters/centor_model.h"

#include <algorithm>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

const char* const kUnits[] = {"kN", "daN", "N", "kg", "lb", "oz"};

bool Use(DollarCall& c, const char* name) {
    // Uses up one of a counted number of faults; at zero the line is left normal.
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

}  // namespace

DollarModel CentorModel() {
    DollarModel m;
    m.name = "CENTOR-EASY";
    m.line.baud = 9600;
    m.line.otherBauds = {2400, 4800, 19200};
    m.framing = DollarFraming::KeysOnly;
    m.unknown = std::nullopt;
    m.values = {{"force", 1.234}, {"unit", 0},      {"period_ms", 50}, {"next_ms", -1},
                {"streaming", 1}, {"lines", 0},     {"junk_bytes", 0}, {"short_lines", 0}};
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        // At least 1 ms, or the loop below would not advance.
        const double period = std::max(1.0, c.Get("period_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", -1);
            return;
        }
        // Starts the schedule afresh at first, or when over 200 periods behind (10 s at 50 ms),
        // instead of sending the whole backlog.
        if (c.Get("next_ms") < 0 || c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now() + period);
        std::string out;
        while (c.Get("next_ms") <= c.Now()) {
            for (long i = c.Int("junk_bytes"); i > 0; --i) out += '#';
            c.Set("junk_bytes", 0);
            const long unit = std::clamp(c.Int("unit"), 0L, 5L);
            std::string line = DollarFormat("\r%7.3f%s", c.Get("force"), kUnits[unit]);
            if (!Use(c, "short_lines")) line += '\t';
            out += line;
            c.Set("lines", c.Get("lines") + 1);
            // Counted from the due time, not from now, so late ticks do not slow the rate.
            c.Set("next_ms", c.Get("next_ms") + period);
        }
        c.Send(c.PortMatches() ? out : DollarGarble(out));
    };
    return m;
}

}  // namespace vsim::meters
