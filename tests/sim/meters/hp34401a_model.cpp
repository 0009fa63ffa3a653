/*
 * Builds the simulated multimeter as a table of commands whose handlers share the model's named
 * numbers and texts. Commands change that state, while readings that fall due later are made by
 * the tick, which works from next_ms. READ? on the serial model starts a stream that is sent
 * unasked; INIT makes the LAN model fill the text memory, which R? hands over and empties. The
 * variant is kept in the number lan, so one set of handlers serves both.
 */
#include "sim/meters/hp34401a_model.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// The index is the function number. The first seven heads end in a space and need a range after
// them, the last three must be the whole command, so a new entry has to respect the split at 7 in
// the CONF: handler.
const char* const kConf[] = {"CONF:VOLT:DC ", "CONF:VOLT:AC ", "CONF:CURR:DC ", "CONF:CURR:AC ", "CONF:RES ",
                             "CONF:FRES ",    "CONF:CAP ",     "CONF:FREQ",     "CONF:PER",      "CONF:TEMP DEF"};

std::string Reading(DollarCall& c) {
    return c.Int("overload") ? std::string("+9.90000000E+37") : DollarFormat("%+.8E", c.Get("value"));
}

// Ends the pushed readings only; measuring and the memory stay as they are.
void Stop(DollarCall& c) { c.Set("streaming", 0); }

// The stream is stopped before the effect runs, and the empty optional means no reply.
DollarCommand Taken(const char* head, std::function<void(DollarCall&)> effect = nullptr) {
    return {head, "", [effect](DollarCall& c) -> DollarReply {
                Stop(c);
                if (effect) effect(c);
                return std::nullopt;
            }};
}

}  // namespace

DollarModel Hp34401aModel(int lan) {
    DollarModel m;
    m.name = lan ? "34465A" : "HP34401A";
    m.line.baud = 9600;
    m.line.stopBits = 2;
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    m.replyEnd = '\n';
    m.unknown = std::nullopt;
    // The interface's device clear: a lone 0x03 byte, never a command.
    m.keyCodes = "\x03";
    m.key = [](DollarCall& c, char) {
        Stop(c);
        c.Set("device_clears", c.Get("device_clears") + 1);
    };
    m.values = {{"lan", double(lan)}, {"value", 1.23456789}, {"overload", 0}, {"period_ms", 200},
                {"next_ms", -1},      {"streaming", 0},      {"measuring", 0}, {"function", 0},
                {"range", 0},         {"sample_count", 1},   {"remote", 0},    {"beeps", 0},
                {"clears", 0},        {"resets", 0},         {"errors", 0},
                {"device_clears", 0}};
    m.texts = {{"serial", "3146A12345"}, {"memory", ""}};
    m.commands = {
        {"*IDN?", "", [](DollarCall& c) -> DollarReply {
             Stop(c);
             if (c.Int("lan")) return "Keysight Technologies,34465A,MY" + c.Text("serial") + ",A.02.14-02.40-02.14";
             return std::string("HEWLETT-PACKARD,34401A,0,11-5-2");
         }},
        {"CAL:STR?", "", [](DollarCall& c) -> DollarReply {
             Stop(c);
             return "\"SN:" + c.Text("serial") + "\"";
         }},
        {"SYST:ERR?", "", [](DollarCall& c) -> DollarReply {
             Stop(c);
             // errors is a count, not a list: with 2 queued, two queries give -113 and the third
             // gives +0.
             if (c.Int("errors") > 0) {
                 c.Set("errors", c.Get("errors") - 1);
                 return std::string("-113,\"Undefined header\"");
             }
             return std::string("+0,\"No error\"");
         }},
        {"STAT:OPER:COND?", "", [](DollarCall& c) -> DollarReply {
             return std::string(c.Int("measuring") ? "+16" : "+0");
         }},
        Taken("*CLS", [](DollarCall& c) { c.Set("clears", c.Get("clears") + 1); }),
        Taken("*RST", [](DollarCall& c) {
            c.Set("resets", c.Get("resets") + 1);
            c.Set("function", 0);
        }),
        Taken("SYST:RWL", [](DollarCall& c) { c.Set("remote", 1); }),
        Taken("SYST:LOC", [](DollarCall& c) { c.Set("remote", 0); }),
        Taken("SYST:BEEP", [](DollarCall& c) { c.Set("beeps", c.Get("beeps") + 1); }),
        Taken("ABOR", [](DollarCall& c) { c.Set("measuring", 0); }),
        Taken("FORM:DATA ASC"),
        {"SAMP:COUN ", "*", [](DollarCall& c) -> DollarReply {
             c.Set("sample_count", std::strtol(c.arg().c_str(), nullptr, 10));
             return std::nullopt;
         }},
        Taken("TRIG:SOUR IMM"),
        Taken("TRIG:DEL:AUTO ON"),
        Taken("TRIG:COUN INF"),
        {"CONF:", "*", [](DollarCall& c) -> DollarReply {
             Stop(c);
             const std::string& cmd = c.command();
             // "CONF:RES MIN,DEF" matches at f = 4, leaves "MIN,DEF" and sets range 1 and function
             // 4. A break leads to the error count below, with function and range unchanged.
             for (int f = 0; f < 10; ++f) {
                 const std::string h = kConf[f];
                 if (cmd.compare(0, h.size(), h) != 0) continue;
                 const std::string rest = cmd.substr(h.size());
                 if (f < 7) {
                     if (rest != "AUTO,DEF" && rest != "MIN,DEF" && rest != "MAX,DEF") break;
                     c.Set("range", rest[0] == 'A' ? 0 : rest[1] == 'I' ? 1 : 2);
                 } else if (!rest.empty()) {
                     break;
                 }
                 c.Set("function", f);
                 return std::nullopt;
             }
             c.Set("errors", c.Get("errors") + 1);
             return std::nullopt;
         }},
        {"READ?", "", [](DollarCall& c) -> DollarReply {
             if (c.Int("lan")) return Reading(c);
             c.Set("streaming", 1);
             // The first reading is due at once, whereas INIT waits one period.
             c.Set("next_ms", c.Now());
             return std::nullopt;
         }},
        {"INIT", "", [](DollarCall& c) -> DollarReply {
             c.Set("measuring", 1);
             c.Set("next_ms", c.Now() + c.Get("period_ms"));
             return std::nullopt;
         }},
        {"R?", "", [](DollarCall& c) -> DollarReply {
             const std::string data = c.Text("memory");
             c.SetText("memory", "");
             // One reading of 15 characters gives "#215+1.23456789E+00"; an empty memory gives
             // "#10".
             const std::string len = std::to_string(data.size());
             return Cat("#", std::to_string(len.size()), len, data);
         }},
    };
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        const bool stream = c.Int("streaming") != 0, memory = c.Int("measuring") != 0 && c.Int("lan") != 0;
        if (!stream && !memory) return;
        // At least 1 ms, since a period of 0 would never move next_ms and the loop below would not
        // end.
        const double period = std::max(1.0, c.Get("period_ms"));
        // A backlog of more than 200 periods, 40 s at the default 200 ms, is dropped instead of
        // being made up in one burst.
        if (c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now());
        std::string out;
        // next_ms moves by whole periods, so a late tick makes up what it missed: due at 1000 with
        // a period of 200, a tick at 1450 yields three readings and leaves 1600.
        while (c.Get("next_ms") <= c.Now()) {
            if (stream) {
                out += Reading(c) + ",";
            } else {
                std::string mem = c.Text("memory");
                c.SetText("memory", mem + (mem.empty() ? "" : ",") + Reading(c));
            }
            c.Set("next_ms", c.Get("next_ms") + period);
        }
        if (!out.empty()) c.Send(out);
    };
    return m;
}

}  // namespace vsim::meters
