// The driver kit's pieces on their own: the rule clock and its scale, the
// frame scanner, the stream thread's start, stop and hand-over to the
// device's free, the link preset and the parameter rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_threads.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "platform/core/winerror.h"

namespace {

// The scale is shared by the whole process. The closing call with -1 also puts it back to 1.0, so
// the tests after this one run unscaled.
TEST(DriverClock, RuleDurationsFollowTheScaleAndNeverDropBelowOneMs) {
    EXPECT_EQ(DRV_Ms(15000), 15000u);
    DRV_SetTimeScale(0.01);
    EXPECT_EQ(DRV_Ms(15000), 150u);
    // 250 ms at 0.01 is 2.5 ms, and the half goes up to 3; cutting it off would give 2.
    EXPECT_EQ(DRV_Ms(250), 3u) << "rounded";
    // 0.25 ms would round to 0 and turn a polling loop into a busy one, so a duration above zero
    // keeps at least 1 ms.
    EXPECT_EQ(DRV_Ms(25), 1u) << "a pass still waits";
    EXPECT_EQ(DRV_Ms(0.4), 1u);
    EXPECT_EQ(DRV_Ms(0), 0u) << "no wait stays no wait";
    DRV_SetTimeScale(-1);
    EXPECT_EQ(DRV_TimeScale(), 1.0) << "a nonsense scale is the program's";
}

// A clock that moves only when somebody sleeps on it: FakeSleep adds to the time FakeNow returns,
// so a wait takes no real time and its length can be checked exactly. The plain double is for use
// from the test's own thread.
double g_fakeNow = 0;
double FakeNow() { return g_fakeNow; }
void FakeSleep(uint32_t ms) { g_fakeNow += ms; }

TEST(DriverClock, ATestClockAndSleepReplaceTheRealOnes) {
    DRV_SetClock(FakeNow, FakeSleep);
    g_fakeNow = 1000;
    DRV_Sleep(250);
    EXPECT_EQ(DRV_NowMs(), 1250.0);
    // The replacements are process-wide. Two nulls bring the real clock and sleep back, without
    // which the later tests would run on a standing clock.
    DRV_SetClock(nullptr, nullptr);
    const double t0 = DRV_NowMs();
    DRV_Sleep(2);
    EXPECT_GE(DRV_NowMs() - t0, 1.0) << "the real ones are back";
}

// A sample frame: 0x02, a length byte n, n payload bytes, a sum byte (the
// low byte of the sum of the payload). Lengths above 16 are lies.
long SampleCheck(const uint8_t* b, size_t n, void*) {
    // The answer is one of three: more bytes needed, no frame here, or the whole frame's length.
    // The first byte is not looked at, because the scanner is given the start pattern separately.
    // Below two bytes the length is not there to be read.
    if (n < 2) return DRV_FRAME_MORE;
    const size_t len = b[1];
    // The length is judged before any waiting. A length byte of 200 is refused at once, where
    // otherwise the scanner would wait for 203 bytes and hold back the good frames behind it.
    if (len > 16) return DRV_FRAME_BAD;
    // Three bytes go around the payload: start, length and sum. A payload of 2 makes a frame of 5.
    if (n < len + 3) return DRV_FRAME_MORE;
    uint8_t sum = 0;
    // The cast keeps the low byte at every step: 'f' + 'g' + 'h' is 309, which leaves 53.
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + b[2 + i]);
    return sum == b[2 + len] ? static_cast<long>(len + 3) : DRV_FRAME_BAD;
}

// Feeds the bytes in pieces, as a port would deliver them, and takes out every finished frame
// after each feed. Returns the payloads alone, in the order found.
std::vector<std::string> Frames(DRV_FrameScanner& s, const std::vector<uint8_t>& bytes, size_t piece) {
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size();) {
        // The scanner may take less than it is offered when its buffer is short of room, so the
        // position moves by what was taken and not by the piece.
        const size_t fed = DRV_ScanFeed(&s, bytes.data() + at, std::min(piece, bytes.size() - at));
        at += fed;
        // A found frame lies at the front of the buffer until it is consumed, so its payload is
        // copied out first and DRV_ScanConsume runs as the loop's step. From a frame of n bytes
        // the payload starts at 2 and is n - 3 long.
        for (size_t n; (n = DRV_ScanNext(&s)) != 0; DRV_ScanConsume(&s, n))
            out.emplace_back(reinterpret_cast<const char*>(s.buf + 2), n - 3);
        // Without this the loop would spin forever on a scanner that neither takes a byte nor has
        // a frame to give.
        if (fed == 0 && DRV_ScanNext(&s) == 0) break;  // nothing fits and nothing completes
    }
    return out;
}

// DRV_ReadDecimal skips leading blanks, takes an optional sign and reads digits up to the first
// other byte. A refused field leaves the caller's variable as it was, which the 77 in the table
// shows.
TEST(NumberFields, AFieldWithoutANumberOrPastItsRangeIsNoReading) {
    struct Case {
        // A std::string with its length, since some rows hold a NUL. Digits behind the NUL spoil
        // the field (12, NUL, 34), while a letter or nothing behind it leaves 12. Those literals
        // are written in two parts because "\034" would be read as one octal escape.
        std::string field;  // the reply from the field on
        // Both limits belong to the range: the lowest long long is accepted with itself as lo. One
        // past the highest is refused and must not wrap around.
        long long lo, hi;
        int result;
        long long value;  // 77: untouched
    } cases[] = {
        {"123", 0, 999, 0, 123},
        {" \t-42x", -100, 100, 0, -42},
        {"+7 mAU", 0, 9, 0, 7},
        {"0012", 0, 99, 0, 12},
        {"", 0, 999, DRV_UNEXPECTED, 77},
        {"ABC", 0, 999, DRV_UNEXPECTED, 77},
        {" -", -9, 9, DRV_UNEXPECTED, 77},
        {"+x1", 0, 9, DRV_UNEXPECTED, 77},
        {"1000", 0, 999, DRV_UNEXPECTED, 77},
        {"-1", 0, 999, DRV_UNEXPECTED, 77},
        {std::string(30, '9'), 0, std::numeric_limits<long long>::max(), DRV_UNEXPECTED, 77},
        {"-" + std::string(30, '9'), std::numeric_limits<long long>::min(), 0, DRV_UNEXPECTED, 77},
        {"-9223372036854775808", std::numeric_limits<long long>::min(), 0, 0,
         std::numeric_limits<long long>::min()},
        {"9223372036854775808", 0, std::numeric_limits<long long>::max(), DRV_UNEXPECTED, 77},
        {std::string("12\0" "34", 5), 0, 99999, DRV_UNEXPECTED, 77},
        {std::string("12\0" "x", 4), 0, 99, 0, 12},
        {std::string("12\0", 3), 0, 99, 0, 12},
    };
    for (const Case& c : cases) {
        // PrintToString writes the NULs and control characters as escapes, so a failing row can be
        // told from its neighbours.
        SCOPED_TRACE(testing::PrintToString(c.field));
        long long v = 77;
        EXPECT_EQ(DRV_ReadDecimal(c.field.data(), c.field.data() + c.field.size(), c.lo, c.hi, &v), c.result);
        EXPECT_EQ(v, c.value);
    }
    // Without an end the field ends at its NUL; a 32-bit record's range.
    int32_t n = 5;
    EXPECT_EQ(DRV_ReadInt32("2147483647", nullptr, &n), 0);
    EXPECT_EQ(n, 2147483647);
    EXPECT_EQ(DRV_ReadInt32("2147483648", nullptr, &n), DRV_UNEXPECTED);
    EXPECT_EQ(DRV_ReadInt32("-2147483648", nullptr, &n), 0);
    // Written as a difference because 2147483648 does not fit an int, so the lowest value cannot
    // be spelled as one negated int literal.
    EXPECT_EQ(n, -2147483647 - 1);
    EXPECT_EQ(DRV_ReadInt32(nullptr, nullptr, &n), DRV_UNEXPECTED);
    // Hexadecimal fields alike.
    struct Hex {
        // Hexadecimal fields take either case, skip leading blanks and stop at the first other
        // byte. There is no sign, and nine digits such as 100000000 need 33 bits and are refused.
        const char* text;
        int result;
        uint32_t value;  // 7: untouched
    } hexes[] = {{"1aF", 0, 0x1AF},       {" ffffffff,", 0, 0xFFFFFFFF}, {"", DRV_UNEXPECTED, 7},
                 {"xyz", DRV_UNEXPECTED, 7}, {"100000000", DRV_UNEXPECTED, 7}, {"-1", DRV_UNEXPECTED, 7}};
    for (const Hex& h : hexes) {
        uint32_t v = 7;
        EXPECT_EQ(DRV_ReadHex(h.text, nullptr, &v), h.result) << h.text;
        EXPECT_EQ(v, h.value) << h.text;
    }
    // Fields read together; a blank value before a flag digit is none.
    DRV_NumberFields f;
    // The reader collects the outcome of several fields in f.ok: it stays true as long as each
    // field gives a number, and a single bad one clears it. A caller can read a whole reply and
    // test once at the end.
    EXPECT_EQ(f.Dec(" 12x"), 12);
    // The width cuts the hexadecimal field: one character of "1F" is 1, not 31.
    EXPECT_EQ(f.Hex("1F", 1), 1u);
    // The eight characters are "-567" and four blanks; the 0 behind them is the next field and is
    // not read. In the next check the number starts inside the width and runs on to its ninth
    // digit.
    EXPECT_EQ(f.Atoi("-567    0", 8), -567);
    EXPECT_EQ(f.Atoi("123456781", 8), 123456781) << "read on as atoi reads";
    EXPECT_TRUE(f.ok);
    // The field's eight characters are all blank, and the 0 is the flag after it. A plain atoi
    // would skip the blanks and take that flag for the value.
    f.Atoi("        0", 8);
    EXPECT_FALSE(f.ok);
    const char cut[] = "12\0" "34";
    uint32_t v = 7;
    // The end lies behind the 4, so the five bytes are 1, 2, NUL, 3, 4. With an end given, a NUL
    // between digits marks a damaged field and not its end.
    EXPECT_EQ(DRV_ReadHex(cut, cut + 5, &v), DRV_UNEXPECTED);
}

// A whole-field reader takes a field only when all of it is its number: a
// field cut, garbled or run on behind its first digits is no reading.
TEST(NumberFields, AWholeFieldIsItsNumberAndNothingElse) {
    // The default form takes any ordinary decimal number, with or without sign, point and
    // exponent, but not inf, nan or a value too large for a double.
    constexpr DRV_RealForm kAny{};
    // Here sign means that one must be there, and exponent = 2 asks for exactly two exponent
    // digits behind a sign of their own. A lost character therefore shows: E-0, E03 and E+003 are
    // all refused.
    constexpr DRV_RealForm kScientific{.sign = true, .minIntegers = 1, .maxIntegers = 1, .minDecimals = 1, .exponent = 2};
    // An exponent of 0 allows none. The sign is not demanded but may be there, so "-05.0" is -5.
    constexpr DRV_RealForm kOneDecimal{.minIntegers = 1, .minDecimals = 1, .maxDecimals = 1, .exponent = 0};
    struct Case {
        std::string field;
        const DRV_RealForm* form;
        int result;
        double value;  // 77: untouched
    } cases[] = {
        {"12.5", &kAny, 0, 12.5},
        {"  -0.25", &kAny, 0, -0.25},
        {"+3", &kAny, 0, 3},
        {"5.", &kAny, 0, 5},
        {".5", &kAny, 0, 0.5},
        {"1e3", &kAny, 0, 1000},
        {"1.5E-2", &kAny, 0, 0.015},
        {"12.5 ", &kAny, DRV_UNEXPECTED, 77},  // a byte behind the number
        {"12.5x", &kAny, DRV_UNEXPECTED, 77},
        {"1.2.3", &kAny, DRV_UNEXPECTED, 77},
        {"1 2", &kAny, DRV_UNEXPECTED, 77},
        {"", &kAny, DRV_UNEXPECTED, 77},
        {"  ", &kAny, DRV_UNEXPECTED, 77},
        {"-", &kAny, DRV_UNEXPECTED, 77},
        {".", &kAny, DRV_UNEXPECTED, 77},
        {".E5", &kAny, DRV_UNEXPECTED, 77},
        {"1E", &kAny, DRV_UNEXPECTED, 77},
        {"1E+", &kAny, DRV_UNEXPECTED, 77},
        {"inf", &kAny, DRV_UNEXPECTED, 77},
        {"nan", &kAny, DRV_UNEXPECTED, 77},
        {"1E999", &kAny, DRV_UNEXPECTED, 77},
        {std::string("1.2\0" "5", 5), &kAny, DRV_UNEXPECTED, 77},
        // The form the bench multimeters send.
        {"+1.23456789E+00", &kScientific, 0, 1.23456789},
        {"-2.50000000E-03", &kScientific, 0, -0.0025},
        {"\r\n+9.90000000E+37", &kScientific, 0, 9.9e37},
        {"+1.23456789E-0", &kScientific, DRV_UNEXPECTED, 77},  // a digit of the exponent lost
        {"+1.23456789-03", &kScientific, DRV_UNEXPECTED, 77},  // its E lost
        {"+1.23456789E", &kScientific, DRV_UNEXPECTED, 77},
        {"+1.2345X789E-03", &kScientific, DRV_UNEXPECTED, 77},
        {"1.23456789E+00", &kScientific, DRV_UNEXPECTED, 77},   // its sign lost
        {"+123456789E+00", &kScientific, DRV_UNEXPECTED, 77},   // its point lost
        {"+1.23456789E03", &kScientific, DRV_UNEXPECTED, 77},   // the exponent's sign lost
        {"+1.23456789E+003", &kScientific, DRV_UNEXPECTED, 77},
        {"+12.3456789E+00", &kScientific, DRV_UNEXPECTED, 77},
        // One decimal, no exponent.
        {"025.0", &kOneDecimal, 0, 25},
        {"-05.0", &kOneDecimal, 0, -5},
        {"025", &kOneDecimal, DRV_UNEXPECTED, 77},
        {"025.", &kOneDecimal, DRV_UNEXPECTED, 77},
        {"025.01", &kOneDecimal, DRV_UNEXPECTED, 77},
        {"2.5E1", &kOneDecimal, DRV_UNEXPECTED, 77},
        {".5", &kOneDecimal, DRV_UNEXPECTED, 77},  // no digit in front of the point
        {"-.5", &kOneDecimal, DRV_UNEXPECTED, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        double v = 77;
        EXPECT_EQ(DRV_ReadReal(c.field.data(), c.field.data() + c.field.size(), *c.form, &v), c.result);
        // An exact comparison of doubles: the reader has to arrive at the same double as the
        // compiler does for the literal, 0.015 for "1.5E-2" for example.
        EXPECT_EQ(v, c.value);
    }
    double v = 77;
    EXPECT_EQ(DRV_ReadReal("4.5", nullptr, kAny, &v), 0) << "without an end the field ends at its NUL";
    EXPECT_EQ(v, 4.5);
    EXPECT_EQ(DRV_ReadReal(nullptr, nullptr, kAny, &v), DRV_UNEXPECTED);

    // DRV_ReadWholeDecimal still skips blanks in front, but the digits must reach the end of the
    // field: " 35" is 35, while "35 " and "35x" are no reading.
    struct Whole {
        std::string field;
        int result;
        long long value;  // 77: untouched
    } wholes[] = {
        {"1000", 0, 1000},   {" 35", 0, 35},   {"  -50", 0, -50},  {"+7", 0, 7},
        {"35 ", DRV_UNEXPECTED, 77}, {"3 5", DRV_UNEXPECTED, 77}, {"35x", DRV_UNEXPECTED, 77},
        {"   ", DRV_UNEXPECTED, 77}, {" -", DRV_UNEXPECTED, 77},  {"", DRV_UNEXPECTED, 77},
        {"99999", DRV_UNEXPECTED, 77},  // past the range
        {std::string("1\0" "5", 3), DRV_UNEXPECTED, 77},
    };
    for (const Whole& w : wholes) {
        SCOPED_TRACE(testing::PrintToString(w.field));
        long long n = 77;
        EXPECT_EQ(DRV_ReadWholeDecimal(w.field.data(), w.field.data() + w.field.size(), -9999, 9999, &n), w.result);
        EXPECT_EQ(n, w.value);
    }
    // Only the first entry names the tuple type; the list takes its element type from it, so it
    // has to stay on whichever entry comes first.
    for (auto [field, result, value] : {std::tuple<const char*, int, uint32_t>{"40FF0", 0, 0x40FF0},
                                        {" 1a", 0, 0x1A},
                                        {"1G", DRV_UNEXPECTED, 7},
                                        {"1F ", DRV_UNEXPECTED, 7},
                                        {"", DRV_UNEXPECTED, 7},
                                        {"100000000", DRV_UNEXPECTED, 7}}) {
        uint32_t v = 7;
        EXPECT_EQ(DRV_ReadWholeHex(field, nullptr, &v), result) << field;
        EXPECT_EQ(v, value) << field;
    }
    // A field the instrument never pads: a blank in front is no number.
    for (auto [field, result, value] : {std::tuple<const char*, int, long long>{"1500", 0, 1500},
                                        {"-250", 0, -250},
                                        {" 500", DRV_UNEXPECTED, 77},
                                        {"\t5", DRV_UNEXPECTED, 77},
                                        {"15x", DRV_UNEXPECTED, 77},
                                        {"", DRV_UNEXPECTED, 77},
                                        {"99999", DRV_UNEXPECTED, 77}}) {
        long long n = 77;
        // The bare reader differs from the whole one at the front only: " 500" is refused here,
        // while a minus sign directly before the digits still counts.
        EXPECT_EQ(DRV_ReadBareDecimal(field, nullptr, -9999, 9999, &n), result) << field;
        EXPECT_EQ(n, value) << field;
    }
    for (auto [field, result, value] : {std::tuple<const char*, int, uint32_t>{"1F4", 0, 0x1F4},
                                        {"00c8", 0, 0xC8},
                                        {" 1F4", DRV_UNEXPECTED, 7},
                                        {"-1", DRV_UNEXPECTED, 7},
                                        {"1F4,", DRV_UNEXPECTED, 7},
                                        {"", DRV_UNEXPECTED, 7}}) {
        uint32_t v = 7;
        EXPECT_EQ(DRV_ReadBareHex(field, nullptr, &v), result) << field;
        EXPECT_EQ(v, value) << field;
    }
    uint32_t fixed = 7;
    EXPECT_EQ(DRV_ReadBareHex("00C8FF", nullptr, &fixed), 0);
    EXPECT_EQ(fixed, 0xC8FFu);
    const char* const padded = "00C8FF";
    // The end is four characters in, so only "00C8" is read, giving 200. The "FF" behind it
    // neither adds to the value nor spoils the field.
    EXPECT_EQ(DRV_ReadBareHex(padded, padded + 4, &fixed), 0) << "a fixed-width field within a longer reply";
    EXPECT_EQ(fixed, 0xC8u);
    // A field of so many hex digits: each of them one, nothing else.
    for (auto [field, n, result, value] : {std::tuple<const char*, size_t, int, uint32_t>{"0A", 2, 0, 0x0A},
                                           {"fFx", 2, 0, 0xFF},
                                           {"0001A2B3", 8, 0, 0x1A2B3},
                                           {" A", 2, DRV_UNEXPECTED, 7},
                                           {"A,", 2, DRV_UNEXPECTED, 7},
                                           {"A", 2, DRV_UNEXPECTED, 7},  // its NUL ends it early
                                           {"-1", 2, DRV_UNEXPECTED, 7},
                                           {"123456789", 9, DRV_UNEXPECTED, 7}}) {
        uint32_t v = 7;
        // Exactly n characters are judged: in "fFx" with n = 2 the x is never part of the field,
        // while "A" with n = 2 meets its NUL and fails. Nine digits are refused for their count
        // alone, as a uint32_t holds eight.
        EXPECT_EQ(DRV_ReadHexDigits(field, n, &v), result) << field;
        EXPECT_EQ(v, value) << field;
    }
    // A number field that blanks close in front of a word, never in front of
    // more number.
    for (auto [field, length] : {std::pair<const char*, int>{"  12.345 g", 8},
                                 {"12.345", 6},
                                 {"-0.02  \xB0" "C", 5},
                                 {"4.01  ADC 1: 1234", 4},
                                 {"1234\r\n", 4},
                                 {"12 345 g", -1},
                                 {"12. 45", -1},
                                 {"1 -5", -1},
                                 {"1 .5", -1}}) {
        // Returns the place behind the number, or null when more number follows the blanks. The
        // length is counted from the field's start with its leading blanks: two blanks and
        // "12.345" make 8. In the table the degree sign stands apart from its C, since a hex
        // escape would swallow that letter as a further digit.
        const char* end = DRV_NumberFieldEnd(field, nullptr);
        EXPECT_EQ(end ? int(end - field) : -1, length) << field;
    }
    // A hexadecimal word the instrument never pads fills its field with digits alone.
    struct WholeHex {
        std::string field;
        int result;
        uint32_t value;  // 77: untouched
    } hexes[] = {
        {"0312", 0, 0x312},           {"aF", 0, 0xAF},        {"FFFFFFFF", 0, 0xFFFFFFFF},
        {" 12", DRV_UNEXPECTED, 77},  {"12 ", DRV_UNEXPECTED, 77}, {"1G", DRV_UNEXPECTED, 77},
        {"", DRV_UNEXPECTED, 77},     {"-1", DRV_UNEXPECTED, 77},  {"100000000", DRV_UNEXPECTED, 77},
        {std::string("1\0" "5", 3), DRV_UNEXPECTED, 77},
    };
    for (const WholeHex& h : hexes) {
        SCOPED_TRACE(testing::PrintToString(h.field));
        uint32_t n = 77;
        EXPECT_EQ(DRV_ReadBareHex(h.field.data(), h.field.data() + h.field.size(), &n), h.result);
        EXPECT_EQ(n, h.value);
    }
    uint32_t word = 77;
    EXPECT_EQ(DRV_ReadBareHex("2a", nullptr, &word), 0) << "without an end the field ends at its NUL";
    EXPECT_EQ(word, 0x2Au);
}

// The same bytes go in singly, in threes and all at once, and the frames found must not depend on
// how they were cut.
TEST(FrameScanner, FindsFramesAcrossPiecesAndAfterDamage) {
    const uint8_t start[] = {0x02};
    // The frame with the bad sum has a second trap: its length byte 2 equals the start byte, so
    // the scan tries again there and refuses 'c' (99) as a length. The length of 200 is refused at
    // its second byte, and the scan goes on inside the supposed frame and finds the "e".
    const std::vector<uint8_t> bytes = {
        'x', 'y',                       // noise
        0x02, 2, 'a', 'b', 'a' + 'b',   // a frame
        0x02, 2, 'c', 'd', 0,           // a bad sum: skipped
        0x02, 200, 0x02, 1, 'e', 'e',   // a lying length, then a frame inside
        0x02, 3, 'f', 'g', 'h', static_cast<uint8_t>('f' + 'g' + 'h'),
    };
    for (size_t piece : {size_t{1}, size_t{3}, bytes.size()}) {
        uint8_t buf[64];
        DRV_FrameScanner s;
        DRV_ScanInit(&s, buf, sizeof buf, start, 1, SampleCheck, nullptr);
        EXPECT_EQ(Frames(s, bytes, piece), (std::vector<std::string>{"ab", "e", "fgh"})) << "pieces of " << piece;
        // The x and y in front are enough to make this count more than zero.
        EXPECT_GT(s.skipped, 0u);
        // The last frame ends with the last byte, so nothing may be left in the buffer.
        EXPECT_EQ(s.len, 0u);
    }
}

TEST(FrameScanner, AFullBufferThatCannotCompleteMovesOn) {
    // A length that fits the check's limit but not the buffer: the scanner
    // must not wait for bytes that can never arrive.
    const uint8_t start[] = {0x02};
    // A length of 12 makes a frame of 15 bytes, which passes the check's limit of 16 but can never
    // fit into these 8.
    uint8_t buf[8];
    DRV_FrameScanner s;
    DRV_ScanInit(&s, buf, sizeof buf, start, 1, SampleCheck, nullptr);
    // The first eight bytes fill the buffer while the check still asks for more, so the scanner
    // has to give up that start. The 2 among the payload bytes is then tried as a start: length 3,
    // bytes 4, 5 and 6 with the sum 15, but a 2 where the sum should be. Only the last four bytes
    // are a frame.
    const std::vector<uint8_t> bytes = {0x02, 12, 1, 2, 3, 4, 5, 6, 0x02, 1, 'z', 'z'};
    EXPECT_EQ(Frames(s, bytes, 4), (std::vector<std::string>{"z"}));
}

TEST(FrameScanner, AWholePassHandsOutEveryFrameAndKeepsTheRestByItsRule) {
    const uint8_t start[] = {0x02};
    // Split behind the hex escapes, since a and b are hex digits and would be drawn into them. The
    // second frame's sum is again 'e', as its payload is that one byte.
    const std::string frames = std::string("\x02\x02" "ab") + static_cast<char>('a' + 'b') + "\x02\x01" "ee";
    struct Case {
        const char* name;
        std::string tail;
        uint32_t flags;
        std::string kept;
    };
    // With no flag only a cut frame is kept, from its start byte on. DRV_SCAN_KEEP_NOISE also
    // keeps the noise before a cut frame. DRV_SCAN_KEEP_TAIL keeps noise only when no cut frame
    // follows it. In the last row the sum is wrong, so the x and the rejected start byte are gone
    // and the scan's remainder begins at the length byte.
    const Case cases[] = {
        {"nothing after", "", 0, ""},
        {"noise dropped", "xy", 0, ""},
        {"noise kept", "xy", DRV_SCAN_KEEP_NOISE, "xy"},
        {"cut frame", "xy\x02\x03" "f", 0, "\x02\x03" "f"},
        {"cut frame with its noise", "xy\x02\x03" "f", DRV_SCAN_KEEP_NOISE, "xy\x02\x03" "f"},
        {"tail noise kept", "xy", DRV_SCAN_KEEP_TAIL, "xy"},
        {"cut frame without its noise", "xy\x02\x03" "f", DRV_SCAN_KEEP_TAIL, "\x02\x03" "f"},
        // A rejected start ends what is kept before it.
        {"after a rejected start", std::string("x\x02\x01" "a") + '\0' + "z", DRV_SCAN_KEEP_NOISE,
         std::string("\x01" "a") + '\0' + "z"},
    };
    for (const Case& c : cases) {
        // Each case gets its own copy, because the pass works in place and moves what it keeps to
        // the front.
        std::string held = frames + c.tail;
        std::vector<std::string> got;
        const DRV_FrameRule rule{start, 1, SampleCheck, nullptr, c.flags};
        // The result is the number of bytes kept, and those are the first bytes of held; what lies
        // behind them no longer counts. The frames handed to the callback lie in that same memory,
        // so the callback copies them.
        const size_t kept = DRV_ScanHeld(rule, reinterpret_cast<uint8_t*>(held.data()), held.size(),
                                         [](const uint8_t* f, size_t n, void* out) {
                                             static_cast<std::vector<std::string>*>(out)->emplace_back(
                                                 reinterpret_cast<const char*>(f + 2), n - 3);
                                         },
                                         &got);
        EXPECT_EQ(got, (std::vector<std::string>{"ab", "e"})) << c.name;
        EXPECT_EQ(held.substr(0, kept), c.kept) << c.name;
    }
}

// ---- Streams -------------------------------------------------------------------------------

std::atomic<int> g_passes{0};
std::atomic<bool> g_sawStop{false};

// A well-behaved stream: DRV_WaitStop returns false after 5 ms without a stop, which counts as one
// pass, and true once a stop is asked. The 7 is there to be found again as the thread's exit code.
DWORD CountingStream(LPVOID) {
    while (!DRV_WaitStop(5)) ++g_passes;
    g_sawStop = DRV_StopAsked();  // stays true once seen
    return 7;
}

std::atomic<bool> g_release{false};
// Never looks at its stop event, so only g_release ends it. That makes the timeout of a stop
// certain and not a matter of speed.
DWORD StubbornStream(LPVOID) {
    while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}

// A bare device with two parameter rows, enough to show a stream's two handles. There is no
// destructor: each test passes dev to DEV_Free itself, since the free is often the very thing
// tested.
struct Context {
    DeviceContext* dev = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
    Context() {
        DEV_InitContext(dev);
        dev->params = static_cast<ParamRecord*>(std::calloc(2, sizeof(ParamRecord)));
        dev->paramCount = 2;
    }
};

TEST(DriverStream, StartShowsTheHandlesAndStopJoinsAndClears) {
    Context c;
    DRV_Stream s{};
    // The first number is the row that shows the stop event, the second the row that shows the
    // thread.
    const DRV_StreamRecords shown{0, 1};
    // The counters are shared by the tests and must be reset before the thread starts, or the wait
    // below could pass on an earlier test's count.
    g_passes = 0;
    g_sawStop = false;
    ASSERT_EQ(DRV_StreamStart(c.dev, &s, CountingStream, shown), 0);
    EXPECT_TRUE(DRV_StreamRunning(&s));
    EXPECT_EQ(DEV_GetHandleParam(&c.dev->params[0]), s.stop);
    EXPECT_EQ(DEV_GetHandleParam(&c.dev->params[1]), s.thread) << "the whole handle, not its low half";
    while (g_passes < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HANDLE thread = nullptr;
    // The stop clears the stream's own handle, so a duplicate is taken beforehand; without it
    // there would be nothing left to ask for the exit code.
    DuplicateHandle(GetCurrentProcess(), s.thread, GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    // 5000 ms is the limit and not the wait: the stream notices the stop within a pass and the
    // call returns then.
    EXPECT_EQ(DRV_StreamStop(c.dev, &s, 5000, shown), 0);
    EXPECT_TRUE(g_sawStop);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u) << "the proc's result is the thread's exit code";
    CloseHandle(thread);
    EXPECT_FALSE(DRV_StreamRunning(&s));
    EXPECT_EQ(c.dev->params[1].val.u64, 0u);
    EXPECT_EQ(DRV_StreamStop(c.dev, &s, 5000, shown), 0) << "nothing left to stop";
    EXPECT_EQ(DEV_JoinThreads(c.dev), 0) << "a joined thread is no longer the device's";
    DEV_Free(c.dev);
}

TEST(DriverStream, AThreadThatOutlivesItsStopIsJoinedBeforeTheDeviceIsFreed) {
    Context c;
    DRV_Stream s{};
    g_release = false;
    ASSERT_EQ(DRV_StreamStart(c.dev, &s, StubbornStream), 0);
    // The thread ignores the stop, so the 20 ms run out. The stream lets go of its handles all the
    // same, and the duty to join passes to the device.
    EXPECT_EQ(DRV_StreamStop(c.dev, &s, 20, {}), ERROR_TIMEOUT);
    EXPECT_FALSE(DRV_StreamRunning(&s)) << "the handles went to the device";
    // DEV_Free blocks this thread until the stream ends, so the release has to come from another
    // one.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_release = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    DEV_Free(c.dev);  // must wait for the thread, which still could touch the context
    EXPECT_TRUE(g_release.load()) << "freed before the thread ended";
    // The release comes 100 ms after the releaser starts, which may be a little before t0 is
    // taken; the bound of 50 leaves room for that head start.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    // A std::thread destroyed while still joinable ends the program.
    releaser.join();
}

TEST(DriverStream, ADeviceFreedWithItsStreamRunningStopsAndJoinsIt) {
    Context c;
    DRV_Stream s{};
    g_sawStop = false;
    ASSERT_EQ(DRV_StreamStart(c.dev, &s, CountingStream), 0);
    DEV_Free(c.dev);
    // The flag can be read without waiting, because the free has joined the thread that writes it.
    EXPECT_TRUE(g_sawStop) << "the free set the stream's stop event";
}

TEST(DriverStream, RecordsAloneCanKeepTheHandles) {
    Context c;
    const DRV_StreamRecords shown{0, 1};
    // With neither a stream nor records there is no place to keep the handles, so the start is
    // refused.
    EXPECT_EQ(DRV_StreamStart(c.dev, nullptr, CountingStream, {}), ERROR_INVALID_HANDLE);
    ASSERT_EQ(DRV_StreamStart(c.dev, nullptr, CountingStream, shown, DRV_STREAM_MANUAL_RESET), 0);
    EXPECT_NE(DEV_GetHandleParam(&c.dev->params[1]), nullptr);
    // The stop finds the event and the thread through the two rows alone, and clears them
    // afterwards.
    EXPECT_EQ(DRV_StreamStop(c.dev, nullptr, 5000, shown), 0);
    EXPECT_EQ(DEV_GetHandleParam(&c.dev->params[0]), nullptr);
    DEV_Free(c.dev);
}

// A thread late to start: what it does before saying it is ready must be
// done when a start that awaits it returns, and a thread that ends before
// saying so releases the start by its end.
std::atomic<bool> g_startDone{false};
DWORD LateReadyStream(LPVOID) {
    // The delay makes a start that does not wait return well before g_startDone is set, so the
    // check behind the start can tell the two apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_startDone = true;
    DRV_StreamReady();
    DRV_StreamReady();  // a second time: nothing
    while (!DRV_WaitStop(5)) {
    }
    return 0;
}
// Ends without a call to DRV_StreamReady. A start that waited for that call alone would hang here.
DWORD LateEndingStream(LPVOID) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_startDone = true;
    return 0;
}

TEST(DriverStream, AStartThatAwaitsTheThreadReturnsOnceItIsReadyOrHasEnded) {
    for (LPTHREAD_START_ROUTINE proc : {LateReadyStream, LateEndingStream}) {
        Context c;
        DRV_Stream s{};
        g_startDone = false;
        ASSERT_EQ(DRV_StreamStart(c.dev, &s, proc, {}, DRV_STREAM_AWAIT_READY), 0);
        EXPECT_TRUE(g_startDone) << (proc == LateReadyStream ? "ready" : "ended");
        // For the second proc the thread may be over already; stopping it is still a success and
        // still joins it.
        EXPECT_EQ(DRV_StreamStop(c.dev, &s, 5000), 0);
        DEV_Free(c.dev);
    }
    // Without the flag the ready call changes nothing.
    Context c;
    DRV_Stream s{};
    g_startDone = false;
    ASSERT_EQ(DRV_StreamStart(c.dev, &s, LateReadyStream), 0);
    EXPECT_EQ(DRV_StreamStop(c.dev, &s, 5000), 0);
    // Checked only after the stop, since this start may return before the thread has done
    // anything. The thread sets the flag before it first looks for a stop, so once joined it must
    // be true.
    EXPECT_TRUE(g_startDone);
    DEV_Free(c.dev);
}

// The test's own thread is no stream. A stream proc called directly therefore leaves its
// DRV_WaitStop loop at once and does not run forever.
TEST(DriverStream, OffAStreamThreadStopIsAlwaysAsked) {
    EXPECT_TRUE(DRV_StopAsked());
    EXPECT_TRUE(DRV_WaitStop(1000)) << "and nothing is waited for";
    EXPECT_EQ(DRV_StopEvent(), nullptr);
}

// ---- Description -----------------------------------------------------------------------------

TEST(DriverDescription, LinkPresetAndRowsWriteTheRecords) {
    Context c;
    DeviceContext* dev = c.dev;
    // The fixture's two rows are given back first, since DRV_BuildParams further down gives the
    // device rows of its own. The pointer is cleared so that it does not keep pointing at freed
    // memory.
    std::free(dev->params);
    dev->params = nullptr;
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = COMLOG_TEXT, .serial = {.baud = 19200, .parity = 2}});
    EXPECT_EQ(dev->link.type, COML_SERIAL);
    EXPECT_EQ(dev->link.kinds & COMK_SERIAL, COMK_SERIAL);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->link.logStyle, static_cast<uint32_t>(COMLOG_TEXT));
    EXPECT_EQ(dev->link.allowed[0], COM_BaudToMask(19200)) << "exactly the preset's settings are offered";
    DRV_ApplyLink(dev, {.serial = {.baud = 2400, .moreBauds = {9600, 4800}}});
    EXPECT_EQ(dev->link.allowed[0], COM_BaudToMask(2400) | COM_BaudToMask(4800) | COM_BaudToMask(9600))
        << "further rates are offered beside the preset's";
    // This preset names no parity, so the default 0 applies; the 2 of the preset before it does
    // not carry over.
    EXPECT_EQ(dev->link.allowed[2], COM_ParityToMask(0));
    // Puts the baud rate back from 2400 to 19200, the value that the TCP preset must then leave
    // alone.
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = COMLOG_TEXT, .serial = {.baud = 19200, .parity = 2}});
    DRV_ApplyLink(dev, {.type = COML_TCP, .kinds = COMK_TCP, .tcp = {.host = L"10.0.0.9", .port = 10001}});
    EXPECT_EQ(dev->link.type, COML_TCP);
    EXPECT_STREQ(dev->link.host, L"10.0.0.9");
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->link.baud, 19200u) << "a TCP preset leaves the serial settings";

    // The literal's own closing NUL is the second one after B, which ends the list.
    const wchar_t list[] = L"A\0B\0";
    const DRV_ParamRow rows[] = {
        {.name = L"Flow", .quantity = L"flow", .unit = L"ml/min", .flags = DRV_SETTING, .type = DVT_DOUBLE,
         .value = 1.5, .min = 0, .max = 10},
        {},
        {.name = L"Mode", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = list, .value = 1,
         .max = 2, .suffix = L" A"},
        {.name = L"Label", .type = DVT_TEXT, .texts = L"abc", .textBytes = 8 * sizeof(wchar_t)},
        {.name = L"Threshold", .flags = DPF_ADJUSTABLE, .type = DVT_INT, .value = 1000, .min = -100, .max = 4000},
    };
    ASSERT_EQ(DRV_BuildParams(dev, rows, 5), 0);
    EXPECT_EQ(dev->paramCount, 5);
    EXPECT_STREQ(dev->params[0].label, L"Flow");
    EXPECT_EQ(dev->params[0].flags, 0x88Bu);
    EXPECT_EQ(dev->params[0].val.d, 1.5);
    EXPECT_EQ(dev->params[0].max.d, 10.0);
    // The empty row still takes its place, so the rows after it keep their numbers and Mode stays
    // at 2.
    EXPECT_EQ(dev->params[1].label[0], 0) << "a row without a name stays cleared";
    EXPECT_STREQ(dev->params[2].suf, L" A");
    // A row gives its numbers in one form whatever its type; the type decides which member of the
    // record receives them: d for a double, u for an unsigned and i for a signed value.
    EXPECT_EQ(dev->params[2].val.u, 1u);
    EXPECT_EQ(dev->params[2].max.u, 2u);
    // Compares addresses: the record points at the row's list and holds no copy, so the list has
    // to live as long as the record is used.
    EXPECT_EQ(dev->params[2].guid, list);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[3].val.blob.data), L"abc");
    // Taken as unsigned, -100 would turn into 4294967196 and lie above the maximum of 4000.
    EXPECT_EQ(dev->params[4].min.i, -100) << "a signed limit stays signed";
    EXPECT_EQ(dev->params[4].max.i, 4000);
    const wchar_t* const actions[] = {L"Start", L"Stop"};
    ASSERT_EQ(DRV_BuildActions(dev, actions, 2), 0);
    EXPECT_STREQ(dev->actions[1].label, L"Stop");
    DEV_Free(dev);
}

TEST(DriverDescription, IdentityAndVariants) {
    Context c;
    DeviceContext* dev = c.dev;
    const char* const fields[4] = {"M1", "", "2.0", nullptr};
    wchar_t model[8], second[8], firmware[8], serial[8];
    // Both an empty item and a null one are shown as "n/a" unless the caller passes a text of its
    // own as the last argument.
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    EXPECT_STREQ(model, L"M1");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    DRV_SetIdentity(dev, fields, model, second, firmware, serial, "");
    EXPECT_STREQ(second, L"");
    EXPECT_STREQ(firmware, L"2.0") << "an empty item hides none after it";
    DRV_ClearIdentity(dev);
    EXPECT_EQ(dev->id[0], 0);

    // Static, so that the variant whose address the device is given outlives the device.
    static const int kBase = 1, kTwin = 2;
    // Without a variant set, the base passed in is the answer; the same holds further down for a
    // null device.
    EXPECT_EQ(DRV_Variant(dev, kBase), 1);
    DRV_SetVariant(dev, &kTwin);
    EXPECT_EQ(DRV_Variant(dev, kBase), 2);
    EXPECT_EQ(DRV_Variant<int>(nullptr, kBase), 1);
    DEV_Free(dev);
}

}  // namespace
