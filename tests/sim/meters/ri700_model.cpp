/*
 * Plays a refractive-index detector with slash commands as a table of handlers over named values.
 * Flag and SetFlag build the query and set entries for the on/off values; the signal, identity,
 * autozero, polarity and error entries are written out. Handlers end their text with CR and leave
 * the LF to replyEnd.
 */
#include "sim/meters/ri700_model.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// The handler keeps the two pointers, not copies of the text, so pass string literals or other
// strings that outlive the model.
DollarCommand Flag(const char* letter, const char* name) {
    return {std::string("/") + letter + "?", "", [letter, name](DollarCall& c) -> DollarReply {
                return std::string(letter) + "?t" + (c.Int(name) ? "1" : "0") + "\r";
            }};
}

DollarCommand SetFlag(const char* letter, const char* name) {
    return {std::string("/") + letter, "d", [letter, name](DollarCall& c) -> DollarReply {
                // Another digit, as in "/t2", gets the same ERR as an unknown command and leaves
                // the value alone.
                if (c.arg() != "0" && c.arg() != "1") return std::string("ERR\r");
                c.Set(name, c.arg() == "1" ? 1 : 0);
                return "OK_" + std::string(letter) + c.arg() + "\r";
            }};
}

}  // namespace

DollarModel Ri700Model() {
    DollarModel m;
    m.name = "RI-700II";
    m.line.baud = 38400;
    m.lead = '/';
    m.end = '\r';
    m.replyEnd = '\n';
    m.unknown = std::string("ERR\r");
    m.values = {{"signal_mv", 12.345}, {"zero_mv", 0}, {"heat", 0},      {"purge", 0},
                {"polarity", 1},      {"error", 0},   {"autozeros", 0}};
    m.texts = {{"dtid", "RI700II1.2345"}};
    m.commands = {
        {"/is?", "", [](DollarCall& c) -> DollarReply {
             // Volts are scaled before rounding: 12.345 mV with a zero of 0 reads "is?t12345", and
             // 0 after "/zs".
             return DollarFormat("is?t%ld\r", std::lround((c.Get("signal_mv") - c.Get("zero_mv")) * 1000));
         }},
        {"/dtid?", "", [](DollarCall& c) -> DollarReply {
             if (c.Text("dtid").empty()) return std::nullopt;
             return "dtid?t" + c.Text("dtid") + "\r";
         }},
        {"/zs", "", [](DollarCall& c) -> DollarReply {
             c.Set("zero_mv", c.Get("signal_mv"));
             c.Set("autozeros", c.Get("autozeros") + 1);
             return std::string("OK_zs\r");
         }},
        Flag("t", "heat"),
        SetFlag("t", "heat"),
        Flag("a", "purge"),
        SetFlag("a", "purge"),
        Flag("p", "polarity"),
        {"/p", "*", [](DollarCall& c) -> DollarReply {
             char* end = nullptr;
             const long v = std::strtol(c.arg().c_str(), &end, 10);
             // The whole argument must be a number: an empty one or "1x" is refused before
             // polarity changes.
             if (c.arg().empty() || !end || *end != '\0') return std::string("ERR\r");
             c.Set("polarity", v != 0 ? 1 : 0);
             // Reports the stored value, not the one sent: "/p5" answers "OK_p1".
             return DollarFormat("OK_p%ld\r", c.Int("polarity"));
         }},
        {"/es?", "", [](DollarCall& c) -> DollarReply { return DollarFormat("es?t%ld\r", c.Int("error")); }},
    };
    return m;
}

}  // namespace vsim::meters
