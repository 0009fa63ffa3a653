/*
 * Plays a refractive-index detector that takes its commands byte by byte. The key handler gathers
 * bytes in the text "pending" until a command is whole, then Command runs it on the named values.
 * Replies to the measuring and heating commands pass through Reply, which may add an event marker.
 * The tick handler moves the cell temperature towards Target while temp_tau_ms is positive;
 * otherwise U and O set it at once.
 */
#include "sim/meters/ri2012_model.h"

#include <cmath>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// The line of a value reply, with the event marker behind it while one is
// pending.
void Reply(DollarCall& c, std::string text) {
    // Needs both a text and a positive count. The last use clears the text and leaves the count at
    // 0, so a further marker needs event and event_count set again.
    if (!c.Text("event").empty() && c.Int("event_count") > 0) {
        text += " " + c.Text("event");
        c.Set("event_count", c.Get("event_count") - 1);
        if (c.Int("event_count") == 0) c.SetText("event", "");
    }
    c.Send(text + "\r\n");
}

double Target(const DollarCall& c) { return c.Int("heat") ? c.Get("temp_set") : c.Get("room"); }

void Command(DollarCall& c, const std::string& cmd) {
    if (cmd == "H") {
        c.Send("OK\r\n");
    } else if (cmd == "I") {
        c.Send(std::string(c.Int("model") == 1 ? "RI2000" : "RI2012") + " " + c.Text("firmware") + " " +
               c.Text("serial") + "\r\n");
    } else if (cmd == " ") {
        // The sign turns after the zero is taken off: a signal of 123456 with a zero of 23456
        // reads 100000, or -100000 when inverse.
        const double uv = (c.Int("inverse") ? -1 : 1) * (c.Get("signal_uv") - c.Get("zero_uv"));
        Reply(c, DollarFormat("%11ld", std::lround(uv)));
    } else if (cmd == "T") {
        Reply(c, DollarFormat("%8ld", std::lround(c.Get("temp_actual") * 1000)));
    } else if (cmd == "B") {
        Reply(c, DollarFormat("%8ld", c.Int("balance")));
    } else if (cmd == "U") {
        if (!c.Int("heat")) {
            c.Set("heat", 1);
        } else {
            const long next = c.Int("temp_set") + 1;
            c.Set("temp_set", next > 55 ? 35 : next);
        }
        // Must follow the changes to heat and temp_set, because Target reads both.
        if (c.Get("temp_tau_ms") <= 0) c.Set("temp_actual", Target(c));
        Reply(c, DollarFormat("%ld", c.Int("temp_set")));
    } else if (cmd == "O") {
        c.Set("heat", 0);
        if (c.Get("temp_tau_ms") <= 0) c.Set("temp_actual", Target(c));
        Reply(c, "Heating OFF");
    } else if (cmd == "Z") {
        c.Set("zero_uv", c.Get("signal_uv"));
        c.Set("autozeros", c.Get("autozeros") + 1);
    } else if (cmd == "CP1" || cmd == "CP0") {
        c.Set("purge", cmd == "CP1" ? 1 : 0);
    } else if (cmd == "CN1" || cmd == "CN0") {
        c.Set("inverse", cmd == "CN1" ? 1 : 0);
    } else {
        c.Set("unknown", c.Get("unknown") + 1);
    }
}

}  // namespace

DollarModel Ri2012Model(int model) {
    DollarModel m;
    m.name = model == 1 ? "RI2000" : "RI2012";
    m.line.baud = 9600;
    m.framing = DollarFraming::KeysOnly;
    m.keyCodes.clear();
    for (int b = 0x20; b < 0x7F; ++b) m.keyCodes += char(b);
    m.unknown = std::nullopt;
    m.values = {
        {"model", double(model)}, {"signal_uv", 123456}, {"zero_uv", 0},   {"heat", 0},
        {"temp_set", 35},         {"temp_actual", 25},   {"temp_tau_ms", 0}, {"room", 25},
        {"balance", 50000},       {"purge", 0},          {"inverse", 0},   {"autozeros", 0},
        {"event_count", 1},       {"unknown", 0},
    };
    m.texts = {{"firmware", "V1.05"}, {"serial", "SN004711"}, {"event", ""}, {"pending", ""}};
    m.key = [](DollarCall& c, char b) {
        // "C" opens a three-letter command; every other byte is one.
        std::string pending = c.Text("pending") + b;
        // CP1 is held as C, then CP, and runs at its third byte. The two bytes after a C are taken
        // whatever they are, so CXY counts as one unknown command.
        if (pending[0] == 'C' && pending.size() < 3) {
            c.SetText("pending", pending);
            return;
        }
        c.SetText("pending", "");
        Command(c, pending);
    };
    m.tick = [](DollarCall& c) {
        const double tau = c.Get("temp_tau_ms");
        if (tau <= 0) return;
        // Exponential approach: an elapsed time equal to tau closes about 63 % of the gap, so 25
        // moves to about 31.3 when the target is 35.
        const double k = 1.0 - std::exp(-c.Elapsed() / tau);
        c.Set("temp_actual", c.Get("temp_actual") + (Target(c) - c.Get("temp_actual")) * k);
    };
    return m;
}

}  // namespace vsim::meters
