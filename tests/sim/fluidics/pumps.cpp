/*
 * Builds four pump simulations as DollarModel values, each a table of named state and commands,
 * and two of them with a tick for what happens over time. A received command reaches its handler,
 * which reads or changes the named values through DollarCall and returns the reply, or
 * std::nullopt for silence. Handlers hold no changing data of their own: whatever must outlast a
 * call, fault counters included, lives in the model's values. That shared state is how the tick
 * sees a delayed order and how a later query sees the tick's result.
 */
#include "sim/fluidics/pumps.h"

#include <cstdlib>
#include <string>

namespace vsim::fluidics {

namespace {

// Spends one unit of a counted fault. A counter of 2 makes the next two calls return true and the
// third false; at zero or below nothing is written, so the count never runs negative here.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

// Reads a fixed-width decimal field. Text without digits gives 0, and substr throws when `at` lies
// past the end, so the length has to be checked before the call.
unsigned Digits(const std::string& s, size_t at, size_t n) {
    return unsigned(std::strtoul(s.substr(at, n).c_str(), nullptr, 10));
}

}  // namespace

// The width is a minimum: 5 becomes five blanks and "5", while 1234567 stays seven characters long
// and P6000Frame then keeps only its first six.
std::string P6000Number(long n) { return DollarFormat("%6ld", n); }

std::string P6000Frame(unsigned address, unsigned command, const std::string& data) {
    // Both fields must keep their width, since the receiver finds everything by offset. A third
    // address digit would shift the data, so 100 and above become 0, and the command is cut to
    // three digits.
    std::string f = DollarFormat("!%02u%03u", address >= 100 ? 0 : address, command % 1000);
    // Six blanks are appended before cutting, so short or empty data is padded on the right and
    // long data loses its tail.
    f += (data + "      ").substr(0, 6);
    // The sum covers the 12 bytes built so far, taken as unsigned so that bytes above 127 count as
    // positive. For address 5, command 1 and data "     5" it is 492, and 492 % 256 gives the
    // checksum "236".
    unsigned sum = 0;
    for (unsigned char b : f) sum += b;
    f += DollarFormat("%03u", sum % 256);
    f += '\n';
    return f;
}

DollarModel P6000Model() {
    DollarModel m;
    m.name = "P6000";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    // An unrecognised line gets silence, like a frame the handler below rejects.
    m.unknown = std::nullopt;
    m.values = {{"address", 5},     {"state", 0},      {"flow10", 1000},  {"high", 1000},   {"low", 0},
                {"report_code", 0}, {"pressure", 0},   {"serial_hi", 12}, {"serial_lo", 345},
                {"bad_frames", 0},  {"reports", 0},    {"next_report", -1}, {"bad_sum", 0},
                {"reports_first", 0}, {"other_frame", 0}, {"silent", 0}};
    m.texts = {{"firmware", "  V3.1"}};
    // Answers a query with a frame under the same command number. The extra pressure report goes
    // in front in the same reply, so the host has to skip a frame it did not ask for; that report
    // is not counted in `reports`.
    auto reply = [](DollarCall& c, unsigned command, const std::string& data) -> DollarReply {
        std::string out;
        if (Use(c, "reports_first")) out += P6000Frame(30, 90, P6000Number(c.Int("pressure")));
        std::string f = P6000Frame(unsigned(c.Int("address")), command, data);
        // Index 14 is the last checksum digit. Stepping it, with 9 going to 0, keeps the frame's
        // length and its digits valid, so only the sum is wrong: "236" becomes "237".
        if (Use(c, "bad_sum")) f[14] = f[14] == '9' ? '0' : char(f[14] + 1);
        return out + f;
    };
    // Acknowledges an order whose effect has already been stored. With both faults pending, the
    // report comes first and the frame of command 99 then stands in for "#".
    auto ack = [](DollarCall& c) -> DollarReply {
        std::string out;
        if (Use(c, "reports_first")) out += P6000Frame(30, 90, P6000Number(c.Int("pressure")));
        if (Use(c, "other_frame")) return out + P6000Frame(unsigned(c.Int("address")), 99, P6000Number(0));
        return out + "#";
    };
    m.commands = {{"!", "*", [reply, ack](DollarCall& c) -> DollarReply {
        // The "!" is put back because the checksum and all the offsets below count from it.
        const std::string f = "!" + c.arg();
        // Tested before the frame is checked, so a silent pump neither carries out orders nor
        // counts bad frames.
        if (c.Int("silent")) return std::nullopt;
        unsigned sum = 0;
        for (size_t i = 0; i < 12 && i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
        // The line end is not part of `f`, hence 15 and not 16. The length test must stay first:
        // it is what keeps substr(12, 3) from throwing on a short frame.
        if (f.size() != 15 || DollarFormat("%03u", sum % 256) != f.substr(12, 3)) {
            c.Set("bad_frames", c.Get("bad_frames") + 1);
            return std::nullopt;
        }
        const unsigned address = Digits(f, 1, 2), command = Digits(f, 3, 3);
        const std::string data = f.substr(6, 6);
        const long number = std::strtol(data.c_str(), nullptr, 10);
        // Address 0 works for command 1 alone, so a host can ask a pump for an address it does not
        // know; the reply still carries the pump's own address. A mismatch is silent and is not
        // counted as a bad frame.
        if (address != unsigned(c.Int("address")) && !(command == 1 && address == 0)) return std::nullopt;
        switch (command) {
        case 1: return reply(c, 1, P6000Number(c.Int("address")));
        case 2: return reply(c, 2, P6000Number(c.Int("serial_hi")));
        case 3: return reply(c, 3, P6000Number(c.Int("serial_lo")));
        // The state takes the leading digit and the flow the other five: state 1 with flow10 1000
        // gives 101000. The remainder keeps a large flow out of the state digit.
        case 4: return reply(c, 4, P6000Number(c.Int("state") * 100000 + c.Int("flow10") % 100000));
        case 6: return reply(c, 6, c.Text("firmware"));
        case 10: c.Set("flow10", double(number)); return ack(c);
        case 13: c.Set("high", double(number)); return ack(c);
        case 14: c.Set("low", double(number)); return ack(c);
        case 15: c.Set("state", 1); return ack(c);
        case 16: c.Set("state", 0); return ack(c);
        case 18:
            c.Set("report_code", double(number));
            // The first report comes one full period after the order, so code 4 means 200 ms from
            // now. A code of zero or less clears the due time with -1.
            c.Set("next_report", number > 0 ? c.Now() + double(number) * 50.0 : -1);
            return ack(c);
        default: return std::nullopt;
        }
    }}};
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("report_code") != 0; };
    // Sends the reports that have fallen due since the last tick, joined into one Send. While
    // silent it returns without moving the due time, so the backlog goes out once silence ends.
    m.tick = [](DollarCall& c) {
        const long code = c.Int("report_code");
        if (code <= 0 || c.Int("silent")) return;
        double due = c.Get("next_report");
        // A report code set directly in the state has no due time yet, so its first report is due
        // at once.
        if (due < 0) due = c.Now();
        std::string out;
        // The due time advances by whole periods, not from the current time, so late ticks cause
        // no drift. With code 2, due 100 and now 250, it sends for 100 and 200 and leaves 300. At
        // most 50 go out per tick; the rest stay due for the next one.
        for (int n = 0; due <= c.Now() && n < 50; ++n, due += double(code) * 50.0) {
            out += P6000Frame(30, 90, P6000Number(c.Int("pressure")));
            c.Set("reports", c.Get("reports") + 1);
        }
        c.Set("next_report", due);
        if (!out.empty()) c.Send(out);
    };
    return m;
}

DollarModel Linar1000Model() {
    DollarModel m;
    m.name = "LINAR1000";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::string("N");
    m.values = {{"pump", 0},      {"control", 0},    {"flow_ul", 1000}, {"high10", 1000}, {"hyst10", 5},
                {"pressure10", 0}, {"volume100", 0}, {"start_ms", 0},   {"stop_ms", 0},   {"refuse", 0},
                {"pulses", 0},    {"fills", 0},      {"drains", 0},     {"going_at", -1}, {"going_to", 0}};
    // Wraps an effect as an order: a refusing pump answers "N" and the effect does not run,
    // otherwise it runs before "OK" is returned.
    auto order = [](std::function<void(DollarCall&)> effect) {
        return [effect](DollarCall& c) -> DollarReply {
            if (c.Int("refuse")) return std::string("N");
            effect(c);
            return std::string("OK");
        };
    };
    // Starts a change of the pump state. There is one pending change at most, so a newer order
    // replaces an older one that has not taken effect. Without a delay the state changes here, and
    // a "P02" right after the order already shows it.
    auto go = [](DollarCall& c, int to, const char* delay) {
        c.Set("going_to", to);
        c.Set("going_at", c.Now() + c.Get(delay));
        if (c.Get(delay) <= 0) {
            c.Set("pump", to);
            c.Set("going_at", -1);
        }
    };
    // The whole argument is read as hex, so "P1003E8" sets flow_ul to 1000 and further digits
    // enlarge the number.
    auto setHex = [order](const char* name) {
        return order([name](DollarCall& c) { c.Set(name, double(std::strtol(c.arg().c_str(), nullptr, 16))); });
    };
    // Four digits is a minimum width: flow_ul 1000 reads back as "P6003E8", and a value above FFFF
    // takes more digits.
    auto hexOf = [](const char* reg, const char* name) {
        return [reg, name](DollarCall& c) -> DollarReply { return DollarFormat("%s%04lX", reg, c.Int(name)); };
    };
    m.commands = {
        {"?", "", [](DollarCall&) -> DollarReply { return std::string("LABIO LINAR-1000 V2.5"); }},
        {"P00", "", order([go](DollarCall& c) { go(c, 0, "stop_ms"); })},
        {"P01", "", order([go](DollarCall& c) { go(c, 1, "start_ms"); })},
        {"P02", "", [](DollarCall& c) -> DollarReply { return DollarFormat("P02%ld", c.Int("pump")); }},
        {"P03", "", order([](DollarCall& c) { c.Set("control", 1); })},
        {"P04", "", order([](DollarCall& c) { c.Set("control", 0); })},
        {"P05", "", order([](DollarCall& c) { c.Set("fills", c.Get("fills") + 1); })},
        {"P06", "", order([](DollarCall& c) { c.Set("drains", c.Get("drains") + 1); })},
        {"P07", "", order([](DollarCall& c) { c.Set("pulses", c.Get("pulses") + 1); })},
        {"P10", "xxxx*", setHex("flow_ul")},
        {"P11", "xxxx*", setHex("high10")},
        {"P12", "xxxx*", setHex("hyst10")},
        {"P50", "", [](DollarCall& c) -> DollarReply {
             // The flow follows the pump state, so it reads zero until a delayed start has taken
             // effect and keeps its value until a delayed stop has.
             return DollarFormat("P50%04lX", c.Int("pump") ? c.Int("flow_ul") : 0L);
         }},
        {"P51", "", hexOf("P51", "pressure10")},
        {"P53", "", hexOf("P53", "volume100")},
        {"P60", "", hexOf("P60", "flow_ul")},
        {"P61", "", hexOf("P61", "high10")},
        {"P62", "", hexOf("P62", "hyst10")},
    };
    m.tick = [](DollarCall& c) {
        // ul/min over the tick's ms, in 0.01 ml, in the state the tick began with.
        if (c.Int("pump")) c.Set("volume100", c.Get("volume100") + c.Get("flow_ul") * c.Elapsed() / 60000.0 / 10.0);
        if (c.Get("going_at") >= 0 && c.Now() >= c.Get("going_at")) {
            c.Set("pump", c.Get("going_to"));
            c.Set("going_at", -1);
        }
    };
    return m;
}

namespace {

DollarReply Yes() { return std::string("$Y"); }
DollarReply No() { return std::string("$N"); }
DollarReply OnOff(bool on) { return std::string(on ? "$ON" : "$OFF"); }
// No padding, so 50 is answered as "$32".
DollarReply Hex(long n) { return DollarFormat("$%lX", n); }

// A setting that stores its hex argument unless the unit refuses writes.
DollarHandler StoreHex(const char* name) {
    return [name](DollarCall& c) -> DollarReply {
        if (c.Int("refuse")) return No();
        c.Set(name, double(std::strtol(c.arg().c_str(), nullptr, 16)));
        return Yes();
    };
}
DollarHandler SetTo(const char* name, double value) {
    return [name, value](DollarCall& c) -> DollarReply {
        if (c.Int("refuse")) return No();
        c.Set(name, value);
        return Yes();
    };
}
DollarHandler Read(const char* name) {
    return [name](DollarCall& c) -> DollarReply { return Hex(c.Int(name)); };
}
// The "$H" answer depends on the `over` flag alone; the pressure is not compared with the limit
// here, unlike in Pcpp2cModel.
DollarHandler Pressure(const char* name, const char* over) {
    return [name, over](DollarCall& c) -> DollarReply {
        if (c.Int(over)) return std::string("$H");
        return Hex(c.Int(name));
    };
}

}  // namespace

DollarModel SeparPumpModel(int kind) {
    DollarModel m;
    const char* const names[] = {"SEPAR3", "SEPAR-T", "SEPAR-T2"};
    const char* const ids[] = {"$PSEPAR3-200-SW2.03", "$SEPAR-T-SW1.10", "$SEPAR-T2-SW1.12"};
    // Must come before the two arrays are indexed; a kind outside 0 to 2 becomes 0.
    kind = kind < 0 || kind > 2 ? 0 : kind;
    m.name = names[kind];
    m.line.baud = 9600;
    m.values = {{"run_a", 0},        {"run_b", 0},       {"run_c", 0},     {"flow_a", 0},       {"flow_b", 0},
                {"flow_c", 0},       {"limit", 50},      {"piston_limit", 5}, {"pressure", 0},  {"piston_pressure", 0},
                {"temperature", 22}, {"over_range", 0},  {"piston_over", 0}, {"refuse", 0}};
    m.texts = {{"id", ids[kind]}};
    m.commands = {
        {"$?IT", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"$STOP", "", [](DollarCall& c) -> DollarReply {
             for (const char* h : {"run_a", "run_b", "run_c"}) c.Set(h, 0);
             return Yes();
         }},
    };
    // Adds the same five commands for each head. For 'B' the names become "run_b" and "flow_b". Of
    // the five only the flow setting looks at `refuse`; run and stop are carried out regardless.
    for (const char head : {'A', 'B', 'C'}) {
        const std::string lower(1, char(head - 'A' + 'a'));
        const std::string run = "run_" + lower, flow = "flow_" + lower;
        // The names live as long as the model's handlers: keep them in the closures.
        m.commands.push_back({"$STOP" + std::string(1, head), "", [run](DollarCall& c) -> DollarReply {
                                  c.Set(run, 0);
                                  return Yes();
                              }});
        m.commands.push_back({"$RUN" + std::string(1, head), "", [run](DollarCall& c) -> DollarReply {
                                  c.Set(run, 1);
                                  return Yes();
                              }});
        m.commands.push_back({"$?R" + std::string(1, head), "",
                              [run](DollarCall& c) -> DollarReply { return OnOff(c.Int(run) != 0); }});
        m.commands.push_back({"$?F" + std::string(1, head), "",
                              [flow](DollarCall& c) -> DollarReply { return Hex(c.Int(flow)); }});
        m.commands.push_back({"$" + std::string(1, head), "xxxx", [flow](DollarCall& c) -> DollarReply {
                                  if (c.Int("refuse")) return No();
                                  c.Set(flow, double(std::strtol(c.arg().c_str(), nullptr, 16)));
                                  return Yes();
                              }});
    }
    m.commands.push_back({"$?PPA", "", Pressure("piston_pressure", "piston_over")});
    m.commands.push_back({"$?PA", "", Pressure("pressure", "over_range")});
    m.commands.push_back({"$?PP", "", Read("piston_limit")});
    m.commands.push_back({"$?P", "", Read("limit")});
    m.commands.push_back({"$?TA", "", Read("temperature")});
    m.commands.push_back({"$PD", "xx", StoreHex("piston_limit")});
    m.commands.push_back({"$P", "xx", StoreHex("limit")});
    if (kind == 0) {
        // The SEPAR3 has no piston gauge and no thermometer.
        std::erase_if(m.commands, [](const DollarCommand& cmd) {
            return cmd.head == "$?PPA" || cmd.head == "$?PP" || cmd.head == "$?TA" || cmd.head == "$PD";
        });
    }
    return m;
}

DollarModel Pcpp2cModel() {
    DollarModel m;
    m.name = "PCPP2C";
    m.line.baud = 9600;
    m.values = {{"pump", 0}, {"flow", 100}, {"limit", 150}, {"inlet", 0}, {"a_percent", 100}, {"pressure", 0},
                {"refuse", 0}};
    m.texts = {{"id", "$PCPP2C-SW1.2-SN55"}};
    m.commands = {
        {"$?IT", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"$RUN", "", SetTo("pump", 1)},
        {"$STOP", "", SetTo("pump", 0)},
        {"$WASH", "", SetTo("inlet", 1)},
        {"$SAMP", "", SetTo("inlet", 2)},
        {"$G", "xx", [](DollarCall& c) -> DollarReply {
             if (c.Int("refuse")) return No();
             c.Set("inlet", 0);
             c.Set("a_percent", double(std::strtol(c.arg().c_str(), nullptr, 16)));
             return Yes();
         }},
        {"$F", "xxxx", StoreHex("flow")},
        {"$P", "xx", StoreHex("limit")},
        {"$?PU", "", [](DollarCall& c) -> DollarReply { return OnOff(c.Int("pump") != 0); }},
        {"$?PA", "", [](DollarCall& c) -> DollarReply {
             // Strictly above: with limit 150, a pressure of 150 still answers "$96" and 151
             // answers "$H".
             if (c.Get("pressure") > c.Get("limit")) return std::string("$H");
             return Hex(c.Int("pressure"));
         }},
        {"$?F", "", Read("flow")},
        {"$?P", "", Read("limit")},
        {"$?V", "", [](DollarCall& c) -> DollarReply {
             if (c.Int("inlet") == 1) return std::string("$W");
             if (c.Int("inlet") == 2) return std::string("$S");
             return DollarFormat("$G%02lX", c.Int("a_percent"));
         }},
    };
    return m;
}

}  // namespace vsim::fluidics
