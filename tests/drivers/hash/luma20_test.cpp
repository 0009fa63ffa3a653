// LUMA20/LUMAG20: the absorbance lines and the status block parsed on bytes
// of the test's own (values, flags, the time grid, every header field and
// page), then the exact command lines against the simulated detector,
// identification with the rate probe, the reply edge cases, and a whole
// initiation with the streams into the signal queues.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/stream_texts.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "testdrivers/probe_driver.h"

namespace {

// ---- Lines as the detector sends them (from the line layouts) --------------------------------

std::string Sum16(const std::string& span) {
    // The line checksum adds the characters as bytes, modulo 65536, and prints four upper-case hex
    // digits. "A00012345 1" gives 65 + 144 + 255 + 32 + 49 = 545, which is the "0221" spelled out
    // in the literal lines below.
    unsigned sum = 0;
    for (unsigned char c : span) sum = (sum + c) & 0xFFFF;
    char out[8];
    std::snprintf(out, sizeof out, "%04X", sum);
    return out;
}

// The checksum covers the channel groups alone; the "AXs" prefix and the colon stay outside the
// sum.
std::string AbsLine(const std::string& groups) { return "AXs" + groups + ":" + Sum16(groups) + "\n"; }

// The sum runs over the 96 hex characters, not over the 48 bytes they stand for. The finished line
// is 3 + 96 + 1 + 4 + 1 = 105 bytes, with block byte i at characters 3 + 2i and 4 + 2i, the colon
// at 99 and the checksum at 100 to 103. Tests that damage a line by index rely on these positions.
std::string StatusLine(const uint8_t block[48], const char* prefix = "SYs") {
    std::string hex;
    char pair[4];
    for (int i = 0; i < 48; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", block[i]);
        hex += pair;
    }
    return prefix + hex + ":" + Sum16(hex) + "\n";
}

// A context of the driver without a link, for the parsers.
struct Unit {
    // The default initialiser of dev runs before this body although it is declared further down,
    // so the parameters already exist here. Model 0 is the one-channel variant and 1 the
    // two-channel one.
    explicit Unit(uint32_t model = 1) { dev->params[LUMA20_MODEL].val.u = model; }
    ~Unit() { DEV_Free(dev); }
    // The unit owns this context and frees it in its destructor, so a test must not free it as
    // well.
    DeviceContext* dev = DEV_Create(LUMA20_Create);
    LumaState& state() { return *LUMA20_State(dev); }
    const ParamRecord& rec(int i) const { return dev->params[i]; }
    // Goes through the dispatcher, which picks the parser from the line itself. FeedAt and Status
    // call one parser directly and pass the arrival time, so their stamps do not depend on the
    // clock.
    int Feed(const std::string& line) { return LUMA20_DispatchLine(dev, line.data(), static_cast<uint32_t>(line.size())); }
    int FeedAt(const std::string& line, double now) {
        return LUMA20_ParseAbsLineAt(dev, line.data(), static_cast<uint32_t>(line.size()), now);
    }
    int Status(const uint8_t block[48], double now = 1000) {
        const std::string line = StatusLine(block);
        return LUMA20_ParseStatusBlockAt(dev, line.data(), static_cast<uint32_t>(line.size()), now);
    }
    // The record is a flat copy of the status pages, 24 bytes to a page: block byte 24 + k of page
    // p is found at 24 * p + k. Page 2's byte 25 is thus at 49, and page 7 starts at 168.
    const uint8_t* info() const { return static_cast<const uint8_t*>(rec(LUMA20_INFO).val.blob.data); }
};

// ---- Absorbance lines ------------------------------------------------------------------------------

TEST(Luma20Lines, AbsorbanceByChannelWithFlags) {
    struct Case {
        const char* name;
        uint32_t model;
        std::string line;
        int result;
        double a, b;
        uint32_t flags;
    };
    // The number after a channel letter is eight characters in thousandths, the sign taking the
    // first place when negative: "00012345" is 12.345 and "-0000210" is -0.210. The digit after
    // the space holds that channel's flags.
    const std::string two = AbsLine("A00012345 1B-0000210 0");
    std::string badSum = two;
    // Replaces the last checksum digit, the character just before the line end, with one sure to
    // differ. The sum here is 0433, so the line ends in 0430 and the rest of it stays well formed.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    // In the expected flags, channel A's digit sits in bits 0 and 1 and channel B's is shifted up
    // by two, so digits 2 and 3 give 2 + 12 = 14. The wrong-letter and wrong-channel-count lines
    // carry a correct checksum, which leaves the layout as the reason for their refusal.
    const Case cases[] = {
        {"one channel", 0, "AXsA00012345 1:0221\n", 0, 12.345, 0, 1},
        {"two channels", 1, "AXsA00012345 1B-0000210 0:0433\n", 0, 12.345, -0.210, 1},
        {"flags of both", 1, AbsLine("A-0001000 2B00000500 3"), 0, -1.0, 0.5, 2 | 3 << 2},
        {"two-channel line on a one-channel unit", 0, two, ERROR_INVALID_DATA, 0, 0, 0},
        {"one-channel line on a two-channel unit", 1, "AXsA00012345 1:0221\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"checksum", 1, badSum, ERROR_INVALID_DATA, 0, 0, 0},
        {"channel letter", 0, AbsLine("B00012345 1"), ERROR_INVALID_DATA, 0, 0, 0},
        {"no separator", 0, "AXsA00012345 1;0221\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"cut short", 0, "AXsA00012345 1:02\n", ERROR_INVALID_DATA, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new unit for each case keeps the counters at zero, so absCount is exactly 1 after an
        // accepted line and 0 after a refused one.
        Unit u(c.model);
        EXPECT_EQ(u.Feed(c.line), c.result) << c.name;
        EXPECT_EQ(u.state().absCount, c.result ? 0u : 1u) << c.name;
        if (c.result) {
            // A refused line has to leave the time grid alone too: a changed sync word would tell
            // readers that a new grid had begun.
            EXPECT_EQ(DRV_PeekWord(&u.rec(LUMA20_SYNC)), 0u) << c.name << ": nothing changed";
            EXPECT_EQ(u.rec(LUMA20_ABS_A).val.d, 0.0) << c.name;
            continue;
        }
        EXPECT_NEAR(u.rec(LUMA20_ABS_A).val.d, c.a, 1e-9) << c.name;
        EXPECT_NEAR(u.rec(LUMA20_ABS_B).val.d, c.b, 1e-9) << c.name;
        EXPECT_EQ(u.state().absFlags, c.flags) << c.name;
        EXPECT_EQ(u.rec(LUMA20_ABS_A).status, 0u) << c.name;
    }
}

TEST(Luma20Lines, StampsFollowTheSamplePeriod) {
    // The steps share one unit because a stamp depends on the line before it. The first line
    // starts the grid and sets the sync word to 1.
    Unit u(0);
    const std::string line = "AXsA00012345 1:0221\n";
    const double t = 5000;
    struct Step {
        double arrival, stamp;
        uint32_t sync;
    };
    // 100 ms a sample: arrival jitter does not move the grid; a gap does.
    const Step steps[] = {{t, t, 1}, {t + 100, t + 100, 1}, {t + 210, t + 200, 1}, {t + 290, t + 300, 1},
                          {t + 890, t + 890, 2}, {t + 990, t + 990, 2}};
    // Within a grid the stamp is the previous stamp plus the period: the line arriving at t + 210
    // gets t + 200 and the one at t + 290 gets t + 300. The next was due at t + 400 but arrives at
    // t + 890, too late to belong, so the grid restarts at the arrival and the sync word moves to
    // 2.
    for (const Step& s : steps) {
        ASSERT_EQ(u.FeedAt(line, s.arrival), 0);
        EXPECT_DOUBLE_EQ(u.rec(LUMA20_ABS_A).time, s.stamp) << s.arrival - t;
        EXPECT_EQ(DRV_PeekWord(&u.rec(LUMA20_SYNC)), s.sync) << s.arrival - t;
    }
    // The line that restarted the grid counts as the first, so the arrivals at t + 890 and t + 990
    // make two.
    EXPECT_EQ(u.state().linesSinceSync, 2u);
    // At 20 a second the grid is 50 ms.
    u.state().samplePeriod = 50;
    // The new period applies from the last stamp: t + 990 + 50 = t + 1040, although the line
    // arrives 20 ms after that. The grid is kept, not restarted.
    ASSERT_EQ(u.FeedAt(line, t + 1060), 0);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_ABS_A).time, t + 1040);
}

TEST(Luma20Lines, DispatcherTellsStreamLinesFromOthers) {
    // Two results are told apart: ERROR_UNKNOWN_PROPERTY for a line that belongs to no stream, and
    // ERROR_INVALID_DATA for one that was taken as a stream line and then failed its parser.
    Unit u;
    const uint8_t block[48] = {};
    std::string status = StatusLine(block);
    EXPECT_EQ(u.Feed("LPrT\n"), ERROR_UNKNOWN_PROPERTY) << "a reply nobody waits for";
    EXPECT_EQ(u.Feed("AX\n"), ERROR_UNKNOWN_PROPERTY);
    EXPECT_EQ(u.Feed("AXs\n"), ERROR_INVALID_DATA) << "more than 3 bytes: an absorbance line, malformed";
    // Cutting at 104 characters removes just the line end, so hex, colon and checksum are complete
    // and the length alone decides.
    EXPECT_EQ(u.Feed(status.substr(0, 104)), ERROR_INVALID_DATA) << "a status line needs 105 bytes";
    // A non-zero count has to be planted first, since otherwise the zero below would prove
    // nothing.
    u.dev->link.errors = 7;
    EXPECT_EQ(u.Feed(status), 0);
    EXPECT_EQ(u.dev->link.errors, 0u) << "a good line clears the link's error count";
}

// ---- Status block ------------------------------------------------------------------------------------

TEST(Luma20Status, HeaderFieldByField) {
    Unit u;
    uint8_t b[48] = {};
    // The pages tested run from 0 to 7. A block with a page number beyond them is still accepted,
    // and its header fields are taken.
    b[0] = 9;  // no page: the header alone
    b[1] = 2;
    b[3] = 1;
    // The word at bytes 4 and 5 is big-endian, with the configuration in the top four bits and the
    // line states in the lower twelve: 0x60A5 splits into 6 and 0x0A5. Configuration 6 is the
    // remote output, and bit 0 of 0x0A5 is set, hence a digital output of 1.
    StoreBE16(b + 4, 6u << 12 | 0x0A5);
    // These four bytes are kept as one word with byte 10 lowest, giving 0x13120110. Byte 11
    // carries the absorbance stream's state, so the 1 here is what LUMA20_AbsStreamOn returns.
    b[10] = 0x10, b[11] = 1, b[12] = 0x12, b[13] = 0x13;
    // Errors take six bytes from 14 and warnings two from 20. Marking the first and last byte of
    // both fields shows that neither is cut short or shifted.
    b[14] = 0x08, b[19] = 0x80;
    b[20] = 0x03, b[21] = 0x40;
    b[22] = 0x13, b[23] = 0x01;
    ASSERT_EQ(u.Status(b, 2000), 0);
    EXPECT_EQ(u.rec(LUMA20_STATUS).val.u, 2u);
    EXPECT_EQ(u.state().deviceState, 2u);
    EXPECT_EQ(u.rec(LUMA20_LEDS).val.u, 1u);
    EXPECT_EQ(u.rec(LUMA20_UIO_CONFIG).val.u, 6u);
    EXPECT_EQ(u.rec(LUMA20_UIO_STATE).val.u, 0x0A5u);
    EXPECT_EQ(u.rec(LUMA20_DIGITAL_OUT).val.u, 1u) << "bit 0 of the line while it is the remote output";
    EXPECT_EQ(u.state().statusBytes, 0x13120110u);
    EXPECT_EQ(LUMA20_AbsStreamOn(&u.state()), 1u);
    const auto* errors = static_cast<const uint8_t*>(u.rec(LUMA20_ERRORS).val.blob.data);
    EXPECT_EQ(errors[0], 0x08);
    EXPECT_EQ(errors[5], 0x80);
    const auto* warnings = static_cast<const uint8_t*>(u.rec(LUMA20_WARNINGS).val.blob.data);
    EXPECT_EQ(warnings[0], 0x03);
    EXPECT_EQ(warnings[1], 0x40);
    EXPECT_EQ(u.rec(LUMA20_FLAGS).val.u, 0x0113u) << "byte 22 is the low byte";
    EXPECT_DOUBLE_EQ(u.state().statusTime, 2000);
    for (int r : {LUMA20_STATUS, LUMA20_LEDS, LUMA20_ERRORS, LUMA20_UIO_STATE, LUMA20_DIGITAL_OUT}) {
        EXPECT_DOUBLE_EQ(u.rec(r).time, 2000) << r;
        EXPECT_EQ(u.rec(r).status, 0u) << r;
    }
    // The stream byte is 1 in this block, so the absorbance records count as valid even though no
    // absorbance line has arrived.
    EXPECT_EQ(u.rec(LUMA20_ABS_A).status, 0u);
    // An input configuration: the line's state, no output; the absorbance
    // stream off marks the absorbance records.
    StoreBE16(b + 4, 1u << 12 | 0x001);
    // Any value other than 1 will do here. A test for non-zero in the parser would wrongly report
    // the LEDs as lit.
    b[3] = 2;
    b[11] = 0;
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(u.rec(LUMA20_UIO_CONFIG).val.u, 1u);
    // Bit 0 of the line states is set in this block as well, so the zero comes from the
    // configuration and not from the bit.
    EXPECT_EQ(u.rec(LUMA20_DIGITAL_OUT).val.u, 0u);
    EXPECT_EQ(u.rec(LUMA20_LEDS).val.u, 0u) << "only the byte 1 means lit";
    EXPECT_EQ(u.rec(LUMA20_ABS_A).status, 1u);
    EXPECT_EQ(u.rec(LUMA20_ABS_B).status, 1u);
    EXPECT_EQ(u.state().statusCount, 2u);
}

TEST(Luma20Status, PagesIntoRecordsAndInfo) {
    Unit u;
    uint8_t b[48] = {};
    b[11] = 1;
    // Page 0: four intensities, big-endian singles.
    b[0] = 0;
    const float its[4] = {85.5f, 84.25f, 80.125f, 79.5f};
    // The unit sends singles big-endian, while the info record holds them little-endian; that is
    // why the values are stored with one family of helpers and read back with the other.
    for (int k = 0; k < 4; ++k) StoreBEF32(b + 24 + 4 * k, its[k]);
    b[40] = 0xAB;
    ASSERT_EQ(u.Status(b, 100), 0);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_INT_AR).val.d, 85.5);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_INT_AM).val.d, 84.25);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_INT_BR).val.d, 80.125);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_INT_BM).val.d, 79.5);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_INT_BM).time, 100);
    EXPECT_FLOAT_EQ(LoadLEF32(u.info() + 4), 84.25f) << "Its_am in the recorded order";
    EXPECT_EQ(u.info()[16], 0xAB) << "the rest as received";
    // Page 1: times in seconds.
    std::memset(b + 24, 0, 24);
    b[0] = 1;
    // The records hold hours and the info copy keeps the raw seconds: 7200 s becomes 2.0 and 5400
    // s becomes 1.5.
    StoreBE32(b + 24, 7200);
    StoreBE32(b + 36, 5400);
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_DEVICE_TIME).val.d, 2.0);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_LEDS_LIFE).val.d, 1.5);
    EXPECT_EQ(LoadLE32(u.info() + 24), 7200u);
    EXPECT_EQ(LoadLE32(u.info() + 36), 5400u);
    // Page 2: the baud index and the CPU temperature.
    std::memset(b + 24, 0, 24);
    b[0] = 2;
    // Byte 26 is the baud index. Byte 25 has no record checked here and is found again at info
    // offset 48 + 1.
    b[24] = 1, b[25] = 7, b[26] = 2;
    StoreBEF32(b + 44, 41.5f);
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(u.state().baudIndex, 2u);
    EXPECT_EQ(u.info()[49], 7);
    EXPECT_FLOAT_EQ(LoadLEF32(u.info() + 68), 41.5f);
    // Page 3: voltages, Vleds into "V_led".
    std::memset(b + 24, 0, 24);
    b[0] = 3;
    // The first voltage of this page is looked for in the info copy alone; the one at byte 44 goes
    // to a record as well.
    StoreBEF32(b + 24, 24.0f);
    StoreBEF32(b + 44, 3.25f);
    ASSERT_EQ(u.Status(b, 300), 0);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_V_LED).val.d, 3.25);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_V_LED).time, 300);
    EXPECT_FLOAT_EQ(LoadLEF32(u.info() + 72), 24.0f);
    EXPECT_FLOAT_EQ(LoadLEF32(u.info() + 92), 3.25f);
    // Page 4: the settings as the unit holds them.
    std::memset(b + 24, 0, 24);
    b[0] = 4;
    // Raw settings become the driver's indexes: 20 Hz is rate index 4 with a 50 ms period, and 60
    // Hz rejection is index 1. The time constant below arrives in milliseconds and is kept in
    // seconds, so 1500 becomes 1.5.
    b[24] = 1, b[27] = 20, b[28] = 2, b[29] = 60;
    StoreBE16(b + 30, 1500);
    // A negative threshold travels as 16-bit two's complement, 0xFF9C for -100, and must be
    // sign-extended when read; taken as unsigned it would come out as 65436.
    StoreBE16(b + 32, static_cast<uint16_t>(-100));
    b[34] = 1;
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(u.rec(LUMA20_LAMP_POWERON).val.u, 1u);
    EXPECT_EQ(u.rec(LUMA20_SAMPLE_RATE).val.u, 4u);
    EXPECT_DOUBLE_EQ(u.state().samplePeriod, 50);
    EXPECT_EQ(u.rec(LUMA20_NEG_RANGE).val.u, 2u);
    EXPECT_EQ(u.rec(LUMA20_REJECTION).val.u, 1u);
    EXPECT_DOUBLE_EQ(u.rec(LUMA20_TIME_CONSTANT).val.d, 1.5);
    EXPECT_EQ(u.rec(LUMA20_THRESHOLD).val.i, -100);
    EXPECT_EQ(u.rec(LUMA20_AZ_MEMORY).val.u, 1u);
    EXPECT_EQ(LoadLE16(u.info() + 96 + 6), 1500u);
    EXPECT_EQ(u.info()[96 + 3], 20);
    // Pages 5-7 land in "Info" only.
    b[0] = 7;
    b[24] = 0x5A;
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(u.info()[168], 0x5A);
}

TEST(Luma20Status, MalformedBlocksChangeNothing) {
    Unit u;
    // Device state 2 serves as a marker: had any of the bad lines been accepted, the status record
    // would read 2 and not 0 at the end.
    uint8_t b[48] = {0, 2};
    // "ERR" and 93 zeros fill the 96 characters of a normal block and the checksum is right, so
    // this is a valid answer in which the unit reports a failure. It gives 1 and marks the record,
    // while a damaged line gives ERROR_INVALID_DATA.
    std::string err = "ERR" + std::string(93, '0');
    err = "SYs" + err + ":" + Sum16(err) + "\n";
    EXPECT_EQ(u.Feed(err), 1);
    EXPECT_EQ(u.rec(LUMA20_STATUS).status, 1u);
    std::string lower = StatusLine(b);
    lower[3] = 'a';
    std::string sum = StatusLine(b);
    // Character 101 is the second checksum digit and character 99, changed below, is the colon.
    sum[101] = sum[101] == '0' ? '1' : '0';
    std::string colon = StatusLine(b);
    colon[99] = ';';
    for (const std::string& bad : {lower, sum, colon}) EXPECT_EQ(u.Feed(bad), ERROR_INVALID_DATA);
    // The error answer does not count as a status block either.
    EXPECT_EQ(u.state().statusCount, 0u);
    EXPECT_EQ(u.rec(LUMA20_STATUS).val.u, 0u);
}

TEST(Luma20Status, NewErrorsReportedHighestFirstOnce) {
    Unit u;
    probe::StationWindow window;
    // Reports go to this window as messages. Its counts add up over the whole test, so the numbers
    // below are running totals.
    u.dev->notifyWnd = window.hwnd();
    uint8_t b[48] = {};
    b[14 + 5] = 0x01;  // bit 40: never reported
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(window.Count(APPM_DEVICEERROR), 0);
    // Error numbers count bits upwards from the lowest bit of the first byte: bit 3 of byte 0 is
    // error 3, and bit 4 of byte 1 is 8 + 4 = 12. Bit 40 stays set in the later blocks as well.
    b[14 + 0] = 0x08;  // bit 3
    b[14 + 1] = 0x10;  // bit 12
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(window.Count(APPM_DEVICEERROR), 2);
    // lastError keeps the latest report, so finding 3 here proves that 12 was reported before it.
    EXPECT_EQ(u.dev->lastError, 3u) << "bit 12 first, then bit 3";
    ASSERT_EQ(u.Status(b), 0);
    EXPECT_EQ(window.Count(APPM_DEVICEERROR), 2) << "a bit already reported stays quiet";
}

TEST(Luma20Status, RateRule) {
    // A requested rate is rounded up to the next of 1, 2, 5, 10 and 20 Hz: 3 gives 5 Hz, 6 gives
    // 10 Hz and 11 gives 20 Hz. Zero counts as 1 Hz and anything higher stops at 20. The period is
    // 1000 divided by the chosen rate.
    const struct {
        uint32_t hz, index;
        double period;
    } cases[] = {{0, 0, 1000}, {1, 0, 1000}, {2, 1, 500}, {3, 2, 200}, {5, 2, 200}, {6, 3, 100},
                 {7, 3, 100},  {10, 3, 100}, {11, 4, 50}, {0xFFFFFFFF, 4, 50}};
    for (const auto& c : cases) {
        // Both start with values no case expects, so an output left unwritten would show.
        uint32_t index = 9;
        double period = 0;
        LUMA20_RateRule(c.hz, &index, &period);
        EXPECT_EQ(index, c.index) << c.hz;
        EXPECT_EQ(period, c.period) << c.hz;
    }
}

TEST(Luma20Model, VariantFromTheModelItem) {
    // For the LUMA20FIX and LUMAG20FIX names the suffix decides: "-1" and the unreadable "-x" give
    // the one-channel variant, "-2" and no suffix give two channels. Other names, and null, give
    // two channels even when they end in "-1".
    const struct {
        const wchar_t* model;
        uint32_t variant;
    } cases[] = {{L"LUMA20FIX-1", 0}, {L"LUMAG20FIX-1", 0}, {L"LUMA20FIX-2", 1}, {L"LUMA20FIX", 1},
                 {L"LUMA20FIX-x", 0}, {L"KELDBOARD-1", 1},  {L"OTHER-1", 1},     {nullptr, 1}};
    for (const auto& c : cases) EXPECT_EQ(LUMA20_ModelIndex(c.model), c.variant) << (c.model ? c.model : L"null");
}

// ---- Against the simulated detector ------------------------------------------------------------------

class Luma20Test : public hashtest::DriverTest {
protected:
    // The base fixture is set up first. The shorter times keep the silent-unit cases quick, and
    // the reply floor stops the scaling from shrinking a time-out to nothing.
    void SetUp() override {
        hashtest::DriverTest::SetUp();
        DRV_SetTimeScale(0.05);
        // A silent unit then costs a tenth of the port's time-out.
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
    }
    void TearDown() override {
        // Tests end in different states. An initialised device goes through its full shutdown; one
        // merely opened with SLNK_Open has just the streaming link to stop. Either must happen
        // before the base fixture tears down.
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        else if (dev && SLNK_Streaming(dev)) SLNK_Stop(dev);
        hashtest::DriverTest::TearDown();
    }
    void Open(const char* model = "LUMA20", DriverCreateFn create = LUMA20_Create) {
        // The port is left closed by the fixture, because SLNK_Open on the next line opens it for
        // the driver.
        StartHash(model, create, false);
        ASSERT_EQ(SLNK_Open(dev), 0);
    }
    void Identify() { ASSERT_EQ(LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1); }
    // Returns what the simulator framed while f ran, taken as the difference between two command
    // counts. This name hides the base fixture's Sent() without arguments inside these tests.
    template <typename F>
    Cmds Sent(F f) {
        const size_t n = sim->CommandCount();
        f();
        return Since(n);
    }
    LumaState& state() { return *LUMA20_State(dev); }
    probe::StationWindow window;
};

TEST_F(Luma20Test, IdentifiesModelVariantAndItems) {
    Open("LUMA20-1");
    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
    const Cmds cmds = Sent([&] { EXPECT_EQ(LUMA20_Identify(dev, model, second, firmware, serial), 1); });
    // The streams are switched off before the first question, so that stream lines do not mix with
    // the identification replies. The order of the queries is part of what is checked.
    EXPECT_EQ(cmds, (Cmds{"#MSwS0A0I0", "#DTr", "#EXr", "#MDr", "#HWr", "#SWr", "#SNr", "#CNr", "#RTr", "#WLr"}));
    EXPECT_STREQ(model, L"LUMA20FIX-1");
    EXPECT_STREQ(second, L"3");
    EXPECT_STREQ(firmware, L"136");
    EXPECT_STREQ(serial, L"2004711");
    EXPECT_EQ(LUMA20_FirmwareNumber(dev), 136u);
    EXPECT_STREQ(static_cast<wchar_t*>(Param(LUMA20_OEM).val.blob.data), L"TAVO");
    EXPECT_STREQ(static_cast<wchar_t*>(Param(LUMA20_CPU_ID).val.blob.data), L"7C31A0E5");
    // Without a model buffer the variant goes into "Model"; validation
    // then drops channel B's signal.
    EXPECT_EQ(LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Param(LUMA20_MODEL).val.u, 0u);
    EXPECT_EQ(LUMA20_Validate(dev, -1), 1);
    EXPECT_FALSE(Param(LUMA20_ABS_B).flags & DPF_SIGNAL);
    EXPECT_TRUE(Param(LUMA20_ABS_A).flags & DPF_SIGNAL);
    // The bare board is two channels whatever "MDr" says; another type is no LUMA20.
    sim->SetText("dt_text", "KELDBOARD");
    // The simulator still describes a one-channel unit, so the 1 expected below can come from the
    // board's type alone.
    EXPECT_EQ(LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Param(LUMA20_MODEL).val.u, 1u);
    sim->SetText("dt_text", "OTHER20FIX");
    EXPECT_EQ(LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    // A failed identification must also clear the id left by the earlier successful one, or the
    // device would go on showing the old model.
    EXPECT_EQ(dev->id[0], L'\0');
}

TEST_F(Luma20Test, ProbesTheRatesInOrder) {
    Open("LUMAG20", LUMAG20_Create);
    sim->SetLine({.baud = 230400});
    sim->Set("baud_idx", 2);
    const Cmds cmds = Sent([&] { Identify(); });
    EXPECT_EQ(dev->link.baud, 230400u) << "found on the third rate";
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0], "#MSwS0A0I0") << "only the tries at the unit's rate are framed";
    EXPECT_EQ(Param(LUMA20_MODEL).val.u, 1u);
    DeviceInfo info{};
    // The driver's description is available without a device, so null is passed for it.
    ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"LUMAG20");
    EXPECT_STREQ(info.description, L"LUMAG20FIX detector with grating.");
    // Silent at every rate: not identified, the last rate kept.
    sim->SetFault("#DTr", vsim::DollarFault::Silent());
    EXPECT_EQ(LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.baud, 460800u);
}

TEST_F(Luma20Test, SettingsTravelInTheUnitsLayouts) {
    Open();
    Identify();
    struct Case {
        int index;
        double value;
        const char* sent;
    };
    // Each value is converted to the unit's own form: seconds to five digits of milliseconds, the
    // threshold to a sign and four digits, indexes to hertz. Out-of-range values are brought into
    // range, so rate index 9 is sent as 20 Hz and lamp setting 7 as 1. Row order matters:
    // configuration 6 must come before the digital output, which would otherwise send nothing.
    const Case cases[] = {
        {LUMA20_TIME_CONSTANT, 0.05, "#TCw00050"}, {LUMA20_TIME_CONSTANT, 1.5, "#TCw01500"},
        {LUMA20_TIME_CONSTANT, 10, "#TCw10000"},   {LUMA20_THRESHOLD, -100, "#FTw-0100"},
        {LUMA20_THRESHOLD, 1000, "#FTw+1000"},     {LUMA20_SAMPLE_RATE, 3, "#SFw10"},
        {LUMA20_SAMPLE_RATE, 9, "#SFw20"},         {LUMA20_REJECTION, 1, "#RFw60"},
        {LUMA20_REJECTION, 0, "#RFw50"},           {LUMA20_UIO_CONFIG, 6, "#FGw06"},
        {LUMA20_DIGITAL_OUT, 1, "#FSw0001"},       {LUMA20_NEG_RANGE, 2, "#NRw2"},
        {LUMA20_GRAPH_TIME, 5, "#GTw5"},           {LUMA20_LAMP_POWERON, 7, "#ALw1"},
        {LUMA20_AZ_MEMORY, 1, "#ZMw1"},            {LUMA20_LEDS, 1, "#LPwT"},
    };
    for (const Case& c : cases) {
        // Comparing the whole list also proves that no extra command goes out with a write.
        EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(c.index, c.value), 0) << c.sent; }), Cmds{c.sent});
    }
    // The values kept are the unit's echoes.
    EXPECT_DOUBLE_EQ(Param(LUMA20_TIME_CONSTANT).val.d, 10.0);
    EXPECT_EQ(Param(LUMA20_THRESHOLD).val.i, 1000);
    // The record shows the corrected index 4, not the 9 that was asked for.
    EXPECT_EQ(Param(LUMA20_SAMPLE_RATE).val.u, 4u);
    EXPECT_DOUBLE_EQ(state().samplePeriod, 50);
    EXPECT_EQ(Param(LUMA20_DIGITAL_OUT).val.u, 1u);
    EXPECT_EQ(Param(LUMA20_LAMP_POWERON).val.u, 1u);
    EXPECT_EQ(sim->Int("dout"), 1);
    // The output is written only while the line is the remote output.
    ASSERT_EQ(Write(LUMA20_UIO_CONFIG, 1), 0);
    EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(LUMA20_DIGITAL_OUT, 0), 0); }), Cmds{});
    // One display command carries the five settings last preset.
    const uint32_t preset[] = {0, 0, 1, 0, 0};
    for (int k = 0; k < 5; ++k) {
        ParamValue v{};
        v.u = preset[k];
        // Presetting stores the value without sending it; the brightness write that follows
        // carries all five.
        ASSERT_EQ(LUMA20_Preset(dev, LUMA20_NUMERIC_STYLE + k, &v), 0);
    }
    // Brightness is counted from 0 in the record and from 1 on the wire, so 7 is sent as G8.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(LUMA20_BRIGHTNESS, 7), 0); }), Cmds{"#DPwG8R0S0K1T0M0"});
    EXPECT_EQ(Param(LUMA20_BRIGHTNESS).val.u, 7u);
    EXPECT_EQ(Param(LUMA20_KEYLOCK).val.u, 1u);
    // Firmware 1.29: the short display command, no graph time, no autozero memory.
    sim->SetText("sw", "129");
    // The driver goes by the firmware number stored at identification, so a changed version takes
    // effect only after identifying again.
    Identify();
    EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(LUMA20_BRIGHTNESS, 7), 0); }), Cmds{"#DSwG8R0S0K1"});
    // Unsupported settings succeed silently, with 0 and no command, so a caller can work through
    // all settings without treating old firmware as an error.
    EXPECT_EQ(Sent([&] {
                  EXPECT_EQ(Write(LUMA20_GRAPH_TIME, 2), 0);
                  EXPECT_EQ(Write(LUMA20_AZ_MEMORY, 1), 0);
                  EXPECT_EQ(LUMA20_Read(dev, LUMA20_GRAPH_TIME), 0);
                  EXPECT_EQ(LUMA20_Read(dev, LUMA20_AZ_MEMORY), 0);
              }),
              Cmds{});
    // The record shows neither the 5 written under the newer firmware nor the 2 asked for here.
    EXPECT_EQ(Param(LUMA20_GRAPH_TIME).val.u, 0u);
}

TEST_F(Luma20Test, QueriesFillTheirRecords) {
    Open();
    Identify();
    // The values are planted in the simulator behind the driver's back, so the records can match
    // them only by way of the replies.
    sim->Set("tc_ms", 250);
    sim->Set("rate_hz", 5);
    sim->Set("rf_hz", 60);
    sim->Set("fg", 6);
    sim->Set("dout", 1);
    sim->Set("threshold", -50);
    sim->Set("int_flags", 0x5);
    sim->Set("run_s", 7200);
    const Cmds cmds = Sent([&] {
        for (int i : {LUMA20_TIME_CONSTANT, LUMA20_SAMPLE_RATE, LUMA20_REJECTION, LUMA20_DIGITAL_OUT, LUMA20_THRESHOLD,
                      LUMA20_INT_AR, LUMA20_BRIGHTNESS, LUMA20_LEDS_LIFE, LUMA20_DEVICE_TIME, LUMA20_LEDS, LUMA20_WL_A})
            EXPECT_EQ(LUMA20_Read(dev, i), 0) << i;
        EXPECT_EQ(LUMA20_Read(dev, LUMA20_UIO_STATE), 0) << "stored status, no command";
        EXPECT_EQ(LUMA20_Read(dev, LUMA20_V_LED), 0);
    });
    EXPECT_EQ(cmds, (Cmds{"#TCr", "#SFr", "#RFr", "#FSr", "#FTr", "#IXr", "#DPr", "#LAr", "#RTr", "#LPr", "#WLr"}));
    EXPECT_DOUBLE_EQ(Param(LUMA20_TIME_CONSTANT).val.d, 0.25);
    EXPECT_EQ(Param(LUMA20_SAMPLE_RATE).val.u, 2u);
    EXPECT_DOUBLE_EQ(state().samplePeriod, 200);
    EXPECT_EQ(Param(LUMA20_REJECTION).val.u, 1u);
    // No read above names this record, yet it is filled along with the others.
    EXPECT_EQ(Param(LUMA20_UIO_CONFIG).val.u, 6u);
    EXPECT_EQ(Param(LUMA20_DIGITAL_OUT).val.u, 1u);
    EXPECT_EQ(Param(LUMA20_THRESHOLD).val.i, -50);
    EXPECT_DOUBLE_EQ(Param(LUMA20_INT_AR).val.d, 85.5);
    // One intensity query fills all four records, which is why reading INT_AR is enough. The
    // wavelength query likewise fills both channels.
    EXPECT_DOUBLE_EQ(Param(LUMA20_INT_BM).val.d, 79.5);
    EXPECT_EQ(state().refFlags, 0x5u) << "A's reference flag and B's";
    EXPECT_EQ(state().measFlags, 0x0u);
    EXPECT_EQ(Param(LUMA20_BRIGHTNESS).val.u, 3u) << "G4";
    EXPECT_EQ(Param(LUMA20_KEYLOCK).val.u, 1u);
    EXPECT_DOUBLE_EQ(Param(LUMA20_LEDS_LIFE).val.d, 321.0);
    // The device's clock keeps running during the test, so 7200 s is compared as 2 hours with a
    // margin of 0.01 h, which is 36 seconds.
    EXPECT_NEAR(Param(LUMA20_DEVICE_TIME).val.d, 2.0, 0.01);
    EXPECT_DOUBLE_EQ(Param(LUMA20_WL_B).val.d, 280);
    EXPECT_EQ(Param(LUMA20_TIME_CONSTANT).status, 0u);
    EXPECT_GT(Param(LUMA20_TIME_CONSTANT).time, 0);
    // The user's text: read, then written padded to 16 in calibration mode.
    EXPECT_EQ(LUMA20_Read(dev, LUMA20_USER_SPEC), 0);
    EXPECT_STREQ(static_cast<wchar_t*>(Param(LUMA20_USER_SPEC).val.blob.data), L"Prep line");
    // Neither mode value is -1, so the zero checked below must have been written by the calls.
    int mode = -1;
    const Cmds userText = Sent([&] {
        EXPECT_EQ(LUMA20_CalibMode(dev, true, &mode), 0);
        EXPECT_EQ(SLNK_WriteText(dev, LUMA20_USER_SPEC, "USw", L"abc", 16), 0);
        EXPECT_EQ(LUMA20_CalibMode(dev, false, &mode), 0);
    });
    EXPECT_EQ(userText, (Cmds{"#MCwT", "#USwabc             ", "#MCwF"}));
    EXPECT_EQ(mode, 0);
    // The stored records: whole, then part by part into the collected text.
    state().storedRecords = LST_Create(LUMA20_StoredRecordProc);
    EXPECT_EQ(LUMA20_Read(dev, LUMA20_ZIV_DATA), 0);
    EXPECT_GT(LST_Count(state().storedRecords), 20u);
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(Param(LUMA20_ZIV_DATA).val.blob.data)).substr(0, 22),
              L"ZIvRG_Model:LUMA20FIX-");
    const uint32_t whole = LST_Count(state().storedRecords);
    // Each read fetches the next part and advances partIndex. The seventh finds nothing more,
    // returns 0 and sets the index back to 0, ready for another round.
    for (int part = 0; part < 6; ++part) EXPECT_EQ(LUMA20_Read(dev, LUMA20_CRR_PART), 0) << part;
    EXPECT_EQ(state().partIndex, 6u);
    EXPECT_EQ(LUMA20_Read(dev, LUMA20_CRR_PART), 0) << "the end";
    EXPECT_EQ(state().partIndex, 0u);
    EXPECT_EQ(LST_Count(state().storedRecords), whole) << "the same items, read in parts";
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZIvERR"));
    // The unit's refusal gives 1 and empties the list, so no items from the earlier report pass
    // for current ones.
    EXPECT_EQ(LUMA20_ReadReport(dev), 1);
    EXPECT_EQ(LST_Count(state().storedRecords), 0u);
    LST_Destroy(state().storedRecords);
    // The state must not keep a pointer to a destroyed list.
    state().storedRecords = nullptr;
}

TEST_F(Luma20Test, ReplyEdgeCases) {
    Open("LUMA20-1");
    Identify();
    struct Case {
        const char* command;
        vsim::DollarFault fault;
        int (*run)(DeviceContext*);
        int record;
        int result;
    };
    // Result 1 means the unit answered with ERR, 2 that the reply's content was unusable, and
    // larger codes come from the system error set. The ERR text is found even behind a stray
    // character, whereas a normal reply with one trailing blank is refused. The overlong threshold
    // shows that a number too big for its field is not stored.
    const Case cases[] = {
        {"#LPr", vsim::DollarFault::Answer("LPrT "), LUMA20_ReadLeds, LUMA20_LEDS, 2},
        {"#LPr", vsim::DollarFault::Answer("xLPrERR"), LUMA20_ReadLeds, LUMA20_LEDS, 1},
        {"#WLr", vsim::DollarFault::Answer("WLrB254"), LUMA20_ReadWavelengths, LUMA20_WL_A, 2},
        {"#WLr", vsim::DollarFault::Answer("WLrA470"), LUMA20_ReadWavelengths, LUMA20_WL_A, 0},
        // Fields without their number: no wavelength or setting of 0.
        {"#WLr", vsim::DollarFault::Answer("WLrA"), LUMA20_ReadWavelengths, LUMA20_WL_A, 2},
        {"#WLr", vsim::DollarFault::Answer("WLrAnm"), LUMA20_ReadWavelengths, LUMA20_WL_A, 2},
        {"#TCr", vsim::DollarFault::Answer("TCr"),
         [](DeviceContext* d) { return LUMA20_ReadSetting(d, LUMA20_TIME_CONSTANT); }, LUMA20_TIME_CONSTANT, 2},
        {"#FTr", vsim::DollarFault::Answer("FTr999999999999999999999999999999"),
         [](DeviceContext* d) { return LUMA20_ReadSetting(d, LUMA20_THRESHOLD); }, LUMA20_THRESHOLD, 2},
        {"#IXr", vsim::DollarFault::Answer("IXrAR085500 0AM084250 0:0000"), LUMA20_ReadIntensities, LUMA20_INT_AR, 2},
        {"#IXr", vsim::DollarFault::Answer("IXrERR"), LUMA20_ReadIntensities, LUMA20_INT_AR, 1},
        {"#SYr", vsim::DollarFault::Answer("SYr00"), LUMA20_ReadStatus, LUMA20_STATUS, ERROR_INVALID_DATA},
        {"#DPr", vsim::DollarFault::Answer("DPrG4R0S0X1"), LUMA20_ReadDisplay, LUMA20_BRIGHTNESS, 2},
        {"#LPr", vsim::DollarFault::Answer("???"), LUMA20_ReadLeds, LUMA20_LEDS, 2},
        {"#LPr", vsim::DollarFault::Silent(), LUMA20_ReadLeds, LUMA20_LEDS, ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, c.fault);
        EXPECT_EQ(c.run(dev), c.result) << c.command;
        // Results 1 and 2 are also stored as the record's status. A time-out or a damaged status
        // block is checked by its return value alone.
        if (c.result == 1 || c.result == 2) {
            EXPECT_EQ(Param(c.record).status, static_cast<uint32_t>(c.result)) << c.command;
        }
        // The line is left to settle before the fault is lifted, so that a late reply from one
        // case cannot be taken for the answer of the next.
        dollartest::Settle(*sim, dev);
        sim->ClearFaults();
    }
    // This is from the one good wavelength reply in the table; the three refused replies left the
    // value untouched.
    EXPECT_DOUBLE_EQ(Param(LUMA20_WL_A).val.d, 470);
    // Two channels: a wavelength of four digits moves B's letter.
    dev->params[LUMA20_MODEL].val.u = 1;
    sim->SetFault("#WLr", vsim::DollarFault::Answer("WLrA1050B280"));
    // Channel B's letter is expected after a three-digit wavelength. With "A1050" it comes one
    // place later, and the whole reply is refused, channel A's part included.
    EXPECT_EQ(LUMA20_ReadWavelengths(dev), 2);
    EXPECT_DOUBLE_EQ(Param(LUMA20_WL_A).val.d, 470) << "the value stays";
    // Actions.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(LUMA20_Action(dev, 1), 0); }), Cmds{"#SGw2"});
    EXPECT_EQ(Sent([&] { EXPECT_EQ(LUMA20_Action(dev, 4), 0); }), Cmds{"#DHwT"});
    EXPECT_EQ(Sent([&] { EXPECT_EQ(LUMA20_Action(dev, 5), 0); }), Cmds{"#GCw"});
    // An action number without a command still returns 0.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(LUMA20_Action(dev, 7), 0); }), Cmds{});
    EXPECT_EQ(LUMA20_Action(dev, 0), 1) << "autozero refused while the LEDs are dark";
    // With no warm-up time the lamp counts as ready as soon as it is switched on, which lets the
    // autozero refused above succeed a few lines further down.
    sim->Set("lamp_warmup_ms", 0);
    EXPECT_EQ(LUMA20_Event(dev, DEVE_QUERY | DEVE_LAMPS, 0), 1);
    EXPECT_EQ(Sent([&] { EXPECT_EQ(LUMA20_Event(dev, DEVE_LAMPS, 1), 1); }), Cmds{"#LPwT"});
    EXPECT_EQ(LUMA20_Action(dev, 0), 0);
    EXPECT_GT(state().autozeroTime, 0);
    EXPECT_EQ(LUMA20_GetSignal(dev, 0, 9, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Luma20Test, InitiationChecksTheVariant) {
    Open("LUMA20-1");
    // The simulator is a one-channel unit, so this configuration contradicts it. Initiation
    // refuses to go on and does not quietly adopt the variant it found.
    dev->params[LUMA20_MODEL].val.u = 1;
    EXPECT_EQ(LUMA20_Init(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(LUMA20_MODEL).val.u, 1u) << "the configured model stays";
    EXPECT_FALSE(SLNK_Streaming(dev));
    sim->SetFault("#DTr", vsim::DollarFault::Silent());
    // A unit that cannot be identified gets a different code from one that is identified but does
    // not match the configuration.
    EXPECT_EQ(LUMA20_Init(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(Luma20Test, SignalNamesFromTheirPlaceholders) {
    Open("LUMA20-1");
    dev->dnUse = 1;
    // With dynamic names on and no format given, the driver builds its default name from the
    // wavelength.
    dev->dnFormat[0] = 0;
    dev->params[LUMA20_WL_A].val.d = 254;
    ASSERT_EQ(LUMA20_Validate(dev, -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 254nm");
    // Identified without a serial number.
    const wchar_t id[] = L"LUMA20FIX-1\0" L"3\0" L"136\0" L"\0";
    // The id is a row of zero-terminated strings: model, second item, firmware and an empty serial
    // number. It is copied by length because a string copy would stop at the first zero. The
    // literal is written in pieces so that "\0" followed by a digit is not read as one octal
    // escape.
    std::wmemcpy(dev->id, id, std::size(id));
    // With no label of its own, the device's {dl} is filled with the model from the id. {sn} finds
    // no serial number and becomes "<sn>".
    dev->label[0] = 0;
    std::wcscpy(dev->dnFormat, L"{dl} {ch} {sn}");
    ASSERT_EQ(LUMA20_Validate(dev, -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"LUMA20FIX-1 A <sn>");
    dev->dnUse = 0;
    std::wcscpy(dev->dnFormat, L"{ch}");
    ASSERT_EQ(LUMA20_Validate(dev, -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"LUMA20FIX-1 A <sn>") << "left alone without dynamic names";
}

TEST_F(Luma20Test, InitiatedUnitStreamsWhileSubscribed) {
    StartHash("LUMA20", LUMA20_Create, false);
    // The configured variant has to match the simulated unit, since initiation refuses a mismatch.
    dev->params[LUMA20_MODEL].val.u = 1;
    dev->params[LUMA20_INITIAL_LEDS].val.u = 2;
    dev->params[LUMA20_SAMPLE_RATE].val.u = 4;
    sim->Set("abs_a", 12.5);
    sim->Set("abs_b", -0.25);
    sim->Set("lamp_warmup_ms", 0);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, nullptr), 0);
    EXPECT_TRUE(SLNK_Streaming(dev));
    EXPECT_EQ(sim->Int("sub_s"), 1) << "the status stream only";
    EXPECT_EQ(sim->Int("sub_a"), 0);
    EXPECT_EQ(sim->Int("lamp") != 0, true) << "initial LEDs on";
    // The absorbance stream runs only once asked for (the panel asks while measuring).
    ParamValue v{};
    v.u = 257;
    {
        // The link is held while a command is exchanged on a streaming unit. The inner scope
        // releases it before the wait below.
        const SLNK_Hold hold(dev);
        ASSERT_EQ(LUMA20_Write(dev, LUMA20_SUBS, &v), 0);
    }
    // Wait for the points rather than a fixed time: a loaded machine may
    // deliver the unit's lines later than its rate says.
    auto queued = [&] {
        // The queue is reached through a guard object that lasts for the count alone. Before a
        // queue exists the count is taken as zero, so the wait simply goes on.
        DataQueueUse use(&dev->params[LUMA20_ABS_A]);
        return use.queue() ? DEV_CountQueuedPoints(use.queue()) : 0u;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued() <= 7u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(queued(), 7u);
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    // Signal 1 is channel B, so the value must be the -0.25 set in the simulator; channel A's 12.5
    // would show mixed-up channels.
    EXPECT_EQ(LUMA20_GetSignal(dev, 1, 1, &value, &time, &queue), 0);
    EXPECT_NEAR(value, -0.25, 1e-9);
    EXPECT_NE(queue, nullptr);
    EXPECT_GT(state().statusCount, 0u);
    EXPECT_GT(DRV_PeekWord(&Param(LUMA20_TOTAL)), 5u);
    EXPECT_GT(state().absCount, 5u);
    // Commands still get their replies in the middle of the streams.
    {
        const SLNK_Hold hold(dev);
        EXPECT_EQ(LUMA20_Read(dev, LUMA20_TIME_CONSTANT), 0);
    }
    // Counted before the shutdown, so that the first command after it can be singled out:
    // switching off the streams has to come before anything else.
    const size_t n = sim->CommandCount();
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    const Cmds off = Since(n);
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off[0], "#MSwS0A0I0");
    EXPECT_EQ(sim->Int("sub_a"), 0);
    EXPECT_FALSE(SLNK_Streaming(dev));
}

// ---- Stored-record report ------------------------------------------------------------------------

std::wstring Built(DeviceContext* dev, ItemList* list) {
    // The buffer belongs to this helper. Its text is copied out before the buffer is freed, and a
    // buffer without text counts as an empty string.
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    EXPECT_EQ(LUMA20_BuildReport(dev, buf, list), 1);
    std::wstring text = buf->text ? buf->text : L"";
    UTL_FreeStrBufW(buf);
    return text;
}

TEST(Luma20Report, SixByteErrorsAndLogEntriesWithTheLeds) {
    Unit u;
    ItemList* list = LST_Create(LUMA20_StoredRecordProc);
    // Errors 3 and 40, warning 0 and 9; one empty log entry, one with the
    // LEDs on and error 3, one with an LED byte of no name.
    const char* text =
        "ZIvRS_ERRORS:080000000001;RS_WARNINGS:0102;"
        "FZ_ERWG_LOG:0x00000000000000000000000000000000,0x00004650000201010800000000000000,"
        "0x00000E10020003030000000000000001;";
    // The three results are the three named items; the log's entries are not counted singly. In
    // the hex fields bits count upwards through the bytes: the error bytes 08 and 01, first and
    // sixth, are errors 3 and 40, and the warning bytes 01 and 02 are warnings 0 and 9.
    EXPECT_EQ(LUMA20_ParseReport(text, list), 3);
    const std::wstring doc = Built(u.dev, list);
    const auto has = [&](const std::wstring& piece) { return doc.find(piece) != std::wstring::npos; };
    EXPECT_TRUE(has(L"   080000000001\\par \n")) << "twelve hex characters";
    EXPECT_TRUE(has(L"   - error 3: " + std::wstring(LUMA20_ErrorText(3)) + L"\\par\n"));
    EXPECT_TRUE(has(L"   - error 40: Transmit data lost error, not logging and delayed error!\\par\n"));
    EXPECT_TRUE(has(L"   - warning 0: "));
    EXPECT_TRUE(has(L"   - warning 9: "));
    EXPECT_TRUE(has(L"2) 00004650000201010800000000000000\\par \n")) << "entries numbered with the skipped one";
    // A log entry begins with its time in seconds, big-endian: 0x4650 is 18000, which divided by
    // 3600 gives 5 hours.
    EXPECT_TRUE(has(L"   - dev. time: 5.0000 h\\par\n"));
    EXPECT_TRUE(has(L"   - state 2: Meas. mode\\par\n"));
    EXPECT_TRUE(has(L"   - leds: on\\par\n"));
    EXPECT_TRUE(has(L"   - leds: ???\\par\n"));
    // The last two bytes of a log entry are its warnings. Here they are 00 01, and bit 0 of the
    // second byte is number 8.
    EXPECT_TRUE(has(L"   - warning 8: ")) << "the third entry's warning bit";
    EXPECT_EQ(doc.find(L"1) 0000"), std::wstring::npos) << "an entry without faults is not shown";
    // Nothing in the list: the head and "No data!".
    LST_Clear(list);
    const std::wstring empty = Built(u.dev, list);
    EXPECT_NE(empty.find(L"{\\b\\i Total Items:}\\tab 0\\par"), std::wstring::npos);
    EXPECT_TRUE(empty.ends_with(L"\\fs18\n{\\cf1\\b No data!}\\par}"));
    LST_Destroy(list);
}

}  // namespace
