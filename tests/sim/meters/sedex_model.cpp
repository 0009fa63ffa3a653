/*
 * Plays a light-scattering detector whose command replies and measuring packets share one byte
 * stream. The command table reads and writes named values, and the set commands stay silent. The
 * tick handler ends a pending wake-up and, while stream is on, sends each packet that has fallen
 * due, built by SedexPacket. Fault values set by a test are used up by the packets they spoil, so
 * the stream then returns to normal.
 */
#include "sim/meters/sedex_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// Takes one from a fault counter and says whether there was one to take. Each call that returns
// true spends a fault, so call it once per packet.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A query that answers the named value in a format, and its set command.
DollarCommand Query(const char* head, const char* name, const char* format) {
    // The value is passed as a long, so the format needs exactly one long conversion, such as
    // %05ld.
    return {head, "", [name, format](DollarCall& c) -> DollarReply { return DollarFormat(format, c.Int(name)); }};
}
DollarCommand SetDigits(const char* head, const char* form, const char* name) {
    return {head, form, [name](DollarCall& c) -> DollarReply {
                // Base 10 is given outright so that leading zeros do not mean octal: "00500"
                // stores 500.
                c.Set(name, std::strtol(c.arg().c_str(), nullptr, 10));
                return std::nullopt;
            }};
}
DollarCommand SetFlag(const char* head, const char* name, int value) {
    return {head, "", [name, value](DollarCall& c) -> DollarReply {
                c.Set(name, value);
                return std::nullopt;
            }};
}

}  // namespace

// The twelve bytes are S, two of counter, one of sign, four of magnitude, the kind and three
// digits. The sign travels apart from the magnitude, so -1.5 mV gives "-" and 696 (1.5 x 464),
// sent as 00 00 02 B8.
std::string SedexPacket(uint16_t counter, double signalMv, char kind, int value) {
    std::string p = "S";
    p += char(counter >> 8);
    p += char(counter & 0xFF);
    p += signalMv < 0 ? '-' : '0';
    const uint32_t magnitude = uint32_t(std::lround(std::fabs(signalMv) * 464.0));
    for (int shift = 24; shift >= 0; shift -= 8) p += char((magnitude >> shift) & 0xFF);
    p += kind;
    // The clamp keeps the field at three digits, and with it the packet at its fixed length.
    p += DollarFormat("%03d", std::clamp(value, 0, 999));
    return p;
}

DollarModel SedexModel() {
    DollarModel m;
    m.name = "SEDEX";
    m.line.baud = 115200;
    m.framing = DollarFraming::EndOnly;
    m.end = 'A';
    m.unknown = std::nullopt;
    m.values = {
        {"state", 2},         {"wake_ms", 0},        {"wake_at", -1},      {"filter_ms", 5000},
        {"temp_set", 35},     {"offset", 0},         {"gain", 1},          {"light", 1},
        {"valve", 1},         {"light_hours", 1234}, {"device_hours", 5678}, {"stream", 0},
        {"packet_ms", 100},   {"next_ms", -1},       {"counter", 0},       {"signal_mv", 1.5},
        {"temperature", 35},  {"pressure", 3.5},     {"packets", 0},       {"autozeros", 0},
        {"exits", 0},         {"counter_jump", 0},   {"junk_bytes", 0},    {"split_packets", 0},
        {"short_packets", 0},
    };
    m.texts = {{"id_model", "100LT"}, {"id_serial", "SX24-000123"}, {"version", "VER0424123"}};
    m.commands = {
        {"ID?", "", [](DollarCall& c) -> DollarReply {
             std::string r = "ID" + c.Text("id_model") + " " + c.Text("id_serial");
             // The default texts give 19 characters, so five blanks follow; a longer text is not
             // cut.
             if (r.size() < 24) r.append(24 - r.size(), ' ');
             return r;
         }},
        {"VER?", "", [](DollarCall& c) -> DollarReply { return c.Text("version"); }},
        {"PWD?", "", [](DollarCall& c) -> DollarReply {
             const long s = c.Int("state");
             return std::string("PWD") + (s == 0 ? 'D' : s == 1 ? 'I' : 'M');
         }},
        {"PWDG", "", [](DollarCall& c) -> DollarReply {
             c.Set("state", 0);
             // Drops a wake-up still under way; otherwise the tick would later put the detector
             // back to measuring.
             c.Set("wake_at", -1);
             return std::nullopt;
         }},
        {"PWDE", "", [](DollarCall& c) -> DollarReply {
             if (c.Get("wake_ms") <= 0) {
                 c.Set("state", 2);
             } else {
                 c.Set("state", 1);
                 // Only the deadline is set here; the tick changes state to 2 once the clock
                 // reaches it.
                 c.Set("wake_at", c.Now() + c.Get("wake_ms"));
             }
             return std::nullopt;
         }},
        Query("F?", "filter_ms", "F%05ld"),
        SetDigits("F", "ddddd", "filter_ms"),
        Query("TO?", "temp_set", "TO%03ld"),
        SetDigits("TO", "ddd", "temp_set"),
        Query("O1?", "offset", "O1%04ld"),
        {"O1", "*", [](DollarCall& c) -> DollarReply {
             const std::string& a = c.arg();
             const bool negative = a.size() == 4 && a[0] == '-';
             // Takes four digits, or a minus and three: "-005" stores -5 and "0012" stores 12.
             // Other text, such as "-5", leaves the offset as it was, without an answer.
             if (a.size() != 4 || !AllDigits(negative ? a.substr(1) : a)) return std::nullopt;
             c.Set("offset", std::strtol(a.c_str(), nullptr, 10));
             return std::nullopt;
         }},
        {"G?", "", [](DollarCall& c) -> DollarReply {
             return c.Int("gain") == 0 ? std::string("GDY") : DollarFormat("G%02ld", c.Int("gain"));
         }},
        SetFlag("GDY", "gain", 0),
        SetDigits("G", "dd", "gain"),
        {"L?", "", [](DollarCall& c) -> DollarReply { return std::string(c.Int("light") ? "LON" : "LOFF"); }},
        SetFlag("LON", "light", 1),
        SetFlag("LOFF", "light", 0),
        {"V?", "", [](DollarCall& c) -> DollarReply { return std::string(c.Int("valve") ? "VOPEN" : "VCLOSED"); }},
        SetFlag("VOPEN", "valve", 1),
        SetFlag("VCLOSE", "valve", 0),
        Query("LLT?", "light_hours", "%05ldH"),
        Query("SLT?", "device_hours", "S%06ld"),
        SetFlag("STP3", "stream", 1),
        SetFlag("STP0", "stream", 0),
        {"Z", "", [](DollarCall& c) -> DollarReply {
             c.Set("autozeros", c.Get("autozeros") + 1);
             return std::nullopt;
         }},
        {"E", "", [](DollarCall& c) -> DollarReply {
             c.Set("exits", c.Get("exits") + 1);
             return std::nullopt;
         }},
    };
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("stream") != 0; };
    m.tick = [](DollarCall& c) {
        // Stands before the stream check, so waking up also ends while no packets are sent.
        if (c.Get("wake_at") >= 0 && c.Now() >= c.Get("wake_at")) {
            c.Set("state", 2);
            c.Set("wake_at", -1);
        }
        // At least 1 ms, since the loop below would never end with a period of 0.
        const double period = std::max(1.0, c.Get("packet_ms"));
        if (c.Int("stream") == 0) {
            c.Set("next_ms", -1);
            return;
        }
        // The first packet comes one period after the stream starts. A backlog of more than 200
        // periods (20 s at 100 ms) is dropped and the schedule starts afresh, which bounds the
        // burst; a smaller one is caught up packet by packet.
        if (c.Get("next_ms") < 0 || c.Now() - c.Get("next_ms") > 200 * period) c.Set("next_ms", c.Now() + period);
        while (c.Get("next_ms") <= c.Now()) {
            // The jump is spent at once but shifts the later packets too, because the stored
            // counter is built on this sum.
            long counter = c.Int("counter") + c.Int("counter_jump");
            c.Set("counter_jump", 0);
            // Even packet numbers carry temperature and odd ones pressure, so the first is T; a
            // pressure of 3.5 goes out as P035.
            const bool temperature = c.Int("packets") % 2 == 0;
            const int value = temperature ? int(c.Int("temperature")) : int(std::lround(c.Get("pressure") * 10));
            std::string packet = SedexPacket(uint16_t(counter & 0xFFFF), c.Get("signal_mv"),
                                             temperature ? 'T' : 'P', value);
            if (Use(c, "short_packets")) packet.pop_back();
            std::string junk;
            for (long i = c.Int("junk_bytes"); i > 0; --i) junk += char(0xA5);
            c.Set("junk_bytes", 0);
            // Counted past the junk, so the cut falls inside the packet, after the first magnitude
            // byte.
            const size_t split = Use(c, "split_packets") ? junk.size() + 5 : 0;
            const std::string out = junk + packet;
            c.Send(c.PortMatches() ? out : DollarGarble(out), split, split ? 20 : 0);
            // Wraps as the 16-bit field does: 65500 plus 100 gives 64.
            c.Set("counter", double((counter + long(period)) & 0xFFFF));
            c.Set("packets", c.Get("packets") + 1);
            c.Set("next_ms", c.Get("next_ms") + period);
        }
    };
    return m;
}

}  // namespace vsim::meters
