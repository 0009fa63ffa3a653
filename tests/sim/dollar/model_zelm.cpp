// ZELM (deuterium lamp) and VORNATIN (UV LED), the fixed-wavelength
// detectors: 9600 8N1, "$" lines with CR. They differ only in their
// identification text. BRASKON (model_braskon.cpp) and SELKOTE
// (model_selkote.cpp) are built on the same command set and state.
//
// State:
//   control          0 keypad, 1 remote (serial line); keypad at power-up
//   lamp             0 off, 1 warming up, 2 on; "$?L" says "$ON" only for 2
//   lamp_since       when the lamp was switched on (instrument clock)
//   lamp_warmup_ms   how long it warms up; negative: it never comes on
//   mode             2 absorbance, 3 test: the status while the lamp is on
//   sound            beeper 0/1;  drift  drift-limiter index 0..3
//   error            error code ("$?ERR", hexadecimal); non-zero: status 5
//   life_hours       lamp operating hours ("$?T"), grows while the lamp burns
//   life_ms          the part of the next hour burnt so far
//   absorbance       the signal in mAU; the reading is absorbance - zero
//   zero             the offset the last autozero took
//   range_mau        readings beyond +/- this answer "$RNG"
//   autozero_ms      how long an autozero lasts (status 4); autozero_until
//   sample, reference   diagnostic signals in %, readable in test mode only
//   beeps            how many "$BEEP" came
// Status ("$?STA"): 5 error, 0 lamp off, 1 lamp warming, 4 autozero, else mode.
// Under keypad control every setting is refused with "$N"; queries and the
// beep are always answered.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Yes;

int Status(const DollarCall& c) {
    if (c.Int("error") != 0) return 5;
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 1;
    if (c.Now() < c.Get("autozero_until")) return 4;
    return int(c.Int("mode"));
}

bool Remote(const DollarCall& c) { return c.Int("control") == 1; }

DollarReply Percent(const DollarCall& c, const char* name) {
    if (Status(c) != 3) return No();
    const double v = c.Get(name);
    if (v < 0 || v > 100) return std::string("$RNG");
    return DollarFormat("$%04ld", std::lround(v * 10));
}

// A setting accepted under remote control only.
DollarHandler Setting(std::function<bool(DollarCall&)> apply) {
    return [apply](DollarCall& c) -> DollarReply { return Remote(c) && apply(c) ? Yes() : No(); };
}

// The measuring mode can be chosen while the lamp burns.
DollarHandler Mode(int mode) {
    return Setting([mode](DollarCall& c) {
        if (c.Int("lamp") != 2) return false;
        c.Set("mode", mode);
        return true;
    });
}

}  // namespace

namespace dollar {

DollarModel FixedWavelength(const char* name, const char* id) {
    DollarModel m;
    m.name = name;
    m.line.baud = 9600;
    m.values = {
        {"control", 0},      {"lamp", 0},           {"lamp_since", 0},   {"lamp_warmup_ms", 500},
        {"mode", 2},         {"sound", 1},          {"drift", 0},        {"error", 0},
        {"life_hours", 1234}, {"life_ms", 0},       {"absorbance", 0},   {"zero", 0},
        {"range_mau", 4000}, {"autozero_ms", 0},    {"autozero_until", 0}, {"sample", 20.3},
        {"reference", 43.6}, {"beeps", 0},
    };
    m.texts = {{"id", id}};
    m.commands = {
        {"$?IT", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"$?DA", "",
         [](DollarCall& c) -> DollarReply {
             if (Status(c) != 2) return No();
             const double a = c.Get("absorbance") - c.Get("zero");
             if (std::fabs(a) > c.Get("range_mau")) return std::string("$RNG");
             return DollarFormat("$%+08ld", std::lround(a * 1000));
         }},
        {"$?DS", "", [](DollarCall& c) { return Percent(c, "sample"); }},
        {"$?DR", "", [](DollarCall& c) { return Percent(c, "reference"); }},
        {"$?L", "", [](DollarCall& c) { return OnOff(c.Int("lamp") == 2); }},
        {"$?BP", "", [](DollarCall& c) { return OnOff(c.Int("sound") != 0); }},
        {"$?DLI", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%ld", c.Int("drift")); }},
        {"$?STA", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%d", Status(c)); }},
        {"$?ERR", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%02lX", c.Int("error")); }},
        {"$?T", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%04ld", c.Int("life_hours")); }},
        {"$?CTRL", "", [](DollarCall& c) -> DollarReply { return std::string(Remote(c) ? "$R232" : "$KEYB"); }},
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
        {"$BPON", "", Setting([](DollarCall& c) {
             c.Set("sound", 1);
             return true;
         })},
        {"$BPOFF", "", Setting([](DollarCall& c) {
             c.Set("sound", 0);
             return true;
         })},
        {"$DLIMR", "d", Setting([](DollarCall& c) {
             const long v = dollar::Number(c.arg());
             if (v > 3) return false;
             c.Set("drift", v);
             return true;
         })},
        {"$Z", "", Setting([](DollarCall& c) {
             if (Status(c) != 2) return false;
             c.Set("zero", c.Get("absorbance"));
             c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
             return true;
         })},
        {"$MA", "", Mode(2)},
        {"$MT", "", Mode(3)},
        {"$SOS", "",
         [](DollarCall& c) -> DollarReply {
             if (Remote(c)) return No();
             c.Set("control", 1);
             return Yes();
         }},
        {"$SOKB", "", Setting([](DollarCall& c) {
             c.Set("control", 0);
             return true;
         })},
        {"$BEEP", "",
         [](DollarCall& c) -> DollarReply {
             c.Set("beeps", c.Get("beeps") + 1);
             return Yes();
         }},
    };
    m.tick = [](DollarCall& c) { dollar::LampTick(c); };
    return m;
}

}  // namespace dollar

DollarModel ZelmModel() { return dollar::FixedWavelength("ZELM", "$ZELM-A-SW1.2-SN0815"); }

DollarModel VornatinModel() { return dollar::FixedWavelength("VORNATIN", "$VORNATIN-A-SW1.0-SN0421"); }

}  // namespace vsim
