/*
 * Sends display frames by itself and has no commands to answer. The tick does the work: from the
 * shared named numbers it builds one frame for each period that has passed, and it clears the
 * one-time fault settings junk_bytes and split_at as it uses them.
 */
#include "sim/meters/ms8218_model.h"

#include <algorithm>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

DollarModel Ms8218Model() {
    DollarModel m;
    m.name = "MS8218";
    m.line.baud = 2400;
    m.framing = DollarFraming::KeysOnly;
    m.unknown = std::nullopt;
    m.values = {{"function", 2},  {"range", 1},      {"display", 1234}, {"negative", 0}, {"overload", 0},
                {"hold", 0},      {"maxmin", 0},     {"relative", 0},   {"low_battery", 0}, {"auto_range", 1},
                {"period_ms", 400}, {"next_ms", -1}, {"streaming", 1},  {"frames", 0},   {"bad_digits", 0},
                {"junk_bytes", 0}, {"split_at", 0}};
    m.talksUnasked = true;
    m.tick = [](DollarCall& c) {
        // A period of 0 would keep the loop below from ending.
        const double period = std::max(1.0, c.Get("period_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", -1);
            return;
        }
        // After a start, or a gap of more than 200 periods, the schedule begins anew one period
        // from now, so no burst follows.
        if (c.Get("next_ms") < 0 || c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now() + period);
        while (c.Get("next_ms") <= c.Now()) {
            std::string f;
            for (long i = c.Int("junk_bytes"); i > 0; --i) f += char(0x55);
            c.Set("junk_bytes", 0);
            // The default state gives the bytes A1 02 10 00 01 02 03 04.
            f += char(0xA0 | (c.Int("range") & 7));
            f += char((c.Int("function") & 0x1F) | (c.Int("overload") ? 0x20 : 0) | (c.Int("hold") ? 0x40 : 0));
            f += char((c.Int("maxmin") & 3) | (c.Int("relative") ? 0x04 : 0) | (c.Int("low_battery") ? 0x08 : 0) |
                      (c.Int("auto_range") ? 0x10 : 0) | (c.Int("negative") ? 0x20 : 0));
            long d = std::clamp(c.Int("display"), 0L, 99999L);
            std::string digits(5, '\0');
            for (int i = 4; i >= 0; --i, d /= 10) digits[size_t(i)] = char(d % 10);
            if (c.Int("bad_digits") > 0) {
                c.Set("bad_digits", c.Get("bad_digits") - 1);
                digits[4] = char(10);
            }
            f += digits;
            // The cut is counted from the start of the junk, if there is any.
            const size_t split = size_t(std::max(0L, c.Int("split_at")));
            c.Set("split_at", 0);
            c.Send(c.PortMatches() ? f : DollarGarble(f), split, split ? 20 : 0);
            c.Set("frames", c.Get("frames") + 1);
            c.Set("next_ms", c.Get("next_ms") + period);
        }
    };
    return m;
}

}  // namespace vsim::meters
