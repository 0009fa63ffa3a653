// DUNOK04, the internal test device with ten frame formats: every format
// decoded as a table, the splitting of a cycle's bytes into frames and text
// (a '#' inside a frame, short frames, a frame split across cycles, answers
// between frames), the scaling, the math signal, the 16-bit times and the
// escaped response; then against the simulated device: identification,
// the stream in its signals with their statuses, the button and typed
// commands, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/dunok.h"
#include "drivers/hash/stream_test_util.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// The pointer looks into the string itself without copying, so it holds only while the string
// lives unchanged. A literal passed in, as in Bytes("OK\r\n"), becomes a temporary that lasts
// until the surrounding call has returned.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- Frames -------------------------------------------------------------------------------------

TEST(Dunok04Frames, EveryFormatByItsLetter) {
    // The expected value for a float whose bits are 7FC00000. The check loop has to treat it
    // apart, because a NaN compares unequal even to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // A whole frame with its end character, CR or LF: '#', the format letter, four hex digits
        // of time, then the data digits. Sixteen data digits make 23 bytes (1 + 1 + 4 + 16 + 1),
        // and the formats with thirty-two make 39.
        std::string frame;
        // How many values the frame carries, which is also the decoder's return value; 0 means
        // that the frame was rejected.
        uint32_t count;
        // The digits are cut by the letter: "00003F800000C0200000" after 'R' is time 0000, then
        // the floats 3F800000 = 1 and C0200000 = -2.5. Places without a value are expected as 0,
        // in rejected frames too.
        double x[4];
    } cases[] = {
        // A blank or a letter beyond F among the data digits: no values.
        {"#U0010000000050000000 3\r", 0, {0, 0, 0, 0}},
        {"#U001000000005000000 3\r", 0, {0, 0, 0, 0}},
        {"#U00100000000500000003\r", 2, {5, 3, 0, 0}},
        {"#S0000FFFFFFFF80000000\r", 2, {-1, -2147483648.0, 0, 0}},
        {"#R00003F800000C0200000\r", 2, {1, -2.5, 0, 0}},
        {"#P00003FF8000000000000\r", 1, {1.5, 0, 0, 0}},
        {"#X0000000100020003FFFF\r", 4, {1, 2, 3, 65535}},
        {"#W0000FFFF8000000A7FFF\r", 4, {-1, -32768, 10, 32767}},
        {"#A000000000001000000020000000300000004\r", 4, {1, 2, 3, 4}},
        {"#B0000FFFFFFFE00000002800000007FFFFFFF\r", 4, {-2, 2, -2147483648.0, 2147483647.0}},
        {"#C00003F80000040000000C0400000BF000000\r", 4, {1, 2, -3, -0.5}},
        {"#D00003FF0000000000000C000000000000000\n", 2, {1, -2, 0, 0}},
        {"#Q00100000000700000009\r", 2, {7, 9, 0, 0}},  // any other letter: 'U'
        {"#u0010000000ab0000000C\r", 2, {0xAB, 12, 0, 0}},
        {"#U00100000000G00000003\r", 0, {0, 0, 0, 0}},
        {"#700100000000700000009\r", 0, {0, 0, 0, 0}},  // the format is a letter
        {"#A00000000000100000002000000030000\r", 0, {0, 0, 0, 0}},  // 'A' short of 39
        {"#U001000000005\r", 0, {0, 0, 0, 0}},
        {"#R00007FC0000000000000\r", 2, {nan, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The outputs start at values no case expects, so a place the decoder left unwritten shows
        // up as -7 instead of passing for a zero.
        double x[4] = {-7, -7, -7, -7};
        uint32_t time = 99;
        EXPECT_EQ(DUNOK04_DecodeFrame(Bytes(c.frame), c.frame.size(), x, &time), c.count);
        for (int i = 0; i < 4; ++i) {
            // EXPECT_EQ would fail for NaN against NaN, so this place is tested by kind and not by
            // value.
            if (std::isnan(c.x[i])) {
                EXPECT_TRUE(std::isnan(x[i])) << i;
            } else {
                // Exact comparison is right here: the integers, 1.5, -2.5 and -0.5 all have exact
                // binary forms, and no scaling has been applied yet.
                EXPECT_EQ(x[i], c.x[i]) << i;
            }
        }
        // The time is checked only for frames that gave values; the test demands nothing of it for
        // a rejected one. Among the accepted cases those with 'U', 'Q' and 'u' carry the field
        // 0010, which is 16, and the others carry 0000.
        if (c.count) {
            EXPECT_EQ(time, c.frame[1] == 'U' || c.frame[1] == 'Q' || c.frame[1] == 'u' ? 0x10u : 0u);
        }
    }
}

TEST(Dunok04Frames, MathFunctions) {
    // The results by function number for A = 5 and B = 3: sum, A - B, B - A, product, A / B, B /
    // A, then the magnitudes of A and of B. Number 8 gives 8, the same as the sum.
    const double expected[] = {8, 2, -2, 15, 5.0 / 3, 0.6, 5, 3, 8};
    // Functions 6 and 7 get a negative operand, -5 for A or -3 for B; with positive ones a missing
    // absolute value would go unnoticed. The tolerant comparison is for the quotients, which have
    // no exact binary form.
    for (uint32_t f = 0; f < 9; ++f) EXPECT_DOUBLE_EQ(DUNOK04_Math(f, f == 6 ? -5 : 5, f == 7 ? -3 : 3), expected[f]) << f;
    EXPECT_EQ(DUNOK04_Math(99, 1, 2), 3) << "any other number adds";
}

// One cycle over bytes: points (A..M values and times), the text outside
// frames and where the kept bytes begin.
struct Cycle {
    // One inner vector per decoded frame. It has five entries whatever the format, so values the
    // frame did not carry appear there too.
    std::vector<std::vector<double>> values;  // per point: A, B, C, D, M
    std::vector<double> times;
    std::string outside;
    // Equal to the number of bytes given when nothing has to wait for the next cycle.
    size_t keepFrom = 0;
};

// Runs one cycle and copies its results out of the blocks. The decoder comes by reference because
// its last time and count must carry over from one call to the next; the scaling is only read.
Cycle Take(const std::string& bytes, Dunok04Decoder& d, const Dunok04Scaling& s, double now) {
    Cycle c;
    // A frame that yields a point takes at least 23 bytes, so the division bounds the number of
    // points. The added 1 keeps the blocks from having no room on short input: 16 bytes give 0 +
    // 1.
    const uint32_t room = static_cast<uint32_t>(bytes.size() / 23 + 1);
    DataBlock blocks[DUNOK04_SIGNALS] = {};
    // Five blocks are allocated, one each for A, B, C, D and M, and they belong to this function
    // until the loop at its end frees them.
    for (DataBlock& b : blocks) EXPECT_EQ(DEV_NewDataBlock(room, &b), 0);
    const uint32_t n = DUNOK04_TakeFrames(Bytes(bytes), bytes.size(), d, s, now, blocks, &c.outside, &c.keepFrom);
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<double> point;
        for (const DataBlock& b : blocks) {
            point.push_back(b.values[i]);
            // One frame gives one point in all five signals, so the times must be identical and
            // not merely close.
            EXPECT_EQ(b.times[i], blocks[0].times[i]) << "the five blocks share their times";
        }
        c.values.push_back(point);
        c.times.push_back(blocks[0].times[i]);
    }
    // Values and times were copied into the result above, so nothing in it refers to the blocks
    // once they are freed.
    for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
    return c;
}

TEST(Dunok04Frames, ScaledWithTheMathSignalAndTimedByTheField) {
    // A clock value far above the 16 ms that the first frame's field alone would give, so that the
    // two possible times cannot be confused.
    constexpr double kNow = 100000;
    Dunok04Decoder d;
    Dunok04Scaling s;
    Cycle c = Take("#U00100000000500000003\r", d, s, kNow);
    ASSERT_EQ(c.values.size(), 1u);
    EXPECT_EQ(c.values[0], (std::vector<double>{5, 3, 0, 0, 8}));
    // The frame carried two values, although five were stored: C and D are fillers and M is
    // computed.
    EXPECT_EQ(d.lastCount, 2u);
    EXPECT_EQ(c.times[0], kNow) << "16 ms from the start is far from the clock: the clock's time";

    s.multiplier = 2;
    s.offset = 1;
    s.function = 4;
    // Two frames in one cycle, 40 ms after the previous one. That is well inside the 1500 ms
    // limit, so the times follow the device's field and not the clock.
    c = Take("#UFFF00000000500000003\r#U00100000000100000001\r", d, s, kNow + 40);
    ASSERT_EQ(c.values.size(), 2u);
    // M is computed from the scaled values: A is 5 x 2 + 1 = 11 and B is 3 x 2 + 1 = 7. Dividing
    // first would give 5/3 scaled, not 11/7.
    EXPECT_DOUBLE_EQ(c.values[0][4], 11.0 / 7);
    EXPECT_EQ(c.values[1][0], 3);
    EXPECT_EQ(c.values[1][2], 1) << "C is x3 scaled, 0 x 2 + 1";
    // From 0xFFF0 to 0x0010 across the wrap is 32 ms; the last point goes on
    // from the last block's by its field (0x0010 again: no time).
    EXPECT_EQ(c.times[1] - c.times[0], 32);
    // The last block ended at kNow with field 0x0010, and this cycle ends on the same field, so no
    // time has passed. The first point therefore lies at kNow - 32.
    EXPECT_EQ(c.times[1], kNow);
    // The raw field of the last frame is kept as the starting point for the next cycle's
    // difference.
    EXPECT_EQ(d.lastRaw, 0x10u);

    // 1500 ms or more from the clock: the clock's time.
    c = Take("#U00200000000100000001\r", d, s, kNow + 16 + 1500);
    // From field 0x0010 to 0x0020 is 16 ms, so the field alone would give kNow + 16. The clock is
    // exactly 1500 ms beyond that, which is already too far.
    EXPECT_EQ(c.times[0], kNow + 16 + 1500);
    // The next 16 ms step, with the clock only 1499 ms beyond the predicted time: one millisecond
    // under the limit, so the device's time is kept.
    c = Take("#U00300000000100000001\r", d, s, kNow + 16 + 1500 + 16 + 1499);
    EXPECT_EQ(c.times[0], kNow + 16 + 1500 + 16);
}

TEST(Dunok04Frames, NotANumberKeepsTheSignalsValue) {
    Dunok04Decoder d;
    Dunok04Scaling s;
    // The signals' present values by index, 0 for A and 4 for M. They stand in wherever the new
    // result is not a number.
    s.current[0] = 42;
    s.current[4] = 43;
    // A is 7FC00000, a NaN, and B is 3F800000 = 1. M would be NaN + 1, again a NaN, so A and M
    // hold their old values while B takes the new one.
    const Cycle c = Take("#R00007FC000003F800000\r", d, s, 0);
    ASSERT_EQ(c.values.size(), 1u);
    EXPECT_EQ(c.values[0], (std::vector<double>{42, 1, 0, 0, 43})) << "M of a NaN is NaN too";
}

TEST(Dunok04Frames, TextFramesAndWhatWaits) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t points;
        // What is left for the answers to commands: the bytes that belong to no frame, in the
        // order they came.
        std::string outside;
        // For the answer between two frames this is 23 + 4 + 23 = 50, everything consumed. After
        // "xy" it is 2, so the unfinished frame is kept from its '#' on, and the text before it is
        // not handed out twice.
        size_t keepFrom;
        // The count of the last frame taken, not of the last good one: the short 'A' frame at the
        // end leaves 0 although the frame before it gave a point.
        uint32_t lastCount;
    } cases[] = {
        {"an answer between frames", "#U00000000000100000002\rOK\r\n#U00010000000300000004\r", 2, "OK\r\n", 50, 2},
        {"the LF of a CR LF end is text", "#U00000000000100000002\r\n", 1, "\n", 24, 2},
        {"a '#' inside a frame", "#U00#0000000100000002\r#U00010000000300000004\r", 1, "#U00", 45, 2},
        {"a frame still arriving", "xy#U0000000000010000", 0, "xy", 2, 0},
        {"no terminator yet", "#U00000000000100000002000", 0, "", 0, 0},
        {"text only", "ERR\r\n", 0, "ERR\r\n", 5, 0},
        {"a short frame counts with no values", "#U000000000001\rabcdefghij", 0, "abcdefghij", 25, 0},
        {"a short frame waits for 23 bytes", "#U000000000001\r", 0, "", 0, 0},
        {"a short frame at the end", "#U00000000000100000002\r#A0000000000010000000200\r", 1, "", 48, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, so a count left by the case before cannot show up where no
        // frame is complete.
        Dunok04Decoder d;
        const Cycle got = Take(c.bytes, d, Dunok04Scaling{}, 0);
        EXPECT_EQ(got.values.size(), c.points);
        EXPECT_EQ(got.outside, c.outside);
        EXPECT_EQ(got.keepFrom, c.keepFrom);
        EXPECT_EQ(d.lastCount, c.lastCount);
    }
}

// The caller keeps the bytes from keepFrom on and puts the next ones behind them. The first 16 of
// 23 bytes give no point and are all kept, and the completed frame then gives exactly one.
TEST(Dunok04Frames, FrameSplitAcrossTwoCyclesIsDecodedOnce) {
    const std::string frame = "#U00100000000500000003\r";
    Dunok04Decoder d;
    const Cycle first = Take(frame.substr(0, 16), d, Dunok04Scaling{}, 0);
    EXPECT_TRUE(first.values.empty());
    EXPECT_EQ(first.keepFrom, 0u);
    const Cycle second = Take(frame, d, Dunok04Scaling{}, 0);
    EXPECT_EQ(second.values.size(), 1u);
    EXPECT_EQ(second.keepFrom, frame.size());
}

TEST(Dunok04Frames, ResponseEscapedAndCutToItsLastCharacters) {
    std::wstring text;
    DUNOK04_AppendResponse(text, Bytes("OK\r\n"), 4);
    // Four bytes become six characters, because CR and LF are stored as a backslash and a letter.
    EXPECT_EQ(text, L"OK\\r\\n");
    // 95 characters put the text close to the limit, so the following appends step over it: 98,
    // then 100, which is cut to 99.
    std::wstring full(95, L'a');
    DUNOK04_AppendResponse(full, Bytes("bcd"), 3);
    EXPECT_EQ(full.size(), 98u) << "below 100 nothing is cut";
    DUNOK04_AppendResponse(full, Bytes("ef"), 2);
    EXPECT_EQ(full.size(), 99u);
    // At 100 characters one 'a' is dropped from the front, so 94 of them remain and 'b' now stands
    // at index 94. The newest text is the part that is kept.
    EXPECT_EQ(full.substr(94), L"bcdef");
    DUNOK04_AppendResponse(full, Bytes("\t"), 1);
    // The tab counts as the two characters it is stored as: 99 + 2 = 101, and two are dropped from
    // the front.
    EXPECT_EQ(full.size(), 99u);
    EXPECT_EQ(full.substr(94), L"def\\t");
}

// ---- Against the simulated device ------------------------------------------------------------

class Dunok04Test : public hashtest::StreamTest {
protected:
    Dunok04Test() : StreamTest("DUNOK04", DUNOK04_Create) {}
    // Waits until the reader's record of signal i holds the value.
    bool WaitValue(int index, double value) {
        // Looks up to 300 times with 10 ms between, about three seconds. The comparison is exact,
        // so tests should wait for values with an exact binary form, such as 0.125 or -7.
        for (int i = 0; i < 300; ++i) {
            if (DRV_PeekValue(&Param(index)) == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitFor(const std::function<bool()>& done) {
        // The condition is evaluated once more after the loop, so one that came true during the
        // last sleep still counts. It may run many times and must not change anything.
        for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
    std::wstring Command() const { return DUNOK04_CommandText(dev); }
};

TEST_F(Dunok04Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, DUNOK04_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 5);
    // Action 0 belongs to the typed command, action 1 clears the response, and actions 2 to 11 are
    // the ten buttons: row r of the table is action 2 + r.
    EXPECT_EQ(dev->actionCount, 12);
    EXPECT_STREQ(dev->actions[1].label, L"Clear response");
    EXPECT_STREQ(dev->actions[11].label, L"Send button");
    EXPECT_STREQ(dev->actions[11].suf, L" 10");
    EXPECT_EQ(dev->selfTimed, 1u);
    const CommLink& l = dev->link;
    EXPECT_EQ(l.baud, 57600u);
    EXPECT_EQ(l.timeout, 2500u);
    EXPECT_EQ(l.terminator, 13u);
    EXPECT_EQ(l.inQueue, 19500u);
    EXPECT_EQ(l.port, 10001u);
    EXPECT_NE(l.kinds & COMK_TCP, 0u);
    // The flag words are compared whole, so a changed bit in one of these parameters fails here
    // even if no other test uses it.
    const struct {
        int index;
        uint32_t flags;
    } flags[] = {{0, 0x600003}, {1, 0x600003}, {2, 0x3},        {3, 0x3003},  {9, 0x83},     {11, 0x3},
                 {12, 0x4003},  {14, 0x400110}, {18, 0x400510}, {19, 0x100001}, {20, 0x1}, {23, DPF_INTERNAL}};
    for (const auto& f : flags) EXPECT_EQ(Param(f.index).flags, f.flags) << f.index;
    for (int empty : {4, 5, 6, 7, 8, 10, 13, 21, 22}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_STREQ(Param(18).suf, L" M");
    // Room for 80 characters of two bytes, the closing zero included. A longer typed command makes
    // the buffer grow.
    EXPECT_EQ(Param(DUNOK04_COMMAND).val.blob.len, 160u);
    EXPECT_EQ(Param(DUNOK04_BUTTONS).val.blob.len, 3200u);
    EXPECT_STREQ(Param(DUNOK04_BUTTONS).guid, L"C2;;1|Button name;64;1;%s|Command (C-string);256;1;%s");
    std::wstring name, command;
    ASSERT_TRUE(DUNOK04_ButtonRow(dev, 4, &name, &command));
    EXPECT_EQ(name, L"Info");
    EXPECT_EQ(command, L"#DTr\\n#SNr\\n") << "escapes are decoded only when sent";
    // Rows count from 0. Row 9 exists but is empty, which is success with empty texts; row 10 is
    // beyond the table and gives false.
    ASSERT_TRUE(DUNOK04_ButtonRow(dev, 9, &name, &command));
    EXPECT_EQ(name, L"");
    EXPECT_FALSE(DUNOK04_ButtonRow(dev, 10, &name, &command));
    DeviceInfo info{};
    ASSERT_EQ(DUNOK04_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.version, L"2.1");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_EQ(DUNOK04_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DUNOK04_GetSignal(nullptr, 0, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Three requests answered with 1: reading a setting, writing a number without a value, and an
    // action one past the last, since the valid ones are 0 to 11.
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_MULTIPLIER), 1);
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK04_OFFSET, nullptr), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 12), 1);
    // Validation: the unit (seven characters) and the decimals of the five signals.
    dev->params[DUNOK04_DECIMALS].val.u = 17;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    for (int i = 14; i <= 18; ++i) {
        EXPECT_STREQ(Param(i).unit, L"mV");
        EXPECT_EQ(DPF_GETDECIMALS(Param(i).flags), 1u);
    }
    // M-function is stored, not sent.
    ParamValue v{};
    v.u = 3;
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK04_MFUNCTION, &v), 0);
    EXPECT_EQ(Param(DUNOK04_MFUNCTION).val.u, 3u);
    EXPECT_GT(Param(DUNOK04_MFUNCTION).time, 0);
}

TEST_F(Dunok04Test, IdentifiesByOneCompleteFrame) {
    ASSERT_EQ(DUNOK04_Open(dev), 0);
    wchar_t model[64], serial[64];
    // Null may be passed for the texts the caller does not want, here the second model and the
    // firmware.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(model, L"DUNOK04");
    EXPECT_STREQ(serial, L"n/a");
    // Every frame with a '#' inside: none is whole before the next '#'.
    sim->Set("hash_inside", 1e9);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // A failed identification also empties the identification list, so the result of the earlier
    // success is gone.
    EXPECT_EQ(dev->id[0], 0);
    sim->Set("hash_inside", 0);
    sim->Set("streaming", 0);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DUNOK04_Close(dev), 0);
    // The stream is still off, so the initiation opens the device, cannot identify it and ends
    // with this error.
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

TEST_F(Dunok04Test, StreamFillsTheSignalsByFormatWithTheirStatuses) {
    sim->Set("x1", 5);
    sim->Set("x2", 3);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // M = 8 can only come from a frame with both 5 and 3 in it, so after this wait A needs no wait
    // of its own.
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_M, 8));
    EXPECT_EQ(DRV_PeekValue(&Param(DUNOK04_SIGNAL_A)), 5);
    // The frames carry two values, so C and D have status 2, nothing measured, while M is valid
    // because A and B are.
    const uint32_t uStatuses[] = {0, 0, 2, 2, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_SIGNAL_A + i), static_cast<int>(uStatuses[i])) << i;
    // Four 16-bit words, negative ones too, and A - B.
    sim->Set("format", 5);  // 'W'
    // The settings reach the device one by one while it streams, so some frames may mix old and
    // new values. x2 stays 3.
    sim->Set("x1", -4);
    sim->Set("x3", 7);
    sim->Set("x4", -9);
    ParamValue v{};
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK04_MFUNCTION, &v), 0);
    // x4 was set last, so D = -9 shows that the other settings are in effect as well; M then
    // becomes -4 - 3 = -7.
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_D, -9));
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_M, -7));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_SIGNAL_A + i), 0) << i;
    // One double: only A is measured.
    sim->Set("format", 3);  // 'P'
    sim->Set("x1", 0.125);
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_A, 0.125));
    // The status of B is waited for apart from the value of A, as the two need not change at the
    // same instant.
    ASSERT_TRUE(WaitFor([&] { return dev->ops.OpRead(dev, DUNOK04_SIGNAL_B) == 2; }));
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_SIGNAL_A), 0);
    // The queue's points of one signal follow each other by the device's field.
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(DUNOK04_FREQUENCY)) > 20; }));
    // Below any possible time, so the first point passes. After it each time must be strictly
    // greater, across block borders too; two equal times would fail.
    double previous = -1;
    for (DataBlock& b : Blocks(DUNOK04_SIGNAL_A)) {
        for (uint32_t i = 0; i < b.count; ++i) {
            EXPECT_GT(b.times[i], previous);
            previous = b.times[i];
        }
        // The blocks taken from the queue belong to the test, which has to free them.
        DEV_FreeDataBlock(&b);
    }
    EXPECT_TRUE(Blocks(DUNOK04_SIGNAL_M).empty()) << "M is off unless chosen";
    double value = 0;
    DataQueue* fifo = nullptr;
    // The third argument chooses the signal: 1 is B, which has status 2 because 'P' carries one
    // value. With 7, beyond the five signals, the next call gets the value of A.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, &fifo), 2);
    EXPECT_EQ(fifo, dev->params[DUNOK04_SIGNAL_B].queue);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 7, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 0.125);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u) << "a stop is no failure";
}

TEST_F(Dunok04Test, ButtonsAndTypedCommandsAndTheirAnswers) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Button 5 sends two lines after decoding its escapes.
    EXPECT_EQ(dev->ops.OpAction(dev, 2 + 4), 0);
    ASSERT_TRUE(sim->WaitForCommands(2));
    EXPECT_EQ(sim->Text("last_command"), "#SNr");
    // The answer arrives between frames and is collected by the reader, so it appears some time
    // after the command. It is stored with its CR already escaped.
    ASSERT_TRUE(WaitFor([&] { return DUNOK04_Response(dev).find(L"OK\\r") != std::wstring::npos; }));
    // A long typed command grows the buffer; "\x41" is sent as 'A'.
    std::wstring text = L"#XYw";
    // Together 4 + 90 + 4 + 2 = 100 characters, which with the closing zero need 202 bytes.
    text += std::wstring(90, L'7');
    text += L"\\x41\\n";
    EXPECT_EQ(DUNOK04_SetCommandText(dev, text.c_str()), 0);
    EXPECT_EQ(Param(DUNOK04_COMMAND).val.blob.len, 2 * (text.size() + 1)) << "grown from 160 bytes";
    // The command is stored as it was typed; the escapes are decoded only on the way to the
    // device.
    EXPECT_EQ(Command(), text);
    // Writing this parameter without a value sends the text it already holds, unlike the offset,
    // where a null value is refused.
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK04_COMMAND, nullptr), 0);
    ASSERT_TRUE(sim->WaitForCommands(3));
    EXPECT_EQ(sim->Text("last_command"), "#XYw" + std::string(90, '7') + "A");
    EXPECT_EQ(Param(DUNOK04_COMMAND).status, 0u);
    EXPECT_GT(Param(DUNOK04_COMMAND).time, 0);
    // Clear, then an empty button row sends nothing.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(DUNOK04_Response(dev), L"");
    EXPECT_EQ(dev->ops.OpAction(dev, 2 + 9), 0);
    // Null counts as an empty text. The typed command sent after it succeeds without sending
    // anything.
    EXPECT_EQ(DUNOK04_SetCommandText(dev, nullptr), 0);
    EXPECT_EQ(Command(), L"");
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    // Autozero is button 1.
    EXPECT_EQ(dev->ops.OpAutozero(dev), 0);
    ASSERT_TRUE(sim->WaitForCommands(4));
    EXPECT_EQ(sim->Text("last_command"), "#ZRw");
    // Two lines from button 5, one typed command and one autozero. The empty row and the empty
    // command added none.
    EXPECT_EQ(sim->Get("commands"), 4);
}

TEST_F(Dunok04Test, StreamsAndTakesCommandsOverTcp) {
    ASSERT_TRUE(sim->ServeTcp());
    // The link must be switched to TCP before the initiation opens it, and the port is known only
    // once the simulator is serving.
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = sim->tcpPort();
    sim->Set("format", 9);  // 'D': two doubles
    sim->Set("x1", -1.25);
    sim->Set("x2", 4);
    // These frames end in LF instead of CR, which must end a frame just as well.
    sim->Set("end_lf", 1);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_B, 4));
    EXPECT_EQ(DRV_PeekValue(&Param(DUNOK04_SIGNAL_A)), -1.25);
    // The sum of both doubles, -1.25 + 4.
    ASSERT_TRUE(WaitValue(DUNOK04_SIGNAL_M, 2.75));
    EXPECT_EQ(dev->ops.OpAction(dev, 2 + 3), 0);
    ASSERT_TRUE(sim->WaitForCommands(1));
    EXPECT_EQ(sim->Text("last_command"), "#STr");
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
}

TEST_F(Dunok04Test, SilenceEndsTheReaderAndMarksTheDevice) {
    const drvtest::TimeScale fast(0.01);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    sim->Set("streaming", 0);
    // The stream stops after a good start. The reader notices this by itself: no read or write is
    // made here, and the link's error count alone shows the failure.
    ASSERT_TRUE(WaitFor([&] { return COM_GetErrors(&dev->link) >= 10000u; }));
    // The reads return the status the reader left behind, so a caller sees the timeout on all five
    // signals and not the last good value as if it were fresh.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_SIGNAL_A + i), ERROR_TIMEOUT) << i;
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK04_FREQUENCY), ERROR_TIMEOUT);
}

}  // namespace
