/*
 * Answers short CR-ended commands from a table whose second column gives the digits that follow
 * the command. Handlers read those digits with c.arg(), store the result in the engine's named
 * values and build the reply from the stored value, so a reply shows what was kept. The engine is
 * told to end replies with CR; replies of several lines carry the inner CRs themselves.
 */
#include "sim/meters/usbph_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

DollarModel UsbPhModel() {
    DollarModel m;
    m.name = "USB-pH-Meter";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::string("?");
    m.values = {{"ph", 7.12}, {"range1400", 0}, {"filter", 10}, {"low", 2.5}, {"high", 12},
                {"ph1", 4},   {"ph2", 7},       {"adc1", 1234}, {"adc2", 2345}};
    m.texts = {{"firmware", "1.02"}, {"serial", "000123"}};
    // Builds the handler for one limit; the lambda keeps bare pointers, so name and text must be
    // literals or live as long as the model.
    auto limit = [](const char* name, const char* text) {
        return [name, text](DollarCall& c) -> DollarReply {
            // Base 10 keeps leading zeros from meaning octal: 0250 gives 250, stored as 2.5 and
            // answered as 2.50.
            c.Set(name, std::strtol(c.arg().c_str(), nullptr, 10) / 100.0);
            return DollarFormat("%s %.2f", text, c.Get(name));
        };
    };
    m.commands = {
        {"PH", "", [](DollarCall& c) -> DollarReply {
             // The clamp holds the field to four digits: a pH of 7.12 gives H0712, and 120 would
             // give H9999.
             return DollarFormat("H%04ld", std::clamp(std::lround(c.Get("ph") * 100), 0L, 9999L));
         }},
        {"A1", "", [](DollarCall& c) -> DollarReply {
             c.Set("range1400", 1);
             return std::string("Analog output: 1400 mV range");
         }},
        {"A0", "", [](DollarCall& c) -> DollarReply {
             c.Set("range1400", 0);
             return std::string("Analog output: 1000 mV range");
         }},
        {"S3", "ddd", [](DollarCall& c) -> DollarReply {
             c.Set("filter", std::strtol(c.arg().c_str(), nullptr, 10));
             return DollarFormat("IIRF:%ld", c.Int("filter"));
         }},
        {"PL", "dddd", limit("low", "pH lower limit:")},
        {"PU", "dddd", limit("high", "pH upper limit:")},
        {"P3", "", [](DollarCall& c) -> DollarReply {
             return DollarFormat("CALIBRATION\rpH 1: %.2f  ADC 1: %ld\rpH 2: %.2f  ADC 2: %ld", c.Get("ph1"),
                                 c.Int("adc1"), c.Get("ph2"), c.Int("adc2"));
         }},
        {"S20", "", [](DollarCall&) -> DollarReply { return std::string("OK"); }},
        {"U000", "", [](DollarCall&) -> DollarReply { return std::string("OK"); }},
        {"V", "", [](DollarCall& c) -> DollarReply {
             return "SISW pH Monitor Rev. " + c.Text("firmware") + "\r(c) SISw";
         }},
        {"N", "", [](DollarCall& c) -> DollarReply { return "S/N: " + c.Text("serial"); }},
    };
    return m;
}

}  // namespace vsim::meters
