/*
 * Models a voltage source that answers "#" commands at 9600 baud. Identity queries return stored
 * texts, while "#VGw" parses a signed value, adds the trim and stores the sum that "#VGr" reads
 * back. Both voltage replies share one number format.
 */
#include "sim/digital_source_sim.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vsim {

namespace {

constexpr long kLimitMv = 20000;

// With padded set, 1500 becomes "+01500" and -50 becomes "-00050"; otherwise "1500" and "-50".
std::string Number(const DollarCall& c, long mv) {
    return c.Int("padded") ? DollarFormat("%+06ld", mv) : DollarFormat("%ld", mv);
}

// A sign and at least five digits, nothing else.
bool SignedValue(const std::string& text, long& mv) {
    // "+0500" is too short and refused, "+00500" gives 500; a refusal leaves mv untouched.
    if (text.size() < 6 || (text[0] != '+' && text[0] != '-')) return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    if (text.size() > 12) return false;  // no unit holds a number that long
    mv = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

DollarCommand IdentityText(const char* head, const char* name) {
    // The lambda keeps the bare pointers, so both arguments must outlive the model, as string
    // literals do.
    return {head, "", [head, name](DollarCall& c) -> DollarReply {
                const std::string& text = c.Text(name);
                if (text.empty()) return std::nullopt;
                return std::string(head + 1) + text;
            }};
}

}  // namespace

DollarModel DigitalSourceModel() {
    DollarModel m;
    m.name = "PULDO-MOSK";
    m.line.baud = 9600;
    m.lead = '#';
    m.end = '\n';
    m.unknown.reset();
    m.values = {{"voltage", 0}, {"trim", 0}, {"padded", 0}, {"writes", 0}};
    m.texts = {{"name", "PULDO_MOSK"}, {"hardware", "B3"}, {"firmware", "4.07"}, {"serial", "23A0117"}};
    m.commands = {
        IdentityText("#DNr", "name"),
        IdentityText("#HWr", "hardware"),
        IdentityText("#SWr", "firmware"),
        IdentityText("#SNr", "serial"),
        {"#VGr", "", [](DollarCall& c) -> DollarReply { return "VGr" + Number(c, c.Int("voltage")); }},
        {"#VGw", "*",
         [](DollarCall& c) -> DollarReply {
             long mv = 0;
             if (!SignedValue(c.arg(), mv)) return std::string("VGwERR");
             mv += c.Int("trim");
             // The limit applies after the trim: "+19990" with trim 20 makes 20010 and is refused,
             // leaving voltage and writes unchanged.
             if (std::labs(mv) > kLimitMv) return std::string("VGwERR");
             c.Set("voltage", double(mv));
             c.Set("writes", c.Get("writes") + 1);
             return "VGw" + Number(c, mv);
         }},
    };
    return m;
}

}  // namespace vsim
