// KRAN, the refractive-index detector: 9600 8N1, "$" lines with CR. "$IGN"
// answers a command the unit ignores because something else runs (a purge
// or an autozero); "$N" a command it refuses.
//
// State:
//   control          0 keypad, 1 remote (serial line); keypad at power-up
//   heat             heating 0/1; set_temp in 0.01 °C (2000..9550)
//   temp             the cell temperature in 0.01 °C: moves towards set_temp
//                    while heating, else towards ambient, at rate per second
//   sound, polarity (0 negative, 1 positive), filter (0..3), gain (0..3)
//   offset           analog-output offset in 0.1 mV (-500..500)
//   purge            1 while purging; purge_time in s (10..999), purge_since;
//                    the purge ends by itself after purge_time
//   ri               the signal in mV; the reading is ri - zero, in 0.001 mV
//   autozero_ms      how long an autozero lasts; autozero_until
//   error            error code; non-zero sets the status bit 128
//   measure, beeps   how many "$MI" and "$BEEP" came
// Texts: id.
// Status word ("$?STA", hexadecimal): 2 purge, 4 autozero, 8 heating, 128 error.
// Under keypad control the settings, the purge, the autozero and "$MI" are
// refused; queries, "$BEEP" and "$SOS" are always answered.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::OnOff;
using dollar::Reading;
using dollar::Yes;

DollarReply Ignored() { return std::string("$IGN"); }

bool Remote(const DollarCall& c) { return c.Int("control") == 1; }
bool Zeroing(const DollarCall& c) { return c.Now() < c.Get("autozero_until"); }
bool Purging(const DollarCall& c) { return c.Int("purge") != 0; }

long StatusWord(const DollarCall& c) {
    long s = 0;
    if (Purging(c)) s |= 2;
    if (Zeroing(c)) s |= 4;
    if (c.Int("heat") != 0) s |= 8;
    if (c.Int("error") != 0) s |= 128;
    return s;
}

DollarHandler Setting(std::function<bool(DollarCall&)> apply) {
    return [apply](DollarCall& c) -> DollarReply { return Remote(c) && apply(c) ? Yes() : No(); };
}

DollarHandler Flag(const char* name, int value) {
    return Setting([name, value](DollarCall& c) {
        c.Set(name, value);
        return true;
    });
}

DollarHandler Store(const char* name, long lo, long hi) {
    return Setting([name, lo, hi](DollarCall& c) {
        const long v = std::strtol(c.arg().c_str(), nullptr, 10);
        if (v < lo || v > hi) return false;
        c.Set(name, v);
        return true;
    });
}

}  // namespace

DollarModel KranModel() {
    DollarModel m;
    m.name = "KRAN";
    m.line.baud = 9600;
    m.values = {
        {"control", 0}, {"heat", 0},       {"set_temp", 3500}, {"temp", 2200},   {"ambient", 2200},
        {"rate", 100},  {"sound", 1},      {"polarity", 1},    {"filter", 2},    {"gain", 0},
        {"offset", 0},  {"purge", 0},      {"purge_time", 120}, {"purge_since", 0}, {"ri", 0},
        {"zero", 0},    {"autozero_ms", 0}, {"autozero_until", 0}, {"error", 0}, {"measure", 0},
        {"beeps", 0},
    };
    m.texts = {{"id", "$KRAN-RI-SW2.4-SN3301"}};
    m.commands = {
        {"$?IT", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
        {"$?CTRL", "", [](DollarCall& c) -> DollarReply { return std::string(Remote(c) ? "$R232" : "$KEYB"); }},
        {"$SOS", "",
         [](DollarCall& c) -> DollarReply {
             if (Remote(c)) return No();
             c.Set("control", 1);
             return Yes();
         }},
        {"$SOKB", "", Flag("control", 0)},
        {"$?H", "", [](DollarCall& c) { return OnOff(c.Int("heat") != 0); }},
        {"$HON", "", Flag("heat", 1)},
        {"$HOFF", "", Flag("heat", 0)},
        {"$?ST", "", Reading("set_temp")},
        {"$ST+", "dddd", Store("set_temp", 2000, 9550)},
        {"$?BP", "", [](DollarCall& c) { return OnOff(c.Int("sound") != 0); }},
        {"$BPON", "", Flag("sound", 1)},
        {"$BPOFF", "", Flag("sound", 0)},
        {"$?POL", "", Reading("polarity")},
        {"$POL", "d", Store("polarity", 0, 1)},
        {"$?PUR", "", [](DollarCall& c) { return OnOff(Purging(c)); }},
        {"$PURON", "",
         [](DollarCall& c) -> DollarReply {
             if (!Remote(c)) return No();
             if (Zeroing(c)) return Ignored();
             if (!Purging(c)) c.Set("purge_since", c.Now());
             c.Set("purge", 1);
             return Yes();
         }},
        {"$PUROFF", "", Flag("purge", 0)},
        {"$?TPUR", "", Reading("purge_time")},
        {"$TPUR", "ddd", Store("purge_time", 10, 999)},
        {"$?RFI", "", Reading("filter")},
        {"$RFILT", "d", Store("filter", 0, 3)},
        {"$?GAIN", "", Reading("gain")},
        {"$GAIN", "d", Store("gain", 0, 3)},
        {"$?AOFS", "", Reading("offset")},
        {"$PO", "*", Setting([](DollarCall& c) {
             // A sign and three digits: tenths of a millivolt.
             const std::string& a = c.arg();
             if (a.size() != 4 || (a[0] != '+' && a[0] != '-') ||
                 a.find_first_not_of("0123456789", 1) != std::string::npos)
                 return false;
             const long v = std::strtol(a.c_str(), nullptr, 10);
             if (v < -500 || v > 500) return false;
             c.Set("offset", v);
             return true;
         })},
        {"$?STA", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%lX", StatusWord(c)); }},
        {"$?ERR", "", Reading("error", "$%02lX")},
        {"$?DI", "",
         [](DollarCall& c) -> DollarReply {
             if (Zeroing(c)) return Ignored();
             return DollarFormat("$%ld", std::lround((c.Get("ri") - c.Get("zero")) * 1000));
         }},
        {"$?DT", "", Reading("temp")},
        {"$?DPUR", "",
         [](DollarCall& c) -> DollarReply {
             const double s = Purging(c) ? (c.Now() - c.Get("purge_since")) / 1000.0 : 0;
             return DollarFormat("$%ld", long(s));
         }},
        {"$Z", "",
         [](DollarCall& c) -> DollarReply {
             if (!Remote(c)) return No();
             if (Purging(c) || Zeroing(c)) return Ignored();
             c.Set("zero", c.Get("ri"));
             c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
             return Yes();
         }},
        {"$MI", "",
         [](DollarCall& c) -> DollarReply {
             if (!Remote(c)) return No();
             c.Set("measure", c.Get("measure") + 1);
             return Yes();
         }},
        {"$BEEP", "", dollar::Count("beeps")},
    };
    m.tick = [](DollarCall& c) {
        const double target = c.Int("heat") != 0 ? c.Get("set_temp") : c.Get("ambient");
        const double t = c.Get("temp");
        const double step = c.Get("rate") * c.Elapsed() / 1000.0;
        c.Set("temp", t < target ? std::min(target, t + step) : std::max(target, t - step));
        if (Purging(c) && c.Now() - c.Get("purge_since") >= c.Get("purge_time") * 1000.0) c.Set("purge", 0);
    };
    return m;
}

}  // namespace vsim
