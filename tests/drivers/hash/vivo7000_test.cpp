// VIVO7000: its data lines and status lines parsed on bytes of the test's
// own (fields, the time grid, the diagnostic pages, the fault sets), the
// fault and state texts, the register readout, then the exact command lines
// against the simulated unit, identification with the rate probe, and a
// whole initiation with streaming into the signal queues.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "testdrivers/probe_driver.h"

namespace {

// ---- Lines as the unit sends them (from the line layouts) -------------------------------------

std::string Sum16(const std::string& span) {
    // Every byte of the span is added modulo 65536 and the sum is written as four upper-case hex
    // digits, so "A" alone gives "0041". Reading the characters as unsigned char keeps bytes above
    // 7F from being added as negative numbers.
    unsigned sum = 0;
    for (unsigned char c : span) sum = (sum + c) & 0xFFFF;
    char out[8];
    std::snprintf(out, sizeof out, "%04X", sum);
    return out;
}

// The sum covers the payload alone, without the head or the two colons. The head is seven
// characters, as in "RXs310:" for stream X, rate 3 and sequence 10 hex, which puts its colon at
// index 6, where the dispatcher expects it.
std::string SampleLine(char stream, char rate, unsigned seq, const std::string& payload) {
    char head[16];
    std::snprintf(head, sizeof head, "R%cs%c%02X:", stream, rate, seq & 0xFF);
    return head + payload + ":" + Sum16(payload) + "\n";
}

// The sum is taken over the hex text and not over the raw bytes: a block of 32 zeros becomes 64
// characters '0', and 64 x 48 = 3072 gives "0C00".
std::string StatusLine(const uint8_t block[32], const char* prefix = "STs") {
    std::string hex;
    char pair[4];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", block[i]);
        hex += pair;
    }
    return prefix + hex + ":" + Sum16(hex) + "\n";
}

// A context of the driver without a link, for the parsers.
struct Unit {
    // Unit owns this context from construction to destruction, so pointers into its records or
    // blobs must not outlive the Unit.
    DeviceContext* dev = DEV_Create(NVDM7_Create);
    ~Unit() { DEV_Free(dev); }
    NVDM7State& state() { return *NVDM7_State(dev); }
    const ParamRecord& rec(int i) const { return dev->params[i]; }
    // The line goes straight to the dispatcher on the calling thread, so its effects on the
    // records can be checked as soon as the call returns. The length counts the closing newline.
    int Feed(const std::string& line) {
        return NVDM7_DispatchLine(dev, line.data(), static_cast<uint32_t>(line.size()));
    }
};

// ---- Data lines -------------------------------------------------------------------------------

TEST(Vivo7000Lines, PayloadFieldsByLetterWidthAndScale) {
    // The field number indexes both result arrays and is also the bit position in the present
    // mask: pH is field 4 and bit 0x10. The last three members are compared only for a payload
    // that parses.
    struct Case {
        const char* name;
        std::string payload;  // the checksum is added
        int result;
        uint32_t present;
        int field;
        double value;
        uint32_t status;
    };
    // Conductivity is a six-digit count of millionths times a power of ten: 000012e3 is 12 x 1000
    // / 1000000 = 0.012. pH counts thousandths (07000 is 7.0) and temperature hundredths (-0250 is
    // -2.5). The letters A, B, C, D, P, T, U, V take the bits 0 to 7 in that order. A dashed field
    // still counts as present, but with value 0 and status 2.
    const Case cases[] = {
        {"conductivity with exponent", "A000012e3", 0, 0x01, 0, 0.012, 0},
        {"exponent 0", "A000012e0", 0, 0x01, 0, 0.000012, 0},
        {"no exponent digit", "A000012x0", 0, 0x01, 0, 0.000012, 0},
        {"pH", "P07000", 0, 0x10, 4, 7.0, 0},
        {"signed temperature", "T-0250", 0, 0x20, 5, -2.5, 0},
        {"dashed temperature", "T-----", 0, 0x20, 5, 0.0, 2},
        {"dashed conductivity", "B---1234e1", 0, 0x02, 1, 0.0, 2},
        {"all fields", "A001000e1B002000e1C003000e1D004000e1P07123T02450U02460V02470", 0, 0xFF, 7, 24.7, 0},
        {"out of order ends the scan", "P07000A000012e3", 0, 0x10, 4, 7.0, 0},
        // A letter with room to the line's end is a field: its width runs
        // over the separator, and the line has none left.
        {"a field cut short", "A00001", 23, 0x00, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text = c.payload + ":" + Sum16(c.payload) + "\n";
        uint32_t present = 0;
        double values[8] = {};
        uint32_t statuses[8] = {};
        ASSERT_EQ(NVDM7_ParseSamplePayload(text.data(), static_cast<uint32_t>(text.size()), &present, values, statuses),
                  c.result)
            << c.name;
        // A refused payload promises nothing about the output arrays, so only its result code is
        // compared.
        if (c.result) continue;
        EXPECT_EQ(present, c.present) << c.name;
        if (c.present) {
            EXPECT_NEAR(values[c.field], c.value, 1e-12) << c.name;
            EXPECT_EQ(statuses[c.field], c.status) << c.name;
        }
    }
    // Without its separator and sum, or with a wrong sum, the line is dropped.
    for (const std::string& bad : {std::string("A000012e3\n"), std::string("A000012e3:0000\n"),
                                  std::string("A000012e3:02\n")}) {
        // The characters of "A000012e3" add up to 508, so only "01FC" would pass: the three lines
        // lack the sum, carry a wrong one, or have just two digits of it. The output pointers are
        // null because refusal has to come without storing anything.
        EXPECT_EQ(NVDM7_ParseSamplePayload(bad.data(), static_cast<uint32_t>(bad.size()), nullptr, nullptr, nullptr),
                  23)
            << bad;
    }
}

TEST(Vivo7000Lines, SamplesFollowTheGridOfTheirRate) {
    Unit u;
    const double before = CLK_NowMs();
    ASSERT_EQ(u.Feed(SampleLine('X', '3', 0x10, "A001413e0")), 0);
    EXPECT_EQ(DRV_PeekWord(&u.rec(NVDM7_SYNC)), 1u) << "the first line of a stream resynchronises";
    // With no earlier line to count from, the record takes the time of arrival, which is why it
    // cannot lie before the clock reading taken ahead of the call.
    const double first = u.rec(NVDM7_COND_A).time;
    EXPECT_GE(first, before);
    EXPECT_NEAR(u.rec(NVDM7_COND_A).val.d, 0.001413, 1e-12);
    // 10 lines a second, 98 ms later: exactly on the grid.
    std::this_thread::sleep_for(std::chrono::milliseconds(98));
    // Sequence 11 follows 10, so the time is the previous one plus the 100 ms period and not the
    // arrival time. Exact equality proves this, as a measured time would carry the jitter of the
    // sleep.
    ASSERT_EQ(u.Feed(SampleLine('X', '3', 0x11, "A001413e0")), 0);
    EXPECT_DOUBLE_EQ(u.rec(NVDM7_COND_A).time, first + 100);
    EXPECT_EQ(DRV_PeekWord(&u.rec(NVDM7_SYNC)), 1u);
    // A lost line: back to the arrival time, one more resynchronisation.
    ASSERT_EQ(u.Feed(SampleLine('X', '3', 0x13, "A001413e0")), 0);
    EXPECT_EQ(DRV_PeekWord(&u.rec(NVDM7_SYNC)), 2u);
    // This line is fed right after the one before, about 98 ms after the first. Staying on the
    // grid would have given first + 200 or, with the gap counted, first + 300; both lie outside
    // this window, so only an arrival time passes.
    EXPECT_GT(u.rec(NVDM7_COND_A).time, first + 90);
    EXPECT_LT(u.rec(NVDM7_COND_A).time, first + 190);
    // Only the low byte of the sequence counts: FF then 00 is continuous.
    Unit w;
    // A second context starts with no stream history, so its first line counts as one
    // resynchronisation again and the counter must still be 1 after the wrap.
    ASSERT_EQ(w.Feed(SampleLine('Y', '7', 0xFF, "P07000")), 0);
    const double t = w.rec(NVDM7_PH).time;
    ASSERT_EQ(w.Feed(SampleLine('Y', '7', 0x00, "P07001")), 0);
    EXPECT_DOUBLE_EQ(w.rec(NVDM7_PH).time, t + 50) << "rate digit 7 counts as 20 a second";
    EXPECT_EQ(DRV_PeekWord(&w.rec(NVDM7_SYNC)), 1u);
    // Lines are counted per stream, with X at index 0 and Y at index 1.
    EXPECT_EQ(w.state().lineCount[1], 2u);
}

TEST(Vivo7000Lines, BadLinesChangeNothing) {
    Unit u;
    const std::string good = SampleLine('X', '3', 0x01, "A001413e0");
    std::string badSum = good;
    // The last character is the newline, so size() - 2 is the last digit of the sum. Swapping it
    // for '1' if it is '0', and for '0' otherwise, makes it differ whatever the sum was.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string line;
        int result;
    };
    // The results tell the stages apart: 13 is a data line with a malformed head, 23 a good head
    // whose payload or sum fails, and ERROR_UNKNOWN_PROPERTY a line whose start belongs to no
    // stream. The half line keeps a valid head, "RXs301:", so it gets as far as the sum before it
    // is dropped.
    const Case cases[] = {
        {"checksum", badSum, 23},
        {"stream letter against its head", "RXs301:A001413e0:" + Sum16("A001413e0") + "\n", 0},
        {"short", "RXs3\n", 13},
        {"no colon at 6", "RXs3011A001413e0:" + Sum16("A001413e0") + "\n", 13},
        {"unknown head", "QQs301:A:0041\n", ERROR_UNKNOWN_PROPERTY},
        {"fragment", "\r\n", ERROR_UNKNOWN_PROPERTY},
        {"half line run into the next", good.substr(0, 10) + good, 23},
        {"late channel reply", "CDrA0B1P0T1U1V1\n", ERROR_UNKNOWN_PROPERTY},
    };
    for (const Case& c : cases) {
        if (c.result == 0) continue;
        EXPECT_EQ(u.Feed(c.line), c.result) << c.name;
    }
    // A refused line must not count, resynchronise or stamp a record, or noise on the link would
    // shift the time grid of the good lines after it.
    EXPECT_EQ(u.state().lineCount[0], 0u);
    EXPECT_EQ(DRV_PeekWord(&u.rec(NVDM7_SYNC)), 0u);
    EXPECT_EQ(u.rec(NVDM7_COND_A).time, 0.0);
    // A good line clears the link's error counter.
    COM_SetErrors(&u.dev->link, 5);
    ASSERT_EQ(u.Feed(good), 0);
    EXPECT_EQ(COM_GetErrors(&u.dev->link), 0u);
}

// ---- Status lines -------------------------------------------------------------------------------

TEST(Vivo7000Status, PagesStateAndFaultSets) {
    Unit u;
    uint8_t b[32] = {};
    // Byte 0 is the page and byte 1 the state. Errors, warnings and flags sit at 8, 12 and 14 on
    // each page in little-endian order, while the page's own data from byte 16 on is big-endian,
    // hence the two families of store helpers.
    b[0] = 1;  // page 1: run and device time in seconds, big-endian
    b[1] = 2;
    // The value is 20000808 hex. Bit 29 stays in the recorded error set but is skipped when the
    // top error is chosen, so bit 11 wins over bit 3.
    StoreLE32(b + 8, (1u << 29) | (1u << 11) | (1u << 3));
    StoreLE16(b + 12, 0x0002);
    StoreLE16(b + 14, 0x4002);
    StoreBE32(b + 16, 3600);
    StoreBE32(b + 20, 7200);
    ASSERT_EQ(u.Feed(StatusLine(b)), 0);
    EXPECT_EQ(DRV_PeekWord(&u.rec(NVDM7_STATUS)), 2u);
    // The unit counts seconds and the records hold hours: 3600 s becomes 1.0 and 7200 s becomes
    // 2.0.
    EXPECT_DOUBLE_EQ(u.rec(NVDM7_RUN_TIME).val.d, 1.0);
    EXPECT_DOUBLE_EQ(u.rec(NVDM7_DEVICE_TIME).val.d, 2.0);
    EXPECT_EQ(u.rec(NVDM7_TOP_ERROR).val.i, 11) << "bit 29 is never the top error";
    EXPECT_EQ(u.state().seenErrors, (1u << 29) | (1u << 11) | (1u << 3));
    EXPECT_EQ(LoadLE32(static_cast<const uint8_t*>(u.rec(NVDM7_ERRORS).val.blob.data)), b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24);
    EXPECT_EQ(LoadLE16(static_cast<const uint8_t*>(u.rec(NVDM7_WARNINGS).val.blob.data)), 0x0002);
    EXPECT_EQ(u.rec(NVDM7_FLAGS).val.u, 0x4002u);
    // The pointer is used again after the next status line, so the test also relies on the info
    // blob being updated in place and not moved to another buffer.
    const auto* info = static_cast<const uint8_t*>(u.rec(NVDM7_INFO).val.blob.data);
    EXPECT_EQ(LoadLE32(info + 16), 3600u) << "Run_time in the recorded little-endian layout";
    // Page 4: the pH voltage and a debug source; page 0: four singles.
    uint8_t p4[32] = {4, 2};
    // One value reaches three places: bytes 24 to 27 of page 4 become the pH voltage record, debug
    // value 8 and the single at offset 72 of the info blob. Bytes 28 to 31 become debug value 9.
    StoreBEF32(p4 + 24, -12.5f);
    StoreBEF32(p4 + 28, 2500.0f);
    ASSERT_EQ(u.Feed(StatusLine(p4)), 0);
    EXPECT_DOUBLE_EQ(u.rec(NVDM7_PH_VOLTAGE).val.d, -12.5);
    EXPECT_DOUBLE_EQ(u.state().debugValues[8], -12.5);
    EXPECT_DOUBLE_EQ(u.state().debugValues[9], 2500.0);
    EXPECT_FLOAT_EQ(LoadLEF32(info + 72), -12.5f);
    EXPECT_EQ(u.state().statusCount, 2u);
    // An error report: the status record says so, nothing else moves.
    std::string err = "ERR" + std::string(61, '0');
    // "ERR" and 61 zeros make 64 characters, the length of 32 bytes in hex, and the sum is right
    // as well. Only the text itself marks the line as an error report, which returns 1 and is not
    // counted as a status.
    err = "STs" + err + ":" + Sum16(err) + "\n";
    EXPECT_EQ(u.Feed(err), 1);
    EXPECT_EQ(u.rec(NVDM7_STATUS).status, 1u);
    EXPECT_EQ(u.state().statusCount, 2u);
    // Lower-case hex digits or a broken sum: dropped.
    std::string lower = StatusLine(p4);
    // Index 4 is the second hex digit after the "STs" prefix, the '4' of the page number. The
    // result is ERROR_INVALID_DATA here, where a data line with a bad sum returns 23.
    lower[4] = 'a';
    EXPECT_EQ(u.Feed(lower), ERROR_INVALID_DATA);
}

TEST(Vivo7000Status, ErrorBitsAreReportedOnceEach) {
    // -1 stands for no error, because 0 is a valid bit number.
    EXPECT_EQ(NVDM7_TopErrorBit(0), -1);
    EXPECT_EQ(NVDM7_TopErrorBit(1u << 29), -1);
    EXPECT_EQ(NVDM7_TopErrorBit((1u << 29) | 1u << 30), 30);
    Unit u;
    probe::StationWindow window;
    u.dev->notifyWnd = window.hwnd();
    // The third argument is the set already seen: 0808 without 0008 leaves 0800, which is bit 11,
    // so one error is reported and becomes the last error. With the full set seen, the next call
    // finds nothing new.
    EXPECT_EQ(NVDM7_ReportNewErrors(u.dev, 0x0808, 0x0008, NVDM7_ErrorText), 1);
    EXPECT_EQ(u.dev->lastError, 11u);
    EXPECT_EQ(NVDM7_ReportNewErrors(u.dev, 0x0808, 0x0808, NVDM7_ErrorText), 0);
    EXPECT_EQ(NVDM7_ReportNewErrors(u.dev, 1u << 29, 0, NVDM7_ErrorText), 0) << "bit 29 is never reported";
}

// ---- Texts ----------------------------------------------------------------------------------------

TEST(StreamTexts, CodesStatesAndBitLists) {
    uint8_t set[4];
    ASSERT_EQ(STX_HexSet(L"01000000", set, 4), 0);
    EXPECT_STREQ(NVDM7_ErrorText(0), L"Unknown error!") << "code 0 never has a text";
    // Two hex digits make one byte and the first byte holds bits 0 to 7, so "02000000" is the set
    // with only bit 1, the code whose text is read next.
    ASSERT_EQ(STX_HexSet(L"02000000", set, 4), 0);
    EXPECT_EQ(set[0], 2);
    EXPECT_STREQ(NVDM7_ErrorText(1), L"Some basic power supply voltage is out of range!");
    EXPECT_STREQ(NVDM7_ErrorText(8), L"FRAM read error for Model data!");
    EXPECT_STREQ(LUMA20_ErrorText(8), L"Device \"Calibration proc. and Events Log Data\" read error!");
    EXPECT_STREQ(NVDM7_ErrorText(2), L"Unknown error!") << "a gap";
    EXPECT_STREQ(NVDM7_ErrorText(30), L"Unknown error!");
    EXPECT_STREQ(NVDM7_WarningText(3), L"Temperature sensor P disconnected or broken");
    EXPECT_STREQ(NVDM7_WarningText(4), L"Unknown warning.");
    EXPECT_STREQ(LUMA20_WarningText(13), L"Incorrect intensity BM (overflow, raw BM overflow)");
    EXPECT_EQ(STX_HexSet(L"0a00", set, 2), ERROR_INVALID_DATA) << "lower case is no set";
    // An unlisted state is shown as two upper-case hex digits, padded with a zero, so 4 reads as
    // 0x04.
    EXPECT_STREQ(NVDM7_StateText(0x2A, true), L"Unknown 0x2A");
    EXPECT_STREQ(LUMA20_StateText(0x2A), L"Unknown 0x2A");
    EXPECT_STREQ(LUMA20_StateText(4), L"Unknown 0x04");
    EXPECT_STREQ(NVDM7_StateText(255, true), L"Dummy");
    EXPECT_STREQ(LUMA20_LedStateText(3), L"???");
    struct Case {
        std::vector<uint8_t> bytes;
        const wchar_t* text;
        int count;
    };
    // The count returned is that of all set bits, even those not printed: 3F has six, of which
    // five are listed. The dots appear as soon as the limit of five is reached, so 1F gets them
    // too although nothing is left out. Bits are numbered on across the bytes: bit 1 of byte 2 is
    // 17.
    const Case cases[] = {
        {{0x3F}, L"0,1,2,3,4,...", 6},
        {{0x1F}, L"0,1,2,3,4,...", 5},
        {{0x00, 0x00}, L"None", 0},
        {{0x00, 0x01}, L"8", 1},
        {{0x81, 0x00, 0x02}, L"0,7,17", 3},
    };
    for (const Case& c : cases) {
        wchar_t out[64];
        EXPECT_EQ(NVDM7_BitListText(c.bytes.data(), c.bytes.size(), out, 64, 5), c.count);
        EXPECT_STREQ(out, c.text);
    }
    EXPECT_EQ(NVDM7_BitListText(nullptr, 1, nullptr, 0, 5), -1);
    wchar_t* body = nullptr;
    const uint8_t two[2] = {0x03, 0x00};
    // The callee allocates the text and the caller has to release it with std::free. Each set bit
    // gives one line, its number padded to two places, and the result is the number of lines.
    EXPECT_EQ(STX_BitsBoxText(two, 2, NVDM7_ErrorText, &body), 2u);
    EXPECT_STREQ(body, L" 0 - Unknown error!\r\n 1 - Some basic power supply voltage is out of range!\r\n");
    std::free(body);
}

// ---- Register readouts ---------------------------------------------------------------------------

TEST(Vivo7000Registers, ValuesLimitsAndDefaults) {
    NVDM7CalibRecord c;
    // The defaults have to be loaded before parsing, because a register that is missing or refused
    // leaves its field as it was. VP2 below shows this: it is not in the readout.
    NVDM7_DefaultCalibration(&c);
    // The slope entry has no closing bracket and is still accepted, and a voltage point needs no
    // limits at all. CVALB is refused as a whole for its limits 90_10: neither its value 50 nor
    // its limits are taken over.
    NVDM7_ParseCalibration("RC_PHE_SLOPE:-58.0[-80_-40;RC_CELL_CSTA:0x64[1_200];RC_CD_CVALB:50[90_10];"
                           "RC_PH_VP1:160.5;",
                           &c);
    EXPECT_DOUBLE_EQ(c.slope, -58.0);
    // The percentage is derived from the slope during parsing and is no register of its own: -58.0
    // gives 98.04.
    EXPECT_DOUBLE_EQ(c.slopePercent, 98.04);
    EXPECT_DOUBLE_EQ(c.cellConst[0], 100.0) << "hexadecimal after 0x";
    EXPECT_DOUBLE_EQ(c.condValue[1], 111.8) << "min above max keeps the default";
    EXPECT_DOUBLE_EQ(c.condValueLim[1][0], 1.0);
    EXPECT_DOUBLE_EQ(c.phVoltage[0], 160.5);
    EXPECT_DOUBLE_EQ(c.phVoltage[1], -150.74360000000004);
    // The starting values 1, 2 and 3 match no number in the entries, so a refused register that
    // still wrote to an output would show.
    double v = 1, lo = 2, hi = 3;
    EXPECT_EQ(NVDM7_ParseRegister("RC_X:5[1_9", "RC_X:", &v, &lo, &hi), ERROR_INVALID_DATA) << "no ';'";
    EXPECT_EQ(NVDM7_ParseRegister("RC_X:5_1;", "RC_X:", &v, &lo, &hi), ERROR_INVALID_DATA) << "no '['";
    EXPECT_EQ(NVDM7_ParseRegister("RC_Y:5[1_9;", "RC_X:", &v, &lo, &hi), ERROR_INVALID_DATA);
    EXPECT_EQ(v, 1.0);
    // The last argument is the fallback for a name that is not found, and hexadecimal is
    // recognised by its 0x: 0x1F is 31.
    EXPECT_EQ(NVDM7_ParseIntAfter("RF_A:0x1F;RF_B:7;", "RF_A:", 0), 31);
    EXPECT_EQ(NVDM7_ParseIntAfter("RF_A:0x1F;RF_B:7;", "RF_B:", 0), 7);
    EXPECT_EQ(NVDM7_ParseIntAfter("RF_A:0x1F;", "RF_C:", 1), 1);
}

// A register whose value or limits are no number is refused like limits out
// of order: the setpoints' ranges are made from them, and a range with no
// number in it holds nothing back.
TEST(Vivo7000Registers, NumbersThatAreNoNumbersAreRefused) {
    // Comparisons with a NaN are false, so a plain test for minimum above maximum would let these
    // entries through. The value and both limits are tried in turn. "1.#QNAN" is the older Windows
    // runtime's spelling, from which a conversion stopping at '#' would read a harmless 1.
    for (const char* entry : {"RC_X:5[nan_9];", "RC_X:5[1_NAN];", "RC_X:nan[1_9];", "RC_X:5[1.#QNAN_9];"}) {
        double v = 1, lo = 2, hi = 3;
        EXPECT_EQ(NVDM7_ParseRegister(entry, "RC_X:", &v, &lo, &hi), ERROR_INVALID_DATA) << entry;
        EXPECT_EQ(v, 1.0) << entry;
        EXPECT_EQ(lo, 2.0) << entry;
        EXPECT_EQ(hi, 3.0) << entry;
    }
    NVDM7CalibRecord c;
    NVDM7_DefaultCalibration(&c);
    NVDM7_ParseCalibration("RC_CD_CVALA:5[nan_9];RC_PH_VP2:nan;", &c);
    EXPECT_DOUBLE_EQ(c.condValueLim[0][0], 1.0);
    EXPECT_DOUBLE_EQ(c.condValueLim[0][1], 200.0);
    EXPECT_DOUBLE_EQ(c.phVoltage[1], -150.74360000000004) << "a voltage point that is no number keeps its default";
}

// ---- Against the simulated unit ------------------------------------------------------------------

class Vivo7000Test : public hashtest::DriverTest {
protected:
    void SetUp() override {
        hashtest::DriverTest::SetUp();
        DRV_SetTimeScale(0.05);
    }
    void TearDown() override {
        // A fully initiated device is shut down through the framework. One that was only opened
        // may still have its stream reader running, which has to stop while dev is still valid, so
        // both come before the base class tears down. This also covers a test that left early on a
        // failed assertion.
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        else if (dev && SLNK_Streaming(dev)) SLNK_Stop(dev);
        hashtest::DriverTest::TearDown();
    }
    // This opens the link without running the initiation, so no start-up commands mix with those a
    // test compares, and no reader runs until a test starts the streams.
    void Open(const char* model = "VARA7200") {
        StartHash(model, NVDM7_Create, false);
        ASSERT_EQ(SLNK_Open(dev), 0);
    }
    // The commands the unit framed while f ran.
    template <typename F>
    Cmds Sent(F f) {
        // The count is taken before f runs, so the result holds only f's own commands and leaves
        // out those from opening the link or from earlier steps.
        const size_t n = sim->CommandCount();
        f();
        return Since(n);
    }
    NVDM7State& state() { return *NVDM7_State(dev); }
    probe::StationWindow window;
};

TEST_F(Vivo7000Test, SettingsTravelInTheUnitsLayouts) {
    Open();
    // On the line '0' means on and '1' off, in the order A, B, P, T, U, V for bits 0 to 5. Mask 3F
    // is therefore all zeros, and mask 01 leaves only A at 0.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WriteChannels(dev, 0x3F), 0); }), Cmds{"#CDwA0B0P0T0U0V0"});
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WriteChannels(dev, 0x01), 0); }), Cmds{"#CDwA0B1P1T1U1V1"});
    sim->Set("channels", 0x05);
    EXPECT_EQ(NVDM7_ReadChannels(dev), 0);
    // Reading sets bits 6 and 7 on top of the six channel bits: 05 becomes C5.
    EXPECT_EQ(Param(NVDM7_CHANNELS).val.u, 0xC5u) << "CDrA0B1P0T1U1V1";
    EXPECT_EQ(Param(NVDM7_CHANNELS).status, 0u);
    // Compensation: half away from zero. The framework presets a group's
    // other member before it writes one.
    ParamValue reference{};
    reference.d = 25.0;
    ASSERT_EQ(NVDM7_Preset(dev, NVDM7_TREF_A, &reference), 0);
    EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(NVDM7_TCOEF_A, 2.0), 0); }), Cmds{"#RAwT250C+2000"});
    EXPECT_DOUBLE_EQ(Param(NVDM7_TCOEF_A).val.d, 2.0);
    // The temperature travels in tenths and the coefficient in thousandths: 20.04 becomes 200, and
    // -0.0005 is -0.5 thousandths, which rounds away from zero to -1. The read further down brings
    // back the rounded 20.0 and -0.001.
    const double values[2] = {20.04, -0.0005};
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WriteTempComp(dev, 0, values), 0); }), Cmds{"#RAwT200C-0001"});
    EXPECT_EQ(Sent([&] { EXPECT_EQ(Write(NVDM7_TREF_B, 99.0), 0); }), Cmds{"#RBwT300C+0000"}) << "clamped to 30";
    EXPECT_EQ(NVDM7_ReadTempComp(dev, 0), 0);
    EXPECT_DOUBLE_EQ(Param(NVDM7_TREF_A).val.d, 20.0);
    EXPECT_DOUBLE_EQ(Param(NVDM7_TCOEF_A).val.d, -0.001);
    EXPECT_EQ(NVDM7_ReadTempComp(dev, 2), ERROR_INVALID_PARAMETER);
    // Rates: the write, then the stream switch with the stream mask; with
    // the streams on, the reader takes the lines.
    ASSERT_EQ(SLNK_Start(dev), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the reader's purge
    state().streamMask = 7;
    const Cmds rates = Sent([&] {
        EXPECT_EQ(Write(NVDM7_COND_RATE, 3), 0);
        EXPECT_EQ(Write(NVDM7_PH_RATE, 2), 0);
    });
    ASSERT_EQ(rates.size(), 4u);
    // One command carries the rates of all streams, so the pH write has to repeat the conductivity
    // rate set just before: X3 stands beside the new Y2.
    EXPECT_EQ(rates[2], "#SFwS3X3Y2Z3");
    EXPECT_EQ(rates[3], "#MSwS10000X100F6Y10009Z00000");
    EXPECT_EQ(Write(NVDM7_SPARE_RATE, 1), ERROR_INVALID_PARAMETER);
    ParamValue v{};
    EXPECT_EQ(NVDM7_Preset(dev, NVDM7_SPARE_RATE, &v), ERROR_INVALID_PARAMETER);
    v.u = 9;
    // A preset changes only the driver's own state and sends nothing. The index 9 is limited to 7,
    // the highest one allowed.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_Preset(dev, NVDM7_TC_PH, &v), 0); }), Cmds{});
    EXPECT_EQ(state().tcIndex[2], 7u);
    v.u = 0;
    NVDM7_Preset(dev, NVDM7_TC_PH, &v);
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WriteTimeConstants(dev), 0); }), Cmds{"#TCwA0B0P1"}) << "pH at least 0.1 s";
    EXPECT_EQ(NVDM7_ReadTimes(dev), 0);
    EXPECT_NEAR(Param(NVDM7_DEVICE_TIME).val.d, 4321000 / 3600.0, 0.01);
    // The stream switch off drains what is left.
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_SwitchStreams(dev, 0), 0); }), Cmds{"#MSwS00000X000F6Y00009Z00000"});
}

TEST_F(Vivo7000Test, RefusedAndMalformedReplies) {
    Open();
    struct Case {
        const char* command;
        vsim::DollarFault fault;
        int (*run)(DeviceContext*);
        int result;
    };
    // A result of 1 means the unit answered ERR, even with stray characters ahead of the reply; 2
    // means the reply was cut short or does not fit the layout; silence gives ERROR_TIMEOUT.
    const Case cases[] = {
        {"#CDr", vsim::DollarFault::Answer("xxCDrERR"), NVDM7_ReadChannels, 1},
        {"#CDr", vsim::DollarFault::Answer("CDrA0B1"), NVDM7_ReadChannels, 2},
        {"#TCr", vsim::DollarFault::Answer("TCrA4B4"), NVDM7_ReadTimeConstants, 2},
        {"#RTr", vsim::DollarFault::Answer("RTrERR"), NVDM7_ReadTimes, 1},
        {"#RTr", vsim::DollarFault::Answer("RTrR00000E10X00000000"), NVDM7_ReadTimes, 2},
        {"#ZRw", vsim::DollarFault::Answer("ZRwERR"), NVDM7_Autozero, 1},
        {"#HCw", vsim::DollarFault::Answer("???"), NVDM7_KeepRemote, 2},
        {"#CDr", vsim::DollarFault::Silent(), NVDM7_ReadChannels, ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, c.fault);
        const double before = Param(NVDM7_CHANNELS).val.u;
        EXPECT_EQ(c.run(dev), c.result) << c.command;
        EXPECT_EQ(Param(NVDM7_CHANNELS).val.u, before) << c.command << ": the value stays";
        dollartest::Settle(*sim, dev);
    }
    // The first row sets this status to 1 and the second to 2. The silent read at the end returns
    // its time-out without touching it.
    EXPECT_EQ(Param(NVDM7_CHANNELS).status, 2u) << "the last classified read's status (a time-out keeps it)";
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WriteCondCalib(dev, 9), 1); }), Cmds{}) << "step 9 sends nothing";
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_WritePhCalib(dev, 3), 1); }), Cmds{});
}

TEST_F(Vivo7000Test, CalibrationRunsInCalibrationModeAndEndsIt) {
    Open();
    dev->params[NVDM7_SETPOINT_A].val.d = 1.413;
    // The setpoint is sent in thousandths as six digits, 1.413 as 001413. L8 stores the result and
    // has to come after the setpoint was accepted, inside calibration mode.
    const Cmds cmds = Sent([&] { EXPECT_EQ(NVDM7_Action(dev, 5), 0); });
    EXPECT_EQ(cmds, (Cmds{"#MCwT", "#CCwL0R001413", "#CCwL8", "#MCwF"}));
    EXPECT_EQ(sim->Int("cal_stores"), 1);
    // A setpoint the unit refuses: a status request, no store, mode off.
    dev->params[NVDM7_SETPOINT_A].val.d = 250;
    // The status request after a refusal asks for the page held here, which is where the 2 of
    // "#STr2" comes from. Mode off follows in any case, so a refused setpoint does not leave the
    // unit in calibration mode.
    NVDM7_State(dev)->statusPage = 2;
    const Cmds refused = Sent([&] { EXPECT_EQ(NVDM7_Action(dev, 5), 1); });
    EXPECT_EQ(refused, (Cmds{"#MCwT", "#CCwL0R250000", "#STr2", "#MCwF"}));
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_Action(dev, 11), 0); }), (Cmds{"#MCwT", "#PCwLA", "#PCwL8", "#MCwF"}));
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_Action(dev, 1), 0); }), Cmds{"#SGw2"});
    EXPECT_EQ(Sent([&] { EXPECT_EQ(NVDM7_Action(dev, 4), 0); }), Cmds{"#DHwT"});
    EXPECT_EQ(NVDM7_Action(dev, 13), 0);
    // The registers read through the hidden record.
    sim->Set("ph_slope", -58.0);
    EXPECT_EQ(NVDM7_Read(dev, NVDM7_CCONST), 0);
    EXPECT_DOUBLE_EQ(state().calibrationRead.slopePercent, 98.04);
}

TEST_F(Vivo7000Test, IdentifiesWithModelAndProbesTheRate) {
    Open("VARA7200");
    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
    const Cmds cmds = Sent([&] { EXPECT_EQ(NVDM7_Identify(dev, model, second, firmware, serial), 1); });
    EXPECT_STREQ(model, L"NVDM7-VARA7200");
    EXPECT_STREQ(second, L"2");
    EXPECT_STREQ(firmware, L"1.25");
    EXPECT_STREQ(serial, L"7000123");
    EXPECT_EQ(cmds, (Cmds{"#DTr", "#DOr", "#MDr", "#HWr", "#SWr", "#SNr", "#CNr", "#RTr", "#ZIv01"}));
    EXPECT_STREQ(static_cast<wchar_t*>(Param(NVDM7_OEM).val.blob.data), L"TAVO");
    // Without a model buffer the identified model goes into "Model".
    dev->params[NVDM7_MODEL].val.u = 1;
    // Every output buffer may be null. The return value is 1 for a recognised unit and 0
    // otherwise, not an error code.
    EXPECT_EQ(NVDM7_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Param(NVDM7_MODEL).val.u, 0u);
    // Set to 115200 in its hardware: two tries at 57600, 350 ms apart, then 115200.
    sim->SetLine({.baud = 115200});
    dev->link.baud = 57600;
    const Cmds probe = Sent([&] { EXPECT_EQ(NVDM7_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1); });
    // The rate that got an answer stays set in the link, so later commands go on at 115200.
    EXPECT_EQ(dev->link.baud, 115200u);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe[0], "#DTr") << "only the try at the unit's rate is framed";
    // Another model stem: not identified, the list emptied.
    sim->SetText("dt_text", "OTHER1");
    EXPECT_EQ(NVDM7_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
}

TEST_F(Vivo7000Test, InitiationRefusesTheOtherModel) {
    Open("VIVO7000");  // a VARO7100
    dev->params[NVDM7_MODEL].val.u = 0;  // configured as VARA7200
    EXPECT_EQ(NVDM7_Init(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(NVDM7_MODEL).val.u, 0u) << "the configured model stays";
    EXPECT_FALSE(SLNK_Streaming(dev));
    sim->SetFault("#DTr", vsim::DollarFault::Silent());
    // A unit that does not answer and one that is the wrong model end in different errors, so the
    // caller can tell them apart.
    EXPECT_EQ(NVDM7_Init(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(Vivo7000Test, ValidationDropsChannelsTheUnitLacks) {
    Open("VIVO7000");
    // The configuration readout of a unit without channel B.
    ASSERT_EQ(NVDM7_ReadConfiguration(dev, nullptr), 0);
    EXPECT_EQ(state().installed[1], 0u);
    EXPECT_EQ(state().installed[0], 1u);
    dev->params[NVDM7_CHANNELS].val.u = 0x3F;
    // The second debug signal gets a source number beyond the list, to show that validation leaves
    // such a record without a quantity name.
    dev->params[NVDM7_CONFIG_SIGNAL + 1].val.u = 16;
    EXPECT_EQ(NVDM7_Validate(dev, -1), 0);
    // 2D is 3F without bits 1 and 4, the conductivity and the temperature of channel B, so both go
    // when B is not installed.
    EXPECT_EQ(Param(NVDM7_CHANNELS).val.u, 0x3Fu & 0x2Du);
    EXPECT_FALSE(Param(NVDM7_COND_B).flags & DPF_SIGNAL);
    EXPECT_FALSE(Param(NVDM7_REL_B).flags & DPF_SIGNAL);
    EXPECT_FALSE(Param(NVDM7_TEMP_B).flags & DPF_SIGNAL);
    EXPECT_TRUE(Param(NVDM7_COND_A).flags & DPF_SIGNAL);
    // Validation returns 0 when it changed something and 1 when all was in order, so a second run
    // confirms that the first one settled everything.
    EXPECT_EQ(NVDM7_Validate(dev, -1), 1) << "nothing left to change";
    EXPECT_EQ(NVDM7_Validate(dev, 3), 1);
    EXPECT_STREQ(Param(NVDM7_DBGSIG).quant, L"conductance");
    EXPECT_EQ(DPF_GETDECIMALS(Param(NVDM7_DBGSIG + 3).flags), 3u);
    EXPECT_STREQ(Param(NVDM7_DBGSIG + 1).quant, L"") << "a source past the list leaves the record";
}

TEST_F(Vivo7000Test, InitiatedUnitStreamsIntoTheSignalQueues) {
    // The link is not opened here as in the other tests, because DEV_Init has to bring the device
    // up from the start.
    StartHash("VARA7200", NVDM7_Create, false);
    dev->params[NVDM7_MODEL].val.u = 0;
    dev->params[NVDM7_CHANNELS].val.u = 0x3F;
    dev->params[NVDM7_COND_RATE].val.u = 4;
    dev->params[NVDM7_PH_RATE].val.u = 4;
    sim->Set("speed", 2);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, nullptr), 0);
    EXPECT_TRUE(SLNK_Streaming(dev));
    // The framework's start-up writes switched the streams on.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(sim->Int("stream_mask"), 7);
    {
        // The queue is held only within this block, so it is given back before DEV_Deinit below.
        DataQueueUse use(&dev->params[NVDM7_COND_A]);
        ASSERT_NE(use.queue(), nullptr);
        EXPECT_GT(DEV_CountQueuedPoints(use.queue()), 5u);
        double value = 0, time = 0;
        DataQueue* queue = nullptr;
        EXPECT_EQ(NVDM7_GetSignal(dev, 1, 0, &value, &time, &queue), 0);
        EXPECT_NEAR(value, 1.413, 0.001);
        EXPECT_EQ(queue, use.queue());
    }
    EXPECT_EQ(NVDM7_GetSignal(dev, 1, 12, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_NEAR(DRV_PeekValue(&Param(NVDM7_TEMP_A)), 24.5, 0.01);
    EXPECT_GT(DRV_PeekWord(&Param(NVDM7_TOTAL)), 10u);
    EXPECT_GT(state().statusCount, 0u);
    // Commands still get their replies in the middle of the streams.
    {
        const SLNK_Hold hold(dev);  // as a dialog does beside the worker
        EXPECT_EQ(NVDM7_ReadChannels(dev), 0);
        // All six channels are on, 3F, and the two bits added on reading make it FF.
        EXPECT_EQ(Param(NVDM7_CHANNELS).val.u, 0xFFu);
    }
    const size_t n = sim->CommandCount();
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    const Cmds off = Since(n);
    ASSERT_FALSE(off.empty());
    // Switching the streams off has to be the first command of the shutdown, so that the unit is
    // no longer sending when the reader stops.
    EXPECT_EQ(off[0], "#MSwS00000X000F6Y00009Z00000");
    EXPECT_EQ(sim->Int("stream_mask"), 0);
    EXPECT_FALSE(SLNK_Streaming(dev));
}

}  // namespace
