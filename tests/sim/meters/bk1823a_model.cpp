/*
 * Plays a counter that answers only its data request and takes its settings silently. The display
 * text is formatted from the current values when asked for, except during a hold, when the text
 * stored at its start is returned instead.
 */
#include "sim/meters/bk1823a_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

std::string Display(DollarCall& c) {
    const long f = c.Int("function");
    // The unit follows the size of the value, and unit names are padded to four characters so that
    // the reading keeps its 14: 0.0025 s gives "   2.50000mSEC".
    if (f <= 2) {
        const double hz = c.Get("hz");
        if (hz >= 1e6) return DollarFormat("%10.5fMHz ", hz / 1e6);
        if (hz >= 1e3) return DollarFormat("%10.5fkHz ", hz / 1e3);
        return DollarFormat("%10.5fHz  ", hz);
    }
    if (f == 3 || f == 7) {
        const double s = c.Get("seconds");
        if (s < 1e-3) return DollarFormat("%10.5fuSEC", s * 1e6);
        if (s < 1) return DollarFormat("%10.5fmSEC", s * 1e3);
        return DollarFormat("%10.5fSEC ", s);
    }
    return DollarFormat("%10.0f    ", c.Get("count"));
}

DollarCommand Digit(const char* head, const char* name, long most) {
    return {head, "d", [name, most](DollarCall& c) -> DollarReply {
                const long v = std::strtol(c.arg().c_str(), nullptr, 10);
                // A digit above the limit is ignored without an answer, so G5 leaves the gate as
                // it was.
                if (v <= most) c.Set(name, double(v));
                return std::nullopt;
            }};
}

}  // namespace

DollarModel Bk1823aModel() {
    DollarModel m;
    m.name = "BK1823A";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::nullopt;
    m.values = {{"hz", 12345670}, {"seconds", 0.0025}, {"count", 4711}, {"function", 0}, {"gate", 2},
                {"hold", 0},      {"remote", 0},       {"requests", 0}};
    m.texts = {{"held", ""}};
    m.commands = {
        {"D1", "", [](DollarCall& c) -> DollarReply {
             c.Set("requests", c.Get("requests") + 1);
             return c.Int("hold") ? c.Text("held") : Display(c);
         }},
        Digit("F", "function", 7),
        Digit("G", "gate", 3),
        {"H", "d", [](DollarCall& c) -> DollarReply {
             const long v = std::strtol(c.arg().c_str(), nullptr, 10);
             // 2 flips the current state, and a digit above 2 keeps it.
             const long hold = v == 2 ? 1 - c.Int("hold") : v == 1 ? 1 : v == 0 ? 0 : c.Int("hold");
             // Only the step from off to on stores the display, so a second H1 keeps the first
             // reading. This must come before the new hold is set, since it compares with the old
             // one.
             if (hold && !c.Int("hold")) c.SetText("held", Display(c));
             c.Set("hold", double(hold));
             return std::nullopt;
         }},
        Digit("R", "remote", 1),
    };
    return m;
}

}  // namespace vsim::meters
