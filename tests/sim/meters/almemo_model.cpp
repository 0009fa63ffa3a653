/*
 * Plays a thermometer whose commands have no terminator. The key handler gathers bytes in the text
 * "pending" until the first letter's known length is reached, then passes the whole command on to
 * be answered. Each answer is built as one string, echo first and ETX last, and sent in one call.
 */
#include "sim/meters/almemo_model.h"

#include <cmath>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

// How many characters follow a command's letter.
int Tail(char letter) {
    // The -1 marks a letter that starts no command, and the key handler tests for it before
    // comparing lengths.
    switch (letter) {
        case 's':
        case 'X':
            return 0;
        case 't':
        case 'f':
        case 'N':
        case 'k':
            return 1;
        case 'P':
            return 2;
        default:
            return -1;
    }
}

// The literal is split after \xB0 because C is a hex digit and would be read into the escape.
std::string Value(const char* channel, double v) { return DollarFormat(" %s: %+07.2f \xB0" "C\r\n", channel, v); }

void Command(DollarCall& c, const std::string& cmd) {
    // A silent meter returns before touching any state, so an fN sent now selects nothing.
    if (c.Int("silent")) return;
    std::string out = cmd + "\r\n";
    const std::string name = c.Int("model") == 1 ? "2190-2" : "2490-2";
    if (cmd == "s") {
        out += Value("00", c.Get("temp_a"));
        if (c.Int("sensor_b")) out += Value("01", c.Get("temp_b"));
    } else if (cmd[0] == 'f') {
        c.Set("function", cmd[1] - '0');
    } else if (cmd == "t0") {
        const long function = c.Int("function");
        c.Set("function", 0);  // the selection holds for this "t0" only
        switch (function) {
            case 1:
                out += "AMR " + name + "\r\n";
                break;
            case 2:
                out += c.Text("serial") + "\r\n";
                break;
            default:
                out += "  A" + name + "   V5.12   AHLBORN\r\n";
                break;
        }
    } else if (cmd == "P15" && c.Int("function") == 4) {
        // P15 leaves the selection standing, so it can be repeated until a t0 or another fN
        // changes it.
        out += "00:" + c.Text("info_a") + "\r\n";
        if (c.Int("sensor_b")) out += "01:" + c.Text("info_b") + "\r\n";
    } else {
        // Known letters with other digits land here too, such as t1, or P15 without f4.
        c.Set("setups", c.Get("setups") + 1);
    }
    c.Send(out + "\x03");
}

}  // namespace

DollarModel AlmemoModel(int model) {
    DollarModel m;
    m.name = model == 1 ? "ALMEMO2190" : "ALMEMO2490";
    m.line.baud = 9600;
    m.line.otherBauds = {19200, 38400, 57600};
    m.framing = DollarFraming::KeysOnly;
    for (int b = 0x20; b < 0x7F; ++b) m.keyCodes += char(b);
    m.unknown = std::nullopt;
    m.values = {{"model", double(model)}, {"temp_a", 21.35}, {"temp_b", 19.8}, {"sensor_b", 1},
                {"function", 0},          {"setups", 0},     {"silent", 0}};
    m.texts = {{"serial", "H12345678"}, {"info_a", "NiCr-Ni K  Channel A"}, {"info_b", "Pt100  Channel B"},
               {"pending", ""}};
    m.key = [](DollarCall& c, char b) {
        std::string p = c.Text("pending") + b;
        const int tail = Tail(p[0]);
        if (tail < 0) {
            c.SetText("pending", "");
            return;
        }
        // "P" needs two more characters, so "P1" is kept and "P15" goes through.
        if (int(p.size()) < tail + 1) {
            c.SetText("pending", p);
            return;
        }
        c.SetText("pending", "");
        Command(c, p);
    };
    return m;
}

}  // namespace vsim::meters
