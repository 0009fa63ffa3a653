/*
 * Plays the sampler's end of a framed hex protocol: a single catch-all "$" command checks the
 * frame, changes named values on the call object and answers with a frame of its own. Timed work
 * shares phase_until and next_state: a command starts a phase, and the tick callback ends it and
 * picks the state that follows. The status word is read after the command has acted, so a reply
 * already shows the new state. Reply faults are counters in the same value table, used up by the
 * replies they spoil.
 */
#include "sim/fluidics/autosampler.h"

#include <cstdlib>

namespace vsim::fluidics {

namespace {

// Takes one from a fault counter and tells whether there was one to take; zero or less means no
// fault. With short_status at 2, the next two status replies are short and the third is whole.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // An odd digit at the end is dropped, so "ABC" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += DollarFormat("%02X", b);
    return s;
}

// Works on the hex characters, not on the bytes they spell: "1A" gives 0x31 ^ 0x41 = 0x70.
uint8_t Xor(const std::string& s) {
    uint8_t x = 0;
    for (unsigned char ch : s) x ^= ch;
    return x;
}

uint16_t StatusWord(const DollarCall& c) {
    uint16_t w = uint16_t(c.Int("state") & 0xFF);
    if (c.Int("gcready")) w |= 0x100;
    if (c.Int("locked")) w |= 0x200;
    if (c.Int("failed")) w |= 0x400;
    if (c.Int("check_bit")) w |= 0x800;
    if (c.Int("check_failed")) w |= 0x1000;
    return w;
}

// Enters a state for `ms`, then `next` (the tick moves on).
void Phase(DollarCall& c, int state, double ms, int next) {
    c.Set("state", state);
    c.Set("next_state", next);
    // With ms at 0 the phase is due at the next tick, not at once.
    c.Set("phase_until", c.Now() + ms);
}

}  // namespace

std::string Ht3x0lFrame(uint8_t command, uint16_t status, const std::vector<uint8_t>& data) {
    // The 16 is the 14 digits before the data plus the 2 of the checksum. A reply to 0x06 during
    // the vial check has status 0x0803 and no data, so the frame is $060000030800100C.
    std::string body = DollarFormat("%02X0000%02X%02X%04X", command, status & 0xFF, status >> 8,
                                    unsigned(2 * data.size() + 16));
    body += ToHex(data);
    return "$" + body + DollarFormat("%02X", Xor(body));
}

DollarModel Ht3x0lModel(int modelCode) {
    DollarModel m;
    m.name = modelCode == 17 ? "HT310L" : modelCode == 18 ? "HT300LV" : "HT300L";
    m.line.baud = 9600;
    m.unknown.reset();
    // A negative phase_until means that no phase is running and the tick has nothing to do.
    m.values = {{"model_code", modelCode}, {"side", 1},         {"state", 0},        {"gcready", 0},
                {"locked", 0},             {"failed", 0},       {"check_bit", 0},    {"check_failed", 0},
                {"phase_until", -1},       {"next_state", 0},   {"check_ms", 0},     {"inject_ms", 0},
                {"wash_ms", 0},            {"abort_ms", 0},     {"vial_missing", 0}, {"fail_injection", 0},
                {"injections", 0},         {"last_vial", -1},   {"last_deriv", -1},  {"last_pre", -1},
                {"last_post", -1},         {"last_cmd", 0},     {"washes", 0},       {"wash_volume", 0},
                {"wash_cycles", 0},        {"tray", 0x40},      {"syringe", 1},      {"startups", 0},
                {"bad_requests", 0},       {"echo_other", 0},   {"nonzero_byte", 0}, {"bad_sum", 0},
                {"short_status", 0},       {"short_ident", 0},  {"short_config", 0}, {"short_method", 0},
                {"waiting_gc", 0}};
    m.texts = {{"firmware", " 2.14"}, {"serial", "SN H0612345"}, {"method", std::string(58, '0')}};
    m.commands = {{"$", "*", [](DollarCall& c) -> DollarReply {
        const std::string body = c.arg();
        // Sixteen characters are a frame without data, and an odd count cannot be whole bytes.
        // This also guarantees the seven header bytes that are indexed and skipped below.
        if (body.size() < 16 || body.size() % 2 != 0) {
            c.Set("bad_requests", c.Get("bad_requests") + 1);
            return std::nullopt;
        }
        const std::string sum = body.substr(body.size() - 2);
        const std::string inner = body.substr(0, body.size() - 2);
        const auto bytes = FromHex(inner);
        const unsigned length = unsigned(std::strtoul(body.substr(10, 4).c_str(), nullptr, 16));
        // The checksum is compared as text, so lower-case checksum digits are refused. The length
        // counts the checksum digits but not the "$".
        if (DollarFormat("%02X", Xor(inner)) != sum || length != body.size()) {
            c.Set("bad_requests", c.Get("bad_requests") + 1);
            return std::nullopt;
        }
        const uint8_t cmd = bytes[0];
        const std::vector<uint8_t> data(bytes.begin() + 7, bytes.end());
        c.Set("last_cmd", cmd);
        std::vector<uint8_t> out;
        // Fewer than five data bytes start nothing, though the request is still answered. The
        // failure flags of the last injection are cleared here, and next_state 2 or 1 tells the
        // tick whether to wait for the GC after the check.
        auto inject = [&](bool waitGc) {
            if (data.size() < 5) return;
            c.Set("injections", c.Get("injections") + 1);
            c.Set("last_vial", data[1]);
            c.Set("last_deriv", data[2]);
            c.Set("last_pre", data[3]);
            c.Set("last_post", data[4]);
            c.Set("failed", 0);
            c.Set("check_failed", 0);
            c.Set("waiting_gc", waitGc ? 1 : 0);
            c.Set("check_bit", 1);
            Phase(c, 3, c.Get("check_ms"), waitGc ? 2 : 1);
        };
        switch (cmd) {
        case 0x01:
            out.assign(Use(c, "short_status") ? 9 : 10, 0);
            out[0] = uint8_t(c.Int("state"));
            break;
        case 0x02: c.Set("locked", !data.empty() && data[0] ? 1 : 0); break;
        case 0x03: {
            out = {uint8_t(c.Int("model_code")), uint8_t(c.Int("side") & 1)};
            const std::string fw = (c.Text("firmware") + "     ").substr(0, 5);
            out.insert(out.end(), fw.begin(), fw.end());
            out.push_back(0);
            out.push_back(0);
            // The frame is built later from the cut data, so a short reply still has a matching
            // length and checksum.
            if (Use(c, "short_ident")) out.resize(8);
            break;
        }
        case 0x06: inject(false); break;
        case 0x09: inject(true); break;
        case 0x07: c.Set("startups", c.Get("startups") + 1); break;
        case 0x0A: Phase(c, 10, c.Get("abort_ms"), 0); break;
        case 0x0B:
            if (data.size() >= 5) {
                c.Set("washes", c.Get("washes") + 1);
                // High byte first: 0x01 and 0xF4 give 500.
                c.Set("wash_volume", data[1] << 8 | data[2]);
                c.Set("wash_cycles", data[3]);
                Phase(c, 7, c.Get("wash_ms"), 0);
            }
            break;
        case 0x11:
            out.assign(14, 0);
            out[0] = 1;
            out[1] = 40;
            out[2] = uint8_t(c.Int("syringe") & 0x0F);
            out[3] = 1;
            out[4] = 5;
            out[5] = 30;
            out[8] = uint8_t(c.Int("tray"));
            if (Use(c, "short_config")) out.resize(13);
            break;
        case 0x12:
            out = FromHex(c.Text("method"));
            // Changes the reply only; the stored method keeps its own first byte.
            if (!data.empty()) out[0] = data[0];
            if (Use(c, "short_method")) out.resize(28);
            break;
        case 0x13:
            // A shorter block is echoed without being stored, and a longer one is stored up to its
            // 29th byte.
            if (data.size() >= 29) c.SetText("method", ToHex(std::vector<uint8_t>(data.begin(), data.begin() + 29)));
            out = data;
            break;
        case 0xFF: {
            const std::string s = c.Text("serial");
            out.assign(s.begin(), s.end());
            break;
        }
        // An unknown command gets no answer; last_cmd has it, but bad_requests does not count it.
        default: return std::nullopt;
        }
        uint8_t echo = cmd;
        if (Use(c, "echo_other")) echo = uint8_t(cmd ^ 0x40);
        std::string reply = Ht3x0lFrame(echo, StatusWord(c), out);
        // Characters 3 and 4 are the first zero byte. The checksum is worked out again so that
        // this byte is the only thing wrong with the frame.
        if (Use(c, "nonzero_byte")) {
            reply[3] = '0';
            reply[4] = '1';
            const std::string inner2 = reply.substr(1, reply.size() - 3);
            reply = "$" + inner2 + DollarFormat("%02X", Xor(inner2));
        }
        // Comes last, because the new checksum above would otherwise undo it.
        if (Use(c, "bad_sum")) reply.back() = reply.back() == '0' ? '1' : '0';
        return reply;
    }}};
    m.tick = [](DollarCall& c) {
        if (c.Get("phase_until") < 0 || c.Now() < c.Get("phase_until")) return;
        const long state = c.Int("state");
        if (state == 3) {
            c.Set("check_bit", 0);
            if (c.Int("vial_missing")) {
                // 1: back to ready, which after a check says the vial was not
                // there; 2: the failure bit as well.
                c.Set("check_failed", c.Int("vial_missing") == 2 ? 1 : 0);
                c.Set("state", 0);
                c.Set("phase_until", -1);
                return;
            }
            // phase_until is set to now rather than -1, since a negative value would stop the tick
            // and the wait for gcready would never end.
            if (c.Int("next_state") == 2 && !c.Int("gcready")) {
                c.Set("state", 2);
                c.Set("phase_until", c.Now());
                return;
            }
            Phase(c, 1, c.Get("inject_ms"), 0);
            return;
        }
        if (state == 2) {
            if (c.Int("gcready")) Phase(c, 1, c.Get("inject_ms"), 0);
            return;
        }
        // Only a run can fail this way; a wash or an abort falls through to its next_state.
        if (state == 1 && c.Int("fail_injection")) {
            c.Set("failed", 1);
            c.Set("state", 8);
            c.Set("phase_until", -1);
            return;
        }
        c.Set("state", c.Get("next_state"));
        c.Set("next_state", 0);
        c.Set("phase_until", -1);
    };
    return m;
}

}  // namespace vsim::fluidics
