// PRSK, the digital pressure sensor of the PELO pumps: 19200 8N1, no
// handshake. It takes no commands: from power-on it sends, unasked and
// without end, one 3-byte sample per 1/rate s (485 a second):
//   byte 0   bit 7 set (only this byte of a sample has it), bits 6-1 the
//            value's bits 13-8 (h), bit 0 the value's bit 7
//   byte 1   the value's bits 6-0
//   byte 2   check: (h + low byte) AND 0x7F, the low byte being byte 1 with
//            byte 0's bit 0 as its bit 7
// value = round(pressure x 100), 0..16383 (0.00..163.83 MPa).
// The sensor's bytes go out in one write per tick of the engine (about
// 10 ms of samples), unless split.
//
// State:
//   pressure      MPa of the next samples (Drive() it for a signal in time)
//   rate          samples per second (485; a test may run it faster)
//   streaming     1 sends; 0 the sensor is silent
//   next_ms       when the next sample is due
//   bad_checks    this many coming samples carry a wrong check byte
//   false_starts  this many coming samples are preceded by a lone byte with
//                 bit 7 set (a start that no sample follows)
//   junk_bytes    this many bytes without bit 7 go out before the next sample
//   split_at      > 0: each write is cut after that many bytes (inside a
//                 sample when it is not a multiple of 3), the rest split_gap_ms
//                 later
//   gap_ms        > 0: the sensor falls silent for that long from now on,
//                 then goes on from the gap's end (the samples of the gap
//                 are never sent)
//   pause_until   the end of such a gap
//   samples       samples sent so far
//   commands, last_command   raw bytes it received (it ignores them)
// A port at another rate than the sensor's receives the bytes as noise.
#include <algorithm>
#include <cmath>

#include "sim/hash/hash_models.h"
#include "sim/hash/stream_parts.h"
#include "sim/unit/unit_faults.h"

namespace vsim {

namespace {

std::string Sample(long value, bool badCheck) {
    value = std::clamp(value, 0L, 16383L);
    const unsigned h = unsigned(value >> 8) & 0x3F;
    const unsigned low = unsigned(value) & 0xFF;
    std::string s(3, '\0');
    s[0] = char(0x80 | (h << 1) | (low >> 7));
    s[1] = char(low & 0x7F);
    s[2] = char(((h + low) & 0x7F) ^ (badCheck ? 0x01 : 0x00));
    return s;
}

}  // namespace

DollarModel PrskModel() {
    DollarModel m;
    m.name = "PRSK";
    m.line.baud = 19200;
    m.framing = DollarFraming::KeysOnly;
    m.keyCodes = AllByteKeys();
    m.unknown.reset();
    m.values = {
        {"pressure", 5.0}, {"rate", 485},      {"streaming", 1}, {"next_ms", 0},     {"bad_checks", 0},
        {"false_starts", 0}, {"junk_bytes", 0}, {"split_at", 0}, {"split_gap_ms", 5}, {"gap_ms", 0},
        {"pause_until", 0}, {"samples", 0},    {"commands", 0},  {"last_command", -1},
    };
    m.key = [](DollarCall& c, char b) {
        c.Set("commands", c.Get("commands") + 1);
        c.Set("last_command", static_cast<unsigned char>(b));
    };
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Get("streaming") != 0; };
    m.tick = [](DollarCall& c) {
        hash::StreamSamples(c, [](DollarCall& c) {
            std::string bytes;
            if (hash::TakeOne(c, "false_starts")) bytes += '\x81';
            const bool bad = hash::TakeOne(c, "bad_checks");
            return bytes + Sample(std::lround(c.Get("pressure") * 100), bad);
        });
    };
    return m;
}

}  // namespace vsim
