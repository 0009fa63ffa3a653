// SKP5050 and SKP5100, the gradient pumps: 9600 8N1 ("$" lines with CR),
// one status line ("$M") for everything, one step command ("$J") for every
// setting, "$O" toggling on-line/off-line, "$D" for the display, and the
// front-panel keys as single bytes "0".."9", "A".."F" between command lines.
// Acknowledgements repeat the command's letter ("$J$Y", "$O$N", "$U$Y").
// The VIRKA gradient pump is built on the same core (model_virka.cpp).
//
// Front-panel keys: "7" Purge, "8" Pump, "9" Stop, "0" Func, "4" Edit and
// "5" Prog open their menus (shown on the display's second line), "A" ESC
// and "F" Enter close them; in the Edit menu "B" Up and "C" Down move the
// flow by one step; Enter in the Prog menu starts the program (Prog.
// starting, then Prog. running) and "6" Pause pauses and resumes it.
//
// State:
//   type             the pump's variant, a row of the flow-step table:
//                    SKP5050 0: 0.1 ml/min steps up to 50.0, limits to 28.0 MPa;
//                    1: 0.01 up to 9.99, 39.5/40.0 MPa; 2: 0.1 up to 100.0, 14.9/15.0.
//                    SKP5100 0: 0.01 up to 9.99, 39.5/40.0; 1: 0.1 up to 50.0,
//                    28.0; 2: as the SKP5050's 2
//   online           1 on-line (serial control), 0 off-line (keypad); off-line
//                    at power-up; the status line's code is status + 50 on-line
//   status           0 Standby, 1 Purge mode, 2 Starting..., 3 Ready, 4 Running,
//                    5 Prog. starting, 6 Prog. ready, 7 Prog. running,
//                    8 Prog. paused, 9 Error, 10 Prog. stopped
//   start_since, start_ms   the Pump key gives "Starting..." for start_ms, then "Running"
//   comp             compensation 0/1;  flow  in flow steps of the variant
//   low, high        pressure limits in 0.1 MPa
//   a, b, c          composition in %
//   pressure         0.1 MPa; flow x resistance while delivering (status
//                    3, 4, 6, 7, 8), purge_pressure while purging, else 0;
//                    a limit passed while delivering gives status 9
//   resistance       0.1 MPa per ml/min; negative: pressure is left alone
//   valve            0..2, the valve of the last purge
//   menu             0 none, 1 Func, 2 Edit, 3 Prog
// Texts: id (the "$V" reply; empty: "$V" + the model number, "." + variant,
// " V" + firmware), variant, firmware, last_key, display (the 80 display
// characters; empty: made from the state).
// Off-line, "$J" and "$UV" are refused; the keys work in both modes.
#include <algorithm>
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

struct SkpRow {
    double step;   // ml/min per flow step
    long flowMax;  // flow steps
    long lowMax;   // 0.1 MPa
    long highMax;  // 0.1 MPa
};

constexpr SkpRow kCoarse50{0.1, 500, 280, 280};
constexpr SkpRow kFine10{0.01, 999, 395, 400};
constexpr SkpRow kCoarse100{0.1, 1000, 149, 150};

const char* const kStatusTexts[] = {"Standby",        "Purge mode",  "Starting...",   "Ready",
                                    "Running",        "Prog. starting", "Prog. ready", "Prog. running",
                                    "Prog. paused",   "Error",       "Prog. stopped"};

bool Delivering(long status) { return status == 3 || status == 4 || status == 6 || status == 7 || status == 8; }

DollarReply Ack(char letter, bool ok) { return std::string("$") + letter + (ok ? "$Y" : "$N"); }

// Reads `digits` decimal digits (lo..hi of them) at text[at]; false when
// they are not there.
bool Digits(const std::string& text, size_t& at, size_t lo, size_t hi, long& value) {
    size_t n = 0;
    while (at + n < text.size() && n < hi && text[at + n] >= '0' && text[at + n] <= '9') ++n;
    if (n < lo) return false;
    value = std::strtol(text.substr(at, n).c_str(), nullptr, 10);
    at += n;
    return true;
}

bool Literal(const std::string& text, size_t& at, const char* word) {
    const std::string w(word);
    if (text.compare(at, w.size(), w) != 0) return false;
    at += w.size();
    return true;
}

struct Step {
    long flow, comp, low, high, b, c;
};

// "F" flow, "C" 0/1, "MIN" low, "MAX" high, "VB" b, "VC" c, nothing else.
bool ParseStep(const std::string& text, Step& s) {
    size_t at = 0;
    return Literal(text, at, "F") && Digits(text, at, 3, 4, s.flow) && Literal(text, at, "C") &&
           Digits(text, at, 1, 1, s.comp) && s.comp <= 1 && Literal(text, at, "MIN") &&
           Digits(text, at, 3, 4, s.low) && Literal(text, at, "MAX") && Digits(text, at, 3, 4, s.high) &&
           Literal(text, at, "VB") && Digits(text, at, 3, 3, s.b) && Literal(text, at, "VC") &&
           Digits(text, at, 3, 3, s.c) && at == text.size();
}

std::string Fit(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

DollarModel GradientPump(const char* name, std::function<std::string(const DollarCall&)> ident,
                         const char* variant, const char* firmware, std::vector<SkpRow> rows, size_t fallbackRow,
                         double flowSteps, double high) {
    auto rowOf = [rows, fallbackRow](const DollarCall& c) -> const SkpRow& {
        const long t = c.Int("type");
        return rows[t >= 0 && size_t(t) < rows.size() ? size_t(t) : fallbackRow];
    };
    DollarModel m;
    m.name = name;
    m.line.baud = 9600;
    m.keyCodes = "0123456789ABCDEF";
    m.values = {
        {"type", 0},     {"online", 0},    {"status", 0},     {"start_since", 0},      {"start_ms", 0},
        {"comp", 1},     {"flow", flowSteps}, {"low", 0},     {"high", high},          {"a", 100},
        {"b", 0},        {"c", 0},         {"pressure", 0},   {"resistance", 10},      {"purge_pressure", 5},
        {"valve", 0},    {"menu", 0},
    };
    m.texts = {{"id", ""}, {"variant", variant}, {"firmware", firmware}, {"last_key", ""}, {"display", ""}};
    const std::string model = name;
    m.commands = {
        {"$V", "",
         [ident](DollarCall& c) -> DollarReply {
             if (!c.Text("id").empty()) return c.Text("id");
             return ident(c);
         }},
        {"$M", "",
         [](DollarCall& c) -> DollarReply {
             const long code = c.Int("status") + (c.Int("online") ? 50 : 0);
             return DollarFormat("$M%02ld C=%ld F%04ld P%04ld MIN%04ld MAX%04ld A%04ld B%04ld C%04ld", code,
                                 c.Int("comp"), c.Int("flow"), c.Int("pressure"), c.Int("low"), c.Int("high"),
                                 c.Int("a"), c.Int("b"), c.Int("c"));
         }},
        {"$O", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("online", c.Int("online") ? 0 : 1);
             return Ack('O', true);
         }},
        {"$J", "*",
         [rowOf](DollarCall& c) -> DollarReply {
             Step s{};
             const SkpRow& row = rowOf(c);
             const bool ok = c.Int("online") && ParseStep(c.arg(), s) && s.flow <= row.flowMax &&
                             s.low <= row.lowMax && s.high <= row.highMax && s.b <= 100 && s.c <= 100 - s.b;
             if (ok) {
                 c.Set("flow", s.flow);
                 c.Set("comp", s.comp);
                 c.Set("low", s.low);
                 c.Set("high", s.high);
                 c.Set("b", s.b);
                 c.Set("c", s.c);
                 c.Set("a", 100 - s.b - s.c);
             }
             return Ack('J', ok);
         }},
        {"$UV", "A",
         [](DollarCall& c) -> DollarReply {
             const int valve = c.arg()[0] - 'A';
             const bool ok = c.Int("online") && valve <= 2;
             if (ok) {
                 c.Set("valve", valve);
                 c.Set("status", 1);
             }
             return Ack('U', ok);
         }},
        {"$D", "",
         [model, rowOf](DollarCall& c) -> DollarReply {
             if (!c.Text("display").empty()) return "$D" + Fit(c.Text("display"), 80);
             const long status = c.Int("status");
             const std::string top = DollarFormat("%s F=%.2f ml/min P=%.1f MPa", model.c_str(),
                                                  c.Get("flow") * rowOf(c).step, c.Get("pressure") * 0.1);
             std::string bottom = status >= 0 && status <= 10 ? kStatusTexts[status] : "?";
             bottom += c.Int("online") ? " On-Line" : " Off-Line";
             if (!c.Text("last_key").empty()) bottom += " Key " + c.Text("last_key");
             switch (c.Int("menu")) {
             case 1: bottom = "Func"; break;
             case 2: bottom = DollarFormat("Edit F=%.2f ml/min", c.Get("flow") * rowOf(c).step); break;
             case 3: bottom = "Prog P1 Enter=start"; break;
             default: break;
             }
             return "$D" + Fit(top, 40) + Fit(bottom, 40);
         }},
    };
    m.key = [rowOf](DollarCall& c, char key) {
        c.SetText("last_key", std::string(1, key));
        const long status = c.Int("status");
        const long menu = c.Int("menu");
        if (key == '8' && !Delivering(status) && status != 2) {
            c.Set("status", 2);
            c.Set("start_since", c.Now());
        } else if (key == '9') {
            c.Set("status", 0);
        } else if (key == '7') {
            c.Set("status", 1);
        } else if (key == '0' || key == '4' || key == '5') {
            c.Set("menu", key == '0' ? 1 : key == '4' ? 2 : 3);
        } else if (key == 'A') {
            c.Set("menu", 0);
        } else if (key == 'F') {
            if (menu == 3 && !Delivering(status)) {
                c.Set("status", 5);
                c.Set("start_since", c.Now());
            }
            c.Set("menu", 0);
        } else if ((key == 'B' || key == 'C') && menu == 2) {
            const long flow = c.Int("flow") + (key == 'B' ? 1 : -1);
            c.Set("flow", std::max(0L, std::min(rowOf(c).flowMax, flow)));
        } else if (key == '6' && (status == 7 || status == 8)) {
            c.Set("status", status == 7 ? 8 : 7);
        }
    };
    m.tick = [rowOf](DollarCall& c) {
        long status = c.Int("status");
        if (status == 2 && c.Now() - c.Get("start_since") >= c.Get("start_ms")) c.Set("status", status = 4);
        if (status == 5 && c.Now() - c.Get("start_since") >= c.Get("start_ms")) c.Set("status", status = 7);
        if (c.Get("resistance") >= 0) {
            double p = 0;
            if (Delivering(status))
                p = c.Get("flow") * rowOf(c).step * c.Get("resistance");
            else if (status == 1)
                p = c.Get("purge_pressure");
            c.Set("pressure", std::round(p));
        }
        if (!Delivering(status)) return;
        const double p = c.Get("pressure");
        if ((c.Get("high") > 0 && p > c.Get("high")) || (c.Get("low") > 0 && p < c.Get("low"))) {
            c.Set("status", 9);
            if (c.Get("resistance") >= 0) c.Set("pressure", 0);
        }
    };
    return m;
}

}  // namespace

namespace dollar {

DollarModel GradientPumpRows(const char* name, std::function<std::string(const DollarCall&)> ident,
                             const char* variant, const char* firmware, const char* rows, double flowSteps,
                             double high) {
    // Rows by letter: "c" 0.1 ml/min up to 50.0, "f" 0.01 up to 9.99, "h" 0.1 up to 100.0.
    std::vector<SkpRow> table;
    for (const char* r = rows; *r; ++r) table.push_back(*r == 'f' ? kFine10 : *r == 'h' ? kCoarse100 : kCoarse50);
    return GradientPump(name, std::move(ident), variant, firmware, table, 0, flowSteps, high);
}

}  // namespace dollar

namespace {

std::function<std::string(const DollarCall&)> Numbered(const char* number) {
    const std::string n = number;
    return [n](const DollarCall& c) { return "$V" + n + "." + c.Text("variant") + " V" + c.Text("firmware"); };
}

}  // namespace

DollarModel Skp5050Model() {
    return GradientPump("SKP5050", Numbered("5050"), "1", "3.3", {kCoarse50, kFine10, kCoarse100}, 1, 50, 280);
}

DollarModel Skp5100Model() {
    return GradientPump("SKP5100", Numbered("5100"), "0", "3.4", {kFine10, kCoarse50, kCoarse100}, 0, 100, 400);
}

}  // namespace vsim
