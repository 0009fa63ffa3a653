// SKD3084, the processor-controlled UV-VIS detector (SKD3084.1 and .2):
// 9600 8N1, "$" and one letter and CR. "$M" answers one fixed-column status
// line of 80 characters after "$", "$I" the beam intensities, "$D" the
// two-line display, "$V" the identification; "$X" zeroes, "$O" toggles
// on-line/off-line and "$L" toggles the lamp, acknowledged with a letter and
// "$Y" or "$N" ("$X$Y", "$O$N"). Everything else is done with the front-panel
// keys, single bytes "0".."9", "A".."F" between command lines:
//   "0" Func (range and filter menu: Up/Down the range, Right/Left the filter)
//   "1" Lambda (wavelength menu: Up/Down one nm), "2" Zero, "4" Edit,
//   "5" Run, "6" Pause, "7" Lamp, "8" Mark, "9" Stop, "A" ESC (leaves any
//   menu), "B" Up, "C" Down, "D" Right, "E" Left, "F" Enter (leaves a menu).
//
// State:
//   type             0 SKD3084.1 (190..360 nm), 1 SKD3084.2 (190..600 nm)
//   online           1 under remote control; off-line at power-up. Off-line
//                    "$X" and "$L" are refused; the keys work in both modes
//   lamp             0/1 the lamp burns (the status line's flag); lamp_on: it
//                    was switched on; lamp_since, lamp_warmup_ms (state WAIT
//                    meanwhile; negative: never comes on)
//   wavelength       nm (-1: not available, "####"); effectivity % (-1: "###")
//   range            index 0..8 (1.28 .. 0.005 AU); filter index 0..2 (0.2, 1.0, 2.0 s)
//   absorbance       AU; the reading is absorbance - zero, in 2^-18 AU steps
//   sample, reference   raw beam intensities (-1: "####"); gain digit 0..3
//   menu             0 none, 4 Edit, 5 Func, 7 Lambda (the state while open)
//   running, paused  a run started with the Run key; error: non-zero ERROR
//   marks, zeroes, keys   how many Mark keys, autozeros and key bytes came
//   lamp_ack_letter  the letter that acknowledges "$L", as a character code:
//                    "O" by default ("$L" answered "$O$Y"), "L" for "$L$Y"
// Texts: id (the "$V" reply; empty: "$V2084." + variant + " V" + firmware),
// firmware, display (the 80 display characters; empty: from the state).
// State word: ERROR, else WAIT while the lamp warms up, else the open menu
// (EDIT, FUNC, SETUP), else RUN, else READY with the lamp on, STDBY without.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

const char* const kRanges[] = {"1.28", "0.64", "0.32", "0.16", "0.08", "0.04", "0.02", "0.01", ".005"};
const char* const kFilters[] = {"0.2", "1.0", "2.0"};

bool WarmingUp(const DollarCall& c) { return c.Int("lamp_on") != 0 && c.Int("lamp") == 0; }

const char* StateWord(const DollarCall& c) {
    if (c.Int("error") != 0) return "ERROR";
    if (WarmingUp(c)) return "WAIT";
    switch (c.Int("menu")) {
    case 4: return "EDIT";
    case 5: return "FUNC";
    case 7: return "SETUP";
    default: break;
    }
    if (c.Int("running") != 0) return "RUN";
    return c.Int("lamp") != 0 ? "READY" : "STDBY";
}

long Clamp(long v, long lo, long hi) { return std::max(lo, std::min(hi, v)); }

std::string Fit(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

void Put(std::string& line, size_t at, const std::string& text) { line.replace(at, text.size(), text); }

std::string StatusLine(const DollarCall& c) {
    std::string s(80, ' ');
    Put(s, 0, "$Ml");
    s[3] = c.Int("lamp") != 0 ? '1' : '0';
    const long eff = c.Int("effectivity");
    Put(s, 5, "Eff=" + (eff < 0 ? std::string("###") : DollarFormat("%03ld", Clamp(eff, 0, 999))));
    const long wl = c.Int("wavelength");
    Put(s, 13, "nm" + (wl < 0 ? std::string("####") : DollarFormat("%04ld", Clamp(wl, 0, 9999))));
    Put(s, 54, c.Int("online") != 0 ? "o1s" : "o0s");
    Put(s, 57, StateWord(c));
    const auto raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround((c.Get("absorbance") - c.Get("zero")) * 262144.0)));
    Put(s, 62, DollarFormat("a%08X", unsigned(raw)));
    Put(s, 71, std::string("r") + kRanges[Clamp(c.Int("range"), 0, 8)]);
    Put(s, 76, std::string("f") + kFilters[Clamp(c.Int("filter"), 0, 2)]);
    return s;
}

std::string Intensity(const DollarCall& c, const char* name) {
    const long v = c.Int(name);
    return v < 0 ? std::string("####") : DollarFormat("%04lX", v & 0xFFFF);
}

std::string Display(const DollarCall& c) {
    if (!c.Text("display").empty()) return Fit(c.Text("display"), 80);
    const std::string top = DollarFormat("SKD3084.%ld %ldnm %sAU %ss", c.Int("type") + 1, c.Int("wavelength"),
                                         kRanges[Clamp(c.Int("range"), 0, 8)], kFilters[Clamp(c.Int("filter"), 0, 2)]);
    std::string bottom;
    switch (c.Int("menu")) {
    case 7: bottom = DollarFormat("Lambda: %ld nm", c.Int("wavelength")); break;
    case 5: bottom = std::string("Range ") + kRanges[Clamp(c.Int("range"), 0, 8)] + " Filter " +
                     kFilters[Clamp(c.Int("filter"), 0, 2)];
        break;
    case 4: bottom = "Edit program"; break;
    default:
        bottom = DollarFormat("%s A=%.4f", StateWord(c), c.Get("absorbance") - c.Get("zero"));
        if (c.Int("paused") != 0) bottom += " Pause";
        bottom += c.Int("online") != 0 ? " On-Line" : " Off-Line";
    }
    return Fit(top, 40) + Fit(bottom, 40);
}

bool Zero(DollarCall& c) {
    if (c.Int("lamp") == 0 || c.Int("error") != 0) return false;
    c.Set("zero", c.Get("absorbance"));
    c.Set("zeroes", c.Get("zeroes") + 1);
    return true;
}

bool ToggleLamp(DollarCall& c) {
    if (c.Int("lamp_on") != 0) {
        c.Set("lamp_on", 0);
        c.Set("lamp", 0);
        c.Set("running", 0);
    } else {
        c.Set("lamp_on", 1);
        c.Set("lamp_since", c.Now());
    }
    return true;
}

DollarReply Ack(char letter, bool ok) { return std::string("$") + letter + (ok ? "$Y" : "$N"); }

}  // namespace

DollarModel Skd3084Model() {
    DollarModel m;
    m.name = "SKD3084";
    m.line.baud = 9600;
    m.keyCodes = "0123456789ABCDEF";
    m.values = {
        {"type", 0},       {"online", 0},   {"lamp", 0},      {"lamp_on", 0},   {"lamp_since", 0},
        {"lamp_warmup_ms", 500}, {"wavelength", 254}, {"effectivity", 87}, {"range", 0}, {"filter", 0},
        {"absorbance", 0}, {"zero", 0},     {"sample", 0x1234}, {"reference", 0x2345}, {"gain", 1},
        {"menu", 0},       {"running", 0},  {"paused", 0},    {"error", 0},     {"marks", 0},
        {"zeroes", 0},     {"keys", 0},     {"lamp_ack_letter", 'O'},
    };
    m.texts = {{"id", ""}, {"firmware", "1.30"}, {"display", ""}};
    m.commands = {
        {"$V", "",
         [](DollarCall& c) -> DollarReply {
             if (!c.Text("id").empty()) return c.Text("id");
             return DollarFormat("$V2084.%ld V%s", c.Int("type") + 1, c.Text("firmware").c_str());
         }},
        {"$M", "", [](DollarCall& c) -> DollarReply { return StatusLine(c); }},
        {"$I", "",
         [](DollarCall& c) -> DollarReply {
             return "$IM" + Intensity(c, "sample") + "R" + Intensity(c, "reference") + "*" +
                    DollarFormat("%ld", Clamp(c.Int("gain"), 0, 9));
         }},
        {"$D", "", [](DollarCall& c) -> DollarReply { return "$D" + Display(c); }},
        {"$X", "", [](DollarCall& c) { return Ack('X', c.Int("online") != 0 && Zero(c)); }},
        {"$O", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("online", c.Int("online") ? 0 : 1);
             return Ack('O', true);
         }},
        {"$L", "",
         [](DollarCall& c) {
             return Ack(char(c.Int("lamp_ack_letter")), c.Int("online") != 0 && ToggleLamp(c));
         }},
    };
    m.key = [](DollarCall& c, char key) {
        c.Set("keys", c.Get("keys") + 1);
        const long menu = c.Int("menu");
        const long wlMax = c.Int("type") == 1 ? 600 : 360;
        switch (key) {
        case '0': c.Set("menu", 5); break;
        case '1': c.Set("menu", 7); break;
        case '4': c.Set("menu", 4); break;
        case 'A':
        case 'F': c.Set("menu", 0); break;
        case '2': Zero(c); break;
        case '7': ToggleLamp(c); break;
        case '8': c.Set("marks", c.Get("marks") + 1); break;
        case '5':
            if (c.Int("lamp") != 0) c.Set("running", 1);
            c.Set("paused", 0);
            break;
        case '6':
            if (c.Int("running") != 0) c.Set("paused", c.Int("paused") ? 0 : 1);
            break;
        case '9':
            c.Set("running", 0);
            c.Set("paused", 0);
            break;
        case 'B':
        case 'C': {
            const long step = key == 'B' ? 1 : -1;
            if (menu == 7) c.Set("wavelength", Clamp(c.Int("wavelength") + step, 190, wlMax));
            if (menu == 5) c.Set("range", Clamp(c.Int("range") - step, 0, 8));
            break;
        }
        case 'D':
        case 'E':
            if (menu == 5) c.Set("filter", Clamp(c.Int("filter") + (key == 'D' ? 1 : -1), 0, 2));
            break;
        default: break;
        }
    };
    m.tick = [](DollarCall& c) {
        if (WarmingUp(c) && c.Get("lamp_warmup_ms") >= 0 && c.Now() - c.Get("lamp_since") >= c.Get("lamp_warmup_ms"))
            c.Set("lamp", 1);
    };
    return m;
}

}  // namespace vsim
