#include "sim/fluidics/collectors.h"

#include <algorithm>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::fluidics {

namespace {

const char* const kStates[] = {"NO", "READY", "SET", "RUN", "PAUSE", "NEXT", "MENU"};

DollarCommand Word(const char* head, std::function<std::string(DollarCall&)> reply) {
    return {head, "", [reply](DollarCall& c) -> DollarReply { return reply(c); }};
}

// The state a CHF122SC reaches when its move ends.
void MoveTo(DollarCall& c, int moving, int then) {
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
    auto move = [](DollarCall& c) { c.Set("moving_until", c.Get("move_ms") > 0 ? c.Now() + c.Get("move_ms") : -1); };
    m.commands = {
        Word("$?IT", [](DollarCall&) { return std::string("$FC20-SW1.4-2"); }),
        Word("$?C", [](DollarCall& c) {
            if (c.Int("error")) return std::string("$N");
            if (c.Get("moving_until") >= 0 && c.Now() < c.Get("moving_until")) return std::string("$R");
            return DollarFormat("$C%lX", c.Int("tube"));
        }),
        Word("$NEXT", [move](DollarCall& c) {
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

}  // namespace vsim::fluidics
