// SKD3071.x, the fixed-wavelength (254 nm) UV detector: 9600 8N1, "$" lines
// with CR, no remote or keypad control. One data query ("$?D") answers
// whichever quantity the mode selects, tagged by its second character:
// "$A" absorbance in mAU, "$S" sample and "$R" reference in 0.1 %.
//
// State:
//   lamp             0 off, 1 warming up, 2 on; lamp_since, lamp_warmup_ms
//                    (negative: never comes on)
//   mode             1 ABS, 2 SAM, 3 REF ("$?M": "$A", "$S", "$R"; "$N" with
//                    the lamp not on)
//   absorbance       mAU; the reading is absorbance - zero
//   sample, reference   beam intensities in %
//   life_hours, life_ms   lamp hours ("$?T": "$T" and four digits)
//   no_ident         1: a unit that does not answer "$?IT"
//   zeroes           how many autozeros were taken
// Texts: id (the "$?IT" reply).
// Modes and the autozero need the lamp on; the autozero needs the ABS mode.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Yes;

bool LampOn(const DollarCall& c) { return c.Int("lamp") == 2; }

DollarHandler Mode(int mode) {
    return [mode](DollarCall& c) -> DollarReply {
        if (!LampOn(c)) return No();
        c.Set("mode", mode);
        return Yes();
    };
}

}  // namespace

DollarModel Skd3071Model() {
    DollarModel m;
    m.name = "SKD3071.x";
    m.line.baud = 9600;
    m.values = {
        {"lamp", 0},       {"lamp_since", 0}, {"lamp_warmup_ms", 500}, {"mode", 1},      {"absorbance", 0},
        {"zero", 0},       {"sample", 61.2},  {"reference", 70.4},     {"life_hours", 321}, {"life_ms", 0},
        {"no_ident", 0},   {"zeroes", 0},
    };
    m.texts = {{"id", "$SKD3071.2-SW1.1-SN0099"}};
    m.commands = {
        {"$?IT", "",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("no_ident") != 0) return std::nullopt;
             return c.Text("id");
         }},
        {"$?L", "", [](DollarCall& c) { return OnOff(LampOn(c)); }},
        {"$?M", "",
         [](DollarCall& c) -> DollarReply {
             static const char* const modes[] = {"$N", "$A", "$S", "$R"};
             const long mode = c.Int("mode");
             return std::string(LampOn(c) && mode >= 1 && mode <= 3 ? modes[mode] : modes[0]);
         }},
        {"$?T", "", dollar::Reading("life_hours", "$T%04ld")},
        {"$?D", "",
         [](DollarCall& c) -> DollarReply {
             if (!LampOn(c)) return No();
             switch (c.Int("mode")) {
             case 2: return DollarFormat("$S%ld", std::lround(c.Get("sample") * 10));
             case 3: return DollarFormat("$R%ld", std::lround(c.Get("reference") * 10));
             default: return DollarFormat("$A%ld", std::lround(c.Get("absorbance") - c.Get("zero")));
             }
         }},
        {"$LON", "",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("lamp") != 0) return No();
             c.Set("lamp", 1);
             c.Set("lamp_since", c.Now());
             return Yes();
         }},
        {"$LOFF", "",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("lamp") == 0) return No();
             c.Set("lamp", 0);
             return Yes();
         }},
        {"$Z", "",
         [](DollarCall& c) -> DollarReply {
             if (!LampOn(c) || c.Int("mode") != 1) return No();
             c.Set("zero", c.Get("absorbance"));
             c.Set("zeroes", c.Get("zeroes") + 1);
             return Yes();
         }},
        {"$MA", "", Mode(1)},
        {"$MS", "", Mode(2)},
        {"$MR", "", Mode(3)},
    };
    m.tick = [](DollarCall& c) { dollar::LampTick(c); };
    return m;
}

}  // namespace vsim
