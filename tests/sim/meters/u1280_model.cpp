/*
 * Answers a meter's text queries from a table of exact commands, each with a handler that reads or
 * writes the engine's named values. Input is cut at LF, so the CR before it still belongs to the
 * command; Exact and Line add that CR on the way in and out. Queries format the present state,
 * while the beep and backlight commands change it and return no reply.
 */
#include "sim/meters/u1280_model.h"

#include <algorithm>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// The function value indexes this list, so the order matters to callers, and the clamp in CONF?
// must follow its length.
const char* const kFunctions[] = {"VOLT", "VOLT:AC", "CURR", "CURR:AC", "RES", "CONT", "DIOD", "CAP", "TEMP"};

DollarCommand Exact(const char* head, DollarHandler h) { return {std::string(head) + "\r", "", std::move(h)}; }

DollarReply Line(const std::string& s) { return s + "\r"; }

}  // namespace

DollarModel U1280Model() {
    DollarModel m;
    m.name = "U1280";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    m.unknown = std::string("*E\r");
    m.replyEnd = '\n';
    m.values = {{"reading", 1.2345}, {"overload", 0}, {"temperature", 23.5}, {"second_temp", 1},
                {"battery", 87},     {"rotary", 2},   {"function", 0},      {"minmax", 0},
                {"rel", 0},          {"peak", 0},     {"hold", 0},          {"low_battery", 0},
                {"beeps", 0},        {"backlight", 0}};
    m.texts = {{"model", "U1282A"}};
    m.commands = {
        Exact("*IDN?", [](DollarCall& c) { return Line("Keysight Technologies," + c.Text("model") + ",MY12345678,V1.05"); }),
        Exact("FETC?", [](DollarCall& c) {
            return Line(c.Int("overload") ? std::string("+9.90000000E+37") : DollarFormat("%+.8E", c.Get("reading")));
        }),
        Exact("FETC? @2", [](DollarCall& c) { return Line(DollarFormat("%+.8E", c.Get("temperature"))); }),
        Exact("STAT?", [](DollarCall& c) {
            // 22 characters and the two quotes make 24; index 0 is position 1, so the rotary digit
            // at index 15 is position 16.
            std::string s(22, '0');
            s[0] = c.Int("minmax") ? '1' : '0';
            s[1] = c.Int("rel") ? '1' : '0';
            s[4] = c.Int("peak") ? '1' : '0';
            s[7] = c.Int("hold") ? '1' : '0';
            // Without the clamp a value of 12 would give '<' instead of a digit.
            s[15] = char('0' + std::clamp(c.Int("rotary"), 0L, 9L));
            s[17] = c.Int("low_battery") ? '1' : '0';
            return Line("\"" + s + "\"");
        }),
        Exact("CONF?", [](DollarCall& c) {
            return Line(Cat("\"", kFunctions[std::clamp(c.Int("function"), 0L, 8L)], " +1.000000E+00\""));
        }),
        Exact("CONF? @2", [](DollarCall& c) { return Line(c.Int("second_temp") ? "\"TEMP\"" : "\"NONE\""); }),
        Exact("SYST:BATT?", [](DollarCall& c) { return Line(DollarFormat("%ld", c.Int("battery"))); }),
        Exact("SYST:BEEP", [](DollarCall& c) -> DollarReply {
            c.Set("beeps", c.Get("beeps") + 1);
            return std::nullopt;
        }),
        Exact("SYST:BLIT 1", [](DollarCall& c) -> DollarReply {
            c.Set("backlight", 1);
            return std::nullopt;
        }),
        Exact("SYST:BLIT 0", [](DollarCall& c) -> DollarReply {
            c.Set("backlight", 0);
            return std::nullopt;
        }),
    };
    return m;
}

}  // namespace vsim::meters
