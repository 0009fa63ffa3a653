/*
 * Exercises the recent-file list through its functions and, for ids and the count, its fields.
 * Each test creates a list, adds paths, reads the order back newest first and frees the list at
 * the end. A null list is refused by the setters and the add call, and read as capacity 0.
 */
#include "foundation/recent_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/winerror.h"

namespace {

// Reads upwards from index 0 until the list reports no entry, so the result is the list's own
// order; the entry number is not asked for.
std::vector<std::wstring> Paths(const RecentList* list) {
    std::vector<std::wstring> out;
    const wchar_t* p = nullptr;
    for (uint32_t i = 0; UTL_GetRecentFile(list, i, &p, nullptr); ++i) out.push_back(p);
    return out;
}

TEST(RecentList, NewestFirstOldestDroppedAndHeldEntriesMoveUp) {
    RecentList* l = UTL_CreateRecentList(nullptr, 4, 4, 0, 0, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->firstId, 30000u);
    for (const wchar_t* p : {L"A", L"B", L"C", L"D", L"E"}) ASSERT_EQ(UTL_AddRecentFile(l, p, 0), 0);
    EXPECT_EQ(Paths(l), (std::vector<std::wstring>{L"E", L"D", L"C", L"B"}));
    // Taken before the move, while C is third. Adding it again must bring the same entry to the
    // front, with its id and its first spelling.
    const uint32_t idOfC = l->items[2].id;
    ASSERT_EQ(UTL_AddRecentFile(l, L"c", 0), 0);  // without regard to case
    EXPECT_EQ(Paths(l), (std::vector<std::wstring>{L"C", L"E", L"D", L"B"}));
    EXPECT_EQ(l->items[0].id, idOfC);
    EXPECT_EQ(UTL_FindRecentById(l, idOfC), 0);
    EXPECT_EQ(UTL_FindRecentById(l, 12345), -1);
    EXPECT_EQ(UTL_FreeRecentList(l), 0);
}

TEST(RecentList, NumberedModeKeepsOneEntryPerNumber) {
    RecentList* l = UTL_CreateRecentList(nullptr, 5, 5, 100, 0, 1);
    UTL_AddRecentFile(l, L"/d/x.ch", 1);
    UTL_AddRecentFile(l, L"/d/x.ch", 2);
    ASSERT_EQ(l->count, 2u);
    uint32_t n = 0;
    const wchar_t* p = nullptr;
    ASSERT_EQ(UTL_GetRecentFile(l, 0, &p, &n), 1);
    EXPECT_EQ(n, 2u);
    // 65536 has zero in its low 16 bits, so it reads entry 0, the newest.
    EXPECT_EQ(UTL_GetRecentFile(l, 65536, &p, &n), 1);  // only the low 16 bits count
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(UTL_GetRecentFile(l, 2, &p, &n), 0);
    EXPECT_EQ(l->items[1].id, 101u);
    UTL_FreeRecentList(l);
}

TEST(RecentList, CapacityChangesKeepTheNewestEntries) {
    RecentList* l = UTL_CreateRecentList(nullptr, 3, 3, 0, 0, 0);
    for (const wchar_t* p : {L"A", L"B", L"C"}) UTL_AddRecentFile(l, p, 0);
    EXPECT_EQ(UTL_SetRecentCapacity(l, 2), 1);
    EXPECT_EQ(Paths(l), (std::vector<std::wstring>{L"C", L"B"}));
    // Raising the capacity does not bring back A, which the cut to 2 dropped.
    EXPECT_EQ(UTL_SetRecentCapacity(l, 5), 1);
    UTL_AddRecentFile(l, L"D", 0);
    EXPECT_EQ(Paths(l), (std::vector<std::wstring>{L"D", L"C", L"B"}));
    EXPECT_EQ(UTL_SetRecentCapacity(l, 0), 1);
    // With capacity 0 the call still succeeds but nothing is stored.
    EXPECT_EQ(UTL_AddRecentFile(l, L"E", 0), 0);
    EXPECT_TRUE(Paths(l).empty());
    EXPECT_EQ(UTL_GetRecentCapacity(l), 0u);
    EXPECT_EQ(UTL_GetRecentCapacity(nullptr), 0u);
    EXPECT_EQ(UTL_SetRecentCapacity(nullptr, 2), 0);
    EXPECT_EQ(UTL_AddRecentFile(nullptr, L"x", 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_SetRecentMenu2(nullptr, nullptr, 0, 0), ERROR_INVALID_HANDLE);
    UTL_FreeRecentList(l);
}

TEST(RecentList, LongPathsAreCut) {
    RecentList* l = UTL_CreateRecentList(nullptr, 2, 2, 0, 0, 0);
    const std::wstring longPath(400, L'p');
    UTL_AddRecentFile(l, longPath.c_str(), 0);
    // 259 characters plus the terminator make 260.
    EXPECT_EQ(Paths(l)[0].size(), 259u);
    UTL_FreeRecentList(l);
}

}  // namespace
