/*
 * Builds the replies, stream lines and records of the simulated detectors as strings and hands
 * them back; nothing is sent from here. Hex fields go through HexN and sums through SumText, so
 * widths and spoiled sums behave alike in the builders. For a spectrum or scan the caller first
 * encodes each point, joins the characters and passes them to a line builder, which adds header,
 * sum and tail. A status record is filled through SetHeader and the Put methods before StatusLine
 * turns it into hex. Header values are not compared with the data, so a wrong count goes out as
 * given.
 */
#include "sim/ccd/ccd_lines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vsim::ccd {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Magnitude and sign of value / step, the magnitude kept within `limit`.
void Magnitude(double value, double step, uint32_t limit, uint32_t& mag, bool& negative) {
    const long m = std::lround(std::fabs(value) / step);
    mag = uint32_t(std::min<long>(m, long(limit)));
    // A value that rounds to zero loses its sign, so no negative zero is sent: -0.002 in steps of
    // 0.005 gives magnitude 0 and a clear sign bit.
    negative = value < 0 && mag != 0;
}

double Signed(uint32_t mag, double step, bool negative) { return (negative ? -1.0 : 1.0) * double(mag) * step; }

// The word of a signed point: the magnitude in `step` units in the low
// `bits` bits (held at their top), the sign bit above them, the 2-bit flag
// above that; *sent gets the value the receiver decodes.
uint32_t SignedWord(double value, double step, int bits, int flag, double* sent) {
    uint32_t mag = 0;
    bool negative = false;
    Magnitude(value, step, (1u << bits) - 1, mag, negative);
    if (sent) *sent = Signed(mag, step, negative);
    // With 20 bits and a step of 0.005, -1.0 has magnitude 200 and the sign at bit 20, giving
    // 0x1000C8. The mask keeps a larger flag from spilling above its two bits.
    return uint32_t(flag & 3) << (bits + 1) | (negative ? 1u << bits : 0u) | mag;
}

// Three characters of seven bits each (plus 64) from the low 21 bits of v.
std::string SevenBitGroups(uint32_t v) {
    // For 0x1000C8 the groups are 64, 1 and 72, sent as bytes 80 41 88 (hex). Bits above 20 are
    // dropped, so a caller's flag and sign must fit below that.
    std::string out(3, '\0');
    out[0] = static_cast<char>(64 + ((v >> 14) & 0x7F));
    out[1] = static_cast<char>(64 + ((v >> 7) & 0x7F));
    out[2] = static_cast<char>(64 + (v & 0x7F));
    return out;
}

}  // namespace

uint32_t ByteSum(std::string_view bytes) {
    uint32_t sum = 0;
    // The unsigned loop variable matters: point characters can be 0x80 or above, and as signed
    // chars they would lower the sum instead of raising it.
    for (unsigned char c : bytes) sum += c;
    return sum;
}

std::string HexN(uint64_t v, int digits) {
    std::string out(size_t(std::max(digits, 0)), '0');
    // Fills from the last digit backwards, so a short field keeps the low digits: 0x1234 in two
    // digits is "34". A count of zero or less gives an empty string.
    for (int i = digits - 1; i >= 0; --i, v >>= 4) out[size_t(i)] = kHex[v & 15];
    return out;
}

std::string SumText(std::string_view chars, int digits, bool spoil) {
    // The spoiling one is added before the cut to width, so a four-digit sum of FFFF spoils to
    // 0000 and still differs from the good one.
    return HexN(uint64_t(ByteSum(chars)) + (spoil ? 1 : 0), digits);
}

std::string PaddedNumber(long v, size_t width, Pad pad) {
    char buf[64];
    const int w = int(width);
    switch (pad) {
    case Pad::Left:
        std::snprintf(buf, sizeof buf, "%-*ld", w, v);
        break;
    case Pad::ZeroSigned:
        // The width includes the sign, so -1234 in eight characters becomes "-0001234".
        std::snprintf(buf, sizeof buf, "%+0*ld", w, v);
        break;
    case Pad::Right:
        std::snprintf(buf, sizeof buf, "%*ld", w, v);
        break;
    }
    std::string out = buf;
    out.resize(width, ' ');  // a number wider than its field loses its end
    return out;
}

std::string ChannelFields(const std::vector<ChannelValue>& channels, size_t width, Pad pad, bool letters) {
    std::string out;
    // The value gets what the letter and status digit leave. The subtraction is unsigned, so width
    // must be at least 2 with letters and 1 without. With width 10, left padding, value -1234 and
    // status 1, the first field is "A-1234   1".
    const size_t digits = width - (letters ? 2 : 1);
    for (size_t k = 0; k < channels.size(); ++k) {
        if (letters) out += static_cast<char>('A' + k);
        out += PaddedNumber(channels[k].value, digits, pad);
        out += static_cast<char>('0' + (channels[k].status & 7));
    }
    return out;
}

std::string AbsorbanceLine(bool summed, const std::string& fields, int sumDigits, bool spoil) {
    if (!summed) return "ABs" + fields + "\n";
    // The sum covers the fields alone, without the letters or the colon. The plain form above
    // carries no sum, so sumDigits and spoil have no effect there.
    return "AXs" + fields + ":" + SumText(fields, sumDigits, spoil) + "\n";
}

std::string SummedReply(std::string_view letters, const std::string& fields, int sumDigits, bool spoil) {
    return std::string(letters) + fields + ":" + SumText(fields, sumDigits, spoil);
}

// ---- points -----------------------------------------------------------------

std::string EncodeSzPoint(double value, double* sent) {
    // The flag must be 0 here: with 20 magnitude bits it would start at bit 21, which the three
    // characters cannot carry.
    return SevenBitGroups(SignedWord(value, 0.005, 20, 0, sent));
}

std::string EncodeSa3Point(double value, int flag, double* sent) {
    return SevenBitGroups(SignedWord(value, 0.02, 18, flag, sent));
}

std::string EncodeHex13Point(double value, int flag, int w, double* sent) {
    // The word fills 16 bits, so four digits carry all of it; fewer cut it from the top, flag
    // first, while *sent still reports the uncut value.
    return HexN(SignedWord(value, 1.0, 13, flag, sent), w);
}

std::string EncodeHex21Point(double value, int flag, int w, double* sent) {
    return HexN(SignedWord(value, 0.01, 21, flag, sent), w);
}

std::string EncodeIntensityPoint(double value, int flag, int w, double* sent) {
    uint32_t mag = 0;
    bool negative = false;
    // There is no sign bit, so negative values are held at 0, and the top is 327.67. A value of
    // 12.34 with flag 1 becomes 1234 plus bit 15, or 84D2 in four digits.
    Magnitude(std::max(0.0, value), 0.01, 0x7FFF, mag, negative);
    if (sent) *sent = double(mag) * 0.01;
    return HexN(uint32_t(flag & 1) << 15 | mag, w);
}

std::string EncodePixelPoint(double value, int w, double* sent) {
    // Shifting a 64-bit number by 64 is undefined, so widths of 16 and up take the all-ones value
    // directly. For four digits the top is 65535, and 70000 is sent as FFFF.
    const uint64_t top = w >= 16 ? ~uint64_t(0) : (uint64_t(1) << (4 * w)) - 1;
    const double clamped = std::clamp(std::round(value), 0.0, double(top));
    if (sent) *sent = clamped;
    return HexN(uint64_t(clamped), w);
}

// ---- lines ------------------------------------------------------------------

std::string SpectrumLongLine(int first, int step, int count, int w, const std::string& points, int state,
                             std::string_view tail, int sumDigits, bool spoil) {
    // The header is outside the sum, so a false count or step still leaves a good sum. First 200,
    // step 1, count 3 and width 3 give "SAsX0C8S1N003Z3:".
    std::string line = "SAsX" + HexN(uint32_t(first), 3) + "S" + HexN(uint32_t(step), 1) + "N" +
                       HexN(uint32_t(count), 3) + "Z" + HexN(uint32_t(w), 1) + ":";
    line += points;
    (line += ':') += SumText(points, sumDigits, spoil);
    line += HexN(uint32_t(state), 2);
    line += tail;
    line += '\n';
    return line;
}

std::string SpectrumShortLine(int first, int count, int w, unsigned seq, const std::string& points, int state,
                              std::string_view tail, int sumDigits, bool spoil) {
    std::string line = "SZsX" + HexN(uint32_t(first), 3) + "N" + HexN(uint32_t(count), 3) + "Z" +
                       HexN(uint32_t(w), 1) + "I" + HexN(seq, 4) + ":";
    line += points;
    (line += ':') += SumText(points, sumDigits, spoil);
    // A negative state leaves out the tail as well, so the line ends right after its sum.
    if (state >= 0) {
        line += HexN(uint32_t(state), 2);
        line += tail;
    }
    line += '\n';
    return line;
}

std::string ScanReply(std::string_view letters, int first, int last, int w, const std::string& data,
                      std::string_view tail, int sumDigits, bool spoil) {
    std::string reply = std::string(letters) + "X" + HexN(uint32_t(first), 3) + "Y" + HexN(uint32_t(last), 3) +
                        "Z" + HexN(uint32_t(w), 1) + ":";
    reply += data;
    (reply += ':') += SumText(data, sumDigits, spoil);
    reply += tail;
    return reply;
}

// ---- status -----------------------------------------------------------------

void StatusRecord::SetHeader(int sub, int state, int d2Lamp, int wLamp, int inputs, int outputs,
                             uint32_t statusWord, uint64_t errors, uint16_t flags) {
    bytes[0] = uint8_t(sub);
    bytes[1] = uint8_t(state);
    bytes[2] = 0;
    bytes[3] = uint8_t(d2Lamp);
    bytes[4] = uint8_t(wLamp);
    // Inputs take bits 0-1 and outputs bits 6-7: inputs 2 with outputs 1 give 0x42.
    bytes[5] = uint8_t((inputs & 3) | (outputs & 3) << 6);
    bytes[6] = bytes[7] = 0;
    // The header's numbers go low byte first, unlike those written by the Put methods. Error 57
    // thus lands in byte 19, bit 1.
    for (int i = 0; i < 4; ++i) bytes[size_t(8 + i)] = uint8_t(statusWord >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[size_t(12 + i)] = uint8_t(errors >> (8 * i));
    bytes[20] = bytes[21] = 0;
    bytes[22] = uint8_t(flags);
    bytes[23] = uint8_t(flags >> 8);
}

// The offset counts from the start of the whole record, whose data part begins at 24, and is not
// checked: it must be at most 44 here and at most 46 in PutBe16.
void StatusRecord::PutBe32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

void StatusRecord::PutBe16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
}

void StatusRecord::PutFloat(size_t at, float v) { PutBe32(at, std::bit_cast<uint32_t>(v)); }

std::string StatusLine(std::string_view letters, const StatusRecord& record, bool lf, int sumDigits, bool spoil) {
    std::string hex;
    for (uint8_t b : record.bytes) hex += HexN(b, 2);
    std::string line = std::string(letters) + hex + ":" + SumText(hex, sumDigits, spoil);
    if (lf) line += '\n';
    return line;
}

std::string StatusErrLine(std::string_view letters, bool lf) {
    // Three letters and 93 zeros match the 96 hex digits of a real record, so the refusal has the
    // same length and its sum sits in the same place.
    std::string body = "ERR" + std::string(93, '0');
    std::string line = std::string(letters) + body + ":" + SumText(body, 4);
    if (lf) line += '\n';
    return line;
}

namespace {

std::string StateAndWord(int state, uint32_t word) {
    std::string s = HexN(uint32_t(state), 2);
    // The word goes out low byte first: state 3 with word 0x01020304 gives "0304030201".
    for (int i = 0; i < 4; ++i) s += HexN((word >> (8 * i)) & 0xFF, 2);
    return s;
}

}  // namespace

std::string SxrReply(int state, uint32_t word, int sumDigits, bool spoil) {
    const std::string body = StateAndWord(state, word);
    return "SXr" + body + ":" + SumText(body, sumDigits, spoil);
}

std::string StrReply(int state, uint32_t word) { return "STr" + StateAndWord(state, word); }

// ---- memory, shutter table, logs ----------------------------------------------

uint8_t Crc8Maxim(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Works from the lowest bit up, which is why the polynomial 0x31 appears bit-reversed as
        // 0x8C.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

std::string FmrReply(uint16_t block, const std::array<uint8_t, 16>& data, bool spoilCrc) {
    std::array<uint8_t, 18> covered{};
    covered[0] = uint8_t(block >> 8);
    covered[1] = uint8_t(block);
    std::copy(data.begin(), data.end(), covered.begin() + 2);
    // As the CRC has no final XOR, appending its own value brings it to 0, which is what a
    // receiver can test. Flipping one bit of it breaks that.
    uint8_t check = Crc8Maxim(covered.data(), covered.size());
    if (spoilCrc) check ^= 0x01;
    std::string reply = "FMr" + HexN(block, 4);
    for (uint8_t b : data) reply += HexN(b, 2);
    reply += HexN(check, 2);
    return reply;
}

std::string TsrReply(const std::vector<std::vector<uint32_t>>& rows, const std::vector<int>& widths, bool spoil) {
    std::string reply = "TSrR" + HexN(rows.size(), 2) + "C" + HexN(widths.size(), 2);
    for (int w : widths) (reply += 'Z') += HexN(uint32_t(w), 1);
    std::string data;
    // The widths decide the columns: a short row is filled with zeros and surplus cells are left
    // out. Rows {1,2} and {3} with widths 2 and 4 give "010002030000", whose sum is 00000246.
    for (const std::vector<uint32_t>& row : rows)
        for (size_t c = 0; c < widths.size(); ++c) data += HexN(c < row.size() ? row[c] : 0, widths[c]);
    reply += ":" + data + ":" + SumText(data, 8, spoil) + ":";
    return reply;
}

std::string ErrorSetHex(uint64_t bits) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += HexN((bits >> (8 * i)) & 0xFF, 2);
    return out;
}

uint64_t ErrorBits(std::string_view list) {
    uint64_t bits = 0;
    std::string text(list);
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // No number starts here, so one character is skipped; without that step the loop would
        // never end on a comma.
        if (end == p) {
            ++p;
            continue;
        }
        // The range check also keeps the shift below 64. A minus sign is read with its number, so
        // "-3" is ignored and does not set bit 3.
        if (n >= 0 && n < 64) bits |= uint64_t(1) << n;
        p = end;
    }
    return bits;
}

std::string ErrorLogRecord(uint32_t seconds, uint8_t prevState, uint8_t state, uint16_t ms, uint8_t lamps,
                           uint64_t errors) {
    // Milliseconds are stored in steps of 4 so that a whole second fits one byte: 999 becomes 249,
    // or F9.
    return HexN(seconds, 8) + HexN(prevState, 2) + HexN(state, 2) + HexN(uint32_t(ms / 4) & 0xFF, 2) +
           HexN(lamps, 2) + ErrorSetHex(errors);
}

std::string ActionLogRecord(uint32_t seconds, uint8_t prevState, uint8_t action, uint16_t ms, uint8_t source,
                            const std::array<uint8_t, 4>& data) {
    std::string out = HexN(seconds, 8) + HexN(prevState, 2) + HexN(action, 2) + HexN(uint32_t(ms / 4) & 0xFF, 2) +
                      HexN(source, 2);
    for (uint8_t b : data) out += HexN(b, 2);
    return out;
}

std::string HistoryRecord(int state, uint32_t word) {
    std::string record(1, 'x');
    return record += StateAndWord(state, word);
}

}  // namespace vsim::ccd
