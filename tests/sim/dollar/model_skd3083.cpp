// SKD3083.6 and SKD3083.7, the four-cell preparative detectors: 9600 8N1.
// They take no commands at all; they send, unasked and without end, one CR
// line per reading: a state letter, the channel ("1".."4" for cells A..D,
// "R" for the reference beam) and the value. SKD3083.6: states "A" ABS mode,
// "U" TEST mode, the value a decimal number with a point; SKD3083.7: states
// "X" lamp off, "A" ABS mode, "U" TEST mode, "Z" autozero, the value a
// decimal integer. Values are zero-padded so that every line has at least
// seven characters before its CR.
//
// State:
//   streaming        1 sends; 0 the detector has fallen silent (a stall)
//   period_ms        one round: the four cells, then (every ref_every rounds,
//                    0 never) the reference; next_ms: when the next round is due
//   state            SKD3083.6 0 ABS, 1 TEST; SKD3083.7 0 lamp off, 1 ABS,
//                    2 TEST, 3 autozero
//   a, b, c, d       the cells' readings (mAU); reference (mV)
//   bad_lines        this many coming lines carry the channel "5" (invalid)
//   short_lines      this many coming lines carry their value unpadded, so
//                    that a small one makes a line of fewer than seven characters
//   junk_bytes       this many bytes without a CR go out before the next round
//   split_lines      1: every line goes out in two writes split_gap_ms (5) apart
//   rounds, lines    how many rounds and lines went out
// A port at another rate than 9600 receives the lines as noise.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

DollarModel Streamer(const char* name, const char* states, bool decimals) {
    DollarModel m;
    m.name = name;
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.line.baud = 9600;
    m.unknown = std::nullopt;
    m.values = {
        {"streaming", 1}, {"period_ms", 200}, {"ref_every", 1}, {"next_ms", 0},   {"state", decimals ? 0 : 1},
        {"a", 0},         {"b", 0},           {"c", 0},         {"d", 0},         {"reference", 512.5},
        {"bad_lines", 0}, {"short_lines", 0}, {"junk_bytes", 0}, {"split_lines", 0}, {"split_gap_ms", 5},
        {"rounds", 0},    {"lines", 0},
    };
    const std::string letters = states;
    m.tick = [letters, decimals](DollarCall& c) {
        const double period = std::max(1.0, c.Get("period_ms"));
        if (c.Int("streaming") == 0) {
            c.Set("next_ms", c.Now());
            return;
        }
        // After a long pause (a stall, a clock jump) the detector goes on from
        // now rather than sending every round it missed.
        if (c.Now() - c.Get("next_ms") > 50 * period) c.Set("next_ms", c.Now());
        while (c.Get("next_ms") <= c.Now()) {
            const long state = c.Int("state");
            const char letter = state >= 0 && size_t(state) < letters.size() ? letters[size_t(state)] : '?';
            const long round = c.Int("rounds");
            const long every = c.Int("ref_every");
            std::vector<std::pair<char, double>> readings = {
                {'1', c.Get("a")}, {'2', c.Get("b")}, {'3', c.Get("c")}, {'4', c.Get("d")}};
            if (every > 0 && round % every == 0) readings.push_back({'R', c.Get("reference")});
            if (c.Int("junk_bytes") > 0) {
                c.Send(std::string(size_t(c.Int("junk_bytes")), 'J'));
                c.Set("junk_bytes", 0);
            }
            for (auto [channel, value] : readings) {
                if (c.Int("bad_lines") > 0) {
                    channel = '5';
                    c.Set("bad_lines", c.Get("bad_lines") - 1);
                }
                const bool bare = c.Int("short_lines") > 0;
                if (bare) c.Set("short_lines", c.Get("short_lines") - 1);
                std::string line = decimals ? DollarFormat(bare ? "%c%c%g\r" : "%c%c%09.4f\r", letter, channel, value)
                                            : DollarFormat(bare ? "%c%c%ld\r" : "%c%c%06ld\r", letter, channel,
                                                           std::lround(value));
                if (!c.PortMatches()) line = DollarGarble(line);
                c.Send(line, c.Int("split_lines") ? 4 : 0, int(c.Int("split_gap_ms")));
                c.Set("lines", c.Get("lines") + 1);
            }
            c.Set("rounds", round + 1);
            c.Set("next_ms", c.Get("next_ms") + period);
        }
    };
    return m;
}

}  // namespace

DollarModel Skd3083_6Model() { return Streamer("SKD3083.6", "AU", true); }

DollarModel Skd3083_7Model() { return Streamer("SKD3083.7", "XAUZ", false); }

}  // namespace vsim
