// ZOV-ARORUZ, the internal test detector, in either of its two line forms:
//   "ZOV-ARORUZ"        the "$" line: 9600 8N1, "$" commands with CR; it
//                       also takes the "#" mode and signal commands ("#MDw",
//                       "#SGw", LF-ended) that follow its "$" ones, and ends
//                       every reply with CR
//   "ZOV-ARORUZ#19200"  the "#" line at 19200 8N1: "#" + two letters + "r"
//   "ZOV-ARORUZ#38400"  or "w" + argument + LF, replies repeating the three
//                       letters ("LPrT", "LPwERR") ended by LF
// The "$" form identifies with "$?IT"; the "#" form with "#DTr", "#HWr",
// "#SWr", "#SNr".
//
// State:
//   control          "$" form: 0 keypad, 1 remote; keypad at power-up. Under
//                    keypad control lamp and mode commands are refused. The
//                    "#" form has no keypad lock
//   lamp             0 off, 1 warming up, 2 on; lamp_since, lamp_warmup_ms
//   mode             2 ABS, 3 TEST (the state while the lamp is on)
//   error            non-zero: "$" status 5, "#" state 5 with the code in the
//                    status word's low byte
//   life_hours, life_ms   lamp hours ("#LLr" in 0.01 h)
//   sample, reference   % ("$" form in 0.1 %, "#ITr" in 0.01 %); range: beyond
//                    0..100 "$RNG" ("$" form)
//   sample_flag      the flag character of the "#ITr" reply (0 or 1)
//   beeps, tone      how many beeps came, the last "#SGw" tone
// Texts: id ("$?IT" reply), model ("#DTr"), hw, sw, sn.
// "$" status: 0 lamp off, 1 lamp warming, 2 ABS, 3 TEST, 5 error; "#" status
// word: state << 24 | low byte, state 0 idle, 1 lamp init, 2 ABS, 4 TEST,
// 5 error.
#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

using dollar::HashReply;
using dollar::No;
using dollar::OnOff;
using dollar::Yes;

bool LampOn(const DollarCall& c) { return c.Int("lamp") == 2; }

int DollarStatus(const DollarCall& c) {
    if (c.Int("error") != 0) return 5;
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 1;
    return int(c.Int("mode"));
}

long HashStatus(const DollarCall& c) {
    if (c.Int("error") != 0) return (5L << 24) | (c.Int("error") & 0xFF);
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 1L << 24;
    return (c.Int("mode") == 3 ? 4L : 2L) << 24;
}

bool SwitchLamp(DollarCall& c, bool on) {
    if (on == (c.Int("lamp") != 0)) return false;
    c.Set("lamp", on ? 1 : 0);
    c.Set("lamp_since", c.Now());
    return true;
}

// "#MDw1" (ABS) or "#MDw2" (TEST), taken with the lamp on.
DollarReply SetMode(DollarCall& c, bool allowed) {
    const long mode = dollar::Number(c.arg());
    if (!allowed || !LampOn(c) || mode < 1 || mode > 2) return HashReply(c, "ERR");
    c.Set("mode", mode + 1);
    return HashReply(c, c.arg());
}

DollarReply Signal(DollarCall& c) {
    c.Set("beeps", c.Get("beeps") + 1);
    c.Set("tone", dollar::Number(c.arg()));
    return HashReply(c, c.arg());
}

DollarReply Percent(const DollarCall& c, const char* name) {
    if (DollarStatus(c) < 2 || DollarStatus(c) > 3) return No();
    const double v = c.Get(name);
    if (v < 0 || v > 100) return std::string("$RNG");
    return DollarFormat("$%ld", std::lround(v * 10));
}

DollarModel Zov(const char* name, unsigned baud) {
    const bool hash = baud != 9600;
    DollarModel m;
    m.name = name;
    m.line.baud = baud;
    m.lead = hash ? '#' : '$';
    m.end = hash ? '\n' : '\r';
    m.altLead = hash ? 0 : '#';
    m.altEnd = hash ? 0 : '\n';
    m.unknown = hash ? DollarReply() : DollarReply(std::string("$N"));
    m.values = {
        {"control", 0}, {"lamp", 0},        {"lamp_since", 0},  {"lamp_warmup_ms", 500}, {"mode", 2},
        {"error", 0},   {"life_hours", 123}, {"life_ms", 1620000}, {"sample", 50},       {"reference", 62.5},
        {"sample_flag", 0}, {"beeps", 0},   {"tone", 0},
    };
    m.texts = {{"id", "$ZOV-T1-SW3.3-SN0042"}, {"model", "ZOVAR"}, {"hw", "2"}, {"sw", "3.3"}, {"sn", "0042"}};
    auto remote = [](const DollarCall& c) { return c.Int("control") == 1; };
    if (!hash) {
        m.commands = {
            {"$?IT", "", [](DollarCall& c) -> DollarReply { return c.Text("id"); }},
            {"$?L", "", [](DollarCall& c) { return OnOff(LampOn(c)); }},
            {"$?STA", "", [](DollarCall& c) -> DollarReply { return DollarFormat("$%d", DollarStatus(c)); }},
            {"$?T", "", dollar::Reading("life_hours")},
            {"$?CTRL", "",
             [remote](DollarCall& c) -> DollarReply { return std::string(remote(c) ? "$R232" : "$KEYB"); }},
            {"$?DS", "", [](DollarCall& c) { return Percent(c, "sample"); }},
            {"$?DR", "", [](DollarCall& c) { return Percent(c, "reference"); }},
            {"$LON", "", [remote](DollarCall& c) { return remote(c) && SwitchLamp(c, true) ? Yes() : No(); }},
            {"$LOFF", "", [remote](DollarCall& c) { return remote(c) && SwitchLamp(c, false) ? Yes() : No(); }},
            {"$MT", "", [remote](DollarCall& c) { return remote(c) && LampOn(c) ? Yes() : No(); }},
            {"$MA", "", [remote](DollarCall& c) { return remote(c) && LampOn(c) ? Yes() : No(); }},
            {"$BEEP", "", [](DollarCall&) { return Yes(); }},
            {"$SOS", "",
             [remote](DollarCall& c) -> DollarReply {
                 if (remote(c)) return No();
                 c.Set("control", 1);
                 return Yes();
             }},
            {"$SOKB", "",
             [](DollarCall& c) -> DollarReply {
                 c.Set("control", 0);
                 return Yes();
             }},
            {"#MDw", "d", [remote](DollarCall& c) { return SetMode(c, remote(c)); }},
            {"#SGw", "d", [](DollarCall& c) { return Signal(c); }},
        };
    } else {
        m.commands = {
            {"#DTr", "", [](DollarCall& c) { return HashReply(c, c.Text("model")); }},
            {"#HWr", "", [](DollarCall& c) { return HashReply(c, c.Text("hw")); }},
            {"#SWr", "", [](DollarCall& c) { return HashReply(c, c.Text("sw")); }},
            {"#SNr", "", [](DollarCall& c) { return HashReply(c, c.Text("sn")); }},
            {"#LPr", "", [](DollarCall& c) { return HashReply(c, LampOn(c) ? "T" : "F"); }},
            {"#LPw", "A",
             [](DollarCall& c) -> DollarReply {
                 if (c.arg() != "T" && c.arg() != "F") return HashReply(c, "ERR");
                 SwitchLamp(c, c.arg() == "T");
                 return HashReply(c, c.arg());
             }},
            {"#STr", "", [](DollarCall& c) { return HashReply(c, DollarFormat("%08lX", HashStatus(c))); }},
            {"#LLr", "",
             [](DollarCall& c) {
                 const long hundredths = c.Int("life_hours") * 100 + long(c.Get("life_ms") / 36000.0);
                 return HashReply(c, DollarFormat("L01H%05ld", hundredths));
             }},
            {"#ITr", "",
             [](DollarCall& c) {
                 if (!LampOn(c)) return HashReply(c, "ERR");
                 return HashReply(c, DollarFormat("%05ld %ld", std::lround(c.Get("sample") * 100),
                                                  c.Int("sample_flag")));
             }},
            {"#MDw", "d", [](DollarCall& c) { return SetMode(c, true); }},
            {"#SGw", "d", [](DollarCall& c) { return Signal(c); }},
        };
    }
    m.tick = [](DollarCall& c) { dollar::LampTick(c); };
    return m;
}

}  // namespace

DollarModel ZovDollarModel() { return Zov("ZOV-ARORUZ", 9600); }

DollarModel ZovHash19200Model() { return Zov("ZOV-ARORUZ#19200", 19200); }

DollarModel ZovHash38400Model() { return Zov("ZOV-ARORUZ#38400", 38400); }

}  // namespace vsim
