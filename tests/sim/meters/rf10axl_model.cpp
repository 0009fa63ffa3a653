/*
 * Acts as the detector's end of a byte-by-byte serial link with enquiries, checked frames and
 * acknowledgements. OnByte is a state machine over the number link: it gathers a frame, has
 * Execute carry the command out, and for a query swaps roles and lets SendBlock pass the answer
 * out piece by piece. Progress between bytes lives in the model's named numbers and texts (link,
 * frame, answer, query), since the functions keep nothing themselves. Fault counters spent through
 * Use disturb single steps.
 */
#include "sim/meters/rf10axl_model.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace vsim::meters {

namespace {

constexpr char kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kNak = 0x15;

// Link states, kept in the named number "link".
enum Link { kIdle = 0, kFrame = 1, kClosing = 2, kAnswerAck = 3, kBlockAck = 4 };

// Spends one unit of a fault counter: set to 2, the next two calls give true and later ones false.
// Because of this side effect, its place in a condition decides when a unit is spent.
bool Use(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

// "Q1" with its ETX adds up to 0x51 + 0x31 + 0x03 = 0x85, which leaves 0x05. The STX is not part
// of the sum.
char Check(const std::string& bytes) {
    unsigned sum = 0;
    for (unsigned char b : bytes) sum += b;
    return char(sum & 0x7F);
}

bool Digits(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Digits must have approved the same span first; it checks the length too.
long Num(const std::string& s, size_t at, size_t n) { return std::strtol(s.substr(at, n).c_str(), nullptr, 10); }

// Points per minute for scan_speed 1 to 4.
const int kSpeeds[4] = {3000, 600, 120, 24};

// Built from the settings at the time of the call, not of the scan. Each point takes 8 characters:
// the default 200 to 650 gives 451 points and, with 39 characters before them, 3647 characters, or
// 38 blocks of 96.
std::string ScanText(DollarCall& c) {
    const long from = c.Int("scan_from"), to = c.Int("scan_to");
    const long count = to - from + 1;
    const long type = c.Int("scan_type");
    std::string t = DollarFormat("S %ld %03ld %03ld %03ld %03ld %03ld %5ld %5ld %ld %ld", type, from, to,
                                 c.Int("ex_wl"), c.Int("em_wl"), count, 10000L, -1000L, c.Int("scan_speed"),
                                 c.Int("sensitivity"));
    for (long i = 0; i < count; ++i) t += DollarFormat("%8.2f", Rf10axlSpectrum(int(type) - 1, int(from + i)));
    return t;
}

// Carries a whole command out; the answer text of a query, "" for none,
// and false for a command the detector refuses.
bool Execute(DollarCall& c, const std::string& cmd, std::string* answer, bool* query) {
    *query = false;
    const double now = c.Now();
    // The scan has no timer; its end is noticed when the next command arrives.
    if (c.Int("scanning") && now >= c.Get("scan_end_ms")) c.Set("scanning", 0);
    if (cmd == "Q1") {
        c.Set("clears", c.Get("clears") + 1);
    } else if (cmd == "V") {
        *query = true;
        *answer = DollarFormat("%.3f", c.Get("intensity"));
    } else if (cmd == "Z") {
        c.Set("autozeros", c.Get("autozeros") + 1);
    } else if (cmd == "ES") {
        c.Set("events", c.Get("events") + 1);
    } else if (cmd.size() == 5 && cmd[0] == 'W' && (cmd[1] == 'M' || cmd[1] == 'X') && Digits(cmd, 2, 3)) {
        const long nm = Num(cmd, 2, 3);
        if (nm < 200 || nm > 900) return false;
        c.Set(cmd[1] == 'M' ? "ex_wl" : "em_wl", double(nm));
    } else if (cmd.size() == 2 && cmd[0] == 'C' && cmd[1] >= '1' && cmd[1] <= '4') {
        c.Set("time_constant", cmd[1] - '0');
    } else if (cmd.size() == 2 && cmd[0] == 'G' && cmd[1] >= '0' && cmd[1] <= '2') {
        c.Set("sensitivity", cmd[1] - '0');
    } else if (cmd.size() == 2 && cmd[0] == 'I' && cmd[1] >= '1' && cmd[1] <= '3') {
        c.Set("gain", cmd[1] - '0');
    } else if (cmd.size() == 2 && cmd[0] == 'H' && cmd[1] >= '0' && cmd[1] <= '2') {
        c.Set("output_mode", cmd[1] - '0');
    } else if (cmd == "FD0" || cmd == "B1" || cmd == "B2") {
        c.Set("set_ups", c.Get("set_ups") + 1);
    } else if (cmd == "M1" || cmd == "M2") {
        c.Set("scan_type", cmd[1] - '0');
    } else if (cmd.size() == 9 && cmd[0] == 'K' && (cmd[1] == 'X' || cmd[1] == 'M') && Digits(cmd, 2, 3) &&
               cmd[5] == ' ' && Digits(cmd, 6, 3)) {
        const long from = Num(cmd, 2, 3), to = Num(cmd, 6, 3);
        if (from < 200 || to > 900 || from >= to) return false;
        // The letter names the wavelength that runs: X the excitation side.
        if ((cmd[1] == 'X') != (c.Int("scan_type") == 1)) return false;
        // Both limits are stored only after the checks, so a refused window leaves the old one in
        // place.
        c.Set("scan_from", double(from));
        c.Set("scan_to", double(to));
    } else if (cmd.size() == 2 && cmd[0] == 'J' && cmd[1] >= '1' && cmd[1] <= '4') {
        c.Set("scan_speed", cmd[1] - '0');
    } else if (cmd == "L") {
        // 451 points at speed 2 take 451 * 60 / 600 = 45.1 s.
        const double seconds =
            double(c.Int("scan_to") - c.Int("scan_from") + 1) * 60.0 / kSpeeds[c.Int("scan_speed") - 1];
        c.Set("scanning", 1);
        c.Set("scan_end_ms", now + seconds * 1000.0);
    } else if (cmd == "FR0") {
        // scan_end_ms stays at -1 until the first L, so before that there is nothing to fetch; a
        // finished scan can be fetched again.
        if (c.Int("scanning") || c.Get("scan_end_ms") < 0) return false;
        *query = true;
        *answer = ScanText(c);
        // A text one point short of its count breaks the scan format.
        if (Use(c, "short_scans")) answer->resize(answer->size() - 8);
    } else {
        return false;
    }
    return true;
}

// Cuts the next block_size characters off the answer and leaves the rest for the next ACK, so a
// block once sent cannot be repeated.
void SendBlock(DollarCall& c) {
    std::string rest = c.Text("answer");
    const size_t size = size_t(std::max(1L, c.Int("block_size")));
    const std::string text = rest.substr(0, size);
    c.SetText("answer", rest.substr(text.size()));
    const std::string body = text + kEtx;
    char check = Check(body);
    if (Use(c, "bad_sum_blocks")) check = char((check + 1) & 0x7F);
    c.Send(std::string(1, kStx) + body + check);
    c.Set("link", kBlockAck);
}

// Inside a frame an ENQ value has to pass as data: the check byte of "Q1" is 0x05, the same as
// ENQ.
void OnByte(DollarCall& c, char b) {
    const int link = int(c.Int("link"));
    // An enquiry starts an exchange anywhere but inside a frame.
    if (b == kEnq && (link != kFrame || c.Text("frame").empty())) {
        if (Use(c, "silent_enq")) return;
        c.Send(std::string(1, kAck));
        c.Set("link", kFrame);
        c.SetText("frame", "");
        return;
    }
    switch (link) {
        case kFrame: {
            std::string f = c.Text("frame") + b;
            if (f[0] != kStx) return;  // noise between frames
            // STX, text, ETX and one check byte.
            const size_t etx = f.find(kEtx);
            if (etx == std::string::npos || f.size() < etx + 2) {
                c.SetText("frame", f);
                return;
            }
            c.SetText("frame", "");
            const std::string cmd = f.substr(1, etx - 1);
            if (f[etx + 1] != Check(cmd + kEtx) || Use(c, "nak_frames")) {
                // link stays at kFrame, so the frame can be sent again without a new enquiry.
                c.Send(std::string(1, kNak));
                return;
            }
            std::string answer;
            bool query = false;
            // eot_frames is tested first, so a forced refusal leaves the command undone.
            if (Use(c, "eot_frames") || !Execute(c, cmd, &answer, &query)) {
                c.Send(std::string(1, kEot));
                c.Set("link", kIdle);
                c.Set("refused", c.Get("refused") + 1);
                return;
            }
            c.Set("commands", c.Get("commands") + 1);
            c.SetText("last", cmd);
            c.SetText("answer", query ? answer : "");
            c.Set("query", query ? 1 : 0);
            c.Send(std::string(1, kAck));
            c.Set("link", kClosing);
            return;
        }
        case kClosing:
            // The host's EOT ends its turn; after a query the detector then enquires in its place.
            if (b != kEot) return;
            if (c.Int("query")) {
                c.Send(std::string(1, kEnq));
                c.Set("link", kAnswerAck);
            } else {
                c.Set("link", kIdle);
            }
            return;
        case kAnswerAck:
        case kBlockAck:
            if (b != kAck) {
                c.Set("link", kIdle);  // NAK or anything else: the answer is abandoned
                return;
            }
            // Tested only after a block, so an answer with empty text would still go out as one
            // block.
            if (link == kBlockAck && c.Text("answer").empty()) {
                c.Send(std::string(1, kEot));
                c.Set("link", kIdle);
                return;
            }
            SendBlock(c);
            return;
        default:
            return;
    }
}

}  // namespace

// A bell curve on a constant base: type 0 gives 5012.5 at 350 nm and about 3045.15 at 375 nm.
// ScanText passes scan_type - 1 as the type.
double Rf10axlSpectrum(int type, int nm) {
    const double centre = type == 0 ? 350 : 420;
    const double d = (nm - centre) / 25.0;
    return 5000.0 * std::exp(-0.5 * d * d) + 12.5;
}

DollarModel Rf10axlModel() {
    DollarModel m;
    m.name = "RF-10AXL";
    m.line.baud = 9600;
    m.framing = DollarFraming::KeysOnly;
    // Makes each byte value a key, zero included, because a check byte can be anything from 0 to
    // 127. Appending single chars keeps the zero, at which a plain string literal would end.
    for (int b = 0; b < 256; ++b) m.keyCodes += char(b);
    m.unknown = std::nullopt;
    m.values = {
        {"intensity", 123.456}, {"ex_wl", 350},       {"em_wl", 450},        {"time_constant", 2},
        {"sensitivity", 1},     {"gain", 1},          {"output_mode", 2},    {"scan_type", 1},
        {"scan_from", 200},     {"scan_to", 650},     {"scan_speed", 2},     {"scan_end_ms", -1},
        {"scanning", 0},        {"autozeros", 0},     {"events", 0},         {"clears", 0},
        {"set_ups", 0},         {"block_size", 96},   {"silent_enq", 0},     {"nak_frames", 0},
        {"eot_frames", 0},      {"bad_sum_blocks", 0}, {"link", 0},          {"query", 0},
        {"commands", 0},        {"refused", 0},       {"short_scans", 0},
    };
    m.texts = {{"frame", ""}, {"answer", ""}, {"last", ""}};
    m.key = OnByte;
    return m;
}

}  // namespace vsim::meters
