// SKD3070, the small fixed 254 nm UV detector: 2400 baud, commands of two
// bytes ("$" and a letter, no CR), never "$Y" or "$N".
//
// State:
//   absorbance       mAU; "$D" answers it as four characters and CR, rounded,
//                    held within 0..9999 (the unit sends no negative value)
//   auto             1 while the unit sends its reading unasked (off at start)
//   auto_period_ms   the pace of that output
//   auto_next        when it sends next (instrument clock)
//   stops            how many "$E" came
// Any other letter after "$" gets no answer.
#include <algorithm>
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

std::string Reading(const DollarCall& c) {
    const long mau = std::clamp(std::lround(c.Get("absorbance")), 0L, 9999L);
    return DollarFormat("%04ld", mau);
}

}  // namespace

DollarModel Skd3070Model() {
    DollarModel m;
    m.name = "SKD3070";
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("auto") != 0; };
    m.line.baud = 2400;
    m.framing = DollarFraming::TwoBytes;
    m.unknown.reset();
    m.values = {{"absorbance", 0}, {"auto", 0}, {"auto_period_ms", 100}, {"auto_next", 0}, {"stops", 0}};
    m.commands = {
        {"$D", "", [](DollarCall& c) -> DollarReply { return Reading(c); }},
        {"$E", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("auto", 0);
             c.Set("stops", c.Get("stops") + 1);
             return std::nullopt;
         }},
    };
    m.tick = [](DollarCall& c) {
        if (c.Int("auto") == 0) return;
        if (c.Now() < c.Get("auto_next")) return;
        c.Send(Reading(c) + "\r");
        c.Set("auto_next", c.Now() + std::max(1.0, c.Get("auto_period_ms")));
    };
    return m;
}

}  // namespace vsim
