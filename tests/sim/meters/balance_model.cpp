/*
 * Describes a balance as a table of commands over a few shared values: the load, the tare, and the
 * power and state flags. Weight is worked out on request as load minus tare, so the taring
 * commands move only the tare. Commands built with On are refused while the power is off, and the
 * tick lets the load grow with time.
 */
#include "sim/meters/balance_model.h"

#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// The CR belongs to the text because the engine's reply end is set to LF alone; command heads
// carry their CR for the same reason.
DollarReply Line(const std::string& s) { return s + "\r"; }

// A command of the balance: "EL" instead while it is switched off.
DollarCommand On(const char* head, std::function<std::string(DollarCall&)> reply) {
    // Power is read at each call, and a refused command never reaches its handler, so it changes
    // nothing. The handler is captured by value because it outlives this call.
    return {std::string(head) + "\r", "", [reply](DollarCall& c) -> DollarReply {
                if (!c.Int("power")) return Line("EL");
                return Line(reply(c));
            }};
}

char StateChar(DollarCall& c) {
    // Overload outranks dynamic: overload 1 with dynamic 1 shows '+'.
    if (c.Int("overload") > 0) return '+';
    if (c.Int("overload") < 0) return '-';
    return c.Int("dynamic") ? 'D' : 'S';
}

}  // namespace

DollarModel BalanceModel(int model) {
    DollarModel m;
    m.name = model == 1 ? "PX5202" : "PB3002";
    m.line.baud = model == 1 ? 9600 : 2400;
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    m.replyEnd = '\n';
    m.unknown = std::string("ES\r");
    m.values = {{"power", 1},  {"grams", 12.345}, {"tare", 0},   {"flow_g_min", 0}, {"dynamic", 0},
                {"overload", 0}, {"locked", 0},   {"zeros", 0},  {"tares", 0}};
    m.texts = {{"model", m.name}, {"capacity", model == 1 ? "5200 g" : "3100 g"}, {"firmware", "1.10"},
               {"serial", "1234567890"}};
    m.commands = {
        On("SI", [](DollarCall& c) {
            return DollarFormat("S %c %10.3f g", StateChar(c), c.Get("grams") - c.Get("tare"));
        }),
        On("I2", [](DollarCall& c) { return "I2 A \"" + c.Text("model") + " " + c.Text("capacity") + "\""; }),
        On("I3", [](DollarCall& c) { return "I3 A \"" + c.Text("firmware") + "\""; }),
        On("I4", [](DollarCall& c) { return "I4 A \"" + c.Text("serial") + "\""; }),
        On("@", [](DollarCall& c) {
            // The reset leaves the load, the power and the counters as they are.
            c.Set("tare", 0);
            c.Set("locked", 0);
            return "I4 A \"" + c.Text("serial") + "\"";
        }),
        On("ZI", [](DollarCall& c) {
            c.Set("zeros", c.Get("zeros") + 1);
            // Zeroing works through the tare, so a load of 12.345 then reads 0.000 while grams is
            // unchanged.
            c.Set("tare", c.Get("grams"));
            return std::string("ZI ") + (c.Int("dynamic") ? 'D' : 'S');
        }),
        On("TI", [](DollarCall& c) {
            c.Set("tares", c.Get("tares") + 1);
            c.Set("tare", c.Get("grams"));
            return std::string("TI ") + (c.Int("dynamic") ? 'D' : 'S');
        }),
        On("TAC", [](DollarCall& c) {
            c.Set("tare", 0);
            return std::string("TAC A");
        }),
        On("K 1", [](DollarCall& c) {
            c.Set("locked", 0);
            return std::string("K A");
        }),
        On("K 2", [](DollarCall& c) {
            c.Set("locked", 1);
            return std::string("K A");
        }),
        {"PWR 1\r", "", [](DollarCall& c) -> DollarReply {
             // The PWR entries bypass On; behind its check, a balance once switched off could not
             // be switched on again.
             c.Set("power", 1);
             return Line("PWR A");
         }},
        {"PWR 0\r", "", [](DollarCall& c) -> DollarReply {
             c.Set("power", 0);
             return Line("PWR A");
         }},
    };
    m.tick = [](DollarCall& c) {
        // Elapsed time is in milliseconds, so a flow of 60 g/min over 500 ms adds 0.5 g.
        if (c.Get("flow_g_min") != 0) c.Set("grams", c.Get("grams") + c.Get("flow_g_min") * c.Elapsed() / 60000.0);
    };
    return m;
}

}  // namespace vsim::meters
