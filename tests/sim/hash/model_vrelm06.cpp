// The VRELM06 filter detectors on the "#" line, 8N1, LF: VRELM06DUAL (two
// wavelengths, channels A and B; 19200 baud), VRELM06SINGLE (one; 19200,
// the unit may be set to 38400 with SetLine) and the lamp tester
// VRELM06LAMPTEST (intensity and lamp voltage; 38400).
//
// Commands and answers (without the LF):
//   "#DTr"          "DTr" + VRELM06DUAL / VRELM06SINGLE / VRELM06LAMPTEST
//                   (text model_text instead when set: a wrong model)
//   "#HWr" "#SWr" "#SNr"   texts hardware, firmware ("202", "121", "110"),
//                   serial
//   "#ABr"          DUAL: "ABr" + "A" + 8 characters (0.01 mAU, "%08ld") +
//                   flag + "B" + 8 + flag; SINGLE: "ABr" + 8 + flag. The
//                   flag is '1' for a value beyond 8 characters, while the
//                   lamp is not lit, or while ovf_a / ovf_b is set, else '0'
//   "#ITr"          DUAL: "ITr" + "A" + 6 characters (0.01 %) + flag + "B" +
//                   6 + flag; SINGLE, LAMPTEST: "ITr" + 6 + flag (ovf_int_a,
//                   ovf_int_b force the flag); 0 while the lamp is not lit
//   "#LUr"          LAMPTEST: "LUr" + 6 characters (0.01) + flag (ovf_lu)
//   "#WFr"          DUAL: "WFrA" + 3 digits + "B" + 3 digits (nm); SINGLE:
//                   "WFr" + 3 digits
//   "#LPr"          "LPrT" once the lamp is lit, else "LPrF"
//   "#LPwT" "#LPwF" the lamp on (it warms up for lamp_warmup_ms, state 1,
//                   then is lit; a negative time: it never lights) or off;
//                   "LPwT" / "LPwF"
//   "#SOr", "#SOwT" "#SOwF"   sound: "SOrT"/"SOrF", "SOwT"/"SOwF"
//   "#DLr", "#DLw" + digit 0..3   drift limiter; "DLr0", "DLw2"
//   "#TCr", "#TCw" + digit 0..3   filter; DUAL with a firmware number above
//                   201, SINGLE 112 or more; older firmware answers "???"
//   "#ALr", "#ALw" + T/F   SINGLE, firmware 121 or more: auto lamp start
//   "#LLr"          "LLrL" + lamps as two hex digits + "H" + life time in
//                   0.01 h ("%06ld"): "LLrL01H012345"
//   "#STr"          "STr" + 8 hex digits: state << 24 | error (error code,
//                   bits 0-23). State: cal when set (6, 7, 8), 0 idle (lamp
//                   off), 1 lamp warming, 3 autozero (autozero_ms after
//                   "#ZRw"), 4 TEST mode, 2 ABS mode
//   "#MDw" + digit  DUAL, SINGLE: 1 ABS mode, 2 TEST mode; "MDw" + digit
//   "#ZRw"          DUAL, SINGLE: autozero, "ZRw"; the readings from now on
//                   are taken against the absorbance now; "ZRwERR" while
//                   the lamp is not lit
//   "#SGw" + digits a beep, "SGw" + the digits
//   "#ABs" "#ABu" "#ITs" "#ITu"   subscribe to / unsubscribe from the
//                   absorbance or intensity data, echoed ("ABu"); while
//                   subscribed (sub_ab, sub_it) the unit sends, unasked
//                   every sub_period_ms, "ABs" or "ITs" followed by the
//                   data of its "#ABr" / "#ITr" answer
// Anything else: "???".
//
// DUNOK02, the maker's diode-array test unit, is this unit at 38400 that
// answers "#DTr" with "DTrVRELM06DAD" (firmware "150") and has, beside the
// lamp, "#STr", "#LLr", "#ZRw", "#SGw", "#HWr" "#SWr" "#SNr" and the
// subscription commands: "#MFwT" / "#MFwF" factory mode (factory), "#GMw"
// "#GAw" minimum / automatic gain (gain_auto), "#EMw" "#EAw" exposure
// (exposure_auto), "#DLwT" / "#DLwF" the filter (filter), each echoed, and
// "#SPr" the transmission scan (while the lamp is lit, else "SPrERR"):
// "SPrX" + 3 hex digits (scan_first) + "Y" + 3 hex digits (scan_last) + "Z" +
// 1 hex digit (scan_width) + ":" + one value of scan_width hex digits per
// point (a peak of scan_max at scan_peak over a tenth of it) + ":" + six hex
// digits of the sum of the data characters + the text scan_tail (eight
// characters, "T0000000"; the station needs the reply 8 characters longer
// than its fields). scan_bad_sums n spoils the next n sums; scans counts.
//
// State: lamp (0 off, 1 warming, 2 lit), lamp_since, lamp_warmup_ms,
// life_hours and life_ms (the lamp's hours, counted while it burns), lamps,
// sound, drift, filter, auto_lamp, mode, cal, error, autozero_until,
// autozero_ms, abs_a, abs_b (mAU, what the cell absorbs), zero_a, zero_b
// (set by autozero), int_a, int_b (%, while lit), lamp_voltage, wl_a,
// wl_b, ovf_a, ovf_b, ovf_int_a, ovf_int_b, ovf_lu, beeps, autozeros,
// sub_ab, sub_it, sub_period_ms, next_sub.
// Texts: model_text, hardware, firmware, serial.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/hash/hash_models.h"
#include "sim/hash/stream_parts.h"

namespace vsim {

namespace {

enum class Kind { Dual, Single, LampTest, Dad };

bool Lit(const DollarCall& c) { return c.Int("lamp") == 2; }

// A value in `width` characters of 0.01 and its flag character.
std::string Field(double value, int width, bool flagged) {
    const long high = width == 8 ? 99999999L : 999999L;  // all digits
    const long low = -(high / 10);                       // the sign takes one
    long v = std::lround(value * 100);
    const bool over = v > high || v < low;
    if (over) v = v > 0 ? high : low;
    return DollarFormat("%0*ld%c", width, v, over || flagged ? '1' : '0');
}

std::string Absorbance(const DollarCall& c, Kind kind) {
    const bool lit = Lit(c);
    auto one = [&](const char* value, const char* zero, const char* ovf) {
        return Field(lit ? c.Get(value) - c.Get(zero) : 0, 8, !lit || c.Int(ovf) != 0);
    };
    if (kind == Kind::Dual) return Cat("A", one("abs_a", "zero_a", "ovf_a"), "B", one("abs_b", "zero_b", "ovf_b"));
    return one("abs_a", "zero_a", "ovf_a");
}

std::string Intensity(const DollarCall& c, Kind kind) {
    auto one = [&](const char* value, const char* ovf) {
        return Field(Lit(c) ? c.Get(value) : 0, 6, c.Int(ovf) != 0);
    };
    if (kind == Kind::Dual) return Cat("A", one("int_a", "ovf_int_a"), "B", one("int_b", "ovf_int_b"));
    return one("int_a", "ovf_int_a");
}

long State(const DollarCall& c) {
    if (c.Int("cal") != 0) return c.Int("cal");
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 1;
    if (c.Now() < c.Get("autozero_until")) return 3;
    return c.Int("mode") == 2 ? 4 : 2;
}

// A command that firmware below `minimum` does not know.
DollarHandler Gated(long minimum, DollarHandler handle) {
    return [=](DollarCall& c) -> DollarReply {
        return hash::FirmwareNumber(c.Text("firmware")) >= minimum ? handle(c) : std::string("???");
    };
}

DollarHandler Switch(const char* name) {
    return [name](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return hash::Refused(c);
        c.Set(name, c.arg() == "T");
        return dollar::HashReply(c, c.arg());
    };
}

DollarHandler ReadSwitch(const char* name) {
    return [name](DollarCall& c) { return dollar::HashReply(c, c.Int(name) ? "T" : "F"); };
}

DollarHandler Digit(const char* name, long max) {
    return [=](DollarCall& c) -> DollarReply {
        const long v = c.arg()[0] - '0';
        if (v > max) return hash::Refused(c);
        c.Set(name, v);
        return dollar::HashReply(c, c.arg());
    };
}

// The transmission scan of the diode-array unit: points first..last, each
// `width` hex digits, a peak of scan_max at scan_peak over a floor, the
// sum of the data characters, then scan_tail.
DollarReply Scan(DollarCall& c) {
    if (!Lit(c)) return hash::Refused(c);
    const long first = c.Int("scan_first"), last = c.Int("scan_last");
    const int width = int(std::clamp(c.Int("scan_width"), 1L, 15L));
    const double top = std::pow(16.0, width) - 1;
    std::string data;
    for (long i = first; i <= last; ++i) {
        const double d = (i - c.Get("scan_peak")) / 30.0;
        const double v = std::clamp(c.Get("scan_max") * (0.1 + 0.9 * std::exp(-d * d)), 0.0, top);
        data += DollarFormat("%0*lX", width, std::lround(v));
    }
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    if (hash::TakeOne(c, "scan_bad_sums")) ++sum;
    c.Set("scans", c.Get("scans") + 1);
    return dollar::HashReply(c, DollarFormat("X%03lXY%03lXZ%X:", first & 0xFFF, last & 0xFFF, width) + data +
                                     DollarFormat(":%06X", sum & 0xFFFFFF) + c.Text("scan_tail"));
}

DollarModel Vrelm(Kind kind) {
    static const char* const names[] = {"VRELM06DUAL", "VRELM06SINGLE", "VRELM06LAMPTEST", "VRELM06DAD"};
    static const char* const firmware[] = {"202", "121", "110", "150"};
    const char* name = names[int(kind)];
    DollarModel m = hash::Line(name, kind == Kind::LampTest || kind == Kind::Dad ? 38400 : 19200);
    m.values = {
        {"lamp", 0},        {"lamp_since", 0},   {"lamp_warmup_ms", 2000}, {"life_hours", 123},
        {"life_ms", 0},     {"lamps", 1},        {"sound", 1},             {"drift", 0},
        {"filter", 0},      {"auto_lamp", 0},    {"mode", 1},              {"cal", 0},
        {"error", 0},       {"autozero_until", 0}, {"autozero_ms", 500},   {"abs_a", 0},
        {"abs_b", 0},       {"zero_a", 0},       {"zero_b", 0},            {"int_a", 85},
        {"int_b", 78.5},    {"lamp_voltage", 95}, {"wl_a", 254},           {"wl_b", 280},
        {"ovf_a", 0},       {"ovf_b", 0},        {"ovf_int_a", 0},         {"ovf_int_b", 0},
        {"ovf_lu", 0},      {"beeps", 0},        {"autozeros", 0},         {"sub_ab", 0},
        {"sub_it", 0},      {"sub_period_ms", 200}, {"next_sub", 0},    {"factory", 0},
        {"gain_auto", 1},   {"exposure_auto", 1}, {"scans", 0},             {"scan_first", 0},
        {"scan_last", 255}, {"scan_width", 4},   {"scan_peak", 128},       {"scan_max", 50000},
        {"scan_bad_sums", 0},
    };
    m.texts = {{"model_text", ""}, {"hardware", "1"}, {"firmware", firmware[int(kind)]}, {"serial", "6012345"},
               {"scan_tail", "T0000000"}};
    const std::string id = name;
    m.commands = {
        {"#DTr", "",
         [id](DollarCall& c) { return dollar::HashReply(c, c.Text("model_text").empty() ? id : c.Text("model_text")); }},
        hash::TextQuery("#HWr", "hardware"),
        hash::TextQuery("#SWr", "firmware"),
        hash::TextQuery("#SNr", "serial"),
        {"#ITr", "", [kind](DollarCall& c) { return dollar::HashReply(c, Intensity(c, kind)); }},
        {"#LPr", "", [](DollarCall& c) { return dollar::HashReply(c, Lit(c) ? "T" : "F"); }},
        {"#LPw", "A", hash::LampSwitch()},
        {"#SOr", "", ReadSwitch("sound")},
        {"#SOw", "A", Switch("sound")},
        {"#LLr", "",
         [](DollarCall& c) {
             const long hundredths = c.Int("life_hours") * 100 + long(c.Get("life_ms") / 36000.0);
             return dollar::HashReply(c, DollarFormat("L%02lXH%06ld", c.Int("lamps") & 0xFF, hundredths));
         }},
        {"#STr", "",
         [](DollarCall& c) {
             return dollar::HashReply(c, DollarFormat("%08lX", (State(c) << 24) | (c.Int("error") & 0xFFFFFF)));
         }},
        {"#SGw", "d*",
         [](DollarCall& c) {
             c.Set("beeps", c.Get("beeps") + 1);
             return dollar::HashReply(c, c.arg());
         }},
    };
    for (const char* head : {"#ABs", "#ABu", "#ITs", "#ITu"}) {
        const std::string flag = std::string(head)[1] == 'A' ? "sub_ab" : "sub_it";
        const bool on = std::string(head)[3] == 's';
        m.commands.push_back({head, "", [flag, on](DollarCall& c) {
                                  c.Set(flag, on);
                                  return dollar::HashReply(c, "");
                              }});
    }
    if (kind == Kind::Dad) {
        m.commands.push_back({"#MFw", "A", Switch("factory")});
        for (const char* head : {"#GMw", "#GAw", "#EMw", "#EAw"}) {
            const std::string flag = head[1] == 'G' ? "gain_auto" : "exposure_auto";
            const bool automatic = head[2] == 'A';
            m.commands.push_back({head, "", [flag, automatic](DollarCall& c) {
                                      c.Set(flag, automatic);
                                      return dollar::HashReply(c, "");
                                  }});
        }
        m.commands.push_back({"#DLw", "A", Switch("filter")});
        m.commands.push_back({"#ZRw", "", [](DollarCall& c) -> DollarReply {
                                  if (!Lit(c)) return hash::Refused(c);
                                  c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
                                  c.Set("autozeros", c.Get("autozeros") + 1);
                                  return dollar::HashReply(c, "");
                              }});
        m.commands.push_back({"#SPr", "", Scan});
    } else if (kind == Kind::LampTest) {
        m.commands.push_back({"#LUr", "", [](DollarCall& c) {
                                  return dollar::HashReply(c, Field(Lit(c) ? c.Get("lamp_voltage") : 0, 6,
                                                                    c.Int("ovf_lu") != 0));
                              }});
    } else {
        const bool dual = kind == Kind::Dual;
        m.commands.push_back({"#ABr", "", [kind](DollarCall& c) { return dollar::HashReply(c, Absorbance(c, kind)); }});
        m.commands.push_back({"#WFr", "", [dual](DollarCall& c) {
                                  return dollar::HashReply(c, dual ? DollarFormat("A%03ldB%03ld", c.Int("wl_a"), c.Int("wl_b"))
                                                                   : DollarFormat("%03ld", c.Int("wl_a")));
                              }});
        m.commands.push_back({"#DLr", "", dollar::HashRead("drift", "%ld")});
        m.commands.push_back({"#DLw", "d", Digit("drift", 3)});
        const long filterGate = dual ? 202 : 112;
        m.commands.push_back({"#TCr", "", Gated(filterGate, dollar::HashRead("filter", "%ld"))});
        m.commands.push_back({"#TCw", "d", Gated(filterGate, Digit("filter", 3))});
        m.commands.push_back({"#MDw", "d", [](DollarCall& c) -> DollarReply {
                                  if (c.arg() != "1" && c.arg() != "2") return hash::Refused(c);
                                  c.Set("mode", c.arg()[0] - '0');
                                  return dollar::HashReply(c, c.arg());
                              }});
        m.commands.push_back({"#ZRw", "", [](DollarCall& c) -> DollarReply {
                                  if (!Lit(c)) return hash::Refused(c);
                                  c.Set("zero_a", c.Get("abs_a"));
                                  c.Set("zero_b", c.Get("abs_b"));
                                  c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
                                  c.Set("autozeros", c.Get("autozeros") + 1);
                                  return dollar::HashReply(c, "");
                              }});
        if (!dual) {
            m.commands.push_back({"#ALr", "", Gated(121, ReadSwitch("auto_lamp"))});
            m.commands.push_back({"#ALw", "A", Gated(121, Switch("auto_lamp"))});
        }
    }
    m.talksUnasked = true;
    m.tick = [kind](DollarCall& c) {
        dollar::LampTick(c);
        if (c.Int("sub_ab") == 0 && c.Int("sub_it") == 0) {
            c.Set("next_sub", c.Now());
            return;
        }
        const double period = std::max(1.0, c.Get("sub_period_ms"));
        if (hash::Behind(c, c.Get("next_sub"), period)) c.Set("next_sub", c.Now());
        for (; c.Get("next_sub") <= c.Now(); c.Set("next_sub", c.Get("next_sub") + period)) {
            if (c.Int("sub_ab") && kind != Kind::LampTest) c.Send("ABs" + Absorbance(c, kind) + "\n");
            if (c.Int("sub_it")) c.Send("ITs" + Intensity(c, kind) + "\n");
        }
    };
    return m;
}

}  // namespace

DollarModel Vrelm06DualModel() { return Vrelm(Kind::Dual); }
DollarModel Vrelm06SingleModel() { return Vrelm(Kind::Single); }
DollarModel Vrelm06LampTestModel() { return Vrelm(Kind::LampTest); }
DollarModel Dunok02Model() {
    DollarModel m = Vrelm(Kind::Dad);
    m.name = "DUNOK02";
    return m;
}

}  // namespace vsim
