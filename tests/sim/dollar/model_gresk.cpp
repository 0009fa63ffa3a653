// GRESK, the dual-wavelength UV detector, and Z3150, the same instrument
// under another name: 9600 8N1, "$" lines with CR. One cell measured at two
// wavelengths A and B (200..320 nm); absorbance in whole mAU; no remote or
// keypad control. "$H" means busy (an autozero runs): it answers whatever
// cannot be done meanwhile.
//
// State:
//   lamp             0 off, 1 warming up, 2 on; lamp_since, lamp_warmup_ms
//                    (negative: never comes on)
//   mode             0 idle, 1 ABS mode, 2 TEST mode ("$?M": "$N", "$A", "$T",
//                    and "$H" while an autozero runs); ABS once the lamp is on
//   wl_a, wl_b       the wavelengths in nm
//   abs_a, abs_b     absorbance in mAU; the reading is abs - its zero
//   zero_a, zero_b   what the last autozero took
//   autozero_ms      how long an autozero lasts; autozero_until
//   sample, reference   diagnostic signals in % (answered in tenths)
//   life_hours, life_ms   lamp hours
//   old              1: an older unit that does not know "$?IT" (it stays
//                    silent) but answers the lamp query
// Texts: id (the identification reply).
// Absorbance, sample and reference are answered only while the lamp burns
// in a mode ("$N" else).
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Reading;
using dollar::Yes;

bool Zeroing(const DollarCall& c) { return c.Now() < c.Get("autozero_until"); }

bool Measuring(const DollarCall& c) { return c.Int("lamp") == 2 && c.Int("mode") != 0; }

DollarReply Busy() { return std::string("$H"); }

// A command refused with "$H" while the autozero runs.
DollarHandler Unless(std::function<DollarReply(DollarCall&)> handle) {
    return [handle](DollarCall& c) -> DollarReply { return Zeroing(c) ? Busy() : handle(c); };
}

DollarHandler Absorbance(const char* value, const char* zero) {
    return Unless([value, zero](DollarCall& c) -> DollarReply {
        if (!Measuring(c)) return No();
        return DollarFormat("$%ld", std::lround(c.Get(value) - c.Get(zero)));
    });
}

DollarHandler Percent(const char* name) {
    return Unless([name](DollarCall& c) -> DollarReply {
        if (!Measuring(c)) return No();
        return DollarFormat("$%ld", std::lround(c.Get(name) * 10));
    });
}

DollarHandler Wavelength(const char* name) {
    return Unless([name](DollarCall& c) -> DollarReply {
        const long v = dollar::Number(c.arg());
        if (v < 200 || v > 320) return No();
        c.Set(name, v);
        return Yes();
    });
}

DollarHandler Mode(int mode) {
    return Unless([mode](DollarCall& c) -> DollarReply {
        if (c.Int("lamp") != 2) return No();
        c.Set("mode", mode);
        return Yes();
    });
}

DollarModel DualWavelength(const char* name, const char* id) {
    DollarModel m;
    m.name = name;
    m.line.baud = 9600;
    m.values = {
        {"lamp", 0},        {"lamp_since", 0},   {"lamp_warmup_ms", 500}, {"mode", 0},         {"wl_a", 254},
        {"wl_b", 280},      {"abs_a", 0},        {"abs_b", 0},            {"zero_a", 0},       {"zero_b", 0},
        {"autozero_ms", 0}, {"autozero_until", 0}, {"sample", 42.7},      {"reference", 55.1}, {"life_hours", 87},
        {"life_ms", 0},     {"old", 0},
    };
    m.texts = {{"id", id}};
    m.commands = {
        {"$?IT", "",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("old") != 0) return std::nullopt;
             return c.Text("id");
         }},
        {"$?L", "", Unless([](DollarCall& c) { return OnOff(c.Int("lamp") == 2); })},
        {"$LON", "", Unless([](DollarCall& c) -> DollarReply {
             if (c.Int("lamp") != 0) return No();
             c.Set("lamp", 1);
             c.Set("lamp_since", c.Now());
             return Yes();
         })},
        {"$LOFF", "", Unless([](DollarCall& c) -> DollarReply {
             if (c.Int("lamp") == 0) return No();
             c.Set("lamp", 0);
             c.Set("mode", 0);
             return Yes();
         })},
        {"$?WA", "", Unless(Reading("wl_a"))},
        {"$?WB", "", Unless(Reading("wl_b"))},
        {"$WA", "ddd", Wavelength("wl_a")},
        {"$WB", "ddd", Wavelength("wl_b")},
        {"$?DA", "", Absorbance("abs_a", "zero_a")},
        {"$?DB", "", Absorbance("abs_b", "zero_b")},
        {"$?DS", "", Percent("sample")},
        {"$?DR", "", Percent("reference")},
        {"$?T", "", Unless(Reading("life_hours"))},
        {"$?M", "",
         [](DollarCall& c) -> DollarReply {
             if (Zeroing(c)) return Busy();
             static const char* const modes[] = {"$N", "$A", "$T"};
             const long mode = c.Int("mode");
             return std::string(modes[mode >= 0 && mode <= 2 ? mode : 0]);
         }},
        {"$Z", "", Unless([](DollarCall& c) -> DollarReply {
             if (c.Int("lamp") != 2 || c.Int("mode") != 1) return No();
             c.Set("zero_a", c.Get("abs_a"));
             c.Set("zero_b", c.Get("abs_b"));
             c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
             return Yes();
         })},
        {"$MA", "", Mode(1)},
        {"$MT", "", Mode(2)},
    };
    m.tick = [](DollarCall& c) {
        if (dollar::LampTick(c)) c.Set("mode", 1);
    };
    return m;
}

}  // namespace

DollarModel GreskModel() { return DualWavelength("GRESK", "$GRESK-D-SW1.3-SN0412"); }

DollarModel Z3150Model() { return DualWavelength("Z3150", "$Z3150-D-SW1.3-SN0412"); }

}  // namespace vsim
