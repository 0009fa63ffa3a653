// The drivers' table as the program installs it at start-up.
#include <gtest/gtest.h>

#include "devices/driver_registry.h"

namespace {

TEST(DriverTable, HoldsTheDriversIsTerminatedAndIsFoundOnceInstalled) {
    // Every row up to the terminator is a driver; each family adds its own.
    const int rows = DEV_CountEntries(DriverRegistry);
    EXPECT_GE(rows, 8);
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    EXPECT_NE(DEV_FindDriver(L"ZELM", nullptr), nullptr);
    EXPECT_EQ(DEV_GetRegistry(), DriverRegistry);
    DriverInfoFn* list = reinterpret_cast<DriverInfoFn*>(1);
    EXPECT_EQ(DEV_ListDrivers(&list, DEV_CATEGORY_INTERNAL L"\0"), rows);
    EXPECT_NE(list, nullptr);
    DEV_FreeDriverList(&list);
    EXPECT_EQ(DEV_FindDriver(L"TDET", nullptr), nullptr);
    DEV_SetRegistry(before);
}

}  // namespace
