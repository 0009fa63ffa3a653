/*
 * Simulates a valve actuator whose replies vary with its family. One handler takes every line,
 * strips a matching id character and compares the rest with the known commands. A move only
 * records a target and an end time; the tick later copies the target into the position, so a
 * position query in between gives the old one.
 */
#include "sim/fluidics/valves.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vsim::fluidics {

namespace {

const char* const kVersions[] = {"I-PD-MTSNR2.15", "UA_MAIN_V1.12", "C5x_ C6x_ 2.30 2010"};

// The position as the family writes it in its "CP" answer.
std::string PositionText(const DollarCall& c) {
    const long pos = c.Int("position");
    const bool twoWay = c.Int("positions") <= 2;
    const std::string ab = pos == 2 ? "B" : "A";
    switch (c.Int("family")) {
    case 0: return "Position is = " + (twoWay ? ab : std::to_string(pos));
    case 1: return "CP" + (twoWay ? ab : DollarFormat("%02ld", pos));
    default: return twoWay ? ab : DollarFormat("%02ld", pos);
    }
}

// Every request counts in `moves`, even one ignored or out of range. A new move during an old one
// replaces its target and end time. With move_ms 0 the position still waits for the next tick.
void Move(DollarCall& c, long target) {
    c.Set("moves", c.Get("moves") + 1);
    if (c.Int("ignore_moves") > 0) {
        c.Set("ignore_moves", c.Get("ignore_moves") - 1);
        return;
    }
    if (target < 1 || target > c.Int("positions")) return;
    c.Set("target", double(target));
    c.Set("moving_until", c.Now() + c.Get("move_ms"));
}

}  // namespace

DollarModel ValveActuatorModel(int family, int positions, int id) {
    DollarModel m;
    m.name = "VICI-ACTUATOR";
    m.line.baud = 9600;
    m.framing = DollarFraming::EndOnly;
    m.end = '\r';
    m.replyEnd = '\r';
    m.unknown = std::string("Bad command");
    m.values = {{"id", id},          {"family", family}, {"positions", positions}, {"position", 1},
                {"target", 1},       {"moving_until", -1}, {"move_ms", 0},         {"rotation", 0},
                {"learns", 0},       {"setups", 0},       {"moves", 0},            {"ignore_moves", 0},
                {"stuck", 0},        {"no_serial", 0}};
    // Every command, addressed or not, goes through one handler: the id
    // character decides whether the module is meant.
    m.commands = {{"", "*", [](DollarCall& c) -> DollarReply {
        std::string cmd = c.command();
        const long id = c.Int("id");
        if (cmd == "*VR") {
            if (id < 0) return std::string("Bad command");
            return DollarFormat("%c %s", char('0' + id), kVersions[std::clamp(c.Int("family"), 0L, 2L)]);
        }
        std::string prefix;
        if (!cmd.empty() && cmd[0] >= '0' && cmd[0] <= '9') {
            // Another module's id gets silence, not an error, since that module may answer on the
            // same line. A module without an id stays silent to any addressed command.
            if (id < 0 || cmd[0] != char('0' + id)) return std::nullopt;
            prefix = std::string(1, cmd[0]) + " ";
            cmd.erase(0, 1);
        }
        // Puts the id back in front: "0CP" is answered "0 Position is = 1", and an unaddressed
        // "CP" gets no prefix.
        auto say = [&prefix](const std::string& text) -> DollarReply { return prefix + text; };
        const long family = c.Int("family");
        if (cmd == "VR") return say(kVersions[std::clamp(family, 0L, 2L)]);
        if (cmd == "SN") return say(c.Int("no_serial") ? "Bad command" : "SN = 40711");
        if (cmd == "NP") return family == 2 ? say("Bad command") : say(DollarFormat("NP = %ld", c.Int("positions")));
        if (cmd == "RC") {
            if (family != 2) return say("Bad command");
            if (c.Int("positions") <= 2) return say("C52 two-position, E mode");
            return say(DollarFormat("C55 multi-position, %ld-port, SF mode", c.Int("positions")));
        }
        if (cmd == "CP") return say(PositionText(c));
        if (cmd == "IFM1") {
            c.Set("setups", c.Get("setups") + 1);
            return say("IFM = 1");
        }
        if (cmd == "LG0" || cmd == "E-" || cmd == "LF-" || cmd == "IC+") {
            c.Set("setups", c.Get("setups") + 1);
            return std::nullopt;
        }
        if (cmd == "LRN") {
            c.Set("learns", c.Get("learns") + 1);
            return std::nullopt;
        }
        if (cmd == "SMF" || cmd == "SMA") {
            c.Set("rotation", cmd == "SMA" ? 1 : 0);
            return say(std::string("SM = ") + cmd[2]);
        }
        if (cmd == "GOA" || cmd == "GOB") {
            Move(c, cmd == "GOB" ? 2 : 1);
            return std::nullopt;
        }
        // The length is exact, so "GO5" is a bad command while "GO05" moves to 5. The casts are
        // needed because isdigit is undefined for negative char values. All three verbs act alike
        // here, and the rotation setting is not consulted.
        if (cmd.size() == 4 && (cmd.rfind("GO", 0) == 0 || cmd.rfind("CW", 0) == 0 || cmd.rfind("CC", 0) == 0) &&
            std::isdigit(static_cast<unsigned char>(cmd[2])) && std::isdigit(static_cast<unsigned char>(cmd[3]))) {
            Move(c, std::strtol(cmd.c_str() + 2, nullptr, 10));
            return std::nullopt;
        }
        return say("Bad command");
    }}};
    m.tick = [](DollarCall& c) {
        // A stuck valve keeps its pending move, so once `stuck` is cleared an overdue move ends on
        // the next tick.
        if (c.Get("moving_until") < 0 || c.Int("stuck") || c.Now() < c.Get("moving_until")) return;
        c.Set("position", c.Get("target"));
        c.Set("moving_until", -1);
    };
    return m;
}

}  // namespace vsim::fluidics
