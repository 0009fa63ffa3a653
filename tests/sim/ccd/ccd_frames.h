// The binary frames of the two CCD test fixtures, byte by byte, little-endian:
//
// DUNOK-CCD scan frames are frame-A replies (sim/netmod/frames.h): magic
// 0x98E1 (E1 98), u16 sequence, u16 dataLen, u16 command (0x0400 for a
// scan), then u32 scan counter, float scan period (ms), float x of the first
// and of the last sample, the samples as floats, and the frame-A CRC over
// the first 8 + dataLen bytes (whole 32-bit words only).
//
// ORVAN-KESTREL tester frames: u32 magic (0x98E10123, bytes 23 01 E1 98, in
// a request; 0xF1CD3210, bytes 10 32 CD F1, in a reply or unasked frame),
// u16 dataLen, u16 command (a reply: the request's, or a status 0x8001,
// 0x8004, 0x8005, 0x8006), data, and the same CRC over 8 + dataLen bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vsim::ccd {

constexpr uint16_t kDunokScanCmd = 0x0400;
constexpr uint32_t kOrvkRequestMagic = 0x98E10123;
constexpr uint32_t kOrvkReplyMagic = 0xF1CD3210;
constexpr uint16_t kOrvkIdentify = 0x4201;
constexpr uint16_t kOrvkStream = 0x4204;
constexpr uint16_t kOrvkScan = 0x4205;
constexpr uint16_t kOrvkStreamAlt = 0x4206;
constexpr uint16_t kOrvkStatus = 0x5F80;
constexpr uint16_t kOrvkLed = 0x5F89;

// A DUNOK-CCD scan frame; `lenField` replaces the header's dataLen (a lie),
// `badCrc` spoils the CRC.
std::string DunokScanFrame(uint16_t seq, uint32_t counter, float periodMs, float x0, float x1,
                           const std::vector<float>& samples, uint16_t cmd = kDunokScanCmd,
                           std::optional<uint16_t> lenField = std::nullopt, bool badCrc = false);

// A tester frame with its CRC.
std::string OrvkFrame(uint32_t magic, uint16_t cmd, const std::string& data,
                      std::optional<uint16_t> lenField = std::nullopt, bool badCrc = false);

struct OrvkParsed {
    uint32_t magic = 0;
    uint16_t dataLen = 0;
    uint16_t cmd = 0;
    std::string data;
    bool crcOk = false;
    size_t size = 0;  // bytes the frame took
};
// A tester frame at the start of `buf`: 1 and the frame when complete, 0 when
// more bytes are needed, -1 when `buf` does not start with `magic`.
int TakeOrvkFrame(const std::string& buf, uint32_t magic, OrvkParsed& out);

// Little-endian pieces.
std::string Le32(uint32_t v);
std::string LeFloat(float v);

}  // namespace vsim::ccd
