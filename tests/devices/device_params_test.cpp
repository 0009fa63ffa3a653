// Parameter and action records: constructors, limits, comparisons, presets,
// copies, units and lookups, on the test driver's table.
#include "devices/device_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <thread>

#include "devices/device_context.h"
#include "platform/core/winerror.h"
#include "testdrivers/test_driver.h"

namespace {

using tdrv::Param;

// Sets the low four bytes of a cleared value. The clamp test compares eight bytes, so the other
// four must not hold leftovers.
ParamValue Scalar(uint32_t u) {
    ParamValue v{};
    v.u = u;
    return v;
}

// Makes a heap copy that the caller must release with std::free. The length is in bytes and
// includes the terminator: "abc" takes 16 with a four-byte wchar_t.
ParamValue Text(const wchar_t* text) {
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
    v.blob.data = std::malloc(v.blob.len);
    std::memcpy(v.blob.data, text, v.blob.len);
    return v;
}

// Reads up to the terminator and ignores the length, so it suits only terminated texts. A value
// without a buffer gives an empty string.
std::wstring TextOf(const ParamValue& v) {
    return v.blob.data ? std::wstring(static_cast<const wchar_t*>(v.blob.data)) : std::wstring();
}

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tdrv::Reset();
        dev = DEV_Create(tdrv::CreateDetector);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        // The hooks belong to the process and not to the device, so they would otherwise stay
        // installed for the next test.
        DEV_SetUnitHooks(nullptr);
        DEV_Free(dev);
    }
    // Gives the live record, so writing through it changes the device. Copying it into a local
    // ParamRecord is shallow: the copy of a text or block points at the device's own buffer and
    // must not free it.
    ParamRecord& P(Param p) { return dev->params[p]; }

    DeviceContext* dev = nullptr;
};

TEST(ParamConstructors, CutTextsToTheirFieldsAndClearTheRecord) {
    ParamRecord rec;
    std::memset(static_cast<void*>(&rec), 0xAB, sizeof(rec));  // garbage the constructor must clear
    const std::wstring longName(70, L'n');
    const std::wstring longUnit(12, L'u');
    // Label and quantity hold 63 characters plus the terminator, suffix and unit 7 plus the
    // terminator. So 70 characters are cut to 63, and the unit's 12 to 7.
    ASSERT_EQ(DEV_InitParamSuffix(&rec, longName.c_str(), L"suffix-too-long", longName.c_str(), longUnit.c_str(),
                                  DPF_RECORDED, DVT_DOUBLE),
              0);
    EXPECT_EQ(std::wstring(rec.label), longName.substr(0, 63));
    EXPECT_EQ(std::wstring(rec.quant), longName.substr(0, 63));
    EXPECT_EQ(std::wstring(rec.suf), L"suffix-");
    EXPECT_EQ(std::wstring(rec.unit), L"uuuuuuu");
    EXPECT_EQ(rec.flags, DPF_RECORDED);
    EXPECT_EQ(rec.type, static_cast<uint32_t>(DVT_DOUBLE));
    EXPECT_EQ(rec.guid, nullptr);
    EXPECT_EQ(rec.queue, nullptr);
    EXPECT_EQ(rec.val.u64, 0u);
    EXPECT_EQ(rec.formerIndex, 0);

    // Null texts are accepted and become empty ones; only a null record is refused.
    ASSERT_EQ(DEV_InitParam(&rec, nullptr, nullptr, nullptr, 0, DVT_INT), 0);
    EXPECT_STREQ(rec.label, L"");
    EXPECT_STREQ(rec.suf, L"");
    EXPECT_EQ(DEV_InitParam(nullptr, L"x", L"", L"", 0, 0), ERROR_INVALID_HANDLE);

    ActionRecord act;
    std::memset(&act, 0xAB, sizeof(act));
    ASSERT_EQ(DEV_InitActionSuffix(&act, longName.c_str(), nullptr, DAF_READALL), 0);
    EXPECT_EQ(std::wstring(act.label), longName.substr(0, 63));
    EXPECT_STREQ(act.suf, L"");
    EXPECT_EQ(act.flags, DAF_READALL);
    ASSERT_EQ(DEV_InitAction(&act, nullptr, 0), 0);
    EXPECT_STREQ(act.label, L"");
    EXPECT_EQ(DEV_InitAction(nullptr, L"x", 0), ERROR_INVALID_HANDLE);
}

TEST_F(ParamsTest, DriverTableIsAsBuilt) {
    EXPECT_EQ(dev->paramCount, tdrv::kParamCount);
    EXPECT_EQ(dev->actionCount, 2);
    EXPECT_STREQ(dev->actions[1].label, L"Purge");
    EXPECT_STREQ(dev->actions[1].suf, L" B");
    // The number of decimals is packed into the flags.
    EXPECT_EQ(DPF_GETDECIMALS(P(tdrv::kDouble).flags), 2u);
}

// One row of the clamp table: the value put into a copy of the record, the expected return value
// and the expected bytes afterwards.
struct ClampCase {
    const char* what;
    Param param;
    ParamValue value;
    int result;
    ParamValue expected;
};

ParamValue D(double d) {
    ParamValue v{};
    v.d = d;
    return v;
}
// Fills only the four bytes of a 32-bit value, so -10 made here differs in its upper bytes from
// -10 made by I64.
ParamValue I(int32_t i) {
    ParamValue v{};
    v.i = i;
    return v;
}
ParamValue I64(int64_t i) {
    ParamValue v{};
    v.i64 = i;
    return v;
}

TEST_F(ParamsTest, ClampBringsValuesIntoTheirLimits) {
    // A result of 0 mostly means that the value was changed, but a range whose lower end alone is
    // raised still answers 1. Uint accepts 0 although its minimum is 5. Compared as signed,
    // 0xFFFFFFFF would be -1 and end at 5 instead of 50. A range in the wrong order is not
    // swapped: 50 to 20 becomes 50 to 50.
    const ClampCase cases[] = {
        {"list above its count goes to the count", tdrv::kList, Scalar(7), 0, Scalar(3)},
        {"list inside stays", tdrv::kList, Scalar(2), 1, Scalar(2)},
        {"list at its count stays", tdrv::kList, Scalar(3), 1, Scalar(3)},
        {"int below min", tdrv::kInt, I(-11), 0, I(-10)},
        {"int above max", tdrv::kInt, I(11), 0, I(10)},
        {"int inside", tdrv::kInt, I(-3), 1, I(-3)},
        {"uint zero allowed outside", tdrv::kUint, Scalar(0), 1, Scalar(0)},
        {"uint below min", tdrv::kUint, Scalar(4), 0, Scalar(5)},
        {"uint above max, compared unsigned", tdrv::kUint, Scalar(0xFFFFFFFF), 0, Scalar(50)},
        {"double below", tdrv::kDouble, D(0.1), 0, D(0.5)},
        {"double above", tdrv::kDouble, D(9.0), 0, D(2.5)},
        {"double inside", tdrv::kDouble, D(1.25), 1, D(1.25)},
        {"int64 above", tdrv::kInt64, I64(2000000000000LL), 0, I64(1000000000000LL)},
        {"int64 below", tdrv::kInt64, I64(-2000000000000LL), 0, I64(-1000000000000LL)},
        {"hex never changes", tdrv::kHex, Scalar(0xFFFFFFFF), 1, Scalar(0xFFFFFFFF)},
        {"range inside", tdrv::kRange, Scalar(DPK_RANGE_MAKE(10, 20)), 1, Scalar(DPK_RANGE_MAKE(10, 20))},
        {"range from alone corrected", tdrv::kRange, Scalar(DPK_RANGE_MAKE(0, 20)), 1, Scalar(DPK_RANGE_MAKE(1, 20))},
        {"range to corrected", tdrv::kRange, Scalar(DPK_RANGE_MAKE(10, 300)), 0, Scalar(DPK_RANGE_MAKE(10, 200))},
        {"range order corrected", tdrv::kRange, Scalar(DPK_RANGE_MAKE(50, 20)), 0, Scalar(DPK_RANGE_MAKE(50, 50))},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so one case cannot change the device for the next.
        ParamRecord rec = P(c.param);
        rec.val = c.value;
        EXPECT_EQ(DEV_ClampParam(&rec), c.result);
        // A bitwise comparison over all eight bytes, which also catches a clamp that writes beyond
        // a four-byte value.
        EXPECT_EQ(std::memcmp(rec.val.bytes, c.expected.bytes, 8), 0);
    }
}

TEST_F(ParamsTest, ClampEdgeCases) {
    ParamRecord rec;
    // A range without limits: only the order is corrected.
    DEV_InitParam(&rec, L"r", L"", L"", DPF_ADJUSTABLE, DVT_UINT);
    // Makes the 32-bit number count as a packed pair of lower and upper end.
    rec.guit = DPK_RANGE;
    rec.val.u = DPK_RANGE_MAKE(10, 5);
    EXPECT_EQ(DEV_ClampParam(&rec), 0);
    EXPECT_EQ(rec.val.u, DPK_RANGE_MAKE(10, 10));

    // A list whose maximum offers fewer texts than it has.
    rec = P(tdrv::kList);
    rec.flags |= DPF_HASMAX;
    // The list has 3 as its highest choice, so the smaller maximum of 1 wins and 2 becomes 1.
    rec.max.u = 1;
    rec.val.u = 2;
    EXPECT_EQ(DEV_ClampParam(&rec), 0);
    EXPECT_EQ(rec.val.u, 1u);

    // NaN stays; blocks and texts are never touched.
    rec = P(tdrv::kDouble);
    // A NaN compares false with both limits, so neither one replaces it.
    rec.val.d = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(DEV_ClampParam(&rec), 1);
    EXPECT_TRUE(std::isnan(rec.val.d));
    EXPECT_EQ(DEV_ClampParam(&P(tdrv::kText)), 1);
    EXPECT_EQ(TextOf(P(tdrv::kText).val), L"abc");

    // Bool is clamped as a signed value.
    DEV_InitParam(&rec, L"b", L"", L"", DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX, DVT_BOOL);
    // The minimum is the 0 left by the constructor. As a signed value -1 lies below it and becomes
    // 0; read as unsigned it would be clamped to 1.
    rec.max.u = 1;
    rec.val.i = -1;
    EXPECT_EQ(DEV_ClampParam(&rec), 0);
    EXPECT_EQ(rec.val.i, 0);
}

TEST_F(ParamsTest, ValueEquality) {
    // 1e-17 is far below the spacing of doubles near 1.0, so the sum is exactly 1.0. The 1e-9
    // below survives the addition and makes a different value.
    ParamValue v = D(1.0 + 1e-17);
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kDouble), &v), 1);
    v = D(1.0 + 1e-9);
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kDouble), &v), 0);

    // Types of four bytes compare only their four bytes.
    v = Scalar(10);
    // Byte 5 lies outside a 32-bit value and must not count. In the 64-bit case below the same
    // byte is part of the number.
    v.bytes[5] = 0x77;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kUint), &v), 1);
    v = I64(0);
    v.bytes[5] = 1;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kInt64), &v), 0);

    // The buffers are different, so equality here comes from the characters and not from the
    // address.
    ParamValue t = Text(L"abc");
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kText), &t), 1);
    std::free(t.blob.data);
    t = Text(L"abd");
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kText), &t), 0);
    std::free(t.blob.data);

    // Two empty texts are equal, and so are two empty blocks.
    ParamRecord rec = P(tdrv::kText);
    // Clears only the local copy; the device's record still holds its buffer and frees it later.
    rec.val = ParamValue{};
    ParamValue empty{};
    EXPECT_EQ(DEV_ParamValueEquals(&rec, &empty), 1);
    rec.type = DVT_BLOB;
    EXPECT_EQ(DEV_ParamValueEquals(&rec, &empty), 1);

    ParamValue b{};
    unsigned char bytes[4] = {1, 2, 3, 4};
    b.blob.len = 4;
    b.blob.data = bytes;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kBlob), &b), 1);
    bytes[3] = 5;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kBlob), &b), 0);
    // The first three bytes still agree with the stored block, so it is the length alone that
    // makes the two differ.
    b.blob.len = 3;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kBlob), &b), 0);

    EXPECT_EQ(DEV_ParamValueEquals(nullptr, &b), 0);
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kBlob), nullptr), 0);
}

TEST_F(ParamsTest, TextComparisonStopsAtTheBufferLength) {
    // An unterminated text must not be read past its length.
    auto* raw = static_cast<wchar_t*>(std::malloc(3 * sizeof(wchar_t)));
    raw[0] = L'a';
    raw[1] = L'b';
    raw[2] = L'c';
    ParamValue v{};
    // Three characters and no terminator. The text still equals the stored "abc", while reading a
    // fourth character would leave the heap block.
    v.blob.len = 3 * sizeof(wchar_t);
    v.blob.data = raw;
    EXPECT_EQ(DEV_ParamValueEquals(&P(tdrv::kText), &v), 1);
    std::free(raw);
}

TEST_F(ParamsTest, PresetsOfScalarsAndTexts) {
    ParamRecord& d = P(tdrv::kDouble);
    d.val.d = 2.0;
    ASSERT_EQ(DEV_SavePreset(&d), 0);
    // Moves the value away from the preset, so that the restore below has something to bring back.
    d.val.d = 0.7;
    ParamValue v = D(2.0);
    EXPECT_EQ(DEV_PresetDiffers(&d, &v), 0);
    v.d = 2.5;
    EXPECT_EQ(DEV_PresetDiffers(&d, &v), 1);
    ASSERT_EQ(DEV_RestorePreset(&d), 0);
    EXPECT_EQ(d.val.d, 2.0);

    ParamRecord& t = P(tdrv::kText);
    ASSERT_EQ(DEV_SavePreset(&t), 0);
    ASSERT_NE(t.preset.blob.data, nullptr);
    EXPECT_NE(t.preset.blob.data, t.val.blob.data) << "the preset has a copy of its own";
    EXPECT_EQ(TextOf(t.preset), L"abc");
    // Saving twice replaces the earlier copy (the leak checker would see a lost one).
    ASSERT_EQ(DEV_SavePreset(&t), 0);
    // Changes the value in place. If the preset shared this buffer, it would change as well and
    // the restore could not bring "abc" back.
    static_cast<wchar_t*>(t.val.blob.data)[0] = L'x';
    void* buffer = t.val.blob.data;
    ASSERT_EQ(DEV_RestorePreset(&t), 0);
    EXPECT_EQ(t.val.blob.data, buffer) << "the value's buffer keeps its place";
    EXPECT_EQ(TextOf(t.val), L"abc");
    // Restoring a text uses the preset up: its copy is released and the record holds none.
    EXPECT_EQ(t.preset.blob.data, nullptr);
    EXPECT_EQ(t.preset.blob.len, 0u);

    // A preset of another length is dropped without touching the value.
    ParamValue other = Text(L"longer text");
    ASSERT_EQ(DEV_CopyValueToPreset(&t, &other), 0);
    EXPECT_EQ(TextOf(t.preset), L"longer text");
    // Eleven characters, as many as "longer text".
    ParamValue same = Text(L"zzzzzzzzzzz");
    ASSERT_EQ(DEV_CopyValueToPreset(&t, &same), 0);  // same length: copied into the preset's buffer
    EXPECT_EQ(TextOf(t.preset), L"zzzzzzzzzzz");
    EXPECT_EQ(DEV_PresetDiffers(&t, &same), 0);
    EXPECT_EQ(DEV_PresetDiffers(&t, &other), 1);
    // The answer is 0 even though the value keeps "abc", so the return value does not tell whether
    // a preset was applied.
    ASSERT_EQ(DEV_RestorePreset(&t), 0);
    EXPECT_EQ(TextOf(t.val), L"abc");
    EXPECT_EQ(t.preset.blob.data, nullptr);

    ParamValue out{};
    ASSERT_EQ(DEV_CopyValueToPreset(&t, &other), 0);
    // Unlike a restore, this leaves the preset in the record and gives the target a buffer of its
    // own, which the caller has to free.
    ASSERT_EQ(DEV_CopyPresetToValue(&t, &out), 0);
    EXPECT_EQ(TextOf(out), L"longer text");
    EXPECT_NE(out.blob.data, t.preset.blob.data);
    std::free(out.blob.data);
    std::free(other.blob.data);
    std::free(same.blob.data);
    // The preset copy left in the record is freed with the device.

    EXPECT_EQ(DEV_SavePreset(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_RestorePreset(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_CopyValueToPreset(&t, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_CopyPresetToValue(nullptr, &out), ERROR_INVALID_HANDLE);
}

TEST_F(ParamsTest, CopyParamDuplicatesBuffersAndKeepsTheTargetsOwnParts) {
    DeviceContext* other = DEV_Create(tdrv::CreateDetector);
    ASSERT_NE(other, nullptr);
    const wchar_t targetList[] = L"A\0B\0";
    // The choice list belongs to whoever set it. The copy must leave the target's pointer alone,
    // and this array stays in scope until the second device is freed.
    other->params[tdrv::kText].guid = targetList;
    P(tdrv::kText).guid = L"source\0";
    ASSERT_EQ(DEV_SavePreset(&P(tdrv::kText)), 0);
    // Changed after the preset was saved, so value "aXc" and preset "abc" differ and a mix-up of
    // the two copies would show.
    static_cast<wchar_t*>(P(tdrv::kText).val.blob.data)[1] = L'X';

    ParamRecord& t = other->params[tdrv::kText];
    ASSERT_EQ(DEV_CopyParam(&P(tdrv::kText), &t), 0);
    EXPECT_EQ(t.guid, targetList);
    EXPECT_EQ(TextOf(t.val), L"aXc");
    EXPECT_NE(t.val.blob.data, P(tdrv::kText).val.blob.data);
    EXPECT_EQ(TextOf(t.preset), L"abc");
    EXPECT_NE(t.preset.blob.data, P(tdrv::kText).preset.blob.data);

    // Internal buffers stay the driver's: only the bytes move.
    ParamRecord& ti = other->params[tdrv::kInternal];
    void* buffer = ti.val.blob.data;
    // Written straight into the driver's buffer, so the text and its terminator must fit there.
    std::wcscpy(static_cast<wchar_t*>(P(tdrv::kInternal).val.blob.data), L"new1234");
    // Marks the source so the check below can show that the target's status is not overwritten for
    // an internal buffer. A scalar, further down, does take the source's status.
    P(tdrv::kInternal).status = 99;
    ASSERT_EQ(DEV_CopyParam(&P(tdrv::kInternal), &ti), 0);
    EXPECT_EQ(ti.val.blob.data, buffer);
    EXPECT_EQ(TextOf(ti.val), L"new1234");
    EXPECT_EQ(ti.status, 0u);

    // Scalars copy whole records.
    P(tdrv::kDouble).val.d = 2.25;
    P(tdrv::kDouble).status = 5;
    ASSERT_EQ(DEV_CopyParam(&P(tdrv::kDouble), &other->params[tdrv::kDouble]), 0);
    EXPECT_EQ(other->params[tdrv::kDouble].val.d, 2.25);
    EXPECT_EQ(other->params[tdrv::kDouble].status, 5u);

    EXPECT_EQ(DEV_CopyParam(nullptr, &t), ERROR_INVALID_HANDLE);
    DEV_Free(other);
}

TEST_F(ParamsTest, ParamDiffers) {
    // A plain copy is enough for a scalar. Starting again from a before each change means that one
    // difference at a time is tested.
    ParamRecord a = P(tdrv::kInt);
    ParamRecord b = a;
    EXPECT_EQ(DEV_ParamDiffers(&a, &b), 0);
    b.val.i = 3;
    EXPECT_EQ(DEV_ParamDiffers(&a, &b), 1);
    b = a;
    b.label[0] = L'X';
    EXPECT_EQ(DEV_ParamDiffers(&a, &b), 1);
    b = a;
    b.flags ^= DPF_PROGRAM;
    EXPECT_EQ(DEV_ParamDiffers(&a, &b), 1);

    // Records that are not adjustable differ only in flags and type.
    ParamRecord r = P(tdrv::kReading);
    ParamRecord s = r;
    s.val.d = 99.0;
    s.label[0] = L'Z';
    EXPECT_EQ(DEV_ParamDiffers(&r, &s), 0);
    s.type = DVT_INT;
    EXPECT_EQ(DEV_ParamDiffers(&r, &s), 1);

    ParamValue t = Text(L"abd");
    ParamRecord x = P(tdrv::kText);
    // Replaces the pointer in the local copy only, so freeing t afterwards does not touch the
    // device's buffer.
    x.val = t;
    EXPECT_EQ(DEV_ParamDiffers(&P(tdrv::kText), &x), 1);
    std::free(t.blob.data);
}

TEST_F(ParamsTest, SetParamValueStoresStampsAndCopiesTexts) {
    // Preset to an error number, so the check below proves that storing a value clears the status.
    P(tdrv::kInt).status = 1460;
    ParamValue v = I(4);
    ASSERT_EQ(DEV_SetParamValue(dev, tdrv::kInt, &v), 0);
    EXPECT_EQ(P(tdrv::kInt).val.i, 4);
    EXPECT_EQ(P(tdrv::kInt).status, 0u);
    // Needs only a positive time, as the stamp depends on when the test runs.
    EXPECT_GT(P(tdrv::kInt).time, 0.0);

    ParamValue t = Text(L"hello");
    ASSERT_EQ(DEV_SetParamValue(dev, tdrv::kText, &t), 0);
    EXPECT_NE(P(tdrv::kText).val.blob.data, t.blob.data) << "the caller keeps its block";
    EXPECT_EQ(TextOf(P(tdrv::kText).val), L"hello");
    std::free(t.blob.data);

    // The parameter count is the first index past the table. A bad index gives
    // ERROR_INVALID_PARAMETER, a null device or value ERROR_INVALID_HANDLE.
    EXPECT_EQ(DEV_SetParamValue(dev, tdrv::kParamCount, &v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DEV_SetParamValue(dev, -1, &v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DEV_SetParamValue(nullptr, 0, &v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_SetParamValue(dev, 0, nullptr), ERROR_INVALID_HANDLE);
}

// The worker stores what the instrument reports while the control tick
// compares it with the table on its own thread; ThreadSanitizer (in CI)
// reports any half-written value.
TEST_F(ParamsTest, AValueStoredOnOneThreadIsComparedWholeOnAnother) {
    // Both flags are atomic because two threads use them: stored tells the test that the worker
    // has begun, stop ends its loop.
    std::atomic<bool> stop{false}, stored{false};
    // The worker alternates between two values, starting with -2.25. It captures the locals by
    // reference, so it must be joined before they go out of scope.
    std::thread worker([&] {
        for (int k = 0; !stop; ++k) {
            const ParamValue v = D(k % 2 ? 1.5 : -2.25);
            DEV_SetParamValue(dev, tdrv::kDouble, &v);
            stored = true;
        }
    });
    // A loaded machine may start the worker late: compare only once it writes.
    while (!stored) std::this_thread::yield();
    const ParamValue a = D(1.5), b = D(-2.25);
    // One round can add 0, 1 or 2, because the worker may store between the two comparisons. The
    // total depends on timing, so only its being above zero is checked.
    int matches = 0;
    for (int i = 0; i < 20000; ++i)
        matches += DEV_ParamValueEquals(&P(tdrv::kDouble), &a) + DEV_ParamValueEquals(&P(tdrv::kDouble), &b);
    stop = true;
    worker.join();
    EXPECT_GT(matches, 0);
    // With the worker joined, the value left behind has to be one of the two; a mixture of their
    // bytes would match neither.
    EXPECT_TRUE(DEV_ParamValueEquals(&P(tdrv::kDouble), &a) || DEV_ParamValueEquals(&P(tdrv::kDouble), &b));
}

TEST_F(ParamsTest, ValidateAsksTheDriverThenClamps) {
    // Above the maximum of 10, so the first pass corrects it and answers 0. The second pass finds
    // nothing to correct and answers 1.
    P(tdrv::kInt).val.i = 50;
    P(tdrv::kReading).min.d = 5.0;  // not adjustable: the whole-table pass leaves it alone
    P(tdrv::kReading).flags |= DPF_HASMIN;
    EXPECT_EQ(DEV_Validate(dev, -1), 0);
    EXPECT_EQ(P(tdrv::kInt).val.i, 10);
    EXPECT_EQ(P(tdrv::kReading).val.d, 0.0);
    EXPECT_EQ(tdrv::Counters().validate.load(), 1);

    EXPECT_EQ(DEV_Validate(dev, -1), 1);
    // The values are within their limits by now, so a 0 can only come from the driver.
    tdrv::Counters().validateAnswer = 0;
    EXPECT_EQ(DEV_Validate(dev, -1), 0) << "the driver's answer counts";
    tdrv::Counters().validateAnswer = 1;

    // One record, whatever its flags; an index beyond the table means all.
    EXPECT_EQ(DEV_Validate(dev, tdrv::kReading), 0);
    EXPECT_EQ(P(tdrv::kReading).val.d, 5.0);
    P(tdrv::kUint).val.u = 1;
    EXPECT_EQ(DEV_Validate(dev, 999), 0);
    EXPECT_EQ(P(tdrv::kUint).val.u, 5u);
    // Without a device there is nothing to correct, which counts as valid.
    EXPECT_EQ(DEV_Validate(nullptr, 0), 1);
}

// Unit services as start-up hands them in: "MPa" -> "bar" for pressure.
int FindQuantity(const wchar_t* q) { return wcscasecmp(q, L"pressure") == 0 ? 1 : -1; }
// Answers 0 for an unknown quantity or missing defaults. There is no upper check, so a quantity
// must be a valid position in the index array; FindQuantity yields only 1 or -1.
int DefaultUnit(int quantity, const DefaultUnits* d) { return quantity >= 0 && d ? d->index[quantity] : 0; }
// Sets the output to "no conversion" before it looks at the unit, so a refusal with 1168 cannot
// leave an older conversion standing. Only pressure in MPa with default unit 2 converts: factor 10
// turns 0.5 MPa into 5 bar.
int MakeConversion(int quantity, const wchar_t* unit, const DefaultUnits* d, UnitConversion* out) {
    if (!out) return 6;
    *out = UnitConversion{0, nullptr, 1.0, 0.0, 0};
    if (quantity != 1 || std::wcscmp(unit, L"MPa") != 0 || d->index[1] != 2) return 1168;
    *out = UnitConversion{1, L"bar", 10.0, 0.0, -1};
    return 0;
}

TEST_F(ParamsTest, UnitsComeFromTheInstalledServices) {
    // Without services nothing converts.
    EXPECT_EQ(DEV_ApplyUnits(dev, nullptr), 1);
    // Applying units still succeeds without services; the records just carry no valid conversion.
    EXPECT_EQ(P(tdrv::kDouble).conversion.valid, 0);
    EXPECT_EQ(DEV_GetDefaultUnit(1), 0);

    const DeviceUnitHooks hooks{FindQuantity, DefaultUnit, MakeConversion};
    DEV_SetUnitHooks(&hooks);
    // Position 1 is the quantity FindQuantity reports for pressure, and 2 is the unit
    // MakeConversion accepts for it.
    DefaultUnits units{{-1, 2, -1, -1, -1, -1, -1, -1}};
    ASSERT_EQ(DEV_SetDefaultUnits(&units), 1);
    EXPECT_EQ(DEV_SetDefaultUnits(nullptr), 0);
    EXPECT_EQ(DEV_GetDefaultUnit(1), 2);
    ASSERT_EQ(DEV_ApplyUnits(dev, nullptr), 1);
    EXPECT_EQ(P(tdrv::kDouble).conversion.valid, 1);
    EXPECT_STREQ(P(tdrv::kDouble).conversion.unit, L"bar");
    EXPECT_EQ(P(tdrv::kDouble).conversion.factor, 10.0);

    // A conversion the driver keeps, or one the record refuses.
    ParamRecord rec = P(tdrv::kDouble);
    rec.flags |= DPF_KEEPCONV;
    // A unit the services never produce, so finding it afterwards proves that it was kept.
    rec.conversion = UnitConversion{1, L"psi", 145.0, 0.0, 0};
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, nullptr), 1);
    EXPECT_STREQ(rec.conversion.unit, L"psi");
    // The keep flag has to go first, or the record would hold on to its psi conversion.
    rec.flags = (rec.flags & ~DPF_KEEPCONV) | DPF_NOUNITCONV;
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, nullptr), 1);
    EXPECT_EQ(rec.conversion.valid, 0);
    // Other defaults given by the caller win over the framework's copy.
    rec = P(tdrv::kDouble);
    // With -1 for pressure MakeConversion refuses, and the call still answers 1. The stored
    // defaults would have given bar.
    DefaultUnits none{{-1, -1, -1, -1, -1, -1, -1, -1}};
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, &none), 1);
    EXPECT_EQ(rec.conversion.valid, 0);
    EXPECT_EQ(DEV_ApplyParamUnit(nullptr, nullptr), 0);
    EXPECT_EQ(DEV_ApplyUnits(nullptr, nullptr), 0);

    // The defaults outlive the device and TearDown resets only the hooks, so the test puts "no
    // default" back itself.
    DEV_SetDefaultUnits(&none);
}

TEST_F(ParamsTest, Lookups) {
    EXPECT_STREQ(DEV_GetParamText(dev, tdrv::kDouble, DPT_NAME), L"Pressure");
    EXPECT_STREQ(DEV_GetParamText(dev, tdrv::kDouble, DPT_SUFFIX), L" A");
    EXPECT_STREQ(DEV_GetParamText(dev, tdrv::kDouble, DPT_QUANTITY), L"pressure");
    EXPECT_STREQ(DEV_GetParamText(dev, tdrv::kDouble, DPT_UNIT), L"MPa");
    // An unknown kind of text falls back to the name.
    EXPECT_STREQ(DEV_GetParamText(dev, tdrv::kDouble, 17), L"Pressure");
    EXPECT_EQ(DEV_GetParamText(dev, tdrv::kParamCount, 0), nullptr);
    EXPECT_EQ(DEV_GetParamText(dev, -1, 0), nullptr);
    EXPECT_EQ(DEV_GetParamText(nullptr, 0, 0), nullptr);

    EXPECT_EQ(DEV_CountParamsWithFlags(dev, DPF_SIGNAL), 2);
    // A parameter must have all the flags asked for, so adding a flag narrows the count from 2 to
    // 1.
    EXPECT_EQ(DEV_CountParamsWithFlags(dev, DPF_SIGNAL | DPF_SIGNALOFF), 1);
    // The last argument counts matches from 0: the pressure is match 0, the reading match 1, and
    // there is no match 2.
    EXPECT_EQ(DEV_FindParamWithFlags(dev, DPF_SIGNAL, 0), tdrv::kDouble);
    EXPECT_EQ(DEV_FindParamWithFlags(dev, DPF_SIGNAL, 1), tdrv::kReading);
    EXPECT_EQ(DEV_FindParamWithFlags(dev, DPF_SIGNAL, 2), -1);

    P(tdrv::kInt).group = 7;
    P(tdrv::kInt64).group = 7;
    // The search starts at the given index and includes it. From just after kInt it still finds
    // kInt64; from just after kInt64 nothing is left. The flags must match as well.
    EXPECT_EQ(DEV_HasGroupMember(dev, 0, 7, DPF_ADJUSTABLE), 1);
    EXPECT_EQ(DEV_HasGroupMember(dev, tdrv::kInt + 1, 7, DPF_ADJUSTABLE), 1);
    EXPECT_EQ(DEV_HasGroupMember(dev, tdrv::kInt64 + 1, 7, DPF_ADJUSTABLE), 0);
    EXPECT_EQ(DEV_HasGroupMember(dev, 0, 7, DPF_SIGNAL), 0);
}

}  // namespace

namespace {

TEST_F(ParamsTest, DriverReadAndWriteFollowTheContract) {
    ParamValue v = D(2.0);
    EXPECT_EQ(dev->ops.OpWrite(dev, tdrv::kDouble, &v), 0);
    EXPECT_EQ(P(tdrv::kDouble).val.d, 2.0);
    // Above the maximum of 2.5. The driver refuses such a value with 2 and does not clamp it.
    v = D(3.0);
    EXPECT_EQ(dev->ops.OpWrite(dev, tdrv::kDouble, &v), 2) << "out of range";
    EXPECT_EQ(P(tdrv::kDouble).val.d, 2.0) << "kept only on success";
    v = Scalar(1);
    EXPECT_EQ(dev->ops.OpWrite(dev, tdrv::kUint64, &v), 87) << "read-only";
    EXPECT_EQ(dev->ops.OpWrite(dev, tdrv::kParamCount, &v), 1) << "no such parameter";
    ParamValue t = Text(L"new note");
    EXPECT_EQ(dev->ops.OpWrite(dev, tdrv::kText, &t), 0);
    EXPECT_EQ(TextOf(P(tdrv::kText).val), L"new note");
    std::free(t.blob.data);
    // Only the two accepted writes count, the number 2.0 and the text; the three refused ones do
    // not.
    EXPECT_EQ(DEV_DriverState<tdrv::State>(dev)->written, 2);

    EXPECT_EQ(dev->ops.OpRead(dev, tdrv::kReading), 0);
    EXPECT_EQ(P(tdrv::kReading).val.d, 1.5);
    // The driver supplies a fixed time, so unlike a stored value this stamp can be checked
    // exactly.
    EXPECT_EQ(P(tdrv::kReading).time, 1000.0);
    EXPECT_EQ(P(tdrv::kReading).status, 0u);
}

}  // namespace

// The device framework takes the unit services as hooks at start-up.
namespace {

// Runs the same path as the fixture's unit test, but with the real unit services in place of the
// small substitutes, and on a single record without a device.
TEST(DeviceParamUnits, ParametersConvertThroughTheUnitServices) {
    const DeviceUnitHooks hooks{UNIT_FindQuantity, UNIT_GetDefaultUnit, UNIT_MakeDefaultConversion};
    ASSERT_EQ(DEV_SetUnitHooks(&hooks), 1);
    DefaultUnits d{{-1, -1, -1, -1, -1, -1, -1, -1}};
    d.index[UNITQ_PRESSURE] = 1;  // bar
    ParamRecord rec;
    ASSERT_EQ(DEV_InitParam(&rec, L"Pressure", L"Pressure", L"MPa", DPF_RECORDED, DVT_DOUBLE), 0);
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, &d), 1);
    EXPECT_EQ(rec.conversion.valid, 1);
    EXPECT_STREQ(rec.conversion.unit, L"bar");
    EXPECT_DOUBLE_EQ(rec.conversion.factor, 10.0);
    EXPECT_EQ(rec.conversion.shift, -1);
    // The record still holds the bar conversion, so this also shows that applying units removes an
    // old one when no default is chosen.
    d.index[UNITQ_PRESSURE] = -1;
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, &d), 1);
    EXPECT_EQ(rec.conversion.valid, 0);
    // This test has no fixture to clean up after it, so it removes the hooks itself.
    DEV_SetUnitHooks(nullptr);
}

}  // namespace
