/*
 * Checks the C-style helpers for growing arrays, sorting, statistics, line fitting, interpolation
 * and resampling against worked results. Most tests walk a table of cases, build fresh input for
 * each and add the case's inputs to the failure message. The growable-array tests go through one
 * owner struct that holds the count and the block together, as the helpers change both. The
 * sorting and resampling tests hand in callbacks with an untyped user pointer, through which calls
 * are counted or points are gathered. The insert, remove, merge sort and resample calls answer 0
 * for success, whereas the statistics, fit and interpolation calls answer 1 for a result and 0 for
 * none.
 */
#include "foundation/arrays.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// A growable array of ints as an owner keeps it: count and block side by side.
struct IntArray {
    UINT count = 0;
    int* items = nullptr;
    // The block is released with free, so it has to come from the malloc family. An emptied array
    // holds a null pointer, which free accepts.
    ~IntArray() { std::free(items); }
    // Gives the address of the pointer, not the pointer, so that an insert can put a new block in
    // its place and a remove can set it to null.
    void** field() { return reinterpret_cast<void**>(&items); }
    std::vector<int> values() const { return std::vector<int>(items, items + count); }
    // Appends by inserting at the current count, which each successful insert raises by one. A
    // failed ASSERT_EQ leaves only this function, so the calling test goes on with the elements
    // stored so far.
    void Fill(const std::vector<int>& v) {
        for (int x : v) ASSERT_EQ(0, UTL_ArrayInsert(&count, field(), count, &x, sizeof x));
    }
};

// ---- Growable arrays -------------------------------------------------------

struct InsertCase {
    UINT index;
    std::vector<int> expected;
};

// Each case starts from {1, 2, 3}. Index 3 equals the count and is the ordinary append; 7 and the
// wrapped -1, which is the largest UINT, must end up in the same place and still answer 0.
TEST(Arrays, InsertPlacesElementAndClampsIndex) {
    const InsertCase cases[] = {
        {0, {9, 1, 2, 3}},
        {1, {1, 9, 2, 3}},
        {3, {1, 2, 3, 9}},
        {7, {1, 2, 3, 9}},  // past the end: appended
        {static_cast<UINT>(-1), {1, 2, 3, 9}},
    };
    for (const auto& c : cases) {
        IntArray a;
        a.Fill({1, 2, 3});
        const int nine = 9;
        EXPECT_EQ(0, UTL_ArrayInsert(&a.count, a.field(), c.index, &nine, sizeof nine)) << c.index;
        EXPECT_EQ(c.expected, a.values()) << c.index;
    }
}

// A null element is a request for a zeroed slot, not an error: the 6 moves up from index 1 to 2
// and the slot left open reads 0.
TEST(Arrays, InsertNullElementStoresZeros) {
    IntArray a;
    a.Fill({5, 6});
    EXPECT_EQ(0, UTL_ArrayInsert(&a.count, a.field(), 1, nullptr, sizeof(int)));
    EXPECT_EQ((std::vector<int>{5, 0, 6}), a.values());
}

// A missing count or block address is an error, but an element size of 0 is a successful call that
// does nothing, so the count stays 0 and no block is allocated.
TEST(Arrays, InsertArgumentChecks) {
    IntArray a;
    const int x = 1;
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_ArrayInsert(nullptr, a.field(), 0, &x, sizeof x));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_ArrayInsert(&a.count, nullptr, 0, &x, sizeof x));
    EXPECT_EQ(0, UTL_ArrayInsert(&a.count, a.field(), 0, &x, 0));
    EXPECT_EQ(0u, a.count);
    EXPECT_EQ(nullptr, a.items);
}

TEST(Arrays, InsertReportsOutOfMemoryAndKeepsArray) {
    IntArray a;
    a.Fill({1, 2});
    int* before = a.items;
    // A count whose block size cannot be represented: nothing may change.
    UINT huge = UINT_MAX;
    // The false count sits in a variable of its own. That way a.count still describes the real
    // block, and values() can read it afterwards to show that both elements survived.
    EXPECT_EQ(ERROR_OUTOFMEMORY, UTL_ArrayInsert(&huge, a.field(), 0, nullptr, sizeof(int)));
    EXPECT_EQ(UINT_MAX, huge);
    EXPECT_EQ(before, a.items);
    EXPECT_EQ((std::vector<int>{1, 2}), a.values());
}

struct RemoveCase {
    UINT index, n;
    int result;
    std::vector<int> expected;
};

// Removal takes n elements from index on, cut to what is there: index 3 with n = 10 finds two of
// the five elements and leaves {1, 2, 3}. An index equal to the count is already out of range and
// answers 13, unlike insertion, where it means append. Removing 0 elements at a good index
// succeeds without a change.
TEST(Arrays, RemoveCases) {
    const RemoveCase cases[] = {
        {0, 1, 0, {2, 3, 4, 5}},
        {1, 2, 0, {1, 4, 5}},
        {3, 10, 0, {1, 2, 3}},  // as many as there are
        {4, 1, 0, {1, 2, 3, 4}},
        {0, 0, 0, {1, 2, 3, 4, 5}},
        {5, 1, 13, {1, 2, 3, 4, 5}},
        {99, 1, 13, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        IntArray a;
        a.Fill({1, 2, 3, 4, 5});
        EXPECT_EQ(c.result, UTL_ArrayRemove(&a.count, a.field(), c.index, c.n, sizeof(int)))
            << c.index << "," << c.n;
        EXPECT_EQ(c.expected, a.values()) << c.index << "," << c.n;
    }
}

// Emptying the array must reset the pointer as well as the count. The owner's destructor would
// otherwise free the block a second time, and the next insert would start from a stale pointer.
TEST(Arrays, RemovingEverythingFreesTheBlock) {
    IntArray a;
    a.Fill({1, 2, 3});
    EXPECT_EQ(0, UTL_ArrayRemove(&a.count, a.field(), 0, 3, sizeof(int)));
    EXPECT_EQ(0u, a.count);
    EXPECT_EQ(nullptr, a.items);
    // And the array is usable again.
    a.Fill({7});
    EXPECT_EQ((std::vector<int>{7}), a.values());
}

TEST(Arrays, RemoveArgumentChecks) {
    IntArray a;
    a.Fill({1});
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_ArrayRemove(nullptr, a.field(), 0, 1, sizeof(int)));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_ArrayRemove(&a.count, nullptr, 0, 1, sizeof(int)));
    EXPECT_EQ(0, UTL_ArrayRemove(&a.count, a.field(), 0, 1, 0));
    EXPECT_EQ(1u, a.count);
}

// ---- Sorting ---------------------------------------------------------------

struct Rec {
    double key;
    // The position before sorting. Records with equal keys can be told apart only by this, which
    // makes a change in their order visible.
    int seq;
};

// Compares keys alone and leaves seq out, so records with the same key count as equal. The two
// comparisons keep fractions that a difference cut to int would lose: keys 0.2 and 0.7 would look
// equal.
int CompareKey(const void* a, const void* b) {
    const double x = static_cast<const Rec*>(a)->key, y = static_cast<const Rec*>(b)->key;
    return x > y ? 1 : (x < y ? -1 : 0);
}

// Subtraction gives the right sign as long as the difference fits an int, which holds for the
// small values sorted here.
int CompareInt(const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); }

// The user pointer must point to an int, which goes up by one per call before the comparison is
// passed on.
int CompareIntCounted(const void* a, const void* b, void* user) {
    ++*static_cast<int*>(user);
    return CompareInt(a, b);
}

// Builds repeatable records from a linear congruential sequence that relies on unsigned
// wraparound. Keys run from 0 to 6, so more than seven records must contain ties. With seed 2 the
// first step gives 2207042835; shifted right by 16 that is 33676, and its remainder by 7 makes the
// key 6.
std::vector<Rec> MakeRecords(size_t n, unsigned seed) {
    std::vector<Rec> v;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v.push_back({static_cast<double>((seed >> 16) % 7), static_cast<int>(i)});
    }
    return v;
}

// The standard library's stable sort serves as the reference. Matching keys show the order is
// right, and matching seq values show that ties kept their original order. The sizes include odd
// lengths and both 16 and 17, on and just past a power of two.
TEST(Arrays, MergeSortIsStable) {
    for (size_t n : {2u, 3u, 5u, 16u, 17u, 100u, 1000u}) {
        std::vector<Rec> v = MakeRecords(n, static_cast<unsigned>(n));
        std::vector<Rec> expected = v;
        std::stable_sort(expected.begin(), expected.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
        ASSERT_EQ(0, UTL_MergeSort(v.data(), static_cast<UINT>(n), sizeof(Rec), CompareKey));
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(expected[i].key, v[i].key) << n << " at " << i;
            EXPECT_EQ(expected[i].seq, v[i].seq) << n << " at " << i;
        }
    }
}

TEST(Arrays, MergeSortExPassesUserValueAndStaysNearNLogN) {
    std::vector<int> v;
    // 7919 is odd and so shares no factor with 1024; the products therefore hit each remainder
    // from 0 to 1023 exactly once, giving a shuffled array without duplicates.
    for (int i = 0; i < 1024; ++i) v.push_back((i * 7919) % 1024);
    int comparisons = 0;
    ASSERT_EQ(0, UTL_MergeSortEx(v.data(), 1024, sizeof(int), CompareIntCounted, &comparisons));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_GT(comparisons, 0);
    // 1024 is 2 to the power 10, so n log n is 1024 * 10. A sort that compared each pair would
    // need over 500000 calls.
    EXPECT_LE(comparisons, 1024 * 10);
}

// The flags data and compare choose between a real pointer and null for that argument.
struct SortArgCase {
    bool data;
    UINT count;
    size_t size;
    bool compare;
    int result;
};

// Data and count have to agree: one without the other answers -2, both absent answers 0. With data
// and a count of 3, a missing comparison is also -2, but an element size of 0 is a plain success.
TEST(Arrays, MergeSortArguments) {
    const SortArgCase cases[] = {
        {false, 5, sizeof(int), true, -2},  // data missing, count given
        {true, 0, sizeof(int), true, -2},   // count missing, data given
        {false, 0, sizeof(int), true, 0},   // both missing: nothing to do
        {true, 1, sizeof(int), true, 0},
        {true, 3, 0, true, 0},
        {true, 3, sizeof(int), false, -2},
    };
    for (const auto& c : cases) {
        int data[3] = {3, 2, 1};
        void* p = c.data ? data : nullptr;
        EXPECT_EQ(c.result, UTL_MergeSort(p, c.count, c.size, c.compare ? CompareInt : nullptr))
            << c.data << "," << c.count << "," << c.size << "," << c.compare;
        int calls = 0;
        EXPECT_EQ(c.result, UTL_MergeSortEx(p, c.count, c.size, c.compare ? CompareIntCounted : nullptr, &calls));
        // The cases in the table all meet this condition, so none may reorder or compare anything.
        // A sort of the three values would have moved the 3 away from the front.
        if (c.result != 0 || c.count < 2 || c.size == 0) {
            EXPECT_EQ(3, data[0]);
            EXPECT_EQ(0, calls);
        }
    }
}

// The callback decides on the exchange, and only the answer 1 causes one. Answering 0 for equal
// values leaves the two 3s alone.
TEST(Arrays, BubbleSortSwapsOnlyOnExactlyOne) {
    int v[] = {5, 1, 4, 2, 3, 3};
    UTL_BubbleSort(v, 6, sizeof(int), [](const void* a, const void* b) {
        return CompareInt(a, b) > 0 ? 1 : 0;
    });
    EXPECT_EQ((std::vector<int>{1, 2, 3, 3, 4, 5}), std::vector<int>(v, v + 6));

    int w[] = {5, 1, 4};
    // A comparison that answers 2 is no exchange.
    UTL_BubbleSort(w, 3, sizeof(int), [](const void* a, const void* b) { return CompareInt(a, b) > 0 ? 2 : 0; });
    EXPECT_EQ((std::vector<int>{5, 1, 4}), std::vector<int>(w, w + 3));

    int u[] = {3, 1, 2};
    int calls = 0;
    UTL_BubbleSortEx(u, 3, sizeof(int), [](const void* a, const void* b, void* user) {
        ++*static_cast<int*>(user);
        return CompareInt(a, b) > 0 ? 1 : 0;
    }, &calls);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), std::vector<int>(u, u + 3));
    EXPECT_GT(calls, 0);

    UTL_BubbleSort(nullptr, 3, sizeof(int), CompareInt);  // no crash
    UTL_BubbleSort(u, 3, sizeof(int), nullptr);
}

// Length 4 leaves out the terminating zeros, so both arrays stay valid strings for the comparison.
// The three refused calls answer 0 and must leave the earlier exchange as it is.
TEST(Arrays, SwapMemory) {
    char a[] = "abcd", b[] = "wxyz";
    EXPECT_EQ(1, UTL_SwapMemory(a, b, 4));
    EXPECT_STREQ("wxyz", a);
    EXPECT_STREQ("abcd", b);
    EXPECT_EQ(0, UTL_SwapMemory(nullptr, b, 4));
    EXPECT_EQ(0, UTL_SwapMemory(a, nullptr, 4));
    EXPECT_EQ(0, UTL_SwapMemory(a, b, 0));
    EXPECT_STREQ("wxyz", a);
}

// ---- Statistics ------------------------------------------------------------

struct StatCase {
    std::vector<double> v;
    double min, max, mean, maxAbs, sum, sumPositive;
};

TEST(Arrays, StatisticsTable) {
    const StatCase cases[] = {
        {{2, 4, 6}, 2, 6, 4, 6, 12, 12},
        {{5}, 5, 5, 5, 5, 5, 5},
        {{-7, 3}, -7, 3, -2, 7, -4, 3},
        {{2, 5, -1}, -1, 5, 2, 5, 6, 7},
        {{0, -0.5, 0}, -0.5, 0, -0.5 / 3, 0.5, -0.5, 0},
    };
    for (const auto& c : cases) {
        const UINT n = static_cast<UINT>(c.v.size());
        double lo = 0, hi = 0, mean = 0, maxAbs = 0;
        ASSERT_EQ(1, UTL_MinMaxMeanDouble(n, c.v.data(), &lo, &hi, &mean));
        EXPECT_DOUBLE_EQ(c.min, lo);
        EXPECT_DOUBLE_EQ(c.max, hi);
        EXPECT_DOUBLE_EQ(c.mean, mean);
        // Overwrites the results of the call before, so that a second function that wrote nothing
        // could not pass on leftover values.
        lo = hi = 99;
        ASSERT_EQ(1, UTL_MinMaxDouble(n, c.v.data(), &lo, &hi));
        EXPECT_DOUBLE_EQ(c.min, lo);
        EXPECT_DOUBLE_EQ(c.max, hi);
        ASSERT_EQ(1, UTL_MaxAbsDouble(n, c.v.data(), &maxAbs));
        EXPECT_DOUBLE_EQ(c.maxAbs, maxAbs);
        EXPECT_DOUBLE_EQ(c.sum, UTL_SumDouble(n, c.v.data()));
        EXPECT_DOUBLE_EQ(c.sumPositive, UTL_SumPositiveDouble(n, c.v.data()));
    }
}

// Without the mean the extremes are found in lanes of four: every length
// round a lane, the extreme in every place and NaNs in every lane give what
// the one loop with the mean gives.
TEST(Arrays, ExtremesWithoutTheMeanMatchTheOneLoop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (UINT n = 1; n <= 11; ++n)
        for (UINT at = 0; at < n; ++at)
            for (bool withNan : {false, true}) {
                std::vector<double> v(n);
                // Fills in a pattern of -2, 0, 2, -1, 1, repeated. The remainder is taken in
                // unsigned arithmetic and only then lowered by 2.0 as a double, so it cannot wrap.
                for (UINT i = 0; i < n; ++i) v[i] = (i * 7 % 5) - 2.0;
                // Beyond the range of the pattern in either direction: an even place holds the
                // minimum, an odd one the maximum.
                v[at] = at % 2 ? 40.0 : -40.0;
                // The NaN goes right after the extreme and wraps to the front when the extreme is
                // last, which makes the first value NaN. For n = 1 it replaces the extreme itself.
                if (withNan) v[(at + 1) % n] = nan;
                double lo = 0, hi = 0, mean = 0, lo2 = 0, hi2 = 0;
                ASSERT_EQ(1, UTL_MinMaxMeanDouble(n, v.data(), &lo, &hi, &mean));
                ASSERT_EQ(1, UTL_MinMaxDouble(n, v.data(), &lo2, &hi2));
                SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " nan " << withNan);
                if (std::isnan(lo)) {
                    EXPECT_TRUE(std::isnan(lo2));  // a NaN first value stays the answer
                    EXPECT_TRUE(std::isnan(hi2));
                } else {
                    EXPECT_EQ(lo, lo2);
                    EXPECT_EQ(hi, hi2);
                }
            }
}

// The lanes are fed stretch by stretch by callers that split an array among
// threads: any split, merged in order, must give the whole array's extremes
// bit for bit, with NaNs and zeros of both signs in any lane.
TEST(Arrays, ExtremeLanesFedInStretchesGiveTheWholeArraysExtremes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> arrays = {
        // Equal zeros: which one is kept depends on the lane it went to.
        {1, -0.0, 0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, -0.0},
        {-1, 0.0, -0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0},
        {0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0},
        {3, nan, -1, 8, nan, 2, -9, 4, 7, nan, 1},
        {nan, 5, -5, 2},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -13},
    };
    // Comparing doubles with == would treat 0.0 and -0.0 as the same and a NaN as unequal to
    // itself. Comparing the bit patterns settles both.
    auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    for (const auto& v : arrays) {
        const size_t n = v.size();
        double lo = 0, hi = 0;
        ASSERT_EQ(1, UTL_MinMaxDouble(static_cast<UINT>(n), v.data(), &lo, &hi));
        // Every split into three stretches, empty ones included.
        for (size_t a = 0; a <= n; ++a)
            for (size_t b = a; b <= n; ++b) {
                // Neighbouring cuts bound one stretch, with the end left out. For n = 4 and a = b
                // = 1 the stretches are 0 to 1, an empty one at 1, and 1 to 4.
                const size_t cuts[] = {0, a, b, n};
                UtlExtremeLanes all;
                for (int s = 0; s < 3; ++s) {
                    UtlExtremeLanes part;
                    // Each part starts from the first value of the whole array, not of its own
                    // stretch, even if the stretch is empty.
                    UTL_StartExtremeLanes(&part, v[0]);
                    // The stretch is given as positions in the whole array along with the full
                    // length, not as a pointer to its start, so an element's lane can follow from
                    // its place in the whole array.
                    UTL_FeedExtremeLanes(&part, v.data(), n, cuts[s], cuts[s + 1]);
                    if (s == 0)
                        all = part;
                    else
                        UTL_MergeExtremeLanes(&all, &part);
                }
                double lo2 = 1, hi2 = 1;
                UTL_FoldExtremeLanes(&all, &lo2, &hi2);
                SCOPED_TRACE(testing::Message() << "n " << n << " cuts " << a << " " << b);
                EXPECT_EQ(bits(lo), bits(lo2));
                EXPECT_EQ(bits(hi), bits(hi2));
            }
    }
}

// The 42 shows that a call without values leaves its outputs alone. One variable can stand in for
// several outputs because none of the refused calls may write. Sums have no status to return, so
// an empty or null input simply sums to 0.
TEST(Arrays, StatisticsWithoutValues) {
    const double v[] = {1};
    double out = 42;
    EXPECT_EQ(0, UTL_MinMaxDouble(0, v, &out, &out));
    EXPECT_EQ(0, UTL_MinMaxMeanDouble(1, nullptr, &out, &out, &out));
    EXPECT_EQ(0, UTL_MaxAbsDouble(0, v, &out));
    EXPECT_EQ(42, out);
    EXPECT_EQ(1, UTL_MinMaxMeanDouble(1, v, nullptr, nullptr, nullptr));  // outputs optional
    EXPECT_EQ(0, UTL_SumDouble(0, v));
    EXPECT_EQ(0, UTL_SumDouble(3, nullptr));
    EXPECT_EQ(0, UTL_SumPositiveDouble(0, v));
}

// The first points lie exactly on y = 2x + 1. For the noisy ones the means are 1.5 and 2.5, the
// products of the deviations add up to 6 and the squared x deviations to 5, so the slope is 6 / 5
// = 1.2 and the intercept 2.5 - 1.2 * 1.5 = 0.7. Equal x values or a single point have no spread
// in x and give no line.
TEST(Arrays, LineFit) {
    const double x[] = {0, 1, 2, 3}, y[] = {1, 3, 5, 7};
    double slope = 0, intercept = 0;
    ASSERT_EQ(1, UTL_LineFit(4, x, y, &slope, &intercept));
    EXPECT_DOUBLE_EQ(2, slope);
    EXPECT_DOUBLE_EQ(1, intercept);

    const double noisy[] = {1, 2, 2, 5};
    ASSERT_EQ(1, UTL_LineFit(4, x, noisy, &slope, &intercept));
    EXPECT_NEAR(1.2, slope, 1e-12);
    EXPECT_NEAR(0.7, intercept, 1e-12);

    const double same[] = {2, 2, 2};
    EXPECT_EQ(0, UTL_LineFit(3, same, y, &slope, &intercept));  // vertical
    EXPECT_EQ(0, UTL_LineFit(1, x, y, &slope, &intercept));
    EXPECT_EQ(0, UTL_LineFit(4, nullptr, y, &slope, &intercept));
}

struct TrailingCountCase {
    UINT index, n;
    int result;
    double mean;
};

// Averages up to n values ending at index: index 4 with n = 2 takes 4 and 5, giving 4.5. Near the
// start it makes do with fewer, so index 1 with n = 5 takes 1 and 2, giving 1.5. An index past the
// end or n = 0 gives no result.
TEST(Arrays, TrailingMeanCount) {
    const double v[] = {1, 2, 3, 4, 5};
    const TrailingCountCase cases[] = {
        {4, 2, 1, 4.5}, {4, 5, 1, 3}, {1, 5, 1, 1.5}, {0, 1, 1, 1}, {5, 1, 0, 0}, {2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        double out = 0;
        EXPECT_EQ(c.result, UTL_TrailingMeanCount(5, v, c.index, c.n, &out)) << c.index << "," << c.n;
        if (c.result) {
            EXPECT_DOUBLE_EQ(c.mean, out) << c.index << "," << c.n;
        }
    }
    double out = 0;
    EXPECT_EQ(0, UTL_TrailingMeanCount(0, v, 0, 1, &out));
    EXPECT_EQ(0, UTL_TrailingMeanCount(5, nullptr, 0, 1, &out));
}

// Here the window is a distance in x back from x[index], with its far edge included. From x = 4 a
// window of 1.5 reaches back to 2.5 and averages 40 and 50; from x = 2 a window of 2 reaches 0
// exactly and averages 10, 20 and 30.
TEST(Arrays, TrailingMeanByWindow) {
    const double x[] = {0, 1, 2, 3, 4}, y[] = {10, 20, 30, 40, 50};
    struct {
        UINT index;
        double window, mean;
    } cases[] = {{4, 1.5, 45}, {4, 0, 50}, {4, 100, 30}, {2, 2, 20}, {0, 5, 10}};
    for (const auto& c : cases) {
        double out = 0;
        ASSERT_EQ(1, UTL_TrailingMean(5, y, x, c.index, c.window, &out));
        EXPECT_DOUBLE_EQ(c.mean, out) << c.index << "," << c.window;
    }
    double out = 0;
    // A negative window holds not even the point at index. The call still answers 1, so a caller
    // has to look for NaN in the output.
    EXPECT_EQ(1, UTL_TrailingMean(5, y, x, 4, -1, &out));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_EQ(0, UTL_TrailingMean(5, y, x, 5, 1, &out));
    EXPECT_EQ(0, UTL_TrailingMean(5, y, nullptr, 0, 1, &out));
}

// ---- Interpolation ---------------------------------------------------------

struct InterpCase {
    double x0;
    int result;
    double y;
};

// The repeated x = 1 is a jump from 10 to 20, and a lookup right on it takes the lower side.
// Positions outside the range still succeed, so the output is compared in each case without
// looking at the result first.
TEST(Arrays, InterpolateLinearHoldsEndsAndBisects) {
    const double x[] = {0, 1, 1, 2}, y[] = {0, 10, 20, 30};
    const InterpCase cases[] = {
        {1, 1, 10},   // the segment 0..1, not the jump
        {5, 1, 30},   // beyond the end: the last value held
        {-1, 1, 0},   // before the start: the first value held
        {0, 1, 0}, {0.5, 1, 5}, {1.5, 1, 25}, {2, 1, 30},
    };
    for (const auto& c : cases) {
        double out = -99;
        EXPECT_EQ(c.result, UTL_InterpolateLinear(4, x, y, c.x0, &out)) << c.x0;
        EXPECT_DOUBLE_EQ(c.y, out) << c.x0;
    }
    double out = -99;
    EXPECT_EQ(1, UTL_InterpolateLinear(1, x, y, 3, &out));
    EXPECT_EQ(0, out);
    EXPECT_EQ(1, UTL_InterpolateLinear(4, x, y, 3, nullptr));
    EXPECT_EQ(0, UTL_InterpolateLinear(0, x, y, 3, &out));
    EXPECT_EQ(0, UTL_InterpolateLinear(4, nullptr, y, 3, &out));
}

// Same points as for the bisecting version, but with two differences: on the jump the upper side
// is taken, and positions outside the range give 0 instead of a held end value.
TEST(Arrays, InterpolateScanStaysInside) {
    const double x[] = {0, 1, 1, 2}, y[] = {0, 10, 20, 30};
    const InterpCase cases[] = {
        {1, 1, 20},  // first x above 1 is the last point: segment (1, 2)
        {0.5, 1, 5}, {0, 1, 0}, {2, 1, 30}, {1.5, 1, 25}, {-1, 0, 0}, {2.5, 0, 0},
    };
    for (const auto& c : cases) {
        double out = 0;
        EXPECT_EQ(c.result, UTL_InterpolateScan(4, x, y, c.x0, &out)) << c.x0;
        if (c.result) {
            EXPECT_DOUBLE_EQ(c.y, out) << c.x0;
        }
    }
    // Equal last two x: the mean of their y.
    const double xe[] = {0, 1, 1}, ye[] = {0, 10, 20};
    double out = 0;
    EXPECT_EQ(1, UTL_InterpolateScan(3, xe, ye, 1, &out));
    EXPECT_DOUBLE_EQ(15, out);
    EXPECT_EQ(0, UTL_InterpolateScan(1, x, y, 0, &out));
    EXPECT_EQ(0, UTL_InterpolateScan(4, x, y, NAN, &out));
}

struct Point {
    LONG k;
    double x, y;
};

struct Collector {
    std::vector<Point> points;
    // The default is out of reach in practice, so a collector accepts points without end unless a
    // test lowers it.
    size_t stopAfter = SIZE_MAX;
};

// Stores the point first and then answers whether to go on, nonzero for yes. With stopAfter = 2
// the second point is therefore still kept, and its answer of 0 ends the walk.
int Collect(LONG k, double x, double y, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->points.push_back({k, x, y});
    return c->points.size() < c->stopAfter;
}

// Before the first x the first segment is extended, not held: its slope of 10 gives -5 at x =
// -0.5. The last x is included, so the 2.5 from start to end in steps of 0.5 makes six points.
TEST(Arrays, ResampleLinearWalksFromBeforeStartToLastX) {
    const double x[] = {0, 1, 2}, y[] = {0, 10, 20};
    Collector c;
    ASSERT_EQ(0, UTL_ResampleLinear(3, x, y, -0.5, 0.5, Collect, &c));
    const Point expected[] = {{0, -0.5, -5}, {1, 0, 0}, {2, 0.5, 5}, {3, 1, 10}, {4, 1.5, 15}, {5, 2, 20}};
    ASSERT_EQ(6u, c.points.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i].k, c.points[i].k);
        EXPECT_DOUBLE_EQ(expected[i].x, c.points[i].x);
        EXPECT_DOUBLE_EQ(expected[i].y, c.points[i].y);
    }
}

// Adding 0.1 over and over would gather rounding error along the walk. Working out each x as start
// + k * step keeps point 7777 accurate and the count at 10001, both ends included.
TEST(Arrays, ResampleLinearComputesEachXFromTheStart) {
    const double x[] = {0, 1000}, y[] = {0, 1000};
    Collector c;
    ASSERT_EQ(0, UTL_ResampleLinear(2, x, y, 0, 0.1, Collect, &c));
    ASSERT_EQ(10001u, c.points.size());
    EXPECT_DOUBLE_EQ(0.1 * 7777, c.points[7777].x);
}

TEST(Arrays, ResampleLinearEqualXAndStops) {
    const double x[] = {0, 1, 1, 2}, y[] = {0, 10, 20, 30};
    Collector c;
    ASSERT_EQ(0, UTL_ResampleLinear(4, x, y, 1, 1, Collect, &c));
    ASSERT_EQ(2u, c.points.size());
    EXPECT_DOUBLE_EQ(10, c.points[0].y);  // x = 1 stays on the first segment
    EXPECT_DOUBLE_EQ(30, c.points[1].y);

    Collector stop;
    stop.stopAfter = 2;
    // The walk would give nine points. Stopping through the callback is reported as an error code,
    // so a caller can tell it from a finished walk.
    EXPECT_EQ(ERROR_PROCESS_ABORTED, UTL_ResampleLinear(4, x, y, 0, 0.25, Collect, &stop));
    EXPECT_EQ(2u, stop.points.size());
}

// With a single point there is no segment to walk: it is handed over once with its own x of 3,
// although the start is 0. A callback that stops there is still reported as an abort.
TEST(Arrays, ResampleLinearOnePoint) {
    const double x[] = {3}, y[] = {4};
    Collector c;
    EXPECT_EQ(0, UTL_ResampleLinear(1, x, y, 0, 1, Collect, &c));
    ASSERT_EQ(1u, c.points.size());
    EXPECT_EQ(0, c.points[0].k);
    EXPECT_EQ(3, c.points[0].x);
    EXPECT_EQ(4, c.points[0].y);
    Collector stop;
    stop.stopAfter = 1;
    EXPECT_EQ(ERROR_PROCESS_ABORTED, UTL_ResampleLinear(1, x, y, 0, 1, Collect, &stop));
}

// The step must be positive and finite and the start finite, besides the pointers and count being
// present. The check comes before the first point, so the collector has to stay empty.
TEST(Arrays, ResampleLinearRejectsBadArguments) {
    const double x[] = {0, 1}, y[] = {0, 1};
    struct {
        UINT count;
        const double *x, *y;
        double start, step;
        bool callback;
    } cases[] = {
        {0, x, y, 0, 1, true},  {2, nullptr, y, 0, 1, true}, {2, x, nullptr, 0, 1, true},
        {2, x, y, 0, 0, true},  {2, x, y, 0, -1, true},      {2, x, y, 0, 1, false},
        {2, x, y, 0, NAN, true}, {2, x, y, NAN, 1, true},    {2, x, y, -INFINITY, 1, true},
        {2, x, y, 0, INFINITY, true},
    };
    for (const auto& c : cases) {
        Collector col;
        EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_ResampleLinear(c.count, c.x, c.y, c.start, c.step, c.callback ? Collect : nullptr, &col));
        EXPECT_TRUE(col.points.empty());
    }
}

TEST(Arrays, LogInterpolPointAppendsLines) {
    vtest::TempDir dir;
    std::string old(4096, '\0');
    ASSERT_NE(nullptr, getcwd(old.data(), old.size()));
    // The log is written under a relative name, so the test moves into a temporary directory and
    // back again afterwards. The saved path is passed with c_str() because the buffer has zeros
    // after the path.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(1, UTL_LogInterpolPoint(0, 1.5, -2, nullptr));
    EXPECT_EQ(1, UTL_LogInterpolPoint(1, 2, 3.25, nullptr));
    ASSERT_EQ(0, chdir(old.c_str()));
    // Written in text mode, as the Windows program writes it.
    EXPECT_EQ("0\t1.500000\t-2.000000\r\n1\t2.000000\t3.250000\r\n", vtest::ReadFileBytes(dir.file("interpol.txt")));
}

}  // namespace
