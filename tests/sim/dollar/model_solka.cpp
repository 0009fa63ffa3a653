// SOLKA, the preparative pump in four models (SOLKA50, 100, 250, 300), on
// the "#" line: 19200 8N1, "#" + two letters + "r" or "w" + argument + LF;
// every reply repeats the three letters ("FLr0500", "MRwT") and a refusal is
// the three letters and "ERR" ("FLwERR"); the reply ends with LF. A command
// the pump does not know gets no reply. The column-wash pump RIZUVI_ZERE
// speaks the same line (model_rizuvi_zere.cpp) and shares this core.
//
// State (the core):
//   model            SOLKA: 0 SOLKA50 (0.01 ml/min steps, 0.05..50.0),
//                    1 SOLKA100 (0.1, 0.1..100.0), 2 SOLKA250 (0.1..250.0),
//                    3 SOLKA300 (0.1..300.0)
//   running          the motor: 1 after "#MRwT" (once start_ms have passed;
//                    meanwhile the state is 7 "Init motor" and "#MRr" says F)
//   run_since, start_ms
//   flow             set flow in flow steps; actual: the delivered flow in
//                    steps (the set flow while running, else 0)
//   purge            purge mode 0/1: state 1 "Purge ready", 3 "Purge run"
//   error            the error code (low four bits of the status word);
//                    non-zero: state 4 "Error", the motor stops and will not start
//   warning          a code shown in the low four bits while there is no
//                    error, the state unchanged (cleared by "#CEw" too)
//   cal              a state forced by the unit (6 user calibration, 8 factory
//                    calibration; 0 none)
//   pressure, resistance, low, high   0.1 MPa (RIZUVI_ZERE only): pressure is
//                    flow x resistance while running; a limit passed stops the
//                    motor with state 5 "Limit error"
//   limit_tripped    1 after that until "#CEw"
//   signals          how many "#SGw" came; signal: the last argument
// Texts: model_text (empty: from the model), hw, sw, sn.
// Status word ("#STr", hexadecimal): state << 4 | error.
#include <cmath>
#include <cstdlib>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace dollar {

namespace {

bool Starting(const DollarCall& c) {
    return c.Int("running") != 0 && c.Now() - c.Get("run_since") < c.Get("start_ms");
}
bool Delivering(const DollarCall& c) { return c.Int("running") != 0 && !Starting(c); }

}  // namespace

long HashPumpState(const DollarCall& c) {
    if (c.Int("error") != 0) return 4;
    if (c.Int("limit_tripped") != 0) return 5;
    if (c.Int("cal") != 0) return c.Int("cal");
    if (Starting(c)) return 7;
    if (c.Int("purge") != 0) return c.Int("running") ? 3 : 1;
    return c.Int("running") ? 2 : 0;
}

namespace {

DollarReply Refused(const DollarCall& c) { return c.command().substr(1, 3) + "ERR"; }

bool Digits(const std::string& s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// The three letters of a "#" command followed by `data`.
DollarReply HashReply(const DollarCall& c, const std::string& data) { return c.command().substr(1, 3) + data; }

// A write of `digits` decimal digits into `name`, echoed, within lo..hi
// (taken from the state when the pointers are given); "ERR" otherwise.
DollarHandler HashNumber(const char* name, size_t digits, std::function<long(const DollarCall&)> lo,
                         std::function<long(const DollarCall&)> hi) {
    return [=](DollarCall& c) -> DollarReply {
        const long v = std::strtol(c.arg().c_str(), nullptr, 10);
        if (!Digits(c.arg(), digits) || v < lo(c) || v > hi(c)) return Refused(c);
        c.Set(name, v);
        return HashReply(c, c.arg());
    };
}

DollarHandler HashRead(const char* name, const char* format) {
    return [=](DollarCall& c) -> DollarReply { return HashReply(c, DollarFormat(format, c.Int(name))); };
}

DollarModel HashPump(const char* name, std::function<std::string(const DollarCall&)> modelText,
                     std::function<long(const DollarCall&)> minFlow, std::function<long(const DollarCall&)> maxFlow) {
    DollarModel m;
    m.name = name;
    m.line.baud = 19200;
    m.lead = '#';
    m.end = '\n';
    m.unknown = std::nullopt;
    m.values = {
        {"model", 0},    {"running", 0}, {"run_since", 0}, {"start_ms", 0},     {"flow", 500},
        {"purge", 0},    {"error", 0},   {"cal", 0},       {"pressure", 0},     {"resistance", 0},
        {"low", 0},      {"high", 0},    {"limit_tripped", 0}, {"signals", 0},  {"signal", 0},
        {"warning", 0},
    };
    m.texts = {{"model_text", ""}, {"hw", "3"}, {"sw", "1.07"}, {"sn", "4711"}};
    auto state = [](const DollarCall& c, const std::string& data) { return HashReply(c, data); };
    m.commands = {
        {"#DNr", "",
         [modelText](DollarCall& c) -> DollarReply {
             return HashReply(c, c.Text("model_text").empty() ? modelText(c) : c.Text("model_text"));
         }},
        {"#HWr", "", [](DollarCall& c) { return HashReply(c, c.Text("hw")); }},
        {"#SWr", "", [](DollarCall& c) { return HashReply(c, c.Text("sw")); }},
        {"#SNr", "", [](DollarCall& c) { return HashReply(c, c.Text("sn")); }},
        {"#MRr", "", [state](DollarCall& c) { return state(c, Delivering(c) ? "T" : "F"); }},
        {"#MRw", "A",
         [](DollarCall& c) -> DollarReply {
             if (c.arg() == "F") {
                 c.Set("running", 0);
                 return HashReply(c, "F");
             }
             if (c.arg() != "T" || HashPumpState(c) >= 4) return Refused(c);
             if (c.Int("running") == 0) c.Set("run_since", c.Now());
             c.Set("running", 1);
             return HashReply(c, "T");
         }},
        {"#FLr", "", HashRead("flow", "%04ld")},
        {"#FLw", "*", HashNumber("flow", 4, minFlow, maxFlow)},
        {"#AFr", "",
         [](DollarCall& c) { return HashReply(c, DollarFormat("%04ld", Delivering(c) ? c.Int("flow") : 0L)); }},
        {"#STr", "",
         [](DollarCall& c) {
             const long code = c.Int("error") != 0 ? c.Int("error") : c.Int("warning");
             return HashReply(c, DollarFormat("%02lX", (HashPumpState(c) << 4) | (code & 15)));
         }},
        {"#CEw", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("error", 0);
             c.Set("warning", 0);
             c.Set("limit_tripped", 0);
             return HashReply(c, "");
         }},
        {"#PGw", "A",
         [](DollarCall& c) -> DollarReply {
             if ((c.arg() != "T" && c.arg() != "F") || HashPumpState(c) >= 4) return Refused(c);
             c.Set("purge", c.arg() == "T");
             return HashReply(c, c.arg());
         }},
        {"#SGw", "d",
         [](DollarCall& c) -> DollarReply {
             c.Set("signals", c.Get("signals") + 1);
             c.Set("signal", dollar::Number(c.arg()));
             return HashReply(c, c.arg());
         }},
    };
    m.tick = [](DollarCall& c) {
        if (c.Int("error") != 0) c.Set("running", 0);
        if (c.Get("resistance") <= 0) return;
        c.Set("pressure", Delivering(c) ? std::round(c.Get("flow") * 0.01 * c.Get("resistance")) : 0);
        const double p = c.Get("pressure");
        if (Delivering(c) && ((c.Get("high") > 0 && p > c.Get("high")) || (c.Get("low") > 0 && p < c.Get("low")))) {
            c.Set("running", 0);
            c.Set("limit_tripped", 1);
            c.Set("pressure", 0);
        }
    };
    return m;
}

}  // namespace dollar

namespace {

long SolkaModel(const DollarCall& c) {
    const long m = c.Int("model");
    return m >= 0 && m <= 3 ? m : 0;
}

}  // namespace

DollarModel SolkaModel() {
    static const char* const names[] = {"SOLKA50", "SOLKA100", "SOLKA250", "SOLKA300"};
    static const long minimum[] = {5, 1, 1, 1};
    static const long maximum[] = {5000, 1000, 2500, 3000};
    return dollar::HashPump(
        "SOLKA", [](const DollarCall& c) { return std::string(names[SolkaModel(c)]); },
        [](const DollarCall& c) { return minimum[SolkaModel(c)]; },
        [](const DollarCall& c) { return maximum[SolkaModel(c)]; });
}

}  // namespace vsim
