/*
 * Checks how a set of measurement records takes in new ones and where its current mark goes as
 * records are selected, removed or closed. Add fills a temporary record with a one-point plot
 * whose x value is a tag, and moves it into the set; Tag reads that value back, so records stay
 * recognisable after their positions shift. The fixture starts each of its tests with an
 * initialised, empty set and frees it afterwards.
 */
#include "model/open_data.h"

#include <gtest/gtest.h>

#include "model/measured_data.h"
#include "platform/core/winerror.h"

namespace {

// Adds a fresh record with a plot whose single point marks it.
MeasData* Add(DataSet& set, double tag, int makeCurrent, int fromRun = 0, int modified = 0) {
    MeasData md{};
    EXPECT_EQ(CH_Init(&md), 0);
    const double y = 0;
    EXPECT_EQ(CH_AddPlot(&md, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1, &tag, &y), 0);
    md.fromRun = fromRun;
    md.modified = modified;
    EXPECT_EQ(CH_AddToSet(&set, &md, makeCurrent), 1);
    // The source owns nothing any more and can be filled again.
    EXPECT_EQ(md.plotSet.plots, nullptr);
    EXPECT_EQ(md.plotSet.plotCount, 0u);
    CH_Free(&md);
    // New records go to the end, so the last index is the one just added. The tests keep this
    // pointer across later additions and compare it with set.current, so growing the set must not
    // move existing records.
    return CH_GetFromSet(&set, CH_GetSetCount(&set) - 1);
}

// Reads the x of the first point of the first plot, so the record needs at least one. Null gives
// -1, which no test uses as a tag, so a missing record fails the comparison instead of crashing.
double Tag(const MeasData* md) { return md ? md->plotSet.plots[0].x[0] : -1; }

class OpenData : public ::testing::Test {
protected:
    DataSet set{};
    void SetUp() override { ASSERT_EQ(CH_InitSet(&set), 0); }
    void TearDown() override { EXPECT_EQ(CH_FreeSet(&set), 0); }
};

TEST_F(OpenData, TheFirstRecordBecomesCurrentAndLaterOnesOnlyWhenAsked) {
    EXPECT_EQ(set.current, nullptr);
    MeasData* a = Add(set, 1, 0);
    EXPECT_EQ(set.current, a);
    Add(set, 2, 0);
    EXPECT_EQ(set.current, a);
    MeasData* c = Add(set, 3, 1);
    EXPECT_EQ(set.current, c);
    EXPECT_EQ(CH_GetSetCount(&set), 3u);
    EXPECT_EQ(Tag(CH_GetFromSet(&set, 1)), 2.0);
    EXPECT_EQ(CH_GetFromSet(&set, 3), nullptr);
    EXPECT_EQ(CH_SelectInSet(&set, 1), 1);
    EXPECT_EQ(Tag(set.current), 2.0);
    // With three records the valid indexes are 0 to 2, so 3 is refused.
    EXPECT_EQ(CH_SelectInSet(&set, 3), 0);
    EXPECT_EQ(CH_SelectLastInSet(&set), 1);
    EXPECT_EQ(set.current, c);
}

TEST_F(OpenData, RemovingTheCurrentRecordMovesTheMarkToANeighbour) {
    MeasData* a = Add(set, 1, 0);
    MeasData* b = Add(set, 2, 0);
    MeasData* c = Add(set, 3, 0);
    ASSERT_EQ(CH_SelectInSet(&set, 1), 1);
    EXPECT_EQ(CH_RemoveFromSet(&set, b), 1);
    EXPECT_EQ(set.current, a);  // the one before
    EXPECT_EQ(CH_RemoveFromSet(&set, a), 1);
    EXPECT_EQ(set.current, c);  // the first: the one after
    // A record that is not in the set is refused and nothing is removed: c is still counted below.
    MeasData stranger{};
    EXPECT_EQ(CH_RemoveFromSet(&set, &stranger), 0);
    EXPECT_EQ(CH_GetSetCount(&set), 1u);
    EXPECT_EQ(CH_RemoveFromSet(&set, c), 1);
    EXPECT_EQ(set.current, nullptr);
    EXPECT_EQ(CH_SelectLastInSet(&set), 0);
}

TEST_F(OpenData, ClosingUnmodifiedRunsKeepsTheCurrentAndTheChanged) {
    Add(set, 1, 0, 1, 0);              // a run, unchanged: goes
    Add(set, 2, 0, 1, 1);              // a run, changed: stays
    Add(set, 3, 0, 0, 0);              // an opened file: stays
    MeasData* d = Add(set, 4, 1, 1, 0);  // current: stays
    EXPECT_EQ(CH_CountModifiedInSet(&set), 1u);
    EXPECT_EQ(CH_CloseUnmodified(&set), 1);
    ASSERT_EQ(CH_GetSetCount(&set), 3u);
    EXPECT_EQ(Tag(CH_GetFromSet(&set, 0)), 2.0);
    EXPECT_EQ(Tag(CH_GetFromSet(&set, 1)), 3.0);
    EXPECT_EQ(set.current, d);
    EXPECT_EQ(CH_CloseUnmodified(nullptr), 0);
    // Clearing drops the modified record and the current one too, unlike closing. The result is 1
    // although three records go, so it is no count of them.
    EXPECT_EQ(CH_ClearSet(&set), 1);
    EXPECT_EQ(CH_GetSetCount(&set), 0u);
    EXPECT_EQ(set.current, nullptr);
}

TEST(OpenDataSet, NullsAndSelfTest) {
    EXPECT_EQ(CH_InitSet(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_FreeSet(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_GetSetCount(nullptr), 0u);
    EXPECT_EQ(CH_AddToSet(nullptr, nullptr, 0), 0);
    EXPECT_EQ(CH_CountModifiedInSet(nullptr), 0u);
    EXPECT_EQ(CH_SetSelfTest(), 1);
}

}  // namespace
