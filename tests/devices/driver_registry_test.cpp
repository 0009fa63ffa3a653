// The driver registry: info calls, listing with the category filter, lookups
// and the kind table, on a registry of test rows.
#include "devices/driver_registry.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "testdrivers/test_driver.h"

namespace {

// Copies the ids into owned strings, so a whole list can be compared by text with one assertion
// and the result outlives the freeing of the info array. The caller vouches that infos holds at
// least n entries.
std::vector<std::wstring> Ids(const DeviceInfo* infos, int n) {
    std::vector<std::wstring> ids;
    for (int i = 0; i < n; ++i) ids.emplace_back(infos[i].id);
    return ids;
}

TEST(DriverRegistry, SetRegistryReturnsThePreviousAndNullLeavesItEmpty) {
    const DriverRegistryEntry* before = DEV_SetRegistry(tdrv::kRegistry);
    // Holds only while no earlier test has left rows installed, so every test that installs a
    // table has to take it out again. The count is 0 for a null registry as well as for an empty
    // table.
    EXPECT_EQ(DEV_CountEntries(before), 0);
    EXPECT_EQ(DEV_GetRegistry(), tdrv::kRegistry);
    EXPECT_EQ(DEV_CountEntries(DEV_GetRegistry()), 6);
    EXPECT_EQ(DEV_SetRegistry(nullptr), tdrv::kRegistry);
    EXPECT_EQ(DEV_CountEntries(DEV_GetRegistry()), 0);
    EXPECT_EQ(DEV_FindDriver(L"TDET", nullptr), nullptr);
}

TEST(DriverRegistry, CallInfoFillsMissingIdAndName) {
    DeviceInfo info;
    ASSERT_EQ(DEV_CallInfo(tdrv::InfoNoId, &info), 1);
    EXPECT_STREQ(info.id, L"???");
    EXPECT_STREQ(info.name, L"???");
    ASSERT_EQ(DEV_CallInfo(tdrv::InfoInternal, &info), 1);
    EXPECT_STREQ(info.id, L"TINT");
    EXPECT_STREQ(info.name, L"TINT");
    EXPECT_STREQ(info.version, L"1.2");

    // A leftover value is planted first, so the null seen after the failing call proves that the
    // structure is reset even when the info function reports failure.
    info.id = L"stale";
    EXPECT_EQ(DEV_CallInfo(tdrv::InfoHidden, &info), 0);
    EXPECT_EQ(info.id, nullptr) << "cleared before the call";
    EXPECT_EQ(DEV_CallInfo(nullptr, &info), 0);
    EXPECT_EQ(DEV_CallInfo(tdrv::InfoDetector, nullptr), 0);
}

TEST(DriverRegistry, ListDriversSortsByNameWithoutCaseAndFiltersCategories) {
    tdrv::RegistryScope scope;
    DriverInfoFn* list = nullptr;
    // Null filter: rows without category (an empty category counts as none).
    ASSERT_EQ(DEV_ListDrivers(&list, nullptr), 4);
    std::vector<std::wstring> names;
    // The list holds info functions and no names, so each one is called again to read its name.
    // The bound of 4 is the count asserted just above.
    for (int i = 0; i < 4; ++i) {
        DeviceInfo info;
        ASSERT_EQ(DEV_CallInfo(list[i], &info), 1);
        names.emplace_back(info.name);
    }
    // The order tells the two ways of sorting apart: by character code "Test detector" would come
    // before "serial meter", since capital T sorts below small s.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"???", L"Another virtual", L"serial meter", L"Test detector"}));
    // The free call takes the address of the pointer and sets it to null, which lets the same
    // variable serve the next listing.
    DEV_FreeDriverList(&list);
    EXPECT_EQ(list, nullptr);

    // The filter is a multi-string; its items match without regard to case.
    ASSERT_EQ(DEV_ListDrivers(&list, L"other\0tavo_internal\0"), 5);
    DEV_FreeDriverList(&list);
    // Rows without a category stay listed under a filter, so the count is again 4. The fifth row
    // of the call before came from its second item, tavo_internal.
    ASSERT_EQ(DEV_ListDrivers(&list, L"OTHER\0"), 4);
    DEV_FreeDriverList(&list);
    EXPECT_EQ(DEV_ListDrivers(nullptr, nullptr), 0);
}

TEST(DriverRegistry, ListDriverInfosKeepsRegistryOrderAndHidesFailingRows) {
    tdrv::RegistryScope scope;
    DeviceInfo* infos = nullptr;
    // The appended literal supplies the extra terminator that ends a multi-string. The literal's
    // own closing null follows it.
    const int n = DEV_ListDriverInfos(&infos, DEV_CATEGORY_INTERNAL L"\0");
    ASSERT_EQ(n, 5);
    EXPECT_EQ(Ids(infos, n), (std::vector<std::wstring>{L"TDET", L"TINT", L"TVIRT", L"???", L"TSER"}));
    EXPECT_EQ(infos[2].typeMask, DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH);
    DEV_FreeInfoArray(&infos);
    EXPECT_EQ(infos, nullptr);
}

TEST(DriverRegistry, FindDriverMatchesWholeIdOrNameExactly) {
    tdrv::RegistryScope scope;
    DeviceInfo info;
    EXPECT_EQ(DEV_FindDriver(L"TDET", &info), &tdrv::CreateDetector);
    EXPECT_STREQ(info.name, L"Test detector");
    EXPECT_EQ(DEV_FindDriver(L"serial meter", &info), &tdrv::CreateSerial);
    EXPECT_STREQ(info.id, L"TSER");
    EXPECT_EQ(DEV_FindDriver(L"TDE", nullptr), nullptr) << "the whole text must match";
    EXPECT_EQ(DEV_FindDriver(L"tdet", nullptr), nullptr) << "case counts";
    EXPECT_EQ(DEV_FindDriver(nullptr, nullptr), nullptr);
    // A row whose info call fails is invisible even to lookups.
    EXPECT_EQ(DEV_FindDriver(L"???", nullptr), &tdrv::CreateNoOps);
}

TEST(DriverRegistry, RowWithoutCreateFunctionIsFoundButYieldsNothing) {
    // The pair of nulls ends the table and is not counted. Looking up the first row yields its
    // null create function, which a caller cannot tell from a driver that was not found.
    static const DriverRegistryEntry table[] = {{tdrv::InfoDetector, nullptr}, {nullptr, nullptr}};
    tdrv::RegistryScope scope(table);
    EXPECT_EQ(DEV_CountEntries(table), 1);
    EXPECT_EQ(DEV_FindDriver(L"TDET", nullptr), nullptr);
}

struct KindCase {
    uint32_t mask;
    const wchar_t* name;
    const wchar_t* shortName;
    uint32_t color;
};

// The lookup masks off the top byte and then compares the rest as a whole. 0x1010000 becomes
// 0x10000 and is a System, while 0x3000009 becomes 0x9, two kinds at once, and so is not
// specified.
TEST(DriverRegistry, KindNamesAndColoursGoByTheWholeLow24Bits) {
    const KindCase cases[] = {
        {0x1, L"Detector", L"Det.", 0xFFE5E5},
        {0x2, L"Pump", L"Pump", 0xE5FFE5},
        {0x4, L"Autosampler", L"AS", 0xFFF2FF},
        {0x8, L"Fraction collector", L"FC", 0xF2FFFF},
        {0x10, L"Thermostatic oven", L"TO", 0xE5E5FF},
        {0x20, L"Starter & marker", L"SM", 0xEBEBF2},
        {0x40, L"Thermometer", L"Ther.", 0xE5E5FF},
        {0x80, L"Output device", L"Out.", 0xFFF2F2},
        {0x100, L"Valve", L"Val.", 0xFFF2F2},
        {0x200, L"Column", L"Col", 0xE5E5E5},
        {0x400, L"Multimeter", L"MM", 0xFFE5E5},
        {0x800, L"Source", L"Src", 0xFFF2F2},
        {0x1000, L"Flowmeter", L"FM", 0xE5E5E5},
        {0x2000, L"Converter", L"Conv.", 0xFFE5E5},
        {0x4000, L"Counter", L"Cnt.", 0xE5E5E5},
        {0x8000, L"Balance", L"Bal.", 0xFBF8FF},
        {0x10000, L"System", L"Sys", 0xB2B2B2},
        {0x400000, L"Multiple-function device", L"Multi", 0xE5E5E5},
        {0x800000, L"Other device", L"Other.", 0xE5E5E5},
        {0x3000009, L"Not specified", L"Ukn.", 0xE5E5E5},  // two kind bits
        {0x810000, L"Not specified", L"Ukn.", 0xE5E5E5},
        {0x1010000, L"System", L"Sys", 0xB2B2B2},  // no-search is not a kind bit
        {0x3010000, L"System", L"Sys", 0xB2B2B2},
        {0x0, L"Not specified", L"Ukn.", 0xE5E5E5},
        {0x20000, L"Not specified", L"Ukn.", 0xE5E5E5},
    };
    for (const KindCase& c : cases) {
        // The trace prints the mask in decimal, so a failure for 0x10000 is reported as 65536.
        SCOPED_TRACE(c.mask);
        EXPECT_STREQ(DEV_GetTypeName(c.mask), c.name);
        EXPECT_STREQ(DEV_GetTypeShortName(c.mask), c.shortName);
        EXPECT_EQ(DEV_GetTypeColor(c.mask), c.color);
    }
}

TEST(DriverRegistry, InternalModeFlag) {
    DEV_SetInternalMode(1);
    EXPECT_EQ(DEV_IsInternalMode(), 1);
    // The flag outlives the test, so it ends switched off.
    DEV_SetInternalMode(0);
    EXPECT_EQ(DEV_IsInternalMode(), 0);
}

// Offsets are counted in pointers from zero, so a member added or moved in the middle shifts those
// behind it and fails here. reserved7, the seventh slot, sits at index 6.
TEST(DriverRegistry, OperationSlotsSitInSlotOrder) {
    EXPECT_EQ(offsetof(DeviceOps, OpInfo), 0 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, reserved7), 6 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpInit), 7 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpWrite), 12 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpGetSignal), 22 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpFcInfo), 26 * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpAsInfo), 32 * sizeof(void*));
    // The constant counts slots from one, hence the subtraction before it is turned into an
    // offset.
    EXPECT_EQ(offsetof(DeviceOps, OpTapBegin), (DEV_OP_FIRST_TAP_SLOT - 1) * sizeof(void*));
    EXPECT_EQ(offsetof(DeviceOps, OpTapFeed), 39 * sizeof(void*));
}

}  // namespace
