/*
 * Builds the command table of a valve unit for the line-instrument engine and lets a test switch
 * its model. Each handler answers from named values and texts that the test can read and set as
 * well. The port limits are worked out from the "code" text on every write, so a new model counts
 * from the next command on. A refused write returns its ERR text before any value or count is
 * touched.
 */
#include "sim/unit/mixing_unit_sim.h"

#include <cctype>
#include <cstdlib>

namespace vsim {

namespace {

// Ports of each valve from a model code such as "C06".
int Valve1Ports(const std::string& code) { return code.empty() ? 0 : code[0] - 'A' + 1; }
// Skips the letter and reads the rest: "C06" gives 6. A code without digits gives 0, which makes
// every port of valve 2 invalid.
int Valve2Ports(const std::string& code) { return code.size() < 2 ? 0 : std::atoi(code.c_str() + 1); }

// Output 1 is bit 0 and comes first, so bits of 2 read "FT".
std::string Outputs(long bits) { return std::string(1, bits & 1 ? 'T' : 'F') + (bits & 2 ? 'T' : 'F'); }

// The reply repeats the command without its "#": "#HWr" answers "HWr" and the text. The handler
// keeps the two pointers, not copies, so pass string literals.
DollarCommand Text(const char* head, const char* name) {
    return {head, "", [head, name](DollarCall& c) -> DollarReply { return std::string(head + 1) + c.Text(name); }};
}

void Count(DollarCall& c, const char* name) { c.Set(name, c.Get(name) + 1); }

}  // namespace

DollarModel MixingUnitModel() {
    DollarModel m;
    m.name = "KORMEL";
    m.line.baud = 19200;
    m.lead = '#';
    m.end = '\n';
    m.unknown.reset();
    m.values = {{"valve1", 1},        {"valve2", 1},        {"outputs", 0}, {"status", 0},
                {"valve1_writes", 0}, {"valve2_writes", 0}, {"output_writes", 0}, {"beeps", 0},
                {"tests", 0}};
    m.texts = {{"name", "KORMEL-C06"}, {"code", "C06"},     {"port_code", ""},
               {"hardware", "HW2.1"},  {"firmware", "3.14"}, {"serial", "KM0042"}};
    m.commands = {
        Text("#DNr", "name"),
        Text("#HWr", "hardware"),
        Text("#SWr", "firmware"),
        Text("#SNr", "serial"),
        {"#PLr", "",
         [](DollarCall& c) -> DollarReply {
             // An own port code changes only this answer; the limits of the valves still follow
             // "code".
             const std::string& own = c.Text("port_code");
             return "PLr" + (own.empty() ? c.Text("code") : own);
         }},
        {"#P1r", "", [](DollarCall& c) -> DollarReply { return "P1r" + std::string(1, char('@' + c.Int("valve1"))); }},
        {"#P2r", "", [](DollarCall& c) -> DollarReply { return "P2r" + DollarFormat("%02ld", c.Int("valve2")); }},
        {"#P1w", "*",
         [](DollarCall& c) -> DollarReply {
             const std::string& a = c.arg();
             // The letter's place in the alphabet is its port: "D" is 4, refused by a C model (3
             // ports) and taken by a D model.
             if (a.size() != 1 || a[0] < 'A' || a[0] - 'A' + 1 > Valve1Ports(c.Text("code"))) return std::string("P1wERR");
             c.Set("valve1", a[0] - 'A' + 1);
             Count(c, "valve1_writes");
             return "P1w" + a;
         }},
        {"#P2w", "*",
         [](DollarCall& c) -> DollarReply {
             const std::string& a = c.arg();
             // Both characters are checked first because atoi would also take forms such as "+7"
             // or " 7". The casts matter since isdigit is undefined for negative char values.
             if (a.size() != 2 || !std::isdigit(static_cast<unsigned char>(a[0])) ||
                 !std::isdigit(static_cast<unsigned char>(a[1])))
                 return std::string("P2wERR");
             const int port = std::atoi(a.c_str());
             if (port < 1 || port > Valve2Ports(c.Text("code"))) return std::string("P2wERR");
             c.Set("valve2", port);
             Count(c, "valve2_writes");
             return "P2w" + a;
         }},
        {"#OXr", "", [](DollarCall& c) -> DollarReply { return "OXr" + Outputs(c.Int("outputs")); }},
        {"#OXw", "*",
         [](DollarCall& c) -> DollarReply {
             const std::string& a = c.arg();
             const auto tf = [](char x) { return x == 'T' || x == 'F'; };
             if (a.size() != 2 || !tf(a[0]) || !tf(a[1])) return std::string("OXwERR");
             // The reverse of Outputs(): "TF" stores 1, "FT" stores 2.
             c.Set("outputs", (a[0] == 'T' ? 1 : 0) | (a[1] == 'T' ? 2 : 0));
             Count(c, "output_writes");
             return "OXw" + a;
         }},
        {"#STr", "", [](DollarCall& c) -> DollarReply { return "STr" + DollarFormat("%02lX", c.Int("status")); }},
        {"#SGw", "*",
         [](DollarCall& c) -> DollarReply {
             // An argument without any characters passes too and counts as a beep.
             for (char x : c.arg())
                 if (!std::isdigit(static_cast<unsigned char>(x))) return std::string("SGwERR");
             Count(c, "beeps");
             return std::string("SGw");
         }},
        {"#TSw", "",
         [](DollarCall& c) -> DollarReply {
             Count(c, "tests");
             return std::string("TSw");
         }},
    };
    return m;
}

void MixingUnitSim::SetModel(const std::string& code) {
    SetText("code", code);
    SetText("name", "KORMEL-" + code);
    // Back to port 1, since the old port may not exist on the new model. Set directly, so the
    // write counts do not move.
    Set("valve1", 1);
    Set("valve2", 1);
}

}  // namespace vsim
