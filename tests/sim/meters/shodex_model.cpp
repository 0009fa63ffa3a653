/*
 * Plays a differential refractive-index detector with two-letter commands. Query handlers format
 * named values into replies. Set commands are built by Setter, which checks for remote control,
 * lets a small function test and store the argument, and answers NAK on refusal. The unit starts
 * under keyboard control, so "IR,1" has to come before the other set commands and the autozero.
 * The tick handler lets the cell temperature follow its setting when temp_tau_ms is positive.
 */
#include "sim/meters/shodex_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

const std::string kNak = "\x15";

// Sets ok only when the whole text was a number, so "1G" and an empty argument fail. Callers must
// test ok before they use the value.
long Hex(const std::string& s, bool* ok) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 16);
    *ok = !s.empty() && end && *end == '\0';
    return v;
}

long Dec(const std::string& s, bool* ok) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    *ok = !s.empty() && end && *end == '\0';
    return v;
}

// A set command "XX," + argument: `apply` takes the argument text and
// says whether the unit accepts it; a refused one, or any but "IR" under
// keyboard control, is answered with NAK.
DollarCommand Setter(const char* head, std::function<bool(DollarCall&, const std::string&)> apply) {
    // IR is exempt from the remote check; without that the unit could never be brought under
    // remote control.
    const bool control = std::string(head) == "IR,";
    return {head, "*", [apply, control](DollarCall& c) -> DollarReply {
                // The remote check comes first, so apply does not run under keyboard control. An
                // apply function must leave the state alone when it returns false, since nothing
                // here undoes a change.
                if ((!control && c.Int("remote") == 0) || !apply(c, c.arg())) {
                    c.Set("refused", c.Get("refused") + 1);
                    return kNak;
                }
                return std::nullopt;
            }};
}

// Both limits are allowed values, and the number is stored as sent. Settings kept as an index one
// below the sent number do their own check instead.
bool Range(DollarCall& c, const char* name, long v, bool ok, long lo, long hi) {
    if (!ok || v < lo || v > hi) return false;
    c.Set(name, double(v));
    return true;
}

double Scale(const DollarCall& c) {
    const double s = c.Int("int_range") == 1 ? 512 : 128;
    return c.Int("model") == 1 ? 10 * s : s;
}

}  // namespace

DollarModel ShodexRiModel() {
    DollarModel m;
    m.name = "SHODEX-RI10X";
    m.line.baud = 9600;
    m.line.stopBits = 2;
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    m.replyEnd = '\x1A';
    m.unknown = kNak;
    m.values = {
        {"model", 0},       {"riu", 0},           {"zero", 0},        {"temp_set", 30},
        {"temp_actual", 30}, {"temp_tau_ms", 0},  {"int_range", 1},   {"rec_range", 11},
        {"polarity", 0},    {"purge", 0},         {"response", 3},    {"sampling", 1},
        {"offset", 0},      {"remote", 0},        {"errors", 0},      {"const_a", 262128},
        {"const_b", 178960}, {"autozeros", 0},    {"refused", 0},
    };
    m.texts = {{"firmware", "V2.10"}};
    m.commands = {
        {"DC", "", [](DollarCall& c) -> DollarReply {
             const double riu = c.Get("riu") - c.Get("zero");
             // With the default constants, model 0 and int_range 1, a difference of 512 gives
             // 262128 + 178960 = 441088, sent as "DC,6BB00"; a difference of 0 gives "DC,3FFF0".
             const long count = std::lround(c.Get("const_a") + riu * c.Get("const_b") / Scale(c));
             // A strongly negative signal stops at 0, because %lX would print a negative count as
             // a huge number.
             return DollarFormat("DC,%lX", std::max(0L, count));
         }},
        {"CT", "", [](DollarCall& c) -> DollarReply {
             return DollarFormat("CT,%ld,%ld", c.Int("temp_set"), std::lround(c.Get("temp_actual")));
         }},
        {"CB", "", [](DollarCall& c) -> DollarReply { return DollarFormat("CB,%ld", c.Int("offset")); }},
        {"CP", "", [](DollarCall& c) -> DollarReply {
             // The recorder range and response are stored from 0 and sent from 1, so the defaults
             // read "CP,01,0C,+,0,04,01".
             return DollarFormat("CP,%02lX,%02lX,%c,%ld,%02ld,%02ld", c.Int("int_range"), c.Int("rec_range") + 1,
                                 c.Int("polarity") ? '-' : '+', c.Int("purge"), c.Int("response") + 1,
                                 c.Int("sampling"));
         }},
        {"ER", "", [](DollarCall& c) -> DollarReply {
             // Bit 7 comes from remote alone; the same bit in errors is masked out. With errors 1
             // the word is 000081 under remote control and 000001 otherwise.
             const long word = (c.Int("errors") & ~0x80L) | (c.Int("remote") ? 0x80 : 0);
             return DollarFormat("ER,%06lX", word);
         }},
        {"DM", "", [](DollarCall& c) -> DollarReply {
             return DollarFormat("DM,%05lX,0,%05lX", c.Int("const_a"), c.Int("const_b"));
         }},
        {"CV", "", [](DollarCall& c) -> DollarReply {
             // The clamp keeps the index inside "124", so a model number above 2 reads as RI-104
             // and one below 0 as RI-101.
             return "CV,RI-10" + std::string(1, "124"[std::clamp(c.Int("model"), 0L, 2L)]) + ",SHODEX,01,02,03,04," +
                    c.Text("firmware") + "\r";
         }},
        Setter("TS,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Dec(a, &ok);
            // 0 switches the heating off and is the one value allowed below 30; 29 and 51 are
            // refused.
            if (!ok || !(v == 0 || (v >= 30 && v <= 50))) return false;
            c.Set("temp_set", double(v));
            // The 25.0 for heating off also stands in the tick handler; keep the two alike, or the
            // end temperature would depend on temp_tau_ms.
            if (c.Get("temp_tau_ms") <= 0) c.Set("temp_actual", v == 0 ? 25.0 : double(v));
            return true;
        }),
        Setter("IG,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Hex(a, &ok);
            return Range(c, "int_range", v, ok, 0, 1);
        }),
        Setter("RG,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Hex(a, &ok);
            if (!ok || v < 1 || v > 12) return false;
            // The argument is hexadecimal: "c" is 12 and is stored as index 11.
            c.Set("rec_range", double(v - 1));
            return true;
        }),
        Setter("PL,", [](DollarCall& c, const std::string& a) {
            if (a != "+" && a != "-") return false;
            c.Set("polarity", a == "-" ? 1 : 0);
            return true;
        }),
        Setter("SV,", [](DollarCall& c, const std::string& a) {
            if (a != "0" && a != "1") return false;
            c.Set("purge", a == "1" ? 1 : 0);
            return true;
        }),
        Setter("RP,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Dec(a, &ok);
            if (!ok || v < 1 || v > 8) return false;
            c.Set("response", double(v - 1));
            return true;
        }),
        Setter("SS,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Dec(a, &ok);
            return Range(c, "sampling", v, ok, 1, 20);
        }),
        Setter("BL,", [](DollarCall& c, const std::string& a) {
            bool ok;
            const long v = Dec(a, &ok);
            return Range(c, "offset", v, ok, 0, 50);
        }),
        Setter("IR,", [](DollarCall& c, const std::string& a) {
            if (a != "0" && a != "1") return false;
            c.Set("remote", a == "1" ? 1 : 0);
            return true;
        }),
        {"AZ", "", [](DollarCall& c) -> DollarReply {
             // This entry does not go through Setter, so it repeats the remote check and the count
             // of refusals.
             if (c.Int("remote") == 0) {
                 c.Set("refused", c.Get("refused") + 1);
                 return kNak;
             }
             // DC subtracts this zero, so the count returns to const_a until riu changes.
             c.Set("zero", c.Get("riu"));
             c.Set("autozeros", c.Get("autozeros") + 1);
             return std::nullopt;
         }},
    };
    m.tick = [](DollarCall& c) {
        const double tau = c.Get("temp_tau_ms");
        if (tau <= 0) return;
        const double target = c.Int("temp_set") == 0 ? 25.0 : c.Get("temp_set");
        // The share of the gap closed in the elapsed time: about 63 % after one tau, so from 30
        // towards 40 the cell reaches about 36.3.
        const double k = 1.0 - std::exp(-c.Elapsed() / tau);
        c.Set("temp_actual", c.Get("temp_actual") + (target - c.Get("temp_actual")) * k);
    };
    return m;
}

}  // namespace vsim::meters
