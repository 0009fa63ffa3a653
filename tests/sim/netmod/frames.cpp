/*
 * Turns numbers, text and records into the bytes the modules put on the wire, and cuts received
 * bytes back into frames. The encoders append to a string, so the order of the Put calls is the
 * layout of the record. The discovery answers instead start as a block of zeros and have their
 * fields placed at offsets. Both frame encoders write header and data first and take the CRC from
 * the string built so far; TakeFrame recomputes it over the same span. Nothing is kept between
 * calls.
 */
#include "sim/netmod/frames.h"

#include <algorithm>
#include <cstring>

namespace vsim::netmod {

namespace {

constexpr uint32_t kPoly = 0x04C11DB7;

// A plain char may be signed: without the cast 0xF1 would widen to 0xFFFFFFF1 and spoil the shifts
// and comparisons.
uint8_t Byte(const std::string& s, size_t at) { return static_cast<uint8_t>(s[at]); }

}  // namespace

// The register goes in and comes out with no final XOR, so a caller can feed data in pieces, as
// CrcA does word by word.
uint32_t Crc32Msb(const uint8_t* data, size_t n, uint32_t reg) {
    for (size_t i = 0; i < n; ++i) {
        reg ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPoly : reg << 1;
    }
    return reg;
}

// With 5 data bytes the span is 13 bytes: the words at 0, 4 and 8 are covered, byte 12 is not. A
// span under 4 bytes gives the start value.
uint32_t CrcA(const std::string& frame, size_t bytes) {
    uint32_t reg = 0xFFFFFFFF;
    for (size_t w = 0; w + 4 <= std::min(bytes, frame.size()); w += 4) {
        // A little-endian word enters most significant byte first.
        const uint8_t msbFirst[4] = {Byte(frame, w + 3), Byte(frame, w + 2), Byte(frame, w + 1), Byte(frame, w)};
        reg = Crc32Msb(msbFirst, 4, reg);
    }
    return reg;
}

// The span is clamped to the frame, so a dataLen larger than what is there reads nothing past the
// end. Without data it covers the six header bytes 2 to 7.
uint32_t CrcB(const std::string& frame, size_t dataLen) {
    const size_t end = std::min(frame.size(), 8 + dataLen);
    if (end <= 2) return 0xFFFFFFFF;
    return Crc32Msb(reinterpret_cast<const uint8_t*>(frame.data()) + 2, end - 2);
}

// Takes the low bytes of v and silently drops the rest: 0x12345 in 2 bytes gives 45 23. More than
// 8 bytes would shift by 64 or more, which is undefined.
void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBe(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Does not check the range: the caller must know that at + bytes lies within the string. GetNum
// checks it, TakeFrame compares sizes first, and the command handlers pad the request.
uint64_t GetLe(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | Byte(in, at + size_t(i));
    return v;
}

uint64_t GetBe(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte(in, at + size_t(i));
    return v;
}

void PutNum(Proto p, std::string& out, uint64_t v, int bytes) {
    if (p == Proto::A)
        PutLe(out, v, bytes);
    else
        PutBe(out, v, bytes);
}

// A number that would run past the end reads as 0, which the caller cannot tell from a 0 that was
// sent.
uint64_t GetNum(Proto p, const std::string& in, size_t at, int bytes) {
    if (at + size_t(bytes) > in.size()) return 0;
    return p == Proto::A ? GetLe(in, at, bytes) : GetBe(in, at, bytes);
}

uint32_t FloatBits(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void PutF32(Proto p, std::string& out, float v) { PutNum(p, out, FloatBits(v), 4); }

float GetF32(Proto p, const std::string& in, size_t at) { return BitsFloat(uint32_t(GetNum(p, in, at, 4))); }

// 0x7FC00000 is a quiet NaN with its low 22 bits free, so the code fits without changing the kind
// of value: code 5 gives 0x7FC00005.
float NanCode(uint16_t code) { return BitsFloat(0x7FC00000u | code); }

// Keeps the length and is repeatable. The top bit of the input has no effect: 0x41 and 0xC1 both
// become 0xF0.
std::string Garble(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(0x80 | ((static_cast<uint8_t>(c) * 37 + 11) & 0x7F));
    return bytes;
}

void Overwrite(std::string& block, size_t at, const std::string& bytes) {
    if (block.size() < at + bytes.size()) block.resize(at + bytes.size(), '\0');
    block.replace(at, bytes.size(), bytes);
}

// lenField changes the header only. The data goes in whole and the CRC covers the bytes really
// present, so a false length can be sent with a CRC computed over the true frame.
std::string EncodeA(uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data,
                    std::optional<uint16_t> lenField) {
    std::string f;
    PutLe(f, magic, 2);
    PutLe(f, seq, 2);
    PutLe(f, lenField.value_or(uint16_t(data.size())), 2);
    PutLe(f, cmd, 2);
    f += data;
    PutLe(f, CrcA(f, f.size()), 4);
    return f;
}

// Here the length comes before the sequence, the reverse of frame A. CrcB gets the real data size
// and not lenField, or a false length would also shorten the CRC's span.
std::string EncodeB(uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data,
                    std::optional<uint16_t> lenField) {
    std::string f;
    PutBe(f, magic, 2);
    PutBe(f, lenField.value_or(uint16_t(data.size())), 2);
    PutBe(f, seq, 2);
    PutBe(f, cmd, 2);
    f += data;
    PutBe(f, CrcB(f, data.size()), 4);
    return f;
}

uint16_t RequestMagic(Proto p) { return p == Proto::A ? kMagicRequestA : kMagicRequestB; }
uint16_t ReplyMagic(Proto p) { return p == Proto::A ? kMagicReplyA : kMagicReplyB; }
uint16_t MaxData(Proto p) { return p == Proto::A ? kMaxDataA : kMaxDataB; }

// Leaves buf as it is, and writes out only when it returns 1; the caller can drop out.bytes.size()
// bytes to get to the next frame.
int TakeFrame(Proto p, uint16_t magic, const std::string& buf, uint16_t maxData, Frame& out) {
    const bool a = p == Proto::A;
    // The magic's bytes in wire order, checked as far as they have come.
    const uint8_t m0 = a ? (magic & 0xFF) : (magic >> 8);
    const uint8_t m1 = a ? (magic >> 8) : (magic & 0xFF);
    if (buf.empty()) return 0;
    if (Byte(buf, 0) != m0) return -1;
    if (buf.size() < 2) return 0;
    if (Byte(buf, 1) != m1) return -1;
    if (buf.size() < 8) return 0;
    auto get = [&](size_t at) { return uint16_t(a ? GetLe(buf, at, 2) : GetBe(buf, at, 2)); };
    Frame f;
    f.magic = magic;
    f.seq = get(a ? 2 : 4);
    f.dataLen = get(a ? 4 : 2);
    f.cmd = get(6);
    // Refused before waiting for the data: a garbage length of 0xFFFF would otherwise ask for
    // 65547 bytes before any verdict.
    if (f.dataLen > maxData) return -1;
    const size_t total = size_t(f.dataLen) + 12;
    if (buf.size() < total) return 0;
    f.data = buf.substr(8, f.dataLen);
    f.crc = uint32_t(a ? GetLe(buf, 8 + f.dataLen, 4) : GetBe(buf, 8 + f.dataLen, 4));
    // A wrong CRC still returns 1, so the caller must look at crcOk.
    f.crcOk = f.crc == (a ? CrcA(buf, 8 + f.dataLen) : CrcB(buf, f.dataLen));
    f.bytes = buf.substr(0, total);
    out = std::move(f);
    return 1;
}

// ---- discovery answers ----------------------------------------------------

std::string Field(const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

namespace {

// Unlike Overwrite, keeps the block's size: what does not fit is cut or left out, so an answer
// made shorter than usual just loses its tail.
void Place(std::string& block, size_t at, const std::string& bytes) {
    if (at >= block.size()) return;
    block.replace(at, std::min(bytes.size(), block.size() - at), bytes.substr(0, block.size() - at));
}

std::string MacBytes(const Mac& mac) { return std::string(mac.begin(), mac.end()); }

}  // namespace

std::string Gen1Description(const Gen1Identity& id, size_t size) {
    std::string d(size, '\0');
    // The name brings its own NUL, but is held to 72 bytes so that it cannot run into the MAC. A
    // name of 72 bytes or more therefore has no NUL.
    Place(d, 0, Field(id.netName, std::min<size_t>(id.netName.size() + 1, 72)));
    Place(d, 72, MacBytes(id.mac));
    Place(d, 96, Field(id.type, 16));
    Place(d, 112, Field(id.suffix, 4));
    Place(d, 116, Field(id.model, 16));
    Place(d, 132, Field(id.serial, 8));
    std::string fw;
    PutLe(fw, id.firmware, 2);
    Place(d, 140, fw);
    return d;
}

std::string Gen1IdentityReply(const Gen1Identity& id) { return Gen1Description(id).substr(96, 64); }

std::string Gen2AddressAnswer(const Gen2Identity& id, size_t size) {
    std::string d(size, '\0');
    // The length must be given, since a C string would end at the first zero byte.
    Place(d, 0, std::string("\x00\x00\x00\xF7", 4));
    Place(d, 8, "X");
    Place(d, 24, MacBytes(id.mac));
    return d;
}

std::string Gen2NameAnswer(const Gen2Identity& id, size_t size) {
    std::string d(size, '\0');
    Place(d, 0, std::string("\x00\x00\x00\xD2", 4));
    Place(d, 31, Field(id.further, 33));
    Place(d, 97, Field(id.deviceName, 33));
    return d;
}

std::string Gen2IdentityReply(const Gen2Ident& id, size_t size) {
    std::string d = Field(id.name, 16) + Field(id.suffix, 4) + Field(id.serial, 16);
    PutBe(d, id.firmware, 2);
    PutBe(d, id.word38, 2);
    // The fields fill 40 bytes; the rest is zeros, and a size below 40 cuts fields off.
    d.resize(size, '\0');
    return d;
}

// ---- log records ----------------------------------------------------------

std::string EncodeGen1Log(const Gen1LogEntry& e) {
    std::string r;
    PutLe(r, e.id, 2);
    for (uint8_t b : {e.year, e.month, e.day, e.hour, e.minute, e.second}) r += static_cast<char>(b);
    PutLe(r, e.seconds, 4);
    r.append(e.carried12.begin(), e.carried12.end());
    PutLe(r, e.millis, 2);
    r += static_cast<char>(e.prevState);
    r += static_cast<char>(e.state);
    r.append(e.carried20.begin(), e.carried20.end());
    PutLe(r, e.errors, 8);
    PutLe(r, e.warnings, 8);
    PutLe(r, e.events, 4);
    PutLe(r, e.details, 4);
    return r;  // 52 bytes
}

std::string EncodeGen1CompLog(const Gen1CompLogEntry& e) {
    std::string r;
    PutLe(r, e.id, 2);
    for (uint8_t b : {e.year, e.month, e.day, e.hour, e.minute, e.second}) r += static_cast<char>(b);
    PutLe(r, e.seconds, 4);
    r.append(10, '\0');  // 12..21: not read by the station
    PutLe(r, e.operation, 2);
    // Cut to 163 before padding to 164, so the last byte stays NUL however long the text is.
    r += Field(e.text.substr(0, 163), 164);
    return r;  // 188 bytes
}

std::string EncodeGen2Log(const Gen2LogEntry& e) {
    std::string r;
    PutBe(r, e.id, 2);
    // The new state comes before the previous one, the other way round from the first-generation
    // record.
    r += static_cast<char>(e.state);
    r += static_cast<char>(e.prevState);
    PutBe(r, e.seconds, 4);
    PutBe(r, e.errors, 8);
    PutBe(r, e.warnings, 8);
    PutBe(r, e.events, 4);
    return r;  // 28 bytes
}

std::string EncodeGen2CompLog(const Gen2CompLogEntry& e) {
    std::string r;
    PutBe(r, e.id, 2);
    PutBe(r, e.operation, 2);
    PutBe(r, e.seconds, 4);
    r += Field(e.text.substr(0, 119), 120);
    return r;  // 128 bytes
}

namespace {

// Both generations share this layout; only the byte order of the numbers follows p.
std::string EncodeBoard(Proto p, const Gen2Board& b) {
    std::string r = Field(b.name, 16) + Field(b.unique, 28);
    PutNum(p, r, b.firmware, 2);
    PutNum(p, r, b.further, 2);
    r.append(2, '\0');
    PutNum(p, r, b.hardware, 2);
    r.append(8, '\0');
    return r;  // 60 bytes
}

}  // namespace

std::string EncodeGen2Board(const Gen2Board& b) { return EncodeBoard(Proto::B, b); }

std::string EncodeGen1Board(const Gen2Board& b) { return EncodeBoard(Proto::A, b); }

}  // namespace vsim::netmod
