/*
 * Answers a single request with the current deflection, converted to inches when the indicator is
 * set so.
 */
#include "sim/meters/digimatic_model.h"

#include <cmath>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

DollarModel DigimaticModel() {
    DollarModel m;
    m.name = "DIGIMATIC";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::nullopt;
    m.values = {{"mm", 12.345}, {"inch", 0}, {"channel", 1}, {"requests", 0}};
    m.commands = {
        {"1", "", [](DollarCall& c) -> DollarReply {
             c.Set("requests", c.Get("requests") + 1);
             const double mm = c.Get("mm");
             // The sign is written apart from the magnitude, so the zero padding stays behind it:
             // -1.5 mm gives "01A-001.500".
             const char sign = mm < 0 ? '-' : '+';
             if (c.Int("inch"))
                 return DollarFormat("%02ldA%c%07.4f", c.Int("channel"), sign, std::fabs(mm) / 25.4);
             return DollarFormat("%02ldA%c%07.3f", c.Int("channel"), sign, std::fabs(mm));
         }},
    };
    return m;
}

}  // namespace vsim::meters
