// The maker's internal test devices that stream unasked (DUNOK02, a "#"
// line unit, is in model_vrelm06.cpp).
//
// DUNOK01: 115200 8N1. 4-byte samples, one per 1000 / rate ms (rate 1000):
// marker 0xE0 (positive) or 0xE1 (negative), then the 24-bit magnitude
// big-endian. value (clamped to +-16777215) is the next samples' value.
// It takes no commands; bytes it gets are recorded (Keys()).
//
// DUNOK03: 57600 8N1. 10-character frames "#" + the device's millisecond
// counter (2 hex digits, wrapping after 255: counter_start + the sample's
// time) + raw (6 hex digits, 0..16777215) + CR, rate 100 a second. A byte
// it gets is its command byte (recorded, counted in commands, last_command).
// Faults: bad_ends n (the next n frames end with "X" instead of CR),
// bad_hex n (the next n frames carry "G" as their last value digit),
// lower_case 1 (hex digits in lower case).
//
// DUNOK04: 57600 8N1 (or TCP 10001). Frames "#" + format letter + TIME (4
// hex digits, the device's 16-bit millisecond counter, counter_start + the
// sample's time) + DATA (big-endian hex) + CR (LF with end_lf 1), rate 50 a
// second. format 0..9 picks the letter of "USRPXWABCD" (text letter instead
// when set: any other letter is sent as given, with the 'U' layout): 'U' two
// unsigned 32-bit words (x1, x2), 'S' two signed, 'R' two floats, 'P' one
// double (x1), 'X' four unsigned 16-bit words, 'W' four signed, 'A' four
// unsigned 32-bit words, 'B' four signed, 'C' four floats, 'D' two doubles.
// Faults: short_frames n (the next n frames lose the last 4 data digits),
// hash_inside n (the next n frames carry a "#" in their data), bad_hex n (a
// "G" as their last data digit).
// Commands: every line that begins with "#" and ends with LF is taken
// (commands, text last_command) and answered with the text answer and CR LF
// ("OK"; an empty answer: no reply); other bytes are recorded only.
//
// All three: streaming, rate, next_ms, junk_bytes, split_at, split_gap_ms,
// gap_ms, pause_until, samples (see stream_parts.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/hash/hash_models.h"
#include "sim/hash/stream_parts.h"
#include "sim/unit/unit_faults.h"

namespace vsim {

namespace {

std::vector<std::pair<std::string, double>> StreamValues(double rate) {
    return {{"streaming", 1}, {"rate", rate},   {"next_ms", 0},   {"junk_bytes", 0},  {"split_at", 0},
            {"split_gap_ms", 5}, {"gap_ms", 0}, {"pause_until", 0}, {"samples", 0}, {"counter_start", 0}};
}

DollarModel ByteUnit(const char* name, unsigned baud) {
    DollarModel m;
    m.name = name;
    m.line.baud = baud;
    m.framing = DollarFraming::KeysOnly;
    m.keyCodes = AllByteKeys();
    m.unknown.reset();
    m.key = [](DollarCall& c, char b) {
        c.Set("commands", c.Get("commands") + 1);
        c.Set("last_command", static_cast<unsigned char>(b));
    };
    return m;
}

// The device's millisecond counter at the sample now being sent.
long Counter(const DollarCall& c) { return std::lround(std::floor(c.Get("next_ms"))) + c.Int("counter_start"); }

std::string Hex(uint64_t v, int digits, bool lower = false) {
    return DollarFormat(lower ? "%0*llx" : "%0*llX", digits, static_cast<unsigned long long>(v) & ((digits >= 16) ? ~0ULL : ((1ULL << (4 * digits)) - 1)));
}

uint64_t FloatBits(double v) {
    const float f = float(v);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

uint64_t DoubleBits(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A value as a whole number within lo..hi (0 for one that is not a number).
int64_t Whole(double v, double lo, double hi) { return std::isfinite(v) ? int64_t(std::clamp(std::round(v), lo, hi)) : v > 0 ? int64_t(hi) : v < 0 ? int64_t(lo) : 0; }

// DATA of a DUNOK04 frame for its format letter.
std::string Data(const DollarCall& c, char f) {
    const double x[] = {c.Get("x1"), c.Get("x2"), c.Get("x3"), c.Get("x4")};
    std::string out;
    switch (f) {
        case 'S':
        case 'B':
            for (int i = 0; i < (f == 'S' ? 2 : 4); ++i) out += Hex(uint32_t(int32_t(Whole(x[i], -2147483648.0, 2147483647.0))), 8);
            break;
        case 'R':
        case 'C':
            for (int i = 0; i < (f == 'R' ? 2 : 4); ++i) out += Hex(FloatBits(x[i]), 8);
            break;
        case 'P':
        case 'D':
            for (int i = 0; i < (f == 'P' ? 1 : 2); ++i) out += Hex(DoubleBits(x[i]), 16);
            break;
        case 'X':
            for (int i = 0; i < 4; ++i) out += Hex(uint64_t(Whole(x[i], 0, 65535)), 4);
            break;
        case 'W':
            for (int i = 0; i < 4; ++i) out += Hex(uint16_t(int16_t(Whole(x[i], -32768, 32767))), 4);
            break;
        case 'A':
            for (int i = 0; i < 4; ++i) out += Hex(uint64_t(Whole(x[i], 0, 4294967295.0)), 8);
            break;
        default:  // 'U' and any letter not listed
            for (int i = 0; i < 2; ++i) out += Hex(uint64_t(Whole(x[i], 0, 4294967295.0)), 8);
            break;
    }
    return out;
}

}  // namespace

DollarModel Dunok01Model() {
    DollarModel m = ByteUnit("DUNOK01", 115200);
    m.values = StreamValues(1000);
    m.values.insert(m.values.end(), {{"value", 0}, {"commands", 0}, {"last_command", -1}});
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        hash::StreamSamples(c, [](DollarCall& c) {
            const int64_t v = Whole(c.Get("value"), -16777215, 16777215);
            const uint32_t mag = uint32_t(v < 0 ? -v : v);
            std::string s(4, '\0');
            s[0] = char(v < 0 ? 0xE1 : 0xE0);
            s[1] = char(mag >> 16);
            s[2] = char(mag >> 8);
            s[3] = char(mag);
            return s;
        });
    };
    return m;
}

DollarModel Dunok03Model() {
    DollarModel m = ByteUnit("DUNOK03", 57600);
    m.values = StreamValues(100);
    m.values.insert(m.values.end(), {{"raw", 0}, {"bad_ends", 0}, {"bad_hex", 0}, {"lower_case", 0},
                                     {"commands", 0}, {"last_command", -1}});
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        hash::StreamSamples(c, [](DollarCall& c) {
            const bool lower = c.Int("lower_case") != 0;
            std::string value = Hex(uint64_t(Whole(c.Get("raw"), 0, 16777215)), 6, lower);
            if (hash::TakeOne(c, "bad_hex")) value.back() = 'G';
            return Cat("#", Hex(uint64_t(Counter(c)), 2, lower), value, hash::TakeOne(c, "bad_ends") ? "X" : "\r");
        });
    };
    return m;
}

DollarModel Dunok04Model() {
    DollarModel m = hash::Line("DUNOK04", 57600);
    m.unknown.reset();
    m.values = StreamValues(50);
    m.values.insert(m.values.end(), {{"format", 0}, {"x1", 0}, {"x2", 0}, {"x3", 0}, {"x4", 0}, {"end_lf", 0},
                                     {"short_frames", 0}, {"hash_inside", 0}, {"bad_hex", 0}, {"commands", 0}});
    m.texts = {{"letter", ""}, {"answer", "OK"}, {"last_command", ""}};
    m.commands = {{"#", "*", [](DollarCall& c) -> DollarReply {
                       c.Set("commands", c.Get("commands") + 1);
                       c.SetText("last_command", c.command());
                       if (c.Text("answer").empty()) return std::nullopt;
                       return c.Text("answer") + "\r";
                   }}};
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        hash::StreamSamples(c, [](DollarCall& c) {
            static const char kLetters[] = "USRPXWABCD";
            const std::string& own = c.Text("letter");
            const char f = !own.empty() ? own[0] : kLetters[std::clamp(c.Int("format"), 0L, 9L)];
            std::string data = Data(c, f);
            if (hash::TakeOne(c, "short_frames")) data.resize(data.size() - 4);
            if (hash::TakeOne(c, "bad_hex")) data.back() = 'G';
            if (hash::TakeOne(c, "hash_inside")) data[data.size() / 2] = '#';
            return Cat('#', f, Hex(uint64_t(Counter(c)), 4), data, c.Int("end_lf") ? "\n" : "\r");
        });
    };
    return m;
}

}  // namespace vsim
