// Bytes of the maker's network modules as the modules put them on the wire:
// the two binary frame protocols, the identity blocks their LAN discovery
// answers carry, and the log records their reports are built from. Written
// field by field from the protocol descriptions, with a CRC engine of its
// own (bit by bit), so nothing here shares code with the program's libraries.
//
// Frame A (first generation), little-endian:
//   u16 magic (request 0xF1CD: bytes CD F1; reply 0x98E1: bytes E1 98),
//   u16 sequence, u16 dataLen, u16 cmd, data, u32 CRC.
//   The CRC is the CRC-32 with polynomial 0x04C11DB7, register started at
//   0xFFFFFFFF, no reflection, no final XOR, fed the header and data as
//   whole 32-bit little-endian words, each most significant byte first;
//   the 1..3 bytes after the last whole word are not covered.
// Frame B (second generation), big-endian:
//   u16 magic (request 0x671E, reply 0xB38F), u16 dataLen, u16 sequence,
//   u16 cmd, data, u32 CRC of the same polynomial over every byte from
//   offset 2 to the end of the data, in order.
// Status codes in a reply's cmd field: 0x8001 busy, 0x8004, 0x8005, 0x8006.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vsim::netmod {

enum class Proto { A, B };

constexpr uint16_t kMagicRequestA = 0xF1CD;
constexpr uint16_t kMagicReplyA = 0x98E1;
constexpr uint16_t kMagicRequestB = 0x671E;
constexpr uint16_t kMagicReplyB = 0xB38F;
constexpr uint16_t kMaxDataA = 0x4000;
constexpr uint16_t kMaxDataB = 0x2000;
constexpr uint16_t kCmdFind = 0x0900;        // module query (also the discovery's)
constexpr uint16_t kCmdConfigQuery = 0x09BB;  // answered by a 0x0900 reply
constexpr uint16_t kStatusBusy = 0x8001;
constexpr uint16_t kStatusLevel = 0x8004;
constexpr uint16_t kStatusPending = 0x8005;
constexpr uint16_t kStatusInvalid = 0x8006;

// The non-reflected CRC-32 above over bytes in the order given.
uint32_t Crc32Msb(const uint8_t* data, size_t n, uint32_t reg = 0xFFFFFFFF);
// Frame A's CRC of a frame's first `bytes` bytes (whole words only).
uint32_t CrcA(const std::string& frame, size_t bytes);
// Frame B's CRC of bytes [2, 8 + dataLen) of a frame.
uint32_t CrcB(const std::string& frame, size_t dataLen);

// Little- and big-endian numbers into and out of byte strings.
void PutLe(std::string& out, uint64_t v, int bytes);
void PutBe(std::string& out, uint64_t v, int bytes);
uint64_t GetLe(const std::string& in, size_t at, int bytes);
uint64_t GetBe(const std::string& in, size_t at, int bytes);
// Either order by the generation (frame A little-endian, frame B big-endian).
void PutNum(Proto p, std::string& out, uint64_t v, int bytes);
uint64_t GetNum(Proto p, const std::string& in, size_t at, int bytes);
// IEEE singles by their bit pattern (a NaN keeps its low bits).
uint32_t FloatBits(float v);
float BitsFloat(uint32_t bits);
void PutF32(Proto p, std::string& out, float v);
float GetF32(Proto p, const std::string& in, size_t at);
// A float NaN whose low 16 bits carry a module's condition code.
float NanCode(uint16_t code);
// Bytes as a line at another rate would deliver them: noise above 0x7F.
std::string Garble(std::string bytes);
// `bytes` written over `block` at `at` (the block grows when needed).
void Overwrite(std::string& block, size_t at, const std::string& bytes);

struct Frame {
    uint16_t magic = 0;
    uint16_t seq = 0;
    uint16_t dataLen = 0;  // as the header says
    uint16_t cmd = 0;
    std::string data;
    uint32_t crc = 0;      // as it came
    bool crcOk = false;
    std::string bytes;     // the whole frame as it came
};

// A whole frame with its CRC: the header's magic, sequence, dataLen (the
// data's size unless `lenField` says otherwise) and cmd.
std::string EncodeA(uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data,
                    std::optional<uint16_t> lenField = std::nullopt);
std::string EncodeB(uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data,
                    std::optional<uint16_t> lenField = std::nullopt);
inline std::string Encode(Proto p, uint16_t magic, uint16_t seq, uint16_t cmd, const std::string& data,
                          std::optional<uint16_t> lenField = std::nullopt) {
    return p == Proto::A ? EncodeA(magic, seq, cmd, data, lenField) : EncodeB(magic, seq, cmd, data, lenField);
}
uint16_t RequestMagic(Proto p);
uint16_t ReplyMagic(Proto p);
uint16_t MaxData(Proto p);

// One frame of the given magic at the start of `buf`: 1 and the frame when
// it is complete (its CRC checked, see Frame::crcOk), 0 when more bytes are
// needed, -1 when the start is no such frame or announces more than
// `maxData` data bytes.
int TakeFrame(Proto p, uint16_t magic, const std::string& buf, uint16_t maxData, Frame& out);

// ---- What the discovery answers carry -----------------------------------

using Mac = std::array<uint8_t, 6>;

// First generation: the data of a 0x0900 reply (at least 192 bytes).
struct Gen1Identity {
    std::string netName = "WEXAR5";  // NUL-terminated at data offset 0
    Mac mac{0x00, 0x50, 0xC2, 0x11, 0x22, 0x33};  // offset 72
    std::string type = "NVDA7000";   // char[16] at 96
    std::string suffix = "A";        // char[4] at 112
    std::string model = "NVDA7000";  // char[16] at 116
    std::string serial = "00012345"; // char[8] at 132
    uint16_t firmware = 0x0123;      // u16 at 140
};
std::string Gen1Description(const Gen1Identity& id, size_t size = 192);
// The answer of a first-generation module to command 0x0000: the 64 bytes
// that sit at offset 96 of its description (type, suffix, model, serial,
// firmware at 0, 16, 20, 36, 44).
std::string Gen1IdentityReply(const Gen1Identity& id);

// Second generation: the address answer (to 00 01 00 F6) and the name
// answer (to 00 01 00 E2).
struct Gen2Identity {
    Mac mac{0x00, 0x50, 0xC2, 0x44, 0x55, 0x66};
    std::string deviceName = "Tavo;NVD7000";  // 33 bytes at 97 (model after the last ';')
    std::string further = "0042";            // 33 bytes at 31
};
std::string Gen2AddressAnswer(const Gen2Identity& id, size_t size = 30);
std::string Gen2NameAnswer(const Gen2Identity& id, size_t size = 130);

// The answer of a second-generation module to command 0x0000 (50 bytes,
// big-endian): name char[16] at 0, suffix char[4] at 16, serial char[16] at
// 20, u16 firmware x 100 at 36, u16 at 38, zeros to 50.
struct Gen2Ident {
    std::string name = "NVD7800";
    std::string suffix = "A";
    std::string serial = "2300117";
    uint16_t firmware = 312;
    uint16_t word38 = 0;
};
std::string Gen2IdentityReply(const Gen2Ident& id, size_t size = 50);

// ---- Log records ---------------------------------------------------------

// A first-generation device-log entry, 52 bytes little-endian.
struct Gen1LogEntry {
    uint16_t id = 0;
    uint8_t year = 24, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // year minus 2000
    uint32_t seconds = 0;   // device time
    uint16_t millis = 0;
    uint8_t prevState = 0, state = 0;
    uint64_t errors = 0, warnings = 0;
    uint32_t events = 0, details = 0;
    std::array<uint8_t, 4> carried12{};   // bytes 12-15, carried only
    std::array<uint8_t, 8> carried20{};   // bytes 20-27, carried only
};
std::string EncodeGen1Log(const Gen1LogEntry& e);

// A first-generation component-log entry, 188 bytes little-endian.
struct Gen1CompLogEntry {
    uint16_t id = 0;
    uint8_t year = 24, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t seconds = 0;
    uint16_t operation = 0;
    std::string text;  // up to 163 bytes, NUL-terminated within the record
};
std::string EncodeGen1CompLog(const Gen1CompLogEntry& e);

// Second-generation records, big-endian: the device log (28 bytes) and the
// component log (128 bytes).
struct Gen2LogEntry {
    uint16_t id = 0;
    uint8_t state = 0, prevState = 0;
    uint32_t seconds = 0;
    uint64_t errors = 0, warnings = 0;
    uint32_t events = 0;
};
std::string EncodeGen2Log(const Gen2LogEntry& e);

struct Gen2CompLogEntry {
    uint16_t id = 0;
    uint16_t operation = 0;
    uint32_t seconds = 0;
    std::string text;  // up to 119 bytes, NUL-terminated within 120
};
std::string EncodeGen2CompLog(const Gen2CompLogEntry& e);

// Second-generation board record (60 bytes) and network status (34 bytes).
struct Gen2Board {
    std::string name = "MAIN";            // char[16]
    std::string unique = "0000-0000-0001";  // char[28]
    uint16_t firmware = 500;              // version x 100
    uint16_t further = 0;
    uint16_t hardware = 0x0102;
};
std::string EncodeGen2Board(const Gen2Board& b);
// The same record of a first-generation module (command 0x0012), little-endian.
std::string EncodeGen1Board(const Gen2Board& b);

// Fixed-width text field: the bytes, cut or NUL-padded to `width`.
std::string Field(const std::string& text, size_t width);

}  // namespace vsim::netmod
