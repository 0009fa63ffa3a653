// PELO, the preparative pump in ten models, on the "#" line: 19200 8N1, LF,
// on its serial port or behind the maker's Ethernet module (TCP 10001, see
// HashSim::ServeTcp). DUNRA10PP (model_dunra.cpp) is built on this core.
//
// Commands and answers (without the LF; numbers zero-padded to the widths
// of the writes, wider when the value needs it):
//   "#IDr"     "IDr" + id + "-FW" + firmware + "-SN" + serial; id is the
//              model's ("PELO250", "PELO300", "PELOS050", "PELOS100",
//              "PELOS300", "PELO400", "PELOS010", "PELOS200", "PELOB100",
//              "PELOB300", "DUNRA010PP") unless the text id_text says else
//   "#FSr", "#FSw" + 3 digits   set flow in the model's FS steps: 1 ml/min,
//              0.1 on PELO S010 and DUNRA10PP; beyond the maximum "FSwERR"
//   "#FFr", "#FFw" + 4 digits   set flow in fine steps (0.1 ml/min, 0.01 on
//              DUNRA10PP), only while fine_flow is 1 (else "???")
//   "#FAr" (FA steps: 1 ml/min, 0.1 on S010 and DUNRA10PP), "#FBr" (fine
//              steps, fine_flow only)   the flow delivered now
//   "#PSr", "#PSw" + 3 digits   the pressure limit (in constant-pressure
//              mode the pressure held) in 0.01 MPa (PELO 250, 300, 400) or
//              0.1 MPa (the others); above the model's maximum "PSwERR"
//   "#PAr"     the pressure in the same steps, "#PXr" in 0.01 MPa (only
//              while fine_pressure is 1); "#USr" the pressure unit (0 MPa,
//              1 bar, 2 psi). PELO B100 and B300 have no sensor: these
//              five answer "???"
//   "#CSr", "#CSw" + 3 digits   the volume to dose in 0.01 l (0 none);
//              "#CAr" the volume delivered in this run, 0.01 l; PELO 250,
//              300 and 400 only ("???" on the others)
//   "#FCr" calibration constant, "#HNr" total revolutions, "#HDr" seconds
//              the pump has been on, "#HMr" seconds the motor has run
//   "#SCr"     "SCr" + four hex digits: state, mode, error code, flags
//   "#STw" + 1 hex digit   0 stops (and clears the error), 1 purge ready
//              (from idle or purge ready), 2 run, 3 purge run (from purge
//              ready only); others, and 1-3 while in error, "STwERR";
//              answers "STw" + the digit
//   "#MSw" + 1 digit   mode 0 constant flow, 1 constant pressure; "MSw" +
//              the digit; another digit "MSwERR"
//   "#TGw" + a character   a beep ("TGw" + the character)
// Anything else: "???".
//
// State: state digit 0..3 as last written; shown as 4 while error is not 0,
// as cal (6 user, 8 factory calibration) while that is not 0, and as 7
// (start-up) for start_ms after a run or purge run starts. An error stops
// the motor. Also: flow (ml/min), fine_flow, fine_pressure, mode,
// pressure_limit (MPa, the model's maximum at power-on), pressure (MPa:
// delivered flow x resistance, MPa per ml/min), pressure_offset (MPa, added
// to the readings), purge_flow (ml/min), volume_set and volume (l; a run
// that reaches volume_set stops), unit, calib, revolutions (ml_per_rev ml
// each), device_s, motor_s, inputs (bit 0 = input 0, shown as flags bit 2),
// flag_bits (flags bits 0-1), beeps, status_writes. A pressure above the
// limit in constant-flow mode stops the pump with error 2.
// Texts: id_text, firmware, serial.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/hash/hash_models.h"

namespace vsim {

namespace hash {

namespace {

bool Starting(const DollarCall& c) {
    const long s = c.Int("state");
    return (s == 2 || s == 3) && c.Now() - c.Get("run_since") < c.Get("start_ms");
}

long Shown(const DollarCall& c) {
    if (c.Int("error") != 0) return 4;
    if (c.Int("cal") != 0) return c.Int("cal");
    if (Starting(c)) return 7;
    return c.Int("state");
}

double Delivered(const DollarCall& c) {
    const long s = Shown(c);
    if (s == 3) return c.Get("purge_flow");
    if (s != 2) return 0;
    const double flow = c.Get("flow");
    if (c.Int("mode") == 1 && c.Get("resistance") > 0) return std::min(flow, c.Get("pressure_limit") / c.Get("resistance"));
    return flow;
}

long Steps(double value, double step) { return std::lround(value / step); }

// A set value written as `digits` digits of `step`, up to `max`.
DollarHandler SetValue(const char* name, size_t digits, double step, double max) {
    return [=](DollarCall& c) -> DollarReply {
        if (!Digits(c.arg(), digits)) return Refused(c);
        const double v = std::strtol(c.arg().c_str(), nullptr, 10) * step;
        if (v > max + step / 2) return Refused(c);
        c.Set(name, v);
        return dollar::HashReply(c, c.arg());
    };
}

DollarHandler ReadValue(std::function<double(const DollarCall&)> value, const char* format, double step) {
    return [=](DollarCall& c) { return dollar::HashReply(c, DollarFormat(format, Steps(value(c), step))); };
}

DollarHandler When(const char* flag, DollarHandler handle) {
    return [=](DollarCall& c) -> DollarReply { return c.Int(flag) ? handle(c) : std::string("???"); };
}

double Stored(const DollarCall& c, const char* name) { return c.Get(name); }

DollarReply WriteState(DollarCall& c) {
    const long digit = std::strtol(c.arg().c_str(), nullptr, 16);
    const long state = c.Int("state");
    c.Set("status_writes", c.Get("status_writes") + 1);
    if (digit == 0) {
        c.Set("state", 0);
        c.Set("error", 0);
        return dollar::HashReply(c, c.arg());
    }
    if (digit > 3 || c.Int("error") != 0 || (digit == 1 && state > 1) || (digit == 3 && state != 1))
        return Refused(c);
    if (digit >= 2 && state < 2) {
        c.Set("run_since", c.Now());
        c.Set("volume", 0);
    }
    c.Set("state", digit);
    return dollar::HashReply(c, c.arg());
}

}  // namespace

DollarModel PumpCore(const PumpSpec& s) {
    DollarModel m = Line(s.name, 19200);
    const bool sensor = s.pressureStep > 0;
    m.values = {
        {"state", 0},          {"run_since", 0},       {"start_ms", 0},       {"error", 0},
        {"cal", 0},            {"mode", 0},            {"flow", std::min(25.0, s.maxFlow)},
        {"fine_flow", s.fineFlow}, {"fine_pressure", 0}, {"pressure_limit", s.maxPressure},
        {"pressure", 0},       {"pressure_offset", 0}, {"resistance", sensor ? 0.5 * s.maxPressure / s.maxFlow : 0},
        {"purge_flow", s.maxFlow}, {"volume_set", 0},  {"volume", 0},         {"unit", 0},
        {"calib", 1000},       {"revolutions", 0},     {"ml_per_rev", 0.5},   {"device_s", 360000},
        {"motor_s", 0},        {"inputs", 0},          {"flag_bits", 0},      {"beeps", 0},
        {"status_writes", 0},
    };
    m.texts = {{"id_text", ""}, {"firmware", "2.10"}, {"serial", "1234"}};
    const std::string id = s.idText;
    const double fine = s.ffStep;
    auto delivered = [](const DollarCall& c) { return Delivered(c); };
    auto pressure = [](const DollarCall& c) { return c.Get("pressure") + c.Get("pressure_offset"); };
    m.commands = {
        {"#IDr", "",
         [id](DollarCall& c) {
             const std::string& own = c.Text("id_text");
             return dollar::HashReply(c, (own.empty() ? id : own) + "-FW" + c.Text("firmware") + "-SN" + c.Text("serial"));
         }},
        {"#FSr", "", ReadValue([](const DollarCall& c) { return Stored(c, "flow"); }, "%03ld", s.fsStep)},
        {"#FSw", "*", SetValue("flow", 3, s.fsStep, s.maxFlow)},
        {"#FFr", "", When("fine_flow", ReadValue([](const DollarCall& c) { return Stored(c, "flow"); }, "%04ld", fine))},
        {"#FFw", "*", When("fine_flow", SetValue("flow", 4, fine, s.maxFlow))},
        {"#FAr", "", ReadValue(delivered, "%03ld", s.faStep)},
        {"#FBr", "", When("fine_flow", ReadValue(delivered, "%04ld", fine))},
        {"#FCr", "", dollar::HashRead("calib", "%ld")},
        {"#HNr", "", dollar::HashRead("revolutions", "%ld")},
        {"#HDr", "", dollar::HashRead("device_s", "%ld")},
        {"#HMr", "", dollar::HashRead("motor_s", "%ld")},
        {"#SCr", "",
         [](DollarCall& c) {
             const long flags = ((c.Int("inputs") & 3) << 2) | (c.Int("flag_bits") & 3);
             return dollar::HashReply(c, DollarFormat("%lX%lX%lX%lX", Shown(c) & 15, c.Int("mode") & 15,
                                                      c.Int("error") & 15, flags));
         }},
        {"#STw", "x", WriteState},
        {"#MSw", "d",
         [](DollarCall& c) -> DollarReply {
             if (c.arg() != "0" && c.arg() != "1") return Refused(c);
             c.Set("mode", c.arg() == "1");
             return dollar::HashReply(c, c.arg());
         }},
        {"#TGw", "*",
         [](DollarCall& c) {
             c.Set("beeps", c.Get("beeps") + 1);
             return dollar::HashReply(c, c.arg());
         }},
    };
    if (sensor) {
        const double step = s.pressureStep;
        m.commands.push_back({"#PSr", "", ReadValue([](const DollarCall& c) { return Stored(c, "pressure_limit"); }, "%03ld", step)});
        m.commands.push_back({"#PSw", "*", SetValue("pressure_limit", 3, step, s.maxPressure)});
        m.commands.push_back({"#PAr", "", ReadValue(pressure, "%03ld", step)});
        m.commands.push_back({"#PXr", "", When("fine_pressure", ReadValue(pressure, "%04ld", 0.01))});
        m.commands.push_back({"#USr", "", dollar::HashRead("unit", "%ld")});
    }
    if (s.volume) {
        m.commands.push_back({"#CSr", "", ReadValue([](const DollarCall& c) { return Stored(c, "volume_set"); }, "%03ld", 0.01)});
        m.commands.push_back({"#CSw", "*", SetValue("volume_set", 3, 0.01, 9.99)});
        m.commands.push_back({"#CAr", "", ReadValue([](const DollarCall& c) { return Stored(c, "volume"); }, "%03ld", 0.01)});
    }
    const bool volume = s.volume;
    m.tick = [sensor, volume](DollarCall& c) {
        const double dt = c.Elapsed();
        c.Set("device_s", c.Get("device_s") + dt / 1000);
        if (c.Int("error") != 0) c.Set("state", 0);
        const double flow = Delivered(c);
        c.Set("pressure", sensor ? flow * c.Get("resistance") : 0);
        if (flow <= 0) return;
        const double ml = flow * dt / 60000;
        c.Set("motor_s", c.Get("motor_s") + dt / 1000);
        if (c.Get("ml_per_rev") > 0) c.Set("revolutions", c.Get("revolutions") + ml / c.Get("ml_per_rev"));
        if (sensor && c.Int("mode") == 0 && c.Get("pressure") > c.Get("pressure_limit") + 1e-9) {
            c.Set("error", 2);
            c.Set("state", 0);
            c.Set("pressure", 0);
            return;
        }
        if (volume) {
            c.Set("volume", c.Get("volume") + ml / 1000);
            if (c.Get("volume_set") > 0 && c.Get("volume") >= c.Get("volume_set")) c.Set("state", 0);
        }
    };
    return m;
}

}  // namespace hash

DollarModel PeloModel(int index) {
    // name, id, max flow, FS, FF, FA steps, pressure step and maximum, volume, fine flow at power-on
    static const hash::PumpSpec specs[] = {
        {"PELO-250", "PELO250", 250, 1, 0.1, 1, 0.01, 6.89, true, false},
        {"PELO-300", "PELO300", 300, 1, 0.1, 1, 0.01, 6.89, true, false},
        {"PELO-S050", "PELOS050", 50, 1, 0.1, 1, 0.1, 30.0, false, true},
        {"PELO-S100", "PELOS100", 100, 1, 0.1, 1, 0.1, 15.0, false, true},
        {"PELO-S300", "PELOS300", 300, 1, 0.1, 1, 0.1, 7.0, false, true},
        {"PELO-400", "PELO400", 400, 1, 0.1, 1, 0.01, 5.0, true, false},
        {"PELO-S010", "PELOS010", 10, 0.1, 0.1, 0.1, 0.1, 40.0, false, false},
        {"PELO-S200", "PELOS200", 200, 1, 0.1, 1, 0.1, 10.0, false, true},
        {"PELO-B100", "PELOB100", 100, 1, 0.1, 1, 0, 0, false, true},
        {"PELO-B300", "PELOB300", 300, 1, 0.1, 1, 0, 0, false, true},
    };
    return hash::PumpCore(specs[std::clamp(index, 0, 9)]);
}

}  // namespace vsim
