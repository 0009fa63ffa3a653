/*
 * Plays a chamber that takes the same commands framed or bare. The key handler gathers bytes in
 * "pending", and the first byte decides the form: a frame runs to its ETX and has its check byte
 * tested, while a bare command ends at a length told by its beginning. Both forms are answered by
 * one function, and the reply goes back in the form the command came in. The tick moves the actual
 * temperature towards the set point.
 */
#include "sim/meters/ctst40_model.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

constexpr char kStx = 0x02, kEtx = 0x03;
constexpr unsigned char kAddress = 0x81;

std::string Answer(DollarCall& c, const std::string& cmd) {
    if (cmd == "C") return "CCTS;V2.31;T-40/50;40123";
    if (cmd == "S") {
        // Error 5 while running gives "S110000005".
        return DollarFormat("S%c%c000000%ld", c.Int("running") ? '1' : '0', c.Int("error") ? '1' : '0', c.Int("error"));
    }
    if (cmd == "A0") return DollarFormat("A0 %05.1f %05.1f", c.Get("actual"), c.Get("set_point"));
    if (cmd == "s1 1" || cmd == "s1 0") {
        c.Set("running", cmd[3] == '1' ? 1 : 0);
        return "s1";
    }
    if (cmd == "s3 0" || cmd == "s3 1") {
        // The digit is inverted: 0 pauses and 1 continues.
        c.Set("paused", cmd[3] == '0' ? 1 : 0);
        return "s3";
    }
    // Eight characters are "a0 " and a five-character number such as 025.0, which must parse to
    // its end.
    if (cmd.size() == 8 && cmd.compare(0, 3, "a0 ") == 0) {
        char* end = nullptr;
        const double t = std::strtod(cmd.c_str() + 3, &end);
        if (end && *end == '\0') {
            c.Set("set_point", t);
            // With no time constant the tick does nothing, so the jump has to happen here.
            if (c.Get("tau_ms") <= 0 && c.Int("running")) c.Set("actual", t);
            return "a";
        }
    }
    return "?";
}

// How long a bare command is, judged by how it begins (0: not known yet).
size_t BareLength(const std::string& p) {
    if (p == "C" || p == "S") return 1;
    if (p.size() >= 2 && p.compare(0, 2, "A0") == 0) return 2;
    // Two bytes tell the command, but the length covers its argument: "s1" is known at once, yet
    // waits for "s1 1".
    if (p.size() >= 2 && (p.compare(0, 2, "s1") == 0 || p.compare(0, 2, "s3") == 0)) return 4;
    if (p.size() >= 2 && p.compare(0, 2, "a0") == 0) return 8;
    return p.size() >= 2 ? p.size() : 0;  // not a command it knows: answered at once
}

}  // namespace

// The address goes out unchanged and seeds the check. For "s1" the check is 81 XOR 73 XOR 31 = C3
// (hex), so the frame is 02 81 F3 B1 C3 03.
std::string CtsT40Frame(const std::string& text) {
    std::string f(1, kStx);
    f += char(kAddress);
    unsigned char check = kAddress;
    for (unsigned char b : text) {
        f += char(b | 0x80);
        check ^= (b & 0x7F);
    }
    f += char(check | 0x80);
    f += kEtx;
    return f;
}

DollarModel CtsT40Model() {
    DollarModel m;
    m.name = "CTS-T40";
    m.line.baud = 19200;
    m.framing = DollarFraming::KeysOnly;
    for (int b = 0; b < 256; ++b) m.keyCodes += char(b);
    m.unknown = std::nullopt;
    m.values = {{"running", 0}, {"paused", 0}, {"error", 0}, {"actual", 23.5}, {"set_point", 25},
                {"tau_ms", 0},  {"bad_checks", 0}, {"commands", 0}};
    m.texts = {{"pending", ""}};
    m.key = [](DollarCall& c, char b) {
        std::string p = c.Text("pending") + b;
        if (p[0] == kStx) {
            // Command bytes and check carry bit 7, so none of them can look like the ETX that ends
            // the frame.
            if (b != kEtx) {
                c.SetText("pending", p);
                return;
            }
            c.SetText("pending", "");
            // STX, address, command, check, ETX.
            if (p.size() < 4 || uint8_t(p[1]) != kAddress) return;
            std::string cmd;
            unsigned char check = kAddress;
            // Skips STX and address in front and check and ETX behind: in the six bytes of a
            // framed "A0", i is 2 and 3.
            for (size_t i = 2; i + 2 < p.size(); ++i) {
                cmd += char(p[i] & 0x7F);
                check ^= (p[i] & 0x7F);
            }
            if (uint8_t(p[p.size() - 2]) != (check | 0x80)) return;  // a bad frame: no answer
            c.Set("commands", c.Get("commands") + 1);
            std::string reply = CtsT40Frame(Answer(c, cmd));
            if (c.Int("bad_checks") > 0) {
                c.Set("bad_checks", c.Get("bad_checks") - 1);
                // Flips the lowest bit, so the check is wrong but keeps its bit 7. The command
                // itself has already taken effect.
                reply[reply.size() - 2] = char(reply[reply.size() - 2] ^ 0x01);
            }
            c.Send(reply);
            return;
        }
        const size_t need = BareLength(p);
        if (need == 0 || p.size() < need) {
            c.SetText("pending", p);
            return;
        }
        c.SetText("pending", "");
        c.Set("commands", c.Get("commands") + 1);
        c.Send(Answer(c, p));
    };
    m.tick = [](DollarCall& c) {
        const double tau = c.Get("tau_ms");
        if (tau <= 0 || !c.Int("running") || c.Int("paused")) return;
        // The exponential step gives the same course however the time is cut into ticks; after one
        // time constant about 63 % of the gap is closed.
        const double k = 1.0 - std::exp(-c.Elapsed() / tau);
        c.Set("actual", c.Get("actual") + (c.Get("set_point") - c.Get("actual")) * k);
    };
    return m;
}

}  // namespace vsim::meters
