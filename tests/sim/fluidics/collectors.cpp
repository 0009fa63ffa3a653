/*
 * Models three fraction collectors on one line engine. The first two answer whole CR-ended
 * commands from a table, while the third takes single bytes through a key callback and keeps its
 * place in the exchange in "mode". Position, moves and faults live in each model's named values. A
 * move is a deadline in moving_until: the first model needs its tick to change state when it
 * passes, the others compare it with the clock when asked.
 */
#include "sim/fluidics/collectors.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::fluidics {

namespace {

// The index is the state number, so the order must stay as it is.
const char* const kStates[] = {"NO", "READY", "SET", "RUN", "PAUSE", "NEXT", "MENU"};

// Wraps a handler that always has an answer, for commands whose whole text is the head.
DollarCommand Word(const char* head, std::function<std::string(DollarCall&)> reply) {
    return {head, "", [reply](DollarCall& c) -> DollarReply { return reply(c); }};
}

// The state a CHF122SC reaches when its move ends.
void MoveTo(DollarCall& c, int moving, int then) {
    // The state stays at "moving" until the tick finds the deadline passed and copies "after" into
    // it.
    c.Set("state", moving);
    c.Set("after", then);
    c.Set("moving_until", c.Now() + c.Get("move_ms"));
}

}  // namespace

DollarModel Chf122scModel() {
    DollarModel m;
    m.name = "CHF122SC";
    m.line.baud = 4800;
    m.line.stopBits = 2;
    m.line.otherBauds = {1200, 2400};
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::string("ER");
    m.values = {{"state", 1}, {"after", 1},   {"tube", 0},       {"move_ms", 0}, {"moving_until", -1},
                {"setups", 0}, {"sound_end", 0}, {"sound_motion", 0}};
    // One handler serves all the set-up words: it counts them and keeps nothing of which one came.
    auto setup = [](DollarCall& c) {
        c.Set("setups", c.Get("setups") + 1);
        return std::string("OK");
    };
    m.commands = {
        Word("STATE?", [](DollarCall& c) { return std::string(kStates[std::clamp(c.Int("state"), 0L, 6L)]); }),
        Word("CMSIGN", [](DollarCall& c) {
            if (c.Int("state") == 6) c.Set("state", 1);
            return std::string("OK");
        }),
        Word("CPC1", setup), Word("CPS0010", setup), Word("CPN000", setup), Word("CPA0000", setup), Word("CPM0", setup),
        Word("START", [](DollarCall& c) {
            if (c.Int("state") == 6) return std::string("ER");
            c.Set("tube", c.Get("tube") + 1);
            MoveTo(c, 5, 3);
            return std::string("OK");
        }),
        Word("PAUSE", [](DollarCall& c) {
            if (c.Int("state") == 6) return std::string("ER");
            c.Set("state", 4);
            return std::string("OK");
        }),
        Word("ADVANCE", [](DollarCall& c) {
            if (c.Int("state") == 6) return std::string("ER");
            c.Set("tube", c.Get("tube") + 1);
            // A second ADVANCE during a move keeps the target already set. Taking the present
            // state would make 5 its own target, and the collector would never leave it. After
            // START and a quick ADVANCE the target is still 3, with the time starting again.
            MoveTo(c, 5, int(c.Int("state") == 5 ? c.Int("after") : c.Int("state")));
            return std::string("OK");
        }),
        Word("END", [](DollarCall& c) {
            c.Set("tube", 0);
            MoveTo(c, 5, 1);
            return std::string("OK");
        }),
        {"CSE", "d", [](DollarCall& c) -> DollarReply {
             c.Set("sound_end", c.arg() == "1" ? 1 : 0);
             return std::string("OK");
         }},
        {"CSM", "d", [](DollarCall& c) -> DollarReply {
             c.Set("sound_motion", c.arg() == "1" ? 1 : 0);
             return std::string("OK");
         }},
    };
    m.tick = [](DollarCall& c) {
        // A move_ms of 0 still passes through the moving state until the next tick.
        if (c.Get("moving_until") >= 0 && c.Now() >= c.Get("moving_until")) {
            c.Set("state", c.Get("after"));
            c.Set("moving_until", -1);
        }
    };
    return m;
}

DollarModel Fc20Model() {
    DollarModel m;
    m.name = "FC20";
    m.line.baud = 9600;
    m.line.otherBauds = {4800};
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::string("$N");
    m.values = {{"tube", 0}, {"tubes", 80}, {"move_ms", 0}, {"moving_until", -1}, {"error", 0}};
    // Without a move time the deadline is -1, so the next "$?C" gives the tube at once. An old
    // deadline needs no clearing, as it lies in the past.
    auto move = [](DollarCall& c) { c.Set("moving_until", c.Get("move_ms") > 0 ? c.Now() + c.Get("move_ms") : -1); };
    m.commands = {
        Word("$?IT", [](DollarCall&) { return std::string("$FC20-SW1.4-2"); }),
        Word("$?C", [](DollarCall& c) {
            // The order decides the answer: an error hides a move, and a move hides the tube. Tube
            // 26 at rest reads "$C1A".
            if (c.Int("error")) return std::string("$N");
            if (c.Get("moving_until") >= 0 && c.Now() < c.Get("moving_until")) return std::string("$R");
            return DollarFormat("$C%lX", c.Int("tube"));
        }),
        Word("$NEXT", [move](DollarCall& c) {
            // With 80 tubes, the step from 79 to 80 is accepted and the next one refused.
            if (c.Int("error") || c.Int("tube") >= c.Int("tubes")) return std::string("$N");
            c.Set("tube", c.Get("tube") + 1);
            move(c);
            return std::string("$Y");
        }),
        Word("$BEGIN", [move](DollarCall& c) {
            if (c.Int("error")) return std::string("$N");
            c.Set("tube", 0);
            move(c);
            return std::string("$Y");
        }),
    };
    return m;
}

DollarModel Fc203bModel(bool fc204) {
    DollarModel m;
    m.name = fc204 ? "FC204" : "FC203B";
    m.line.baud = 19200;
    m.line.otherBauds = {4800, 9600};
    m.framing = DollarFraming::KeysOnly;
    // Registers all 256 byte values, so that selections with bit 7 set and control characters
    // reach the key callback too.
    for (int b = 0; b < 256; ++b) m.keyCodes += char(b);
    m.unknown.reset();
    // mode: 0 no unit selected, 1 selected, 2 in a buffered command, 3 sending an immediate reply.
    m.values = {{"address", 6}, {"fc204", fc204 ? 1 : 0}, {"tube", 0}, {"valve", 0}, {"remote", 0},
                {"beeps", 0},   {"move_ms", 0},           {"moving_until", -1}, {"busy_lfs", 0},
                {"mode", 0},    {"wrong_echo", 0},         {"reply_at", 0}};
    m.texts = {{"version", fc204 ? "2.06" : "4.10"}, {"buffer", ""}, {"reply", ""}};
    auto moving = [](DollarCall& c) { return c.Get("moving_until") >= 0 && c.Now() < c.Get("moving_until"); };
    // Carries out a finished buffered command, given without its CR. Unknown text changes nothing.
    auto run = [](DollarCall& c, const std::string& cmd) {
        const bool fc204Unit = c.Int("fc204") != 0;
        if (cmd == "V0") c.Set("valve", 1);
        if (cmd == "V1") c.Set("valve", 0);
        if (cmd == "L0") c.Set("remote", fc204Unit ? 0 : 1);
        if (cmd == "L1") c.Set("remote", fc204Unit ? 1 : 0);
        if (cmd == "KE" || (cmd.size() == 4 && cmd[0] == 'T')) {
            // The number is read as decimal despite leading zeros: "T012" is tube 12.
            c.Set("tube", cmd == "KE" ? 0 : std::strtol(cmd.c_str() + 1, nullptr, 10));
            c.Set("moving_until", c.Get("move_ms") > 0 ? c.Now() + c.Get("move_ms") : -1);
        }
        if (cmd.size() == 4 && cmd[0] == 'G') c.Set("beeps", c.Get("beeps") + 1);
    };
    // The next character of an immediate reply, bit 7 set on the last.
    auto nextReplyByte = [](DollarCall& c) {
        const std::string& r = c.Text("reply");
        const size_t at = size_t(c.Int("reply_at"));
        if (at >= r.size()) {
            c.Set("mode", 1);
            return;
        }
        char b = r[at];
        if (at + 1 == r.size()) {
            b = char(b | 0x80);
            c.Set("mode", 1);
        }
        c.Set("reply_at", double(at + 1));
        c.Send(std::string(1, b));
    };
    m.key = [moving, run, nextReplyByte](DollarCall& c, char key) {
        const unsigned char b = static_cast<unsigned char>(key);
        const long mode = c.Int("mode");
        // Selection comes before any mode, so it also breaks off a half-sent reply or an open
        // command. Address 6 is selected by 0x86; another address silences this unit until it is
        // selected again.
        if (b & 0x80) {
            if (long(b & 0x7F) != c.Int("address")) {
                c.Set("mode", 0);
                return;
            }
            std::string echo(1, key);
            if (c.Int("wrong_echo") > 0) {
                c.Set("wrong_echo", c.Get("wrong_echo") - 1);
                // Flips the lowest bit, so 0x86 comes back as 0x87; the unit is selected all the
                // same.
                echo[0] = char(b ^ 0x01);
            }
            c.Set("mode", 1);
            c.Send(echo);
            return;
        }
        if (mode == 0) return;
        // A byte other than ACK drops the rest of the reply and is itself used up, not run as a
        // command.
        if (mode == 3) {
            if (b == 0x06) nextReplyByte(c);
            else c.Set("mode", 1);
            return;
        }
        if (mode == 2) {
            // Echoes before looking at the character, so the CR is echoed too, ahead of its
            // effect.
            c.Send(std::string(1, key));
            std::string buf = c.Text("buffer");
            if (key == '\r') {
                run(c, buf);
                c.SetText("buffer", "");
                c.Set("mode", 1);
                return;
            }
            buf += key;
            // "G005" runs on its fourth character and returns to mode 1. A CR sent after it would
            // count as an immediate command and get "?".
            if (buf.size() == 4 && buf[0] == 'G' && std::isdigit(static_cast<unsigned char>(buf[3]))) {
                run(c, buf);
                buf.clear();
                c.Set("mode", 1);
            }
            c.SetText("buffer", buf);
            return;
        }
        if (b == '\n') {
            // A busy answer leaves mode at 1, so the host can simply send LF again.
            if (c.Int("busy_lfs") > 0) {
                c.Set("busy_lfs", c.Get("busy_lfs") - 1);
                c.Send("\xA3");
                return;
            }
            c.SetText("buffer", "");
            c.Set("mode", 2);
            c.Send("\n");
            return;
        }
        std::string reply;
        switch (key) {
        case '%': reply = std::string(c.Int("fc204") ? "204" : "203B") + "v" + c.Text("version"); break;
        case 'Y':
        case 'X': reply.assign(1, moving(c) ? 'M' : 'R'); break;
        case 'T': reply = std::to_string(c.Int("tube")); break;
        default: reply = "?"; break;
        }
        c.SetText("reply", reply);
        c.Set("reply_at", 0);
        // Must come before the first character goes out: a one-character reply such as "R" (sent
        // as 0xD2) sets mode back to 1 at once, and setting 3 afterwards would leave the unit
        // waiting for an ACK.
        c.Set("mode", 3);
        nextReplyByte(c);
    };
    return m;
}

}  // namespace vsim::fluidics
