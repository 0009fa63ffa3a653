/*
 * Plays a signal generator that takes several commands on one line. The line is split at "; ",
 * each part is looked up among the fixed texts, the shapes and the number table, and the answers
 * to its queries are gathered into a single reply. A part that is not understood turns the whole
 * reply into an error.
 */
#include "sim/meters/hm8135_model.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

struct Number {
    const char* header;
    const char* name;
    const char* format;
};
// Each row serves both the query and the setting of one value. A header must be followed by "?" or
// a space to match, so :FREQ does not catch :FREQ:MODE and the order of rows does not matter.
const Number kNumbers[] = {
    {":FREQ", "freq_hz", "%.0f"},   {":POW", "level", "%.1f"},        {":AM:INT:FREQ", "am_freq", "%.0f"},
    {":AM:DEPT", "am_depth", "%.1f"}, {":FM:INT:FREQ", "fm_freq", "%.0f"}, {":FM:DEV", "fm_dev", "%.0f"},
    {":OUTP", "rf", "%.0f"},        {":AM:STAT", "am", "%.0f"},       {":FM:STAT", "fm", "%.0f"},
};

// One command of a line; a query's answer goes to `answers`. False for a
// header it does not know.
bool One(DollarCall& c, const std::string& cmd, std::vector<std::string>& answers) {
    if (cmd == ":SYST:ERR?") {
        answers.push_back("0,\"No error\"");
        return true;
    }
    // Accepted without being stored, since no value depends on them.
    if (cmd == ":FREQ:MODE FIX" || cmd == ":POW:UNIT DBM") return true;
    for (const char* shape : {":AM:INT:SHAP", ":FM:INT:SHAP"}) {
        const std::string h = shape;
        // The character after the colon tells the two headers apart.
        const char* text = h[1] == 'A' ? "am_shape" : "fm_shape";
        if (cmd == h + "?") {
            answers.push_back(c.Text(text));
            return true;
        }
        if (cmd.compare(0, h.size() + 1, h + " ") == 0) {
            c.SetText(text, cmd.substr(h.size() + 1));
            return true;
        }
    }
    for (const Number& n : kNumbers) {
        const std::string h = n.header;
        if (cmd == h + "?") {
            answers.push_back(DollarFormat(n.format, c.Get(n.name)));
            return true;
        }
        // Needs at least one character after the space; a header without an argument falls through
        // to false.
        if (cmd.size() > h.size() + 1 && cmd.compare(0, h.size() + 1, h + " ") == 0) {
            char* end = nullptr;
            const double v = std::strtod(cmd.c_str() + h.size() + 1, &end);
            // The whole argument must be a number, so "100 MHz" is refused and the old value
            // stays.
            if (!end || *end != '\0') return false;
            c.Set(n.name, v);
            return true;
        }
    }
    return false;
}

// The opening 0x13 is added here, and the closing 0x11 is the model's reply end.
DollarReply Framed(const std::string& text) { return "\x13" + text; }

}  // namespace

DollarModel Hm8135Model() {
    DollarModel m;
    m.name = "HM8135";
    m.line.baud = 19200;
    m.line.otherBauds = {2400, 4800, 9600};
    m.framing = DollarFraming::EndOnly;
    m.end = '\n';
    m.replyEnd = '\x11';
    m.unknown = Framed("ERR");
    m.values = {{"rf", 0},      {"freq_hz", 100000000}, {"level", -10}, {"am", 0},   {"fm", 0},
                {"am_freq", 1000}, {"am_depth", 30},     {"fm_freq", 1000}, {"fm_dev", 10000}, {"remote", 0},
                {"settings", 0}};
    m.texts = {{"am_shape", "SIN"}, {"fm_shape", "SIN"}, {"serial", "012345678"}, {"firmware", "1.03"}};
    m.commands = {
        {"*IDN?", "", [](DollarCall& c) { return Framed("HAMEG,HM8135," + c.Text("serial") + ",V" + c.Text("firmware")); }},
        {"RM", "d", [](DollarCall& c) {
             c.Set("remote", c.arg() == "1" ? 1 : 0);
             return Framed("");
         }},
        {":", "*", [](DollarCall& c) -> DollarReply {
             std::vector<std::string> answers;
             const std::string& line = c.command();
             size_t at = 0;
             bool setting = false;
             // In ":FREQ 5; :POW?" the parts start at 0 and 9; the last part puts at beyond the
             // line's end, which stops the loop.
             while (at <= line.size()) {
                 size_t end = line.find("; ", at);
                 if (end == std::string::npos) end = line.size();
                 const std::string cmd = line.substr(at, end - at);
                 // Parts before the bad one keep their effect, but their answers are dropped and
                 // the line is not counted. An empty part is refused here too, so back() below has
                 // a character to read.
                 if (!One(c, cmd, answers)) return Framed("ERR");
                 setting |= cmd.back() != '?';
                 at = end + 2;
             }
             // Counts lines that set something, not single settings.
             if (setting) c.Set("settings", c.Get("settings") + 1);
             std::string text;
             // CR stands only between answers; a line of settings alone gets an empty frame.
             for (size_t i = 0; i < answers.size(); ++i) text += (i ? "\r" : "") + answers[i];
             return Framed(text);
         }},
    };
    return m;
}

}  // namespace vsim::meters
