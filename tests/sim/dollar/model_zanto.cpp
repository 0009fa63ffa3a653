// ZANTO, the isocratic pump in five models: 9600 8N1, "$" lines with CR.
//
// State:
//   type             the model: 0 "010" (10 ml/min), 1 "050", 2 "100",
//                    3 "005", 4 "250"; it sets the flow step (0.1 ml/min for
//                    2 and 4, else 0.01), the largest flow and limits, and the
//                    model field of the identification text
//   control          0 keyboard, 1 RS232, 2 external; keyboard at power-up
//   running          1 after "$RUN" until "$STOP" or a pressure limit
//   run_since, start_ms   "$?ER" says "$ON" only start_ms after "$RUN"
//   comp             pressure compensation 0/1
//   flow             set flow in flow steps
//   low, high        pressure limits in 0.1 MPa
//   purge            1 while purging
//   pressure         in 0.1 MPa; follows flow x resistance while running,
//                    purge_pressure while purging, else 0
//   resistance       0.1 MPa per ml/min; negative: pressure is left alone
//                    (a test sets it)
//   limit            0 none, 1 low, 2 high, 3 purge limit: the limit that
//                    stopped the pump; "$?P" reports it while the pump stands
//   purge_pressure, purge_limit   0.1 MPa
// Texts: id (the identification reply; empty: made from the prefix, the
// model, firmware and serial), prefix ("$ZANTO"), firmware, serial.
//
// HVR2010_2100 (model_hvr.cpp) is this pump built for another firm: prefix
// "$HVR" and its own models: 0 "010" (0.01 ml/min steps up to 10.00, limits
// 39.9 and 40.0 MPa), 1 "100" (0.1 up to 100.0, 14.9 and 20.0), 2 "050"
// (0.01 up to 50.00, 29.9 and 30.0), 3 "005" (0.01 up to 5.00, 68.9 and 69.0).
// Settings and starts are refused ("$N") unless RS232 has control, and so is
// a value beyond the model's range; "$STOP" is always taken.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Yes;

struct ZantoType {
    const char* code;
    double step;   // ml/min per flow step
    long flowMax;  // in flow steps
    long lowMax;   // 0.1 MPa
    long highMax;  // 0.1 MPa
};

const ZantoType& TypeOf(const DollarCall& c) {
    static const ZantoType types[] = {
        {"010", 0.01, 1000, 399, 400}, {"050", 0.01, 5000, 299, 300}, {"100", 0.1, 1000, 149, 200},
        {"005", 0.01, 500, 689, 690},  {"250", 0.1, 2500, 99, 75},
    };
    static const ZantoType hvr[] = {
        {"010", 0.01, 1000, 399, 400}, {"100", 0.1, 1000, 149, 200}, {"050", 0.01, 5000, 299, 300},
        {"005", 0.01, 500, 689, 690},
    };
    const long t = c.Int("type");
    if (c.Text("prefix") == "$HVR") return hvr[t >= 0 && t <= 3 ? t : 0];
    return types[t >= 0 && t <= 4 ? t : 0];
}

bool Remote(const DollarCall& c) { return c.Int("control") == 1; }

bool Started(const DollarCall& c) {
    return c.Int("running") != 0 && c.Now() - c.Get("run_since") >= c.Get("start_ms");
}

DollarHandler Setting(std::function<bool(DollarCall&)> apply) {
    return [apply](DollarCall& c) -> DollarReply { return Remote(c) && apply(c) ? Yes() : No(); };
}

DollarHandler Control(int source) {
    return [source](DollarCall& c) -> DollarReply {
        c.Set("control", source);
        return Yes();
    };
}

DollarHandler Limit(const char* name, long ZantoType::*max) {
    return Setting([name, max](DollarCall& c) {
        const long v = dollar::Number(c.arg());
        if (v > TypeOf(c).*max) return false;
        c.Set(name, v);
        return true;
    });
}

DollarHandler Compensation(int on) {
    return Setting([on](DollarCall& c) {
        c.Set("comp", on);
        return true;
    });
}

void Stop(DollarCall& c) {
    c.Set("running", 0);
    c.Set("purge", 0);
}

}  // namespace

namespace dollar {

DollarModel IsocraticPump(const char* name, const char* prefix) {
    DollarModel m;
    m.name = name;
    m.line.baud = 9600;
    m.values = {
        {"type", 0},    {"control", 0},  {"running", 0},  {"run_since", 0},      {"start_ms", 0},
        {"comp", 1},    {"flow", 100},   {"low", 0},      {"high", 400},         {"purge", 0},
        {"pressure", 0}, {"resistance", 10}, {"limit", 0}, {"purge_pressure", 5}, {"purge_limit", 50},
    };
    m.texts = {{"id", ""}, {"prefix", prefix}, {"firmware", "2.10"}, {"serial", "20417"}};
    m.commands = {
        {"$?IT", "",
         [](DollarCall& c) -> DollarReply {
             if (!c.Text("id").empty()) return c.Text("id");
             return c.Text("prefix") + "-" + TypeOf(c).code + "-SW" + c.Text("firmware") + "-SN" + c.Text("serial");
         }},
        {"$?ER", "", [](DollarCall& c) { return OnOff(Started(c)); }},
        {"$RUN", "", Setting([](DollarCall& c) {
             if (c.Int("purge") != 0) return false;
             if (c.Int("running") == 0) c.Set("run_since", c.Now());
             c.Set("running", 1);
             c.Set("limit", 0);
             return true;
         })},
        {"$STOP", "",
         [](DollarCall& c) -> DollarReply {
             Stop(c);
             return Yes();
         }},
        {"$?CM", "", [](DollarCall& c) { return OnOff(c.Int("comp") != 0); }},
        {"$CMON", "", Compensation(1)},
        {"$CMOFF", "", Compensation(0)},
        {"$?F", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%04ld", c.Int("flow")); }},
        {"$F", "dddd", Setting([](DollarCall& c) {
             const long v = dollar::Number(c.arg());
             if (v > TypeOf(c).flowMax) return false;
             c.Set("flow", v);
             return true;
         })},
        {"$?PL", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%03ld", c.Int("low")); }},
        {"$?PH", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%03ld", c.Int("high")); }},
        {"$PL", "ddd", Limit("low", &ZantoType::lowMax)},
        {"$PH", "ddd", Limit("high", &ZantoType::highMax)},
        {"$?MP", "", [](DollarCall& c) { return OnOff(c.Int("purge") != 0); }},
        {"$MPUR", "", Setting([](DollarCall& c) {
             if (c.Int("running") != 0) return false;
             c.Set("purge", 1);
             c.Set("limit", 0);
             return true;
         })},
        {"$?SO", "",
         [](DollarCall& c) -> DollarReply {
             static const char* const sources[] = {"$I", "$S", "$E"};
             const long s = c.Int("control");
             return std::string(sources[s >= 0 && s <= 2 ? s : 0]);
         }},
        {"$SOS", "", Control(1)},
        {"$SOKB", "", Control(0)},
        {"$SOEX", "", Control(2)},
        {"$?P", "",
         [](DollarCall& c) -> DollarReply {
             static const char* const codes[] = {"", "$LLO", "$LHI", "$LPU"};
             const long limit = c.Int("limit");
             if (limit >= 1 && limit <= 3 && c.Int("running") == 0 && c.Int("purge") == 0)
                 return std::string(codes[limit]);
             return DollarFormat("$%03ld", c.Int("pressure"));
         }},
    };
    m.tick = [](DollarCall& c) {
        const bool started = Started(c);
        const bool purging = c.Int("purge") != 0;
        if (c.Get("resistance") >= 0) {
            double p = 0;
            if (started)
                p = c.Get("flow") * TypeOf(c).step * c.Get("resistance");
            else if (purging)
                p = c.Get("purge_pressure");
            c.Set("pressure", std::round(p));
        }
        const double p = c.Get("pressure");
        int tripped = 0;
        if (started && c.Get("high") > 0 && p > c.Get("high"))
            tripped = 2;
        else if (started && c.Get("low") > 0 && p < c.Get("low"))
            tripped = 1;
        else if (purging && p > c.Get("purge_limit"))
            tripped = 3;
        if (tripped) {
            Stop(c);
            c.Set("limit", tripped);
            if (c.Get("resistance") >= 0) c.Set("pressure", 0);
        }
    };
    return m;
}

}  // namespace dollar

DollarModel ZantoModel() { return dollar::IsocraticPump("ZANTO", "$ZANTO"); }

}  // namespace vsim
