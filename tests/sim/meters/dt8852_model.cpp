/*
 * Streams measurement bursts by the model's clock while single key bytes change the settings. The
 * two meet only in the shared values: a key alters weighting, speed or range, and the next burst
 * built by the tick shows it. Faults asked for by a test are used up as bursts go out.
 */
#include "sim/meters/dt8852_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

// Packs two decimal digits into one byte: 65 becomes 0x65.
char Bcd(long two) { return char(((two / 10) % 10) << 4 | (two % 10)); }

}  // namespace

DollarModel Dt8852Model() {
    DollarModel m;
    m.name = "DT8852";
    m.line.baud = 9600;
    m.framing = DollarFraming::KeysOnly;
    m.keyCodes = Bytes({0x99, 0x77, 0x88});
    m.unknown = std::nullopt;
    m.values = {{"level_db", 65.2}, {"weighting", 0}, {"slow", 0},      {"range", 0},   {"clock", 1},
                {"streaming", 1},   {"period_ms", 100}, {"next_ms", -1}, {"bursts", 0}, {"keys", 0},
                {"bad_bcd", 0},     {"split_at", 0}};
    m.key = [](DollarCall& c, char b) {
        c.Set("keys", c.Get("keys") + 1);
        if (uint8_t(b) == 0x99) c.Set("weighting", 1 - c.Int("weighting"));
        if (uint8_t(b) == 0x77) c.Set("slow", 1 - c.Int("slow"));
        if (uint8_t(b) == 0x88) c.Set("range", (c.Int("range") + 1) % 4);
    };
    m.talksUnasked = true;
    m.tick = [](DollarCall& c) {
        // At least 1 ms, so that the loop below moves on.
        const double period = std::max(1.0, c.Get("period_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", -1);
            return;
        }
        // A schedule not yet begun, or over 200 periods late, restarts one period from now.
        if (c.Get("next_ms") < 0 || c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now() + period);
        while (c.Get("next_ms") <= c.Now()) {
            // Rounded to tenths and held to four digits: 65.2 dB is 652, sent as 06 52.
            const long tenths = std::clamp(std::lround(c.Get("level_db") * 10), 0L, 9999L);
            char lo = Bcd(tenths % 100);
            if (c.Int("bad_bcd") > 0) {
                c.Set("bad_bcd", c.Get("bad_bcd") - 1);
                // Replaces the tenths digit with A, which is no decimal digit.
                lo = char((lo & 0xF0) | 0x0A);
            }
            std::string burst = Bytes({0xA5, 0x0D}) + Bcd(tenths / 100) + lo + Bytes({0xA5, 0x0C});
            burst += Bytes({0xA5, c.Int("weighting") ? 0x1C : 0x1B, 0x00});
            burst += Bytes({0xA5, c.Int("slow") ? 0x03 : 0x02});
            const int ranges[4] = {0x40, 0x30, 0x4B, 0x4C};
            burst += Bytes({0xA5, ranges[std::clamp(c.Int("range"), 0L, 3L)]});
            if (c.Int("clock")) {
                // Taken from the burst's due time, so bursts sent late in one tick still carry
                // their own times; 3725 s shows as 01 02 05.
                const long s = long(c.Get("next_ms") / 1000);
                burst += Bytes({0xA5, 0x06}) + Bcd((s / 3600) % 24) + Bcd((s / 60) % 60) + Bcd(s % 60);
            }
            burst += Bytes({0xA5, 0x0E});
            const size_t split = size_t(std::max(0L, c.Int("split_at")));
            // Cleared at once, so only one burst is cut.
            c.Set("split_at", 0);
            c.Send(c.PortMatches() ? burst : DollarGarble(burst), split, split ? 20 : 0);
            c.Set("bursts", c.Get("bursts") + 1);
            c.Set("next_ms", c.Get("next_ms") + period);
        }
    };
    return m;
}

}  // namespace vsim::meters
