// MORVELIN, the variable-wavelength UV-VIS detector: 9600 8N1, "$" lines
// with CR. Two models: A (190..800 nm, a secondary lamp for the visible
// range) and B (190..600 nm, no secondary lamp). Its twin for another firm,
// DRAV2600, answers the same commands (model_drav2600.cpp).
//
// State:
//   model            0: the 800 nm model with the secondary lamp; 1: the 600 nm one
//   control          0 keypad, 1 remote (serial line); keypad at power-up
//   lamp             0 off, 1 warming up, 2 on; lamp_since, lamp_warmup_ms
//                    (negative: it never comes on)
//   calib_ms         the optical calibration that follows the lamp's warm-up
//                    (and "$OPCAL"); calib_until
//   mode             4 ABS mode, 5 TEST mode: the status while nothing else runs
//   sec_auto         secondary lamp under the instrument's control (1) or
//                    manual (0); sec_lamp 0/1: under automatic control it burns
//                    above 420 nm
//   sound, drift (0..3), filter (0..2)
//   offset           analog-output offset in 0.01 mV (-5000..5000)
//   wavelength       nm; wl_ms: how long a change takes (status 8), wl_until
//   error            error code ("$?ERR", hexadecimal); non-zero: status 9
//   life_hours, life_ms   lamp hours, growing while the lamp burns
//   absorbance       mAU; the reading is absorbance - zero, "$RNG" beyond range_mau
//   autozero_ms      how long an autozero lasts (status 6); autozero_until
//   sample, reference   diagnostic signals in %
//   beeps            how many "$BEEP" came
// Texts: id (the identification reply; empty: made from the prefix, the
// model's code, firmware and serial), firmware, serial.
// Status ("$?STA"): 9 error, 0 lamp off, 2 lamp warming, 3 optical
// calibration, 6 autozero, 8 setting the wavelength, else the mode.
// Under keypad control every setting is refused with "$N"; queries and the
// beep are always answered; the secondary-lamp commands and queries of the
// 600 nm model are refused.
#include <cmath>
#include <cstdlib>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Reading;
using dollar::Yes;

bool Remote(const DollarCall& c) { return c.Int("control") == 1; }
bool HasSecondary(const DollarCall& c) { return c.Int("model") == 0; }

int Status(const DollarCall& c) {
    if (c.Int("error") != 0) return 9;
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 2;
    if (c.Now() < c.Get("calib_until")) return 3;
    if (c.Now() < c.Get("autozero_until")) return 6;
    if (c.Now() < c.Get("wl_until")) return 8;
    return int(c.Int("mode"));
}

bool Ready(const DollarCall& c) {
    const int s = Status(c);
    return s == 4 || s == 5;
}

DollarHandler Setting(std::function<bool(DollarCall&)> apply) {
    return [apply](DollarCall& c) -> DollarReply { return Remote(c) && apply(c) ? Yes() : No(); };
}

DollarHandler Secondary(std::function<DollarReply(DollarCall&)> handle) {
    return [handle](DollarCall& c) -> DollarReply { return HasSecondary(c) ? handle(c) : No(); };
}

DollarHandler Store(const char* name, long lo, long hi) {
    return Setting([name, lo, hi](DollarCall& c) {
        const long v = dollar::Number(c.arg());
        if (v < lo || v > hi) return false;
        c.Set(name, v);
        return true;
    });
}

DollarHandler Flag(const char* name, int value) {
    return Setting([name, value](DollarCall& c) {
        c.Set(name, value);
        return true;
    });
}

DollarReply Percent(const DollarCall& c, const char* name) {
    if (!Ready(c)) return No();
    const double v = c.Get(name);
    if (v < 0 || v > 100) return std::string("$RNG");
    return DollarFormat("$%04ld", std::lround(v * 10));
}

DollarHandler Mode(int mode) {
    return Setting([mode](DollarCall& c) {
        if (!Ready(c)) return false;
        c.Set("mode", mode);
        return true;
    });
}

}  // namespace

namespace dollar {

DollarModel VariableWavelength(const char* name, const char* prefix, const char* codeWith, const char* codeWithout,
                               const char* firmware, const char* serial) {
    DollarModel m;
    m.name = name;
    m.line.baud = 9600;
    m.values = {
        {"model", 0},         {"control", 0},        {"lamp", 0},          {"lamp_since", 0},
        {"lamp_warmup_ms", 500}, {"calib_ms", 300},  {"calib_until", 0},   {"mode", 4},
        {"sec_auto", 1},      {"sec_lamp", 0},       {"sound", 1},         {"drift", 0},
        {"filter", 1},        {"offset", 0},         {"wavelength", 254},  {"wl_ms", 0},
        {"wl_until", 0},      {"error", 0},          {"life_hours", 512},  {"life_ms", 0},
        {"absorbance", 0},    {"zero", 0},           {"range_mau", 4000},  {"autozero_ms", 0},
        {"autozero_until", 0}, {"sample", 31.5},     {"reference", 47.2},  {"beeps", 0},
    };
    m.texts = {{"id", ""}, {"firmware", firmware}, {"serial", serial}};
    const std::string head = prefix, with = codeWith, without = codeWithout;
    m.commands = {
        {"$?IT", "",
         [head, with, without](DollarCall& c) -> DollarReply {
             if (!c.Text("id").empty()) return c.Text("id");
             return head + "-" + (HasSecondary(c) ? with : without) + "-SW" + c.Text("firmware") + "-SN" +
                    c.Text("serial");
         }},
        {"$?CTRL", "", [](DollarCall& c) -> DollarReply { return std::string(Remote(c) ? "$R232" : "$KEYB"); }},
        {"$SOS", "",
         [](DollarCall& c) -> DollarReply {
             if (Remote(c)) return No();
             c.Set("control", 1);
             return Yes();
         }},
        {"$SOKB", "", Flag("control", 0)},
        {"$?L", "", [](DollarCall& c) { return OnOff(c.Int("lamp") == 2); }},
        {"$LON", "", Setting([](DollarCall& c) {
             if (c.Int("lamp") != 0) return false;
             c.Set("lamp", 1);
             c.Set("lamp_since", c.Now());
             return true;
         })},
        {"$LOFF", "", Setting([](DollarCall& c) {
             if (c.Int("lamp") == 0) return false;
             c.Set("lamp", 0);
             return true;
         })},
        {"$?AS", "", Secondary([](DollarCall& c) { return OnOff(c.Int("sec_auto") != 0); })},
        {"$ASON", "", Secondary(Flag("sec_auto", 1))},
        {"$ASOFF", "", Secondary(Flag("sec_auto", 0))},
        {"$?LSEC", "", Secondary([](DollarCall& c) { return OnOff(c.Int("sec_lamp") != 0); })},
        // The instrument decides by itself while the control is automatic.
        {"$LSON", "", Secondary(Setting([](DollarCall& c) {
             if (c.Int("sec_auto") != 0) return false;
             c.Set("sec_lamp", 1);
             return true;
         }))},
        {"$LSOFF", "", Secondary(Setting([](DollarCall& c) {
             if (c.Int("sec_auto") != 0) return false;
             c.Set("sec_lamp", 0);
             return true;
         }))},
        {"$?BP", "", [](DollarCall& c) { return OnOff(c.Int("sound") != 0); }},
        {"$BPON", "", Flag("sound", 1)},
        {"$BPOFF", "", Flag("sound", 0)},
        {"$?DLI", "", Reading("drift")},
        {"$DLIMR", "d", Store("drift", 0, 3)},
        {"$?RFI", "", Reading("filter")},
        {"$RFILT", "d", Store("filter", 0, 2)},
        {"$?AOFS", "", Reading("offset")},
        {"$PO", "*", Setting([](DollarCall& c) {
             // A sign and four digits: hundredths of a millivolt.
             const std::string& a = c.arg();
             if (a.size() != 5 || (a[0] != '+' && a[0] != '-')) return false;
             for (size_t i = 1; i < 5; ++i)
                 if (a[i] < '0' || a[i] > '9') return false;
             const long v = std::strtol(a.c_str(), nullptr, 10);
             if (v < -5000 || v > 5000) return false;
             c.Set("offset", v);
             return true;
         })},
        {"$RSTO", "", Flag("offset", 0)},
        {"$?WLG", "", Reading("wavelength")},
        {"$WLG", "ddd", Setting([](DollarCall& c) {
             const long v = dollar::Number(c.arg());
             if (v < 190 || v > (HasSecondary(c) ? 800 : 600)) return false;
             c.Set("wavelength", v);
             c.Set("wl_until", c.Now() + c.Get("wl_ms"));
             return true;
         })},
        {"$?STA", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%d", Status(c)); }},
        {"$?ERR", "", Reading("error", "$%02lX")},
        {"$?T", "", Reading("life_hours", "$%04ld")},
        {"$?DA", "",
         [](DollarCall& c) -> DollarReply {
             if (Status(c) != 4) return No();
             const double a = c.Get("absorbance") - c.Get("zero");
             if (std::fabs(a) > c.Get("range_mau")) return std::string("$RNG");
             return DollarFormat("$%ld", std::lround(a * 1000));
         }},
        {"$?DS", "", [](DollarCall& c) { return Percent(c, "sample"); }},
        {"$?DR", "", [](DollarCall& c) { return Percent(c, "reference"); }},
        {"$Z", "", Setting([](DollarCall& c) {
             if (Status(c) != 4) return false;
             c.Set("zero", c.Get("absorbance"));
             c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
             return true;
         })},
        {"$MA", "", Mode(4)},
        {"$MT", "", Mode(5)},
        {"$OPCAL", "", Setting([](DollarCall& c) {
             if (!Ready(c)) return false;
             c.Set("calib_until", c.Now() + c.Get("calib_ms"));
             return true;
         })},
        {"$BEEP", "", dollar::Count("beeps")},
    };
    m.tick = [](DollarCall& c) {
        if (dollar::LampTick(c)) c.Set("calib_until", c.Now() + c.Get("calib_ms"));
        if (HasSecondary(c) && c.Int("sec_auto") != 0) c.Set("sec_lamp", c.Int("lamp") == 2 && c.Get("wavelength") > 420);
    };
    return m;
}

}  // namespace dollar

DollarModel MorvelinModel() { return dollar::VariableWavelength("MORVELIN", "$MORVELIN", "A", "B", "2.1", "77"); }

}  // namespace vsim
