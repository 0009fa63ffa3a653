// Recent-file lists written into real menus: mnemonics, long paths,
// numbered entries, the second menu and the items taken out when the list
// goes.
#include "foundation/ui/recent_menu.h"
#include "platform/core/winerror.h"
#include "ui_test_support.h"

namespace {

// The buffer starts empty, so a position without a text gives an empty string. Longer texts are
// cut at 255 characters.
std::wstring ItemAt(HMENU menu, int pos) {
    wchar_t buf[256] = L"";
    GetMenuStringW(menu, static_cast<UINT>(pos), buf, 256, MF_BYPOSITION);
    return buf;
}

class RecentMenuTest : public uitest::UiTest {};

TEST_F(RecentMenuTest, EntriesShowWithMnemonicsAndShortenedPaths) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 100, L"Open...");
    RecentList* l = UTL_CreateRecentList(menu, 12, 10, 0, 1, 0);
    ASSERT_NE(l, nullptr);
    // The newest file goes to the top, so adding from 12 down to 1 puts run1 first.
    for (int i = 12; i >= 1; --i) UTL_AddRecentFile(l, (L"/data/run" + std::to_wstring(i) + L".ch").c_str(), 0);
    ASSERT_EQ(UTL_UpdateRecentMenu(l), 0);
    // "Open..." and ten entries: the list was given twelve files but shows only ten of them.
    EXPECT_EQ(GetMenuItemCount(menu), 11);
    EXPECT_EQ(ItemAt(menu, 0), L"Open...");
    EXPECT_EQ(ItemAt(menu, 1), L"&1 /data/run1.ch");
    EXPECT_EQ(ItemAt(menu, 8), L"&8 /data/run8.ch");
    // Entry 8 still has its mnemonic, while 9 and 10 show plain numbers.
    EXPECT_EQ(ItemAt(menu, 9), L"9 /data/run9.ch");
    EXPECT_EQ(ItemAt(menu, 10), L"10 /data/run10.ch");
    EXPECT_EQ(GetMenuItemID(menu, 1), 30000u);
    // Menu position 10 is list index 9, because "Open..." takes position 0.
    EXPECT_EQ(UTL_FindRecentById(l, GetMenuItemID(menu, 10)), 9);

    // A path of 61 characters: its first 15 and last 40 around "...".
    const std::wstring longPath = L"/" + std::wstring(55, L'a') + L"/x.ch";
    ASSERT_EQ(longPath.size(), 61u);
    UTL_AddRecentFile(l, longPath.c_str(), 0);
    ASSERT_EQ(UTL_UpdateRecentMenu(l), 0);
    EXPECT_EQ(GetMenuItemCount(menu), 11);  // changed in place
    // 15 characters, three dots and the 40 characters from index 21 on make 58 in place of 61.
    EXPECT_EQ(ItemAt(menu, 1), L"&1 " + longPath.substr(0, 15) + L"..." + longPath.substr(21));
    EXPECT_EQ(ItemAt(menu, 2), L"&2 /data/run1.ch");

    EXPECT_EQ(UTL_UpdateRecentMenu(nullptr), ERROR_INVALID_HANDLE);
    // No second menu has been set yet, so updating it fails in the same way as updating a first
    // menu that was set to null.
    EXPECT_EQ(UTL_UpdateRecentMenu2(l), ERROR_INVALID_PARAMETER);
    HMENU none = nullptr;
    UTL_SetRecentMenu(l, none);
    EXPECT_EQ(UTL_UpdateRecentMenu(l), ERROR_INVALID_PARAMETER);
    // The menu has to be set again before the list is freed; the free call takes the entries out
    // of the menu the list knows.
    UTL_SetRecentMenu(l, menu);

    // Freeing the list takes its items out of the menu.
    EXPECT_EQ(UTL_FreeRecentList(l), 0);
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(ItemAt(menu, 0), L"Open...");
    DestroyMenu(menu);
}

TEST_F(RecentMenuTest, NumberedEntriesAndTheSecondMenu) {
    HMENU menu = CreatePopupMenu();
    HMENU drop = CreatePopupMenu();
    AppendMenuW(drop, MF_STRING, 200, L"Browse...");
    AppendMenuW(drop, MF_SEPARATOR, 0, nullptr);
    RecentList* l = UTL_CreateRecentList(menu, 4, 4, 500, 0, 1);
    // The entries go in from position 2, behind "Browse..." and the separator, and at most two are
    // shown.
    ASSERT_EQ(UTL_SetRecentMenu2(l, drop, 2, 2), 1);
    UTL_AddRecentFile(l, L"/data/a.ch", 1);
    // The same path with another number is an entry of its own and not a duplicate; the newer one
    // comes first.
    UTL_AddRecentFile(l, L"/data/a.ch", 2);
    ASSERT_EQ(UTL_UpdateRecentMenu(l), 0);
    EXPECT_EQ(ItemAt(menu, 0), L"1 /data/a.ch (2)");
    EXPECT_EQ(ItemAt(menu, 1), L"2 /data/a.ch (1)");
    ASSERT_EQ(UTL_UpdateRecentMenu2(l), 0);
    EXPECT_EQ(GetMenuItemCount(drop), 4);
    EXPECT_EQ(ItemAt(drop, 2), L"1 /data/a.ch (2)");
    // The list now holds three entries. Only the two newest fit the second menu, so a.ch (1) drops
    // out of it.
    UTL_AddRecentFile(l, L"/data/b.ch", 7);
    ASSERT_EQ(UTL_UpdateRecentMenu2(l), 0);
    EXPECT_EQ(GetMenuItemCount(drop), 4);  // at most two shown, changed in place
    EXPECT_EQ(ItemAt(drop, 2), L"1 /data/b.ch (7)");
    EXPECT_EQ(ItemAt(drop, 3), L"2 /data/a.ch (2)");
    EXPECT_EQ(UTL_FreeRecentList(l), 0);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    // Only the list's own entries go; the two items that were there before stay.
    EXPECT_EQ(GetMenuItemCount(drop), 2);
    DestroyMenu(menu);
    DestroyMenu(drop);
}

TEST_F(RecentMenuTest, SubSubMenus) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 1, L"Open");
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), L"Recent");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
    // Both arguments are positions: item 0 of the bar is File, and item 1 of File is Recent. An
    // item without a submenu and a position past the end both give null.
    EXPECT_EQ(UTL_GetSubSubMenu(bar, 0, 1), recent);
    EXPECT_EQ(UTL_GetSubSubMenu(bar, 0, 0), nullptr);
    EXPECT_EQ(UTL_GetSubSubMenu(bar, 3, 0), nullptr);
    // Destroying the bar also destroys the submenus attached to it, so file and recent need no
    // call of their own.
    DestroyMenu(bar);
}

}  // namespace
