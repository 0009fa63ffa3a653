// The bytes of the CCD and diode-array detectors' "#" line form as the
// detectors put them on the wire: replies and unasked stream lines with
// their integrity sums, the point encodings of spectra and scans, the
// 48-byte status record, the memory blocks with their CRC-8, the shutter
// table and the error and action log records. Written field by field from
// the protocol descriptions; nothing here shares code with the program.
//
// A "sum" is the arithmetic sum of the byte values (unsigned) of the stated
// characters, written in upper-case hex and cut to its width: 4 digits
// (16 bits) for replies, absorbance and status lines, 6 digits (24 bits) for
// spectra and scans. Every builder takes the number of sum digits (a wrong
// width is one of the faults) and a flag that spoils the sum by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vsim::ccd {

// Arithmetic sum of the byte values.
uint32_t ByteSum(std::string_view bytes);
// v in upper-case hex, exactly `digits` digits (higher ones dropped).
std::string HexN(uint64_t v, int digits);
// The sum of `chars` in `digits` hex digits; `spoil` adds one to it first.
std::string SumText(std::string_view chars, int digits, bool spoil = false);

// How a decimal number fills its field. The readers take it like the C
// library's atoi (leading blanks, a sign, digits up to the first other
// character) or limited to the field: the left-aligned form reads the same
// either way, as long as the number leaves a blank before the next field.
enum class Pad {
    Left,        // "-1234   "
    ZeroSigned,  // "-0001234", "+0001234"
    Right,       // "   -1234"
};
std::string PaddedNumber(long v, size_t width, Pad pad);

// One channel of an absorbance or intensity reading: the value in 0.01
// units (mAU or %), the status digit (its low two bits count).
struct ChannelValue {
    long value = 0;
    int status = 0;
};

// N fields of `width` characters: the letter ("A" + k), the value in
// width - 2 characters, the status digit. `letters` false: the fields
// without their letter (width - 1 characters each), as a one-channel unit
// that sends its value right after the three reply letters.
std::string ChannelFields(const std::vector<ChannelValue>& channels, size_t width, Pad pad, bool letters = true);

// An absorbance stream line with its LF: "ABs" + fields (plain form) or
// "AXs" + fields + ":" + the 16-bit sum of the fields (summed form).
std::string AbsorbanceLine(bool summed, const std::string& fields, int sumDigits = 4, bool spoil = false);
// A polled reading with the summed body: letters ("AXr", "IXr") + fields +
// ":" + sum, without LF.
std::string SummedReply(std::string_view letters, const std::string& fields, int sumDigits = 4, bool spoil = false);

// ---- spectra ---------------------------------------------------------------

// One point as the host decodes it: x, value and the 2-bit flag.
struct Point {
    double x = 0;
    double value = 0;
    int flag = 0;
};

// Point encodings. Each returns the characters and writes the value the
// receiver decodes from them into *sent (the value rounded to the step).
// "SZs": 3 characters of 7 bits each plus 64; bit 20 the sign, bits 0-19
// the magnitude in 0.005 steps. A negative value makes the first character
// 0x80 or above (no value makes an LF).
std::string EncodeSzPoint(double value, double* sent);
// "SAs" with 3 characters: the same grouping; flag in bits 19-20, sign bit
// 18, magnitude bits 0-17 in 0.02 steps.
std::string EncodeSa3Point(double value, int flag, double* sent);
// "SAs" with w (not 3) hex digits, and the short scan form (W <= 4): flag in
// bits 14-15, sign bit 13, magnitude bits 0-12, not scaled.
std::string EncodeHex13Point(double value, int flag, int w, double* sent);
// Scan absorbance with W > 4 hex digits: flag bits 22-23, sign bit 21,
// magnitude bits 0-20 in 0.01 steps.
std::string EncodeHex21Point(double value, int flag, int w, double* sent);
// Scan intensity: bit 15 the flag, bits 0-14 the value in 0.01 steps.
std::string EncodeIntensityPoint(double value, int flag, int w, double* sent);
// Raw pixel value, w hex digits.
std::string EncodePixelPoint(double value, int w, double* sent);

// The long spectrum line with LF: "SAs" "X" first "S" step "N" count "Z" w
// ":" points ":" 24-bit sum, device state (2 hex digits), `tail` (6 or 8
// further characters). `count` is what the header says (a lie is a fault).
std::string SpectrumLongLine(int first, int step, int count, int w, const std::string& points, int state,
                             std::string_view tail, int sumDigits = 6, bool spoil = false);
// The short spectrum line with LF: "SZs" "X" first "N" count "Z" w "I" seq
// ":" points ":" 24-bit sum, then LF (state < 0) or the device state and
// `tail` as in the long line.
std::string SpectrumShortLine(int first, int count, int w, unsigned seq, const std::string& points, int state,
                              std::string_view tail, int sumDigits = 6, bool spoil = false);

// A scan reply without LF: letters ("SAr", "SIr", "SPr") "X" first "Y" last
// (3 hex digits each) "Z" w ":" data ":" 24-bit sum of the data, `tail`.
std::string ScanReply(std::string_view letters, int first, int last, int w, const std::string& data,
                      std::string_view tail, int sumDigits = 6, bool spoil = false);

// ---- status ----------------------------------------------------------------

// The 48-byte status record: header fields, then the sub-record's 24 data
// bytes (numbers big-endian, floats IEEE single).
struct StatusRecord {
    std::array<uint8_t, 48> bytes{};
    void SetHeader(int sub, int state, int d2Lamp, int wLamp, int inputs, int outputs, uint32_t statusWord,
                   uint64_t errors, uint16_t flags);
    void PutBe32(size_t at, uint32_t v);
    void PutBe16(size_t at, uint16_t v);
    void PutFloat(size_t at, float v);
};
// letters ("STs", "SYs", "SYr") + 96 hex digits + ":" + 16-bit sum of the 96,
// with LF when `lf`.
std::string StatusLine(std::string_view letters, const StatusRecord& record, bool lf, int sumDigits = 4,
                       bool spoil = false);
// The record refused: letters + "ERR" and filler to 96 characters, with a
// good sum.
std::string StatusErrLine(std::string_view letters, bool lf);

// The status reply of the QOZ boards: "SXr" state ERR0..ERR3 (2 hex digits
// each) ":" 16-bit sum of the 10 characters.
std::string SxrReply(int state, uint32_t word, int sumDigits = 4, bool spoil = false);
// The unsummed form ("STr"): the same ten characters after the letters.
std::string StrReply(int state, uint32_t word);

// ---- memory, shutter table, logs -------------------------------------------

// CRC-8 with polynomial 0x31 reflected, initial 0, no final XOR.
uint8_t Crc8Maxim(const uint8_t* data, size_t n);
// "FMr" + block (4 hex digits) + 16 data bytes and the check byte as hex
// pairs; the check byte makes the CRC over the block number (high byte
// first) and the 17 bytes 0.
std::string FmrReply(uint16_t block, const std::array<uint8_t, 16>& data, bool spoilCrc = false);

// The shutter-test table: "TSr" "R" rows "C" columns, "Z" + width per
// column, ":" data ":" 8-hex sum of the data ":".
std::string TsrReply(const std::vector<std::vector<uint32_t>>& rows, const std::vector<int>& widths,
                     bool spoil = false);

// The 64 error bits as the report and the status record carry them: error
// j is bit j mod 8 of byte j div 8; the hex text is the 8 bytes in order.
std::string ErrorSetHex(uint64_t bits);
// "3,57" -> bits 3 and 57 (numbers above 63 and other text ignored).
uint64_t ErrorBits(std::string_view list);
// A 16-byte error-log record as 32 hex digits.
std::string ErrorLogRecord(uint32_t seconds, uint8_t prevState, uint8_t state, uint16_t ms, uint8_t lamps,
                           uint64_t errors);
// A 12-byte action-log record as 24 hex digits.
std::string ActionLogRecord(uint32_t seconds, uint8_t prevState, uint8_t action, uint16_t ms, uint8_t source,
                            const std::array<uint8_t, 4>& data);
// One record of the QOZ boards' error history: "x" state ERR0..ERR3.
std::string HistoryRecord(int state, uint32_t word);

}  // namespace vsim::ccd
