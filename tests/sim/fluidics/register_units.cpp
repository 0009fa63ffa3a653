/*
 * Builds two simulated units that answer register commands, a fraction collector and a gradient
 * pump, from shared handler makers. Handlers change or report named values in the model, and a
 * start order stamps the program's start time there. From then on the tick derives the program
 * time from that stamp and compares it with the table of times the host has written, until it
 * marks the program done. The table must therefore be filled before the start, at least for the
 * collector, whose program ends on the first tick if the table is empty.
 */
#include "sim/fluidics/register_units.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vsim::fluidics {

namespace {

DollarReply Ok() { return std::string("OK"); }
DollarReply Er() { return std::string("ER"); }

// Cuts one fixed-width hex field out of an argument; a field with no hex digits gives 0. substr
// throws if `at` is past the end, so callers rely on the command's pattern for the length.
long HexField(const std::string& s, size_t at, size_t n) {
    return std::strtol(s.substr(at, n).c_str(), nullptr, 16);
}

// For orders that cannot fail: the effect runs first, then "OK" is returned whatever it did.
// Handlers that can answer "ER" are written out instead.
DollarHandler Order(std::function<void(DollarCall&)> effect) {
    return [effect](DollarCall& c) -> DollarReply {
        effect(c);
        return Ok();
    };
}

DollarHandler SetHex(const char* name) {
    return Order([name](DollarCall& c) { c.Set(name, double(HexField(c.arg(), 0, 4))); });
}

// Keeps both pointers, so they must outlive the model. The value is padded to four digits: flow
// 100 reads as "P200064".
DollarHandler ReadHex(const char* reg, const char* name) {
    return [reg, name](DollarCall& c) -> DollarReply { return DollarFormat("%s%04lX", reg, c.Int(name)); };
}

// Program time in 0.1 min since the program started (instrument ms).
void RunClock(DollarCall& c, const char* state) {
    // One unit is 6000 ms, so 15000 ms after the start gives 2.5. In any state but 1 the time is
    // left alone, and a stopped or finished program keeps showing the last time it reached.
    if (c.Int(state) == 1) c.Set("time10", (c.Now() - c.Get("started_at")) / 6000.0);
}

// Also restarts a program that is already running. Clearing the time here keeps a read before the
// next tick from showing the previous run.
void Start(DollarCall& c, const char* state) {
    c.Set(state, 1);
    c.Set("started_at", c.Now());
    c.Set("time10", 0);
}

}  // namespace

DollarModel SeparflowModel() {
    DollarModel m;
    m.name = "SEPARFLOW";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = Er();
    m.values = {{"state", 0}, {"status_high", 0}, {"locked", 0}, {"vial", 0}, {"time10", 0}, {"started_at", 0},
                {"passed", 0}};
    for (int i = 1; i <= 10; ++i) m.values.push_back({Cat("t", std::to_string(i)), 0});
    m.texts = {{"id", "FLOW_5"}};
    m.commands = {
        {"?", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"F00", "", Order([](DollarCall& c) { c.Set("state", 0); })},
        {"F01", "", Order([](DollarCall& c) {
             Start(c, "state");
             // Without this a second run would take the entries passed in the first as done. The
             // vial count is not reset and goes on from where it was.
             c.Set("passed", 0);
         })},
        {"F02", "", [](DollarCall& c) -> DollarReply {
             // Each half is masked to one hex digit so that the status stays two characters wide:
             // running with status_high 0 gives "F0201".
             return DollarFormat("F02%lX%lX", c.Int("status_high") & 15, c.Int("state") & 15);
         }},
        {"F05", "", Order([](DollarCall& c) { c.Set("locked", 1); })},
        {"F06", "", Order([](DollarCall& c) { c.Set("locked", 0); })},
        {"F07", "", Order([](DollarCall& c) { c.Set("vial", c.Get("vial") + 1); })},
        {"F10", "xxxxxx", [](DollarCall& c) -> DollarReply {
             // The entry number is hex as well: "F100A0019" sets entry 10 to 25, or 2.5 min, while
             // "F1010..." means entry 16 and gets "ER". The range test keeps the handler to the
             // names t1 to t10.
             const long entry = HexField(c.arg(), 0, 2);
             if (entry < 1 || entry > 10) return Er();
             c.Set(Cat("t", std::to_string(entry)), double(HexField(c.arg(), 2, 4)));
             return Ok();
         }},
        {"F20", "xx", [](DollarCall& c) -> DollarReply {
             const long entry = HexField(c.arg(), 0, 2);
             if (entry < 1 || entry > 10) return Er();
             return DollarFormat("F20%02lX%04lX", entry, c.Int(Cat("t", std::to_string(entry))));
         }},
        {"F30", "", ReadHex("F30", "vial")},
        {"F31", "", ReadHex("F31", "time10")},
    };
    // Moves on one vial for each valve time reached. `passed` remembers the last entry used, so a
    // later tick does not count it again.
    m.tick = [](DollarCall& c) {
        if (c.Int("state") != 1) return;
        RunClock(c, "state");
        // The valve times in the table's order, up to the first zero.
        long passed = c.Int("passed");
        // One tick can pass several entries. With times 10, 20 and 0 and the program time at 25,
        // it moves two vials, meets the zero and ends the program in the same tick.
        for (int i = int(passed) + 1; i <= 10; ++i) {
            const double t = c.Get(Cat("t", std::to_string(i)));
            if (t <= 0) {
                c.Set("state", 2);
                break;
            }
            if (c.Get("time10") < t) break;
            c.Set("vial", c.Get("vial") + 1);
            passed = i;
            // A full table has no zero to end it, so the last entry ends the program itself.
            if (i == 10) c.Set("state", 2);
        }
        c.Set("passed", double(passed));
    };
    return m;
}

DollarModel Pp03Model(const char* id) {
    DollarModel m;
    m.name = "PP03";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = Er();
    m.values = {{"pump", 0},  {"gradient", 0}, {"locked", 0},   {"flow", 100},      {"limit", 70},
                {"hyst", 3},  {"pressure", 0}, {"time10", 0},   {"started_at", 0},  {"composition_a", -1},
                {"composition_b", -1}};
    for (int i = 0; i <= 10; ++i) {
        // Segment 0 is what runs before any timed segment is reached, so it starts at 100 % A and
        // not at nothing.
        m.values.push_back({Cat("a", std::to_string(i)), i == 0 ? 100 : 0});
        m.values.push_back({Cat("b", std::to_string(i)), 0});
        m.values.push_back({Cat("s", std::to_string(i)), 0});
    }
    m.texts = {{"id", id}};
    // The segment the program runs: the last whose start it has reached.
    auto running = [](DollarCall& c) {
        int seg = 0;
        for (int i = 1; i <= 10; ++i) {
            const double t = c.Get(Cat("s", std::to_string(i)));
            if (t > 0 && c.Get("time10") >= t) seg = i;
        }
        return seg;
    };
    m.commands = {
        {"?", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"P00", "", Order([](DollarCall& c) { c.Set("pump", 0); })},
        {"P01", "", Order([](DollarCall& c) { c.Set("pump", 1); })},
        {"P02", "", [](DollarCall& c) -> DollarReply {
             return DollarFormat("P02%lX%lX", c.Int("pump") & 15, c.Int("gradient") & 15);
         }},
        {"P03", "", Order([](DollarCall& c) { c.Set("gradient", 0); })},
        {"P04", "", Order([](DollarCall& c) { Start(c, "gradient"); })},
        {"P05", "", Order([](DollarCall& c) { c.Set("locked", 1); })},
        {"P06", "", Order([](DollarCall& c) { c.Set("locked", 0); })},
        {"P10", "xxxx", SetHex("flow")},
        {"P11", "xxxx", SetHex("limit")},
        {"P12", "xxxx", SetHex("hyst")},
        {"P13", "xxxxxxxxxx", [](DollarCall& c) -> DollarReply {
             // Fields sit at offsets 0, 2, 4 and 6: "P130132320064" sets segment 1 to A 50, B 50
             // and time 100, or 10.0 min. Segment 0 is accepted too, though its time plays no part
             // in the choice of segment.
             const long seg = HexField(c.arg(), 0, 2);
             if (seg > 10) return Er();
             const std::string n = std::to_string(seg);
             c.Set("a" + n, double(HexField(c.arg(), 2, 2)));
             c.Set("b" + n, double(HexField(c.arg(), 4, 2)));
             c.Set("s" + n, double(HexField(c.arg(), 6, 4)));
             return Ok();
         }},
        {"P20", "", ReadHex("P20", "flow")},
        {"P21", "", ReadHex("P21", "limit")},
        {"P22", "", ReadHex("P22", "hyst")},
        {"P23", "xx", [](DollarCall& c) -> DollarReply {
             const long seg = HexField(c.arg(), 0, 2);
             if (seg > 10) return Er();
             const std::string n = std::to_string(seg);
             return DollarFormat("P23%02lX%02lX%02lX%04lX", seg, c.Int("a" + n), c.Int("b" + n), c.Int("s" + n));
         }},
        {"P30", "", [](DollarCall& c) -> DollarReply { return DollarFormat("P30%04lX", c.Int("pump") ? c.Int("flow") : 0L); }},
        {"P31", "", ReadHex("P31", "pressure")},
        {"P33", "", [running](DollarCall& c) -> DollarReply {
             const int seg = running(c);
             const std::string n = std::to_string(seg);
             // A and B are overridden separately. Zero is a valid override, which is why -1 and
             // not 0 stands for none.
             const long a = c.Int("composition_a") >= 0 ? c.Int("composition_a") : c.Int("a" + n);
             const long b = c.Int("composition_b") >= 0 ? c.Int("composition_b") : c.Int("b" + n);
             return DollarFormat("P33%02X%02lX%02lX", seg, a, b);
         }},
        {"P34", "", ReadHex("P34", "time10")},
    };
    m.tick = [](DollarCall& c) {
        if (c.Int("gradient") != 1) return;
        RunClock(c, "gradient");
        double last = 0;
        for (int i = 1; i <= 10; ++i) last = std::max(last, c.Get(Cat("s", std::to_string(i))));
        // The largest time counts, wherever it is in the table, and must be exceeded, so the last
        // segment is still running when its time is just reached. With no times set the program
        // runs on in segment 0 until it is stopped.
        if (last > 0 && c.Get("time10") > last) c.Set("gradient", 2);
    };
    return m;
}

}  // namespace vsim::fluidics
