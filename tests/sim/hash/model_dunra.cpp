// DUNRA, the single-piston isocratic pump, on the "#" line: 19200 8N1, LF.
//
// DUNRA10, DUNRA10P and DUNRA05 are the pump core of the SOLKA pumps
// (sim/dollar/model_solka.cpp, whose state names they share: running,
// run_since, start_ms, flow in 0.01 ml/min, purge, error, warning, cal,
// limit_tripped, pressure, resistance, low, high) with their own commands:
//   "#DNr"          "DNr" + DUNRA10 / DUNRA10P / DUNRA05 (text model_text
//                   answers instead when set: a wrong model)
//   "#HWr" "#SWr" "#SNr"   texts hw, sw, sn
//   "#MRr" "#MRwT" "#MRwF" "#AFr" "#CEw" "#PGwT" "#PGwF"   as the core
//   "#FLr", "#FLw" + 4 digits   flow in 0.01 ml/min, 0 .. 1000 (DUNRA10),
//                   999 (DUNRA10P), 500 (DUNRA05); beyond: "FLwERR"
//   "#STr"          "STr" + state digit + error digit (hex): state 0 idle,
//                   1 purge ready, 2 run, 3 purge run, 4 error, 5 limit
//                   error, 6/8 calibration, 7 motor initialisation; the
//                   error digit is a bit set: bit 0 pressure limit (set
//                   while limit_tripped), bit 1 overcurrent, bit 2 motor
//                   regulation, bit 3 power supply (state error)
//   "#STw" + 1 hex digit   the state written: 0 stops and clears errors,
//                   1 purge ready, 2 run, 3 purge run (from purge ready
//                   only); refused ("STwERR") in states 4 and 5 but for 0,
//                   and for any other digit; answers "STw" + the digit
//   "#PNw"          "PNwT": the pressure offset (offset, 0.1 MPa) cleared;
//                   offset_clears counts them
// DUNRA10P only (a pressure sensor and two limits, the others answer "???"):
//   "#PAr"          "PAr" + pressure + offset, three digits of 0.1 MPa; the
//                   pressure is flow x resistance (0.1 MPa per ml/min) while
//                   delivering
//   "#PLr" "#PHr"   "PLr"/"PHr" + three digits of 0.1 MPa (low, high)
//   "#PLw" "#PHw" + 3 digits   0..399 and 0..400, echoed; a limit passed
//                   while delivering stops the motor, state 5
// Anything else: "???" (so "#IDr" and the fine-flow query "#FFr" too).
//
// DUNRA10PP is the later firmware: it answers in the PELO pumps' format
// (the pump core of model_pelo.cpp, whose state it has): "#IDr" gives
// "IDrDUNRA010PP-FW<firmware>-SN<serial>" and "#DNr" is not known ("???");
// "#FFr"/"#FFw" (fine flow, 4 digits of 0.01 ml/min, while fine_flow is 1),
// "#FSr"/"#FSw" (3 digits of 0.1 ml/min), "#FBr" (0.01) and "#FAr" (0.1)
// the actual flow, "#PSr"/"#PSw" the high limit and "#PAr" the pressure in
// 0.1 MPa, "#SCr" state, mode, error code (0..9) and flags, "#STw" the
// state, and "#PNw" answered "PNwT".
#include <cmath>

#include "sim/hash/hash_models.h"

namespace vsim {

namespace {

bool Sensor(const DollarCall& c) { return c.Int("model") == 1; }

long MaxFlow(const DollarCall& c) {
    static const long maximum[] = {1000, 999, 500};
    const long m = c.Int("model");
    return m >= 0 && m <= 2 ? maximum[m] : 1000;
}

// Commands of the pressure sensor: "???" on the models without one.
DollarHandler WithSensor(DollarHandler handle) {
    return [handle](DollarCall& c) -> DollarReply { return Sensor(c) ? handle(c) : std::string("???"); };
}

long Zero(const DollarCall&) { return 0; }

DollarReply WriteState(DollarCall& c) {
    const std::string& a = c.arg();
    const long digit = std::strtol(a.c_str(), nullptr, 16);
    const long state = dollar::HashPumpState(c);
    if (digit == 0) {
        for (const char* name : {"running", "purge", "error", "limit_tripped"}) c.Set(name, 0);
        return dollar::HashReply(c, a);
    }
    if (digit > 3 || state >= 4 || (digit == 3 && state != 1)) return hash::Refused(c);
    if (c.Int("running") == 0 && digit >= 2) c.Set("run_since", c.Now());
    c.Set("purge", digit == 1 || digit == 3);
    c.Set("running", digit >= 2);
    return dollar::HashReply(c, a);
}

DollarModel OlderDunra(int model) {
    static const char* const names[] = {"DUNRA10", "DUNRA10P", "DUNRA05"};
    DollarModel m = dollar::HashPump(
        names[model], [](const DollarCall& c) { return std::string(names[c.Int("model") == 1 ? 1 : c.Int("model") == 2 ? 2 : 0]); },
        Zero, MaxFlow);
    m.unknown = std::string("???");
    m.texts = {{"model_text", ""}, {"hw", "1"}, {"sw", "2.15"}, {"sn", "10123"}};
    for (auto& [name, value] : m.values) {
        if (name == "model") value = model;
        if (name == "flow") value = 100;
        if (name == "resistance") value = model == 1 ? 20 : 0;
        if (name == "high") value = model == 1 ? 400 : 0;
    }
    m.values.push_back({"offset", 0});
    m.values.push_back({"offset_clears", 0});
    for (DollarCommand& cmd : m.commands)
        if (cmd.head == "#STr")
            cmd.handler = [](DollarCall& c) -> DollarReply {
                const long bits = (c.Int("error") | (c.Int("limit_tripped") ? 1 : 0)) & 15;
                return dollar::HashReply(c, DollarFormat("%lX%lX", dollar::HashPumpState(c) & 15, bits));
            };
    m.commands.push_back({"#STw", "x", WriteState});
    m.commands.push_back({"#PNw", "",
                          [](DollarCall& c) -> DollarReply {
                              c.Set("offset", 0);
                              c.Set("offset_clears", c.Get("offset_clears") + 1);
                              return dollar::HashReply(c, "T");
                          }});
    m.commands.push_back({"#PAr", "", WithSensor([](DollarCall& c) -> DollarReply {
                              return dollar::HashReply(c, DollarFormat("%03ld", c.Int("pressure") + c.Int("offset")));
                          })});
    auto limit = [](long hi) { return [hi](const DollarCall&) { return hi; }; };
    m.commands.push_back({"#PLr", "", WithSensor(dollar::HashRead("low", "%03ld"))});
    m.commands.push_back({"#PHr", "", WithSensor(dollar::HashRead("high", "%03ld"))});
    m.commands.push_back({"#PLw", "*", WithSensor(dollar::HashNumber("low", 3, Zero, limit(399)))});
    m.commands.push_back({"#PHw", "*", WithSensor(dollar::HashNumber("high", 3, Zero, limit(400)))});
    // The pump beeps on "#SGw" in the SOLKA core only.
    std::erase_if(m.commands, [](const DollarCommand& cmd) { return cmd.head == "#SGw"; });
    return m;
}

}  // namespace

DollarModel Dunra10Model() { return OlderDunra(0); }
DollarModel Dunra10PModel() { return OlderDunra(1); }
DollarModel Dunra05Model() { return OlderDunra(2); }

DollarModel Dunra10PPModel() {
    DollarModel m = hash::PumpCore({"DUNRA10PP", "DUNRA010PP", 10.0, 0.1, 0.01, 0.1, 0.1, 40.0, false, true});
    m.values.push_back({"offset_clears", 0});
    m.commands.push_back({"#PNw", "",
                          [](DollarCall& c) -> DollarReply {
                              c.Set("pressure_offset", 0);
                              c.Set("offset_clears", c.Get("offset_clears") + 1);
                              return dollar::HashReply(c, "T");
                          }});
    return m;
}

}  // namespace vsim
