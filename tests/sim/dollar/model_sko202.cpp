// SKO202, the column oven: 2400 8N1, "$" lines with CR. Identification is
// "$IT" (no "?"); the calibration constant is written as "$CS", the prompt
// "$?", then eight hexadecimal digits with no CR behind them.
//
// RQ10+, the sample concentrator, is its later form on the same state
// (model_rq10.cpp).
//
// State:
//   set              set temperature in 0.1 °C ("$?TS", "$T" + three digits)
//   actual           oven temperature in 0.1 °C ("$?TA"); moves towards the
//                    set temperature (never below ambient) at rate per second
//   ambient, rate    0.1 °C, 0.1 °C per second
//   firmware         the firmware number of the identification text; the
//                    status query and the debug switch exist above 39 only
//   error            the error byte (0x01 sensor, 0x02 EEPROM, 0x04 range,
//                    0x10 over-temperature, 0x20 calculation)
//   calib            the 32-bit calibration constant
//   calib_wait_ms    how long after its "$?" prompt the oven waits for the
//                    eight digits before it goes back to reading commands
//   debug            1 while the oven sends its temperature unasked ("$TAON"),
//                    every debug_period_ms; debug_next: when next
//   beeps, tests     how many "$BEEP" and "$TST" came
// Texts: id (the "$IT" reply; empty: "$T02-" firmware "-SN" serial), serial.
// The status byte of "$?STA" (low byte of "$S" + four hex digits, the error
// byte above it): 0x01 while heating towards the set temperature, 0x02 once
// within 0.1 °C of it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::No;
using dollar::Yes;

bool NewFirmware(const DollarCall& c) { return c.Int("firmware") > 39; }

// Answers with `head` before the number: "" for the oven, "TS" / "TA" for
// the concentrator.
DollarHandler Temperature(const char* name, std::string head) {
    return [name, head](DollarCall& c) -> DollarReply { return DollarFormat("$%s%03ld", head.c_str(), c.Int(name)); };
}

double Target(const DollarCall& c) { return std::max(c.Get("set"), c.Get("ambient")); }

long StatusByte(const DollarCall& c) {
    const double gap = Target(c) - c.Get("actual");
    long s = 0;
    if (gap > 1) s |= 0x01;
    if (std::fabs(gap) <= 1) s |= 0x02;
    return s;
}

DollarHandler Debug(int on, bool always) {
    return [on, always](DollarCall& c) -> DollarReply {
        if (!always && !NewFirmware(c)) return No();
        c.Set("debug", on);
        c.Set("debug_next", c.Now());
        return Yes();
    };
}

}  // namespace

namespace dollar {

DollarModel Thermostat(const char* name, bool headed) {
    const std::string ts = headed ? "TS" : "", ta = headed ? "TA" : "";
    DollarModel m;
    m.name = name;
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("debug") != 0; };
    // The tick sends its line once the clock reaches debug_next, not before.
    m.quietFor = [](DollarCall& c) { return c.Get("debug_next") - c.Now(); };
    m.line.baud = headed ? 9600 : 2400;
    m.values = {
        {"set", 300},   {"actual", 220}, {"ambient", 220},        {"rate", 10},     {"firmware", 41},
        {"error", 0},   {"calib", 0x00012345}, {"debug", 0},      {"debug_period_ms", 1000},
        {"debug_next", 0}, {"beeps", 0}, {"tests", 0}, {"calib_wait_ms", 2000},
    };
    m.texts = {{"id", headed ? "$RQ10+-A-SW1.2-SN77" : ""}, {"serial", "1234"}};
    m.commands = {
        {headed ? "$?IT" : "$IT", "",
         [](DollarCall& c) -> DollarReply {
             if (!c.Text("id").empty()) return c.Text("id");
             return DollarFormat("$T02-%ld-SN%s", c.Int("firmware"), c.Text("serial").c_str());
         }},
        {"$?TS", "", Temperature("set", ts)},
        {"$?TA", "", Temperature("actual", ta)},
        {"$?STA", "",
         [headed](DollarCall& c) -> DollarReply {
             if (!headed && !NewFirmware(c)) return No();
             return DollarFormat("$S%04lX", ((c.Int("error") & 0xFF) << 8) | StatusByte(c));
         }},
        {"$?CS", "",
         [](DollarCall& c) -> DollarReply {
             return DollarFormat("$CS%08lX", static_cast<unsigned long>(c.Get("calib")) & 0xFFFFFFFFUL);
         }},
        {headed ? "$TS" : "$T", "ddd",
         [](DollarCall& c) -> DollarReply {
             c.Set("set", dollar::Number(c.arg()));
             return Yes();
         }},
        {"$CS", "",
         [](DollarCall& c) -> DollarReply {
             c.ExpectRaw(8, int(c.Int("calib_wait_ms")), "$CS data", [](DollarCall& d) -> DollarReply {
                 const std::string& hex = d.arg();
                 const bool ok = hex.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
                 if (!ok) return No();
                 d.Set("calib", double(std::strtoul(hex.c_str(), nullptr, 16)));
                 return Yes();
             });
             return std::string("$?");
         }},
        {"$TAON", "", Debug(1, headed)},
        {"$TAOFF", "", Debug(0, headed)},
        {"$BEEP", "", dollar::Count("beeps")},
        {"$TST", "", dollar::Count("tests")},
    };
    m.tick = [ta](DollarCall& c) {
        const double target = Target(c);
        const double actual = c.Get("actual");
        const double step = c.Get("rate") * c.Elapsed() / 1000.0;
        c.Set("actual", actual < target ? std::min(target, actual + step) : std::max(target, actual - step));
        if (c.Int("debug") != 0 && c.Now() >= c.Get("debug_next")) {
            c.Send(DollarFormat("$%s%03ld\r", ta.c_str(), c.Int("actual")));
            c.Set("debug_next", c.Now() + std::max(1.0, c.Get("debug_period_ms")));
        }
    };
    return m;
}

}  // namespace dollar

DollarModel Sko202Model() { return dollar::Thermostat("SKO202", false); }

}  // namespace vsim
