/*
 * Checks how device signals are set up, named, numbered and counted, and how their data travels
 * through queues and on to system devices. The tests build detector devices, alter their records
 * directly and pass them on in a plain device list. A signal is known across that list by a key
 * made of device position and signal index, which the tap functions use to offer signals and to
 * feed data. Queued blocks pass their arrays to whoever pops them, unless a block is marked as
 * kept. The tap callbacks record into one global log that the fixture resets before each test.
 */
#include "devices/signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/core/winerror.h"
#include "testdrivers/test_driver.h"

namespace {

struct DeviceFree {
    void operator()(DeviceContext* d) const { DEV_Free(d); }
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceFree>;

DevicePtr Detector() {
    DevicePtr d(DEV_Create(tdrv::CreateDetector));
    // EXPECT is used because ASSERT needs a function returning void; after a failure the caller
    // still receives the null pointer.
    EXPECT_NE(d, nullptr);
    return d;
}

// A list over devices the test owns; the list itself owns nothing here.
struct TestList {
    std::vector<DeviceContext*> items;
    DeviceList list{};
    DeviceList* get() {
        // Count and pointer are taken afresh on each call, so call get() again after changing
        // items: growing the vector may move its storage and leave the list pointing at the old
        // one.
        list.count = static_cast<int32_t>(items.size());
        list.items = items.empty() ? nullptr : items.data();
        return &list;
    }
};

// ---- Signals of one device --------------------------------------------------------

TEST(Signals, BuiltFromTheSignalParameters) {
    DevicePtr d = Detector();
    ASSERT_EQ(d->signalCount, 2);
    const SignalRecord& a = d->signals[0];
    EXPECT_STREQ(a.name, L"Pressure A");
    EXPECT_EQ(a.pidx, tdrv::kDouble);
    EXPECT_EQ(a.disabled, 0u);
    EXPECT_EQ(a.hidden, 0u);
    EXPECT_EQ(a.my, 1.0);
    const SignalRecord& b = d->signals[1];
    EXPECT_STREQ(b.name, L"Absorbance");
    EXPECT_EQ(b.disabled, 1u);
    EXPECT_EQ(b.hidden, 1u);
    EXPECT_EQ(b.flag3, 1u);
    uint32_t total = 0;
    // The return value counts enabled signals, here 1, while total also includes the disabled one.
    EXPECT_EQ(DEV_CountActiveSignals(d.get(), &total), 1);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(DEV_CountActiveSignals(nullptr, &total), 0);
    EXPECT_EQ(total, 0u);
}

TEST(Signals, ReflagDisablesSignalsWithoutASignalParameter) {
    DevicePtr d = Detector();
    d->params[tdrv::kDouble].flags &= ~DPF_SIGNAL;
    // The second signal starts out disabled, so it is switched on first; otherwise the check below
    // would pass without the reflagging doing anything.
    d->signals[1].pidx = 500;
    d->signals[1].disabled = 0;
    EXPECT_EQ(DEV_ReflagSignals(d.get()), 1);
    EXPECT_EQ(d->signals[0].disabled, 1u);
    EXPECT_EQ(d->signals[1].disabled, 1u);
    EXPECT_EQ(DEV_ReflagSignals(nullptr), 0);
}

TEST(Signals, LabelIsCutTo63Characters) {
    DevicePtr d = Detector();
    const std::wstring longLabel(80, L'x');
    EXPECT_EQ(DEV_SetSignalLabel(d.get(), 1, longLabel.c_str()), 1);
    EXPECT_EQ(std::wcslen(d->signals[1].label), 63u);
    // The detector has two signals, so index 2 is the first one out of range.
    EXPECT_EQ(DEV_SetSignalLabel(d.get(), 2, L"x"), 0);
    EXPECT_EQ(DEV_SetSignalLabel(d.get(), -1, L"x"), 0);
    EXPECT_EQ(DEV_SetSignalLabel(d.get(), 0, nullptr), 0);
    EXPECT_EQ(DEV_SetSignalLabel(nullptr, 0, L"x"), 0);
}

// Stands in for a device's placeholder callback. Answering 0 means that the placeholder has no
// text. wcsncpy writes no terminator when size is 5 or less, so the caller has to end the text
// itself.
int WriteFive(DeviceContext*, int, int placeholder, wchar_t* buffer, int size) {
    if (placeholder == 1) return 0;
    std::wcsncpy(buffer, L"12345", size_t(size));
    return 1;
}

TEST(Signals, ExpandSignalNameStaysWithinTheBuffer) {
    DevicePtr d = Detector();
    const wchar_t* const keys[] = {L"{wl}", nullptr};
    wchar_t out[16];
    // Of 9 characters, "Abs " takes 4 and the terminator 1, which leaves 4 for the replacement.
    ASSERT_EQ(DEV_ExpandSignalName(d.get(), 0, L"Abs {wl}", keys, WriteFive, out, 9), 1);
    EXPECT_STREQ(out, L"Abs 1234");  // 4 of the 5 characters fit
    // With size 8 only 7 characters of the template fit. The placeholder has to fit unexpanded,
    // even if its replacement would be shorter.
    ASSERT_EQ(DEV_ExpandSignalName(d.get(), 0, L"Abs {wl}", keys, WriteFive, out, 8), 1);
    EXPECT_STREQ(out, L"Abs {wl");  // cut, so no longer found
    ASSERT_EQ(DEV_ExpandSignalName(d.get(), 0, L"{wl}/{wl}", keys, WriteFive, out, 16), 1);
    EXPECT_STREQ(out, L"12345/12345");
    const wchar_t* const two[] = {L"{a}", L"{b}", nullptr};
    // The callback gets a key's position in the array, not its place in the text: {b} comes first
    // in the text but is number 1, so it vanishes, while {a} is number 0 and becomes 12345.
    ASSERT_EQ(DEV_ExpandSignalName(d.get(), 0, L"x{b}y{a}", two, WriteFive, out, 16), 1);
    EXPECT_STREQ(out, L"xy12345");  // placeholder 1 has no text
    EXPECT_EQ(DEV_ExpandSignalName(d.get(), 0, nullptr, keys, WriteFive, out, 9), 0);
    EXPECT_EQ(DEV_ExpandSignalName(d.get(), 0, L"a", keys, nullptr, out, 9), 0);
    EXPECT_EQ(DEV_ExpandSignalName(d.get(), 0, L"a", keys, WriteFive, nullptr, 9), 0);
    EXPECT_EQ(DEV_ExpandSignalName(nullptr, 0, L"a", keys, WriteFive, out, 9), 0);
}

// ---- Signals of a station -------------------------------------------------------------

TEST(StationSignals, DeviceNumbersOnlyWithTwoOrMoreDevices) {
    DevicePtr a = Detector(), b = Detector();
    DevicePtr none(DEV_Create(tdrv::CreateNoOps));
    ASSERT_NE(none, nullptr);
    TestList one;
    one.items = {a.get()};
    ASSERT_EQ(DEV_NameSignals(one.get()), 0);
    EXPECT_STREQ(a->signals[0].name, L"Pressure A");
    EXPECT_STREQ(a->signals[1].name, L"Absorbance");

    TestList three;
    three.items = {a.get(), none.get(), b.get()};  // no parameters: skipped in the numbering
    ASSERT_EQ(DEV_NameSignals(three.get()), 0);
    // The number joins directly after the single letter A but is set off by a space after
    // Absorbance.
    EXPECT_STREQ(a->signals[0].name, L"Pressure A1");
    EXPECT_STREQ(a->signals[1].name, L"Absorbance 1");
    // b stands third in the list but gets number 2, because the device between has no parameters.
    // Signal keys, in contrast, are built from list positions.
    EXPECT_STREQ(b->signals[0].name, L"Pressure A2");
    EXPECT_STREQ(b->signals[1].name, L"Absorbance 2");

    b->signals[1].pidx = 999;
    DEV_NameSignals(three.get());
    // A signal whose parameter index leads nowhere gets the plain fallback name, without a device
    // number.
    EXPECT_STREQ(b->signals[1].name, L"Signal");
    EXPECT_EQ(DEV_NameSignals(nullptr), ERROR_INVALID_HANDLE);
}

TEST(StationSignals, CountAndKeepFirst) {
    DevicePtr a = Detector(), b = Detector();
    TestList l;
    l.items = {a.get(), b.get()};
    a->signals[1].disabled = 0;
    uint32_t total = 0;
    // With its second signal switched on, a has two active signals and b has one: 3 of 4.
    EXPECT_EQ(DEV_CountListSignals(l.get(), &total), 3);
    EXPECT_EQ(total, 4u);
    // b: every signal parameter starts off.
    b->params[tdrv::kDouble].flags |= DPF_SIGNALOFF;
    // One signal per device stays on, but only if its parameter does not start off. So a keeps its
    // first and loses its second, and b ends up with none, which leaves the single active signal
    // counted below.
    ASSERT_EQ(DEV_KeepFirstSignals(l.get()), 0);
    EXPECT_EQ(a->signals[0].disabled, 0u);
    EXPECT_EQ(a->signals[1].disabled, 1u);
    EXPECT_EQ(b->signals[0].disabled, 1u);
    EXPECT_EQ(b->signals[1].disabled, 1u);
    EXPECT_EQ(DEV_CountListSignals(l.get(), nullptr), 1);
    EXPECT_EQ(DEV_KeepFirstSignals(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_CountListSignals(nullptr, &total), 0);
}

TEST(StationSignals, Keys) {
    DevicePtr a = Detector(), b = Detector(), other = Detector();
    TestList l;
    l.items = {a.get(), b.get()};
    // The device position goes into the upper 16 bits and the signal index into the lower: (1 <<
    // 16) + 1 = 0x10001.
    EXPECT_EQ(DEV_MakeSignalKey(1, 1), 0x10001);
    EXPECT_EQ(DEV_FindSignalKey(l.get(), b.get(), 1), 0x10001);
    // Key 0 is valid, the first signal of the first device, so failure has to be tested as -1 and
    // not as zero.
    EXPECT_EQ(DEV_FindSignalKey(l.get(), a.get(), 0), 0);
    EXPECT_EQ(DEV_FindSignalKey(l.get(), b.get(), 2), -1);
    EXPECT_EQ(DEV_FindSignalKey(l.get(), other.get(), 0), -1);
    EXPECT_EQ(DEV_FindSignalKey(nullptr, a.get(), 0), -1);
}

// ---- Data blocks and queues -------------------------------------------------------------

struct QueueFree {
    void operator()(DataQueue* q) const { DEV_FreeDataQueue(q); }
};
using QueuePtr = std::unique_ptr<DataQueue, QueueFree>;

// Builds a block whose values are the negated times, so swapped arrays would show. The caller owns
// the arrays until a push succeeds.
DataBlock Block(uint32_t n, double start) {
    DataBlock b;
    EXPECT_EQ(DEV_NewDataBlock(n, &b), 0);
    for (uint32_t i = 0; i < n; ++i) {
        b.times[i] = start + i;
        b.values[i] = -(start + i);
    }
    return b;
}

TEST(DataBlocks, NewAndFree) {
    // keep and count start non-zero to show that creating a block overwrites old contents; a block
    // of 0 points succeeds and has no arrays.
    DataBlock b{1, 5, nullptr, nullptr};
    EXPECT_EQ(DEV_NewDataBlock(0, &b), 0);
    EXPECT_EQ(b.keep, 0u);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.times, nullptr);
    EXPECT_EQ(DEV_FreeDataBlock(&b), 0);
    b = Block(3, 10);
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(DEV_FreeDataBlock(&b), 0);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.values, nullptr);
    double t[2] = {1, 2}, v[2] = {3, 4};
    // The leading 1 is the keep mark. These arrays are on the stack, so releasing them as heap
    // memory would be an error.
    DataBlock kept{1, 2, t, v};
    EXPECT_EQ(DEV_FreeDataBlock(&kept), 0);
    EXPECT_EQ(kept.times, t);  // a kept block is left alone
    EXPECT_EQ(DEV_NewDataBlock(1, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_FreeDataBlock(nullptr), ERROR_INVALID_HANDLE);
}

TEST(DataQueues, EmptyQueue) {
    QueuePtr q(DEV_CreateDataQueue());
    ASSERT_NE(q, nullptr);
    DataBlock out{};
    // Pop, peek and drop answer 1 for a block and 0 for none, whereas push answers 0 for success
    // and an error code otherwise.
    EXPECT_EQ(DEV_PopDataBlock(q.get(), &out), 0);
    EXPECT_EQ(DEV_PeekDataBlock(q.get(), &out), 0);
    EXPECT_EQ(DEV_DropDataBlock(q.get()), 0);
    EXPECT_EQ(DEV_CountQueuedPoints(q.get()), 0u);
    EXPECT_EQ(DEV_ClearDataQueue(q.get()), 1);
    EXPECT_EQ(DEV_PopDataBlock(nullptr, &out), 0);
    EXPECT_EQ(DEV_ClearDataQueue(nullptr), 0);
    EXPECT_EQ(DEV_FreeDataQueue(nullptr), ERROR_INVALID_HANDLE);
    DataBlock b = Block(1, 0);
    EXPECT_EQ(DEV_PushDataBlock(nullptr, &b), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_PushDataBlock(q.get(), nullptr), ERROR_INVALID_HANDLE);
    // A refused push leaves the arrays with the caller, who still has to free them.
    DEV_FreeDataBlock(&b);
}

TEST(DataQueues, BlocksComeOutInOrderAndBelongToTheTaker) {
    QueuePtr q(DEV_CreateDataQueue());
    for (int i = 0; i < 3; ++i) {
        DataBlock b = Block(uint32_t(i + 1), i * 100.0);
        ASSERT_EQ(DEV_PushDataBlock(q.get(), &b), 0);
    }
    EXPECT_EQ(q->count, 3u);
    // Blocks of 1, 2 and 3 points make 6 in total; their times start at 0, 100 and 200.
    EXPECT_EQ(DEV_CountQueuedPoints(q.get()), 6u);
    DataBlock peek{};
    // Peeking hands out no ownership: the arrays still belong to the queue, so the pointers in
    // peek must not be used after the drop below.
    ASSERT_EQ(DEV_PeekDataBlock(q.get(), &peek), 1);
    EXPECT_EQ(peek.count, 1u);
    EXPECT_EQ(DEV_DropDataBlock(q.get()), 1);  // frees the first block's arrays
    DataBlock out{};
    ASSERT_EQ(DEV_PopDataBlock(q.get(), &out), 1);
    EXPECT_EQ(out.count, 2u);
    EXPECT_EQ(out.times[1], 101.0);
    EXPECT_EQ(out.values[1], -101.0);
    DEV_FreeDataBlock(&out);
    ASSERT_EQ(DEV_PopDataBlock(q.get(), nullptr), 1);  // nobody takes it: freed, not leaked
    EXPECT_EQ(q->count, 0u);
    // Both ends must be cleared along with the last block, or a later push could attach to an
    // entry that is gone.
    EXPECT_EQ(q->first, nullptr);
    EXPECT_EQ(q->last, nullptr);
}

TEST(DataQueues, KeptBlockSurvivesClearing) {
    QueuePtr q(DEV_CreateDataQueue());
    double t[2] = {1, 2}, v[2] = {3, 4};
    DataBlock kept{1, 2, t, v};
    ASSERT_EQ(DEV_PushDataBlock(q.get(), &kept), 0);
    DataBlock b = Block(4, 0);
    ASSERT_EQ(DEV_PushDataBlock(q.get(), &b), 0);
    // Clearing frees the arrays of the four-point block but merely forgets the kept one, so t and
    // v keep their contents and the same block can be pushed again.
    EXPECT_EQ(DEV_ClearDataQueue(q.get()), 1);
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(t[1], 2.0);
    EXPECT_EQ(v[1], 4.0);
    ASSERT_EQ(DEV_PushDataBlock(q.get(), &kept), 0);
    // Freeing the queue frees the rest and leaves kept arrays alone.
}

TEST(DataQueues, FullQueueIsFreedWithEverythingInIt) {
    // A raw pointer is used because the result of freeing is checked; a QueuePtr would free the
    // queue a second time.
    DataQueue* q = DEV_CreateDataQueue();
    for (int i = 0; i < 20000; ++i) {
        DataBlock b = Block(8, i);
        ASSERT_EQ(DEV_PushDataBlock(q, &b), 0);
    }
    EXPECT_EQ(q->count, 20000u);
    // 20000 blocks of 8 points each.
    EXPECT_EQ(DEV_CountQueuedPoints(q), 160000u);
    EXPECT_EQ(DEV_FreeDataQueue(q), 0);  // the sanitizer reports anything left
}

TEST(DataQueues, ReaderThreadPushesWhileTheUserInterfacePops) {
    QueuePtr q(DEV_CreateDataQueue());
    constexpr int kBlocks = 5000;
    std::thread reader([&q] {
        for (int i = 0; i < kBlocks; ++i) {
            // Block i holds the times 4i to 4i + 3, so the whole run counts up without gaps, and
            // the reader below notices a lost, doubled or misplaced block.
            DataBlock b = Block(4, i * 4.0);
            ASSERT_EQ(DEV_PushDataBlock(q.get(), &b), 0);
        }
    });
    double expect = 0;
    int taken = 0;
    while (taken < kBlocks) {
        DataBlock out;
        if (!DEV_PopDataBlock(q.get(), &out)) {
            // Popping does not wait for data, so an empty queue only gives the other thread a
            // turn.
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out.count, 4u);
        for (uint32_t i = 0; i < out.count; ++i) ASSERT_EQ(out.times[i], expect++);
        DEV_FreeDataBlock(&out);
        ++taken;
    }
    // The thread uses q and must have ended before q is destroyed; joining first also makes the
    // direct look at q->count free of races.
    reader.join();
    EXPECT_EQ(q->count, 0u);
}

TEST(DataQueues, ParameterSampleGoesIntoItsQueue) {
    DevicePtr d = Detector();
    QueuePtr q(DEV_CreateDataQueue());
    ParamRecord& p = d->params[tdrv::kDouble];
    p.queue = q.get();
    p.val.d = 1.25;
    p.time = 77.0;
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    // Other types as doubles.
    p.type = DVT_UINT;
    // Clearing all 64 bits removes what is left of 1.25 before the 32-bit member is set.
    // 4000000000 exceeds 2147483647, so reading it as signed would give a negative sample.
    p.val.u64 = 0;
    p.val.u = 4000000000u;
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    p.type = DVT_INT;
    // Only the low half changes and the upper half stays zero, so reading this as 64 bits would
    // give 4294967293 instead of -3.
    p.val.i = -3;
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    p.type = DVT_INT64;
    // Lies below the 32-bit range, so cutting it to an int on the way would show.
    p.val.i64 = -5000000000LL;
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    p.type = DVT_HEX;
    p.val.u64 = 0xFFFFFFFF00000010ULL;  // only the low word is the value
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    const double expected[] = {1.25, 4000000000.0, -3.0, -5000000000.0, 16.0};
    for (double e : expected) {
        DataBlock out;
        ASSERT_EQ(DEV_PopDataBlock(q.get(), &out), 1);
        ASSERT_EQ(out.count, 1u);
        EXPECT_EQ(out.times[0], 77.0);
        EXPECT_EQ(out.values[0], e);
        DEV_FreeDataBlock(&out);
    }
    // A disabled signal, a record without a queue: nothing.
    d->signals[0].disabled = 1;
    // Having nowhere to put a sample is no error: the call answers 0 and queues nothing. Only a
    // bad signal index or a null argument gives an error code.
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    d->signals[0].disabled = 0;
    p.queue = nullptr;
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, &p), 0);
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(DEV_PushParamSample(d.get(), 2, &p), ERROR_INVALID_DATA);
    EXPECT_EQ(DEV_PushParamSample(nullptr, 0, &p), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_PushParamSample(d.get(), 0, nullptr), ERROR_INVALID_HANDLE);
}

// ---- Signal taps ------------------------------------------------------------------------

struct TapLog {
    int begins = 0;
    // The -1 tells a callback that never ran from one that was given 0 signals.
    int beginCount = -1;
    int answerBegin = 1;
    int addLimit = 1000;  // OpTapAdd answers 0 after this many
    std::vector<uint32_t> offered;
    std::vector<std::wstring> offeredNames;
    // Key of the first signal of the second device in the list.
    int32_t wantedKey = 0x10000;
    std::vector<std::pair<int32_t, int>> fed;
    std::vector<double> fedValues;
};
// The callbacks are plain functions that receive only the device, so what they record and how they
// answer is kept in this global.
TapLog g_tap;

int TapBegin(DeviceContext*, int n) {
    ++g_tap.begins;
    g_tap.beginCount = n;
    return g_tap.answerBegin;
}
int TapAdd(DeviceContext*, SignalTapEntry* e) {
    g_tap.offered.push_back(e->key);
    g_tap.offeredNames.push_back(e->signal.name);
    EXPECT_EQ(e->info, tdrv::InfoDetector);
    // With addLimit 2 the first entry gives 1 < 2 and asks for more, while the second gives 2 < 2
    // and ends the offer.
    return int(g_tap.offered.size()) < g_tap.addLimit;
}
int TapWanted(DeviceContext*, int key) { return key == g_tap.wantedKey; }
// Records the key, the count and a copy of the values; the times are not looked at.
int TapFeed(DeviceContext*, int key, int count, double*, double* values) {
    g_tap.fed.emplace_back(key, count);
    g_tap.fedValues.insert(g_tap.fedValues.end(), values, values + count);
    return 0;
}

// A detector turned into a system device, so it still brings two signals of its own to the list.
// Both the type flag and the feed slot are needed for it to count as a tap.
DevicePtr SystemDevice() {
    DevicePtr d = Detector();
    d->typeMask |= DEVT_SYSTEM;
    d->ops.OpTapBegin = TapBegin;
    d->ops.OpTapAdd = TapAdd;
    d->ops.OpTapWanted = TapWanted;
    d->ops.OpTapFeed = TapFeed;
    return d;
}

class TapTest : public ::testing::Test {
protected:
    void SetUp() override { g_tap = TapLog{}; }
};

TEST_F(TapTest, EverySignalIsOfferedToSystemDevices) {
    DevicePtr det = Detector(), sys = SystemDevice();
    TestList l;
    l.items = {det.get(), sys.get()};
    // Naming has to come before the offer, because the entries carry the signal names as they
    // stand, here with their device numbers.
    DEV_NameSignals(l.get());
    ASSERT_EQ(DEV_OfferSignals(l.get()), 0);
    EXPECT_EQ(g_tap.begins, 1);  // the detector is no system device
    // The count covers disabled signals and the system device's own: 2 + 2.
    EXPECT_EQ(g_tap.beginCount, 4);
    EXPECT_EQ(g_tap.offered, (std::vector<uint32_t>{0x0, 0x1, 0x10000, 0x10001}));
    EXPECT_EQ(g_tap.offeredNames[2], L"Pressure A2");

    g_tap = TapLog{};
    g_tap.addLimit = 2;  // stops after the second entry
    DEV_OfferSignals(l.get());
    EXPECT_EQ(g_tap.offered.size(), 2u);

    g_tap = TapLog{};
    g_tap.answerBegin = 0;  // does not want the list
    DEV_OfferSignals(l.get());
    EXPECT_TRUE(g_tap.offered.empty());

    TestList empty;
    EXPECT_EQ(DEV_OfferSignals(empty.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_OfferSignals(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(TapTest, WantedSignalsAreFedToTheirTaps) {
    DevicePtr det = Detector(), sys = SystemDevice();
    TestList l;
    l.items = {det.get(), sys.get()};
    g_tap.wantedKey = DEV_MakeSignalKey(0, 0);
    EXPECT_EQ(DEV_WantsSignal(sys.get(), g_tap.wantedKey), 1);
    EXPECT_EQ(DEV_WantsSignal(det.get(), g_tap.wantedKey), 0);
    // If no device wants the key the answer is null, not an empty array.
    EXPECT_EQ(DEV_GetSignalTaps(l.get(), DEV_MakeSignalKey(0, 1)), nullptr);
    // The array ends with a null pointer and belongs to the caller, who releases it with
    // std::free; the devices in it are not owned.
    DeviceContext** taps = DEV_GetSignalTaps(l.get(), g_tap.wantedKey);
    ASSERT_NE(taps, nullptr);
    EXPECT_EQ(taps[0], sys.get());
    EXPECT_EQ(taps[1], nullptr);
    double t[3] = {1, 2, 3}, v[3] = {0.5, 0.6, 0.7};
    EXPECT_EQ(DEV_FeedSignalTaps(taps, g_tap.wantedKey, 3, t, v), 1);
    ASSERT_EQ(g_tap.fed.size(), 1u);
    EXPECT_EQ(g_tap.fed[0], std::make_pair(g_tap.wantedKey, 3));
    EXPECT_EQ(g_tap.fedValues, (std::vector<double>{0.5, 0.6, 0.7}));
    std::free(taps);
    // Null is accepted as "no taps", so the result of DEV_GetSignalTaps can be passed on without a
    // check.
    EXPECT_EQ(DEV_FeedSignalTaps(nullptr, 0, 3, t, v), 1);
    // A device that lost its feed slot is no longer a tap.
    sys->ops.OpTapFeed = nullptr;
    EXPECT_EQ(DEV_WantsSignal(sys.get(), g_tap.wantedKey), 0);
}

TEST_F(TapTest, ATapOnADeviceThatGoesAwayIsNotFed) {
    DevicePtr det = Detector();
    // Ownership is released because the device has to be freed in the middle of the test, while
    // taps still points to it.
    DeviceContext* sys = SystemDevice().release();
    TestList l;
    l.items = {det.get(), sys};
    g_tap.wantedKey = 0;
    DeviceContext** taps = DEV_GetSignalTaps(l.get(), 0);
    ASSERT_NE(taps, nullptr);
    // The method loses its system device while the acquisition view keeps
    // the tap array of the running analysis.
    DEV_ForgetSignalTaps(sys);
    DEV_Free(sys);
    l.items = {det.get()};
    double t = 1, v = 2;
    EXPECT_EQ(DEV_FeedSignalTaps(taps, 0, 1, &t, &v), 1);  // the sanitizer sees no access
    EXPECT_TRUE(g_tap.fed.empty());
    std::free(taps);

    // A device handed out again is fed again.
    DevicePtr again = SystemDevice();
    l.items = {det.get(), again.get()};
    // The new device may get the address of the freed one, so a forgotten address must not stay
    // shut out. Asking for the taps again makes the device count once more.
    DEV_ForgetSignalTaps(again.get());
    taps = DEV_GetSignalTaps(l.get(), 0);
    ASSERT_NE(taps, nullptr);
    DEV_FeedSignalTaps(taps, 0, 1, &t, &v);
    EXPECT_EQ(g_tap.fed.size(), 1u);
    std::free(taps);
}

}  // namespace
